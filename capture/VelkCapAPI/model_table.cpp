// The model classes behind the device type ids.
#include "capture_device_graph.h"

namespace VelkCapAPI {

CCaptureDeviceGraph* CreateCaptureObject(LONG lDeviceType, HWND hWnd, DWORD dwDeviceIndex,
                                         DWORD dwCaptureType) {
  (void)lDeviceType;
  (void)hWnd;
  (void)dwDeviceIndex;
  (void)dwCaptureType;
  return nullptr;
}

DWORD GetFixedCaptureType(LONG lDeviceType) {
  (void)lDeviceType;
  return 0;
}

}  // namespace VelkCapAPI
