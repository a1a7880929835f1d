#!/usr/bin/env bash
# Sets up, builds and runs the recording demo in a runtime root of its own:
# it writes a few seconds of a generated pattern and tone into
# every container (AVI, MPEG-2 PS, MP4, TS) under $VELK_ROOT/c/velk-demo.
# Arguments go to velk-rec-demo: [seconds] [width height].
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help)
    cat <<'TEXT'
usage: scripts/rec-demo.sh [seconds] [width height]
Builds the release tree and records [seconds] (default 3) of a generated
pattern and tone, [width]x[height] (default 640x480), into AVI, MPEG-2 PS,
MP4 and TS under build/release/demo-root/c/velk-demo.
TEXT
    exit 0 ;;
esac
. scripts/demo-setup.sh
# The filters the recording graphs create, as the build lists them.
register_listed_modules build/release/recording-modules.txt
exec $bin/velk-rec-demo "$@"
