// The K05 hardware-encoder card family: CCapDeviceK05 (device type id 13)
// and the boards derived from it, K25B, K18B, K22_SN, K22_HN and K27_H.
#include "cap_device_k05.h"

#include <atlbase.h>
#include <ks.h>
#include <velk_card_props.h>

#include <cstring>
#include <iterator>

#include "cap_device_sources.h"
#include "cap_log_file.h"
#include "velk_planarconv.h"
#include "vlqcallback.h"

namespace VelkCapAPI {

using namespace model_sources;

namespace {

// The K05's inputs: the digital one with its embedded audio, and the RGB
// one with its line audio at 48 kHz.
constexpr Source kK05Sources[] = {kEmbeddedSource3, {4, 2, 0, 0x10, 3, 1, 0, 0x10, 0x10, 4}};
// The second entry's mask 0x10 is the audio mask of the RGB row above, so the two tables belong
// together.
constexpr Rate kK05Rates[] = {kEmbeddedRates, {0x10, 4}};

// Shared by the K25B and the K22_SN, so a change here alters both boards.
constexpr Source kSource5Sources[] = {kDigitalSource5};
constexpr Rate kSource5Rates[] = {kDigitalSource5Rates};

// K18B: the digital input takes its embedded audio or the line input
// (no rate of its own).
constexpr Source kK18BSources[] = {{3, 2, 0, 0x18, 3, 1, 0, 0x8, 0x8, kAutomatic}};
// Mask 0x10 is the line input. Together with the embedded 0x8 it makes up the 0x18 in the source
// row.
constexpr Rate kK18BRates[] = {kEmbeddedRates, {0x10, 0}};

constexpr Source kK22HNSources[] = {{3, 2, 0, 0x8, 3, 1, 2, 0x8, 0x8, kAutomatic}};
constexpr Source kK27HSources[] = {kEmbeddedSource3};
// Used by the K22_HN and the K27_H, which both offer source 3 with embedded audio only.
constexpr Rate kEmbeddedOnlyRates[] = {kEmbeddedRates};

}  // namespace

// ---- CCapDeviceK05 ----------------------------------------------------------

CCapDeviceK05::CCapDeviceK05(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  // The derived boards inherit this index unless they set their own; only the K25B does, with 15.
  m_dwResolutionTableIndex = 8;
  // Each derived constructor replaces the card information again, so the most derived one has the
  // last word: a K22_HN goes from 13 to 36 to 38.
  ReplaceCardInfo(m_pCardInfo, 13);
}

// Streaming ends first, and the closing writes follow while the capture filter is still held. A
// virtual call made here reaches this class's version, not that of a derived board.
CCapDeviceK05::~CCapDeviceK05() {
  StopStreaming();
  if (m_spVideoCapture) SetDeviceActive(TRUE);
}

void CCapDeviceK05::InitCapabilityTable() {
  FillCapabilityTable(kK05Sources, std::size(kK05Sources), kK05Rates, std::size(kK05Rates));
  // Starts on the RGB input; derived boards without it set their own source in their override.
  m_dwVideoSource = 4;
}

LONG CCapDeviceK05::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceRoutingForm(dwVideoSource); }

LONG CCapDeviceK05::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  // Only the digital input carries embedded audio. Boards that inherit this with source 5 selected
  // get the unsupported answer as well.
  if (m_dwVideoSource != 3) return CAP_EC_UNSUPPORTED;
  return GetEncCardEmbeddedSamplingRate(pdwSamplingRate);
}

LONG CCapDeviceK05::GetVideoInfo(VideoInfo* pVideoInfo) { return GetSignalRecordVideoInfo(pVideoInfo, TRUE); }

