// The NDI sink from its registered module: names, accepted types, what is
// handed to the runtime (its call log) and what the runtime stand-in
// records (read back by ffprobe and ffmpeg).
#include <cstring>
#include <sstream>

#include "pcm_compare.h"
#include "probe.h"
#include "pushed_sink.h"
#include "testing.h"
#include "vlqndisink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A sink with scripted sources for the pins it is given types for. Going
// out of scope releases the filter: the runtime closes the sender's file.
struct Sink : velktest::PushedSink<IVelkNDINetworkSink> {
  Sink() : PushedSink(CLSID_VelkNdiStreamingFilter, u"Velkora NDI Streaming Filter") {}
  IVelkNDINetworkSink* ndi() const { return itf(); }
};

CMediaType VideoType(int width, int height, REFERENCE_TIME duration, const GUID& subtype = MEDIASUBTYPE_YUY2) {
  return velktest::Yuy2Type(width, height, duration, subtype);
}
using velktest::PcmType;

class NdiSinkTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqndisink")); }
  std::string Log() { return velktest::read_file(root_.path() + "/ndi/calls.log"); }
  std::vector<std::string> LogLines(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(Log());
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }
  std::string Recording(const std::string& name) { return root_.path() + "/ndi/" + name + ".nut"; }
};

// A YUY2 frame whose bytes all differ from their neighbours.
Bytes Frame(int width, int height, int seed) {
  Bytes b(size_t(width) * size_t(height) * 2);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + size_t(seed) * 13 + (i >> 9));
  return b;
}

Bytes Swapped(const Bytes& yuy2) {
  Bytes out(yuy2.size());
  for (size_t i = 0; i + 1 < yuy2.size(); i += 2) out[i] = yuy2[i + 1], out[i + 1] = yuy2[i];
  return out;
}

// Interleaved s16 with every value of the range passing through.
Bytes Tone(size_t frames, int channels, int seed) {
  Bytes b(frames * size_t(channels) * 2);
  for (size_t i = 0; i < frames * size_t(channels); ++i) {
    const int16_t v = int16_t(uint16_t(i * 40503u + unsigned(seed)));
    memcpy(&b[2 * i], &v, 2);
  }
  return b;
}

TEST_F(NdiSinkTest, NamesAndGroups) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  IVelkNDINetworkSink* ndi = sink.ndi();
  DWORD length = 7;
  EXPECT_HR(S_FALSE, ndi->GetGroups(nullptr, &length));
  EXPECT_EQ(0u, length);
  EXPECT_HR(S_FALSE, ndi->GetSourceName(nullptr, &length));
  EXPECT_HR(E_POINTER, ndi->GetSourceName(nullptr, nullptr));
  EXPECT_HR(S_OK, ndi->SetSourceName("a"));
  EXPECT_HR(S_OK, ndi->SetSourceName("b"));
  EXPECT_HR(S_OK, ndi->SetSourceName("bc"));
  EXPECT_HR(S_OK, ndi->GetSourceName(nullptr, &length));
  EXPECT_EQ(3u, length);
  // A buffer gets what the caller asks for, never past the terminator.
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  length = 2;
  EXPECT_HR(S_OK, ndi->GetSourceName(buffer, &length));
  EXPECT_EQ(0, memcmp(buffer, "bc#", 3));
  memset(buffer, '#', sizeof buffer);
  length = 8;
  EXPECT_HR(S_OK, ndi->GetSourceName(buffer, &length));
  EXPECT_STREQ("bc", buffer);
  EXPECT_EQ('#', buffer[3]);
  EXPECT_HR(S_OK, ndi->SetGroups("studio"));
  EXPECT_HR(S_OK, ndi->GetGroups(nullptr, &length));
  EXPECT_EQ(7u, length);
  EXPECT_HR(S_OK, ndi->SetGroups(nullptr));
  EXPECT_HR(S_FALSE, ndi->GetGroups(nullptr, &length));
  EXPECT_EQ(0u, length);
}

