#!/usr/bin/env bash
# Sets up, builds and runs the streaming demo in a runtime root of its own:
# three velk-stream-demo processes stream a generated moving pattern and a
# 1 kHz tone (640x480, 30 fps, H.264 + AAC) as HLS and HTTP-FLV from the
# built-in HTTP server and as RTSP, print the URLs and how to open them, and
# run for [seconds] (default 60); Ctrl-C stops them cleanly. Ports can be
# changed with VELK_HLS_PORT, VELK_FLV_PORT and VELK_RTSP_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TEXT'
usage: scripts/stream-demo.sh [seconds]
Builds the release tree and streams a generated pattern and tone for
[seconds] (default 60) as HLS, HTTP-FLV and RTSP; Ctrl-C stops it. The
ports come from VELK_HLS_PORT, VELK_FLV_PORT and VELK_RTSP_PORT.
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ $# -le 1 ] || { echo "stream-demo.sh: one argument at most, the seconds" >&2; usage >&2; exit 2; }
seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*) echo "stream-demo.sh: seconds must be a whole number, not $seconds" >&2; usage >&2; exit 2 ;;
esac
. scripts/demo-setup.sh
# The filters the streaming graphs create, as the build lists them.
register_listed_modules build/release/streaming-modules.txt

logs="$VELK_ROOT/stream-demo"
mkdir -p "$logs"
common=(--seconds "$seconds" --video h264 --audio aac)
pids=()
start() {  # name, then velk-stream-demo's arguments
  local name=$1
  shift
  $bin/velk-stream-demo "${common[@]}" "$@" >"$logs/$name.log" 2>&1 &
  pids+=($!)
}
stopped=0
stop() {
  stopped=1
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
}
trap stop INT TERM

start hls --type 6 --http-port "${VELK_HLS_PORT:-8080}" --uri hls --segment-ms 2000 --segments 5
start flv --type 8 --http-port "${VELK_FLV_PORT:-8081}" --uri flv
start rtsp --type 7 --rtsp-port "${VELK_RTSP_PORT:-8554}" --rtsp-stream demo

# Each prints its URL once it streams (or why it could not start).
for name in hls flv rtsp; do
  for _ in $(seq 100); do
    grep -q '^URL: \|failed' "$logs/$name.log" 2>/dev/null && break
    sleep 0.1
  done
  if url=$(sed -n 's/^URL: //p' "$logs/$name.log" | head -n1) && [ -n "$url" ]; then
    printf '%-5s %s\n      ffplay %s\n      vlc %s\n' "$name" "$url" "$url" "$url"
  else
    printf '%-5s did not start:\n' "$name"
    sed 's/^/      /' "$logs/$name.log"
  fi
done
echo "Streaming for $seconds s (Ctrl-C stops); status once a second in $logs/*.log."
echo "HLS needs a few seconds for its first segments before a player can open it."

status=0
for pid in "${pids[@]}"; do
  rc=0
  # A wait that a signal interrupts ends early: wait again until the
  # program itself has ended (and been reaped).
  while kill -0 "$pid" 2>/dev/null; do
    rc=0
    wait "$pid" || rc=$?
  done
  # A program stopped by Ctrl-C ends with 130 after a clean stop.
  if [ "$stopped" = 1 ] && [ "$rc" -eq 130 ]; then rc=0; fi
  [ "$rc" -eq 0 ] || status=1
done
echo "Stopped."
[ "$status" -eq 0 ] && [ "$stopped" = 1 ] && exit 130
exit $status
