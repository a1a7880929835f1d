// The software MPEG-1/2 video engine over libmpeg2.
//
// The engine reads the unit headers itself (so every notify call comes in
// the Decode of its own unit) and hands libmpeg2 the units in stream order:
// every sequence, GOP and picture header, and the slices of the pictures it
// decodes. libmpeg2 finishes a unit when it sees the next start code, so a
// unit's start code is fed before the engine finishes the previous picture.
// Skipped pictures reach libmpeg2 as headers without slices, into a scratch
// slot, so its references stay in step with the engine's.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

// After <cstdint>: libmpeg2's header uses the fixed-width types (and
// declares C functions without saying so).
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "headers.h"
#include "mpeg_subpicture.h"
#include "mpeg_video_engine.h"
#include "objbase.h"
#include "render.h"
#include "velk_locks.h"

namespace mpegvideo {
namespace {

constexpr int kRecords = 5;
constexpr int kScratch = EMPEG_FRAME_SLOTS - 1;  // the slot skipped pictures name

struct Picture {
  int serial = -1;
  bool accepted = false;  // libmpeg2 took its header (and a buffer)
  int record = -1;
  int slot = -1;
  bool decode = false;
  bool reference = false;
  int structure = 3;
  bool secondFieldSeen = false;
  bool progressiveFrame = true;
};

struct Ref {
  int slot = -1;
  bool present = false;  // decoded
  int serial = -1;
  bool held = false;     // libmpeg2 holds a buffer of the engine's for it
};

// A picture header fed to libmpeg2 (tagged with its serial), waiting for
// its buffer.
struct Pending {
  int serial = -1;
  int slot = -1;
};

// The software engine, and with `accelerated` the DXVA one, which shows
// its pictures through the renderer's surfaces.
class SoftwareEngine final : public CDxvaVideoDecoder {
 public:
  SoftwareEngine(EMPEGVideoDecoderNotify* sink, HRESULT* phr, bool accelerated)
      : m_sink(sink), m_accelerated(accelerated), m_captureDone(TRUE, phr) {
    m_dec = mpeg2_init();
    if (m_dec) mpeg2_custom_fbuf(m_dec, 1);
    if (phr && !m_dec) *phr = E_OUTOFMEMORY;
  }
  ~SoftwareEngine() override {
    if (m_dxva.pAccelerator) m_dxva.pAccelerator->Release();
    if (m_dec) mpeg2_close(m_dec);
    if (m_captured) CoTaskMemFree(m_captured);
  }

  int Decode(EMPEGDecodeBlock* block) override {
    CAutoLock lock(&m_lock);
    if (!block || !m_dec) return EMPEG_DECODE_NO_START_CODE;
    if (m_deviceLost) {
      // Said once; the unit is decoded at the next call.
      m_deviceLost = false;
      return EMPEG_DECODE_DEVICE_LOST;
    }
    m_outWidth = block->lOutputWidth;
    m_outHeight = block->lOutputHeight;
    int result = EMPEG_DECODE_DATA_USED;
    try {
      result = DecodeUnit(block);
    } catch (...) {
    }
    block->fPictureInProgress = m_cur.record >= 0;
    return result;
  }

  void SetBrightness(int value) override { Set(&m_adj.brightness, std::clamp(value, -128, 128)); }
  void SetContrast(int value) override { Set(&m_adj.contrast, std::clamp(value, -128, 128)); }
  void SetChroma(int cb, int cr) override {
    CAutoLock lock(&m_lock);
    m_adj.cb = std::clamp(cb, -128, 128);
    m_adj.cr = std::clamp(cr, -128, 128);
  }
  void SetSaturation(int value) override { Set(&m_adj.saturation, std::clamp(value, -128, 128)); }
  HRESULT AttachDxvaContext(void* pContext) override {
    if (!m_accelerated) return E_NOTIMPL;
    CAutoLock lock(&m_lock);
    const CDxvaContext* c = static_cast<const CDxvaContext*>(pContext);
    if (c && c->pAccelerator) c->pAccelerator->AddRef();
    if (m_dxva.pAccelerator) m_dxva.pAccelerator->Release();
    m_dxva = c ? *c : CDxvaContext{};
    m_nextSurface = 0;
    m_deviceLost = false;
    return S_OK;
  }

  HRESULT SendSample(IMediaSample* pSample) override {
    CAutoLock lock(&m_lock);
    IAMVideoAccelerator* acc = m_dxva.pAccelerator;
    if (!m_accelerated || !acc || m_dxva.dwUncompSurfaces == 0) return E_UNEXPECTED;
    if (!pSample) return E_POINTER;
    if (m_shownSlot < 0 || !MemoryUsable()) return S_FALSE;
    const DWORD surface = m_nextSurface;
    m_nextSurface = (m_nextSurface + 1) % m_dxva.dwUncompSurfaces;
    AMVABeginFrameInfo begin = {};
    begin.dwDestSurfaceIndex = surface;
    HRESULT hr = acc->BeginFrame(&begin);
    if (hr == DXVA_E_DEVICE_LOST) m_deviceLost = true;
    if (FAILED(hr)) return hr;
    hr = UploadShown(acc, surface);
    AMVAEndFrameInfo end = {};
    const HRESULT ended = acc->EndFrame(&end);
    if (SUCCEEDED(hr)) hr = ended;
    if (FAILED(hr)) return hr;
    return acc->DisplayFrame(surface, pSample);
  }

