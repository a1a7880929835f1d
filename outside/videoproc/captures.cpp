// Captures of the video processor: frame callbacks, still image files,
// the still to a caller's buffer, and motion detection.
#include <algorithm>
#include <cstring>

#include "gdiplus.h"
#include "video_processor.h"

namespace velkvideoproc {

namespace {

// IsStill and IsCallback share no value, and CaptureVideoSequenceStart rejects a type outside
// both. DeliverCaptures can therefore take whatever is not a still for a callback.
bool IsStill(DWORD t) { return t == 0 || t == 1 || t == 4 || t == 5; }
bool IsCallback(DWORD t) { return t == 3 || t == 6 || t == 7 || t == 9 || t == 12; }

const char16_t* MimeOf(DWORD saveType) {
  switch (saveType) {
    case 1: return u"image/jpeg";
    case 4: return u"image/png";
    case 5: return u"image/tiff";
    default: return u"image/bmp";
  }
}

bool EncoderFor(const char16_t* mime, CLSID* clsid) {
  UINT num = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&num, &size) != Gdiplus::Ok || size == 0) return false;
  // The reported size covers the entries and the strings they point to, so the MimeType pointers
  // are good only while buf lives.
  std::vector<BYTE> buf(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
  if (Gdiplus::GetImageEncoders(num, size, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < num; ++i)
    if (std::u16string(codecs[i].MimeType) == mime) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

// <stem>_NNNN<ext>: the extension starts at the last dot after the last
// separator.
std::u16string Numbered(const std::u16string& path, DWORD n) {
  size_t sep = path.find_last_of(u"\\/");
  size_t dot = path.find_last_of(u'.');
  // A dot inside a directory name is no extension: "a.b/shot" with n = 3 becomes "a.b/shot_0003",
  // while "clip.bmp" with n = 12 becomes "clip_0012.bmp".
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) dot = path.size();
  char num[16];
  snprintf(num, sizeof num, "_%04u", n);
  return path.substr(0, dot) + std::u16string(num, num + strlen(num)) + path.substr(dot);
}

// BMP rows are padded to a multiple of 4 bytes: w = 5 gives 15 bytes of pixels and (15 + 3) & ~3 =
// 16.
size_t BmpRowBytes(int w) { return (size_t(w) * 3 + 3) & ~size_t(3); }

// 54 is the 14-byte file header plus the 40-byte info header. The size query and the writer both
// rely on this sum.
size_t BmpSize(int w, int h) { return 54 + BmpRowBytes(w) * size_t(h); }

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, uint16_t(v)), Put16(p + 2, uint16_t(v >> 16)); }

}  // namespace

bool CVideoProcessor::NeedsPlainCopy() {
  CAutoLock l(&m_captureLock);
  for (auto& c : m_captures)
    if (!c->info.bOverlayMix) return true;
  for (auto& r : m_stillRequests)
    if (!r->overlayMix) return true;
  return false;
}

