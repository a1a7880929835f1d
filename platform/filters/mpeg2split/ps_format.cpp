/*
 * Turns raw program-stream bytes into checked units and elementary-stream headers, keeping no
 * state between calls. ReadUnit classifies the unit at a start code and passes packs to ReadPack
 * and stream packets to ReadPesHeader, which locate the time stamps and the payload. StreamKey
 * then folds the ids into one number, and KindOfKey and PrivateHeaderBytes go by that number
 * alone. The Parse functions read one header at a given place and write their output only on
 * success; FindMpegAudio and FindAc3 slide them along a buffer.
 */
#include "ps_format.h"

#include <cstring>

namespace velkmpeg2split {

namespace {

constexpr size_t kMaxSequenceBytes = 1024;
constexpr int kMaxMpeg1Stuffing = 16;

int Gcd(int a, int b) {
  while (b) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Frame rates by code, as numerator and denominator.
bool FrameRate(int code, int* num, int* den) {
  static const int kNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static const int kDen[9] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  // Codes 0 and 9 to 15 are refused, so the zero in kNum never becomes a divisor.
  if (code < 1 || code > 8) return false;
  *num = kNum[code];
  *den = kDen[code];
  return true;
}

// MSB-first bit reader over a bounded buffer; reads past the end give 0
// and mark it.
class Bits {
 public:
  Bits(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t Get(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      const size_t byte = pos_ >> 3;
      uint32_t bit = 0;
      if (byte < n_)
        bit = (p_[byte] >> (7 - (pos_ & 7))) & 1;
      else
        over_ = true;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  bool over() const { return over_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool over_ = false;
};

}  // namespace

size_t FindStartCode(const uint8_t* p, size_t n, size_t from) {
  // Each 01 byte (memchr finds them fast) with two zeros before it.
  for (size_t i = from + 2; i < n;) {
    const void* one = memchr(p + i, 1, n - i);
    if (!one) return n;
    i = size_t(static_cast<const uint8_t*>(one) - p);
    // The search begins two bytes past `from`, so both zeros lie at or after it and these reads
    // stay in the buffer. In 00 00 00 01 the 01 is at 3 and the result is 1.
    if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
    ++i;
  }
  return n;
}

// The 33 bits come in groups of 3, 8, 7, 8 and 7; the prefix and the marker bits are dropped
// unchecked. The caller must have five bytes at p.
int64_t ReadTimeStamp(const uint8_t* p) {
  return (int64_t(p[0] >> 1 & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

// The result lies from -2^32 up to, but not including, 2^32, so stamps on both sides of a wrap
// still compare: pts 10 against 2^33 - 20 gives 30. Stamps half the clock's range apart or more
// come out with the wrong sign.
int64_t PtsDelta(int64_t pts, int64_t from) {
  int64_t d = (pts - from) % kPtsWrap;
  if (d < 0) d += kPtsWrap;
  if (d >= kPtsWrap / 2) d -= kPtsWrap;
  return d;
}

namespace {

ReadResult ReadPack(const uint8_t* p, size_t n, Unit* u, size_t* need) {
  if (n < 5) return ReadResult::kNeedMore;
  if ((p[4] & 0xC0) == 0x40) {
    if (n < 14) {
      *need = 14;
      return ReadResult::kNeedMore;
    }
    const size_t size = 14 + (p[13] & 7);
    if (n < size) {
      *need = size;
      return ReadResult::kNeedMore;
    }
    u->mpeg2 = true;
    // A marker bit follows the top 3 bits of the 33-bit base and another the next 15, hence the
    // gaps in the masks. The clock's extension field is not read.
    u->scr = (int64_t(p[4] >> 3 & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
             (int64_t(p[6] >> 3) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) | (p[8] >> 3);
    u->size = size;
    return ReadResult::kOk;
  }
  if ((p[4] & 0xF0) == 0x20) {
    if (n < 12) {
      *need = 12;
      return ReadResult::kNeedMore;
    }
    u->mpeg2 = false;
    u->scr = ReadTimeStamp(p + 4);
    u->size = 12;
    return ReadResult::kOk;
  }
  return ReadResult::kBad;
}

// The PES header after the length field; `end` is the packet's end.
ReadResult ReadPesHeader(const uint8_t* p, size_t end, Unit* u) {
  size_t i = 6;
  // The top bits 10 mark an MPEG-2 header. A valid MPEG-1 header never has them here: its byte is
  // FF, 01xxxxxx, 2x, 3x or 0F.
  if (end > 6 && (p[6] & 0xC0) == 0x80) {
    if (end < 9) return ReadResult::kBad;
    const int flags = p[7] >> 6;
    const size_t header = p[8];
    if (9 + header > end) return ReadResult::kBad;
    if (flags == 2 || flags == 3) {
      // The declared header length must hold the stamps it announces, 5 bytes each, or they would
      // be read out of the payload.
      if (header < size_t(flags == 3 ? 10 : 5)) return ReadResult::kBad;
      u->has_pts = true;
      u->pts = ReadTimeStamp(p + 9);
      if (flags == 3) {
        u->has_dts = true;
        u->dts = ReadTimeStamp(p + 14);
      }
    }
    u->payload = 9 + header;
    return ReadResult::kOk;
  }
  // MPEG-1: stuffing, the STD buffer field, then the time stamps.
  int stuffing = 0;
  while (i < end && p[i] == 0xFF) {
    if (++stuffing > kMaxMpeg1Stuffing) return ReadResult::kBad;
    ++i;
  }
  // The skip may step past the end; the next test catches that before a byte is read.
  if (i < end && (p[i] & 0xC0) == 0x40) i += 2;
  if (i >= end) return ReadResult::kBad;
  if ((p[i] & 0xF0) == 0x20) {
    if (i + 5 > end) return ReadResult::kBad;
    u->has_pts = true;
    u->pts = ReadTimeStamp(p + i);
    i += 5;
  } else if ((p[i] & 0xF0) == 0x30) {
    if (i + 10 > end) return ReadResult::kBad;
    u->has_pts = u->has_dts = true;
    u->pts = ReadTimeStamp(p + i);
    u->dts = ReadTimeStamp(p + i + 5);
    i += 10;
  } else if (p[i] == 0x0F) {
    i += 1;
  } else {
    return ReadResult::kBad;
  }
  u->payload = i;
  return ReadResult::kOk;
}

bool HasPesHeader(uint8_t code) {
  return code != 0xBC && code != 0xBE && code != 0xBF && code != 0xF0 && code != 0xF1 && code != 0xF2 &&
         code != 0xF8 && code != 0xFF;
}

}  // namespace

ReadResult ReadUnit(const uint8_t* p, size_t n, Unit* u, size_t* need) {
  *need = 0;
  *u = Unit();
  if (n < 4) return ReadResult::kNeedMore;
  if (p[0] || p[1] || p[2] != 1) return ReadResult::kBad;
  u->code = p[3];
  if (u->code == kPackCode) {
    u->kind = UnitKind::kPack;
    return ReadPack(p, n, u, need);
  }
  if (u->code == kEndCode) {
    u->kind = UnitKind::kEnd;
    u->size = 4;
    return ReadResult::kOk;
  }
  // Codes below B9 belong to the elementary streams, such as video slices, and have no length
  // field to step over. The cursor answers kBad by searching on.
  if (u->code < kEndCode) return ReadResult::kBad;
  if (n < 6) {
    *need = 6;
    return ReadResult::kNeedMore;
  }
  const size_t length = (size_t(p[4]) << 8) | p[5];
  const size_t size = 6 + length;
  if (n < size) {
    *need = size;
    return ReadResult::kNeedMore;
  }
  u->size = size;
  if (u->code == kSystemCode) {
    u->kind = UnitKind::kSystem;
    return ReadResult::kOk;
  }
  if (!HasPesHeader(u->code) || !((u->code >= 0xC0 && u->code <= 0xEF) || u->code == kPrivateStream1)) {
    u->kind = UnitKind::kOther;
    return ReadResult::kOk;
  }
  u->kind = UnitKind::kPes;
  if (length == 0) return ReadResult::kBad;  // unbounded packets belong to transport streams
  const ReadResult r = ReadPesHeader(p, size, u);
  if (r != ReadResult::kOk) return r;
  // ReadPesHeader never puts the payload beyond the packet's end, so this cannot wrap, though it
  // can be 0.
  u->payload_size = size - u->payload;
  if (u->code == kPrivateStream1) {
    if (u->payload_size < 1) return ReadResult::kBad;
    u->sub_id = p[u->payload];
  }
  return ReadResult::kOk;
}

// The 0x100 keeps sub-stream bytes apart from stream ids: sub-stream 0x80 becomes 0x180, while
// video id 0xE0 stays 0xE0.
int StreamKey(const Unit& u) {
  if (u.kind != UnitKind::kPes) return 0;
  if (u.code == kPrivateStream1) return 0x100 | u.sub_id;
  return u.code;
}

StreamKind KindOfKey(int key) {
  if (key >= 0xE0 && key <= 0xEF) return StreamKind::kMpeg1Video;
  if (key >= 0xC0 && key <= 0xDF) return StreamKind::kMpegAudio;
  if (key >= 0x180 && key <= 0x187) return StreamKind::kAc3;
  if (key >= 0x1A0 && key <= 0x1A7) return StreamKind::kLpcm;
  return StreamKind::kNone;
}

size_t PrivateHeaderBytes(int key) {
  switch (KindOfKey(key)) {
    case StreamKind::kAc3: return 4;
    case StreamKind::kLpcm: return 7;
    default: return 0;
  }
}

bool ParseSequenceHeader(const uint8_t* p, size_t n, VideoHeader* out) {
  if (n < 12 || p[0] || p[1] || p[2] != 1 || p[3] != 0xB3) return false;
  VideoHeader v;
  v.width = (p[4] << 4) | (p[5] >> 4);
  v.height = ((p[5] & 0x0F) << 8) | p[6];
  v.aspect_code = p[7] >> 4;
  v.frame_rate_code = p[7] & 0x0F;
  v.bit_rate = ((uint32_t(p[8]) << 10) | (uint32_t(p[9]) << 2) | (p[10] >> 6)) * 400u;
  size_t size = 12;
  if (p[11] & 0x02) {
    // The intra matrix, then the non-intra flag in its last byte.
    size += 64;
    if (n < size) return false;
    // The 64 matrix bytes sit one bit off the byte grid, which leaves the second flag as the last
    // bit of byte 75. Without extensions the header is 12, 76 or 140 bytes long.
    if (p[size - 1] & 0x01) size += 64;
  } else if (p[11] & 0x01) {
    size += 64;
  }
  if (n < size) return false;
  // Extensions that belong to the sequence header follow it.
  while (size + 4 <= n && size < kMaxSequenceBytes && p[size] == 0 && p[size + 1] == 0 && p[size + 2] == 1 &&
         p[size + 3] == 0xB5) {
    const size_t next = FindStartCode(p, n, size + 4);
    if (next == n) break;  // its end is not in the bytes
    if (next - size >= 10 && (p[size + 4] >> 4) == 1) {
      const uint8_t* e = p + size + 4;
      v.mpeg2 = true;
      v.profile_level = ((e[0] & 0x0F) << 4) | (e[1] >> 4);
      v.progressive = (e[1] & 0x08) != 0;
      // The base header filled the low 12 bits of each dimension; these are bits 13 and 12, still
      // clear, so OR is enough.
      v.width |= ((e[1] & 0x01) << 13) | ((e[2] >> 7) << 12);
      v.height |= ((e[2] >> 5) & 3) << 12;
      v.bit_rate += (uint32_t(((e[2] & 0x1F) << 7) | (e[3] >> 1)) << 18) * 400u;
    }
    size = next;
  }
  // The loop tests the size before it adds an extension, so the last one may carry it past the
  // limit.
  if (size > kMaxSequenceBytes) return false;
  // Gcd below therefore gets two positive numbers and cannot return 0 as a divisor.
  if (v.width <= 0 || v.height <= 0) return false;
  int num = 0, den = 1;
  if (!FrameRate(v.frame_rate_code, &num, &den)) return false;
  // Half the divisor is added to round to the nearest: 30000/1001 gives 333667, where plain
  // division would give 333666.
  v.frame_duration = (int64_t(10000000) * den + num / 2) / num;
  // In MPEG-1 the code describes the pixel shape, not the picture's, so it is passed over and the
  // default reduces the frame size: 720 by 480 gives 3 to 2.
  switch (v.mpeg2 ? v.aspect_code : 0) {
    case 2: v.aspect_x = 4, v.aspect_y = 3; break;
    case 3: v.aspect_x = 16, v.aspect_y = 9; break;
    case 4: v.aspect_x = 221, v.aspect_y = 100; break;
    default: {
      const int g = Gcd(v.width, v.height);
      v.aspect_x = v.width / g;
      v.aspect_y = v.height / g;
    }
  }
  v.bytes.assign(p, p + size);
  *out = std::move(v);
  return true;
}

bool ParseMpegAudioHeader(const uint8_t* p, size_t n, MpegAudioHeader* out) {
  if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version_bits = (p[1] >> 3) & 3;
  const int layer_bits = (p[1] >> 1) & 3;
  const int rate_index = (p[2] >> 2) & 3;
  const int bit_index = p[2] >> 4;
  // Reserved values are refused, and so is bit rate index 0 (free format), since no frame length
  // follows from it.
  if (version_bits == 1 || layer_bits == 0 || rate_index == 3 || bit_index == 0 || bit_index == 15) return false;
  static const int kRates[3] = {44100, 48000, 32000};
  static const int kBits[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  MpegAudioHeader h;
  h.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  h.layer = 4 - layer_bits;
  h.sample_rate = kRates[rate_index] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
  h.bit_rate = kBits[h.version == 1 ? 0 : 1][h.layer - 1][bit_index] * 1000;
  h.crc = (p[1] & 1) == 0;
  const int padding = (p[2] >> 1) & 1;
  h.priv = p[2] & 1;
  h.mode = p[3] >> 6;
  h.mode_ext = (p[3] >> 4) & 3;
  h.copyright = (p[3] >> 3) & 1;
  h.original = (p[3] >> 2) & 1;
  h.emphasis = p[3] & 3;
  h.channels = h.mode == 3 ? 1 : 2;
  if (h.layer == 1) {
    h.samples = 384;
    h.frame_bytes = (12 * h.bit_rate / h.sample_rate + padding) * 4;
  } else {
    h.samples = (h.layer == 3 && h.version != 1) ? 576 : 1152;
    h.frame_bytes = h.samples / 8 * h.bit_rate / h.sample_rate + padding;
  }
  if (h.frame_bytes < 4) return false;
  *out = h;
  return true;
}

bool FindMpegAudio(const uint8_t* p, size_t n, MpegAudioHeader* out) {
  for (size_t i = 0; i + 4 <= n; ++i) {
    MpegAudioHeader h, next;
    if (!ParseMpegAudioHeader(p + i, n - i, &h)) continue;
    const size_t at = i + size_t(h.frame_bytes);
    if (at > n) continue;
    // Audio data can imitate the sync bits, so a lone match is not believed: the next header must
    // agree in layer and sample rate.
    if (at == n || (ParseMpegAudioHeader(p + at, n - at, &next) && next.layer == h.layer &&
                    next.sample_rate == h.sample_rate)) {
      *out = h;
      return true;
    }
  }
  return false;
}

bool ParseAc3Header(const uint8_t* p, size_t n, Ac3Header* out) {
  if (n < 8 || p[0] != 0x0B || p[1] != 0x77) return false;
  const int fscod = p[4] >> 6;
  const int frmsizecod = p[4] & 0x3F;
  const int bsid = p[5] >> 3;
  if (fscod == 3 || frmsizecod > 37 || bsid > 10) return false;
  static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
  static const int kRates[3] = {48000, 44100, 32000};
  Ac3Header h;
  h.sample_rate = kRates[fscod];
  h.bit_rate = kKbps[frmsizecod / 2] * 1000;
  // A frame holds 1536 samples, 32 ms at 48000 Hz, so 384 kbit/s makes 1536 bytes. At 44100 Hz
  // that is no whole number of 16-bit words, and the code's low bit adds one: 835 or 836 words.
  if (fscod == 0)
    h.frame_bytes = kKbps[frmsizecod / 2] * 4;
  else if (fscod == 1)
    h.frame_bytes = (kKbps[frmsizecod / 2] * 320 / 147 + (frmsizecod & 1)) * 2;
  else
    h.frame_bytes = kKbps[frmsizecod / 2] * 6;
  Bits b(p + 6, n - 6);
  const int acmod = int(b.Get(3));
  // Which fields precede the LFE bit depends on acmod, and a wrong skip would misread that bit.
  // They are the centre mix level, the surround mix level and, for plain stereo, the surround
  // mode. acmod 7 with LFE gives 5 + 1 = 6 channels.
  if ((acmod & 1) && acmod != 1) b.Get(2);
  if (acmod & 4) b.Get(2);
  if (acmod == 2) b.Get(2);
  const int lfe = int(b.Get(1));
  if (b.over()) return false;
  static const int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  h.channels = kChannels[acmod] + lfe;
  *out = h;
  return true;
}

// Takes the first header that parses; unlike FindMpegAudio it asks for no second frame.
bool FindAc3(const uint8_t* p, size_t n, Ac3Header* out) {
  for (size_t i = 0; i + 8 <= n; ++i)
    if (ParseAc3Header(p + i, n - i, out)) return true;
  return false;
}

bool ParseLpcmHeader(const uint8_t* p, size_t n, LpcmHeader* out) {
  if (n < 3) return false;
  static const int kBits[4] = {16, 20, 24, 0};
  static const int kRates[4] = {48000, 96000, 44100, 32000};
  LpcmHeader h;
  // A p[1] of 0x01 reads as 16 bits, 48000 Hz and 2 channels. Size code 3 maps to 0 and is refused
  // below.
  h.bits = kBits[p[1] >> 6];
  h.sample_rate = kRates[(p[1] >> 4) & 3];
  h.channels = (p[1] & 7) + 1;
  if (!h.bits) return false;
  *out = h;
  return true;
}

}  // namespace velkmpeg2split