// Reads the signal record from the driver and converts it for the caller. The plain record is
// preferred; with bRateRecord set, the longer one that also holds the frame rate serves as a
// substitute when the plain one can't be read.
LONG CCapDeviceK05::GetSignalRecordVideoInfo(VideoInfo* pVideoInfo, BOOL bRateRecord) {
  namespace P = velk::cardprops;
  if (!m_spVideoCapture) return CAP_EC_UNKNOWN_ERROR;
  // Only structure versions 1 and 2 are accepted. The caller must fill in dwVersion before the
  // call.
  if (!pVideoInfo || (pVideoInfo->dwVersion != 1 && pVideoInfo->dwVersion != 2)) return CAP_EC_INVALID_PARAM;
  CComPtr<IKsPropertySet> props;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))) || !props)
    return CAP_EC_UNKNOWN_ERROR;
  // A property counts as readable only if the query succeeds and the driver reports the GET bit; a
  // property that can only be set is passed over.
  auto gettable = [&](DWORD id) {
    DWORD support = 0;
    return SUCCEEDED(props->QuerySupported(KSPROPSETID_VelkEncCardProperties, id, &support)) &&
           (support & KSPROPERTY_SUPPORT_GET);
  };
  // The 16-byte record begins with the 14 bytes of the other.
  DWORD id = P::kEncSignal, size = sizeof(EncCardSignal);
  if (!gettable(id)) {
    if (!bRateRecord || !gettable(P::kEncSignalRate)) return CAP_EC_UNKNOWN_ERROR;
    id = P::kEncSignalRate, size = sizeof(EncCardSignal) + 2;
  }
  // Sized for the longer record, 14 + 2 = 16 bytes, so either property fits. Zeroed, so a short
  // answer leaves zeros instead of stack contents.
  BYTE record[sizeof(EncCardSignal) + 2] = {};
  DWORD returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkEncCardProperties, id, record, size, record, size, &returned)))
    return CAP_EC_UNKNOWN_ERROR;
  EncCardSignal signal = {};
  // Copies the 14 common bytes only, so a frame rate at the end is dropped. Copying also avoids
  // reading the structure through an unaligned byte buffer.
  std::memcpy(&signal, record, sizeof signal);
  EncCardSignalToVideoInfo(signal, TRUE, pVideoInfo);
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::GetSignalPresence(BOOL* pbSignal) {
  if (!pbSignal) return CAP_EC_INVALID_PARAM;
  // Asks for device value 10; the second member is filled by the call. The caller's variable is
  // written only after the read has succeeded.
  EncCardDeviceValue value = {10, 0};
  if (FAILED(GetDeviceValue(&value))) return CAP_EC_UNKNOWN_ERROR;
  *pbSignal = static_cast<BOOL>(value.dwValue);
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  // The mask has bit 2 alone, so of the four colour controls only hue (property 2) is offset. The
  // last argument refuses source 3, the digital input, and the getter must pass the same pair.
  return SetProcAmpOffsetForm(dwProperty, dwValue, 1u << 2, 3);
}

LONG CCapDeviceK05::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetProcAmpOffsetForm(dwProperty, pdwValue, 1u << 2, 3);
}

LONG CCapDeviceK05::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK05::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

// Accepted without touching the device, so an application that sets the sampling position goes on
// as if it had worked.
LONG CCapDeviceK05::SetSamplingPosition(DWORD, DWORD) { return CAP_EC_SUCCESS; }

LONG CCapDeviceK05::GetSamplingPosition(DWORD, DWORD, DWORD*) { return CAP_EC_SUCCESS; }

LONG CCapDeviceK05::SetPhase(DWORD) { return CAP_EC_SUCCESS; }

LONG CCapDeviceK05::GetPhase(DWORD, DWORD*) { return CAP_EC_SUCCESS; }

// ---- on-board encoder settings ------------------------------------------------

namespace {

// Audio bit-rate codes and their kbit/s; -1 for a code the encoder lacks.
int AudioKbps(DWORD dwCode) {
  // The codes don't follow the order of the rates, so they need a table: code 6 is 192 and code 14
  // is 32. Callers test for a result above zero, which also rules out the -1.
  switch (dwCode) {
    case 14: return 32;
    case 13: return 64;
    case 0: return 96;
    case 2: return 128;
    case 6: return 192;
    case 8: return 256;
    default: return -1;
  }
}

constexpr DWORD kEncoderValueId = 37;
constexpr DWORD kEncoderValueMax = 31;
// Only reported to the application as the default; nothing here writes it to the device.
constexpr DWORD kEncoderValueDefault = 6;

}  // namespace

// Accepts one encoder type and one rate control mode, with the bit rate from 1000 to 20000, both
// ends included.
BOOL CCapDeviceK05::IsValidHwVideoEncoderInfo(const HwVideoEncoderInfo& info) {
  return info.dwEncoderType == 2 && info.dwRcMode == 1 && info.dwBitrate >= 1000 && info.dwBitrate <= 20000;
}

// The bit rate is a code, not kbit/s: 2 passes as 128 kbit/s, while 128 itself is refused.
BOOL CCapDeviceK05::IsValidHwAudioEncoderInfo(const HwAudioEncoderInfo& info) {
  return info.dwEncoderType == 4 && AudioKbps(info.dwBitrate) > 0 && info.dwSamplingRate == 0;
}

