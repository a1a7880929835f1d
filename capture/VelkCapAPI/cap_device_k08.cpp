// CCapDeviceK08 (device type id 2): the K07 with its own card information
// and resolution row, one channel-status reading.
#include "cap_devices.h"

namespace VelkCapAPI {

namespace {

constexpr int32_t kCardInfoId = 2;
constexpr DWORD kResolutionRow = 1;
constexpr DWORD kVgaSource = 2;

}  // namespace

CCapDeviceK08::CCapDeviceK08(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = kResolutionRow;
  delete m_pCardInfo;
  m_pCardInfo = CreateCardInfo(kCardInfoId);
}

CCapDeviceK08::~CCapDeviceK08() = default;

void CCapDeviceK08::InitCapabilityTable() {
  FillCapabilityTable(kK07K08Sources, 4, kK07K08Rates, 4);
  m_dwVideoSource = m_dwCaptureType == 2 ? 3 : 0;
}

LONG CCapDeviceK08::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceGroupForm(dwVideoSource);
}

LONG CCapDeviceK08::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  return GetChannelStatusSamplingRate(pdwSamplingRate, FALSE);
}

LONG CCapDeviceK08::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  return SetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValue);
}

LONG CCapDeviceK08::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValueType, pdwValue);
}

LONG CCapDeviceK08::SetPhase(DWORD dwValue) {
  return SetVgaValue(kVgaSource, kVgaPhaseKey, dwValue);
}

LONG CCapDeviceK08::GetPhase(DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, kVgaPhaseKey, dwValueType, pdwValue);
}

}  // namespace VelkCapAPI
