// The renderer's input pin, the format a connection gives, and the frames
// it queues for the render thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dvdmedia.h"
#include "renderer.h"

namespace vlqvmr {

namespace {

// Limits the picture width, picture height and bitmap width. With at most 4 bytes per pixel a row
// stays within 65536 bytes, so the 32-bit row size cannot overflow.
constexpr int32_t kMaxSide = 16384;

bool TwoPlane(int32_t format) {
  return format == VMR_INPUT_NV12 || format == VMR_INPUT_P010 || format == VMR_INPUT_P210;
}

bool PairedChroma(int32_t format) { return format == VMR_INPUT_YUY2 || TwoPlane(format); }

// 4:3 from 0.75 up, 16:9 up to 0.5625, else the picture's own ratio.
void AspectFromSize(VmrFormat* f) {
  // 1920x1080 gives exactly 0.5625 and becomes 16:9, 720x576 gives 0.8 and becomes 4:3, and
  // 1280x800 gives 0.625 and stays 1280:800. The caller must have set a width above zero.
  const float r = float(f->height) / float(f->width);
  if (r >= 0.75f) {
    f->aspectX = 4, f->aspectY = 3;
  } else if (r <= 0.5625f) {
    f->aspectX = 16, f->aspectY = 9;
  } else {
    f->aspectX = f->width, f->aspectY = f->height;
  }
}

// Fills size, row and rate fields, and writes none of them when it refuses the type. The rate is
// in hundredths of a frame per second: a frame time of 400000 (in 100 ns units) gives 1000000000 /
// 400000 = 2500, or 25 frames.
HRESULT SizeFrom(const RECT& source, const BITMAPINFOHEADER& bih, REFERENCE_TIME frameTime, int32_t bytesPerPixel,
                 VmrFormat* f) {
  const int64_t width = source.right > 0 ? int64_t(source.right) - source.left : bih.biWidth;
  // A top-down bitmap carries a negative biHeight. Widening to 64 bits first keeps the absolute
  // value defined even for the lowest 32-bit number.
  const int64_t height = std::llabs(int64_t(bih.biHeight));
  if (width <= 0 || height <= 0 || bih.biWidth <= 0 || width > kMaxSide || height > kMaxSide ||
      bih.biWidth > kMaxSide)
    return VFW_E_TYPE_NOT_ACCEPTED;
  f->width = int32_t(width);
  f->height = int32_t(height);
  // The row step follows the bitmap, not the source rectangle: a YUY2 bitmap 1920 wide that shows
  // 1904 pixels still steps 3840 bytes.
  f->rowBytes = bytesPerPixel * bih.biWidth;
  f->bytesPerPixel = bytesPerPixel;
  // A type without a frame time gets the default rate, 29.97.
  f->frameRate = frameTime > 0 ? int32_t(std::min<int64_t>(1000000000 / frameTime, INT32_MAX)) : 2997;
  return S_OK;
}

}  // namespace

// Returns 0 for a subtype not in the table and then leaves *bytesPerPixel alone. For the two-plane
// formats the byte count is that of one luma sample, so 1 for NV12 and 2 for P010.
int32_t InputFormatOf(const GUID& subtype, int32_t* bytesPerPixel) {
  struct Entry {
    const GUID* subtype;
    int32_t code, bytes;
  };
  static const Entry kTable[] = {
      {&MEDIASUBTYPE_YUY2, VMR_INPUT_YUY2, 2},     {&MEDIASUBTYPE_RGB32, VMR_INPUT_RGB32, 4},
      {&MEDIASUBTYPE_ARGB32, VMR_INPUT_ARGB32, 4}, {&MEDIASUBTYPE_NV12, VMR_INPUT_NV12, 1},
      {&MEDIASUBTYPE_P010, VMR_INPUT_P010, 2},     {&MEDIASUBTYPE_P210, VMR_INPUT_P210, 2},
      {&MEDIASUBTYPE_RGB24, VMR_INPUT_RGB24, 3},
  };
  for (const Entry& e : kTable) {
    if (*e.subtype == subtype) {
      if (bytesPerPixel) *bytesPerPixel = e.bytes;
      return e.code;
    }
  }
  return 0;
}

HRESULT DeriveFormat(const CMediaType& mt, VmrFormat* format) {
  int32_t bytes = 0;
  const int32_t code = InputFormatOf(*mt.Subtype(), &bytes);
  if (!code || !mt.Format()) return VFW_E_TYPE_NOT_ACCEPTED;
  // Works on a copy, so a refused type leaves the caller's format as it was, and fields not
  // derived here keep their earlier values.
  VmrFormat f = *format;
  f.inputFormat = code;
  if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
    HRESULT hr = SizeFrom(vih->rcSource, vih->bmiHeader, vih->AvgTimePerFrame, bytes, &f);
    if (FAILED(hr)) return hr;
    f.aspectX = int32_t(vih->dwPictAspectRatioX);
    f.aspectY = int32_t(vih->dwPictAspectRatioY);
    // An aspect value above INT32_MAX turns negative in the cast and is treated like a missing
    // one. Past this test both values are above zero, which the division below needs.
    if (vih->dwPictAspectRatioX == 0 || vih->dwPictAspectRatioY == 0 || f.aspectX < 0 || f.aspectY < 0)
      AspectFromSize(&f);
    // Keeps the stated ratio between 4:1 and 2:3. An upright 9:16 gives 1.78 and becomes 2:3.
    // Ratios made by AspectFromSize lie between 0.5625 and 0.75, so this never changes them.
    const float q = float(f.aspectY) / float(f.aspectX);
    if (q < 0.25f) {
      f.aspectX = 4, f.aspectY = 1;
    } else if (q > 1.5f) {
      f.aspectX = 2, f.aspectY = 3;
    }
  } else if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    HRESULT hr = SizeFrom(vih->rcSource, vih->bmiHeader, vih->AvgTimePerFrame, bytes, &f);
    if (FAILED(hr)) return hr;
    AspectFromSize(&f);
  } else {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  *format = f;
  return S_OK;
}

