// CCapDeviceK01P (device type id 7): an analog SD card with composite and
// S-Video inputs (sources 0 and 1) whose colour controls run brightness and
// hue around 0 on the device.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

class CCapDeviceK01P : public CCaptureDeviceGraph {
 public:
  CCapDeviceK01P(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  void InitCapabilityTable() override;
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  BOOL GetSDVideoInfo(VideoInfo* pVideoInfo) override;
  LONG SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetDeviceTimer(DeviceTimerInfo*) override { return CAP_EC_UNSUPPORTED; }
};

}  // namespace VelkCapAPI