LONG CCapDeviceK05::HwSetVideoEncoderInfo(HwVideoEncoderInfo* pInfo) {
  // The version is checked before the contents, since it tells whether the structure has the
  // expected layout. A refused record leaves the stored one unchanged.
  if (!pInfo || pInfo->dwVersion != 1 || !IsValidHwVideoEncoderInfo(*pInfo)) return CAP_EC_INVALID_PARAM;
  m_HwVideoEncoderInfo = *pInfo;
  // The minimum and maximum aren't used, so they are stored as zero. A later HwGetVideoEncoderInfo
  // returns zeros there, whatever the caller had sent.
  m_HwVideoEncoderInfo.dwMinBitrate = m_HwVideoEncoderInfo.dwMaxBitrate = 0;
  return ReapplyHwEncoderSettings();
}

LONG CCapDeviceK05::HwGetVideoEncoderInfo(HwVideoEncoderInfo* pInfo) {
  // The caller sets dwVersion to 1 beforehand; the stored record then overwrites the whole
  // structure.
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  *pInfo = m_HwVideoEncoderInfo;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::HwSetAudioEncoderInfo(HwAudioEncoderInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1 || !IsValidHwAudioEncoderInfo(*pInfo)) return CAP_EC_INVALID_PARAM;
  m_HwAudioEncoderInfo = *pInfo;
  // The record is already stored at this point, so an error from here means the running device
  // didn't take it, not that the setting was lost.
  return ReapplyHwEncoderSettings();
}

LONG CCapDeviceK05::HwGetAudioEncoderInfo(HwAudioEncoderInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  *pInfo = m_HwAudioEncoderInfo;
  return CAP_EC_SUCCESS;
}

// A running encoder takes the settings at once, in the same run mode. The
// record stays stored whatever the device answers; a failing stop, write
// or restart is reported (the graph is restarted in every case).
LONG CCapDeviceK05::ReapplyHwEncoderSettings() {
  // With nothing running there is no device to update. The stored records are written later, when
  // CreateEncodedStreamChain builds the graph.
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_SUCCESS;
  // The three steps run in this order without an early return: a failed stop or write must not
  // keep Run from bringing the graph back.
  const HRESULT stopped = Stop();
  const HRESULT applied = ApplyHwEncoderSettings();
  const LONG restarted = Run(-1);
  // The steps are judged together after the restart, and the log line keeps the three results
  // apart, so it shows which one failed.
  if (FAILED(stopped) || FAILED(applied) || restarted != CAP_EC_SUCCESS) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCapDeviceK05] [ApplyHwEncoderSettings] Stop hr=0x%x, Set hr=0x%x, Run=%d", unsigned(stopped),
             unsigned(applied), restarted);
    return CAP_EC_UNKNOWN_ERROR;
  }
  return CAP_EC_SUCCESS;
}

HRESULT CCapDeviceK05::ApplyHwEncoderSettings() {
  // Writes the video bit rate, the GOP length and the audio bit rate, in that order. The first
  // failure ends the sequence, and values written before it stay in the device.
  HRESULT hr = SetDeviceValue(5, m_HwVideoEncoderInfo.dwBitrate);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SetDeviceValue(8, m_dwGopLength))) return hr;
  // The device takes kbit/s, so the stored code is translated: code 8 is written as 256. A code
  // that has no rate is written as 0.
  const int kbps = AudioKbps(m_HwAudioEncoderInfo.dwBitrate);
  return SetDeviceValue(6, kbps > 0 ? static_cast<DWORD>(kbps) : 0);
}

