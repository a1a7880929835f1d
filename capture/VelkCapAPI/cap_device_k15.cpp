// CCapDeviceK15 (device type ids 15, 17 and 18): its capability table, the
// switch between the WDM source and the digital source, the embedded-audio
// channel pair and YUY2 format of source 5, and the BDA transport-stream
// capture of source 6.
#include "cap_device_k15.h"

#include <bdaiface.h>
#include <ks.h>
#include <ksmedia.h>
#include <uuids.h>
#include <velk_card_props.h>

#include <cstring>
#include <iterator>

#include "cap_device_sources.h"
#include "device_enum.h"
#include "device_ids.h"
#include "device_table.h"
#include "velk_codec_control.h"
#include "velk_mpeg2demux.h"
#include "vlqcallback.h"

namespace VelkCapAPI {

using namespace model_sources;

namespace {

// SetVideoSource loads the capture device for this source and releases it for another one. The
// embedded-audio channel methods accept this source alone, in any run mode.
constexpr DWORD kWdmSource = 5;
// Source 6, the transport-stream output, has no audio, format or size.
constexpr Source kSources[] = {kDigitalSource5, {6, 2, 0, 0, 0, 0, 0, 0, 0, 0}};
constexpr Rate kRates[] = {kDigitalSource5Rates};

// LoadTsCallbackFilter and TsSetStreamCallback both register under this kind, so a callback set
// while the filter exists goes to the same slot as the one installed at build time.
constexpr int32_t kTsCallbackKind = VLQ_CALLBACK_TYPE_MEDIA;

// The old reference is released first because CoCreateInstance writes straight through the raw
// pointer, which would otherwise lose it. When AddFilter fails, or the graph is null, the new
// filter stays in `member`; the caller's cleanup has to drop it.
HRESULT CreateAndAddFilter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, CComPtr<IBaseFilter>& member) {
  member.Release();
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(&member.p));
  if (FAILED(hr)) return hr;
  // Guards against a success code that comes with no object, so the pointer is not used on the
  // strength of the HRESULT alone.
  if (!member) return E_FAIL;
  return graph ? graph->AddFilter(member, name) : E_POINTER;
}

// The category's monikers in order with their property bags; `visit`
// answers true to stop. A failing enumerator call is returned, E_FAIL for
// an empty category.
template <typename Visit>
HRESULT VisitCategory(ICreateDevEnum* devEnum, REFCLSID category, Visit&& visit) {
  if (!devEnum) return E_POINTER;
  CComPtr<IEnumMoniker> monikers;
  HRESULT hr = devEnum->CreateClassEnumerator(category, &monikers, 0);
  if (FAILED(hr)) return hr;
  // For an empty category CreateClassEnumerator answers S_FALSE with a null enumerator. FAILED
  // does not catch that, so the result is compared with S_OK itself.
  if (hr != S_OK || !monikers) return E_FAIL;
  IMoniker* raw = nullptr;
  // Next hands over one reference per moniker. Attach takes it without another AddRef, so it is
  // released at the end of each pass, including the passes that leave through `continue`.
  while (monikers->Next(1, &raw, nullptr) == S_OK) {
    CComPtr<IMoniker> moniker;
    moniker.Attach(raw);
    raw = nullptr;
    CComPtr<IPropertyBag> bag;
    // A moniker whose property bag cannot be opened is passed over; one bad registration does not
    // end the search.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
      continue;
    if (visit(moniker.p, bag.p)) return S_OK;
  }
  // S_FALSE means that the list ended without a match. It passes a FAILED test, so callers must
  // also check whether their visitor kept a moniker.
  return S_FALSE;
}

// Reads one string property and narrows it into the fixed buffer. When the property cannot be
// read, the answer is false and `text` is left as it was, so the visitors return before using it.
bool ReadBagAnsi(IPropertyBag* bag, LPCOLESTR name, char (&text)[kDevicePathChars]) {
  CComBSTR wide;
  if (!ReadBagString(bag, name, wide)) return false;
  ToNarrow(wide, text);
  return true;
}

}  // namespace

// The constructor takes no type id, so each device of this class gets resolution table 9 and the
// card information of type 15, whichever of its ids it was created for.
CCapDeviceK15::CCapDeviceK15(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 9;
  ReplaceCardInfo(m_pCardInfo, 15);
}

// Only the member references are dropped here; nothing is stopped or taken out of the graph, which
// is the work of StopStreaming and RemoveDigitalGraph.
CCapDeviceK15::~CCapDeviceK15() {
  ReleaseTunerFilters();
  ReleaseTsFilters();
}

// Publishes both sources with one rate list and selects source 5. The member is set directly,
// without SetVideoSource, so no capture device is loaded by this call.
void CCapDeviceK15::InitCapabilityTable() {
  FillCapabilityTable(kSources, std::size(kSources), kRates, std::size(kRates));
  m_dwVideoSource = kWdmSource;
}

// A change is accepted only while idle, since it loads or releases the source-5 device. The run
// mode is tested before the index, so a running device answers CAP_EC_ERROR_STATE even for an
// invalid source. Selecting the current source does nothing.
LONG CCapDeviceK15::SetVideoSource(DWORD dwVideoSource) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (CheckVideoSourceIndex(dwVideoSource) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  if (dwVideoSource == m_dwVideoSource) return CAP_EC_SUCCESS;
  const DWORD previous = m_dwVideoSource;
  // The new source is stored before the device is loaded, so code reached from InitCaptureDevice
  // already sees it. This is why the old value is kept for the failure path.
  m_dwVideoSource = dwVideoSource;
  if (dwVideoSource == kWdmSource) {
    if (!InitCaptureDevice()) {
      // Whatever was partly loaded is released before the old source is restored. A failed change
      // from 6 to 5 therefore leaves source 6 selected with no capture device, as it was before
      // the call.
      ReleaseCaptureDevice();
      m_dwVideoSource = previous;
      return CAP_EC_UNKNOWN_ERROR;
    }
  } else {
    ReleaseCaptureDevice();
  }
  return CAP_EC_SUCCESS;
}

