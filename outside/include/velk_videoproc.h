// The video processor stand-in: one video input, one YUY2 output. It
// clips, deinterlaces, rotates and mirrors, scales (libswscale, bicubic),
// converts the frame rate, draws text, time, image, marquee, device-context
// and media-content overlays, mixes pushed streams, hands frames to
// callbacks, grabs stills and detects motion. Frames are processed and
// delivered on the filter's own thread.
//
// Operations are listed in slot order after IUnknown's three; slots the
// callers do not use are ReservedN and answer E_NOTIMPL.
//
// Choices of this implementation (values the callers pass unchanged):
// - Input: YUY2, UYVY, YVYU, NV12, YV12, I420/IYUV, the card driver's YV12,
//   RGB24 and RGB32 (VIDEOINFOHEADER or VIDEOINFOHEADER2, even width and
//   height, bottom-up RGB allowed). Output: YUY2, top-down, VIDEOINFOHEADER.
// - Output size: the IVelkDownscale size when one is set, else the clipped
//   (and, for orientations 4 to 7, turned) input size, else the upscale
//   canvas when one is set. It is fixed when the output pin connects; a
//   later change takes effect at the next connection. The picture is
//   always scaled to the connected size.
// - Order per frame: clip, deinterlace, noise reduction, enhancement,
//   orientation, scale (or canvas), pause hold, overlays, stream mixing.
//   Captures with bOverlayMix 0 receive the frame before overlays/mixing.
// - Colours: OverlayInfo and VideoStreamInfo colours are 0x00RRGGBB; the
//   marquee's are 0x00BBGGRR (COLORREF; the capture object swaps them).
//   Transparency is 0 (opaque) to 100 (invisible).
// - Durations are wall-clock seconds from the call; -1 (0xFFFFFFFF) never
//   ends; 0 hides the item (media content: 0 never ends either).
// - Explicit stops (StopCapture, CaptureVideoSequenceStop) send no event;
//   a capture that reaches its duration sends its end event.
#pragma once

#include "objbase.h"
#include "strmif.h"
#include "velk_codec_control.h"

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#define VELK_VIDEO_PROCESSOR_NAME u"Velkora Video Processor"

// {99EE4492-5BBE-4239-93E9-A0CEC3142149}
DEFINE_GUID(CLSID_VelkVideoProcessor, 0x99ee4492, 0x5bbe, 0x4239, 0x93, 0xe9, 0xa0, 0xce, 0xc3, 0x14, 0x21, 0x49);
// {06478C36-F01F-4C5D-A657-D1EEC06764A1}
DEFINE_GUID(IID_IVelkCapture, 0x06478c36, 0xf01f, 0x4c5d, 0xa6, 0x57, 0xd1, 0xee, 0xc0, 0x67, 0x64, 0xa1);
// {094E12B5-E88F-4DA6-AB0B-C3B8E4BD4C09}
DEFINE_GUID(IID_IVelkDeinterlace, 0x094e12b5, 0xe88f, 0x4da6, 0xab, 0x0b, 0xc3, 0xb8, 0xe4, 0xbd, 0x4c, 0x09);
// {A6818F0E-A001-4B51-9114-6B8987B346EB}
DEFINE_GUID(IID_IVelkOverlay, 0xa6818f0e, 0xa001, 0x4b51, 0x91, 0x14, 0x6b, 0x89, 0x87, 0xb3, 0x46, 0xeb);
// {5A35F591-64DD-45E6-B6C0-2D5FEE40CC21}
DEFINE_GUID(IID_IVelkOverlayTextEx, 0x5a35f591, 0x64dd, 0x45e6, 0xb6, 0xc0, 0x2d, 0x5f, 0xee, 0x40, 0xcc, 0x21);
// {C34700CA-8E66-46B2-BBD7-3E99197729A0}
DEFINE_GUID(IID_IVelkOverlayMediaContent, 0xc34700ca, 0x8e66, 0x46b2, 0xbb, 0xd7, 0x3e, 0x99, 0x19, 0x77, 0x29, 0xa0);
// {7B8E4237-053E-4094-8775-2277F27C8716}
DEFINE_GUID(IID_IVelkOverlayMarquee, 0x7b8e4237, 0x053e, 0x4094, 0x87, 0x75, 0x22, 0x77, 0xf2, 0x7c, 0x87, 0x16);
// {9C8B3D38-3F9F-4570-82BC-A734F7A4C453}
DEFINE_GUID(IID_IVelkOverlayDC, 0x9c8b3d38, 0x3f9f, 0x4570, 0x82, 0xbc, 0xa7, 0x34, 0xf7, 0xa4, 0xc4, 0x53);
// {942BCAAB-1DDD-4145-B522-2F4F581498D3}
DEFINE_GUID(IID_IVelkNoiseReduction, 0x942bcaab, 0x1ddd, 0x4145, 0xb5, 0x22, 0x2f, 0x4f, 0x58, 0x14, 0x98, 0xd3);
// {68A4EBAB-703C-4720-8AA2-3A07E0A354EA}
DEFINE_GUID(IID_IVelkVideoMixing, 0x68a4ebab, 0x703c, 0x4720, 0x8a, 0xa2, 0x3a, 0x07, 0xe0, 0xa3, 0x54, 0xea);
// {89A18385-8134-43B3-ACE6-3B865A9C279D}
DEFINE_GUID(IID_IVelkFrameRateConversion, 0x89a18385, 0x8134, 0x43b3, 0xac, 0xe6, 0x3b, 0x86, 0x5a, 0x9c, 0x27, 0x9d);
// {02B5A4FB-08FE-40B2-BA08-F24BFD1779AB}
DEFINE_GUID(IID_IVelkDownscale, 0x02b5a4fb, 0x08fe, 0x40b2, 0xba, 0x08, 0xf2, 0x4b, 0xfd, 0x17, 0x79, 0xab);
// Test aid only: the processor's call log. {D3C1A7E2-5B4F-4E8A-9C61-2F7B0E4A9D15}
DEFINE_GUID(IID_IVelkVideoProcTestLog, 0xd3c1a7e2, 0x5b4f, 0x4e8a, 0x9c, 0x61, 0x2f, 0x7b, 0x0e, 0x4a, 0x9d, 0x15);

