#!/usr/bin/env bash
# Compares decode_scan_data + encode_upload_body of one 500,000-row scan with a pipeline of stock
# tools on the same bytes: coreutils base64 -d, a raw inflate (python3's zlib, wbits -15), then
# zstd -12 on the CSV text. Both are timed as wall-clock, best of several runs, in this one run.
# Usage: bench/scan_codec.sh [build-dir] [runs]   (the build dir must hold bench/bench_scan_codec)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/dev}
runs=${2:-5}
bench=$build/bench/bench_scan_codec
[ -x "$bench" ] || { echo "no $bench; build with -DQV_BUILD_BENCH=ON" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-fixture="$work"

inflate='import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))'
best_ns=
for ((i = 0; i < runs; ++i)); do
  start=$(date +%s%N)
  base64 -d <"$work/scan.b64" | python3 -c "$inflate" | zstd -12 -q -c >"$work/reference.zst"
  took=$(($(date +%s%N) - start))
  if [ -z "$best_ns" ] || [ "$took" -lt "$best_ns" ]; then best_ns=$took; fi
done

# The largest scan there can be, decoded and encoded by a fresh process: its peak memory.
"$bench" --write-cap-fixture="$work/cap.b64"
"$bench" --peak-at-cap="$work/cap.b64"
rm -f "$work/cap.b64"

"$bench" --benchmark_filter='^BM_DecodeAndEncode' --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=false --benchmark_format=json >"$work/ours.json"

python3 - "$work/ours.json" "$best_ns" "$work/scan.csv" "$work/reference.zst" <<'PY'
import json, os, sys
report = json.load(open(sys.argv[1]))
runs = [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]
ours_ms = min(b["real_time"] for b in runs)  # unit: ms
pipeline_ms = int(sys.argv[2]) / 1e6
csv_bytes = os.path.getsize(sys.argv[3])
reference_bytes = os.path.getsize(sys.argv[4])
body_bytes = int(runs[0]["body_bytes"])
print(f"CSV text              {csv_bytes:>12,} bytes")
print(f"upload body (QVS1)    {body_bytes:>12,} bytes   CSV/body = {csv_bytes / body_bytes:.2f}")
print(f"zstd -12 of the CSV   {reference_bytes:>12,} bytes   CSV/zstd = {csv_bytes / reference_bytes:.2f}")
print(f"decode + encode       {ours_ms:>12.1f} ms (best of {len(runs)})")
print(f"reference pipeline    {pipeline_ms:>12.1f} ms (best of the same number of runs)")
print(f"pipeline / ours       {pipeline_ms / ours_ms:>12.2f}")
verdict = "met" if ours_ms <= pipeline_ms else "MISSED"
print(f"bar (no slower than the pipeline): {verdict}")
sys.exit(0 if ours_ms <= pipeline_ms else 1)
PY
