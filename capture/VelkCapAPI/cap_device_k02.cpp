// CCapDeviceK02 (device type id 11).
#include "cap_device_k02.h"

namespace VelkCapAPI {

CCapDeviceK02::CCapDeviceK02(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK07Family(hWnd, dwDeviceIndex, dwCaptureType, 11, 6, FALSE) {}

}  // namespace VelkCapAPI
