// Video streams ffmpeg makes once per test binary, with each access unit's
// place, picture type and display time as ffprobe reports them, and the
// feeding of parsers in whole or random-sized samples.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "es_parser.h"

namespace hlsvidtest {

constexpr int64_t kPeriod = 3600;  // 25 frames per second in 90 kHz ticks

struct RefUnit {
  size_t pos = 0;
  size_t size = 0;
  char type = '?';  // I, P or B
  int64_t pts = 0;  // display index x kPeriod
};

struct Clip {
  std::vector<uint8_t> bytes;
  std::vector<RefUnit> units;  // decoding order
};

// "h264_aud", "h264_noaud", "hevc_aud", "hevc_noaud", "mpeg2", "mpeg1"; nullptr when
// ffmpeg is missing or failed.
const Clip* GetClip(const std::string& name);

struct Out {
  std::vector<uint8_t> bytes;
  int64_t start = 0;
  int64_t stop = 0;
  uint32_t frameType = 0;
  uint8_t keyFrame = 0;
  uint8_t parsed = 0;
};

// Drains every packet the parser holds.
void Drain(hlstsmuxer::CEsParser* parser, std::vector<Out>* out);
// Feeds one sample and drains.
void Feed(hlstsmuxer::CEsParser* parser, const uint8_t* p, size_t n, int64_t start, std::vector<Out>* out);
inline void Feed(hlstsmuxer::CEsParser* parser, const std::vector<uint8_t>& b, int64_t start,
                 std::vector<Out>* out) {
  Feed(parser, b.data(), b.size(), start, out);
}
// Each unit of the clip as one sample stamped by `stamp` (decoding index),
// then the end of the stream.
std::vector<Out> FeedUnits(hlstsmuxer::CEsParser* parser, const Clip& clip,
                           const std::function<int64_t(size_t)>& stamp);
// The clip in samples of 1 to maxSize bytes (fixed seed), each stamped
// with the display time of the unit its first byte lies in, then the end.
std::vector<Out> FeedRandom(hlstsmuxer::CEsParser* parser, const Clip& clip, uint32_t seed, size_t maxSize);

// All packets' bytes in order.
std::vector<uint8_t> Joined(const std::vector<Out>& out);
char TypeLetter(uint32_t frameType);

}  // namespace hlsvidtest
