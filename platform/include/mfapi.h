// Media Foundation platform functions ("mfplat.dll"): start-up and
// shut-down, transform enumeration, media types, memory buffers and
// samples, with the attribute keys and type identifiers they take. The
// installed transforms are listed in the runtime root (velk_mfruntime.h).
#pragma once

#include "mfobjects.h"
#include "mftransform.h"

#define MF_VERSION 0x00020070
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

// Enumeration flags; 0 means synchronous, local and sorted.
#define MFT_ENUM_FLAG_SYNCMFT 0x00000001
#define MFT_ENUM_FLAG_ASYNCMFT 0x00000002
#define MFT_ENUM_FLAG_HARDWARE 0x00000004
#define MFT_ENUM_FLAG_LOCALMFT 0x00000010
#define MFT_ENUM_FLAG_SORTANDFILTER 0x00000040
#define MFT_ENUM_FLAG_ALL 0x0000003F

typedef struct _MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
} MFT_REGISTER_TYPE_INFO;

typedef enum _MFVideoInterlaceMode {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2,
} MFVideoInterlaceMode;

DEFINE_GUID(MFT_CATEGORY_VIDEO_ENCODER, 0x89dbedeb, 0xe98e, 0x42e2, 0xae, 0x92, 0x11, 0xa1, 0x67, 0x1b, 0xbf, 0x58);
// Activation object: the class identifier of the transform.
DEFINE_GUID(MF_TRANSFORM_CLSID_Attribute, 0x8df35e4a, 0x6366, 0x4967, 0xbf, 0xf4, 0xd3, 0x3c, 0x57, 0xfb, 0xba, 0xee);
// Transform attribute: nonzero for an asynchronous transform.
DEFINE_GUID(MF_TRANSFORM_ASYNC, 0x3c6e8b09, 0x76ec, 0x4a86, 0xbe, 0x51, 0x6e, 0x73, 0xb1, 0x34, 0x5a, 0xb1);
DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x42da30d4, 0xd794, 0x4667, 0xaa, 0x6a, 0x84, 0x36, 0x0a, 0x5e, 0x98, 0xb4);
DEFINE_GUID(MF_MT_SUBTYPE, 0x641b0282, 0x92bb, 0x41d3, 0xba, 0x26, 0x0b, 0xa3, 0x92, 0xa8, 0xba, 0xc6);
DEFINE_GUID(MF_MT_COMPRESSED, 0x426e0a42, 0x50e4, 0x4010, 0x9c, 0x49, 0x5f, 0x51, 0x56, 0xf5, 0x29, 0xfe);
DEFINE_GUID(MF_MT_INTERLACE_MODE, 0x194c6d78, 0x7323, 0x48f4, 0xb8, 0x63, 0x91, 0xf5, 0x4f, 0xcd, 0xee, 0x4b);
// Width << 32 | height; the frame rate numerator << 32 | denominator.
DEFINE_GUID(MF_MT_FRAME_SIZE, 0xdd703f18, 0xe00c, 0x45e9, 0x91, 0x0e, 0x09, 0xaa, 0xd5, 0xcc, 0x71, 0x6d);
DEFINE_GUID(MF_MT_FRAME_RATE, 0xd3fa5e3d, 0xd36d, 0x4c2a, 0xa2, 0xbd, 0xd0, 0x71, 0x9e, 0xab, 0x59, 0x7c);
// Bits per second.
DEFINE_GUID(MF_MT_AVG_BITRATE, 0x040ef43b, 0x6dc5, 0x4beb, 0xbb, 0xab, 0x1a, 0x10, 0x17, 0x4a, 0x6f, 0x8b);
// Sample attribute: nonzero on a key frame.
DEFINE_GUID(MFSampleExtension_CleanPoint, 0x05f02f93, 0x39fa, 0x4fbb, 0xb6, 0x92, 0x1e, 0x5b, 0x50, 0x0e, 0xe0, 0xb4);
DEFINE_GUID(MFMediaType_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MFVideoFormat_H264, 0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MFVideoFormat_NV12, 0x3231564E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// Counted start-ups: each MFStartup takes one, MFShutdown gives it back.
// The other functions answer MF_E_NOT_INITIALIZED without one.
EXTERN_C HRESULT WINAPI MFStartup(ULONG version, DWORD flags);
EXTERN_C HRESULT WINAPI MFShutdown(void);
// The installed transforms of `category` that match the flags and the
// types (null: any), in enumeration order. *activates is an array from
// CoTaskMemAlloc (null when none match); the caller releases each object
// and frees the array.
EXTERN_C HRESULT WINAPI MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates,
                                  UINT32* count);
EXTERN_C HRESULT WINAPI MFCreateMediaType(IMFMediaType** type);
EXTERN_C HRESULT WINAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
EXTERN_C HRESULT WINAPI MFCreateSample(IMFSample** sample);

#ifdef __cplusplus
inline HRESULT MFSetAttributeSize(IMFAttributes* a, REFGUID key, UINT32 width, UINT32 height) {
  return a->SetUINT64(key, (UINT64(width) << 32) | height);
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* a, REFGUID key, UINT32 numerator, UINT32 denominator) {
  return a->SetUINT64(key, (UINT64(numerator) << 32) | denominator);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* a, REFGUID key, UINT32* width, UINT32* height) {
  UINT64 v = 0;
  const HRESULT hr = a->GetUINT64(key, &v);
  *width = UINT32(v >> 32);
  *height = UINT32(v);
  return hr;
}
#define MFGetAttributeRatio MFGetAttributeSize
#endif
