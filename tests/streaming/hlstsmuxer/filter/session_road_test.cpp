// The session in graphs: the streaming road (files off) paced by the system
// clock and unpaced without a clock, read back by ffprobe, ffmpeg and the
// shared checker; end of stream; a run after a pause; the restart on a
// backward video jump; the start offset; flushes while the mux thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "hls_graph_support.h"
#include "hls_ts_muxer.h"
#include "probe.h"

using namespace hlsgraph;
using hlstsmuxer::CHlsTsMuxer;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
  std::string number, pmt, pcr;
};

Program ProbeProgram(const std::string& path) {
  Program p;
  const auto lines = velktest::ProbeCsv(path, "-show_entries program=program_num,pmt_pid,pcr_pid");
  if (lines.empty()) return p;
  std::stringstream f(lines[0]);
  std::getline(f, p.number, ',');
  std::getline(f, p.pmt, ',');
  std::getline(f, p.pcr, ',');
  return p;
}

// Stream ids ("0x1011") by codec.
std::map<std::string, std::string> ProbeIds(const std::string& path) {
  std::map<std::string, std::string> ids;
  for (const auto& s : velktest::ProbeStreams(path)) ids[s.at("codec_name")] = s.at("id");
  return ids;
}

// What every sample of the streaming road looks like: whole TS packets in
// one block's worth, without time stamps.
void ExpectTsSamples(const std::vector<vt::ReceivedSample>& samples) {
  ASSERT_FALSE(samples.empty());
  size_t full = 0;
  for (const vt::ReceivedSample& s : samples) {
    ASSERT_FALSE(s.data.empty());
    EXPECT_EQ(0u, s.data.size() % 188);
    EXPECT_LE(s.data.size(), 1316u);
    EXPECT_EQ(0u, s.flags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID)) << "a sample carries times";
    for (size_t at = 0; at < s.data.size(); at += 188) ASSERT_EQ(0x47, s.data[at]);
    if (s.data.size() == 1316) ++full;
  }
  // Blocks are full but where the packetiser had to close one early.
  EXPECT_GT(full, samples.size() * 9 / 10);
}

void ExpectTsCheckPasses(const std::string& path) {
  const std::string tool = TsCheckPath();
  if (tool.empty()) GTEST_SKIP() << "tscheck.py not found (configure with VELK_SHARED_TOOLS): not run";
  const std::string report = velktest::Shell("python3 " + velktest::Quote(tool) + " " + velktest::Quote(path));
  EXPECT_EQ(0, velktest::run_program("/usr/bin/python3", {tool, path})) << report;
}

class SessionRoadTest : public HlsGraphTest {
 protected:
  std::string Save(const HlsGraph& g, const std::string& name) {
    const std::string path = Path(name);
    const std::vector<uint8_t> ts = g.Output();
    velktest::write_file(path, std::string(ts.begin(), ts.end()));
    return path;
  }
  // The samples, then the stream as ffprobe, ffmpeg and the checker read
  // it: one program with these numbers and PIDs (decimal), the two streams
  // on theirs, every video frame, a clean decode.
  void ExpectStream(const HlsGraph& g, const std::string& name, const Program& want, const std::string& video,
                    const std::string& audio, size_t frames) {
    ExpectTsSamples(g.sink()->Samples());
    const std::string path = Save(g, name);
    const Program p = ProbeProgram(path);
    EXPECT_EQ(want.number, p.number);
    EXPECT_EQ(want.pmt, p.pmt);
    EXPECT_EQ(want.pcr, p.pcr);
    auto ids = ProbeIds(path);
    EXPECT_EQ(video, ids["h264"]);
    EXPECT_EQ(audio, ids["aac"]);
    EXPECT_EQ(int(frames), velktest::CountFrames(path, "v"));
    EXPECT_EQ("", velktest::DecodeErrors(path));
    ExpectTsCheckPasses(path);
  }
};

