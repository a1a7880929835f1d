// The layer I/II decoder over whole streams against mpg123 and ffmpeg,
// sample for sample, and its answers to frames it must not decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core_fixture.h"
#include "mpeg_audio_decoder.h"
#include "stream_probe.h"

namespace {

using adectest::Bytes;
using adectest::Pcm;
using velktest::MpaFrame;

// The stream comes from a function, so it is made when its test runs and not while the table is
// initialised.
struct RefCase {
  const char* name;
  int layer;
  bool mono;
  std::string (*make)();
};

// The numbers are the raw header fields. Sampling index 0, 1 and 2 mean 44.1, 48 and 32 kHz,
// halved when id is 0; mode 1 is joint stereo and 3 is mono. Shape(2, 10, 0, 0, 0, 0) is thus a
// layer II stereo frame at 22.05 kHz.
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

// Forty layer II frames are 46080 sample pairs, a little under a second at 48 kHz. The name is
// also the file's name, so cases must not share one.
std::string Writer(const char* name, const MpaFrame& shape, unsigned seed) {
  return adectest::WriterStream(name, adectest::RandomFrames(shape, 40, seed));
}

// Layer II chooses its bit allocation table by sampling rate and bit rate per channel, so the
// cases spread over both. At 44.1 kHz and 128 kbit/s a frame averages 144 * 128000 / 44100 =
// 417.96 bytes, so its length has to vary between 417 and 418 by padding. The writer's random
// frames add joint stereo bounds and layer I. The mono flag must match the stream, since it
// decides how the references are expanded to two channels.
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
  // The later sample-by-sample comparison needs both sides to start at the first frame.
  ASSERT_EQ(ours.probe_offset, 0);
  EXPECT_EQ(ours.bad_status, 0);
  EXPECT_EQ(ours.cut_short, 0);
  const size_t pairs = c.layer == 1 ? 384 : 1152;
  ASSERT_EQ(ours.pcm.size(), size_t(ours.frames) * pairs * 2);

  const Pcm mpg123 = adectest::Mpg123Decode(path, c.mono);
  const Pcm ffmpeg = adectest::FfmpegDecode(path, c.layer, c.mono);
  // MaxDifference looks at the common length alone, so a missing tail has to be caught here.
  EXPECT_EQ(mpg123.size(), ours.pcm.size());
  EXPECT_LE(adectest::MaxDifference(ours.pcm, mpg123), 1);
  // ffmpeg's reader may pass over a first frame it takes for junk (twolame's
  // padded streams); then it starts a frame later with an empty filterbank.
  const size_t frame = pairs * 2;
  // This must hold before the unsigned subtraction below, which would otherwise wrap to a huge
  // number.
  ASSERT_GE(ours.pcm.size(), ffmpeg.size());
  const size_t skipped = ours.pcm.size() - ffmpeg.size();
  ASSERT_LE(skipped, frame);
  // A decoder that starts a frame late lacks the filterbank history of the frame before, so its
  // first frame is left out on both sides. With 2304 values skipped in layer II, ours is compared
  // from value 4608 and ffmpeg's from 2304.
  const size_t settle = skipped ? frame : 0;
  EXPECT_LE(adectest::MaxDifference(Pcm(ours.pcm.begin() + long(skipped + settle), ours.pcm.end()),
                                    Pcm(ffmpeg.begin() + long(settle), ffmpeg.end())),
            1);
  int loud = 0;
  // Two silent outputs would agree perfectly, so more than a twentieth of the values must be
  // clearly audible.
  for (int16_t v : ours.pcm) loud += v > 1000 || v < -1000;
  EXPECT_GT(loud, int(ours.pcm.size() / 20)) << "hardly any signal";
  if (c.mono) {
    for (size_t i = 0; i < ours.pcm.size(); i += 2) ASSERT_EQ(ours.pcm[i], ours.pcm[i + 1]) << i;
  }
  // Without the vectorised loops: the same within rounding.
  const adectest::CoreDecode plain = adectest::DecodeAll(stream, false);
  ASSERT_EQ(plain.pcm.size(), ours.pcm.size());
  EXPECT_LE(adectest::MaxDifference(plain.pcm, ours.pcm), 1);
  // Compared with mpg123 directly as well, because two tolerances of one LSB in a row would allow
  // a difference of two.
  EXPECT_LE(adectest::MaxDifference(plain.pcm, mpg123), 1);
}

