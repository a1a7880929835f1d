// The net streaming source in a graph: samples pushed from the test's
// thread reach collecting sinks with the rebased time stamps, in order,
// from the filter's delivery threads or in the caller's thread.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "digest.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlqnetstrmsrc.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ManualClock;
using velk::dstest::ReceivedSample;
using vlqnetstrmsrc::IVelkPushSrc4;
using vlqnetstrmsrc::IVelkPushSrcDataCapture;
using vlqnetstrmsrc::IVelkPushSrcStats;
using vlqnetstrmsrc::VLQ_PUSH_CAPTURE_INFO;
using vlqnetstrmsrc::VLQ_PUSH_CAPTURE_SETTING;
using vlqnetstrmsrc::VLQ_PUSH_SOURCE_STATS;

// The last term changes every 256 bytes, where i * 13 alone would repeat: with seed 0, byte 0 is 0
// and byte 256 is 1. Data moved by a whole 256 bytes is noticed too.
std::vector<BYTE> Pattern(size_t n, int seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = BYTE(seed * 37 + i * 13 + (i >> 8));
  return v;
}

// What a data-capture callback saw.
struct Captured {
  // Guards the vectors and gateClosed. The two counters are atomic so that tests can poll them
  // without the lock.
  std::mutex m;
  std::vector<std::thread::id> threads;
  std::vector<int64_t> times;
  std::vector<VLQ_PUSH_CAPTURE_INFO> infos;
  // Read without the lock, so tests set it only while no callback is running.
  std::chrono::milliseconds delay{0};
  // Raised first and last in OnCapture; while they differ, a callback is still using its block.
  std::atomic<int> entered{0}, finished{0};
  // While closed, a call waits (at most ten seconds) until it opens.
  std::condition_variable gateChanged;
  bool gateClosed = false;
  void Open() {
    std::lock_guard<std::mutex> l(m);
    gateClosed = false;
    gateChanged.notify_all();
  }
};

// Announces itself, waits, reads the block, records and only then reports the end. Tests use this
// order to act while a frame is inside and to check that Stop waited for it.
void CALLBACK OnCapture(VLQ_PUSH_CAPTURE_INFO* info, BYTE* data, int32_t length, int64_t time, void* user) {
  Captured* c = static_cast<Captured*>(user);
  c->entered++;
  if (c->delay.count()) std::this_thread::sleep_for(c->delay);
  {
    std::unique_lock<std::mutex> l(c->m);
    // The wait gives up m, so Open can take it. After ten seconds the call goes on by itself and a
    // failed test does not hang.
    c->gateChanged.wait_for(l, std::chrono::seconds(10), [&] { return !c->gateClosed; });
  }
  // Reads the whole block after the delay: freed memory would show here.
  volatile unsigned sum = 0;
  for (int32_t i = 0; i < length; ++i) sum = sum + data[i];
  {
    std::lock_guard<std::mutex> l(c->m);
    c->threads.push_back(std::this_thread::get_id());
    c->times.push_back(time);
    // Stored as a copy, because the tests look at it after the call has ended.
    c->infos.push_back(*info);
  }
  c->finished++;
}

// A graph with the source, one collecting sink per output pin, and a clock
// that moves only when told.
struct Rig {
  // Leaves the filter in the graph without connections. Tests set the source type and formats
  // first and call ConnectAll afterwards, since the pins depend on the source type.
  Rig() {
    EXPECT_TRUE(runner.ok());
    EXPECT_EQ(CoCreateInstance(CLSID_VelkNetStreamingSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&filter),
              S_OK);
    push = CComQIPtr<IVelkPushSrc4>(filter);
    capture = CComQIPtr<IVelkPushSrcDataCapture>(filter);
    stats = CComQIPtr<IVelkPushSrcStats>(filter);
    EXPECT_TRUE(push && capture && stats);
    EXPECT_EQ(runner.Add(filter, u"Velkora DudIdodavozu Source Filter"), S_OK);
    // Starts at one second, in units of 100 ns.
    clock = ManualClock::Create(10000000);
    clockRef = clock;
    // Set on the graph before any Run, so stream times follow this clock and not the system's.
    CComQIPtr<IMediaFilter>(runner.graph())->SetSyncSource(clock);
  }
  // Runs before the members are destroyed, so the graph stops while sinks and clock still exist.
  ~Rig() { runner.Stop(); }

