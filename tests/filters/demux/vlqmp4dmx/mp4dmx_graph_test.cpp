// The filter in graphs: reader -> filter -> collecting sinks, each file read
// back by ffprobe and ffmpeg.
#include <dvdmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <map>

#include "digest.h"
#include "evcode.h"
#include "mp4_edit.h"
#include "mp4dmx_fixture.h"
#include "probe.h"
#include "testing.h"
#include "thread_denial.h"
#include "uuids.h"
#include "velk_debugout.h"
#include "velk_mp4_demux.h"

namespace {

using namespace mp4dmxtest;
namespace vt = velk::dstest;
namespace mp4 = velktest::mp4;

constexpr DWORD kWait = 120000;

class Mp4DemuxGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqmp4dmx"));
    ASSERT_TRUE(velktest::register_module("velkasync"));
  }
  std::string Write(const std::string& name, const Bytes& b) {
    const std::string path = root_.path() + "/" + name;
    velktest::write_file(path, std::string(b.begin(), b.end()));
    return path;
  }
};

bool IsVideo(const PinResult& r) { return r.type.majortype == MEDIATYPE_Video; }

const MPEG2VIDEOINFO* VideoInfo(const PinResult& r) {
  return r.type.formattype == FORMAT_MPEG2Video ? reinterpret_cast<const MPEG2VIDEOINFO*>(r.type.pbFormat) : nullptr;
}

// The parameter-set prefix as the first key frame carries it: its units up
// to the first that is no SPS or PPS.
Bytes PrefixOf(const PinResult& r) {
  if (r.type.subtype != MEDIASUBTYPE_H264 || r.samples.empty()) return {};
  Bytes prefix;
  for (const Bytes& u : StartCodeUnits(r.samples[0].data)) {
    const int type = u.empty() ? 0 : (u[0] & 0x1F);
    if (type != 7 && type != 8) break;
    prefix.insert(prefix.end(), {0, 0, 0, 1});
    prefix.insert(prefix.end(), u.begin(), u.end());
  }
  return prefix;
}

// What each pin gave, checked against ffprobe's packets and ffmpeg's
// frame hashes of the same file: counts, data, sync flags, start times
// less one offset common to all pins, one end-of-stream.
void CheckAgainstProbe(const std::string& path, const std::vector<PinResult>& pins, int length_size = 4) {
  std::map<std::string, int> seen;
  bool have_offset = false;
  int64_t offset = 0;
  for (const PinResult& r : pins) {
    const std::string kind = IsVideo(r) ? "v" : "a";
    const std::string stream = kind + ":" + std::to_string(seen[kind]++);
    SCOPED_TRACE(path + " " + stream);
    EXPECT_EQ(1, r.eos);
    const std::vector<ProbedPacket> probed = ProbePts(path, stream);
    ASSERT_EQ(probed.size(), r.samples.size());
    const std::vector<std::string> md5 = PacketMd5(path, stream);
    ASSERT_EQ(md5.size(), r.samples.size());
    const Bytes prefix = PrefixOf(r);
    for (size_t k = 0; k < r.samples.size(); ++k) {
      const auto& s = r.samples[k];
      const Bytes data = IsVideo(r) ? UndoStartCodes(s.data, prefix, length_size) : s.data;
      ASSERT_EQ(md5[k], velktest::md5_hex(data)) << "sample " << k;
      EXPECT_EQ(probed[k].key, (s.flags & AM_SAMPLE_SPLICEPOINT) != 0) << "sample " << k;
      if (!have_offset) {
        offset = probed[k].pts - s.start;
        have_offset = true;
      }
      ASSERT_NEAR(double(probed[k].pts - s.start), double(offset), 1.0) << "sample " << k;
    }
  }
}

