// Enhanced Video Renderer interfaces: the service lookup, the video
// display control and renderer initialisation with a mixer and presenter.
#pragma once

#include "strmif.h"
#include "velk_bitmap.h"

// Lets an application find and drive the Enhanced Video Renderer through COM. It asks the
// renderer's IMFGetService for the display control under MR_VIDEO_RENDER_SERVICE, then uses that
// to set the window, position and aspect mode. A custom mixer or presenter goes in through
// InitializeRenderer, and the presenter is then told of clock changes and streaming messages.
// Clock times are in 100-nanosecond units.
typedef LONGLONG MFTIME;

// Used only through pointers here; code that calls their methods needs the full definitions.
struct IMFTransform;
struct IMFVideoMediaType;

// Fractions of the picture, not pixels: 0, 0, 1, 1 is the whole frame and 0, 0, 0.5, 1 its left
// half.
typedef struct MFVideoNormalizedRect {
  float left;
  float top;
  float right;
  float bottom;
} MFVideoNormalizedRect;

typedef enum MFVideoAspectRatioMode {
  MFVideoARMode_None = 0x00000000,
  MFVideoARMode_PreservePicture = 0x00000001,
  MFVideoARMode_PreservePixel = 0x00000002,
  MFVideoARMode_NonLinearStretch = 0x00000004,
  // The three mode bits together: 1 | 2 | 4 = 7.
  MFVideoARMode_Mask = 0x00000007
} MFVideoAspectRatioMode;

typedef enum MFVP_MESSAGE_TYPE {
  MFVP_MESSAGE_FLUSH = 0x00000000,
  MFVP_MESSAGE_INVALIDATEMEDIATYPE = 0x00000001,
  MFVP_MESSAGE_PROCESSINPUTNOTIFY = 0x00000002,
  MFVP_MESSAGE_BEGINSTREAMING = 0x00000003,
  MFVP_MESSAGE_ENDSTREAMING = 0x00000004,
  MFVP_MESSAGE_ENDOFSTREAM = 0x00000005,
  // In Media Foundation, ulParam carries the number of frames to step.
  MFVP_MESSAGE_STEP = 0x00000006,
  MFVP_MESSAGE_CANCELSTEP = 0x00000007
} MFVP_MESSAGE_TYPE;

DEFINE_GUID(MR_VIDEO_RENDER_SERVICE, 0x1092a86c, 0xab1a, 0x459a, 0xa3, 0x36, 0x83, 0x1f, 0xbc, 0x4d, 0x11, 0xff);
DEFINE_GUID(IID_IMFGetService, 0xfa993888, 0x4383, 0x415a, 0xa9, 0x30, 0xdd, 0x47, 0x2a, 0x8c, 0xf6, 0xf7);
DEFINE_GUID(IID_IMFVideoDisplayControl, 0xa490b1e4, 0xab84, 0x4d31, 0xa1, 0xb2, 0x18, 0x1e, 0x03, 0xb1, 0x07, 0x7a);
DEFINE_GUID(IID_IMFVideoRenderer, 0xdfdfd197, 0xa9ca, 0x43d8, 0xb3, 0x41, 0x6a, 0xf3, 0x50, 0x37, 0x92, 0xcd);
DEFINE_GUID(IID_IMFClockStateSink, 0xf6696e82, 0x74f7, 0x4f3d, 0xa1, 0x78, 0x8a, 0x5e, 0x09, 0xc3, 0x65, 0x9f);
DEFINE_GUID(IID_IMFVideoPresenter, 0x29aff080, 0x182a, 0x4a5d, 0xaf, 0x3b, 0x44, 0x8f, 0x3a, 0x63, 0x46, 0xcb);

// Here and below, the order of the methods fixes the vtable, so moving or inserting one breaks
// separately built callers.
struct IMFGetService : public IUnknown {
  // By the COM rules the returned pointer carries a reference that the caller must release.
  STDMETHOD(GetService)(REFGUID guidService, REFIID riid, LPVOID* ppvObject) = 0;
};
VELK_DECLARE_IID(IMFGetService, IID_IMFGetService);

