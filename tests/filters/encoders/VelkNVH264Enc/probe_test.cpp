// The GPU probe at construction and the check interfaces over declared
// adapters and runtime faults; probing prints nothing.
#include "nv_fixture.h"

namespace nvtest {
namespace {

// Checks that what a filter reports about the machine follows the adapters and runtime faults
// declared beforehand. The table test puts each declaration through Declare, Create and then Ask,
// which gathers four capability answers into one Answers record to compare with the row. The other
// tests read the detailed records, once for a fully described adapter and once with nothing
// declared. Declare has to come before Create, since a filter probes while it is constructed.
struct Answers {
  HRESULT gpu_check, hevc_check;
  int capable;
  bool named;
};

class Probe : public NvEncTest {
 protected:
  Answers Ask(IBaseFilter* f) {
    Answers a{};
    CComPtr<INVGPUCapsCheck> caps = As<INVGPUCapsCheck>(f, IID_INVGPUCapsCheck);
    a.gpu_check = caps->GPUCheck(0);
    a.hevc_check = caps->CheckGPUHEVC(0);
    EXPECT_HR(S_OK, caps->IsCapableGPUPresent(&a.capable));
    // The non-null start value makes a null written by the filter visible: the call returns S_OK
    // for an adapter without a name too, so only the pointer tells the two apart.
    const char* name = "unset";
    EXPECT_HR(S_OK, caps->GetGPUName(0, &name));
    a.named = name != nullptr;
    return a;
  }
};

TEST_F(Probe, DeclarationsAndFaults) {
  const struct {
    const char* what;
    std::string declaration;
    HRESULT gpu_check, hevc_check;
    int capable;
    bool named;
  } cases[] = {
      {"none", "", E_FAIL, E_FAIL, 0, false},
      {"no device", "[Runtime]\nNoDevice=1\n", E_FAIL, E_FAIL, 0, false},
      {"amd only", "[Adapter 1]\nVendor=AMD\n", E_FAIL, E_FAIL, 0, false},
      {"nvidia", kNvidia, S_OK, S_OK, 1, true},
      {"h264 only", std::string(kNvidia) + "Codecs=h264\n", S_OK, E_FAIL, 1, true},
      {"nvenc missing", std::string(kNvidia) + "[Runtime]\nMissing=nvenc\n", E_FAIL, E_FAIL, 1, true},
      {"session refused", std::string(kNvidia) + "[Runtime]\nSessionRefused=1\n", E_FAIL, E_FAIL, 1, true},
      {"compute 2.1", "[Adapter 1]\nVendor=NVIDIA\nCompute=2.1\n", E_FAIL, E_FAIL, 0, true},
      {"unopenable first", "[Adapter 1]\nVendor=NVIDIA\nOpen=0\n[Adapter 2]\nVendor=NVIDIA\nCompute=5.2\n", E_FAIL,
       E_FAIL, 1, false},
  };
  // The capable answer covers all adapters, the others index 0 alone. In the last row adapter 1
  // cannot be opened, so both checks fail and no name comes back, yet adapter 2 with compute 5.2
  // makes the answer 1.
  for (const auto& c : cases) {
    Declare(c.declaration);
    CComPtr<IBaseFilter> f = Create();
    ASSERT_TRUE(f) << c.what;
    const Answers a = Ask(f);
    EXPECT_HR(c.gpu_check, a.gpu_check) << c.what;
    EXPECT_HR(c.hevc_check, a.hevc_check) << c.what;
    EXPECT_EQ(c.capable, a.capable) << c.what;
    EXPECT_EQ(c.named, a.named) << c.what;
  }
}

TEST_F(Probe, CapabilityRecordsAndProfileMask) {
  // kNvidia ends inside its adapter section, so these lines extend that same adapter.
  Declare(std::string(kNvidia) +
          "Profiles=baseline main high high444 hevcmain main10\nBFrames=3\nMaxSize=4096x2304\nLevels=10-51\n"
          "Lossless=1\n");
  CComPtr<IBaseFilter> f = Create();
  CComPtr<INVGPUCapsCheck> caps = As<INVGPUCapsCheck>(f, IID_INVGPUCapsCheck);
  NVGPUCaps h264{}, hevc{};
  ASSERT_HR(S_OK, caps->GPUCheckHWCaps(0, 0, &h264));
  ASSERT_HR(S_OK, caps->GPUCheckHWCaps(0, 1, &hevc));
  EXPECT_HR(E_FAIL, caps->GPUCheckHWCaps(0, 0, nullptr));
  EXPECT_EQ(3, h264.nMaxBFrame);
  EXPECT_EQ(1, h264.bSupportCABAC);
  EXPECT_EQ(51, h264.nLevelMax);
  EXPECT_EQ(10, h264.nLevelMin);
  EXPECT_EQ(4096, h264.nWidthMax);
  EXPECT_EQ(2304, h264.nHeightMax);
  EXPECT_EQ(3u, h264.dwHWSupportBitEncode);
  EXPECT_EQ(3u, hevc.dwHWSupportBitEncode);
  EXPECT_EQ(13u, h264.dwHWSupportFormat);
  int mask = 0;
  ASSERT_HR(S_OK, caps->GetSupportedProfiles(0, 0, &mask));
  // The four H.264 profiles declared give the four low bits; the two HEVC ones give bits 16 and
  // 17, 0x30000.
  EXPECT_EQ(0xF, mask);
  ASSERT_HR(S_OK, caps->GetSupportedProfiles(0, 1, &mask));
  EXPECT_EQ(0x30000, mask);
  EXPECT_HR(E_POINTER, caps->GetSupportedProfiles(0, 1, nullptr));
  EXPECT_HR(E_POINTER, caps->IsCapableGPUPresent(nullptr));
  EXPECT_HR(E_POINTER, caps->GetGPUName(0, nullptr));
  const char* name = nullptr;
  ASSERT_HR(S_OK, caps->GetGPUName(0, &name));
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("NVIDIA GeForce GTX 1080", name);
  const char* none = "unset";
  EXPECT_HR(S_OK, caps->GetGPUName(1, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_STREQ("NVIDIA GeForce GTX 1080", name);  // the filter's buffer outlives the call
}

TEST_F(Probe, NoGpuZeroAnswersAndRunFails) {
  CComPtr<IBaseFilter> f = Create();
  CComPtr<INVGPUCapsCheck> caps = As<INVGPUCapsCheck>(f, IID_INVGPUCapsCheck);
  NVGPUCaps h264{};
  // A stale value that the call must clear: without a GPU it still succeeds, and hands back an
  // all-zero record.
  h264.nMaxBFrame = 7;
  ASSERT_HR(S_OK, caps->GPUCheckHWCaps(0, 0, &h264));
  const NVGPUCaps zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &h264, sizeof zero));
  int mask = -1;
  caps->GetSupportedProfiles(0, 0, &mask);
  EXPECT_EQ(0, mask);
  EXPECT_HR(E_FAIL, f->Run(0));
  // No runtime was loaded, so nothing was logged.
  EXPECT_EQ("", Log());
}

}  // namespace
}  // namespace nvtest