// Reduces the HRESULT of the video capture filter's loading to a BOOL; no graph is started here.
BOOL CCapDeviceK15::InitCaptureDevice() { return SUCCEEDED(LoadVideoCaptureFilter()); }

// Accepts any source and does nothing with it, because the choice between the sources is made in
// SetVideoSource by loading or releasing the device.
HRESULT CCapDeviceK15::RouteCrossbar(DWORD) { return CAP_EC_SUCCESS; }

// ---- preview and the source-5 device --------------------------------------

LONG CCapDeviceK15::StartStreaming() {
  if (!OnDigitalSource()) {
    // The pair is checked here so that the start answers for the mask; the
    // device graph checks it again when it writes it.
    if (m_dwRunMode == RUNMODE_NULL && !GetEmbeddedAudioPairOfMask(m_dwEmbeddedAudioChannel, nullptr))
      return CAP_EC_INVALID_PARAM;
    return CCaptureDeviceGraph::StartStreaming();
  }
  // A running digital graph is not marked over.
  if (m_dwRunMode == RUNMODE_TS_CAPTURE) return CAP_EC_ERROR_STATE;
  // On the digital source preview is a state without a graph. It still matters:
  // TsCaptureStreamStart refuses RUNMODE_NULL, so StartStreaming must come before a
  // transport-stream capture.
  m_dwRunMode = RUNMODE_PREVIEW;
  return CAP_EC_SUCCESS;
}

// On the digital source this ends both states, a running capture and the mere preview mark. The
// mutex is the one held by TsCaptureStreamStart and TsCaptureStreamStop, so a graph is not torn
// down while one of them builds or removes it.
LONG CCapDeviceK15::StopStreaming() {
  if (!OnDigitalSource()) return CCaptureDeviceGraph::StopStreaming();
  velk::CMutexLock lock(m_hMutex, INFINITE);
  // A running capture is stopped and its graph removed first, so that its
  // file is completed.
  if (m_dwRunMode == RUNMODE_TS_CAPTURE) {
    Stop();
    RemoveDigitalGraph();
  }
  m_dwRunMode = RUNMODE_NULL;
  return CAP_EC_SUCCESS;
}

// The digital source is tested first, so it answers CAP_EC_UNSUPPORTED in any run mode. On source
// 5 the audio source can be changed only while idle.
LONG CCapDeviceK15::SetAudioSource(DWORD dwAudioSource) {
  if (OnDigitalSource()) return CAP_EC_UNSUPPORTED;
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  return CCaptureDeviceGraph::SetAudioSource(dwAudioSource);
}

// Hands the stored channel mask to the shared embedded-pair builder. A mask set while idle thus
// takes effect at the next graph creation.
HRESULT CCapDeviceK15::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  return CreateEmbeddedPairDeviceGraph(m_dwEmbeddedAudioChannel, ppVideoPin, ppAudioPin, pbOutsideAudio);
}

HRESULT CCapDeviceK15::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  return SetYuy2CaptureType(setting, FALSE, FALSE, u"CCapDeviceK15");
}

// A stored setting with a non-zero width is returned as it is. Otherwise the values are read from
// the base class and the driver, and the capture type is set on the way, so this query can change
// the device's format. On a late failure `pSetting` may already be partly filled.
BOOL CCapDeviceK15::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  if (!pSetting) return FALSE;
  if (m_CaptureSetting.dwWidth != 0) {
    *pSetting = m_CaptureSetting;
    return TRUE;
  }
  if (!CCaptureDeviceGraph::GetCaptureVideoInfo(pSetting)) return FALSE;
  // Only the exact pair is widened: 640x480 becomes 720x480, while every other size is kept. This
  // must precede the next line, which sets the capture type from the corrected size.
  if (pSetting->dwWidth == 640 && pSetting->dwHeight == 480) pSetting->dwWidth = 720;
  if (FAILED(ActualSetVideoResolution(*pSetting))) return FALSE;
  DWORD rate = 0;
  if (FAILED(GetVendorPropertyValue(0, velk::cardprops::kItemCaptureRate, &rate))) return FALSE;
  pSetting->dwFramerate = rate;
  DWORD format = 0;
  // The qualified call goes past this class's own GetVideoFormat. When the base answers -1, the
  // format is derived from the rate, accepted in whole frames or in hundredths: 25 or 2500 gives
  // 1, while 30 or 2997 gives 0. Any other answer leaves the format already in `pSetting`.
  if (CCaptureDeviceGraph::GetVideoFormat(&format) == CAP_EC_SUCCESS && format == static_cast<DWORD>(-1))
    pSetting->dwVideoFormat = (rate == 25 || rate == 50 || rate == 2500 || rate == 5000) ? 1 : 0;
  return TRUE;
}

// The first parameter is ignored; the same device values are reported whatever is passed.
LONG CCapDeviceK15::GetHDVideoInfoEx(DWORD, VideoInfo* pVideoInfo) { return GetDeviceValueVideoInfo(pVideoInfo); }

