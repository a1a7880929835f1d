// A machine without "wmvcore.dll": the library's operations answer the
// module's load error, and capture objects are still created.
#include <filesystem>

#include "VelkCapAPI.h"
#include "device_enum.h"
#include "genprofileutil.h"
#include "library_start.h"
#include "msprofilelib.h"
#include "objbase.h"
#include "testing.h"
#include "velk_cards.h"
#include "velk_comptr.h"
#include "velk_wmruntime.h"

namespace {

constexpr HRESULT kModNotFound = HRESULT(0x8007007E);

class MsProfMissingRuntime : public velktest::RootTest {
 protected:
  void SetUp() override {
    velktest::write_file(root_.path() + "/platform.ini", "[Modules]\nwmvcore.dll=Missing\n");
    // A process that has the runtime loaded already cannot lose it.
    if (GetModuleHandleW(u"wmvcore.dll")) GTEST_SKIP() << "the runtime is loaded in this process";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    if (!IsSkipped()) CoUninitialize();
  }
};

TEST_F(MsProfMissingRuntime, OperationsAnswerTheLoadError) {
  CMsProfileLib lib;
  EXPECT_HR(kModNotFound, lib.Initialize());
  EXPECT_EQ(0u, lib.GetVideoUncompressFormatCount());  // the lists stay empty
  EXPECT_EQ(0u, lib.GetAudioUncompressFormatCount());

  ASF_VIDEO_STREAM_SETTINGS v{};
  v.dwWidth = 320;
  v.dwHeight = 240;
  v.dwFrameRate = 30;
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.bPCM = TRUE;
  a.dwFormatIndex = 35;
  IWMProfile* out = reinterpret_cast<IWMProfile*>(0x42);
  EXPECT_HR(kModNotFound, lib.CreateWmvProfile(&v, &a, u"n", u"d", &out, 3));
  EXPECT_HR(kModNotFound, lib.CreateAudioVideoProfile(&v, &a, u"n", u"d", &out));
  EXPECT_HR(kModNotFound, lib.CreateAudioOnlyProfile(&a, u"n", u"d", &out));
  EXPECT_HR(kModNotFound, lib.LoadProfileByGuid(GUID_NULL, &out));
  EXPECT_HR(kModNotFound, lib.LoadProfileFile(u"C:\\any.prx", &out));
  EXPECT_EQ(reinterpret_cast<IWMProfile*>(0x42), out);
  std::vector<IWMProfile*> av, audio;
  EXPECT_HR(kModNotFound, lib.GetSystemProfiles(av, audio));
  EXPECT_TRUE(av.empty() && audio.empty());

  // The builders that make their own codec information or manager.
  CComPtr<IWMCodecInfo3> info;
  EXPECT_HR(kModNotFound, AcquireCodecInfo3(&info));
  WM_MEDIA_TYPE* mt = nullptr;
  EXPECT_HR(kModNotFound, BuildCodecVideoMediaType(&mt, nullptr, 0, 30, 320, 240, 300000, FALSE, 0));
  EXPECT_HR(kModNotFound, FetchCodecFormatMediaType(&mt, nullptr, nullptr, MEDIATYPE_Audio, 0, 0, FALSE, 0));
  EXPECT_EQ(nullptr, mt);
  IWMProfileManager* manager = nullptr;
  EXPECT_HR(kModNotFound, CallWMCreateProfileManager(&manager));
  EXPECT_EQ(nullptr, manager);
}

// One simulated card, enumerated into the device table.
class MsProfCaptureObject : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkcards"));
    velktest::write_file(velk::cards::card_file_path(), "[Card 1]\nModel=K07\nUnpaced=1\n");
    ASSERT_TRUE(VelkCapAPI::ProcessAttach(nullptr));
    attached_ = true;
    ASSERT_TRUE(VelkCapAPI::CountDeviceNum());
  }
  void TearDown() override {
    if (attached_) VelkCapAPI::ProcessDetach();
  }
  bool attached_ = false;
};

TEST_F(MsProfCaptureObject, IsCreatedWithoutTheRuntime) {
  velktest::write_file(root_.path() + "/platform.ini", "[Modules]\nwmvcore.dll=Missing\n");
  if (GetModuleHandleW(u"wmvcore.dll")) GTEST_SKIP() << "the runtime is loaded in this process";
  CaptureHandle h = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(0, nullptr, &h));
  EXPECT_NE(0u, h);
  if (h) {
    EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
  }
}

// With the runtime, the object's library holds its codec information from
// creation to deletion.
TEST_F(MsProfCaptureObject, HoldsAnInitialisedLibraryForItsLife) {
  HMODULE rt = LoadLibraryW(u"wmvcore.dll");
  ASSERT_TRUE(rt);
  auto calls = reinterpret_cast<PFN_VelkWmRuntimeCallCount>(GetProcAddress(rt, "VelkWmRuntimeCallCount"));
  auto live = reinterpret_cast<PFN_VelkWmRuntimeLiveObjects>(GetProcAddress(rt, "VelkWmRuntimeLiveObjects"));
  ASSERT_TRUE(calls && live);
  const unsigned long created = calls("WMCreateProfileManager");
  const long before = live();
  CaptureHandle h = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(0, nullptr, &h));
  // Its own library's manager, beside those of the recording objects its
  // capability probe creates and deletes again.
  EXPECT_LT(created, calls("WMCreateProfileManager"));
  EXPECT_GT(live(), before);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
  EXPECT_EQ(before, live());
}

}  // namespace
