// Shared pieces of the MP4 demultiplexer's tests: the ffmpeg-made files
// (made once per test binary), a graph of a reader, the filter and one
// collecting sink per output pin, and the undoing of the filter's start
// codes and parameter-set prefix.
#pragma once

#include <streams.h>

#include <string>
#include <vector>

#include "velk_comptr.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"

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
Bytes ReadAll(const std::string& path);

// What one output pin gave.
struct PinResult {
  CMediaType type;
  std::u16string name;
  ALLOCATOR_PROPERTIES allocator{};
  std::vector<velk::dstest::ReceivedSample> samples;
  int eos = 0;
};

// Reader -> filter -> sinks, in a filter graph.
class DemuxGraph {
 public:
  DemuxGraph();
  ~DemuxGraph();
  // Connects a memory reader over `bytes` (or the Async Reader over `path`
  // when given) to a new filter and a sink to each output pin; the result
  // of the input connection.
  HRESULT Open(const Bytes& bytes, const std::string& path = "");
  int OutputCount() const { return int(m_sinks.size()); }
  IPin* Output(int i) const { return m_outputs[size_t(i)]; }
  velk::dstest::CollectingSink* Sink(int i) const { return m_sinks[size_t(i)]; }
  IBaseFilter* Filter() const { return m_filter; }
  IMediaSeeking* Seeking(int i) const;
  IMediaControl* Control() const { return m_control; }
  IGraphBuilder* Graph() const { return m_graph; }
  // Runs until every sink had end-of-stream (false on time-out), then stops.
  bool RunToEnd(DWORD timeout_ms = 120000);
  bool WaitAllEos(DWORD timeout_ms = 120000);
  std::vector<PinResult> Results() const;

 private:
  CComPtr<IGraphBuilder> m_graph;
  CComPtr<IMediaControl> m_control;
  CComPtr<IBaseFilter> m_source;
  CComPtr<IBaseFilter> m_filter;
  std::vector<CComPtr<IPin>> m_outputs;
  std::vector<velk::dstest::CollectingSink*> m_sinks;  // referenced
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
