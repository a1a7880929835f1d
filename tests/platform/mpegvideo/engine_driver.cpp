/*
 * Bytes given to Feed collect in m_buf until Push sees a start code, then DecodeStep passes them
 * to the engine through block. During Decode the engine calls back into this class, which logs the
 * events and drops the bytes already read. The block holds raw pointers into m_buf, so Refresh has
 * to run after m_buf changes and before the engine next reads the block. RunWithSettings shows the
 * whole order: check engine(), set the options, Feed, then Finish.
 */
#include "engine_driver.h"

#include <algorithm>
#include <cstring>

namespace mpegtest {

EngineDriver::EngineDriver() {
  HRESULT hr = E_FAIL;
  m_engine = EMPEGVideoDecoder::Create(this, &hr);
  if (FAILED(hr)) {
    EMPEGVideoDecoder::Destroy(m_engine);
    // Cleared so that the destructor does not destroy the same engine twice. Decoding uses
    // m_engine unchecked, so callers test engine() first.
    m_engine = nullptr;
  }
  Refresh();
}

EngineDriver::~EngineDriver() { EMPEGVideoDecoder::Destroy(m_engine); }

void EngineDriver::Refresh() {
  block.pbDataStart = m_buf.data();
  block.pbDataEnd = m_buf.data() + m_buf.size();
}

// Keeps the bytes from the engine's position in a new allocation.
void EngineDriver::Consume() {
  const uint8_t* pos = block.pbDataStart;
  const uint8_t* base = m_buf.data();
  // A position equal to the end is accepted and leaves an empty buffer; a null or foreign one
  // leaves the buffer untouched.
  if (!pos || pos < base || pos > base + m_buf.size()) return;
  // The copy is made before the swap because pos points into the old storage, which is freed on
  // return.
  std::vector<uint8_t> rest(pos, base + m_buf.size());
  m_buf.swap(rest);
  Refresh();
}

bool EngineDriver::Push(const uint8_t*& p, const uint8_t* end) {
  while (p < end) {
    uint8_t b = *p;
    m_state = static_cast<int32_t>((static_cast<uint32_t>(m_state) << 8) | b);
    // m_state holds the last four bytes, so this matches 00 00 01 followed by b. The bytes 00 00
    // 01 00 give 0x00000100, which shifts to 1. B5 and B2 do not end a push, so those sections
    // stay with the data before them. Starting from -1 means that three real prefix bytes are
    // needed for a match.
    if ((static_cast<uint32_t>(m_state) >> 8) == 1 && b != 0xB5 && b != 0xB2) {
      m_state = -1;
      return true;  // the value byte starts the next push
    }
    m_buf.push_back(b);
    ++p;
  }
  return false;
}

void EngineDriver::DecodeStep() {
  Refresh();
  block.dwPictureMask = mask;
  int r = m_engine->Decode(&block);
  results.push_back(r);
  if (r == EMPEG_DECODE_DATA_USED) Consume();
  if (r == EMPEG_DECODE_STRUCTURE_CHANGED) Reset();
  // Puts the block back at the first unread byte, even when nothing was consumed.
  Refresh();
}

void EngineDriver::Feed(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    bool stopped = Push(p, end);
    Refresh();
    if (!stopped) return;
    // Three bytes are just the prefix of the start code that was found, with no data ahead of it.
    // At the first 00 00 01 B3 of a stream nothing is decoded; B3 is appended below and the header
    // waits for the next start code.
    if (m_buf.size() > 3) DecodeStep();
    if (p < end) {
      // The value byte of the start code.
      m_state = static_cast<int32_t>((static_cast<uint32_t>(m_state) << 8) | *p);
      m_buf.push_back(*p++);
    }
  }
}

void EngineDriver::Finish() {
  m_engine->DeliverHeldPicture();
  for (int guard = 0; guard < 1000000 && !m_buf.empty(); ++guard) {
    size_t before = m_buf.size();
    DecodeStep();
    // A step that leaves the size unchanged would repeat forever on the same bytes.
    if (m_buf.size() == before) break;
  }
  static const uint8_t kEnd[8] = {0, 0, 1, 0xB7, 0, 0, 0, 0};
  // Appended directly, since Push would stop before the value byte; this way all eight bytes reach
  // the engine in one Decode.
  for (uint8_t b : kEnd) m_buf.push_back(b);
  m_state = -1;
  DecodeStep();
}

