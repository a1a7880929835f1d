// The receive loop in graphs: the packets and times ffprobe lists for
// ffmpeg-made program streams, one sample per frame, through the
// registered filter into a collecting sink.
#include <algorithm>
#include <random>

#include "adec_fixture.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"

namespace {

using namespace adectest;
namespace vt = velk::dstest;

constexpr REFERENCE_TIME kFrame = 240000;  // 1152 samples at 48 kHz

const std::vector<Packet>& Mp2At(int kbps) {
  static std::vector<Packet> p128, p384;
  std::vector<Packet>& p = kbps == 128 ? p128 : p384;
  if (p.empty()) {
    p = ProbePacketData(Fixture("mp2_" + std::to_string(kbps) + "k", "mpg",
                                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a mp2 -b:a " +
                                    std::to_string(kbps) + "k -f vob"));
  }
  return p;
}

// 128 kbit/s frames, then 384 kbit/s ones, in one program stream.
const std::vector<Packet>& Mp2Rise() {
  static const std::vector<Packet> p = [] {
    const std::string a = Fixture("rise_a", "mp2",
                                  "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -ac 2 -c:a mp2 -b:a 128k "
                                  "-f mp2");
    const std::string b = Fixture("rise_b", "mp2",
                                  "-f lavfi -i sine=frequency=660:sample_rate=48000 -t 0.5 -ac 2 -c:a mp2 -b:a 384k "
                                  "-f mp2");
    return ProbePacketData(Fixture("rise", "mpg", "-i " + velktest::Quote("concat:" + a + "|" + b) +
                                                      " -c:a copy -f vob"));
  }();
  return p;
}

class AdecGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqadec")); }
  std::vector<vt::ReceivedSample> Run(const std::vector<vt::ScriptItem>& items,
                                      const GUID& subtype = MEDIASUBTYPE_MPEG2_AUDIO) {
    DecoderGraph g(InputType(MEDIATYPE_Audio, subtype, 48000, 2, ACM_MPEG_LAYER2, 40));
    EXPECT_HR(S_OK, g.Connect());
    EXPECT_TRUE(g.Play(items));
    return g.Samples();
  }
};

bool Silent(const vt::ReceivedSample& s) {
  return std::all_of(s.data.begin(), s.data.end(), [](uint8_t b) { return b == 0; });
}

// Start-time steps between consecutive samples.
std::vector<REFERENCE_TIME> Steps(const std::vector<vt::ReceivedSample>& out) {
  std::vector<REFERENCE_TIME> d;
  for (size_t i = 1; i < out.size(); ++i) d.push_back(out[i].start - out[i - 1].start);
  return d;
}

TEST_F(AdecGraphTest, TimesContiguousFromTheFirstPts) {
  const auto& packets = Mp2At(128);
  ASSERT_GT(packets.size(), 30u);
  ASSERT_EQ(packets[0].data.size(), 384u);
  const auto out = Run(ItemsOf(packets));
  // Every frame but the last, which waits for the bytes after it.
  ASSERT_EQ(out.size(), packets.size() - 1);
  const REFERENCE_TIME first = Ticks(packets[0].pts);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].start, first + REFERENCE_TIME(i) * kFrame) << i;
    EXPECT_EQ(out[i].stop, out[i].start + kFrame) << i;
    EXPECT_EQ(out[i].data.size(), 4608u) << i;
    EXPECT_NE(out[i].flags & AM_SAMPLE_SPLICEPOINT, 0u);
    EXPECT_EQ(bool(out[i].flags & AM_SAMPLE_DATADISCONTINUITY), i == 0) << i;
    EXPECT_EQ(out[i].media_type.has_value(), i == 0) << i;
  }
  // The first sample carries the decoded format: 16-bit stereo at 48 kHz.
  ASSERT_TRUE(out[0].media_type);
  const WAVEFORMATEX* wf = WaveOf(*out[0].media_type);
  ASSERT_TRUE(wf);
  EXPECT_EQ(wf->nChannels, 2);
  EXPECT_EQ(wf->nSamplesPerSec, 48000u);
  EXPECT_EQ(wf->wBitsPerSample, 16);
  EXPECT_EQ(wf->nBlockAlign, 4);
  // The samples are the frames' decode, within one step of ffmpeg's.
  const Bytes ref = FfmpegPcm(Fixture("mp2_128k", "mpg",
                                      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a mp2 -b:a 128k "
                                      "-f vob"),
                              "-c:a mp2float");
  ASSERT_GE(ref.size(), out.size() * 4608);
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    for (size_t k = 0; k + 1 < out[i].data.size(); k += 2) {
      const int16_t a = int16_t(out[i].data[k] | (out[i].data[k + 1] << 8));
      const int16_t b = int16_t(ref[i * 4608 + k] | (ref[i * 4608 + k + 1] << 8));
      worst = std::max(worst, std::abs(a - b));
    }
  }
  EXPECT_LE(worst, 1);
}