  std::vector<CComPtr<IPin>> Pins() {
    std::vector<CComPtr<IPin>> pins;
    CComPtr<IEnumPins> e;
    filter->EnumPins(&e);
    IPin* p = nullptr;
    while (e && e->Next(1, &p, nullptr) == S_OK) {
      CComPtr<IPin> held;
      // Next hands over a counted reference. Attach takes it as it is; an assignment would add a
      // second one that nobody releases.
      held.Attach(p);
      pins.push_back(held);
    }
    return pins;
  }
  // One sink per pin; `video` connects the first pin with that type.
  void ConnectAll(const AM_MEDIA_TYPE* video = nullptr) {
    int n = 0;
    for (const CComPtr<IPin>& pin : Pins()) {
      CollectingSink* s = CollectingSink::Create();
      sinks.push_back(s);
      sinkRefs.push_back(CComPtr<IBaseFilter>(s));
      ASSERT_EQ(runner.Add(s, n == 0 ? u"Sink 0" : u"Sink 1"), S_OK);
      // A null type leaves the choice to the two pins; only the first pin can be given a fixed
      // one.
      ASSERT_EQ(runner.graph()->ConnectDirect(pin, s->InputPin(), n == 0 ? video : nullptr), S_OK);
      ++n;
    }
  }
  // The stride has a meaning for video only, so audio and transport stream pushes leave it at 0.
  HRESULT Push(int32_t kind, int64_t time, std::vector<BYTE>& data, int32_t stride = 0) {
    VLQ_PUSH_SAMPLE s{1, kind, time, int32_t(data.size()), stride, data.data()};
    return push->PushSample(&s);
  }
  // The stream time the filter sees now (the clock does not move by itself).
  REFERENCE_TIME StreamNow() {
    CRefTime t;
    EXPECT_EQ(sinks.at(0)->StreamTime(t), S_OK);
    return t.m_time;
  }
  VLQ_PUSH_SOURCE_STATS Stats() {
    VLQ_PUSH_SOURCE_STATS s{};
    stats->GetStatistics(&s);
    return s;
  }
  void Register(Captured* video, Captured* audio) {
    VLQ_PUSH_CAPTURE_SETTING set{};
    // Bit 2 asks for video and bit 1 for audio. Both function pointers are filled in anyway; a
    // stream without a Captured has its bit clear, so OnCapture is not handed a null user pointer.
    set.dwFlags = (video ? 2u : 0u) | (audio ? 1u : 0u);
    set.lpVideoCallback = &OnCapture;
    set.lpAudioCallback = &OnCapture;
    set.lpVideoCallbackUserData = video;
    set.lpAudioCallbackUserData = audio;
    ASSERT_EQ(capture->SetCaptureCallbacks(&set), S_OK);
  }
  // The rate is in hundredths of a frame per second, so 3000 means 30. The filter may round the
  // width up in v; that result is lost here, so tests that need it call the interface themselves.
  void Video(uint32_t w, uint32_t h, uint32_t pf = VLQ_PUSH_PIXEL_YUY2, uint32_t rate = 3000) {
    VLQ_VIDEO_SAMPLE_INFO v{w, h, pf, rate};
    ASSERT_EQ(push->SetVideoSampleInfo(&v), S_OK);
  }

  velk::dstest::GraphRunner runner;
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkPushSrc4> push;
  CComQIPtr<IVelkPushSrcDataCapture> capture;
  CComQIPtr<IVelkPushSrcStats> stats;
  ManualClock* clock = nullptr;
  CComPtr<IReferenceClock> clockRef;
  std::vector<CollectingSink*> sinks;
  std::vector<CComPtr<IBaseFilter>> sinkRefs;
};

class PushSourceTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqnetstrmsrc")); }
};

