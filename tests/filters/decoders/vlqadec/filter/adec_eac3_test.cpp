// The E-AC-3 path: the libavcodec adapter frame by frame, and the filter
// in a graph, against ffmpeg's decode of the same frames.
#include <ksmedia.h>

#include <cstring>

#include "adec_fixture.h"
#include "crc16.h"
#include "eac3_decoder.h"
#include "file_bytes.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"

namespace {

using namespace adectest;
namespace vt = velk::dstest;

struct Stream {
  const char* name;
  std::string path;
  int channels;
};

// One second of 48 kHz E-AC-3: stereo, and 5.1 with a different level on
// every channel so that a swap shows.
const Stream& Stereo() {
  static const Stream s{"2/0",
                        Fixture("eac3_20", "eac3",
                                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
                                "-af 'pan=stereo|c0=c0|c1=0.4*c0' -c:a eac3 -b:a 192k -f eac3"),
                        2};
  return s;
}
const Stream& Surround() {
  static const Stream s{"5.1",
                        Fixture("eac3_51", "eac3",
                                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
                                "-af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.1*c0|c4=0.7*c0|c5=0.2*c0' "
                                "-c:a eac3 -b:a 384k -f eac3"),
                        6};
  return s;
}

std::vector<Bytes> FramesOf(const std::string& path) {
  std::vector<Bytes> frames;
  for (Packet& p : ProbePacketData(path)) frames.push_back(std::move(p.data));
  return frames;
}

// ffmpeg's 16-bit decode of the frames from `first` on (its channel order
// is the mask's: FL FR FC LFE SL SR).
Bytes ReferenceFrom(const std::vector<Bytes>& frames, size_t first, const std::string& tag) {
  Bytes cut;
  for (size_t i = first; i < frames.size(); ++i) cut.insert(cut.end(), frames[i].begin(), frames[i].end());
  const std::string path = velktest::bin_dir() + "/../vlqadec_fixtures/cut_" + tag + "_" +
                           std::to_string(::getpid()) + ".eac3";
  velktest::SaveFileBytes(path, cut);
  Bytes pcm = FfmpegPcm(path, "-f eac3");
  std::remove(path.c_str());
  return pcm;
}

int16_t Sample(const Bytes& pcm, size_t index) {
  int16_t v;
  std::memcpy(&v, pcm.data() + 2 * index, 2);
  return v;
}

// Rewrites the frame's closing CRC word so that the frame checks again.
void FixCrc(Bytes* frame) {
  const uint16_t crc = vlqadec::Crc16(frame->data() + 2, frame->size() - 4);
  (*frame)[frame->size() - 2] = uint8_t(crc >> 8);
  (*frame)[frame->size() - 1] = uint8_t(crc);
}

// The adapter writes coded order (L C R SL SR LFE); ffmpeg the mask's.
TEST(Eac3Adapter, DecodesLikeFfmpegInCodedOrder) {
  for (const Stream* s : {&Stereo(), &Surround()}) {
    SCOPED_TRACE(s->name);
    const auto frames = FramesOf(s->path);
    ASSERT_GT(frames.size(), 20u);
    const Bytes ref = ReferenceFrom(frames, 0, "adapter");
    vlqadec::Eac3Decoder dec;
    ASSERT_TRUE(dec.ok());
    // Mask slot of each coded position.
    const int to_mask[6] = {0, 2, 1, 4, 5, 3};
    Bytes out(vlqadec::kEac3MaxOutput);
    size_t offset = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      std::fill(out.begin(), out.end(), 0xAA);
      const int32_t r = dec.Decode(frames[f].data(), frames[f].size(), out.data());
      ASSERT_EQ(r, s->channels * 6 * 512) << "frame " << f;
      const size_t n = size_t(r) / 2;
      ASSERT_LE(offset + n, ref.size() / 2);
      for (size_t i = 0; i < n; ++i) {
        const size_t c = i % size_t(s->channels);
        const size_t slot = s->channels == 6 ? size_t(to_mask[c]) : c;
        ASSERT_EQ(Sample(out, i), Sample(ref, offset + i - c + slot)) << "frame " << f << " value " << i;
      }
      offset += n;
    }
    EXPECT_EQ(offset * 2, ref.size());
  }
}

TEST(Eac3Adapter, FrameErrorsRepeatTheLastBlock) {
  const auto frames = FramesOf(Surround().path);
  ASSERT_GT(frames.size(), 10u);
  vlqadec::Eac3Decoder dec;
  ASSERT_TRUE(dec.ok());
  Bytes out(vlqadec::kEac3MaxOutput), prev(vlqadec::kEac3MaxOutput);
  // Before any block: silence, and nothing to size the frame by.
  Bytes bad = frames[0];
  bad[bad.size() / 2] ^= 0x40;
  EXPECT_EQ(dec.Decode(bad.data(), bad.size(), out.data()), 1);
  ASSERT_EQ(dec.Decode(frames[1].data(), frames[1].size(), prev.data()), 18432);
  const size_t block = 256 * 6;  // values of one block
  struct Case {
    const char* what;
    Bytes frame;
  };
  std::vector<Case> cases;
  cases.push_back({"a damaged byte", frames[2]});
  cases.back().frame[100] ^= 0x01;
  cases.push_back({"a damaged CRC word", frames[2]});
  cases.back().frame.back() ^= 0xFF;
  cases.push_back({"cut short", Bytes(frames[2].begin(), frames[2].end() - 10)});
  cases.push_back({"a dependent substream", frames[2]});
  cases.back().frame[2] = uint8_t((cases.back().frame[2] & 0x3F) | 0x40);
  FixCrc(&cases.back().frame);
  cases.push_back({"substream 1", frames[2]});
  cases.back().frame[2] |= 0x08;
  FixCrc(&cases.back().frame);
  cases.push_back({"six bytes", Bytes(frames[2].begin(), frames[2].begin() + 6)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(out.begin(), out.end(), 0x55);
    EXPECT_EQ(dec.Decode(c.frame.data(), c.frame.size(), out.data()), 1);
    const auto* last = reinterpret_cast<const int16_t*>(prev.data()) + 5 * block;
    const auto* got = reinterpret_cast<const int16_t*>(out.data());
    for (size_t b = 0; b < 6; ++b) {
      ASSERT_EQ(0, std::memcmp(got + b * block, last, block * 2)) << "block " << b;
    }
  }
  // The next good frame decodes again.
  EXPECT_EQ(dec.Decode(frames[3].data(), frames[3].size(), out.data()), 18432);
}

class Eac3GraphTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqadec")); }
};

