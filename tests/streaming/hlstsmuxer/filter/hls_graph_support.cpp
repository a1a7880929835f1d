/*
 * Wires prepared H.264 and AAC frames through the muxer in a DirectShow graph and controls when
 * they flow. Build puts a hook between each source and the muxer. The hooks run on streaming
 * threads and block on the shared State, first until Run has succeeded and, for video, again at an
 * optional hold until Release. Stop and the destructor raise the stopping flag before they stop
 * the graph, because a blocked hook would otherwise keep its streaming thread busy. BareSession
 * reuses the same graph with empty media, which leaves only the muxer and its output side.
 */
#include "hls_graph_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "hls_ts_muxer.h"
#include "mmreg.h"
#include "probe.h"

namespace hlsgraph {

namespace {

// H.264 frames by their NAL units: key when one is an IDR slice.
bool HasIdr(const std::vector<uint8_t>& d) {
  // Three-byte start codes are matched, which also finds the four-byte form by its tail. The low
  // five bits of the next byte are the NAL type: 0x65 & 0x1F is 5, an IDR slice.
  for (size_t i = 0; i + 4 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == 5) return true;
  return false;
}

Media MakeMedia(double seconds, int gop) {
  const std::string folder = velktest::bin_dir() + "/../hlsts_filter_fixtures";
  mkdir(folder.c_str(), 0755);
  char t[32];
  snprintf(t, sizeof t, "%.2f", seconds);
  Media m;
  // The frame times below are computed from the index, which needs -bf 0 so that stored order is
  // display order. With -sc_threshold 0 no scene change adds a key frame between the regular ones,
  // and aud=1 writes the delimiters the stream is split at.
  m.video_path = velktest::FfmpegFixture(folder, "pattern", "h264",
                                         "-f lavfi -i testsrc=size=320x240:rate=25 -t " + std::string(t) +
                                             " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 -g " + std::to_string(gop) +
                                             " -sc_threshold 0 -x264-params aud=1:log-level=error -f h264");
  m.audio_path = velktest::FfmpegFixture(folder, "tone", "aac",
                                         "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::string(t) +
                                             " -ac 2 -c:a aac -b:a 96k -f adts");
  m.video = tstest::SplitAtDelimiters(tstest::ReadBytes(m.video_path));
  for (size_t i = 0; i < m.video.size(); ++i) {
    m.video[i].time = int64_t(i) * kVideoFrame;
    m.video[i].key = HasIdr(m.video[i].data);
  }
  m.audio = tstest::SplitAdts(tstest::ReadBytes(m.audio_path), kAudioFrame);
  // Multiplying before dividing keeps rounding from adding up: frame 3 lands on 640000, where
  // three times the truncated kAudioFrame would give 639999.
  for (size_t i = 0; i < m.audio.size(); ++i) m.audio[i].time = int64_t(i) * 1024 * 10000000LL / 48000;
  return m;
}

}  // namespace

const Media& PatternMedia(double seconds, int gop) {
  // The lock is held while the media is made, so two threads asking for the same pair don't both
  // run the encoder. Entries are never erased, so the returned reference stays good until the
  // process exits.
  static std::mutex mu;
  static std::map<std::pair<double, int>, std::unique_ptr<Media>> made;
  std::lock_guard<std::mutex> lock(mu);
  std::unique_ptr<Media>& m = made[{seconds, gop}];
  if (!m) m = std::make_unique<Media>(MakeMedia(seconds, gop));
  return *m;
}

CMediaType VideoType() { return vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264); }

CMediaType AudioType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  // Zeroing leaves cbSize at 0, which says that no codec data follows the structure.
  memset(w, 0, sizeof(*w));
  w->wFormatTag = WAVE_FORMAT_RAW_AAC1;
  w->nChannels = 2;
  w->nSamplesPerSec = 48000;
  w->nBlockAlign = 1;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  return mt;
}

CComPtr<IBaseFilter> MakeMuxer() {
  CComPtr<IBaseFilter> mux;
  // The result code is dropped because a failed creation leaves the pointer null, and that is what
  // callers test.
  CoCreateInstance(CLSID_HlsTsMuxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&mux));
  return mux;
}

hlstsmuxer::CHlsTsMuxer* MakeDirectMuxer(CComPtr<IBaseFilter>& holder) {
  HRESULT hr = S_OK;
  CUnknown* made = hlstsmuxer::CHlsTsMuxer::CreateInstance(nullptr, &hr);
  auto* mux = static_cast<hlstsmuxer::CHlsTsMuxer*>(made);
  if (!mux || FAILED(hr)) {
    // The object starts without a reference, so a failed one is deleted, not released. On success
    // the assignment to holder takes the first reference, and the raw pointer returned is good
    // only while a reference is held.
    delete mux;
    holder = nullptr;
    return nullptr;
  }
  holder = static_cast<IBaseFilter*>(mux);
  return mux;
}

// ---------------------------------------------------------------------------

