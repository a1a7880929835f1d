// Header readers of the audio frame list: AudioSpecificConfig, LATM
// (AudioMuxElement with StreamMuxConfig), AC-3 and E-AC-3 sync frames.
// Every reader checks the lengths it reads against the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkbits {
class CBitReader;
}

namespace vlqflvmx {

struct AscInfo {
  int object_type = 0;
  int sampling_index = 0;
  uint32_t sample_rate = 0;
  int channels = 0;  // channel configuration turned into a count (0: none given)
};

// Object type, sampling rate and channel configuration at the reader's
// position. False for a reserved sampling index, an explicit rate of 0 or
// an overrun.
bool ReadAscHead(velkbits::CBitReader& r, AscInfo* info);
// The same over a byte block.
bool ReadAscHead(const uint8_t* p, size_t n, AscInfo* info);

// Channel count of an MPEG-4 channel configuration (0 for 0 and 8..15).
int ChannelsOfConfiguration(int configuration);

// The configuration an AudioMuxElement refers to.
struct LatmConfig {
  bool valid = false;
  std::vector<uint8_t> asc;  // the AudioSpecificConfig's bits, zero-padded to a byte
  AscInfo info;
  bool operator==(const LatmConfig& o) const { return valid == o.valid && asc == o.asc; }
};

// Where the payload of an AudioMuxElement lies.
struct LatmPayload {
  size_t bit_offset = 0;  // from the element's first byte
  size_t length = 0;      // bytes
  bool new_config = false;  // the element carried a StreamMuxConfig
};

// Reads the AudioMuxElement of n bytes at p (what follows the 3-byte LATM
// header). A StreamMuxConfig it carries replaces *config; one it refers to
// must be in *config. False for configurations this list cannot carry
// (several programs, layers or subframes, frame length types other than 0)
// and for a payload that runs past the element.
bool ReadLatmElement(const uint8_t* p, size_t n, LatmConfig* config, LatmPayload* out);

// The 11-bit LATM sync 0x2B7 at p (2 bytes read).
inline bool IsLatmSync(const uint8_t* p) { return p[0] == 0x56 && (p[1] & 0xE0) == 0xE0; }
// The element length of the LATM header at p (3 bytes read).
inline size_t LatmLength(const uint8_t* p) { return (size_t(p[1] & 0x1F) << 8) | p[2]; }

struct Ac3Frame {
  bool enhanced = false;  // E-AC-3
  size_t size = 0;        // bytes
  uint32_t sample_rate = 0;
  int blocks = 6;
};

// The AC-3 or E-AC-3 sync frame header at p (n bytes, at least 6 needed).
// Returns 1 when it reads, 0 when it does not, -1 for a bsid above 16.
int ReadAc3Frame(const uint8_t* p, size_t n, Ac3Frame* out);

}  // namespace vlqflvmx