TEST_F(Mp4DemuxGraphTest, EachFileAndItsScrambledCopyGiveFfprobesPackets) {
  for (int id = 0; id < kFixtureCount; ++id) {
    const std::string path = FixturePath(FixtureId(id));
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(FixtureInfo(FixtureId(id)).name);
    const Bytes& plain = FixtureBytes(FixtureId(id));
    std::vector<PinResult> first;
    {
      DemuxGraph g;
      // The ordinary H.264 file through the Async Reader, the others from memory.
      ASSERT_HR(S_OK, g.Open(plain, id == kAvcAac ? path : ""));
      ASSERT_TRUE(g.RunToEnd(kWait));
      first = g.Results();
    }
    ASSERT_EQ(2u, first.size());
    CheckAgainstProbe(path, first);
    for (const PinResult& r : first) {
      if (IsVideo(r)) {
        const MPEG2VIDEOINFO* vi = VideoInfo(r);
        ASSERT_TRUE(vi);
        const RECT& rc = vi->hdr.rcSource;
        EXPECT_EQ(0, rc.left);
        EXPECT_EQ(0, rc.top);
        EXPECT_EQ(640, rc.right);
        EXPECT_EQ(360, rc.bottom);
        EXPECT_EQ(333333, vi->hdr.AvgTimePerFrame);
        EXPECT_EQ(16u, vi->hdr.dwPictAspectRatioX);
        EXPECT_EQ(9u, vi->hdr.dwPictAspectRatioY);
        EXPECT_EQ(10, r.allocator.cBuffers);
        EXPECT_EQ(4 << 20, r.allocator.cbBuffer);
      } else {
        EXPECT_EQ(40, r.allocator.cBuffers);
        EXPECT_EQ(10240, r.allocator.cbBuffer);
      }
    }
    // The scrambled copy gives the same bytes at the same times.
    const Bytes scrambled = mp4::Scramble(plain);
    ASSERT_FALSE(scrambled.empty());
    DemuxGraph g;
    ASSERT_HR(S_OK, g.Open(scrambled));
    ASSERT_TRUE(g.RunToEnd(kWait));
    const std::vector<PinResult> second = g.Results();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_TRUE(first[i].type == second[i].type);
      ASSERT_EQ(first[i].samples.size(), second[i].samples.size());
      for (size_t k = 0; k < first[i].samples.size(); ++k) {
        ASSERT_EQ(first[i].samples[k].data, second[i].samples[k].data);
        ASSERT_EQ(first[i].samples[k].start, second[i].samples[k].start);
      }
    }
  }
}

TEST_F(Mp4DemuxGraphTest, PinsAndFormats) {
  struct Case {
    FixtureId id;
    const char16_t* video;
    GUID video_subtype;
    const char16_t* audio;
    GUID audio_subtype;
    WORD tag;
  };
  const Case cases[] = {
      {kAvcAac, u"H264", MEDIASUBTYPE_H264, u"AAC", MEDIASUBTYPE_RAW_AAC1, 0x00FF},
      {kHvc1Aac, u"HEVC", MEDIASUBTYPE_HEVC, u"AAC", MEDIASUBTYPE_RAW_AAC1, 0x00FF},
      {kHev1Ac3, u"HEVC", MEDIASUBTYPE_HEVC, u"Dolby AC3", MEDIASUBTYPE_DOLBY_AC3, 0x2000},
      {kAvcMp3Text, u"H264", MEDIASUBTYPE_H264, u"MP3 Audio", MEDIASUBTYPE_MP3, 0x0055},
  };
  for (const Case& c : cases) {
    const std::string path = FixturePath(c.id);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(FixtureInfo(c.id).name);
    DemuxGraph g;
    ASSERT_HR(S_OK, g.Open(FixtureBytes(c.id)));
    const std::vector<PinResult> pins = g.Results();
    ASSERT_EQ(2u, pins.size());
    EXPECT_EQ(std::u16string(c.video), pins[0].name);
    EXPECT_TRUE(pins[0].type.subtype == c.video_subtype);
    EXPECT_EQ(std::u16string(c.audio), pins[1].name);
    EXPECT_TRUE(pins[1].type.subtype == c.audio_subtype);
    ASSERT_TRUE(pins[1].type.formattype == FORMAT_WaveFormatEx);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(pins[1].type.pbFormat);
    EXPECT_EQ(c.tag, w->wFormatTag);
    EXPECT_EQ(2, w->nChannels);
    if (c.tag == 0x00FF) {
      // The AudioSpecificConfig follows the structure.
      ASSERT_EQ(18u + w->cbSize, pins[1].type.cbFormat);
      ASSERT_GE(w->cbSize, 2);
      EXPECT_EQ(44100u, w->nSamplesPerSec);
      const BYTE* asc = pins[1].type.pbFormat + 18;
      EXPECT_EQ(2, asc[0] >> 3);  // AAC LC
    }
  }
}

