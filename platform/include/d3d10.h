// Direct3D 10 on the platform's software device: R8G8B8A8_UNORM textures,
// vertex and 16-bit index buffers, one render target and viewport, triangle
// lists and strips drawn with the shaders of an applied effect pass
// (d3dx10.h) under the rasterisation rules of d3d10_raster.h. The device is
// the one D3D11CreateDevice makes (d3d11.h), created the same way, and
// answers ID3D11Device as well: on the given adapter (hardware driver type
// only), else the hardware type takes the first declared adapter, or the
// software device when none is declared, and the reference type the
// software device; either way the drawing is software. The swap chain comes
// from the adapter's DXGI factory.
#pragma once

#include "d3d11.h"
#include "dxgi.h"

// Declares the descriptions, interfaces and entry point through which a program creates Direct3D
// 10 resources and draws with them. The device makes buffers and textures from a description plus
// optional initial data, and textures are then wrapped in views before they are bound as shader
// input or render target. The IASet, OMSet and RSSet calls store state in the device, which later
// Draw calls use until it is replaced or ClearState drops it. To read pixels back, a caller copies
// the target into a staging texture and maps that.
typedef enum D3D10_DRIVER_TYPE {
  D3D10_DRIVER_TYPE_HARDWARE = 0,
  D3D10_DRIVER_TYPE_REFERENCE = 1,
  D3D10_DRIVER_TYPE_NULL = 2,
  D3D10_DRIVER_TYPE_SOFTWARE = 3,
  D3D10_DRIVER_TYPE_WARP = 5,
} D3D10_DRIVER_TYPE;

#define D3D10_SDK_VERSION 29
// The limit on either side of a texture, in texels; at four bytes a texel the widest row is 32768
// bytes.
#define D3D10_REQ_TEXTURE2D_U_OR_V_DIMENSION 8192

typedef enum D3D10_USAGE {
  D3D10_USAGE_DEFAULT = 0,
  D3D10_USAGE_IMMUTABLE = 1,
  D3D10_USAGE_DYNAMIC = 2,
  D3D10_USAGE_STAGING = 3,
} D3D10_USAGE;
// Bind flags combine and are fixed at creation: a texture that is drawn to and later sampled needs
// D3D10_BIND_RENDER_TARGET and D3D10_BIND_SHADER_RESOURCE together, 0x28.
#define D3D10_BIND_VERTEX_BUFFER 0x1
#define D3D10_BIND_INDEX_BUFFER 0x2
#define D3D10_BIND_SHADER_RESOURCE 0x8
#define D3D10_BIND_RENDER_TARGET 0x20
#define D3D10_CPU_ACCESS_WRITE 0x10000
#define D3D10_CPU_ACCESS_READ 0x20000
// These are alternatives, not bits to combine. The resource must have been created with the
// matching CPU access flag, and D3D10_MAP_WRITE_DISCARD gives up the old contents, so the caller
// has to rewrite everything it still needs.
typedef enum D3D10_MAP {
  D3D10_MAP_READ = 1,
  D3D10_MAP_WRITE = 2,
  D3D10_MAP_READ_WRITE = 3,
  D3D10_MAP_WRITE_DISCARD = 4,
  D3D10_MAP_WRITE_NO_OVERWRITE = 5,
} D3D10_MAP;
typedef enum D3D10_PRIMITIVE_TOPOLOGY {
  D3D10_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D10_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D10_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
} D3D10_PRIMITIVE_TOPOLOGY;
typedef enum D3D10_SRV_DIMENSION {
  D3D10_SRV_DIMENSION_UNKNOWN = 0,
  D3D10_SRV_DIMENSION_TEXTURE2D = 4,
} D3D10_SRV_DIMENSION;
typedef enum D3D10_INPUT_CLASSIFICATION {
  D3D10_INPUT_PER_VERTEX_DATA = 0,
} D3D10_INPUT_CLASSIFICATION;
typedef enum D3D10_QUERY {
  D3D10_QUERY_EVENT = 0,
} D3D10_QUERY;