TEST_F(PushSourceTest, BufferedVideoAndAudioArriveInOrderWithRebasedTimes) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(3), S_OK);
  r.Video(64, 48);
  r.ConnectAll();
  Captured cv, ca;
  r.Register(&cv, &ca);
  ASSERT_EQ(r.runner.Run(), S_OK);
  // Two seconds on, the stream time is no longer near 0 and a base that ignored it would show.
  r.clock->Advance(20000000);
  const REFERENCE_TIME s = r.StreamNow();
  // Far from the stream time, so the pushed values cannot pass for rebased ones.
  const int64_t t0 = 70000000;
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(Pattern(64 * 48 * 2, i));
    ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, t0 + i * 333333, frames.back(), 128), S_OK);
    r.clock->Advance(5000000);  // later stream times do not move the base
  }
  // 19200 bytes are 100 ms at 48 kHz, 16 bits and two channels.
  std::vector<BYTE> pcm = Pattern(19200, 9);
  // Audio uses the base that the first video frame set, so this block is expected at s + 150000.
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_AUDIO, t0 + 100000, pcm), S_OK);
  ASSERT_TRUE(r.sinks[0]->WaitForSamples(3, 5000));
  ASSERT_TRUE(r.sinks[1]->WaitForSamples(1, 5000));
  // The delivery threads count a sample once the sink's Receive returned.
  ASSERT_TRUE(velk::dstest::WaitUntil(
      [&] {
        const VLQ_PUSH_SOURCE_STATS st = r.Stats();
        return st.video.llDelivered == 3 && st.audio.llDelivered == 1;
      },
      5000));

  const auto video = r.sinks[0]->Samples();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(video[size_t(i)].data, frames[size_t(i)]) << i;
    // The first pushed time maps to the stream time of that push plus 50000 and later ones keep
    // their distance: frame 2 is expected at s + 716666.
    EXPECT_EQ(video[size_t(i)].start, s + 50000 + i * 333333) << i;
    EXPECT_EQ(video[size_t(i)].stop, video[size_t(i)].start + 1);
  }
  const auto audio = r.sinks[1]->Samples();
  EXPECT_EQ(audio[0].data, pcm);
  EXPECT_EQ(audio[0].start, s + 50000 + 100000);

  // Delivered on the filter's threads; the capture callbacks see the same
  // times and the formats.
  std::lock_guard<std::mutex> l(cv.m);
  ASSERT_EQ(cv.threads.size(), 3u);
  EXPECT_NE(cv.threads[0], std::this_thread::get_id());
  EXPECT_EQ(cv.times[1], video[1].start);
  EXPECT_EQ(cv.infos[0].dwType, 2u);
  EXPECT_EQ(cv.infos[0].video.dwWidth, 64u);
  EXPECT_EQ(cv.infos[0].video.dwStride, 128u);
  EXPECT_EQ(cv.infos[0].video.dwFramerate, 3000u);
  std::lock_guard<std::mutex> la(ca.m);
  ASSERT_EQ(ca.infos.size(), 1u);
  EXPECT_EQ(ca.infos[0].dwType, 1u);
  // No audio format was set, so these are the filter's defaults.
  EXPECT_EQ(ca.infos[0].audio.dwSamplingRate, 48000u);
  EXPECT_EQ(ca.infos[0].audio.dwBitsPerSample, 16u);
  EXPECT_EQ(ca.infos[0].audio.dwChannels, 2u);
  // A delivery is counted once the sink's Receive has returned, which may
  // be after the sink holds the sample.
  ASSERT_TRUE(velk::dstest::WaitUntil(
      [&] { return r.Stats().video.llDelivered == 3 && r.Stats().audio.llDelivered == 1; }, 5000));
  const VLQ_PUSH_SOURCE_STATS st = r.Stats();
  EXPECT_EQ(st.video.llPushed, 3);
  EXPECT_EQ(st.video.llDelivered, 3);
  EXPECT_EQ(st.audio.llDelivered, 1);
  EXPECT_EQ(st.video.llDropped, 0);
}

// Data, times after the first and flags of buffered YUY2 frames: whole
// frames at the ring's line step and wider, short ones, with and without
// conversion.
TEST_F(PushSourceTest, OutputBytesAreUnchanged) {
  // The lines are 128 bytes long, which makes a whole frame 6144 bytes.
  constexpr uint32_t W = 64, H = 48;
  const struct {
    const char* name;
    int32_t conversion;
    int32_t stride;
    size_t lines;  // of each pushed frame
    const char* md5;
  } cases[] = {
      {"whole frames", 1, W * 2, H, "b818324f68a312ea9dbc785a3e98b846"},
      {"wider line step", 1, W * 2 + 32, H, "286e3ba23cafcdd8ea477bc62bcdbe52"},
      {"short frames", 1, W * 2, H / 2, "b6c6191771110bb635b5d4c908acf948"},
      {"whole frames, no conversion", 0, W * 2, H, "b818324f68a312ea9dbc785a3e98b846"},
      {"short frames, no conversion", 0, W * 2, H - 1, "bc96f1edcff3dba5a39a8cfc7fd08229"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_EQ(r.push->SetSourceType(3), S_OK);
    r.Video(W, H);
    ASSERT_EQ(r.push->SetVideoConversion(c.conversion), S_OK);
    r.ConnectAll();
    ASSERT_EQ(r.runner.Run(), S_OK);
    // Fewer than the ten frames the ring takes, so none is refused even if the delivery thread
    // lags behind.
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames; ++i) {
      // With the wider step each line carries 32 extra bytes, and the pattern runs through them,
      // so a copy that ignored the stride would give other data.
      std::vector<BYTE> f = Pattern(size_t(c.stride) * c.lines, i);
      ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000 + i * 333333, f, c.stride), S_OK);
    }
    ASSERT_TRUE(r.sinks[0]->WaitForSamples(kFrames, 5000));
    const auto got = r.sinks[0]->Samples();
    std::string bytes;
    auto put = [&](const void* d, size_t n) { bytes.append(static_cast<const char*>(d), n); };
    for (const ReceivedSample& v : got) {
      // Taken relative to the first sample, which keeps the stream time of the first push out of
      // the digest.
      const REFERENCE_TIME start = v.start - got[0].start, length = v.stop - v.start;
      put(v.data.data(), v.data.size());
      put(&start, sizeof start);
      put(&length, sizeof length);
      put(&v.flags, sizeof v.flags);
    }
    // Whole frames share one digest with and without conversion, as YUY2 input is already in the
    // output layout. On failure the message prints the digest found.
    EXPECT_EQ(velktest::md5_hex(bytes), c.md5) << velktest::md5_hex(bytes);
  }
}