// IVelkCodecControl::SetParameter / GetParameter ids (record by pointer).
VELK_ENUM(int32_t){
    // RECT (inclusive right/bottom) cut from the input; all zero: none.
    VLQ_VIDEOPROC_PARAM_CLIP_RECT = 0x10000001,
    // int32 orientation: 0 as is, 1 mirror left-right, 2 flip top-bottom,
    // 3 turn 180, 4 turn 90 clockwise, 5 transpose (mirror of 4), 6 the
    // other diagonal (mirror of 7), 7 turn 90 anticlockwise.
    VLQ_VIDEOPROC_PARAM_ORIENTATION = 0x10000002,
    // VLQ_VIDEOPROC_ENHANCE_INFO: luma sharpening.
    VLQ_VIDEOPROC_PARAM_ENHANCE = 0x10000003,
    // RECT: a black canvas of (right-left+1) x (bottom-top+1) with the
    // picture centred in it; all zero: none.
    VLQ_VIDEOPROC_PARAM_UPSCALE_BLACK_RECT = 0x10000005,
    // int32: 2 hold the picture (the last frame is repeated), 0 run.
    VLQ_VIDEOPROC_PARAM_PAUSE = 0x1000000B,
    // VLQ_VIDEOPROC_MOTION_INFO.
    VLQ_VIDEOPROC_PARAM_MOTION_DETECT = 0x1000000C,
    // int32: 1 output samples keep the input's times (default); 0 they
    // carry none (rendered at once).
    VLQ_VIDEOPROC_PARAM_KEEP_TIMES = 0x10000012,
};

// Capture kinds (dwSaveType of VideoCaptureInfo as the processor gets it).
VELK_ENUM(uint32_t){
    VLQ_VIDEOPROC_SAVE_BMP = 0,     // still images to files
    VLQ_VIDEOPROC_SAVE_JPEG = 1,
    VLQ_VIDEOPROC_SAVE_PNG = 4,
    VLQ_VIDEOPROC_SAVE_TIFF = 5,
    VLQ_VIDEOPROC_SAVE_YUY2 = 3,    // frame callbacks
    VLQ_VIDEOPROC_SAVE_RGB32 = 6,
    VLQ_VIDEOPROC_SAVE_RGB24 = 7,
    VLQ_VIDEOPROC_SAVE_I420 = 9,
    VLQ_VIDEOPROC_SAVE_NV12 = 12,
};

