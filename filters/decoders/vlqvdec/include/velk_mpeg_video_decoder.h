// The MPEG-1/2 video decoder filter "Velkora MPEG Video Decoder": class ids
// of the filter and of its two property pages.
#pragma once

#include <windows.h>

#include "strmif.h"

DEFINE_GUID(CLSID_VelkMpegVideoDecoder, 0x74f9b1e1, 0x3fb3, 0x42ed, 0x9c, 0xab, 0x7d, 0x10, 0xb4, 0xa7, 0xe3, 0xd6);
DEFINE_GUID(CLSID_VelkMpegVideoDecoderProperty, 0x8413245e, 0x52a1, 0x449b, 0x92, 0xfc, 0xe9, 0xdd, 0xb0, 0x2c, 0x18,
            0x0b);
DEFINE_GUID(CLSID_VelkMpegVideoDecoderProperty2, 0x767681a7, 0xfe6a, 0x4bb2, 0xa9, 0xb8, 0x77, 0x7e, 0xd5, 0x3a, 0x12,
            0x83);

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {697F0EFF-CF84-484F-89FC-7EBB9162756D}
DEFINE_GUID(IID_IVelkImageCapture, 0x697f0eff, 0xcf84, 0x484f, 0x89, 0xfc, 0x7e, 0xbb, 0x91, 0x62, 0x75, 0x6d);
// {19B48A10-6BFD-4D17-ACFA-6513B5D21A07}
DEFINE_GUID(IID_IVelkVideoControl, 0x19b48a10, 0x6bfd, 0x4d17, 0xac, 0xfa, 0x65, 0x13, 0xb5, 0xd2, 0x1a, 0x07);
// {E4967924-CC45-4608-8596-7DE2673C3DB8}
DEFINE_GUID(IID_IVelkVideoControl2, 0xe4967924, 0xcc45, 0x4608, 0x85, 0x96, 0x7d, 0xe2, 0x67, 0x3c, 0x3d, 0xb8);
// {C3077A3E-E5D6-40C1-BB05-E276B0185798}
DEFINE_GUID(IID_IVelkVideoDecoderNotify, 0xc3077a3e, 0xe5d6, 0x40c1, 0xbb, 0x05, 0xe2, 0x76, 0xb0, 0x18, 0x57, 0x98);

// The current sequence (48 bytes).
typedef struct MPEGSequenceInfo {
  int32_t lHorizontalSize;  // coded width
  int32_t lVerticalSize;    // coded height
  int32_t lAspectX;         // 4 of 4:3
  int32_t lAspectY;
  int64_t llAvgTimePerFrame;  // 100 ns
  int32_t lBitRate;           // bits per second, 0 variable
  int32_t lOutputWidth;
  int32_t lOutputHeight;
  int32_t fMpeg1;
  int32_t fProgressive;
} MPEGSequenceInfo;

// Called on the streaming thread for each sequence header that changes
// anything but the VBV size, and with an all-zero record when the input is
// disconnected. The record is valid only during the call.
typedef void (*VelkSequenceCallback)(const MPEGSequenceInfo* pInfo, LONG_PTR context);
// Called on the streaming thread for each I picture in display order with
// the count of I pictures since streaming started (from 1).
typedef void (*VelkPictureCallback)(DWORD count, int context);

// Deinterlace modes of IVelkVideoControl.
#define VELK_DEINTERLACE_AUTO 0
#define VELK_DEINTERLACE_VIDEO 1
#define VELK_DEINTERLACE_FILM 2
#define VELK_DEINTERLACE_VMR 3

#ifdef __cplusplus
struct IVelkImageCapture : public IUnknown {
  // The next picture the decoder outputs as a 24-bit BMP file in a task
  // allocator block the caller frees; S_FALSE without one in time.
  STDMETHOD(CapturePicture)(BYTE** ppBitmap, int timeoutMs) = 0;
};
VELK_DECLARE_IID(IVelkImageCapture, IID_IVelkImageCapture);

struct IVelkVideoControl : public IUnknown {
  STDMETHOD(SetDeinterlaceMode)(int mode) = 0;
  STDMETHOD(GetDeinterlaceMode)(int* pMode) = 0;
  STDMETHOD(GetSequenceInfo)(MPEGSequenceInfo* pInfo) = 0;
  // A null callback removes it; once this returns no call of the old one runs.
  STDMETHOD(SetSequenceCallback)(VelkSequenceCallback callback, LONG_PTR context) = 0;
};
VELK_DECLARE_IID(IVelkVideoControl, IID_IVelkVideoControl);

struct IVelkVideoControl2 : public IVelkVideoControl {
  // 0 off, 1 on, 2 only above 768 x 576. Set only while stopped.
  STDMETHOD(GetDxvaMode)(int* pMode) = 0;
  STDMETHOD(SetDxvaMode)(int mode) = 0;
  STDMETHOD(Reserved)() = 0;
  STDMETHOD(GetPostprocess)(int* pValue) = 0;
  STDMETHOD(SetPostprocess)(int value) = 0;
  STDMETHOD(GetResolution)(int* pValue) = 0;
  STDMETHOD(SetResolution)(int value) = 0;
};
VELK_DECLARE_IID(IVelkVideoControl2, IID_IVelkVideoControl2);

struct IVelkVideoDecoderNotify : public IUnknown {
  // A null callback removes it; once this returns no call of the old one runs.
  STDMETHOD(SetPictureCallback)(VelkPictureCallback callback, int context) = 0;
};
VELK_DECLARE_IID(IVelkVideoDecoderNotify, IID_IVelkVideoDecoderNotify);
#endif

// The caption pin's own media type: 4-byte records (cc_type, cc_data_1,
// cc_data_2, marker 1, or 16 for the end of a picture's records).
// {9E6EFC4E-1B41-4B14-AD84-43F6F6FCFB4B}
DEFINE_GUID(MEDIATYPE_CaptionRecords, 0x9e6efc4e, 0x1b41, 0x4b14, 0xad, 0x84, 0x43, 0xf6, 0xf6, 0xfc, 0xfb, 0x4b);
// {79173DC6-939F-435A-B598-6A65FD3B563A}
DEFINE_GUID(MEDIASUBTYPE_CaptionRecords, 0x79173dc6, 0x939f, 0x435a, 0xb5, 0x98, 0x6a, 0x65, 0xfd, 0x3b, 0x56, 0x3a);
// Format of a sample that carries the type: aspect X, aspect Y (int32 each).
// {8B4E1481-E503-48E6-8C93-4023D190525F}
DEFINE_GUID(FORMAT_CaptionAspect, 0x8b4e1481, 0xe503, 0x48e6, 0x8c, 0x93, 0x40, 0x23, 0xd1, 0x90, 0x52, 0x5f);