TEST_F(NdiSinkTest, AcceptsYuy2AndSixteenBitPcmOnly) {
  struct Case {
    const char* what;
    int pin;
    CMediaType mt;
    bool ok;
  };
  CMediaType wrongFormat = PcmType(48000, 2);
  wrongFormat.SetFormatType(&FORMAT_VideoInfo);
  const Case cases[] = {
      {"YUY2", 0, VideoType(64, 36, 400000), true},
      {"RGB24", 0, VideoType(64, 36, 400000, MEDIASUBTYPE_RGB24), false},
      {"PCM 16-bit", 1, PcmType(48000, 2), true},
      {"PCM 16-bit mono", 1, PcmType(44100, 1), true},
      {"PCM 24-bit", 1, PcmType(48000, 2, 24), false},
      {"PCM 8-bit", 1, PcmType(48000, 2, 8), false},
      {"PCM without a wave format", 1, wrongFormat, false},
      {"video on the audio pin", 1, VideoType(64, 36, 400000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    ASSERT_TRUE(sink.ok());
    EXPECT_EQ(c.ok, SUCCEEDED(sink.Connect(c.pin, c.mt)));
  }
}

// The whole path: nothing before the first Run; the sender is named once;
// frames byte-pair swapped at the declared rate and stride; a frame over
// the buffer is cut; audio over a second in one-second pieces at their
// times, exactly s16 / 32768.
TEST_F(NdiSinkTest, SendsWhatArrivesAfterTheFirstRun) {
  constexpr int kW = 64, kH = 36;
  std::vector<Bytes> frames;
  Bytes audio = Tone(120000, 2, 5);  // 2.5 s
  {
    Sink sink;
    ASSERT_TRUE(sink.ok());
    ASSERT_HR(S_OK, sink.ndi()->SetSourceName("Velk NDI Streaming"));
    ASSERT_HR(S_OK, sink.Connect(0, VideoType(kW, kH, 400000)));
    ASSERT_HR(S_OK, sink.Connect(1, PcmType(48000, 2)));
    ASSERT_HR(S_OK, sink.filter()->Pause());
    EXPECT_HR(S_OK, sink.Push(0, Frame(kW, kH, 99), 0, 400000));
    EXPECT_TRUE(LogLines("send_").empty());

    ASSERT_HR(S_OK, sink.filter()->Run(0));
    EXPECT_HR(S_OK, sink.ndi()->SetSourceName("renamed"));
    ASSERT_HR(S_OK, sink.filter()->Pause());
    ASSERT_HR(S_OK, sink.filter()->Run(0));  // keeps its sender and its first name
    for (int i = 0; i < 5; ++i) {
      frames.push_back(Frame(kW, kH, i));
      Bytes pushed = frames.back();
      if (i == 2) pushed.resize(pushed.size() + 1000, 0xEE);  // over the frame: cut
      EXPECT_HR(S_OK, sink.Push(0, pushed, i * 400000LL, (i + 1) * 400000LL));
    }
    EXPECT_HR(S_OK, sink.Push(1, audio, 0, 25000000));
    EXPECT_HR(S_OK, sink.Push(1, Bytes(3, 1), 25000000, 25000001));  // under one sample frame: nothing
  }
  const std::vector<std::string> create = LogLines("send_create");
  ASSERT_EQ(1u, create.size());
  EXPECT_EQ("send_create name=\"Velk NDI Streaming\" groups=(null) clock_video=1 clock_audio=1", create[0]);
  const std::vector<std::string> video = LogLines("send_video");
  ASSERT_EQ(5u, video.size());
  EXPECT_EQ("send_video 64x36 UYVY 2500/100 aspect=1.7778 progressive=1 stride=128 timecode=1600000", video[4]);
  const std::vector<std::string> sent = LogLines("send_audio");
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ("send_audio 48000 Hz 2 ch 48000 samples stride=192000 timecode=0", sent[0]);
  EXPECT_EQ("send_audio 48000 Hz 2 ch 48000 samples stride=192000 timecode=10000000", sent[1]);
  EXPECT_EQ("send_audio 48000 Hz 2 ch 24000 samples stride=96000 timecode=20000000", sent[2]);
  EXPECT_EQ(1u, LogLines("send_destroy").size());
  EXPECT_EQ(1u, LogLines("destroy").size());

  const std::string file = Recording("Velk NDI Streaming");
  const velktest::ProbeFields v = velktest::ProbeStream(file, "v:0");
  EXPECT_EQ("uyvy422", v.at("pix_fmt"));
  EXPECT_EQ("64", v.at("width"));
  EXPECT_EQ("25/1", v.at("avg_frame_rate"));
  const std::string raw = root_.path() + "/video.raw";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(file) + " -map 0:v -f rawvideo " + velktest::Quote(raw)));
  Bytes expected;
  for (const Bytes& f : frames) {
    const Bytes s = Swapped(f);
    expected.insert(expected.end(), s.begin(), s.end());
  }
  const std::string got = velktest::read_file(raw);
  ASSERT_EQ(expected.size(), got.size());
  EXPECT_EQ(0, memcmp(expected.data(), got.data(), got.size()));

  const std::string pcm = root_.path() + "/audio.f32";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(file) + " -map 0:a -f f32le " + velktest::Quote(pcm)));
  const std::string floats = velktest::read_file(pcm);
  ASSERT_EQ(audio.size() * 2, floats.size());
  EXPECT_EQ(0u, velktest::CountUnlikeS16(audio, floats));
}

