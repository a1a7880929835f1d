// The stream probe and the frame finder over ffmpeg-, twolame- and
// writer-made streams, against ffprobe's frame cuts.
#include "stream_probe.h"

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "probe.h"

namespace {

using adectest::Bytes;
using velktest::MpaFrame;
using vlqadec::StreamFields;

std::string Mp2At48k() { return adectest::FfmpegStream("l2_48k_384", "-c:a mp2 -ar 48000 -ac 2 -b:a 384k -f mp2"); }
std::string Ac3Surround() {
  return adectest::FfmpegStream("ac3_51", "-c:a ac3 -ar 48000 -ac 6 -b:a 448k -f ac3", 0.5);
}
std::string Eac3Stereo() { return adectest::FfmpegStream("eac3_20", "-c:a eac3 -ar 48000 -ac 2 -b:a 192k -f eac3", 0.5); }
std::string Eac3Surround() {
  return adectest::FfmpegStream("eac3_51", "-c:a eac3 -ar 44100 -ac 6 -b:a 384k -f eac3", 0.5);
}
std::string Mp2Lsf() { return adectest::FfmpegStream("l2_24k_64", "-c:a mp2 -ar 24000 -ac 2 -b:a 64k -f mp2"); }
std::string Mp2Padded() { return adectest::TwolameStream("tl_44k_joint", "-m j -b 128", 44100); }

struct ProbeCase {
  const char* name;
  std::string (*make)();
  const char* format;  // ffprobe's reader
  int entry_frame;     // E-AC-3 is entered at its second frame
  int32_t layer, sample_rate, channels, output_size;
  int64_t frame_duration;
  int32_t bit_rate;  // 0: not checked
  uint8_t eac3;
};

const ProbeCase kProbeCases[] = {
    {"mp2_48k", Mp2At48k, "mp3", 0, 2, 48000, 2, 4608, 240000, 384000, 0},
    {"mp2_24k", Mp2Lsf, "mp3", 0, 2, 24000, 2, 4608, 480000, 64000, 0},
    {"mp2_44k_padded", Mp2Padded, "mp3", 0, 2, 44100, 2, 4608, 261224, 128000, 0},
    {"ac3_51", Ac3Surround, "ac3", 0, 0, 48000, 6, 6144, 320000, 448000, 0},
    {"eac3_20", Eac3Stereo, "eac3", 1, 0, 48000, 2, 6144, 320000, 0, 1},
    {"eac3_51", Eac3Surround, "eac3", 1, 0, 44100, 6, 18432, 348299, 0, 1},
};

// ffprobe's frames; a first frame its reader passes over as junk
// (twolame's padded streams) is put back.
std::vector<velktest::FrameSpan> Spans(const std::string& path, const char* format) {
  std::vector<velktest::FrameSpan> spans = velktest::ProbeFrameSpans(path, format);
  if (!spans.empty() && spans[0].pos > 0) spans.insert(spans.begin(), velktest::FrameSpan{0, spans[0].pos});
  return spans;
}

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// The probe's entry frame and fields, the same after leading junk; the
// finder then cuts exactly ffprobe's frames.
TEST_P(ProbeTest, EntersAtTheRightFrameAndFinderCutsFfprobesFrames) {
  const ProbeCase& c = GetParam();
  const std::string path = c.make();
  const Bytes stream = adectest::ReadBytes(path);
  const std::vector<velktest::FrameSpan> spans = Spans(path, c.format);
  ASSERT_GT(spans.size(), 8u);

  for (size_t junk : {size_t(0), size_t(333)}) {
    Bytes input(junk, 0);
    input.insert(input.end(), stream.begin(), stream.end());
    StreamFields s;  // speaker configuration: stereo
    const int32_t entry = vlqadec::Probe(&s, input.data(), input.size());
    ASSERT_EQ(entry, int32_t(junk + spans[size_t(c.entry_frame)].pos)) << junk;
    EXPECT_EQ(s.layer, c.layer);
    EXPECT_EQ(s.sample_rate, c.sample_rate);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.output_size, c.output_size);
    EXPECT_EQ(s.frame_duration, c.frame_duration);
    if (c.bit_rate) {
      EXPECT_EQ(s.bit_rate, c.bit_rate);
    }
    EXPECT_EQ(s.eac3, c.eac3);
    EXPECT_EQ(s.ac3, c.layer == 0 && !c.eac3 ? 1 : 0);
    EXPECT_EQ(s.current_rate, c.sample_rate);
    EXPECT_EQ(s.current_channels, c.channels);
    if (c.layer == 0 && !c.eac3) {
      EXPECT_EQ(s.frame_size, int32_t(spans[0].size));
    }
    if (c.eac3) {
      EXPECT_EQ(s.frame_size, int32_t(spans[1].size));
    }
  }