TEST_F(PushSourceTest, AFirstTimeOfZeroIsTheBaseLikeAnyOther) {
  // The application's times start at 0: pushes made later by the clock
  // keep their own spacing, whatever stream time they come at.
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(3), S_OK);
  r.Video(64, 48);
  // Unbuffered pushes deliver before they return, so each one happens at a known clock time and
  // the sinks can be read without waiting.
  ASSERT_EQ(r.push->SetVideoBuffering(0), S_OK);
  ASSERT_EQ(r.push->SetAudioBuffering(0), S_OK);
  r.ConnectAll();
  ASSERT_EQ(r.runner.Run(), S_OK);
  r.clock->Advance(20000000);
  const REFERENCE_TIME s = r.StreamNow();
  std::vector<BYTE> pcm = Pattern(4096, 1), frame = Pattern(64 * 48 * 2, 2);
  // Sets the base for both streams, at stream time s.
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_AUDIO, 0, pcm), S_OK);
  r.clock->Advance(3000000);
  // Pushed 0.3 s later with the same time 0, it still has to land on s + 50000. If zero counted as
  // no base yet, it would move to the later stream time.
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 0, frame, 128), S_OK);
  r.clock->Advance(3000000);
  // 4096 bytes last 213333 units at 192000 bytes per second, so this block follows the first
  // without a gap.
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_AUDIO, 213333, pcm), S_OK);
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 333333, frame, 128), S_OK);
  const auto video = r.sinks[0]->Samples(), audio = r.sinks[1]->Samples();
  ASSERT_EQ(video.size(), 2u);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].start, s + 50000);
  EXPECT_EQ(video[0].start, s + 50000);
  EXPECT_EQ(audio[1].start, s + 50000 + 213333);
  EXPECT_EQ(video[1].start, s + 50000 + 333333);
}

TEST_F(PushSourceTest, UnbufferedYv12IsConvertedInTheCallersThread) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(2), S_OK);
  const int w = 64, h = 48;
  r.Video(w, h, VLQ_PUSH_PIXEL_YV12);
  ASSERT_EQ(r.push->SetVideoBuffering(0), S_OK);
  r.ConnectAll();
  Captured cv;
  r.Register(&cv, nullptr);
  ASSERT_EQ(r.runner.Run(), S_OK);
  // 4608 bytes: 3072 of luma and two quarter-size planes of 768.
  std::vector<BYTE> yv12 = Pattern(size_t(w * h * 3 / 2), 4);
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000, yv12, w), S_OK);
  ASSERT_EQ(r.sinks[0]->SampleCount(), 1);  // delivered before PushSample returned
  std::vector<BYTE> ref(size_t(w * h * 2));
  const BYTE* y = yv12.data();
  // YV12 stores V before U, V at offset 3072 and U at 3840, while the library call takes U first.
  // Exchanging the two would swap the colours of the reference.
  const BYTE* v = y + w * h;
  const BYTE* u = y + w * h * 5 / 4;
  libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, ref.data(), w * 2, w, h);
  EXPECT_EQ(r.sinks[0]->Samples()[0].data, ref);
  std::lock_guard<std::mutex> l(cv.m);
  ASSERT_EQ(cv.threads.size(), 1u);
  // The callback runs inside PushSample too, not only the delivery.
  EXPECT_EQ(cv.threads[0], std::this_thread::get_id());

  // A frame shorter than its three planes is refused, not read past.
  std::vector<BYTE> shortFrame(size_t(w * h * 3 / 2 - 1));
  EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 2000, shortFrame, w), E_INVALIDARG);
  EXPECT_EQ(r.Stats().video.llDropped, 1);
}

// A video frame held up on its way downstream (here in its data-capture
// callback, as in a multiplexer waiting for audio) holds up neither the
// audio pushed meanwhile nor the filter's Stop, which still waits for that
// frame to leave the conversion buffer before freeing it.
TEST_F(PushSourceTest, UnbufferedFrameHeldUpDownstreamLeavesAudioAndStopFree) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(3), S_OK);
  const int w = 64, h = 48;
  r.Video(w, h, VLQ_PUSH_PIXEL_YV12);
  ASSERT_EQ(r.push->SetVideoBuffering(0), S_OK);
  ASSERT_EQ(r.push->SetAudioBuffering(0), S_OK);
  r.ConnectAll();
  Captured cv;
  // Closed before the run, so the first frame is sure to be held.
  cv.gateClosed = true;
  r.Register(&cv, nullptr);
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<BYTE> yv12 = Pattern(size_t(w * h * 3 / 2), 4), pcm = Pattern(4096, 5);
  // Needs its own thread: an unbuffered push returns only after its callback, which waits for the
  // gate.
  std::thread video([&] { EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000, yv12, w), S_OK); });
  ASSERT_TRUE(velk::dstest::WaitUntil([&] { return cv.entered.load() == 1; }, 5000));

  std::atomic<bool> audioDone{false};
  // Also on a thread of its own, so blocked audio shows as a failed wait and not as a hanging
  // test.
  std::thread audio([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_AUDIO, 1000 + i * 200000, pcm), S_OK);
    audioDone = true;
  });
  // EXPECT, not ASSERT: leaving the test here would destroy threads that are still joinable, which
  // ends the whole program.
  EXPECT_TRUE(r.sinks[1]->WaitForSamples(3, 5000));
  EXPECT_TRUE(velk::dstest::WaitUntil([&] { return audioDone.load(); }, 5000));
  // The callback comes before the delivery, so the held frame has not reached the sink.
  EXPECT_EQ(r.sinks[0]->SampleCount(), 0);
  // Has to come before the joins, or the video thread would sit out its ten seconds.
  cv.Open();
  audio.join();
  video.join();
  EXPECT_EQ(r.sinks[0]->SampleCount(), 1);

  // Stop while a frame is in its callback: it returns once the frame has
  // left (the callback reads the converted frame after its delay).
  cv.delay = std::chrono::milliseconds(200);
  // The result is not checked, because Stop arrives while this push is under way.
  std::thread late([&] { r.Push(VLQ_PUSH_TYPE_VIDEO, 2000000, yv12, w); });
  ASSERT_TRUE(velk::dstest::WaitUntil([&] { return cv.entered.load() == 2; }, 5000));
  ASSERT_EQ(r.runner.Stop(), S_OK);
  // Read straight after Stop and before the join, so it is Stop that waited for the second
  // callback.
  EXPECT_EQ(cv.finished.load(), 2);
  late.join();
  EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_AUDIO, 3000000, pcm), E_FAIL);
}