  int GetHeldPictures() override { return 0; }  // surfaces are shown as they are written
  void SetOverlayPresent(BOOL fPresent) override { Set(&m_overlay, fPresent); }
  void SetDeinterlaceMode(DWORD mode) override {
    CAutoLock lock(&m_lock);
    if (mode == EMPEG_DEINTERLACE_WEAVE || mode == EMPEG_DEINTERLACE_FILTER || mode == EMPEG_DEINTERLACE_RENDERER_WEAVE ||
        mode == EMPEG_DEINTERLACE_AUTO)
      m_deinterlace = mode;
  }
  void SetDoublePrecisionIdct(BOOL fOn) override { Set(&m_doubleIdct, fOn); }
  void SetPostprocess(BOOL fOn) override { Set(&m_postprocess, fOn); }
  void SetResolutionReduction(DWORD bits) override { Set(&m_reduction, bits & 3); }

  void GetFrameNeeds(DWORD* pcbSlot, DWORD* pcSlots) override {
    CAutoLock lock(&m_lock);
    DWORD bytes = 0, slots = 0;
    if (m_haveSeq) {
      bytes = static_cast<DWORD>(FrameSlotBytes(m_seq.horizontal_size, m_seq.vertical_size));
      slots = EMPEG_FRAME_SLOTS;
    }
    if (pcbSlot) *pcbSlot = bytes;
    if (pcSlots) *pcSlots = slots;
  }

  HRESULT SetFrameLayout(BYTE* pbBase, DWORD cbSlot, DWORD cSlots) override {
    CAutoLock lock(&m_lock);
    if (pbBase != m_base || cbSlot != m_cbSlot || cSlots != m_cSlots) {
      // Pictures in the old memory are gone, and libmpeg2 must not finish
      // a slice into it: it starts afresh.
      m_base = pbBase;
      m_cbSlot = cbSlot;
      m_cSlots = cSlots;
      DropPictures();
      // (In OnSequenceHeader libmpeg2 has finished every slice and drops
      // its references at the new sequence itself.)
      if (m_dec && !m_inSequenceHeader) Restart();
    }
    return pbBase && cSlots >= EMPEG_FRAME_SLOTS ? S_OK : E_INVALIDARG;
  }

  int Render(EMPEGDecodeBlock* block) override {
    CAutoLock lock(&m_lock);
    if (!block) return EMPEG_RENDER_NO_BUFFER;
    try {
      return RenderCurrent(block);
    } catch (...) {
      return EMPEG_RENDER_BAD_GEOMETRY;
    }
  }

  void Flush() override {
    CAutoLock lock(&m_lock);
    // libmpeg2 starts afresh (a partial reset of it has crashed decoding on)
    // with the last sequence header it took.
    m_cur = Picture{};
    m_held = Picture{};
    if (m_dec) Restart();
  }

  HRESULT DeliverHeldPicture() override {
    CAutoLock lock(&m_lock);
    // A picture in progress ends with the sequence end that follows.
    if (m_held.record < 0 || m_cur.record >= 0) return S_FALSE;
    Picture p = m_held;
    m_held = Picture{};
    Ready(p);
    return S_OK;
  }

  HRESULT CapturePicture(BYTE** ppBitmap, DWORD dwTimeoutMs) override {
    if (!ppBitmap) return E_POINTER;
    *ppBitmap = nullptr;
    {
      CAutoLock lock(&m_lock);
      if (m_captured) CoTaskMemFree(m_captured);
      m_captured = nullptr;
      m_captureDone.Reset();
      m_captureWanted = true;
    }
    BOOL done = m_captureDone.Wait(dwTimeoutMs);
    CAutoLock lock(&m_lock);
    m_captureWanted = false;
    if (!done || !m_captured) return S_FALSE;
    *ppBitmap = m_captured;
    m_captured = nullptr;
    return S_OK;
  }

  HRESULT ParseSequenceHeader(const BYTE* pbHeader, DWORD cbHeader) override {
    CAutoLock lock(&m_lock);
    if (!pbHeader || cbHeader < 12) return E_INVALIDARG;
    const BYTE* s = FindStartCode(pbHeader, pbHeader + cbHeader);
    if (s != pbHeader || s[3] != 0xB3) return E_INVALIDARG;
    EMPEGSequenceValues v{};
    HeaderResult r = ReadSequence(s, static_cast<size_t>(UnitEnd(s, pbHeader + cbHeader) - s), &v);
    if (r == HeaderResult::Malformed) return E_INVALIDARG;
    if (r == HeaderResult::TooLarge) return E_FAIL;
    m_seq = v;
    m_haveSeq = true;
    return S_OK;
  }

  HRESULT GetSequenceValues(EMPEGSequenceValues* pValues) override {
    CAutoLock lock(&m_lock);
    if (!pValues) return E_POINTER;
    *pValues = m_haveSeq ? m_seq : EMPEGSequenceValues{};
    return m_haveSeq ? S_OK : S_FALSE;
  }

  void SetFieldSelect(DWORD field) override { Set(&m_field, field <= EMPEG_FIELD_BOTTOM ? field : EMPEG_FIELD_FRAME); }
  void SetWaitForIPicture(BOOL fWait) override { Set(&m_waitI, fWait); }
  BOOL GetWaitForIPicture() override { return Get(m_waitI); }
  void SetSequenceHeaderSeen(BOOL fSeen) override { Set(&m_seqSeen, fSeen); }
  BOOL GetSequenceHeaderSeen() override { return Get(m_seqSeen); }
  void SetReferencesPresent(BOOL fForward, BOOL fBackward) override {
    CAutoLock lock(&m_lock);
    // A reference can be marked missing, not conjured.
    if (!fForward) m_ref[0].present = false;
    if (!fBackward) m_ref[1].present = false;
  }
  void GetReferencesPresent(BOOL* pfForward, BOOL* pfBackward) override {
    CAutoLock lock(&m_lock);
    if (pfForward) *pfForward = m_ref[0].present;
    if (pfBackward) *pfBackward = m_ref[1].present;
  }
  void SetSubpictureDecoder(EMPEGSubpictureDecoder* pDecoder) override { Set(&m_subpicture, pDecoder); }

