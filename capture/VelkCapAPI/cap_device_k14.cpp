// CCapDeviceK14 (device type id 20) and CCapDeviceK29B (28).
#include "cap_device_k14.h"
#include "cap_device_sources.h"

#include <iterator>

#include "cap_log_file.h"

namespace VelkCapAPI {

namespace {

constexpr DWORD kAutomatic = 0x10000000;
constexpr DWORD kDigitalSource = 3;
// The component input's analog audio, as a mask bit and as the dwAudioSource value tested in
// RouteCrossbar.
constexpr DWORD kComponentAudio = 0x4;

// The fourth value is the mask of permitted audio sources: 0xC for source 3 is its own 0x8 and the
// component input's 0x4. It starts with 0x8.
const CCaptureDeviceGraph::SourceCapability kK14Sources[] = {
    {2, 2, 0, 0x4, 3, 1, 2, 0x4, 0x4, 4},
    {3, 2, 0, 0xC, 3, 1, 0, 0x8, 0x8, kAutomatic},
};
const CCaptureDeviceGraph::AudioRateMask kK14Rates[] = {{0x4, 4}, {0x8, kAutomatic | 7}};

// Each digital source lists its own audio and the three analog ones 0x1, 0x2 and 0x10: 0x1B adds
// 0x8 for source 3, 0x33 adds 0x20 for source 5, and 0x93 adds 0x80 for source 7. RouteCrossbar
// tests for the same three analog bits.
const CCaptureDeviceGraph::SourceCapability kK29BSources[] = {
    {0, 2, 0, 0x1, 3, 1, 7, 0x1, 0x1, 4},          {1, 2, 0, 0x2, 3, 1, 7, 0x2, 0x2, 4},
    {3, 2, 0, 0x1B, 3, 1, 7, 0x8, 0x8, kAutomatic}, {4, 2, 0, 0x10, 3, 1, 7, 0x10, 0x10, 4},
    {5, 2, 0, 0x33, 3, 1, 7, 0x20, 0x20, 4},        {7, 2, 0, 0x93, 3, 1, 7, 0x80, 0x80, kAutomatic},
};
const CCaptureDeviceGraph::AudioRateMask kK29BRates[] = {{0x1, 4}, {0x2, 4},  {0x8, kAutomatic | 7},
                                                         {0x10, 4}, {0x20, 4}, {0x80, kAutomatic | 7}};
constexpr DWORD kK29BInitialSource = 7;
constexpr DWORD kK29BInitialRate = 6000;

}  // namespace

CCapDeviceK14::CCapDeviceK14(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 13;
  model_sources::ReplaceCardInfo(m_pCardInfo, 20);
}

void CCapDeviceK14::InitCapabilityTable() {
  FillCapabilityTable(kK14Sources, std::size(kK14Sources), kK14Rates, std::size(kK14Rates));
  m_dwVideoSource = kDigitalSource;
}

LONG CCapDeviceK14::Run(LONG dwRunMode) {
  LONG result = CCaptureDeviceGraph::Run(dwRunMode);
  if (result != CAP_EC_SUCCESS) return result;
  // The result is dropped, so a failure here does not turn a started run into an error. A failed
  // run has already returned above and does not get this far.
  SetCaptureAlgorithm();
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK14::SetVideoSource(DWORD dwVideoSource) {
  LONG result = CheckVideoSourceIndex(dwVideoSource);
  if (result != CAP_EC_SUCCESS) return result;
  if (dwVideoSource != m_dwVideoSource) {
    // The new source is stored only after its route has succeeded, so a failure leaves
    // m_dwVideoSource at the old one. Choosing the current source again skips the routing and
    // succeeds.
    if (FAILED(RouteCrossbar(dwVideoSource))) return CAP_EC_UNKNOWN_ERROR;
    m_dwVideoSource = dwVideoSource;
  }
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK14::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetOffsetVideoProcAmp(dwProperty, dwValue);
}

LONG CCapDeviceK14::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetOffsetVideoProcAmp(dwProperty, pdwValue);
}

LONG CCapDeviceK14::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  // Source 7 has no row in the K14 table; it is there for the K29B, whose table lists it.
  if (m_dwVideoSource != kDigitalSource && m_dwVideoSource != 7) return CAP_EC_UNSUPPORTED;
  return GetEncCardEmbeddedSamplingRate(pdwSamplingRate);
}

LONG CCapDeviceK14::GetVideoInfo(VideoInfo* pVideoInfo) { return GetEncCardVideoInfo(pVideoInfo); }

LONG CCapDeviceK14::GetSignalPresence(BOOL* pbSignal) { return GetEncCardSignalPresence(pbSignal); }

LONG CCapDeviceK14::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK14::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

HRESULT CCapDeviceK14::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{2, PhysConn_Video_YRYBY}, {3, PhysConn_Video_SerialDigital}};
  // The source's own route is made first and the component audio laid over it. With source 3 and
  // audio source 0x4 two calls are made; if the second fails its error is returned, though the
  // first route has been made.
  HRESULT hr = RouteCrossbarByInputs(dwVideoSource, kInputs);
  if (FAILED(hr)) return hr;
  // The digital video with the component input's analog audio.
  if (dwVideoSource == kDigitalSource && m_CapSourceSetting[kDigitalSource].dwAudioSource == kComponentAudio &&
      FAILED(hr = RouteCrossbarAudioFrom(PhysConn_Video_YRYBY)))
    return hr;
  return CAP_EC_SUCCESS;
}

