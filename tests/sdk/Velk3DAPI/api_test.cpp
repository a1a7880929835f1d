// The 3D library through its exports only: the library is loaded by name,
// the exports fetched by name and the bound ones by ordinal.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Velk3DAPI.h"
#include "velk_codec_control.h"
#include "velk_handle_table.h"

namespace {

#define VELK3D_EXPORTS(X)                                                                                          \
  X(1, Initialize) X(2, Uninitialize) X(3, CreateObject) X(4, DeleteObject) X(5, SetInputType) X(6, GetInputType) \
  X(7, SetInputVideoLayout) X(8, GetInputVideoLayout) X(9, SetOutputVideoLayout) X(10, GetOutputVideoLayout)      \
  X(11, SetDisplayMode) X(12, GetDisplayMode) X(13, SetVideoPreviewEnabled) X(14, GetVideoPreviewEnabled)         \
  X(15, StartStreaming) X(16, StopStreaming) X(17, SetDataProperty) X(18, GetDataProperty)                        \
  X(19, ProcessInputData) X(20, SetVideoWindowPosition) X(21, RepaintVideo) X(22, CaptureVideoSequenceStart)      \
  X(23, CaptureVideoSequenceStop) X(24, SetEventCallback)

// The twelve the capture library binds by ordinal.
const int kBound[] = {3, 4, 5, 7, 9, 11, 15, 16, 17, 19, 20, 21};

struct Api {
#define X(ord, name) decltype(&Velk3D##name) name = nullptr;
  VELK3D_EXPORTS(X)
#undef X
};

// Bound exports by ordinal, the others by name.
bool Bind(HMODULE module, Api* api) {
  auto fetch = [&](int ord, const char* name) {
    for (int bound : kBound)
      if (bound == ord) return GetProcAddress(module, LPCSTR(uintptr_t(ord)));
    return GetProcAddress(module, name);
  };
#define X(ord, name) api->name = reinterpret_cast<decltype(api->name)>(fetch(ord, "Velk3D" #name));
  VELK3D_EXPORTS(X)
#undef X
  bool all = true;
#define X(ord, name) all = all && api->name != nullptr;
  VELK3D_EXPORTS(X)
#undef X
  return all;
}

HMODULE g_module = nullptr;
Api g;

class Velk3DApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_module = LoadLibraryW(u"Velk3DAPI.dll");
    ASSERT_NE(g_module, nullptr);
    ASSERT_TRUE(Bind(g_module, &g));
  }
  void SetUp() override {
    ASSERT_NE(g_module, nullptr);
    ASSERT_EQ(g.Initialize(), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(g.CreateObject(nullptr, &h_), VLQ_3D_EC_SUCCESS);
  }
  void TearDown() override {
    if (h_) {
      EXPECT_EQ(g.DeleteObject(h_), VLQ_3D_EC_SUCCESS);
    }
    g.Uninitialize();
  }
  VLQ_3D_HANDLE h_ = nullptr;
};

uintptr_t Low(VLQ_3D_HANDLE h) { return uintptr_t(h) & 0xFFFFFFFFu; }
VLQ_3D_HANDLE Handle(uintptr_t v) { return VLQ_3D_HANDLE(v); }

