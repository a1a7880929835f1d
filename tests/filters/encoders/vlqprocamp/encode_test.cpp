// Graphs through the filter on small pictures: every frame out at the end
// of the stream, the sample flags and times, the enumeration order, the
// settings the transform gets, and the faults: a transform that cannot
// start, a failed output, an access unit too large for the delivery
// buffer, a short sample and a stop mid-stream.
#include <gtest/gtest.h>

#include <set>

#include "evcode.h"
#include "mf_fixture.h"
#include "velk_mfruntime.h"

namespace mftest {
namespace {

using MfEncode = MfEncTest;
// In units of 100 ns: 10000000 * 1001 / 30000 = 333666.67, rounded up, so about 29.97 frames a
// second.
constexpr REFERENCE_TIME kFrame = 333667;

// `frames` 64x48 NV12 pictures.
vt::ScriptedSource* Small(int frames) {
  return Source(MEDIASUBTYPE_NV12, 64, 48, kFrame, enctest::Script(MEDIASUBTYPE_NV12, 64, 48, frames, kFrame));
}

TEST_F(MfEncode, EndOfStreamDeliversEveryFrameFlaggedByItsPicture) {
  for (const GUID* subtype : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12}) {
    SCOPED_TRACE(subtype == &MEDIASUBTYPE_YUY2 ? "YUY2" : "NV12");
    CComPtr<IBaseFilter> f = Create();
    // About one and a half seconds at this rate, long enough for the IDR at the start and exactly
    // one more.
    const int frames = 45;
    RunResult r = RunGraph(f, Source(*subtype, 160, 120, kFrame, enctest::Script(*subtype, 160, 120, frames, kFrame)));
    ASSERT_EQ(S_OK, r.run);
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(size_t(frames), r.samples.size());
    // B frames are on by default, so samples need not arrive in order of time. The starts are
    // gathered in a set and looked up by picture.
    std::set<REFERENCE_TIME> starts;
    int idr = 0;
    for (size_t i = 0; i < r.samples.size(); ++i) {
      const vt::ReceivedSample& s = r.samples[i];
      EXPECT_EQ(s.start + 1, s.stop) << i;
      EXPECT_EQ(i == 0, (s.flags & AM_SAMPLE_DATADISCONTINUITY) != 0) << i;
      const bool key = IsIdr(s.data);
      idr += key;
      EXPECT_EQ(key, (s.flags & AM_SAMPLE_SPLICEPOINT) != 0) << i;
      starts.insert(s.start);
    }
    EXPECT_EQ(2, idr);  // one a second
    // Together with the sample count above this also rules out duplicates: 45 samples covering 45
    // different times leave no room for a repeat.
    for (int i = 0; i < frames; ++i) EXPECT_EQ(1u, starts.count(i * kFrame)) << i;
  }
}

TEST_F(MfEncode, TheTransformGetsTheSettingsAndWholeNv12Frames) {
  CComPtr<IBaseFilter> f = Create();
  RunResult r = RunGraph(f, Source(MEDIASUBTYPE_YUY2, 1920, 1080, kFrame,
                              enctest::Script(MEDIASUBTYPE_YUY2, 1920, 1080, 3, kFrame)));
  ASSERT_EQ(S_OK, r.run);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(3u, r.samples.size());
  const std::string log = Log();
  // The rate reaches the transform in bits: the default 2000 * 1024 = 2048000. The frame duration
  // arrives as the fraction 30000/1001.
  EXPECT_NE(std::string::npos,
            log.find("SetOutputType H264 1920x1080 30000/1001 bitrate=2048000 progressive")) << log;
  EXPECT_NE(std::string::npos, log.find("bframes=2")) << log;
  // The input is YUY2, 1920 * 1080 * 2 = 4147200 bytes, but the transform gets NV12, 1920 * 1080 *
  // 3 / 2 = 3110400. The duration is 333666, not the source's 333667, which fits a value worked
  // out from 30000/1001 and cut to a whole number.
  EXPECT_NE(std::string::npos, log.find("ProcessInput bytes=3110400 duration=333666")) << log;
}

TEST_F(MfEncode, TheFirstTransformListedEncodesWhateverTheType) {
  // Filler data units mark the output of the transform that has them.
  struct Case {
    const char* name;
    std::string list;
    int32_t type;
    bool filler;
  } cases[] = {
      {"marked first", OtherEncoder("Filler=8\n") + MsEncoder(), 1, true},
      {"marked second", MsEncoder() + OtherEncoder("Filler=8\n"), 1, false},
      {"marked first, Intel", OtherEncoder("Filler=8\n") + MsEncoder(), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List(c.list);
    CComPtr<IBaseFilter> f = Create();
    int32_t mask = 0;
    Config(f)->GetEncoderCaps(&mask);
    // The mask stays 1 with two transforms listed, so it doesn't tell how many there are or which
    // one will encode.
    EXPECT_EQ(1, mask);
    ASSERT_EQ(S_OK, Set(f, c.type, 500, 0));
    RunResult r = RunGraph(f, Small(4));
    ASSERT_EQ(S_OK, r.run);
    ASSERT_EQ(4u, r.samples.size());
    // NAL type 12 is filler data in H.264, and only the transform listed with Filler=8 writes it,
    // so finding one tells which transform encoded.
    bool filler = false;
    for (const auto& s : r.samples)
      for (int t : NalTypes(s.data)) filler |= t == 12;
    EXPECT_EQ(c.filler, filler);
  }
}

TEST_F(MfEncode, AChosenEncoderThatCannotStartFailsTheRun) {
  struct Case {
    const char* name;
    std::string list;
  } cases[] = {
      {"no transform", ""},
      {"an asynchronous transform", MsEncoder("Async=1\n")},
      {"a refused input type", MsEncoder("Refuse=Input\n")},
      {"a refused output type", MsEncoder("Refuse=Output\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List(c.list);
    CComPtr<IBaseFilter> f = Create();
    // The setting is accepted even with no usable transform behind it; the failure shows only when
    // the graph runs. A fresh filter that found no transform holds type 0 instead, and that one
    // runs without output.
    ASSERT_EQ(S_OK, Set(f, 1, 2000, 2));
    RunResult r = RunGraph(f, Small(3));
    EXPECT_TRUE(FAILED(r.run)) << std::hex << r.run;
    EXPECT_TRUE(r.samples.empty());
  }
}

TEST_F(MfEncode, AFailedOutputDeliversNothing) {
  List(MsEncoder("FailOutput=1\n"));
  CComPtr<IBaseFilter> f = Create();
  RunResult r = RunGraph(f, Small(6));
  // The graph has already started when the output fails, so the run still succeeds and the end of
  // stream still arrives. The missing samples are the only sign checked here.
  ASSERT_EQ(S_OK, r.run);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.samples.empty());
}

TEST_F(MfEncode, AnAccessUnitLargerThanTheDeliveryBufferIsReportedNotCut) {
  // 64x48 gets 4608 + 65536 bytes; every unit here carries 70000 of filler.
  List(MsEncoder("Filler=70000\n"));
  CComPtr<IBaseFilter> f = Create();
  // The room is 70144 bytes, so the filler alone would fit; the coded picture on top of it makes
  // the unit too large.
  RunResult r = RunGraph(f, Small(5));
  ASSERT_EQ(S_OK, r.run);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.samples.empty());
  // Each unit that doesn't fit raises its own event with the error code as first parameter, so
  // five pictures give five reports and the stream goes on to its end.
  int reported = 0;
  for (const auto& [code, p1] : r.events)
    reported += code == EC_STREAM_ERROR_STILLPLAYING && p1 == VFW_E_BUFFER_OVERFLOW;
  EXPECT_EQ(5, reported);

  // Just under the room: delivered whole.
  List(MsEncoder("Filler=60000\n"));
  CComPtr<IBaseFilter> g = Create();
  r = RunGraph(g, Small(5));
  ASSERT_EQ(5u, r.samples.size());
  for (const auto& s : r.samples) EXPECT_GT(s.data.size(), 60000u);
}

TEST_F(MfEncode, ASampleShorterThanOnePictureIsRefused) {
  for (const GUID* subtype : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12}) {
    CComPtr<IBaseFilter> f = Create();
    std::vector<vt::ScriptItem> items = enctest::Script(*subtype, 64, 48, 3, kFrame);
    // One byte is taken from the second picture, so the first still passes: 6143 bytes in place of
    // 6144 for YUY2, 4607 in place of 4608 for NV12.
    items[1].data.resize(items[1].data.size() - 1);
    RunResult r = RunGraph(f, Source(*subtype, 64, 48, kFrame, items));
    ASSERT_EQ(S_OK, r.run);
    // The end of the stream isn't checked, because the source may give up after the refusal;
    // RunGraph stops waiting in that case.
    EXPECT_EQ(VFW_E_BUFFER_UNDERFLOW, r.lastDeliver);
  }
}

TEST_F(MfEncode, AStopMidStreamReturnsAndLeavesNoObjects) {
  // Stopped once mid-stream, then run to the end.
  CComPtr<IBaseFilter> f = Create();
  {
    // The inner scope makes the runner, sink and source let go of their references before the live
    // objects are counted.
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    CComPtr<vt::ScriptedSource> src(
        Source(MEDIASUBTYPE_YUY2, 320, 240, kFrame, enctest::Script(MEDIASUBTYPE_YUY2, 320, 240, 600, kFrame)));
    ASSERT_EQ(S_OK, runner.Chain({src, f, sink}));
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(S_OK, runner.Run());
      // The sink keeps its samples across both runs, so the second wait is for 605 in total: at
      // least 5 from the first run plus the 600 of a full script. The limit is 20 seconds per
      // round.
      ASSERT_TRUE(sink->WaitForSamples(5 + round * 600, 20000));
      EXPECT_EQ(S_OK, runner.Stop());
    }
    // The first sample after each start, and only that one, is marked.
    const std::vector<vt::ReceivedSample> samples = sink->Samples();
    int marked = 0;
    for (const vt::ReceivedSample& s : samples) marked += (s.flags & AM_SAMPLE_DATADISCONTINUITY) != 0;
    EXPECT_EQ(2, marked);
    EXPECT_TRUE(samples.front().flags & AM_SAMPLE_DATADISCONTINUITY);
  }
  // Drops the test's own reference to the filter; while it is held the count below could not be
  // expected to reach 0.
  f.Release();
  EXPECT_EQ(0, VelkMfRuntimeLiveObjects());
}

}  // namespace
}  // namespace mftest
