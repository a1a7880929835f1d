# Sourced (`. scripts/env.sh`): puts the release tree's programs on PATH and
# points VELK_ROOT at the demos' runtime root, so velk-cards, velk-regsvr
# and the demo programs run by hand see the same cards and modules as the
# demo scripts.
_velk_top=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)
export VELK_ROOT=${VELK_ROOT:-$_velk_top/build/release/demo-root}
case ":$PATH:" in
  *":$_velk_top/build/release/bin:"*) ;;
  *) export PATH="$_velk_top/build/release/bin:$PATH" ;;
esac
echo "VELK_ROOT=$VELK_ROOT; $_velk_top/build/release/bin is on PATH"
unset _velk_top
