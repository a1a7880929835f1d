// The settings record through the configuration interfaces, and the frame
// rate an input type gives.
#include "nv_fixture.h"
#include "nv_settings.h"

namespace nvtest {
namespace {

// Checks how the filter stores, refuses and reports its settings, and what a connection changes in
// them. Values go in and out through SetInt and GetInt, or directly through the configuration
// interface where the variant type or a null pointer matters. Tests that depend on GPU abilities
// declare an adapter before Create; ValueTypesAndPointers leaves it out on purpose. The last test
// connects a graph without running it, because the rate is already taken over on connection.
class Settings : public NvEncTest {};

TEST(Fp100s, FromAvgTimePerFrame) {
  const struct {
    int64_t avg;
    int32_t fp100s;
  } cases[] = {{333667, 2997}, {166667, 5999}, {166666, 6000}, {400000, 2500}, {417083, 2397}};
  for (const auto& c : cases) EXPECT_EQ(c.fp100s, VelkNVH264Enc::Fp100sOf(c.avg)) << c.avg;
}

TEST_F(Settings, DefaultsAndTheKeyTable) {
  Declare(kNvidia);
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  const struct {
    const GUID* key;
    INT answer;
  } defaults[] = {{&CLSID_H264_GOPLength, 60}, {&CLSID_H264_GOPBCount, 0},        {&CLSID_H264_RCMode, 3},
                  {&CLSID_H264_RCAvrBR, 60000000}, {&CLSID_H264_RCMaxBR, 240000000}, {&CLSID_H264_TargetFrameRate, 6000},
                  {&CLSID_H264_ScanType, 0},   {&CLSID_CODEC_TYPE, 0},            {&CLSID_ENCODE_BITDEPTH, 8},
                  {&CLSID_H264_Profile, 0},    {&CLSID_SUPPORT_FORMAT, 1},        {&CLSID_PRESET_CONFIG, 0}};
  for (const auto& d : defaults) EXPECT_EQ(d.answer, GetInt(f, *d.key)) << &d - defaults;

  const struct {
    const GUID* key;
    INT value;
    HRESULT hr;
    INT answer;  // read back after a success
  } sets[] = {
      {&CLSID_H264_RCMode, 1, E_INVALIDARG, 3},     {&CLSID_H264_RCMode, 2, S_OK, 2},
      {&CLSID_H264_RCMode, 3, S_OK, 3},             {&CLSID_H264_Level, 52, E_INVALIDARG, 0},
      {&CLSID_H264_AspectRatioMode, 2, E_INVALIDARG, 0}, {&CLSID_H264_GOPBCount, 28, S_OK, 28},
      {&CLSID_H264_GOPBCount, 29, E_INVALIDARG, 28}, {&CLSID_H264_GOPBCount, -1, E_INVALIDARG, 28},
      {&CLSID_SUPPORT_FORMAT, 2, E_FAIL, 1},        {&CLSID_SUPPORT_FORMAT, 3, E_INVALIDARG, 1},
      {&CLSID_SUPPORT_FORMAT, 4, S_OK, 4},          {&CLSID_PRESET_CONFIG, 7, S_OK, 0},
      {&CLSID_PRESET_CONFIG, 2, S_OK, 2},           {&CLSID_CODEC_TYPE, 2, E_INVALIDARG, 0},
      {&CLSID_CODEC_TYPE, 1, S_OK, 1},              {&CLSID_ENCODE_BITDEPTH, 12, E_INVALIDARG, 8},
      {&CLSID_ENCODE_BITDEPTH, 10, S_OK, 10},       {&CLSID_H264_Profile, 3, E_INVALIDARG, 0},
      {&CLSID_H264_Profile, 4, S_OK, 4},            {&CLSID_H264_Profile, 0x20000, S_OK, 0x20000},
      {&CLSID_H264_TargetFrameRate, 2997, S_OK, 2997},
  };
  // The rows share one filter and build on each other, so their order matters. A refused value
  // leaves the earlier one standing: B-frame count 28 is stored, then 29 and -1 fail and 28 is
  // still read. Success does not prove that the value was kept either, as preset 7 returns S_OK
  // but reads back as 0. The level and aspect ratio rows check the result code only.
  for (const auto& s : sets) {
    EXPECT_HR(s.hr, SetInt(f, *s.key, s.value)) << "row " << &s - sets;
    if (s.key != &CLSID_H264_Level && s.key != &CLSID_H264_AspectRatioMode) {
      EXPECT_EQ(s.answer, GetInt(f, *s.key)) << "row " << &s - sets;
    }
  }
  CComPtr<IVelkH264EncoderConfig> c = As<IVelkH264EncoderConfig>(f, IID_IVelkH264EncoderConfig);
  // The rows above left 28 B-frames and 10 bits, so reading 0 and 8 shows that the reset reached
  // them.
  EXPECT_HR(S_OK, c->SetAllDefaults());
  EXPECT_EQ(0, GetInt(f, CLSID_H264_GOPBCount));
  EXPECT_EQ(8, GetInt(f, CLSID_ENCODE_BITDEPTH));
  EXPECT_HR(E_NOTIMPL, c->ReservedSlot5());
  EXPECT_HR(S_OK, c->ValidateAndApply(0));
}

TEST_F(Settings, ValueTypesAndPointers) {
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  CComPtr<IVelkH264EncoderConfig> c = As<IVelkH264EncoderConfig>(f, IID_IVelkH264EncoderConfig);
  VARIANT v;
  VariantInit(&v);
  // VT_I4 holds a 32-bit integer as well, but the setter goes by the exact type tag and keeps the
  // default 60.
  v.vt = VT_I4;
  v.lVal = 30;
  EXPECT_HR(E_INVALIDARG, c->SetValue(&CLSID_H264_GOPLength, &v));
  EXPECT_EQ(60, GetInt(f, CLSID_H264_GOPLength));
  VariantInit(&v);
  EXPECT_HR(S_OK, c->GetValue(&CLSID_H264_GOPLength, &v));
  EXPECT_EQ(VT_EMPTY, v.vt);
  EXPECT_HR(E_POINTER, c->SetValue(nullptr, &v));
  EXPECT_HR(E_POINTER, c->GetValue(&CLSID_H264_GOPLength, nullptr));
  // Without a GPU no profile is listed: a profile bit selects autoselect.
  EXPECT_HR(S_OK, SetInt(f, CLSID_H264_Profile, 4));
  // With an adapter declared, the same value 4 reads back as 4 in the key table test.
  EXPECT_EQ(0, GetInt(f, CLSID_H264_Profile));

  CComPtr<IHdrSetting> hdr = As<IHdrSetting>(f, IID_IHdrSetting);
  HdrSetting h{};
  EXPECT_HR(S_OK, hdr->GetHdrSetting(&h));
  EXPECT_EQ(0u, h.enable);
  EXPECT_HR(S_OK, hdr->SetHdrSetting(&kDefaultHdrSetting));
  EXPECT_HR(S_OK, hdr->GetHdrSetting(&h));
  EXPECT_EQ(0, std::memcmp(&h, &kDefaultHdrSetting, sizeof h));
  EXPECT_HR(E_POINTER, hdr->SetHdrSetting(nullptr));

  CComPtr<ISpecifyPropertyPages> pages = As<ISpecifyPropertyPages>(f, IID_ISpecifyPropertyPages);
  CAUUID uuids{};
  ASSERT_HR(S_OK, pages->GetPages(&uuids));
  ASSERT_EQ(2u, uuids.cElems);
  EXPECT_TRUE(uuids.pElems[0] == CLSID_VelkNVH264PropertyPage);
  EXPECT_TRUE(uuids.pElems[1] == CLSID_VelkNVHdrPropertyPage);
  // The caller owns the array that GetPages allocates.
  CoTaskMemFree(uuids.pElems);
}

}  // namespace
}  // namespace nvtest

