// Shared pieces of the MP4 demultiplexer's tests: the ffmpeg-made files
// (made once per test binary), a graph of a reader, the filter and one
// collecting sink per output pin, and the undoing of the filter's start
// codes and parameter-set prefix.
#pragma once

#include <string>
#include <vector>

#include "demux_graph.h"

namespace mp4dmxtest {

using Bytes = std::vector<uint8_t>;

// Files made by ffmpeg: 10 s of 640x360 at 30 fps, GOP 30, 2 B-frames.
struct Fixture {
  const char* name;
  bool fragmented;
};
// Ids of the files below.
enum FixtureId {
  kAvcAac,          // H.264 + AAC, faststart
  kHvc1Aac,         // H.265 (hvc1) + AAC
  kHev1Ac3,         // H.265 (hev1) + AC-3
  kAvcMp3Text,      // H.264, a mov_text track, MP3
  kFragKeyframe,    // H.264 + AAC, frag_keyframe+empty_moov+default_base_moof
  kFragDuration,    // H.264 + AAC, -frag_duration 500000
  kNegativeCts,     // H.264 + AAC, negative_cts_offsets
  kFixtureCount,
};
const Fixture& FixtureInfo(FixtureId id);
// The file's path ("" when ffmpeg is missing or failed) and its bytes.
std::string FixturePath(FixtureId id);
const Bytes& FixtureBytes(FixtureId id);

// The graph of a reader, the filter and a sink per output pin.
using velktest::PinResult;
class DemuxGraph : public velktest::DemuxGraph {
 public:
  DemuxGraph();
};

// A delivered AVC/HEVC sample back to NAL lengths of `length_size` bytes,
// the leading units equal to the parameter-set prefix left out (when
// `prefix` is not empty).
Bytes UndoStartCodes(const Bytes& sample, const Bytes& prefix, int length_size = 4);
// The 00 00 00 01 units of an Annex-B buffer.
std::vector<Bytes> StartCodeUnits(const Bytes& annexb);

// ffprobe's packet presentation times of a stream ("v:0", "a:0") in 100 ns
// (from its ticks and time base), in file order, and its key flags.
struct ProbedPacket {
  int64_t pts = 0;
  bool key = false;
};
std::vector<ProbedPacket> ProbePts(const std::string& path, const std::string& stream);
// The MD5 of each packet's data of a stream ("v:0") as ffmpeg's framemd5
// gives it with -c copy (side-data hashes left out).
std::vector<std::string> PacketMd5(const std::string& path, const std::string& stream);

}  // namespace mp4dmxtest