std::vector<vt::ScriptItem> FrameItems(const std::vector<Bytes>& frames, REFERENCE_TIME first) {
  std::vector<Packet> packets;
  for (size_t i = 0; i < frames.size(); ++i) packets.push_back({frames[i], int64_t(i) * 2880 + first * 9 / 1000});
  return ItemsOf(packets);
}

// From the probe's entry frame (the second) on, the samples are ffmpeg's
// decode of the same frames, in mask order, one per frame at 32 ms.
TEST_F(Eac3GraphTest, MatchesFfmpegInMaskOrder) {
  for (const Stream* s : {&Stereo(), &Surround()}) {
    SCOPED_TRACE(s->name);
    const auto frames = FramesOf(s->path);
    ASSERT_GT(frames.size(), 20u);
    DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 48000, WORD(s->channels), 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    auto speakers = g.Query<ISpeakerConfig>();
    ASSERT_TRUE(speakers);
    ASSERT_HR(S_OK, speakers->SetSpeakerConfig(0));
    ASSERT_TRUE(g.Play(FrameItems(frames, 5000000)));
    const auto out = g.Samples();
    // The last frame waits for bytes after it.
    ASSERT_EQ(out.size(), frames.size() - 2);
    ASSERT_TRUE(out[0].media_type);
    const WAVEFORMATEX* wf = WaveOf(*out[0].media_type);
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->nChannels, s->channels);
    EXPECT_EQ(wf->nSamplesPerSec, 48000u);
    if (s->channels == 6) {
      ASSERT_EQ(wf->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
      EXPECT_EQ(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf)->dwChannelMask, 0x3Fu);
    } else {
      EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
    }
    Bytes got;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].start, 5000000 + REFERENCE_TIME(i + 1) * 320000) << i;
      EXPECT_EQ(out[i].stop, out[i].start + 320000) << i;
      got.insert(got.end(), out[i].data.begin(), out[i].data.end());
    }
    const Bytes ref = ReferenceFrom(frames, 1, "graph");
    ASSERT_GE(ref.size(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
  }
}

}  // namespace

namespace {

// Damage in the graph: a bad entry frame leaves its sample zero, a bad
// later frame repeats the block before it throughout, and a dependent
// substream frame is neither delivered nor timed.
TEST_F(Eac3GraphTest, DamagedAndDependentFrames) {
  const auto frames = FramesOf(Surround().path);
  ASSERT_GT(frames.size(), 20u);
  std::vector<Bytes> input = frames;
  input[1][200] ^= 0x10;  // the probe's entry frame
  input[8][300] ^= 0x10;
  Bytes dependent = frames[12];
  dependent[2] = uint8_t((dependent[2] & 0x3F) | 0x40);
  FixCrc(&dependent);
  input.insert(input.begin() + 13, dependent);  // after frame 12
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 48000, 6, 0, 18));
  ASSERT_HR(S_OK, g.Connect());
  ASSERT_HR(S_OK, g.Query<ISpeakerConfig>()->SetSpeakerConfig(0));
  // The dependent frame's sample carries no stamp of its own.
  auto items = FrameItems(input, 0);
  for (size_t i = 14; i < items.size(); ++i) items[i].start -= 320000;
  items[13].has_time = false;
  items[13].sync_point = false;
  ASSERT_TRUE(g.Play(items));
  const auto out = g.Samples();
  ASSERT_EQ(out.size(), frames.size() - 2);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].start, REFERENCE_TIME(i + 1) * 320000) << i;
    EXPECT_EQ(out[i].data.size(), 18432u) << i;
  }
  // Sample i holds frame i + 1.
  EXPECT_TRUE(std::all_of(out[0].data.begin(), out[0].data.end(), [](uint8_t b) { return b == 0; }));
  const size_t block = 256 * 6 * 2;
  const uint8_t* last = out[6].data.data() + 5 * block;
  for (size_t b = 0; b < 6; ++b) {
    EXPECT_EQ(0, std::memcmp(out[7].data.data() + b * block, last, block)) << "block " << b;
  }
  // Frames 2..7 decode as ffmpeg decodes the stream from frame 2.
  const Bytes ref = ReferenceFrom(frames, 2, "damaged");
  Bytes got;
  for (size_t i = 1; i < 7; ++i) got.insert(got.end(), out[i].data.begin(), out[i].data.end());
  ASSERT_GE(ref.size(), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
}

}  // namespace
