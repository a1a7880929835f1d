/*
 * Cuts an audio and a video elementary stream, arriving in pieces of arbitrary length, into frames
 * timed in 27 MHz ticks. Each queue keeps its input in a FrameBuffer and refers to bytes by
 * offsets that go on growing while old bytes are dropped from the front, so frames, time marks and
 * scan positions stay valid from one push to the next. Until the format is known, Push only looks
 * for a header, and it needs a time stamp before it settles on one; after that it files frames as
 * they complete. A frame normally counts as complete once the start of the next is seen, so
 * FlushTail has to be called at the end of input to release the last one.
 */
#include "ps_queues.h"

#include <algorithm>
#include <cstring>

#include "audio_headers.h"
#include "bitsaver.h"
#include "mpeg2_video.h"
#include "nal_units.h"

using velkbits::CBitReader;
using velkbits::CBitOverrun;

namespace vlqmux {

namespace {

// Fixed buffer sizes of 2 MiB and 44 MiB. The buffers never grow: a push that does not fit, even
// after the consumed front is dropped, returns 0.
constexpr size_t kAudioRing = 0x200000;
constexpr size_t kVideoRing = 0x2C00000;
// The longest audio frame the intake knows (E-AC-3, 2048 words).
constexpr size_t kLongestFrame = 4096;

const uint32_t kAc3Sampling[3] = {48000, 44100, 32000};
const uint32_t kEac3Reduced[3] = {24000, 22050, 16000};
const int kEac3Blocks[4] = {1, 2, 3, 6};
const int kAc3Rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
// A frame's duration in 27 MHz ticks for a frame_rate_code (AVS shares the
// MPEG-2 table), from the rate in whole thousandths of a frame per second:
// 23.976 fps gives 1126126, a tick over the exact 1126125, as this
// multiplexer has always timed it. 0 for codes without a rate.
int64_t FrameDuration(uint32_t code) {
  const velkbits::Mpeg2FrameRate r = velkbits::Mpeg2FrameRateOf(code);
  if (!r.den) return 0;
  // Adding half the denominator rounds to the nearest thousandth. 30000/1001 gives 29970, and
  // 27000000000 / 29970 is 900900 ticks, here equal to the exact duration.
  const int64_t thousandths = (int64_t(r.num) * 1000 + r.den / 2) / r.den;
  return int64_t(27000000) * 1000 / thousandths;
}

// AC-3 frame size in bytes for frmsizecod 0..37 and fscod 0..2.
uint32_t Ac3FrameBytes(int frmsizecod, int fscod) {
  // Two neighbouring codes share one bit rate. They differ in size only at 44.1 kHz, where the odd
  // code is one word longer because the rate does not divide evenly: codes 28 and 29 (384 kbit/s)
  // give 835 and 836 words, so 1670 and 1672 bytes. At 48 kHz both give 1536 bytes.
  const int kbps = kAc3Rates[frmsizecod / 2];
  int words = 0;
  switch (fscod) {
    case 0: words = kbps * 2; break;
    case 1: words = kbps * 320 / 147 + (frmsizecod & 1); break;
    default: words = kbps * 3; break;
  }
  return uint32_t(words) * 2;
}

// A whole AC-3 or E-AC-3 header at p: its parameters, false when invalid.
bool ReadAc3Header(const uint8_t* p, AudioParams* a) {
  // The caller must have six readable bytes at p; the length is not checked here.
  if (p[0] != 0x0B || p[1] != 0x77) return false;
  const int bsid = p[5] >> 3;
  if (bsid > 16) return false;
  // The bsid field sits at the same place in both formats, so it can be read first and then
  // decides how the other bytes are laid out: up to 8 is AC-3, 9 to 16 is taken as E-AC-3.
  if (bsid <= 8) {
    const int fscod = p[4] >> 6, frmsizecod = p[4] & 0x3F;
    if (fscod == 3 || frmsizecod > 37) return false;
    a->kind = AudioKind::Ac3;
    a->frame_size = Ac3FrameBytes(frmsizecod, fscod);
    a->sampling_rate = kAc3Sampling[fscod];
    a->sampling_index = fscod;
    a->bitrate_index = frmsizecod;
    a->bit_rate = uint32_t(kAc3Rates[frmsizecod / 2]) * 1000;
    a->duration = int64_t(6 * 256) * 27000000 / a->sampling_rate;
    a->mode = 0;
    a->layer = 0;
    return true;
  }
  const int frmsiz = ((p[2] & 7) << 8) | p[3];
  const int fscod = p[4] >> 6, code2 = (p[4] >> 4) & 3;
  int index = fscod;
  int blocks = 6;
  // With fscod 3 the next two bits select a reduced sampling rate instead of a block count, and
  // the frame has six blocks. The index is then 4 to 6, so 3 never occurs, and 7 is the reserved
  // code.
  if (fscod == 3) {
    index = code2 + 4;
    if (index == 7) return false;
  } else {
    blocks = kEac3Blocks[code2];
  }
  if (frmsiz < 3) return false;
  a->kind = AudioKind::Eac3;
  a->frame_size = uint32_t(frmsiz) * 2 + 2;
  a->sampling_rate = index < 3 ? kAc3Sampling[index] : kEac3Reduced[index - 4];
  a->sampling_index = index;
  a->bitrate_index = 0;
  // A frame holds 256 samples per block. 768 bytes with six blocks at 48 kHz give 768 * 48000 * 8
  // / 1536 = 192000 bit/s.
  a->bit_rate = uint32_t(uint64_t(a->frame_size) * a->sampling_rate * 8 / (uint64_t(blocks) * 256));
  a->duration = int64_t(blocks) * 256 * 27000000 / a->sampling_rate;
  a->mode = 0;
  a->layer = 0;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

FrameBuffer::FrameBuffer(size_t capacity) : m_data(capacity) {}

// Old bytes are moved out only when the new ones do not fit, which keeps most pushes to a single
// copy. Bytes before `keep` may then be lost and the rest shift in memory, so a pointer taken from
// at() must not be held across a call; offsets remain right because m_base moves along. On false
// nothing of p was stored, though the front may already have been dropped.
bool FrameBuffer::Append(const uint8_t* p, size_t len, size_t keep) {
  if (m_used + len > m_data.size()) {
    keep = std::clamp(keep, m_base, end());
    const size_t drop = keep - m_base;
    if (drop) {
      std::memmove(m_data.data(), m_data.data() + drop, m_used - drop);
      m_base = keep;
      m_used -= drop;
    }
    if (m_used + len > m_data.size()) return false;
  }
  if (len) std::memcpy(m_data.data() + m_used, p, len);
  m_used += len;
  return true;
}

// Cuts bytes off the back. The offsets after new_end are given out again by the next Append, so
// the caller must reset positions that point there.
void FrameBuffer::Truncate(size_t new_end) {
  new_end = std::clamp(new_end, m_base, end());
  m_used = new_end - m_base;
}

void FrameBuffer::Clear() {
  // The base moves up to the old end instead of back to 0, so offsets continue to grow across a
  // reset.
  m_base = end();
  m_used = 0;
}

// ---------------------------------------------------------------------------
// Audio

CAudioFrameQueue::CAudioFrameQueue() : m_buf(kAudioRing) {}

void CAudioFrameQueue::Reset() {
  m_buf.Clear();
  m_parse = m_buf.end();
  m_frames.clear();
  m_bytes = 0;
  m_params = AudioParams();
  m_first = m_next = kNoTime;
  m_searched = 0;
  m_marks.clear();
}

int CAudioFrameQueue::Push(const uint8_t* data, size_t len, bool has_time, int64_t time100) {
  // Bytes of queued frames must stay in the buffer until the frames are popped; with an empty
  // queue only the unparsed bytes matter.
  const size_t keep = m_frames.empty() ? m_parse : m_frames.front().off;
  const size_t at = m_buf.end();
  if (!m_buf.Append(data, len, keep)) return 0;
  if (has_time) {
    const int64_t t = ToTicks(time100);
    // Before recognition only the first time stamp is kept. Afterwards each one is stored with the
    // offset where its push began, and File matches it to a frame.
    if (m_params.kind == AudioKind::None) {
      if (m_first == kNoTime) m_first = t;
    } else {
      m_marks.emplace_back(at, t);
    }
  }
  if (m_params.kind == AudioKind::None) {
    // Without a first time stamp the bytes just collect, since the frames could not be timed.
    if (m_first == kNoTime || !Recognise()) return 1;
  }
  // This loop ends because each true return from FrameStep has moved m_parse forward by at least
  // one byte.
  while (FrameStep()) {
  }
  return 1;
}

// Accepts a header only if a second one of the same kind follows at the distance the first
// announces. AC-3 goes first because its 16-bit sync word is less likely to turn up by chance than
// the shorter MPEG audio sync.
bool CAudioFrameQueue::Recognise() {
  const size_t n = m_buf.end() - m_parse;
  const uint8_t* p = m_buf.at(m_parse);
  AudioParams found;
  size_t at = SIZE_MAX;
  // AC-3 / E-AC-3 over all pending bytes first.
  // A false sync word (an unknown bsid, a bad header or no second frame at
  // its distance) is skipped and the search goes on after it.
  for (size_t k = 0; k + 6 <= n && at == SIZE_MAX; ++k) {
    if (p[k] != 0x0B || p[k + 1] != 0x77) continue;
    AudioParams a, b;
    if (!ReadAc3Header(p + k, &a)) continue;
    const size_t next = k + a.frame_size;
    if (next + 6 <= n && ReadAc3Header(p + next, &b) && b.kind == a.kind) {
      found = a;
      at = k;
    }
  }
  for (size_t k = 0; k + 4 <= n && at == SIZE_MAX; ++k) {
    velkbits::MpegAudioHeader h, h2;
    if (!velkbits::ReadMpegAudioHeader(p + k, &h)) continue;
    const uint32_t base = h.BaseSize();
    const size_t next = k + h.FrameSize();
    if (next + 4 > n || !velkbits::ReadMpegAudioHeader(p + next, &h2) || h2.layer != h.layer) continue;
    found.kind = AudioKind::Mpeg;
    // Stored without padding, which FrameAt adds from each frame's own header. A Layer II stream
    // of 128 kbit/s at 44.1 kHz has frames of 417 and 418 bytes.
    found.frame_size = base;
    found.sampling_rate = h.sample_rate;
    found.sampling_index = h.sampling_index;
    found.bitrate_index = h.bitrate_index;
    found.bit_rate = uint32_t(h.kbps) * 1000;
    found.mode = h.mode;
    found.layer = h.layer;
    found.duration = int64_t(h.Samples()) * 27000000 / h.sample_rate;
    at = k;
  }
  if (at == SIZE_MAX || found.frame_size == 0) {
    // Every candidate before the last longest frame has been tried: those
    // bytes can never start a stream, so they do not pile up.
    if (n > kLongestFrame + 6) {
      // Keeps the last 4102 bytes, room for a longest frame and the six header bytes behind it.
      // With 10000 bytes pending, 5898 are dropped.
      const size_t drop = n - (kLongestFrame + 6);
      m_parse += drop;
      // Dropped bytes are still counted, so that `skipped` covers the whole search and not just
      // the last call.
      m_searched += drop;
    }
    return false;
  }
  m_params = found;
  const size_t skipped = m_searched + at;
  m_searched = 0;
  m_next = m_first - int64_t(skipped / found.frame_size) * found.duration;
  m_parse += at;
  while (!m_marks.empty() && m_marks.front().first <= m_parse) m_marks.pop_front();
  return true;
}

// Returns the length of the frame whose header is at p, or 0 when no header of the recognised kind
// is there. The length may exceed n, so callers compare it themselves. For MPEG audio it rests on
// the recognised bit rate and only the padding is read anew; AC-3 and E-AC-3 take it from each
// header.
uint32_t CAudioFrameQueue::FrameAt(const uint8_t* p, size_t n) const {
  switch (m_params.kind) {
    case AudioKind::Mpeg: {
      velkbits::MpegAudioHeader h;
      if (n < 4 || !velkbits::ReadMpegAudioHeader(p, &h) || h.layer != m_params.layer) return 0;
      return m_params.frame_size + h.PaddingSize();
    }
    case AudioKind::Ac3: {
      if (n < 6 || p[0] != 0x0B || p[1] != 0x77) return 0;
      const int fscod = p[4] >> 6, frmsizecod = p[4] & 0x3F;
      if (fscod == 3 || frmsizecod > 37 || (p[5] >> 3) > 8) return 0;
      return Ac3FrameBytes(frmsizecod, fscod);
    }
    case AudioKind::Eac3: {
      if (n < 6 || p[0] != 0x0B || p[1] != 0x77) return 0;
      const int frmsiz = ((p[2] & 7) << 8) | p[3];
      if (frmsiz < 7) return 0;
      return uint32_t(frmsiz) * 2 + 2;
    }
    default:
      return 0;
  }
}

bool CAudioFrameQueue::FrameStep() {
  const size_t n = m_buf.end() - m_parse;
  // A frame, one byte of padding and the six header bytes of the next frame: 417 + 7 = 424.
  const size_t need = m_params.frame_size + 7;
  if (n < need) return false;
  const uint8_t* p = m_buf.at(m_parse);
  const uint32_t size = FrameAt(p, n);
  // A frame is filed only if another header follows it directly, which guards against sync
  // patterns inside the audio data.
  if (size && size + 6 <= n && FrameAt(p + size, n - size)) {
    File(m_parse, size);
    m_parse += size;
    return true;
  }
  // E-AC-3 frames can vary in length, so this one may be longer than the `need` computed from the
  // first frame, with its successor still to come.
  if (m_params.kind == AudioKind::Eac3 && size) {
    // Wait for more bytes before giving up on the frame.
    if (n < 4096) return false;
    m_parse += n / 2;
    return true;
  }
  if (size) {
    // The header had no successor and is taken for a false one. Moving on by half a frame, and at
    // least one byte, keeps the parser from stopping here.
    m_parse += std::max<size_t>(1, m_params.frame_size / 2);
    return true;
  }
  // Skip to the first header candidate, or a frame size when none.
  size_t skip = m_params.frame_size;
  for (size_t k = 1; k + 6 <= n; ++k) {
    if (FrameAt(p + k, n - k)) {
      skip = k;
      break;
    }
  }
  m_parse += std::min(skip, n);
  return true;
}

void CAudioFrameQueue::File(size_t off, uint32_t size) {
  // The last mark at or before the frame's start sets its time. A mark inside a frame therefore
  // applies to the next one: with frames at 0 and 384, a mark at 100 times the frame at 384.
  // Frames without a mark continue from the previous time by one duration.
  while (!m_marks.empty() && m_marks.front().first <= off) {
    m_next = m_marks.front().second;
    m_marks.pop_front();
  }
  m_frames.push_back({off, size, m_next});
  m_bytes += size;
  m_next += m_params.duration;
}

void CAudioFrameQueue::FlushTail() {
  if (m_params.kind == AudioKind::None) return;
  while (FrameStep()) {
  }
  const size_t n = m_buf.end() - m_parse;
  const uint32_t size = FrameAt(m_buf.at(m_parse), n);
  // The last frame has no successor to confirm it, so a header and the full length are enough
  // here. n may be 0; FrameAt checks it before reading.
  if (size && size <= n) {
    File(m_parse, size);
    m_parse += size;
  }
}

// The queue must not be empty. The frame's bytes stay in the buffer until a later Append needs the
// room.
void CAudioFrameQueue::PopHead() {
  m_bytes -= m_frames.front().size;
  m_frames.pop_front();
}

int64_t CAudioFrameQueue::drift() const {
  if (m_frames.size() < 2) return 0;
  // Compares the time between the first and last frame with what their count implies: 0 for an
  // unbroken stream, positive when time stamps jumped ahead. Three frames of 648000 ticks timed 0,
  // 648000 and 1500000 give 204000.
  return m_frames.back().time - m_frames.front().time - int64_t(m_frames.size() - 1) * m_params.duration;
}

void CAudioFrameQueue::Trim(int64_t limit) {
  while (!m_frames.empty() && span() > limit) PopHead();
}

// ---------------------------------------------------------------------------
// Video

CVideoFrameQueue::CVideoFrameQueue() : m_buf(kVideoRing) {}

void CVideoFrameQueue::Reset() {
  m_buf.Clear();
  m_scan = m_buf.end();
  m_frames.clear();
  m_iframes = 0;
  m_bytes = 0;
  m_params = VideoParams();
  m_cand = SIZE_MAX;
  m_ever_time = false;
  m_latest_time = kNoTime;
  m_start = SIZE_MAX;
  m_picture_off = SIZE_MAX;
  m_pending_has_time = false;
  m_pending_time = kNoTime;
  m_anchor = kNoTime;
  m_since_anchor = 0;
  m_predicted = kNoTime;
  m_first_field_open = false;
}

int CVideoFrameQueue::Push(const uint8_t* data, size_t len, bool has_time, int64_t time100) {
  // With no frame queued, the earliest position still needed limits what may be dropped; those not
  // set are SIZE_MAX and fall out of the minimum.
  size_t keep = m_frames.empty() ? std::min({m_scan, m_start, m_cand}) : m_frames.front().off;
  if (!m_buf.Append(data, len, keep)) {
    // Start again after the newest queued frame.
    const size_t restart = m_frames.empty() ? m_buf.end() : m_frames.back().off + m_frames.back().size;
    // The new data is lost, so the partial frame before it can no longer be completed and is cut
    // off as well. Queued frames survive, and the time stamp is kept for the next frame start.
    m_buf.Truncate(restart);
    m_scan = restart;
    m_start = SIZE_MAX;
    m_picture_off = SIZE_MAX;
    m_first_field_open = false;
    if (has_time) {
      m_pending_has_time = true;
      m_pending_time = ToTicks(time100);
    }
    return 0;
  }
  if (has_time) {
    m_pending_has_time = true;
    m_pending_time = ToTicks(time100);
    m_latest_time = m_pending_time;
    m_ever_time = true;
  }
  Scan();
  return 1;
}

// Tries the sequence header at `cand`, with code_off the offset of the picture start code that
// ended the search. m_params is written only after all checks pass, so a refused header leaves the
// format unknown and the search continues.
bool CVideoFrameQueue::TryHeader(size_t cand, size_t code_off) {
  const uint8_t* p = m_buf.at(cand);
  const size_t n = code_off - cand;
  VideoParams v;
  int64_t duration = 0;
  if (p[3] == velkbits::kMpegVideoSequenceCode) {
    // The fixed part; one cut short after its bit rate (7 bytes) still counts.
    uint8_t fixed[velkbits::kMpeg2SequenceHeaderBytes] = {};
    if (n - 4 < 7) return false;
    std::memcpy(fixed, p + 4, std::min(n - 4, sizeof fixed));
    velkbits::Mpeg2SequenceHeader h;
    velkbits::ReadMpeg2SequenceHeader(fixed, sizeof fixed, &h);
    duration = FrameDuration(h.frame_rate_code);
    if (!h.width || !h.height || !h.aspect || !h.bit_rate || !duration) return false;
    // MPEG-2 when a sequence extension comes before any GOP header.
    v.syntax = VideoSyntax::Mpeg1;
    // Each start code with its code byte after it.
    for (size_t i = 4; (i = velkbits::FindStartCode(p, n - 1, i)) < n - 1; i += 3) {
      if (p[i + 3] == velkbits::kMpegVideoExtensionCode) {
        v.syntax = VideoSyntax::Mpeg2;
        break;
      }
      if (p[i + 3] == 0xB8) break;
    }
    // The field counts units of 400 bit/s: 15000 stands for 6000000 bit/s.
    v.bit_rate = h.bit_rate * 400;
  } else {
    try {
      CBitReader r(p + 4, int32_t(std::min<size_t>(n - 4, 0x10000)));
      r.SkipBits(17);
      const uint32_t w = r.GetBits(14), h = r.GetBits(14);
      r.SkipBits(2);
      const uint32_t precision = r.GetBits(3), aspect = r.GetBits(4), rate = r.GetBits(4);
      const uint32_t bit_rate = r.GetBits(18);
      r.SkipBits(13);
      v.low_delay = r.GetBits(1) != 0;
      duration = FrameDuration(rate);
      if (!w || !h || !precision || !aspect || !bit_rate || !duration) return false;
      v.syntax = VideoSyntax::Avs;
      v.bit_rate = bit_rate * 400;
    } catch (const CBitOverrun&) {
      return false;
    }
  }
  // The first frames are timed from m_latest_time, so no format is accepted until a time stamp has
  // been seen.
  if (!m_ever_time || duration == 0) return false;
  v.duration = duration;
  m_params = v;
  m_anchor = m_predicted = m_latest_time;
  m_since_anchor = 0;
  return true;
}

void CVideoFrameQueue::Scan() {
  while (m_scan + 4 <= m_buf.end()) {
    // The next start code with its code byte; else resume where it may begin.
    const size_t n = m_buf.end() - m_scan;
    size_t resume = 0;
    const size_t found = velkbits::FindStartCode(m_buf.at(m_scan), n - 1, 0, &resume);
    if (found >= n - 1) {
      m_scan += resume;
      break;
    }
    m_scan += found;
    const uint8_t code = m_buf.at(m_scan)[3];
    const size_t c = m_scan;
    m_scan += 4;
    if (m_params.syntax == VideoSyntax::None) {
      if (code != 0x00 && code != 0xB3 && code != 0xB0) continue;
      if (m_cand != SIZE_MAX) {
        const uint8_t cc = m_buf.at(m_cand)[3];
        if ((cc == 0xB3 && code == 0x00) || (cc == 0xB0 && code == 0xB3)) {
          if (TryHeader(m_cand, c)) {
            // Goes back to the sequence header so that it is scanned again with the format known
            // and becomes the start of the first frame.
            m_scan = m_cand;
            m_cand = SIZE_MAX;
            continue;
          }
          m_cand = SIZE_MAX;
        }
      }
      if (code == 0xB3 || code == 0xB0) m_cand = c;
      continue;
    }
    const bool avs = m_params.syntax == VideoSyntax::Avs;
    const bool ends = avs ? (code == 0xB0 || code == 0xB3 || code == 0xB6) : (code == 0x00 || code == 0xB3 || code == 0xB8);
    // The old frame is closed before the same code may open the next one below. A frame thus
    // begins with any sequence or GOP header before its picture, and other codes, slices among
    // them, stay inside it.
    if (m_start != SIZE_MAX && m_picture_off != SIZE_MAX && ends) {
      CloseFrame(c);
    }
    const bool seq = avs ? code == 0xB0 : code == 0xB3;
    const bool picture = avs ? (code == 0xB3 || code == 0xB6) : code == 0x00;
    const bool gop = !avs && code == 0xB8;
    if (m_start == SIZE_MAX && (seq || gop || picture)) {
      m_start = c;
      // The pending time stamp is used up by the frame that starts here, so a later frame does not
      // get it a second time.
      m_start_has_time = m_pending_has_time;
      m_start_time = m_pending_time;
      m_pending_has_time = false;
    }
    if (picture && m_start != SIZE_MAX && m_picture_off == SIZE_MAX) m_picture_off = c;
  }
}

void CVideoFrameQueue::CloseFrame(size_t end) {
  const uint8_t* base = m_buf.at(m_start);
  const size_t size = end - m_start;
  const size_t pic = m_picture_off - m_start;
  PictureType type = PictureType::None;
  // 3 is a whole frame, 1 and 2 are single fields; it stays 3 when no picture coding extension is
  // found.
  int structure = 3;
  try {
    CBitReader r(base + pic + 4, int32_t(size - pic - 4));
    if (m_params.syntax == VideoSyntax::Avs) {
      if (base[pic + 3] == 0xB3) {
        type = PictureType::I;
      } else {
        r.SkipBits(16);
        const uint32_t t = r.GetBits(2);
        type = t == 1 ? PictureType::P : t == 2 ? PictureType::B : PictureType::None;
      }
    } else {
      r.SkipBits(10);
      // The cast needs PictureType to number I, P and B as the stream's three-bit field does.
      type = PictureType(r.GetBits(3));
      if (m_params.syntax == VideoSyntax::Mpeg2) {
        // picture_structure from the picture coding extension.
        // Start codes with five bytes after them.
        const size_t limit = size >= 5 ? size - 5 : 0;
        for (size_t i = pic + 4; (i = velkbits::FindStartCode(base, limit, i)) < limit; i += 3) {
          if (base[i + 3] == 0xB5 && (base[i + 4] >> 4) == 8) {
            CBitReader e(base + i + 4, int32_t(size - i - 4));
            // Skips the four-bit extension id, four f_codes of four bits and two bits of DC
            // precision: 4 + 16 + 2 = 22.
            e.SkipBits(22);
            structure = int(e.GetBits(2));
            break;
          }
          // Only extensions and user data may come before the slices, so another code ends the
          // search.
          if (base[i + 3] != 0xB5 && base[i + 3] != 0xB2) break;
        }
      }
    }
  } catch (const CBitOverrun&) {
    type = PictureType::None;
  }
  VideoFrame f{m_start, uint32_t(size), m_start_has_time, m_start_time, type};
  m_start = SIZE_MAX;
  m_picture_off = SIZE_MAX;
  // A picture cut short or of another type is not queued. m_start is already cleared, so scanning
  // goes on with the next frame.
  if (type != PictureType::I && type != PictureType::P && type != PictureType::B) return;
  File(f, structure);
}

void CVideoFrameQueue::File(VideoFrame f, int structure) {
  const bool field = structure == 1 || structure == 2;
  // A second field is joined to the first only if it lies directly behind it in the buffer. The
  // pair counts as one frame with the first field's type and time, so m_iframes and the frame
  // count are not raised twice.
  if (field && m_first_field_open && !m_frames.empty() &&
      m_frames.back().off + m_frames.back().size == f.off) {
    m_frames.back().size += f.size;
    m_bytes += f.size;
    m_first_field_open = false;
    return;
  }
  m_first_field_open = field;
  if (f.type == PictureType::I) {
    m_anchor = f.own_time ? f.time : (m_predicted != kNoTime ? m_predicted : m_latest_time);
    m_since_anchor = 0;
    m_iframes++;
  }
  if (m_anchor == kNoTime) m_anchor = m_latest_time;
  f.time = m_anchor + m_since_anchor * m_params.duration;
  m_since_anchor++;
  m_predicted = f.time + m_params.duration;
  m_frames.push_back(f);
  m_bytes += f.size;
}

void CVideoFrameQueue::FlushTail() {
  if (m_params.syntax == VideoSyntax::None) return;
  // No start code follows the last frame, so the end of the buffer closes it.
  if (m_start != SIZE_MAX && m_picture_off != SIZE_MAX) CloseFrame(m_buf.end());
}

void CVideoFrameQueue::PopHead() {
  const VideoFrame& f = m_frames.front();
  m_bytes -= f.size;
  if (f.type == PictureType::I) m_iframes--;
  m_frames.pop_front();
}

int64_t CVideoFrameQueue::drift() const {
  if (m_frames.size() < 2) return 0;
  // Input times are counted in decode order from the anchors.
  return m_frames.back().time - m_frames.front().time - int64_t(m_frames.size() - 1) * m_params.duration;
}

void CVideoFrameQueue::Trim(int64_t limit) {
  while (!m_frames.empty() && span() > limit) PopHead();
}

}  // namespace vlqmux
