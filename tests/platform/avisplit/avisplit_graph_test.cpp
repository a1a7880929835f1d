// The AVI Splitter in graphs: async reader -> splitter -> collecting sinks
// or null renderers, each file's pins checked against ffmpeg's packets and
// ffprobe's times.
#include <gtest/gtest.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>

#include "avi_test_types.h"
#include "avisplit_fixture.h"
#include "digest.h"
#include "evcode.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"

namespace {

using namespace avisplittest;
namespace vt = velk::dstest;
using velktest::PinResult;

constexpr DWORD kWait = 120000;
// DirectShow times count in units of 100 ns, so 5 s is 50000000 and one frame at 25 fps is 400000.
constexpr LONGLONG kSecond = 10000000;

// Registers the two modules that AviGraph and AddReaderAndSplitter need for the reader and the
// splitter. A failed ASSERT here keeps the test body from running. Tests that need further modules
// register them themselves.
class AviGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::have_tool("ffmpeg"));
    ASSERT_TRUE(velktest::register_module("velkavisplit"));
    ASSERT_TRUE(velktest::register_module("velkasync"));
  }
};

bool IsVideo(const PinResult& r) { return r.type.majortype == MEDIATYPE_Video; }

// The format type is checked before the cast, because pbFormat is only raw bytes. The result
// points into `t` and lasts no longer than it does; any other format gives null, which the caller
// has to check.
const VIDEOINFOHEADER* Vih(const CMediaType& t) {
  return t.formattype == FORMAT_VideoInfo ? reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat) : nullptr;
}

// Each pin against ffmpeg's packets from sample `first` of the file on:
// data, key flags and start times (shifted by `base`, over `rate`).
void CheckPins(const std::string& path, const std::vector<PinResult>& pins, double rate = 1.0) {
  int videos = 0, audios = 0;
  for (const PinResult& r : pins) {
    // ffmpeg's stream specifiers count within a kind, so videos and audios have their own
    // counters. A file with audio on pin 0 and video on pin 1 gives "a:0" and then "v:0".
    const std::string stream = IsVideo(r) ? "v:" + std::to_string(videos++) : "a:" + std::to_string(audios++);
    SCOPED_TRACE(stream);
    EXPECT_EQ(1, r.eos);
    const std::vector<std::string> md5 = PacketMd5(path, stream);
    const std::vector<ProbedPacket> probed = ProbePackets(path, stream);
    // Both counts have to match before the loop, which uses one index for the packets, the probed
    // times and the samples.
    ASSERT_EQ(md5.size(), r.samples.size());
    ASSERT_EQ(probed.size(), r.samples.size());
    for (size_t k = 0; k < r.samples.size(); ++k) {
      const auto& s = r.samples[k];
      ASSERT_EQ(md5[k], velktest::md5_hex(s.data)) << "sample " << k;
      // The tolerance is one 100 ns unit, for rounding in the division. At rate 2, the packet at
      // 1200000 has to start at 600000.
      ASSERT_NEAR(double(probed[k].time) / rate, double(s.start), 1.0) << "sample " << k;
      ASSERT_GT(s.stop, s.start);
      if (IsVideo(r)) {
        // Key flags are compared for video only. A splice point is a sample where decoding can
        // start, so it has to match ffprobe's key flag in both directions.
        EXPECT_EQ(probed[k].key, (s.flags & AM_SAMPLE_SPLICEPOINT) != 0) << "sample " << k;
      }
    }
  }
}

struct FileCase {
  FixtureId id;
  GUID video;
  WORD audio_tag;
};

// Indexed by FixtureId, so the order has to follow the enum. The names also become test name
// suffixes, which GoogleTest limits to letters, digits and underscores.
const char* const kFixtureNames[] = {"raw_pcm", "mjpeg_pcm", "x264_mp3", "audio_first"};
// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the struct as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << kFixtureNames[c.id]; }