// Sixteen channels are kept, one bit each. While idle the mask is stored without a check and
// StartStreaming judges it later; while running it must name a valid pair, which is written to the
// device at once.
LONG CCapDeviceK15::SetEmbeddedAudioChannel(DWORD dwChannels) {
  if (m_dwVideoSource != kWdmSource) return CAP_EC_UNSUPPORTED;
  m_dwEmbeddedAudioChannel = dwChannels & 0xFFFF;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_SUCCESS;
  DWORD pair = 0;
  if (!GetEmbeddedAudioPairOfMask(m_dwEmbeddedAudioChannel, &pair)) return CAP_EC_INVALID_PARAM;
  return FAILED(SetEmbeddedAudioChannelProperty(pair)) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS;
}

// While idle this answers the stored mask. While running it asks the driver for the active pair
// and rebuilds the mask from it, so the answer reflects the device and not the last request.
LONG CCapDeviceK15::GetEmbeddedAudioChannel(DWORD* pdwChannels) {
  if (m_dwVideoSource != kWdmSource) return CAP_EC_UNSUPPORTED;
  if (!pdwChannels) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) {
    *pdwChannels = m_dwEmbeddedAudioChannel;
    return CAP_EC_SUCCESS;
  }
  DWORD pair = 0;
  // Eight pairs fit the 16-bit mask, so 7 is the highest accepted. The pair becomes two
  // neighbouring bits: pair 0 gives 0x0003, pair 2 gives 0x0030 and pair 7 gives 0xC000.
  if (FAILED(GetEmbeddedAudioChannelProperty(&pair)) || pair > 7) return CAP_EC_UNKNOWN_ERROR;
  *pdwChannels = 3u << (pair * 2);
  return CAP_EC_SUCCESS;
}

// ---- the card's BDA filters -------------------------------------------------

HRESULT CCapDeviceK15::LoadDigitalFilter(REFCLSID category, CComPtr<IBaseFilter>& member, LPCWSTR name) {
  // The path and channel are copied out of the shared device table first, so that its lock is
  // released before the enumeration and binding below, which call into other components and may
  // take long.
  char storedPath[kDevicePathChars] = {};
  int32_t channel = 0;
  {
    CDllMutexLock lock;
    DeviceTable* table = SharedDeviceTable();
    // The device count is tested for a negative value before the cast, because a negative count
    // would turn into a huge unsigned one and let any index through.
    if (!table || m_dwDeviceIndex >= static_cast<DWORD>(kMaxDevices) || table->lDeviceNum < 0 ||
        m_dwDeviceIndex >= static_cast<DWORD>(table->lDeviceNum))
      return E_FAIL;
    // The device index does not address the records directly; it is mapped to a record number,
    // which needs its own range check before it indexes the paths and records.
    int32_t record = table->lRecordIndex[m_dwDeviceIndex];
    if (record < 0 || record >= kMaxDeviceRecords) return E_FAIL;
    std::memcpy(storedPath, table->szDevicePath[record], kDevicePathChars);
    // The whole buffer was copied, so the last byte is forced to zero; the path comparison below
    // then has a terminated string even if the table entry fills its buffer.
    storedPath[kDevicePathChars - 1] = 0;
    channel = table->records[record].lChannel;
  }
  // A negative channel in the record is treated as channel 0 and so matches the filter numbered 0.
  if (channel < 0) channel = 0;
  CComPtr<IMoniker> taken;
  // The first filter that passes all tests wins: it must have a digital capture path, belong to
  // the same parent device as the stored path, and carry the wanted number in its friendly name. A
  // missing property rejects the candidate, not the search.
  HRESULT hr = VisitCategory(SysDevEnum(), category, [&](IMoniker* moniker, IPropertyBag* bag) {
    char path[kDevicePathChars];
    if (!ReadBagAnsi(bag, u"DevicePath", path)) return false;
    if (!IsDigitalCaptureDevicePath(path)) return false;
    if (!IsSameParentDevice(path, storedPath)) return false;
    char friendly[kDevicePathChars];
    if (!ReadBagAnsi(bag, u"FriendlyName", friendly)) return false;
    // The parent device alone is not enough, as filters of different channels can share it; the
    // number parsed from the name tells them apart.
    if (ParseDigitalFilterNumber(friendly) != channel) return false;
    // The smart pointer takes its own reference, which the moniker needs to outlive the pass of
    // VisitCategory that supplied it.
    taken = moniker;
    return true;
  });
  if (FAILED(hr)) return hr;
  // Covers the S_FALSE result of a search without a match, which the FAILED test above lets
  // through.
  if (!taken) return E_FAIL;
  member.Release();
  if (FAILED(taken->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&member.p))) || !member)
    return E_FAIL;
  return GraphBuilder() ? GraphBuilder()->AddFilter(member, name) : E_POINTER;
}

// Capture and tuner go through the same matching with different categories, so both come from the
// same card and channel.
HRESULT CCapDeviceK15::LoadDigitalCapture() {
  return LoadDigitalFilter(KSCATEGORY_BDA_RECEIVER_COMPONENT, m_spDigitalCapture, u"Velkora Digital Capture");
}

HRESULT CCapDeviceK15::LoadDigitalTuner() {
  return LoadDigitalFilter(KSCATEGORY_BDA_NETWORK_TUNER, m_spDigitalTuner, u"Velkora Digital Tuner");
}

