#!/usr/bin/env bash
# Sets up, builds the sanitizer tree (clang at -O1 with AddressSanitizer
# and UBSan; the libFuzzer harnesses build in it too), registers the built
# modules into the build tree's runtime root and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${VELK_PRESET:-asan}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
cmake --build --preset "$preset" --target register_modules >/dev/null
if ctest --preset "$preset" -j"$(nproc)" "$@"; then
  exit 0
fi
# The real-time runs (the tests run one at a time: seconds of paced capture
# recorded at 1080p) keep pace only while the machine gives them the time;
# a live source drops what an encoder falls behind on. Those, and only
# those, get one more run each, alone. Any other failure fails the suite.
failed=$(sed -n 's/^[0-9]*://p' "build/$preset/Testing/Temporary/LastTestsFailed.log")
realtime=$(ctest --preset "$preset" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    if any(p["name"] == "RUN_SERIAL" and p["value"] for p in t.get("properties", [])):
        print(t["name"])')
while IFS= read -r name; do
  [ -n "$name" ] || continue
  if ! grep -qxF -- "$name" <<<"$realtime"; then
    echo "test.sh: $name failed and is not a real-time run: no second run" >&2
    exit 1
  fi
done <<<"$failed"
echo "test.sh: second run of the real-time tests that failed:"
sed 's/^/  /' <<<"$failed"
ctest --preset "$preset" --rerun-failed