 private:
  template <class T, class V>
  void Set(T* field, V value) {
    CAutoLock lock(&m_lock);
    *field = static_cast<T>(value);
  }
  template <class T>
  T Get(const T& field) {
    CAutoLock lock(&m_lock);
    return field;
  }

  // Geometry of the planes in a slot for the current sequence.
  struct Planes {
    size_t yStride = 0, yRows = 0, cStride = 0, cRows = 0;
    size_t Bytes() const { return yStride * yRows + 2 * cStride * cRows; }
  };
  Planes PlanesOf(const EMPEGSequenceValues& s) const {
    Planes p;
    p.yStride = (s.horizontal_size + 15) & ~15u;
    p.yRows = (s.vertical_size + 31) & ~31u;
    p.cStride = s.chroma_format == 3 ? p.yStride : p.yStride / 2;
    p.cRows = s.chroma_format == 1 ? p.yRows / 2 : p.yRows;
    return p;
  }
  bool MemoryUsable() const {
    return m_base && m_cSlots >= EMPEG_FRAME_SLOTS && m_haveSeq && PlanesOf(m_seq).Bytes() <= m_cbSlot &&
           m_planesMatch;
  }
  uint8_t* SlotBase(int slot) const { return m_base + static_cast<size_t>(slot) * m_cbSlot; }

  void DropPictures() {
    m_cur = Picture{};
    m_held = Picture{};
    m_pending.clear();
    m_ref[0] = m_ref[1] = Ref{};
    m_shownSlot = -1;
  }

  // Feeds libmpeg2 and follows its states.
  void Feed(const uint8_t* p, size_t n) {
    if (!n || !m_dec) return;
    mpeg2_buffer(m_dec, const_cast<uint8_t*>(p), const_cast<uint8_t*>(p + n));
    for (int guard = 0; guard < (1 << 20); ++guard) {
      mpeg2_state_t state = mpeg2_parse(m_dec);
      if (state == STATE_BUFFER) break;
      switch (state) {
        case STATE_SEQUENCE:
        case STATE_SEQUENCE_MODIFIED:
          // A new or changed sequence: libmpeg2 starts without references.
          m_ref[0] = m_ref[1] = Ref{};
          [[fallthrough]];
        case STATE_SEQUENCE_REPEATED: {
          m_libSeqValid = true;
          m_needRestart = false;
          if (!m_fedSequence.empty()) m_takenSequence.swap(m_fedSequence);
          m_fedSequence.clear();
          // Frames are always the engine's (libmpeg2 drops the setting on
          // some resets and then allocates frames it never frees).
          mpeg2_custom_fbuf(m_dec, 1);
          const mpeg2_sequence_t* seq = mpeg2_info(m_dec)->sequence;
          Planes pl = PlanesOf(m_seq);
          m_planesMatch = seq && m_haveSeq && seq->width == pl.yStride && seq->height <= pl.yRows &&
                          seq->chroma_width == pl.cStride && seq->chroma_height <= pl.cRows;
          m_libRows = seq ? static_cast<int>(seq->height) : 0;
          m_libChromaRows = seq ? static_cast<int>(seq->chroma_height) : 0;
          break;
        }
        case STATE_PICTURE: {
          // The picture by its tag; pictures fed before it that libmpeg2
          // did not take are no references.
          const mpeg2_picture_t* pic = mpeg2_info(m_dec)->current_picture;
          int tag = pic && (pic->flags & PIC_FLAG_TAGS) ? static_cast<int>(pic->tag) : -1;
          Pending p;
          p.slot = kScratch;
          while (!m_pending.empty()) {
            Pending front = m_pending.front();
            m_pending.pop_front();
            if (front.serial == tag || tag < 0) {
              p = front;
              break;
            }
            Rejected(front.serial);
          }
          if (p.serial < 0) {
            // A picture the engine did not announce: nothing depends on it.
            m_ref[0].present = m_ref[1].present = false;
          }
          // The slot's planes must hold the sequence libmpeg2 decodes (it
          // may have refused the header the engine read).
          const mpeg2_sequence_t* seq = mpeg2_info(m_dec)->sequence;
          Planes pl = PlanesOf(m_seq);
          const bool fits = seq && seq->width == pl.yStride && seq->height <= pl.yRows &&
                            seq->chroma_width == pl.cStride && seq->chroma_height <= pl.cRows;
          if (MemoryUsable() && fits) {
            uint8_t* y = SlotBase(p.slot);
            uint8_t* buf[3] = {y, y + pl.yStride * pl.yRows, y + pl.yStride * pl.yRows + pl.cStride * pl.cRows};
            mpeg2_set_buf(m_dec, buf, nullptr);
            if (p.serial >= 0 && p.serial == m_cur.serial) m_cur.accepted = true;
            for (Ref& r : m_ref)
              if (p.serial >= 0 && r.serial == p.serial) r.held = true;
          } else {
            // libmpeg2 still needs a buffer (it crashes in mpeg2_init_fbuf
            // at the slice start code without one): the engine's own, of
            // the size of libmpeg2's sequence; no slices follow.
            Rejected(p.serial);
            if (seq) {
              const size_t luma = size_t{seq->width} * seq->height;
              const size_t chroma = size_t{seq->chroma_width} * seq->chroma_height;
              if (m_spare.size() < luma + 2 * chroma) m_spare.assign(luma + 2 * chroma, 0);
              uint8_t* buf[3] = {m_spare.data(), m_spare.data() + luma, m_spare.data() + luma + chroma};
              mpeg2_set_buf(m_dec, buf, nullptr);
            }
          }
          break;
        }
        case STATE_END:
        case STATE_INVALID_END:
          // libmpeg2 forgets its references and its custom buffers at a
          // sequence end (and then allocates, and leaks, frames of its own).
          mpeg2_custom_fbuf(m_dec, 1);
          m_ref[0] = m_ref[1] = Ref{};
          m_libSeqValid = false;
          // (INVALID_END is also how libmpeg2 ends a sequence that a new
          // sequence header replaces.)
          if (state == STATE_INVALID_END) m_invalid = true;
          break;
        case STATE_INVALID: Invalid(); break;
        default: break;
      }
    }
  }

