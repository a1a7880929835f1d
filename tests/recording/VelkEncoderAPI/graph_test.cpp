// The recording object with stand-in container graphs: start, input from
// two threads, pause, resume, split, key-frame request and stop, failed
// builds, and input racing a stop. The push source is the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "debug_trace.h"
#include "encoder_graph.h"
#include "enclib23.h"
#include "graph_inspect.h"
#include "handle_table.h"
#include "harness_graphs.h"
#include "testing.h"
#include "velk_rand.h"

namespace {

using VelkEncoderAPI::CEncoderGraph;
using rectest::g_harness;

constexpr DWORD kWidth = 160, kHeight = 120;
constexpr DWORD kFrameBytes = kWidth * kHeight * 2;
constexpr DWORD kAudioBlockBytes = 48000 / 50 * 4;  // 20 ms of 48 kHz stereo 16-bit

class RecGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqnetstrmsrc"));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_harness = rectest::Harness();
    graph_ = std::make_unique<CEncoderGraph>();
    VLQ_REC_INPUT_INFO video = {0, {kWidth}, {kHeight}, {0}, {2500}, 1};
    graph_->m_VideoInputInfo = video;
  }
  void TearDown() override {
    graph_.reset();
    g_harness = rectest::Harness();
    CoUninitialize();
  }

  int FiltersInGraph() { return velktest::FilterCount(graph_->GraphBuilder()); }

  HRESULT Push(DWORD type, std::vector<BYTE>& data, LONGLONG time) {
    VLQ_REC_SAMPLE s = {77, type, time, DWORD(data.size()), type == VLQ_REC_INPUTTYPE_RAWVIDEO ? kWidth * 2 : 0,
                        data.data()};
    return graph_->ProcessInput(&s);
  }

  std::unique_ptr<CEncoderGraph> graph_;
};

// Each container's graph state, pause and resume through its multiplexer.
TEST_F(RecGraphTest, StateWordFollowsStartPauseResumeStop) {
  struct ContainerCase {
    DWORD container, state;
    HRESULT pauseResult;  // WMV has no pause
    DWORD pauseId;        // what the fake multiplexer sees
    LONG pausedValue, resumedValue;
  };
  const ContainerCase cases[] = {
      {VLQ_REC_OUTPUTTYPE_AVI, 1, S_OK, 0xFFFF, 1, 0},  {VLQ_REC_OUTPUTTYPE_MPG, 3, S_OK, 4, 2, 1},
      {VLQ_REC_OUTPUTTYPE_MP4, 4, S_OK, 4, 2, 1},       {VLQ_REC_OUTPUTTYPE_TS, 5, S_OK, 0xFFFF, 1, 0},
      {VLQ_REC_OUTPUTTYPE_WMV, 2, E_FAIL, 0, 0, 0},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.container);
    graph_->m_dwOutputType = c.container;
    ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
    EXPECT_EQ(graph_->GraphState(), c.state);
    EXPECT_EQ(graph_->PauseRecord(1), c.pauseResult);
    if (SUCCEEDED(c.pauseResult)) {
      EXPECT_EQ(graph_->GraphState(), c.state | 0x1000);
      EXPECT_EQ(graph_->PauseRecord(1), VLQ_REC_EC_NOT_SUPPORTED);  // already paused
      EXPECT_EQ(graph_->PauseRecord(0), S_OK);
      EXPECT_EQ(graph_->GraphState(), c.state);
      EXPECT_EQ(graph_->PauseRecord(0), VLQ_REC_EC_NOT_SUPPORTED);  // not paused
      auto calls = g_harness.mux->Calls();
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].id, c.pauseId);
      EXPECT_EQ(calls[0].value, c.pausedValue);
      EXPECT_EQ(calls[1].value, c.resumedValue);
      // Stop from the paused state goes straight to idle.
      EXPECT_EQ(graph_->PauseRecord(1), S_OK);
    } else {
      EXPECT_EQ(graph_->GraphState(), c.state);
    }
    EXPECT_EQ(graph_->StopRecord(), S_OK);
    EXPECT_EQ(graph_->GraphState(), 0u);
    EXPECT_EQ(FiltersInGraph(), 0);
    EXPECT_EQ(graph_->m_spPushSrc, nullptr);
    EXPECT_EQ(graph_->StopRecord(), 1);
  }
}

