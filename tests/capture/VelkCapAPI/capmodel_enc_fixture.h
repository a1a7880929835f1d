// The encoder-card-set models through the exports on a simulated card of
// the test's own runtime root: the object behind the handle, the card's
// capture filter with its property log, the crossbar's routes and the
// video processor's call log.
#pragma once

#include <atlbase.h>

#include <cstring>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "capdevice_support.h"
#include "cappic_support.h"
#include "exports_frame.h"
#include "velk_card_props.h"
#include "velk_videoproc.h"

namespace capmodelenc {

using namespace capdevice;

// Crossbar outputs of every simulated card.
constexpr LONG kVideoOut = 0;
constexpr LONG kAudioOut = 1;

class CapModelEnc : public CapDeviceTest {
 protected:
  void SetUp() override { ASSERT_EQ("", CopyBuildRegistry(root_.path())); }
  void TearDown() override {
    Close();
    CapDeviceTest::TearDown();
  }

  // Installs the cards (enumerated again) and creates device 0's object
  // through the exports; CAP_EC_SUCCESS or the export's answer.
  LONG Create(const std::string& cards) {
    Close();
    if (attached_) ProcessDetach();
    attached_ = false;
    Install(cards);
    if (!attached_) return CAP_EC_UNKNOWN_ERROR;
    return VelkCreateCaptureObject(0, nullptr, &handle_);
  }
  void Close() {
    if (handle_) {
      EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(handle_));
    }
    handle_ = 0;
  }

  CCaptureDeviceGraph* Object() const { return MapCaptureHandleQuietly(handle_); }
  IGraphBuilder* Graph() const { return Object() ? Object()->GraphBuilder() : nullptr; }
  CComPtr<IBaseFilter> Filter(const char16_t* name) const {
    CComPtr<IBaseFilter> filter;
    if (Graph()) Graph()->FindFilterByName(name, &filter);
    return filter;
  }
  CComPtr<IBaseFilter> CaptureFilter() const { return Filter(u"Velkora Video Capture Filter"); }
  // The crossbar of the graph (the filter that has IAMCrossbar).
  CComPtr<IAMCrossbar> Crossbar() const {
    CComPtr<IAMCrossbar> crossbar;
    CComPtr<IEnumFilters> filters;
    if (!Graph() || FAILED(Graph()->EnumFilters(&filters))) return crossbar;
    for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release())
      if (SUCCEEDED(f->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar))) && crossbar) break;
    return crossbar;
  }
  // The input an output is routed to, -1 for none or no crossbar.
  LONG RoutedTo(LONG output) const {
    LONG input = -1;
    CComPtr<IAMCrossbar> crossbar = Crossbar();
    if (!crossbar || FAILED(crossbar->get_IsRoutedTo(output, &input))) return -1;
    return input;
  }

  // The capture filter's property calls of one set and id, in order.
  std::vector<VelkPropertyCall> Calls(REFGUID set, DWORD id) const {
    std::vector<VelkPropertyCall> out;
    CComPtr<IVelkCardDriver> driver = Driver(CaptureFilter());
    if (!driver) return out;
    for (LONG i = 0, n = driver->GetPropertyCallCount(); i < n; ++i) {
      VelkPropertyCall call{};
      if (SUCCEEDED(driver->GetPropertyCall(i, &call)) && call.set == set && call.id == id) out.push_back(call);
    }
    return out;
  }
  void ClearCalls() const {
    if (CComPtr<IVelkCardDriver> driver = Driver(CaptureFilter())) driver->ClearPropertyLog();
  }
  // Every IAMVideoProcAmp::Set that reached the capture filter.
  std::vector<VelkProcAmpCall> ProcAmpCalls() const {
    std::vector<VelkProcAmpCall> out;
    CComPtr<IVelkCardProcAmpLog> log;
    CComPtr<IBaseFilter> capture = CaptureFilter();
    if (!capture || FAILED(capture->QueryInterface(IID_IVelkCardProcAmpLog, reinterpret_cast<void**>(&log))))
      return out;
    for (LONG i = 0, n = log->GetProcAmpCallCount(); i < n; ++i) {
      VelkProcAmpCall call{};
      if (SUCCEEDED(log->GetProcAmpCall(i, &call))) out.push_back(call);
    }
    return out;
  }
  // The format the capture pin has now.
  VIDEOINFOHEADER CaptureFormat() const {
    VIDEOINFOHEADER vih{};
    CComPtr<IAMStreamConfig> config;
    CComPtr<IBaseFilter> capture = CaptureFilter();
    CComPtr<IEnumPins> pins;
    if (!capture || FAILED(capture->EnumPins(&pins))) return vih;
    for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
      if (FAILED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) || !config) continue;
      AM_MEDIA_TYPE* mt = nullptr;
      if (SUCCEEDED(config->GetFormat(&mt)) && mt) {
        if (mt->majortype == MEDIATYPE_Video && mt->cbFormat >= sizeof vih) std::memcpy(&vih, mt->pbFormat, sizeof vih);
        CCaptureDeviceGraph::FreeMediaType(mt);
        if (vih.bmiHeader.biWidth) break;
      }
      config.Release();
    }
    return vih;
  }
  // A callback capture of the running preview delivers frames of the size,
  // one interval apart (0: not checked), with none lost.
  void ExpectFrames(int32_t width, int32_t height, int64_t interval) {
    CallbackFrames frames;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStart(handle_, frames.Capture()));
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 8; }));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(handle_));
    std::lock_guard<std::mutex> g(frames.lock);
    EXPECT_EQ(width, frames.width);
    EXPECT_EQ(height, frames.height);
    for (size_t i = 1; interval && i < frames.times.size(); ++i)
      EXPECT_NEAR(interval, frames.times[i] - frames.times[i - 1], 1) << "frame " << i;
    ASSERT_EQ(frames.times.size(), frames.counters.size()) << "YUY2 frames";
    for (size_t i = 1; i < frames.counters.size(); ++i)
      EXPECT_EQ(frames.counters[i - 1] + 1, frames.counters[i]) << "frame " << i;
  }

  // The video processor's calls, one per line.
  std::string ProcessorLog() const { return cappic::ProcessorLog(Filter(VELK_VIDEO_PROCESSOR_NAME)); }

  CaptureHandle handle_ = 0;
};

// The number of times `part` occurs in `text`.
inline int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A card of the model, unpaced, whose signal is 1920 x 1080 at 60 with
// 48 kHz audio, plus the given lines. Every card has a section of its own,
// so that counted failures start afresh.
inline std::string Card(const std::string& model, const std::string& lines = "") {
  static int cards = 0;
  return "[Settings]\nUnpaced=1\n\n[Card " + std::to_string(++cards) + "]\nModel=" + model +
         "\nSignal=1920x1080@60p,48000\n" + lines;
}

}  // namespace capmodelenc