// This filter is found by its exact friendly name in its category, with no device path to compare,
// because it is a system component and not part of the card.
HRESULT CCapDeviceK15::LoadTransportInfoFilter() {
  CComPtr<IMoniker> taken;
  HRESULT hr = VisitCategory(SysDevEnum(), KSCATEGORY_BDA_TRANSPORT_INFORMATION, [&](IMoniker* moniker,
                                                                                    IPropertyBag* bag) {
    char friendly[kDevicePathChars];
    if (!ReadBagAnsi(bag, u"FriendlyName", friendly)) return false;
    if (std::strcmp(friendly, "BDA MPEG2 Transport Information Filter") != 0) return false;
    taken = moniker;
    return true;
  });
  if (FAILED(hr)) return hr;
  if (!taken) return E_FAIL;
  m_spTransportInfoFilter.Release();
  if (FAILED(taken->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&m_spTransportInfoFilter.p))) ||
      !m_spTransportInfoFilter)
    return E_FAIL;
  return GraphBuilder() ? GraphBuilder()->AddFilter(m_spTransportInfoFilter, u"BDA MPEG2 Transport Infomation Filter")
                        : E_POINTER;
}

// In a BDA graph the network provider stands upstream of the tuner, so BuildTunerGraph loads it
// first and connects its output to the tuner.
HRESULT CCapDeviceK15::LoadNetworkProvider() {
  return CreateAndAddFilter(GraphBuilder(), CLSID_DVBTNetworkProvider, u"Microsoft Network Provider",
                            m_spNetworkProvider);
}

HRESULT CCapDeviceK15::LoadMpeg2DemuxFilter() {
  return CreateAndAddFilter(GraphBuilder(), CLSID_VelkMpeg2Demux, u"Velkora Mpeg2 Demux Filter", m_spMpeg2Demux);
}

// Each build creates a fresh filter, so the callback last stored by TsSetStreamCallback is
// installed again here. That is how a callback set before any graph exists takes effect.
HRESULT CCapDeviceK15::LoadTsCallbackFilter() {
  HRESULT hr = CreateAndAddFilter(GraphBuilder(), CLSID_VelkCallbackFilter, VLQ_CALLBACK_FILTER_NAME,
                                  m_spTsCallbackFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkCodecControl> control;
  hr = m_spTsCallbackFilter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  if (!control) return E_NOINTERFACE;
  int32_t r = control->SetCallback(kTsCallbackKind, m_TsStreamCallbackInfo.lpCallback,
                                   m_TsStreamCallbackInfo.lpCallbackUserData);
  // Zero is success and a negative value is passed on as an HRESULT. A positive value becomes
  // E_FAIL, since as an HRESULT it would count as success.
  return r == 0 ? S_OK : (r < 0 ? static_cast<HRESULT>(r) : E_FAIL);
}

// ---- the digital graph ----------------------------------------------------

HRESULT CCapDeviceK15::BuildTunerGraph(IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  // The chain is network provider, tuner, capture filter, and each is connected before the next
  // one is loaded. A failure returns at once and leaves the partial graph for StartDigitalCapture
  // or StopDigitalCapture to remove.
  HRESULT hr = LoadNetworkProvider();
  if (FAILED(hr)) return hr;
  IPin* pin = GetOutputPin(m_spNetworkProvider, 0);
  if (!pin) return E_POINTER;
  if (FAILED(hr = LoadDigitalTuner())) return hr;
  if (FAILED(hr = ConnectPinToFilter(pin, m_spDigitalTuner))) return hr;
  if (FAILED(hr = LoadDigitalCapture())) return hr;
  if (FAILED(hr = ConnectFilters(m_spDigitalTuner, m_spDigitalCapture))) return hr;
  pin = GetOutputPin(m_spDigitalCapture, 0);
  if (!pin) return E_POINTER;
  // The other pins from GetOutputPin are used without a release, as borrowed pointers. This one
  // leaves the method, so it gets a reference of its own, which the CComPtr in
  // BuildDigitalCaptureGraph releases.
  pin->AddRef();
  *ppPin = pin;
  return S_OK;
}

// Continues the stream from the capture pin through the callback filter and the demultiplexer to
// the transport information filter. With a file name a tee is put in between; with a null name the
// callback filter feeds the demultiplexer directly and no file is written.
HRESULT CCapDeviceK15::BuildTsCaptureGraph(IPin* pPin, LPCWSTR lpFileName) {
  if (!pPin) return E_POINTER;
  HRESULT hr = LoadTsCallbackFilter();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ConnectPinToFilter(pPin, m_spTsCallbackFilter))) return hr;
  IPin* pin = GetOutputPin(m_spTsCallbackFilter, 0);
  if (!pin) return E_POINTER;
  if (lpFileName) {
    // The graph holds the tee; its first output feeds the file.
    CComPtr<IBaseFilter> tee;
    if (FAILED(hr = CreateInfTee(&tee))) return hr;
    if (FAILED(hr = ConnectPinToFilter(pin, tee))) return hr;
    if (!(pin = GetOutputPin(tee, 0))) return E_POINTER;
    if (FAILED(hr = LoadFileWriter(lpFileName))) return hr;
    if (FAILED(hr = ConnectPinToFilter(pin, m_spFileWriteFilter))) return hr;
    // The tee offers a further output only once the existing one is connected, so output 1 must be
    // fetched after output 0 has been joined to the file writer. From here `pin` is the branch to
    // the demultiplexer.
    if (!(pin = GetOutputPin(tee, 1))) return E_POINTER;
  }
  if (FAILED(hr = LoadMpeg2DemuxFilter())) return hr;
  if (FAILED(hr = ConnectPinToFilter(pin, m_spMpeg2Demux))) return hr;
  if (!(pin = GetOutputPin(m_spMpeg2Demux, 0))) return E_POINTER;
  if (FAILED(hr = LoadTransportInfoFilter())) return hr;
  return ConnectPinToFilter(pin, m_spTransportInfoFilter);
}

