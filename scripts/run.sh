#!/usr/bin/env bash
# The main job: builds everything and runs the firmware with a healthy sensor,
# paced to the wall clock, until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh >&2
exec build/host/sim/veskar-sim "$@"
