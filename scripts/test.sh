#!/usr/bin/env bash
# Builds everything and runs every test: the host suite, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
ctest --preset host

cmake --preset host-asan >/dev/null
cmake --build --preset host-asan
ctest --preset host-asan