// GoogleTest builds the test names from these, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ReferenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Room for the largest layer II output, 1152 pairs of 16-bit samples or 4608 bytes, and 64 guard
// bytes behind it. The 0x55 fill shows which bytes a call has touched. The count, channels and
// rate start as 48 kHz stereo and persist when the same object is used for several frames.
struct OneFrame {
  Bytes out = Bytes(4608 + 64, 0x55);
  vlqadec::MpegDecodeCall call;
  int32_t count = 0, channels = 2, rate = 48000;
};

int32_t DecodeOne(vlqadec::MpegAudioDecoder* d, const Bytes& frame, OneFrame* o, int32_t output_size = 4608) {
  // Results of an earlier call are cleared here, but the output bytes and the format fields are
  // not.
  o->call = vlqadec::MpegDecodeCall{};
  o->call.frame = frame.data();
  o->call.length = int32_t(frame.size());
  o->call.output = o->out.data();
  o->call.output_size = output_size;
  o->call.format_change_count = &o->count;
  o->call.current_channels = &o->channels;
  o->call.current_rate = &o->rate;
  return d->Decode(&o->call);
}

// Checks from up to but not including to. An empty range counts as zero, so a completely filled
// output passes the callers' check of the remainder.
bool AllZero(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i]) return false;
  return true;
}

// A protected stream whose CRC words are all wrong decodes like the
// stream with right ones.
TEST(MpegDecoderTest, BadCrcDecodesLikeGoodCrc) {
  // The same name and options as in the reference cases, so both tests can share one encoded file.
  const Bytes good = adectest::ReadBytes(adectest::TwolameStream("tl_48k_crc", "-p -m s -b 256"));
  // The protection bit is inverted: 0 means that a CRC follows the header.
  ASSERT_EQ(good[1] & 1, 0) << "not protected";
  Bytes bad = good;
  const size_t frame = 768;  // 256 kbit/s at 48 kHz
  // The CRC follows the four header bytes, so offset 4 is its first byte. XOR with a nonzero value
  // is sure to change it. The fixed step works because 144 * 256000 / 48000 is exactly 768,
  // without padding.
  for (size_t at = 0; at + frame <= bad.size(); at += frame) bad[at + 4] ^= 0xA7;
  const adectest::CoreDecode a = adectest::DecodeAll(good);
  const adectest::CoreDecode b = adectest::DecodeAll(bad);
  EXPECT_GT(a.frames, 30);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.pcm, b.pcm);
  EXPECT_EQ(b.bad_status, 0);
}

// Scale-factor index 63 silences its subbands whatever their codes.
TEST(MpegDecoderTest, ScaleFactorIndex63IsSilent) {
  for (int layer : {1, 2}) {
    std::mt19937 rng{unsigned(layer)};
    MpaFrame f;
    f.layer = layer;
    f.bitrate_index = 14;
    velktest::RandomMpaContent(&f, &rng);
    // Only the scale factors are replaced; the random sample codes stay, so the silence has to
    // come from index 63.
    for (auto& ch : f.scale)
      for (auto& part : ch)
        for (int& sf : part) sf = 63;
    const Bytes b = velktest::WriteMpaFrame(f);
    ASSERT_FALSE(b.empty());
    auto d = vlqadec::MpegAudioDecoder::Create(true, true);
    OneFrame o;
    // Repeated on one decoder, so the filterbank's memory is shown to stay silent from frame to
    // frame too.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(DecodeOne(d.get(), b, &o, layer == 1 ? 1536 : 4608), vlqadec::kMpegOk);
      EXPECT_EQ(o.call.written, layer == 1 ? 1536 : 4608);
      EXPECT_TRUE(AllZero(o.out, 0, size_t(o.call.written))) << layer;
    }
  }
}

