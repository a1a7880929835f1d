// CCapDeviceK10 (device type id 19).
#include "cap_device_k10.h"
#include "cap_device_sources.h"

namespace VelkCapAPI {

namespace {

// Runs a card with a single serial digital input, numbered 5, which is the starting source and the
// one entry in the crossbar table. Storing the source, routing and the capture setting are left to
// base class helpers.
constexpr DWORD kSdiSource = 5;
const CCaptureDeviceGraph::SourceCapability kSource = {kSdiSource, 2, 0, 0x20, 3, 1, 2, 0x20, 0x20, 4};
// 0x20 is bit 5, the same audio bit that kSource carries, so the two must change together.
const CCaptureDeviceGraph::AudioRateMask kRate = {0x20, 4};

}  // namespace

CCapDeviceK10::CCapDeviceK10(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 12;
  model_sources::ReplaceCardInfo(m_pCardInfo, 19);
}

void CCapDeviceK10::InitCapabilityTable() {
  FillCapabilityTable(&kSource, 1, &kRate, 1);
  m_dwVideoSource = kSdiSource;
}

LONG CCapDeviceK10::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceStoreForm(dwVideoSource);
}

LONG CCapDeviceK10::GetEmbeddedAudioSamplingRate(DWORD*) {
  return CAP_EC_UNSUPPORTED;
}

HRESULT CCapDeviceK10::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{kSdiSource, PhysConn_Video_SerialDigital}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

BOOL CCapDeviceK10::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  return GetCaptureVideoInfoSDDigitalForm(pSetting);
}

}  // namespace VelkCapAPI