  // libmpeg2 reports an error for each picture fed without slices and
  // decodes on. After any other it is not trusted until it takes a
  // sequence header again (it has crashed in mpeg2_init_fbuf after a
  // sequence header it refused): nothing is decoded, and when the next
  // picture comes without one it starts afresh (Restart). Its error at a
  // change of sequence is followed by the new sequence.
  void Invalid() {
    mpeg2_custom_fbuf(m_dec, 1);
    m_invalid = true;
    if (m_expectInvalid) {
      m_expectInvalid = false;
      return;
    }
    m_libSeqValid = false;
    m_needRestart = true;
    m_ref[0] = m_ref[1] = Ref{};
    if (m_cur.record >= 0) m_cur.decode = false;
  }

  // libmpeg2 starts afresh with the last sequence header it took, so
  // decoding goes on at the next I picture; the picture in progress and
  // the references are dropped.
  void Restart() {
    if (m_restarting) return;
    ++m_restarts;
    m_restarting = true;
    m_needRestart = false;
    m_expectInvalid = false;
    // A new decoder: after a full reset libmpeg2 crashes in
    // mpeg2_init_fbuf on the next picture (custom buffers).
    mpeg2_close(m_dec);
    m_dec = mpeg2_init();
    if (m_dec) mpeg2_custom_fbuf(m_dec, 1);
    m_libHasSeq = false;
    m_libSeqValid = false;
    m_ref[0] = m_ref[1] = Ref{};
    m_pending.clear();
    if (m_cur.record >= 0) m_cur.decode = false;
    if (m_dec && !m_takenSequence.empty()) {
      std::vector<uint8_t> header = m_takenSequence;
      m_fedSequence = header;
      Feed(header.data(), header.size());
      m_libHasSeq = true;
    }
    m_restarting = false;
  }

  // A unit's start code: libmpeg2 ends the unit before it here, and with
  // it the error a picture without slices gets.
  void FeedStartCode(const uint8_t* s) {
    Feed(s, 4);
    m_expectInvalid = false;
  }

  // A header unit's start code (a picture's tagged with its serial). A
  // restart on it loses it, so it goes once more to the fresh decoder;
  // false when libmpeg2 has not got it (the unit's bytes then stay out).
  bool FeedUnitStart(const uint8_t* u, int tag) {
    for (int attempt = 0; attempt < 2 && m_dec; ++attempt) {
      if (!m_libHasSeq && u[3] != 0xB3) return false;
      if (tag >= 0) mpeg2_tag_picture(m_dec, static_cast<uint32_t>(tag), 0);
      const int restarts = m_restarts;
      FeedStartCode(u);
      if (restarts == m_restarts) return true;
    }
    return false;
  }

  // libmpeg2 did not take picture `serial`: nothing may predict from it.
  void Rejected(int serial) {
    if (serial < 0) return;
    for (Ref& r : m_ref)
      if (r.serial == serial) r.present = r.held = false;
    if (m_cur.serial == serial) m_cur.decode = false;
  }

  // Ends the libmpeg2 sequence (a refused or ended sequence).
  void FeedSequenceEnd() {
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    Feed(kEnd, 4);
    if (m_dec) mpeg2_custom_fbuf(m_dec, 1);
    m_libHasSeq = false;
  }

  int AllocRecord() {
    for (int i = 0; i < kRecords; ++i) {
      int r = (m_nextRecord + i) % kRecords;
      if (r != m_cur.record && r != m_held.record) {
        m_nextRecord = (r + 1) % kRecords;
        m_records[r] = EMPEGPictureRecord{};
        return r;
      }
    }
    return -1;
  }

  int AllocSlot() {
    for (int s = 0; s < kScratch; ++s)
      if (s != m_ref[0].slot && s != m_ref[1].slot && s != m_held.slot && s != m_shownSlot && s != m_cur.slot)
        return s;
    return -1;
  }

  // The next picture in display order.
  void Ready(const Picture& p) {
    EMPEGPictureRecord* rec = &m_records[p.record];
    rec->fSkipped = !p.decode;
    if (p.decode) {
      m_shownSlot = p.slot;
      m_shownProgressive = p.progressiveFrame;
      if (m_captureWanted) Capture();
    }
    if (m_sink) m_sink->OnPictureReady(rec);
  }