// Stamps shifted from packet `from` on (or on that one packet only).
struct StampCase {
  const char* what;
  REFERENCE_TIME shift;
  bool only_one;
  bool non_sync;  // the shifted samples are no sync points
  int jump_at;    // output index that starts late by the shift; -1 none
};

TEST_F(AdecGraphTest, StampsMoveTheClockOnlyWhenStablyOff) {
  const auto& packets = Mp2At(128);
  ASSERT_GT(packets.size(), 30u);
  const size_t from = 10;
  const StampCase cases[] = {
      {"1 ms late from then on", 10000, false, false, -1},
      {"1 ms early from then on", -10000, false, false, -1},
      {"5 ms late from then on", 50000, false, false, int(from) + 2},
      {"5 ms late once", 50000, true, false, -1},
      {"5 ms late on samples that are no sync points", 50000, false, true, -1},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = ItemsOf(packets);
    for (size_t i = from; i < items.size() && (!c.only_one || i == from); ++i) {
      items[i].start += c.shift;
      if (c.non_sync) items[i].sync_point = false;
    }
    const auto out = Run(items);
    ASSERT_EQ(out.size(), packets.size() - 1);
    const auto steps = Steps(out);
    for (size_t i = 0; i < steps.size(); ++i) {
      const REFERENCE_TIME want = int(i) + 1 == c.jump_at ? kFrame + c.shift : kFrame;
      EXPECT_EQ(steps[i], want) << "step to " << i + 1;
    }
  }
}

TEST_F(AdecGraphTest, FiveLostWindowsGiveFourSilencesThenAProbe) {
  const auto& packets = Mp2At(128);
  ASSERT_GT(packets.size(), 30u);
  auto items = ItemsOf(packets);
  // Eight frames' worth of bytes without a sync word.
  const size_t from = 10, count = 8;
  for (size_t i = from; i < from + count; ++i) std::fill(items[i].data.begin(), items[i].data.end(), 0x00);
  const auto out = Run(items);
  size_t first_silent = out.size(), silent = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!Silent(out[i])) continue;
    if (first_silent == out.size()) first_silent = i;
    ++silent;
  }
  ASSERT_EQ(silent, 4u);
  ASSERT_LT(first_silent + 4, out.size());
  for (size_t i = first_silent; i < first_silent + 4; ++i) {
    EXPECT_TRUE(Silent(out[i])) << i;
    EXPECT_EQ(out[i].flags & AM_SAMPLE_DATADISCONTINUITY, 0u) << i;
  }
  // The silences keep the clock's pace; after the probe the stream starts
  // again, flagged, at the time of its entry frame.
  for (size_t i = 1; i < first_silent + 4; ++i) EXPECT_EQ(out[i].start - out[i - 1].start, kFrame) << i;
  const auto& next = out[first_silent + 4];
  EXPECT_NE(next.flags & AM_SAMPLE_DATADISCONTINUITY, 0u);
  EXPECT_EQ(next.start, Ticks(packets[from + count].pts));
  for (size_t i = first_silent + 5; i < out.size(); ++i) EXPECT_EQ(out[i].start - out[i - 1].start, kFrame) << i;
  EXPECT_EQ(out.back().start, Ticks(packets[packets.size() - 2].pts));
}

TEST_F(AdecGraphTest, BitRateRiseLosesNoFrame) {
  const auto& packets = Mp2Rise();
  ASSERT_GT(packets.size(), 30u);
  const auto out = Run(ItemsOf(packets));
  ASSERT_EQ(out.size(), packets.size() - 1);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].start, Ticks(packets[i].pts)) << i;
    EXPECT_FALSE(Silent(out[i])) << i;
    EXPECT_EQ(out[i].data.size(), 4608u) << i;
  }
}

// A sample larger than the input buffer: all its frames come out, timed
// from its stamp.
TEST_F(AdecGraphTest, OversizedSampleIsTakenInPieces) {
  const auto& packets = Mp2At(384);
  ASSERT_GT(packets.size(), 30u);
  vt::ScriptItem big;
  big.sync_point = true;
  big.start = Ticks(packets[0].pts);
  size_t frames = 0;
  while (big.data.size() < 300000) {
    for (const Packet& p : packets) {
      big.data.insert(big.data.end(), p.data.begin(), p.data.end());
      ++frames;
    }
  }
  const auto out = Run({big});
  ASSERT_EQ(out.size(), frames - 1);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].start, big.start + REFERENCE_TIME(i) * kFrame) << i;
}

