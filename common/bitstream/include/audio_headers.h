// Frame headers of ADTS (AAC), MPEG-1 audio and AC-3 streams.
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

struct Ac3Header {
  int fscod = 0;             // 0 48 kHz, 1 44.1 kHz, 2 32 kHz
  int frmsizecod = 0;        // 0..37
  uint32_t sample_rate = 0;
  int kbps = 0;              // nominal bit rate
  uint32_t frame_size = 0;   // bytes, sync word included
  int bsid = 0;
  int bsmod = 0;
  int acmod = 0;             // audio coding mode 0..7
  bool lfe = false;          // lfeon
  int channels = 0;          // full-bandwidth channels of acmod plus the LFE channel
};

// Bytes an AC-3 header is read from: sync information and the bit stream
// information up to lfeon.
inline constexpr size_t kAc3HeaderBytes = 7;

// Reads the AC-3 sync frame header at p (sync word 0x0B77); false when
// fewer than kAc3HeaderBytes are given, the sync word does not match,
// fscod is 3, frmsizecod is above 37 or bsid is above 10 (E-AC-3 lays out
// its header otherwise).
bool ReadAc3Header(const uint8_t* p, size_t size, Ac3Header* h);

// Sampling rate of an fscod (0..2); 0 otherwise.
uint32_t Ac3SampleRate(int fscod);
// Nominal bit rate in kbit/s of a frmsizecod (0..37); 0 otherwise.
int Ac3Kbps(int frmsizecod);
// Sync frame size in bytes of a frmsizecod and fscod; 0 for codes without one.
uint32_t Ac3FrameBytes(int frmsizecod, int fscod);
// Full-bandwidth channels of an audio coding mode (2 for the 1+1 dual mono of 0).
int Ac3FullChannels(int acmod);

}  // namespace velkbits
