// CCapDeviceK19_MN_4K (device type ids 29, 35) and CCapDeviceK19_MN_Analog
// (32, 33).
#include <iterator>

#include "cap_device_k19.h"
#include "cap_device_sources.h"

namespace VelkCapAPI {

namespace {

// Describes two device classes, one with a single digital input and one with three analog inputs,
// as tables plus thin calls into shared base class helpers. InitCapabilityTable loads a class's
// tables, resets the stored resolutions and picks the starting source from the capture type. Later
// operations depend on that source and on the stored settings. The digital class reports fixed
// ranges for size and frame rate and refuses timer, sampling-position and phase calls; the analog
// class passes position and phase on to the VGA helpers for source 2.
constexpr DWORD kAutomatic = 0x10000000;
constexpr DWORD kDigitalSource = 3;
constexpr DWORD kVgaSource = 2;

// Not offered to an object of capture type 1.
const CCaptureDeviceGraph::SourceCapability k4kSources[] = {
    {kDigitalSource, 2, 1, 0x8, 3, 1, 0, 0x8, 0x8, kAutomatic},
};
// The first value is the source as a bit, 1 << 3 = 0x8, and matches the masks in the source row
// above. The second joins the automatic flag with the three lowest bits, giving 0x10000007; the
// flag sits far above them, so the two parts don't collide.
const CCaptureDeviceGraph::AudioRateMask k4kRates[] = {{0x8, kAutomatic | 7}};

// Sources 0 and 1 (group 1) not for capture type 2, source 2 (group 2) not
// for capture type 1.
const CCaptureDeviceGraph::SourceCapability kAnalogSources[] = {
    {0, 1, 2, 0x1, 3, 1, 0, 0x1, 0x1, 4},
    {1, 1, 2, 0x2, 3, 1, 0, 0x2, 0x2, 4},
    {2, 2, 1, 0x4, 3, 1, 0, 0x4, 0x4, 4},
};
// One row per analog source, keyed by 1 << source: source 0 is 0x1, source 1 is 0x2, source 2 is
// 0x4. A source added above needs its own row here with the matching bit.
const CCaptureDeviceGraph::AudioRateMask kAnalogRates[] = {{0x1, 4}, {0x2, 4}, {0x4, 4}};

}  // namespace

// ---- K19_MN_4K ----------------------------------------------------------------

CCapDeviceK19_MN_4K::CCapDeviceK19_MN_4K(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  model_sources::ReplaceCardInfo(m_pCardInfo, 29);
}

void CCapDeviceK19_MN_4K::InitCapabilityTable() {
  FillCapabilityTable(k4kSources, std::size(k4kSources), k4kRates, std::size(k4kRates));
  // The stored size starts as a version-0 record of 640 x 480.
  VideoResolutionInfo& resolution = m_CapSourceSetting[kDigitalSource].VideoResolution;
  // Written after the table is filled, so this record has the last word on the stored size,
  // whatever the filling left there. 640 x 480 is also the lower end of the range that
  // GetVideoResolutionRangeSupported reports.
  resolution = VideoResolutionInfo{0, 0, FALSE, 640, 480};
  // The digital input is not offered to capture type 1, so such an object starts on source 0,
  // which has no row in the table. GetEmbeddedAudioSamplingRate then answers CAP_EC_UNSUPPORTED.
  m_dwVideoSource = m_dwCaptureType == 1 ? 0 : kDigitalSource;
  // In hundredths of a frame per second, so 3000 is 30. GetVideoInputFrameRate returns this number
  // until something stores another.
  m_dwFrameRate = 3000;
}

// The only input is routed when the device filters are loaded.
LONG CCapDeviceK19_MN_4K::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceStoreForm(dwVideoSource); }

LONG CCapDeviceK19_MN_4K::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  return SetRangeVideoResolutionEx(pVideoResolution);
}

LONG CCapDeviceK19_MN_4K::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetOffsetVideoProcAmp(dwProperty, dwValue);
}

LONG CCapDeviceK19_MN_4K::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetOffsetVideoProcAmp(dwProperty, pdwValue);
}

