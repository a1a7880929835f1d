#!/usr/bin/env bash
# Sets up, builds and runs the streaming demo in a runtime root of its own:
# three velk-stream-demo processes stream a generated moving pattern and a
# 1 kHz tone (640x480, 30 fps, H.264 + AAC) as HLS and HTTP-FLV from the
# built-in HTTP server and as RTSP, print the URLs and how to open them, and
# run for [seconds] (default 60); Ctrl-C stops them cleanly. Ports can be
# changed with VELK_HLS_PORT, VELK_FLV_PORT and VELK_RTSP_PORT. While they
# stream, one status line (each stream's latest) shows once a second,
# rewritten in place on a terminal; their whole output is in log files.
# VELK_DEMO_BIN=<tree>/bin runs the programs of that build tree instead of
# setting up and building the release tree.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TEXT'
usage: scripts/stream-demo.sh [seconds]
Builds the release tree and streams a generated pattern and tone for
[seconds] (default 60) as HLS, HTTP-FLV and RTSP; Ctrl-C stops it. The
ports come from VELK_HLS_PORT, VELK_FLV_PORT and VELK_RTSP_PORT;
VELK_DEMO_BIN=<tree>/bin uses the programs of that tree, unbuilt.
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
if [ -n "${VELK_DEMO_BIN:-}" ]; then
  bin=$VELK_DEMO_BIN
  export VELK_ROOT=${VELK_ROOT:-$bin/../demo-root}
  mkdir -p "$VELK_ROOT"
  register_listed_modules() {
    while read -r module; do
      "$bin/velk-regsvr" /s "$module"
    done < "$1"
  }
else
  . scripts/demo-setup.sh
fi
# The filters the streaming graphs create, as the build lists them.
register_listed_modules "$bin/../streaming-modules.txt"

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

names=(hls flv rtsp)
start hls --type 6 --http-port "${VELK_HLS_PORT:-8080}" --uri hls --segment-ms 2000 --segments 5
start flv --type 8 --http-port "${VELK_FLV_PORT:-8081}" --uri flv
start rtsp --type 7 --rtsp-port "${VELK_RTSP_PORT:-8554}" --rtsp-stream demo

# Each prints its URL once it streams (or why it could not start).
started=$SECONDS
for name in "${names[@]}"; do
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
echo "Streaming for $seconds s (Ctrl-C stops); each program's output is in $logs/<name>.log."
echo "HLS needs a few seconds for its first segments before a player can open it."

# "12 s  hls streaming | flv 1 clients 980 kbit/s | rtsp ..." from each
# log's latest status line (a demo answers none(-1) for what its type does
# not report); since the start of streaming.
combined_status() {
  local line="$((SECONDS - started)) s" sep="" name last clients bitrate
  for name in "${names[@]}"; do
    last=$(grep '^status ' "$logs/$name.log" 2>/dev/null | tail -n1 || true)
    clients=$(sed -n 's/.* clients=\([0-9]*\) .*/\1/p' <<<"$last")
    bitrate=$(sed -n 's/.* bitrate=\([0-9]*\)$/\1/p' <<<"$last")
    line+="${sep:- } $name"
    sep=" |"
    if grep -q '^velk-stream-demo: ' "$logs/$name.log" 2>/dev/null; then
      line+=" failed (see its log)"
    elif [ -n "$clients$bitrate" ]; then
      [ -n "$clients" ] && line+=" $clients clients"
      [ -n "$bitrate" ] && line+=" $bitrate kbit/s"
    elif [ -n "$last" ]; then
      line+=" streaming"
    else
      line+=" starting"
    fi
  done
  printf '%s' "$line"
}
running() {
  local pid
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
while running; do
  if [ -t 1 ]; then printf '\r%s\033[K' "$(combined_status)"; else combined_status; echo; fi
  sleep 1 || true
done
[ -t 1 ] && echo

status=0
for pid in "${pids[@]}"; do
  # The shell keeps the status of a program that ended already. A wait
  # that a signal interrupts ends early: wait again until the program
  # itself has ended (and been reaped).
  rc=0
  wait "$pid" || rc=$?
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