TEST(Velk3DOrdinals, EveryOrdinalNamesItsExport) {
  HMODULE module = LoadLibraryW(u"Velk3DAPI.dll");
  ASSERT_NE(module, nullptr);
#define X(ord, name)                                                                   \
  {                                                                                    \
    FARPROC byName = GetProcAddress(module, "Velk3D" #name);                           \
    EXPECT_NE(byName, nullptr) << #name;                                               \
    EXPECT_EQ(GetProcAddress(module, LPCSTR(uintptr_t(ord))), byName) << ord << " " #name; \
  }
  VELK3D_EXPORTS(X)
#undef X
  EXPECT_EQ(GetProcAddress(module, LPCSTR(uintptr_t(25))), nullptr);
  FreeLibrary(module);
}

// A drawn cookie of 0 would let every value pass as a handle: drawn again.
TEST(Velk3DCookie, NeverZero) {
  // The platform's generator: x = x * 214013 + 2531011, rand = (x >> 16) & 0x7FFF;
  // the seed whose first rand() is 0 gives x1 = 0.
  uint32_t inv = 214013;  // inverse of the multiplier modulo 2^32 (Newton)
  for (int i = 0; i < 5; ++i) inv *= 2 - 214013u * inv;
  const uint32_t seed = (0u - 2531011u) * inv;
  velk_srand(seed);
  ASSERT_EQ(velk_rand(), 0) << "generator differs from the one assumed";
  const DWORD cookie = velk::DrawHandleCookie(seed);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(cookie & 0xFF, 0u);
  EXPECT_EQ(cookie >> 23, 0u);  // 15 bits above the slot byte
}

// COM on the calling thread: again on the same thread is fine, a thread
// already in the multithreaded apartment cannot take it (-3).
TEST_F(Velk3DApiTest, InitializeFailsOnAThreadInAnotherApartment) {
  EXPECT_EQ(g.Initialize(), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(g.Uninitialize(), VLQ_3D_EC_SUCCESS);
  LONG onMta = 0;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    onMta = g.Initialize();
    CoUninitialize();
  }).join();
  EXPECT_EQ(onMta, VLQ_3D_EC_ERROR_STATE);
}