  StreamFields s;
  size_t pos = size_t(vlqadec::Probe(&s, stream.data(), stream.size()));
  // Each window of one frame plus 16 bytes gives the frame and the next
  // sync; the last frame has no sync after it.
  for (size_t i = size_t(c.entry_frame); i + 1 < spans.size(); ++i) {
    ASSERT_EQ(pos, spans[i].pos) << i;
    int32_t start = -1, end = -1;
    const size_t window = std::min(stream.size() - pos, size_t(s.frame_size) + 16);
    ASSERT_TRUE(vlqadec::FindFrame(&s, stream.data() + pos, window, s.frame_size, &start, &end)) << i;
    EXPECT_EQ(start, 0);
    EXPECT_EQ(size_t(end), spans[i].size) << i;
    pos += size_t(end);
  }
  int32_t start = -1, end = -1;
  EXPECT_FALSE(vlqadec::FindFrame(&s, stream.data() + pos, stream.size() - pos, s.frame_size, &start, &end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, -1);
}

// One frame alone is never a stream: the probe wants the next sync.
TEST_P(ProbeTest, SingleFrameIsNotAccepted) {
  const ProbeCase& c = GetParam();
  const std::string path = c.make();
  const Bytes stream = adectest::ReadBytes(path);
  const std::vector<velktest::FrameSpan> spans = Spans(path, c.format);
  Bytes frame(stream.begin(), stream.begin() + long(spans[0].size));
  StreamFields s;
  EXPECT_EQ(vlqadec::Probe(&s, frame.data(), frame.size()), -1);
  frame.push_back(c.layer ? 0xFF : 0x0B);  // half a sync word is not enough either
  EXPECT_EQ(vlqadec::Probe(&s, frame.data(), frame.size()), -1);
  EXPECT_EQ(s.ac3, 0);
  EXPECT_EQ(s.eac3, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, ProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The AC-3 output layout by speaker configuration.
TEST(ProbeAc3Test, SpeakerConfigurationSetsOutputLayout) {
  const Bytes stream = adectest::ReadBytes(Ac3Surround());
  struct {
    int32_t speakers, mode, bits, output_size;
  } const cases[] = {{0, 1, 2, 6 * 3072}, {1, 2, 5, 2 * 3072}, {2, 15, 63, 6 * 3072}, {3, 1, 2, 0}};
  for (const auto& c : cases) {
    StreamFields s;
    s.speaker_config = c.speakers;
    ASSERT_EQ(vlqadec::Probe(&s, stream.data(), stream.size()), 0);
    EXPECT_EQ(s.output_config.mode, c.mode) << c.speakers;  // auto leaves it to the filter
    EXPECT_EQ(s.output_config.channel_bits, c.bits) << c.speakers;
    EXPECT_EQ(s.output_size, c.output_size) << c.speakers;
    EXPECT_EQ(s.audio_coding_mode, 7);
    EXPECT_EQ(s.lfe, 1);
    EXPECT_EQ(s.current_channels, 6);
  }
}

Bytes Frames(const std::vector<MpaFrame>& frames) {
  Bytes all;
  for (const MpaFrame& f : frames) {
    const Bytes b = velktest::WriteMpaFrame(f);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

MpaFrame Layer2(int bitrate_index) {
  MpaFrame f;
  f.bitrate_index = bitrate_index;
  return f;
}

// The second header must agree on ID, layer, rate, copyright and original;
// the mode may differ.
TEST(ProbeMpegTest, SecondHeaderMustAgree) {
  struct Case {
    const char* what;
    void (*change)(MpaFrame*);
    int32_t want;
  } const cases[] = {
      {"same", [](MpaFrame*) {}, 0},
      {"mode", [](MpaFrame* f) { f->mode = 3; }, 0},
      {"bit rate", [](MpaFrame* f) { f->bitrate_index = 12; }, 0},
      {"rate", [](MpaFrame* f) { f->sampling_index = 0; }, -1},
      {"layer", [](MpaFrame* f) { f->layer = 1; }, -1},
      {"ID", [](MpaFrame* f) { f->id = 0; }, -1},
  };
  for (const Case& c : cases) {
    MpaFrame second = Layer2(8);
    c.change(&second);
    Bytes b = Frames({Layer2(8), second});
    b.resize(b.size() + 4, 0);
    StreamFields s;
    EXPECT_EQ(vlqadec::Probe(&s, b.data(), b.size()), c.want) << c.what;
  }
  // Copyright (byte 3 bit 3) and original (bit 2) bits.
  for (uint8_t bit : {uint8_t(0x08), uint8_t(0x04)}) {
    Bytes b = Frames({Layer2(8), Layer2(8)});
    b[b.size() / 2 + 3] |= bit;
    StreamFields s;
    EXPECT_EQ(vlqadec::Probe(&s, b.data(), b.size()), -1) << int(bit);
  }
}

// Free format, bit-rate index 15, sampling index 3 and layer bits 0 are
// passed over; the stream behind them is found.
TEST(ProbeMpegTest, OutOfTableHeadersArePassedOver) {
  // Byte 2 of a layer II header: free format, bit-rate index 15, sampling index 3.
  for (uint8_t byte2 : {uint8_t(0x04), uint8_t(0xF4), uint8_t(0x9C)}) {
    Bytes bad = {0xFF, 0xFD, byte2, 0x00};
    bad.resize(384, 0);
    const Bytes good = Frames({Layer2(8), Layer2(8), Layer2(8)});
    bad.insert(bad.end(), good.begin(), good.end());
    StreamFields s;
    EXPECT_EQ(vlqadec::Probe(&s, bad.data(), bad.size()), 384) << int(byte2);
  }
  Bytes layer0 = {0xFF, 0xF9, 0x94, 0x00};
  layer0.resize(384, 0);
  StreamFields s;
  EXPECT_EQ(vlqadec::Probe(&s, layer0.data(), layer0.size()), -1);
}

// A rise in bit rate: the finder answers "grew" once, then finds the
// larger frame; a fall shrinks the window at once.
TEST(FrameFinderTest, FollowsMpegBitRateChanges) {
  const Bytes b =
      Frames({Layer2(8), Layer2(8), Layer2(14), Layer2(14), Layer2(8), Layer2(8), Layer2(8), Layer2(8), Layer2(8)});
  StreamFields s;
  ASSERT_EQ(vlqadec::Probe(&s, b.data(), b.size()), 0);
  EXPECT_EQ(s.frame_size, 384);
  size_t pos = 0;
  int grew = 0;
  std::vector<int32_t> sizes;
  while (pos + size_t(s.frame_size) + 16 <= b.size()) {
    int32_t start = -1, end = -1;
    if (!vlqadec::FindFrame(&s, b.data() + pos, size_t(s.frame_size) + 16, s.frame_size, &start, &end)) {
      ASSERT_EQ(end, vlqadec::kFrameSizeGrew);
      EXPECT_EQ(start, 0);
      ++grew;
      continue;
    }
    sizes.push_back(end - start);
    pos += size_t(end);
  }
  EXPECT_EQ(grew, 1);
  EXPECT_EQ(sizes, (std::vector<int32_t>{384, 384, 1152, 1152, 384, 384, 384, 384}));
  EXPECT_EQ(s.bit_rate, 128000);
}

// An AC-3 frame whose content is 32 zero bits after its seventh byte, with
// no frame before it in the window, is answered at once.
TEST(FrameFinderTest, ZeroFilledAc3FrameIsNotFound) {
  const std::string path = Ac3Surround();
  const Bytes stream = adectest::ReadBytes(path);
  StreamFields s;
  ASSERT_EQ(vlqadec::Probe(&s, stream.data(), stream.size()), 0);
  Bytes window(stream.begin(), stream.begin() + long(2 * s.frame_size + 16));
  std::fill(window.begin() + 7, window.begin() + 11, 0);
  int32_t start = 0, end = 0;
  EXPECT_FALSE(vlqadec::FindFrame(&s, window.data(), size_t(s.frame_size) + 16, s.frame_size, &start, &end));
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  // The same bytes as the second frame of the window are a frame's end.
  Bytes two(stream.begin(), stream.begin() + long(s.frame_size));
  two.insert(two.end(), window.begin(), window.end());
  EXPECT_TRUE(vlqadec::FindFrame(&s, two.data(), size_t(s.frame_size) + 16, s.frame_size, &start, &end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, s.frame_size);
}

// Junk, truncations and empty input end every scan without reading out of
// bounds (ASan), with nothing found in pure noise.
TEST(FrameFinderTest, BadInputEndsTheScan) {
  std::mt19937 rng(7);
  const Bytes mp2 = adectest::ReadBytes(Mp2At48k());
  const Bytes eac3 = adectest::ReadBytes(Eac3Stereo());
  for (int round = 0; round < 300; ++round) {
    const Bytes& src = round % 2 ? mp2 : eac3;
    const size_t cut = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    Bytes b(src.begin(), src.begin() + long(cut));
    for (int i = 0; i < round % 7 && !b.empty(); ++i) b[std::uniform_int_distribution<size_t>(0, b.size() - 1)(rng)] ^= 0x5A;
    StreamFields s;
    const int32_t entry = vlqadec::Probe(&s, b.data(), b.size());
    EXPECT_LT(entry, int32_t(b.size()));
    for (int32_t size : {s.frame_size, 0, -5, 1 << 20}) {
      int32_t start = -1, end = -1;
      if (vlqadec::FindFrame(&s, b.data(), b.size(), size, &start, &end)) {
        EXPECT_LE(0, start);
        EXPECT_LT(start, end);
        EXPECT_LE(end, int32_t(b.size()));
      }
    }
  }
  Bytes noise(4096);
  for (uint8_t& x : noise) x = uint8_t(std::uniform_int_distribution<int>(0, 0xF0)(rng));
  StreamFields s;
  EXPECT_EQ(vlqadec::Probe(&s, noise.data(), noise.size()), -1);
  EXPECT_EQ(vlqadec::Probe(&s, nullptr, 0), -1);
}

}  // namespace

namespace {

// An E-AC-3 frame header (bsid 16) of `size` bytes, the rest zero.
Bytes Eac3Frame(int strmtyp, int substream, size_t size, int acmod, int lfeon) {
  Bytes b(size, 0);
  uint64_t bits = uint64_t(0x0B77) << 48 | uint64_t(strmtyp) << 46 | uint64_t(substream) << 43 |
                  uint64_t(size / 2 - 1) << 32 | uint64_t(0) << 30 /* 48 kHz */ | uint64_t(3) << 28 /* 6 blocks */ |
                  uint64_t(acmod) << 25 | uint64_t(lfeon) << 24 | uint64_t(16) << 19;
  for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(bits >> (56 - 8 * i));
  return b;
}

// Dependent substreams: entered past, found by their own size, and never
// taken for the stream's format; a larger frame answers "grew" first.
TEST(FrameFinderTest, Eac3DependentSubstreamsAndOwnSizes) {
  Bytes b;
  const auto add = [&](const Bytes& f) { b.insert(b.end(), f.begin(), f.end()); };
  add(Eac3Frame(0, 0, 200, 2, 0));
  add(Eac3Frame(1, 0, 100, 7, 1));
  add(Eac3Frame(0, 0, 200, 2, 0));
  add(Eac3Frame(1, 0, 100, 7, 1));
  add(Eac3Frame(0, 0, 300, 2, 0));
  add(Eac3Frame(0, 0, 200, 2, 0));
  StreamFields s;
  ASSERT_EQ(vlqadec::Probe(&s, b.data(), b.size()), 300);
  EXPECT_EQ(s.eac3, 1);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.frame_size, 200);
  EXPECT_EQ(s.frame_duration, 320000);
  size_t pos = 300;
  std::vector<std::pair<int32_t, int>> cut;  // size, strmtyp
  int grew = 0;
  while (pos + size_t(s.frame_size) + 16 <= b.size()) {
    int32_t start = -1, end = -1;
    if (!vlqadec::FindFrame(&s, b.data() + pos, size_t(s.frame_size) + 16, s.frame_size, &start, &end)) {
      ASSERT_EQ(end, vlqadec::kFrameSizeGrew);
      ++grew;
      continue;
    }
    cut.emplace_back(end - start, s.eac3_frame.strmtyp);
    pos += size_t(end);
    EXPECT_EQ(s.current_channels, 2);
  }
  EXPECT_EQ(grew, 1);
  EXPECT_EQ(cut, (std::vector<std::pair<int32_t, int>>{{200, 0}, {100, 1}, {300, 0}}));
  EXPECT_EQ(s.frame_size, 300);
}

}  // namespace
