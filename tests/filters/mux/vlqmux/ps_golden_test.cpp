// The program-stream engine's packs for hand-made MPEG-1 and MPEG-2 video
// at each frame rate, pinned by MD5: times stand on the I pictures only, so
// the other frames' times come from the sequence header's frame rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest.h"
#include "ps_engine.h"

using vlqmux::CMultiplexer;

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }

// Sequence header (no matrices), then a sequence extension for MPEG-2.
Bytes SequenceHeader(uint32_t width, uint32_t height, uint32_t aspect, uint32_t rate, uint32_t bitRate400,
                     uint32_t vbv, bool mpeg2) {
  Bytes b = {0, 0, 1, 0xB3};
  Append(b, {uint8_t(width >> 4), uint8_t((width & 15) << 4 | height >> 8), uint8_t(height), uint8_t(aspect << 4 | rate),
             uint8_t(bitRate400 >> 10), uint8_t(bitRate400 >> 2), uint8_t((bitRate400 & 3) << 6 | 0x20 | vbv >> 5),
             uint8_t((vbv & 31) << 3)});
  if (mpeg2) Append(b, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
  return b;
}

// A picture: header, picture coding extension for MPEG-2, one slice of
// `bytes` bytes that hold no start code.
Bytes Picture(uint32_t temporalRef, uint32_t type, bool mpeg2, size_t bytes) {
  Bytes b = {0, 0, 1, 0x00};
  Append(b, {uint8_t(temporalRef >> 2), uint8_t((temporalRef & 3) << 6 | type << 3 | 0x07), 0xFF, 0xFB, 0xC0});
  if (mpeg2) Append(b, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, 0x80});
  Append(b, {0, 0, 1, 0x01, 0x12});
  for (size_t i = 0; i < bytes; ++i) b.push_back(uint8_t(0x21 + (i * 37 + temporalRef) % 200));
  return b;
}

struct Frame {
  Bytes data;
  bool key;
};

// Two closed GOPs of 12 in decoding order (I P B B P B B ...), the sequence
// header before each.
std::vector<Frame> Stream(uint32_t rate, bool mpeg2) {
  std::vector<Frame> out;
  for (int gop = 0; gop < 2; ++gop) {
    for (uint32_t i = 0; i < 12; ++i) {
      Bytes f;
      if (i == 0) {
        f = SequenceHeader(352, 288, 2, rate, 3750, 112, mpeg2);
        Append(f, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40});
      }
      // Display order I0 B1 B2 P3 ...: decoding order I0 P3 B1 B2 P6 B4 B5 ...
      const uint32_t type = i == 0 ? 1 : i % 3 == 1 ? 2 : 3;
      const uint32_t ref = i == 0 ? 0 : i % 3 == 1 ? i + 2 : i - 2;
      const Bytes pic = Picture(ref, type, mpeg2, type == 1 ? 3000 : type == 2 ? 1200 : 500 + 40 * i);
      f.insert(f.end(), pic.begin(), pic.end());
      out.push_back({std::move(f), type == 1});
    }
  }
  return out;
}

struct Collector {
  Bytes bytes;
  Bytes buffer = Bytes(8192);
  static uint8_t* Get(void* c) { return static_cast<Collector*>(c)->buffer.data(); }
  static void Deliver(uint8_t* b, int len, void* c) {
    Bytes& out = static_cast<Collector*>(c)->bytes;
    out.insert(out.end(), b, b + len);
  }
  static void Release(void*) {}
};

}  // namespace

TEST(PsEngineOutput, BytesAreUnchanged) {
  struct Case {
    const char* name;
    uint32_t rate;  // frame_rate_code
    uint32_t num, den;
    bool mpeg2;
    int format;  // the engine's pack format, 1 MPEG-1, 2 MPEG-2
    const char* md5;
  };
  const Case cases[] = {
      {"mpeg2 23.976", 1, 24000, 1001, true, 2, "c91136f14a44e6b1a2e8b2a14a4103d5"},
      {"mpeg2 24", 2, 24, 1, true, 2, "2b5b6304a76af52902ec737878b3dc1f"},
      {"mpeg2 25", 3, 25, 1, true, 2, "c505aaf00b377cf10453b265a9e12606"},
      {"mpeg2 29.97", 4, 30000, 1001, true, 2, "0876e09c67c1df2f146ad930c730f443"},
      {"mpeg2 30", 5, 30, 1, true, 2, "11d34486c00a9cd1af7998515d8ada04"},
      {"mpeg2 50", 6, 50, 1, true, 2, "d8c8bc532472f970691f081c6c5d6a8c"},
      {"mpeg2 59.94", 7, 60000, 1001, true, 2, "9b2a30ed55fb3a62e956c64c30bcf55b"},
      {"mpeg2 60", 8, 60, 1, true, 2, "f4d6f35973c8bbfed864a128e4f946b2"},
      {"mpeg1 23.976", 1, 24000, 1001, false, 1, "fd499597bc983584b64949774c558747"},
      {"mpeg1 29.97", 4, 30000, 1001, false, 2, "805ceb7c182753386c307e4740d1509e"},
      {"mpeg1 25", 3, 25, 1, false, 1, "323bdcb9655655ea56921d6cf4f9fda6"},
      // A frame rate code past the table: no header is taken.
      {"rate code 9", 9, 25, 1, true, 2, "d41d8cd98f00b204e9800998ecf8427e"},
  };
  for (const Case& c : cases) {
    CMultiplexer m;
    Collector out;
    m.SetStreams(2);
    m.SetPackSize(2048);
    m.SetFlags(1);
    m.SetFormat(c.format);
    m.SetRunState(1);
    m.SetGetBufferCallback(&Collector::Get, &out);
    m.SetDeliverCallback(&Collector::Deliver, &out);
    m.SetReleaseCallback(&Collector::Release, &out);
    const std::vector<Frame> frames = Stream(c.rate, c.mpeg2);
    for (size_t i = 0; i < frames.size(); ++i) {
      const int64_t time = int64_t(i) * 10000000 * c.den / c.num;
      m.PushVideo(frames[i].data.data(), frames[i].data.size(), frames[i].key, time);
      m.Process();
    }
    m.Drain();
    EXPECT_EQ(c.md5, velktest::md5_hex(out.bytes)) << c.name << ", " << out.bytes.size() << " bytes";
  }
}
