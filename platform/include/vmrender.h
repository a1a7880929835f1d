// Video Mixing Renderer 7 control interfaces: filter configuration, the
// windowless control and the aspect-ratio control.
#pragma once

#include "strmif.h"

// Declares the VMR-7 counterparts of the VMR-9 control interfaces, again as pure vtable layouts
// with IIDs and mode values. The IIDs differ from the VMR-9 ones, so a pointer obtained for one
// renderer must not be cast to the other's interface. The windowless control also carries a colour
// key pair, which its VMR-9 sibling lacks. Slots follow declaration order, so existing methods
// must keep their places.
struct IVMRImageCompositor;

typedef enum {
  VMRMode_Windowed = 0x00000001,
  VMRMode_Windowless = 0x00000002,
  VMRMode_Renderless = 0x00000004,
  VMRMode_Mask = 0x00000007
} VMRMode;

typedef enum { VMR_ARMODE_NONE = 0, VMR_ARMODE_LETTER_BOX = 1 } VMR_ASPECT_RATIO_MODE;

// Upper bound for the count given to SetNumberOfStreams.
#define MAX_NUMBER_OF_STREAMS 16

DEFINE_GUID(IID_IVMRFilterConfig, 0x9e5530c5, 0x7034, 0x48b4, 0xbb, 0x46, 0x0b, 0x8a, 0x6e, 0xfc, 0x8e, 0x36);
DEFINE_GUID(IID_IVMRWindowlessControl, 0x0eb1088c, 0x4dcd, 0x46f0, 0x87, 0x8f, 0x39, 0xda, 0xe8, 0x6a, 0x51, 0xb7);
DEFINE_GUID(IID_IVMRAspectRatioControl, 0xede80b5c, 0xbad6, 0x4623, 0xb5, 0x37, 0x65, 0x58, 0x6c, 0x9f, 0x8d, 0xfd);

struct IVMRFilterConfig : public IUnknown {
  STDMETHOD(SetImageCompositor)(IVMRImageCompositor* lpVMRImgCompositor) = 0;
  STDMETHOD(SetNumberOfStreams)(DWORD dwMaxStreams) = 0;
  STDMETHOD(GetNumberOfStreams)(DWORD* pdwMaxStreams) = 0;
  STDMETHOD(SetRenderingPrefs)(DWORD dwRenderFlags) = 0;
  STDMETHOD(GetRenderingPrefs)(DWORD* pdwRenderFlags) = 0;
  // Takes a DWORD rather than VMRMode, so the compiler does not reject values outside the enum.
  STDMETHOD(SetRenderingMode)(DWORD Mode) = 0;
  STDMETHOD(GetRenderingMode)(DWORD* pMode) = 0;
};
VELK_DECLARE_IID(IVMRFilterConfig, IID_IVMRFilterConfig);

struct IVMRWindowlessControl : public IUnknown {
  STDMETHOD(GetNativeVideoSize)(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) = 0;
  STDMETHOD(GetMinIdealVideoSize)(LONG* lpWidth, LONG* lpHeight) = 0;
  STDMETHOD(GetMaxIdealVideoSize)(LONG* lpWidth, LONG* lpHeight) = 0;
  STDMETHOD(SetVideoPosition)(const LPRECT lpSRCRect, const LPRECT lpDSTRect) = 0;
  STDMETHOD(GetVideoPosition)(LPRECT lpSRCRect, LPRECT lpDSTRect) = 0;
  STDMETHOD(GetAspectRatioMode)(DWORD* lpAspectRatioMode) = 0;
  STDMETHOD(SetAspectRatioMode)(DWORD AspectRatioMode) = 0;
  STDMETHOD(SetVideoClippingWindow)(HWND hwnd) = 0;
  STDMETHOD(RepaintVideo)(HWND hwnd, HDC hdc) = 0;
  STDMETHOD(DisplayModeChanged)() = 0;
  // The current image as a packed DIB (BITMAPINFOHEADER and bits) in
  // task memory; free it with CoTaskMemFree.
  STDMETHOD(GetCurrentImage)(BYTE** lpDib) = 0;
  // COLORREF keeps red in the low byte: RGB(255, 0, 0) is 0x000000FF, not 0x00FF0000.
  STDMETHOD(SetBorderColor)(COLORREF Clr) = 0;
  STDMETHOD(GetBorderColor)(COLORREF* lpClr) = 0;
  STDMETHOD(SetColorKey)(COLORREF Clr) = 0;
  STDMETHOD(GetColorKey)(COLORREF* lpClr) = 0;
};
VELK_DECLARE_IID(IVMRWindowlessControl, IID_IVMRWindowlessControl);

struct IVMRAspectRatioControl : public IUnknown {
  // Same signatures as the aspect-ratio pair in IVMRWindowlessControl, so a class deriving from
  // both interfaces can override both with one pair of methods.
  STDMETHOD(GetAspectRatioMode)(LPDWORD lpdwARMode) = 0;
  STDMETHOD(SetAspectRatioMode)(DWORD dwARMode) = 0;
};
VELK_DECLARE_IID(IVMRAspectRatioControl, IID_IVMRAspectRatioControl);
