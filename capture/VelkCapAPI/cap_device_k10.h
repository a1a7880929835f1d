// CCapDeviceK10 (device type id 19): a digital SD card with the serial
// digital source 5 only and no colour controls.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

class CCapDeviceK10 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK10(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  void InitCapabilityTable() override;
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  LONG SetVideoProcAmp(DWORD, DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetVideoProcAmp(DWORD, DWORD*) override { return CAP_EC_UNSUPPORTED; }
  LONG SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetDeviceTimer(DeviceTimerInfo*) override { return CAP_EC_UNSUPPORTED; }
};

}  // namespace VelkCapAPI
