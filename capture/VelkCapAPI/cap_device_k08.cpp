// CCapDeviceK08 (device type id 2): card information 2, resolution row 1,
// one channel-status reading; the rest is the K07's.
#include "cap_devices.h"

namespace VelkCapAPI {

CCapDeviceK08::CCapDeviceK08(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK07Family(hWnd, dwDeviceIndex, dwCaptureType, 2, 1, FALSE) {}

}  // namespace VelkCapAPI
