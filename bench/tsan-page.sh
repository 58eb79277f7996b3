#!/usr/bin/env bash
# The page server's threads (the request gate, the workers, the event
# streams) against the run loop, under ThreadSanitizer: builds rp2350-emu in
# the host-tsan tree, runs the page server's tests and the page half of the
# input-bounds test against it, and prints every race report (exit 1 if any).
# The suite's sanitizer tree (AddressSanitizer) cannot see races.
#
#   bench/tsan-page.sh
set -uo pipefail
cd "$(dirname "$0")/.."

cmake --preset host-tsan >/dev/null || exit 2
cmake --build --preset host-tsan >/dev/null || exit 2

reports=build/host-tsan/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
emulator=$PWD/build/host-tsan/emulator/rp2350-emu
vendor=$(sed -n 's/^VESKAR_WEB_VENDOR_DIR:PATH=//p' build/host-tsan/CMakeCache.txt)
export RP2350_EMU=$emulator VESKAR_IMAGE_DIR=$PWD/build/rp2350 VESKAR_SOURCE_DIR=$PWD VESKAR_WEB_VENDOR_DIR=$vendor
export PYTHONDONTWRITEBYTECODE=1
export TSAN_OPTIONS="log_path=$PWD/$reports/race halt_on_error=0 second_deadlock_stack=1 print_suppressions=1 suppressions=$PWD/bench/tsan-suppressions.txt"

start=$(date +%s.%N)
(cd tests/web && /usr/bin/python3 -m unittest page_server_test) >"$reports/page_server.log" 2>&1
(cd tests/bounds && /usr/bin/python3 -m unittest input_bounds_test.PageServerBoundsTest) \
    >"$reports/bounds.log" 2>&1
seconds=$(echo "$(date +%s.%N) - $start" | bc)

found=$(grep -l 'WARNING: ThreadSanitizer' "$reports"/race.* 2>/dev/null | wc -l)
echo "tsan-page: page server tests under ThreadSanitizer, ${seconds%.*} s"
# The tests' memory margins are set for plain and AddressSanitizer builds;
# under ThreadSanitizer a failure is worth reading in the log, but only a race
# report fails this bench.
echo "  tests:          page server $(tail -n 1 "$reports/page_server.log"), bounds $(tail -n 1 "$reports/bounds.log") (logs in $reports)"
grep -h -E '^(FAIL|ERROR):' "$reports/page_server.log" "$reports/bounds.log" | sed 's/^/    /' || true
echo "  race reports:   $found"
grep -h -A 12 'WARNING: ThreadSanitizer' "$reports"/race.* 2>/dev/null | head -n 80
suppressed=$(cat "$reports"/race.* 2>/dev/null | awk '$2 ~ /^race:/ {n += $1} END {print n + 0}')
echo "  suppressed:     $suppressed (bench/tsan-suppressions.txt, counted over every run)"
[ "$found" -eq 0 ]