HRESULT CCapDeviceK14::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  return SetExactYuy2Format(setting, u"CCapDeviceK14");
}

HRESULT CCapDeviceK14::SetCaptureAlgorithm() { return SetEncCardCaptureAlgorithm(nullptr); }

// ---- K29B -----------------------------------------------------------------

CCapDeviceK29B::CCapDeviceK29B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK14(hWnd, dwDeviceIndex, dwCaptureType) {
  // The K14 constructor has run by now and put the information of id 20 in place; this replaces
  // it.
  model_sources::ReplaceCardInfo(m_pCardInfo, 28);
}

void CCapDeviceK29B::InitCapabilityTable() {
  FillCapabilityTable(kK29BSources, std::size(kK29BSources), kK29BRates, std::size(kK29BRates));
  m_dwVideoSource = kK29BInitialSource;
  // In hundredths of a frame per second, so 60 per second.
  m_dwFrameRate = kK29BInitialRate;
}

LONG CCapDeviceK29B::SetVideoResolution(DWORD dwVideoResolution) {
  // The 1 is the version that SetVideoResolutionEx demands, and the zeros leave bCustom off, so
  // both of its checks on the structure pass.
  VideoResolutionInfo info = {1, dwVideoResolution, 0, 0, 0};
  return SetVideoResolutionEx(&info);
}

LONG CCapDeviceK29B::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  // A size can be changed only while nothing runs, and this is tested before the argument, so a
  // null pointer during a run gives the state error.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pVideoResolution || pVideoResolution->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // The structure can carry a custom size, but this board takes only the numbered resolutions.
  if (pVideoResolution->bCustom) return CAP_EC_UNSUPPORTED;
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  const VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(pVideoResolution->dwVideoResolution));
  // Support is asked for the current source, so a resolution accepted on one input may be refused
  // on another.
  if (!m_pCardInfo->IsVideoResolutionSupported(static_cast<int32_t>(m_dwVideoSource), size))
    return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting;
  // The whole setting is read, one member replaced and the whole written back, so that the
  // source's other values, such as its audio source, survive the change.
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  setting.VideoResolution = *pVideoResolution;
  return SetCapVideoSourceSetting(m_dwVideoSource, setting);
}

LONG CCapDeviceK29B::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetScaledVideoProcAmp(dwProperty, dwValue, u"CCapDeviceK29B");
}

LONG CCapDeviceK29B::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetScaledVideoProcAmp(dwProperty, pdwValue, u"CCapDeviceK29B");
}

LONG CCapDeviceK29B::SetVideoInputFrameRate(DWORD dwFrameRate) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK29B] [SetVideoInputFrameRate] [ENTER]");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK29B] [SetVideoInputFrameRate] [Input Value] dwFrameRate = %d",
           dwFrameRate);
  LONG result = SetRangeVideoInputFrameRate(dwFrameRate);
  // The exit line is written on success alone; an ENTER in the log without its EXIT means that the
  // rate was refused.
  if (result == CAP_EC_SUCCESS) WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK29B] [SetVideoInputFrameRate] [EXIT]");
  return result;
}

LONG CCapDeviceK29B::GetVideoInputFrameRate(DWORD* pdwFrameRate) {
  if (!pdwFrameRate) return CAP_EC_INVALID_PARAM;
  *pdwFrameRate = m_dwFrameRate;
  return CAP_EC_SUCCESS;
}

HRESULT CCapDeviceK29B::RouteCrossbar(DWORD dwVideoSource) {
  // Source 5 is the one row with fixed pins, 4 for the video and 7 as the related audio pin; the
  // others are found by connector type. Sources 3 and 7 share one connector type.
  static const CrossbarPinInput kInputs[] = {{0, PhysConn_Video_Composite, 0, 0},
                                             {1, PhysConn_Video_SVideo, 0, 0},
                                             {3, PhysConn_Video_SerialDigital, 0, 0},
                                             {7, PhysConn_Video_SerialDigital, 0, 0},
                                             {4, PhysConn_Video_RGB, 0, 0},
                                             {5, 0, 4, 7}};
  HRESULT hr = RouteCrossbarByPins(dwVideoSource, kInputs, std::size(kInputs), u"CCapDeviceK29B");
  if (FAILED(hr)) return hr;
  // The digital inputs with the composite connector's analog audio.
  const DWORD audio = dwVideoSource < kVideoSources ? m_CapSourceSetting[dwVideoSource].dwAudioSource : 0;
  // All three analog choices lead to the composite connector's audio. Source 5 with audio 0x20
  // keeps its related pin 7, while with 0x2 its audio is moved. A source number outside the
  // settings array has been given audio 0 above, which matches none of them.
  if ((dwVideoSource == 3 || dwVideoSource == 5 || dwVideoSource == 7) && (audio == 0x1 || audio == 0x2 || audio == 0x10) &&
      FAILED(hr = RouteCrossbarAudioFrom(PhysConn_Video_Composite)))
    return hr;
  return CAP_EC_SUCCESS;
}

HRESULT CCapDeviceK29B::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  static const MediaTypeLog kLog = {u"[CCapDeviceK29B] [ActualSetVideoResolution]", u"[Value]", FALSE};
  return ActualSetRangeVideoResolution(setting, TRUE, kLog);
}

BOOL CCapDeviceK29B::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) { return GetStoredCaptureVideoInfo(pSetting); }

}  // namespace VelkCapAPI
