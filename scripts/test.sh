#!/usr/bin/env bash
# Builds everything and runs every test: the host suite, then in one clang
# tree under AddressSanitizer and UndefinedBehaviorSanitizer the same suite
# together with the fuzzers' short runs (libFuzzer), their corpus replays and
# the checks' own tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
echo "test: the host suite" >&2
ctest --preset host

# The stack bound runs in the host suite; print its figures too.
python3 tools/stack/stack_bound.py build/rp2350/veskar.elf --su-dir build/rp2350 \
    --map build/rp2350/veskar.map --emulator build/host/emulator/rp2350-emu

echo "test: building the suite and the fuzzers under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan
echo "test: the suite and the fuzzers' short runs under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
ctest --preset host-asan
