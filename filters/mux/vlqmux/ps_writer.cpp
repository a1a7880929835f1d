/*
 * Builds MPEG program-stream packs in a buffer the caller provides, with no state kept between
 * calls. WriteHeaderPack and WriteDataPack both start with the pack header and append at the
 * running length the earlier writers returned. Headers go through a bit writer that is flushed
 * before its length is read; payload, padding and zeros are written directly. PackOverhead, the
 * regular stuffing and the packet length fields describe one layout, so a change to one needs the
 * others changed too.
 */
#include "ps_writer.h"

#include <cstring>

#include "bitsaver.h"
#include "pes_time.h"

using velkbits::CBitSaver;

namespace vlqmux {

namespace {

constexpr uint64_t kWrap33 = uint64_t(1) << 33;

uint8_t StreamId(PsFormat format, const PsPacket& p) {
  switch (p.stream) {
    case PsStream::Video: return (p.avs && IsMpeg2(format)) ? 0xEE : 0xE0;
    case PsStream::MpegAudio: return 0xC0;
    default: return 0xBD;
  }
}

// Regular stuffing of a packet header for its time-stamp kind.
int RegularStuffing(PsFormat format, const PsPacket& p) {
  // Keeps the time-stamp area at a constant width, 10 bytes for video and 5 for audio. A PTS alone
  // fills 5, so video adds 5; MPEG-1 without a stamp already spends one byte on 0x0F, hence 9 and
  // 4.
  const bool m2 = IsMpeg2(format);
  if (p.stream == PsStream::Video) {
    if (p.ts_kind == kTsPtsDts) return 0;
    if (p.ts_kind == kTsPts) return 5;
    return m2 ? 10 : 9;
  }
  if (p.ts_kind != kTsNone) return 0;
  return m2 ? 5 : 4;
}

// Times here are in 27 MHz ticks.
void PutStamp(CBitSaver& w, int prefix, int64_t ticks) { velkbits::PutPesTimeStamp(w, prefix, ticks / 300); }

void PutStuffing(CBitSaver& w, int n) {
  for (int i = 0; i < n; ++i) w.PutBits(0xFF, 8);
}

}  // namespace

// MPEG-2 video: 14 bytes of pack header, 6 of start code and length, 3 of flags and header length,
// 10 of stamps or stuffing make 33. AC-3 adds 4 substream bytes to the audio figure.
int PackOverhead(PsFormat format, PsStream stream) {
  const bool m2 = IsMpeg2(format);
  switch (stream) {
    case PsStream::Video: return m2 ? 33 : 28;
    case PsStream::MpegAudio: return m2 ? 28 : 25;
    default: return m2 ? 32 : 29;  // AC-3 carries its substream header in every format
  }
}

void WriteTimeStamp(uint8_t* out, int prefix, int64_t ticks) { velkbits::WritePesTimeStamp(out, prefix, ticks / 300); }

int WritePackHeader(uint8_t* out, PsFormat format, int64_t scr, uint32_t mux_rate) {
  CBitSaver w(out);
  w.PutBits(0x000001BA, 32);
  if (IsMpeg2(format)) {
    // Ticks split into a 33-bit 90 kHz base and a remainder of 0 to 299: 27000001 gives base 90000
    // and extension 1.
    const uint64_t v = uint64_t(scr) % (kWrap33 * 300);
    const uint64_t base = v / 300, ext = v % 300;
    w.PutBits(1, 2);
    velkbits::PutMarkedTime(w, base);
    w.PutBits(uint32_t(ext), 9);
    w.PutBits(1, 1);
    w.PutBits(mux_rate, 22);
    w.PutBits(3, 2);
    w.PutBits(0x1F, 5);
    w.PutBits(0, 3);
  } else {
    PutStamp(w, 2, scr);
    w.PutBits(1, 1);
    w.PutBits(mux_rate, 22);
    w.PutBits(1, 1);
  }
  w.FlushBits();
  return int(w.GetLength());
}

int WriteSystemHeader(uint8_t* out, PsFormat format, uint32_t rate_bound, bool video, bool audio, bool avs, bool ac3) {
  const bool m2 = IsMpeg2(format);
  CBitSaver w(out);
  w.PutBits(0x000001BB, 32);
  // Six fixed bytes follow this field, then three per stream entry: 9 for one stream, 12 for two.
  w.PutBits((video && audio) ? 12 : 9, 16);
  w.PutBits(1, 1);
  w.PutBits(rate_bound, 22);
  w.PutBits(1, 1);
  w.PutBits(audio ? 1 : 0, 6);
  w.PutBits(0, 1);  // fixed_flag
  w.PutBits(1, 1);  // CSPS_flag
  w.PutBits(1, 1);  // system_audio_lock_flag
  w.PutBits(1, 1);  // system_video_lock_flag
  w.PutBits(1, 1);
  w.PutBits(video ? 1 : 0, 5);
  w.PutBits(m2 ? 0x7F : 0xFF, 8);
  if (video) {
    const bool avs_id = avs && m2;
    w.PutBits(avs_id ? 0xEE : 0xE0, 8);
    w.PutBits(3, 2);
    // A scale bit of 1 counts the buffer bound in 1024-byte units; the 0 used for MPEG audio below
    // means 128-byte units, so its 32 stands for 4096 bytes.
    w.PutBits(1, 1);
    w.PutBits(m2 ? 232 : 46, 13);
  }
  if (audio) {
    w.PutBits(ac3 ? 0xBD : 0xC0, 8);
    w.PutBits(3, 2);
    w.PutBits(ac3 ? 1 : 0, 1);
    w.PutBits(32, 13);
  }
  w.FlushBits();
  return int(w.GetLength());
}

int WritePadding(uint8_t* out, PsFormat format, int n) {
  out[0] = 0;
  out[1] = 0;
  out[2] = 1;
  out[3] = 0xBE;
  out[4] = uint8_t((n - 6) >> 8);
  out[5] = uint8_t(n - 6);
  if (IsMpeg2(format)) {
    std::memset(out + 6, 0xFF, size_t(n - 6));
  } else {
    out[6] = 0x0F;
    std::memset(out + 7, 0xFF, size_t(n - 7));
  }
  return n;
}

int WriteHeaderPack(uint8_t* out, PsFormat format, int pack, int64_t scr, uint32_t mux_rate, bool video, bool audio,
                    bool avs, bool ac3, int zeros) {
  int n = WritePackHeader(out, format, scr, mux_rate);
  n += WriteSystemHeader(out + n, format, mux_rate, video, audio, avs, ac3);
  // Padding takes what is left: a 2048-byte MPEG-2 pack with both streams and no zeros has 32
  // header bytes, so 2016 go here.
  n += WritePadding(out + n, format, pack - zeros - n);
  std::memset(out + n, 0, size_t(zeros));
  return n + zeros;
}

int WriteDataPack(uint8_t* out, PsFormat format, int pack, int64_t scr, uint32_t mux_rate, const PsPacket& p) {
  const bool m2 = IsMpeg2(format);
  const bool ac3 = p.stream == PsStream::Ac3Audio;
  const int overhead = PackOverhead(format, p.stream);
  int room = p.padding ? pack - p.zeros - int(p.length) - overhead : 0;
  if (room < 0) room = 0;
  const int regular = RegularStuffing(format, p);
  int stuffing = regular, pad = 0;
  // Small gaps widen the header, larger ones become a padding packet. With 5 regular bytes in
  // MPEG-2, a room of 20 is stuffed and one of 28 padded. Regular stuffing is at most 10 (9 in
  // MPEG-1), so a padding packet has at least 23 (8) bytes, above the minimum of 7.
  if (room + regular <= (m2 ? 32 : 16)) {
    stuffing += room;
  } else {
    pad = room;
  }
  const int extra = stuffing - regular;  // header growth beyond the fixed size

  int n = WritePackHeader(out, format, scr, mux_rate);
  CBitSaver w(out + n);
  w.PutBits(0x000001, 24);
  w.PutBits(StreamId(format, p), 8);
  if (m2) {
    const int header_data = (p.stream == PsStream::Video ? 10 : 5) + extra;
    const int length = 3 + header_data + (ac3 ? 4 : 0) + int(p.length);
    w.PutBits(uint32_t(length), 16);
    w.PutBits(0x81, 8);
    w.PutBits(uint32_t(p.ts_kind), 2);
    w.PutBits(0, 6);
    w.PutBits(uint32_t(header_data), 8);
    if (p.ts_kind != kTsNone) PutStamp(w, p.ts_kind == kTsPtsDts ? 3 : 2, p.pts);
    if (p.ts_kind == kTsPtsDts) PutStamp(w, 1, p.dts);
    PutStuffing(w, stuffing);
  } else {
    const int fixed = p.stream == PsStream::Video ? 10 : 7;
    const int length = fixed + extra + (ac3 ? 4 : 0) + int(p.length);
    w.PutBits(uint32_t(length), 16);
    if (p.stream == PsStream::Video) {
      PutStuffing(w, stuffing);
      if (p.ts_kind == kTsNone) {
        w.PutBits(0x0F, 8);
      } else {
        PutStamp(w, p.ts_kind == kTsPtsDts ? 3 : 2, p.pts);
        if (p.ts_kind == kTsPtsDts) PutStamp(w, 1, p.dts);
      }
    } else {
      // MPEG audio carries the STD buffer fields; AC-3 has two more
      // stuffing bytes in their place so the length stays true.
      PutStuffing(w, stuffing + (ac3 ? 2 : 0));
      if (!ac3) {
        w.PutBits(1, 2);
        w.PutBits(0, 1);
        w.PutBits(32, 13);
      }
      if (p.ts_kind == kTsNone) {
        w.PutBits(0x0F, 8);
      } else {
        PutStamp(w, 2, p.pts);
      }
    }
  }
  if (ac3) {
    // A stamped packet announces one frame starting right after this 4-byte header; without a
    // stamp both fields are zero.
    const bool first = p.ts_kind != kTsNone;
    w.PutBits(0x80, 8);
    w.PutBits(first ? 1 : 0, 8);
    w.PutBits(first ? 1 : 0, 16);
  }
  w.FlushBits();
  n += int(w.GetLength());
  std::memcpy(out + n, p.payload, p.length);
  n += int(p.length);
  if (pad) n += WritePadding(out + n, format, pad);
  std::memset(out + n, 0, size_t(p.zeros));
  return n + p.zeros;
}

}  // namespace vlqmux