  // The picture in progress is complete (its last unit fed): B pictures
  // show at once, references when the next reference completes.
  void FinishPicture() {
    if (m_cur.record < 0) return;
    Picture p = m_cur;
    m_cur = Picture{};
    if (!p.reference) {
      Ready(p);
      return;
    }
    if (m_held.record >= 0) {
      Picture h = m_held;
      m_held = Picture{};
      Ready(h);
    }
    m_held = p;
  }

  void EndSequencePictures() {
    FinishPicture();
    if (m_held.record >= 0) {
      Picture h = m_held;
      m_held = Picture{};
      Ready(h);
    }
    m_ref[0] = m_ref[1] = Ref{};
  }

  void UserData(DWORD enclosing, const uint8_t* s, const uint8_t* e) {
    if (!m_sink) return;
    ForEachPart(s, e, [&](uint8_t code, const uint8_t* q, size_t len) {
      if (code == 0xB2) m_sink->OnUserData(enclosing, q, static_cast<DWORD>(len));
    });
  }

  int DecodeUnit(EMPEGDecodeBlock* block) {
    const uint8_t* start = block->pbDataStart;
    const uint8_t* end = block->pbDataEnd;
    if (!start || !end || end <= start) return EMPEG_DECODE_NO_START_CODE;
    const uint8_t* s = FindStartCode(start, end);
    if (!s) {
      // Bytes before a start code (or its first three bytes) are dropped.
      const uint8_t* prefix = FindPrefix(start, end);
      if (prefix && prefix > start) {
        block->pbDataStart = prefix;
        return EMPEG_DECODE_DATA_USED;
      }
      return EMPEG_DECODE_NO_START_CODE;
    }
    const uint8_t* e = UnitEnd(s, end);
    uint8_t code = s[3];
    m_invalid = false;
    // From here the unit is block->pbDataStart plus n: the notify calls
    // may move the buffer (they refresh the block), so no pointer into it
    // is kept across them.
    block->pbDataStart = s;
    const size_t n = static_cast<size_t>(e - s);

    if (code >= 0x01 && code <= 0xAF) {
      block->pbDataStart = e;
      // Slices go straight from the buffer: nothing calls back meanwhile.
      if (m_cur.record >= 0 && m_cur.decode && !m_refusing && m_libHasSeq &&
          static_cast<int>(code) <= (m_libRows + 15) / 16) {
        // Slices only for a picture libmpeg2 took: its start code ends
        // the picture header for libmpeg2.
        const size_t fed = m_cur.accepted ? 0 : 4;
        if (fed) FeedStartCode(s);
        if (m_cur.accepted && m_cur.decode) {
          Feed(s + fed, n - fed);
        } else {
          Rejected(m_cur.serial);
        }
      }
      if (m_invalid) {
        m_invalid = false;
        if (m_sink) m_sink->OnDecodeError();
      }
      return EMPEG_DECODE_DATA_USED;
    }

    // Header units are read from a copy.
    m_unit.assign(s, e);
    const uint8_t* u = m_unit.data();
    const uint8_t* ue = u + n;

    if (m_refusing && code != 0xB3) {
      block->pbDataStart = e;
      return EMPEG_DECODE_DATA_USED;
    }
    auto pass = [block, n] { block->pbDataStart += n; };

    switch (code) {
      case 0xB3: return SequenceHeader(block, u, ue);
      case 0xB8: {
        const bool fed = m_libHasSeq && FeedUnitStart(u, -1);
        FinishPicture();
        GopInfo g = ReadGop(u, n);
        m_closedGop = g.closed;
        m_brokenLink = g.brokenLink;
        pass();
        if (m_sink) m_sink->OnGopHeader();
        UserData(0x1B8, u, ue);
        if (fed && m_libHasSeq) Feed(u + 4, n - 4);
        return EMPEG_DECODE_GOP_DONE;
      }
      case 0x00: return PictureHeader(block, u, ue);
      case 0xB7: {
        if (m_libHasSeq && FeedUnitStart(u, -1)) Feed(u + 4, n - 4);
        if (m_dec) mpeg2_custom_fbuf(m_dec, 1);
        m_libHasSeq = false;
        EndSequencePictures();
        pass();
        if (m_sink) m_sink->OnSequenceEnd();
        return EMPEG_DECODE_SEQUENCE_END;
      }
      default:
        pass();
        return EMPEG_DECODE_DATA_USED;
    }
  }

  int SequenceHeader(EMPEGDecodeBlock* block, const uint8_t* u, const uint8_t* ue) {
    const size_t n = static_cast<size_t>(ue - u);
    auto pass = [block, n] { block->pbDataStart += n; };
    EMPEGSequenceValues v{};
    HeaderResult r = ReadSequence(u, n, &v);
    if (r != HeaderResult::Ok) {
      // Refused: end what libmpeg2 holds and wait for an acceptable sequence.
      if (m_libHasSeq) FeedSequenceEnd();
      EndSequencePictures();
      m_refusing = true;
      pass();
      if (m_sink) m_sink->OnStreamError();
      return r == HeaderResult::TooLarge ? EMPEG_DECODE_TOO_LARGE : EMPEG_DECODE_DATA_USED;
    }
    bool changed = !m_haveSeq || v.horizontal_size != m_seq.horizontal_size ||
                   v.vertical_size != m_seq.vertical_size || v.chroma_format != m_seq.chroma_format;
    bool fed = m_libHasSeq && FeedUnitStart(u, -1);
    const int restarts = m_restarts;
    if (changed) {
      // The old sequence's pictures show before the output changes.
      EndSequencePictures();
    } else {
      FinishPicture();
    }
    m_refusing = false;
    m_seq = v;
    m_haveSeq = true;
    if (changed) m_planesMatch = true;  // until libmpeg2 reads the header
    pass();
    m_inSequenceHeader = true;
    if (m_sink) m_sink->OnSequenceHeader(u, static_cast<DWORD>(n));
    m_inSequenceHeader = false;
    UserData(0x1B3, u, ue);
    m_seqSeen = TRUE;
    m_fedSequence.assign(u, ue);
    // New frame memory (from OnSequenceHeader) reset libmpeg2.
    if (restarts != m_restarts) fed = false;
    if (!fed) fed = FeedUnitStart(u, -1);
    if (fed) Feed(u + 4, n - 4);
    m_libHasSeq = fed;
    return EMPEG_DECODE_SEQUENCE_HEADER;
  }