// Pixel formats of VLQ_CALLBACK_VIDEO_FORMAT for the frame callbacks.
// RGB rows are B, G, R(, X) bytes; every callback frame is top line first.
#define VLQ_VIDEOPROC_FOURCC_YUY2 0x32595559u
#define VLQ_VIDEOPROC_FOURCC_RGB24 0x18424752u  // 'R','G','B',24
#define VLQ_VIDEOPROC_FOURCC_RGB32 0x20424752u  // 'R','G','B',32
#define VLQ_VIDEOPROC_FOURCC_I420 0x30323449u
#define VLQ_VIDEOPROC_FOURCC_NV12 0x3231564Eu

// ConfigureCapture values: the YUV<->RGB conversion of RGB callbacks and
// stills. 0 BT.601 limited range, 1 BT.709 limited, 2 BT.601 full range,
// 3 BT.709 full range.

#ifndef VELK_CAPTURE_RECORDS_DEFINED
#define VELK_CAPTURE_RECORDS_DEFINED
typedef struct WindowPosition {
  DWORD dwXPos;
  DWORD dwYPos;
  // 0 (x, y) is the top-left corner; 1 top right (x from the right edge);
  // 2 bottom left (y from the bottom); 3 bottom right; 4 centred (x, y
  // ignored).
  DWORD dwAlignment;
} WindowPosition;

typedef struct OverlayInfo {
  DWORD bEnableOverlay;
  DWORD dwFontSize;  // pixels (character height); 0: 24
  DWORD dwFontColor;  // 0x00RRGGBB
  DWORD dwTransparency;  // 0..100
  WindowPosition Position;
} OverlayInfo;

typedef struct VideoCaptureInfo {
  // 0 one image, 1 a series (stills); callbacks: any.
  DWORD dwCaptureType;
  DWORD dwSaveType;
  DWORD bOverlayMix;
  // 1 dwDuration in seconds, 2 dwDuration in images/frames; other modes
  // or dwDuration 0: no end for callbacks, one image for stills.
  DWORD dwDurationMode;
  DWORD dwDuration;
  // Still images: the file. A series of more than one image writes
  // <stem>_0001<ext>, <stem>_0002<ext>, ...
  LPCWSTR lpFileName;
  // VLQ_VIDEO_SAMPLE_CALLBACK for the frame callbacks.
  void* lpCallback;
  void* lCallbackUserData;
} VideoCaptureInfo;

// 44 bytes: one pushed stream mixed into the picture.
typedef struct VideoStreamInfo {
  DWORD bEnableMix;
  DWORD dwWidth;  // pushed frames (YUY2, dwWidth * 2 bytes per line or the given stride)
  DWORD dwHeight;
  DWORD dwPixelFormat;  // 0x59555932
  RECT rcMixPosition;  // inclusive
  DWORD dwTransparency;  // 0..100
  DWORD dwReserved1;
  DWORD dwReserved2;
} VideoStreamInfo;
#endif

// Events of a capture: handed to lpEventCallback with lpContext.
typedef struct VLQ_VIDEOPROC_CAPTURE_EVENT {
  DWORD dwVersion;  // 1
  DWORD dwSaveType;  // the capture's kind
  // 0 progress (an image was written); 1 the capture ended normally;
  // 2 it ended on a failure (dwValue is the HRESULT).
  DWORD dwStatus;
  // Images written so far (stills), frames delivered (callbacks).
  DWORD dwValue;
  int64_t llValue;  // time of the last frame used, 100 ns
} VLQ_VIDEOPROC_CAPTURE_EVENT;

typedef int32_t(CALLBACK* VLQ_VIDEOPROC_EVENT_CALLBACK)(VLQ_VIDEOPROC_CAPTURE_EVENT* event, void* context);

// Registration record of a capture's events (optional).
typedef struct VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO {
  DWORD dwVersion;  // 1
  // Still series: images per second; -1 (or 0) every frame.
  int32_t lCapNumPerSec;
  // Part of the picture saved by stills (inclusive); all zero: all of it.
  RECT rcCapRect;
  VLQ_VIDEOPROC_EVENT_CALLBACK lpEventCallback;
  void* lpContext;
  DWORD dwReserved[4];
} VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO;