// 10 s of frames and audio from two threads, with a pause and a resume in
// the middle; the sinks receive them from the push source.
TEST_F(RecGraphTest, TwoThreadsPushTenSecondsThroughPauseAndResume) {
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_TS;
  ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  std::atomic<int> videoErrors{0}, audioErrors{0};
  std::atomic<bool> paused{false};
  std::thread video([&] {
    std::vector<BYTE> frame(kFrameBytes, 0x80);
    for (int i = 0; i < 250; ++i) {  // 25 fps
      if (Push(VLQ_REC_INPUTTYPE_RAWVIDEO, frame, LONGLONG(i) * 400000) != 0) ++videoErrors;
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread audio([&] {
    std::vector<BYTE> block(kAudioBlockBytes, 0x10);
    for (int i = 0; i < 500; ++i) {  // 20 ms blocks
      if (Push(VLQ_REC_INPUTTYPE_RAWAUDIO, block, LONGLONG(i) * 200000) != 0) ++audioErrors;
      if (i == 200) {
        EXPECT_EQ(graph_->PauseRecord(1), S_OK);
        paused = true;
      }
      if (i == 300) {
        EXPECT_EQ(graph_->PauseRecord(0), S_OK);
      }
      if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  video.join();
  audio.join();
  EXPECT_TRUE(paused);
  // Samples are taken while paused too: the multiplexer holds the output.
  EXPECT_EQ(videoErrors, 0);
  EXPECT_EQ(audioErrors, 0);
  EXPECT_TRUE(g_harness.video->WaitForSamples(1, 5000));
  EXPECT_TRUE(g_harness.audio->WaitForSamples(1, 5000));
  EXPECT_EQ(graph_->GraphState(), 5u);
  EXPECT_EQ(graph_->StopRecord(), S_OK);
  int videoGot = g_harness.video->SampleCount(), audioGot = g_harness.audio->SampleCount();
  EXPECT_GT(videoGot, 0);
  EXPECT_LE(videoGot, 250);
  EXPECT_GT(audioGot, 0);
  EXPECT_LE(audioGot, 500);
  // Video frames arrive whole.
  for (const auto& s : g_harness.video->Samples()) EXPECT_EQ(s.data.size(), kFrameBytes);
}

TEST_F(RecGraphTest, FailedBuildLeavesAnEmptyGraphAndASecondStartWorks) {
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_MP4;
  g_harness.failWith = E_FAIL;
  EXPECT_EQ(graph_->StartRecord(), VLQ_REC_EC_UNKNOWN_ERROR);
  EXPECT_EQ(graph_->GraphState(), 0u);
  EXPECT_EQ(FiltersInGraph(), 0);
  EXPECT_EQ(graph_->m_spPushSrc, nullptr);
  EXPECT_EQ(graph_->StopRecord(), 1);

  g_harness.failWith = S_OK;
  EXPECT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(graph_->GraphState(), 4u);
  // A start while recording stops the running graph and builds anew.
  EXPECT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(g_harness.builds, 3);
  EXPECT_EQ(FiltersInGraph(), 4);  // source, two sinks, multiplexer
  EXPECT_EQ(graph_->StopRecord(), S_OK);

  graph_->m_dwOutputType = 7;
  EXPECT_EQ(graph_->StartRecord(), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(graph_->GraphState(), 0u);
}

// Input on another thread while the graph stops: every call either reached
// the push source before it was released, found it gone or found the
// object idle; none touches a released push source.
TEST_F(RecGraphTest, InputRacingStopNeverReachesAReleasedPushSource) {
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_AVI;
  graph_->m_VideoInputInfo.bBuffering = 0;  // delivered in the caller's thread
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
    std::atomic<bool> done{false}, stopped{false};
    std::atomic<int> after_stop{0};  // pushes begun once the stop had returned
    std::set<HRESULT> results;
    std::thread pusher([&] {
      std::vector<BYTE> frame(kFrameBytes, 0x40);
      std::vector<BYTE> block(kAudioBlockBytes, 0x20);
      for (LONGLONG t = 0; !done; t += 400000) {
        const bool late = stopped;
        results.insert(Push(VLQ_REC_INPUTTYPE_RAWVIDEO, frame, t));
        results.insert(Push(VLQ_REC_INPUTTYPE_RAWAUDIO, block, t));
        if (late) after_stop++;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round));
    EXPECT_EQ(graph_->StopRecord(), S_OK);
    stopped = true;
    // However loaded the machine, some pushes come after the stop.
    for (int i = 0; i < 5000 && after_stop < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
    pusher.join();
    for (HRESULT r : results) EXPECT_TRUE(r == 0 || r == E_POINTER || r == 1) << std::hex << r;
    EXPECT_TRUE(results.count(1));  // calls after the stop find the object idle
  }
}

// A push held up downstream (a multiplexer waiting for a stream that
// stopped) keeps the stop waiting only for its bound: then the graph stops
// under the streams, which lets the push return, and the stop completes.
TEST_F(RecGraphTest, StopReturnsWhileAPushIsHeldUpDownstream) {
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_MP4;
  graph_->m_VideoInputInfo.bBuffering = 0;  // delivered in the caller's thread
  graph_->m_dwStreamEndTimeoutMs = 100;
  ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  g_harness.video->SetBlockReceive(true);
  std::atomic<bool> pushed{false}, stopped{false};
  std::thread pusher([&] {
    std::vector<BYTE> frame(kFrameBytes, 0x40);
    EXPECT_EQ(Push(VLQ_REC_INPUTTYPE_RAWVIDEO, frame, 0), 0);
    pushed = true;
  });
  ASSERT_TRUE(g_harness.video->WaitForSamples(1, 5000));  // the frame is held in the sink
  HRESULT hr = E_FAIL;
  std::thread stopper([&] {
    hr = graph_->StopRecord();
    stopped = true;
  });
  const bool returned = velk::dstest::WaitUntil([&] { return stopped.load(); }, 60000);
  if (!returned) g_harness.video->SetBlockReceive(false);  // the way out of a failed run
  stopper.join();
  pusher.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(pushed);
  EXPECT_EQ(graph_->GraphState(), 0u);
  EXPECT_EQ(FiltersInGraph(), 0);
}

// A thread pushing one audio block after another takes the input lock
// again as soon as it lets it go; a stop waiting for that lock gets it
// first, so the next block finds the push source released.
TEST_F(RecGraphTest, StopWaitingForTheInputLockGetsItBeforeTheNextPush) {
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_MP4;
  graph_->m_AudioInputInfo.bBuffering = 0;  // delivered in the caller's thread
  ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  g_harness.audio->SetBlockReceive(true);
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::thread pusher([&] {
    std::vector<BYTE> block(kAudioBlockBytes, 0x20);
    for (LONGLONG t = 0; !done; t += 200000)
      if (Push(VLQ_REC_INPUTTYPE_RAWAUDIO, block, t) == E_POINTER) refused++;
  });
  const bool held = g_harness.audio->WaitForSamples(1, 5000);  // the first block waits in the sink
  HRESULT hr = E_FAIL;
  std::thread stopper([&] { hr = graph_->StopRecord(); });
  const bool waiting =
      held && velk::dstest::WaitUntil([&] { return graph_->m_pAudioInputLock->Waiters() > 0; }, 60000);
  g_harness.audio->SetBlockReceive(false);
  stopper.join();
  done = true;
  pusher.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(waiting) << "the stop never waited for the block's lock";
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(g_harness.audio->SampleCount(), 1) << "blocks pushed ahead of the waiting stop";
  EXPECT_GT(refused.load(), 0);
}

TEST_F(RecGraphTest, SamplesOutsideTheInputMask) {
  graph_->m_dwInputType = VLQ_REC_INPUTTYPE_RAWAUDIO;
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_TS;
  ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  std::vector<BYTE> frame(kFrameBytes);
  EXPECT_EQ(Push(VLQ_REC_INPUTTYPE_RAWVIDEO, frame, 0), 1);
  EXPECT_EQ(Push(VLQ_REC_INPUTTYPE_HWSTREAM, frame, 0), 1);
  EXPECT_EQ(graph_->StopRecord(), S_OK);
  graph_->m_dwInputType = 3;
  ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
  std::vector<BYTE> any(64);
  EXPECT_EQ(Push(3, any, 0), 0);  // shares bits with the mask, no branch: skipped
  EXPECT_EQ(graph_->StopRecord(), S_OK);
}

TEST_F(RecGraphTest, SplitCommandReachesTheRunningMultiplexer) {
  struct SplitCase {
    DWORD container;
    LONG result;
    DWORD id;
  };
  for (const SplitCase& c : {SplitCase{VLQ_REC_OUTPUTTYPE_AVI, 0, VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST},
                             SplitCase{VLQ_REC_OUTPUTTYPE_MP4, 0, VLQ_MP4MUX_PROPERTY_SPLIT},
                             // No file writer in the stand-in graph.
                             SplitCase{VLQ_REC_OUTPUTTYPE_TS, LONG(E_NOINTERFACE), 0},
                             SplitCase{VLQ_REC_OUTPUTTYPE_WMV, VLQ_REC_EC_NOT_SUPPORTED, 0}}) {
    SCOPED_TRACE(c.container);
    graph_->m_dwOutputType = c.container;
    ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
    EXPECT_EQ(graph_->SetOutputProperty(VLQ_REC_OUTPUTINFO_SPLIT, nullptr), c.result);
    auto calls = g_harness.mux->Calls();
    if (c.result == 0) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].id, c.id);
      if (c.container == VLQ_REC_OUTPUTTYPE_AVI) {
        EXPECT_EQ(calls[0].count, 1u);
        EXPECT_EQ(calls[0].value, 0);
      }
      // A refusal of the multiplexer comes back as it is.
      g_harness.mux->refuse = E_UNEXPECTED;
      EXPECT_EQ(graph_->SetOutputProperty(VLQ_REC_OUTPUTINFO_SPLIT, nullptr), LONG(E_UNEXPECTED));
      // A refused pause leaves the state alone.
      EXPECT_EQ(graph_->PauseRecord(1), E_UNEXPECTED);
      EXPECT_EQ(graph_->GraphState() & 0x1000, 0u);
    }
    EXPECT_EQ(graph_->StopRecord(), S_OK);
    EXPECT_EQ(graph_->SetOutputProperty(VLQ_REC_OUTPUTINFO_SPLIT, nullptr), VLQ_REC_EC_ERROR_STATE);
  }
}

// The split command and a stop on two threads: the stop waits for the
// split (both take the state lock), so the multiplexer is never released
// under a split on its way.
TEST_F(RecGraphTest, SplitAndStopOnTwoThreads) {
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_MP4;
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(graph_->StartRecord(), VLQ_REC_EC_SUCCESS);
    std::atomic<bool> go{false};
    std::set<LONG> results;
    std::thread splitter([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) results.insert(graph_->SetOutputProperty(VLQ_REC_OUTPUTINFO_SPLIT, nullptr));
    });
    go = true;
    EXPECT_EQ(graph_->StopRecord(), S_OK);
    splitter.join();
    for (LONG r : results) EXPECT_TRUE(r == 0 || r == VLQ_REC_EC_ERROR_STATE) << r;
  }
}

// Captures what the key-frame request sends.
class ConfigSpy : public IVelkH264EncoderConfig {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP SetValue(const GUID* key, VARIANT* v) override {
    lastKey = *key;
    last = *v;
    return S_OK;
  }
  STDMETHODIMP GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP ReservedSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP ValidateAndApply(INT) override { return S_OK; }
  ULONG refs = 1;
  GUID lastKey = GUID_NULL;
  VARIANT last = {};
};

TEST_F(RecGraphTest, KeyFrameRequest) {
  DWORD any = 0;
  // Not running, or a container without the H.264 encoders.
  EXPECT_EQ(graph_->SetEncoderProperty(VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), -8);
  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_AVI;
  ASSERT_EQ(graph_->StartRecord(), 0);
  EXPECT_EQ(graph_->SetEncoderProperty(VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), -8);
  EXPECT_EQ(graph_->StopRecord(), S_OK);

  graph_->m_dwOutputType = VLQ_REC_OUTPUTTYPE_MP4;
  ASSERT_EQ(graph_->StartRecord(), 0);
  // The x264 encoder (device type 0) does not restart on request.
  EXPECT_EQ(graph_->SetEncoderProperty(VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), -3);
  graph_->m_dwH264DeviceType = 1;  // Quick Sync
  EXPECT_EQ(graph_->SetEncoderProperty(VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), -7);  // no encoder
  ConfigSpy spy;
  graph_->m_spH264EncoderConfig = &spy;
  EXPECT_EQ(graph_->SetEncoderProperty(VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), 0);
  EXPECT_TRUE(IsEqualGUID(spy.lastKey, CLSID_H264_ResetEncoder));
  EXPECT_EQ(spy.last.vt, VT_INT);
  EXPECT_EQ(spy.last.intVal, 1);  // restart with a key frame, keep the time base
  graph_->m_dwEncoderType = VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC;
  EXPECT_EQ(graph_->SetEncoderProperty(VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), -3);
  graph_->m_dwEncoderType = 0;

  // The software H.264 encoder filter takes that value; the property id
  // itself it refuses.
  if (velktest::register_module("enclib23")) {
    CComPtr<IBaseFilter> enc;
    ASSERT_EQ(CoCreateInstance(CLSID_VelkH264Encoder, nullptr, CLSCTX_ALL, IID_IBaseFilter, (void**)&enc), S_OK);
    CComQIPtr<IVelkH264EncoderConfig> config(enc);
    ASSERT_TRUE(config);
    VARIANT v = spy.last;
    EXPECT_NE(config->SetValue(&CLSID_H264_ResetEncoder, &v), E_INVALIDARG);
    v.intVal = VLQ_REC_MPEG4VIDEOENC_KEYFRAME;
    EXPECT_EQ(config->SetValue(&CLSID_H264_ResetEncoder, &v), E_INVALIDARG);
  }
  EXPECT_EQ(graph_->StopRecord(), S_OK);
  EXPECT_EQ(graph_->m_spH264EncoderConfig, nullptr);
  EXPECT_EQ(spy.refs, 1u);
}

TEST_F(RecGraphTest, StopOfAStateWithoutContainer) {
  graph_->m_dwGraphState = 9;
  EXPECT_EQ(graph_->StopRecord(), E_FAIL);
  EXPECT_EQ(graph_->GraphState(), 0u);
}

// A fake push source that counts pushes, to watch the input locks.
class PushSpy : public vlqnetstrmsrc::IVelkPushSrc2 {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP SetSourceType(int32_t) override { return S_OK; }
  STDMETHODIMP PushSample(VLQ_PUSH_SAMPLE* s) override {
    versions.insert(s->dwVersion);
    ++pushes;
    return E_FAIL;  // a refusal of the push source is not passed on
  }
  STDMETHODIMP SetVideoSampleInfo(VLQ_VIDEO_SAMPLE_INFO*) override { return S_OK; }
  STDMETHODIMP SetAudioSampleInfo(VLQ_AUDIO_SAMPLE_INFO*) override { return S_OK; }
  STDMETHODIMP SetVideoBuffering(int32_t) override { return S_OK; }
  STDMETHODIMP SetAudioBuffering(int32_t) override { return S_OK; }
  std::atomic<ULONG> refs{1};
  std::atomic<int> pushes{0};
  std::set<uint32_t> versions;
};

// The hardware stream shares the audio lock: it waits while audio is being
// pushed, not while a video frame is.
TEST_F(RecGraphTest, HardwareStreamSharesTheAudioLock) {
  PushSpy spy;
  graph_->m_spPushSrc = &spy;
  graph_->m_dwInputType = 7;
  graph_->m_dwGraphState = 4;
  std::vector<BYTE> data(188);
  EXPECT_EQ(Push(VLQ_REC_INPUTTYPE_HWSTREAM, data, 0), 0);
  EXPECT_EQ(spy.pushes, 1);
  EXPECT_EQ(spy.versions, (std::set<uint32_t>{1}));  // the caller wrote 77

  auto pushOnThread = [&](DWORD type) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread t([this, type, &data, finished] {
      Push(type, data, 0);
      *finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool early = *finished;
    return std::make_pair(std::move(t), early);
  };
  graph_->m_pVideoInputLock->lock();  // a video frame being pushed
  auto [t1, hwWhileVideo] = pushOnThread(VLQ_REC_INPUTTYPE_HWSTREAM);
  graph_->m_pVideoInputLock->unlock();
  t1.join();
  EXPECT_TRUE(hwWhileVideo);

  graph_->m_pAudioInputLock->lock();  // an audio block being pushed
  auto [t2, hwWhileAudio] = pushOnThread(VLQ_REC_INPUTTYPE_HWSTREAM);
  graph_->m_pAudioInputLock->unlock();
  t2.join();
  EXPECT_FALSE(hwWhileAudio);
  EXPECT_EQ(spy.pushes, 3);

  graph_->m_dwGraphState = 0;
  graph_->m_spPushSrc = nullptr;
  EXPECT_EQ(spy.refs, 1u);
}

// A drawn cookie of 0 would let every handle pass; the table draws again.
TEST(RecHandleCookie, NeverZero) {
  // The platform's generator: x = x * 214013 + 2531011, rand = (x >> 16) & 0x7FFF.
  // The seed whose first rand() is 0: x1 = 0.
  uint32_t inv = 214013;  // inverse of the multiplier modulo 2^32 (Newton)
  for (int i = 0; i < 5; ++i) inv *= 2 - 214013u * inv;
  uint32_t seed = (0u - 2531011u) * inv;
  velk_srand(seed);
  ASSERT_EQ(velk_rand(), 0) << "generator differs from the one assumed";
  DWORD cookie = VelkEncoderAPI::DrawHandleCookie(seed);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(cookie & 0xFF, 0u);
  EXPECT_EQ(cookie >> 23, 0u);  // 15 bits above the slot byte
}

// The debug trace file starts anew at its size limit.
TEST_F(RecGraphTest, TraceFileCannotGrowWithoutBound) {
  VelkEncoderAPI::CDebugTrace trace(4096);
  ASSERT_TRUE(trace.Open(u"C:\\DebugLog", u"C:\\DebugLog\\limit.txt"));
  for (int i = 0; i < 1000; ++i) trace.Time("line %04d of the trace\n", i);
  std::string path = root_.path() + "/c/DebugLog/limit.txt";
  std::string text = velktest::read_file(path);
  EXPECT_LE(text.size(), 4096u);
  EXPECT_EQ(text.rfind("====Trace file started anew at its size limit====\n", 0), 0u);
  EXPECT_NE(text.find("line 0999 of the trace\n"), std::string::npos);
  trace.Step("step\n");
  trace.Close();
  text = velktest::read_file(path);
  EXPECT_NE(text.find("\t["), std::string::npos);
}

}  // namespace
