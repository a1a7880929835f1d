// AVI files made once per test binary by ffmpeg, and what ffprobe and
// ffmpeg say of their packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux_graph.h"
#include "graph_runner.h"

namespace avisplittest {

using Bytes = std::vector<uint8_t>;

enum FixtureId {
  kRawPcm,      // rawvideo yuyv422 + pcm_s16le, 640x480, 25 fps, 10 s
  kMjpegPcm,    // mjpeg + pcm_s16le
  kX264Mp3,     // libx264 (a key frame a second) + mp3
  kAudioFirst,  // pcm first, then mjpeg; 320x240, 2 s
  kFixtureCount,
};

std::string FixturePath(FixtureId id);
const Bytes& FixtureBytes(FixtureId id);
// The folder the fixtures live in.
std::string FixtureFolder();

// One packet of a stream as ffprobe lists it, in file order: its time in
// 100 ns (pts, or dts when the container gives none) and key flag.
struct ProbedPacket {
  int64_t time = 0;
  bool key = false;
};
std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& stream);
// The MD5 of each packet's data ("v:0", "a:0") from -c copy -f framemd5.
std::vector<std::string> PacketMd5(const std::string& path, const std::string& stream);

// The async reader over `path` and the AVI Splitter added to `run` and
// connected; the splitter in `splitter`.
HRESULT AddReaderAndSplitter(velk::dstest::GraphRunner& run, const std::string& path,
                             CComPtr<IBaseFilter>& splitter);

// The reader, the AVI Splitter and a collecting sink per output pin.
class AviGraph : public velktest::DemuxGraph {
 public:
  AviGraph();
};

}  // namespace avisplittest