// Shared gate of the three encoder value methods: it refuses while the graph isn't running and on
// the digital source. Callers take any non-zero result as a refusal, which relies on
// CAP_EC_SUCCESS being zero.
LONG CCapDeviceK05::CheckEncoderValueAccess() const {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (m_dwVideoSource == 3) return CAP_EC_UNSUPPORTED;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::HwGetEncoderValueRange(DWORD* pdwMin, DWORD* pdwMax, DWORD* pdwDefault) {
  // The state is checked before the pointers, so an idle device answers with the state error even
  // for null arguments.
  if (LONG refused = CheckEncoderValueAccess()) return refused;
  if (!pdwMin || !pdwMax || !pdwDefault) return CAP_EC_INVALID_PARAM;
  *pdwMin = 0;
  *pdwMax = kEncoderValueMax;
  *pdwDefault = kEncoderValueDefault;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::HwSetEncoderValue(DWORD dwValue) {
  if (LONG refused = CheckEncoderValueAccess()) return refused;
  DWORD minimum = 0, maximum = 0, fallback = 0;
  if (HwGetEncoderValueRange(&minimum, &maximum, &fallback) != CAP_EC_SUCCESS) return CAP_EC_UNKNOWN_ERROR;
  // Both ends are allowed: 31 is written to the device and 32 is refused.
  if (dwValue < minimum || dwValue > maximum) return CAP_EC_INVALID_PARAM;
  return FAILED(SetDeviceValue(kEncoderValueId, dwValue)) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::HwGetEncoderValue(DWORD* pdwValue) {
  if (LONG refused = CheckEncoderValueAccess()) return refused;
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  // The id goes in and the value comes back in the same structure; the caller's variable stays as
  // it was if the read fails.
  EncCardDeviceValue value = {kEncoderValueId, 0};
  if (FAILED(GetDeviceValue(&value))) return CAP_EC_UNKNOWN_ERROR;
  *pdwValue = value.dwValue;
  return CAP_EC_SUCCESS;
}

// ---- device opening ---------------------------------------------------------------

HRESULT CCapDeviceK05::SetDeviceActive(BOOL bClosing) {
  if (!m_spVideoCapture) return E_FAIL;
  CComPtr<IKsPropertySet> props;
  HRESULT hr = m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props));
  if (FAILED(hr)) return hr;
  if (!props) return E_NOINTERFACE;
  // Only the last byte differs between the two directions: 1 when opening, 0 when closing.
  BYTE write[5] = {0, 0, 6, 1, static_cast<BYTE>(bClosing ? 0 : 1)};
  if (FAILED(props->Set(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncRegisterWrite, write, sizeof write,
                        write, sizeof write)))
    return E_FAIL;
  // Reached only once the register write has succeeded. Opening and closing use different value
  // ids, 71 and 70, not one value set two ways.
  return bClosing ? SetDeviceValue(70, 1) : SetDeviceValue(71, 0);
}

BOOL CCapDeviceK05::InitCaptureDevice() {
  // The card is switched on only after the base class has set up the device, and a failure to do
  // so counts as a failed initialization.
  return CCaptureDeviceGraph::InitCaptureDevice() && SUCCEEDED(SetDeviceActive(FALSE));
}

void CCapDeviceK05::ReleaseCaptureDevice() {
  // Comes before the base class release, because the writes go through the capture filter. The
  // result is ignored, so a device that no longer answers still gets released.
  SetDeviceActive(TRUE);
  CCaptureDeviceGraph::ReleaseCaptureDevice();
}

HRESULT CCapDeviceK05::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{3, PhysConn_Video_SerialDigital}, {4, PhysConn_Video_RGB}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

// ---- the device part of the graph ------------------------------------------------

namespace {

// The card's capture pin: output, capture category, video, unconnected.
HRESULT FindCapturePin(ICaptureGraphBuilder2* builder, IBaseFilter* capture, IPin** ppPin) {
  if (!builder || !capture) return E_POINTER;
  // TRUE asks for an unconnected pin and 0 for the first match, so a pin that is already in use
  // isn't returned.
  return builder->FindPin(capture, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, TRUE, 0, ppPin);
}

// The capture pin's stream configuration and its first capability of the
// driver's planar subtype (S_FALSE and no type without one). A failing
// capability count gives CAP_EC_UNKNOWN_ERROR.
HRESULT FindPlanarCapability(ICaptureGraphBuilder2* builder, IBaseFilter* capture, IAMStreamConfig** ppConfig,
                             AM_MEDIA_TYPE** ppType) {
  *ppType = nullptr;
  // On S_OK the caller owns the media type and must free it. S_FALSE also passes a FAILED test, so
  // callers check the type pointer as well.
  if (!builder) return E_POINTER;
  HRESULT hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, capture, IID_IAMStreamConfig,
                                      reinterpret_cast<void**>(ppConfig));
  if (FAILED(hr)) return hr;
  if (!*ppConfig) return E_NOINTERFACE;
  IAMStreamConfig* config = *ppConfig;
  int count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size))) return CAP_EC_UNKNOWN_ERROR;
  // The driver dictates the size of the capability structure. At least one byte is allocated, so
  // data() is a usable pointer even for a reported size of zero.
  std::vector<BYTE> caps(size > 0 ? static_cast<size_t>(size) : 1);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    // A capability that can't be read is skipped, and the search goes on with the next one.
    if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
    if (mt->subtype == MEDIASUBTYPE_VelkDriverYV12) {
      *ppType = mt;
      return S_OK;
    }
    // Each GetStreamCaps call allocates a new type; those that don't match are freed here, or
    // every search would leak them.
    CCaptureDeviceGraph::FreeMediaType(mt);
  }
  return S_FALSE;
}

// Creates a filter into its holder (emptied first) and adds it to the
// graph under its name.
HRESULT CreateNamedFilter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, CComPtr<IBaseFilter>& filter) {
  // CComPtr expects an empty holder when it creates an object. Releasing before the graph check
  // also means no filter from an earlier graph stays behind on failure.
  filter.Release();
  if (!graph) return E_POINTER;
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  // If adding fails, the filter remains in its holder until ReleaseExtraFilter or the next
  // creation empties it.
  return graph->AddFilter(filter, name);
}

}  // namespace

