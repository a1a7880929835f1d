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
MP4 and TS under build/release/demo-root/c/velk-demo, then plays the raw
AVI and the MPEG-2 program stream back with velk-play-demo.
TEXT
    exit 0 ;;
esac
. scripts/demo-setup.sh
# The filters the recording graphs create, as the build lists them.
register_listed_modules build/release/recording-modules.txt
$bin/velk-rec-demo "$@"
# Then the raw AVI and the program stream played back through the playback
# library; the video renderers keep a line per presented frame, which
# velk-play-demo counts.
register_listed_modules build/release/playback-modules.txt
if ! grep -qs '^Keep=' "$VELK_ROOT/platform.ini"; then
  printf '[Renderers]\nKeep=1\n' >> "$VELK_ROOT/platform.ini"
fi
echo "rec-demo.sh: playing the raw AVI and the program stream back with velk-play-demo"
exec $bin/velk-play-demo 'C:\velk-demo\raw.avi' 'C:\velk-demo\mpeg2.mpg'
