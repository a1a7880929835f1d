// The 3D push source in a graph: eye pictures paired by time, layouts
// applied to pushed frames, the ready list's limit, frames of any size
// delivered whole, short and oversized samples dropped, audio and
// transport stream with their pushed times, and Stop with threads held up.
#include <gtest/gtest.h>

#include <cstring>

#include "graph_runner.h"
#include "stereo_layout.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlq3dpush.h"

namespace {

namespace vt = velk::dstest;
using vlq3dpush::IVelkPushSrc2;

// A picture of one colour (Y, U, Y, V all `value`).
std::vector<BYTE> Flat(uint32_t w, uint32_t h, BYTE value) { return std::vector<BYTE>(size_t(w) * h * 2, value); }

std::vector<BYTE> Pattern(size_t n, int seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; i++) v[i] = BYTE(seed * 37 + i * 13 + (i >> 8));
  return v;
}

class PushSource3DTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlq3dpush"));
    ASSERT_EQ(CoCreateInstance(CLSID_Velk3DPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    push = CComQIPtr<IVelkPushSrc2>(filter);
    ASSERT_TRUE(push);
    ASSERT_EQ(runner.Add(filter, u"3D Source"), S_OK);
  }
  void TearDown() override { runner.Stop(); }

  // Mask, formats, one sink per pin; not yet running.
  void Build(int32_t mask, uint32_t w, uint32_t h, int32_t in = 0, int32_t out = 0) {
    ASSERT_EQ(push->SetSourceType(mask), S_OK);
    VLQ_VIDEO_SAMPLE_INFO v{w, h, VLQ_PUSH_PIXEL_YUY2, 3000};
    ASSERT_EQ(push->SetVideoSampleInfo(&v), S_OK);
    width = v.dwWidth;
    height = h;
    VLQ_AUDIO_SAMPLE_INFO a{8000, 1, 16};
    ASSERT_EQ(push->SetAudioSampleInfo(&a), S_OK);
    push->SetVideoInput3DLayout(in);
    push->SetVideoOutput3DLayout(out);
    CComPtr<IEnumPins> e;
    filter->EnumPins(&e);
    IPin* p = nullptr;
    while (e && e->Next(1, &p, nullptr) == S_OK) {
      CComPtr<IPin> pin;
      pin.Attach(p);
      CComPtr<vt::CollectingSink> s(vt::CollectingSink::Create());
      ASSERT_EQ(runner.Add(s, sinks.empty() ? u"Sink 0" : u"Sink 1"), S_OK);
      ASSERT_EQ(runner.graph()->ConnectDirect(pin, s->InputPin(), nullptr), S_OK);
      sinks.push_back(s);
    }
  }
  HRESULT Push(int32_t kind, int64_t time, const std::vector<BYTE>& data, int32_t stride = -1) {
    VLQ_PUSH_SAMPLE s{2, kind, time, int32_t(data.size()), stride < 0 ? int32_t(width * 2) : stride,
                      const_cast<BYTE*>(data.data())};
    return push->PushSample(&s);
  }
  // The left and right halves of a side-by-side frame made of two flat pictures.
  std::vector<BYTE> SideBySide(BYTE left, BYTE right) {
    std::vector<BYTE> l = Flat(width, height, left), r = Flat(width, height, right), f(l.size());
    vlq3dpush::FrameGeometry g{int(width), int(height), ptrdiff_t(width) * 2, ptrdiff_t(width) * 2};
    vlq3dpush::PlaceEye(vlq3dpush::kLeftEye, VLQ_3D_LAYOUT_SBS_LR, l.data(), f.data(), g);
    vlq3dpush::PlaceEye(vlq3dpush::kRightEye, VLQ_3D_LAYOUT_SBS_LR, r.data(), f.data(), g);
    return f;
  }

  vt::GraphRunner runner;
  CComPtr<IBaseFilter> filter;
  CComPtr<IVelkPushSrc2> push;
  std::vector<CComPtr<vt::CollectingSink>> sinks;
  uint32_t width = 0, height = 0;
};

