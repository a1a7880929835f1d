// The packetiser driven as the muxer filter drives it, without DirectShow:
// ffmpeg-made elementary streams, cut into access units (or fed through the
// pins' parsers in random-sized samples) with the source's times, pushed
// with a stepping clock and multiplexed by one road into a TS file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ts_maker.h"

namespace hlspkttest {

// One access unit (video) or one run of bytes (audio) of a source, with its
// times in 90 kHz ticks.
struct SourceUnit {
  std::vector<uint8_t> bytes;
  int64_t pts = 0;
  int64_t dts = 0;
  uint32_t frameType = 0;  // 1 I, 2 P, 3 B; 0 audio
  bool key = false;
};

struct Source {
  uint32_t kind = 0;  // HlsStreamKind
  std::vector<SourceUnit> units;
  int64_t frameTicks = 0;  // audio: ticks per frame
  std::string tsPath;      // the ffmpeg-made TS the units come from
};

// ffmpeg-made fixtures: `video` in "h264", "hevc", "mpeg2" (and "h264_noaud",
// "hevc_noaud" without access unit delimiters); audio in "aac",
// "mp2", "mp3", "ac3", "eac3". Built once per binary into `folder`.
Source MakeVideoSource(const std::string& folder, const std::string& codec, double seconds);
Source MakeAudioSource(const std::string& folder, const std::string& codec, double seconds);

enum class Road { kFrames, kGops, kAudioOnly };

struct MuxSettings {
  Road road = Road::kFrames;
  uint32_t latencyMode = 0;
  int64_t muxRate = 0;
  bool fileOutput = false;
  bool nit = false;
  const char* serviceName = nullptr;
  const char* providerName = nullptr;
  // Called after set-up, before any data (extra settings).
  std::function<void(hlstsmuxer::CTsMaker&)> configure;
  // Feed audio through the pin's parser in random-sized samples (else the
  // source's units are pushed as they are).
  bool parseAudio = true;
  // Feed the video through its pin's parser, each access unit in
  // random-sized pieces timed with its PTS (else units pushed as they are).
  bool parseVideo = true;
  // One whole access unit per video sample, as encoders deliver them.
  bool wholeVideoSamples = false;
  // A transport-stream pin's bytes, handed over once before the data with
  // this time offset (100 ns).
  std::vector<uint8_t> readyMade;
  int64_t readyMadeOffset = 0;
  uint32_t seed = 38;
};

struct MuxResult {
  std::vector<uint8_t> ts;
  std::vector<uint8_t> blockKinds;  // kind of each delivered block
  std::vector<size_t> blockStarts;  // byte offset of each in `ts`
  int resets = 0;
};

// Runs one session: set-up as the filter does, the sources pushed in time
// order with the clock stepping, the road after each push, end of stream.
MuxResult RunSession(const Source* video, const std::vector<const Source*>& audio, const MuxSettings& settings);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// What the test reads from a TS file by itself.
struct TsPacketInfo {
  uint32_t pid;
  bool pusi;
  int afc;
  int cc;
  int64_t pcr;  // -1 when none
};
std::vector<TsPacketInfo> ReadPackets(const std::vector<uint8_t>& ts);

}  // namespace hlspkttest
