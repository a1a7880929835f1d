// The part every headless video renderer of this module shares: accepted
// formats, the last presented frame and its counts (the probe), and the
// windowed-mode interfaces IVideoWindow and IBasicVideo. Nothing is drawn;
// every setting is recorded so it can be read back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accelerator.h"
#include "frame_keeper.h"
#include "streams.h"
#include "velk_renderprobe.h"
#include "windows.h"

namespace velkvideo {

// Where a renderer shows its picture and how it fits it: what the
// windowless control (VMR) and the display control (EVR) record.
struct DisplayState {
  HWND window = nullptr;
  RECT source{};  // pixels of the video; empty until connected or set
  RECT dest{};
  bool source_set = false;
  // Zero is VMR_ARMODE_NONE for the VMR filters, whose setter stores only that or
  // VMR_ARMODE_LETTER_BOX here.
  DWORD aspect_mode = 0;
  COLORREF border = 0;
  COLORREF color_key = 0;
  DWORD prefs = 0;
  BOOL fullscreen = FALSE;
};

// The renderers' input pin: the base pin with IPinConnection, so an
// upstream filter can ask whether a new type would be taken while
// streaming; the renderer ends its stream. The connected pin may give it
// a new type through ReceiveConnection, while streaming too. With an
// accelerating VMR it also answers IAMVideoAccelerator.
class CVideoRendererInputPin : public CRendererInputPin, public IPinConnection {
 public:
  CVideoRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr);
  ~CVideoRendererInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;

  // IPinConnection
  STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP NotifyEndOfStream(HANDLE hNotifyEvent) override;
  STDMETHODIMP IsEndPin() override;
  STDMETHODIMP DynamicDisconnect() override;

 private:
  CCritSec m_NotifyLock;
  HANDLE m_hNotify = nullptr;  // set at the next end of stream
};

