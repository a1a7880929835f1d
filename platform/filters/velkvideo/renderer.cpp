/*
 * Takes video samples from the connected filter, keeps a copy of the last one with counters, and
 * may paint it into a window or log it through the FrameKeeper. CheckMediaType vets a format,
 * SetMediaType stores it in m_mt, and CompleteConnect sets up the accelerator for DXVA modes; then
 * samples reach DoRenderSample. The window and rectangle calls mostly just record values, which
 * the painting and the getters read. m_state guards all this and is not recursive: methods ending
 * in Locked, and Vih, expect it held, while NativeSize, RectSet and CurrentImage take it
 * themselves and must be called without it.
 */
#include "renderer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/settings.h"
#include "dvdmedia.h"
#include "oleauto.h"

namespace velkvideo {

namespace {

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for negative values other than EOF, which a signed char
  // can hold.
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// Selects one number of a RECT for the single-value getters and setters. Width and height are not
// stored but derived from the edges.
enum { kLeft, kTop, kWidth, kHeight };

LONG Field(const RECT& r, int field) {
  switch (field) {
    case kLeft: return r.left;
    case kTop: return r.top;
    case kWidth: return r.right - r.left;
    default: return r.bottom - r.top;
  }
}

}  // namespace

bool RendererUnavailable(const char* name) {
  // The settings key is the renderer's bare name, and the value is compared without regard to
  // case. With no entry the renderer is available.
  return Upper(velk::platform_setting("Renderers", name, "")) == "UNAVAILABLE";
}

CVideoRenderer::CVideoRenderer(REFCLSID clsid, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, const char* settings_name,
                               bool accelerator)
    : CBaseVideoRenderer(clsid, pName, pUnk, phr),
      m_accel(accelerator ? new (std::nothrow) CVideoAccelerator(this, settings_name) : nullptr),
      m_settings(settings_name),
      m_aids(ReadRendererAids(settings_name)) {
  // A failed nothrow allocation leaves m_accel null, which would look like a renderer made without
  // an accelerator. An error already in *phr is kept.
  if (accelerator && !m_accel && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  // Logging is only an aid: if this allocation fails, m_keeper stays null and its users skip it.
  if (!m_aids.keep.empty()) m_keeper.reset(new (std::nothrow) FrameKeeper(m_aids.keep, m_aids.keep_frames));
}

STDMETHODIMP CVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkVideoRendererProbe) return GetInterface(static_cast<IVelkVideoRendererProbe*>(this), ppv);
  if (riid == IID_IVideoWindow || riid == IID_IBasicVideo) {
    // Refused at once rather than passed on, so the base class has no say over these two
    // interfaces when the renderer is not windowed.
    if (!Windowed()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    return GetInterface(static_cast<IBasicVideo*>(this), ppv);
  }
  return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// The input pin

CVideoRendererInputPin::CVideoRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr)
    : CRendererInputPin(pRenderer, phr, u"In") {}

CVideoRendererInputPin::~CVideoRendererInputPin() = default;

STDMETHODIMP CVideoRendererInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPinConnection) return GetInterface(static_cast<IPinConnection*>(this), ppv);
  if (riid == IID_IAMVideoAccelerator) {
    // The downcast holds because CVideoRenderer::GetPin creates this pin with itself as the
    // renderer. The interface is asked of the pin but implemented by the accelerator object.
    CVideoAccelerator* accel = static_cast<CVideoRenderer*>(m_pRenderer)->Accelerator();
    if (!accel || !accel->Enabled()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return GetInterface(static_cast<IAMVideoAccelerator*>(accel), ppv);
  }
  return CRendererInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoRendererInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  // A call from the filter already connected is a format change on the live connection. Everything
  // else is an ordinary connection attempt for the base class.
  if (!m_Connected || pConnector != m_Connected) return CRendererInputPin::ReceiveConnection(pConnector, pmt);
  CMediaType mt(*pmt);
  // Checked before anything is changed, so a refused type leaves the current format in use.
  if (CheckMediaType(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return static_cast<CVideoRenderer*>(m_pRenderer)->TakeNewType(pConnector, &mt);
}

STDMETHODIMP CVideoRendererInputPin::EndOfStream() {
  HRESULT hr = CRendererInputPin::EndOfStream();
  HANDLE h = nullptr;
  {
    CAutoLock lock(&m_NotifyLock);
    // Taking the handle out under the lock means each registered event is signalled at most once,
    // even if the end of stream is reported again. The event is set whatever the base class
    // returned.
    std::swap(h, m_hNotify);
  }
  if (h) SetEvent(h);
  return hr;
}

STDMETHODIMP CVideoRendererInputPin::DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType mt(*pmt);
  // Only asks whether the type would be accepted; the switch itself comes through
  // ReceiveConnection.
  return m_pRenderer->CheckMediaType(&mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CVideoRendererInputPin::NotifyEndOfStream(HANDLE hNotifyEvent) {
  CAutoLock lock(&m_NotifyLock);
  // Only the latest handle is kept, and null cancels the request. It is not duplicated, so the
  // caller must keep it open until it is signalled or replaced.
  m_hNotify = hNotifyEvent;
  return S_OK;
}

STDMETHODIMP CVideoRendererInputPin::IsEndPin() { return S_OK; }

STDMETHODIMP CVideoRendererInputPin::DynamicDisconnect() {
  CAutoLock lock(m_pLock);
  return Disconnect();
}

CBasePin* CVideoRenderer::GetPin(int n) {
  // The pin is made on the first request. The lock stops two threads from each making one.
  CAutoLock cObjectCreationLock(&m_ObjectCreationLock);
  if (n != 0) return NULL;
  if (m_pInputPin == NULL) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CVideoRendererInputPin(this, &hr);
    // A constructor reports failure through hr. The half-made pin is deleted and the pointer
    // cleared, so a later call tries again.
    if (m_pInputPin && FAILED(hr)) {
      delete m_pInputPin;
      m_pInputPin = NULL;
    }
    // Done once, when the pin is made, because the accelerator's interface is handed out by that
    // pin.
    if (m_pInputPin && m_accel) m_accel->SetOwner(static_cast<IPin*>(m_pInputPin));
  }
  return m_pInputPin;
}

// ---------------------------------------------------------------------------
// Formats and frames

bool CVideoRenderer::Refused(const GUID& subtype) const {
  const char* name = SubtypeName(subtype);
  // A subtype without a name in the table counts as refused. The others are compared exactly with
  // the items under a key such as VMR7.Refuse.
  if (!name) return true;
  for (const std::string& item : velk::platform_setting_list("Renderers", (m_settings + ".Refuse").c_str()))
    if (item == name) return true;
  return false;
}

HRESULT CVideoRenderer::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  // A DXVA mode: the accelerator's surfaces, YUY2, in a VIDEOINFOHEADER2.
  if (*pmt->Type() == MEDIATYPE_Video && IsAcceleratedMode(*pmt->Subtype())) {
    // DXVA modes are decided wholly in this branch, so the Refuse list does not apply to them.
    if (!m_accel || !m_accel->Enabled()) return VFW_E_TYPE_NOT_ACCEPTED;
    if (*pmt->FormatType() != FORMAT_VideoInfo2 || pmt->FormatLength() < sizeof(VIDEOINFOHEADER2) || !pmt->Format())
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->Format())->bmiHeader;
    if (bmi.biCompression != MAKEFOURCC('Y', 'U', 'Y', '2') || bmi.biBitCount != 16 || bmi.biWidth <= 0 ||
        bmi.biHeight == 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  if (*pmt->Type() != MEDIATYPE_Video || !SubtypeName(*pmt->Subtype())) return VFW_E_TYPE_NOT_ACCEPTED;
  // Stays null when the format type is neither of the two or its block is too short for the
  // header, so the single test below covers those cases as well. A negative height is allowed,
  // since it marks a picture with the top line first; zero is not.
  const BITMAPINFOHEADER* bmi = nullptr;
  if (*pmt->FormatType() == FORMAT_VideoInfo && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER) && pmt->Format())
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  else if (*pmt->FormatType() == FORMAT_VideoInfo2 && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2) && pmt->Format())
    bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->Format())->bmiHeader;
  if (!bmi || bmi->biWidth <= 0 || bmi->biHeight == 0) return VFW_E_TYPE_NOT_ACCEPTED;
  if (Refused(*pmt->Subtype())) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoRenderer::SetMediaType(const CMediaType* pmt) {
  std::lock_guard<std::mutex> lock(m_state);
  m_mt = *pmt;
  // A source rectangle set by the caller survives a format change; the default one follows the new
  // picture size.
  if (!m_display.source_set) ResetRectsLocked();
  // Drawing needs a non-empty DISPLAY together with a non-zero X11 setting, or a non-zero Paint
  // alone. The answer is kept until the next format is set.
  const char* display = getenv("DISPLAY");
  // [Display] Paint=1 draws into the window's surface without an X11
  // view too, so tests can read the picture back through the window's DC.
  m_showInWindow = (display && *display && velk::platform_setting_int("Display", "X11", 0) != 0) ||
                   velk::platform_setting_int("Display", "Paint", 0) != 0;
  return S_OK;
}

