#!/usr/bin/env bash
# A long fuzzing campaign against dht11_read: builds the fuzz preset, runs
# libFuzzer for SECONDS (default 600) starting from the checked-in seeds and
# prints the executions, the coverage (cov: edges, ft: features) and any
# inputs that broke a promise (saved under build/host-asan/fuzz/long-artifacts/).
#
#   bench/fuzz-long.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

work=build/host-asan/fuzz/long-corpus
artifacts=build/host-asan/fuzz/long-artifacts
log=build/host-asan/fuzz/long.log
mkdir -p "$work" "$artifacts"

status=0
build/host-asan/fuzz/veskar-fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" fuzz/corpus >"$log" 2>&1 || status=$?

last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
echo "fuzz-long: ${seconds} s"
echo "  executions:     $(stat number_of_executed_units)"
echo "  exec/s:         $(stat average_exec_per_sec)"
echo "  coverage:       cov $(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last") edges, ft $(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last") features"
echo "  corpus:         $(sed -n 's/.* corp: \([0-9/a-zA-Z]*\).*/\1/p' <<<"$last") (in $work)"
echo "  peak RSS:       $(stat peak_rss_mb) MB"
if ((status != 0)); then
    echo "  FAILED (exit $status): see $log and $artifacts/" >&2
    grep -E '^dht11_read:|SUMMARY' "$log" >&2 || true
    exit 1
fi
echo "  no promise broken"