class AviFileTest : public AviGraphTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(AviFileTest, PinsGiveFfmpegsPacketsAtFfprobesTimes) {
  const FileCase c = GetParam();
  const std::string path = FixturePath(c.id);
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  ASSERT_EQ(2, g.OutputCount());
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.Seeking(0)->GetDuration(&duration));
  // The duration may be off by one frame, 40 ms, since the audio and video need not end at the
  // same moment.
  EXPECT_NEAR(double(duration), double(10 * kSecond), 400000.0);
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto pins = g.Results();
  ASSERT_TRUE(IsVideo(pins[0]));
  EXPECT_EQ(u"Stream 00", pins[0].name);
  EXPECT_EQ(u"Stream 01", pins[1].name);
  EXPECT_EQ(c.video, pins[0].type.subtype);
  // `vih` points into the media type held by `pins`, so `pins` has to stay alive while it is read.
  const VIDEOINFOHEADER* vih = Vih(pins[0].type);
  ASSERT_NE(nullptr, vih);
  EXPECT_EQ(640, vih->bmiHeader.biWidth);
  EXPECT_EQ(480, vih->bmiHeader.biHeight);
  EXPECT_EQ(400000, vih->AvgTimePerFrame);
  // 10 s at 25 fps make 250 frames, one sample to a frame.
  EXPECT_EQ(250u, pins[0].samples.size());
  ASSERT_EQ(FORMAT_WaveFormatEx, pins[1].type.formattype);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pins[1].type.pbFormat);
  EXPECT_EQ(c.audio_tag, wfx->wFormatTag);
  EXPECT_EQ(48000u, wfx->nSamplesPerSec);
  EXPECT_EQ(2, wfx->nChannels);
  // Wave format tags map to subtypes by replacing the first field of a common base GUID.
  // MEDIASUBTYPE_PCM is that base with tag 1, so setting Data1 to 0x55 gives the MP3 subtype.
  GUID audio = MEDIASUBTYPE_PCM;
  audio.Data1 = c.audio_tag;
  EXPECT_EQ(audio, pins[1].type.subtype);
  CheckPins(path, pins);
}

// The first video sample after a seek, the segment its pin was given,
// and the position the pins report.
void CheckSeekTo5s(AviGraph& g, const std::string& path) {
  const auto pins = g.Results();
  const auto& video = pins[0].samples;
  // The first sample after the seek is the last one marked as a break.
  size_t first = 0;
  for (size_t k = 0; k < video.size(); ++k)
    if (video[k].flags & AM_SAMPLE_DATADISCONTINUITY) first = k;
  // With no samples at all `first` stays 0 and this fails, before video[first] is read below.
  ASSERT_LT(first, video.size());
  const std::vector<std::string> md5 = PacketMd5(path, "v:0");
  ASSERT_EQ(md5.size(), 250u);
  // 5 s at 25 fps is packet 125, counted from 0. Samples from before the seek may come first in
  // the list: with 3 of them, `first` is 3 and the list holds 128, which leaves the 125 packets
  // from 125 to 249.
  EXPECT_EQ(md5[125], velktest::md5_hex(video[first].data));
  // Sample times restart at 0 after the seek; the 5 s offset is carried by the segment's start
  // time, which is checked below.
  EXPECT_EQ(0, video[first].start);
  EXPECT_EQ(125u, video.size() - first);
  auto* in = g.Sink(0)->InputPin();
  EXPECT_EQ(5 * kSecond, in->CurrentStartTime());
  EXPECT_EQ(1.0, in->CurrentRate());
}

// Seeks while paused, when samples may already have reached the sinks. CheckSeekTo5s therefore
// looks for the break in the list instead of expecting the new segment at its start.
TEST_P(AviFileTest, SeekTo5sStartsASegmentAtPacket125) {
  const std::string path = FixturePath(GetParam().id);
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  ASSERT_EQ(S_OK, g.Control()->Pause());
  // As the graph does: once through each pin.
  for (int i = 0; i < g.OutputCount(); ++i) {
    // Set afresh for each pin, as SetPositions takes the time through a pointer.
    LONGLONG t = 5 * kSecond;
    ASSERT_EQ(S_OK, g.Seeking(i)->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr,
                                               AM_SEEKING_NoPositioning));
  }
  ASSERT_EQ(S_OK, g.Control()->Run());
  ASSERT_TRUE(g.WaitAllEos(kWait));
  g.Control()->Stop();
  CheckSeekTo5s(g, path);
}

// The audio-first file is left out because the tests above expect video on pin 0, 640x480 and 250
// frames. Its own test below covers it.
INSTANTIATE_TEST_SUITE_P(Files, AviFileTest,
                         ::testing::Values(FileCase{kRawPcm, MEDIASUBTYPE_YUY2, WAVE_FORMAT_PCM},
                                           FileCase{kMjpegPcm, MEDIASUBTYPE_MJPG, WAVE_FORMAT_PCM},
                                           FileCase{kX264Mp3, MEDIASUBTYPE_H264_FOURCC, 0x55}),
                         [](const auto& info) { return std::string(kFixtureNames[info.param.id]); });

