// MPEG-1 and MPEG-2 video sequence headers (start code 00 00 01 B3), the
// sequence extension (00 00 01 B5, extension id 1) and the frame-rate table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkbits {

inline constexpr uint8_t kMpegVideoSequenceCode = 0xB3;
inline constexpr uint8_t kMpegVideoExtensionCode = 0xB5;

// The fixed part of a sequence header, as coded.
struct Mpeg2SequenceHeader {
  uint32_t width = 0;             // horizontal_size_value, 12 bits
  uint32_t height = 0;            // vertical_size_value, 12 bits
  uint32_t aspect = 0;            // aspect_ratio_information, 4 bits
  uint32_t frame_rate_code = 0;   // 4 bits
  uint32_t bit_rate = 0;          // bit_rate_value, 18 bits, units of 400 bit/s
  uint32_t vbv_buffer_size = 0;   // vbv_buffer_size_value, 10 bits, units of 16 kbit
  bool constrained = false;       // constrained_parameters_flag
  bool intra_matrix = false;      // load_intra_quantiser_matrix: 64 bytes follow
  bool non_intra_matrix = false;  // load_non_intra_quantiser_matrix (read only without the intra matrix)
};

// Bytes of the fixed part after the start code.
inline constexpr size_t kMpeg2SequenceHeaderBytes = 8;

// Reads the fixed part from p, the byte after the B3; false when fewer
// than kMpeg2SequenceHeaderBytes are given. With an intra matrix the
// non-intra flag lies behind it and is left false.
bool ReadMpeg2SequenceHeader(const uint8_t* p, size_t size, Mpeg2SequenceHeader* h);

// The sequence extension's fields, as coded.
struct Mpeg2SequenceExtension {
  uint32_t profile_level = 0;  // profile_and_level_indication, 8 bits
  bool progressive = false;
  uint32_t chroma_format = 0;  // 2 bits
  uint32_t width_ext = 0;      // horizontal_size_extension, 2 bits
  uint32_t height_ext = 0;     // vertical_size_extension, 2 bits
  uint32_t bit_rate_ext = 0;   // 12 bits: bit rate value bits 18 and up
  uint32_t vbv_ext = 0;        // vbv_buffer_size_extension, 8 bits
  bool low_delay = false;
  uint32_t frame_rate_n = 0;   // frame_rate_extension_n, 2 bits
  uint32_t frame_rate_d = 0;   // frame_rate_extension_d, 5 bits
};

inline constexpr size_t kMpeg2SequenceExtensionBytes = 6;

// Reads a sequence extension from p, the byte after the B5; false when
// fewer than kMpeg2SequenceExtensionBytes are given or the extension id is
// not 1.
bool ReadMpeg2SequenceExtension(const uint8_t* p, size_t size, Mpeg2SequenceExtension* e);

// A frame rate as a fraction.
struct Mpeg2FrameRate {
  uint32_t num = 0;
  uint32_t den = 0;
};

// The frame rate of a frame_rate_code (1 to 8); {0, 0} for the others.
Mpeg2FrameRate Mpeg2FrameRateOf(uint32_t code);
// The same in hundredths, cut (2397 for 24000/1001); 0 for codes without one.
uint32_t Mpeg2FrameRateX100(uint32_t code);

}  // namespace velkbits
