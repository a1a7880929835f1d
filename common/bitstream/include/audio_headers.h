// Frame headers of ADTS (AAC) and MPEG-1 audio streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkbits {

struct AdtsHeader {
  bool crc = false;          // protection_absent 0: a CRC follows the fixed part
  int profile = 0;           // object type minus 1
  int sampling_index = 0;    // 0..15 as coded
  uint32_t sample_rate = 0;  // 0 for the reserved and explicit indexes (13..15)
  int channels = 0;          // channel configuration
  size_t frame_length = 0;   // header included
  int blocks = 1;            // raw data blocks in the frame
  size_t HeaderSize() const { return crc ? 9 : 7; }
};

// Reads the seven-byte ADTS header at p (syncword 0xFFF, layer 0); false
// when fewer than 7 bytes are given or the sync bits do not match.
bool ReadAdtsHeader(const uint8_t* p, size_t size, AdtsHeader* h);

// Sampling rate of an MPEG-4 sampling-frequency index; 0 for 13 and above.
uint32_t AdtsSampleRate(int index);

struct MpegAudioHeader {
  int version = 1;         // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  int layer = 0;           // layer code: 3 layer I, 2 layer II, 1 layer III
  int bitrate_index = 0;
  int sampling_index = 0;
  int padding = 0;
  int mode = 0;
  int kbps = 0;
  uint32_t sample_rate = 0;
  // Frame length without the padding slot, and the padding slot's size.
  uint32_t BaseSize() const;
  uint32_t PaddingSize() const { return padding ? (layer == 3 ? 4 : 1) : 0; }
  uint32_t FrameSize() const { return BaseSize() + PaddingSize(); }
  int Samples() const { return layer == 3 ? 384 : (layer == 1 && version != 1) ? 576 : 1152; }
  // Channels the mode gives: 1 for single channel, else 2.
  int Channels() const { return mode == 3 ? 1 : 2; }
};

// Reads the four-byte MPEG-1 audio header at p (12 sync bits, ID 1); false
// for a reserved layer, a free or bad bit-rate index or a reserved rate.
bool ReadMpegAudioHeader(const uint8_t* p, MpegAudioHeader* h);
// The same for MPEG-1, MPEG-2 (ID 0) and MPEG-2.5 (11 sync bits, then 00).
bool ReadMpegAudioHeaderAny(const uint8_t* p, MpegAudioHeader* h);

// Bit rate in kbit/s of a bit-rate index (1..14) for a version (1 MPEG-1,
// 2 MPEG-2, 3 MPEG-2.5) and layer code (3 layer I, 2 layer II, 1 layer III);
// 0 for anything else.
int MpegAudioKbps(int version, int layer, int bitrate_index);
// Sampling rate of a sampling index (0..2) for a version; 0 otherwise.
uint32_t MpegAudioSampleRate(int version, int sampling_index);

// True when p starts with the 12 sync bits of an MPEG-1 audio header.
inline bool IsMpegAudioSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

}  // namespace velkbits