// Joins the two halves. The local smart pointer holds the capture pin until the second half is
// connected and releases it on every return.
HRESULT CCapDeviceK15::BuildDigitalCaptureGraph(LPCWSTR lpFileName) {
  CComPtr<IPin> pin;
  HRESULT hr = BuildTunerGraph(&pin);
  if (FAILED(hr)) return hr;
  return BuildTsCaptureGraph(pin, lpFileName);
}

// The mode is cleared before building, so a failed build leaves RUNMODE_NULL and not the former
// preview; StartStreaming is then needed before another attempt. Callers hold the mutex.
LONG CCapDeviceK15::StartDigitalCapture(LPCWSTR lpFileName) {
  m_dwRunMode = RUNMODE_NULL;
  HRESULT hr = BuildDigitalCaptureGraph(lpFileName);
  if (FAILED(hr)) {
    RemoveDigitalGraph();
    return hr;
  }
  LONG result = Run(RUNMODE_TS_CAPTURE);
  // The graph may have started in part, so it is stopped before its filters are removed.
  if (result != CAP_EC_SUCCESS) {
    Stop();
    RemoveDigitalGraph();
  }
  return result;
}

// Ends in the preview state again, not idle, so that another capture can follow without a new
// StartStreaming call.
LONG CCapDeviceK15::StopDigitalCapture() {
  Stop();
  RemoveDigitalGraph();
  // The mode has to be cleared before StartStreaming, which refuses with CAP_EC_ERROR_STATE while
  // it still reads RUNMODE_TS_CAPTURE.
  m_dwRunMode = RUNMODE_NULL;
  LONG result = StartStreaming();
  return result < 0 ? result : CAP_EC_SUCCESS;
}

// Empties the graph through its own enumeration and not through the members, because the tee is
// held by the graph alone. It also serves after a partial build, and with no graph it still drops
// the member references.
void CCapDeviceK15::RemoveDigitalGraph() {
  if (IGraphBuilder* graph = GraphBuilder()) {
    CComPtr<IEnumFilters> filters;
    if (SUCCEEDED(graph->EnumFilters(&filters)) && filters) {
      IBaseFilter* raw = nullptr;
      while (filters->Next(1, &raw, nullptr) == S_OK) {
        CComPtr<IBaseFilter> filter;
        filter.Attach(raw);
        raw = nullptr;
        // Leaving the loop on a failure is necessary: after the reset the enumerator would offer
        // the same filter again without end.
        if (FAILED(graph->RemoveFilter(filter))) break;
        // Removing a filter puts the enumerator out of step with the graph. The reset starts it
        // anew, so each pass takes the first remaining filter; with three filters there are three
        // removals, and the fourth Next ends the loop.
        filters->Reset();
      }
    }
  }
  ReleaseTunerFilters();
  ReleaseTsFilters();
}

void CCapDeviceK15::ReleaseTunerFilters() {
  m_spNetworkProvider.Release();
  m_spDigitalCapture.Release();
  m_spDigitalTuner.Release();
}

// The file writer is dropped together with the stream filters, since it belongs to the same
// capture and the next one loads its own for the new file name.
void CCapDeviceK15::ReleaseTsFilters() {
  m_spTsCallbackFilter.Release();
  m_spMpeg2Demux.Release();
  m_spTransportInfoFilter.Release();
  m_spFileWriteFilter.Release();
}

// ---- signal and transport-stream operations ---------------------------------

LONG CCapDeviceK15::GetSignalPresence(BOOL* pbSignal) {
  if (!OnDigitalSource()) return CCaptureDeviceGraph::GetSignalPresence(pbSignal);
  if (!pbSignal) return CAP_EC_INVALID_PARAM;
  // A tuner without signal statistics has no signal to report.
  *pbSignal = FALSE;
  // Outside a capture there is no tuner in the graph, so a temporary one is built for the query.
  // During a capture the running tuner is asked and must not be removed afterwards.
  const bool built = m_dwRunMode != RUNMODE_TS_CAPTURE;
  // Each return from here on must go through this helper, or the temporary filters would stay in
  // the graph.
  auto finish = [&](LONG result) {
    if (built) RemoveDigitalGraph();
    return result;
  };
  if (built) {
    // The tuner and capture filters are enough for the query; the callback, file and demultiplexer
    // stages are left out.
    HRESULT hr = LoadNetworkProvider();
    if (SUCCEEDED(hr)) hr = LoadDigitalTuner();
    if (SUCCEEDED(hr)) hr = ConnectFilters(m_spNetworkProvider, m_spDigitalTuner);
    if (SUCCEEDED(hr)) hr = LoadDigitalCapture();
    if (SUCCEEDED(hr)) hr = ConnectFilters(m_spDigitalTuner, m_spDigitalCapture);
    if (FAILED(hr)) return finish(CAP_EC_UNKNOWN_ERROR);
  }
  if (!m_spDigitalTuner) return finish(CAP_EC_UNKNOWN_ERROR);
  CComPtr<IBDA_Topology> topology;
  HRESULT hr = m_spDigitalTuner->QueryInterface(IID_IBDA_Topology, reinterpret_cast<void**>(&topology));
  if (FAILED(hr) || !topology) return finish(CAP_EC_UNKNOWN_ERROR);
  CComPtr<IBDA_SignalStatistics> stats[2];
  // The control node is requested for both orders of the two pins, as input 0 to output 1 and as
  // input 1 to output 0, so a tuner that answers only one of them is still covered.
  const ULONG pins[2][2] = {{0, 1}, {1, 0}};
  for (int i = 0; i < 2; ++i) {
    CComPtr<IUnknown> node;
    // The call's result is not examined; a node that stays null is what marks the order as
    // unavailable.
    topology->GetControlNode(pins[i][0], pins[i][1], 0, &node);
    if (node) hr = node->QueryInterface(IID_IBDA_SignalStatistics, reinterpret_cast<void**>(&stats[i].p));
  }
  BOOLEAN present = FALSE;
  if (stats[0]) {
    hr = stats[0]->get_SignalPresent(&present);
    if (SUCCEEDED(hr)) *pbSignal = present ? TRUE : FALSE;
  }
  // The second node is asked only when the first gave no statistics or failed to answer. `hr` then
  // holds the result of the last query made, which decides the return value.
  if ((FAILED(hr) || !stats[0]) && stats[1]) {
    hr = stats[1]->get_SignalPresent(&present);
    if (SUCCEEDED(hr)) *pbSignal = present ? TRUE : FALSE;
  }
  // Clears an error left by the search for the interface, so a tuner without statistics answers
  // success with no signal instead of a failure.
  if (!stats[0] && !stats[1]) hr = S_OK;
  return finish(FAILED(hr) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS);
}