struct HlsGraph::State {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;   // Run has returned: the sources may go
  bool released = false;  // the hold is over
  bool held = false;      // the video source waits at the hold
  bool stopping = false;  // every wait ends
  // Video is 0 and audio 1. The hooks count on streaming threads while the test thread reads,
  // without taking mu.
  std::atomic<size_t> fed[2] = {0, 0};

  // Waits until `pred` or stopping; a generous bound is the way out.
  void Wait(const std::function<bool()>& pred) {
    // The predicate runs with mu held, so it may read the flags but must not call Set. Callers
    // aren't told whether the condition, stopping or the time limit ended the wait; they simply go
    // on.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopping || pred(); });
  }
  void Set(bool State::*flag) {
    {
      // Changing the flag under the lock means a waiter can't miss the notification between
      // testing its predicate and going to sleep.
      std::lock_guard<std::mutex> lock(mu);
      this->*flag = true;
    }
    cv.notify_all();
  }
};

HlsGraph::HlsGraph(GraphSetup setup) : setup_(std::move(setup)), state_(std::make_shared<State>()) {}

HlsGraph::~HlsGraph() {
  state_->Set(&State::stopping);
  if (interleaver_) interleaver_->Stop();
  runner_.Stop();
}

HRESULT HlsGraph::AddSource(int stream, const std::vector<Frame>& frames, size_t count, const CMediaType& mt,
                            int64_t duration) {
  std::vector<Frame> used(frames.begin(), frames.begin() + long(std::min(count, frames.size())));
  if (used.empty()) return S_OK;
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt, 4, stream == 0 ? 1 << 20 : 1 << 14);
  src->SetScript(tstest::Script(used, duration));
  // This pointer is only for access; the reference is held in keep_, where slots 0 and 1 are the
  // video source and hook, 2 and 3 the audio pair, and 4 the output tap.
  sources_[stream] = src;
  keep_[stream * 2] = src;
  return S_OK;
}

HRESULT HlsGraph::Build() {
  if (!runner_.ok() || !setup_.media) return E_FAIL;
  muxer_ = setup_.muxer ? setup_.muxer : MakeMuxer();
  if (!muxer_) return E_FAIL;
  // The assignment queries the muxer for its configuration interface.
  config_ = muxer_;
  HRESULT hr;
  if (FAILED(hr = runner_.Add(muxer_, u"HLS TS Muxer"))) return hr;

  // The default SIZE_MAX becomes the stream's real length here, and a stream that ends up with 0
  // frames gets no source or hook.
  const size_t nv = std::min(setup_.video_frames, setup_.media->video.size());
  const size_t na = std::min(setup_.audio_frames, setup_.media->audio.size());
  interleaver_ = std::make_unique<velktest::Interleaver>(nv, na, setup_.lead);
  velktest::Interleaver& il = *interleaver_;
  // The hooks hold their own reference to the state, so it outlives this object if a hook does.
  std::shared_ptr<State> s = state_;
  const GraphSetup& g = setup_;
  for (int stream = 0; stream < 2; ++stream) {
    const size_t n = stream == 0 ? nv : na;
    if (n == 0) continue;
    const std::vector<Frame>& frames = stream == 0 ? g.media->video : g.media->audio;
    if (FAILED(hr = AddSource(stream, frames, n, stream == 0 ? VideoType() : AudioType(),
                              stream == 0 ? kVideoFrame : kAudioFrame)))
      return hr;
    auto per_sample = g.per_sample;
    const long hold = stream == 0 ? g.hold_video_at : -1;
    vt::PassThroughFilter* hook = il.Hook(
        stream,
        [s, stream, per_sample, hold](IMediaSample* sample) {
          const size_t index = s->fed[stream];
          s->Wait([&] { return s->running; });
          if (hold >= 0 && index == size_t(hold)) {
            // The held flag is raised before waiting so that WaitHeld can see it. With a hold at
            // 50, frames 0 to 49 have passed and Fed(0) reads 50 while frame 50 waits. Stop clears
            // neither held nor released.
            s->Set(&State::held);
            s->Wait([&] { return s->released; });
          }
          if (per_sample) per_sample(stream, index, sample);
          s->fed[stream]++;
        });
    keep_[stream * 2 + 1] = hook;
    CComPtr<IBaseFilter> sf(sources_[stream]);
    if (FAILED(hr = runner_.Add(sf, stream == 0 ? u"video" : u"audio")) ||
        FAILED(hr = runner_.Add(hook, stream == 0 ? u"video hook" : u"audio hook")))
      return hr;
    // A direct connection keeps the graph manager from inserting filters of its own between the
    // pins.
    if (FAILED(hr = runner_.graph()->ConnectDirect(vt::FindFreePin(sf, PINDIR_OUTPUT),
                                                   vt::FindFreePin(hook, PINDIR_INPUT), nullptr)))
      return hr;
    if (FAILED(hr = runner_.graph()->ConnectDirect(vt::FindFreePin(hook, PINDIR_OUTPUT),
                                                   vt::FindFreePin(muxer_, PINDIR_INPUT), nullptr)))
      return hr;
  }

  if (g.connect_output) {
    sink_ = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL));
    sink_filter_ = sink_;
    if (FAILED(hr = runner_.Add(sink_filter_, u"sink"))) return hr;
    CComPtr<IPin> from = vt::FindFreePin(muxer_, PINDIR_OUTPUT);
    if (g.per_output) {
      vt::PassThroughFilter* tap = vt::PassThroughFilter::Create();
      auto per_output = g.per_output;
      tap->SetHook([per_output](IMediaSample* sample) {
        per_output(sample);
        return S_OK;
      });
      keep_[4] = tap;
      if (FAILED(hr = runner_.Add(tap, u"output hook"))) return hr;
      if (FAILED(hr = runner_.graph()->ConnectDirect(from, vt::FindFreePin(tap, PINDIR_INPUT), nullptr))) return hr;
      // The start of the last connection moves to the tap, so the sink is connected the same way
      // with or without it.
      from = vt::FindFreePin(tap, PINDIR_OUTPUT);
    }
    if (FAILED(hr = runner_.graph()->ConnectDirect(from, vt::FindFreePin(sink_filter_, PINDIR_INPUT), nullptr)))
      return hr;
  }

  CComQIPtr<IMediaFilter> mf(runner_.graph());
  if (!mf) return E_NOINTERFACE;
  // For kSystem nothing is set, which leaves the choice of clock to the graph.
  if (g.clock == ClockChoice::kNone) {
    if (FAILED(hr = mf->SetSyncSource(nullptr))) return hr;
  } else if (g.clock == ClockChoice::kManual) {
    manual_ = vt::ManualClock::Create(0);
    manual_ref_ = manual_;
    if (FAILED(hr = mf->SetSyncSource(manual_ref_))) return hr;
  }
  if (g.configure) g.configure(config_);
  return S_OK;
}