BOOL CCapDeviceK05::IsSameDevicePath(const char* szPathA, const char* szPathB) {
  return CompareDevicePath(szPathA, szPathB);
}

HRESULT CCapDeviceK05::CreatePlanarConverter() {
  return CreateNamedFilter(GraphBuilder(), CLSID_VelkPlanarConverter, VELK_PLANAR_CONVERTER_NAME, m_spPlanarConverter);
}

HRESULT CCapDeviceK05::CreateStreamCallbackFilter() {
  return CreateNamedFilter(GraphBuilder(), CLSID_VelkCallbackFilter, u"Velkora Callback Filter",
                           m_spStreamCallbackFilter);
}

HRESULT CCapDeviceK05::CreateEncoderSdkCallbackFilter() {
  return CreateNamedFilter(GraphBuilder(), CLSID_VelkCallbackFilter, u"Velkora Callback Filter For Encoder SDK",
                           m_spEncoderSdkCallbackFilter);
}

HRESULT CCapDeviceK05::LoadHwEncoderFilter() {
  // The holder must be empty before its address is passed on, as CComPtr's address operator
  // expects a null pointer.
  m_spHwEncoderFilter.Release();
  return FindDeviceFilter(KSCATEGORY_ENCODER, &m_spHwEncoderFilter, m_szDevicePath);
}

// Builds the card's side of the graph: capture pin to planar converter, then the audio source,
// then the encoder chain. The outputs are cleared first and filled only at the end, so a failure
// in between hands out no pins.
HRESULT CCapDeviceK05::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [CreateDeviceGraph] [Enter] ");
  if (!ppVideoPin || !ppAudioPin || !pbOutsideAudio) return E_POINTER;
  *ppVideoPin = *ppAudioPin = nullptr;
  *pbOutsideAudio = FALSE;

  CComPtr<IPin> capturePin;
  HRESULT hr = FindCapturePin(m_spCaptureGraphBuilder, m_spVideoCapture, &capturePin);
  if (FAILED(hr)) return hr;
  if (!capturePin) return E_POINTER;
  CComPtr<IAMStreamConfig> config;
  AM_MEDIA_TYPE* planar = nullptr;
  hr = FindPlanarCapability(m_spCaptureGraphBuilder, m_spVideoCapture, &config, &planar);
  if (FAILED(hr)) return hr;
  if (!planar) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [CreateDeviceGraph] Not Support this Driver");
    return CAP_EC_UNKNOWN_ERROR;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [CreateDeviceGraph] Need Planar ");
  // The type only proves that the driver offers the planar format; the actual size and rate are
  // set by SetPlanarVideoResolution. It is freed at once, before any later return.
  FreeMediaType(planar);
  if (FAILED(hr = CreatePlanarConverter())) return hr;
  if (FAILED(hr = ConnectPinToFilter(capturePin, m_spPlanarConverter))) return hr;
  CComPtr<IPin> videoPin;
  if (FAILED(GetPin(m_spPlanarConverter, PINDIR_OUTPUT, 0, &videoPin)) || !videoPin) return CAP_EC_UNKNOWN_ERROR;

  // Audio: a chosen separate device, the card's audio of the source, or
  // (automatic) the first separate device when there is one.
  CComPtr<IPin> audioPin;
  // TRUE only for audio from a separate device. A chosen device that doesn't load is an error,
  // while in the automatic case it just leaves the pin empty and the graph without audio.
  BOOL outside = FALSE;
  if (m_AudioCapSourceSetting.dwCapSourceIndex != static_cast<DWORD>(-1)) {
    if (FAILED(hr = LoadAudioCaptureFilter())) return hr;
    if (FAILED(GetPin(m_spAudioCaptureFilter, PINDIR_OUTPUT, 0, &audioPin)) || !audioPin) return E_POINTER;
    outside = TRUE;
  } else if (GetSourceFormatMask(m_dwVideoSource) != 0) {
    // The sampling rate is set before the audio pin is handed out for connection, and the audio
    // still counts as the card's own.
    if (FAILED(hr = ActualSetAudioSampleRate())) return hr;
    hr = m_spCaptureGraphBuilder->FindPin(m_spVideoCapture, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, TRUE, 0,
                                          &audioPin);
    if (FAILED(hr)) return hr;
    if (!audioPin) return E_POINTER;
  } else if (m_bAutoThirdPartyAudio && SUCCEEDED(LoadAudioCaptureFilter())) {
    if (FAILED(GetPin(m_spAudioCaptureFilter, PINDIR_OUTPUT, 0, &audioPin)) || !audioPin) return E_POINTER;
    outside = TRUE;
  }

  // Built last, while the local holders still own both pins, so a failure here releases them.
  // Detach then passes the references on, and the caller has to release them.
  if (FAILED(hr = CreateEncodedStreamChain())) return hr;
  *ppVideoPin = videoPin.Detach();
  *ppAudioPin = audioPin.Detach();
  *pbOutsideAudio = outside;
  return CAP_EC_SUCCESS;
}