class CVideoRenderer : public CBaseVideoRenderer,
                       public IVelkVideoRendererProbe,
                       public IVideoWindow,
                       public IBasicVideo {
 public:
  // `settings_name` is the renderer's key in the [Renderers] section of
  // the platform settings (refused subtypes: "<name>.Refuse"). With
  // `accelerator` the renderer has the accelerator stand-in, steered by
  // its own settings (accelerator.h).
  CVideoRenderer(REFCLSID clsid, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, const char* settings_name,
                 bool accelerator = false);

  // Several bases bring their own pure IUnknown methods. The macro defines one set that forwards
  // to the owner, so all the interfaces share one reference count and the filter can be
  // aggregated.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CBasePin* GetPin(int n) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // A new type from the connected pin (the input pin's lock held); a
  // refused one leaves the connection as it was.
  HRESULT TakeNewType(IPin* pConnector, const CMediaType* pmt);
  // A sample shown through the accelerator, on the normal receive path.
  HRESULT ReceiveShown(IMediaSample* pSample);
  // The VMRs' accelerator stand-in; null for renderers without one.
  CVideoAccelerator* Accelerator() { return m_accel.get(); }
  HRESULT ShouldDrawSampleNow(IMediaSample* pSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) override;
  // Unpaced: the end follows the last sample at once.
  HRESULT SendEndOfStream() override;

  // IVelkVideoRendererProbe
  STDMETHODIMP GetFrameCounts(LONG* pPresented, LONG* pDropped) override;
  STDMETHODIMP GetLastFrame(BYTE* pBuffer, LONG cbBuffer, LONG* pcbFrame, REFERENCE_TIME* pStart,
                            REFERENCE_TIME* pStop) override;
  STDMETHODIMP GetLastFrameType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetRepaintCount(LONG* pCount) override;

  // IDispatch (no type library)
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgdispid) override;
  STDMETHODIMP Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pdispparams,
                      VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) override;

  // IVideoWindow
  STDMETHODIMP put_Caption(BSTR strCaption) override;
  STDMETHODIMP get_Caption(BSTR* strCaption) override;
  STDMETHODIMP put_WindowStyle(LONG WindowStyle) override;
  STDMETHODIMP get_WindowStyle(LONG* WindowStyle) override;
  STDMETHODIMP put_WindowStyleEx(LONG WindowStyleEx) override;
  STDMETHODIMP get_WindowStyleEx(LONG* WindowStyleEx) override;
  STDMETHODIMP put_AutoShow(LONG AutoShow) override;
  STDMETHODIMP get_AutoShow(LONG* AutoShow) override;
  STDMETHODIMP put_WindowState(LONG WindowState) override;
  STDMETHODIMP get_WindowState(LONG* WindowState) override;
  STDMETHODIMP put_BackgroundPalette(LONG pBackgroundPalette) override;
  STDMETHODIMP get_BackgroundPalette(LONG* pBackgroundPalette) override;
  STDMETHODIMP put_Visible(LONG Visible) override;
  STDMETHODIMP get_Visible(LONG* pVisible) override;
  STDMETHODIMP put_Left(LONG Left) override;
  STDMETHODIMP get_Left(LONG* pLeft) override;
  STDMETHODIMP put_Width(LONG Width) override;
  STDMETHODIMP get_Width(LONG* pWidth) override;
  STDMETHODIMP put_Top(LONG Top) override;
  STDMETHODIMP get_Top(LONG* pTop) override;
  STDMETHODIMP put_Height(LONG Height) override;
  STDMETHODIMP get_Height(LONG* pHeight) override;
  // OAHWND is a pointer-sized integer and not an HWND, so window handles need a cast on the way in
  // and out.
  STDMETHODIMP put_Owner(OAHWND Owner) override;
  STDMETHODIMP get_Owner(OAHWND* Owner) override;
  STDMETHODIMP put_MessageDrain(OAHWND Drain) override;
  STDMETHODIMP get_MessageDrain(OAHWND* Drain) override;
  STDMETHODIMP get_BorderColor(LONG* Color) override;
  STDMETHODIMP put_BorderColor(LONG Color) override;
  STDMETHODIMP get_FullScreenMode(LONG* FullScreenMode) override;
  STDMETHODIMP put_FullScreenMode(LONG FullScreenMode) override;
  STDMETHODIMP SetWindowForeground(LONG Focus) override;
  STDMETHODIMP NotifyOwnerMessage(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) override;
  STDMETHODIMP SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) override;
  STDMETHODIMP GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP HideCursor(LONG HideCursor) override;
  STDMETHODIMP IsCursorHidden(LONG* CursorHidden) override;

  // IBasicVideo
  STDMETHODIMP get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) override;
  STDMETHODIMP get_BitRate(LONG* pBitRate) override;
  STDMETHODIMP get_BitErrorRate(LONG* pBitErrorRate) override;
  STDMETHODIMP get_VideoWidth(LONG* pVideoWidth) override;
  STDMETHODIMP get_VideoHeight(LONG* pVideoHeight) override;
  STDMETHODIMP put_SourceLeft(LONG SourceLeft) override;
  STDMETHODIMP get_SourceLeft(LONG* pSourceLeft) override;
  STDMETHODIMP put_SourceWidth(LONG SourceWidth) override;
  STDMETHODIMP get_SourceWidth(LONG* pSourceWidth) override;
  STDMETHODIMP put_SourceTop(LONG SourceTop) override;
  STDMETHODIMP get_SourceTop(LONG* pSourceTop) override;
  STDMETHODIMP put_SourceHeight(LONG SourceHeight) override;
  STDMETHODIMP get_SourceHeight(LONG* pSourceHeight) override;
  STDMETHODIMP put_DestinationLeft(LONG DestinationLeft) override;
  STDMETHODIMP get_DestinationLeft(LONG* pDestinationLeft) override;
  STDMETHODIMP put_DestinationWidth(LONG DestinationWidth) override;
  STDMETHODIMP get_DestinationWidth(LONG* pDestinationWidth) override;
  STDMETHODIMP put_DestinationTop(LONG DestinationTop) override;
  STDMETHODIMP get_DestinationTop(LONG* pDestinationTop) override;
  STDMETHODIMP put_DestinationHeight(LONG DestinationHeight) override;
  STDMETHODIMP get_DestinationHeight(LONG* pDestinationHeight) override;
  STDMETHODIMP SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) override;
  STDMETHODIMP GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP SetDefaultSourcePosition() override;
  STDMETHODIMP SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) override;
  STDMETHODIMP GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP SetDefaultDestinationPosition() override;
  STDMETHODIMP GetVideoSize(LONG* pWidth, LONG* pHeight) override;
  STDMETHODIMP GetVideoPaletteEntries(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) override;
  // In the IBasicVideo contract the caller supplies the buffer and its size. CurrentImage() below
  // serves the other style, where the callee hands out a block.
  STDMETHODIMP GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) override;
  // By the interface's contract the answer is the HRESULT itself, S_OK for yes and S_FALSE for no.
  // SUCCEEDED() is true for both, so callers have to compare with S_OK.
  STDMETHODIMP IsUsingDefaultSource() override;
  STDMETHODIMP IsUsingDefaultDestination() override;

 protected:
  // Whether IVideoWindow and IBasicVideo are answered (windowed mode).
  virtual bool Windowed() { return true; }

  // Shared by the windowless and display controls.
  HRESULT NativeSize(LONG* w, LONG* h, LONG* arw, LONG* arh);
  // CVmr forwards its caller's pointers unchecked, and the windowless contract lets either
  // rectangle be null, so null has to be dealt with here.
  HRESULT SetPosition(const RECT* src, const RECT* dst);
  HRESULT GetPosition(RECT* src, RECT* dst);
  // CVmr passes false for `allow_null` when it sets the clipping window.
  HRESULT SetWindowChecked(HWND hwnd, bool allow_null);
  // The windowless control's contract makes the caller the owner of the returned block, to be
  // freed with CoTaskMemFree.
  HRESULT CurrentImage(BYTE** ppDib);
  HRESULT Repaint();
  // The base renderer creates its input pin on first demand, so the pointer can still be null;
  // that counts as not connected. m_state is not taken here, so this can be called with or without
  // it.
  bool Connected() { return m_pInputPin && m_pInputPin->IsConnected(); }
  // A recorded setting read or written under the state lock.
  template <class T>
  HRESULT Read(T* out, const T& value) {
    // A null `out` is answered before the lock is taken.
    CheckPointer(out, E_POINTER);
    // `value` is a reference, so the member is read under this lock and not when the argument is
    // passed. std::mutex is not recursive: a caller that already holds m_state would deadlock.
    std::lock_guard<std::mutex> lock(m_state);
    *out = value;
    return S_OK;
  }
  // T is deduced from both arguments, so field and value must have exactly the same type; a LONG
  // for a DWORD field does not compile. Nothing is range checked: setters with limits, such as
  // CVmr::SetAspectRatioMode, test first and write the field themselves.
  template <class T>
  HRESULT Write(T& field, T value) {
    std::lock_guard<std::mutex> lock(m_state);
    field = value;
    return S_OK;
  }

  const std::unique_ptr<CVideoAccelerator> m_accel;  // its own lock

  std::mutex m_state;  // guards everything below
  DisplayState m_display;

 private:
  struct Frame {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // Zero is a valid start time, so `start` and `stop` cannot show by themselves whether a frame
    // is held.
    bool present = false;
  };
  struct VideoWindowState {
    std::u16string caption;
    LONG style = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    LONG exstyle = 0;
    // Automation booleans: OATRUE is -1 and OAFALSE is 0, so a test for 1 would miss a true value.
    LONG auto_show = OATRUE;
    LONG window_state = SW_SHOWNORMAL;
    LONG palette = OATRUE;
    LONG visible = OAFALSE;
    // A RECT holds edges, while the interface passes a position and a size: Left 10 with Width 320
    // means right = 330.
    RECT rect{0, 0, 0, 0};
    OAHWND owner = 0;
    OAHWND drain = 0;
    LONG border = 0;
    LONG fullscreen = OAFALSE;
    LONG cursor_hidden = OAFALSE;
  };

  const VIDEOINFOHEADER* Vih(const BITMAPINFOHEADER** bmi, REFERENCE_TIME* avg) const;
  // With the platform's X11 view on, the frame drawn into the window the
  // renderer is attached to (lock held while the picture is prepared).
  struct WindowPicture {
    HWND window = nullptr;
    RECT dest{};
    int width = 0, height = 0;
    std::vector<BYTE> bgrx;  // top line first
  };
  bool PrepareWindowPictureLocked(const CMediaType& mt, const BYTE* data, LONG length, WindowPicture* picture) const;
  static void DrawWindowPicture(const WindowPicture& picture);
  bool Refused(const GUID& subtype) const;
  HRESULT RectField(RECT& r, int field, LONG value, bool is_source);
  HRESULT RectGet(const RECT& r, int field, LONG* out);
  HRESULT RectGetAll(const RECT& r, LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight);
  HRESULT RectSet(RECT* r, LONG Left, LONG Top, LONG Width, LONG Height, bool is_source);
  void ResetRectsLocked();
  // With Keep, the window state as now set into the keeper's window line:
  // IVideoWindow's, or the display control's with `display`.
  void KeepWindowLocked(bool display);

  std::string m_settings;
  RendererAids m_aids;  // read at creation
  std::unique_ptr<FrameKeeper> m_keeper;
  CMediaType m_mt;  // connected type (guarded by m_state)
  bool m_showInWindow = false;  // the X11 view is on (read at connection)
  // Kept beside m_mt because the bytes of a stored frame can only be read with the type they were
  // delivered in, and the connected type may change while the frame is still held.
  CMediaType m_frameType;
  Frame m_last;
  LONG m_repaints = 0;
  LONG m_presented = 0;
  LONG m_dropped = 0;
  VideoWindowState m_vw;
};

// True when [Renderers] <name>=unavailable in the platform settings.
bool RendererUnavailable(const char* name);

}  // namespace velkvideo