// Requires the preview state on the digital source and version 1 of the structure. The mutex is
// held through the whole build, so a stop from another thread waits until the graph is either
// running or removed again.
LONG CCapDeviceK15::TsCaptureStreamStart(TsCaptureInfo* pInfo) {
  if (!OnDigitalSource()) return CAP_EC_UNSUPPORTED;
  velk::CMutexLock lock(m_hMutex, INFINITE);
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // A running capture is not built over.
  if (m_dwRunMode == RUNMODE_TS_CAPTURE) return CAP_EC_ERROR_STATE;
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  LONG result = StartDigitalCapture(pInfo->lpFileName);
  // Only the out-of-resource code keeps its identity; the HRESULTs from building the graph are
  // reduced to CAP_EC_UNKNOWN_ERROR.
  if (result == CAP_EC_SUCCESS || result == CAP_EC_OUT_OF_RESOURCE) return result;
  return CAP_EC_UNKNOWN_ERROR;
}

LONG CCapDeviceK15::TsCaptureStreamStop() {
  if (!OnDigitalSource()) return CAP_EC_UNSUPPORTED;
  velk::CMutexLock lock(m_hMutex, INFINITE);
  if (m_dwRunMode != RUNMODE_TS_CAPTURE) return CAP_EC_ERROR_STATE;
  return StopDigitalCapture() == CAP_EC_SUCCESS ? CAP_EC_SUCCESS : CAP_EC_UNKNOWN_ERROR;
}

// The structure is copied, so the caller need not keep it, but the callback and its user data are
// stored as plain pointers. There is no source or run-mode test, so it can be called before source
// 6 is selected.
LONG CCapDeviceK15::TsSetStreamCallback(TsStreamCallbackInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  m_TsStreamCallbackInfo = *pInfo;
  // Without a filter the stored copy is enough, because the next build installs it. With one, the
  // change is applied at once.
  if (!m_spTsCallbackFilter) return CAP_EC_SUCCESS;
  CComPtr<IVelkCodecControl> control;
  if (FAILED(m_spTsCallbackFilter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control))) ||
      !control)
    return CAP_EC_UNKNOWN_ERROR;
  return control->SetCallback(kTsCallbackKind, pInfo->lpCallback, pInfo->lpCallbackUserData) == 0
             ? CAP_EC_SUCCESS
             : CAP_EC_UNKNOWN_ERROR;
}

// ---- operations refused on the digital source -------------------------------

LONG CCapDeviceK15::SetVideoFormat(DWORD dwVideoFormat) {
  // The methods of this section share one form: the digital source is refused before any argument
  // is looked at, so output pointers stay unwritten. The base class is named explicitly, since a
  // plain virtual call would come back to this override.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoFormat(dwVideoFormat);
}

LONG CCapDeviceK15::GetVideoFormat(DWORD* pdwVideoFormat) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoFormat(pdwVideoFormat);
}

LONG CCapDeviceK15::SetVideoResolution(DWORD dwVideoResolution) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoResolution(dwVideoResolution);
}

LONG CCapDeviceK15::GetVideoResolution(DWORD* pdwVideoResolution) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoResolution(pdwVideoResolution);
}

LONG CCapDeviceK15::SetAudioSamplingRate(DWORD dwSamplingRate) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetAudioSamplingRate(dwSamplingRate);
}

LONG CCapDeviceK15::GetAudioSamplingRate(DWORD* pdwSamplingRate) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetAudioSamplingRate(pdwSamplingRate);
}

LONG CCapDeviceK15::SetVideoWindowPosition(RECT rc) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoWindowPosition(rc);
}

LONG CCapDeviceK15::SetDeinterlaceMode(DWORD dwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetDeinterlaceMode(dwMode);
}

LONG CCapDeviceK15::GetDeinterlaceMode(DWORD* pdwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetDeinterlaceMode(pdwMode);
}

LONG CCapDeviceK15::SetVideoDownscaleMode(DWORD dwMode, DWORD dwWidth, DWORD dwHeight) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoDownscaleMode(dwMode, dwWidth, dwHeight);
}

LONG CCapDeviceK15::GetVideoDownscaleMode(DWORD* pdwMode, DWORD* pdwWidth, DWORD* pdwHeight) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoDownscaleMode(pdwMode, pdwWidth, pdwHeight);
}

LONG CCapDeviceK15::CaptureSingleImageToBuffer(BYTE* pBuffer, LONG* plBufferSize, BOOL bOverlayMix, DWORD dwTimeout) {
  // When refused, neither the buffer nor the size is touched, so a caller must not read a required
  // size from `plBufferSize` after CAP_EC_UNSUPPORTED.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureSingleImageToBuffer(pBuffer, plBufferSize, bOverlayMix, dwTimeout);
}