namespace nvtest {
namespace {

// The connected type sets the size and, when it has a frame time, the rate.
TEST_F(Settings, InputTypeGivesSizeAndFrameRate) {
  Declare(kNvidia);
  // Each round sets 25 fps first, so the result shows who decided the rate. A frame time of 333667
  // replaces it with 2997; a frame time of 0 carries no rate and 2500 stays. A new filter per
  // round keeps the first result out of the second.
  for (const auto& c : {std::pair<REFERENCE_TIME, INT>{333667, 2997}, {0, 2500}}) {
    CComPtr<IBaseFilter> f = Create();
    ASSERT_HR(S_OK, SetInt(f, CLSID_H264_TargetFrameRate, 2500));
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    CComPtr<vt::ScriptedSource> src(
        vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, 320, 240, c.first), 2, 320 * 240 * 2));
    ASSERT_HR(S_OK, runner.Chain({src, f, sink}));
    EXPECT_EQ(c.second, GetInt(f, CLSID_H264_TargetFrameRate)) << c.first;
  }
  // Odd sizes and subtypes outside the list are refused.
  CComPtr<IBaseFilter> f = Create();
  CComPtr<IPin> in;
  ASSERT_HR(S_OK, f->FindPin(u"Video In", &in));
  CMediaType odd = enctest::VideoType(MEDIASUBTYPE_NV12, 1919, 1080, 333667);
  CMediaType yv12 = enctest::VideoType(MEDIASUBTYPE_YV12, 1920, 1080, 333667);
  // S_FALSE is a success code, so a refusal shows only in an exact comparison. Each type has a
  // single flaw: NV12 is accepted above but 1919 is odd, and 1920x1080 is even but YV12 is not
  // taken.
  EXPECT_HR(S_FALSE, in->QueryAccept(&odd));
  EXPECT_HR(S_FALSE, in->QueryAccept(&yv12));
}

}  // namespace
}  // namespace nvtest
