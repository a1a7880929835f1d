// Automation-style control interfaces of the filter graph manager: media
// control, events, positions, and the video window, video and audio
// properties it forwards to its renderers.
#pragma once

#include "oaidl.h"

// Declares the dual interfaces through which an application drives a filter graph. It starts and
// stops the graph with IMediaControl, learns of completion and errors from the IMediaEvent queue,
// and seeks with IMediaPosition. Window, picture and sound settings go through the remaining
// interfaces to the renderers. Method order is the vtable layout, so moving a declaration breaks
// callers built with the old order.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef LONG OAFilterState;
typedef double REFTIME;

#ifndef OATRUE
// Automation's true has all bits set, so a flag that comes back should be tested against OAFALSE,
// not compared with 1.
#define OATRUE (-1)
#endif
#ifndef OAFALSE
#define OAFALSE (0)
#endif

// Flags of IMediaEventEx::SetNotifyFlags.
#define AM_MEDIAEVENT_NONOTIFY 0x01

DEFINE_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IBasicAudio, 0x56a868b3, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IVideoWindow, 0x56a868b4, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IBasicVideo, 0x56a868b5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IBasicVideo2, 0x329bb360, 0xf6ea, 0x11d1, 0x90, 0x38, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x98);

struct IMediaControl : public IDispatch {
  // May return S_FALSE while filters are still changing state; GetState then waits for the change
  // to finish.
  STDMETHOD(Run)() = 0;
  STDMETHOD(Pause)() = 0;
  STDMETHOD(Stop)() = 0;
  // Success codes other than S_OK can report a change still under way, so SUCCEEDED alone does not
  // prove that the state in pfs has been reached.
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) = 0;
  STDMETHOD(RenderFile)(BSTR strFilename) = 0;
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) = 0;
  STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) = 0;
  STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) = 0;
  // Pauses the graph first so that data reaches the renderers, then stops it; after a seek on a
  // stopped graph this shows the new frame.
  STDMETHOD(StopWhenReady)() = 0;
};
VELK_DECLARE_IID(IMediaControl, IID_IMediaControl);

struct IMediaEvent : public IDispatch {
  // The handle stays the graph's own and must not be closed by the caller. It remains signalled
  // while events are queued.
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) = 0;
  // The two parameters may carry a BSTR or an interface pointer, depending on the code. Each event
  // taken must go to FreeEventParams with the same three values, or those resources leak.
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
  // Returns E_ABORT if the timeout passes before playback ends; pEvCode tells a normal end from an
  // error or a user abort.
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) = 0;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) = 0;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) = 0;
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};
VELK_DECLARE_IID(IMediaEvent, IID_IMediaEvent);

struct IMediaEventEx : public IMediaEvent {
  // The message only says that the queue has something in it, so its handler should call GetEvent
  // with a zero timeout until it fails. lInstanceData comes back as the message's lParam.
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) = 0;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) = 0;
};
VELK_DECLARE_IID(IMediaEventEx, IID_IMediaEventEx);

// Times are seconds in a double, unlike the 100-nanosecond units of REFERENCE_TIME: 1.5 here
// equals 15000000 there.
struct IMediaPosition : public IDispatch {
  STDMETHOD(get_Duration)(REFTIME* plength) = 0;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) = 0;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) = 0;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) = 0;
  STDMETHOD(put_StopTime)(REFTIME llTime) = 0;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) = 0;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) = 0;
  STDMETHOD(put_Rate)(double dRate) = 0;
  STDMETHOD(get_Rate)(double* pdRate) = 0;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) = 0;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) = 0;
};
VELK_DECLARE_IID(IMediaPosition, IID_IMediaPosition);

struct IBasicAudio : public IDispatch {
  // Hundredths of a decibel of attenuation, from -10000 (silence) to 0 (full volume); -600 lowers
  // the sound by 6 dB.
  STDMETHOD(put_Volume)(LONG lVolume) = 0;
  STDMETHOD(get_Volume)(LONG* plVolume) = 0;
  // Runs from -10000 to 10000 with 0 as centre; a positive value attenuates the left channel.
  STDMETHOD(put_Balance)(LONG lBalance) = 0;
  STDMETHOD(get_Balance)(LONG* plBalance) = 0;
};
VELK_DECLARE_IID(IBasicAudio, IID_IBasicAudio);

