#!/usr/bin/env bash
# Writes what rp2350-emu shows of a run into OUT_DIR, for `cmp` against the
# same from another build (say, before and after a speed change): console
# bytes, the VCD trace and the --stats figures (the wall-time line left out)
# of the default run, --sensor-settle 0, --sensor glitch and a scenario.
# Usage: bench/emu-outputs.sh OUT_DIR [BUILD_DIR]
#   then: diff -r OLD_DIR NEW_DIR (or cmp file by file)
#   CYCLES (default 6) per run; IMAGE overrides build/rp2350/veskar.elf.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:?usage: bench/emu-outputs.sh OUT_DIR [BUILD_DIR]}
build_dir=${2:-build/host}
cycles=${CYCLES:-6}
image=${IMAGE:-build/rp2350/veskar.elf}
emu=$build_dir/emulator/rp2350-emu
[[ -x $emu ]] || { echo "emu-outputs: $emu is missing" >&2; exit 1; }
[[ -f $image ]] || { echo "emu-outputs: $image is missing" >&2; exit 1; }
mkdir -p "$out"

one() {
    local name=$1
    shift
    local status=0
    "$emu" --fast --stats --vcd "$out/$name.vcd" "$@" "$image" >"$out/$name.console" 2>"$out/$name.stderr" || status=$?
    # The wall time is the one figure that differs from run to run.
    grep -v 'wall time' "$out/$name.stderr" >"$out/$name.stats" || true
    rm "$out/$name.stderr"
    echo "$status" >"$out/$name.status"
}
one default --cycles "$cycles"
one settle0 --cycles "$cycles" --sensor-settle 0
one glitch --cycles "$cycles" --sensor glitch --sensor-settle 0
one scenario --scenario scenarios/faults-and-recovery.yaml
one stepping-a2 --cycles 2 --stepping a2
for f in "$out"/*.console; do
    printf "%-28s %8d bytes, exit %s\n" "$(basename "$f")" "$(wc -c <"$f")" "$(cat "${f%.console}.status")"
done