// Reads the connected format (lock held); null when not connected.
const VIDEOINFOHEADER* CVideoRenderer::Vih(const BITMAPINFOHEADER** bmi, REFERENCE_TIME* avg) const {
  // The returned pointers lead into m_mt, so they must not be used after the lock is released:
  // SetMediaType and BreakConnect replace it.
  if (!m_mt.Format()) return nullptr;
  if (*m_mt.FormatType() == FORMAT_VideoInfo2) {
    auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(m_mt.Format());
    if (bmi) *bmi = &v2->bmiHeader;
    if (avg) *avg = v2->AvgTimePerFrame;
    // Same leading fields as VIDEOINFOHEADER.
    return reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  }
  // Any other format type is read as VIDEOINFOHEADER, which holds because CheckMediaType lets only
  // these two through.
  auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  if (bmi) *bmi = &v->bmiHeader;
  if (avg) *avg = v->AvgTimePerFrame;
  return v;
}

void CVideoRenderer::ResetRectsLocked() {
  const BITMAPINFOHEADER* bmi = nullptr;
  // Heights of 480 and -480 both give a bottom edge of 480. Without a format the rectangle is
  // empty. The destination is left alone.
  if (Vih(&bmi, nullptr))
    m_display.source = RECT{0, 0, bmi->biWidth, std::abs(bmi->biHeight)};
  else
    m_display.source = RECT{};
  m_display.source_set = false;
}

HRESULT CVideoRenderer::BreakConnect() {
  HRESULT hr = CBaseVideoRenderer::BreakConnect();
  // If the base class fails, the accelerator and the stored format stay as they were.
  if (FAILED(hr)) return hr;
  if (m_accel) m_accel->Free();
  std::lock_guard<std::mutex> lock(m_state);
  // An empty type makes Vih return null, which is how the getters notice the disconnection. m_last
  // is kept, so the last frame can still be read afterwards.
  m_mt = CMediaType();
  return hr;
}

// With a DXVA mode the accelerator is set up before the connection is
// complete; its failure refuses the connection.
HRESULT CVideoRenderer::CompleteConnect(IPin* pReceivePin) {
  // The type is copied out so that Negotiate runs without m_state. It is given the other filter's
  // pin, and a call back into this renderer that takes the lock would otherwise deadlock.
  CMediaType mt;
  {
    std::lock_guard<std::mutex> lock(m_state);
    mt = m_mt;
  }
  if (m_accel && IsAcceleratedMode(*mt.Subtype())) {
    HRESULT hr = m_accel->Negotiate(pReceivePin, mt);
    if (FAILED(hr)) return hr;
  }
  return CBaseVideoRenderer::CompleteConnect(pReceivePin);
}