TEST_F(AviGraphTest, SeekWhileStoppedHoldsForTheNextRun) {
  const std::string path = FixturePath(kMjpegPcm);
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  // This is 50100000, between frame 125 at 50000000 and frame 126 at 50400000.
  LONGLONG t = 5 * kSecond + 100000;  // between frames: back to 125
  ASSERT_EQ(S_OK, g.Seeking(0)->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  // The position is the key frame's.
  LONGLONG now = 0;
  // The seek went through pin 0 and the position is read through pin 1, so this also shows that
  // the pins share one position.
  ASSERT_EQ(S_OK, g.Seeking(1)->GetCurrentPosition(&now));
  EXPECT_EQ(5 * kSecond, now);
  ASSERT_TRUE(g.RunToEnd(kWait));
  CheckSeekTo5s(g, path);
}

TEST_F(AviGraphTest, RateTwoHalvesTheTimesAndTheSegmentCarriesIt) {
  const std::string path = FixturePath(kMjpegPcm);
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  // The rate is set on the pins before the run, so that the first segment already carries it.
  for (int i = 0; i < g.OutputCount(); ++i) ASSERT_EQ(S_OK, g.Seeking(i)->SetRate(2.0));
  double rate = 0;
  ASSERT_EQ(S_OK, g.Seeking(1)->GetRate(&rate));
  EXPECT_EQ(2.0, rate);
  ASSERT_TRUE(g.RunToEnd(kWait));
  // The sinks learn the rate from the segment they were given, not from the splitter's seeking
  // interface.
  for (int i = 0; i < g.OutputCount(); ++i) EXPECT_EQ(2.0, g.Sink(i)->InputPin()->CurrentRate());
  CheckPins(path, g.Results(), 2.0);
  // Not a rate: left at what it was.
  EXPECT_EQ(S_OK, g.Seeking(0)->SetRate(0));
  // After SetRate(0) the rate read back is 1.0, not the 2.0 that was set above.
  ASSERT_EQ(S_OK, g.Seeking(0)->GetRate(&rate));
  EXPECT_EQ(1.0, rate);
}

// Seeks to 20 s in a 10 s file, once with streaming under way and once before it has begun. Either
// way the pins still have to send end of stream, or WaitAllEos would time out.
TEST_F(AviGraphTest, SeekPastTheEndEndsEveryPin) {
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "stopped");
    AviGraph g;
    ASSERT_EQ(S_OK, g.Open({}, FixturePath(kMjpegPcm)));
    if (paused) {
      ASSERT_EQ(S_OK, g.Control()->Pause());
      // Waits until a sample has arrived, so that the seek meets a splitter that is already
      // delivering.
      ASSERT_TRUE(g.Sink(0)->WaitForSamples(1, kWait));
    }
    LONGLONG t = 20 * kSecond;
    ASSERT_EQ(S_OK,
              g.Seeking(0)->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    // Counted after the seek, so samples delivered while paused are not taken for new ones. If one
    // had arrived by then, the count still has to be one at the end.
    const int before = g.Sink(0)->SampleCount();
    ASSERT_EQ(S_OK, g.Control()->Run());
    ASSERT_TRUE(g.WaitAllEos(kWait));
    g.Control()->Stop();
    // Nothing more after the seek: not the file's last key frame either.
    EXPECT_EQ(before, g.Sink(0)->SampleCount());
    // The position has to stop at the end of the file, near 10 s, and not show the 20 s asked for.
    // If the call failed, `now` would stay 0 and the check would fail too.
    LONGLONG now = 0;
    g.Seeking(0)->GetCurrentPosition(&now);
    EXPECT_NEAR(double(now), 10.0 * kSecond, 400000.0);
  }
}

TEST_F(AviGraphTest, AudioFirstFilePlaysBothInFileOrder) {
  const std::string path = FixturePath(kAudioFirst);
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  ASSERT_EQ(2, g.OutputCount());
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto pins = g.Results();
  EXPECT_EQ(MEDIATYPE_Audio, pins[0].type.majortype);
  EXPECT_EQ(MEDIATYPE_Video, pins[1].type.majortype);
  // 2 s at 25 fps.
  EXPECT_EQ(50u, pins[1].samples.size());
  // CheckPins numbers the streams by kind, so the order does not matter.
  CheckPins(path, pins);
}