TEST_F(PushSourceTest, WithoutConversionFramesLeaveAsPushed) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(2), S_OK);
  r.Video(64, 48, VLQ_PUSH_PIXEL_YV12);
  ASSERT_EQ(r.push->SetVideoBuffering(0), S_OK);
  // YV12 goes out in its own layout of 4608 bytes; with conversion the same picture would be 6144
  // bytes of YUY2.
  ASSERT_EQ(r.push->SetVideoConversion(0), S_OK);
  r.ConnectAll();
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<BYTE> yv12 = Pattern(64 * 48 * 3 / 2, 2);
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000, yv12, 64), S_OK);
  ASSERT_EQ(r.sinks[0]->SampleCount(), 1);
  EXPECT_EQ(r.sinks[0]->Samples()[0].data, yv12);
}

TEST_F(PushSourceTest, FullVideoRingDropsAndSaysSo) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(3), S_OK);
  r.Video(32, 16);
  r.ConnectAll();
  // Blocked before the run, so nothing can leave the filter while the ring fills.
  r.sinks[0]->SetBlockReceive(true);
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < 11; ++i) {
    frames.push_back(Pattern(32 * 16 * 2, i));
    // Ten frames fit and the eleventh gets S_FALSE. The frame being delivered keeps its slot, so
    // the count does not depend on how far the delivery thread has got.
    EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000 + i * 10, frames.back(), 64), i < 10 ? S_OK : S_FALSE) << i;
  }
  EXPECT_EQ(r.Stats().video.llDropped, 1);
  r.sinks[0]->SetBlockReceive(false);
  ASSERT_TRUE(r.sinks[0]->WaitForSamples(10, 5000));
  const auto got = r.sinks[0]->Samples();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[size_t(i)].data, frames[size_t(i)]) << i;

  // The audio ring holds 20 blocks.
  r.sinks[1]->SetBlockReceive(true);
  std::vector<BYTE> pcm = Pattern(3840, 1);
  int refused = 0;
  // Adds 1 for each refused block: 22 pushes into 20 places give 2.
  for (int i = 0; i < 22; ++i) refused += r.Push(VLQ_PUSH_TYPE_AUDIO, 1000 + i, pcm) == S_FALSE;
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(r.Stats().audio.llDropped, 2);
  r.sinks[1]->SetBlockReceive(false);
  EXPECT_TRUE(r.sinks[1]->WaitForSamples(20, 5000));
}