  int PictureHeader(EMPEGDecodeBlock* block, const uint8_t* u, const uint8_t* ue) {
    const size_t n = static_cast<size_t>(ue - u);
    auto pass = [block, n] { block->pbDataStart += n; };
    PictureInfo pi;
    bool ok = ReadPicture(u, n, &pi) && pi.type >= 1 && pi.type <= 4 && pi.structure != 0;
    bool feedable = ok && m_libHasSeq && MemoryUsable();

    // The second field of the picture in progress.
    if (ok && m_cur.record >= 0 && m_cur.structure != 3 && !m_cur.secondFieldSeen) {
      if (pi.structure == 3 || pi.structure == m_cur.structure) {
        pass();
        return EMPEG_DECODE_STRUCTURE_CHANGED;
      }
      m_cur.secondFieldSeen = true;
      pass();
      // A P field may predict from the previous reference frame.
      if (pi.type == EMPEG_PICTURE_P && !m_ref[0].held) m_cur.decode = false;
      if (!MotionCodesValid(pi, m_seq.fMpeg1) || !pi.extension) m_cur.decode = false;
      if (feedable && FeedUnitStart(u, -1) && m_libHasSeq) {
        Feed(u + 4, n - 4);
        if (!m_cur.decode) m_expectInvalid = true;
      } else {
        m_cur.decode = false;
      }
      return EMPEG_DECODE_DATA_USED;
    }

    const int serial = ++m_serial;
    if (m_needRestart && !m_libSeqValid && !m_refusing) {
      Restart();
      feedable = ok && m_libHasSeq && MemoryUsable();
    }
    if (feedable) feedable = FeedUnitStart(u, serial) && m_libHasSeq;
    // This start code ended every picture header fed before: the ones
    // still waiting for a buffer were refused.
    while (!m_pending.empty()) {
      Rejected(m_pending.front().serial);
      m_pending.pop_front();
    }
    FinishPicture();

    if (m_sink) m_sink->OnBeginPicture();
    if (!ok) {
      pass();
      if (m_sink) m_sink->OnDecodeError();
      return EMPEG_DECODE_DATA_USED;
    }
    int record = AllocRecord();
    if (record < 0) {
      pass();
      return EMPEG_DECODE_DATA_USED;
    }
    int type = pi.type == 4 ? EMPEG_PICTURE_I : pi.type;
    DWORD mask = block->dwPictureMask;
    bool reference = pi.type == 1 || pi.type == 2;
    bool refsOk = type == EMPEG_PICTURE_I ||
                  (type == EMPEG_PICTURE_P && m_ref[1].present) ||
                  (type == EMPEG_PICTURE_B && m_ref[1].present &&
                   (m_ref[0].present || (m_closedGop && !m_brokenLink && m_ref[0].held)));
    // An MPEG-2 picture (with its coding extension) only in an MPEG-2
    // sequence as libmpeg2 holds it, an MPEG-1 one only in MPEG-1: libmpeg2
    // crashes in mpeg2_init_fbuf on a mix.
    const mpeg2_sequence_t* libSeq = m_dec ? mpeg2_info(m_dec)->sequence : nullptr;
    const bool coherent = libSeq && ((libSeq->flags & SEQ_FLAG_MPEG2) != 0) == pi.extension;
    bool decode = feedable && m_libSeqValid && coherent && (mask & (1u << (type - 1))) && refsOk && m_seqSeen &&
                  !m_refusing && !(m_waitI && type != EMPEG_PICTURE_I) && MotionCodesValid(pi, m_seq.fMpeg1);
    int slot = kScratch;
    if (decode) {
      slot = AllocSlot();
      if (slot < 0) decode = false, slot = kScratch;
    }
    if (decode && type == EMPEG_PICTURE_I) m_waitI = FALSE;

    EMPEGPictureRecord& rec = m_records[record];
    rec.nPictureType = type;
    rec.fSkipped = !decode;
    bool progressiveSeq = m_seq.fMpeg1 || m_seq.progressive_sequence;
    rec.dwProgressiveSequence = progressiveSeq ? EMPEG_PROGRESSIVE_SEQUENCE : 0;
    rec.dwTopFieldFirst = pi.topFieldFirst ? EMPEG_TOP_FIELD_FIRST : 0;
    rec.dwRepeatFirstField = pi.repeatFirstField ? EMPEG_REPEAT_FIRST_FIELD : 0;

    m_cur = Picture{};
    m_cur.serial = serial;
    m_cur.record = record;
    m_cur.slot = decode ? slot : -1;
    m_cur.decode = decode;
    m_cur.reference = reference;
    m_cur.structure = pi.structure;
    m_cur.progressiveFrame = m_seq.fMpeg1 || pi.progressiveFrame;
    if (reference && feedable) {
      m_ref[0] = m_ref[1];
      m_ref[1].slot = decode ? slot : kScratch;
      m_ref[1].present = decode;
      m_ref[1].serial = serial;
      m_ref[1].held = false;
    } else if (reference) {
      m_ref[0].present = m_ref[1].present = false;
    }

    UserData(0x100, u, ue);
    block->pbPictureStart = block->pbDataStart;
    block->fPictureInProgress = TRUE;
    pass();
    if (m_sink) m_sink->OnPictureDecoded(&rec);
    if (feedable) {
      Pending p;
      p.serial = serial;
      p.slot = decode ? slot : kScratch;
      m_pending.push_back(p);
      Feed(u + 4, n - 4);
      if (!decode) m_expectInvalid = true;
    }
    return EMPEG_DECODE_PICTURE;
  }

