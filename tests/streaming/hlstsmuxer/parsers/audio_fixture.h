// Audio streams made once per run by ffmpeg with their frames as ffprobe
// splits them, and a feeder that hands a stream to a parser in
// random-sized samples stamped with the time of their first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "es_parser.h"
#include "probe.h"

namespace hlsesatest {

using velktest::FrameSpan;

struct AudioFixture {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<FrameSpan> frames;
  int64_t frameTicks = 0;  // 90 kHz ticks per frame
};

// "adts", "mp2", "mp3", "mp3_22k", "mp3_8k", "ac3", "eac3": a second of a
// tone, made on first use.
const AudioFixture& Fixture(const std::string& name);

// A packet copied out of the parser.
struct Got {
  std::vector<uint8_t> data;
  int64_t start = 0;
  int64_t stop = 0;
  int64_t duration = 0;
  uint8_t keyFrame = 0;
};

struct Feed {
  uint64_t seed = 38;
  size_t maxPiece = 4000;  // samples of 1..maxPiece bytes
  int64_t start = 900000;  // 90 kHz time of the first byte
};

// The stream in pieces; the packets taken after each sample, then after
// EndOfStream.
std::vector<Got> FeedStream(hlstsmuxer::CEsParser& parser, const AudioFixture& f, const Feed& o);
// Every packet the parser has now.
void Drain(hlstsmuxer::CEsParser& parser, std::vector<Got>* out);
// The packets' bytes joined.
std::vector<uint8_t> Joined(const std::vector<Got>& got);

}  // namespace hlsesatest
