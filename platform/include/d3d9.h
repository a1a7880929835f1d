// Direct3D 9Ex over the simulated adapters: the adapters are the declared
// ones in file order; a device is created on any openable adapter.
#pragma once

#include "dxgi.h"

#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
// The creation flags are separate bits and combine with OR: software vertex processing plus
// multithreaded is 0x24.
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x20L
#define D3DCREATE_MULTITHREADED 0x4L
// Severity 1 sets the top bit, so FAILED holds for both results; 2156 is 0x86C, which makes this
// one 0x8876086C.
#define D3DERR_INVALIDCALL MAKE_HRESULT(1, 0x876, 2156)
#define D3DERR_NOTAVAILABLE MAKE_HRESULT(1, 0x876, 2154)

typedef enum D3DDEVTYPE { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 } D3DDEVTYPE;

// The strings live inside the record, so the caller's own storage holds the whole answer and
// nothing in it needs freeing.
typedef struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512];
  char Description[512];
  char DeviceName[32];
  DWORD VendorId;
  DWORD DeviceId;
} D3DADAPTER_IDENTIFIER9;

typedef struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  UINT BackBufferCount;
  HWND hDeviceWindow;
  BOOL Windowed;
} D3DPRESENT_PARAMETERS;

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A121}
DEFINE_GUID(IID_IDirect3D9Ex, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x21);
// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A122}
DEFINE_GUID(IID_IDirect3DDevice9Ex, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x22);

#ifdef __cplusplus
// Adds no methods to IUnknown: holders can query, reference and release the device, but not draw
// through it.
struct IDirect3DDevice9Ex : public IUnknown {};
struct IDirect3D9Ex : public IUnknown {
  // Adapter indexes run from D3DADAPTER_DEFAULT (0) to this count less one.
  STDMETHOD_(UINT, GetAdapterCount)() = 0;
  STDMETHOD(GetAdapterIdentifier)(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) = 0;
  STDMETHOD(CreateDeviceEx)(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                            void* fullscreen_mode, IDirect3DDevice9Ex** device) = 0;
};
VELK_DECLARE_IID(IDirect3D9Ex, IID_IDirect3D9Ex);
VELK_DECLARE_IID(IDirect3DDevice9Ex, IID_IDirect3DDevice9Ex);
#endif

EXTERN_C HRESULT WINAPI Direct3DCreate9Ex(UINT sdk, IDirect3D9Ex** d3d);
