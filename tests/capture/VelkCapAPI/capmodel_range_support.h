// Shared fixture of the range models' tests (K13, K20_MN, K20_M1,
// K19_MN_4K, K19_MN_Analog): their simulated cards, probes that open the
// objects' protected state, and readers of what the card's driver was sent
// through its timing property set, crossbar and colour controls.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "cap_device_k13.h"
#include "cap_device_k19.h"
#include "capdevice_support.h"
#include "cappic_support.h"
#include "velk_card_props.h"

namespace capmodel_range {

using namespace capdevice;
using cappic::ProcAmpCalls;
using cappic::ProcessorLog;

// Unpaced cards: every test runs faster than real time.
inline std::string UnpacedCard(const std::string& model, const std::string& extra = "") {
  return "[Settings]\nUnpaced=1\n\n[Card a]\nModel=" + model + "\nSerial=SN-R\nSignal=1920x1080@60p,48000\n" + extra;
}

template <class Model>
class RangeProbe : public Probe<Model> {
 public:
  using Probe<Model>::Probe;
  using Model::m_dwFrameRate;
  using Model::m_dwOutputVideoFrameRate;
  using Model::m_spVideoProcessor;
  DWORD Source() const { return this->m_dwVideoSource; }
  IAMCrossbar* Xbar() const { return this->m_spIAMCrossbar; }
};
using K13 = RangeProbe<CCapDeviceK13>;
using K20Mn = RangeProbe<CCapDeviceK20_MN>;
using K20M1 = RangeProbe<CCapDeviceK20_M1>;
using K19Uhd = RangeProbe<CCapDeviceK19_MN_4K>;
using K19Analog = RangeProbe<CCapDeviceK19_MN_Analog>;

// One Set of KSPROPSETID_CaptureTiming as the driver got it.
struct TimingSet {
  DWORD id = 0;
  DWORD first = 0, second = 0;
  double rate = -1;
  bool dataRepeatsPayload = false;  // 24 zero bytes, then the same 16
  HRESULT hr = E_FAIL;
};

inline std::vector<TimingSet> TimingSets(IBaseFilter* capture) {
  std::vector<TimingSet> out;
  CComPtr<IVelkCardDriver> driver = Driver(capture);
  if (!driver) return out;
  for (LONG i = 0, n = driver->GetPropertyCallCount(); i < n; ++i) {
    VelkPropertyCall call = {};
    if (FAILED(driver->GetPropertyCall(i, &call)) || !call.isSet || call.set != KSPROPSETID_CaptureTiming) continue;
    TimingSet t;
    t.id = call.id;
    t.hr = call.hr;
    if (call.cbInstance >= 16) {
      std::memcpy(&t.first, call.instance, 4);
      std::memcpy(&t.second, call.instance + 4, 4);
      std::memcpy(&t.rate, call.instance + 8, 8);
    }
    static const BYTE kZero[24] = {};
    t.dataRepeatsPayload = call.cbData == 40 && std::memcmp(call.dataIn, kZero, 24) == 0 &&
                           std::memcmp(call.dataIn + 24, call.instance, 16) == 0;
    out.push_back(t);
  }
  return out;
}

// The driver got exactly one timing Set, of this property and payload,
// the payload repeated after a zero KSPROPERTY header.
inline ::testing::AssertionResult OneTimingSet(IBaseFilter* capture, DWORD id, DWORD first, DWORD second,
                                               double rate) {
  std::vector<TimingSet> sets = TimingSets(capture);
  if (sets.size() != 1) return ::testing::AssertionFailure() << sets.size() << " timing sets";
  const TimingSet& t = sets[0];
  if (t.id != id || t.first != first || t.second != second || t.rate != rate || !t.dataRepeatsPayload || FAILED(t.hr))
    return ::testing::AssertionFailure() << "property " << t.id << " {" << t.first << ", " << t.second << ", "
                                         << t.rate << "}, repeated " << t.dataRepeatsPayload << ", hr " << t.hr;
  return ::testing::AssertionSuccess();
}

inline void ClearPropertyLog(IBaseFilter* capture) {
  if (CComPtr<IVelkCardDriver> driver = Driver(capture)) driver->ClearPropertyLog();
}

// The capture pin's current format: size and interval.
struct PinFormat {
  LONG width = 0, height = 0;
  REFERENCE_TIME interval = 0;
};

inline CComPtr<IAMStreamConfig> VideoConfig(ICaptureGraphBuilder2* builder, IBaseFilter* capture) {
  CComPtr<IAMStreamConfig> config;
  if (builder)
    builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, IID_IAMStreamConfig,
                           reinterpret_cast<void**>(&config));
  return config;
}

inline PinFormat CurrentFormat(ICaptureGraphBuilder2* builder, IBaseFilter* capture) {
  PinFormat f;
  CComPtr<IAMStreamConfig> config = VideoConfig(builder, capture);
  AM_MEDIA_TYPE* mt = nullptr;
  if (!config || FAILED(config->GetFormat(&mt)) || !mt) return f;
  if (mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    f = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame};
  }
  CCaptureDeviceGraph::FreeMediaType(mt);
  return f;
}

// Whether the capture pin lists a YUY2 type of the size.
inline bool PinOffers(ICaptureGraphBuilder2* builder, IBaseFilter* capture, LONG width, LONG height) {
  CComPtr<IAMStreamConfig> config = VideoConfig(builder, capture);
  int count = 0, size = 0;
  if (!config || FAILED(config->GetNumberOfCapabilities(&count, &size))) return false;
  std::vector<BYTE> caps(size > 0 ? size : 1);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
    if (mt->subtype == MEDIASUBTYPE_YUY2 && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
      found = vih->bmiHeader.biWidth == width && vih->bmiHeader.biHeight == height;
    }
    CCaptureDeviceGraph::FreeMediaType(mt);
  }
  return found;
}

// The crossbar input routed to an output (0 video decoder, 1 audio decoder).
inline LONG RoutedTo(IBaseFilter* crossbarFilter, LONG output) {
  CComPtr<IAMCrossbar> crossbar;
  if (crossbarFilter) crossbarFilter->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar));
  LONG in = -1;
  if (crossbar) crossbar->get_IsRoutedTo(output, &in);
  return in;
}

// Records with only their version set.
inline VideoResolutionInfo ResolutionRecord(DWORD version = 1) { return {version, 0, FALSE, 0, 0}; }
inline ResolutionRangeInfo SizeRange(DWORD version = 1) { return {version, 0, 0, 0, 0, 0}; }
inline FrameRateRangeInfo RateRange(DWORD version = 1) { return {version, 0, 0, 0}; }

inline VideoResolutionInfo Custom(DWORD width, DWORD height) { return {1, 0, TRUE, width, height}; }

class RangeTest : public CapDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    CapDeviceTest::SetUp();
  }
  // The model's card installed and an object of it opened on device 0.
  template <class P>
  P* OpenCard(const std::string& cards, DWORD captureType = 2) {
    Install(cards);
    return Open<P>(0, captureType);
  }
  static LONG Frames(IBaseFilter* capture) {
    CComPtr<IVelkCardDriver> driver = Driver(capture);
    return driver ? driver->GetVideoFrameCount() : 0;
  }
};

}  // namespace capmodel_range
