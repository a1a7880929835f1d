#!/usr/bin/env bash
# Builds and starts one of the two window programs for a person: the
# medical image demo or DiskBench, on $DISPLAY through the platform's X11
# view, in the runtime root build/release/gui-root. With --screenshot FILE
# it runs under an Xvfb of its own, writes a PNG of the window and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TEXT'
usage: scripts/gui.sh demo|diskbench [--screenshot FILE]
  demo        VelkMedicalImageDemo: open an image or a DICOM file (Ctrl+O),
              rotate and flip from the toolbar with undo and redo, save
  diskbench   DiskBench: rate a drive (C:\ is build/release/gui-root/c)
              for ten capture formats in a 20-second test
  --screenshot FILE   run under Xvfb and write a PNG of the window
TEXT
}
program="" shot=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    demo) program=VelkMedicalImageDemo; shift ;;
    diskbench) program=DiskBench; shift ;;
    --screenshot)
      [ $# -ge 2 ] || { echo "gui.sh: --screenshot needs a file name" >&2; usage >&2; exit 2; }
      shot=$(realpath -m "$2"); shift 2 ;;
    *) echo "gui.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -n "$program" ] || { echo "gui.sh: name the program: demo or diskbench" >&2; usage >&2; exit 2; }
scripts/setup.sh
cmake --preset release >/dev/null
targets=$program
[ $program = DiskBench ] && targets="DiskBench velkdiskpush velkavidest velkwriter velk-regsvr"
cmake --build --preset release --target $targets
bin=build/release/bin
export VELK_ROOT=${VELK_ROOT:-$PWD/build/release/gui-root}
mkdir -p "$VELK_ROOT/c"
printf '[Display]\nX11=1\n' > "$VELK_ROOT/platform.ini"
if [ $program = DiskBench ]; then
  for m in velkdiskpush velkavidest velkwriter; do $bin/velk-regsvr /s $bin/$m.so; done
fi
if [ -z "$shot" ]; then
  [ -n "${DISPLAY:-}" ] || { echo "gui.sh: DISPLAY is not set (use --screenshot FILE without a display)" >&2; exit 1; }
  exec $bin/$program
fi
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r display <&3 || { echo "gui.sh: Xvfb did not start" >&2; exit 1; }
trap 'kill $xvfb 2>/dev/null || true' EXIT
DISPLAY=:$display $bin/$program --screenshot "$shot"
echo "gui.sh: wrote $shot"