// IVelkDownscale record (32 bytes); the reserved values are kept.
typedef struct VLQ_VIDEOPROC_DOWNSCALE_INFO {
  DWORD dwReserved0;
  DWORD dwReserved1;
  DWORD dwOutputWidth;  // even, 2..8192 (height 1..8192); 0 x 0: no downscale
  DWORD dwOutputHeight;
  DWORD dwAspectX;  // picture aspect, reported in the output type; 0: square pixels
  DWORD dwAspectY;
  DWORD dwReserved2;
  DWORD dwReserved3;
} VLQ_VIDEOPROC_DOWNSCALE_INFO;

// IVelkDownscale mode record (28 bytes): a mode code and six values that
// are kept. The picture is scaled to the output size whatever the code;
// the record is only kept, for the caller to read back.
typedef struct VLQ_VIDEOPROC_DOWNSCALE_MODE {
  DWORD dwMode;
  DWORD dwReserved[6];
} VLQ_VIDEOPROC_DOWNSCALE_MODE;

// VLQ_VIDEOPROC_PARAM_ENHANCE: enable, 1, 0, level (0..2 light to strong).
typedef struct VLQ_VIDEOPROC_ENHANCE_INFO {
  DWORD bEnable;
  DWORD dwMode;
  DWORD dwReserved;
  DWORD dwLevel;
} VLQ_VIDEOPROC_ENHANCE_INFO;

// Motion notice: blockFlags holds one byte per block (1 moving), row by
// row; bMotion 1 when motion starts, 0 after dwNoMotionTransitionTime
// seconds (frame time) without it.
typedef int32_t(CALLBACK* VLQ_VIDEOPROC_MOTION_CALLBACK)(DWORD dwDetectID, DWORD bMotion, const BYTE* blockFlags,
                                                         DWORD blockCount, void* userData);

// VLQ_VIDEOPROC_PARAM_MOTION_DETECT. Blocks tile the clipped picture (its
// size raised to multiples of 16) row by row. Map entry: low byte the
// sensitivity 0..39 (a pixel changes when its luma moves by more than
// 40 - sensitivity against the reference frame, renewed every
// wRefFrameDistance frames) or
// 255 (block ignored); high byte h 0..20: the block moves when more than
// 5 * h percent of its pixels changed (h 0: any pixel). The processor keeps
// the map pointer.
typedef struct VLQ_VIDEOPROC_MOTION_INFO {
  DWORD dwVersion;  // 1
  DWORD dwDetectID;
  DWORD bEnableDetect;
  uint16_t wRefFrameDistance;  // 1..1000
  uint16_t wNoMotionTransitionTime;  // 1..30 seconds
  uint16_t wMotionBlockWidth;  // multiple of 16
  uint16_t wMotionBlockHeight;
  const uint16_t* pwMotionSensitivityMap;
  DWORD dwMapSize;
  VLQ_VIDEOPROC_MOTION_CALLBACK lpNotifyMotion;
  void* lpCallbackUserData;
} VLQ_VIDEOPROC_MOTION_INFO;

// IVelkOverlayTextEx record (88 bytes), version 2.
typedef struct VLQ_VIDEOPROC_TEXT_INFO {
  DWORD dwVersion;  // 2
  DWORD bEnable;
  DWORD dwFontSize;  // as OverlayInfo
  DWORD dwFontColor;  // 0x00RRGGBB
  DWORD dwTransparency;
  DWORD dwXPos;
  DWORD dwYPos;
  DWORD dwAlignment;  // as WindowPosition
  DWORD dwBackColor;  // 0xFF000000 (default): no background box, else 0x00RRGGBB
  DWORD dwID;  // reported
  DWORD dwDuration;  // reported: seconds given at the set
  DWORD dwReserved[11];
} VLQ_VIDEOPROC_TEXT_INFO;