// The streaming library's road: files off, paced against the graph's clock.
TEST_F(SessionRoadTest, StreamingRoadPacedByTheClock) {
  const Media& media = PatternMedia(4);
  std::mutex mu;
  std::vector<Clock::time_point> arrivals;
  GraphSetup s;
  s.media = &media;
  s.clock = ClockChoice::kSystem;
  s.configure = [](IHlsTsMuxer11* m) { ASSERT_HR(S_OK, m->SetFileOutput(2)); };
  s.per_output = [&](IMediaSample*) {
    std::lock_guard<std::mutex> lock(mu);
    arrivals.push_back(Clock::now());
  };
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitOutputEnd(30000)) << "no end of stream downstream";
  EXPECT_EQ(1, g.sink()->EndOfStreamCount());
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_GE(arrivals.size(), 2u);
    const double spread = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
    EXPECT_GE(spread, 3.5) << "a 4 s stream went out in " << spread << " s";
  }
  ASSERT_HR(S_OK, g.Stop());

  ExpectStream(g, "road.ts", {"200", "256", "201"}, "0x1011", "0x1100", media.video.size());
}

// No reference clock: nothing to pace against, so blocks go out as they are
// made; the PIDs set through the interface, the PCR on the video PID.
TEST_F(SessionRoadTest, UnpacedWithoutClockWithOwnPids) {
  const Media& media = PatternMedia(2);
  GraphSetup s;
  s.media = &media;
  s.clock = ClockChoice::kNone;
  s.configure = [](IHlsTsMuxer11* m) {
    ASSERT_HR(S_OK, m->SetFileOutput(2));
    ASSERT_HR(S_OK, m->SetPids(0x100, 0x101, 0x110));
    ASSERT_HR(S_OK, m->SetPcrPid(0));
  };
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitOutputEnd(30000));
  ASSERT_HR(S_OK, g.Stop());
  EXPECT_EQ(1, g.sink()->EndOfStreamCount());

  // The PCR on 0x101, the video PID; every unit the parsers held back at
  // the end drained.
  ExpectStream(g, "pids.ts", {"200", "256", "257"}, "0x101", "0x110", media.video.size());
}

// End of stream goes downstream only once every connected input has ended,
// and also without any audio input at all.
TEST_F(SessionRoadTest, EndOfStreamAfterTheLastInput) {
  const Media& media = PatternMedia(2);
  for (size_t audio : {size_t(0), SIZE_MAX}) {
    SCOPED_TRACE(audio ? "video and audio" : "video only");
    GraphSetup s;
    s.media = &media;
    s.audio_frames = audio;
    s.video_frames = 25;  // the video ends a second before the audio
    HlsGraph g(s);
    ASSERT_HR(S_OK, g.Build());
    ASSERT_HR(S_OK, g.Run());
    ASSERT_TRUE(g.WaitFed(30000));
    ASSERT_TRUE(g.WaitOutputEnd(30000));
    ASSERT_HR(S_OK, g.Stop());
    EXPECT_EQ(1, g.sink()->EndOfStreamCount());
    const std::string path = Save(g, "end.ts");
    EXPECT_EQ(25, velktest::CountFrames(path, "v"));
    // The audio after the video's end is in the stream too.
    if (audio) {
      EXPECT_EQ(int(media.audio.size()), velktest::CountPackets(path, "a"));
    }
  }
}

// With the output unconnected the blocks are dropped: the stream runs to its
// end and nothing is left queued.
TEST_F(SessionRoadTest, UnconnectedOutputDropsBlocks) {
  const Media& media = PatternMedia(2);
  CComPtr<IBaseFilter> holder;
  CHlsTsMuxer* mux = MakeDirectMuxer(holder);
  ASSERT_TRUE(mux);
  GraphSetup s;
  s.media = &media;
  s.muxer = holder;
  s.connect_output = false;
  s.clock = ClockChoice::kSystem;
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitFed(30000));
  EXPECT_TRUE(vt::WaitUntil(
      [&] {
        CAutoLock q(&mux->queueLock);
        return mux->blockQueue.empty() && !mux->endPending;
      },
      10000));
  EXPECT_EQ(0, mux->lateBatches);
  ASSERT_HR(S_OK, g.Stop());
}