TEST_F(AviGraphTest, NullRenderersCompleteTheGraph) {
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  vt::GraphRunner run;
  ASSERT_TRUE(run.ok());
  CComPtr<IBaseFilter> splitter;
  ASSERT_EQ(S_OK, avisplittest::AddReaderAndSplitter(run, FixturePath(kAudioFirst), splitter));
  for (int i = 0; i < 2; ++i) {
    CComPtr<IPin> out;
    const char16_t* names[] = {u"Stream 00", u"Stream 01"};
    ASSERT_EQ(S_OK, splitter->FindPin(reinterpret_cast<LPCWSTR>(names[i]), &out));
    CComPtr<IBaseFilter> null;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&null)));
    ASSERT_EQ(S_OK, run.Add(null, i ? u"null1" : u"null0"));
    ASSERT_EQ(S_OK, run.graph()->ConnectDirect(out, vt::FindFreePin(null, PINDIR_INPUT), nullptr));
  }
  ASSERT_EQ(S_OK, run.RunToEnd(kWait));
  // Both renderers reach their end, but the graph reports completion once, after the last of them.
  EXPECT_EQ(1, run.completions());
}

// A file of the platform's own AVI Mux (AVI 1.0, idx1 offsets from the
// movi list) plays back chunk for chunk.
TEST_F(AviGraphTest, PlatformAviMuxFilePlaysBackWhatWentIn) {
  for (const char* m : {"velkavidest", "velkwriter"}) ASSERT_TRUE(velktest::register_module(m));
  constexpr int kFrames = 30;
  VIDEOINFOHEADER vih = Yuy2Info(64, 48);
  CMediaType vt_type = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  vt_type.SetFormatType(&FORMAT_VideoInfo);
  vt_type.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  vt_type.SetSampleSize(vih.bmiHeader.biSizeImage);
  WAVEFORMATEX wfx = Pcm48kStereo();
  CMediaType at_type;
  CreateAudioMediaType(&wfx, &at_type, TRUE);
  std::vector<vt::ScriptItem> video, audio;
  for (int f = 0; f < kFrames; ++f) {
    vt::ScriptItem v;
    // Frame f is filled with 7 * f, up to 203 for frame 29, so no two frames are alike and a
    // swapped or repeated chunk shows up in the data comparison.
    v.data.assign(vih.bmiHeader.biSizeImage, BYTE(f * 7));
    v.data[0] = BYTE(f);
    v.start = f * 400000LL;
    v.stop = v.start + 400000;
    v.sync_point = true;
    video.push_back(v);
    vt::ScriptItem a;
    // 40 ms of 48 kHz 16-bit stereo: 1920 sample frames of 4 bytes, the same span as one video
    // frame.
    a.data.assign(7680, BYTE(f));
    a.start = v.start;
    a.stop = v.stop;
    a.sync_point = true;
    audio.push_back(a);
  }
  CComPtr<vt::ScriptedSource> vsrc(vt::ScriptedSource::Create(vt_type, 4, LONG(vih.bmiHeader.biSizeImage)));
  CComPtr<vt::ScriptedSource> asrc(vt::ScriptedSource::Create(at_type, 4, 7680));
  vsrc->SetScript(video);
  asrc->SetScript(audio);
  CComPtr<IBaseFilter> mux, writer;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&mux)));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&writer)));
  const std::string path = root_.path() + "/mux.avi";
  // Widens the path byte by byte, which holds for ASCII paths.
  const std::u16string wide(path.begin(), path.end());
  CComQIPtr<IFileSinkFilter> sink(writer);
  ASSERT_TRUE(sink);
  ASSERT_EQ(S_OK, sink->SetFileName(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr));
  {
    // The inner block ends the recording graph before AviGraph opens the file it wrote.
    vt::GraphRunner run;
    ASSERT_EQ(S_OK, run.Chain({vsrc, mux, writer}));
    // The second chain joins the audio source to the mux that the first chain has already put in
    // the graph.
    ASSERT_EQ(S_OK, run.Chain({asrc, mux}));
    ASSERT_EQ(S_OK, run.RunToEnd(kWait));
  }
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto pins = g.Results();
  ASSERT_EQ(2u, pins.size());
  for (const PinResult& r : pins) {
    // The script is picked by kind, so the test does not depend on which pin carries the video.
    const auto& script = IsVideo(r) ? video : audio;
    // Equal counts mean that the mux and the splitter neither merged nor split a sample, audio
    // included.
    ASSERT_EQ(script.size(), r.samples.size());
    for (size_t k = 0; k < script.size(); ++k) {
      ASSERT_EQ(script[k].data, r.samples[k].data) << k;
      EXPECT_EQ(script[k].start, r.samples[k].start) << k;
    }
  }
}

}  // namespace
