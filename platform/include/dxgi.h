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

// Formats, swap chains and presenting (the software Direct3D 10 device).
typedef enum DXGI_FORMAT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R16_UINT = 57,
} DXGI_FORMAT;
typedef struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
} DXGI_RATIONAL;
typedef struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  UINT ScanlineOrdering;
  UINT Scaling;
} DXGI_MODE_DESC;
typedef struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
} DXGI_SAMPLE_DESC;
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x20
#define DXGI_SWAP_EFFECT_DISCARD 0
typedef struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  HWND OutputWindow;
  BOOL Windowed;
  UINT SwapEffect;
  UINT Flags;
} DXGI_SWAP_CHAIN_DESC;

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A105}
DEFINE_GUID(IID_IDXGISwapChain, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x05);
#ifdef __cplusplus
// One back buffer (a render-target texture); Present copies it into the
// window's own pixels (shown by the X11 view) at once, no vertical blank.
struct IDXGISwapChain : public IUnknown {
  STDMETHOD(Present)(UINT syncInterval, UINT flags) = 0;
  STDMETHOD(GetBuffer)(UINT buffer, REFIID riid, void** surface) = 0;
  STDMETHOD(ResizeBuffers)(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
  STDMETHOD(GetDesc)(DXGI_SWAP_CHAIN_DESC* desc) = 0;
};
VELK_DECLARE_IID(IDXGISwapChain, IID_IDXGISwapChain);
#endif
// Test probe: the last image presented to a window, R,G,B,A rows top-down
// (width × 4 bytes each). FALSE when nothing was presented there or `size`
// is short; the size needed is returned in *width, *height either way.
EXTERN_C BOOL WINAPI VelkDxgiPresentedImage(HWND window, UINT* width, UINT* height, BYTE* pixels, SIZE_T size);
