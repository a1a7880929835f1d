// The VGA and SD models (K01P, K02, K03, K03X, K09 family, K10, K12) on
// their simulated cards, driven through the exports in this process: a
// runtime root per test with the build's registrations, the card installed
// and enumerated, and views of the driver filters the object's graph holds.
#pragma once

#include <atlbase.h>

#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "cap_device_k01p.h"
#include "cap_device_k03.h"
#include "cap_device_k09.h"
#include "cap_device_k10.h"
#include "cap_device_k12.h"
#include "capdevice_support.h"
#include "velk_card_props.h"

namespace capmodelvga {

using namespace capdevice;

class CapModelVga : public CapDeviceTest {
 protected:
  void SetUp() override { ASSERT_EQ("", CopyBuildRegistry(root_.path())); }
  void TearDown() override { Reset(); }

  // Installs one card section (unpaced) and opens device 0; capture type 0
  // takes VelkCreateCaptureObject. 0 when the creation failed.
  // Failure counts are kept per card section and process: a test that
  // counts failures names its own section.
  CaptureHandle OpenCard(const std::string& section, DWORD captureType = 0, const std::string& name = "a") {
    Install("[Settings]\nUnpaced=1\n\n[Card " + name + "]\n" + section);
    return OpenDevice(captureType);
  }
  // Deletes the objects and leaves the table to be enumerated again, so a
  // test can install another card.
  void Reset() {
    for (CaptureHandle h : handles_) EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
    handles_.clear();
    if (attached_ && SharedDeviceTable()) SharedDeviceTable()->lDeviceNum = -1;
    CapDeviceTest::TearDown();
    attached_ = false;
  }
  CaptureHandle OpenDevice(DWORD captureType = 0) {
    CaptureHandle h = 0;
    LONG r = captureType ? VelkCreateCaptureObjectEx(0, captureType, nullptr, &h)
                         : VelkCreateCaptureObject(0, nullptr, &h);
    EXPECT_EQ(CAP_EC_SUCCESS, r);
    if (r != CAP_EC_SUCCESS) return 0;
    handles_.push_back(h);
    return h;
  }
  void Close(CaptureHandle h) {
    EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
    std::erase(handles_, h);
  }

  // The object the factory made for a handle.
  static CCaptureDeviceGraph* Object(CaptureHandle h) {
    return static_cast<CCaptureDeviceGraph*>(CaptureObjectSlot(h & 0xFF));
  }
  static CComPtr<IBaseFilter> CaptureFilter(CaptureHandle h) {
    CComPtr<IBaseFilter> f;
    if (IGraphBuilder* g = Object(h) ? Object(h)->GraphBuilder() : nullptr)
      g->FindFilterByName(u"Velkora Video Capture Filter", &f);
    return f;
  }
  static CComPtr<IAMCrossbar> Crossbar(CaptureHandle h) {
    CComPtr<IAMCrossbar> crossbar;
    IGraphBuilder* g = Object(h) ? Object(h)->GraphBuilder() : nullptr;
    CComPtr<IEnumFilters> filters;
    if (!g || FAILED(g->EnumFilters(&filters)) || !filters) return crossbar;
    CComPtr<IBaseFilter> f;
    while (!crossbar && filters->Next(1, &f, nullptr) == S_OK) {
      f->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar));
      f.Release();
    }
    return crossbar;
  }
  // The physical type of the input routed to the video decoder output, or
  // -1.
  static LONG RoutedVideoType(CaptureHandle h) {
    CComPtr<IAMCrossbar> crossbar = Crossbar(h);
    LONG input = -1, related = 0, type = -1;
    if (!crossbar || FAILED(crossbar->get_IsRoutedTo(0, &input)) || input < 0) return -1;
    if (FAILED(crossbar->get_CrossbarPinInfo(TRUE, input, &related, &type))) return -1;
    return type;
  }

  static std::vector<DWORD> Sources(CaptureHandle h) {
    DWORD n = 0;
    if (VelkGetVideoSourceSupported(h, nullptr, &n) != CAP_EC_SUCCESS) return {};
    std::vector<DWORD> list(n);
    if (n && VelkGetVideoSourceSupported(h, list.data(), &n) != CAP_EC_SUCCESS) return {};
    return list;
  }

  // Every IAMVideoProcAmp::Set the capture filter saw.
  static std::vector<VelkProcAmpCall> ProcAmpCalls(CaptureHandle h) {
    std::vector<VelkProcAmpCall> calls;
    CComPtr<IVelkCardProcAmpLog> log;
    CComPtr<IBaseFilter> f = CaptureFilter(h);
    if (!f || FAILED(f->QueryInterface(IID_IVelkCardProcAmpLog, reinterpret_cast<void**>(&log))) || !log)
      return calls;
    for (LONG i = 0; i < log->GetProcAmpCallCount(); ++i) {
      VelkProcAmpCall c{};
      if (SUCCEEDED(log->GetProcAmpCall(i, &c))) calls.push_back(c);
    }
    return calls;
  }

  // The capture pin's current format after a start: size and frame
  // interval.
  using PinFormat = capdevice::PinFormat;
  static PinFormat CapturePinFormat(CaptureHandle h) { return PinFormatOf(CaptureFilter(h)); }
  static PinFormat CapturePinFormat(IBaseFilter* f) { return PinFormatOf(f); }
  // Frames the capture filter has delivered.
  static LONG Frames(CaptureHandle h) {
    CComPtr<IVelkCardDriver> driver = Driver(CaptureFilter(h));
    return driver ? driver->GetVideoFrameCount() : 0;
  }
  // Starts the preview and waits for frames of the capture pin.
  static bool PreviewFlows(CaptureHandle h) {
    if (VelkStartStreaming(h) != CAP_EC_SUCCESS) return false;
    return WaitFor([&] { return Frames(h) >= 5; });
  }

  std::vector<CaptureHandle> handles_;
};

// Resolution indexes of the sizes the tests name.
constexpr DWORD kIndex640x480 = 0, kIndex720x480 = 2, kIndex720x576 = 4, kIndex1080 = 7, kIndex768x576 = 41;
constexpr DWORD kAuto = static_cast<DWORD>(-1);

inline VideoResolutionInfo Resolution(DWORD index) { return VideoResolutionInfo{1, index, FALSE, 0, 0}; }

}  // namespace capmodelvga