// IVelkOverlayMarquee record (kind 7): text moving dwSpeedByPixels pixels
// per frame in dwDirection (0 left, 1 right, 2 up, 3 down) from (dwXPos,
// dwYPos), wrapping around, from dwStartTime seconds after the add for
// dwDuration seconds (0 or -1: no end).
typedef struct VLQ_VIDEOPROC_MARQUEE_INFO {
  DWORD dwVersion;  // 1
  LPCWSTR wszMarquee;
  DWORD dwXPos;
  DWORD dwYPos;
  DWORD dwDirection;
  HANDLE hFont;  // HFONT or null (24-pixel default)
  DWORD dwFontColor;  // COLORREF
  DWORD dwEdgeColor;
  DWORD dwBKColor;  // background box; 0xFFFFFFFF none
  DWORD dwEdgeWeight;  // outline pixels, 0 none
  DWORD dwTransparency;
  DWORD dwStartTime;
  DWORD dwDuration;
  DWORD dwSpeedByPixels;
  DWORD dwReserved[6];
} VLQ_VIDEOPROC_MARQUEE_INFO;

// Overlay item state (88 bytes).
typedef struct VLQ_VIDEOPROC_OVERLAY_STATE {
  DWORD dwVersion;  // 1
  DWORD bVisible;
  DWORD dwReserved[20];
} VLQ_VIDEOPROC_OVERLAY_STATE;

// Media-content types: 0 lpContent is UTF-16 text; 1 a 32-bit time format
// (as IVelkOverlay::OverlayTime); 2 VLQ_VIDEOPROC_IMAGE_CONTENT; 6
// VLQ_VIDEOPROC_RECT_CONTENT. Items are drawn in rising dwPriority order.
typedef struct VLQ_VIDEOPROC_IMAGE_CONTENT {
  LPCWSTR lpFileName;
  DWORD dwImageType;  // ignored: the file's content tells
} VLQ_VIDEOPROC_IMAGE_CONTENT;
typedef struct VLQ_VIDEOPROC_RECT_CONTENT {
  DWORD dwWidth;  // a filled box at the item's position
  DWORD dwHeight;
  DWORD dwColor;  // 0x00RRGGBB
  DWORD dwReserved[3];
} VLQ_VIDEOPROC_RECT_CONTENT;

// Time overlay formats: 0 "HH:MM:SS", 1 "YYYY-MM-DD HH:MM:SS",
// 2 "MM/DD/YYYY HH:MM:SS", 3 "DD.MM.YYYY HH:MM:SS"; local wall-clock time.
// Deinterlace modes: 0 off, 1 blend neighbouring lines of interlaced input
// (a VIDEOINFOHEADER2 flagged AMINTERLACE_IsInterlaced, or a VIDEOINFOHEADER
// of 480, 486 or 576 lines; other input passes unchanged), 2 line-double the
// top field, 3 keep the top field and interpolate the bottom one (2 and 3
// on any input).
// Noise reduction: 0 off, any other level a 3-tap luma smoothing.

#ifdef __cplusplus
struct IVelkCapture : public IUnknown {
  // Fills pBuffer with the next frame as a BMP file (24-bit, bottom-up);
  // *plBufferSize: in the capacity, out the bytes written (or needed when
  // pBuffer is null or too small: S_FALSE and E_INVALIDARG). dwTimeout in
  // ms; VFW_E_TIMEOUT when no frame came.
  STDMETHOD(CaptureSingleImageToBuffer)(BYTE* pBuffer, LONG* plBufferSize, BOOL bOverlayMix, DWORD dwTimeout) = 0;
  STDMETHOD(Reserved2)() = 0;
  // Ends every capture; returns once the last callback has returned.
  STDMETHOD(StopCapture)() = 0;
  STDMETHOD(Reserved4)() = 0;
  STDMETHOD(Reserved5)() = 0;
  STDMETHOD(Reserved6)() = 0;
  // Colour-space conversion (0..3, above).
  STDMETHOD(ConfigureCapture)(DWORD dwValue) = 0;
  STDMETHOD(Reserved8)() = 0;
  STDMETHOD(Reserved9)() = 0;
  // Starts a capture (a new one of the same kind replaces the old one).
  // Stills: the file is written by the processor's thread after return.
  STDMETHOD(CaptureVideoSequenceStart)(VideoCaptureInfo info, VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO* pCallback) = 0;
  // Ends the captures of that kind (S_FALSE when none ran); returns once
  // their last callback has returned.
  STDMETHOD(CaptureVideoSequenceStop)(DWORD dwSaveType, DWORD dwReserved) = 0;
};
VELK_DECLARE_IID(IVelkCapture, IID_IVelkCapture);