// Only connected pins get descriptors; a frame duration of 0 keeps 29.97;
// a changed size rebuilds the frame at the new stride.
TEST_F(NdiSinkTest, DescriptorsFollowTheConnections) {
  {
    Sink sink;
    ASSERT_TRUE(sink.ok());
    ASSERT_HR(S_OK, sink.ndi()->SetSourceName("audio only"));
    ASSERT_HR(S_OK, sink.Connect(1, PcmType(44100, 1)));
    ASSERT_HR(S_OK, sink.filter()->Run(0));
    EXPECT_HR(S_OK, sink.Push(1, Tone(441, 1, 1), 0, 100000));
  }
  const std::vector<velktest::ProbeFields> streams = velktest::ProbeStreams(Recording("audio only"));
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ("audio", streams[0].at("codec_type"));
  EXPECT_EQ("44100", streams[0].at("sample_rate"));

  Sink sink;
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Connect(0, VideoType(32, 16, 0)));
  ASSERT_HR(S_OK, sink.filter()->Run(0));
  EXPECT_HR(S_OK, sink.Push(0, Frame(32, 16, 1), 0, 1));
  ASSERT_HR(S_OK, sink.filter()->Stop());
  ASSERT_HR(S_OK, sink.pin(0)->Disconnect());
  ASSERT_HR(S_OK, sink.Connect(0, VideoType(48, 16, 333667)));
  ASSERT_HR(S_OK, sink.filter()->Run(0));
  EXPECT_HR(S_OK, sink.Push(0, Frame(48, 16, 2), 333667, 667334));
  const std::vector<std::string> video = LogLines("send_video");
  ASSERT_EQ(2u, video.size()) << Log();
  EXPECT_EQ("send_video 32x16 UYVY 2997/100 aspect=2.0000 progressive=1 stride=64 timecode=0", video[0]);
  EXPECT_EQ("send_video 48x16 UYVY 2997/100 aspect=3.0000 progressive=1 stride=96 timecode=333667", video[1]);
}

// A runtime that cannot initialise: Run fails and the filter stays where it was.
TEST_F(NdiSinkTest, RuntimeThatCannotInitialise) {
  velktest::write_file(root_.path() + "/platform.ini", "[NDI]\nInitialize=0\n");
  Sink sink;
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Connect(0, VideoType(32, 16, 400000)));
  ASSERT_HR(S_OK, sink.filter()->Pause());
  EXPECT_HR(E_FAIL, sink.filter()->Run(0));
  FILTER_STATE state = State_Stopped;
  EXPECT_HR(S_OK, sink.filter()->GetState(0, &state));
  EXPECT_EQ(State_Paused, state);
  EXPECT_HR(S_OK, sink.Push(0, Frame(32, 16, 1), 0, 1));
  EXPECT_EQ(1u, LogLines("initialize failed").size());
  EXPECT_TRUE(LogLines("send_").empty());
}

}  // namespace