void EngineDriver::Reset() {
  m_buf.clear();
  m_state = -1;
  Refresh();
  m_engine->SetWaitForIPicture(TRUE);
  m_engine->Flush();
}

size_t EngineDriver::OutputBytes() const {
  size_t s = static_cast<size_t>(block.lOutputStride), h = static_cast<size_t>(block.lOutputHeight);
  // A luma plane and two chroma planes of half stride and half height: 352x288 needs 101376 + 2 *
  // 25344 = 152064 bytes.
  if (block.dwOutputFormat == EMPEG_FORMAT_YV12) return s * h + 2 * (s / 2) * (h / 2);
  size_t bits = 0;
  switch (block.dwOutputFormat) {
    case EMPEG_FORMAT_RGB24: case EMPEG_FORMAT_RGB24_TOPDOWN: bits = 24; break;
    case EMPEG_FORMAT_RGB32: case EMPEG_FORMAT_RGB32_TOPDOWN: bits = 32; break;
    case EMPEG_FORMAT_RGB8: case EMPEG_FORMAT_RGB8_TOPDOWN: bits = 8; break;
    default: bits = 16; break;
  }
  // The last row counts only its pixels, not its padding. Two RGB24 rows, 16 wide with stride 64,
  // need 64 + 48 = 112 bytes. OnSequenceHeader must have set the geometry first.
  return s * (h - 1) + static_cast<size_t>(block.lOutputWidth) * bits / 8;
}

HRESULT EngineDriver::OnSequenceHeader(const BYTE*, DWORD) {
  calls.push_back("SequenceHeader");
  Consume();
  EMPEGSequenceValues v{};
  m_engine->GetSequenceValues(&v);
  m_engine->SetResolutionReduction(reduction);
  // The width is rounded up after halving but the height is not: 720x576 reduced both ways becomes
  // 368x288.
  block.lOutputWidth = OutputWidth(v.horizontal_size, reduction);
  block.lOutputHeight = static_cast<LONG>(v.vertical_size >> ((reduction & EMPEG_REDUCE_HALF_HEIGHT) ? 1 : 0));
  block.dwOutputFormat = format;
  long bpp = 2;
  if (format == EMPEG_FORMAT_YV12 || format == EMPEG_FORMAT_RGB8 || format == EMPEG_FORMAT_RGB8_TOPDOWN) bpp = 1;
  if (format == EMPEG_FORMAT_RGB24 || format == EMPEG_FORMAT_RGB24_TOPDOWN) bpp = 3;
  if (format == EMPEG_FORMAT_RGB32 || format == EMPEG_FORMAT_RGB32_TOPDOWN) bpp = 4;
  block.lOutputStride = stride ? stride : ((block.lOutputWidth * bpp + 3) & ~3L);
  DWORD cb = 0, n = 0;
  m_engine->GetFrameNeeds(&cb, &n);
  if (cb > m_cbSlot) {
    // A new block: the old one is freed, as the filter's reallocation does.
    std::vector<uint8_t> frames(9 * static_cast<size_t>(cb) + 16);
    // The old memory now belongs to frames and lives until the closing brace, so the engine has
    // the new layout before the old block goes.
    m_frames.swap(frames);
    m_cbSlot = cb;
    // Rounds up to a multiple of 16: an address ending in 0x08 moves to the next one ending in
    // 0x10.
    uintptr_t a = (reinterpret_cast<uintptr_t>(m_frames.data()) + 15) & ~uintptr_t{15};
    block.pbFrameMemory = reinterpret_cast<BYTE*>(a);
    block.cbFrameSlot = cb;
    block.cFrameSlots = n;
    m_engine->SetFrameLayout(block.pbFrameMemory, cb, n);
  }
  return S_OK;
}

HRESULT EngineDriver::OnGopHeader() {
  calls.push_back("GopHeader");
  Consume();
  return S_OK;
}

// Does not call Consume, which would move the bytes without updating block.pbPictureStart, and
// OnPictureDecoded checks that pointer against the live buffer.
HRESULT EngineDriver::OnBeginPicture() {
  calls.push_back("BeginPicture");
  ++begun;
  block.dwPictureMask = mask;
  return S_OK;
}

