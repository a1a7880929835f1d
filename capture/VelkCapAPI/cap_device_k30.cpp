// CCapDeviceK30D (device type id 6) and CCapDeviceK30C (10).
#include "cap_device_k30.h"
#include "cap_device_sources.h"

#include "cap_device_sd_procamp.h"

namespace VelkCapAPI {

namespace {

// Composite and S-Video, both standards, no audio.
const CCaptureDeviceGraph::SourceCapability kSources[] = {
    {0, 1, 0, 0, 3, 1, 0, 0, 0, 0},
    {1, 1, 0, 0, 3, 1, 0, 0, 0, 0},
};

// Brightness is the application's value and hue the application's less
// 128; contrast and saturation run on -128..127 around 68 and 64.
constexpr ProcAmpPieces kK30Controls[4] = {
    {1, 1, 0, 128, FALSE, 0, 1, 1},
    {1.53125, 0.46875, -128, 68, TRUE, 127, 32.0 / 49, 32.0 / 15},
    {1, 1, -128, 0, FALSE, 0, 1, 1},
    {1.5, 0.5, -128, 64, TRUE, 127, 2.0 / 3, 2.0},
};
// Added back when hue is read, because the hue row sends the value less 128: 200 goes out as 72
// and comes back as 200.
constexpr LONG kHueOffset = 128;

}  // namespace

CCapDeviceK30D::CCapDeviceK30D(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 4;
  // K30C inherits this constructor, so type id 10 also loads card information 6.
  model_sources::ReplaceCardInfo(m_pCardInfo, 6);
}

void CCapDeviceK30D::InitCapabilityTable() {
  // No sampling-rate rows are passed because neither source has audio.
  FillCapabilityTable(kSources, sizeof kSources / sizeof kSources[0], nullptr, 0);
  m_dwVideoSource = 0;
}

LONG CCapDeviceK30D::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceRoutingForm(dwVideoSource); }

LONG CCapDeviceK30D::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SendMappedProcAmp(m_dwRunMode, m_spVideoCapture, dwProperty, dwValue, kK30Controls, m_lStoredProcAmp);
}

LONG CCapDeviceK30D::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  LONG device = 0;
  // Must precede the array access below: it refuses properties past saturation, which have no slot
  // in the four-entry array.
  if (LONG result = ReadCardProcAmp(m_dwRunMode, m_spVideoCapture, dwProperty, &device)) return result;
  LONG& stored = m_lStoredProcAmp[dwProperty];
  switch (dwProperty) {
    case VideoProcAmp_Brightness:
      *pdwValue = static_cast<DWORD>(device);
      break;
    case VideoProcAmp_Hue:
      *pdwValue = static_cast<DWORD>(device) + kHueOffset;
      break;
    case VideoProcAmp_Contrast:
      // The stored value wins because truncation loses steps: contrast 127 goes out as 66, which
      // converts back to 126. Only while nothing is stored (-1) is the device's value converted,
      // and the result is then kept for later reads.
      if (stored == -1) stored = PiecesFromDevice(kK30Controls[dwProperty], device);
      *pdwValue = static_cast<DWORD>(stored);
      break;
    // Only saturation gets here. Its pieces never send 0 (85 gives -1, 86 gives 1), so a device
    // value of 0 did not come from the stored value.
    default:
      // A device saturation of 0 is read again from the device.
      if (device == 0 || stored == -1) stored = PiecesFromDevice(kK30Controls[dwProperty], device);
      *pdwValue = static_cast<DWORD>(stored);
      break;
  }
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK30D::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK30D::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK30D::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

}  // namespace VelkCapAPI
