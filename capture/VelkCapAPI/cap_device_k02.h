// CCapDeviceK02 (device type id 11): the card of two capture devices of the
// K07 family (sources 0 and 1 on the first, the analog RGB source 2 and the
// digital source 3 on the second) with one channel-status reading and no
// device timer.
#pragma once

#include "cap_devices.h"

namespace VelkCapAPI {

class CCapDeviceK02 : public CCapDeviceK07Family {
 public:
  CCapDeviceK02(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  LONG SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetDeviceTimer(DeviceTimerInfo*) override { return CAP_EC_UNSUPPORTED; }
};

}  // namespace VelkCapAPI