HRESULT EngineDriver::OnPictureDecoded(EMPEGPictureRecord* rec) {
  calls.push_back("PictureDecoded");
  // The filter looks up the picture's time at its start code here: it
  // must point at the picture start code in the live buffer.
  const BYTE* p = block.pbPictureStart;
  const BYTE* base = m_buf.data();
  // Must run before Consume replaces the buffer. A failure shows up as an extra entry in calls.
  if (!p || p < base || p + 4 > base + m_buf.size() || p[0] || p[1] || p[2] != 1 || p[3])
    calls.push_back("BadPictureStart");
  rec->rtTimeStamp = begun - 1;  // the decode order
  rec->fTimeStampValid = TRUE;
  Consume();
  return S_OK;
}

HRESULT EngineDriver::OnPictureReady(EMPEGPictureRecord* rec) {
  calls.push_back("PictureReady");
  Ready r;
  r.record = *rec;
  if (render && !rec->fSkipped) {
    r.renderResult = m_engine->Render(&block);
    // Copied because GetOutputBuffer reuses m_out for the next render.
    if (r.renderResult == EMPEG_RENDER_OK) r.image = m_out;
  }
  ready.push_back(std::move(r));
  Consume();
  return S_OK;
}

HRESULT EngineDriver::OnSequenceEnd() {
  calls.push_back("SequenceEnd");
  Consume();
  return S_OK;
}

HRESULT EngineDriver::OnUserData(DWORD dwStartCode, const BYTE* pbData, DWORD cbData) {
  calls.push_back("UserData");
  if (cbData < 4 || pbData[0] != 0 || pbData[1] != 0 || pbData[2] != 1 || pbData[3] != 0xB2) calls.push_back("BadUserData");
  userData.emplace_back(dwStartCode, std::vector<uint8_t>(pbData, pbData + cbData));
  return S_OK;
}

HRESULT EngineDriver::OnStreamError() {
  calls.push_back("StreamError");
  ++streamErrors;
  Consume();
  return S_OK;
}

HRESULT EngineDriver::OnDecodeError() {
  calls.push_back("DecodeError");
  ++decodeErrors;
  Consume();
  return S_OK;
}

BYTE* EngineDriver::GetOutputBuffer(DWORD* pcb) {
  size_t need = OutputBytes();
  size_t n = need > bufferShortBy ? need - bufferShortBy : 0;
  // The fill value makes bytes that a render leaves unwritten recognisable. A shortfall larger
  // than the need gives an empty buffer.
  m_out.assign(n, 0xEE);
  *pcb = static_cast<DWORD>(n);
  return m_out.data();
}

void RunWithSettings(const uint8_t* data, size_t n, uint8_t settings) {
  static const DWORD kMasks[4] = {7, 1, 3, 5};
  static const DWORD kFormats[8] = {EMPEG_FORMAT_YV12,          EMPEG_FORMAT_YUY2,   EMPEG_FORMAT_RGB24,
                                    EMPEG_FORMAT_RGB32_TOPDOWN, EMPEG_FORMAT_RGB565, EMPEG_FORMAT_RGB8,
                                    EMPEG_FORMAT_UYVY,          EMPEG_FORMAT_RGB444_TOPDOWN};
  EngineDriver d;
  if (!d.engine()) return;
  // For example, settings 0xA9 gives mask 1, format index 2 (RGB24), reduction 1 and the flush.
  d.mask = kMasks[settings & 3];
  d.format = kFormats[(settings >> 2) & 7];
  d.reduction = (settings >> 5) & 3;
  const bool flush = settings & 0x80;
  if (flush) {
    d.engine()->SetFieldSelect(EMPEG_FIELD_BOTTOM);
    d.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_FILTER);
  }
  size_t at = 0, piece = 1;
  while (at < n) {
    // Lengths vary from 1 to 3000, starting 614, 1227, 1840, 2453, 66, so start codes can be split
    // between calls.
    size_t len = std::min(n - at, 1 + (piece++ * 613) % 3000);
    d.Feed(data + at, len);
    at += len;
    // True only for the piece that crosses the midpoint, so the reset happens at most once.
    if (flush && at >= n / 2 && at - len < n / 2) d.Reset();
  }
  d.Finish();
}

}  // namespace mpegtest
