#!/usr/bin/env bash
# Sets up, builds and runs the capture demo in a runtime root of its own:
# velk-cap-demo previews the default simulated HD capture card (installed
# into the root when it has no card) and records it to MP4, TS and WAV under
# $VELK_ROOT/c/velk-demo. With DISPLAY set the preview window is shown
# through X11.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TEXT'
usage: scripts/demo.sh [--card MODEL] [--signal WxH@RATE[p|i][,HZ]] [seconds]
Builds the release tree and runs velk-cap-demo in build/release/demo-root:
previews the simulated card, records [seconds] (default 5) each of MP4 and
TS and captures its audio to WAV; then velk-play-demo plays the MP4 file
back, and the TS file when it holds 2 MiB or more (about 40 s), and prints
their streams, picture, sound and duration.
  --card MODEL    install this card model instead of the root's cards
                  (build/release/bin/velk-cards models lists them)
  --signal SIGNAL what the card sees, e.g. 3840x2160@59.94p,48000
TEXT
}
card="" signal="" args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --card | --signal)
      [ $# -ge 2 ] || { echo "demo.sh: $1 needs a value" >&2; usage >&2; exit 2; }
      if [ "$1" = --card ]; then card=$2; else signal=$2; fi
      shift 2 ;;
    -*) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *[!0-9]* | '') echo "demo.sh: seconds must be a whole number, not $1" >&2; usage >&2; exit 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
. scripts/demo-setup.sh
# Every filter module the capture and recording graphs create.
register_listed_modules build/release/modules.txt
# The default simulated HD card (a K07 seeing 1080p at 29.97 with a 48 kHz
# tone) unless the root has a card already.
if [ -n "$card" ] || [ -n "$signal" ]; then
  rm -f "$VELK_ROOT/cards.ini"
  $bin/velk-cards add "${card:-K07}" --signal "${signal:-1920x1080@29.97p,48000}"
else
  $bin/velk-cards default >/dev/null
fi
settings="$VELK_ROOT/platform.ini"
if [ -n "${DISPLAY:-}" ] && ! grep -qs '^X11=' "$settings"; then
  printf '[Display]\nX11=1\n' >> "$settings"
fi
# The video renderers keep a line per presented frame, which
# velk-play-demo counts.
if ! grep -qs '^Keep=' "$settings"; then
  printf '[Renderers]\nKeep=1\n' >> "$settings"
fi
$bin/velk-cap-demo "${args[@]}"
# Then the recordings played back through the playback library. The TS
# playback demultiplexer takes files of 2 MiB and more (about 40 s of the
# default card).
files=('C:\velk-demo\capture.mp4')
ts="$VELK_ROOT/c/velk-demo/capture.ts"
if [ -f "$ts" ] && [ "$(stat -c %s "$ts")" -ge 2097152 ]; then
  files+=('C:\velk-demo\capture.ts')
else
  echo "demo.sh: capture.ts is under 2 MiB, the least the TS playback demultiplexer takes; scripts/demo.sh 40 records enough to play it"
fi
echo "demo.sh: playing the recordings back with velk-play-demo"
exec $bin/velk-play-demo "${files[@]}"
