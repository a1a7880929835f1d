// The parameter store and its conversions, the defaults of both codecs,
// and the properties the wrapper sets on the component in their order.
#include <algorithm>

#include "amd_fixture.h"
#include "amd_params.h"
#include "vce_encoder.h"

namespace amdtest {
namespace {

using amf::AMFVariant;
using amf::ParametersStorage;

// The result starts at -999, so a lookup that leaves it untouched shows up as a mismatch and
// cannot pass for a real value such as the 0 expected of MaxOfLTRFrames.
int64_t IntOf(const ParametersStorage& p, const wchar_t* name) {
  int64_t v = -999;
  p.GetParamInt64(name, &v);
  return v;
}

// Each row feeds one text to one converter. Names are accepted in mixed case, and numbers pass
// through where the codec knows them. H.264 levels are ten times the level, so "4.2" gives 42.
// HEVC levels are thirty times it, so "5.1" gives 153 and "6" gives 180. The short form "51" also
// ends as 153 for HEVC, while "153" is taken as already scaled.
TEST(AmdParams, Conversions) {
  const struct {
    amf::ParamConverter convert;
    const wchar_t* text;
    amf::AMF_RESULT result;
    int64_t value;
  } cases[] = {
      {amf::ParamConverterProfileAVC, L"baseline", amf::AMF_OK, 66},
      {amf::ParamConverterProfileAVC, L"High", amf::AMF_OK, 100},
      {amf::ParamConverterProfileAVC, L"77", amf::AMF_OK, 77},
      {amf::ParamConverterProfileAVC, L"HIGH10", amf::AMF_INVALID_ARG, 0},
      {amf::ParamConverterLevelAVC, L"4.2", amf::AMF_OK, 42},
      {amf::ParamConverterLevelAVC, L"51", amf::AMF_OK, 51},
      {amf::ParamConverterLevelAVC, L"4.x", amf::AMF_INVALID_ARG, 0},
      {amf::ParamConverterLevelHEVC, L"5.1", amf::AMF_OK, 153},
      {amf::ParamConverterLevelHEVC, L"6.2", amf::AMF_OK, 186},
      {amf::ParamConverterLevelHEVC, L"6", amf::AMF_OK, 180},
      {amf::ParamConverterLevelHEVC, L"51", amf::AMF_OK, 153},
      {amf::ParamConverterLevelHEVC, L"153", amf::AMF_OK, 153},
      {amf::ParamConverterLevelHEVC, L"7.1", amf::AMF_INVALID_ARG, 0},
      {amf::ParamConverterProfileHEVC, L"Main", amf::AMF_OK, 1},
      {amf::ParamConverterProfileHEVC, L"MAIN_10", amf::AMF_OK, 2},
      {amf::ParamConverterTierHEVC, L"high", amf::AMF_OK, 1},
      {amf::ParamConverterRateControlAVC, L"VBR", amf::AMF_OK, 2},
      {amf::ParamConverterRateControlHEVC, L"VBR", amf::AMF_OK, 2},
      {amf::ParamConverterRateControlHEVC, L"cbr", amf::AMF_OK, 3},
      {amf::ParamConverterQualityHEVC, L"BALANCED", amf::AMF_OK, 5},
      {amf::ParamConverterUsage, L"webcam", amf::AMF_OK, 3},
      {amf::ParamConverterPictureTypeAVC, L"I", amf::AMF_OK, 3},
      {amf::ParamConverterColorBitDepthHEVC, L"BIT_ENCODE_10BIT", amf::AMF_OK, 10},
      {amf::ParamConverterColorBitDepthHEVC, L"BIT_ENCODE_8BIT", amf::AMF_OK, 8},
      {amf::ParamConverterInt64, L"-1", amf::AMF_OK, -1},
      {amf::ParamConverterInt64, L"12a", amf::AMF_INVALID_ARG, 0},
      {amf::ParamConverterBoolean, L"true", amf::AMF_OK, 1},
      {amf::ParamConverterBoolean, L"False", amf::AMF_OK, 0},
  };
  for (const auto& c : cases) {
    AMFVariant v;
    EXPECT_EQ(c.result, c.convert(c.text, &v)) << std::string(c.text, c.text + wcslen(c.text));
    // The value column counts only for accepted texts; the 0 in refused rows is a filler that is
    // not compared.
    if (c.result == amf::AMF_OK) {
      // The boolean converter fills a different member of the variant than the integer ones, so
      // the type decides which one is read.
      EXPECT_EQ(c.value, v.type == amf::AMF_VARIANT_BOOL ? int64_t(v.boolValue) : v.int64Value)
          << std::string(c.text, c.text + wcslen(c.text));
    }
  }
  // A rate is written as numerator, comma, denominator, and a denominator of 0 is refused.
  AMFVariant rate;
  ASSERT_EQ(amf::AMF_OK, amf::ParamConverterRate(L"30000,1001", &rate));
  EXPECT_EQ(30000u, rate.rateValue.num);
  EXPECT_EQ(1001u, rate.rateValue.den);
  EXPECT_EQ(amf::AMF_INVALID_ARG, amf::ParamConverterRate(L"30,0", &rate));
}

// Registration comes first because it decides which names the store accepts; the defaults then
// supply values for them. The lookup of "profile" in lower case also shows that names are matched
// without regard to case.
TEST(AmdParams, AvcDefaults) {
  ParametersStorage p;
  amf::RegisterEncoderParamsAVC(&p);
  EXPECT_EQ(1, velkamdvce::LoadEncoderDefaults(0, &p));
  EXPECT_EQ(0, IntOf(p, L"MaxOfLTRFrames"));
  EXPECT_EQ(100, IntOf(p, L"profile"));
  EXPECT_EQ(42, IntOf(p, L"ProfileLevel"));
  AMFVariant v;
  // GOPSize is not a registered H.264 name, so both reading and writing it answer AMF_NOT_FOUND; a
  // write does not create an entry.
  EXPECT_EQ(amf::AMF_NOT_FOUND, p.GetParam(L"GOPSize", &v));
  EXPECT_EQ(amf::AMF_NOT_FOUND, p.SetParamAsString(L"GOPSize", L"30"));
  // Entries in the order of their capitalised names.
  const auto entries = p.Entries();
  // The order matters beyond this test: the wrapper sends the H.264 dynamic properties in store
  // order, which AvcPropertiesInStoreOrder relies on.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  EXPECT_EQ(L"BPICTURESDELTAQP", entries.front().first);
}

// The numbers match the converters above: 186 is level 6.2 times thirty, 5 is the BALANCED preset
// and 3 is CBR in the HEVC numbering.
TEST(AmdParams, HevcDefaults) {
  ParametersStorage p;
  amf::RegisterEncoderParamsHEVC(&p);
  velkamdvce::LoadEncoderDefaults(1, &p);
  EXPECT_EQ(186, IntOf(p, L"HevcProfileLevel"));
  EXPECT_EQ(5, IntOf(p, L"HevcQualityPreset"));
  EXPECT_EQ(20, IntOf(p, L"HevcGOPSize"));
  EXPECT_EQ(3, IntOf(p, L"HevcRateControlMethod"));
}

class AmdWrapper : public AmdTest {
 protected:
  // The adapter is declared after the base set-up and before a test body runs, so every Init in
  // these tests meets the declared Radeon.
  void SetUp() override {
    AmdTest::SetUp();
    Declare(kRadeon);
  }
  // A store as the filter fills it for 640x480 NV12.
  void Fill(ParametersStorage* p, bool hevc) {
    // The codec picks the set of names, and this must precede the defaults and sizes, since a name
    // that is not registered cannot be set.
    if (hevc)
      amf::RegisterEncoderParamsHEVC(p);
    else
      amf::RegisterEncoderParamsAVC(p);
    velkamdvce::LoadEncoderDefaults(hevc ? 1 : 0, p);
    // Init needs the size in the store as well as in the encoder's constructor; without the width
    // it answers AMF_NOT_FOUND, as InitFailuresAndEmptyQueues checks.
    p->SetParamAsString(L"width", L"640");
    p->SetParamAsString(L"height", L"480");
    p->SetParam(L"HevcFrameSize", AMFVariant::Size(640, 480));
  }
};

// Usage, MaxOfLTRFrames and Profile are sent ahead of the rest, outside alphabetical order. The
// others follow as the store sorts them, which puts VBVBufferSize last.
TEST_F(AmdWrapper, AvcPropertiesInStoreOrder) {
  ParametersStorage p;
  Fill(&p, false);
  p.SetParamAsString(L"Usage", L"TRANSCODING");
  velkamdvce::CVCEEncoder e(640, 480, 10);
  ASSERT_EQ(0, e.Init(&p, AMF_VIDEO_ENCODER_VCE_AVC, 0));
  e.Terminate();
  const std::vector<std::string> props = Properties("AMFVideoEncoderVCE_AVC");
  // This stops the test before the fixed indexes 0 to 2 are read from a shorter list.
  ASSERT_GE(props.size(), 3u);
  EXPECT_EQ("Usage=0", props[0]);
  EXPECT_EQ("MaxOfLTRFrames=0", props[1]);
  EXPECT_EQ("Profile=100", props[2]);
  EXPECT_EQ("VBVBufferSize=20000000", props.back());
  const std::vector<std::string> dynamicOrder = {"BPicturesDeltaQP=4", "BPicturesPattern=0", "BReferenceEnable=true",
                                                 "DeBlockingFilter=true", "EnforceHRD=false", "FillerDataEnable=true",
                                                 "FrameRate=30/1"};
  // Only the start of the run is searched for. The entries after it must be direct neighbours, so
  // an extra property in between fails the test as much as a swapped pair.
  auto at = std::find(props.begin(), props.end(), dynamicOrder[0]);
  ASSERT_NE(props.end(), at);
  for (size_t i = 0; i < dynamicOrder.size(); ++i, ++at) EXPECT_EQ(dynamicOrder[i], *at);
}

// Unlike H.264, the HEVC properties go out in a fixed order that is not alphabetical: HevcUsage
// leads and HevcFrameSize precedes HevcFrameRate. The whole list is compared, so an added, dropped
// or moved property fails.
TEST_F(AmdWrapper, HevcFixedListAndSvcForUsage3) {
  ParametersStorage p;
  Fill(&p, true);
  p.SetParamAsString(L"HevcColorBitDepth", L"BIT_ENCODE_8BIT");
  velkamdvce::CVCEEncoder e(640, 480, 10);
  ASSERT_EQ(0, e.Init(&p, AMF_VIDEO_ENCODER_HEVC, 0));
  e.Terminate();
  const std::vector<std::string> props = Properties("AMFVideoEncoderHW_HEVC");
  const std::vector<std::string> want = {
      "HevcUsage=0", "HevcQualityPreset=5", "HevcTargetBitrate=5000000", "HevcPeakBitrate=5000000",
      "HevcFrameSize=640x480", "HevcFrameRate=30/1", "HevcProfile=1", "HevcProfileLevel=186", "HevcTier=0",
      "HevcColorBitDepth=8", "HevcRateControlMethod=3", "HevcVBVBufferSize=20000000",
      "HevcInitialVBVBufferFullness=64", "HevcRateControlPreAnalysisEnable=false", "HevcEnableVBAQ=false",
      "HevcGOPSize=20", "HevcGOPSPerIDR=1", "HevcDeBlockingFilter=true", "HevcHalfPixel=true",
      "HevcQuarterPixel=true", "HevcFillerDataEnable=true", "HevcRateControlSkipFrameEnable=false"};
  EXPECT_EQ(want, props);

  ParametersStorage avc;
  Fill(&avc, false);
  // Usage 3, the value "webcam" converts to, makes Init create the SVC component although the AVC
  // identifier is passed.
  avc.SetParamAsString(L"Usage", L"3");
  velkamdvce::CVCEEncoder svc(640, 480, 10);
  ASSERT_EQ(0, svc.Init(&avc, AMF_VIDEO_ENCODER_VCE_AVC, 0));
  EXPECT_NE(std::string::npos, Log().find("CreateComponent AMFVideoEncoderVCE_SVC"));
}

// Failures of the wrapper itself answer 1, while a missing parameter passes on the AMF code. One
// store serves the whole test and is filled step by step, so the order of the calls matters.
TEST_F(AmdWrapper, InitFailuresAndEmptyQueues) {
  ParametersStorage p;
  velkamdvce::CVCEEncoder e(640, 480, 10);
  EXPECT_EQ(1, e.Init(&p, nullptr, 0));
  amf::RegisterEncoderParamsAVC(&p);
  EXPECT_EQ(amf::AMF_NOT_FOUND, e.Init(&p, AMF_VIDEO_ENCODER_VCE_AVC, 0));  // no WIDTH
  Fill(&p, false);
  // The store holds a valid width of 640 here, so it is the constructor's 0 that makes Init fail.
  velkamdvce::CVCEEncoder zero(0, 480, 10);
  EXPECT_EQ(1, zero.Init(&p, AMF_VIDEO_ENCODER_VCE_AVC, 0));
  // Before Init nothing is taken and nothing waits.
  std::vector<uint8_t> frame(640 * 480 * 3 / 2);
  EXPECT_EQ(1, e.SetInData(0, frame.data(), frame.size(), velkamdvce::kConvNV12));
  int64_t t = 0, n = 0;
  EXPECT_EQ(1, e.GetOutput(&t, frame.data(), &n));
  EXPECT_EQ(0, e.PeekOutputSize());
  // A frame shorter than its layout is refused.
  ASSERT_EQ(0, e.Init(&p, AMF_VIDEO_ENCODER_VCE_AVC, 0));
  // NV12 at 640x480 takes 640 * 480 * 3 / 2 = 460800 bytes, so 460799 is refused. YUY2 takes two
  // bytes a pixel, 614400, so the same buffer is too short for it.
  EXPECT_EQ(1, e.SetInData(0, frame.data(), frame.size() - 1, velkamdvce::kConvNV12));
  EXPECT_EQ(1, e.SetInData(0, frame.data(), frame.size(), velkamdvce::kConvYUY2));
  EXPECT_EQ(0, e.SetInData(0, frame.data(), frame.size(), velkamdvce::kConvNV12));
  // The second Terminate meets an encoder that is already closed and must return normally.
  e.Terminate();
  e.Terminate();
}

// The frame group goes onto every surface but the first.
TEST_F(AmdWrapper, FrameGroupOnLaterSurfaces) {
  ParametersStorage p;
  Fill(&p, false);
  p.SetParamAsString(L"ProfileLevel", L"3.0");
  velkamdvce::CVCEEncoder e(640, 480, 10);
  ASSERT_EQ(0, e.Init(&p, AMF_VIDEO_ENCODER_VCE_AVC, 0));
  std::vector<uint8_t> frame(640 * 480 * 3 / 2, 0x60);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, e.SetInData(i * 400000, frame.data(), frame.size(), velkamdvce::kConvNV12));
  // Draining pushes out what the encoder still holds, so that all three frames are waiting before
  // they are counted and fetched.
  ASSERT_TRUE(e.Drain(nullptr));
  ASSERT_EQ(3, e.GetPendingCount());
  std::vector<uint8_t> out(1 << 20);
  std::vector<int> aud;
  for (int i = 0; i < 3; ++i) {
    int64_t t = 0, n = 0;
    ASSERT_EQ(0, e.GetOutput(&t, out.data(), &n));
    EXPECT_EQ(i * 400000, t);
    // After a four-byte start code, out[4] is the NAL header, and 0x09 marks an access unit
    // delimiter. It serves as the visible sign of the per-frame properties: absent on the first
    // frame, present on the next two.
    aud.push_back(n > 5 && out[4] == 0x09 ? 1 : 0);
  }
  EXPECT_EQ((std::vector<int>{0, 1, 1}), aud);
  e.Terminate();
}

}  // namespace
}  // namespace amdtest
