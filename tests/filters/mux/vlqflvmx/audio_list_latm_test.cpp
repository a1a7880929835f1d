// LATM streams built bit by bit: StreamMuxConfig of version 1 with its
// explicit configuration length, other data and a checksum, and an
// explicitly signalled HE-AAC configuration, carried through to the
// records and Format().config bit for bit; configurations the list cannot
// carry give no frames.
#include <gtest/gtest.h>

#include "audio_list_support.h"

using namespace vlqflvmx;
using namespace flvaudtest;

namespace {

// Bits appended most significant first; the last byte padded with 0 bits.
struct Bits {
  std::vector<uint8_t> bytes;
  size_t count = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (count % 8));
      ++count;
    }
  }
  void Append(const Bits& b) {
    for (size_t i = 0; i < b.count; ++i) Put((b.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
  }
};

struct LatmOptions {
  int version = 0;
  Bits asc;
  int programs = 0;  // numProgram: only 0 is carried
};

// One AudioSyncStream frame around an AudioMuxElement for `payload`.
std::vector<uint8_t> LatmFrame(const LatmOptions& o, bool with_config, const std::vector<uint8_t>& payload) {
  Bits e;
  e.Put(with_config ? 0 : 1, 1);  // useSameStreamMux
  if (with_config) {
    e.Put(uint32_t(o.version), 1);
    if (o.version) {
      e.Put(0, 1);            // audioMuxVersionA
      e.Put(0, 2);            // taraBufferFullness: one byte
      e.Put(0xFF, 8);
    }
    e.Put(1, 1);              // allStreamsSameTimeFraming
    e.Put(0, 6);              // numSubFrames
    e.Put(uint32_t(o.programs), 4);
    e.Put(0, 3);              // numLayer
    if (o.version) {
      e.Put(0, 2);            // ascLen in one byte: the configuration and 3 fill bits
      e.Put(uint32_t(o.asc.count + 3), 8);
      e.Append(o.asc);
      e.Put(5, 3);
    } else {
      e.Append(o.asc);
    }
    e.Put(0, 3);              // frameLengthType
    e.Put(0xFF, 8);           // latmBufferFullness
    e.Put(1, 1);              // otherDataPresent
    if (o.version) {
      e.Put(0, 2);
      e.Put(8, 8);
    } else {
      e.Put(0, 1);
      e.Put(8, 8);
    }
    e.Put(1, 1);              // crcCheckPresent
    e.Put(0x5A, 8);
  }
  size_t left = payload.size();
  while (left >= 255) {
    e.Put(255, 8);
    left -= 255;
  }
  e.Put(uint32_t(left), 8);
  for (uint8_t b : payload) e.Put(b, 8);
  e.Put(0xA5, 8);  // other data
  std::vector<uint8_t> out = {0x56, uint8_t(0xE0 | (e.bytes.size() >> 8)), uint8_t(e.bytes.size())};
  out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  return out;
}

// Payloads of the ADTS fixture, a config frame every fifth.
std::vector<uint8_t> LatmStream(const LatmOptions& o, std::vector<std::vector<uint8_t>>* payloads) {
  const AudioFixture& f = Fixture("adts");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < f.frames.size(); ++i) {
    const FrameSpan& s = f.frames[i];
    payloads->emplace_back(f.bytes.begin() + long(s.pos + 7), f.bytes.begin() + long(s.pos + s.size));
    const std::vector<uint8_t> fr = LatmFrame(o, i % 5 == 0, payloads->back());
    out.insert(out.end(), fr.begin(), fr.end());
  }
  return out;
}

std::vector<Got> FeedBytes(CAudioFrameList& list, const std::vector<uint8_t>& bytes, size_t piece) {
  std::vector<Got> got;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    list.Add(bytes.data() + at, std::min(piece, bytes.size() - at), true, 10000000 + int64_t(at) * 100);
    Take(list, &got);
  }
  list.Drain();
  Take(list, &got);
  return got;
}

TEST(AudioLatm, VersionsAndConfigurationsCarriedBitForBit) {
  struct Row {
    const char* name;
    int version;
    std::vector<std::pair<uint32_t, int>> asc;  // {value, bits}
    int rate, channels;
  } rows[] = {
      // AAC LC 48 kHz stereo, with the three general-audio bits.
      {"LC version 1", 1, {{2, 5}, {3, 4}, {2, 4}, {0, 3}}, 48000, 2},
      // HE-AAC signalled explicitly: 24 kHz core, 48 kHz SBR, then LC.
      {"HE-AAC version 0", 0, {{5, 5}, {6, 4}, {2, 4}, {3, 4}, {2, 5}, {0, 3}}, 24000, 2},
      {"HE-AAC version 1", 1, {{5, 5}, {6, 4}, {1, 4}, {3, 4}, {2, 5}, {0, 3}}, 24000, 1},
      // An explicit 44.1 kHz rate (index 15).
      {"explicit rate", 0, {{2, 5}, {15, 4}, {44100, 24}, {1, 4}, {0, 3}}, 44100, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LatmOptions o;
    o.version = r.version;
    for (const auto& [v, n] : r.asc) o.asc.Put(v, n);
    std::vector<std::vector<uint8_t>> payloads;
    const std::vector<uint8_t> stream = LatmStream(o, &payloads);
    for (size_t piece : {size_t(3), size_t(1000)}) {
      CAudioFrameList list;
      list.SetMode(0, nullptr, 0);
      const std::vector<Got> got = FeedBytes(list, stream, piece);
      const AudioListFormat fmt = list.Format();
      ASSERT_EQ(fmt.kind, kAudioAacLatm);
      EXPECT_EQ(std::vector<uint8_t>(fmt.config, fmt.config + fmt.config_length), o.asc.bytes);
      EXPECT_EQ(fmt.sample_rate, r.rate);
      EXPECT_EQ(fmt.channels, r.channels);
      ASSERT_EQ(got.size(), payloads.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].data, payloads[i]) << i;
    }
  }
}

TEST(AudioLatm, ConfigurationsNotCarriedGiveNoFrames) {
  LatmOptions o;
  o.asc.Put(2, 5);
  o.asc.Put(3, 4);
  o.asc.Put(2, 4);
  o.asc.Put(0, 3);
  o.programs = 1;  // two programs
  std::vector<std::vector<uint8_t>> payloads;
  const std::vector<uint8_t> stream = LatmStream(o, &payloads);
  CAudioFrameList list;
  list.SetMode(0, nullptr, 0);
  EXPECT_TRUE(FeedBytes(list, stream, 700).empty());
  EXPECT_NE(list.Format().kind, kAudioAacLatm);
}

}  // namespace