// A track of another kind between video and audio keeps its tables to
// itself; the two pins still give every packet.
TEST_F(Mp4DemuxGraphTest, TextTrackLeavesTheOthersAlone) {
  const std::string path = FixturePath(kAvcMp3Text);
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_EQ(3u, velktest::ProbeStreams(path).size());
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(FixtureBytes(kAvcMp3Text)));
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto pins = g.Results();
  ASSERT_EQ(2u, pins.size());
  EXPECT_EQ(300u, pins[0].samples.size());
  EXPECT_EQ(size_t(velktest::CountPackets(path, "a:0")), pins[1].samples.size());
}

// Edited copies: NAL lengths of 2 bytes, 320- and 326-byte filler units
// first (their lengths spell 00 00 01 40 and 00 00 01 46), 64-bit offsets.
TEST_F(Mp4DemuxGraphTest, EditedFilesGiveTheirPackets) {
  struct Case {
    const char* name;
    FixtureId id;
    std::function<Bytes(const Bytes&)> edit;
    int length_size = 4;
  };
  const Case cases[] = {
      {"avc_len2", kAvcAac, [](const Bytes& b) { return mp4::RepackNalLengths(b, 2); }, 2},
      {"hevc_len2", kHvc1Aac, [](const Bytes& b) { return mp4::RepackNalLengths(b, 2); }, 2},
      {"hevc_fill320", kHvc1Aac, [](const Bytes& b) { return mp4::InsertFillers(b, 320, mp4::FillerAt::FirstSample); }},
      {"hevc_fill326", kHvc1Aac, [](const Bytes& b) { return mp4::InsertFillers(b, 326, mp4::FillerAt::EverySample); }},
      {"avc_widened", kAvcAac, [](const Bytes& b) { return mp4::Widen(b); }},
  };
  for (const Case& c : cases) {
    if (FixturePath(c.id).empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(c.name);
    const Bytes edited = c.edit(FixtureBytes(c.id));
    ASSERT_FALSE(edited.empty());
    const std::string path = Write(std::string(c.name) + ".mp4", edited);
    DemuxGraph g;
    ASSERT_HR(S_OK, g.Open(edited));
    ASSERT_TRUE(g.RunToEnd(kWait));
    CheckAgainstProbe(path, g.Results(), c.length_size);
  }
}

bool CarriesSps(const Bytes& sample) {
  const auto units = StartCodeUnits(sample);
  return !units.empty() && !units[0].empty() && (units[0][0] & 0x1F) == 7;
}

// The samples from the last discontinuity on: what came after a seek's flush.
size_t AfterLastDiscontinuity(const PinResult& r) {
  size_t at = 0;
  for (size_t k = 0; k < r.samples.size(); ++k)
    if (r.samples[k].flags & AM_SAMPLE_DATADISCONTINUITY) at = k;
  return at;
}

// With minor version 2 the key frames carry no parameter sets, except the
// first one after a seek.
TEST_F(Mp4DemuxGraphTest, MinorVersionTwoSendsTheSetsAfterASeekOnly) {
  if (FixturePath(kAvcAac).empty()) GTEST_SKIP() << "no ffmpeg";
  const Bytes v2 = mp4::SetMinorVersion(FixtureBytes(kAvcAac), 2);
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(v2));
  g.Sink(0)->SetHold(10);
  ASSERT_HR(S_OK, g.Control()->Pause());
  ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(0)->HeldCount() == 10; }, kWait));
  LONGLONG pos = 55000000;
  // The held buffers go back with the seek's flush; what comes after it is
  // not held.
  g.Sink(0)->SetHold(0);
  ASSERT_HR(S_OK, g.Seeking(0)->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  ASSERT_HR(S_OK, g.Control()->Run());
  ASSERT_TRUE(g.WaitAllEos(kWait));
  const PinResult video = g.Results()[0];
  g.Control()->Stop();
  const size_t v = AfterLastDiscontinuity(video);
  ASSERT_GT(v, 0u);
  ASSERT_TRUE(video.samples[0].flags & AM_SAMPLE_SPLICEPOINT);
  ASSERT_TRUE(video.samples[v].flags & AM_SAMPLE_SPLICEPOINT);
  int keys_after = 0;
  for (size_t k = 0; k < video.samples.size(); ++k) {
    const auto& s = video.samples[k];
    keys_after += k > v && (s.flags & AM_SAMPLE_SPLICEPOINT) ? 1 : 0;
    EXPECT_EQ(k == v, CarriesSps(s.data)) << "sample " << k;
  }
  EXPECT_GT(keys_after, 0);
}

