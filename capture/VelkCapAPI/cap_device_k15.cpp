// CCapDeviceK15 (device type ids 15, 17 and 18): its capability table, the
// switch between the WDM source and the digital source, and the card's
// missing crossbar.
#include "cap_device_k15.h"

#include <iterator>

#include "cap_device_sources.h"

namespace VelkCapAPI {

using namespace model_sources;

namespace {

constexpr DWORD kWdmSource = 5;
// Source 6, the transport-stream output, has no audio, format or size.
constexpr Source kSources[] = {kDigitalSource5, {6, 2, 0, 0, 0, 0, 0, 0, 0, 0}};
constexpr Rate kRates[] = {kDigitalSource5Rates};

}  // namespace

CCapDeviceK15::CCapDeviceK15(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 9;
  ReplaceCardInfo(m_pCardInfo, 15);
}

void CCapDeviceK15::InitCapabilityTable() {
  FillCapabilityTable(kSources, std::size(kSources), kRates, std::size(kRates));
  m_dwVideoSource = kWdmSource;
}

LONG CCapDeviceK15::SetVideoSource(DWORD dwVideoSource) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (CheckVideoSourceIndex(dwVideoSource) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  if (dwVideoSource == m_dwVideoSource) return CAP_EC_SUCCESS;
  const DWORD previous = m_dwVideoSource;
  m_dwVideoSource = dwVideoSource;
  if (dwVideoSource == kWdmSource) {
    if (!InitCaptureDevice()) {
      ReleaseCaptureDevice();
      m_dwVideoSource = previous;
      return CAP_EC_UNKNOWN_ERROR;
    }
  } else {
    ReleaseCaptureDevice();
  }
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK15::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK15::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

BOOL CCapDeviceK15::InitCaptureDevice() { return SUCCEEDED(LoadVideoCaptureFilter()); }

HRESULT CCapDeviceK15::RouteCrossbar(DWORD) { return CAP_EC_SUCCESS; }

}  // namespace VelkCapAPI