// ---------------------------------------------------------------------------

CVmrInputPin::CVmrInputPin(CVelkMixingRenderer* renderer, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("in"), renderer, lock, phr, u"In"), m_renderer(renderer) {}

CVmrInputPin::~CVmrInputPin() = default;

HRESULT CVmrInputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt || *mt->Type() != MEDIATYPE_Video || !InputFormatOf(*mt->Subtype(), nullptr))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mt->FormatType() != FORMAT_VideoInfo2 && *mt->FormatType() != FORMAT_VideoInfo)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Runs the same derivation that SetMediaType relies on later, so a type with a bad size or a
  // short format block is refused before the connection is made.
  VmrFormat probe;
  return SUCCEEDED(DeriveFormat(*mt, &probe)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVmrInputPin::SetMediaType(const CMediaType* mt) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_renderer->SetConnectionFormat(*mt);
}

HRESULT CVmrInputPin::BreakConnect() {
  // The renderer goes first because it refuses unless stopped; the base class then has not yet
  // undone anything and the pin stays connected.
  HRESULT hr = m_renderer->DropConnection();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CVmrInputPin::QueryId(LPWSTR* id) {
  CheckPointer(id, E_POINTER);
  static const WCHAR kId[] = u"In";
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kId));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, kId, sizeof kId);
  return S_OK;
}

STDMETHODIMP CVmrInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  CheckPointer(props, E_POINTER);
  props->cBuffers = m_renderer->m_requestedBuffers;
  props->cbAlign = 64;
  return E_NOTIMPL;
}

STDMETHODIMP CVmrInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  CheckPointer(allocator, E_POINTER);
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, readOnly);
  if (FAILED(hr)) return hr;
  allocator->GetProperties(&m_allocatorProps);
  return S_OK;
}

STDMETHODIMP CVmrInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  IVelkD3dSample* d3d = nullptr;
  // Samples without the texture interface take the memory path, whose result goes back upstream.
  // The texture path below returns S_OK whatever becomes of the frame.
  if (FAILED(sample->QueryInterface(IID_IVelkD3dSample, reinterpret_cast<void**>(&d3d))) || !d3d)
    return m_renderer->RenderSample(sample);
  ID3D10Texture2D* texture = nullptr;
  if (SUCCEEDED(d3d->GetTexture(&texture)) && texture) {
    m_renderer->RenderTextureSample(sample, texture);
    // Gives back the reference GetTexture added. The cast works because ID3D10Texture2D derives
    // from IUnknown by single inheritance.
    reinterpret_cast<IUnknown*>(texture)->Release();
  } else {
    m_renderer->Renegotiate();
  }
  d3d->Complete();
  d3d->Release();
  return S_OK;
}

STDMETHODIMP CVmrInputPin::EndOfStream() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  return m_renderer->EndOfStreamReached();
}

STDMETHODIMP CVmrInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // The base class sets m_bFlushing first, so new samples are turned away before the renderer
  // releases a Receive that is waiting for a slot.
  CBaseInputPin::BeginFlush();
  m_renderer->BeginFlushing();
  return S_OK;
}

STDMETHODIMP CVmrInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  // The renderer empties its queue while m_bFlushing still turns samples away. In the other order
  // a fresh sample could be queued and then dropped with the old ones.
  m_renderer->EndFlushing();
  return CBaseInputPin::EndFlush();
}

