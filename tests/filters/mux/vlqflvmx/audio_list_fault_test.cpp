// The audio frame list under bad input: ADTS lengths that cannot be,
// random bytes, samples too large, a buffer the writer does not empty.
// Nothing is read or written outside the list's buffer (ASan), and good
// data after the bad is still framed.
#include <gtest/gtest.h>

#include <random>

#include "audio_list_support.h"

using namespace vlqflvmx;
using namespace flvaudtest;

namespace {

std::vector<uint8_t> Span(const AudioFixture& f, size_t i, size_t skip) {
  const FrameSpan& s = f.frames[i];
  return std::vector<uint8_t>(f.bytes.begin() + long(s.pos + skip), f.bytes.begin() + long(s.pos + s.size));
}

// An ADTS header claiming `length` bytes, then filler.
std::vector<uint8_t> BadAdts(size_t length, size_t filler) {
  std::vector<uint8_t> h = {0xFF, 0xF1, 0x4C, uint8_t(0x80 | (length >> 11)), uint8_t(length >> 3),
                            uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
  h.resize(7 + filler, 0xFF);
  return h;
}

TEST(AudioFaults, AdtsLengthsBelowTheHeaderThenGoodFrames) {
  const AudioFixture& f = Fixture("adts");
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    CAudioFrameList list;
    list.SetMode(mode, nullptr, 0);
    std::vector<Got> got;
    int64_t t = 10000000;
    for (size_t length = 0; length <= 8; ++length) {
      for (size_t filler : {size_t(0), size_t(1), size_t(9)}) {
        const std::vector<uint8_t> b = BadAdts(length, filler);
        list.Add(b.data(), b.size(), true, t);
        t += 1000;
        Take(list, &got);
      }
    }
    // Lengths below the header's give nothing; 8 bytes, a one-byte
    // payload, is a frame when its successor's header follows.
    for (const Got& g : got) EXPECT_EQ(g.data.size(), 1u);
    got.clear();
    for (size_t i = 0; i < f.frames.size(); ++i) {
      const std::vector<uint8_t> s = Span(f, i, 0);
      list.Add(s.data(), s.size(), true, t + int64_t(i) * 213333);
      Take(list, &got);
    }
    list.Drain();
    Take(list, &got);
    ASSERT_GE(got.size(), f.frames.size());
    for (size_t i = 0; i < f.frames.size(); ++i) ASSERT_EQ(got[got.size() - f.frames.size() + i].data, Span(f, i, 7)) << i;
  }
}

TEST(AudioFaults, RandomBytesThenGoodStreams) {
  std::mt19937 rng(36);
  std::vector<uint8_t> noise(60000);
  for (uint8_t& b : noise) b = uint8_t(rng());
  for (const char* name : {"adts", "mp2", "latm", "mp3_stereo"}) {
    SCOPED_TRACE(name);
    const AudioFixture& f = Fixture(name);
    CAudioFrameList list;
    list.SetMode(0, nullptr, 0);
    std::vector<Got> got;
    for (size_t at = 0; at < noise.size(); at += 700) {
      list.Add(noise.data() + at, std::min<size_t>(700, noise.size() - at), true, 10000000 + int64_t(at));
      Take(list, &got);
    }
    const size_t before = got.size();
    std::vector<Got> good;
    for (size_t at = 0; at < f.bytes.size(); at += 900) {
      list.Add(f.bytes.data() + at, std::min<size_t>(900, f.bytes.size() - at), false, 0);
      Take(list, &good);
    }
    list.Drain();
    Take(list, &good);
    // Noise may pass for a frame or two at the seam; the good stream's
    // frames all come out, in order, at its end.
    EXPECT_LE(before, 2u);
    ASSERT_GE(good.size(), f.frames.size() - 1);
    const size_t skip = std::string(name) == "adts" ? 7 : 0;
    if (std::string(name) != "latm") {
      for (size_t i = 1; i < f.frames.size(); ++i)
        ASSERT_EQ(good[good.size() - f.frames.size() + i].data, Span(f, i, skip)) << i;
    }
  }
}

// A stray AC-3 sync word with a bsid above 16 in front of the stream does
// not keep the stream from being recognised.
TEST(AudioFaults, StrayAc3SyncBeforeTheStream) {
  const AudioFixture& f = Fixture("adts");
  std::vector<uint8_t> bytes = {0x0B, 0x77, 0x00, 0x00, 0x00, 0xF8, 0x00};
  bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
  CAudioFrameList list;
  list.SetMode(0, nullptr, 0);
  std::vector<Got> got;
  for (size_t at = 0; at < bytes.size(); at += 800) {
    list.Add(bytes.data() + at, std::min<size_t>(800, bytes.size() - at), true, 10000000 + int64_t(at) * 100);
    Take(list, &got);
  }
  list.Drain();
  Take(list, &got);
  EXPECT_EQ(list.Format().kind, kAudioAacAdts);
  EXPECT_EQ(got.size(), f.frames.size());
}

TEST(AudioFaults, SamplesTooLargeOrEmptyAreDropped) {
  std::vector<uint8_t> huge(25u << 20, 0xFF);
  for (int mode : {0, 1, 3}) {
    CAudioFrameList list;
    const uint8_t asc[2] = {0x11, 0x90};
    list.SetMode(mode, asc, 2);
    EXPECT_EQ(list.Add(huge.data(), huge.size(), true, 10000000), 0) << mode;
    EXPECT_EQ(list.Add(huge.data(), 0, true, 10000000), 0) << mode;
    EXPECT_EQ(list.Add(nullptr, 10, true, 10000000), 0) << mode;
    EXPECT_EQ(list.Count(), 0u);
  }
}

// The writer falls behind: data is refused once the buffer is full, the
// frames queued stay intact, and after the writer catches up data is
// taken again; over many wraps of the buffer every frame is what was fed.
TEST(AudioFaults, FullBufferRefusesAndQueuedFramesStayIntact) {
  const AudioFixture& f = Fixture("mp2");
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    CAudioFrameList list;
    const uint8_t asc[2] = {0x12, 0x10};  // AAC LC 44.1 kHz stereo (mode 1 takes the bytes as they are)
    list.SetMode(mode, asc, 2);
    size_t fed = 0, refused = 0;
    int64_t t = 10000000;
    std::vector<size_t> order;  // frame index of each accepted sample
    for (size_t round = 0; refused == 0 && round < 400; ++round) {
      for (size_t i = 0; i < f.frames.size(); ++i, t += 261224) {
        const std::vector<uint8_t> s = Span(f, i, 0);
        if (list.Add(s.data(), s.size(), true, t)) {
          order.push_back(i);
          ++fed;
        } else {
          ++refused;
          break;
        }
      }
    }
    ASSERT_GT(refused, 0u);
    ASSERT_GT(fed, 3000u);  // well over a megabyte queued
    const size_t queued = list.Count();
    ASSERT_GE(queued + (mode == 0 ? 2 : 0), fed);
    for (size_t k = 0; k < queued; ++k)
      ASSERT_EQ(std::vector<uint8_t>(list.At(k)->data, list.At(k)->data + list.At(k)->length), Span(f, order[k], 0)) << k;
    // Writer and feeder in step, the writer keeping 200 frames queued,
    // for about eight buffers' worth.
    std::vector<Got> got;
    while (list.Count() > 200) {
      got.push_back({std::vector<uint8_t>(list.Head()->data, list.Head()->data + list.Head()->length), 0});
      list.RemoveHead();
    }
    size_t next = order.size();
    for (size_t round = 0; round < 40 * 8; ++round) {
      for (size_t i = 0; i < f.frames.size(); ++i, t += 261224) {
        const std::vector<uint8_t> s = Span(f, i, 0);
        ASSERT_EQ(list.Add(s.data(), s.size(), true, t), 1) << round << " " << i;
        order.push_back(i);
        while (list.Count() > 200) {
          got.push_back({std::vector<uint8_t>(list.Head()->data, list.Head()->data + list.Head()->length), 0});
          list.RemoveHead();
        }
      }
    }
    (void)next;
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k].data, Span(f, order[k], 0)) << k;
  }
}

}  // namespace