struct IVideoWindow : public IDispatch {
  STDMETHOD(put_Caption)(BSTR strCaption) = 0;
  // The caller owns the returned string and frees it with SysFreeString.
  STDMETHOD(get_Caption)(BSTR* strCaption) = 0;
  STDMETHOD(put_WindowStyle)(LONG WindowStyle) = 0;
  STDMETHOD(get_WindowStyle)(LONG* WindowStyle) = 0;
  STDMETHOD(put_WindowStyleEx)(LONG WindowStyleEx) = 0;
  STDMETHOD(get_WindowStyleEx)(LONG* WindowStyleEx) = 0;
  STDMETHOD(put_AutoShow)(LONG AutoShow) = 0;
  STDMETHOD(get_AutoShow)(LONG* AutoShow) = 0;
  STDMETHOD(put_WindowState)(LONG WindowState) = 0;
  STDMETHOD(get_WindowState)(LONG* WindowState) = 0;
  STDMETHOD(put_BackgroundPalette)(LONG pBackgroundPalette) = 0;
  STDMETHOD(get_BackgroundPalette)(LONG* pBackgroundPalette) = 0;
  STDMETHOD(put_Visible)(LONG Visible) = 0;
  STDMETHOD(get_Visible)(LONG* pVisible) = 0;
  STDMETHOD(put_Left)(LONG Left) = 0;
  STDMETHOD(get_Left)(LONG* pLeft) = 0;
  STDMETHOD(put_Width)(LONG Width) = 0;
  STDMETHOD(get_Width)(LONG* pWidth) = 0;
  STDMETHOD(put_Top)(LONG Top) = 0;
  STDMETHOD(get_Top)(LONG* pTop) = 0;
  STDMETHOD(put_Height)(LONG Height) = 0;
  STDMETHOD(get_Height)(LONG* pHeight) = 0;
  // Makes the video window a child of the given one. Reset the owner to null before the graph is
  // released, or messages may still be sent to the old owner.
  STDMETHOD(put_Owner)(OAHWND Owner) = 0;
  STDMETHOD(get_Owner)(OAHWND* Owner) = 0;
  STDMETHOD(put_MessageDrain)(OAHWND Drain) = 0;
  STDMETHOD(get_MessageDrain)(OAHWND* Drain) = 0;
  // This pair and the FullScreenMode pair put the getter first, while the other pairs of this
  // interface put the setter first. The order is part of the vtable and must not be evened out.
  STDMETHOD(get_BorderColor)(LONG* Color) = 0;
  STDMETHOD(put_BorderColor)(LONG Color) = 0;
  STDMETHOD(get_FullScreenMode)(LONG* FullScreenMode) = 0;
  STDMETHOD(put_FullScreenMode)(LONG FullScreenMode) = 0;
  STDMETHOD(SetWindowForeground)(LONG Focus) = 0;
  STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) = 0;
  // Sets all four values in one call, in the order left, top, width, height; the single properties
  // above are declared left, width, top, height.
  STDMETHOD(SetWindowPosition)(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  STDMETHOD(GetWindowPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(GetMinIdealImageSize)(LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(GetMaxIdealImageSize)(LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(GetRestorePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(HideCursor)(LONG HideCursor) = 0;
  STDMETHOD(IsCursorHidden)(LONG* CursorHidden) = 0;
};
VELK_DECLARE_IID(IVideoWindow, IID_IVideoWindow);

struct IBasicVideo : public IDispatch {
  // In seconds, so 25 frames per second reads 0.04, where the field of the same name in a format
  // block holds 400000.
  STDMETHOD(get_AvgTimePerFrame)(REFTIME* pAvgTimePerFrame) = 0;
  STDMETHOD(get_BitRate)(LONG* pBitRate) = 0;
  STDMETHOD(get_BitErrorRate)(LONG* pBitErrorRate) = 0;
  STDMETHOD(get_VideoWidth)(LONG* pVideoWidth) = 0;
  STDMETHOD(get_VideoHeight)(LONG* pVideoHeight) = 0;
  STDMETHOD(put_SourceLeft)(LONG SourceLeft) = 0;
  STDMETHOD(get_SourceLeft)(LONG* pSourceLeft) = 0;
  STDMETHOD(put_SourceWidth)(LONG SourceWidth) = 0;
  STDMETHOD(get_SourceWidth)(LONG* pSourceWidth) = 0;
  STDMETHOD(put_SourceTop)(LONG SourceTop) = 0;
  STDMETHOD(get_SourceTop)(LONG* pSourceTop) = 0;
  STDMETHOD(put_SourceHeight)(LONG SourceHeight) = 0;
  STDMETHOD(get_SourceHeight)(LONG* pSourceHeight) = 0;
  STDMETHOD(put_DestinationLeft)(LONG DestinationLeft) = 0;
  STDMETHOD(get_DestinationLeft)(LONG* pDestinationLeft) = 0;
  STDMETHOD(put_DestinationWidth)(LONG DestinationWidth) = 0;
  STDMETHOD(get_DestinationWidth)(LONG* pDestinationWidth) = 0;
  STDMETHOD(put_DestinationTop)(LONG DestinationTop) = 0;
  STDMETHOD(get_DestinationTop)(LONG* pDestinationTop) = 0;
  STDMETHOD(put_DestinationHeight)(LONG DestinationHeight) = 0;
  STDMETHOD(get_DestinationHeight)(LONG* pDestinationHeight) = 0;
  STDMETHOD(SetSourcePosition)(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  STDMETHOD(GetSourcePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(SetDefaultSourcePosition)() = 0;
  STDMETHOD(SetDestinationPosition)(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  STDMETHOD(GetDestinationPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(SetDefaultDestinationPosition)() = 0;
  STDMETHOD(GetVideoSize)(LONG* pWidth, LONG* pHeight) = 0;
  STDMETHOD(GetVideoPaletteEntries)(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) = 0;
  // Call it first with a null pDIBImage to get the size in bytes, then with a buffer of that size.
  // The image is a BITMAPINFOHEADER followed by pixels: 320x240 at 32 bits needs 40 + 307200 =
  // 307240 bytes.
  STDMETHOD(GetCurrentImage)(LONG* pBufferSize, LONG* pDIBImage) = 0;
  // The answer is the return code itself, S_OK for yes and S_FALSE for no, so SUCCEEDED cannot
  // tell them apart.
  STDMETHOD(IsUsingDefaultSource)() = 0;
  STDMETHOD(IsUsingDefaultDestination)() = 0;
};
VELK_DECLARE_IID(IBasicVideo, IID_IBasicVideo);

struct IBasicVideo2 : public IBasicVideo {
  // Gives a ratio, not a size in pixels, and it can differ from GetVideoSize when pixels are not
  // square: 720x576 video may report 4 and 3.
  STDMETHOD(GetPreferredAspectRatio)(LONG* plAspectX, LONG* plAspectY) = 0;
};
VELK_DECLARE_IID(IBasicVideo2, IID_IBasicVideo2);