// Stream pin -> encoder -> "Velkora Callback Filter" -> "Velkora Callback
// Filter For Encoder SDK" -> NULL renderer; the stream reaches the
// recording object only while the second callback filter has a callback.
HRESULT CCapDeviceK05::CreateEncodedStreamChain() {
  CComPtr<IPin> streamPin;
  HRESULT hr = m_spCaptureGraphBuilder->FindPin(m_spVideoCapture, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Stream, TRUE,
                                                0, &streamPin);
  if (FAILED(hr)) return hr;
  if (!streamPin) return E_POINTER;
  if (FAILED(hr = LoadHwEncoderFilter())) return hr;
  if (FAILED(hr = ConnectPinToFilter(streamPin, m_spHwEncoderFilter))) return hr;
  // Brings the stored settings to the device during building. This is how values set while nothing
  // was running take effect.
  if (FAILED(hr = ApplyHwEncoderSettings())) return hr;
  // Adds one filter to the chain: takes the output pin of the previous filter, creates the new one
  // and connects them. The holder given as the last argument must be the one that the create
  // method fills, since it is read after that call.
  auto next = [&](IBaseFilter* from, HRESULT (CCapDeviceK05::*create)(), CComPtr<IBaseFilter>& to) {
    CComPtr<IPin> out;
    if (FAILED(GetPin(from, PINDIR_OUTPUT, 0, &out)) || !out) return E_POINTER;
    HRESULT step = (this->*create)();
    if (FAILED(step)) return step;
    return ConnectPinToFilter(out, to);
  };
  if (FAILED(hr = next(m_spHwEncoderFilter, &CCapDeviceK05::CreateStreamCallbackFilter, m_spStreamCallbackFilter)))
    return hr;
  if (FAILED(hr = next(m_spStreamCallbackFilter, &CCapDeviceK05::CreateEncoderSdkCallbackFilter,
                       m_spEncoderSdkCallbackFilter)))
    return hr;
  return next(m_spEncoderSdkCallbackFilter, &CCapDeviceK05::CreateNullRender, m_spNullRender);
}

HRESULT CCapDeviceK05::CreateNullRender() {
  // Emptied first for the same reason as the encoder's holder: its address is passed on in the
  // next line.
  m_spNullRender.Release();
  return CreateNullRenderer(&m_spNullRender);
}

void CCapDeviceK05::ReleaseExtraFilter() {
  m_spAudioCaptureFilter.Release();
  m_spPlanarConverter.Release();
  m_spHwEncoderFilter.Release();
  m_spStreamCallbackFilter.Release();
  m_spEncoderSdkCallbackFilter.Release();
  m_spNullRender.Release();
}

HRESULT CCapDeviceK05::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  return SetPlanarVideoResolution(setting, u"CCapDeviceK05");
}

HRESULT CCapDeviceK05::SetPlanarVideoResolution(const CaptureDeviceSetting& setting, const char16_t* szClass) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [ENTER] ", szClass);
  // 29.97 and 59.94 are applied as 30 and 60.
  const DWORD rate = setting.dwFramerate == 2997 ? 3000 : setting.dwFramerate == 5994 ? 6000 : setting.dwFramerate;
  CComPtr<IAMStreamConfig> config;
  AM_MEDIA_TYPE* mt = nullptr;
  HRESULT hr = FindPlanarCapability(m_spCaptureGraphBuilder, m_spVideoCapture, &config, &mt);
  if (FAILED(hr)) return hr;
  // The format block may be treated as a VIDEOINFOHEADER only if its type says so and it is large
  // enough; otherwise the writes below could run past its end.
  if (!mt || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) {
    FreeMediaType(mt);
    return CAP_EC_UNKNOWN_ERROR;
  }
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->bmiHeader.biWidth = static_cast<LONG>(setting.dwWidth);
  vih->bmiHeader.biHeight = static_cast<LONG>(setting.dwHeight);
  // The rate is in hundredths of a frame per second and the result in 100 ns units: 3000 gives
  // 333333 and 6000 gives 166666. A rate of 0 would divide by zero, so the driver's own frame time
  // is kept.
  if (rate) vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(1000000000u / rate);
  hr = config->SetFormat(mt);
  FreeMediaType(mt);
  // Stored even when SetFormat has failed, and with the rounded rate: 5994 is remembered as 6000.
  m_dwFixFrameRate = rate;
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [%s] [ActualSetVideoResolution] [CALL] SetFormat is Failed", szClass);
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [%s] [ActualSetVideoResolution] [EXIT] hr=0x%x", szClass, unsigned(hr));
    return hr;
  }
  // The old type has just been freed. Cleared here, the pointer can't lead to a second free if
  // GetFormat fails.
  mt = nullptr;
  // Reads the format back for the log lines, but its result is also what the method returns, so a
  // failed read counts as a failure.
  hr = config->GetFormat(&mt);
  if (SUCCEEDED(hr) && mt && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* now = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] Width = %d", szClass,
             now->bmiHeader.biWidth);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] Height = %d", szClass,
             now->bmiHeader.biHeight);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] AvgTimePerFrame = %ld", szClass,
             static_cast<long>(now->AvgTimePerFrame));
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] biBitCount = %d", szClass,
             now->bmiHeader.biBitCount);
  }
  FreeMediaType(mt);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [EXIT] hr=0x%x", szClass, unsigned(hr));
  return hr;
}

