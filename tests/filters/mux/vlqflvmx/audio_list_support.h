// Shared pieces of the audio frame list tests: audio files made once per
// run by ffmpeg with their frames as ffprobe reads them, a feeder that
// cuts a byte stream at random points and stamps each piece with the time
// of its first byte, and an ADTS framer for payloads the list gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_frame_list.h"
#include "probe.h"

namespace flvaudtest {

using FrameSpan = velktest::FrameSpan;

struct AudioFixture {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<FrameSpan> frames;  // as ffprobe splits the file
};

// "adts", "adts_mono", "latm", "mp3_mono", "mp3_stereo", "mp3_22k",
// "mp3_8k", "mp2", "ac3", "eac3": one second of a tone, made on first use.
const AudioFixture& Fixture(const std::string& name);

// A record as the list gave it, copied out.
struct Got {
  std::vector<uint8_t> data;
  int64_t time = 0;
};

// Copies and removes every queued record.
void Take(vlqflvmx::CAudioFrameList& list, std::vector<Got>* out);

struct FeedOptions {
  uint64_t seed = 1;
  size_t max_piece = 1500;  // pieces of 1..max_piece bytes
  int64_t start = 10000000;  // time of the first byte (100 ns)
  // The stream's frame length and rate, for the pieces' times.
  int samples = 1024;
  int rate = 48000;
  bool drain = true;
  bool take = true;  // records removed as they come (as the writer does)
};

// Pieces of 1..max_piece bytes, cut by a generator seeded from max_piece.
inline FeedOptions Cuts(size_t max_piece) {
  FeedOptions o;
  o.seed = max_piece;
  o.max_piece = max_piece;
  return o;
}

// Feeds the fixture's bytes; the records (all of them, Drain() included
// when asked). With take false the records stay queued and `out` is left
// empty.
void Feed(vlqflvmx::CAudioFrameList& list, const AudioFixture& f, const FeedOptions& o, std::vector<Got>* out);

// The time of frame i of a stream that starts at `start`.
int64_t FrameTime(int64_t start, size_t i, int samples, int rate);
// The time of the first byte of each frame, and of a byte inside a frame
// in proportion.
int64_t ByteTime(const AudioFixture& f, size_t pos, int64_t start, int samples, int rate);

// ADTS frame around an AAC payload, from a two-byte AudioSpecificConfig;
// with crc, protection_absent 0 and two CRC bytes (not computed).
std::vector<uint8_t> AdtsWrap(const uint8_t* config, const std::vector<uint8_t>& payload, bool crc);

// The fixture's ADTS frames with a CRC field added to each header.
std::vector<uint8_t> WithCrc(const AudioFixture& adts);

std::string TempPath(const std::string& name);

}  // namespace flvaudtest