struct IVelkDeinterlace : public IUnknown {
  STDMETHOD(SetDeinterlaceMode)(DWORD dwMode) = 0;
  STDMETHOD(GetDeinterlaceMode)(DWORD* pdwMode) = 0;
};
VELK_DECLARE_IID(IVelkDeinterlace, IID_IVelkDeinterlace);

// Kinds: 0 text, 1 time, 2 image.
struct IVelkOverlay : public IUnknown {
  STDMETHOD(GetOverlayProperty)(DWORD dwKind, OverlayInfo* pInfo) = 0;
  STDMETHOD(SetOverlayProperty)(DWORD dwKind, OverlayInfo info) = 0;
  STDMETHOD(OverlayText)(LPCWSTR lpText, DWORD dwSeconds) = 0;
  STDMETHOD(OverlayTime)(DWORD dwFormat, DWORD dwSeconds) = 0;
  // Any image GDI+ reads (BMP, PNG, JPEG, TIFF); alpha is kept.
  STDMETHOD(OverlayImage)(LPCWSTR lpFileName, DWORD dwImageType, DWORD dwSeconds) = 0;
};
VELK_DECLARE_IID(IVelkOverlay, IID_IVelkOverlay);

// Eight independent text slots (0..7).
struct IVelkOverlayTextEx : public IUnknown {
  STDMETHOD(Reserved1)() = 0;
  STDMETHOD(Reserved2)() = 0;
  STDMETHOD(Reserved3)() = 0;
  STDMETHOD(Reserved4)() = 0;
  STDMETHOD(Reserved5)() = 0;
  STDMETHOD(Reserved6)() = 0;
  STDMETHOD(Reserved7)() = 0;
  STDMETHOD(GetTextOverlay)(DWORD dwSlot, VLQ_VIDEOPROC_TEXT_INFO* pInfo) = 0;
  STDMETHOD(Reserved9)() = 0;
  // dwApply 1: show the record's settings with the text (null keeps the
  // slot's text).
  STDMETHOD(SetTextOverlay)(DWORD dwSlot, LPCWSTR lpText, DWORD dwSeconds, DWORD dwID, DWORD dwApply,
                            const VLQ_VIDEOPROC_TEXT_INFO* pInfo) = 0;
};
VELK_DECLARE_IID(IVelkOverlayTextEx, IID_IVelkOverlayTextEx);

struct IVelkOverlayMediaContent : public IUnknown {
  STDMETHOD(Reserved1)() = 0;
  STDMETHOD(Reserved2)() = 0;
  STDMETHOD(Reserved3)() = 0;
  STDMETHOD(Reserved4)() = 0;
  STDMETHOD(Reserved5)() = 0;
  STDMETHOD(Reserved6)() = 0;
  // bEnableOverlay 0 removes item dwID; the content is copied.
  STDMETHOD(OverlayMediaContent)(DWORD dwContentType, const void* lpContent, DWORD dwSeconds, DWORD dwID,
                                 DWORD dwPriority, OverlayInfo info) = 0;
};
VELK_DECLARE_IID(IVelkOverlayMediaContent, IID_IVelkOverlayMediaContent);

struct IVelkOverlayMarquee : public IUnknown {
  // Kind 7 (marquee) only; dwShow 1 shows the new item at once.
  STDMETHOD(AddOverlay)(DWORD dwItemID, DWORD dwKind, const VLQ_VIDEOPROC_MARQUEE_INFO* pInfo, DWORD dwShow) = 0;
  STDMETHOD(Reserved2)() = 0;
  STDMETHOD(Reserved3)() = 0;
  STDMETHOD(SetOverlayState)(DWORD dwItemID, DWORD dwKind, const VLQ_VIDEOPROC_OVERLAY_STATE* pState) = 0;
  STDMETHOD(GetOverlayState)(DWORD dwItemID, VLQ_VIDEOPROC_OVERLAY_STATE* pState) = 0;
};
VELK_DECLARE_IID(IVelkOverlayMarquee, IID_IVelkOverlayMarquee);