// Damaged input in every shape: no crash, no hang, and the times never go
// back.
TEST_F(AdecGraphTest, BadInputKeepsTimesRising) {
  const auto& packets = Mp2At(128);
  ASSERT_GT(packets.size(), 30u);
  std::mt19937 rng(67);
  std::vector<std::vector<vt::ScriptItem>> scripts;
  {
    std::vector<vt::ScriptItem> random(40);
    REFERENCE_TIME t = 0;
    for (auto& it : random) {
      it.data.resize(rng() % 3000);
      for (auto& b : it.data) b = uint8_t(rng());
      it.sync_point = rng() & 1;
      it.start = t += 240000;
    }
    scripts.push_back(random);
  }
  {
    auto truncated = ItemsOf(packets);
    for (auto& it : truncated) it.data.resize(it.data.size() / 2);
    scripts.push_back(truncated);
  }
  {
    auto flags = ItemsOf(packets);
    for (size_t i = 0; i < flags.size(); ++i) {
      flags[i].sync_point = i & 1;
      flags[i].discontinuity = i & 2;
      flags[i].preroll = i & 4;
      flags[i].has_time = !(i & 8);
      if (i % 7 == 3) flags[i].data.clear();
    }
    scripts.push_back(flags);
  }
  {
    std::vector<vt::ScriptItem> mixed;
    vt::ScriptItem huge;
    huge.data.resize(300000);
    for (auto& b : huge.data) b = uint8_t(rng());
    huge.sync_point = true;
    mixed.push_back(huge);
    mixed.push_back(vt::ScriptItem{});
    for (auto it : ItemsOf(packets)) {
      it.start += 10000000;
      mixed.push_back(it);
    }
    scripts.push_back(mixed);
  }
  for (size_t s = 0; s < scripts.size(); ++s) {
    SCOPED_TRACE(s);
    const auto out = Run(scripts[s]);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].start, out[i - 1].start) << i;
  }
}

// DVD packs of AC-3: the first 32 bytes of each 2048-byte sample are the
// pack's own and never reach the stream.
TEST_F(AdecGraphTest, DvdPacksLoseTheirHeads) {
  const std::string path = Fixture("ac3_192k", "ac3",
                                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a ac3 -b:a 192k "
                                   "-f ac3");
  const Bytes stream = [&] {
    Bytes b;
    for (const Packet& p : ProbePacketData(path)) b.insert(b.end(), p.data.begin(), p.data.end());
    return b;
  }();
  ASSERT_GT(stream.size(), 20000u);
  std::vector<vt::ScriptItem> packs;
  for (size_t pos = 0; pos + 2016 <= stream.size(); pos += 2016) {
    vt::ScriptItem it;
    it.data.assign(32, 0x0B);
    for (size_t k = 1; k < 32; k += 2) it.data[k] = 0x77;  // sync words the stream must not see
    it.data.insert(it.data.end(), stream.begin() + ptrdiff_t(pos), stream.begin() + ptrdiff_t(pos + 2016));
    it.has_time = false;
    packs.push_back(it);
  }
  packs[0].has_time = true;
  packs[0].sync_point = true;
  const size_t frames = packs.size() * 2016 / 768;
  for (const GUID* major : {&MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIATYPE_Audio}) {
    const bool dvd = *major == MEDIATYPE_DVD_ENCRYPTED_PACK;
    SCOPED_TRACE(dvd ? "DVD packs" : "audio");
    DecoderGraph g(InputType(*major, MEDIASUBTYPE_DOLBY_AC3, 48000, 2, 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    ASSERT_TRUE(g.Play(packs));
    const auto out = g.Samples();
    if (!dvd) {
      // The heads break the frames up: silences stand in for lost windows.
      EXPECT_GT(out.size(), frames);
      continue;
    }
    // One sample per whole frame (the last may wait for more bytes), at
    // 32 ms, flagged once.
    EXPECT_GE(out.size() + 1, frames);
    EXPECT_LE(out.size(), frames);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].start, REFERENCE_TIME(i) * 320000) << i;
      EXPECT_EQ(bool(out[i].flags & AM_SAMPLE_DATADISCONTINUITY), i == 0) << i;
      EXPECT_EQ(out[i].data.size(), 6144u) << i;
    }
  }
}

}  // namespace