LONG CCapDeviceK15::GetOverlayProperty(DWORD dwKind, OverlayInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetOverlayProperty(dwKind, pInfo);
}

LONG CCapDeviceK15::SetOverlayProperty(DWORD dwKind, OverlayInfo info) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetOverlayProperty(dwKind, info);
}

LONG CCapDeviceK15::OverlayText(LPCWSTR lpText, DWORD dwDuration, BOOL bRemember) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::OverlayText(lpText, dwDuration, bRemember);
}

LONG CCapDeviceK15::OverlayTime(DWORD dwFormat, DWORD dwDuration, BOOL bRemember) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::OverlayTime(dwFormat, dwDuration, bRemember);
}

LONG CCapDeviceK15::OverlayImage(LPCWSTR lpFileName, DWORD dwImageType, DWORD dwDuration, BOOL bRemember) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::OverlayImage(lpFileName, dwImageType, dwDuration, bRemember);
}

LONG CCapDeviceK15::CaptureAudioSampleStart(void* lpCallback, void* lCallbackUserData) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureAudioSampleStart(lpCallback, lCallbackUserData);
}

LONG CCapDeviceK15::CaptureAudioSampleStop() {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureAudioSampleStop();
}

LONG CCapDeviceK15::CaptureVideoSequenceStart(VideoCaptureInfo info) {
  // This path serves source 5; on the digital source a recording is started through
  // TsCaptureStreamStart with a file name.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureVideoSequenceStart(info);
}

LONG CCapDeviceK15::CaptureVideoSequenceStop() {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureVideoSequenceStop();
}

LONG CCapDeviceK15::GetVideoInfo(VideoInfo* pVideoInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoInfo(pVideoInfo);
}

LONG CCapDeviceK15::SetNoiseReductionEnabled(BOOL bEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetNoiseReductionEnabled(bEnabled);
}

LONG CCapDeviceK15::GetNoiseReductionEnabled(BOOL* pbEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetNoiseReductionEnabled(pbEnabled);
}

LONG CCapDeviceK15::SetVideoOutputFrameRate(DWORD dwFrameRate) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoOutputFrameRate(dwFrameRate);
}

LONG CCapDeviceK15::GetVideoOutputFrameRate(DWORD* pdwFrameRate) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoOutputFrameRate(pdwFrameRate);
}

LONG CCapDeviceK15::SetVideoPreviewEnabled(BOOL bEnabled) {
  // The digital source's preview is a run mode without a picture, so there is nothing here to
  // switch on or off.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoPreviewEnabled(bEnabled);
}

LONG CCapDeviceK15::GetVideoPreviewEnabled(BOOL* pbEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoPreviewEnabled(pbEnabled);
}

LONG CCapDeviceK15::SetAudioPreviewEnabled(BOOL bEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetAudioPreviewEnabled(bEnabled);
}

LONG CCapDeviceK15::GetAudioPreviewEnabled(BOOL* pbEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetAudioPreviewEnabled(pbEnabled);
}

LONG CCapDeviceK15::CaptureAudioSampleStartEx(DWORD dwSaveType, LPCWSTR lpFileName, void* lpCallback, void* lCallbackUserData, DWORD dwReserved) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureAudioSampleStartEx(dwSaveType, lpFileName, lpCallback, lCallbackUserData, dwReserved);
}

LONG CCapDeviceK15::SetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo info) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoStreamMixingProperty(dwStreamID, info);
}

LONG CCapDeviceK15::GetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoStreamMixingProperty(dwStreamID, pInfo);
}

LONG CCapDeviceK15::MixVideoStream(DWORD dwStreamID, const BYTE* pData, DWORD dwStride, LONG lLength, REFERENCE_TIME tRefTime, DWORD dwOptions) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::MixVideoStream(dwStreamID, pData, dwStride, lLength, tRefTime, dwOptions);
}

LONG CCapDeviceK15::SetVideoClippingRect(RECT rc) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoClippingRect(rc);
}

LONG CCapDeviceK15::GetVideoClippingRect(RECT* prc) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoClippingRect(prc);
}

LONG CCapDeviceK15::SetVideoMirrorMode(DWORD dwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoMirrorMode(dwMode);
}

LONG CCapDeviceK15::GetVideoMirrorMode(DWORD* pdwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoMirrorMode(pdwMode);
}

LONG CCapDeviceK15::SetVideoEnhanceMode(DWORD dwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoEnhanceMode(dwMode);
}

LONG CCapDeviceK15::GetVideoEnhanceMode(DWORD* pdwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoEnhanceMode(pdwMode);
}

LONG CCapDeviceK15::SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetMpeg2VideoEncoderInfo(pInfo);
}

LONG CCapDeviceK15::GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetMpeg2VideoEncoderInfo(pInfo);
}

LONG CCapDeviceK15::SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetMpeg2AudioEncoderInfo(pInfo);
}

LONG CCapDeviceK15::GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetMpeg2AudioEncoderInfo(pInfo);
}

LONG CCapDeviceK15::SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetMpeg4VideoEncoderInfo(pInfo);
}

LONG CCapDeviceK15::GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetMpeg4VideoEncoderInfo(pInfo);
}

LONG CCapDeviceK15::SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetMpeg4AudioEncoderInfo(pInfo);
}

LONG CCapDeviceK15::GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetMpeg4AudioEncoderInfo(pInfo);
}

LONG CCapDeviceK15::SetVideoRotateMode(DWORD dwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoRotateMode(dwMode);
}