BOOL CCapDeviceK05::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  constexpr DWORD kNone = static_cast<DWORD>(-1);
  BOOL decided = TRUE;
  DWORD format = kNone, index = kNone;
  // Handles the cases that need no look at the signal. It clears the flag when the automatic
  // choice below has to decide.
  const BOOL result = GetChosenCaptureSetting(pSetting, &decided, &format, &index);
  if (decided) return result;

  // Automatic: the signal record with its frame rate (property 22).
  if (!m_spVideoCapture) return FALSE;
  CComPtr<IKsPropertySet> props;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))) || !props)
    return FALSE;
  BYTE record[sizeof(EncCardSignal) + 2] = {};
  DWORD returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncSignalRate, record, sizeof record,
                        record, sizeof record, &returned)))
    return FALSE;
  EncCardSignal signal = {};
  std::memcpy(&signal, record, sizeof signal);
  WORD signalRate = 0;
  // The frame rate is the last two bytes, at offset 14 behind the common part. Copied because that
  // spot isn't a member of EncCardSignal.
  std::memcpy(&signalRate, record + sizeof signal, sizeof signalRate);
  VideoInfo info = {};
  info.dwVersion = 2;
  EncCardSignalToVideoInfo(signal, FALSE, &info);
  // Stops before the setting is filled in below, so an unsupported signal isn't passed on as a
  // capture size.
  if (!IsCurrentResolutionSupported(info)) return FALSE;

  GetVideoResolution(&index);
  // 640 x 480 stands in when no resolution is chosen, but it reaches the result only without a
  // signal; with one, the signal's own size is taken.
  const VideoSize chosen = index == kNone ? VideoSize{640, 480} : GetVideoResolutionSize(static_cast<int32_t>(index));
  // All three must be non-zero. A detected signal with no width or height yet is treated like no
  // signal.
  if (signal.wStatus && signal.wWidth && signal.wHeight) {
    pSetting->bSignalDetected = 1;
    pSetting->dwFramerate = signalRate;
    if (index == kNone) {
      pSetting->bScaled = 0;
      pSetting->dwWidth = signal.wWidth;
      pSetting->dwHeight = signal.wHeight;
    } else {
      pSetting->dwWidth = chosen.width;
      pSetting->dwHeight = chosen.height;
      // Scaling is flagged when either dimension differs: a 1920 x 1080 signal with 1280 x 720
      // chosen gives 1, equal sizes give 0.
      pSetting->bScaled = signal.wWidth == chosen.width && signal.wHeight == chosen.height ? 0 : 1;
    }
  } else {
    pSetting->bSignalDetected = 0;
    pSetting->bScaled = 0;
    pSetting->dwFramerate = 0;
    pSetting->dwWidth = chosen.width;
    pSetting->dwHeight = chosen.height;
  }
  // A missing signal isn't a failure; callers must look at bSignalDetected to tell the two cases
  // apart.
  return TRUE;
}

HRESULT CCapDeviceK05::SetCaptureAlgorithm() { return SetEncCardCaptureAlgorithm(u"CCapDeviceK05"); }

LONG CCapDeviceK05::Run(LONG dwRunMode) {
  const LONG result = CCaptureDeviceGraph::Run(dwRunMode);
  // Applied after each successful start, including the restart in ReapplyHwEncoderSettings. Its
  // result is dropped, so a refused algorithm doesn't turn a running graph into an error.
  if (result == CAP_EC_SUCCESS) SetCaptureAlgorithm();
  return result;
}

// ---- CCapDeviceK25B ---------------------------------------------------------

CCapDeviceK25B::CCapDeviceK25B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK05(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 15;
  ReplaceCardInfo(m_pCardInfo, 26);
}