// A run that follows a pause goes on with the session that is running: the
// same packetiser and threads, and the stream comes out whole.
TEST_F(SessionRoadTest, RunAfterPauseKeepsTheSession) {
  const Media& media = PatternMedia(2);
  CComPtr<IBaseFilter> holder;
  CHlsTsMuxer* mux = MakeDirectMuxer(holder);
  ASSERT_TRUE(mux);
  GraphSetup s;
  s.media = &media;
  s.muxer = holder;
  s.hold_video_at = 20;
  s.configure = [](IHlsTsMuxer11* m) { ASSERT_HR(S_OK, m->SetPushMode(VARIANT_TRUE)); };
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitHeld(30000));
  const hlstsmuxer::CTsMaker* maker = mux->tsMaker.get();
  const HANDLE threads[3] = {mux->muxThread.ThreadHandle(), mux->outputThread.ThreadHandle(),
                             mux->uploadThread.ThreadHandle()};
  ASSERT_TRUE(maker && threads[0] && threads[1] && threads[2]);
  ASSERT_HR(S_OK, g.Pause());
  ASSERT_HR(S_OK, g.Run());
  EXPECT_EQ(maker, mux->tsMaker.get());
  EXPECT_EQ(threads[0], mux->muxThread.ThreadHandle());
  EXPECT_EQ(threads[1], mux->outputThread.ThreadHandle());
  EXPECT_EQ(threads[2], mux->uploadThread.ThreadHandle());
  g.Release();
  ASSERT_TRUE(g.WaitOutputEnd(30000));
  ASSERT_HR(S_OK, g.Stop());
  EXPECT_FALSE(mux->muxThread.ThreadHandle() || mux->outputThread.ThreadHandle() || mux->uploadThread.ThreadHandle());
  const std::string path = Save(g, "paused.ts");
  EXPECT_EQ(int(media.video.size()), velktest::CountFrames(path, "v"));
}

// A host that restarts the muxer from its segment callback (on the output
// thread) gets an error instead of a thread waiting for itself, and the
// run goes on to its end.
TEST_F(SessionRoadTest, RestartFromTheSegmentCallbackIsRefused) {
  const Media& media = PatternMedia(4);
  struct Host {
    IHlsTsMuxer11* config = nullptr;
    std::vector<HRESULT> results;
  } host;
  GraphSetup s;
  s.media = &media;
  const std::string folder = Path("hls");
  s.configure = [&](IHlsTsMuxer11* m) {
    host.config = m;
    ASSERT_HR(S_OK, m->SetFileOutput(HLS_FILE_OUTPUT_HLS));
    ASSERT_HR(S_OK, m->SetOutputFolder(std::u16string(folder.begin(), folder.end()).c_str()));
    ASSERT_HR(S_OK, m->SetSegmentDuration(1000));
    ASSERT_HR(S_OK, m->SetSegmentCallback(
                        [](DWORD, void* context) {
                          auto* h = static_cast<Host*>(context);
                          h->results.push_back(h->config->Restart());
                        },
                        &host));
  };
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitOutputEnd(30000));
  ASSERT_HR(S_OK, g.Stop());
  ASSERT_GE(host.results.size(), 3u);  // a segment a second, the last at the end
  for (HRESULT hr : host.results) EXPECT_HR(VFW_E_WRONG_STATE, hr);
  const std::string path = Save(g, "restarted.ts");
  EXPECT_EQ(int(media.video.size()), velktest::CountFrames(path, "v"));
}

// A stop in the middle of the stream, with the video held and the audio
// waiting for it, ends at once: nothing waits out a bound.
TEST_F(SessionRoadTest, StopWhileFeeding) {
  const Media& media = PatternMedia(4);
  GraphSetup s;
  s.media = &media;
  s.clock = ClockChoice::kSystem;
  s.hold_video_at = 50;
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitHeld(30000));
  ASSERT_TRUE(vt::WaitUntil([&] { return g.Fed(1) >= 90; }, 30000));  // the audio is up with the video
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    g.Stop();
    stopped = true;
  });
  EXPECT_TRUE(vt::WaitUntil([&] { return stopped.load(); }, 5000)) << "Stop waited";
  stopper.join();
}

// ---------------------------------------------------------------------------
// Access units handed in directly, on a running session without inputs.

class SessionUnitTest : public HlsGraphTest {
 protected:
  void SetUp() override {
    HlsGraphTest::SetUp();
    ASSERT_HR(S_OK, session_.Start(GraphSetup()));
    mux_ = session_.mux;
  }
  void TearDown() override { session_.Stop(); }
  void Add(int32_t kind, int64_t time) {
    auto* unit = new hlstsmuxer::CElementaryStreamPacket();
    const uint8_t bytes[4] = {0, 0, 1, 9};
    unit->Assign(bytes, 4);
    unit->start = unit->stop = time;
    CAutoLock l(mux_);
    mux_->AddAccessUnit(kind, 0, unit);
  }
  BareSession session_;
  CHlsTsMuxer* mux_ = nullptr;
};