struct IVelkOverlayDC : public IUnknown {
  STDMETHOD(Reserved1)() = 0;
  STDMETHOD(Reserved2)() = 0;
  STDMETHOD(Reserved3)() = 0;
  STDMETHOD(Reserved4)() = 0;
  STDMETHOD(Reserved5)() = 0;
  // Copies dwDCWidth x dwDCHeight pixels of hDC's bitmap at the call; its
  // pixels of dwBkColor (COLORREF) are drawn with dwBkTransparency, the
  // others opaque. bClear removes the picture.
  STDMETHOD(OverlayDC)(DWORD bClear, HDC hDC, DWORD dwDCWidth, DWORD dwDCHeight, DWORD dwBkColor,
                       DWORD dwBkTransparency, DWORD dwXPos, DWORD dwYPos, DWORD dwAlignment) = 0;
};
VELK_DECLARE_IID(IVelkOverlayDC, IID_IVelkOverlayDC);

struct IVelkNoiseReduction : public IUnknown {
  STDMETHOD(SetNoiseReduction)(DWORD dwLevel, DWORD dwReserved1, DWORD dwReserved2, DWORD dwReserved3) = 0;
  STDMETHOD(GetNoiseReduction)(DWORD* pdwLevel, DWORD dwReserved1, DWORD dwReserved2, DWORD dwReserved3) = 0;
};
VELK_DECLARE_IID(IVelkNoiseReduction, IID_IVelkNoiseReduction);

// Stream ids 1..16. Each pushed frame replaces the stream's picture.
struct IVelkVideoMixing : public IUnknown {
  STDMETHOD(SetVideoStreamMixingProperty)(DWORD dwStreamID, VideoStreamInfo info) = 0;
  STDMETHOD(GetVideoStreamMixingProperty)(DWORD dwStreamID, VideoStreamInfo* pInfo) = 0;
  // YUY2 frame of the stream's size; dwStride 0: width * 2.
  STDMETHOD(MixVideoStream)(DWORD dwStreamID, const BYTE* pData, DWORD dwStride, LONG lLength,
                            REFERENCE_TIME tRefTime, DWORD dwOptions) = 0;
};
VELK_DECLARE_IID(IVelkVideoMixing, IID_IVelkVideoMixing);

// Hundredths of a frame per second. Input 0: the connected type's rate;
// output 0 or not below the input: every frame. Frames are dropped evenly.
// Get answers the set input rate or the connected type's (0 while the
// input is not connected), and the set output rate or that input rate.
struct IVelkFrameRateConversion : public IUnknown {
  STDMETHOD(SetFrameRate)(DWORD dwInputRate, DWORD dwOutputRate) = 0;
  STDMETHOD(GetFrameRate)(DWORD* pdwInputRate, DWORD* pdwOutputRate) = 0;
};
VELK_DECLARE_IID(IVelkFrameRateConversion, IID_IVelkFrameRateConversion);

struct IVelkDownscale : public IUnknown {
  STDMETHOD(SetDownscale)(VLQ_VIDEOPROC_DOWNSCALE_INFO info) = 0;
  STDMETHOD(GetDownscale)(VLQ_VIDEOPROC_DOWNSCALE_INFO* pInfo) = 0;
  STDMETHOD(SetDownscaleMode)(VLQ_VIDEOPROC_DOWNSCALE_MODE mode) = 0;
  STDMETHOD(GetDownscaleMode)(VLQ_VIDEOPROC_DOWNSCALE_MODE* pMode) = 0;
};
VELK_DECLARE_IID(IVelkDownscale, IID_IVelkDownscale);

// Test aid only: every parameter call the processor received, one line
// each ("Name(arg, arg, ...) = 0x%08x"), and the processor thread's id.
struct IVelkVideoProcTestLog : public IUnknown {
  // Lines joined by '\n' into buffer (UTF-8, terminated); *pcb in the
  // capacity, out the bytes needed including the terminator.
  STDMETHOD(GetCallLog)(char* buffer, DWORD* pcb) = 0;
  STDMETHOD(ClearCallLog)() = 0;
  // The thread that processes frames (0 when none runs).
  STDMETHOD(GetWorkerThreadId)(DWORD* pdwThreadId) = 0;
  // Captures running and still-to-buffer requests waiting for a frame.
  STDMETHOD(GetActiveCounts)(DWORD* pdwCaptures, DWORD* pdwStillRequests) = 0;
};
VELK_DECLARE_IID(IVelkVideoProcTestLog, IID_IVelkVideoProcTestLog);
#endif
