#!/usr/bin/env bash
# Checks the SDK as a user outside the tree meets it, from the release tree
# already built (cmake --preset release; cmake --build --preset release
# --target release_check):
#  1. installs it into a temporary prefix, checks the README's list of what
#     is installed, sets up a card with the installed velk-cards, builds
#     examples/c-pkgconfig (cc and pkg-config) and examples/cxx-cmake
#     (find_package) against it,
#     registers the installed modules into a fresh runtime root with
#     velk-regsvr --all, runs both and has ffprobe read the recordings;
#  2. builds the Debian packages with cpack, lists them and runs lintian
#     (errors fail);
#  3. as root with CI set: installs both packages with apt-get, does 1.
#     against /usr, and removes them again.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${VELK_BUILD:-$src/build/release}
work=$(mktemp -d /tmp/velk-install-check.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    apt-get purge -y -qq velk-sdk velk-sdk-dev >/dev/null || echo "install-check: could not remove the packages" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "install-check: FAILED: $*" >&2
  exit 1
}
step() { echo "== install-check: $*"; }

[ -f "$build/CMakeCache.txt" ] || fail "no release tree in $build (cmake --preset release first)"
for tool in pkg-config cc ffprobe cpack lintian dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done

# check_recording file "codec codec" min_seconds max_seconds
check_recording() {
  local file=$1 want=$2 min=$3 max=$4
  [ -s "$file" ] || fail "$file was not written"
  local codecs  # a TS lists its streams again under its program
  codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$file" | sort -u | xargs)
  [ "$codecs" = "$want" ] || fail "$file holds '$codecs', expected '$want'"
  local d
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  awk -v d="$d" -v lo="$min" -v hi="$max" 'BEGIN { exit !(d >= lo && d <= hi) }' ||
    fail "$file lasts ${d}s, expected ${min}..${max}s"
  echo "   $file: $codecs, ${d}s"
}

# Builds both examples against `prefix`, registers its modules into a fresh
# root and runs them. PKG_CONFIG_PATH / CMAKE_PREFIX_PATH are set only for a
# prefix outside the default search paths.
run_examples() {
  local prefix=$1 out=$2
  mkdir -p "$out"
  local pcpath="" cmake_prefix=()
  if [ "$prefix" != /usr ]; then
    pcpath=$prefix/lib/pkgconfig
    cmake_prefix=(-DCMAKE_PREFIX_PATH="$prefix")
  fi
  step "building examples/c-pkgconfig against $prefix"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$out/record" "$src/examples/c-pkgconfig/record.c" \
    $(PKG_CONFIG_PATH=$pcpath pkg-config --cflags --libs VelkEncoderAPI) -lm ||
    fail "the C example does not build against $prefix"
  step "building examples/cxx-cmake against $prefix"
  cmake -S "$src/examples/cxx-cmake" -B "$out/cxx" -G Ninja "${cmake_prefix[@]}" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$out/cxx-configure.log" 2>&1 ||
    { cat "$out/cxx-configure.log"; fail "the CMake example does not configure against $prefix"; }
  cmake --build "$out/cxx" >"$out/cxx-build.log" 2>&1 ||
    { cat "$out/cxx-build.log"; fail "the CMake example does not build against $prefix"; }

  step "registering $prefix/lib/velk/modules into a fresh root"
  export VELK_ROOT=$out/root
  "$prefix/bin/velk-regsvr" /s --all "$prefix/lib/velk/modules" || fail "velk-regsvr --all failed"
  step "running the examples"
  (unset LD_LIBRARY_PATH; timeout 300 "$out/record" "$out/example.mp4") || fail "the C example failed"
  (unset LD_LIBRARY_PATH; timeout 300 "$out/cxx/record-ts" "$out/example.ts") || fail "the CMake example failed"
  check_recording "$out/example.mp4" "aac h264" 2.5 3.5
  check_recording "$out/example.ts" "aac hevc" 2.5 3.5
  unset VELK_ROOT
}

prefix=$work/prefix
step "installing $build into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
[ ! -e "$prefix/include/windows.h" ] || fail "windows.h installed bare into include/"
step "checking the README's installed-SDK section against $prefix"
python3 "$src/scripts/check-install-readme.py" "$prefix" "$src/README.md" || fail "the README and the install differ"
step "setting up a simulated card with the installed velk-cards"
[ -f "$prefix/include/velk/platform/velk_cards.h" ] || fail "velk_cards.h is not installed"
(export VELK_ROOT=$work/cards-root; unset LD_LIBRARY_PATH
  "$prefix/bin/velk-cards" default >/dev/null && "$prefix/bin/velk-cards" list | grep -q '^\[Card 1\] K07') ||
  fail "the installed velk-cards cannot set up a card"
step "running the installed velk-proppage"
(unset LD_LIBRARY_PATH; "$prefix/bin/velk-proppage" --help | grep -q '^usage: velk-proppage') ||
  fail "the installed velk-proppage does not run"
run_examples "$prefix" "$work/prefix-run"

step "building the Debian packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$build"/packages/velk-sdk_*_amd64.deb "$build"/packages/velk-sdk-dev_*_amd64.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "cpack made no $deb"
  step "dpkg-deb --info $(basename "$deb")"
  dpkg-deb --info "$deb"
  step "dpkg-deb --contents $(basename "$deb")"
  dpkg-deb --contents "$deb"
done
step "lintian"
lintian "${debs[@]}" | tee "$work/lintian.log" || true
if grep -q '^E:' "$work/lintian.log"; then
  fail "lintian reports errors"
fi

if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
  step "apt-get install the packages"
  if dpkg-query -W -f='${Status}' velk-sdk 2>/dev/null | grep -q "install ok installed"; then
    fail "velk-sdk is already installed on this machine; not touching it"
  fi
  installed=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install"; }
  run_examples /usr "$work/usr-run"
  step "apt-get purge the packages"
  apt-get purge -y -qq velk-sdk velk-sdk-dev >/dev/null || fail "apt-get purge"
  installed=0
  [ ! -e /usr/lib/VelkEncoderAPI.so ] || fail "/usr/lib/VelkEncoderAPI.so is left after removal"
else
  step "not root with CI=true: the packages are not installed"
fi
echo "install-check: all checks passed"
