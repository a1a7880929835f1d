#!/usr/bin/env bash
# Sets up, builds and runs the recording demo in a runtime root of its own:
# it writes a few seconds of a generated pattern and tone into
# every container (AVI, MPEG-2 PS, MP4, TS) under $VELK_ROOT/c/velk-demo.
# Arguments go to velk-rec-demo: [seconds] [width height].
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-setup.sh
# The filters the recording graphs create, as the build lists them.
register_listed_modules build/release/recording-modules.txt
exec $bin/velk-rec-demo "$@"
