#!/usr/bin/env bash
# parse_current_json against python3's json module on the same generated price files, in one run.
# Usage: bench/price_file.sh [build directory, default build/dev]
set -euo pipefail
build=${1:-build/dev}
bin="$build/bench/bench_price_file"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

for shape in wide compact; do
  file="$dir/$shape.json"
  "$bin" --generate "$file" --shape "$shape"
  ours=$("$bin" --measure "$file" 2>/dev/null)
  python=$(python3 - "$file" <<'PY'
import json, resource, sys, time
data = open(sys.argv[1], "rb").read()
best = 1e9
for _ in range(3):
    start = time.perf_counter()
    json.loads(data)
    best = min(best, time.perf_counter() - start)
print(f"seconds={best:.4f} peak_kib={resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")
PY
)
  python3 - "$shape" "$ours" "$python" <<'PY'
import sys
shape, ours, py = sys.argv[1], dict(kv.split("=") for kv in sys.argv[2].split()), dict(kv.split("=") for kv in sys.argv[3].split())
t, tp = float(ours["seconds"]), float(py["seconds"])
mib = 1024 * 1024
peak, bound = int(ours["peak_bytes"]), int(ours["bound_bytes"])
print(f"{shape}: {int(ours['file_bytes'])/1e6:.1f} MB, {ours['rows']} rows")
print(f"  parse_current_json {t:.3f} s, python3 json.loads {tp:.3f} s: {tp/t:.1f}x faster (bar 2x) {'ok' if tp/t >= 2 else 'MISSED'}")
print(f"  peak memory {peak/mib:.1f} MiB (file held included), bound 2 x file + rows = {bound/mib:.1f} MiB "
      f"{'ok' if peak < bound else 'MISSED'}; python3 process peak {int(py['peak_kib'])/1024:.1f} MiB")
PY
done
