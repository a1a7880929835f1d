#!/usr/bin/env bash
# Sets up, builds and runs the capture demo in a runtime root of its own:
# velk-cap-demo previews the default simulated HD capture card (installed
# into the root when it has no card) and records it to MP4, TS and WAV under
# $VELK_ROOT/c/velk-demo. With DISPLAY set the preview window is shown
# through X11. Arguments go to velk-cap-demo: [seconds].
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-setup.sh
# Every filter module the capture and recording graphs create.
register_listed_modules build/release/modules.txt
# The default simulated HD card (a K07 seeing 1080p at 29.97 with a 48 kHz
# tone) unless the root has a card already.
$bin/velk-cards default >/dev/null
settings="$VELK_ROOT/platform.ini"
if [ -n "${DISPLAY:-}" ] && ! grep -qs '^X11=' "$settings"; then
  printf '[Display]\nX11=1\n' >> "$settings"
fi
exec $bin/velk-cap-demo "$@"
