// Video Mixing Renderer 9 control interfaces: filter configuration, the
// windowless control and the aspect-ratio control.
#pragma once

#include "strmif.h"

// Declares the COM interfaces through which an application configures and drives the VMR-9 filter;
// there is no implementation here, only vtable layouts, IIDs and the mode values passed as DWORDs.
// A caller picks a mode through the filter configuration, and the windowless control then serves
// an application that supplies its own window. The compositor is only forward-declared because it
// is used solely as a pointer. Method order fixes the vtable slots, so inserting or reordering
// methods breaks binaries built against the old layout.
struct IVMRImageCompositor9;

typedef enum {
  VMR9Mode_Windowed = 0x00000001,
  VMR9Mode_Windowless = 0x00000002,
  VMR9Mode_Renderless = 0x00000004,
  // The OR of the three mode bits (1 | 2 | 4 = 7), so ANDing a DWORD with it drops bits outside
  // the modes.
  VMR9Mode_Mask = 0x00000007
} VMR9Mode;

typedef enum { VMR9ARMode_None = 0, VMR9ARMode_LetterBox = 1 } VMR9AspectRatioMode;

DEFINE_GUID(IID_IVMRFilterConfig9, 0x5a804648, 0x4f66, 0x4867, 0x9c, 0x43, 0x4f, 0x5c, 0x82, 0x2c, 0xf1, 0xb8);
DEFINE_GUID(IID_IVMRWindowlessControl9, 0x8f537d09, 0xf85e, 0x4414, 0xb2, 0x3b, 0x50, 0x2e, 0x54, 0xc7, 0x99, 0x27);
DEFINE_GUID(IID_IVMRAspectRatioControl9, 0x00d96c29, 0xbbde, 0x4efc, 0x99, 0x01, 0xbb, 0x50, 0x36, 0x39, 0x21, 0x46);

struct IVMRFilterConfig9 : public IUnknown {
  STDMETHOD(SetImageCompositor)(IVMRImageCompositor9* lpVMRImgCompositor) = 0;
  STDMETHOD(SetNumberOfStreams)(DWORD dwMaxStreams) = 0;
  STDMETHOD(GetNumberOfStreams)(DWORD* pdwMaxStreams) = 0;
  STDMETHOD(SetRenderingPrefs)(DWORD dwRenderFlags) = 0;
  STDMETHOD(GetRenderingPrefs)(DWORD* pdwRenderFlags) = 0;
  STDMETHOD(SetRenderingMode)(DWORD Mode) = 0;
  STDMETHOD(GetRenderingMode)(DWORD* pMode) = 0;
};
VELK_DECLARE_IID(IVMRFilterConfig9, IID_IVMRFilterConfig9);

struct IVMRWindowlessControl9 : public IUnknown {
  STDMETHOD(GetNativeVideoSize)(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) = 0;
  STDMETHOD(GetMinIdealVideoSize)(LONG* lpWidth, LONG* lpHeight) = 0;
  STDMETHOD(GetMaxIdealVideoSize)(LONG* lpWidth, LONG* lpHeight) = 0;
  // const LPRECT makes the pointer const, not the RECT, so the type does not stop an
  // implementation from writing to the caller's rectangles.
  STDMETHOD(SetVideoPosition)(const LPRECT lpSRCRect, const LPRECT lpDSTRect) = 0;
  STDMETHOD(GetVideoPosition)(LPRECT lpSRCRect, LPRECT lpDSTRect) = 0;
  STDMETHOD(GetAspectRatioMode)(DWORD* lpAspectRatioMode) = 0;
  STDMETHOD(SetAspectRatioMode)(DWORD AspectRatioMode) = 0;
  STDMETHOD(SetVideoClippingWindow)(HWND hwnd) = 0;
  STDMETHOD(RepaintVideo)(HWND hwnd, HDC hdc) = 0;
  STDMETHOD(DisplayModeChanged)() = 0;
  // The current image as a packed DIB in task memory (CoTaskMemFree).
  STDMETHOD(GetCurrentImage)(BYTE** lpDib) = 0;
  STDMETHOD(SetBorderColor)(COLORREF Clr) = 0;
  STDMETHOD(GetBorderColor)(COLORREF* lpClr) = 0;
};
VELK_DECLARE_IID(IVMRWindowlessControl9, IID_IVMRWindowlessControl9);

struct IVMRAspectRatioControl9 : public IUnknown {
  STDMETHOD(GetAspectRatioMode)(LPDWORD lpdwARMode) = 0;
  STDMETHOD(SetAspectRatioMode)(DWORD dwARMode) = 0;
};
VELK_DECLARE_IID(IVMRAspectRatioControl9, IID_IVMRAspectRatioControl9);
