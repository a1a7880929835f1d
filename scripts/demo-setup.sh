# Sourced by the demo scripts: installs what the tree needs, builds the
# release tree and points VELK_ROOT at the demos' own runtime root; `bin`
# is the folder of the built programs.
echo "${0##*/}: checking the Debian packages (scripts/setup.sh)"
scripts/setup.sh
echo "${0##*/}: building the demos in build/release"
cmake --preset release >/dev/null
cmake --build --preset release --target demos
export VELK_ROOT=${VELK_ROOT:-$PWD/build/release/demo-root}
bin=build/release/bin
mkdir -p "$VELK_ROOT"
# Registers each module a list file of the build names into VELK_ROOT.
register_listed_modules() {
  while read -r module; do
    $bin/velk-regsvr /s "$module"
  done < "$1"
}