TEST_F(PushSource3DTest, SetUpCallsAndTheirAnswers) {
  EXPECT_HR(E_FAIL, push->PushSample(nullptr));
  VLQ_VIDEO_SAMPLE_INFO v{1918, 1080, 0, 3000};
  ASSERT_EQ(push->SetVideoSampleInfo(&v), S_OK);
  EXPECT_EQ(v.dwWidth, 1920u);
  EXPECT_HR(E_FAIL, push->SetVideoSampleInfo(nullptr));
  EXPECT_HR(E_FAIL, push->SetAudioSampleInfo(nullptr));
  struct {
    int32_t mask;
    int pins;
  } masks[] = {{0, 0}, {1, 2}, {2, 2}, {3, 2}, {4, 1}, {8, 0}};
  for (const auto& m : masks) {
    ASSERT_EQ(push->SetSourceType(m.mask), S_OK);
    CComPtr<IEnumPins> e;
    ASSERT_EQ(filter->EnumPins(&e), S_OK);
    int n = 0;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
      p->Release();
      n++;
    }
    EXPECT_EQ(n, m.pins) << m.mask;
  }
  // Stopped: nothing is taken.
  std::vector<BYTE> f = Flat(1920, 1080, 1);
  VLQ_PUSH_SAMPLE s{2, VLQ_3D_PUSH_TYPE_VIDEO, 0, int32_t(f.size()), 3840, f.data()};
  EXPECT_HR(E_FAIL, push->PushSample(&s));
}

TEST_F(PushSource3DTest, MaskOfOneServesVideoAndAudioAndConnectedPinsStay) {
  Build(1, 64, 8);
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_HR(E_FAIL, push->SetSourceType(3));
  ASSERT_EQ(runner.Run(), S_OK);
  std::vector<BYTE> frame = Pattern(64 * 8 * 2, 1), audio = Pattern(800, 2);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 5000, frame), S_OK);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_AUDIO, 7000, audio), S_OK);
  ASSERT_TRUE(sinks[0]->WaitForSamples(1, 5000));
  ASSERT_TRUE(sinks[1]->WaitForSamples(1, 5000));
  const vt::ReceivedSample v = sinks[0]->Samples()[0], a = sinks[1]->Samples()[0];
  EXPECT_EQ(v.data, frame);
  EXPECT_EQ(v.start, 5000);
  EXPECT_EQ(v.stop, 5001);
  EXPECT_EQ(a.data, audio);
  EXPECT_EQ(a.start, 7000);
  EXPECT_EQ(a.stop, 7001);
}

TEST_F(PushSource3DTest, EyePicturesArePairedByTime) {
  Build(3, 32, 4, 0, VLQ_3D_LAYOUT_SBS_LR);
  ASSERT_EQ(runner.Run(), S_OK);
  vt::CollectingSink* sink = sinks[0];
  // A pair at 1000.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 1000, Flat(32, 4, 10)), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 1000, Flat(32, 4, 20)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(1, 5000));
  // A right picture older than the waiting left one is dropped; the next
  // right one completes the pair.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 3000, Flat(32, 4, 30)), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 2900, Flat(32, 4, 99)), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 3000, Flat(32, 4, 40)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(2, 5000));
  // Two left pictures then a right one: the later left one is used and the
  // earlier one freed.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 4000, Flat(32, 4, 50)), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 5000, Flat(32, 4, 60)), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 5000, Flat(32, 4, 70)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(3, 5000));
  // The right picture first: the left one completes the pair.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 6000, Flat(32, 4, 80)), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 6500, Flat(32, 4, 90)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(4, 5000));
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 4u);
  const struct {
    int64_t time;
    BYTE left, right;
  } want[] = {{1000, 10, 20}, {3000, 30, 40}, {5000, 60, 70}, {6500, 90, 80}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(got[i].start, want[i].time) << i;
    EXPECT_EQ(got[i].data, SideBySide(want[i].left, want[i].right)) << i;
  }
}