TEST_F(PushSourceTest, OversizedAndMalformedSamplesAreRefused) {
  struct Case {
    const char* name;
    int32_t mask;
    uint32_t pixelFormat;
    int32_t conversion, videoBuffering, audioBuffering;
    int32_t kind;
    size_t length;
    int32_t stride;
    bool nullData;
    HRESULT expected;
  };
  // 1024 bytes, a whole 32 x 16 frame and the most that one video sample may hold.
  const size_t slot = 32 * 16 * 2;
  // One second of default audio is 192000 bytes, and 192004 is a single sample pair more. The
  // transport stream case goes over by one 188-byte packet.
  const Case cases[] = {
      {"video longer than its slot", 3, VLQ_PUSH_PIXEL_YUY2, 0, 1, 1, VLQ_PUSH_TYPE_VIDEO, slot + 1, 64, false,
       E_INVALIDARG},
      {"video longer than the buffer", 3, VLQ_PUSH_PIXEL_YUY2, 0, 0, 1, VLQ_PUSH_TYPE_VIDEO, slot + 1, 64, false,
       E_INVALIDARG},
      {"video with stride 0", 3, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, VLQ_PUSH_TYPE_VIDEO, slot, 0, false, E_INVALIDARG},
      {"video without data", 3, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, VLQ_PUSH_TYPE_VIDEO, slot, 64, true, E_POINTER},
      {"empty video", 3, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, VLQ_PUSH_TYPE_VIDEO, 0, 64, false, E_INVALIDARG},
      {"audio over one second", 3, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, VLQ_PUSH_TYPE_AUDIO, 192004, 0, false, E_INVALIDARG},
      {"audio over the buffer", 3, VLQ_PUSH_PIXEL_YUY2, 1, 1, 0, VLQ_PUSH_TYPE_AUDIO, 192004, 0, false, E_INVALIDARG},
      {"TS block over the buffer", 4, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, VLQ_PUSH_TYPE_TS, 0x66000 + 188, 0, false,
       E_INVALIDARG},
      {"kind outside the mask", 4, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, VLQ_PUSH_TYPE_VIDEO, slot, 64, false, S_OK},
      {"unknown kind", 3, VLQ_PUSH_PIXEL_YUY2, 1, 1, 1, 8, slot, 64, false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_EQ(r.push->SetSourceType(c.mask), S_OK);
    r.Video(32, 16, c.pixelFormat);
    r.push->SetVideoConversion(c.conversion);
    r.push->SetVideoBuffering(c.videoBuffering);
    r.push->SetAudioBuffering(c.audioBuffering);
    r.ConnectAll();
    ASSERT_EQ(r.runner.Run(), S_OK);
    std::vector<BYTE> data = Pattern(c.length, 3);
    // Asks for an allocation that ends with the data, so that a read past the given length leaves
    // it.
    data.shrink_to_fit();
    VLQ_PUSH_SAMPLE s{1, c.kind, 1000, int32_t(c.length), c.stride, c.nullData ? nullptr : data.data()};
    EXPECT_EQ(r.push->PushSample(&s), c.expected);
    const VLQ_PUSH_SOURCE_STATS st = r.Stats();
    // A refused sample counts as one drop. A kind outside the mask, or unknown, is ignored with
    // S_OK and not counted.
    EXPECT_EQ(st.video.llDropped + st.audio.llDropped + st.ts.llDropped, c.expected == S_OK ? 0 : 1);
    // Stopped before the sinks are checked, so nothing can still be on its way.
    r.runner.Stop();
    for (CollectingSink* sink : r.sinks) EXPECT_EQ(sink->SampleCount(), 0);
  }
}

TEST_F(PushSourceTest, BufferedTransportStreamKeepsOrderAndDropsWhenFull) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(4), S_OK);
  ASSERT_EQ(r.push->SetTSBuffering(1), S_OK);
  r.ConnectAll();
  r.sinks[0]->SetBlockReceive(true);
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<std::vector<BYTE>> blocks;
  std::vector<size_t> taken;
  int dropped = 0;
  for (int i = 0; i < 7; ++i) {
    // Each block is 188 bytes longer than the one before, so a mixed-up length shows as well as
    // mixed-up data.
    blocks.push_back(Pattern(400000 + size_t(i) * 188, i));
    const HRESULT hr = r.Push(VLQ_PUSH_TYPE_TS, 123456 + i, blocks.back());
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    // Which pushes are refused depends on when the thread takes a block out, so the accepted ones
    // are noted and compared later.
    if (hr == S_OK) taken.push_back(size_t(i));
    dropped += hr == S_FALSE;
  }
  // 2 MiB holds four such blocks with their worst-case room, five once
  // the thread took one out.
  EXPECT_GE(dropped, 2);
  EXPECT_EQ(r.Stats().ts.llDropped, dropped);
  r.sinks[0]->SetBlockReceive(false);
  ASSERT_TRUE(r.sinks[0]->WaitForSamples(int(taken.size()), 5000));
  const auto got = r.sinks[0]->Samples();
  ASSERT_EQ(got.size(), taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(got[i].data, blocks[taken[i]]) << i;
    // Buffered blocks leave with the fixed times 0 and 1; the pushed time is not passed on.
    EXPECT_EQ(got[i].start, 0);
    EXPECT_EQ(got[i].stop, 1);
  }
  // Many small blocks wrap the ring several times and stay in order.
  r.sinks[0]->Reset();
  std::vector<std::vector<BYTE>> small;
  for (int i = 0; i < 60; ++i) {
    // About 131600 bytes each, close to 7.9 MB in all through a 2 MiB ring. The lengths grow by
    // one byte, so blocks begin and wrap at changing offsets. A refused push is repeated until
    // there is room.
    small.push_back(Pattern(188 * 700 + size_t(i), 100 + i));
    while (r.Push(VLQ_PUSH_TYPE_TS, 0, small.back()) == S_FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(r.sinks[0]->WaitForSamples(60, 10000));
  const auto all = r.sinks[0]->Samples();
  for (size_t i = 0; i < 60; ++i) ASSERT_EQ(all[i].data, small[i]) << i;
}

TEST_F(PushSourceTest, UnbufferedTransportStreamKeepsItsTimeStamp) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(4), S_OK);
  r.ConnectAll();
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<BYTE> block = Pattern(188 * 7, 1);
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_TS, 987654321, block), S_OK);
  ASSERT_EQ(r.sinks[0]->SampleCount(), 1);
  // The pushed time goes out as it is, neither rebased as for audio and video nor replaced as in
  // buffered mode.
  EXPECT_EQ(r.sinks[0]->Samples()[0].start, 987654321);
  EXPECT_EQ(r.sinks[0]->Samples()[0].data, block);
}