// The driver's rate, limited to the three rates the recordings take.
LONG CCapDeviceK19_MN_4K::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  if (m_dwVideoSource != kDigitalSource) return CAP_EC_UNSUPPORTED;
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  DWORD rate = 0;
  // A failed query returns before the caller's variable is written, unlike the K17_HN version,
  // which writes it first. After a successful query, a rate outside the three, for example 96000,
  // is reported as 48000.
  if (FAILED(GetDeviceAudioSamplingRate(2, 0, &rate))) return CAP_EC_UNKNOWN_ERROR;
  *pdwSamplingRate = (rate == 32000 || rate == 44100 || rate == 48000) ? rate : 48000;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK19_MN_4K::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_4K::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_4K::SetSamplingPosition(DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_4K::GetSamplingPosition(DWORD, DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_4K::SetPhase(DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_4K::GetPhase(DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_4K::GetVideoInputFrameRateSupported(DWORD*, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK19_MN_4K::SetVideoInputFrameRate(DWORD dwFrameRate) {
  return SetRangeVideoInputFrameRate(dwFrameRate);
}

LONG CCapDeviceK19_MN_4K::GetVideoInputFrameRate(DWORD* pdwFrameRate) {
  // What follows is the stored rate, not a measurement of the incoming signal.
  if (!pdwFrameRate) return CAP_EC_INVALID_PARAM;
  *pdwFrameRate = m_dwFrameRate;
  return CAP_EC_SUCCESS;
}

// The processor's output rate is its own unless the application chose one,
// and it keeps its time stamps as it makes them.
HRESULT CCapDeviceK19_MN_4K::LoadVideoProcessor() { return LoadVideoProcessorSteps(FALSE, FALSE); }

HRESULT CCapDeviceK19_MN_4K::RouteCrossbar(DWORD dwVideoSource) {
  // Pairs the source number with the crossbar's physical connector type. A further input would
  // need a row here as well as in the capability table.
  static constexpr CrossbarInput kInputs[] = {{kDigitalSource, PhysConn_Video_SerialDigital}};
  HRESULT hr = RouteCrossbarByInputs(dwVideoSource, kInputs);
  // Failures pass through unchanged, while other success codes such as S_FALSE become S_OK, so a
  // caller may compare with S_OK directly.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCapDeviceK19_MN_4K::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  static const MediaTypeLog kLog = {u"[CCapDeviceK19_MN_4K] [ActualSetVideoResolution]", u"[Value]", FALSE};
  return ActualSetRangeVideoResolution(setting, FALSE, kLog);
}

BOOL CCapDeviceK19_MN_4K::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  return GetStoredCaptureVideoInfo(pSetting);
}

LONG CCapDeviceK19_MN_4K::GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD, ResolutionRangeInfo* pInfo) {
  // The null test must come first because the next one reads through the pointer. The caller has
  // to set dwVersion to 1 beforehand. A wrong source is treated as a bad parameter, not as an
  // unsupported operation, and the record stays untouched on refusal.
  if (!pInfo || pInfo->dwVersion != 1 || dwVideoSource != kDigitalSource) return CAP_EC_INVALID_PARAM;
  pInfo->bRange = 1;
  pInfo->dwWidthMin = 640;
  pInfo->dwWidthMax = 3840;
  pInfo->dwHeightMin = 480;
  pInfo->dwHeightMax = 2160;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK19_MN_4K::GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD, DWORD, DWORD,
                                                               FrameRateRangeInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1 || dwVideoSource != kDigitalSource) return CAP_EC_INVALID_PARAM;
  pInfo->bRange = 1;
  // Hundredths of a frame per second again: 500 is 5 and 6000 is 60. The starting rate of 3000
  // lies inside this range. The limits are constants, so the format and resolution arguments don't
  // affect them.
  pInfo->dwFramerateMin = 500;
  pInfo->dwFramerateMax = 6000;
  return CAP_EC_SUCCESS;
}

// ---- K19_MN_Analog --------------------------------------------------------------

CCapDeviceK19_MN_Analog::CCapDeviceK19_MN_Analog(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  model_sources::ReplaceCardInfo(m_pCardInfo, 0x10003);
}

void CCapDeviceK19_MN_Analog::InitCapabilityTable() {
  FillCapabilityTable(kAnalogSources, std::size(kAnalogSources), kAnalogRates, std::size(kAnalogRates));
  // Indexes by the source number in the row, not by the row's position, so the rows may be
  // reordered. Only the version is reset; the rest of each record stays as the filling left it.
  for (const auto& source : kAnalogSources) m_CapSourceSetting[source.dwVideoSource].VideoResolution.dwVersion = 0;
  // Follows the exclusions in the source table: capture type 2 may not use sources 0 and 1 and so
  // starts on source 2, while the other types start on source 0. Type 1 could not start on source
  // 2.
  m_dwVideoSource = m_dwCaptureType == 2 ? kVgaSource : 0;
}

LONG CCapDeviceK19_MN_Analog::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceGroupForm(dwVideoSource); }

// Answers on source 3 only, which this part does not have.
LONG CCapDeviceK19_MN_Analog::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  return GetChannelStatusSamplingRate(pdwSamplingRate, TRUE);
}

LONG CCapDeviceK19_MN_Analog::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK19_MN_Analog::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK19_MN_Analog::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  // The position type is first turned into a key, so horizontal or vertical handling stays out of
  // this method. Reading uses the same translation, which keeps a value set here and one read back
  // on the same key.
  return SetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValue);
}

LONG CCapDeviceK19_MN_Analog::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValueType, pdwValue);
}

// Phase takes the same route as the sampling position but with one fixed key, since there is no
// type to translate.
LONG CCapDeviceK19_MN_Analog::SetPhase(DWORD dwValue) { return SetVgaValue(kVgaSource, kVgaPhaseKey, dwValue); }

LONG CCapDeviceK19_MN_Analog::GetPhase(DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, kVgaPhaseKey, dwValueType, pdwValue);
}

}  // namespace VelkCapAPI
