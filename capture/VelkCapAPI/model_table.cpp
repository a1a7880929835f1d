// The model classes behind the device type ids.
#include <new>

#include "cap_device_k11.h"
#include "cap_device_k14.h"
#include "cap_devices.h"

namespace VelkCapAPI {

namespace {

struct ModelClass {
  LONG lDeviceType;
  CCaptureDeviceGraph* (*create)(HWND, DWORD, DWORD);
  DWORD dwFixedCaptureType;  // 0: the caller's choice
};

template <typename T>
CCaptureDeviceGraph* Make(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType) {
  return new (std::nothrow) T(hWnd, dwDeviceIndex, dwCaptureType);
}

constexpr ModelClass kModelClasses[] = {
    {1, &Make<CCapDeviceK07>, 0},
    {2, &Make<CCapDeviceK08>, 0},
    {20, &Make<CCapDeviceK14>, 0},
    {23, &Make<CCapDeviceK11>, 0},
    {24, &Make<CCapDeviceK11B>, 0},
};

const ModelClass* FindModel(LONG lDeviceType) {
  for (const ModelClass& m : kModelClasses)
    if (m.lDeviceType == lDeviceType) return &m;
  return nullptr;
}

}  // namespace

CCaptureDeviceGraph* CreateCaptureObject(LONG lDeviceType, HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType) {
  const ModelClass* model = FindModel(lDeviceType);
  if (!model) return nullptr;
  try {
    return model->create(hWnd, dwDeviceIndex, dwCaptureType);
  } catch (...) {
    return nullptr;
  }
}

DWORD GetFixedCaptureType(LONG lDeviceType) {
  const ModelClass* model = FindModel(lDeviceType);
  return model ? model->dwFixedCaptureType : 0;
}

}  // namespace VelkCapAPI