TEST_F(PushSourceTest, StopJoinsTheDeliveryThreadsBeforeFreeingTheRings) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(3), S_OK);
  r.Video(64, 32);
  r.ConnectAll();
  Captured cv;
  // Long enough for Stop to arrive while the first frame is still in its callback.
  cv.delay = std::chrono::milliseconds(300);
  r.Register(&cv, nullptr);
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<BYTE> frame = Pattern(64 * 32 * 2, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000 + i, frame, 128), S_OK);
  // Without this wait, Stop could come before the thread had touched a slot.
  ASSERT_TRUE(velk::dstest::WaitUntil([&] { return cv.entered.load() > 0; }, 5000));
  // The callback reads its ring slot after Stop began; Stop returns only
  // once the thread has left it.
  ASSERT_EQ(r.runner.Stop(), S_OK);
  EXPECT_EQ(cv.finished.load(), cv.entered.load());
  // Frames still queued at Stop are lost, and counted as such.
  const VLQ_PUSH_SOURCE_STATS st = r.Stats();
  EXPECT_EQ(st.video.llPushed, 3);
  // Each accepted frame ends in exactly one of the two counts, also over a Stop.
  EXPECT_EQ(st.video.llDelivered + st.video.llDropped, 3);
  EXPECT_GE(st.video.llDropped, 2);
  EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 5000, frame, 128), E_FAIL);
  // A new run starts from an empty ring.
  r.sinks[0]->Reset();
  cv.delay = std::chrono::milliseconds(0);
  ASSERT_EQ(r.runner.Run(), S_OK);
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 7000, frame, 128), S_OK);
  EXPECT_TRUE(r.sinks[0]->WaitForSamples(1, 5000));
}

TEST_F(PushSourceTest, LinesFollowTheDownstreamStride) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(2), S_OK);
  VLQ_VIDEO_SAMPLE_INFO v{1000, 4, VLQ_PUSH_PIXEL_YUY2, 3000};
  // Called directly and not through Video, because the changed width has to be read back.
  ASSERT_EQ(r.push->SetVideoSampleInfo(&v), S_OK);
  EXPECT_EQ(v.dwWidth, 1008u);  // rounded up to 16 and written back
  ASSERT_EQ(r.push->SetVideoBuffering(0), S_OK);
  // Downstream asks for 1024-pixel lines.
  CMediaType mt;
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Overrides the 1008 pixels of the source, which makes output lines of 2048 bytes against 2016
  // pushed.
  vih.bmiHeader.biWidth = 1024;
  vih.bmiHeader.biHeight = 4;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = 0x32595559;
  vih.bmiHeader.biSizeImage = 1024 * 4 * 2;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  r.ConnectAll(&mt);
  ASSERT_EQ(r.runner.Run(), S_OK);
  std::vector<BYTE> frame = Pattern(1008 * 4 * 2, 6);
  ASSERT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000, frame, 2016), S_OK);
  ASSERT_EQ(r.sinks[0]->SampleCount(), 1);
  const std::vector<BYTE> got = r.sinks[0]->Samples()[0].data;
  ASSERT_EQ(got.size(), 2048u * 4);
  for (size_t line = 0; line < 4; ++line)
    EXPECT_TRUE(std::equal(frame.begin() + long(line * 2016), frame.begin() + long((line + 1) * 2016),
                           got.begin() + long(line * 2048)))
        << line;
}

TEST_F(PushSourceTest, BlankVideoMakesBlackFramesAtTheFrameRate) {
  Rig r;
  ASSERT_EQ(r.push->SetSourceType(3), S_OK);
  // A width of 40 is no multiple of 16, so rounding would show in the frame size checked below.
  VLQ_VIDEO_SAMPLE_INFO v{40, 8, VLQ_PUSH_PIXEL_YUY2, 3000};  // not rounded here
  ASSERT_EQ(r.push->SetBlankVideo(&v), S_OK);
  r.ConnectAll();
  ASSERT_EQ(r.runner.Run(), S_OK);
  const REFERENCE_TIME s = r.StreamNow();
  std::vector<BYTE> frame = Pattern(40 * 8 * 2, 1);
  EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_VIDEO, 1000, frame, 80), S_FALSE);  // the generator owns the pin
  // The graph's clock is not advanced in this test, so the frames and their growing times show
  // that the generator has a pace of its own.
  ASSERT_TRUE(r.sinks[0]->WaitForSamples(4, 5000));
  r.runner.Stop();
  const auto got = r.sinks[0]->Samples();
  for (const ReceivedSample& f : got) {
    ASSERT_EQ(f.data.size(), 40u * 8 * 2);
    // Four bytes hold two pixels as Y, U, Y, V. Luma 16 with chroma 128 is black in video range.
    for (size_t i = 0; i < f.data.size(); i += 4) {
      ASSERT_EQ(f.data[i], 16);
      ASSERT_EQ(f.data[i + 1], 128);
      ASSERT_EQ(f.data[i + 2], 16);
      ASSERT_EQ(f.data[i + 3], 128);
    }
  }
  // Frame 0 at once; frame i when (i + 1) periods have passed, never before.
  const REFERENCE_TIME base = s + 50000;
  // 20 ms of room for the thread to start.
  EXPECT_LT(got[0].start - base, 200000);
  for (size_t i = 1; i < 4; ++i) {
    // Frame 1 may not come before 656666: two periods of 333333 less a tolerance of 1 ms.
    EXPECT_GE(got[i].start - base, REFERENCE_TIME(i + 1) * 333333 - 10000) << i;
    EXPECT_GT(got[i].start, got[i - 1].start);
  }
}