// Changes the format of a live connection. The accelerator is set up for a DXVA mode, or released
// for a plain one, before the pin takes the type; if Negotiate fails, the pin keeps its old type.
HRESULT CVideoRenderer::TakeNewType(IPin* pConnector, const CMediaType* pmt) {
  if (m_accel) {
    if (IsAcceleratedMode(*pmt->Subtype())) {
      HRESULT hr = m_accel->Negotiate(pConnector, *pmt);
      if (FAILED(hr)) return hr;
    } else {
      m_accel->Free();
    }
  }
  // The pin's SetMediaType leads back to the renderer's own, which updates m_mt and the default
  // source rectangle.
  return m_pInputPin->SetMediaType(pmt);
}

HRESULT CVideoRenderer::ReceiveShown(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  // Going through the pin gives the sample the same timing and end-of-stream handling as one
  // delivered by the other filter.
  return m_pInputPin->Receive(pSample);
}

HRESULT CVideoRenderer::ShouldDrawSampleNow(IMediaSample* pSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) {
  // S_OK tells the base class to draw at once without waiting for the clock. No frame is dropped
  // for lateness in this mode, so m_dropped does not move.
  if (m_aids.unpaced) return S_OK;
  HRESULT hr = CBaseVideoRenderer::ShouldDrawSampleNow(pSample, ptrStart, ptrEnd);
  // A failure here means that the base class wants the sample skipped, so this is where drops are
  // counted.
  if (FAILED(hr)) {
    std::lock_guard<std::mutex> lock(m_state);
    ++m_dropped;
  }
  return hr;
}

HRESULT CVideoRenderer::SendEndOfStream() {
  // m_SignalTime holds the stop time of the last sample. Unpaced frames are shown ahead of their
  // times, and without the reset the end of stream would still wait for that moment.
  if (m_aids.unpaced) m_SignalTime = 0;
  return CBaseVideoRenderer::SendEndOfStream();
}

// Stores the frame and converts it for the window under m_state, then paints and logs with the
// lock released, so that slow drawing, hashing and file writes do not hold up the getters.
HRESULT CVideoRenderer::DoRenderSample(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  // Stays null if GetPointer fails. Such a sample is still counted as presented, with empty data.
  BYTE* p = nullptr;
  pSample->GetPointer(&p);
  LONG n = pSample->GetActualDataLength();
  // On a DXVA connection the sample names the surface shown.
  std::vector<BYTE> surface;
  CMediaType surfaceType;
  const bool accelerated = m_accel && m_accel->SurfacePicture(p, n, &surface, &surfaceType);
  // From here on the surface's bytes and type stand in for the sample's, for storing, painting and
  // logging alike.
  if (accelerated) {
    p = surface.empty() ? nullptr : surface.data();
    n = LONG(surface.size());
  }
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  // A failed GetTime may have left anything in the two values, and they are stored in m_last.
  if (!timed) start = stop = 0;
  WindowPicture picture;
  bool draw = false;
  {
    std::lock_guard<std::mutex> lock(m_state);
    if (p && n > 0)
      m_last.data.assign(p, p + n);
    else
      m_last.data.clear();
    m_last.start = start;
    m_last.stop = stop;
    m_last.present = true;
    const CMediaType& shown = accelerated ? surfaceType : m_mt;
    // Kept beside the bytes, so GetLastFrameType describes the stored frame even after m_mt has
    // changed.
    m_frameType = shown;
    ++m_presented;
    // The conversion reads the recorded windows and rectangles and so needs the lock. The result
    // is a separate copy that can be painted without it.
    draw = m_showInWindow && PrepareWindowPictureLocked(shown, p, n, &picture);
  }
  if (draw) DrawWindowPicture(picture);
  if (m_keeper) {
    CMediaType mt;
    if (accelerated) {
      mt = surfaceType;
    } else {
      // The lock was released above, so copying m_mt needs it again.
      std::lock_guard<std::mutex> lock(m_state);
      mt = m_mt;
    }
    try {
      m_keeper->Present(mt, p, n, timed, start, stop);
    } catch (...) {
      // A line that cannot be made is left out.
    }
  }
  return S_OK;
}

namespace {

// Values must be limited before narrowing: 300 becomes 255, where a plain cast would wrap to 44.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One line of Y, U and V samples as B, G, R, X (BT.601, limited range):
// luma every `ystep` bytes, a chroma pair every `cstep` bytes per two pixels.
void YuvToBgrx(const BYTE* y, const BYTE* u, const BYTE* v, int ystep, int cstep, BYTE* dst, int width) {
  for (int x = 0; x < width; ++x) {
    // The factors are scaled by 256. 298 stretches luma 16..235 to the full range: 235 gives 298 *
    // 219 = 65262, and with 128 added and shifted right by 8 that is 255; 16 gives 0.
    const int c = 298 * (y[x * ystep] - 16);
    // Pixels 0 and 1 share chroma sample 0, pixels 2 and 3 share sample 1. The value 128 means no
    // colour, hence the subtraction.
    const int cu = u[(x / 2) * cstep] - 128, cv = v[(x / 2) * cstep] - 128;
    BYTE* o = dst + x * 4;
    // Adding 128, half of 256, rounds to nearest instead of down.
    o[0] = Clamp((c + 516 * cu + 128) >> 8);
    o[1] = Clamp((c - 100 * cu - 208 * cv + 128) >> 8);
    o[2] = Clamp((c + 409 * cv + 128) >> 8);
    o[3] = 0;
  }
}

// Where a frame of one of the accepted layouts keeps its lines.
struct FrameLayout {
  enum Kind { kPacked, kPlanar, kSemiPlanar, kRgb24, kRgb32 } kind;
  int y, u, v;  // packed: the byte offsets of the samples in a pixel pair
  bool uFirst;  // planar: U plane before V
};

// Covers the same eight subtypes as the name table in frame_keeper.cpp; a new layout needs an
// entry in both. On false, *f is left untouched.
bool LayoutOf(const GUID& subtype, FrameLayout* f) {
  if (subtype == MEDIASUBTYPE_YUY2) *f = {FrameLayout::kPacked, 0, 1, 3, false};
  else if (subtype == MEDIASUBTYPE_UYVY) *f = {FrameLayout::kPacked, 1, 0, 2, false};
  else if (subtype == MEDIASUBTYPE_YV12) *f = {FrameLayout::kPlanar, 0, 0, 0, false};
  else if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) *f = {FrameLayout::kPlanar, 0, 0, 0, true};
  else if (subtype == MEDIASUBTYPE_NV12) *f = {FrameLayout::kSemiPlanar, 0, 0, 0, true};
  else if (subtype == MEDIASUBTYPE_RGB24) *f = {FrameLayout::kRgb24, 0, 0, 0, false};
  else if (subtype == MEDIASUBTYPE_RGB32) *f = {FrameLayout::kRgb32, 0, 0, 0, false};
  else return false;
  return true;
}

