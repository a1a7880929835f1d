// Graphs around the HLS TS muxer for its tests: ffmpeg-made pattern video
// and tone (made once in the build tree for all of a binary's test
// processes), pushed faster than real time by scripted sources through
// hooks that keep the two streams interleaved, into the filter made from
// its registered module, with a chosen clock and the output collected or
// left unconnected.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "interleaver.h"
#include "testing.h"
#include "ts_test_streams.h"
#include "velk_dshow_testing.h"
#include "velk_hls_ts_muxer.h"

namespace hlstsmuxer {
class CHlsTsMuxer;
}

namespace hlsgraph {

namespace vt = velk::dstest;
using tstest::Frame;

// 25 fps H.264 (320x240, a key frame every second, access-unit delimiters,
// no B-frames) and 48 kHz stereo AAC in ADTS frames, both from 0.
struct Media {
  std::vector<Frame> video;
  std::vector<Frame> audio;
  std::string video_path, audio_path;  // the elementary-stream files
};
constexpr int64_t kVideoFrame = 400000;             // 100 ns
constexpr int64_t kAudioFrame = 1024 * 10000000LL / 48000;
// `seconds` of pattern and tone; read once per process.
// `gop`: frames from one key frame to the next.
const Media& PatternMedia(double seconds = 12, int gop = 25);

CMediaType VideoType();  // MEDIATYPE_Video, MEDIASUBTYPE_H264
CMediaType AudioType();  // MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, 48 kHz stereo

enum class ClockChoice { kNone, kSystem, kManual };

struct GraphSetup {
  const Media* media = nullptr;
  // The first frames of each stream that are pushed (0: the stream is left
  // out).
  size_t video_frames = SIZE_MAX;
  size_t audio_frames = SIZE_MAX;
  ClockChoice clock = ClockChoice::kNone;
  bool connect_output = true;
  // The filter to use; null: made by its class id from the module, which
  // the fixture below registers.
  CComPtr<IBaseFilter> muxer;
  // Once everything is connected, before the run.
  std::function<void(IHlsTsMuxer11*)> configure;
  // Each sample (0 video, 1 audio, its number) before the muxer sees it.
  std::function<void(int stream, size_t index, IMediaSample*)> per_sample;
  // Each sample the output pin delivers, as the sink gets it.
  std::function<void(IMediaSample*)> per_output;
  // The video source waits before this frame until Release (the audio
  // source follows within `lead`); -1: no hold.
  long hold_video_at = -1;
  // How far one stream may run ahead of the other. The packetiser drops
  // audio that comes in well behind the video it has written, as a live
  // graph never delivers it, so keep this near a frame.
  REFERENCE_TIME lead = 400000;
};

class HlsGraph {
 public:
  explicit HlsGraph(GraphSetup setup);
  ~HlsGraph();  // lets every waiting source go, stops the graph
  HlsGraph(const HlsGraph&) = delete;
  HlsGraph& operator=(const HlsGraph&) = delete;

  // Sources, hooks, the muxer and the sink in a graph, connected; then the
  // configure hook.
  HRESULT Build();
  // The sources hand over their first sample only once Run has returned,
  // so the session exists before any data.
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();

  // Both sources have handed the muxer their last sample and their end of
  // stream.
  bool WaitFed(DWORD timeout_ms);
  // The video source waits at the hold.
  bool WaitHeld(DWORD timeout_ms);
  void Release();
  // The sink got end of stream.
  bool WaitOutputEnd(DWORD timeout_ms);
  // The sink has received at least `bytes`.
  bool WaitOutputBytes(size_t bytes, DWORD timeout_ms);

  IBaseFilter* muxer() const { return muxer_; }
  IHlsTsMuxer11* config() const { return config_; }
  vt::CollectingSink* sink() const { return sink_; }
  vt::ManualClock* manual_clock() const { return manual_; }
  IGraphBuilder* graph() const { return runner_.graph(); }
  vt::GraphRunner& runner() { return runner_; }
  // Samples of a stream that reached the muxer so far.
  size_t Fed(int stream) const;
  // What the sink received, joined.
  std::vector<uint8_t> Output() const;

  struct State;

 private:
  HRESULT AddSource(int stream, const std::vector<Frame>& frames, size_t count, const CMediaType& mt,
                    int64_t duration);

  GraphSetup setup_;
  vt::GraphRunner runner_;
  std::shared_ptr<State> state_;
  CComPtr<IBaseFilter> muxer_;
  CComQIPtr<IHlsTsMuxer11> config_;
  vt::CollectingSink* sink_ = nullptr;
  CComPtr<IBaseFilter> sink_filter_;
  vt::ManualClock* manual_ = nullptr;
  CComPtr<IReferenceClock> manual_ref_;
  vt::ScriptedSource* sources_[2] = {nullptr, nullptr};
  std::unique_ptr<velktest::Interleaver> interleaver_;
  CComPtr<IBaseFilter> keep_[6];
};

// The muxer made by its class id; null when that fails.
CComPtr<IBaseFilter> MakeMuxer();
// A muxer made from the filter library linked into the test, so that its
// members can be reached; `holder` keeps the reference (null on failure).
hlstsmuxer::CHlsTsMuxer* MakeDirectMuxer(CComPtr<IBaseFilter>& holder);

// A running session of a muxer made from the linked library (so that its
// members can be reached), without inputs: blocks or access units are
// handed to it directly. `setup.media` and `setup.muxer` are filled in.
struct BareSession {
  CComPtr<IBaseFilter> holder;
  hlstsmuxer::CHlsTsMuxer* mux = nullptr;
  std::unique_ptr<HlsGraph> graph;
  HRESULT Start(GraphSetup setup);
  // Stops the graph and lets go of it and the muxer.
  void Stop();
  ~BareSession() { Stop(); }
};

// A test in a root of its own with the muxer's module registered.
class HlsGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
};

// The shared transport-stream checker beside the checkout, or empty when it
// is not there.
std::string TsCheckPath();

}  // namespace hlsgraph
