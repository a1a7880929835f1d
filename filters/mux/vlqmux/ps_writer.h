// The program stream as written: pack headers, system headers, packets
// and padding, each into the pack buffer through the bit writer.
#pragma once

#include <cstdint>

namespace vlqmux {

// The multiplex format, as the format property numbers it.
enum class PsFormat { Mpeg1 = 1, Mpeg2 = 2, Vcd = 3, Dvd = 4 };
inline bool IsMpeg2(PsFormat format) { return format == PsFormat::Mpeg2 || format == PsFormat::Dvd; }

enum class PsStream { Video, MpegAudio, Ac3Audio };

// Time-stamp kinds of a packet.
constexpr int kTsNone = 0, kTsPts = 2, kTsPtsDts = 3;

struct PsPacket {
  PsStream stream = PsStream::Video;
  bool avs = false;  // AVS video (stream id 0xEE in the MPEG-2 formats)
  int ts_kind = kTsNone;
  int64_t pts = 0;  // 27 MHz ticks
  int64_t dts = 0;
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  bool padding = false;  // fill the pack to its full size
  int zeros = 0;  // zero bytes closing the pack
};

// Header bytes of one data pack around its payload (pack header
// included), which is what a full pack leaves for the payload.
int PackOverhead(PsFormat format, PsStream stream);

// Pack header (14 bytes in the MPEG-2 formats, 12 otherwise); `scr` in
// 27 MHz ticks; `mux_rate` in units of 50 bytes/s.
int WritePackHeader(uint8_t* out, PsFormat format, int64_t scr, uint32_t mux_rate);
// System header for the streams present.
int WriteSystemHeader(uint8_t* out, PsFormat format, uint32_t rate_bound, bool video, bool audio, bool avs, bool ac3);
// Padding packet of exactly n bytes (n >= 7).
int WritePadding(uint8_t* out, PsFormat format, int n);
// A time stamp: 4-bit prefix, then the 90 kHz value modulo 2^33.
void WriteTimeStamp(uint8_t* out, int prefix, int64_t ticks);

// The header pack(s) at the start of a stream section: one pack, or in the
// VCD format one per stream (`only` selects it); always exactly `pack`
// bytes, the last `zeros` of them zero.
int WriteHeaderPack(uint8_t* out, PsFormat format, int pack, int64_t scr, uint32_t mux_rate, bool video, bool audio,
                    bool avs, bool ac3, int zeros);

// One data pack carrying `p`; returns its length (exactly `pack` with
// padding). p.length must not exceed pack - overhead - zeros.
int WriteDataPack(uint8_t* out, PsFormat format, int pack, int64_t scr, uint32_t mux_rate, const PsPacket& p);

}  // namespace vlqmux
