#!/usr/bin/env bash
# Sets up, builds and runs the demo in a runtime root of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
export VELK_ROOT=${VELK_ROOT:-$PWD/build/release/demo-root}
build/release/bin/velk-regsvr /s build/release/bin/velkdemo.so
exec build/release/bin/velk-demo "$@"
