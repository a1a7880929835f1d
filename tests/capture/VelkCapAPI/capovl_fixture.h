// Overlays, mixing, stills and motion detection on a simulated K07 whose
// source 3 sees 1920 x 1080 at 29.97 (unpaced): the object's remembered
// state opened to the tests, the video processor's call log, and an
// overlay clock that moves only when a test moves it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capdevice_support.h"

namespace capovl {

using namespace capdevice;
namespace fs = std::filesystem;

inline const char kUnpacedK07[] =
    "[Settings]\nUnpaced=1\n\n[Card a]\nModel=K07\nSerial=SN-A\nSignal=1920x1080@29.97p,48000\n";

// A video processor's calls since its log was last cleared, one a line.
inline std::string ProcessorCallLog(IUnknown* processor) {
  CComPtr<IVelkVideoProcTestLog> log;
  if (processor) processor->QueryInterface(IID_IVelkVideoProcTestLog, reinterpret_cast<void**>(&log));
  if (!log) return {};
  DWORD size = 0;
  log->GetCallLog(nullptr, &size);
  std::string text(size, '\0');
  if (FAILED(log->GetCallLog(text.data(), &size))) return {};
  text.resize(size ? size - 1 : 0);
  return text;
}

class Overlaid : public K07 {
 public:
  using K07::K07;
  using K07::m_bCaptureKind;
  using K07::m_dwOutputVideoFrameRate;
  using K07::m_hEventMutex;
  using K07::m_hMutex;
  using K07::m_spIVelkCapture;
  using K07::m_spOverlay;
  using K07::m_spOverlayDC;
  using K07::m_spOverlayMediaContent;
  using K07::m_spOverlayTextEx;
  using K07::m_spProcessorControl;
  using K07::m_spVideoMixing;
  using K07::m_MediaContentList;
  using K07::m_MotionSensitivityMaps;
  using K07::m_rcClippingRect;
  using K07::m_spOverlayMarquee;
  using K07::m_spVideoProcessor;
  using K07::m_StreamMixingList;

  // The overlay clock stands still until a test moves it on.
  LONGLONG GetOverlayCounter() override {
    std::lock_guard<std::mutex> l(m_clockLock);
    if (!m_llClock) m_llClock = K07::GetOverlayCounter();
    return m_llClock;
  }
  void Age(double seconds) {
    std::lock_guard<std::mutex> l(m_clockLock);
    m_llClock += static_cast<LONGLONG>(seconds * static_cast<double>(m_liCounterFrequency.QuadPart));
  }
  size_t MediaItems() const { return m_MediaContentList.size(); }

  CComPtr<IVelkVideoProcTestLog> ProcessorLog() {
    CComPtr<IVelkVideoProcTestLog> log;
    if (m_spVideoProcessor) m_spVideoProcessor.QueryInterface(&log);
    return log;
  }
  // The processor's calls since the last ClearLog.
  std::string Log() { return ProcessorCallLog(m_spVideoProcessor); }
  void ClearLog() {
    if (CComPtr<IVelkVideoProcTestLog> log = ProcessorLog()) log->ClearCallLog();
  }

 private:
  std::mutex m_clockLock;
  LONGLONG m_llClock = 0;
};

// Records with the fields the tests name; the rest zero.
inline MotionDetectInfo MotionOff(DWORD id, DWORD version = 1) {
  MotionDetectInfo m = {};
  m.dwVersion = version;
  m.dwDetectID = id;
  return m;
}
inline OverlayDCInfo DcInfo(DWORD version, BOOL clear, HDC dc, DWORD transparency) {
  OverlayDCInfo d = {};
  d.dwVersion = version;
  d.bClear = clear;
  d.hDC = dc;
  d.dwDCWidth = 64;
  d.dwDCHeight = 32;
  d.dwBkTransparency = transparency;
  return d;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The resolution index of 1920 x 1080.
constexpr DWORD kResolution1080 = 7;

// A w x h 24-bit BMP of one colour (0x00RRGGBB).
inline std::string SolidBmp(int w, int h, DWORD rgb) {
  const int row = (w * 3 + 3) & ~3;
  const uint32_t size = 54 + uint32_t(row) * uint32_t(h);
  std::string b(size, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  b[26] = 1, b[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = 54 + size_t(y) * row + size_t(x) * 3;
      b[at] = char(rgb & 0xFF), b[at + 1] = char((rgb >> 8) & 0xFF), b[at + 2] = char((rgb >> 16) & 0xFF);
    }
  return b;
}

class CapOvl : public CapDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    fs::create_directories(root_.path() + "/c/ovl");
  }
  // The K07 on source 3, opened; the preview runs when `start` is set.
  Overlaid* Preview(bool start = true, RECT clip = {}) {
    Install(kUnpacedK07);
    Overlaid* g = Open<Overlaid>(0, 3);
    if (!g) return nullptr;
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(3));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoResolution(kResolution1080));
    g->m_rcClippingRect = clip;
    if (start && g->StartStreaming() != CAP_EC_SUCCESS) return nullptr;
    return g;
  }
  std::string Host(const std::string& name) const { return root_.path() + "/c/ovl/" + name; }
  static std::u16string Win(const std::string& name) {
    std::u16string w = u"C:\\ovl\\";
    for (char ch : name) w += static_cast<char16_t>(ch);
    return w;
  }
  // An audio capture to a WAV file and back: the graph is built twice.
  static void Rebuild(Overlaid* g, const std::u16string& wav) {
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStartEx(4, wav.c_str(), nullptr, nullptr, 0));
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
    ASSERT_EQ(RUNMODE_PREVIEW, g->GetRunMode());
  }
};

}  // namespace capovl
