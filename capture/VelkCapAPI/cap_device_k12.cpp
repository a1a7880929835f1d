// CCapDeviceK12 (device type id 21).
#include "cap_device_k12.h"

namespace VelkCapAPI {

CCapDeviceK12::CCapDeviceK12(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK07Family(hWnd, dwDeviceIndex, dwCaptureType, 21, 14, FALSE) {}

// The handling of pSetting is left wholly to the inherited signal form, called with both of its
// switches on.
BOOL CCapDeviceK12::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  return GetCaptureVideoInfoSignalForm(pSetting, TRUE, TRUE);
}

}  // namespace VelkCapAPI