// ---------------------------------------------------------------------------
// The renderer's side of the pin.

HRESULT CVelkMixingRenderer::SetConnectionFormat(const CMediaType& mt) {
  VmrFormat f = m_format;
  HRESULT hr = DeriveFormat(mt, &f);
  if (FAILED(hr)) return hr;
  CAutoLock control(&m_controlLock);
  m_format = f;
  return S_OK;
}

HRESULT CVelkMixingRenderer::DropConnection() {
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CAutoLock control(&m_controlLock);
  m_mainLayer.dwMatrix = -1;
  m_mainLayer.dwWidth = 0;
  m_mainLayer.dwHeight = 0;
  DestroyMixer();
  // Assigning a new vector gives the memory back, which clear() would not do.
  m_callbackBuffer = std::vector<uint8_t>();
  return S_OK;
}

// Finds where the inclusive crop rectangle starts in each plane and checks that its last row ends
// within length. NV12 at 1920x1080 with crop 101, 50, 200, 149: x0 becomes 100, 101 pixels round
// up to 102, plane0 is at 100 + 50 * 1920 = 96100 and plane1 at 1080 * 1920 + 100 + 25 * 1920 =
// 2121700. The outputs count only when it returns true.
bool CropPlanes(const uint8_t* data, int32_t length, const VmrFormat& f, const int32_t crop[4],
                const uint8_t** plane0, const uint8_t** plane1) {
  int64_t x0 = crop[0];
  const int64_t y0 = crop[1], x1 = crop[2], y1 = crop[3];
  if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= f.width || y1 >= f.height || f.width <= 0) return false;
  // An odd start would begin mid-pair and swap the chroma.
  if (PairedChroma(f.inputFormat)) x0 &= ~int64_t(1);
  // Bytes per pixel of the layout, not row bytes / width: a source
  // rectangle narrower than the bitmap would make those larger.
  const int64_t b = f.bytesPerPixel, row = f.rowBytes;
  int64_t pixels = x1 - x0 + 1;
  if (PairedChroma(f.inputFormat)) pixels = (pixels + 1) & ~int64_t(1);
  const int64_t bytes = pixels * b;
  if (b * x0 + y1 * row + bytes > length) return false;
  *plane0 = data + b * x0 + y0 * row;
  *plane1 = *plane0;
  if (TwoPlane(f.inputFormat)) {
    // NV12 and P010 have one chroma row for two luma rows; P210 has one for each.
    const bool half = f.inputFormat != VMR_INPUT_P210;
    const int64_t base = int64_t(f.height) * row + b * x0;
    const int64_t first = half ? y0 / 2 : y0, last = half ? y1 / 2 : y1;
    if (base + last * row + bytes > length) return false;
    *plane1 = data + base + first * row;
  }
  return true;
}

// True with a slot taken; false once flushing or streaming ended.
bool CVelkMixingRenderer::WaitForSlot() {
  // The first pass does not wait; later ones wait 1 ms at a time so that a flush or stop is
  // noticed. A caller that gets true must pass the slot on to QueueFrame or return it with
  // GiveSlots.
  for (DWORD wait = 0;; wait = 1) {
    if (WaitForSingleObject(m_freeSlots.get(), wait) == WAIT_OBJECT_0) return true;
    if (m_flushing || !m_running) return false;
  }
}

void CVelkMixingRenderer::QueueFrame(int32_t result, int64_t time) {
  // A frame the mixer refused never reaches the ring, so its slot is returned here. For a queued
  // frame the slot stays taken.
  if (result != VMR_OK) {
    GiveSlots(1);
    return;
  }
  {
    CAutoLock control(&m_controlLock);
    m_ring[m_ringWrites % 3] = time;
    m_ringWrites++;
  }
  m_work.Set();
}

