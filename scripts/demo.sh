#!/usr/bin/env bash
# Sets up, builds and runs the capture demo in a runtime root of its own:
# velk-cap-demo previews a simulated HD capture card (installed into the
# root when it has none) and records it to MP4, TS and WAV under
# $VELK_ROOT/c/velk-demo. With DISPLAY set the preview window is shown
# through X11. Arguments go to velk-cap-demo: [seconds].
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-setup.sh
# Every filter module the capture and recording graphs create.
register_listed_modules build/release/modules.txt
# The card: a K07 whose inputs see 1080p at 29.97 with a 48 kHz tone.
if ! $bin/velk-cards list | grep -q '^\[Card '; then
  $bin/velk-cards add K07 --signal 1920x1080@29.97p,48000 --name demo >/dev/null
fi
settings="$VELK_ROOT/platform.ini"
if [ -n "${DISPLAY:-}" ] && ! grep -qs '^X11=' "$settings"; then
  printf '[Display]\nX11=1\n' >> "$settings"
fi
exec $bin/velk-cap-demo "$@"