void CCapDeviceK25B::InitCapabilityTable() {
  FillCapabilityTable(kSource5Sources, std::size(kSource5Sources), kSource5Rates, std::size(kSource5Rates));
  m_dwVideoSource = 5;
}

// The board has a single input, so the store form replaces the K05's routing form.
LONG CCapDeviceK25B::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceStoreForm(dwVideoSource); }

LONG CCapDeviceK25B::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

// Overrides the K05's colour controls, which would otherwise be offered for source 5 too, as only
// source 3 is refused there.
LONG CCapDeviceK25B::SetVideoProcAmp(DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK25B::GetVideoProcAmp(DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

BOOL CCapDeviceK25B::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  return GetCaptureVideoInfoSDDigitalForm(pSetting);
}

HRESULT CCapDeviceK25B::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{5, PhysConn_Video_SerialDigital}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

// ---- CCapDeviceK18B ---------------------------------------------------------

CCapDeviceK18B::CCapDeviceK18B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK05(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 27);
}

void CCapDeviceK18B::InitCapabilityTable() {
  FillCapabilityTable(kK18BSources, std::size(kK18BSources), kK18BRates, std::size(kK18BRates));
  m_dwVideoSource = 3;
}

LONG CCapDeviceK18B::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceStoreForm(dwVideoSource); }

HRESULT CCapDeviceK18B::RouteCrossbar(DWORD dwVideoSource) {
  HRESULT hr = CCapDeviceK05::RouteCrossbar(dwVideoSource);
  // Only source 3 with the line input chosen needs the extra step. In all other cases, a failure
  // included, the K05's result is returned as it is.
  if (FAILED(hr) || dwVideoSource != 3 || m_CapSourceSetting[3].dwAudioSource != 0x10) return hr;
  // The line input's audio in place of the embedded audio.
  return RouteCrossbarAudioFrom(PhysConn_Audio_Line);
}

// ---- CCapDeviceK22_SN -------------------------------------------------------

CCapDeviceK22_SN::CCapDeviceK22_SN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK05(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 36);
}

void CCapDeviceK22_SN::InitCapabilityTable() {
  FillCapabilityTable(kSource5Sources, std::size(kSource5Sources), kSource5Rates, std::size(kSource5Rates));
  m_dwVideoSource = 5;
}

// The K25B's routing: source 5 on the serial digital input.
HRESULT CCapDeviceK22_SN::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{5, PhysConn_Video_SerialDigital}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

// ---- CCapDeviceK22_HN -------------------------------------------------------

CCapDeviceK22_HN::CCapDeviceK22_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK22_SN(hWnd, dwDeviceIndex, dwCaptureType) {
  // Runs after the K22_SN's constructor and replaces its card id 36.
  ReplaceCardInfo(m_pCardInfo, 38);
}

void CCapDeviceK22_HN::InitCapabilityTable() {
  FillCapabilityTable(kK22HNSources, std::size(kK22HNSources), kEmbeddedOnlyRates, std::size(kEmbeddedOnlyRates));
  // Back to the digital source 3, where the parent class starts on source 5; the routing table
  // below has to match.
  m_dwVideoSource = 3;
}

LONG CCapDeviceK22_HN::StartStreaming() {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK22_HN] [StartStreaming] [ENTER] ");
  // Adds only the log line; the streaming itself is the inherited one.
  return CCapDeviceK22_SN::StartStreaming();
}

BOOL CCapDeviceK22_HN::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  // Takes the stored form in place of the K05's automatic reading of the signal record.
  return GetStoredCaptureVideoInfo(pSetting);
}

HRESULT CCapDeviceK22_HN::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  // Same steps as the K05; the name passed along only makes the log lines show this class.
  return SetPlanarVideoResolution(setting, u"CCapDeviceK22_HN");
}

HRESULT CCapDeviceK22_HN::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{3, PhysConn_Video_SerialDigital}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

// ---- CCapDeviceK27_H --------------------------------------------------------

CCapDeviceK27_H::CCapDeviceK27_H(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK05(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 43);
}

void CCapDeviceK27_H::InitCapabilityTable() {
  FillCapabilityTable(kK27HSources, std::size(kK27HSources), kEmbeddedOnlyRates, std::size(kEmbeddedOnlyRates));
  m_dwVideoSource = 3;
}

// No crossbar and no device opening: the capture filter alone.
BOOL CCapDeviceK27_H::InitCaptureDevice() { return SUCCEEDED(LoadVideoCaptureFilter()); }

// Reports success for any source, so callers that route before going on aren't stopped by the
// absent crossbar.
HRESULT CCapDeviceK27_H::RouteCrossbar(DWORD) { return S_OK; }

}  // namespace VelkCapAPI
