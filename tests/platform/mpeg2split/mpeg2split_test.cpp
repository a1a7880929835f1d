// The MPEG-2 splitter in filter graphs: File Source (Async.) -> splitter ->
// a recording sink per pin. What the pins carry is checked against
// ffmpeg's own demultiplexing of the same files (`-c copy` elementary
// streams, ffprobe's packet times), and damaged copies must end or fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dvdmedia.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "mpeg2split_fixtures.h"
#include "probe.h"
#include "streams.h"
#include "testing.h"
#include "uuids.h"
#include "velk_comptr.h"

namespace {

namespace vt = velk::dstest;
using velktest::mpeg2split::Fixture;
using velktest::mpeg2split::ReadBytes;
using velktest::mpeg2split::SegmentSink;
using velktest::mpeg2split::SplitterGraph;

const std::vector<const Fixture*>& AllFixtures() {
  static const std::vector<const Fixture*> all = {&velktest::mpeg2split::Vob(), &velktest::mpeg2split::Recorded(),
                                                  &velktest::mpeg2split::Mpeg1()};
  return all;
}

std::vector<uint8_t> Concat(const std::vector<SegmentSink::Sample>& samples) {
  std::vector<uint8_t> out;
  for (const auto& s : samples) out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

class Mpeg2SplitTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkasync"));
    ASSERT_TRUE(velktest::register_module("velkmpeg2split"));
  }
};

// The first media types: MPEG-2 video with its sequence header, MPEG-1
// video as payload, MPEG audio with a wave format.
TEST_F(Mpeg2SplitTest, FirstMediaTypes) {
  for (const Fixture* f : AllFixtures()) {
    SCOPED_TRACE(f->name);
    SplitterGraph g;
    ASSERT_HR(S_OK, g.Open(f->path));
    ASSERT_EQ(2u, g.pins.size());
    CMediaType v = g.FirstType(0), a = g.FirstType(1);
    EXPECT_EQ(MEDIATYPE_Video, *v.Type());
    EXPECT_EQ(u"Video", g.PinName(0));
    EXPECT_EQ(u"Audio", g.PinName(1));
    if (f->mpeg2) {
      ASSERT_EQ(MEDIASUBTYPE_MPEG2_VIDEO, *v.Subtype());
      ASSERT_EQ(FORMAT_MPEG2Video, *v.FormatType());
      ASSERT_GE(v.FormatLength(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 12);
      auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(v.Format());
      ASSERT_EQ(v.FormatLength(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + info->cbSequenceHeader);
      const BYTE* seq = reinterpret_cast<const BYTE*>(info->dwSequenceHeader);
      EXPECT_EQ(0, memcmp(seq, "\x00\x00\x01\xB3", 4));
      // The header and its sequence extension, as they open the stream.
      const std::vector<uint8_t>& es = f->video_es;
      ASSERT_GE(es.size(), info->cbSequenceHeader);
      EXPECT_TRUE(std::search(es.begin(), es.end(), seq, seq + info->cbSequenceHeader) != es.end());
      EXPECT_EQ(f->width, info->hdr.bmiHeader.biWidth);
      EXPECT_EQ(f->height, info->hdr.bmiHeader.biHeight);
      EXPECT_EQ(400000, info->hdr.AvgTimePerFrame);
      EXPECT_EQ(2u, info->dwProfile);  // main
      EXPECT_EQ(2u, info->dwLevel);
    } else {
      ASSERT_EQ(MEDIASUBTYPE_MPEG1Payload, *v.Subtype());
      ASSERT_EQ(FORMAT_MPEGVideo, *v.FormatType());
      auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(v.Format());
      ASSERT_EQ(v.FormatLength(), offsetof(MPEG1VIDEOINFO, bSequenceHeader) + info->cbSequenceHeader);
      EXPECT_EQ(0, memcmp(info->bSequenceHeader, "\x00\x00\x01\xB3", 4));
      EXPECT_EQ(f->width, info->hdr.bmiHeader.biWidth);
      EXPECT_EQ(400000, info->hdr.AvgTimePerFrame);
    }
    EXPECT_EQ(MEDIATYPE_Audio, *a.Type());
    ASSERT_EQ(MEDIASUBTYPE_MPEG2_AUDIO, *a.Subtype());
    ASSERT_EQ(FORMAT_WaveFormatEx, *a.FormatType());
    ASSERT_GE(a.FormatLength(), sizeof(MPEG1WAVEFORMAT));
    auto* w = reinterpret_cast<const MPEG1WAVEFORMAT*>(a.Format());
    EXPECT_EQ(48000u, w->wfx.nSamplesPerSec);
    EXPECT_EQ(2, w->wfx.nChannels);
    EXPECT_EQ(ACM_MPEG_LAYER2, w->fwHeadLayer);
    EXPECT_EQ(w->wfx.cbSize, sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX));
  }
}

// Payloads, put end to end, are ffmpeg's elementary streams byte for
// byte; every stamped sample carries one of ffprobe's packet times less
// the file's start.
TEST_F(Mpeg2SplitTest, PayloadsAndTimesMatchFfmpeg) {
  for (const Fixture* f : AllFixtures()) {
    SCOPED_TRACE(f->name);
    SplitterGraph g;
    ASSERT_HR(S_OK, g.Open(f->path));
    ASSERT_TRUE(g.RunToEnd());
    const auto video = g.sinks[0]->Samples(), audio = g.sinks[1]->Samples();
    EXPECT_TRUE(Concat(video) == f->video_es) << Concat(video).size() << " vs " << f->video_es.size();
    EXPECT_TRUE(Concat(audio) == f->audio_es) << Concat(audio).size() << " vs " << f->audio_es.size();
    const std::vector<std::vector<double>> want = {f->video_times, f->audio_times};
    for (int pin = 0; pin < 2; ++pin) {
      const auto samples = g.sinks[size_t(pin)]->Samples();
      int stamped = 0;
      for (const auto& s : samples) {
        if (!s.timed) continue;
        ++stamped;
        const double t = double(s.start) / 1e7;
        const bool known = std::any_of(want[size_t(pin)].begin(), want[size_t(pin)].end(),
                                       [&](double w) { return std::abs(w - t) < 2e-5; });
        EXPECT_TRUE(known) << "pin " << pin << " time " << t;
        if (!known) break;
      }
      EXPECT_GT(stamped, 0);
      EXPECT_EQ(1, g.sinks[size_t(pin)]->Ends());
    }
    // The earliest time stamp of the file is 0.
    REFERENCE_TIME earliest = MAX_TIME;
    for (const auto* pin : {&video, &audio})
      for (const auto& s : *pin)
        if (s.timed) earliest = std::min(earliest, s.start);
    EXPECT_EQ(0, earliest);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video[0].sync);
    EXPECT_TRUE(video[0].discontinuity);
  }
}

