// Stream probe and frame finder of the audio decoder: E-AC-3, AC-3 and
// MPEG audio recognised from the bytes, two agreeing frames before a
// stream is accepted, then one frame at a time cut out of a window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_config.h"

namespace vlqadec {

// The E-AC-3 header fields the probe and the frame finder read.
struct Eac3Header {
  uint8_t strmtyp = 0;
  int32_t substreamid = 0;
  uint16_t frame_size = 0;  // bytes
  uint8_t fscod = 0;
  int32_t blocks = 0;
  uint8_t half_rate = 0;
  uint16_t sample_rate = 0;
  int32_t bit_rate = 0;
  uint8_t acmod = 0;
  uint8_t lfeon = 0;
  uint8_t bsid = 0;
  uint8_t channels = 0;
};

// The decoder's stream fields that the probe and the frame finder read
// and write; the filter holds one and hands it to both (and the last three
// to the MPEG audio decoder).
struct StreamFields {
  int32_t ac3 = 1;                // the stream is AC-3
  uint8_t eac3 = 0;               // the stream is E-AC-3
  int32_t audio_coding_mode = 0;  // acmod of the last AC-3 stream found
  int32_t lfe = 0;                // lfeon of the last AC-3 stream found
  int32_t speaker_config = 1;     // read: 0 auto, 1 stereo, 2 5.1
  int32_t layer = 2;              // 0 AC-3 and E-AC-3, else the MPEG audio layer 1..3
  int32_t bit_rate = 0;           // bit/s
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t output_size = 0;        // payload bytes of each output sample
  int32_t frame_size = 0;         // bytes of one coded frame
  int64_t frame_duration = 0;     // 100 ns units
  OutputChannelConfig output_config;
  Eac3Header eac3_header;  // the last E-AC-3 header read
  Eac3Header eac3_frame;   // the header of the E-AC-3 frame found or entered at
  // The output format the decoders follow.
  int32_t current_rate = 0;
  int32_t current_channels = 0;
  int32_t format_change_count = 0;
};

// Scans `length` bytes for an E-AC-3, an AC-3 or an MPEG audio stream, in
// that order; on success fills `s` and returns the offset of the frame at
// which decoding starts (E-AC-3: the second of the pair, or the next frame
// of independent substream 0 after it), else -1.
int32_t Probe(StreamFields* s, const uint8_t* buffer, size_t length);

// End offset meaning the MPEG frame size just grew: look again.
inline constexpr int32_t kFrameSizeGrew = -2;

// Looks for the next frame in a window of `length` bytes (normally one
// frame plus 16) of the stream kind `s` holds. True when a frame lies
// between *start and *end (the next sync); otherwise *start is the one sync
// seen or -1, and *end -1 or kFrameSizeGrew. MPEG audio frames are measured
// by their headers' bit rate, AC-3 frames by the first frame's code,
// E-AC-3 frames each by its own size (`frame_size` is not used); an MPEG or
// E-AC-3 frame larger than s->frame_size raises it and answers
// kFrameSizeGrew. E-AC-3 frames of dependent substreams or of a substream
// other than 0 are found like the others (s->eac3_frame tells them) but
// never change the stream's format.
bool FindFrame(StreamFields* s, const uint8_t* window, size_t length, int32_t frame_size, int32_t* start,
               int32_t* end);

}  // namespace vlqadec
