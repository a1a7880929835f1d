// MPEG-1 and MPEG-2 video sequence headers (start code 00 00 01 B3), the
// sequence extension (00 00 01 B5, extension id 1), their readers and
// writers, and the frame-rate table.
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

// A written header: start code, fixed part, and 64 bytes for each matrix.
inline constexpr size_t kMpeg2SequenceHeaderCodedBytes = 4 + kMpeg2SequenceHeaderBytes;
inline constexpr size_t kMpeg2SequenceHeaderMaxBytes = kMpeg2SequenceHeaderCodedBytes + 2 * 64;

// Writes a sequence header from its start code on into out (room bytes):
// the fixed part with its marker bit, then for each matrix flag set the
// matrix's 64 values in the order coded, from intra and non_intra. The
// bytes written; 0 when a field does not fit its bits, a flagged matrix is
// not given or the room is short.
size_t WriteMpeg2SequenceHeader(const Mpeg2SequenceHeader& h, const uint8_t* intra, const uint8_t* non_intra,
                                uint8_t* out, size_t room);

// The MPEG-4 visual default non-intra matrix in zigzag scan order, which
// the cards' MPEG-2 headers load.
extern const uint8_t kMpeg4DefaultNonIntraMatrix[64];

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

inline constexpr size_t kMpeg2SequenceExtensionCodedBytes = 4 + kMpeg2SequenceExtensionBytes;

// Writes a sequence extension from its start code on (extension id 1,
// marker bit set); the bytes written, 0 when a field does not fit its bits
// or the room is short.
size_t WriteMpeg2SequenceExtension(const Mpeg2SequenceExtension& e, uint8_t* out, size_t room);

// The sequence header and extension the cards' streams are announced with
// on the demultiplexer video pins of the recording and capture libraries:
// the size given (12 bits each), 4:3, 29.97 frames/s, 15 Mbit/s, a VBV
// buffer of 112, the MPEG-4 default non-intra matrix, then Main profile at
// Main level, 4:2:0, not progressive.
inline constexpr size_t kCardMpeg2SequenceBytes =
    kMpeg2SequenceHeaderCodedBytes + 64 + kMpeg2SequenceExtensionCodedBytes;
// The bytes written (kCardMpeg2SequenceBytes), 0 when the size does not fit
// or the room is short.
size_t WriteCardMpeg2SequenceHeader(uint32_t width, uint32_t height, uint8_t* out, size_t room);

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