HRESULT HlsGraph::Run() {
  // Counters restart only for a fresh run. Running again after Pause keeps the numbering, since
  // only Stop clears the running flag.
  if (!state_->running) {
    if (interleaver_) interleaver_->Reset();
    state_->fed[0] = state_->fed[1] = 0;
  }
  HRESULT hr = runner_.Run();
  if (SUCCEEDED(hr)) state_->Set(&State::running);
  return hr;
}

HRESULT HlsGraph::Pause() { return runner_.Pause(); }

HRESULT HlsGraph::Stop() {
  state_->Set(&State::stopping);
  if (interleaver_) interleaver_->Stop();
  HRESULT hr = runner_.Stop();
  // The flags are cleared only after the graph has stopped; earlier, a hook still on its way out
  // could start waiting again.
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->stopping = false;
  state_->running = false;
  return hr;
}

bool HlsGraph::WaitFed(DWORD timeout_ms) {
  return vt::WaitUntil(
      [&] {
        // Streams without a source are skipped, so a graph with no inputs counts as fed at once.
        for (vt::ScriptedSource* src : sources_)
          if (src && src->EndsDelivered() < 1) return false;
        return true;
      },
      timeout_ms);
}

bool HlsGraph::WaitHeld(DWORD timeout_ms) {
  return vt::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(state_->mu);
        return state_->held;
      },
      timeout_ms);
}

size_t HlsGraph::Fed(int stream) const { return state_->fed[stream]; }

void HlsGraph::Release() { state_->Set(&State::released); }

bool HlsGraph::WaitOutputEnd(DWORD timeout_ms) { return sink_ && sink_->WaitForEndOfStream(timeout_ms); }

bool HlsGraph::WaitOutputBytes(size_t bytes, DWORD timeout_ms) {
  return sink_ && vt::WaitUntil([&] { return Output().size() >= bytes; }, timeout_ms);
}

std::vector<uint8_t> HlsGraph::Output() const {
  std::vector<uint8_t> out;
  if (!sink_) return out;
  for (const vt::ReceivedSample& s : sink_->Samples()) out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

HRESULT BareSession::Start(GraphSetup setup) {
  Stop();
  mux = MakeDirectMuxer(holder);
  if (!mux) return E_OUTOFMEMORY;
  // It is static because the graph keeps only a pointer to the media.
  static const Media empty;
  setup.media = &empty;
  setup.muxer = holder;
  graph = std::make_unique<HlsGraph>(setup);
  HRESULT hr = graph->Build();
  return SUCCEEDED(hr) ? graph->Run() : hr;
}

void BareSession::Stop() {
  if (graph) graph->Stop();
  // The graph goes before the holder, and mux is cleared because it owns no reference and would
  // dangle.
  graph.reset();
  mux = nullptr;
  holder = nullptr;
}

void HlsGraphTest::SetUp() { ASSERT_TRUE(velktest::register_module("HlsTsMuxer")); }

std::string TsCheckPath() {
  const std::string tools = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
  return velktest::file_exists(tools) ? tools : std::string();
}

}  // namespace hlsgraph
