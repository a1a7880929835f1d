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

// Samples before the first time (0 counts as none) wait for it and are
// timed back from it: the first frame of a run that starts at 0 is kept.
TEST(AudioSamples, SamplesBeforeTheFirstTimeAreTimedBackFromIt) {
  const AudioFixture& f = Fixture("adts");
  const std::vector<uint8_t> a = FrameBytes(f, 0, 0), b = FrameBytes(f, 1, 0), c = FrameBytes(f, 2, 0);
  CAudioFrameList list;
  list.SetMode(3, nullptr, 0);
  EXPECT_EQ(list.Add(a.data(), a.size(), true, 0), 1);
  EXPECT_EQ(list.Add(b.data(), b.size(), false, T(5)), 1);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Add(c.data(), c.size(), true, T(2)), 1);
  EXPECT_EQ(list.Add(a.data(), a.size(), false, 0), 1);  // started: follows on
  ASSERT_EQ(list.Count(), 4u);
  const std::vector<uint8_t> want[4] = {FrameBytes(f, 0, 7), FrameBytes(f, 1, 7), FrameBytes(f, 2, 7), FrameBytes(f, 0, 7)};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::vector<uint8_t>(list.At(i)->data, list.At(i)->data + list.At(i)->length), want[i]) << i;
    EXPECT_NEAR(double(list.At(i)->time), double(T(i)), 2.0) << i;
  }
  // A time more than 10 s before the list's end is not taken.
  EXPECT_EQ(list.Add(a.data(), a.size(), true, T(4) - 100000001), 1);
  EXPECT_NEAR(double(list.At(4)->time), double(T(4)), 2.0);
  // Samples never followed by a time are not queued.
  CAudioFrameList untimed;
  untimed.SetMode(3, nullptr, 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(untimed.Add(a.data(), a.size(), false, 0), 1);
  EXPECT_EQ(untimed.Count(), 0u);
  untimed.Drain();
  EXPECT_EQ(untimed.Count(), 0u);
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
