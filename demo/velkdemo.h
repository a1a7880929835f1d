// The demo component's class and interface.
#pragma once

#include "objbase.h"

// {6C1F2A40-7B3D-4E8A-9C51-2D7E0F4B8A11}
DEFINE_GUID(CLSID_VelkDemo, 0x6c1f2a40, 0x7b3d, 0x4e8a, 0x9c, 0x51, 0x2d, 0x7e, 0x0f, 0x4b, 0x8a, 0x11);
// {6C1F2A41-7B3D-4E8A-9C51-2D7E0F4B8A11}
DEFINE_GUID(IID_IVelkDemo, 0x6c1f2a41, 0x7b3d, 0x4e8a, 0x9c, 0x51, 0x2d, 0x7e, 0x0f, 0x4b, 0x8a, 0x11);

struct IVelkDemo : public IUnknown {
  // Fills `buf` with the path of the module that serves the object.
  STDMETHOD(GetModulePath)(LPWSTR buf, DWORD cch) = 0;
  // Counts calls and returns the new count.
  STDMETHOD_(LONG, Ping)() = 0;
};
VELK_DECLARE_IID(IVelkDemo, IID_IVelkDemo);
