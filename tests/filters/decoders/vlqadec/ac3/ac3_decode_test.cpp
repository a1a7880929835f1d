// Decodes of ffmpeg-made AC-3 streams in their own layout, against ffmpeg's
// float decoder scaled by the core's gain (half-amplitude transforms, 4.5,
// 16-bit full scale).
#include <gtest/gtest.h>

#include <cmath>


#include "ac3_fixture.h"
#include "file_bytes.h"

namespace ac3test {
namespace {

constexpr double kScale = 0.5 * 4.5 * 32767.0;

Stream Tone(const char* layout, int rate, int kbps, const std::string& extra = "") {
  Stream s;
  s.layout = layout;
  s.rate = rate;
  s.kbps = kbps;
  s.extra = extra;
  // The LFE tone lies below the lowest bins of the others.
  if (s.layout == "5.1") s.freqs = {1000, 1500, 2000, 60, 2500, 3000};
  return s;
}

struct NativeCase {
  Stream stream;
  int mode;
};

class NativeDecode : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeDecode, MatchesFfmpegPerChannel) {
  const NativeCase& c = GetParam();
  const std::string path = StreamPath(c.stream);
  int channels = 0;
  const std::vector<float> ref = FfmpegDecode(path, &channels);
  ASSERT_FALSE(ref.empty());
  ASSERT_EQ(channels, ModeChannels(c.mode));
  Collector dec(OutputLayoutOf(c.mode));
  const Bytes bytes = velktest::LoadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  DecodeAll(&dec, bytes);
  EXPECT_EQ(dec.StreamInfo().layout.mode, c.mode);
  EXPECT_EQ(dec.StreamInfo().sample_rate, c.stream.rate);
  const size_t frames = SplitFrames(bytes).size();
  ASSERT_EQ(dec.slots[0].size(), frames * 1536);
  std::vector<double> scaled(ref.begin(), ref.end());
  for (double& v : scaled) v *= kScale;
  const std::vector<double> ours = dec.Interleaved();
  for (int ch = 0; ch < channels; ++ch) {
    // LFE also carries the lowest bins of every channel; it has its own case.
    if ((c.mode & 8) && ch == 3) continue;
    EXPECT_GE(SnrDb(ours, scaled, channels, ch, 1536), 60.0) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NativeDecode,
    ::testing::Values(NativeCase{Tone("mono", 48000, 96), 1}, NativeCase{Tone("stereo", 48000, 192), 2},
                      NativeCase{Tone("5.0", 48000, 448), 7}, NativeCase{Tone("5.1", 48000, 448), 15},
                      NativeCase{Tone("stereo", 44100, 256), 2}, NativeCase{Tone("5.1", 32000, 640), 15},
                      NativeCase{Tone("5.1", 44100, 384), 15},
                      NativeCase{Tone("stereo", 48000, 96, "-channel_coupling 1"), 2},
                      NativeCase{Tone("5.1", 48000, 256, "-channel_coupling 1 -cpl_start_band 1"), 15},
                      NativeCase{Tone("quad", 48000, 320, "-center_mixlev 0.5 -surround_mixlev 0.5"), 6}),
    [](const ::testing::TestParamInfo<NativeCase>& i) {
      std::string layout = i.param.stream.layout;
      for (char& ch : layout)
        if (ch == '.') ch = '_';
      return layout + "_" + std::to_string(i.param.stream.rate) + "_" + std::to_string(i.param.stream.kbps) +
             (i.param.stream.extra.empty() ? "" : "_" + std::to_string(i.index));
    });

// The LFE channel where the others carry nothing: the core adds the four
// lowest bins of every channel into it.
TEST(NativeDecodeLfe, MatchesFfmpegWhereOthersAreSilent) {
  Stream s = Tone("5.1", 48000, 448);
  s.freqs = {0, 0, 0, 60, 0, 0};
  const std::string path = StreamPath(s);
  int channels = 0;
  const std::vector<float> ref = FfmpegDecode(path, &channels);
  ASSERT_EQ(channels, 6);
  std::vector<double> scaled(ref.begin(), ref.end());
  for (double& v : scaled) v *= kScale;
  Collector dec(OutputLayoutOf(15));
  DecodeAll(&dec, velktest::LoadFileBytes(path));
  EXPECT_GE(SnrDb(dec.Interleaved(), scaled, 6, 3, 1536), 60.0);
}

// A 1/0 stream decoded to 5.1 gets an LFE channel made of the four lowest
// bins of its centre: a low tone passes, a high one does not.
TEST(NativeDecodeLfe, MonoToFiveOneMakesLfeFromTheLowestBins) {
  for (double f : {100.0, 3000.0}) {
    Stream s = Tone("mono", 48000, 96);
    s.freqs = {f};
    Collector dec(OutputLayoutOf(15));
    DecodeAll(&dec, StreamBytes(s));
    const std::vector<double>& centre = dec.slots[2];
    const std::vector<double>& lfe = dec.slots[3];
    double c2 = 0, l2 = 0, diff2 = 0;
    for (size_t i = 1536; i < centre.size(); ++i) {
      c2 += centre[i] * centre[i];
      l2 += lfe[i] * lfe[i];
      diff2 += (lfe[i] - centre[i]) * (lfe[i] - centre[i]);
    }
    ASSERT_GT(c2, 0.0);
    if (f < 200) {
      EXPECT_GT(10 * std::log10(c2 / diff2), 20.0);
    }
    else EXPECT_LT(10 * std::log10(l2 / c2), -40.0);
  }
}

}  // namespace
}  // namespace ac3test
