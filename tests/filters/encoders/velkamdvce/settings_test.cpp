// Keys and their answers, the GPU probe at creation over declared adapters
// and runtime faults, the check interfaces and the parameter texts.
#include "amd_fixture.h"
#include "gpu_enc_filter.h"

namespace amdtest {
namespace {

class AmdSettings : public AmdTest {
 protected:
  // The declaration has to be in place before a test calls Create, because the filter probes the
  // GPU while it is being created.
  void SetUp() override {
    AmdTest::SetUp();
    Declare(kRadeon);
  }
};

// All rows work on one filter, so the tables are a sequence: a refused value must leave the answer
// of the last accepted one. Frame rate 49 is refused and still reads 2997, set by the row before
// it.
TEST_F(AmdSettings, DefaultsAndKeyAnswers) {
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  const struct {
    const GUID* key;
    INT value;
  } defaults[] = {{&CLSID_CODEC_TYPE, 1},        {&CLSID_H264_Profile, 77},       {&CLSID_H264_Level, 42},
                  {&CLSID_H264_RCMode, 2},       {&CLSID_H264_RCAvrBR, 60000000}, {&CLSID_H264_RCMaxBR, 60000000},
                  {&CLSID_H264_TargetFrameRate, 6000}, {&CLSID_H264_GOPLength, 120}, {&CLSID_H264_ScanType, 0},
                  {&CLSID_H264_Usage, 0},        {&CLSID_ENCODE_BITDEPTH, 2},     {&CLSID_DROP_WHEN_FULL, 1},
                  {&CLSID_INPUT_QUEUE_DEPTH, 40}, {&CLSID_H264_RCExtra, 0}};
  for (const auto& d : defaults) EXPECT_EQ(d.value, GetInt(f, *d.key));

  // Some accepted values are stored in another form. Bit depths 8 and 10 read back as codes 1 and
  // 2, and 5 for the drop flag reads back as 1. Level 53 is a request for the codec's maximum,
  // which reads 186 while the codec type is still the default 1.
  const struct {
    const char* what;
    const GUID* key;
    INT value;
    HRESULT hr;
    INT answer;  // GetValue afterwards
  } cases[] = {
      {"bit depth 8 is code 1", &CLSID_ENCODE_BITDEPTH, 8, S_OK, 1},
      {"bit depth 10 is code 2", &CLSID_ENCODE_BITDEPTH, 10, S_OK, 2},
      {"rate control 4", &CLSID_H264_RCMode, 4, E_INVALIDARG, 2},
      {"rate control 3", &CLSID_H264_RCMode, 3, S_OK, 3},
      {"scan type -1", &CLSID_H264_ScanType, -1, E_INVALIDARG, 0},
      {"usage 2", &CLSID_H264_Usage, 2, E_INVALIDARG, 0},
      {"frame rate 2997", &CLSID_H264_TargetFrameRate, 2997, S_OK, 2997},
      {"frame rate 49", &CLSID_H264_TargetFrameRate, 49, E_INVALIDARG, 2997},
      {"drop when full 5", &CLSID_DROP_WHEN_FULL, 5, S_OK, 1},
      {"drop when full 0", &CLSID_DROP_WHEN_FULL, 0, S_OK, 0},
      {"RC extra", &CLSID_H264_RCExtra, 1, E_INVALIDARG, 0},
      {"HEVC level 186", &CLSID_H264_Level, 186, S_OK, 186},
      {"HEVC level past the maximum", &CLSID_H264_Level, 187, E_INVALIDARG, 186},
      {"level 53 is the maximum", &CLSID_H264_Level, 53, S_OK, 186},
      {"HEVC profile past the maximum", &CLSID_H264_Profile, 3, E_INVALIDARG, 77},
  };
  for (const auto& c : cases) {
    EXPECT_HR(c.hr, SetInt(f, *c.key, c.value)) << c.what;
    EXPECT_EQ(c.answer, GetInt(f, *c.key)) << c.what;
  }
  HRESULT hr = S_OK;
  // Reading the adapter key is refused too; the code comes back through the extra argument.
  GetInt(f, CLSID_ADAPTER_ID, &hr);
  EXPECT_HR(E_INVALIDARG, hr);
  // Only VT_INT travels; the drop flag is no exception.
  CComPtr<IVelkH264EncoderConfig> c = As<IVelkH264EncoderConfig>(f, IID_IVelkH264EncoderConfig);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 0;
  EXPECT_HR(E_INVALIDARG, c->SetValue(&CLSID_DROP_WHEN_FULL, &v));
  EXPECT_EQ(0, GetInt(f, CLSID_DROP_WHEN_FULL));
  // The variant is still VT_I4 here, so a null key is reported ahead of the wrong type.
  EXPECT_HR(E_POINTER, c->SetValue(nullptr, &v));
  EXPECT_HR(E_NOTIMPL, c->ReservedSlot5());
  // Codec type 2: no profile, no output type.
  EXPECT_HR(S_OK, SetInt(f, CLSID_CODEC_TYPE, 2));
  EXPECT_HR(E_INVALIDARG, SetInt(f, CLSID_H264_Profile, 66));
  EXPECT_HR(S_OK, SetInt(f, CLSID_CODEC_TYPE, 0));
  EXPECT_HR(S_OK, SetInt(f, CLSID_H264_Profile, 66));
  // The same request for the maximum now yields 52, because the codec type was switched to 0;
  // under HEVC it gave 186.
  EXPECT_HR(S_OK, SetInt(f, CLSID_H264_Level, 53));
  EXPECT_EQ(52, GetInt(f, CLSID_H264_Level));
}

// Each row declares a machine and states what a new filter reports about it. The AVC profile mask
// is 7 with all three profiles and 3 once High is left out. In these rows depths 1 goes with HEVC
// mask 0x10000 and depths 3 with 0x30000; the lower pair is also the answer when no usable GPU is
// found.
TEST_F(AmdSettings, ProbeOverDeclarationsAndFaults) {
  const struct {
    const char* what;
    std::string declaration;
    std::string version;
    HRESULT avc, hevc;
    int depths, hevcProfiles, avcProfiles;
  } cases[] = {
      {"none", "", "10.0", E_FAIL, E_FAIL, 1, 0x10000, 7},
      {"other vendors", "[Adapter 1]\nVendor=NVIDIA\n[Adapter 2]\nVendor=Intel\n", "10.0", E_FAIL, E_FAIL, 1,
       0x10000, 7},
      {"runtime missing", std::string(kRadeon) + "[Runtime]\nMissing=amf\n", "10.0", E_FAIL, E_FAIL, 1, 0x10000, 7},
      {"RX 5600 XT", kRadeon, "10.0", S_OK, S_OK, 3, 0x30000, 7},
      {"RX 580", "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 580\n", "10.0", S_OK, S_OK, 1, 0x10000, 7},
      {"Windows 8", kRadeon, "6.2", S_OK, S_OK, 1, 0x10000, 7},
      {"main profile only", std::string(kRadeon) + "Profiles=baseline main hevcmain\n", "10.0", S_OK, S_OK, 3,
       0x30000, 3},
      {"h264 only", std::string(kRadeon) + "Codecs=h264\n", "10.0", S_OK, E_FAIL, 1, 0x10000, 7},
  };
  for (const auto& c : cases) {
    // Adapter and Windows version are set before Create, and a new filter is made for each row,
    // since the probe's findings belong to the filter created under them.
    Declare(c.declaration);
    WindowsVersion(c.version);
    CComPtr<IBaseFilter> f = Create();
    ASSERT_TRUE(f) << c.what;
    CComPtr<IAMDGPUCheck2> check = As<IAMDGPUCheck2>(f, IID_IAMDGPUCheck2);
    CComPtr<IAMDGPUCheck> check1 = As<IAMDGPUCheck>(f, IID_IAMDGPUCheck);
    ASSERT_TRUE(check && check1) << c.what;
    EXPECT_HR(c.avc, check1->GPUCheck(0)) << c.what;
    EXPECT_HR(c.hevc, check->GPUCheckHEVC(0)) << c.what;
    // The sizes start at -1, so the 0 expected without H.264 support proves that the call wrote
    // it.
    int depths = 0, hp = 0, ap = 0, w = -1, h = -1;
    EXPECT_HR(S_OK, check->GetSupportedBitDepth(1, &depths));
    EXPECT_HR(S_OK, check->GetSupportedProfiles(1, &hp));
    EXPECT_HR(S_OK, check->GetSupportedProfiles(0, &ap));
    EXPECT_HR(S_OK, check->GetMaxResolution(0, &w, &h));
    EXPECT_EQ(c.depths, depths) << c.what;
    EXPECT_EQ(c.hevcProfiles, hp) << c.what;
    // The mask is compared only where H.264 works; the 7 in the failing rows is not checked.
    if (c.avc == S_OK) {
      EXPECT_EQ(c.avcProfiles, ap) << c.what;
    }
    EXPECT_EQ(c.avc == S_OK ? 4096 : 0, w) << c.what;
    CComPtr<IAMDEncoderCapCheck> caps = As<IAMDEncoderCapCheck>(f, IID_IAMDEncoderCapCheck);
    AMDEncoderCaps record{};
    EXPECT_HR(S_OK, caps->GetEncoderCaps(&record));
    EXPECT_EQ(c.avc == S_OK ? 1 : 0, record.bAvcSupported) << c.what;
    if (c.avc != S_OK) {
      // Zero maxima: every positive profile and level is refused.
      EXPECT_HR(S_OK, SetInt(f, CLSID_CODEC_TYPE, 0));
      EXPECT_HR(E_INVALIDARG, SetInt(f, CLSID_H264_Profile, 66)) << c.what;
      EXPECT_HR(E_INVALIDARG, SetInt(f, CLSID_H264_Level, 30)) << c.what;
      // The request for the maximum is still accepted with no H.264 support, but the maximum is 0,
      // so 0 is what gets stored.
      EXPECT_HR(S_OK, SetInt(f, CLSID_H264_Level, 53)) << c.what;
      EXPECT_EQ(0, GetInt(f, CLSID_H264_Level)) << c.what;
    }
    // The property page is offered in every row, also without an AMD GPU.
    CComPtr<ISpecifyPropertyPages> pages = As<ISpecifyPropertyPages>(f, IID_ISpecifyPropertyPages);
    CAUUID uuids{};
    ASSERT_HR(S_OK, pages->GetPages(&uuids));
    ASSERT_EQ(1u, uuids.cElems);
    EXPECT_TRUE(uuids.pElems[0] == CLSID_VelkAMDPropertyPage);
    // GetPages hands the array over to the caller, who frees it with the COM task allocator.
    CoTaskMemFree(uuids.pElems);
  }
}

// The parameter texts of the settings.
TEST(AmdSettingsToParams, TextsAndRefusals) {
  using velkamdvce::EncodeSetting;
  // The names for the codec are registered first, as the filter's settings can only be written to
  // entries the store knows. The result is 0 on success and 4 for a refused setting.
  auto run = [](const EncodeSetting& s, int w, int h, amf::ParametersStorage* p) {
    if (s.codec)
      amf::RegisterEncoderParamsHEVC(p);
    else
      amf::RegisterEncoderParamsAVC(p);
    return velkamdvce::SettingsToParams(s, w, h, p);
  };
  // Starting from -1 keeps an entry that was not written apart from a valid 0 such as the tier.
  auto get = [](amf::ParametersStorage& p, const wchar_t* n) {
    int64_t v = -1;
    p.GetParamInt64(n, &v);
    return v;
  };
  {
    // Untouched settings mean HEVC at ten bits, which forces profile 2. At 1920x1080 the level
    // comes out as 153, that is 5.1, and the tier stays 0.
    amf::ParametersStorage p;
    EncodeSetting s;
    ASSERT_EQ(0, run(s, 1920, 1080, &p));
    EXPECT_EQ(2, get(p, L"HevcProfile"));  // Main 10 at ten bits
    EXPECT_EQ(10, get(p, L"HevcColorBitDepth"));
    EXPECT_EQ(153, get(p, L"HevcProfileLevel"));
    EXPECT_EQ(0, get(p, L"HevcTier"));
    EXPECT_EQ(120, get(p, L"HevcGOPSize"));
    EXPECT_EQ(2, get(p, L"HevcGOPSPerIDR"));
    EXPECT_EQ(2, get(p, L"HevcRateControlMethod"));
  }
  {
    amf::ParametersStorage p;
    EncodeSetting s;
    // Bit depth code 1 stands for eight bits and leads to profile 1. The larger 3840x2160 picture
    // moves the tier from 0 to 1.
    s.bitDepth = 1;
    s.fps100 = 50;  // below one frame a second: one GOP per IDR
    ASSERT_EQ(0, run(s, 3840, 2160, &p));
    EXPECT_EQ(1, get(p, L"HevcProfile"));
    EXPECT_EQ(1, get(p, L"HevcTier"));
    EXPECT_EQ(120, get(p, L"HevcGOPSPerIDR"));
  }
  {
    amf::ParametersStorage p;
    EncodeSetting s;
    s.codec = 0;
    s.profile = 66;
    s.level = 40;
    // Rate control numbers differ between the codecs: the setting 3 becomes 1 for H.264, while
    // HEVC above keeps its 2 as 2.
    s.rcMode = 3;
    ASSERT_EQ(0, run(s, 1920, 1080, &p));
    EXPECT_EQ(66, get(p, L"Profile"));
    EXPECT_EQ(40, get(p, L"ProfileLevel"));
    EXPECT_EQ(1, get(p, L"RateControlMethod"));
    EXPECT_EQ(120, get(p, L"IDRPeriod"));
    // A fresh store with the same settings shows that the level follows the picture size: the
    // requested 40 is kept at 1920x1080 and raised to 51 at 3840x2160.
    amf::ParametersStorage big;
    ASSERT_EQ(0, run(s, 3840, 2160, &big));
    EXPECT_EQ(51, get(big, L"ProfileLevel"));
  }
  // Each row departs in one field from a combination that is otherwise in order, so the answer 4
  // can be traced to that field. Profile 100 is refused here although the text converter accepts
  // it, and 190 lies above the highest HEVC level, 186.
  const struct {
    const char* what;
    int codec, profile, level, rc, scan, usage;
  } refused[] = {{"H.264 profile 100", 0, 100, 42, 2, 0, 0}, {"H.264 level 43", 0, 77, 43, 2, 0, 0},
                 {"rate control 1", 0, 77, 42, 1, 0, 0},     {"scan type 2", 0, 77, 42, 2, 2, 0},
                 {"usage 2", 0, 77, 42, 2, 0, 2},           {"HEVC level 190", 1, 1, 190, 2, 0, 0},
                 {"HEVC usage 5", 1, 1, 153, 2, 0, 5}};
  for (const auto& r : refused) {
    amf::ParametersStorage p;
    EncodeSetting s;
    s.codec = r.codec;
    s.profile = r.profile;
    s.level = r.level;
    s.rcMode = r.rc;
    s.scanType = r.scan;
    s.usage = r.usage;
    EXPECT_EQ(4, run(s, 640, 480, &p)) << r.what;
  }
}

}  // namespace
}  // namespace amdtest