TEST_F(PushSourceTest, InterfaceResults) {
  Rig r;
  auto pinNames = [&] {
    std::vector<std::u16string> names;
    for (const CComPtr<IPin>& p : r.Pins()) {
      PIN_INFO info{};
      p->QueryPinInfo(&info);
      // QueryPinInfo returns the filter with a reference added, which would leak without this
      // call.
      if (info.pFilter) info.pFilter->Release();
      names.push_back(info.achName);
    }
    return names;
  };
  EXPECT_TRUE(pinNames().empty());  // no pins until a mask is set
  ASSERT_EQ(r.push->SetSourceType(4), S_OK);
  EXPECT_EQ(pinNames(), std::vector<std::u16string>{u"Output"});
  ASSERT_EQ(r.push->SetSourceType(0), S_OK);
  EXPECT_TRUE(pinNames().empty());
  // Audio alone still creates both pins, the video pin first.
  ASSERT_EQ(r.push->SetSourceType(1), S_OK);
  EXPECT_EQ(pinNames(), (std::vector<std::u16string>{u"Video Output", u"Audio Output"}));

  VLQ_VIDEO_SAMPLE_INFO v{1918, 1080, VLQ_PUSH_PIXEL_YUY2, 3000};
  EXPECT_EQ(r.push->SetVideoSampleInfo(&v), S_OK);
  EXPECT_EQ(v.dwWidth, 1920u);
  EXPECT_EQ(r.push->SetVideoSampleInfo(nullptr), E_FAIL);
  EXPECT_EQ(r.push->SetAudioSampleInfo(nullptr), E_FAIL);
  EXPECT_EQ(r.push->PushSample(nullptr), E_POINTER);
  std::vector<BYTE> pcm(100);
  EXPECT_EQ(r.Push(VLQ_PUSH_TYPE_AUDIO, 1, pcm), E_FAIL);  // stopped

  // The offered video type.
  CComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(r.Pins()[0]->EnumMediaTypes(&e), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(e->Next(1, &mt, nullptr), S_OK);
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_YUY2);
  // 30 frames per second in units of 100 ns, rounded down.
  EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 1920u * 1080 * 2);
  // Bits per second: 4147200 bytes times 8 times 30 is 995328000, which still fits in 32 bits.
  EXPECT_EQ(vih->dwBitRate, 1920u * 1080 * 2 * 8 * 30);
  // Also frees the format block that vih points into, so it follows the last check.
  DeleteMediaType(mt);

  // Data capture: refused without conversion; a missing audio callback
  // fails after the video part was stored.
  VLQ_PUSH_CAPTURE_SETTING set{};
  // Asks for both streams while the audio callback stays null.
  set.dwFlags = 3;
  set.lpVideoCallback = &OnCapture;
  r.push->SetVideoConversion(0);
  EXPECT_EQ(r.capture->SetCaptureCallbacks(&set), S_FALSE);
  r.push->SetVideoConversion(1);
  EXPECT_EQ(r.capture->SetCaptureCallbacks(&set), E_INVALIDARG);
  EXPECT_EQ(r.capture->ClearCaptureCallbacks(&set), S_OK);

  // Connected pins keep the mask; so does a paused or running filter.
  r.ConnectAll();
  // The mask decides which pins exist, so it cannot change under a connection.
  EXPECT_EQ(r.push->SetSourceType(4), E_FAIL);
  ASSERT_EQ(r.runner.Pause(), S_OK);
  FILTER_STATE fs;
  // A paused live source has no sample to offer, and this success code says so; the state is
  // filled in all the same.
  EXPECT_EQ(r.filter->GetState(0, &fs), VFW_S_CANT_CUE);
  EXPECT_EQ(fs, State_Paused);
  EXPECT_NE(r.push->SetSourceType(4), S_OK);
  // The refused calls left both pins in place.
  EXPECT_EQ(pinNames().size(), 2u);
}

}  // namespace
