// The sample aspect ratios of the aspect-ratio modes, including the sizes
// that have no table entry and those the formula cannot serve, and the
// ratio reaching the stream's VUI.
#include <gtest/gtest.h>

#include "enc_fixture.h"
#include "encoder_settings.h"

namespace enctest {

namespace {

TEST(Enclib23Aspect, TablesFormulaAndCustomTerms) {
  struct Case {
    int mode, w, h, x, y, sar_w, sar_h;
  };
  const Case cases[] = {
      {0, 1920, 1080, 1, 1, 1, 1},  // wide: 16:9 table
      {0, 720, 480, 1, 1, 10, 11},  // 1.5: 4:3 table
      {1, 720, 480, 1, 1, 10, 11},   {1, 720, 576, 1, 1, 12, 11},  {1, 480, 480, 1, 1, 15, 11},
      {2, 720, 576, 1, 1, 16, 11},   {2, 540, 480, 1, 1, 160, 99}, {2, 1280, 720, 1, 1, 1, 1},
      {1, 1024, 768, 1, 1, 10, 10},                                 // formula: 1024 / 1008 in tenths
      {1, 100, 1000, 1, 1, 158, 10}, {1, 16, 16, 1, 1, 1, 1},       // no width beyond 16: no formula
      {2, 2, 2, 1, 1, 1, 1},         {3, 1440, 1080, 16, 9, 4, 3},  // reduced by the common divisor
      {3, 1920, 1080, 16, 9, 1, 1},  {3, 640, 480, 0, 9, 1, 1},    {3, 640, 480, 4, -3, 1, 1},
      {7, 720, 480, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    int sw = 0, sh = 0;
    enclib23::SampleAspectRatio(c.mode, c.w, c.h, c.x, c.y, &sw, &sh);
    EXPECT_EQ(sw, c.sar_w) << c.mode << " " << c.w << "x" << c.h;
    EXPECT_EQ(sh, c.sar_h) << c.mode << " " << c.w << "x" << c.h;
  }
  // Custom terms too large for the 16-bit fields still give the ratio.
  int sw = 0, sh = 0;
  enclib23::SampleAspectRatio(3, 1000, 999, 99991, 99989, &sw, &sh);
  EXPECT_LE(sw, 65535);
  EXPECT_LE(sh, 65535);
  EXPECT_NEAR(double(sw) / sh, 99991.0 * 999 / (99989.0 * 1000), 1e-3);
}

class Enclib23AspectStream : public EncoderTest {};

TEST_F(Enclib23AspectStream, RatioReachesTheStream) {
  CComPtr<IBaseFilter> encoder = CreateEncoder();
  vt::ScriptedSource* src =
      vt::ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 720, 480, 333667), 3, 720 * 480 * 2);
  src->SetScript(Script(MEDIASUBTYPE_YUY2, 720, 480, 2, 333667));
  EncodeResult r = Encode(encoder, src, [](IBaseFilter* f) {
    ASSERT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, 0), S_OK);
    ASSERT_EQ(SetInt(f, CLSID_H264_AspectRatioMode, 1), S_OK);
    CComPtr<IVelkH264EncoderConfig> cfg;
    f->QueryInterface(IID_PPV_ARGS(&cfg));
    ASSERT_EQ(cfg->ValidateAndApply(0), S_OK);
  });
  ASSERT_EQ(r.samples.size(), 2u);
  std::vector<Probe> streams = velktest::ProbeStreams(WriteFile(Dir(), "sar.h264", Concat(r.samples)), "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["sample_aspect_ratio"], "10:11");
  EXPECT_EQ(streams[0]["display_aspect_ratio"], "15:11");
}

}  // namespace

}  // namespace enctest