TEST_F(PushSource3DTest, TwoDimensionalOutputOfEyesShowsTheLeftView) {
  Build(3, 32, 4, 0, VLQ_3D_LAYOUT_2D);
  ASSERT_EQ(runner.Run(), S_OK);
  const std::vector<BYTE> left = Pattern(32 * 4 * 2, 1), right = Pattern(32 * 4 * 2, 2);
  // Whichever eye completes the pair.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 1000, left), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 1000, right), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_RIGHT, 2000, right), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 2000, left), S_OK);
  ASSERT_TRUE(sinks[0]->WaitForSamples(2, 5000));
  for (const vt::ReceivedSample& s : sinks[0]->Samples()) EXPECT_EQ(s.data, left);
}

TEST_F(PushSource3DTest, PushedFramesLeaveInTheOutputLayout) {
  Build(3, 32, 6, VLQ_3D_LAYOUT_LINE_LR, VLQ_3D_LAYOUT_TB_LR);
  ASSERT_EQ(runner.Run(), S_OK);
  // Pushed at a wider line step than the frame's.
  const std::vector<BYTE> frame = Pattern(80 * 6, 3);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 100, frame, 80), S_OK);
  ASSERT_TRUE(sinks[0]->WaitForSamples(1, 5000));
  const std::vector<BYTE> got = sinks[0]->Samples()[0].data;
  ASSERT_EQ(got.size(), size_t(32 * 6 * 2));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(0, std::memcmp(got.data() + i * 64, frame.data() + 2 * i * 80, 64)) << i;
    EXPECT_EQ(0, std::memcmp(got.data() + (3 + i) * 64, frame.data() + (2 * i + 1) * 80, 64)) << i;
  }
}

TEST_F(PushSource3DTest, TwentyFramesWaitAndTheTwentyFirstIsDropped) {
  Build(3, 16, 2);
  vt::CollectingSink* sink = sinks[0];
  sink->SetBlockReceive(true);
  ASSERT_EQ(runner.Run(), S_OK);
  // The video thread takes the first frame and waits in the sink.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 0, Pattern(64, 0)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(1, 5000));
  for (int i = 1; i <= 21; i++) ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, i, Pattern(64, i)), S_OK);
  sink->SetBlockReceive(false);
  ASSERT_TRUE(sink->WaitForSamples(21, 5000));
  // Nothing more comes: push a marker and wait for it.
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 100, Pattern(64, 100)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(22, 5000));
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 22u);
  for (int i = 0; i <= 20; i++) EXPECT_EQ(got[size_t(i)].start, i);
  EXPECT_EQ(got[21].start, 100);
}

TEST_F(PushSource3DTest, FormatChangeDiscardsQueuedFrames) {
  Build(3, 16, 2);
  vt::CollectingSink* sink = sinks[0];
  sink->SetBlockReceive(true);
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 0, Pattern(64, 0)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(1, 5000));
  for (int i = 1; i <= 3; i++) ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, i, Pattern(64, i)), S_OK);
  // The frame in delivery returns after the change at the old, smaller
  // size: it is freed, not filled with a larger frame.
  VLQ_VIDEO_SAMPLE_INFO v{32, 4, 0, 3000};
  ASSERT_EQ(push->SetVideoSampleInfo(&v), S_OK);
  width = 32;
  sink->SetBlockReceive(false);
  const std::vector<BYTE> larger = Pattern(32 * 4 * 2, 50);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 50 + i, larger), S_OK);
    ASSERT_TRUE(sink->WaitForSamples(2 + i, 5000));
  }
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(got[size_t(1 + i)].start, 50 + i);
    EXPECT_EQ(got[size_t(1 + i)].data, larger);
  }
}

