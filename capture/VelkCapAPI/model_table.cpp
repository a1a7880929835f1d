// The model classes behind the device type ids.
#include <new>

#include "cap_device_k05.h"
#include "cap_device_k06.h"
#include "cap_device_k13.h"
#include "cap_device_k15.h"
#include "cap_device_k17.h"
#include "cap_device_k19.h"
#include "cap_device_k11.h"
#include "cap_device_k14.h"
#include "cap_device_k28.h"
#include "cap_device_k30.h"
#include "cap_devices.h"
// VGA and SD models.
#include "cap_device_k01p.h"
#include "cap_device_k02.h"
#include "cap_device_k03.h"
#include "cap_device_k09.h"
#include "cap_device_k10.h"
#include "cap_device_k12.h"

namespace VelkCapAPI {

namespace {

// One row ties a device type id to the function that builds its class and to the capture type the
// model is bound to.
struct ModelClass {
  LONG lDeviceType;
  CCaptureDeviceGraph* (*create)(HWND, DWORD, DWORD);
  DWORD dwFixedCaptureType;  // 0: the caller's choice
};

// Gives the constructors one common function type, so that their addresses fit in the table. The
// nothrow form turns a failed allocation into null; an exception from the constructor itself still
// passes through and is caught in CreateCaptureObject.
template <typename T>
CCaptureDeviceGraph* Make(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType) {
  return new (std::nothrow) T(hWnd, dwDeviceIndex, dwCaptureType);
}

// Ids are unique and their order has no effect on the result. Several ids may share a class: 15,
// 17 and 18 build the same one, while 32 and 33 share a class but differ in capture type, 2
// against 1.
constexpr ModelClass kModelClasses[] = {
    {1, &Make<CCapDeviceK07>, 0},
    {2, &Make<CCapDeviceK08>, 0},
    {13, &Make<CCapDeviceK05>, 2},
    {15, &Make<CCapDeviceK15>, 2},
    {17, &Make<CCapDeviceK15>, 2},
    {18, &Make<CCapDeviceK15>, 2},
    {22, &Make<CCapDeviceK13>, 2},
    {26, &Make<CCapDeviceK25B>, 2},
    {27, &Make<CCapDeviceK18B>, 2},
    {6, &Make<CCapDeviceK30D>, 1},
    {8, &Make<CCapDeviceK06A>, 1},
    {9, &Make<CCapDeviceK06B>, 1},
    {10, &Make<CCapDeviceK30C>, 1},
    {25, &Make<CCapDeviceK16B>, 1},
    {29, &Make<CCapDeviceK19_MN_4K>, 2},
    {31, &Make<CCapDeviceK17_SN>, 2},
    {32, &Make<CCapDeviceK19_MN_Analog>, 2},
    {33, &Make<CCapDeviceK19_MN_Analog>, 1},
    {34, &Make<CCapDeviceK28_HN>, 3},
    {35, &Make<CCapDeviceK19_MN_4K>, 2},
    {36, &Make<CCapDeviceK22_SN>, 2},
    {37, &Make<CCapDeviceK17_HN>, 2},
    {38, &Make<CCapDeviceK22_HN>, 2},
    {40, &Make<CCapDeviceK24_H>, 2},
    {41, &Make<CCapDeviceK22_HN>, 2},
    {42, &Make<CCapDeviceK20_MN>, 2},
    {43, &Make<CCapDeviceK27_H>, 2},
    {44, &Make<CCapDeviceK26_H>, 2},
    {46, &Make<CCapDeviceK20_M1>, 2},
    // VGA and SD models.
    {3, &Make<CCapDeviceK03>, 2},
    {4, &Make<CCapDeviceK03X>, 2},
    {7, &Make<CCapDeviceK01P>, 1},
    {11, &Make<CCapDeviceK02>, 0},
    {12, &Make<CCapDeviceK09>, 1},
    {14, &Make<CCapDeviceK09>, 1},
    {16, &Make<CCapDeviceK04B>, 1},
    {19, &Make<CCapDeviceK10>, 2},
    {21, &Make<CCapDeviceK12>, 0},
    {39, &Make<CCapDeviceK23_A>, 1},
    {20, &Make<CCapDeviceK14>, 2},
    {23, &Make<CCapDeviceK11>, 2},
    {24, &Make<CCapDeviceK11B>, 2},
    {28, &Make<CCapDeviceK29B>, 3},
};

// Returns the first match, so a second row with the same id would never be reached.
const ModelClass* FindModel(LONG lDeviceType) {
  for (const ModelClass& m : kModelClasses)
    if (m.lDeviceType == lDeviceType) return &m;
  return nullptr;
}

}  // namespace

// Null stands for an unknown id, a failed allocation or a throwing constructor alike. The capture
// type is handed on as given; the table's fixed type is not applied here. No pointer is kept, so
// the object belongs to the caller.
CCaptureDeviceGraph* CreateCaptureObject(LONG lDeviceType, HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType) {
  const ModelClass* model = FindModel(lDeviceType);
  if (!model) return nullptr;
  try {
    return model->create(hWnd, dwDeviceIndex, dwCaptureType);
  } catch (...) {
    return nullptr;
  }
}

// A result of 0 has two meanings: id 1 is known and leaves the choice open, while id 5 has no row
// at all. Id 13 gives 2.
DWORD GetFixedCaptureType(LONG lDeviceType) {
  const ModelClass* model = FindModel(lDeviceType);
  return model ? model->dwFixedCaptureType : 0;
}

}  // namespace VelkCapAPI
