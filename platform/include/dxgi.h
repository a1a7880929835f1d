// DXGI over the simulated graphics adapters ($VELK_ROOT/gpu.ini, see
// velk_gpu.h): the factory lists every declared adapter in file order.
#pragma once

#include "unknwn.h"
#include "winerror.h"

#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002L)

typedef struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
} DXGI_ADAPTER_DESC;

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A101}
DEFINE_GUID(IID_IDXGIAdapter, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x01);
// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A102}
DEFINE_GUID(IID_IDXGIFactory, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x02);
// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A103}
DEFINE_GUID(IID_IDXGIFactory1, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x03);
// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A104}: the adapter behind a device of
// the platform (DXGI number: position in the declaration).
DEFINE_GUID(IID_IVelkGpuAdapterOf, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x04);

#ifdef __cplusplus
struct IDXGIAdapter : public IUnknown {
  STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC* desc) = 0;
};
struct IDXGIFactory : public IUnknown {
  STDMETHOD(EnumAdapters)(UINT index, IDXGIAdapter** adapter) = 0;
};
struct IDXGIFactory1 : public IDXGIFactory {};
// Answered by the devices the platform creates: the DXGI number of their
// adapter, -1 for a software device.
struct IVelkGpuAdapterOf : public IUnknown {
  STDMETHOD_(INT, AdapterNumber)() = 0;
};
VELK_DECLARE_IID(IDXGIAdapter, IID_IDXGIAdapter);
VELK_DECLARE_IID(IDXGIFactory, IID_IDXGIFactory);
VELK_DECLARE_IID(IDXGIFactory1, IID_IDXGIFactory1);
VELK_DECLARE_IID(IVelkGpuAdapterOf, IID_IVelkGpuAdapterOf);
#endif

EXTERN_C HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** factory);
EXTERN_C HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory);