LONG CCapDeviceK15::GetVideoRotateMode(DWORD* pdwMode) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoRotateMode(pdwMode);
}

LONG CCapDeviceK15::SetVideoUpscaleBlackRect(RECT rc) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoUpscaleBlackRect(rc);
}

LONG CCapDeviceK15::GetVideoUpscaleBlackRect(RECT* pRect) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoUpscaleBlackRect(pRect);
}

LONG CCapDeviceK15::RepaintVideo() {
  // The digital graph built in this class ends in the transport information filter and has no
  // renderer to repaint.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::RepaintVideo();
}

LONG CCapDeviceK15::SetVideoRenderer(DWORD dwVideoRenderer) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetVideoRenderer(dwVideoRenderer);
}

LONG CCapDeviceK15::GetVideoRenderer(DWORD* pdwVideoRenderer) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetVideoRenderer(pdwVideoRenderer);
}

LONG CCapDeviceK15::SetMaintainAspectRatioEnabled(BOOL bEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetMaintainAspectRatioEnabled(bEnabled);
}

LONG CCapDeviceK15::GetMaintainAspectRatioEnabled(BOOL* pbEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetMaintainAspectRatioEnabled(pbEnabled);
}

LONG CCapDeviceK15::GetAspectRatio(DWORD* pdwX, DWORD* pdwY) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetAspectRatio(pdwX, pdwY);
}

LONG CCapDeviceK15::EnumThirdPartyAudioCapSource(AudioCapSourceInfo* pAudioCapSourceInfo, DWORD* pdwNum) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::EnumThirdPartyAudioCapSource(pAudioCapSourceInfo, pdwNum);
}

LONG CCapDeviceK15::EnumThirdPartyAudioCapSourceInputType(DWORD dwCapIndex, AudioCapSourceInfo* pInputTypeInfo, DWORD* pdwNum) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::EnumThirdPartyAudioCapSourceInputType(dwCapIndex, pInputTypeInfo, pdwNum);
}

LONG CCapDeviceK15::EnumThirdPartyAudioCapSourceSampleFormat(DWORD dwCapIndex, AudioCapSourceInfo* pFormatInfo, DWORD* pdwNum) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::EnumThirdPartyAudioCapSourceSampleFormat(dwCapIndex, pFormatInfo, pdwNum);
}

LONG CCapDeviceK15::SetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetThirdPartyAudioCapSource(pSetting);
}

LONG CCapDeviceK15::GetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetThirdPartyAudioCapSource(pSetting);
}

LONG CCapDeviceK15::SetAudioRecordEnabled(BOOL bEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetAudioRecordEnabled(bEnabled);
}

LONG CCapDeviceK15::GetAudioRecordEnabled(BOOL* pbEnabled) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetAudioRecordEnabled(pbEnabled);
}

LONG CCapDeviceK15::OverlayMediaContent(OverlayContentInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::OverlayMediaContent(pInfo);
}

LONG CCapDeviceK15::OverlayDC(OverlayDCInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::OverlayDC(pInfo);
}

LONG CCapDeviceK15::GetHardwareVideoAccelerationCapabilities(DWORD* pdwCapabilities) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetHardwareVideoAccelerationCapabilities(pdwCapabilities);
}

LONG CCapDeviceK15::GetCurrentSourceFormatMask(DWORD* pdwMask) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetCurrentSourceFormatMask(pdwMask);
}

LONG CCapDeviceK15::GetAudioSource(DWORD* pdwAudioSource) {
  // Unlike SetAudioSource, the query has no run-mode test, so it can be forwarded while source 5
  // is running.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::GetAudioSource(pdwAudioSource);
}

LONG CCapDeviceK15::SetEventCallback(void* lpCallback, DWORD dwOptions, void* lpUserData) {
  // A refusal leaves a callback registered earlier on source 5 as it was. The transport stream has
  // its own registration in TsSetStreamCallback.
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::SetEventCallback(lpCallback, dwOptions, lpUserData);
}

LONG CCapDeviceK15::CaptureImageStart(CaptureImageInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureImageStart(pInfo);
}

LONG CCapDeviceK15::CaptureImageStop(DWORD dwImageType) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::CaptureImageStop(dwImageType);
}

LONG CCapDeviceK15::MotionDetection(MotionDetectInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::MotionDetection(pInfo);
}

LONG CCapDeviceK15::OverlayMarquee(CapMarqueeInfo* pInfo) {
  return OnDigitalSource() ? CAP_EC_UNSUPPORTED : CCaptureDeviceGraph::OverlayMarquee(pInfo);
}

// ---- operations this card does not have ---------------------------------------

LONG CCapDeviceK15::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

// The methods of this section answer the same on both sources and in every run mode. Their
// arguments are ignored: pointers are neither checked nor written, so a null one also gives
// CAP_EC_UNSUPPORTED.
LONG CCapDeviceK15::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::SetVideoProcAmp(DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetVideoProcAmp(DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetVideoInfoValues(DWORD*, DWORD*, BOOL*, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetVideoInputFrameRateSupported(DWORD*, DWORD*) { return CAP_EC_UNSUPPORTED; }

// The input rate cannot be set by the caller; GetCaptureVideoInfo reads the current one from the
// driver instead.
LONG CCapDeviceK15::SetVideoInputFrameRate(DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetVideoInputFrameRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::SetSamplingPosition(DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetSamplingPosition(DWORD, DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::SetPhase(DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetPhase(DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetVideoInputFrameRateSupportedEx(DWORD, DWORD, DWORD, DWORD*, DWORD*) { return CAP_EC_UNSUPPORTED; }

}  // namespace VelkCapAPI
