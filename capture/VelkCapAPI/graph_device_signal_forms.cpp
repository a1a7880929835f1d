// Forms of the VGA and SD models: the capture setting led by the input
// signal (K03, K03X, K12) and the capture setting of the SD-only digital
// cards (K10, K25B).
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

constexpr DWORD kNone = static_cast<DWORD>(-1);

// The capture rate of a signal's rate on the VGA cards: computer sizes the
// card takes at fixed rates, and 1080-line signals above 30 frames halved.
DWORD VgaCaptureFrameRate(const VideoInfo& signal, BOOL bHalve5994) {
  const DWORD w = signal.dwWidth, h = signal.dwHeight, rate = signal.dwFramerate;
  if ((w == 1280 && h == 1024) || (w == 1440 && h == 900)) return 5000;
  if (w == 1680 && h == 1050) return 3500;
  if (w == 1920 && h == 1080) {
    if (rate == 5000 || rate == 6000) return rate / 2;
    if (bHalve5994 && rate == 5994) return 2997;
  }
  return rate;
}

}  // namespace

BOOL CCaptureDeviceGraph::GetChosenCaptureSetting(CaptureDeviceSetting* pSetting, BOOL* pbDecided, DWORD* pdwFormat,
                                                  DWORD* pdwIndex) {
  *pbDecided = TRUE;
  *pdwFormat = *pdwIndex = kNone;
  if (!pSetting) return FALSE;
  if (m_CaptureSetting.dwWidth != 0) {
    *pSetting = m_CaptureSetting;
    return TRUE;
  }
  GetVideoFormat(pdwFormat);
  GetVideoResolution(pdwIndex);
  if (*pdwFormat == kNone || *pdwIndex == kNone) {
    *pbDecided = FALSE;
    return FALSE;
  }
  // Standard and size both chosen: the card's rate for them.
  if (!m_pCardInfo) return FALSE;
  DWORD inputRate = 0;
  GetVideoInputFrameRate(&inputRate);
  const VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(*pdwIndex));
  const int32_t rate =
      m_pCardInfo->GetActualFrameRate(static_cast<int32_t>(m_dwVideoSource), size, static_cast<int32_t>(inputRate));
  // A size or a rate the card does not know gives no setting.
  if (!size.width || !size.height || rate < 0) return FALSE;
  pSetting->dwVideoFormat = *pdwFormat;
  pSetting->dwWidth = size.width;
  pSetting->dwHeight = size.height;
  pSetting->dwFramerate = static_cast<DWORD>(rate);
  return TRUE;
}

BOOL CCaptureDeviceGraph::GetCaptureVideoInfoSignalForm(CaptureDeviceSetting* pSetting, BOOL bHalve5994,
                                                        BOOL bSignalVideoFormat) {
  BOOL decided = TRUE;
  DWORD format = kNone, index = kNone;
  const BOOL result = GetChosenCaptureSetting(pSetting, &decided, &format, &index);
  if (decided) return result;

  VideoInfo signal = {};
  signal.dwVersion = 2;
  if (GetVideoInfo(&signal) != CAP_EC_SUCCESS) return FALSE;
  if (!IsCurrentResolutionSupported(signal)) return FALSE;
  const VideoSize chosen = index == kNone ? VideoSize{} : GetVideoResolutionSize(static_cast<int32_t>(index));
  if (index != kNone && (!chosen.width || !chosen.height)) return FALSE;

  if (!signal.dwWidth || !signal.dwHeight) {
    pSetting->bSignalDetected = 0;
    pSetting->bScaled = 0;
    pSetting->dwFramerate = 0;
    pSetting->dwWidth = index == kNone ? 640 : chosen.width;
    pSetting->dwHeight = index == kNone ? 480 : chosen.height;
    if (bSignalVideoFormat) pSetting->dwVideoFormat = format == kNone ? 0 : format;
    return TRUE;
  }
  pSetting->bSignalDetected = 1;
  pSetting->dwFramerate = VgaCaptureFrameRate(signal, bHalve5994);
  if (index == kNone) {
    pSetting->bScaled = 0;
    pSetting->dwWidth = signal.dwWidth;
    pSetting->dwHeight = signal.dwHeight;
  } else {
    pSetting->dwWidth = chosen.width;
    pSetting->dwHeight = chosen.height;
    pSetting->bScaled = signal.dwWidth == chosen.width && signal.dwHeight == chosen.height ? 0 : 1;
  }
  if (bSignalVideoFormat) pSetting->dwVideoFormat = format == kNone ? (signal.dwFormat ? 1 : 0) : format;
  return TRUE;
}

BOOL CCaptureDeviceGraph::GetCaptureVideoInfoSDDigitalForm(CaptureDeviceSetting* pSetting) {
  if (!pSetting) return FALSE;
  if (m_CaptureSetting.dwWidth != 0) {
    *pSetting = m_CaptureSetting;
    return TRUE;
  }
  if (!CCaptureDeviceGraph::GetCaptureVideoInfo(pSetting)) return FALSE;
  if (pSetting->dwWidth == 640 && pSetting->dwHeight == 480) pSetting->dwWidth = 720;
  return TRUE;
}

}  // namespace VelkCapAPI
