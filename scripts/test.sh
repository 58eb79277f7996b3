#!/usr/bin/env bash
# Builds everything and runs every test: the host suite, then in one clang
# tree under AddressSanitizer and UndefinedBehaviorSanitizer the same suite
# together with the fuzzers' short runs (libFuzzer), their corpus replays and
# the checks' own tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh

# veskar-check's tests time its reactions on the wall clock to a few tens of
# milliseconds: they run first, with nothing else on the machine.
echo "test: the host suite, veskar-check's wall-clock tests" >&2
ctest --preset host --label-regex '^check$'

# The sanitizer tree builds while the rest of the host suite runs, much of
# which waits on the wall clock or on gdb: the build, at the lowest priority,
# takes the CPU those tests leave idle. Its output follows once it is done.
sanitizer_log=build/host-asan-build.log
echo "test: building the suite and the fuzzers under AddressSanitizer and UndefinedBehaviorSanitizer" \
     "in the background, at the lowest priority (output in $sanitizer_log)" >&2
# A session of its own, so that an early end (a failing host test, Ctrl-C)
# ends the whole build with it.
setsid -w nice -n 19 sh -c 'cmake --preset host-asan >/dev/null && cmake --build --preset host-asan' \
    >"$sanitizer_log" 2>&1 &
sanitizer_build=$!
trap 'kill -- -"$sanitizer_build" 2>/dev/null || true' EXIT
trap 'echo "test: interrupted" >&2; exit 130' INT TERM

echo "test: the rest of the host suite" >&2
ctest --preset host --label-exclude '^check$'

# The stack bound runs in the host suite; print its figures too.
python3 tools/stack/stack_bound.py build/rp2350/veskar.elf --su-dir build/rp2350 \
    --map build/rp2350/veskar.map --emulator build/host/emulator/rp2350-emu

echo "test: waiting for the sanitizer tree's build" >&2
status=0
wait "$sanitizer_build" || status=$?
cat "$sanitizer_log"
if ((status != 0)); then
    echo "test: the sanitizer tree's build failed (exit $status)" >&2
    exit "$status"
fi
echo "test: the suite and the fuzzers' short runs under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
ctest --preset host-asan