void CVideoProcessor::AnswerStillRequests(const FrameView& mixed, const FrameView& plain) {
  std::vector<std::shared_ptr<StillRequest>> pending;
  DWORD colour;
  {
    CAutoLock l(&m_captureLock);
    // Swapping takes the requests out in one short hold of the lock, so the conversion below runs
    // without it. The shared_ptr keeps a request alive even if its caller has timed out and
    // returned.
    pending.swap(m_stillRequests);
  }
  if (pending.empty()) return;
  {
    CAutoLock l(&m_settings);
    colour = m_colour;
  }
  for (auto& r : pending) {
    const FrameView& f = r->overlayMix ? mixed : plain;
    const size_t row = BmpRowBytes(f.w);
    std::vector<uint8_t> bgr(size_t(f.w) * 3 * f.h);
    uint8_t* planes[4] = {bgr.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {f.w * 3, 0, 0, 0};
    std::vector<uint8_t> bmp(BmpSize(f.w, f.h), 0);
    if (m_capScaler.Scale(Yuy2Picture(f), planes, strides, f.w, f.h, AV_PIX_FMT_BGR24, int(colour))) {
      uint8_t* p = bmp.data();
      p[0] = 'B', p[1] = 'M';
      Put32(p + 2, uint32_t(bmp.size()));
      Put32(p + 10, 54);
      Put32(p + 14, 40);
      Put32(p + 18, uint32_t(f.w));
      // A positive height declares the rows bottom-up, which is why the loop below turns them
      // over. Header fields not written here, such as the compression, keep the 0 from the fill of
      // bmp.
      Put32(p + 22, uint32_t(f.h));
      Put16(p + 26, 1);
      Put16(p + 28, 24);
      Put32(p + 34, uint32_t(row * f.h));
      Put32(p + 38, 2835);
      Put32(p + 42, 2835);
      for (int y = 0; y < f.h; y++) memcpy(p + 54 + row * size_t(f.h - 1 - y), &bgr[size_t(y) * f.w * 3], size_t(f.w) * 3);
    } else {
      // An empty bmp tells the waiting caller that the conversion failed, so it can return E_FAIL
      // without running into its timeout.
      bmp.clear();
    }
    // The waiter reads bmp and done under this lock. It goes by done after waking, not by the
    // event, so done has to be set before the signal.
    CAutoLock l(&m_captureLock);
    r->bmp = std::move(bmp);
    r->done = true;
    r->answered.Set();
  }
}

// Returns true to keep the capture and false to end it; DeliverCaptures then passes it to
// EndCaptures.
bool CVideoProcessor::DeliverStill(Capture& c, const FrameView& f, REFERENCE_TIME t) {
  const VideoCaptureInfo& i = c.info;
  if (!c.started) {
    c.started = true;
    c.first = c.nextDue = t;
  }
  const bool series = i.dwCaptureType == 1;
  // Time runs from the first frame seen, not from the start call. With dwDuration = 2, the first
  // frame at least 2 * UNITS later ends the series and is not saved.
  if (series && i.dwDurationMode == 1 && t - c.first >= REFERENCE_TIME(i.dwDuration) * UNITS) return false;
  if (series && c.hasEvents && c.cb.lCapNumPerSec > 0) {
    if (t < c.nextDue) return true;
    // Stepping from the last due time and not from t keeps the average rate when frames come late.
    // At 5 pictures per second and 25 frames per second, every fifth frame is saved.
    c.nextDue += UNITS / c.cb.lCapNumPerSec;
  }
  const bool single = !series || (i.dwDurationMode == 2 && i.dwDuration <= 1);
  const std::u16string name = single ? c.file : Numbered(c.file, c.count + 1);

  // The part to save.
  int x = 0, y = 0, w = f.w, h = f.h;
  const RECT& r = c.cb.rcCapRect;
  // Four zeros mean the whole frame. Right and bottom are inclusive: left = 100 and right = 739 in
  // a 640 wide frame give min(640, 540) = 540 columns. A right edge left of the left one gives no
  // width and leaves hr at E_FAIL.
  if (c.hasEvents && !(r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)) {
    x = std::clamp<int>(r.left, 0, f.w - 1), y = std::clamp<int>(r.top, 0, f.h - 1);
    w = std::min<int>(r.right - r.left + 1, f.w - x), h = std::min<int>(r.bottom - r.top + 1, f.h - y);
  }
  DWORD colour;
  {
    CAutoLock l(&m_settings);
    colour = m_colour;
  }
  HRESULT hr = E_FAIL;
  if (w > 0 && h > 0) {
    Frame part;
    FrameView src = f;
    if (x || y || w != f.w || h != f.h) {
      Crop(f, x, y, w, h, part);
      src = part;
    }
    std::vector<uint8_t> bgra(size_t(src.w) * 4 * src.h);
    uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {src.w * 4, 0, 0, 0};
    CLSID enc;
    if (!EncoderFor(MimeOf(i.dwSaveType), &enc)) {
      hr = E_NOTIMPL;
    } else if (m_capScaler.Scale(Yuy2Picture(src), planes, strides, src.w, src.h, AV_PIX_FMT_BGRA, int(colour))) {
      // The Bitmap works on the bytes of bgra without copying them, so bgra has to outlive it.
      Gdiplus::Bitmap bmp(src.w, src.h, src.w * 4, PixelFormat32bppARGB, bgra.data());
      hr = bmp.Save(name.c_str(), &enc) == Gdiplus::Ok ? S_OK : E_FAIL;
    }
  }
  c.last = t;
  if (FAILED(hr)) {
    if (c.hasEvents && c.cb.lpEventCallback) {
      VLQ_VIDEOPROC_CAPTURE_EVENT e{1, i.dwSaveType, 2, DWORD(hr), t};
      c.cb.lpEventCallback(&e, c.cb.lpContext);
    }
    c.count = ~0u;  // ended, no further event
    return false;
  }
  c.count++;
  if (c.hasEvents && c.cb.lpEventCallback) {
    VLQ_VIDEOPROC_CAPTURE_EVENT e{1, i.dwSaveType, 0, c.count, t};
    c.cb.lpEventCallback(&e, c.cb.lpContext);
  }
  if (!series) return false;
  if (i.dwDurationMode == 2 && c.count >= std::max<DWORD>(i.dwDuration, 1)) return false;
  return true;
}

// Type 3 passes on the frame's own bytes; the other types are converted into m_capBuffer, which
// the next conversion overwrites. A callback that needs the data later has to copy it.
void CVideoProcessor::DeliverCallback(Capture& c, const FrameView& f, REFERENCE_TIME t) {
  VLQ_CALLBACK_VIDEO_FORMAT fmt{f.w, f.h, f.w * 2, VLQ_VIDEOPROC_FOURCC_YUY2};
  const uint8_t* data = f.data;
  size_t len = f.size;
  if (c.info.dwSaveType != 3) {
    DWORD colour;
    {
      CAutoLock l(&m_settings);
      colour = m_colour;
    }
    const size_t px = size_t(f.w) * f.h;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    AVPixelFormat dst;
    switch (c.info.dwSaveType) {
      case 6:
        dst = AV_PIX_FMT_BGR0, len = px * 4, strides[0] = f.w * 4;
        fmt.dwStride = f.w * 4, fmt.dwPixelFormat = VLQ_VIDEOPROC_FOURCC_RGB32;
        break;
      case 7:
        dst = AV_PIX_FMT_BGR24, len = px * 3, strides[0] = f.w * 3;
        fmt.dwStride = f.w * 3, fmt.dwPixelFormat = VLQ_VIDEOPROC_FOURCC_RGB24;
        break;
      case 9:
        // Full-size luma plus two quarter-size chroma planes: 640x480 gives 307,200 + 76,800 +
        // 76,800 = 460,800 bytes.
        dst = AV_PIX_FMT_YUV420P, len = px * 3 / 2, strides[0] = f.w, strides[1] = strides[2] = f.w / 2;
        fmt.dwStride = f.w, fmt.dwPixelFormat = VLQ_VIDEOPROC_FOURCC_I420;
        break;
      default:
        dst = AV_PIX_FMT_NV12, len = px * 3 / 2, strides[0] = strides[1] = f.w;
        fmt.dwStride = f.w, fmt.dwPixelFormat = VLQ_VIDEOPROC_FOURCC_NV12;
        break;
    }
    m_capBuffer.resize(len);
    // The plane pointers are taken after resize, which may move the buffer.
    planes[0] = m_capBuffer.data();
    if (dst == AV_PIX_FMT_YUV420P) {
      planes[1] = planes[0] + px, planes[2] = planes[1] + px / 4;
    } else if (dst == AV_PIX_FMT_NV12) {
      planes[1] = planes[0] + px;
    }
    if (!m_capScaler.Scale(Yuy2Picture(f), planes, strides, f.w, f.h, dst, int(colour))) return;
    data = m_capBuffer.data();
  }
  auto cb = reinterpret_cast<VLQ_VIDEO_SAMPLE_CALLBACK>(c.info.lpCallback);
  if (cb) cb(fmt, const_cast<BYTE*>(data), int32_t(len), t, c.info.lCallbackUserData);
}

void CVideoProcessor::DeliverCaptures(const FrameView& mixed, const FrameView& plain, REFERENCE_TIME t) {
  // Held for the whole pass, callbacks included, so that WaitForDelivery can wait for its end.
  // m_captureLock is not held during callbacks, and the loop runs over a copy of the list, so a
  // callback may start or stop captures.
  CAutoLock deliver(&m_deliverLock);
  std::vector<std::shared_ptr<Capture>> list;
  {
    CAutoLock l(&m_captureLock);
    list = m_captures;
  }
  std::vector<std::shared_ptr<Capture>> ended;
  for (auto& c : list) {
    {
      // Stopped from a callback of this frame.
      CAutoLock l(&m_captureLock);
      if (std::find(m_captures.begin(), m_captures.end(), c) == m_captures.end()) continue;
    }
    const FrameView& f = c->info.bOverlayMix ? mixed : plain;
    if (IsStill(c->info.dwSaveType)) {
      if (!DeliverStill(*c, f, t)) ended.push_back(c);
      continue;
    }
    if (!c->started) c->started = true, c->first = t;
    const VideoCaptureInfo& i = c->info;
    // For callbacks a dwDuration of 0 sets no limit. The frame that reaches the time limit is not
    // delivered.
    if (i.dwDurationMode == 1 && i.dwDuration && t - c->first >= REFERENCE_TIME(i.dwDuration) * UNITS) {
      ended.push_back(c);
      continue;
    }
    DeliverCallback(*c, f, t);
    c->count++;
    c->last = t;
    if (i.dwDurationMode == 2 && i.dwDuration && c->count >= i.dwDuration) ended.push_back(c);
  }
  if (!ended.empty()) EndCaptures(std::move(ended));
}

// Worker thread, under m_deliverLock.
void CVideoProcessor::EndCaptures(std::vector<std::shared_ptr<Capture>> ended) {
  std::vector<std::shared_ptr<Capture>> removed;
  {
    // A capture that was stopped in the meantime is no longer in the list and gets no end event.
    // The events go out after this lock is released.
    CAutoLock l(&m_captureLock);
    for (auto& c : ended) {
      auto it = std::find(m_captures.begin(), m_captures.end(), c);
      if (it != m_captures.end()) {
        m_captures.erase(it);
        removed.push_back(c);
      }
    }
  }
  for (auto& c : removed) {
    // count is ~0u after a failed picture, whose event DeliverStill has already sent.
    if (c->count == ~0u || !c->hasEvents || !c->cb.lpEventCallback) continue;
    VLQ_VIDEOPROC_CAPTURE_EVENT e{1, c->info.dwSaveType, 1, c->count, c->last};
    c->cb.lpEventCallback(&e, c->cb.lpContext);
  }
}

void CVideoProcessor::WaitForDelivery() {
  // A stop from one of our own callbacks must not wait for itself.
  if (m_worker.IsCurrent()) return;
  // Getting the lock means that a pass in progress is over. The callers remove their captures
  // first, so a later pass cannot pick these up either.
  CAutoLock l(&m_deliverLock);
}

STDMETHODIMP CVideoProcessor::CaptureVideoSequenceStart(VideoCaptureInfo i, VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO* cb) {
  auto log = [&](HRESULT hr) {
    return Logged(hr, "CaptureVideoSequenceStart({%u, %u, %u, %u, %u, %s, %s, %p}, %s)", i.dwCaptureType,
                  i.dwSaveType, i.bOverlayMix, i.dwDurationMode, i.dwDuration, i.lpFileName ? "file" : "null",
                  i.lpCallback ? "callback" : "null", i.lCallbackUserData, cb ? "record" : "null");
  };
  if (cb && cb->dwVersion != 1) return log(E_INVALIDARG);
  auto c = std::make_shared<Capture>();
  c->info = i;
  c->hasEvents = cb != nullptr;
  // The record is copied, like the file name below, because both are used on later frames.
  if (cb) c->cb = *cb;
  if (IsStill(i.dwSaveType)) {
    if (!i.lpFileName) return log(E_POINTER);
    if (!*i.lpFileName || i.dwCaptureType > 1 || (i.dwCaptureType == 1 && i.dwDurationMode != 1 && i.dwDurationMode != 2))
      return log(E_INVALIDARG);
    c->file = i.lpFileName;
    c->info.lpFileName = nullptr;  // c->file is used
  } else if (!IsCallback(i.dwSaveType)) {
    return log(E_INVALIDARG);
  }
  {
    CAutoLock l(&m_captureLock);
    // One capture per save type: a new one replaces the old, which gets no end event.
    m_captures.erase(std::remove_if(m_captures.begin(), m_captures.end(),
                                    [&](auto& o) { return o->info.dwSaveType == i.dwSaveType; }),
                     m_captures.end());
    m_captures.push_back(c);
  }
  return log(S_OK);
}

STDMETHODIMP CVideoProcessor::CaptureVideoSequenceStop(DWORD saveType, DWORD reserved) {
  size_t before;
  {
    CAutoLock l(&m_captureLock);
    before = m_captures.size();
    m_captures.erase(std::remove_if(m_captures.begin(), m_captures.end(),
                                    [&](auto& o) { return o->info.dwSaveType == saveType; }),
                     m_captures.end());
    before -= m_captures.size();
  }
  // Must come after m_captureLock is released: the delivery pass takes that lock too and could not
  // finish otherwise.
  WaitForDelivery();
  return Logged(before ? S_OK : S_FALSE, "CaptureVideoSequenceStop(%u, %u)", saveType, reserved);
}

STDMETHODIMP CVideoProcessor::StopCapture() {
  {
    CAutoLock l(&m_captureLock);
    m_captures.clear();
  }
  WaitForDelivery();
  return Logged(S_OK, "StopCapture()");
}

STDMETHODIMP CVideoProcessor::CaptureSingleImageToBuffer(BYTE* buffer, LONG* size, BOOL overlayMix, DWORD timeout) {
  auto log = [&](HRESULT hr) {
    return Logged(hr, "CaptureSingleImageToBuffer(%s, %d, %d, %u)", buffer ? "buffer" : "null", size ? *size : -1,
                  overlayMix, timeout);
  };
  if (!size) return log(E_POINTER);
  if (!m_input->IsConnected()) return log(VFW_E_NOT_CONNECTED);
  int w, h;
  bool running;
  {
    CAutoLock l(&m_queueLock);
    running = m_worker.Joinable() && !m_stopping;
    w = m_outW, h = m_outH;
  }
  if (!running) OutputSize(&w, &h);
  const LONG need = LONG(BmpSize(w, h));
  // A null or too small buffer turns the call into a size query, which also works while nothing is
  // running. For 640x480 the need is 1920 * 480 + 54 = 921,654 bytes.
  if (!buffer || *size < need) {
    const LONG given = *size;
    *size = need;
    return log(buffer ? (given < need ? E_INVALIDARG : S_OK) : S_FALSE);
  }
  if (!running) return log(VFW_E_WRONG_STATE);
  auto r = std::make_shared<StillRequest>();
  r->overlayMix = overlayMix != FALSE;
  HRESULT hr;
  {
    CAutoLock l(&m_captureLock);
    m_stillRequests.push_back(r);
    // True without r->done means that the processor is stopping, hence the two error codes below.
    const bool got = WaitStill(*r, timeout);
    if (!got || !r->done) {
      // If AnswerStillRequests has already taken the request, nothing is found here and its late
      // answer goes unread.
      m_stillRequests.erase(std::remove(m_stillRequests.begin(), m_stillRequests.end(), r), m_stillRequests.end());
      hr = got ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
    } else if (r->bmp.empty() || LONG(r->bmp.size()) > *size) {
      hr = E_FAIL;
    } else {
      memcpy(buffer, r->bmp.data(), r->bmp.size());
      *size = LONG(r->bmp.size());
      hr = S_OK;
    }
  }
  return log(hr);
}

// The caller must hold m_captureLock. m_queueLock is taken inside it, so code that needs both has
// to keep this order.
bool CVideoProcessor::WaitStill(StillRequest& r, DWORD timeout) {
  const ULONGLONG begun = GetTickCount64();
  for (;;) {
    if (r.done) return true;
    {
      CAutoLock q(&m_queueLock);
      if (m_stopping) return true;
    }
    const ULONGLONG spent = GetTickCount64() - begun;
    if (spent >= timeout) return false;
    // Gives up m_captureLock while sleeping, so that the request can be answered, and takes it
    // back before r.done is read again. With timeout = 1000 and 300 ms spent, the wait is 700 ms.
    CAutoUnlock u(&m_captureLock);
    r.answered.Wait(DWORD(timeout - spent));
  }
}

STDMETHODIMP CVideoProcessor::GetActiveCounts(DWORD* captures, DWORD* stills) {
  if (!captures || !stills) return E_POINTER;
  CAutoLock l(&m_captureLock);
  *captures = DWORD(m_captures.size());
  *stills = DWORD(m_stillRequests.size());
  return S_OK;
}

void CVideoProcessor::DetectMotion(const Frame& f, REFERENCE_TIME t) {
  // Notices are collected under m_settings and sent after it is released, so a callback does not
  // run under that lock.
  struct Notice {
    VLQ_VIDEOPROC_MOTION_CALLBACK cb;
    DWORD id;
    DWORD motion;
    std::vector<uint8_t> flags;
    void* user;
  };
  std::vector<Notice> notices;
  {
    CAutoLock l(&m_settings);
    for (auto& [id, m] : m_motion) {
      const int bw = m.info.wMotionBlockWidth, bh = m.info.wMotionBlockHeight;
      // The grid covers the frame rounded up to multiples of 16: 1920x1080 with 16x16 blocks gives
      // 120 columns and 1088 / 16 = 68 rows.
      const int cols = ((f.w + 15) & ~15) / bw, rows = ((f.h + 15) & ~15) / bh;
      const size_t n = std::min<size_t>(size_t(cols) * rows, m.map.size());
      // The first frame, or one of a new size, just becomes the reference and is not compared.
      if (m.reference.empty() || m.refW != f.w || m.refH != f.h) {
        m.reference.resize(size_t(f.w) * f.h);
        for (int y = 0; y < f.h; y++)
          for (int x = 0; x < f.w; x++) m.reference[size_t(y) * f.w + x] = f.Row(y)[x * 2];
        m.refW = f.w, m.refH = f.h, m.sinceRef = 0;
        continue;
      }
      std::vector<uint8_t> flags(n, 0);
      bool any = false;
      for (size_t b = 0; b < n; b++) {
        const uint16_t e = m.map[b];
        if ((e & 0xFF) == 255) continue;
        // The low byte lowers the luma threshold, the high byte is the share of changed pixels in
        // steps of 5 percent. An entry of 0x020A gives thr = 30 and share = 10, so a 256-pixel
        // block needs 26 changed pixels.
        const int thr = 40 - (e & 0xFF), share = (e >> 8) * 5;
        const int x0 = int(b % size_t(cols)) * bw, y0 = int(b / size_t(cols)) * bh;
        int changed = 0, total = 0;
        for (int y = y0; y < std::min(y0 + bh, f.h); y++)
          for (int x = x0; x < std::min(x0 + bw, f.w); x++, total++)
            if (std::abs(int(f.Row(y)[x * 2]) - int(m.reference[size_t(y) * f.w + x])) > thr) changed++;
        // total counts pixels inside the frame, so blocks cut by the edge are judged by their
        // visible part.
        if (changed > 0 && changed * 100 > share * total) flags[b] = 1, any = true;
      }
      // The reference is renewed after the comparison, so this frame's change is still seen.
      if (++m.sinceRef >= m.info.wRefFrameDistance) {
        for (int y = 0; y < f.h; y++)
          for (int x = 0; x < f.w; x++) m.reference[size_t(y) * f.w + x] = f.Row(y)[x * 2];
        m.sinceRef = 0;
      }
      if (any) {
        m.lastMotion = t;
        if (!m.moving) {
          m.moving = true;
          notices.push_back({m.info.lpNotifyMotion, id, 1, std::move(flags), m.info.lpCallbackUserData});
        }
      } else if (m.moving && t - m.lastMotion >= REFERENCE_TIME(m.info.wNoMotionTransitionTime) * UNITS) {
        m.moving = false;
        notices.push_back({m.info.lpNotifyMotion, id, 0, std::move(flags), m.info.lpCallbackUserData});
      }
    }
  }
  // Taken so that WaitForDelivery also waits for motion callbacks. The flags pointer is good only
  // during the call.
  CAutoLock deliver(&m_deliverLock);
  for (Notice& n : notices) n.cb(n.id, n.motion, n.flags.data(), DWORD(n.flags.size()), n.user);
}

}  // namespace velkvideoproc