typedef struct D3D10_BUFFER_DESC {
  UINT ByteWidth;
  D3D10_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
} D3D10_BUFFER_DESC;
// A zeroed description is not a usable default: SampleDesc.Count is 1 for a plain texture and
// ArraySize is at least 1, while MipLevels of 0 asks for the full chain down to one texel.
typedef struct D3D10_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D10_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
} D3D10_TEXTURE2D_DESC;
// SysMemPitch is the byte distance between the starts of two rows, so a tightly packed R8G8B8A8
// image 256 texels wide needs 1024. A buffer has no rows, and its size comes from ByteWidth
// instead.
typedef struct D3D10_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
} D3D10_SUBRESOURCE_DATA;
// Step from row to row by RowPitch, never by the width: a row of 100 four-byte texels holds 400
// bytes, but the pitch may be larger. pData is valid only until the matching Unmap.
typedef struct D3D10_MAPPED_TEXTURE2D {
  void* pData;
  UINT RowPitch;
} D3D10_MAPPED_TEXTURE2D;
// Position and size are integers here, unlike the floating-point viewport of Direct3D 11, so the
// two structures can't be exchanged by a cast.
typedef struct D3D10_VIEWPORT {
  INT TopLeftX;
  INT TopLeftY;
  UINT Width;
  UINT Height;
  FLOAT MinDepth;
  FLOAT MaxDepth;
} D3D10_VIEWPORT;
// AlignedByteOffset is counted in bytes from the start of the vertex: after a three-float position
// at 0, the next element sits at 12. InstanceDataStepRate is 0 for per-vertex data.
typedef struct D3D10_INPUT_ELEMENT_DESC {
  const char* SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D10_INPUT_CLASSIFICATION InputSlotClass;
  UINT InstanceDataStepRate;
} D3D10_INPUT_ELEMENT_DESC;
typedef struct D3D10_TEX2D_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
} D3D10_TEX2D_SRV;
// ViewDimension selects the union member to be read, so it must be set along with Texture2D.
typedef struct D3D10_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D10_SRV_DIMENSION ViewDimension;
  union {
    D3D10_TEX2D_SRV Texture2D;
  };
} D3D10_SHADER_RESOURCE_VIEW_DESC;
typedef struct D3D10_QUERY_DESC {
  D3D10_QUERY Query;
  UINT MiscFlags;
} D3D10_QUERY_DESC;

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A121} ... A12A
DEFINE_GUID(IID_ID3D10Device, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x21);
// The identifiers differ only in their last byte, so a new interface needs a value not yet used,
// or queries for two interfaces would become indistinguishable.
DEFINE_GUID(IID_ID3D10Resource, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x22);
DEFINE_GUID(IID_ID3D10Buffer, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x23);
DEFINE_GUID(IID_ID3D10Texture2D, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x24);
DEFINE_GUID(IID_ID3D10RenderTargetView, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x25);
DEFINE_GUID(IID_ID3D10ShaderResourceView, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1,
            0x26);
DEFINE_GUID(IID_ID3D10InputLayout, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x27);
DEFINE_GUID(IID_ID3D10Query, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x28);

