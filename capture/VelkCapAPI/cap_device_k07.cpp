// CCapDeviceK07 (device type id 1) and what it shares with CCapDeviceK08.
#include "cap_devices.h"
#include "cap_device_sources.h"

namespace VelkCapAPI {

namespace {

// Holds the behaviour of a two-model family whose differences come in through the constructor:
// card information, resolution row and the channel-status flag. The capture type decides which
// source is current at the start, and the base class helpers do the switching and the audio rate
// reading. Sampling position and phase share one pair of VGA helpers and differ only in the key
// they pass.
constexpr DWORD kAutomatic = 0x10000000;
constexpr DWORD kVgaSource = 2;

// Sources 0 and 1 on the primary device (group 1, not for capture type 2),
// sources 2 and 3 on the secondary device (group 2, not for capture type 1).
const CCaptureDeviceGraph::SourceCapability kSources[] = {
    {0, 1, 2, 0x1, 3, 1, 0, 0x1, 0x1, 4},
    {1, 1, 2, 0x2, 3, 1, 0, 0x2, 0x2, 4},
    {2, 2, 1, 0x4, 3, 1, 0, 0x4, 0x4, 4},
    {3, 2, 1, 0xC, 3, 1, 0, 0x8, 0x8, kAutomatic},
};
// 48 kHz on the analog inputs; the embedded audio: automatic, 32, 44.1 and 48 kHz.
const CCaptureDeviceGraph::AudioRateMask kRates[] = {{0x1, 4}, {0x2, 4}, {0x4, 4}, {0x8, kAutomatic | 7}};

}  // namespace

CCapDeviceK07Family::CCapDeviceK07Family(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType, int32_t lCardInfoId,
                                         DWORD dwResolutionRow, BOOL bSecondChannelStatusReading)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType),
      m_bSecondChannelStatusReading(bSecondChannelStatusReading) {
  m_dwResolutionTableIndex = dwResolutionRow;
  model_sources::ReplaceCardInfo(m_pCardInfo, lCardInfoId);
}

void CCapDeviceK07Family::InitCapabilityTable() {
  FillCapabilityTable(kSources, sizeof kSources / sizeof kSources[0], kRates, sizeof kRates / sizeof kRates[0]);
  // Capture type 2 cannot use sources 0 and 1, so it starts on source 3 of the secondary device;
  // the other types start on source 0.
  m_dwVideoSource = m_dwCaptureType == 2 ? 3 : 0;
}

LONG CCapDeviceK07Family::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceGroupForm(dwVideoSource);
}

LONG CCapDeviceK07Family::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  return GetChannelStatusSamplingRate(pdwSamplingRate, m_bSecondChannelStatusReading);
}

// The four VGA methods name source 2 outright, not the current source, so a setter and its getter
// address the same entry whatever is being captured.
LONG CCapDeviceK07Family::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  return SetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValue);
}

LONG CCapDeviceK07Family::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValueType, pdwValue);
}

LONG CCapDeviceK07Family::SetPhase(DWORD dwValue) {
  return SetVgaValue(kVgaSource, kVgaPhaseKey, dwValue);
}

LONG CCapDeviceK07Family::GetPhase(DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, kVgaPhaseKey, dwValueType, pdwValue);
}

// Card information 1, resolution row 0 and the second channel-status reading, where the K08 passes
// 2, 1 and FALSE.
CCapDeviceK07::CCapDeviceK07(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK07Family(hWnd, dwDeviceIndex, dwCaptureType, 1, 0, TRUE) {}

LONG CCapDeviceK07::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK07::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

}  // namespace VelkCapAPI
