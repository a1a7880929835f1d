// Shared fixture of the picture-settings tests: a K07 whose protected
// picture state is reachable, with the colour-control filter and the video
// processor modules registered beside the cards.
#pragma once

#include <cstdio>
#include <string>

#include "capdevice_support.h"
#include "velk_videoproc.h"

namespace cappic {

using namespace capdevice;

class PicK07 : public Probe<CCapDeviceK07> {
 public:
  using Probe<CCapDeviceK07>::Probe;
  BOOL Paused() const { return m_bVideoPaused; }
  BOOL VideoEnabled() const { return m_bVideoEnabled; }
  BOOL AudioEnabled() const { return m_bAudioEnabled; }
  DWORD DeinterlaceMode() const { return m_dwDeinterlaceMode; }
  IBaseFilter* Processor() const { return m_spVideoProcessor; }
  IBaseFilter* ColorControl() const { return m_spColorControlFilter; }
};

// Every parameter call the processor logged, one line each.
inline std::string ProcessorLog(IBaseFilter* processor) {
  CComPtr<IVelkVideoProcTestLog> log;
  if (!processor ||
      FAILED(processor->QueryInterface(IID_IVelkVideoProcTestLog, reinterpret_cast<void**>(&log))) || !log)
    return {};
  DWORD cb = 0;
  log->GetCallLog(nullptr, &cb);
  std::string text(cb, '\0');
  if (FAILED(log->GetCallLog(text.data(), &cb))) return {};
  text.resize(cb ? cb - 1 : 0);
  return text;
}

inline void ClearProcessorLog(IBaseFilter* processor) {
  CComPtr<IVelkVideoProcTestLog> log;
  if (processor && SUCCEEDED(processor->QueryInterface(IID_IVelkVideoProcTestLog, reinterpret_cast<void**>(&log))) &&
      log)
    log->ClearCallLog();
}

// The proc-amp sets the card's capture filter received, in order.
inline std::vector<VelkProcAmpCall> ProcAmpCalls(IBaseFilter* capture) {
  std::vector<VelkProcAmpCall> calls;
  CComPtr<IVelkCardProcAmpLog> log;
  if (!capture || FAILED(capture->QueryInterface(IID_IVelkCardProcAmpLog, reinterpret_cast<void**>(&log))) || !log)
    return calls;
  for (LONG i = 0, n = log->GetProcAmpCallCount(); i < n; ++i) {
    VelkProcAmpCall call = {};
    if (SUCCEEDED(log->GetProcAmpCall(i, &call))) calls.push_back(call);
  }
  return calls;
}

// A custom resolution of the size in "WxH@rate,audio": the capture
// setting then follows the signal.
inline VideoResolutionInfo SignalSize(const std::string& signal) {
  unsigned w = 0, h = 0;
  sscanf(signal.c_str(), "%ux%u", &w, &h);
  return {1, static_cast<DWORD>(-1), 1, w, h};
}

class PicTest : public CapDeviceTest {
 protected:
  void SetUp() override {
    CapDeviceTest::SetUp();
    for (const char* m : {"velkdmo", "velkvideoproc"}) ASSERT_TRUE(velktest::register_module(m)) << m;
  }
};

}  // namespace cappic
