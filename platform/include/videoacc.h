// Video acceleration between a decoder's output pin and a renderer's input
// pin: the renderer's pin answers IAMVideoAccelerator (its surfaces and
// the accelerator's calls); the decoder's pin answers
// IAMVideoAcceleratorNotify (what surfaces it needs, and the data the
// accelerator is created with).
//
// GetBuffer with the type index AMVA_UNCOMPRESSED_SURFACE names an
// uncompressed surface by its index: the decoder writes the picture there
// and DisplayFrame shows that surface with a media sample's times.
#pragma once

#include "ddraw.h"
#include "strmif.h"

#define AMVA_UNCOMPRESSED_SURFACE DWORD(-1)

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

typedef struct _tag_AMVAUncompBufferInfo {
  DWORD dwMinNumSurfaces;
  DWORD dwMaxNumSurfaces;
  DDPIXELFORMAT ddUncompPixelFormat;
} AMVAUncompBufferInfo, *LPAMVAUncompBufferInfo;

typedef struct _tag_AMVAUncompDataInfo {
  DWORD dwUncompWidth;
  DWORD dwUncompHeight;
  DDPIXELFORMAT ddUncompPixelFormat;
} AMVAUncompDataInfo, *LPAMVAUncompDataInfo;

typedef struct _tag_AMVAInternalMemInfo {
  DWORD dwScratchMemAlloc;
} AMVAInternalMemInfo, *LPAMVAInternalMemInfo;

typedef struct _tag_AMVACompBufferInfo {
  DWORD dwNumCompBuffers;
  DWORD dwWidthToCreate;
  DWORD dwHeightToCreate;
  DWORD dwBytesToAllocate;
  DDSCAPS2 ddCompCaps;
  DDPIXELFORMAT ddPixelFormat;
} AMVACompBufferInfo, *LPAMVACompBufferInfo;

static_assert(sizeof(AMVACompBufferInfo) == 64, "compressed buffer records are 64 bytes");

typedef struct _tag_AMVABeginFrameInfo {
  DWORD dwDestSurfaceIndex;
  LPVOID pInputData;
  DWORD dwSizeInputData;
  LPVOID pOutputData;
  DWORD dwSizeOutputData;
} AMVABeginFrameInfo, *LPAMVABeginFrameInfo;

typedef struct _tag_AMVAEndFrameInfo {
  DWORD dwSizeMiscData;
  LPVOID pMiscData;
} AMVAEndFrameInfo, *LPAMVAEndFrameInfo;

typedef struct _tag_AMVABUFFERINFO {
  DWORD dwTypeIndex;
  DWORD dwBufferIndex;
  DWORD dwDataOffset;
  DWORD dwDataSize;
} AMVABUFFERINFO, *LPAMVABUFFERINFO;

// QueryRenderStatus flags.
#define AMVA_QUERYRENDERSTATUSF_READ 0x00000001

VELK_DSHOW_IID(IAMVideoAcceleratorNotify, 0x256a6a21, 0xfbad, 0x11d1, 0x82, 0xbf, 0x00, 0xa0, 0xc9, 0x69, 0x6c, 0x8f);
#ifdef __cplusplus
struct IAMVideoAcceleratorNotify : public IUnknown {
  STDMETHOD(GetUncompSurfacesInfo)(const GUID* pGuid, LPAMVAUncompBufferInfo pUncompBufferInfo) = 0;
  STDMETHOD(SetUncompSurfacesInfo)(DWORD dwActualUncompSurfacesAllocated) = 0;
  // *ppMiscData is a task-allocator block the caller frees.
  STDMETHOD(GetCreateVideoAcceleratorData)(const GUID* pGuid, LPDWORD pdwSizeMiscData, LPVOID* ppMiscData) = 0;
};
VELK_DSHOW_TIE(IAMVideoAcceleratorNotify);
#endif

VELK_DSHOW_IID(IAMVideoAccelerator, 0x256a6a22, 0xfbad, 0x11d1, 0x82, 0xbf, 0x00, 0xa0, 0xc9, 0x69, 0x6c, 0x8f);
#ifdef __cplusplus
struct IAMVideoAccelerator : public IUnknown {
  // With a null array, *pdwNumGuidsSupported receives the count.
  STDMETHOD(GetVideoAcceleratorGUIDs)(LPDWORD pdwNumGuidsSupported, LPGUID pGuidsSupported) = 0;
  STDMETHOD(GetUncompFormatsSupported)(const GUID* pGuid, LPDWORD pdwNumFormatsSupported,
                                       LPDDPIXELFORMAT pFormatsSupported) = 0;
  STDMETHOD(GetInternalMemInfo)(const GUID* pGuid, const AMVAUncompDataInfo* pamvaUncompDataInfo,
                                LPAMVAInternalMemInfo pamvaInternalMemInfo) = 0;
  STDMETHOD(GetCompBufferInfo)(const GUID* pGuid, const AMVAUncompDataInfo* pamvaUncompDataInfo,
                               LPDWORD pdwNumTypesCompBuffers, LPAMVACompBufferInfo pamvaCompBufferInfo) = 0;
  // The compressed buffer types of the accelerator as created; on entry
  // *pdwNumTypesCompBuffers is the room of the array.
  STDMETHOD(GetInternalCompBufferInfo)(LPDWORD pdwNumTypesCompBuffers, LPAMVACompBufferInfo pamvaCompBufferInfo) = 0;
  STDMETHOD(BeginFrame)(const AMVABeginFrameInfo* amvaBeginFrameInfo) = 0;
  STDMETHOD(EndFrame)(const AMVAEndFrameInfo* pEndFrameInfo) = 0;
  STDMETHOD(GetBuffer)(DWORD dwTypeIndex, DWORD dwBufferIndex, BOOL bReadOnly, LPVOID* ppBuffer, LONG* lpStride) = 0;
  STDMETHOD(ReleaseBuffer)(DWORD dwTypeIndex, DWORD dwBufferIndex) = 0;
  STDMETHOD(Execute)(DWORD dwFunction, LPVOID lpPrivateInputData, DWORD cbPrivateInputData,
                     LPVOID lpPrivateOutputData, DWORD cbPrivateOutputData, DWORD dwNumBuffers,
                     const AMVABUFFERINFO* pamvaBufferInfo) = 0;
  STDMETHOD(QueryRenderStatus)(DWORD dwTypeIndex, DWORD dwBufferIndex, DWORD dwFlags) = 0;
  STDMETHOD(DisplayFrame)(DWORD dwFlipToIndex, IMediaSample* pMediaSample) = 0;
};
VELK_DSHOW_TIE(IAMVideoAccelerator);
#endif
