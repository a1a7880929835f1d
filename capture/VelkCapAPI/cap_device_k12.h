// CCapDeviceK12 (device type id 21): the two-device layout of the K02 whose
// capture setting follows the input signal, its video standard too.
#pragma once

#include "cap_devices.h"

namespace VelkCapAPI {

class CCapDeviceK12 : public CCapDeviceK07Family {
 public:
  CCapDeviceK12(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  LONG SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetDeviceTimer(DeviceTimerInfo*) override { return CAP_EC_UNSUPPORTED; }
};

}  // namespace VelkCapAPI