struct SeekCase {
  FixtureId id;
  double target;
};

// A seek from a paused graph with the video sink holding every buffer: the
// flush gives them back, the delivery goes on from the target.
TEST_F(Mp4DemuxGraphTest, SeeksLandOnKeyFrames) {
  const SeekCase cases[] = {{kAvcAac, 2.5},       {kAvcAac, 5.5},       {kAvcAac, 7.5},
                            {kHvc1Aac, 5.5},      {kFragKeyframe, 5.5}, {kFragDuration, 2.5},
                            {kFragDuration, 7.5}, {kNegativeCts, 5.5}};
  for (const SeekCase& c : cases) {
    const std::string path = FixturePath(c.id);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(std::string(FixtureInfo(c.id).name) + " " + std::to_string(c.target));
    const std::vector<ProbedPacket> video = ProbePts(path, "v:0");
    const std::vector<ProbedPacket> audio = ProbePts(path, "a:0");
    // ffprobe's key packet the seek should land on, as an index in file order.
    const int64_t target = int64_t(c.target * 1e7);
    size_t want = video.size();
    for (size_t k = 0; k < video.size(); ++k) {
      if (!video[k].key) continue;
      if (FixtureInfo(c.id).fragmented ? video[k].pts <= target : video[k].pts >= target) {
        if (!FixtureInfo(c.id).fragmented || want == video.size() || video[k].pts > video[want].pts) want = k;
        if (!FixtureInfo(c.id).fragmented) break;
      }
    }
    ASSERT_LT(want, video.size());
    DemuxGraph g;
    ASSERT_HR(S_OK, g.Open(FixtureBytes(c.id)));
    g.Sink(0)->SetHold(10);
    ASSERT_HR(S_OK, g.Control()->Pause());
    ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(0)->HeldCount() == 10; }, kWait));
    // Audio from before the seek has reached its sink, so that the flush
    // shows there too.
    ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(1)->SampleCount() > 0; }, kWait));
    LONGLONG duration = 0;
    LONGLONG pos = target;
    // The held buffers go back with the seek's flush; what comes after it
    // is not held.
    g.Sink(0)->SetHold(0);
    ASSERT_HR(S_OK, g.Seeking(0)->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    ASSERT_HR(S_OK, g.Control()->Run());
    ASSERT_TRUE(g.WaitAllEos(kWait));
    ASSERT_HR(S_OK, g.Seeking(0)->GetDuration(&duration));
    const auto pins = g.Results();
    g.Control()->Stop();
    // The samples after the flush start at the last discontinuity.
    const size_t v = AfterLastDiscontinuity(pins[0]);
    ASSERT_GT(v, 0u);
    EXPECT_EQ(video.size() - want, pins[0].samples.size() - v);
    EXPECT_EQ(0, pins[0].samples[v].start);
    EXPECT_TRUE(pins[0].samples[v].flags & AM_SAMPLE_SPLICEPOINT);
    const size_t a = AfterLastDiscontinuity(pins[1]);
    ASSERT_GT(a, 0u);
    EXPECT_GE(pins[1].samples[a].start, 0);
    EXPECT_LT(pins[1].samples[a].start, 1000000);
    // The audio left goes on to the end.
    size_t audio_after = 0;
    for (const auto& p : audio) audio_after += p.pts - video[want].pts >= pins[1].samples[a].start - 10 ? 1 : 0;
    EXPECT_NEAR(double(audio_after), double(pins[1].samples.size() - a), 1.0);
    // Duration within a frame of ffprobe's.
    EXPECT_NEAR(velktest::FormatDuration(path), double(duration) / 1e7, 1.0 / 30);
  }
}