TEST_F(Velk3DApiTest, TableHolds256ObjectsAndReusesFreedSlots) {
  ASSERT_EQ(g.DeleteObject(h_), VLQ_3D_EC_SUCCESS);
  h_ = nullptr;
  std::vector<VLQ_3D_HANDLE> handles(256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g.CreateObject(nullptr, &handles[i]), VLQ_3D_EC_SUCCESS) << i;
  const uintptr_t cookie = uintptr_t(handles[0]) & ~uintptr_t(0xFF);
  EXPECT_NE(cookie, 0u);
  EXPECT_LT(cookie, uintptr_t(1) << 32);  // upper bits zero
  for (int i = 0; i < 256; ++i) EXPECT_EQ(uintptr_t(handles[i]), cookie | uintptr_t(i));

  VLQ_3D_HANDLE extra = Handle(0x1234);
  EXPECT_EQ(g.CreateObject(nullptr, &extra), VLQ_3D_EC_OUT_OF_RESOURCE);
  EXPECT_EQ(extra, nullptr);

  // The freed slot is the next one taken, and the old handle is refused
  // once it is empty.
  ASSERT_EQ(g.DeleteObject(handles[17]), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(g.DeleteObject(handles[17]), VLQ_3D_EC_INVALID_PARAM);
  ASSERT_EQ(g.CreateObject(nullptr, &extra), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(extra, handles[17]);
  for (VLQ_3D_HANDLE h : handles) EXPECT_EQ(g.DeleteObject(h), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(g.CreateObject(nullptr, nullptr), VLQ_3D_EC_INVALID_PARAM);
}

// Creation and deletion from several threads at once keep the table whole:
// no slot given twice, none lost.
TEST_F(Velk3DApiTest, ConcurrentCreateAndDeleteKeepTheTableWhole) {
  constexpr int kThreads = 4, kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        VLQ_3D_HANDLE mine[60] = {};
        for (auto& h : mine)
          if (g.CreateObject(nullptr, &h) != VLQ_3D_EC_SUCCESS) ++failures;
        for (auto& h : mine) {
          DWORD layout = 0;
          // Each object is its own: the layout one thread set is the one it reads.
          if (g.SetOutputVideoLayout(h, DWORD(t + 4)) != 0 || g.GetOutputVideoLayout(h, &layout) != 0 ||
              layout != DWORD(t + 4))
            ++failures;
          if (g.DeleteObject(h) != VLQ_3D_EC_SUCCESS) ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Everything freed: 255 more fit beside the fixture's object, then the table is full.
  std::vector<VLQ_3D_HANDLE> all(255);
  std::set<uintptr_t> distinct;
  for (auto& h : all) {
    ASSERT_EQ(g.CreateObject(nullptr, &h), VLQ_3D_EC_SUCCESS);
    distinct.insert(uintptr_t(h));
  }
  EXPECT_EQ(distinct.size(), 255u);
  VLQ_3D_HANDLE over = nullptr;
  EXPECT_EQ(g.CreateObject(nullptr, &over), VLQ_3D_EC_OUT_OF_RESOURCE);
  for (auto h : all) g.DeleteObject(h);
}

// Every export that takes a handle refuses an empty slot, a value that lacks
// a bit of the cookie (even with an object in its slot), the slot byte alone
// and 0, and changes nothing.
TEST_F(Velk3DApiTest, EveryExportRefusesABadHandle) {
  const uintptr_t low = Low(h_);
  const uintptr_t cookie = low & ~uintptr_t(0xFF);
  const uintptr_t lowestCookieBit = cookie & (~cookie + 1);
  const VLQ_3D_HANDLE bad[] = {
      Handle(cookie | ((low + 1) & 0xFF)),  // empty slot
      Handle(low & ~lowestCookieBit),       // the object's slot without one cookie bit
      Handle(low & 0xFF),                   // the slot alone
      nullptr,
  };
  DWORD value = 0;
  BYTE record[16] = {};
  VLQ_3D_INPUT_DATA sample{1, VLQ_3D_INPUTTYPE_RAWAUDIO, 0, 4, 0, record};
  RECT rect{0, 0, 16, 16};
  VLQ_3D_CAPTURE_INFO capture{};
  capture.dwSaveType = 5;
  const std::vector<std::pair<const char*, std::function<LONG(VLQ_3D_HANDLE)>>> calls = {
      {"DeleteObject", [&](VLQ_3D_HANDLE h) { return g.DeleteObject(h); }},
      {"SetInputType", [&](VLQ_3D_HANDLE h) { return g.SetInputType(h, 2); }},
      {"GetInputType", [&](VLQ_3D_HANDLE h) { return g.GetInputType(h, &value); }},
      {"SetInputVideoLayout", [&](VLQ_3D_HANDLE h) { return g.SetInputVideoLayout(h, 5); }},
      {"GetInputVideoLayout", [&](VLQ_3D_HANDLE h) { return g.GetInputVideoLayout(h, &value); }},
      {"SetOutputVideoLayout", [&](VLQ_3D_HANDLE h) { return g.SetOutputVideoLayout(h, 5); }},
      {"GetOutputVideoLayout", [&](VLQ_3D_HANDLE h) { return g.GetOutputVideoLayout(h, &value); }},
      {"SetDisplayMode", [&](VLQ_3D_HANDLE h) { return g.SetDisplayMode(h, 0); }},
      {"GetDisplayMode", [&](VLQ_3D_HANDLE h) { return g.GetDisplayMode(h, &value); }},
      {"SetVideoPreviewEnabled", [&](VLQ_3D_HANDLE h) { return g.SetVideoPreviewEnabled(h, 0); }},
      {"GetVideoPreviewEnabled", [&](VLQ_3D_HANDLE h) { return g.GetVideoPreviewEnabled(h, &value); }},
      {"StartStreaming", [&](VLQ_3D_HANDLE h) { return g.StartStreaming(h); }},
      {"StopStreaming", [&](VLQ_3D_HANDLE h) { return g.StopStreaming(h); }},
      {"SetDataProperty", [&](VLQ_3D_HANDLE h) { return g.SetDataProperty(h, 2, record); }},
      {"GetDataProperty", [&](VLQ_3D_HANDLE h) { return g.GetDataProperty(h, 2, record); }},
      {"ProcessInputData", [&](VLQ_3D_HANDLE h) { return g.ProcessInputData(h, &sample); }},
      {"SetVideoWindowPosition", [&](VLQ_3D_HANDLE h) { return g.SetVideoWindowPosition(h, &rect); }},
      {"RepaintVideo", [&](VLQ_3D_HANDLE h) { return g.RepaintVideo(h); }},
      {"CaptureVideoSequenceStart", [&](VLQ_3D_HANDLE h) { return g.CaptureVideoSequenceStart(h, &capture); }},
      {"CaptureVideoSequenceStop", [&](VLQ_3D_HANDLE h) { return g.CaptureVideoSequenceStop(h, 1); }},
      {"SetEventCallback", [&](VLQ_3D_HANDLE h) { return g.SetEventCallback(h, nullptr, 0, nullptr); }},
  };
  ASSERT_EQ(calls.size(), 21u);  // every handle export but ProcessInputData's twin: 22 with CreateObject
  for (const auto& [name, call] : calls) {
    for (VLQ_3D_HANDLE h : bad) EXPECT_EQ(call(h), VLQ_3D_EC_INVALID_PARAM) << name << " " << h;
  }
  // The object behind the good handle is untouched.
  DWORD mode = 0, inLayout = 0, outLayout = 0, display = 0, preview = 0;
  EXPECT_EQ(g.GetInputType(h_, &mode), 0);
  EXPECT_EQ(g.GetInputVideoLayout(h_, &inLayout), 0);
  EXPECT_EQ(g.GetOutputVideoLayout(h_, &outLayout), 0);
  EXPECT_EQ(g.GetDisplayMode(h_, &display), 0);
  EXPECT_EQ(g.GetVideoPreviewEnabled(h_, &preview), 0);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(inLayout, 7u);
  EXPECT_EQ(outLayout, 3u);
  EXPECT_EQ(display, 1u);
  EXPECT_EQ(preview, 1u);
  VLQ_VIDEO_SAMPLE_INFO video{};
  ASSERT_EQ(g.GetDataProperty(h_, 2, &video), 0);
  EXPECT_EQ(video.dwWidth, 640u);
}

int32_t CALLBACK NoEvent(DWORD, VLQ_3D_CAPTURE_EVENT*, void*) { return 0; }

// The checks of each export on a good handle of an idle object.
TEST_F(Velk3DApiTest, ArgumentChecks) {
  DWORD value = 0;
  BYTE record[16] = {};
  RECT rect{0, 0, 320, 240};
  VLQ_3D_CAPTURE_INFO capture{};
  capture.dwSaveType = 5;  // no such save type: nothing starts
  int context = 0;
  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
  };
  const Case cases[] = {
      {"input mode 3", [&] { return g.SetInputType(h_, 3); }, VLQ_3D_EC_INVALID_PARAM},
      {"input mode 0", [&] { return g.SetInputType(h_, 0); }, VLQ_3D_EC_INVALID_PARAM},
      {"input mode 3, bad handle", [&] { return g.SetInputType(nullptr, 3); }, VLQ_3D_EC_INVALID_PARAM},
      {"get input mode, null", [&] { return g.GetInputType(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"get input layout, null", [&] { return g.GetInputVideoLayout(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"get output layout, null", [&] { return g.GetOutputVideoLayout(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"get display mode, null", [&] { return g.GetDisplayMode(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"get preview flag, null", [&] { return g.GetVideoPreviewEnabled(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"set property, null", [&] { return g.SetDataProperty(h_, 2, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"get property, null", [&] { return g.GetDataProperty(h_, 2, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"set property, type 5", [&] { return g.SetDataProperty(h_, 5, record); }, 1},
      {"set property, type 0", [&] { return g.SetDataProperty(h_, 0, record); }, 1},
      {"sample, null", [&] { return g.ProcessInputData(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"window position, null", [&] { return g.SetVideoWindowPosition(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"window position, idle", [&] { return g.SetVideoWindowPosition(h_, &rect); }, VLQ_3D_EC_SUCCESS},
      {"repaint, idle", [&] { return g.RepaintVideo(h_); }, VLQ_3D_EC_SUCCESS},
      {"capture, null", [&] { return g.CaptureVideoSequenceStart(h_, nullptr); }, VLQ_3D_EC_INVALID_PARAM},
      {"capture, save type 5", [&] { return g.CaptureVideoSequenceStart(h_, &capture); }, VLQ_3D_EC_SUCCESS},
      {"stop, type 9", [&] { return g.CaptureVideoSequenceStop(h_, 9); }, VLQ_3D_EC_SUCCESS},
      {"stop, type 1, nothing runs", [&] { return g.CaptureVideoSequenceStop(h_, 1); }, VLQ_3D_EC_SUCCESS},
      {"stop streaming, idle", [&] { return g.StopStreaming(h_); }, VLQ_3D_EC_SUCCESS},
      {"event callback, value 1", [&] { return g.SetEventCallback(h_, NoEvent, 1, &context); },
       VLQ_3D_EC_INVALID_PARAM},
      {"event callback", [&] { return g.SetEventCallback(h_, NoEvent, 0, &context); }, VLQ_3D_EC_SUCCESS},
      {"event callback cleared", [&] { return g.SetEventCallback(h_, nullptr, 0, nullptr); }, VLQ_3D_EC_SUCCESS},
      // Mode 2 takes only layout 0; mode 1 any.
      {"input mode 2", [&] { return g.SetInputType(h_, 2); }, VLQ_3D_EC_SUCCESS},
      {"layout 7 in mode 2", [&] { return g.SetInputVideoLayout(h_, 7); }, VLQ_3D_EC_INVALID_PARAM},
      {"layout 0 in mode 2", [&] { return g.SetInputVideoLayout(h_, 0); }, VLQ_3D_EC_SUCCESS},
      {"input mode 1", [&] { return g.SetInputType(h_, 1); }, VLQ_3D_EC_SUCCESS},
      {"layout 5 in mode 1", [&] { return g.SetInputVideoLayout(h_, 5); }, VLQ_3D_EC_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // A refused layout left the stored one.
  ASSERT_EQ(g.GetInputVideoLayout(h_, &value), 0);
  EXPECT_EQ(value, 5u);
}

// Samples of a kind the input mode forbids are refused; allowed ones are
// taken while nothing runs.
TEST_F(Velk3DApiTest, SampleKindsFollowTheInputMode) {
  BYTE bytes[64] = {};
  struct Case {
    DWORD mode, kind;
    LONG expected;
  };
  const Case cases[] = {
      {1, VLQ_3D_INPUTTYPE_RAWAUDIO, 0},  {1, VLQ_3D_INPUTTYPE_RAWVIDEO, 0},
      {1, VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, -2}, {1, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, -2},
      {1, 9, 0},  // unknown kinds reach no graph
      {2, VLQ_3D_INPUTTYPE_RAWAUDIO, 0},  {2, VLQ_3D_INPUTTYPE_RAWVIDEO, -2},
      {2, VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, 0},  {2, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, 0},
  };
  for (const Case& c : cases) {
    if (c.mode == 2) {
      ASSERT_EQ(g.SetInputVideoLayout(h_, 0), 0);
    }
    ASSERT_EQ(g.SetInputType(h_, c.mode), 0);
    VLQ_3D_INPUT_DATA sample{1, c.kind, 0, sizeof bytes, 16, bytes};
    EXPECT_EQ(g.ProcessInputData(h_, &sample), c.expected) << c.mode << " " << c.kind;
  }
}

// Each data type's record is stored whole and read back whole; an unknown
// type writes nothing.
TEST_F(Velk3DApiTest, DataPropertiesRoundTripByType) {
  VLQ_AUDIO_SAMPLE_INFO audio{};
  ASSERT_EQ(g.GetDataProperty(h_, 1, &audio), 0);
  EXPECT_EQ(audio.dwSamplingRate, 48000u);
  EXPECT_EQ(audio.dwChannels, 2u);
  EXPECT_EQ(audio.dwBitsPerSample, 16u);
  for (DWORD type = 2; type <= 4; ++type) {
    VLQ_VIDEO_SAMPLE_INFO defaults{};
    ASSERT_EQ(g.GetDataProperty(h_, type, &defaults), 0);
    EXPECT_EQ(defaults.dwWidth, 640u);
    EXPECT_EQ(defaults.dwHeight, 480u);
    EXPECT_EQ(defaults.dwPixelFormat, 0u);
    EXPECT_EQ(defaults.dwFramerate, 2997u);
  }
  const VLQ_VIDEO_SAMPLE_INFO formats[3] = {{1920, 1080, 0, 2500}, {1280, 720, 1, 5000}, {720, 576, 2, 3000}};
  for (DWORD type = 2; type <= 4; ++type) {
    VLQ_VIDEO_SAMPLE_INFO in = formats[type - 2];
    ASSERT_EQ(g.SetDataProperty(h_, type, &in), 0);
  }
  for (DWORD type = 2; type <= 4; ++type) {
    BYTE out[20];
    memset(out, 0xAB, sizeof out);
    ASSERT_EQ(g.GetDataProperty(h_, type, out), 0);
    EXPECT_EQ(memcmp(out, &formats[type - 2], 16), 0) << type;
    EXPECT_EQ(out[16], 0xAB) << "wrote past the 16-byte record";
  }
  VLQ_AUDIO_SAMPLE_INFO newAudio{44100, 1, 8};
  ASSERT_EQ(g.SetDataProperty(h_, 1, &newAudio), 0);
  BYTE out[16];
  memset(out, 0xAB, sizeof out);
  ASSERT_EQ(g.GetDataProperty(h_, 1, out), 0);
  EXPECT_EQ(memcmp(out, &newAudio, 12), 0);
  EXPECT_EQ(out[12], 0xAB) << "wrote past the 12-byte record";
  memset(out, 0xAB, sizeof out);
  EXPECT_EQ(g.GetDataProperty(h_, 5, out), 1);
  EXPECT_EQ(g.GetDataProperty(h_, 0, out), 1);
  for (BYTE b : out) EXPECT_EQ(b, 0xAB);
}

// Output layout and display mode are stored at once while nothing runs.
TEST_F(Velk3DApiTest, OutputLayoutAndDisplayModeWhileIdle) {
  DWORD value = 0;
  for (DWORD layout : {5u, 5u, 0u, 8u}) {
    EXPECT_EQ(g.SetOutputVideoLayout(h_, layout), 0);
    ASSERT_EQ(g.GetOutputVideoLayout(h_, &value), 0);
    EXPECT_EQ(value, layout);
  }
  for (DWORD mode : {0u, 8u, 4u, 2u}) {
    EXPECT_EQ(g.SetDisplayMode(h_, mode), 0);
    ASSERT_EQ(g.GetDisplayMode(h_, &value), 0);
    EXPECT_EQ(value, mode);
  }
  EXPECT_EQ(g.SetVideoPreviewEnabled(h_, 0), 0);
  ASSERT_EQ(g.GetVideoPreviewEnabled(h_, &value), 0);
  EXPECT_EQ(value, 0u);
}

// While the preview runs (into the null renderer here), the settings that
// need an idle object are refused, and a new output layout or display mode
// restarts the preview with the new value.
TEST_F(Velk3DApiTest, RunningPreviewRefusesIdleSettingsAndRestartsForLiveOnes) {
  ASSERT_EQ(g.SetVideoPreviewEnabled(h_, 0), 0);
  ASSERT_EQ(g.StartStreaming(h_), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(g.SetInputType(h_, 3), VLQ_3D_EC_INVALID_PARAM);  // the value is checked first
  EXPECT_EQ(g.SetInputType(h_, 2), VLQ_3D_EC_ERROR_STATE);
  EXPECT_EQ(g.SetInputVideoLayout(h_, 5), VLQ_3D_EC_ERROR_STATE);
  EXPECT_EQ(g.SetVideoPreviewEnabled(h_, 1), VLQ_3D_EC_ERROR_STATE);
  DWORD value = 0;
  ASSERT_EQ(g.GetInputType(h_, &value), 0);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(g.GetInputVideoLayout(h_, &value), 0);
  EXPECT_EQ(value, 7u);

  EXPECT_EQ(g.SetOutputVideoLayout(h_, 3), 0);  // the stored value: nothing happens
  EXPECT_EQ(g.SetOutputVideoLayout(h_, 5), 0);
  ASSERT_EQ(g.GetOutputVideoLayout(h_, &value), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(g.SetDisplayMode(h_, 0), 0);
  ASSERT_EQ(g.GetDisplayMode(h_, &value), 0);
  EXPECT_EQ(value, 0u);
  // Still running after the restarts.
  EXPECT_EQ(g.SetInputType(h_, 2), VLQ_3D_EC_ERROR_STATE);
  std::vector<BYTE> frame(640 * 480 * 2);
  VLQ_3D_INPUT_DATA sample{1, VLQ_3D_INPUTTYPE_RAWVIDEO, 0, DWORD(frame.size()), 640 * 2, frame.data()};
  EXPECT_EQ(g.ProcessInputData(h_, &sample), 0);

  EXPECT_EQ(g.StopStreaming(h_), 0);
  EXPECT_EQ(g.SetInputType(h_, 2), 0);
  EXPECT_EQ(g.SetVideoPreviewEnabled(h_, 1), 0);
}

int32_t CALLBACK IgnoreFrame(VLQ_CALLBACK_VIDEO_FORMAT, BYTE*, int32_t, int64_t, void*) { return 1; }

// While only a capture runs, a new output layout or display mode is
// answered with 0 and not taken; the idle-only settings are refused.
TEST_F(Velk3DApiTest, CaptureAloneKeepsTheLiveSettings) {
  VLQ_3D_CAPTURE_INFO capture{};
  capture.dwVideoLayout = 3;
  capture.dwSaveType = VLQ_3D_SAVE_CALLBACK;
  capture.lpCallback = reinterpret_cast<void*>(&IgnoreFrame);
  ASSERT_EQ(g.CaptureVideoSequenceStart(h_, &capture), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(g.SetOutputVideoLayout(h_, 5), 0);
  EXPECT_EQ(g.SetDisplayMode(h_, 0), 0);
  DWORD value = 0;
  ASSERT_EQ(g.GetOutputVideoLayout(h_, &value), 0);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(g.GetDisplayMode(h_, &value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(g.SetInputType(h_, 2), VLQ_3D_EC_ERROR_STATE);
  RECT rect{0, 0, 64, 64};
  EXPECT_EQ(g.SetVideoWindowPosition(h_, &rect), VLQ_3D_EC_INVALID_PARAM);  // no preview graph
  EXPECT_EQ(g.CaptureVideoSequenceStop(h_, VLQ_3D_STOP_CALLBACK), 0);
  EXPECT_EQ(g.SetOutputVideoLayout(h_, 5), 0);
  ASSERT_EQ(g.GetOutputVideoLayout(h_, &value), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(g.SetInputType(h_, 2), 0);
}

std::string ReadUtf16Ascii(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string text;
  for (size_t i = 0; i + 1 < raw.str().size(); i += 2) text += raw.str()[i];
  return text;
}

// The trace lines, from a child run of this binary in a folder whose
// "setting.ini" asks for level 2 (the log is configured when the library
// loads).
TEST(Velk3DTrace, EnterLinesOfEveryExportButSampleInput) {
  if (getenv("VELK3D_TRACE_CHILD")) {
    HMODULE module = LoadLibraryW(u"Velk3DAPI.dll");
    ASSERT_NE(module, nullptr);
    Api api;
    ASSERT_TRUE(Bind(module, &api));
    api.Initialize();
    VLQ_3D_HANDLE h = nullptr;
    ASSERT_EQ(api.CreateObject(nullptr, &h), 0);
    DWORD value = 0;
    BYTE record[16] = {};
    VLQ_3D_INPUT_DATA sample{1, 1, 0, 4, 0, record};
    RECT rect{};
    VLQ_3D_CAPTURE_INFO capture{};
    capture.dwSaveType = 5;
    api.SetInputType(h, 1);
    api.GetInputType(h, &value);
    api.SetInputVideoLayout(h, 7);
    api.GetInputVideoLayout(h, &value);
    api.SetOutputVideoLayout(h, 3);
    api.GetOutputVideoLayout(h, &value);
    api.SetDisplayMode(h, 1);
    api.GetDisplayMode(h, &value);
    api.SetVideoPreviewEnabled(h, 1);
    api.GetVideoPreviewEnabled(h, &value);
    api.StopStreaming(h);
    api.GetDataProperty(h, 1, record);
    api.ProcessInputData(h, &sample);
    api.SetVideoWindowPosition(h, &rect);
    api.RepaintVideo(h);
    api.CaptureVideoSequenceStart(h, &capture);
    api.CaptureVideoSequenceStop(h, 9);
    api.SetEventCallback(h, nullptr, 0, nullptr);
    // A running preview: the stored layout changes nothing, a new one
    // restarts it once.
    api.SetVideoPreviewEnabled(h, 0);
    ASSERT_EQ(api.StartStreaming(h), 0);
    api.SetOutputVideoLayout(h, 3);
    api.SetOutputVideoLayout(h, 5);
    api.StopStreaming(h);
    api.DeleteObject(h);
    api.Uninitialize();
    FreeLibrary(module);
    return;
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char dirTemplate[] = "/tmp/velk3dtraceXXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  std::ofstream(dir + "/setting.ini") << "[DEBUG]\r\nLOG_LEVEL=2\r\n";
  const std::string command = "cd '" + dir + "' && VELK3D_TRACE_CHILD=1 '" + self +
                              "' --gtest_filter=Velk3DTrace.* >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  const std::string log = ReadUtf16Ascii(dir + "/Velk3DAPI.log");
  system(("rm -rf '" + dir + "'").c_str());

  std::vector<std::string> expected = {"[Velk3DAPI] [DllMain] [DEBUG] Attach to Process\r\n"};
  for (const char* name :
       {"Initialize", "CreateObject", "SetInputType", "GetInputType", "SetInputVideoLayout", "GetInputVideoLayout",
        "SetOutputVideoLayout", "GetOutputVideoLayout", "SetDisplayMode", "GetDisplayMode", "SetVideoPreviewEnabled",
        "GetVideoPreviewEnabled", "StopStreaming"})
    expected.push_back(std::string("[Velk3DAPI] [Velk3D") + name + "] [DEBUG] enter\r\n");
  expected.push_back("[Velk3DAPI] [Velk3DStopStreaming] [DEBUG] exit:0\r\n");
  for (const char* name : {"GetDataProperty", "SetVideoWindowPosition", "RepaintVideo", "CaptureVideoSequenceStart",
                           "CaptureVideoSequenceStop", "SetEventCallback", "DeleteObject", "Uninitialize"})
    expected.push_back(std::string("[Velk3DAPI] [Velk3D") + name + "] [DEBUG] enter\r\n");
  expected.push_back("[Velk3DAPI] [DllMain] [DEBUG] Detach from Process\r\n");
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(log.find("Velk3DProcessInputData"), std::string::npos);
  // The object's preview stops: the idle stop, one restart, the last stop.
  size_t stops = 0;
  for (size_t p = log.find("[CMainControl] [StopStreaming] [DEBUG] enter"); p != std::string::npos;
       p = log.find("[CMainControl] [StopStreaming] [DEBUG] enter", p + 1))
    ++stops;
  EXPECT_EQ(stops, 3u);
  // Each line carries the logger's date and time before a tab.
  EXPECT_NE(log.find("]\t[Velk3DAPI] [Velk3DCreateObject] [DEBUG] enter"), std::string::npos);
}

}  // namespace
