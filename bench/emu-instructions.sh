#!/usr/bin/env bash
# Host instructions rp2350-emu spends per report cycle of the real image,
# counted by valgrind's callgrind: unlike wall time, the count is the same
# from run to run whatever else the machine is doing, so two builds (say,
# before and after a change) compare on a busy machine too.
# Usage: bench/emu-instructions.sh [CYCLES] [BUILD_DIR...]
#   IMAGE overrides build/rp2350/veskar.elf; BUILD_DIR defaults to build/host.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-51}
shift || true
build_dirs=("$@")
((${#build_dirs[@]} > 0)) || build_dirs=(build/host)
image=${IMAGE:-build/rp2350/veskar.elf}
for tool in valgrind; do
    command -v "$tool" >/dev/null || { echo "emu-instructions: $tool is missing" >&2; exit 1; }
done
[[ -f $image ]] || { echo "emu-instructions: $image is missing: build the rp2350 preset first" >&2; exit 1; }

# Unicorn writes the code it translates: --smc-check makes valgrind see it.
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --smc-check=all-non-file \
        "$1/emulator/rp2350-emu" --fast --sensor-settle 0 --cycles "$2" "$image" 2>&1 >/dev/null |
        awk '/Collected/ { print $4 }'
}

printf "%-40s %16s %16s %16s\n" "build" "1 cycle" "$cycles cycles" "per cycle"
for dir in "${build_dirs[@]}"; do
    [[ -x $dir/emulator/rp2350-emu ]] || { echo "emu-instructions: $dir/emulator/rp2350-emu is missing" >&2; exit 1; }
    one=$(count "$dir" 1)
    many=$(count "$dir" "$cycles")
    printf "%-40s %16d %16d %16.0f\n" "$dir" "$one" "$many" "$(( (many - one) / (cycles - 1) ))"
done