TEST_F(Mp4DemuxGraphTest, SeekAtTheDurationEndsTheStream) {
  if (FixturePath(kAvcAac).empty()) GTEST_SKIP() << "no ffmpeg";
  for (FixtureId id : {kAvcAac, kFragKeyframe}) {
    DemuxGraph g;
    ASSERT_HR(S_OK, g.Open(FixtureBytes(id)));
    CComQIPtr<IMediaEvent> events(g.Graph());
    ASSERT_HR(S_OK, g.Control()->Run());
    ASSERT_TRUE(g.Sink(0)->WaitForSamples(1, kWait));
    // Before GetDuration: the duration is found first.
    LONGLONG pos = 100000000;
    ASSERT_HR(S_OK, g.Seeking(0)->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    ASSERT_TRUE(g.WaitAllEos(kWait));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool complete = false;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      complete |= code == EC_COMPLETE;
      events->FreeEventParams(code, p1, p2);
    }
    EXPECT_TRUE(complete);
    // One end for the seek, and one before it when the first pass (an
    // unpaced sink takes the small file at once) had already ended.
    for (int i = 0; i < g.OutputCount(); ++i) {
      EXPECT_GE(g.Sink(i)->EndOfStreamCount(), 1);
      EXPECT_LE(g.Sink(i)->EndOfStreamCount(), 2);
    }
  }
}

TEST_F(Mp4DemuxGraphTest, RateTwoHalvesTheStarts) {
  if (FixturePath(kAvcAac).empty()) GTEST_SKIP() << "no ffmpeg";
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(FixtureBytes(kAvcAac)));
  for (double bad : {0.0, -1.0}) {
    ASSERT_HR(S_OK, g.Seeking(0)->SetRate(bad));
    double r = 0;
    g.Seeking(0)->GetRate(&r);
    EXPECT_EQ(1.0, r);
  }
  ASSERT_HR(S_OK, g.Seeking(0)->SetRate(2.0));
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto pins = g.Results();
  DemuxGraph plain;
  ASSERT_HR(S_OK, plain.Open(FixtureBytes(kAvcAac)));
  ASSERT_TRUE(plain.RunToEnd(kWait));
  const auto base = plain.Results();
  ASSERT_EQ(base[0].samples.size(), pins[0].samples.size());
  for (size_t k = 0; k < pins[0].samples.size(); ++k) {
    EXPECT_EQ(base[0].samples[k].start / 2, pins[0].samples[k].start);
    EXPECT_EQ(pins[0].samples[k].start + 1, pins[0].samples[k].stop);
  }
  // The other pin keeps its own rate.
  EXPECT_EQ(base[1].samples.back().start, pins[1].samples.back().start);
}

