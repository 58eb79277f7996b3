#!/usr/bin/env bash
# rp2350-emu's speed on the real image, the exact default run (GPIO polls
# summarised, not skipped; the sensor ready at once so every cycle reads it),
# in one table:
#   - host instructions per steady report cycle (callgrind: the same count
#     from run to run however busy the machine is; goal <= 2.0 M)
#   - write(2) calls per steady cycle, console to a file (strace; goal <= 10)
#   - the one-cycle run: host instructions of the whole process (goal <= 25 M)
#     and its best wall time of 10 runs, process start to exit (goal <= 20 ms)
#   - x real time: virtual time over wall time of a long run, best of N
#     (goal >= 10 000 on a quiet machine)
# Wall-clock figures depend on the machine's load: the load average is
# printed beside them.
# Needs valgrind and strace (scripts/setup.sh installs them).
# Usage: bench/emu-speed.sh [CYCLES] [BUILD_DIR]
#   CYCLES (default 51) for the instruction and write counts; RUNS (default 5)
#   and LONG_CYCLES (default 1000) for x real time; IMAGE overrides
#   build/rp2350/veskar.elf.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-51}
build_dir=${2:-build/host}
runs=${RUNS:-5}
long_cycles=${LONG_CYCLES:-1000}
image=${IMAGE:-build/rp2350/veskar.elf}
emu=$build_dir/emulator/rp2350-emu
for tool in valgrind strace; do
    command -v "$tool" >/dev/null || { echo "emu-speed: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -f $image ]] || { echo "emu-speed: $image is missing: build the rp2350 preset first" >&2; exit 1; }
[[ -x $emu ]] || { echo "emu-speed: $emu is missing: build the host preset's rp2350-emu" >&2; exit 1; }
((cycles >= 21)) || { echo "emu-speed: CYCLES must be at least 21" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/emu-speed.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
run=("$emu" --fast --sensor-settle 0)

# Unicorn writes the code it translates: --smc-check makes valgrind see it.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --smc-check=all-non-file \
        "${run[@]}" --cycles "$1" "$image" 2>&1 >/dev/null | awk '/Collected/ { print $4 }'
}
# Console to a file, as a run with its output redirected writes it.
writes() {
    strace -f -c -e trace=write -o "$tmp/strace" "${run[@]}" --cycles "$1" "$image" >"$tmp/console" 2>/dev/null
    awk '$NF == "write" { print $4; found = 1 } END { if (!found) print 0 }' "$tmp/strace"
}
# Best wall time of N runs of the whole process, and the best CPU time
# (user + system) among them, in seconds: on a loaded machine the CPU time
# says more than the wall time.
best_wall() {
    local n=$1
    shift
    local TIMEFORMAT='%3R %3U %3S'
    for _ in $(seq "$n"); do
        { time "$@" >/dev/null 2>&1; } 2>&1
    done | awk 'NR == 1 || $1 < w { w = $1 } NR == 1 || $2 + $3 < c { c = $2 + $3 } END { printf "%.4f %.4f\n", w, c }'
}

one=$(instructions 1)
many=$(instructions "$cycles")
# Cycles 12 on alone: without the one-off work of the first seconds (the
# XIP watch turned off drops every translation once, and the code is
# translated again).
settled=$(instructions 11)
writes_one=$(writes 1)
writes_many=$(writes "$cycles")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r wall_one cpu_one < <(best_wall 10 "${run[@]}" --cycles 1 "$image")
# The machine's own figures for the long run: virtual and wall time of the
# run itself (start-up aside).
best_ratio=0
for _ in $(seq "$runs"); do
    ratio=$("${run[@]}" --stats --cycles "$long_cycles" "$image" 2>&1 >/dev/null |
        awk '/virtual time/ { v = $3 } /wall time/ { w = $3 } END { if (w > 0) printf "%.0f", v / w; else print 0 }')
    ((ratio > best_ratio)) && best_ratio=$ratio
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf "rp2350-emu --fast --sensor-settle 0, exact GPIO polls (%s, %s)\n" "$build_dir" "$(git rev-parse --short HEAD 2>/dev/null || echo '?')"
printf "  %-44s %14s  %s\n" "host instructions per steady cycle" \
    "$(awk -v a="$one" -v b="$many" -v n="$cycles" 'BEGIN { printf "%.3f M", (b - a) / (n - 1) / 1e6 }')" "(goal <= 2.0 M; callgrind, cycles 2-$cycles)"
printf "  %-44s %14s  %s\n" "  the same, cycles 12-$cycles only" \
    "$(awk -v a="$settled" -v b="$many" -v n="$cycles" 'BEGIN { printf "%.3f M", (b - a) / (n - 11) / 1e6 }')" "(after the one-off retranslation)"
printf "  %-44s %14s  %s\n" "write(2) calls per steady cycle" \
    "$(awk -v a="$writes_one" -v b="$writes_many" -v n="$cycles" 'BEGIN { printf "%.1f", (b - a) / (n - 1) }')" "(goal <= 10; console to a file)"
printf "  %-44s %14s  %s\n" "one-cycle run: host instructions" \
    "$(awk -v a="$one" 'BEGIN { printf "%.1f M", a / 1e6 }')" "(goal <= 25 M; whole process)"
printf "  %-44s %14s  %s\n" "one-cycle run: wall time, best of 10" \
    "$(awk -v s="$wall_one" 'BEGIN { printf "%.1f ms", s * 1000 }')" "(goal <= 20 ms; whole process)"
printf "  %-44s %14s  %s\n" "one-cycle run: CPU time, best of 10" \
    "$(awk -v s="$cpu_one" 'BEGIN { printf "%.1f ms", s * 1000 }')" "(user + system; less sensitive to load)"
printf "  %-44s %14s  %s\n" "x real time, best of $runs ($long_cycles cycles)" "$best_ratio x" "(goal >= 10 000 on a quiet machine)"
printf "  %-44s %14s\n" "load average before / after the wall times" "$load_before / $load_after"