  SourcePicture Shown() const {
    SourcePicture sp;
    Planes pl = PlanesOf(m_seq);
    const uint8_t* y = SlotBase(m_shownSlot);
    sp.y = y;
    sp.u = y + pl.yStride * pl.yRows;
    sp.v = sp.u + pl.cStride * pl.cRows;
    sp.yStride = static_cast<int>(pl.yStride);
    sp.cStride = static_cast<int>(pl.cStride);
    sp.width = static_cast<int>(pl.yStride);
    sp.height = std::max(1, std::min(m_libRows ? m_libRows : static_cast<int>(pl.yRows), static_cast<int>(pl.yRows)));
    sp.cWidth = static_cast<int>(pl.cStride);
    sp.cHeight = std::max(1, std::min(m_libChromaRows ? m_libChromaRows : static_cast<int>(pl.cRows),
                                      static_cast<int>(pl.cRows)));
    sp.chromaFormat = static_cast<int>(m_seq.chroma_format);
    sp.interlaced = !m_shownProgressive;
    return sp;
  }

  bool Deinterlacing() const {
    if (m_deinterlace == EMPEG_DEINTERLACE_FILTER) return true;
    if (m_deinterlace == EMPEG_DEINTERLACE_AUTO)
      return !m_seq.fMpeg1 && !m_seq.progressive_sequence && !m_shownProgressive;
    return false;
  }

  RenderTarget TargetOf(const EMPEGDecodeBlock* block) const {
    RenderTarget t;
    t.format = block->dwOutputFormat;
    t.width = block->lOutputWidth;
    t.height = block->lOutputHeight;
    t.stride = block->lOutputStride;
    t.offset = block->cbTargetOffset;
    t.halfWidth = (m_reduction & EMPEG_REDUCE_HALF_WIDTH) != 0;
    t.halfHeight = (m_reduction & EMPEG_REDUCE_HALF_HEIGHT) != 0;
    t.field = static_cast<int>(m_field);
    t.deinterlace = Deinterlacing();
    return t;
  }

  int RenderCurrent(EMPEGDecodeBlock* block) {
    if (m_shownSlot < 0 || !MemoryUsable()) return EMPEG_RENDER_NO_PICTURE;
    if (!RequiredBytes(TargetOf(block))) return EMPEG_RENDER_BAD_GEOMETRY;
    DWORD cb = 0;
    BYTE* buf = m_sink ? m_sink->GetOutputBuffer(&cb) : nullptr;
    if (!buf) return EMPEG_RENDER_NO_BUFFER;
    // The buffer may have brought a new type (and geometry) with it.
    if (m_shownSlot < 0 || !MemoryUsable()) return EMPEG_RENDER_NO_PICTURE;
    const RenderTarget t = TargetOf(block);
    const int r = RenderPicture(Shown(), t, m_adj, buf, cb);
    // The subpicture showing at the picture's interval goes on top.
    if (r == EMPEG_RENDER_OK && m_subpicture && t.offset < cb)
      m_subpicture->Mix(buf + t.offset, DWORD(cb - t.offset), t.format, t.width, t.height, t.stride);
    return r;
  }

  // The shown picture as YUY2 into an uncompressed surface (its rows past
  // the picture, up to the macroblock height, keep what they had).
  HRESULT UploadShown(IAMVideoAccelerator* acc, DWORD surface) {
    void* p = nullptr;
    LONG stride = 0;
    HRESULT hr = acc->GetBuffer(AMVA_UNCOMPRESSED_SURFACE, surface, FALSE, &p, &stride);
    if (FAILED(hr)) return hr;
    if (!p || stride <= 0) {
      acc->ReleaseBuffer(AMVA_UNCOMPRESSED_SURFACE, surface);
      return E_UNEXPECTED;
    }
    RenderTarget t;
    t.format = EMPEG_FORMAT_YUY2;
    t.width = m_outWidth;
    t.height = m_outHeight;
    t.stride = stride;
    t.field = static_cast<int>(m_field);
    t.deinterlace = Deinterlacing();
    const size_t rows = static_cast<size_t>(std::max<LONG>(m_dxva.lMacroblockHeight, 0)) * 16;
    const size_t cb = static_cast<size_t>(stride) * std::max<size_t>(rows, static_cast<size_t>(std::max(t.height, 0)));
    int r = RenderPicture(Shown(), t, m_adj, static_cast<uint8_t*>(p), cb);
    if (r == EMPEG_RENDER_OK && m_subpicture)
      m_subpicture->Mix(static_cast<BYTE*>(p), DWORD(std::min<size_t>(cb, 0xFFFFFFFFu)), t.format, t.width, t.height,
                        t.stride);
    acc->ReleaseBuffer(AMVA_UNCOMPRESSED_SURFACE, surface);
    if (r != EMPEG_RENDER_OK) return E_FAIL;
    return acc->Execute(DXVA_EXECUTE_PICTURE_DECODING, nullptr, 0, nullptr, 0, 0, nullptr);
  }

