#!/usr/bin/env bash
# Builds everything and runs every test: the host suite, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzzer's
# short run (clang).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
ctest --preset host

# The stack bound runs in the host suite; print its figures too.
python3 tools/stack/stack_bound.py build/rp2350/veskar.elf --su-dir build/rp2350 \
    --map build/rp2350/veskar.map --emulator build/host/emulator/rp2350-emu

cmake --preset host-asan >/dev/null
cmake --build --preset host-asan
ctest --preset host-asan

# The fuzzer (clang, libFuzzer): a short bounded run, the corpus replay and
# the checks' own tests.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