TEST_F(Mpeg2SplitTest, DurationAndCapabilities) {
  const Fixture& f = velktest::mpeg2split::Vob();
  SplitterGraph g;
  ASSERT_HR(S_OK, g.Open(f.path));
  CComQIPtr<IMediaSeeking> seek(g.pins[0]);
  ASSERT_TRUE(seek);
  LONGLONG duration = 0;
  ASSERT_HR(S_OK, seek->GetDuration(&duration));
  EXPECT_NEAR(double(duration), f.seconds * 1e7, 400000.0);
  DWORD caps = 0;
  ASSERT_HR(S_OK, seek->GetCapabilities(&caps));
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  EXPECT_HR(S_OK, seek->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_HR(S_FALSE, seek->IsFormatSupported(&TIME_FORMAT_FRAME));
  // Rates of zero or below leave the rate at 1.
  for (double r : {0.0, -1.0}) {
    EXPECT_HR(S_OK, seek->SetRate(r));
    double got = 0;
    seek->GetRate(&got);
    EXPECT_EQ(1.0, got);
  }
}

// A seek lands on the sequence header at or before the target; the new
// segment starts there, its first video sample is stamped 0 and opens with
// that header, and what follows is the rest of ffmpeg's stream.
TEST_F(Mpeg2SplitTest, SeekStartsAtTheGopBeforeTheTarget) {
  for (const Fixture* f : {&velktest::mpeg2split::Vob(), &velktest::mpeg2split::Recorded()}) {
    SCOPED_TRACE(f->name);
    SplitterGraph g;
    ASSERT_HR(S_OK, g.Open(f->path));
    ASSERT_TRUE(g.RunToEnd());
    for (auto* s : g.sinks) s->Clear();
    CComQIPtr<IMediaSeeking> seek(g.pins[0]);
    LONGLONG target = LONGLONG(f->seconds / 2 * 1e7);
    ASSERT_HR(S_OK, seek->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(g.RunToEnd());
    const auto video = g.sinks[0]->Samples();
    ASSERT_FALSE(video.empty());
    ASSERT_GE(video[0].data.size(), 4u);
    EXPECT_EQ(0, memcmp(video[0].data.data(), "\x00\x00\x01\xB3", 4));
    EXPECT_EQ(0, video[0].start);
    const auto segments = g.sinks[0]->Segments();
    ASSERT_FALSE(segments.empty());
    const LONGLONG at = segments.back().start;
    EXPECT_LE(at, target);
    EXPECT_GT(at, target - LONGLONG(1e7));  // within the GOP before it
    EXPECT_EQ(1.0, segments.back().rate);
    const std::vector<uint8_t> rest = Concat(video);
    ASSERT_LE(rest.size(), f->video_es.size());
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), f->video_es.end() - long(rest.size())));
    // Audio before the segment start is left out.
    const auto audio = g.sinks[1]->Samples();
    ASSERT_FALSE(audio.empty());
    for (const auto& s : audio)
      if (s.timed) {
        EXPECT_GE(s.start, 0);
      }
    // Past the end: the stream ends at once.
    for (auto* s : g.sinks) s->Clear();
    LONGLONG past = LONGLONG(f->seconds * 2e7);
    ASSERT_HR(S_OK, seek->SetPositions(&past, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(g.RunToEnd());
    EXPECT_EQ(0, g.sinks[0]->Count());
  }
}

// At rate 2 the times are halved and the segment carries the rate.
TEST_F(Mpeg2SplitTest, RateDividesTheTimes) {
  const Fixture& f = velktest::mpeg2split::Mpeg1();
  SplitterGraph g;
  ASSERT_HR(S_OK, g.Open(f.path));
  ASSERT_TRUE(g.RunToEnd());
  const auto normal = g.sinks[0]->Samples();
  for (auto* s : g.sinks) s->Clear();
  CComQIPtr<IMediaSeeking> seek(g.pins[1]);
  ASSERT_HR(S_OK, seek->SetRate(2.0));
  ASSERT_TRUE(g.RunToEnd());
  const auto fast = g.sinks[0]->Samples();
  ASSERT_EQ(normal.size(), fast.size());
  for (size_t i = 0; i < normal.size(); ++i) {
    ASSERT_EQ(normal[i].timed, fast[i].timed);
    if (normal[i].timed) {
      EXPECT_EQ(normal[i].start / 2, fast[i].start) << i;
    }
  }
  const auto segments = g.sinks[0]->Segments();
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(2.0, segments.back().rate);
}

// The MPEG decoders of the playback graph take the first types.
TEST_F(Mpeg2SplitTest, MpegDecodersAcceptThePins) {
  const CLSID video_decoder = {0x74F9B1E1, 0x3FB3, 0x42ED, {0x9C, 0xAB, 0x7D, 0x10, 0xB4, 0xA7, 0xE3, 0xD6}};
  const CLSID audio_decoder = {0xE198E473, 0xCB83, 0x4C7E, {0x9D, 0x66, 0x1E, 0x90, 0xDC, 0x6B, 0xAD, 0xA6}};
  if (!velktest::file_exists(velktest::bin_dir() + "/vlqvdec.so") ||
      !velktest::file_exists(velktest::bin_dir() + "/vlqadec.so"))
    GTEST_SKIP() << "the MPEG decoders are not built";
  ASSERT_TRUE(velktest::register_module("vlqvdec"));
  ASSERT_TRUE(velktest::register_module("vlqadec"));
  SplitterGraph g;
  ASSERT_HR(S_OK, g.Open(velktest::mpeg2split::Vob().path, /*sinks=*/false));
  const CLSID* decoders[2] = {&video_decoder, &audio_decoder};
  for (int pin = 0; pin < 2; ++pin) {
    CComPtr<IBaseFilter> dec;
    ASSERT_HR(S_OK, CoCreateInstance(*decoders[pin], nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&dec)));
    ASSERT_HR(S_OK, g.runner.Add(dec, pin ? u"audio decoder" : u"video decoder"));
    EXPECT_HR(S_OK, g.runner.graph()->ConnectDirect(g.pins[size_t(pin)], vt::FindFreePin(dec, PINDIR_INPUT),
                                                    nullptr));
  }
}

