#!/bin/sh
# veskar-check on a healthy rp2350-emu --pty while BUSY loops keep the cores
# busy (default 4 on any machine): prints the checker's report and the
# machine's load. Usage: bench/check-under-load.sh [CYCLES] [BUSY] [BUILD_DIR]
# Every process it starts ends with it: the loops, the emulator, the checker
# (which itself stops after CYCLES cycles, or after 5 s without data).
set -eu
cycles=${1:-10}
busy=${2:-4}
build=${3:-build/host}
emu="$build/emulator/rp2350-emu"
check="$build/tools/check/veskar-check"
image=build/rp2350/veskar.elf
for f in "$emu" "$check" "$image"; do
    [ -e "$f" ] || { echo "check-under-load: $f missing (build first)" >&2; exit 2; }
done
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
i=0
while [ "$i" -lt "$busy" ]; do
    # Each loop ends by itself at the latest after the checker's longest run.
    timeout $((cycles * 3 + 30)) sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done
"$emu" --pty "$image" >/dev/null 2>"$work/emu.err" &
pids="$pids $!"
n=0
until grep -q "console on " "$work/emu.err" 2>/dev/null; do
    n=$((n + 1)); [ "$n" -lt 100 ] || { cat "$work/emu.err" >&2; exit 1; }
    sleep 0.05
done
device=$(sed -n 's/.*console on //p' "$work/emu.err")
echo "check-under-load: $busy busy loop(s), $cycles cycle(s), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$check" "$device" --cycles "$cycles" || status=$?
echo "check-under-load: veskar-check exit $status, load after: $(cut -d' ' -f1-3 /proc/loadavg)"
grep -v "console on" "$work/emu.err" || true
exit "$status"
