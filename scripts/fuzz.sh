#!/usr/bin/env bash
# Builds the harnesses of fuzz/ in the sanitizer tree (the asan preset:
# clang, AddressSanitizer and UBSan, libFuzzer) and runs each for a bounded
# time, over its seed corpus first. Fails on any crash, leak, timeout (10 s per input) or use of more
# than 2 GB; the input that did it is kept under build/asan/crashes/.
#
#   scripts/fuzz.sh [seconds per harness, default 20] [harness ...]
#   VELK_FUZZ_JOBS=4 scripts/fuzz.sh 600     # four harnesses at a time
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds=${1:-20}
[ $# -gt 0 ] && shift
cmake --preset asan >/dev/null
cmake --build --preset asan --target velk_fuzz

out=build/asan
if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  harnesses=()
  for d in fuzz/corpus/*/; do harnesses+=("$(basename "$d")"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/fuzz-logs" "$out/crashes"
# The code under test writes files under its runtime root: keep it private.
export VELK_ROOT="$work/root"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1

run_one() {
  local h=$1 bin=$out/bin/fuzz_$1
  [ -x "$bin" ] || { echo "$h: no harness $bin" >&2; return 1; }
  mkdir -p "$work/corpus/$h" "$out/crashes/$h"
  # New inputs go to the scratch corpus; the tree's seeds are read first.
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$h/" "$work/corpus/$h" "fuzz/corpus/$h" >"$out/fuzz-logs/$h.log" 2>&1; then
    echo "$h: clean, $(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz-logs/$h.log") runs in ${seconds} s"
  else
    echo "$h: FAILED (log $out/fuzz-logs/$h.log, input in $out/crashes/$h/)" >&2
    grep -m3 -E "^==[0-9]+==ERROR|runtime error|ERROR: libFuzzer|SUMMARY" "$out/fuzz-logs/$h.log" >&2 || true
    return 1
  fi
}

jobs=${VELK_FUZZ_JOBS:-1}
for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  { run_one "$h" || touch "$work/failed-$h"; } &
done
wait
if ls "$work"/failed-* >/dev/null 2>&1; then exit 1; fi
