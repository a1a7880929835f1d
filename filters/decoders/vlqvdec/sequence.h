// What the decoder knows of the current sequence: the record built from the
// input media type or from each parsed sequence header, the defaults used
// without one, and the flags that say what a new header changed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlqvdec {

// The largest picture the decoder takes; larger sequences are refused.
inline constexpr uint32_t kMaxPictureWidth = 4096;
inline constexpr uint32_t kMaxPictureHeight = 2304;

// A sequence header's values (with its MPEG-2 sequence extension folded in).
struct SequenceValues {
  uint32_t horizontal_size = 0;
  uint32_t vertical_size = 0;
  uint32_t aspect_ratio_information = 0;
  uint32_t frame_rate_code = 0;
  uint32_t frame_rate_extension_n = 0;
  uint32_t frame_rate_extension_d = 0;
  uint32_t bit_rate_value = 0;   // 400 bit/s units; 0x3FFFF marks variable rate
  uint32_t vbv_buffer_size = 0;  // 2048-byte units
  bool constrained_parameters = false;
  bool progressive_sequence = false;
  uint32_t chroma_format = 1;
  bool mpeg1 = true;
};

// Reads a sequence header from its 00 00 01 B3 on, and the sequence
// extension that follows it within `size` bytes (an MPEG-2 stream);
// false when the header is short or not one.
bool ParseSequenceHeader(const BYTE* p, size_t size, SequenceValues* v);

struct SequenceRecord {
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  int32_t output_width = 0;
  int32_t output_height = 0;
  int32_t frame_slot_size = 0;
  int32_t frame_slot_count = 0;
  int32_t progressive = 0;
  int32_t chroma_code = 0;
  int32_t vbv_bytes = 0;
  LONGLONG avg_time_per_frame = 0;
  int32_t frame_ticks = 0;
  int32_t bit_rate = 0;
  int32_t x_pels_per_metre = 0;
  int32_t y_pels_per_metre = 0;
  int32_t aspect_y = 0;
  int32_t aspect_x = 0;
  int32_t mpeg1 = 0;
  int32_t control_flags = 0;
  int32_t pan_scan = 0;
};

// The engine's frame slots: five, each of 3 x W x H + 4095 + W x H / 256 +
// 16 x W bytes with the low 12 bits cleared (W rounded up to 16, H to 32),
// counted in 64 bits.
inline constexpr int32_t kFrameSlotCount = 5;
uint64_t FrameSlotBytes(uint32_t width, uint32_t height);

// The default records: MPEG-1 without a header, MPEG-2 by dwLevel (1 Low,
// 3 High 1440, 4 High, anything else Main), each with frame ticks 3600 and
// no pels per metre.
SequenceRecord Mpeg1Defaults();
SequenceRecord Mpeg2Defaults(DWORD level);

// Frame duration of a frame-rate code and extension; 0 for a code without
// a rate (0, 9 to 15).
LONGLONG FrameDuration(uint32_t code, uint32_t ext_n, uint32_t ext_d);
// VBV bytes of a header, normalised for constrained and unconstrained
// streams.
int32_t VbvBytes(const SequenceValues& v);

// The record for a parsed header with the given resolution reduction (bit 0
// half height, bit 1 half width). A rate code without a duration keeps
// `previous_duration`. `dpi_x` is the desktop's LOGPIXELSX.
SequenceRecord RecordFromHeader(const SequenceValues& v, DWORD reduction, LONGLONG previous_duration, int dpi_x);

// What a new header changes against `stored`.
enum ChangeFlag : uint32_t {
  kChangeVbv = 0x01,
  kChangeSmaller = 0x02,
  kChangeLarger = 0x04,
  kChangeAspect = 0x08,
  kChangeDuration = 0x10,
  kChangeMpeg1 = 0x20,
  kChangeProgressive = 0x40,
  kChangeBitRate = 0x80,
};
uint32_t ChangeFlags(const SequenceRecord& stored, const SequenceValues& v, const SequenceRecord& fresh);

// True when the picture fits the decoder's limits.
bool PictureSizeAccepted(uint64_t width, uint64_t height);

}  // namespace vlqvdec
