// The audio frame list with one frame per sample: ADTS samples (the
// stream's configuration from the first one that is exactly one frame,
// headers of 7 or 9 bytes left out) and raw AAC frames with the
// configuration from the media type.
#include <gtest/gtest.h>

#include "audio_list_support.h"

using namespace vlqflvmx;
using namespace flvaudtest;

namespace {

const uint8_t kLc48Stereo[2] = {0x11, 0x90};

std::vector<uint8_t> FrameBytes(const AudioFixture& f, size_t i, size_t skip) {
  const FrameSpan& s = f.frames[i];
  return std::vector<uint8_t>(f.bytes.begin() + long(s.pos + skip), f.bytes.begin() + long(s.pos + s.size));
}

int64_t T(size_t i) { return FrameTime(10000000, i, 1024, 48000); }

TEST(AudioSamples, OneAdtsFramePerSample) {
  const AudioFixture& f = Fixture("adts");
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc ? "with CRC" : "without CRC");
    CAudioFrameList list;
    list.SetMode(3, nullptr, 0);
    // Two frames in one sample: not one frame, dropped; the next is looked at.
    std::vector<uint8_t> two = AdtsWrap(kLc48Stereo, FrameBytes(f, 0, 7), crc);
    const std::vector<uint8_t> second = AdtsWrap(kLc48Stereo, FrameBytes(f, 1, 7), crc);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(list.Add(two.data(), two.size(), true, T(0)), 0);
    EXPECT_EQ(list.Count(), 0u);
    std::vector<Got> got;
    for (size_t i = 2; i < f.frames.size(); ++i) {
      const std::vector<uint8_t> s = AdtsWrap(kLc48Stereo, FrameBytes(f, i, 7), crc);
      // Times are known for every other sample only; the rest follow on.
      EXPECT_EQ(list.Add(s.data(), s.size(), i % 2 == 0, T(i)), 1) << i;
      Take(list, &got);
    }
    ASSERT_EQ(got.size(), f.frames.size() - 2);
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].data, FrameBytes(f, i + 2, 7)) << i;
      ASSERT_NEAR(double(got[i].time), double(T(i + 2)), 2.0) << i;
    }
    const AudioListFormat fmt = list.Format();
    EXPECT_EQ(fmt.kind, kAudioAacRaw);
    EXPECT_EQ(fmt.sample_rate, 48000);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(fmt.frame_duration, 213333);
    EXPECT_EQ(std::vector<uint8_t>(fmt.config, fmt.config + fmt.config_length), std::vector<uint8_t>(kLc48Stereo, kLc48Stereo + 2));
  }
}

TEST(AudioSamples, UntilStartedOnlyATimedSampleStartsTheList) {
  const AudioFixture& f = Fixture("adts");
  const std::vector<uint8_t> a = FrameBytes(f, 0, 0), b = FrameBytes(f, 1, 0);
  CAudioFrameList list;
  list.SetMode(3, nullptr, 0);
  EXPECT_EQ(list.Add(a.data(), a.size(), false, T(0)), 0);  // no time
  EXPECT_EQ(list.Add(a.data(), a.size(), true, 0), 0);      // 0 is no time
  EXPECT_EQ(list.Add(b.data(), b.size(), true, T(1)), 1);
  EXPECT_EQ(list.Add(a.data(), a.size(), false, 0), 1);     // started: follows on
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0)->time, T(1));
  EXPECT_NEAR(double(list.At(1)->time), double(T(2)), 2.0);
  // A time more than 10 s before the list's end is not taken.
  EXPECT_EQ(list.Add(a.data(), a.size(), true, T(3) - 100000001), 1);
  EXPECT_NEAR(double(list.At(2)->time), double(T(3)), 2.0);
}

TEST(AudioSamples, RawFramesWithTheMediaTypeConfiguration) {
  const AudioFixture& f = Fixture("adts");
  // Without a configuration nothing starts.
  {
    CAudioFrameList list;
    list.SetMode(1, nullptr, 0);
    const std::vector<uint8_t> p = FrameBytes(f, 0, 7);
    EXPECT_EQ(list.Add(p.data(), p.size(), true, T(0)), 0);
  }
  // A configuration that does not read (reserved sampling index 13).
  {
    CAudioFrameList list;
    const uint8_t bad[2] = {0x16, 0x90};
    list.SetMode(1, bad, 2);
    const std::vector<uint8_t> p = FrameBytes(f, 0, 7);
    EXPECT_EQ(list.Add(p.data(), p.size(), true, T(0)), 0);
  }
  // Raw payloads, and ADTS frames (as the AAC encoder gives them) whose
  // headers are left out.
  for (bool adts : {false, true}) {
    SCOPED_TRACE(adts ? "ADTS samples" : "raw samples");
    CAudioFrameList list;
    const uint8_t he[4] = {0x2B, 0x11, 0x88, 0x00};  // HE-AAC, 24 kHz core: read as given
    list.SetMode(1, he, 4);
    list.SetMode(1, kLc48Stereo, 2);  // replaces the first
    std::vector<Got> got;
    for (size_t i = 0; i < f.frames.size(); ++i) {
      const std::vector<uint8_t> s = FrameBytes(f, i, adts ? 0 : 7);
      ASSERT_EQ(list.Add(s.data(), s.size(), true, T(i)), 1);
      Take(list, &got);
    }
    ASSERT_EQ(got.size(), f.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].data, FrameBytes(f, i, 7)) << i;
      ASSERT_EQ(got[i].time, T(i)) << i;
    }
    const AudioListFormat fmt = list.Format();
    EXPECT_EQ(fmt.kind, kAudioAacRaw);
    EXPECT_EQ(fmt.sample_rate, 48000);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(std::vector<uint8_t>(fmt.config, fmt.config + fmt.config_length), std::vector<uint8_t>(kLc48Stereo, kLc48Stereo + 2));
  }
}

}  // namespace