TEST_F(PushSource3DTest, UltraHdFramesLeaveWhole) {
  Build(3, 3840, 2160);
  ASSERT_EQ(runner.Run(), S_OK);
  const std::vector<BYTE> frame = Pattern(size_t(3840) * 2160 * 2, 4);
  ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 0, frame), S_OK);
  ASSERT_TRUE(sinks[0]->WaitForSamples(1, 10000));
  EXPECT_TRUE(sinks[0]->Samples()[0].data == frame);
}

TEST_F(PushSource3DTest, ShortAndOversizedSamplesAreDropped) {
  Build(3, 32, 8);
  ASSERT_EQ(runner.Run(), S_OK);
  const std::vector<BYTE> frame = Pattern(32 * 8 * 2, 5);
  // One byte short of the last line, a line step below the width, no data.
  const std::vector<BYTE> shortFrame(frame.begin(), frame.end() - 1);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 1, shortFrame), S_OK);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_LEFT, 1, shortFrame), S_OK);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 1, frame, 32), S_OK);
  VLQ_PUSH_SAMPLE none{2, VLQ_3D_PUSH_TYPE_VIDEO, 1, 512, 64, nullptr};
  EXPECT_EQ(push->PushSample(&none), S_OK);
  // Audio: one second at 8000 Hz mono 16-bit is 16000 bytes, the
  // downstream buffers 192000.
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_AUDIO, 1, Pattern(16001, 6)), S_OK);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 2, frame), S_OK);
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_AUDIO, 2, Pattern(16000, 7)), S_OK);
  ASSERT_TRUE(sinks[0]->WaitForSamples(1, 5000));
  ASSERT_TRUE(sinks[1]->WaitForSamples(1, 5000));
  EXPECT_EQ(sinks[0]->Samples()[0].start, 2);
  EXPECT_EQ(sinks[1]->Samples()[0].start, 2);
  EXPECT_EQ(sinks[1]->Samples()[0].data.size(), 16000u);
}

TEST_F(PushSource3DTest, TransportStreamBlocksLeaveInOrderWithTheirTimes) {
  Build(4, 16, 2);
  ASSERT_EQ(sinks.size(), 1u);
  ASSERT_EQ(runner.Run(), S_OK);
  // Larger than a downstream buffer (417792 bytes): dropped.
  EXPECT_EQ(Push(VLQ_3D_PUSH_TYPE_TS, 5, Pattern(417793, 1)), S_OK);
  std::vector<std::vector<BYTE>> blocks;
  for (int i = 0; i < 40; i++) {
    blocks.push_back(Pattern(188 * size_t(7 + i * 3), i));
    ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_TS, 1000 + i, blocks.back()), S_OK);
    // Video is not taken in this mode.
    ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, 0, Pattern(64, 0)), S_OK);
  }
  ASSERT_TRUE(sinks[0]->WaitForSamples(40, 10000));
  std::vector<vt::ReceivedSample> got = sinks[0]->Samples();
  ASSERT_EQ(got.size(), 40u);
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(got[size_t(i)].data, blocks[size_t(i)]) << i;
    EXPECT_EQ(got[size_t(i)].start, 1000 + i);
    EXPECT_EQ(got[size_t(i)].stop, 1001 + i);
  }
}

TEST_F(PushSource3DTest, StopEndsThreadsWaitingForBuffers) {
  Build(3, 16, 2);
  vt::CollectingSink* sink = sinks[0];
  // The sink keeps every buffer: the video thread waits for a sixth one.
  sink->SetHold(1000);
  ASSERT_EQ(runner.Run(), S_OK);
  for (int i = 0; i < 8; i++) ASSERT_EQ(Push(VLQ_3D_PUSH_TYPE_VIDEO, i, Pattern(64, i)), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(5, 5000));
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_HR(E_FAIL, Push(VLQ_3D_PUSH_TYPE_VIDEO, 9, Pattern(64, 9)));
  EXPECT_EQ(runner.Stop(), S_OK);
  sink->ReleaseHeld(1000);
}

}  // namespace
