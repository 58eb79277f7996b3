#!/usr/bin/env bash
# Builds the RP2350 image and the host tools (after installing what is missing).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset rp2350 >/dev/null
cmake --build --preset rp2350
cmake --preset host >/dev/null
cmake --build --preset host
