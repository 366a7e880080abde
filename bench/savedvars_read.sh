#!/usr/bin/env bash
# Runs the saved-variables reading benchmark and prints our read's time over the stock
# interpreter's for each file (the bar: at most 1.10), by wall-clock and by CPU time, and our peak
# memory over the file's size (the bar: at most 1.5). Everything runs pinned to one CPU (the stock
# interpreter's runs inherit it), so both sides see the same core and the ratio stays steady on a
# shared machine. Usage: bench/savedvars_read.sh [build dir, default build/dev] [cpu, default the last]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/dev}
cpu=${2:-$(($(nproc) - 1))}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c "$cpu" "$build/bench/bench_savedvars_read" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
for rows in ("200000", "540000"):
    ours, stock = runs[f"BM_ReadSandboxed/{rows}/real_time"], runs[f"BM_ReadStockLua/{rows}/real_time"]
    print(f"5 x {rows} rows, file {ours['file_MiB']:.1f} MiB: sandboxed {ours['real_time']:.0f} ms "
          f"({ours['cpu_ms']:.0f} ms CPU), stock lua5.1 {stock['real_time']:.0f} ms ({stock['cpu_ms']:.0f} ms CPU); "
          f"ratio {ours['real_time'] / stock['real_time']:.2f} wall, {ours['cpu_ms'] / stock['cpu_ms']:.2f} CPU (bar 1.10)")
    print(f"  peak RSS: sandboxed {ours['peak_rss_MiB']:.0f} MiB ({ours['rss_over_file']:.2f} x the file above an idle "
          f"process; bar 1.5), stock {stock['peak_rss_MiB']:.0f} MiB")
PY
