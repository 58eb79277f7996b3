#!/usr/bin/env bash
# Builds what the tests run and runs every test once, in the tree where it
# means most (cmake/test_trees.cmake): the tests labelled host-only (the
# wall-clock ones, the image's cross builds, the JavaScript's lint, the
# Python tools) in the optimised host tree; every other test, with the
# fuzzers' short runs (libFuzzer), their corpus replays and the checks' own
# tests, in one clang tree under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# In the host tree only what its tests run (the image, rp2350-emu,
# veskar-check and two test programs); scripts/build.sh alone builds the
# rest.
scripts/build.sh host_only_tests

# The sanitizer tree builds while the host tree's tests run, which wait on
# the wall clock, on the browser or on the cross builds: the build, at the
# lowest priority, takes the CPU those tests leave idle. Its output follows
# once it is done.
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

# veskar-check's tests time its reactions on the wall clock to a few hundred
# milliseconds: they run first, two at a time, beside nothing but the build
# at the lowest priority (they pass on a machine loaded three times over).
echo "test: the host tree, veskar-check's wall-clock tests" >&2
ctest --preset host --label-regex '^check$'

echo "test: the rest of the host tree's tests (the page in the browser, the image's cross builds," \
     "the scripts and the stack bound)" >&2
ctest --preset host --label-regex '^host-only$' --label-exclude '^check$'

# The stack bound runs in the host tree; print its figures too.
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
echo "test: every other test and the fuzzers' short runs under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
ctest --preset host-asan --label-exclude '^host-only$'