  // The shown picture as a 24-bit BMP file.
  void Capture() {
    if (!MemoryUsable()) return;
    RenderTarget t;
    t.format = EMPEG_FORMAT_RGB24;
    t.halfWidth = (m_reduction & EMPEG_REDUCE_HALF_WIDTH) != 0;
    t.halfHeight = (m_reduction & EMPEG_REDUCE_HALF_HEIGHT) != 0;
    t.width = static_cast<int>(((m_seq.horizontal_size >> (t.halfWidth ? 1 : 0)) + 15) & ~15u);
    t.height = static_cast<int>(m_seq.vertical_size >> (t.halfHeight ? 1 : 0));
    t.stride = t.width * 3;
    t.deinterlace = Deinterlacing();
    size_t image = static_cast<size_t>(t.stride) * static_cast<size_t>(t.height);
    BYTE* bmp = static_cast<BYTE*>(CoTaskMemAlloc(54 + image));
    if (!bmp) return;
    std::memset(bmp, 0, 54);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(54 + image));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(t.width));
    put32(22, static_cast<uint32_t>(t.height));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, static_cast<uint32_t>(image));
    if (RenderPicture(Shown(), t, m_adj, bmp + 54, image) != EMPEG_RENDER_OK) {
      CoTaskMemFree(bmp);
      return;
    }
    if (m_captured) CoTaskMemFree(m_captured);
    m_captured = bmp;
    m_captureWanted = false;
    m_captureDone.Set();
  }

  CCritSec m_lock;
  EMPEGVideoDecoderNotify* m_sink;
  const bool m_accelerated;
  CDxvaContext m_dxva{};
  DWORD m_nextSurface = 0;
  bool m_deviceLost = false;
  LONG m_outWidth = 0;
  LONG m_outHeight = 0;
  mpeg2dec_t* m_dec = nullptr;

  Adjustment m_adj;
  BOOL m_overlay = FALSE;
  DWORD m_deinterlace = EMPEG_DEINTERLACE_AUTO;
  BOOL m_doubleIdct = FALSE;
  BOOL m_postprocess = FALSE;
  DWORD m_reduction = 0;
  DWORD m_field = EMPEG_FIELD_FRAME;
  EMPEGSubpictureDecoder* m_subpicture = nullptr;

  BYTE* m_base = nullptr;
  DWORD m_cbSlot = 0;
  DWORD m_cSlots = 0;

  EMPEGSequenceValues m_seq{};
  bool m_haveSeq = false;
  bool m_libHasSeq = false;    // libmpeg2 was given a sequence header since its last end
  bool m_libSeqValid = false;  // and took it
  bool m_expectInvalid = false;  // a picture went to libmpeg2 without slices
  bool m_needRestart = false;    // libmpeg2 reported an error of its own
  bool m_restarting = false;
  bool m_inSequenceHeader = false;
  int m_restarts = 0;
  std::vector<uint8_t> m_fedSequence;    // the sequence header unit fed last
  std::vector<uint8_t> m_takenSequence;  // the last one libmpeg2 took
  bool m_planesMatch = true;
  int m_libRows = 0;
  int m_libChromaRows = 0;
  bool m_refusing = false;
  bool m_invalid = false;
  BOOL m_waitI = TRUE;
  BOOL m_seqSeen = FALSE;
  bool m_closedGop = false;
  bool m_brokenLink = false;

  EMPEGPictureRecord m_records[kRecords] = {};
  int m_nextRecord = 0;
  Picture m_cur, m_held;
  Ref m_ref[2];
  int m_shownSlot = -1;
  bool m_shownProgressive = true;
  std::deque<Pending> m_pending;
  int m_serial = 0;
  std::vector<uint8_t> m_unit;
  std::vector<uint8_t> m_spare;  // a frame libmpeg2 decodes nothing into

  CAMEvent m_captureDone;
  bool m_captureWanted = false;
  BYTE* m_captured = nullptr;
};

}  // namespace
}  // namespace mpegvideo

namespace {

mpegvideo::SoftwareEngine* MakeEngine(EMPEGVideoDecoderNotify* pSink, HRESULT* phr, bool accelerated) {
  HRESULT hr = S_OK;
  auto* p = new (std::nothrow) mpegvideo::SoftwareEngine(pSink, &hr, accelerated);
  if (!p) hr = E_OUTOFMEMORY;
  if (phr) *phr = hr;
  return p;
}

}  // namespace

EMPEGVideoDecoder* EMPEGVideoDecoder::Create(EMPEGVideoDecoderNotify* pSink, HRESULT* phr) {
  return MakeEngine(pSink, phr, false);
}

CDxvaVideoDecoder* CDxvaVideoDecoder::Create(EMPEGVideoDecoderNotify* pSink, HRESULT* phr) {
  return MakeEngine(pSink, phr, true);
}

void EMPEGVideoDecoder::Destroy(EMPEGVideoDecoder* pEngine) { delete pEngine; }

const BYTE* EMPEGGetRgb8Palette() { return mpegvideo::Rgb8Palette(); }