// A Pause whose delivery thread cannot start fails and leaves the filter
// stopped; the child process of a death test has thread creation denied.
TEST_F(Mp4DemuxGraphTest, PauseFailsWhenItsThreadCannotStart) {
  if (FixturePath(kAvcAac).empty()) GTEST_SKIP() << "no ffmpeg";
  if (!velktest::CanDenyNewThreads()) GTEST_SKIP() << "thread creation cannot be denied here";
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(FixtureBytes(kAvcAac)));
  // Unconnected output pins start no queue threads: the delivery thread
  // is the only one Pause asks for.
  for (int i = 0; i < g.OutputCount(); ++i) {
    CComPtr<IPin> peer;
    ASSERT_HR(S_OK, g.Output(i)->ConnectedTo(&peer));
    ASSERT_HR(S_OK, g.Graph()->Disconnect(peer));
    ASSERT_HR(S_OK, g.Graph()->Disconnect(g.Output(i)));
  }
  IBaseFilter* f = g.Filter();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!velktest::DenyNewThreads()) _exit(2);
        const HRESULT hr = f->Pause();
        FILTER_STATE state = State_Running;
        f->GetState(0, &state);
        _exit(FAILED(hr) && state == State_Stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With threads to be had, the same filter pauses and stops.
  ASSERT_HR(S_OK, f->Pause());
  FILTER_STATE state = State_Stopped;
  ASSERT_HR(S_OK, f->GetState(0, &state));
  EXPECT_EQ(State_Paused, state);
  ASSERT_HR(S_OK, f->Stop());
}

// Stop and seeks while downstream holds every buffer of the video pin.
TEST_F(Mp4DemuxGraphTest, StopAndSeekWithAllBuffersDownstream) {
  if (FixturePath(kFragKeyframe).empty()) GTEST_SKIP() << "no ffmpeg";
  for (FixtureId id : {kAvcAac, kFragKeyframe}) {
    SCOPED_TRACE(FixtureInfo(id).name);
    DemuxGraph g;
    ASSERT_HR(S_OK, g.Open(FixtureBytes(id)));
    g.Sink(0)->SetHold(10);
    ASSERT_HR(S_OK, g.Control()->Run());
    ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(0)->HeldCount() == 10; }, kWait));
    LONGLONG pos = 30000000;
    ASSERT_HR(S_OK, g.Seeking(0)->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(0)->HeldCount() == 10; }, kWait));
    ASSERT_HR(S_OK, g.Control()->Stop());
    g.Sink(0)->SetHold(0);
    g.Sink(0)->ReleaseHeld(10);
    // And the graph plays again after it, from the start.
    for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->Reset();
    ASSERT_TRUE(g.RunToEnd(kWait));
    EXPECT_EQ(300u, g.Results()[0].samples.size());
  }
}

// A file cut inside its media data: the samples past the end are dropped
// and logged, every pin ends.
TEST_F(Mp4DemuxGraphTest, CutFileEndsEveryPin) {
  if (FixturePath(kAvcAac).empty()) GTEST_SKIP() << "no ffmpeg";
  const Bytes cut = mp4::Cut(FixtureBytes(kAvcAac), 0.6);
  VelkDebugOutputCapture(TRUE);
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(cut));
  ASSERT_TRUE(g.RunToEnd(kWait));
  const size_t logged = VelkDebugOutputTake(nullptr, 0);
  VelkDebugOutputCapture(FALSE);
  const auto pins = g.Results();
  ASSERT_EQ(2u, pins.size());
  EXPECT_GT(pins[0].samples.size(), 100u);
  EXPECT_LT(pins[0].samples.size(), 300u);
  for (const auto& p : pins) EXPECT_EQ(1, p.eos);
  EXPECT_GT(logged, 0u);
}

// Files the filter refuses, and hostile ones it plays to a bounded end.
TEST_F(Mp4DemuxGraphTest, DamagedFilesAreRefusedOrEnd) {
  if (FixturePath(kAvcAac).empty()) GTEST_SKIP() << "no ffmpeg";
  {
    DemuxGraph g;
    Bytes junk(4096, 0x5A);
    EXPECT_TRUE(FAILED(g.Open(junk)));
  }
  for (FixtureId id : {kAvcAac, kFragKeyframe}) {
    for (const mp4::Case& c : mp4::HostileCases(FixtureBytes(id))) {
      SCOPED_TRACE(c.name);
      DemuxGraph g;
      const HRESULT hr = g.Open(c.bytes);
      if (FAILED(hr)) continue;  // refused
      EXPECT_TRUE(g.RunToEnd(kWait));
    }
  }
}

}  // namespace

