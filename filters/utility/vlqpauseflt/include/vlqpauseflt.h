// Class identifiers, interfaces and records of the pause filter: a YUY2
// transform that freezes the picture on request (IVelkPauseFilter), holds
// the output to a frame rate (IVelkFrameRateAdjustment) and scales and
// crops through the video scaling library (IVelkVideoProcess).
#pragma once

#include <objbase.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {756A65A8-08CF-4B84-8ED5-44825973E877}
DEFINE_GUID(CLSID_VelkPauseFilter, 0x756a65a8, 0x08cf, 0x4b84, 0x8e, 0xd5, 0x44, 0x82, 0x59, 0x73, 0xe8, 0x77);
// {0AAFE3A6-6947-4EDD-BD43-621D6CF339A6}
DEFINE_GUID(CLSID_VelkPauseFilterPropPage, 0x0aafe3a6, 0x6947, 0x4edd, 0xbd, 0x43, 0x62, 0x1d, 0x6c, 0xf3, 0x39, 0xa6);
// {21C4E2E4-5FC7-4063-ABD5-4800C31CF0CD}
DEFINE_GUID(IID_IVelkPauseFilter, 0x21c4e2e4, 0x5fc7, 0x4063, 0xab, 0xd5, 0x48, 0x00, 0xc3, 0x1c, 0xf0, 0xcd);
// {740D70A8-94E7-471C-BA61-19931D2CED52}
DEFINE_GUID(IID_IVelkVideoProcess, 0x740d70a8, 0x94e7, 0x471c, 0xba, 0x61, 0x19, 0x93, 0x1d, 0x2c, 0xed, 0x52);
// {7EA58400-FE4C-4840-9069-2846444359D1}
DEFINE_GUID(IID_IVelkFrameRateAdjustment, 0x7ea58400, 0xfe4c, 0x4840, 0x90, 0x69, 0x28, 0x46, 0x44, 0x43, 0x59, 0xd1);

#define VLQ_PAUSE_FILTER_NAME u"Velkora Pause Filter"

typedef struct VLQ_VIDEO_PROCESS_INFO {
  uint32_t dwWidth;         // output width
  uint32_t dwHeight;        // output height
  uint32_t dwAspectRatioX;  // carried, not used
  uint32_t dwAspectRatioY;  // carried, not used
  uint32_t dwStride;        // output line length in bytes (width x 2)
  uint32_t bFullImage;      // keep proportions: fill, crop centred across and at the bottom
} VLQ_VIDEO_PROCESS_INFO;

#ifdef __cplusplus
struct IVelkPauseFilter : public IUnknown {
  // Non-zero freezes the picture from the next frame on; 0 resumes.
  STDMETHOD(SetPause)(int32_t pause) = 0;
};
VELK_DECLARE_IID(IVelkPauseFilter, IID_IVelkPauseFilter);

struct IVelkVideoProcess : public IUnknown {
  // Null clears the record. Takes effect when streaming starts.
  STDMETHOD(SetVideoProcessInfo)(VLQ_VIDEO_PROCESS_INFO* info) = 0;
  // Six zeros when none is set.
  STDMETHOD(GetVideoProcessInfo)(VLQ_VIDEO_PROCESS_INFO* info) = 0;
};
VELK_DECLARE_IID(IVelkVideoProcess, IID_IVelkVideoProcess);

struct IVelkFrameRateAdjustment : public IUnknown {
  // Frame rates x 100. Adjustment is on while the two differ and the
  // output is not 0; the output is then the rate the stream is held to.
  // An input value (not 0) below the output value is refused with
  // E_INVALIDARG; 0 stands for an input rate not known.
  STDMETHOD(SetFrameRate)(uint32_t input, uint32_t output) = 0;
  STDMETHOD(GetFrameRate)(uint32_t* input, uint32_t* output) = 0;
};
VELK_DECLARE_IID(IVelkFrameRateAdjustment, IID_IVelkFrameRateAdjustment);
#endif