// The bytes a frame of the layout takes (0: too large to hold).
size_t FrameBytes(const FrameLayout& f, int width, int height) {
  // Odd sizes round the chroma up. For 5x3, packed takes 3 * 4 * 3 = 36 bytes, planar and
  // semi-planar 15 + 12 = 27, RGB24 16 * 3 = 48 and RGB32 60.
  const size_t w = size_t(width), h = size_t(height), cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (f.kind) {
    case FrameLayout::kPacked: return cw * 4 * h;
    case FrameLayout::kPlanar: return w * h + 2 * cw * ch;
    case FrameLayout::kSemiPlanar: return w * h + cw * 2 * ch;
    case FrameLayout::kRgb24: return ((w * 3 + 3) & ~size_t(3)) * h;
    case FrameLayout::kRgb32: return w * 4 * h;
  }
  return 0;
}

// Line `line` (top first) of the frame as B, G, R, X.
void ConvertLine(const FrameLayout& f, const BYTE* data, int width, int height, bool bottomUp, int line, BYTE* dst) {
  // Nothing here checks bounds: the caller must have compared the data length with FrameBytes and
  // must pass a line below height and room for width * 4 bytes.
  const size_t w = size_t(width), h = size_t(height), cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t row = size_t(line), crow = row / 2;
  switch (f.kind) {
    case FrameLayout::kPacked: {
      const BYTE* src = data + row * cw * 4;
      YuvToBgrx(src + f.y, src + f.u, src + f.v, 2, 4, dst, width);
      return;
    }
    case FrameLayout::kPlanar: {
      // The two chroma planes follow the luma, each cw * ch bytes long. uFirst decides which is U,
      // so YV12 and I420 share this code.
      const BYTE* first = data + w * h + crow * cw;
      const BYTE* second = data + w * h + cw * ch + crow * cw;
      YuvToBgrx(data + row * w, f.uFirst ? first : second, f.uFirst ? second : first, 1, 1, dst, width);
      return;
    }
    case FrameLayout::kSemiPlanar: {
      // U and V alternate, so V starts one byte later and both advance by 2.
      const BYTE* uv = data + w * h + crow * cw * 2;
      YuvToBgrx(data + row * w, uv, uv + 1, 1, 2, dst, width);
      return;
    }
    case FrameLayout::kRgb24: {
      // Bottom line first unless the height is negative.
      const size_t stride = (w * 3 + 3) & ~size_t(3);
      const BYTE* src = data + stride * (bottomUp ? h - 1 - row : row);
      for (size_t x = 0; x < w; ++x) {
        dst[x * 4] = src[x * 3];
        dst[x * 4 + 1] = src[x * 3 + 1];
        dst[x * 4 + 2] = src[x * 3 + 2];
        dst[x * 4 + 3] = 0;
      }
      return;
    }
    case FrameLayout::kRgb32:
      // RGB32 already has the target's byte order and its lines need no padding, so a whole line
      // is copied; only the line order may differ.
      memcpy(dst, data + w * 4 * (bottomUp ? h - 1 - row : row), w * 4);
      return;
  }
}

}  // namespace