// Through the filter graph manager to renderers: the end of the file
// brings EC_COMPLETE, and a second run plays it again.
TEST_F(Mpeg2SplitTest, EndOfStreamCompletesTheGraph) {
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  SplitterGraph g;
  ASSERT_HR(S_OK, g.Open(velktest::mpeg2split::Mpeg1().path, /*sinks=*/false));
  for (size_t pin = 0; pin < g.pins.size(); ++pin) {
    CComPtr<IBaseFilter> null;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&null)));
    // No clock: the null renderers take each sample as it comes.
    ASSERT_HR(S_OK, g.runner.Add(null, pin ? u"null audio" : u"null video"));
    ASSERT_HR(S_OK, g.runner.graph()->ConnectDirect(g.pins[pin], vt::FindFreePin(null, PINDIR_INPUT), nullptr));
  }
  CComQIPtr<IMediaFilter> mf(g.runner.graph());
  ASSERT_HR(S_OK, mf->SetSyncSource(nullptr));
  EXPECT_HR(S_OK, g.runner.RunToEnd(60000));
  EXPECT_HR(S_OK, g.runner.RunToEnd(60000));
  EXPECT_EQ(2, g.runner.completions());
}

// AC-3 and LPCM audio on their own subtypes: AC-3 frames as ffmpeg's -c
// copy gives them, LPCM as the big-endian samples ffmpeg decodes.
TEST_F(Mpeg2SplitTest, Ac3AndLpcmPins) {
  const std::string folder = velktest::bin_dir() + "/../mpeg2split_fixtures";
  struct Case {
    const char* name;
    const char* codec;
    const GUID* subtype;
    WORD tag;
    const char* reference;  // ffmpeg's output options for the audio
  };
  const Case cases[] = {
      {"ac3", "ac3 -b:a 192k", &MEDIASUBTYPE_DOLBY_AC3, WAVE_FORMAT_DOLBY_AC3, "-map 0:a -c copy -f ac3"},
      {"lpcm", "pcm_dvd", &MEDIASUBTYPE_DVD_LPCM_AUDIO, WAVE_FORMAT_PCM, "-map 0:a -f s16be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = velktest::FfmpegFixture(
        folder, std::string("vob_") + c.name, "mpg",
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=f=440:r=48000 -t 2 -c:v mpeg2video -ac 2 -c:a " +
            std::string(c.codec) + " -f vob");
    const std::vector<uint8_t> want = ReadBytes(velktest::FfmpegFixture(
        folder, std::string("vob_") + c.name + "_a", "raw", "-i " + velktest::Quote(path) + " " + c.reference));
    ASSERT_FALSE(want.empty());
    SplitterGraph g;
    ASSERT_HR(S_OK, g.Open(path));
    ASSERT_EQ(2u, g.pins.size());
    CMediaType a = g.FirstType(1);
    EXPECT_EQ(MEDIATYPE_Audio, *a.Type());
    EXPECT_EQ(*c.subtype, *a.Subtype());
    ASSERT_GE(a.FormatLength(), sizeof(WAVEFORMATEX));
    auto* w = reinterpret_cast<const WAVEFORMATEX*>(a.Format());
    EXPECT_EQ(c.tag, w->wFormatTag);
    EXPECT_EQ(48000u, w->nSamplesPerSec);
    EXPECT_EQ(2, w->nChannels);
    ASSERT_TRUE(g.RunToEnd());
    const std::vector<uint8_t> got = Concat(g.sinks[1]->Samples());
    EXPECT_TRUE(got == want) << got.size() << " vs " << want.size();
  }
}