// Headers outside the tables keep their status and give silence over the
// whole output area; nothing past it is touched.
TEST(MpegDecoderTest, OutOfTableHeadersGiveSilence) {
  struct Case {
    const char* what;
    uint8_t b1, b2;
    int32_t status;
  } const cases[] = {
      {"layer II free format", 0xFD, 0x04, vlqadec::kMpegBadHeader},
      {"layer II index 15", 0xFD, 0xF4, vlqadec::kMpegBadHeader},
      {"layer II sampling 3", 0xFD, 0x9C, vlqadec::kMpegBadHeader},
      {"layer I free format", 0xFF, 0x04, vlqadec::kMpegOk},
      {"layer I sampling 3", 0xFF, 0x9C, vlqadec::kMpegOk},
      {"layer bits 0", 0xF9, 0x94, vlqadec::kMpegNoLayer},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    Bytes frame(1152);
    // A random body makes sure that silence does not simply come from an empty frame.
    for (uint8_t& x : frame) x = uint8_t(rng());
    frame[0] = 0xFF;
    frame[1] = c.b1;
    frame[2] = c.b2;
    frame[3] = 0x00;
    auto d = vlqadec::MpegAudioDecoder::Create(false, false);
    OneFrame o;
    EXPECT_EQ(DecodeOne(d.get(), frame, &o), c.status) << c.what;
    EXPECT_EQ(o.call.status, c.status);
    // Nothing counts as written, yet the area is cleared, so a caller can play it without looking
    // at the status.
    EXPECT_EQ(o.call.written, 0) << c.what;
    EXPECT_TRUE(AllZero(o.out, 0, 4608)) << c.what;
    EXPECT_EQ(o.out[4608], 0x55) << c.what;
  }
}

// Layer III frames are never decoded: status 0 and silence.
TEST(MpegDecoderTest, LayerIIIGivesSilence) {
  // Without the Xing frame and the ID3 tag the file begins with an ordinary audio frame, so the
  // probe can enter at 0. The 0.3 seconds hold about 12 frames of 1152 samples.
  const Bytes mp3 = adectest::ReadBytes(
      adectest::FfmpegStream("l3_48k", "-c:a libmp3lame -ar 48000 -ac 2 -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3", 0.3));
  vlqadec::StreamFields s;
  ASSERT_EQ(vlqadec::Probe(&s, mp3.data(), mp3.size()), 0);
  EXPECT_EQ(s.layer, 3);
  const adectest::CoreDecode d = adectest::DecodeAll(mp3);
  EXPECT_GT(d.frames, 5);
  EXPECT_EQ(d.bad_status, 0);
  for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
}

// A frame cut short keeps the granules decoded before the cut; the rest of
// the output area is zero.
TEST(MpegDecoderTest, FrameCutShortKeepsWhatItDecoded) {
  for (int layer : {1, 2}) {
    std::mt19937 rng(unsigned(10 + layer));
    MpaFrame f;
    f.layer = layer;
    f.bitrate_index = 10;
    velktest::RandomMpaContent(&f, &rng);
    const Bytes whole = velktest::WriteMpaFrame(f);
    const int32_t size = layer == 1 ? 1536 : 4608;
    auto d = vlqadec::MpegAudioDecoder::Create(true, true);
    OneFrame full;
    DecodeOne(d.get(), whole, &full, size);
    ASSERT_FALSE(full.call.cut_short);
    int partial = 0;
    // The cuts cover no bytes, part of the header, the bare header, and several places in the body
    // up to near its end.
    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(40), whole.size() / 3, whole.size() / 2,
                       size_t(MpaFrameBits(f) / 8 - 1)}) {
      // A copy of exactly the cut length lets ASan notice a read past it.
      const Bytes part(whole.begin(), whole.begin() + long(cut));
      // The full decode started with an empty filterbank, so each cut needs a new decoder for its
      // samples to be comparable.
      auto fresh = vlqadec::MpegAudioDecoder::Create(true, true);
      OneFrame o;
      DecodeOne(fresh.get(), part, &o, size);
      EXPECT_TRUE(o.call.cut_short) << cut;
      const size_t written = size_t(o.call.written);
      // One granule is 32 pairs in layer I (128 bytes) and 96 pairs in layer II (384 bytes),
      // twelve to a frame in both. Output ends on such a boundary.
      EXPECT_EQ(written % (layer == 1 ? 128 : 384), 0u) << cut;
      EXPECT_TRUE(std::equal(o.out.begin(), o.out.begin() + long(written), full.out.begin())) << cut;
      EXPECT_TRUE(AllZero(o.out, written, size_t(size))) << cut;
      partial += written > 0;
    }
    // Without this the test would pass even if every cut frame gave nothing but silence.
    EXPECT_GE(partial, 2) << layer;
  }
}

