// CCapDeviceK03 (device type id 3) and CCapDeviceK03X (device type id 4).
#include "cap_device_k03.h"
#include "cap_device_sources.h"

#include <iterator>

namespace VelkCapAPI {

namespace {

constexpr DWORD kAutomatic = 0x10000000;
constexpr DWORD kVgaSource = 4;

// Shared by both models: it is the whole table of the K03 and the second row of the K03X.
const CCaptureDeviceGraph::SourceCapability kRgbSource = {4, 2, 0, 0, 3, 1, 0, 0, 0, 0};
const CCaptureDeviceGraph::SourceCapability kK03XSources[] = {
    {3, 2, 0, 0x8, 3, 1, 0, 0x8, 0x8, kAutomatic},
    kRgbSource,
};
// The embedded audio: automatic, 32, 44.1 and 48 kHz.
const CCaptureDeviceGraph::AudioRateMask kK03XRates[] = {{0x8, kAutomatic | 7}};

}  // namespace

// The derived constructors supply the card id and the 59.94 choice: 3 and FALSE for the K03, 4 and
// TRUE for the K03X.
CCapDeviceK03Family::CCapDeviceK03Family(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType, int32_t lCardInfoId,
                                         BOOL bHalve5994)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType), m_bHalve5994(bHalve5994) {
  // Assigned after the base constructor has finished, so the family's table index and card
  // information replace what it set up.
  m_dwResolutionTableIndex = 2;
  model_sources::ReplaceCardInfo(m_pCardInfo, lCardInfoId);
}

LONG CCapDeviceK03Family::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  // Names source 4 itself instead of passing the selected source, because the sampling controls
  // belong to the RGB input. The position type is first mapped to its VGA key.
  return SetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValue);
}

LONG CCapDeviceK03Family::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, VgaPositionKey(dwSamplingPosType), dwValueType, pdwValue);
}

LONG CCapDeviceK03Family::SetPhase(DWORD dwValue) {
  // Phase takes the same path as the sampling position, but under one fixed key, so there is no
  // type to map.
  return SetVgaValue(kVgaSource, kVgaPhaseKey, dwValue);
}

LONG CCapDeviceK03Family::GetPhase(DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(kVgaSource, kVgaPhaseKey, dwValueType, pdwValue);
}

BOOL CCapDeviceK03Family::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  // The flag stored at construction is the only difference between the two models here.
  return GetCaptureVideoInfoSignalForm(pSetting, m_bHalve5994, FALSE);
}

// ---- K03 ------------------------------------------------------------------

CCapDeviceK03::CCapDeviceK03(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK03Family(hWnd, dwDeviceIndex, dwCaptureType, 3, FALSE) {}

void CCapDeviceK03::InitCapabilityTable() {
  // A single row passed by address with count 1. The input has no audio rates, hence the null
  // table with count 0.
  FillCapabilityTable(&kRgbSource, 1, nullptr, 0);
  m_dwVideoSource = kVgaSource;
}

LONG CCapDeviceK03::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceStoreForm(dwVideoSource);
}

LONG CCapDeviceK03::GetEmbeddedAudioSamplingRate(DWORD*) {
  return CAP_EC_UNSUPPORTED;
}

HRESULT CCapDeviceK03::RouteCrossbar(DWORD dwVideoSource) {
  // Each row ties a source number to its crossbar connector. Source 4 is the only one this model
  // lists, in line with its capability table.
  static constexpr CrossbarInput kInputs[] = {{4, PhysConn_Video_RGB}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

// ---- K03X -----------------------------------------------------------------

CCapDeviceK03X::CCapDeviceK03X(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK03Family(hWnd, dwDeviceIndex, dwCaptureType, 4, TRUE) {}

void CCapDeviceK03X::InitCapabilityTable() {
  FillCapabilityTable(kK03XSources, std::size(kK03XSources), kK03XRates, std::size(kK03XRates));
  // The RGB input is the starting source, although the digital one comes first in the table.
  m_dwVideoSource = kVgaSource;
}

LONG CCapDeviceK03X::SetVideoSource(DWORD dwVideoSource) {
  // With two inputs to choose from, this model uses the routing form, where the K03 uses the store
  // form.
  return SetVideoSourceRoutingForm(dwVideoSource);
}

LONG CCapDeviceK03X::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  return GetChannelStatusSamplingRate(pdwSamplingRate, FALSE);
}

HRESULT CCapDeviceK03X::RouteCrossbar(DWORD dwVideoSource) {
  // Adds the serial digital input as source 3. A source added to kK03XSources needs a row here
  // too.
  static constexpr CrossbarInput kInputs[] = {{3, PhysConn_Video_SerialDigital}, {4, PhysConn_Video_RGB}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

}  // namespace VelkCapAPI
