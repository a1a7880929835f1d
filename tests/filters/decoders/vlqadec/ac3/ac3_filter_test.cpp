// The AC-3 core inside the registered filter: 16-bit output interleaved by
// slot, in the stream's own layout (mask order) or downmixed, against
// ffmpeg's float decode scaled by the core's gain.
#include <gtest/gtest.h>

#include <cstring>

#include "ac3_fixture.h"
#include "adec_fixture.h"

namespace ac3test {
namespace {

constexpr double kScale = 0.5 * 4.5 * 32767.0;

// Interleaved 16-bit samples of every output sample, joined.
std::vector<double> Decode(const std::string& path, int32_t speakers, int channels_in, int* channels_out) {
  const auto packets = adectest::ProbePacketData(path);
  adectest::DecoderGraph g(adectest::InputType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 48000, WORD(channels_in), 0, 18));
  EXPECT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.Query<ISpeakerConfig>()->SetSpeakerConfig(speakers), S_OK);
  std::vector<adectest::Packet> timed = packets;
  for (size_t i = 0; i < timed.size(); ++i) timed[i].pts = int64_t(i) * 2880;
  EXPECT_TRUE(g.Play(adectest::ItemsOf(timed)));
  const auto out = g.Samples();
  std::vector<double> pcm;
  *channels_out = 0;
  if (out.empty() || !out[0].media_type) return pcm;
  *channels_out = adectest::WaveOf(*out[0].media_type)->nChannels;
  for (const auto& s : out) {
    std::vector<int16_t> v(s.data.size() / 2);
    std::memcpy(v.data(), s.data.data(), v.size() * 2);
    pcm.insert(pcm.end(), v.begin(), v.end());
  }
  return pcm;
}

TEST(Ac3InFilter, FiveOneInItsOwnLayoutMatchesFfmpeg) {
  Stream s;
  s.layout = "5.1";
  s.kbps = 448;
  s.freqs = {1000, 1500, 2000, 60, 2500, 3000};
  const std::string path = StreamPath(s);
  int channels = 0;
  const std::vector<float> ref = FfmpegDecode(path, &channels);
  ASSERT_EQ(channels, 6);
  std::vector<double> scaled(ref.begin(), ref.end());
  for (double& v : scaled) v *= kScale;
  int out_channels = 0;
  const std::vector<double> ours = Decode(path, VLQ_ADEC_SPEAKER_AUTO, 6, &out_channels);
  ASSERT_EQ(out_channels, 6);
  ASSERT_GE(ours.size(), 6u * 1536 * 20);
  // FL FR FC, then LFE (which also carries the lowest bins), BL BR.
  for (int ch : {0, 1, 2, 4, 5}) EXPECT_GE(SnrDb(ours, scaled, 6, ch, 1536), 60.0) << "channel " << ch;
}

TEST(Ac3InFilter, StereoSpeakersDownmixTheFiveOneStream) {
  Stream s;
  s.layout = "5.1";
  s.kbps = 448;
  s.amplitude = 0.05;
  s.freqs = {1000, 1500, 2000, 0, 2500, 3000};
  s.extra = "-center_mixlev 0.595 -surround_mixlev 0.5";
  const std::string path = StreamPath(s);
  int channels = 0;
  const std::vector<float> ref = FfmpegDecode(path, &channels);
  ASSERT_EQ(channels, 6);
  // L + c C + s SL (+ LFE, silent here) with the stream's levels.
  std::vector<double> stereo;
  for (size_t i = 0; i + 6 <= ref.size(); i += 6) {
    stereo.push_back(kScale * (ref[i] + 0.5946035575013605 * ref[i + 2] + 0.5 * ref[i + 4]));
    stereo.push_back(kScale * (ref[i + 1] + 0.5946035575013605 * ref[i + 2] + 0.5 * ref[i + 5]));
  }
  int out_channels = 0;
  const std::vector<double> ours = Decode(path, VLQ_ADEC_SPEAKER_STEREO, 6, &out_channels);
  ASSERT_EQ(out_channels, 2);
  for (int ch = 0; ch < 2; ++ch) EXPECT_GE(SnrDb(ours, stereo, 2, ch, 1536), 55.0) << "channel " << ch;
}

}  // namespace
}  // namespace ac3test
