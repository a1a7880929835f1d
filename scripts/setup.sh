#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent and quiet when
# everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libx264-dev libx265-dev librtmp-dev libyuv-dev
  # The resampler benchmark's second yardstick.
  libsoxr-dev
  # bench/audio: libsox's effects chain in process as the yardstick.
  libsox-dev
  ffmpeg sox mediainfo x264 tstools nginx libnginx-mod-rtmp
  # bench/vlq3dpush: ffmpeg's stereo3d filter in-process as the yardstick.
  libavfilter-dev
  # The sanitizer tree (tests and fuzz harnesses): clang, its libFuzzer and
  # sanitizer runtimes (libclang_rt.fuzzer), llvm-symbolizer for readable
  # reports.
  clang libclang-rt-14-dev llvm
  # lld links the release and ThreadSanitizer trees (faster than bfd).
  lld
  # GDI text (FreeType, the DejaVu faces), the GDI+ codecs, the X11 view of
  # windows; ImageMagick reads what they write, Xvfb and xwd take the
  # screenshot of a shown window; xdotool sends it real input events.
  libfreetype-dev fonts-dejavu-core libpng-dev libjpeg62-turbo-dev libtiff-dev libx11-dev
  imagemagick xvfb x11-apps xdotool
  # The outside DICOM and tempo libraries (DCMTK, SoundTouch); DCMTK's and
  # sox's programs check what they write.
  libdcmtk-dev dcmtk libsoundtouch-dev
  # The medical image demo's tests: pydicom makes the three-frame fixture;
  # the header sheet's Chinese caption is drawn with a CJK face; fio is
  # DiskBench's yardstick in bench/.
  python3-pydicom fonts-wqy-microhei fio
  # scripts/install-check.sh: the Debian packages' checker and builders.
  lintian dpkg-dev fakeroot
  # The audio processor's FFT; numpy and scipy are its tests' reference
  # models, sox their measuring tool.
  libkissfft-dev python3-numpy python3-scipy
  # xmllint checks the saved Windows Media profile text (iconv from libc-bin).
  libxml2-utils
  # bench/imaging: OpenCV's colour conversion, filters and rotation beside
  # the image conversions.
  libopencv-core-dev libopencv-imgproc-dev
  # The HTTP client library (CurlWebClient) over libcurl.
  libcurl4-openssl-dev
  # The HLS TS muxer's AES-128 segment files.
  libcrypto++-dev
  # The DASH track writers' tests: AtomicParsley reads init.mp4's box tree.
  atomicparsley
  # The DASH sink tests' second client: GStreamer's dashdemux and decoders.
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  # The HTTP sink's tests and benchmark: wrk loads the server (beside nginx),
  # python3-websockets is the browser-like WebSocket client.
  wrk python3-websockets
  # The RTSP and RTMP handlers: Boost's shared_ptr under the AMF0 values,
  # rtmpdump as an RTMP client.
  libboost-dev rtmpdump
  # The network sink's tests: tshark dissects what went out as RTP and
  # MP2T; ip (iproute2) brings up loopback in a namespace for multicast.
  tshark iproute2
  # The RTSP server's tests and benchmark: GStreamer's RTSP server (through
  # python3-gi) as the yardstick.
  gir1.2-gst-rtsp-server-1.0 python3-gi
  # The audio decoder: mpg123 and twolame are layer I/II references and an
  # independent encoder, libmpg123 and liba52 the benchmark's yardsticks.
  mpg123 twolame libmpg123-dev liba52-0.7.4-dev
  # The HEVC decoder over libde265; dec265 (libde265-examples) is its exact
  # reference, x265 makes its fixtures.
  libde265-dev libde265-examples x265
  # The MPEG video decoder's engine over libmpeg2; mpeg2dec its reference.
  libmpeg2-4-dev mpeg2dec
  # The disc-mastering service writes ISO 9660/Joliet images with libisofs;
  # xorriso and isoinfo (genisoimage) read them back in its tests.
  libisofs-dev xorriso genisoimage
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
