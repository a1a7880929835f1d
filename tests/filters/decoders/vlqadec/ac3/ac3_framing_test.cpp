// How bytes become frames and frames become blocks: byte-wise pushing,
// garbage, header codes, CRCs, a failing block, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ac3_fixture.h"
#include "ac3_frame_writer.h"
#include "ac3_mixer.h"
#include "file_bytes.h"

namespace ac3test {
namespace {

bool Silent(const std::vector<double>& v, size_t from, size_t to) {
  return std::all_of(v.begin() + long(from), v.begin() + long(to), [](double x) { return x == 0.0; });
}

Stream FiveOne() {
  Stream s;
  s.layout = "5.1";
  s.kbps = 448;
  s.freqs = {1000, 1500, 2000, 60, 2500, 3000};
  return s;
}

TEST(Ac3Framing, BytesOneAtATimeGiveTheSameBlocks) {
  const Bytes bytes = StreamBytes(FiveOne());
  ASSERT_FALSE(bytes.empty());
  Collector whole(OutputLayoutOf(15)), single(OutputLayoutOf(15));
  DecodeAll(&whole, bytes);
  for (uint8_t b : bytes) single.PushBytes(&b, 1);
  EXPECT_EQ(whole.slots, single.slots);
  EXPECT_EQ(whole.blocks, int(SplitFrames(bytes).size()) * 6);
}

TEST(Ac3Framing, GarbageBeforeAFrameIsSkipped) {
  const Bytes bytes = StreamBytes(FiveOne());
  std::mt19937 gen(3);
  Bytes garbage(1000);
  for (uint8_t& b : garbage) b = uint8_t(gen() % 0x0B);  // no sync byte
  // Headers that fail: fscod 3, frmsizecod 40, bsid 12.
  const Bytes bad[] = {{0x0B, 0x77, 1, 2, 0xC0, 0x40, 0x40}, {0x0B, 0x77, 1, 2, 40, 0x40, 0x40},
                       {0x0B, 0x77, 1, 2, 0x10, 0x60, 0x40}};
  for (const Bytes& b : bad) garbage.insert(garbage.begin() + 300, b.begin(), b.end());
  Bytes stream = garbage;
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  Collector clean(OutputLayoutOf(15)), dirty(OutputLayoutOf(15));
  DecodeAll(&clean, bytes);
  DecodeAll(&dirty, stream);
  EXPECT_EQ(clean.slots, dirty.slots);
}

struct FramingCase {
  const char* name;
  FrameRecipe recipe;
  bool break_crc;
  int size, rate, bit_rate;
  std::vector<int> blocks;  // decoded per frame for two frames pushed
};

FrameRecipe Spec(int fscod, int code, int bsid, int bad_block = -1, int bad_bandwidth_block = -1, int delta = -1) {
  FrameRecipe s;
  s.fscod = fscod;
  s.frmsizecod = code;
  s.bsid = bsid;
  s.exponent = 8;
  s.bad_group_block = bad_block;
  s.bad_bandwidth_block = bad_bandwidth_block;
  s.delta_second_length = delta;
  return s;
}

class FramingTable : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTable, SizesRatesAndBlocks) {
  const FramingCase& c = GetParam();
  Bytes frame = WriteFrame(c.recipe);
  ASSERT_EQ(int(frame.size()), c.size);
  if (c.break_crc) frame[frame.size() / 2] ^= 0x10;
  Bytes two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  Collector dec(OutputLayoutOf(2));
  DecodeAll(&dec, two);
  EXPECT_EQ(dec.frame_blocks, c.blocks);
  ASSERT_EQ(dec.slots[0].size(), 2u * 1536);  // every frame fills its sample
  if (!c.break_crc) {
    EXPECT_EQ(dec.StreamInfo().frame_size, c.size);
    EXPECT_EQ(dec.StreamInfo().sample_rate, c.rate);
    EXPECT_EQ(dec.StreamInfo().bit_rate, c.bit_rate);
    EXPECT_EQ(dec.StreamInfo().bsid, c.recipe.bsid);
  }
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<double>& v = dec.slots[size_t(ch)];
    for (int f = 0; f < 2; ++f) {
      const size_t at = size_t(f) * 1536;
      const size_t good = size_t(c.blocks[size_t(f)]) * 256;
      if (good) {
        EXPECT_FALSE(Silent(v, at, at + good)) << "frame " << f;
      }
      EXPECT_TRUE(Silent(v, at + good, at + 1536)) << "frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FramingTable,
    ::testing::Values(FramingCase{"bsid8", Spec(0, 20, 8), false, 768, 48000, 192000, {6, 6}},
                      FramingCase{"bsid9", Spec(0, 20, 9), false, 768, 24000, 96000, {6, 6}},
                      FramingCase{"bsid10", Spec(0, 20, 10), false, 768, 12000, 48000, {6, 6}},
                      FramingCase{"bsid11", Spec(0, 20, 11), false, 768, 6000, 24000, {6, 6}},
                      FramingCase{"odd441", Spec(1, 21, 8), false, 836, 44100, 192000, {6, 6}},
                      FramingCase{"even441", Spec(1, 20, 8), false, 834, 44100, 192000, {6, 6}},
                      FramingCase{"code37at32k", Spec(2, 37, 8), false, 3840, 32000, 640000, {6, 6}},
                      FramingCase{"thirdBlockFails", Spec(0, 20, 8, 2), false, 768, 48000, 192000, {2, 2}},
                      FramingCase{"wrongCrc", Spec(0, 20, 8), true, 768, 48000, 192000, {0, 0}},
                      FramingCase{"bandwidth61", Spec(0, 20, 8, -1, 3), false, 768, 48000, 192000, {3, 3}},
                      FramingCase{"deltaEndsAtBand49", Spec(0, 20, 8, -1, -1, 10), false, 768, 48000, 192000, {6, 6}},
                      FramingCase{"deltaReachesBand50", Spec(0, 20, 8, -1, -1, 11), false, 768, 48000, 192000, {0, 0}}),
    [](const ::testing::TestParamInfo<FramingCase>& i) { return std::string(i.param.name); });

// A frame that fails its CRC leaves the overlap for the next frame: the
// block after it starts from the tail of the frame before.
TEST(Ac3Framing, FailedFrameKeepsTheOverlap) {
  Bytes good = WriteFrame(Spec(0, 20, 8));
  Bytes bad = good;
  bad[100] ^= 1;
  Collector a(OutputLayoutOf(2));
  for (const Bytes* f : {&good, &bad}) a.PushBytes(f->data(), f->size());
  const double* overlap = a.Mixer().Overlap(0);
  Collector b(OutputLayoutOf(2));
  b.PushBytes(good.data(), good.size());
  for (int n = 0; n < 256; ++n) ASSERT_EQ(overlap[n], b.Mixer().Overlap(0)[n]);
  EXPECT_FALSE(a.FrameCrcOk());
}

// The dynamic-range gain of block 0 scales the output and stays in force
// in the next frame, which carries none; a reset returns it to 1.
TEST(Ac3Framing, DynamicRangeLastsAcrossFrames) {
  FrameRecipe half = Spec(0, 20, 8);
  half.dynrng = 0xE0;  // 2^-1
  const Bytes a = WriteFrame(half), plain = WriteFrame(Spec(0, 20, 8));
  Collector scaled(OutputLayoutOf(2)), full(OutputLayoutOf(2));
  for (const Bytes* f : {&a, &plain, &plain}) scaled.PushBytes(f->data(), f->size());
  for (const Bytes* f : {&plain, &plain, &plain}) full.PushBytes(f->data(), f->size());
  ASSERT_EQ(scaled.slots[0].size(), 3u * 1536);
  double peak = 0;
  for (int ch = 0; ch < 2; ++ch) {
    for (size_t i = 0; i < scaled.slots[0].size(); ++i) {
      ASSERT_NEAR(scaled.slots[size_t(ch)][i], 0.5 * full.slots[size_t(ch)][i], 1e-6) << i;
      peak = std::max(peak, std::fabs(full.slots[size_t(ch)][i]));
    }
  }
  EXPECT_GT(peak, 100.0);
  EXPECT_LT(peak, 32767.0);  // nothing clipped
  scaled.Reset();
  scaled.PushBytes(plain.data(), plain.size());
  EXPECT_EQ(scaled.Mixer().dynamic_gain, 1.0);
}

// ---- damaged input ----

struct LayoutStream {
  const char* layout;
  int kbps;
  int mode;
};

const LayoutStream kLayouts[] = {{"mono", 96, 1}, {"stereo", 192, 2}, {"5.0", 320, 7}, {"5.1", 384, 15}};

Stream LayoutTone(const LayoutStream& l) {
  Stream s;
  s.layout = l.layout;
  s.kbps = l.kbps;
  if (s.layout == "5.1") s.freqs = {1000, 1500, 2000, 60, 2500, 3000};
  return s;
}

Bytes Join(const std::vector<Bytes>& frames, size_t from, size_t to) {
  Bytes out;
  for (size_t i = from; i < to && i < frames.size(); ++i) out.insert(out.end(), frames[i].begin(), frames[i].end());
  return out;
}

// Every byte of one frame flipped in turn and decoded without the CRC
// check, so that the block parser meets the damage: nothing is read outside
// the frame, and the frame after it decodes whole. With the check, some of
// the flips: the damaged frame is silent.
TEST(Ac3DamagedInput, EachByteOfAFrameFlipped) {
  for (const LayoutStream& l : kLayouts) {
    const std::vector<Bytes> frames = SplitFrames(StreamBytes(LayoutTone(l)));
    const Bytes& victim = frames.at(3);
    // A damaged header may take up to 3840 bytes of what follows: enough
    // frames after it that the last one is found again.
    const size_t follow = vlqadec::kAc3MaxFrameBytes / victim.size() + 2;
    ASSERT_GE(frames.size(), 4 + follow);
    const Bytes before = Join(frames, 2, 3);
    Collector dec(OutputLayoutOf(l.mode));
    for (size_t i = 0; i < victim.size(); ++i) {
      for (bool crc : {false, true}) {
        if (crc && i >= 16 && i % 61) continue;
        Bytes damaged = victim;
        damaged[i] ^= uint8_t(1 + (0x55 + i) % 255);
        const Bytes after = Join(frames, 4, 4 + (i < 7 ? follow : 1));
        dec.SetCrcCheck(crc);
        dec.Reset();
        dec.frame_blocks.clear();
        for (auto& slot : dec.slots) slot.clear();
        dec.PushBytes(before.data(), before.size());
        dec.PushBytes(damaged.data(), damaged.size());
        dec.PushBytes(after.data(), after.size());
        ASSERT_GE(dec.frame_blocks.size(), 2u) << l.layout << " byte " << i;
        EXPECT_EQ(dec.frame_blocks.back(), 6) << l.layout << " byte " << i << " crc " << crc;
        if (crc && i >= 7) {
          EXPECT_EQ(dec.frame_blocks[1], 0) << l.layout << " byte " << i;
        }
      }
    }
  }
}

TEST(Ac3DamagedInput, RandomAndTruncatedInputThenRecovery) {
  const LayoutStream& l = kLayouts[3];
  const Stream s = LayoutTone(l);
  const Bytes bytes = StreamBytes(s);
  int channels = 0;
  const std::vector<float> ref = FfmpegDecode(StreamPath(s), &channels);
  const std::vector<Bytes> frames = SplitFrames(bytes);
  std::mt19937 gen(11);
  for (bool crc : {true, false}) {
    for (int trial = 0; trial < 4; ++trial) {
      Bytes junk(20000);
      for (uint8_t& b : junk) b = uint8_t(gen());
      // Frames cut short inside the junk.
      for (int k = 0; k < 3; ++k) {
        const Bytes& f = frames[size_t(k)];
        const size_t cut = 7 + gen() % (f.size() - 7);
        junk.insert(junk.begin() + long(gen() % junk.size()), f.begin(), f.begin() + long(cut));
      }
      Collector dec(OutputLayoutOf(l.mode));
      dec.SetCrcCheck(crc);
      dec.PushBytes(junk.data(), junk.size());
      dec.Reset();  // as the filter does after a probe
      dec.frame_blocks.clear();
      for (auto& slot : dec.slots) slot.clear();
      DecodeAll(&dec, bytes);
      ASSERT_GE(dec.slots[0].size(), 1536u * 4);
      // The last frames decode as ffmpeg does.
      const std::vector<double> ours = dec.Interleaved();
      const size_t tail = 1536 * 4 * size_t(channels);
      ASSERT_GE(ref.size(), tail);
      std::vector<double> a(ours.end() - long(tail), ours.end());
      std::vector<double> b(ref.end() - long(tail), ref.end());
      for (double& v : b) v *= 0.5 * 4.5 * 32767.0;
      EXPECT_GE(SnrDb(a, b, channels, 0, 1536), 60.0) << "trial " << trial << " crc " << crc;
    }
  }
}

}  // namespace
}  // namespace ac3test