namespace {

// Layer III is recognised but not decoded: silence at its frame times, and
// the graph hears of it once.
TEST_F(AdecGraphTest, LayerThreeIsSilentAndReportedOnce) {
  const auto packets = ProbePacketData(Fixture(
      "mp3_128k", "mpg",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a libmp3lame -b:a 128k -f vob"));
  ASSERT_GT(packets.size(), 20u);
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 18));
  ASSERT_HR(S_OK, g.Connect());
  g.Source()->SetScript(ItemsOf(packets));
  CComQIPtr<IMediaEvent> events(g.Runner().graph());
  ASSERT_TRUE(events);
  ASSERT_HR(S_OK, g.Runner().Run());
  ASSERT_TRUE(g.Sink()->WaitForEndOfStream(60000));
  int reported = 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_STREAM_ERROR_STILLPLAYING) ++reported;
    events->FreeEventParams(code, p1, p2);
  }
  ASSERT_HR(S_OK, g.Runner().Stop());
  EXPECT_EQ(reported, 1);
  const auto out = g.Samples();
  ASSERT_GE(out.size() + 2, packets.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(Silent(out[i])) << i;
    EXPECT_EQ(out[i].data.size(), 4608u) << i;
    EXPECT_EQ(out[i].start, Ticks(packets[0].pts) + REFERENCE_TIME(i) * kFrame) << i;
  }
}

// A 5.1 AC-3 stream leaves the filter by the speaker configuration: its own
// six channels in mask order, two, or six.
TEST_F(AdecGraphTest, Ac3OutputTypeFollowsTheSpeakers) {
  const auto packets = ProbePacketData(Fixture(
      "ac3_51", "ac3",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 "
      "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a ac3 -b:a 384k -f ac3"));
  ASSERT_GT(packets.size(), 10u);
  struct Case {
    int32_t speakers;
    WORD channels;
    WORD tag;
    DWORD mask;
  };
  const Case cases[] = {
      {VLQ_ADEC_SPEAKER_AUTO, 6, WAVE_FORMAT_EXTENSIBLE, 0x3F},
      {VLQ_ADEC_SPEAKER_STEREO, 2, WAVE_FORMAT_PCM, 0},
      {VLQ_ADEC_SPEAKER_51, 6, WAVE_FORMAT_EXTENSIBLE, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speakers);
    DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 48000, 6, 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    ASSERT_HR(S_OK, g.Query<ISpeakerConfig>()->SetSpeakerConfig(c.speakers));
    std::vector<Packet> timed = packets;
    for (size_t i = 0; i < timed.size(); ++i) timed[i].pts = int64_t(i) * 2880;
    ASSERT_TRUE(g.Play(ItemsOf(timed)));
    const auto out = g.Samples();
    ASSERT_EQ(out.size(), packets.size() - 1);
    ASSERT_TRUE(out[0].media_type);
    const WAVEFORMATEX* wf = WaveOf(*out[0].media_type);
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->nChannels, c.channels);
    EXPECT_EQ(wf->wFormatTag, c.tag);
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf)->dwChannelMask, c.mask);
    }
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].data.size(), size_t(c.channels) * 3072) << i;
      EXPECT_EQ(out[i].start, REFERENCE_TIME(i) * 320000) << i;
    }
  }
}

// Stop returns while the decoder waits for an output buffer: downstream
// holds all twenty.
TEST_F(AdecGraphTest, StopReturnsWhileWaitingForABuffer) {
  const auto& packets = Mp2At(128);
  ASSERT_GT(packets.size(), 30u);
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 18));
  ASSERT_HR(S_OK, g.Connect());
  g.Sink()->SetHold(20);
  g.Source()->SetScript(ItemsOf(packets));
  ASSERT_HR(S_OK, g.Runner().Run());
  ASSERT_TRUE(g.Sink()->WaitForSamples(20, 60000));
  EXPECT_HR(S_OK, g.Runner().Stop());
  EXPECT_EQ(g.Sink()->SampleCount(), 20);
  EXPECT_EQ(g.Sink()->HeldCount(), 0);
}

}  // namespace

namespace {

// A segment at twice the rate halves every frame's duration.
TEST_F(AdecGraphTest, SegmentRateScalesTheFrames) {
  const auto& packets = Mp2At(128);
  ASSERT_GT(packets.size(), 30u);
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 18));
  ASSERT_HR(S_OK, g.Connect());
  CComPtr<IPin> in;
  ASSERT_HR(S_OK, g.Decoder()->FindPin(u"In", &in));
  ASSERT_HR(S_OK, in->NewSegment(0, 1LL << 50, 2.0));
  // Stamps at the stream's own pace: the clock keeps to its halved frames.
  std::vector<vt::ScriptItem> items = ItemsOf(packets);
  for (size_t i = 1; i < items.size(); ++i) items[i].sync_point = false;
  ASSERT_TRUE(g.Play(items));
  const auto out = g.Samples();
  ASSERT_EQ(out.size(), packets.size() - 1);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].start, Ticks(packets[0].pts) + REFERENCE_TIME(i) * kFrame / 2) << i;
    EXPECT_EQ(out[i].stop - out[i].start, kFrame / 2) << i;
  }
}

}  // namespace