namespace {

// The filter's and pins' small answers, and a reconnection to another file.
TEST_F(Mp4DemuxGraphTest, InterfacesAndReconnection) {
  if (FixturePath(kHvc1Aac).empty()) GTEST_SKIP() << "no ffmpeg";
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(FixtureBytes(kAvcAac)));
  IBaseFilter* f = g.Filter();
  CComPtr<IPin> in;
  ASSERT_HR(S_OK, f->FindPin(u"Input", &in));
  CComQIPtr<IPin> out(g.Output(0));
  // One type per output pin.
  CComPtr<IEnumMediaTypes> types;
  ASSERT_HR(S_OK, out->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* mt[2] = {};
  ULONG got = 0;
  EXPECT_HR(S_FALSE, types->Next(2, mt, &got));
  EXPECT_EQ(1u, got);
  for (ULONG i = 0; i < got; ++i) DeleteMediaType(mt[i]);
  IMediaSeeking* s = g.Seeking(0);
  DWORD caps = 0;
  EXPECT_HR(S_OK, s->GetCapabilities(&caps));
  EXPECT_EQ(0x3Fu, caps);
  EXPECT_HR(S_OK, s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_HR(S_FALSE, s->IsFormatSupported(&TIME_FORMAT_FRAME));
  EXPECT_HR(E_INVALIDARG, s->SetTimeFormat(&TIME_FORMAT_FRAME));
  EXPECT_HR(E_POINTER, s->GetPreroll(nullptr));
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  ASSERT_TRUE(pages);
  CAUUID ids{};
  ASSERT_HR(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(1u, ids.cElems);
  EXPECT_TRUE(ids.pElems[0] == CLSID_VelkMP4DemuxPropertyPage);
  CoTaskMemFree(ids.pElems);
  EXPECT_HR(E_POINTER, pages->GetPages(nullptr));
  // A second Pause starts nothing new and Run keeps it going.
  ASSERT_HR(S_OK, g.Control()->Pause());
  ASSERT_HR(S_OK, g.Control()->Pause());
  ASSERT_HR(S_OK, g.Control()->Run());
  ASSERT_TRUE(g.WaitAllEos(kWait));
  ASSERT_HR(S_OK, g.Control()->Stop());
  EXPECT_EQ(300, g.Sink(0)->SampleCount());
  // Another file: the first file's pins go before the second's come.
  IPin* source_out = nullptr;
  ASSERT_HR(S_OK, in->ConnectedTo(&source_out));
  ASSERT_HR(S_OK, g.Graph()->Disconnect(source_out));
  ASSERT_HR(S_OK, g.Graph()->Disconnect(in));
  source_out->Release();
  CComPtr<IEnumPins> pins;
  f->EnumPins(&pins);
  IPin* p = nullptr;
  int count = 0;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    ++count;
    p->Release();
  }
  EXPECT_EQ(1, count);
  CComPtr<IBaseFilter> second(vt::MemoryReader::Create(FixtureBytes(kHvc1Aac)));
  ASSERT_HR(S_OK, g.Graph()->AddFilter(second, u"second"));
  ASSERT_HR(S_OK, g.Graph()->ConnectDirect(vt::FindFreePin(second, PINDIR_OUTPUT), in, nullptr));
  CComPtr<IPin> hevc;
  EXPECT_HR(S_OK, f->FindPin(u"HEVC", &hevc));
  CComPtr<IPin> h264;
  EXPECT_NE(S_OK, f->FindPin(u"H264", &h264));
  // A video source pin is refused.
  CMediaType video;
  video.SetType(&MEDIATYPE_Video);
  EXPECT_HR(S_FALSE, in->QueryAccept(&video));
}

}  // namespace
