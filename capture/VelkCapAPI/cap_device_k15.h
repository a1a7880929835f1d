// CCapDeviceK15 (device type ids 15, 17 and 18): an HD-SDI card whose video
// input (source 5) is captured through its WDM capture filter and whose
// digital transport-stream output (source 6) is reached through BDA
// filters. The card has no crossbar.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

class CCapDeviceK15 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK15(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  // Source 5 loads the WDM capture filter, source 6 releases it.
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  BOOL InitCaptureDevice() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;
};

}  // namespace VelkCapAPI