#ifdef __cplusplus
struct ID3D10Device;
// By COM convention the device comes back with a reference added, which the caller must release.
struct ID3D10DeviceChild : public IUnknown {
  STDMETHOD_(void, GetDevice)(ID3D10Device** device) = 0;
};
struct ID3D10Resource : public ID3D10DeviceChild {};
struct ID3D10Buffer : public ID3D10Resource {
  STDMETHOD(Map)(D3D10_MAP type, UINT flags, void** data) = 0;
  STDMETHOD_(void, Unmap)() = 0;
  STDMETHOD_(void, GetDesc)(D3D10_BUFFER_DESC* desc) = 0;
};
struct ID3D10Texture2D : public ID3D10Resource {
  STDMETHOD(Map)(UINT subresource, D3D10_MAP type, UINT flags, D3D10_MAPPED_TEXTURE2D* mapped) = 0;
  STDMETHOD_(void, Unmap)(UINT subresource) = 0;
  STDMETHOD_(void, GetDesc)(D3D10_TEXTURE2D_DESC* desc) = 0;
};
struct ID3D10View : public ID3D10DeviceChild {
  STDMETHOD_(void, GetResource)(ID3D10Resource** resource) = 0;
};
struct ID3D10RenderTargetView : public ID3D10View {};
struct ID3D10ShaderResourceView : public ID3D10View {};
struct ID3D10InputLayout : public ID3D10DeviceChild {};
struct ID3D10Query : public ID3D10DeviceChild {
  // An event query is marked with End alone; Begin has no role for it. When polling GetData,
  // compare with S_OK, because SUCCEEDED also accepts the S_FALSE that means still waiting.
  STDMETHOD_(void, Begin)() = 0;
  STDMETHOD_(void, End)() = 0;
  // S_OK when the work before End is done, S_FALSE (1) while it is not.
  STDMETHOD(GetData)(void* data, UINT size, UINT flags) = 0;
};
// Callers reach these methods by their position in the vtable, so inserting or reordering one
// requires rebuilding both the callers and the implementation.
struct ID3D10Device : public IUnknown {
  STDMETHOD(CreateBuffer)(const D3D10_BUFFER_DESC* desc, const D3D10_SUBRESOURCE_DATA* init,
                          ID3D10Buffer** buffer) = 0;
  STDMETHOD(CreateTexture2D)(const D3D10_TEXTURE2D_DESC* desc, const D3D10_SUBRESOURCE_DATA* init,
                             ID3D10Texture2D** texture) = 0;
  STDMETHOD(CreateShaderResourceView)(ID3D10Resource* resource, const D3D10_SHADER_RESOURCE_VIEW_DESC* desc,
                                      ID3D10ShaderResourceView** view) = 0;
  STDMETHOD(CreateRenderTargetView)(ID3D10Resource* resource, const void* desc, ID3D10RenderTargetView** view) = 0;
  STDMETHOD(CreateInputLayout)(const D3D10_INPUT_ELEMENT_DESC* elements, UINT count, const void* signature,
                               SIZE_T signatureSize, ID3D10InputLayout** layout) = 0;
  STDMETHOD(CreateQuery)(const D3D10_QUERY_DESC* desc, ID3D10Query** query) = 0;
  STDMETHOD_(void, IASetInputLayout)(ID3D10InputLayout* layout) = 0;
  // buffers, strides and offsets are parallel arrays of count entries, the first of them for slot
  // start; strides and offsets are in bytes.
  STDMETHOD_(void, IASetVertexBuffers)(UINT start, UINT count, ID3D10Buffer* const* buffers, const UINT* strides,
                                       const UINT* offsets) = 0;
  STDMETHOD_(void, IASetIndexBuffer)(ID3D10Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
  STDMETHOD_(void, IASetPrimitiveTopology)(D3D10_PRIMITIVE_TOPOLOGY topology) = 0;
  STDMETHOD_(void, OMSetRenderTargets)(UINT count, ID3D10RenderTargetView* const* views, void* depth) = 0;
  STDMETHOD_(void, RSSetViewports)(UINT count, const D3D10_VIEWPORT* viewports) = 0;
  STDMETHOD_(void, ClearRenderTargetView)(ID3D10RenderTargetView* view, const FLOAT colour[4]) = 0;
  STDMETHOD_(void, Draw)(UINT vertexCount, UINT start) = 0;
  // baseVertex is added to each index before the vertex is fetched: index 3 with a base of 100
  // reads vertex 103, which at a stride of 20 begins 2060 bytes past the bound offset.
  STDMETHOD_(void, DrawIndexed)(UINT indexCount, UINT startIndex, INT baseVertex) = 0;
  // The destination comes first. Direct3D expects two different resources of the same type and
  // dimensions, since nothing is scaled or converted.
  STDMETHOD_(void, CopyResource)(ID3D10Resource* dst, ID3D10Resource* src) = 0;
  STDMETHOD_(void, Flush)() = 0;
  STDMETHOD_(void, ClearState)() = 0;
};
// ID3D10DeviceChild and ID3D10View get no identifier here, so they are reached by C++ conversion
// from a derived interface, not by a query.
VELK_DECLARE_IID(ID3D10Device, IID_ID3D10Device);
VELK_DECLARE_IID(ID3D10Resource, IID_ID3D10Resource);
VELK_DECLARE_IID(ID3D10Buffer, IID_ID3D10Buffer);
VELK_DECLARE_IID(ID3D10Texture2D, IID_ID3D10Texture2D);
VELK_DECLARE_IID(ID3D10RenderTargetView, IID_ID3D10RenderTargetView);
VELK_DECLARE_IID(ID3D10ShaderResourceView, IID_ID3D10ShaderResourceView);
VELK_DECLARE_IID(ID3D10InputLayout, IID_ID3D10InputLayout);
VELK_DECLARE_IID(ID3D10Query, IID_ID3D10Query);
#endif

// sdk takes D3D10_SDK_VERSION. On success the swap chain and the device are separate references,
// each for the caller to release.
EXTERN_C HRESULT WINAPI D3D10CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D10_DRIVER_TYPE type,
                                                      HMODULE software, UINT flags, UINT sdk,
                                                      DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain,
                                                      ID3D10Device** device);