HRESULT CVelkMixingRenderer::RenderSample(IMediaSample* sample) {
  // Taken before the streaming lock and the slot wait, so neither delay shifts the time handed to
  // the mixer.
  const int64_t streamTime = StreamTimeNow();
  CAutoLock streaming(&m_streamingLock);
  if (!m_running || m_endOfStream) return S_OK;
  CVelkD3dOverlayMixer* mixer = Mixer();
  if (!mixer) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) data = nullptr;
  const int32_t length = std::max<LONG>(sample->GetActualDataLength(), 0);
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) start = 0;
  if (!WaitForSlot()) return m_flushing ? S_FALSE : S_OK;
  VLQ_VMR_VIDEO_LAYER main;
  VmrFormat format;
  {
    CAutoLock control(&m_controlLock);
    m_framesReceived++;
    main = m_mainLayer;
    format = m_format;
  }
  // Starts as a failure, so missing data, a short sample or a crop outside the picture all lead
  // QueueFrame to return the slot.
  int32_t result = VMR_E_ARG;
  int64_t time = start;
  if (!data) {
    // Nothing to read: dropped, its slot given back.
  } else if (m_flags & VMR_FLAG_PURE_COLOR) {
    // The first four bytes colour the picture; a shorter sample has none.
    if (length >= 4) result = mixer->PushFrame(m_mainId, data, 4, &time, streamTime);
  } else if (main.dwKind == 2 || main.dwKind == 3) {
    const uint8_t *plane0 = nullptr, *plane1 = nullptr;
    if (CropPlanes(data, length, format, main.rcCrop, &plane0, &plane1))
      result = mixer->PushFramePlanes(m_mainId, plane0, plane1, length, &time, streamTime);
  } else {
    result = mixer->PushFrame(m_mainId, data, length, &time, streamTime);
  }
  QueueFrame(result, time);
  return S_OK;
}

HRESULT CVelkMixingRenderer::RenderTextureSample(IMediaSample* sample, ID3D10Texture2D* texture) {
  const int64_t streamTime = StreamTimeNow();
  CAutoLock streaming(&m_streamingLock);
  if (!m_running || m_endOfStream) return S_OK;
  CVelkD3dOverlayMixer* mixer = Mixer();
  if (!mixer) return E_FAIL;
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) start = 0;
  if (!WaitForSlot()) return m_flushing ? S_FALSE : S_OK;
  {
    CAutoLock control(&m_controlLock);
    m_framesReceived++;
  }
  if (m_flags & VMR_FLAG_PURE_COLOR) {
    GiveSlots(1);
    return S_OK;
  }
  int64_t time = start;
  QueueFrame(mixer->PushFrameTexture(m_mainId, sample, texture, &time, streamTime), time);
  return S_OK;
}

void CVelkMixingRenderer::Renegotiate() {
  IMemAllocator* allocator = m_pin->PeekAllocator();
  IVelkD3dAllocator* d3d = nullptr;
  if (!allocator || FAILED(allocator->QueryInterface(IID_IVelkD3dAllocator, reinterpret_cast<void**>(&d3d))) || !d3d)
    return;
  AM_MEDIA_TYPE mt{};
  if (SUCCEEDED(d3d->GetMediaType(&mt))) {
    IPin* upstream = m_pin->GetConnected();
    // Only S_OK counts as consent: QueryAccept answers S_FALSE for a type it refuses, which
    // SUCCEEDED would let through.
    if (upstream && upstream->QueryAccept(&mt) == S_OK) d3d->SetMediaType(&mt);
    FreeMediaType(mt);
  }
  d3d->Release();
}

// Lets queued frames play out before EC_COMPLETE, but for no more than 2000000 units of 100 ns, or
// 0.2 seconds. A flush clears m_endOfStream, which ends the wait with no completion event.
HRESULT CVelkMixingRenderer::EndOfStreamReached() {
  m_endOfStream = 1;
  IReferenceClock* clock = m_pClock;
  if (!clock) return NotifyEvent(EC_COMPLETE, S_OK, 0);
  REFERENCE_TIME begin = 0, now = 0;
  clock->GetTime(&begin);
  for (;;) {
    uint64_t queued;
    {
      CAutoLock control(&m_controlLock);
      queued = m_ringWrites - m_ringReads;
    }
    clock->GetTime(&now);
    if (!queued || now - begin >= 2000000 || !m_endOfStream || !m_running) break;
    Sleep(5);
  }
  if (!m_endOfStream || !m_running) return S_OK;
  m_draining = 1;
  CancelAdvise();
  {
    CAutoLock render(&m_renderLock);
    DropQueued();
  }
  return NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CVelkMixingRenderer::BeginFlushing() {
  // Takes no lock: a streaming thread in WaitForSlot holds m_streamingLock and lets go only once
  // it sees this flag.
  m_flushing = 1;
  m_endOfStream = 0;
}

void CVelkMixingRenderer::EndFlushing() {
  CancelAdvise();
  CAutoLock render(&m_renderLock);
  // m_flushing must still be set here, so that a thread waiting for a slot gives up and frees this
  // lock. Holding it keeps new frames out until the queue is dropped and the flags are reset.
  CAutoLock streaming(&m_streamingLock);
  DropQueued();
  if (CVelkD3dOverlayMixer* mixer = Mixer()) mixer->FlushVideoLayers();
  m_draining = 0;
  m_flushing = 0;
  m_renderAllowed = 1;
  m_work.Set();
}

}  // namespace vlqvmr
