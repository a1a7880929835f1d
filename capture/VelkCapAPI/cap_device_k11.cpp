// CCapDeviceK11 (device type id 23) and CCapDeviceK11B (24).
#include "cap_device_k11.h"
#include "cap_device_sources.h"

#include <iterator>

namespace VelkCapAPI {

namespace {

constexpr DWORD kAutomatic = 0x10000000;
constexpr DWORD kDigitalSource = 3;
// Serves both as a bit in the audio masks below and as the dwAudioSource value that RouteCrossbar
// compares against.
constexpr DWORD kRgbAudio = 0x10;

// The fourth value of a row is the mask of audio sources that the video source may take. Source 3
// may take 0x8 alone; source 4 has an empty mask and starts with audio source 0.
const CCaptureDeviceGraph::SourceCapability kK11Sources[] = {
    {3, 2, 0, 0x8, 3, 1, 0, 0x8, 0x8, kAutomatic},
    {4, 2, 0, 0, 3, 1, 0, 0, 0, 0},
};
const CCaptureDeviceGraph::AudioRateMask kK11Rates[] = {{0x8, kAutomatic | 7}};

// Source 3 has the mask 0x18 here, that is 0x8 | 0x10, and source 4 now carries audio 0x10 itself.
// Both bits have their row in kK11BRates.
const CCaptureDeviceGraph::SourceCapability kK11BSources[] = {
    {3, 2, 0, 0x18, 3, 1, 0, 0x8, 0x8, kAutomatic},
    {4, 2, 0, 0x10, 3, 1, 0, 0x10, 0x10, 4},
};
const CCaptureDeviceGraph::AudioRateMask kK11BRates[] = {{0x8, kAutomatic | 7}, {kRgbAudio, 4}};

}  // namespace

CCapDeviceK11::CCapDeviceK11(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  model_sources::ReplaceCardInfo(m_pCardInfo, 23);
}

void CCapDeviceK11::InitCapabilityTable() {
  FillCapabilityTable(kK11Sources, std::size(kK11Sources), kK11Rates, std::size(kK11Rates));
  // The starting source is one of the rows just filled in; a changed table has to keep it.
  m_dwVideoSource = kDigitalSource;
}

LONG CCapDeviceK11::Run(LONG dwRunMode) {
  LONG result = CCaptureDeviceGraph::Run(dwRunMode);
  if (result == CAP_EC_SUCCESS) SetCaptureAlgorithm();
  return result;
}

LONG CCapDeviceK11::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceRoutingForm(dwVideoSource); }

LONG CCapDeviceK11::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetOffsetVideoProcAmp(dwProperty, dwValue);
}

LONG CCapDeviceK11::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetOffsetVideoProcAmp(dwProperty, pdwValue);
}

LONG CCapDeviceK11::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  // The source is tested before the pointer is passed on, so on source 4 the answer is unsupported
  // whatever the pointer is.
  if (m_dwVideoSource != kDigitalSource) return CAP_EC_UNSUPPORTED;
  return GetEncCardEmbeddedSamplingRate(pdwSamplingRate);
}

LONG CCapDeviceK11::GetVideoInfo(VideoInfo* pVideoInfo) { return GetEncCardVideoInfo(pVideoInfo); }

LONG CCapDeviceK11::GetSignalPresence(BOOL* pbSignal) { return GetEncCardSignalPresence(pbSignal); }

LONG CCapDeviceK11::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK11::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

HRESULT CCapDeviceK11::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{3, PhysConn_Video_SerialDigital}, {4, PhysConn_Video_RGB}};
  // The general route comes first and the RGB audio is laid over it afterwards. Audio source 0x10
  // is a listed choice for source 3 only in the K11B table, 0x18 against 0x8 in K11's.
  HRESULT hr = RouteCrossbarByInputs(dwVideoSource, kInputs);
  if (FAILED(hr)) return hr;
  // The digital video with the RGB connector's audio.
  if (dwVideoSource == kDigitalSource && m_CapSourceSetting[kDigitalSource].dwAudioSource == kRgbAudio)
    return RouteCrossbarAudioFrom(PhysConn_Video_RGB);
  return S_OK;
}

HRESULT CCapDeviceK11::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  // K11B does not override this, so its calls pass the name CCapDeviceK11 too.
  return SetExactYuy2Format(setting, u"CCapDeviceK11");
}

HRESULT CCapDeviceK11::SetCaptureAlgorithm() { return SetEncCardCaptureAlgorithm(nullptr); }

CCapDeviceK11B::CCapDeviceK11B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK11(hWnd, dwDeviceIndex, dwCaptureType) {}

void CCapDeviceK11B::InitCapabilityTable() {
  FillCapabilityTable(kK11BSources, std::size(kK11BSources), kK11BRates, std::size(kK11BRates));
  m_dwVideoSource = kDigitalSource;
}

}  // namespace VelkCapAPI