struct IMFVideoDisplayControl : public IUnknown {
  STDMETHOD(GetNativeVideoSize)(SIZE* pszVideo, SIZE* pszARVideo) = 0;
  STDMETHOD(GetIdealVideoSize)(SIZE* pszMin, SIZE* pszMax) = 0;
  // The source is in fractions, the destination in window pixels. The const applies to the LPRECT
  // pointer, not the rectangle, so a const RECT* needs a cast.
  STDMETHOD(SetVideoPosition)(const MFVideoNormalizedRect* pnrcSource, const LPRECT prcDest) = 0;
  STDMETHOD(GetVideoPosition)(MFVideoNormalizedRect* pnrcSource, LPRECT prcDest) = 0;
  STDMETHOD(SetAspectRatioMode)(DWORD dwAspectRatioMode) = 0;
  STDMETHOD(GetAspectRatioMode)(DWORD* pdwAspectRatioMode) = 0;
  STDMETHOD(SetVideoWindow)(HWND hwndVideo) = 0;
  STDMETHOD(GetVideoWindow)(HWND* phwndVideo) = 0;
  STDMETHOD(RepaintVideo)() = 0;
  // The current image: pBih->biSize must be set by the caller; the bits
  // come in task memory (CoTaskMemFree).
  STDMETHOD(GetCurrentImage)(BITMAPINFOHEADER* pBih, BYTE** pDib, DWORD* pcbDib, LONGLONG* pTimeStamp) = 0;
  // A COLORREF is laid out 0x00BBGGRR, so pure red is 0x000000FF.
  STDMETHOD(SetBorderColor)(COLORREF Clr) = 0;
  STDMETHOD(GetBorderColor)(COLORREF* pClr) = 0;
  STDMETHOD(SetRenderingPrefs)(DWORD dwRenderFlags) = 0;
  STDMETHOD(GetRenderingPrefs)(DWORD* pdwRenderFlags) = 0;
  STDMETHOD(SetFullscreen)(BOOL fFullscreen) = 0;
  STDMETHOD(GetFullscreen)(BOOL* pfFullscreen) = 0;
};
VELK_DECLARE_IID(IMFVideoDisplayControl, IID_IMFVideoDisplayControl);

struct IMFClockStateSink : public IUnknown {
  // hnsSystemTime is when the change happened, while llClockStartOffset is the position in the
  // presentation to start from.
  STDMETHOD(OnClockStart)(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) = 0;
  STDMETHOD(OnClockStop)(MFTIME hnsSystemTime) = 0;
  STDMETHOD(OnClockPause)(MFTIME hnsSystemTime) = 0;
  STDMETHOD(OnClockRestart)(MFTIME hnsSystemTime) = 0;
  STDMETHOD(OnClockSetRate)(MFTIME hnsSystemTime, float flRate) = 0;
};
VELK_DECLARE_IID(IMFClockStateSink, IID_IMFClockStateSink);

// Inherits the clock methods, so they come first in its vtable and one object serves both roles.
struct IMFVideoPresenter : public IMFClockStateSink {
  STDMETHOD(ProcessMessage)(MFVP_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) = 0;
  STDMETHOD(GetCurrentMediaType)(IMFVideoMediaType** ppMediaType) = 0;
};
VELK_DECLARE_IID(IMFVideoPresenter, IID_IMFVideoPresenter);

struct IMFVideoRenderer : public IUnknown {
  // Null mixer or presenter: the renderer's own.
  STDMETHOD(InitializeRenderer)(IMFTransform* pVideoMixer, IMFVideoPresenter* pVideoPresenter) = 0;
};
VELK_DECLARE_IID(IMFVideoRenderer, IID_IMFVideoRenderer);
