#!/usr/bin/env bash
# Sets up, builds (debug, with AddressSanitizer and UBSan), registers the
# built modules into the build tree's runtime root and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${VELK_PRESET:-debug}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
cmake --build --preset "$preset" --target register_modules >/dev/null
ctest --preset "$preset" -j"$(nproc)" "$@"
