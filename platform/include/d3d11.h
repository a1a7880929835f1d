// Direct3D 11 (and its Direct3D 10 multithread switch) over the simulated
// adapters: a hardware device is created on an adapter up to its declared
// feature level (FeatureLevel=, default 11.1), the first level of the list
// it reaches; below 11.1 a list naming 11.1 is refused (E_INVALIDARG), as
// a runtime that does not know it does. Without an adapter the hardware
// type takes the first declared one (the software device when none is),
// the software types the software device. The device also answers
// ID3D10Device (d3d10.h); [Direct3D] Fail=<HRESULT> in the runtime root's
// platform.ini makes creation fail with that result.
#pragma once

#include "dxgi.h"

typedef enum D3D_DRIVER_TYPE {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
} D3D_DRIVER_TYPE;

typedef enum D3D_FEATURE_LEVEL {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
} D3D_FEATURE_LEVEL;

#define D3D11_SDK_VERSION 7

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A111}
DEFINE_GUID(IID_ID3D11Device, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x11);
// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A112}
DEFINE_GUID(IID_ID3D11DeviceContext, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x12);
// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A113}
DEFINE_GUID(IID_ID3D10Multithread, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x13);

#ifdef __cplusplus
struct ID3D11DeviceContext : public IUnknown {};
struct ID3D11Device : public IUnknown {
  STDMETHOD_(D3D_FEATURE_LEVEL, GetFeatureLevel)() = 0;
  STDMETHOD_(void, GetImmediateContext)(ID3D11DeviceContext** context) = 0;
};
struct ID3D10Multithread : public IUnknown {
  STDMETHOD_(BOOL, SetMultithreadProtected)(BOOL on) = 0;
  STDMETHOD_(BOOL, GetMultithreadProtected)() = 0;
};
VELK_DECLARE_IID(ID3D11Device, IID_ID3D11Device);
VELK_DECLARE_IID(ID3D11DeviceContext, IID_ID3D11DeviceContext);
VELK_DECLARE_IID(ID3D10Multithread, IID_ID3D10Multithread);
#endif

EXTERN_C HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                                          const D3D_FEATURE_LEVEL* levels, UINT count, UINT sdk,
                                          ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                          ID3D11DeviceContext** context);
