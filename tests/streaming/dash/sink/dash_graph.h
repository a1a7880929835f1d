// Graphs around the DASH sink for its tests: ffmpeg-made 640x360 25 fps
// pattern (H.264 or H.265) and 48 kHz stereo AAC (made once in the build
// tree for every test process), pushed faster than real time by scripted
// sources kept interleaved, into the filter made from its registered module;
// the published files read back by xmllint and ffprobe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "interleaver.h"
#include "testing.h"
#include "ts_test_streams.h"
#include "velk_dash_sink.h"
#include "velk_dshow_testing.h"

namespace dashgraph {

namespace vt = velk::dstest;
using tstest::Frame;

constexpr int64_t kVideoFrame = 400000;  // 100 ns
constexpr int64_t kAudioFrame = 1024 * 10000000LL / 48000;

struct Media {
  bool hevc = false;
  std::vector<Frame> video;
  // ADTS buffers of one to three frames each, timed by their first frame.
  std::vector<Frame> audio;
  size_t audio_frames = 0;  // ADTS frames in all buffers
  std::string video_path, audio_path;
};
// `seconds` of pattern (a key frame every second, no B-frames) and tone.
const Media& PatternMedia(bool hevc, double seconds);

struct GraphSetup {
  const Media* media = nullptr;
  std::string output = "C:\\dash";  // below the runtime root
  bool make_output = true;           // made by Build, else left to the filter
  // The first samples wait for the filter's Run (a run that fails would
  // wait for them in turn: then false).
  bool hold_until_run = true;
  unsigned segment_ms = 2000;
  unsigned window = 6;
  // Push mode to this server URL when not empty.
  std::string push_url, user, password;
  // The video as 'AVC1': four-byte lengths, no start codes, the parameter
  // sets only in the format block (H.264 media only).
  bool avc1 = false;
  // Runs before each sample (0 video, 1 audio, its number) reaches the
  // filter, once the graph runs.
  std::function<void(int stream, size_t index)> before;
};

class DashGraph {
 public:
  explicit DashGraph(GraphSetup setup);
  ~DashGraph();
  DashGraph(const DashGraph&) = delete;
  DashGraph& operator=(const DashGraph&) = delete;

  HRESULT Build();
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  // Both sources have handed over their last sample and end of stream.
  bool WaitFed(DWORD timeout_ms);
  IBaseFilter* filter() const { return filter_; }
  IMpegDashSetting4* config() const { return config_; }
  // The output folder on disk.
  std::string folder() const;

 private:
  GraphSetup setup_;
  vt::GraphRunner runner_;
  CComPtr<IBaseFilter> filter_;
  CComQIPtr<IMpegDashSetting4> config_;
  vt::ScriptedSource* sources_[2] = {nullptr, nullptr};
  std::unique_ptr<velktest::Interleaver> interleaver_;
  CComPtr<IBaseFilter> keep_[4];
  // The sources start in the pause before the run, while the filter adds
  // its streams only at Run: the hooks hold the first samples until then.
  std::shared_ptr<std::atomic<int>> phase_ = std::make_shared<std::atomic<int>>(0);  // 1 running, 2 stopping
};

// A representation's S entries as xmllint reads them.
struct SEntry {
  uint64_t t = 0, d = 0;
};
std::vector<SEntry> Timeline(const std::string& mpd, const std::string& id);

}  // namespace dashgraph