// A video unit more than 2 s before the last one restarts the session (the
// restart forgets the audio time); smaller steps back do not.
TEST_F(SessionUnitTest, BackwardVideoJumpRestarts) {
  struct Case {
    int64_t back;
    bool restarts;
  } cases[] = {{270000, true}, {180001, true}, {180000, false}, {90000, false}, {-3600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.back);
    Add(hlstsmuxer::kHlsStreamAac, 900000);
    Add(hlstsmuxer::kHlsStreamH264, 900000);
    ASSERT_EQ(900000, mux_->lastAudioTime);
    Add(hlstsmuxer::kHlsStreamH264, 900000 - c.back);
    EXPECT_EQ(c.restarts, mux_->lastAudioTime == -1);
    EXPECT_EQ(900000 - c.back, mux_->lastVideoTime);
    EXPECT_TRUE(mux_->tsMaker && mux_->muxThread.ThreadHandle() && mux_->outputThread.ThreadHandle());
    // The next case starts from a fresh session.
    CAutoLock l(mux_);
    mux_->StopSession();
    ASSERT_HR(S_OK, mux_->StartSession());
  }
}

// The packetiser gets the start offset between the first video and the
// first audio unit when video comes second or audio comes later than it.
TEST_F(SessionUnitTest, StartOffsetBetweenFirstUnits) {
  struct Case {
    int32_t first_kind;
    int64_t first, second;
    int64_t offset;
  } cases[] = {
      {hlstsmuxer::kHlsStreamAac, 0, 9000, 1000000},   // video 100 ms after audio
      {hlstsmuxer::kHlsStreamH264, 9000, 0, 1000000},  // audio 100 ms before video, handed in after it
      {hlstsmuxer::kHlsStreamAac, 9000, 0, 0},         // video ahead of audio: not taken
      {hlstsmuxer::kHlsStreamAac, 0, 900000, 0},       // 10 s: not taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_kind * 1000000 + c.first);
    const int32_t second_kind =
        c.first_kind == hlstsmuxer::kHlsStreamAac ? hlstsmuxer::kHlsStreamH264 : hlstsmuxer::kHlsStreamAac;
    Add(c.first_kind, c.first);
    Add(second_kind, c.second);
    ASSERT_TRUE(mux_->tsMaker);
    EXPECT_EQ(c.offset, mux_->tsMaker->avOffset);
    CAutoLock l(mux_);
    mux_->StopSession();
    ASSERT_HR(S_OK, mux_->StartSession());
  }
}

// ---------------------------------------------------------------------------

// The input flush's new packetiser while the mux thread is busy with the
// old one: a flush from the upstream thread ahead of every key frame (each
// new packetiser starts at one), the stream going on after each.
TEST_F(SessionRoadTest, FlushesWhileMuxing) {
  const Media& media = PatternMedia(12);
  CComPtr<IBaseFilter> holder;
  CHlsTsMuxer* mux = MakeDirectMuxer(holder);
  ASSERT_TRUE(mux);
  int rebuilt = 0;
  GraphSetup s;
  s.media = &media;
  s.muxer = holder;
  s.per_sample = [&](int stream, size_t index, IMediaSample*) {
    if (stream != 0 || index + 1 >= media.video.size() || !media.video[index + 1].key) return;
    CAutoLock l(mux);
    if (SUCCEEDED(mux->RebuildPacketiser())) ++rebuilt;
  };
  HlsGraph g(s);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitOutputEnd(30000));
  ASSERT_HR(S_OK, g.Stop());
  EXPECT_EQ(11, rebuilt);
  // Whole packets throughout. A flush drops what the packetiser still
  // holds, so runs cut short lose frames; the run after the last flush
  // (a key frame and 24 more) is drained whole at the end.
  ExpectTsSamples(g.sink()->Samples());
  const std::string path = Save(g, "flushed.ts");
  EXPECT_GE(velktest::CountFrames(path, "v"), 25);
}

}  // namespace