// The output format follows a new rate or channel count after three
// frames that agree on it; fewer, then a frame that agrees again, change
// nothing and clear the count.
TEST(MpegDecoderTest, FormatFollowsAfterThreeFrames) {
  MpaFrame at48;
  MpaFrame at44;
  at44.sampling_index = 0;
  MpaFrame mono;
  mono.mode = 3;
  mono.sampling_index = 0;
  const Bytes f48 = velktest::WriteMpaFrame(at48), f44 = velktest::WriteMpaFrame(at44),
              fmono = velktest::WriteMpaFrame(mono);
  auto d = vlqadec::MpegAudioDecoder::Create(true, true);
  OneFrame o;
  DecodeOne(d.get(), f44, &o);
  DecodeOne(d.get(), f44, &o);
  EXPECT_EQ(o.count, 2);
  // A frame in the current format breaks the run, so the two 44.1 kHz frames before it no longer
  // count.
  DecodeOne(d.get(), f48, &o);
  EXPECT_EQ(o.count, 0);
  EXPECT_EQ(o.rate, 48000);
  for (int i = 0; i < 3; ++i) {
    // Checked before each decode: the old rate must still stand after one and two differing
    // frames, and the third changes it.
    EXPECT_EQ(o.rate, 48000) << i;
    DecodeOne(d.get(), f44, &o);
  }
  EXPECT_EQ(o.rate, 44100);
  EXPECT_EQ(o.channels, 2);
  EXPECT_EQ(o.count, 0);
  // These differ from the current format in the channel count alone, so the rate must stay as it
  // is.
  for (int i = 0; i < 3; ++i) DecodeOne(d.get(), fmono, &o);
  EXPECT_EQ(o.channels, 1);
  EXPECT_EQ(o.rate, 44100);
}

// Random bytes behind a valid header, at every length, never read or
// write out of bounds (ASan) and fill exactly the output area.
TEST(MpegDecoderTest, RandomContentStaysInBounds) {
  std::mt19937 rng(99);
  // One decoder serves all rounds, so whatever state a broken frame leaves behind meets the next
  // one.
  auto d = vlqadec::MpegAudioDecoder::Create(true, true);
  for (int round = 0; round < 400; ++round) {
    Bytes frame(size_t(std::uniform_int_distribution<int>(0, 1800)(rng)));
    for (uint8_t& x : frame) x = uint8_t(rng());
    if (frame.size() >= 2) {
      frame[0] = 0xFF;
      // Setting just the upper four bits completes the sync word and leaves ID, layer and
      // protection random, so the rounds can reach different layers and CRC settings.
      frame[1] |= 0xF0;
    }
    // The area may be smaller than a frame's output or even empty, which tests the limit on
    // writing as well as the one on reading.
    const int32_t size = std::uniform_int_distribution<int>(0, 4608)(rng);
    OneFrame o;
    DecodeOne(d.get(), frame, &o, size);
    EXPECT_LE(o.call.written, size);
    EXPECT_TRUE(AllZero(o.out, size_t(o.call.written), size_t(size)));
    // The first byte behind the area. Size is at most 4608 and the buffer has 64 bytes more, so
    // the index is valid.
    EXPECT_EQ(o.out[size_t(size)], 0x55);
  }
}

}  // namespace