bool CVideoRenderer::PrepareWindowPictureLocked(const CMediaType& mt, const BYTE* data, LONG length,
                                                WindowPicture* picture) const {
  const BITMAPINFOHEADER* bmi = nullptr;
  if (mt.Format() && *mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->bmiHeader;
  else if (mt.Format() && *mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
  // False means that there is nothing to paint. *picture may be partly filled by then and must not
  // be used.
  if (!data || !bmi) return false;
  // A window given through SetWindowChecked wins over the owner set with put_Owner.
  HWND window = m_display.window ? m_display.window : reinterpret_cast<HWND>(m_vw.owner);
  // Tested for each frame, because the window may have been destroyed since it was set.
  if (!window || !IsWindow(window)) return false;
  const int width = bmi->biWidth, height = std::abs(bmi->biHeight);
  FrameLayout layout;
  if (!LayoutOf(*mt.Subtype(), &layout) || width <= 0 || height <= 0) return false;
  // ConvertLine relies on this test; without it a short sample would be read past its end.
  if (length < 0 || static_cast<size_t>(length) < FrameBytes(layout, width, height)) return false;
  picture->window = window;
  picture->width = width;
  picture->height = height;
  // Widening the first factor keeps the product out of int range limits.
  picture->bgrx.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    ConvertLine(layout, data, width, height, bmi->biHeight > 0, y,
                picture->bgrx.data() + static_cast<size_t>(y) * width * 4);
  // Each window goes with its own rectangle: the display window with m_display.dest, the owner
  // with m_vw.rect. An empty rectangle falls back to the window's client area.
  if (m_display.window && m_display.dest.right > m_display.dest.left && m_display.dest.bottom > m_display.dest.top)
    picture->dest = m_display.dest;
  else if (!m_display.window && m_vw.rect.right > m_vw.rect.left && m_vw.rect.bottom > m_vw.rect.top)
    picture->dest = m_vw.rect;
  else
    GetClientRect(window, &picture->dest);
  // An empty target, such as a client area of zero size, skips the painting.
  return picture->dest.right > picture->dest.left && picture->dest.bottom > picture->dest.top;
}

// Works on the copy alone and needs no lock. A window that yields no device context is skipped
// without an error.
void CVideoRenderer::DrawWindowPicture(const WindowPicture& picture) {
  HDC dc = GetDC(picture.window);
  if (!dc) return;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top line first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const RECT& d = picture.dest;
  // The whole frame is stretched into dest; the recorded source rectangle plays no part in this.
  StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, 0, 0, picture.width, picture.height,
                picture.bgrx.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(picture.window, dc);
}

// ---------------------------------------------------------------------------
// Probe

STDMETHODIMP CVideoRenderer::GetFrameCounts(LONG* pPresented, LONG* pDropped) {
  // Either pointer may be null, but not both. When both are given, the counts are read under one
  // lock and belong together.
  if (!pPresented && !pDropped) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_state);
  if (pPresented) *pPresented = m_presented;
  if (pDropped) *pDropped = m_dropped;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::GetLastFrame(BYTE* pBuffer, LONG cbBuffer, LONG* pcbFrame, REFERENCE_TIME* pStart,
                                          REFERENCE_TIME* pStop) {
  // A null pBuffer asks for the size alone. *pcbFrame is the full frame size even when less was
  // copied: a 100-byte buffer for a 400-byte frame receives 100 bytes, and *pcbFrame says 400.
  CheckPointer(pcbFrame, E_POINTER);
  if (pBuffer && cbBuffer < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  *pcbFrame = (LONG)m_last.data.size();
  if (pStart) *pStart = m_last.start;
  if (pStop) *pStop = m_last.stop;
  if (pBuffer) memcpy(pBuffer, m_last.data.data(), std::min<size_t>((size_t)cbBuffer, m_last.data.size()));
  // S_FALSE tells that no frame has been rendered yet; the size is then 0.
  return m_last.present ? S_OK : S_FALSE;
}

STDMETHODIMP CVideoRenderer::GetLastFrameType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  // Cleared first, so the caller gets an empty type along with S_FALSE.
  memset(pmt, 0, sizeof *pmt);
  if (!m_last.present) return S_FALSE;
  // The copy has its own format block, which the caller must free.
  return CopyMediaType(pmt, &m_frameType);
}

STDMETHODIMP CVideoRenderer::GetRepaintCount(LONG* pCount) {
  CheckPointer(pCount, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  *pCount = m_repaints;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Shared by the windowless and display controls

HRESULT CVideoRenderer::NativeSize(LONG* w, LONG* h, LONG* arw, LONG* arh) {
  if (!w && !h && !arw && !arh) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_state);
  // Without a connection all the values are 0 and the result is still S_OK, so callers that owe an
  // error test Connected() first.
  LONG vw = 0, vh = 0, ax = 0, ay = 0;
  const BITMAPINFOHEADER* bmi = nullptr;
  if (Vih(&bmi, nullptr)) {
    vw = bmi->biWidth;
    vh = std::abs(bmi->biHeight);
    ax = vw;
    ay = vh;
    if (*m_mt.FormatType() == FORMAT_VideoInfo2) {
      auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(m_mt.Format());
      // The aspect ratio is taken only if both parts are set, else it equals the picture size:
      // 720x576 marked 16:9 reports 16 and 9, unmarked 720 and 576.
      if (v2->dwPictAspectRatioX && v2->dwPictAspectRatioY) {
        ax = (LONG)v2->dwPictAspectRatioX;
        ay = (LONG)v2->dwPictAspectRatioY;
      }
    }
  }
  if (w) *w = vw;
  if (h) *h = vh;
  if (arw) *arw = ax;
  if (arh) *arh = ay;
  return S_OK;
}

HRESULT CVideoRenderer::SetPosition(const RECT* src, const RECT* dst) {
  // Both rectangles are checked before either is stored, so a refused call changes nothing. The
  // source must have an area and no negative edge; the destination may be empty but not reversed.
  if (!src && !dst) return E_POINTER;
  if (src && (src->left < 0 || src->top < 0 || src->right <= src->left || src->bottom <= src->top))
    return E_INVALIDARG;
  if (dst && (dst->right < dst->left || dst->bottom < dst->top)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  if (src) {
    m_display.source = *src;
    // From now on a new format no longer resets the source rectangle.
    m_display.source_set = true;
  }
  if (dst) {
    m_display.dest = *dst;
    KeepWindowLocked(true);
  }
  return S_OK;
}

HRESULT CVideoRenderer::GetPosition(RECT* src, RECT* dst) {
  if (!src && !dst) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_state);
  if (src) *src = m_display.source;
  if (dst) *dst = m_display.dest;
  return S_OK;
}

HRESULT CVideoRenderer::SetWindowChecked(HWND hwnd, bool allow_null) {
  // A non-null handle must be an existing window. Null, which clears the window, is accepted only
  // if the caller allows it.
  if (hwnd ? !IsWindow(hwnd) : !allow_null) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  m_display.window = hwnd;
  KeepWindowLocked(true);
  return S_OK;
}

// Runs with m_state held and then takes the keeper's own lock. That order must stay:
// DoRenderSample calls Present without m_state, and the keeper never calls back here. The flag
// picks the display window's line or the IVideoWindow one.
void CVideoRenderer::KeepWindowLocked(bool display) {
  if (!m_keeper) return;
  if (display) {
    m_keeper->VideoWindow(m_display.window, m_display.dest);
  } else {
    const RECT& r = m_vw.rect;
    m_keeper->Window(m_vw.style, m_vw.owner, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
}

HRESULT CVideoRenderer::Repaint() {
  std::lock_guard<std::mutex> lock(m_state);
  // Only counted, for GetRepaintCount; nothing is painted again.
  ++m_repaints;
  return S_OK;
}

// A packed DIB: the connected format's header (biSizeImage set to the
// frame) and the last frame's bytes as received.
HRESULT CVideoRenderer::CurrentImage(BYTE** ppDib) {
  CheckPointer(ppDib, E_POINTER);
  *ppDib = nullptr;
  std::lock_guard<std::mutex> lock(m_state);
  const BITMAPINFOHEADER* bmi = nullptr;
  // Both parts are needed: after a disconnection the last frame is still there, but the header to
  // describe it is gone.
  if (!m_last.present || !Vih(&bmi, nullptr)) return E_UNEXPECTED;
  size_t n = sizeof(BITMAPINFOHEADER) + m_last.data.size();
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(n));
  if (!p) return E_OUTOFMEMORY;
  // Only the fixed header is copied, so biSize is set to match, whatever the original claimed. A
  // 2x2 RGB32 frame gives 40 + 16 = 56 bytes.
  BITMAPINFOHEADER h = *bmi;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biSizeImage = (DWORD)m_last.data.size();
  memcpy(p, &h, sizeof h);
  if (!m_last.data.empty()) memcpy(p + sizeof h, m_last.data.data(), m_last.data.size());
  *ppDib = p;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IDispatch

STDMETHODIMP CVideoRenderer::GetTypeInfoCount(UINT* pctinfo) {
  // Automation is not offered: there is no type information and names cannot be looked up, so the
  // interfaces work through direct calls only.
  CheckPointer(pctinfo, E_POINTER);
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) {
  CheckPointer(pptinfo, E_POINTER);
  *pptinfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CVideoRenderer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CVideoRenderer::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IVideoWindow: recorded as told

#define VELK_VW_LONG(Name, field)                         \
  STDMETHODIMP CVideoRenderer::put_##Name(LONG v) { return Write(m_vw.field, v); } \
  STDMETHODIMP CVideoRenderer::get_##Name(LONG* p) { return Read(p, m_vw.field); }

// Each line makes a put and get pair over one field of m_vw, so put_WindowStyleEx stores exstyle.
// The value is remembered and not applied to a window.
VELK_VW_LONG(WindowStyleEx, exstyle)
VELK_VW_LONG(BackgroundPalette, palette)
VELK_VW_LONG(FullScreenMode, fullscreen)
#undef VELK_VW_LONG

STDMETHODIMP CVideoRenderer::put_WindowStyle(LONG WindowStyle) {
  // Written out rather than made by the macro because a new style must also refresh the keeper's
  // window line.
  std::lock_guard<std::mutex> lock(m_state);
  m_vw.style = WindowStyle;
  KeepWindowLocked(false);
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_WindowStyle(LONG* WindowStyle) { return Read(WindowStyle, m_vw.style); }

STDMETHODIMP CVideoRenderer::put_Caption(BSTR strCaption) {
  std::lock_guard<std::mutex> lock(m_state);
  // A null BSTR is a valid empty string and must not reach the u16string constructor.
  m_vw.caption = strCaption ? std::u16string(strCaption) : std::u16string();
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_Caption(BSTR* strCaption) {
  CheckPointer(strCaption, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  *strCaption = SysAllocString(m_vw.caption.c_str());
  // The string is a fresh allocation that the caller frees with SysFreeString.
  return *strCaption ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CVideoRenderer::put_AutoShow(LONG AutoShow) {
  // OATRUE is -1, so a caller passing 1 is refused.
  if (AutoShow != OATRUE && AutoShow != OAFALSE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  m_vw.auto_show = AutoShow;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_AutoShow(LONG* AutoShow) { return Read(AutoShow, m_vw.auto_show); }

STDMETHODIMP CVideoRenderer::put_WindowState(LONG WindowState) {
  std::lock_guard<std::mutex> lock(m_state);
  m_vw.window_state = WindowState;
  // Visibility follows the window state, but not the other way round: put_Visible leaves
  // window_state alone.
  m_vw.visible = WindowState == SW_HIDE ? OAFALSE : OATRUE;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_WindowState(LONG* WindowState) { return Read(WindowState, m_vw.window_state); }

STDMETHODIMP CVideoRenderer::put_Visible(LONG Visible) {
  if (Visible != OATRUE && Visible != OAFALSE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  m_vw.visible = Visible;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_Visible(LONG* pVisible) { return Read(pVisible, m_vw.visible); }

// Setting one number keeps the other three, so a new left edge moves the window without resizing
// it: edges 10 to 330 with Left 50 become 50 to 370. The false selects the looser window rules in
// RectSet.
STDMETHODIMP CVideoRenderer::put_Left(LONG Left) { return RectField(m_vw.rect, kLeft, Left, false); }
STDMETHODIMP CVideoRenderer::get_Left(LONG* pLeft) { return RectGet(m_vw.rect, kLeft, pLeft); }
STDMETHODIMP CVideoRenderer::put_Width(LONG Width) { return RectField(m_vw.rect, kWidth, Width, false); }
STDMETHODIMP CVideoRenderer::get_Width(LONG* pWidth) { return RectGet(m_vw.rect, kWidth, pWidth); }
STDMETHODIMP CVideoRenderer::put_Top(LONG Top) { return RectField(m_vw.rect, kTop, Top, false); }
STDMETHODIMP CVideoRenderer::get_Top(LONG* pTop) { return RectGet(m_vw.rect, kTop, pTop); }
STDMETHODIMP CVideoRenderer::put_Height(LONG Height) { return RectField(m_vw.rect, kHeight, Height, false); }
STDMETHODIMP CVideoRenderer::get_Height(LONG* pHeight) { return RectGet(m_vw.rect, kHeight, pHeight); }

STDMETHODIMP CVideoRenderer::put_Owner(OAHWND Owner) {
  // Zero clears the owner; any other handle must be an existing window.
  if (Owner && !IsWindow((HWND)Owner)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  m_vw.owner = Owner;
  KeepWindowLocked(false);
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_Owner(OAHWND* Owner) { return Read(Owner, m_vw.owner); }

STDMETHODIMP CVideoRenderer::put_MessageDrain(OAHWND Drain) { return Write(m_vw.drain, Drain); }
STDMETHODIMP CVideoRenderer::get_MessageDrain(OAHWND* Drain) { return Read(Drain, m_vw.drain); }

STDMETHODIMP CVideoRenderer::get_BorderColor(LONG* Color) { return Read(Color, m_vw.border); }

STDMETHODIMP CVideoRenderer::put_BorderColor(LONG Color) { return Write(m_vw.border, Color); }

STDMETHODIMP CVideoRenderer::SetWindowForeground(LONG Focus) {
  // The argument is checked, but nothing is stored.
  return Focus == OATRUE || Focus == OAFALSE ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CVideoRenderer::NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) { return S_OK; }

STDMETHODIMP CVideoRenderer::SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
  return RectSet(&m_vw.rect, Left, Top, Width, Height, false);
}

STDMETHODIMP CVideoRenderer::GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
  return RectGetAll(m_vw.rect, pLeft, pTop, pWidth, pHeight);
}

STDMETHODIMP CVideoRenderer::GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) {
  // NativeSize would accept one null pointer, but this method requires both. The minimum and
  // maximum sizes are the same, the picture's own size.
  if (!pWidth || !pHeight) return E_POINTER;
  return NativeSize(pWidth, pHeight, nullptr, nullptr);
}

STDMETHODIMP CVideoRenderer::GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) {
  if (!pWidth || !pHeight) return E_POINTER;
  return NativeSize(pWidth, pHeight, nullptr, nullptr);
}

STDMETHODIMP CVideoRenderer::GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
  // No separate restore rectangle is kept, so this is the current position.
  return GetWindowPosition(pLeft, pTop, pWidth, pHeight);
}

STDMETHODIMP CVideoRenderer::HideCursor(LONG Hide) {
  std::lock_guard<std::mutex> lock(m_state);
  // Any non-zero value counts as true and is stored as OATRUE, unlike put_Visible, which refuses
  // such values.
  m_vw.cursor_hidden = Hide ? OATRUE : OAFALSE;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::IsCursorHidden(LONG* CursorHidden) { return Read(CursorHidden, m_vw.cursor_hidden); }

// ---------------------------------------------------------------------------
// IBasicVideo: source rectangle in video pixels, destination in the window

HRESULT CVideoRenderer::RectField(RECT& r, int field, LONG value, bool is_source) {
  // Copied in its own block so the lock is free again before RectSet takes it.
  RECT n;
  {
    std::lock_guard<std::mutex> lock(m_state);
    n = r;
  }
  // RectSet wants sizes, not edges, and passing the old size is what keeps it when left or top
  // changes.
  LONG w = n.right - n.left, h = n.bottom - n.top;
  switch (field) {
    case kLeft: return RectSet(&r, value, n.top, w, h, is_source);
    case kTop: return RectSet(&r, n.left, value, w, h, is_source);
    case kWidth: return RectSet(&r, n.left, n.top, value, h, is_source);
    default: return RectSet(&r, n.left, n.top, w, value, is_source);
  }
}

HRESULT CVideoRenderer::RectGet(const RECT& r, int field, LONG* out) {
  CheckPointer(out, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  *out = Field(r, field);
  return S_OK;
}

HRESULT CVideoRenderer::RectGetAll(const RECT& r, LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
  if (!pLeft || !pTop || !pWidth || !pHeight) return E_POINTER;
  // One lock over the four reads makes them belong to the same rectangle.
  std::lock_guard<std::mutex> lock(m_state);
  *pLeft = Field(r, kLeft);
  *pTop = Field(r, kTop);
  *pWidth = Field(r, kWidth);
  *pHeight = Field(r, kHeight);
  return S_OK;
}

// Window and destination sizes may be zero, never negative; a source
// rectangle must lie inside the video once connected.
HRESULT CVideoRenderer::RectSet(RECT* r, LONG Left, LONG Top, LONG Width, LONG Height, bool is_source) {
  if (Width < 0 || Height < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  if (is_source) {
    const BITMAPINFOHEADER* bmi = nullptr;
    // A source needs an area and non-negative edges even before a connection, when there is no
    // picture size to test against.
    if (Width == 0 || Height == 0 || Left < 0 || Top < 0) return E_INVALIDARG;
    // In a picture 720 wide, left 360 with width 400 ends at 760 and is refused.
    if (Vih(&bmi, nullptr) && (Left + Width > bmi->biWidth || Top + Height > std::abs(bmi->biHeight)))
      return E_INVALIDARG;
    m_display.source_set = true;
  }
  *r = RECT{Left, Top, Left + Width, Top + Height};
  // The address tells which rectangle is being set; only the IVideoWindow one appears in this
  // window line.
  if (r == &m_vw.rect) KeepWindowLocked(false);
  return S_OK;
}

HRESULT CVideoRenderer::get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) {
  CheckPointer(pAvgTimePerFrame, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  // In units of 100 ns, so the division gives seconds: 400000 becomes 0.04, that is 25 frames a
  // second.
  REFERENCE_TIME avg = 0;
  if (!Vih(nullptr, &avg)) return VFW_E_NOT_CONNECTED;
  *pAvgTimePerFrame = (double)avg / 10000000.0;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_BitRate(LONG* pBitRate) {
  CheckPointer(pBitRate, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  // Works for both header types, because the bit rates lie in the leading fields they share.
  const VIDEOINFOHEADER* v = Vih(nullptr, nullptr);
  if (!v) return VFW_E_NOT_CONNECTED;
  *pBitRate = (LONG)v->dwBitRate;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_BitErrorRate(LONG* pBitErrorRate) {
  CheckPointer(pBitErrorRate, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state);
  const VIDEOINFOHEADER* v = Vih(nullptr, nullptr);
  if (!v) return VFW_E_NOT_CONNECTED;
  *pBitErrorRate = (LONG)v->dwBitErrorRate;
  return S_OK;
}

STDMETHODIMP CVideoRenderer::get_VideoWidth(LONG* pVideoWidth) {
  CheckPointer(pVideoWidth, E_POINTER);
  // Without this test NativeSize would report 0 with S_OK.
  if (!Connected()) return VFW_E_NOT_CONNECTED;
  return NativeSize(pVideoWidth, nullptr, nullptr, nullptr);
}

STDMETHODIMP CVideoRenderer::get_VideoHeight(LONG* pVideoHeight) {
  CheckPointer(pVideoHeight, E_POINTER);
  if (!Connected()) return VFW_E_NOT_CONNECTED;
  return NativeSize(nullptr, pVideoHeight, nullptr, nullptr);
}

STDMETHODIMP CVideoRenderer::GetVideoSize(LONG* pWidth, LONG* pHeight) {
  if (!pWidth || !pHeight) return E_POINTER;
  if (!Connected()) return VFW_E_NOT_CONNECTED;
  return NativeSize(pWidth, pHeight, nullptr, nullptr);
}

#define VELK_BV_FIELD(Name, rect, field, is_source)                                               \
  STDMETHODIMP CVideoRenderer::put_##Name(LONG v) { return RectField(rect, field, v, is_source); } \
  STDMETHODIMP CVideoRenderer::get_##Name(LONG* p) { return RectGet(rect, field, p); }

// The source setters pass true, so RectSet applies the picture limits and marks the rectangle as
// chosen by the caller. The destination setters pass false.
VELK_BV_FIELD(SourceLeft, m_display.source, kLeft, true)
VELK_BV_FIELD(SourceTop, m_display.source, kTop, true)
VELK_BV_FIELD(SourceWidth, m_display.source, kWidth, true)
VELK_BV_FIELD(SourceHeight, m_display.source, kHeight, true)
VELK_BV_FIELD(DestinationLeft, m_display.dest, kLeft, false)
VELK_BV_FIELD(DestinationTop, m_display.dest, kTop, false)
VELK_BV_FIELD(DestinationWidth, m_display.dest, kWidth, false)
VELK_BV_FIELD(DestinationHeight, m_display.dest, kHeight, false)
#undef VELK_BV_FIELD

STDMETHODIMP CVideoRenderer::SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) {
  return RectSet(&m_display.source, Left, Top, Width, Height, true);
}

STDMETHODIMP CVideoRenderer::GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
  return RectGetAll(m_display.source, pLeft, pTop, pWidth, pHeight);
}

STDMETHODIMP CVideoRenderer::SetDefaultSourcePosition() {
  std::lock_guard<std::mutex> lock(m_state);
  // Also clears source_set, so the rectangle follows later formats again.
  ResetRectsLocked();
  return S_OK;
}

STDMETHODIMP CVideoRenderer::SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
  // SetPosition stores into the same m_display.dest, so the later of the two calls counts.
  return RectSet(&m_display.dest, Left, Top, Width, Height, false);
}

STDMETHODIMP CVideoRenderer::GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
  return RectGetAll(m_display.dest, pLeft, pTop, pWidth, pHeight);
}

// The default destination is the whole window.
STDMETHODIMP CVideoRenderer::SetDefaultDestinationPosition() {
  std::lock_guard<std::mutex> lock(m_state);
  // Takes the window's size as it is now; a later resize does not update it.
  m_display.dest = RECT{0, 0, m_vw.rect.right - m_vw.rect.left, m_vw.rect.bottom - m_vw.rect.top};
  return S_OK;
}

STDMETHODIMP CVideoRenderer::GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) { return VFW_E_NO_PALETTE_AVAILABLE; }

// With pDIBImage null: the size needed. Else the packed DIB of the last
// frame, E_OUTOFMEMORY when the buffer is too small.
STDMETHODIMP CVideoRenderer::GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) {
  CheckPointer(pBufferSize, E_POINTER);
  BYTE* dib = nullptr;
  // Built even when only the size is asked for, so the size query fails in the same cases as the
  // copy.
  HRESULT hr = CurrentImage(&dib);
  if (FAILED(hr)) return hr;
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
  LONG need = (LONG)(sizeof(BITMAPINFOHEADER) + h->biSizeImage);
  if (!pDIBImage) {
    *pBufferSize = need;
  } else if (*pBufferSize < need) {
    // *pBufferSize is left as passed in; a call with a null pDIBImage tells the size needed.
    hr = E_OUTOFMEMORY;
  } else {
    memcpy(pDIBImage, dib, (size_t)need);
    *pBufferSize = need;
  }
  // Reached by all three branches above, so the temporary image is freed in each case.
  CoTaskMemFree(dib);
  return hr;
}

STDMETHODIMP CVideoRenderer::IsUsingDefaultSource() {
  std::lock_guard<std::mutex> lock(m_state);
  return m_display.source_set ? S_FALSE : S_OK;
}

STDMETHODIMP CVideoRenderer::IsUsingDefaultDestination() {
  std::lock_guard<std::mutex> lock(m_state);
  // Compared by value: a destination set by hand to the full window size counts as the default,
  // and one left unchanged after the window is resized does not.
  RECT whole{0, 0, m_vw.rect.right - m_vw.rect.left, m_vw.rect.bottom - m_vw.rect.top};
  return EqualRect(&whole, &m_display.dest) ? S_OK : S_FALSE;
}

}  // namespace velkvideo
