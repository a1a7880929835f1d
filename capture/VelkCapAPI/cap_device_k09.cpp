// CCapDeviceK09, CCapDeviceK04B and CCapDeviceK23_A.
#include "cap_device_k09.h"
#include "cap_device_sources.h"

namespace VelkCapAPI {

namespace {

// Covers three single-input SD cards built on one base, the K09, which stores the source without
// routing and passes colour values on with an offset of 0. The K04B narrows it to one standard and
// works out its own capture setting; the K23_A makes a change of standard also set resolution and
// input rate. Card information and resolution row are replaced step by step as the constructors
// run.
constexpr DWORD kNone = static_cast<DWORD>(-1);
// Indexes of the resolution table past the last one.
constexpr DWORD kResolutionIndexes = 56;
constexpr DWORD kSquarePal = 41;  // 768 x 576

const CCaptureDeviceGraph::SourceCapability kK09Source = {0, 1, 0, 0x1, 3, 1, 0, 0x1, 0x1, 4};
// The fifth value is 2 where the K09 has 3 for both standards, in step with SetVideoFormat, which
// takes only format 1.
const CCaptureDeviceGraph::SourceCapability kK04BSource = {0, 1, 0, 0x1, 2, 2, kSquarePal, 0x1, 0x1, 4};
const CCaptureDeviceGraph::AudioRateMask kRate = {0x1, 4};

}  // namespace

// ---- K09 ------------------------------------------------------------------

CCapDeviceK09::CCapDeviceK09(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(12, 7);
}

// Runs first with the K09's own values and again from a subclass constructor, so the last call
// decides both card information and row.
void CCapDeviceK09::ReplaceCardInfo(int32_t lCardInfoId, DWORD dwResolutionRow) {
  m_dwResolutionTableIndex = dwResolutionRow;
  model_sources::ReplaceCardInfo(m_pCardInfo, lCardInfoId);
}

void CCapDeviceK09::InitCapabilityTable() {
  FillCapabilityTable(&kK09Source, 1, &kRate, 1);
  m_dwVideoSource = 0;
}

LONG CCapDeviceK09::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceStoreForm(dwVideoSource);
}

LONG CCapDeviceK09::GetEmbeddedAudioSamplingRate(DWORD*) {
  return CAP_EC_UNSUPPORTED;
}

LONG CCapDeviceK09::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  // The getter must use the same offset as this setter, or a value would read back shifted.
  return SetProcAmpOffsetForm(dwProperty, dwValue, 0, kNoRefusedSource);
}

LONG CCapDeviceK09::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetProcAmpOffsetForm(dwProperty, pdwValue, 0, kNoRefusedSource);
}

BOOL CCapDeviceK09::InitCaptureDevice() {
  // SUCCEEDED is needed because S_OK is 0 and would read as FALSE if returned directly.
  return SUCCEEDED(LoadVideoCaptureFilter());
}

// ---- K04B -----------------------------------------------------------------

CCapDeviceK04B::CCapDeviceK04B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK09(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(16, 10);
}

void CCapDeviceK04B::InitCapabilityTable() {
  FillCapabilityTable(&kK04BSource, 1, &kRate, 1);
  m_dwVideoSource = 0;
}

LONG CCapDeviceK04B::SetVideoFormat(DWORD dwVideoFormat) {
  // The 50-Hz standard only.
  if (dwVideoFormat != 1) return CAP_EC_UNSUPPORTED;
  return CCaptureDeviceGraph::SetVideoFormat(dwVideoFormat);
}

LONG CCapDeviceK04B::GetVideoFormat(DWORD* pdwVideoFormat) {
  if (!pdwVideoFormat) return CAP_EC_INVALID_PARAM;
  *pdwVideoFormat = 1;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK04B::GetVideoInfo(VideoInfo*) {
  return CAP_EC_UNSUPPORTED;
}

BOOL CCapDeviceK04B::IsVideoResolutionSupported(DWORD dwVideoResolution) {
  // The bound comes before the table lookup: 55 is the last index let through, and kNone is
  // refused here.
  if (dwVideoResolution >= kResolutionIndexes) return FALSE;
  return HasResolutionTableEntry(dwVideoResolution);
}

BOOL CCapDeviceK04B::IsVideoResolutionSupportedEx(DWORD dwVideoResolution, VideoInfo) {
  // No index at all is accepted, since GetCaptureVideoInfo then falls back to 768 x 576.
  if (dwVideoResolution == kNone) return TRUE;
  return IsVideoResolutionSupported(dwVideoResolution);
}

BOOL CCapDeviceK04B::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  if (!pSetting) return FALSE;
  // A width other than 0 marks a setting already made, which is returned whole.
  if (m_CaptureSetting.dwWidth != 0) {
    *pSetting = m_CaptureSetting;
    return TRUE;
  }
  VideoInfo none = {};
  none.dwVersion = 2;
  if (!IsCurrentResolutionSupported(none)) return FALSE;
  // Preset because the call's result is not looked at; if no index is written, the square-pixel
  // size applies.
  DWORD index = kNone;
  GetVideoResolution(&index);
  const VideoSize size = index == kNone ? VideoSize{768, 576} : GetVideoResolutionSize(static_cast<int32_t>(index));
  if (!size.width || !size.height) return FALSE;
  pSetting->dwWidth = size.width;
  pSetting->dwHeight = size.height;
  pSetting->bScaled = 0;
  pSetting->dwVideoFormat = 1;
  // Rates are in hundredths of a frame: 2500 is 25 frames a second.
  pSetting->dwFramerate = 2500;
  return TRUE;
}

// ---- K23_A ----------------------------------------------------------------

CCapDeviceK23_A::CCapDeviceK23_A(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK09(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(39, 7);
}

LONG CCapDeviceK23_A::SetVideoFormat(DWORD dwVideoFormat) {
  LONG result = CCaptureDeviceGraph::SetVideoFormat(dwVideoFormat);
  // Resolution and rate follow only a standard the base class accepted. Format 0 brings index 2
  // and 2997, format 1 index 4 and 2500.
  if (result != CAP_EC_SUCCESS || (dwVideoFormat != 0 && dwVideoFormat != 1)) return result;
  // The standard's own SD size and rate; their answers leave the result.
  VideoResolutionInfo resolution = {1, dwVideoFormat == 0 ? 2u : 4u, 0, 0, 0};
  SetVideoResolutionEx(&resolution);
  SetVideoInputFrameRate(dwVideoFormat == 0 ? 2997 : 2500);
  return result;
}

}  // namespace VelkCapAPI
