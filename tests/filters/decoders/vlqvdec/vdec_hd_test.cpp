// 1920x1080 interlaced MPEG-2 (50 pictures) against mpeg2dec and ffmpeg:
// the slow case, in a program of its own.
#include <gtest/gtest.h>

#include "vdec_fixture.h"

namespace vdectest {
namespace {

TEST(MpegVideoDecoderHd, InterlacedHdEqualsMpeg2decAndFfmpeg) {
  const Clip& c = Mpeg2Hd();
  if (c.units.empty()) GTEST_SKIP() << "ffmpeg made no " << c.name;
  ExpectSameAsReferences(c);
}

}  // namespace
}  // namespace vdectest
