// The layer I/II decoder over whole streams against mpg123 and ffmpeg,
// sample for sample, and its answers to frames it must not decode.
#include <gtest/gtest.h>

#include <cstring>

#include "core_fixture.h"
#include "mpeg_audio_decoder.h"
#include "stream_probe.h"

namespace {

using adectest::Bytes;
using adectest::Pcm;
using velktest::MpaFrame;

struct RefCase {
  const char* name;
  int layer;
  bool mono;
  std::string (*make)();
};

MpaFrame Shape(int layer, int bitrate_index, int sampling_index, int mode, int mode_extension = 0, int id = 1) {
  MpaFrame f;
  f.layer = layer;
  f.id = id;
  f.bitrate_index = bitrate_index;
  f.sampling_index = sampling_index;
  f.mode = mode;
  f.mode_extension = mode_extension;
  return f;
}

std::string Writer(const char* name, const MpaFrame& shape, unsigned seed) {
  return adectest::WriterStream(name, adectest::RandomFrames(shape, 40, seed));
}

const RefCase kCases[] = {
    {"ffmpeg_48k_384_stereo", 2, false,
     [] { return adectest::FfmpegStream("l2_48k_384", "-c:a mp2 -ar 48000 -ac 2 -b:a 384k -f mp2"); }},
    {"ffmpeg_48k_128_stereo", 2, false,
     [] { return adectest::FfmpegStream("l2_48k_128", "-c:a mp2 -ar 48000 -ac 2 -b:a 128k -f mp2"); }},
    {"ffmpeg_44k_192_stereo", 2, false,
     [] { return adectest::FfmpegStream("l2_44k_192", "-c:a mp2 -ar 44100 -ac 2 -b:a 192k -f mp2"); }},
    {"ffmpeg_32k_64_stereo", 2, false,
     [] { return adectest::FfmpegStream("l2_32k_64", "-c:a mp2 -ar 32000 -ac 2 -b:a 64k -f mp2"); }},
    {"ffmpeg_48k_32_mono", 2, true,
     [] { return adectest::FfmpegStream("l2_48k_32m", "-c:a mp2 -ar 48000 -ac 1 -b:a 32k -f mp2"); }},
    {"ffmpeg_32k_48_mono", 2, true,
     [] { return adectest::FfmpegStream("l2_32k_48m", "-c:a mp2 -ar 32000 -ac 1 -b:a 48k -f mp2"); }},
    {"ffmpeg_44k_96_mono", 2, true,
     [] { return adectest::FfmpegStream("l2_44k_96m", "-c:a mp2 -ar 44100 -ac 1 -b:a 96k -f mp2"); }},
    {"ffmpeg_24k_64_stereo", 2, false,
     [] { return adectest::FfmpegStream("l2_24k_64", "-c:a mp2 -ar 24000 -ac 2 -b:a 64k -f mp2"); }},
    {"ffmpeg_16k_32_mono", 2, true,
     [] { return adectest::FfmpegStream("l2_16k_32m", "-c:a mp2 -ar 16000 -ac 1 -b:a 32k -f mp2"); }},
    {"twolame_44k_joint_padded", 2, false, [] { return adectest::TwolameStream("tl_44k_joint", "-m j -b 128", 44100); }},
    {"twolame_48k_crc", 2, false, [] { return adectest::TwolameStream("tl_48k_crc", "-p -m s -b 256"); }},
    {"twolame_32k_dual", 2, false, [] { return adectest::TwolameStream("tl_32k_dual", "-m d -b 96", 32000); }},
    {"twolame_48k_mono_56", 2, true, [] { return adectest::TwolameStream("tl_48k_mono", "-m m -b 56", 48000, 1); }},
    {"writer_l2_joint_ext2", 2, false, [] { return Writer("w_l2_joint2", Shape(2, 10, 1, 1, 2), 1); }},
    {"writer_l2_joint_ext0_44k", 2, false, [] { return Writer("w_l2_joint0", Shape(2, 8, 0, 1, 0), 2); }},
    {"writer_l2_32k_low", 2, false, [] { return Writer("w_l2_32k_low", Shape(2, 4, 2, 0), 3); }},
    {"writer_l2_lsf_22k", 2, false, [] { return Writer("w_l2_lsf", Shape(2, 10, 0, 0, 0, 0), 4); }},
    {"writer_l1_stereo", 1, false, [] { return Writer("w_l1_stereo", Shape(1, 12, 1, 0), 5); }},
    {"writer_l1_joint_ext1", 1, false, [] { return Writer("w_l1_joint", Shape(1, 8, 0, 1, 1), 6); }},
    {"writer_l1_mono", 1, true, [] { return Writer("w_l1_mono", Shape(1, 6, 2, 3), 7); }},
    {"writer_l1_lsf_24k", 1, false, [] { return Writer("w_l1_lsf", Shape(1, 9, 1, 0, 0, 0), 8); }},
};

class ReferenceTest : public ::testing::TestWithParam<RefCase> {};

// Within one LSB of both references, sample for sample, over the whole
// stream; 1152 pairs a frame (layer I: 384); mono as two equal channels.
TEST_P(ReferenceTest, MatchesMpg123AndFfmpeg) {
  const RefCase& c = GetParam();
  const std::string path = c.make();
  const Bytes stream = adectest::ReadBytes(path);
  ASSERT_FALSE(stream.empty()) << path;
  const adectest::CoreDecode ours = adectest::DecodeAll(stream);
  ASSERT_EQ(ours.probe_offset, 0);
  EXPECT_EQ(ours.bad_status, 0);
  EXPECT_EQ(ours.cut_short, 0);
  const size_t pairs = c.layer == 1 ? 384 : 1152;
  ASSERT_EQ(ours.pcm.size(), size_t(ours.frames) * pairs * 2);

  const Pcm mpg123 = adectest::Mpg123Decode(path, c.mono);
  const Pcm ffmpeg = adectest::FfmpegDecode(path, c.layer, c.mono);
  EXPECT_EQ(mpg123.size(), ours.pcm.size());
  EXPECT_LE(adectest::MaxDifference(ours.pcm, mpg123), 1);
  // ffmpeg's reader may pass over a first frame it takes for junk (twolame's
  // padded streams); then it starts a frame later with an empty filterbank.
  const size_t frame = pairs * 2;
  ASSERT_GE(ours.pcm.size(), ffmpeg.size());
  const size_t skipped = ours.pcm.size() - ffmpeg.size();
  ASSERT_LE(skipped, frame);
  const size_t settle = skipped ? frame : 0;
  EXPECT_LE(adectest::MaxDifference(Pcm(ours.pcm.begin() + long(skipped + settle), ours.pcm.end()),
                                    Pcm(ffmpeg.begin() + long(settle), ffmpeg.end())),
            1);
  int loud = 0;
  for (int16_t v : ours.pcm) loud += v > 1000 || v < -1000;
  EXPECT_GT(loud, int(ours.pcm.size() / 20)) << "hardly any signal";
  if (c.mono) {
    for (size_t i = 0; i < ours.pcm.size(); i += 2) ASSERT_EQ(ours.pcm[i], ours.pcm[i + 1]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ReferenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