// Not a program stream: the connection fails with a clear code.
TEST_F(Mpeg2SplitTest, RefusesWhatIsNotAProgramStream) {
  const std::string path = root_.path() + "/noise.mpg";
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  velktest::write_file(path, bytes);
  auto refused = [](HRESULT hr) { return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_NO_ACCEPTABLE_TYPES; };
  SplitterGraph g;
  EXPECT_PRED1(refused, g.Open(path));
  EXPECT_TRUE(g.pins.empty());
  velktest::write_file(path, "");
  SplitterGraph empty;
  EXPECT_PRED1(refused, empty.Open(path));
}

// Damaged copies: cut, bytes flipped, headers zeroed. Each either fails to
// connect or plays to its end; nothing crashes or hangs.
TEST_F(Mpeg2SplitTest, DamagedCopiesEndOrFail) {
  for (const Fixture* f : AllFixtures()) {
    const std::vector<uint8_t> good = ReadBytes(f->path);
    struct Damage {
      const char* name;
      std::vector<uint8_t> bytes;
    };
    std::vector<Damage> cases;
    cases.push_back({"cut in half", {good.begin(), good.begin() + long(good.size() / 2 + 7)}});
    cases.push_back({"cut in a header", {good.begin(), good.begin() + 20}});
    std::vector<uint8_t> flipped = good;
    for (size_t i = 5; i < flipped.size(); i += 997) flipped[i] ^= uint8_t(0x5A + i);
    cases.push_back({"bytes flipped", flipped});
    std::vector<uint8_t> lengths = good;
    // Every PES length and header length set to its largest value.
    for (size_t i = 0; i + 9 < lengths.size(); ++i) {
      if (lengths[i] || lengths[i + 1] || lengths[i + 2] != 1 || lengths[i + 3] < 0xBD) continue;
      lengths[i + 4] = lengths[i + 5] = 0xFF;
      if ((lengths[i + 6] & 0xC0) == 0x80) lengths[i + 8] = 0xFF;
    }
    cases.push_back({"lengths at their largest", lengths});
    std::vector<uint8_t> zeroed = good;
    for (size_t i = 0; i + 4 < zeroed.size(); ++i)
      if (!zeroed[i] && !zeroed[i + 1] && zeroed[i + 2] == 1 && zeroed[i + 3] == 0xB3) memset(&zeroed[i + 4], 0, 4);
    cases.push_back({"sequence headers zeroed", zeroed});
    for (const Damage& d : cases) {
      SCOPED_TRACE(std::string(f->name) + ": " + d.name);
      const std::string path = root_.path() + "/damaged.mpg";
      velktest::write_file(path, std::string(d.bytes.begin(), d.bytes.end()));
      SplitterGraph g;
      const HRESULT hr = g.Open(path);
      if (FAILED(hr)) {
        EXPECT_TRUE(g.pins.empty());
        continue;
      }
      EXPECT_TRUE(g.RunToEnd());
      // A seek into the damage ends too.
      CComQIPtr<IMediaSeeking> seek(g.pins[0]);
      LONGLONG t = LONGLONG(f->seconds / 3 * 1e7);
      seek->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      EXPECT_TRUE(g.RunToEnd());
    }
  }
}

// A stop while downstream holds every buffer returns, and so does a seek
// while paused with the sinks blocked.
TEST_F(Mpeg2SplitTest, StopAndSeekReturnWhileDownstreamBlocks) {
  SplitterGraph g;
  ASSERT_HR(S_OK, g.Open(velktest::mpeg2split::Vob().path));
  for (auto* s : g.sinks) s->SetBlock(true);
  CComQIPtr<IMediaControl> mc(g.runner.graph());
  ASSERT_HR(S_OK, g.runner.Run());
  ASSERT_TRUE(g.sinks[0]->WaitBlocked());
  CComQIPtr<IMediaSeeking> seek(g.pins[0]);
  LONGLONG t = 30000000;
  EXPECT_HR(S_OK, g.runner.Pause());
  EXPECT_HR(S_OK, seek->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_TRUE(g.sinks[0]->WaitBlocked());
  EXPECT_HR(S_OK, g.runner.Stop());
}

}  // namespace
