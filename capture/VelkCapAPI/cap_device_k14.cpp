// CCapDeviceK14 (device type id 20) and CCapDeviceK29B (28).
#include "cap_device_k14.h"

#include <iterator>

namespace VelkCapAPI {

namespace {

constexpr DWORD kAutomatic = 0x10000000;
constexpr DWORD kDigitalSource = 3;
constexpr DWORD kComponentAudio = 0x4;

const CCaptureDeviceGraph::SourceCapability kK14Sources[] = {
    {2, 2, 0, 0x4, 3, 1, 2, 0x4, 0x4, 4},
    {3, 2, 0, 0xC, 3, 1, 0, 0x8, 0x8, kAutomatic},
};
const CCaptureDeviceGraph::AudioRateMask kK14Rates[] = {{0x4, 4}, {0x8, kAutomatic | 7}};

}  // namespace

CCapDeviceK14::CCapDeviceK14(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 13;
  delete m_pCardInfo;
  m_pCardInfo = CreateCardInfo(20);
}

void CCapDeviceK14::InitCapabilityTable() {
  FillCapabilityTable(kK14Sources, std::size(kK14Sources), kK14Rates, std::size(kK14Rates));
  m_dwVideoSource = kDigitalSource;
}

LONG CCapDeviceK14::Run(LONG dwRunMode) {
  LONG result = CCaptureDeviceGraph::Run(dwRunMode);
  if (result != CAP_EC_SUCCESS) return result;
  SetCaptureAlgorithm();
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK14::SetVideoSource(DWORD dwVideoSource) {
  LONG result = CheckVideoSourceIndex(dwVideoSource);
  if (result != CAP_EC_SUCCESS) return result;
  if (dwVideoSource != m_dwVideoSource) {
    if (FAILED(RouteCrossbar(dwVideoSource))) return CAP_EC_UNKNOWN_ERROR;
    m_dwVideoSource = dwVideoSource;
  }
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK14::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetProcAmpOffsetForm(dwProperty, dwValue, kProcAmpBrightnessAndHue, kDigitalSource);
}

LONG CCapDeviceK14::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetProcAmpOffsetForm(dwProperty, pdwValue, kProcAmpBrightnessAndHue, kDigitalSource);
}

LONG CCapDeviceK14::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  if (m_dwVideoSource != kDigitalSource && m_dwVideoSource != 7) return CAP_EC_UNSUPPORTED;
  return GetEncCardEmbeddedSamplingRate(pdwSamplingRate);
}

LONG CCapDeviceK14::GetVideoInfo(VideoInfo* pVideoInfo) { return GetEncCardVideoInfo(pVideoInfo); }

LONG CCapDeviceK14::GetSignalPresence(BOOL* pbSignal) { return GetEncCardSignalPresence(pbSignal); }

LONG CCapDeviceK14::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK14::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

HRESULT CCapDeviceK14::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{2, PhysConn_Video_YRYBY}, {3, PhysConn_Video_SerialDigital}};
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

}  // namespace VelkCapAPI
