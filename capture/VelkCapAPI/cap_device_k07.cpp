// CCapDeviceK07 (device type id 1).
#include "cap_devices.h"

namespace VelkCapAPI {

namespace {

constexpr DWORD kAutomatic = 0x10000000;
constexpr int32_t kCardInfoId = 1;
constexpr DWORD kResolutionRow = 0;
constexpr DWORD kVgaSource = 2;

}  // namespace

// Sources 0 and 1 on the primary device (group 1, not for capture type 2),
// sources 2 and 3 on the secondary device (group 2, not for capture type 1).
const CCaptureDeviceGraph::SourceCapability kK07K08Sources[4] = {
    {0, 1, 2, 0x1, 3, 1, 0, 0x1, 0x1, 4},
    {1, 1, 2, 0x2, 3, 1, 0, 0x2, 0x2, 4},
    {2, 2, 1, 0x4, 3, 1, 0, 0x4, 0x4, 4},
    {3, 2, 1, 0xC, 3, 1, 0, 0x8, 0x8, kAutomatic},
};
const CCaptureDeviceGraph::AudioRateMask kK07K08Rates[4] = {
    {0x1, 4}, {0x2, 4}, {0x4, 4}, {0x8, kAutomatic | 7}};

CCapDeviceK07::CCapDeviceK07(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = kResolutionRow;
  delete m_pCardInfo;
  m_pCardInfo = CreateCardInfo(kCardInfoId);
}

CCapDeviceK07::~CCapDeviceK07() = default;

void CCapDeviceK07::InitCapabilityTable() {
  FillCapabilityTable(kK07K08Sources, 4, kK07K08Rates, 4);
  m_dwVideoSource = m_dwCaptureType == 2 ? 3 : 0;
}

LONG CCapDeviceK07::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceGroupForm(dwVideoSource);
}

LONG CCapDeviceK07::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  return GetChannelStatusSamplingRate(pdwSamplingRate, TRUE);
}

LONG CCapDeviceK07::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  return SetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValue);
}

LONG CCapDeviceK07::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValueType, pdwValue);
}

LONG CCapDeviceK07::SetPhase(DWORD dwValue) {
  return SetVgaValue(kVgaSource, kVgaPhaseKey, dwValue);
}

LONG CCapDeviceK07::GetPhase(DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, kVgaPhaseKey, dwValueType, pdwValue);
}

}  // namespace VelkCapAPI
