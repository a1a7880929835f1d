// Where a live client may start: ASF data packets built here byte by byte,
// as the muxer lays them out (error correction, one byte of sequence,
// several payloads with a word length each).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "wm_writer.h"

namespace {

struct Payload {
  uint8_t stream;
  bool key;
  uint32_t offset;  // into the frame
};

std::vector<uint8_t> Packet(const std::vector<Payload>& payloads, bool multiple = true) {
  std::vector<uint8_t> p = {0x82, 0x00, 0x00};
  p.push_back(multiple ? 0x01 : 0x00);  // length flags
  p.push_back(0x5D);                    // stream byte, object byte, offset dword, replicated byte
  for (int i = 0; i < 6; ++i) p.push_back(0);  // send time, duration
  if (multiple) p.push_back(uint8_t(0x80 | payloads.size()));
  for (const Payload& x : payloads) {
    p.push_back(uint8_t(x.stream | (x.key ? 0x80 : 0)));
    p.push_back(7);  // object
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(x.offset >> (8 * i)));
    p.push_back(8);  // replicated: frame size, time
    for (int i = 0; i < 8; ++i) p.push_back(0x10);
    if (multiple) p.insert(p.end(), {20, 0});
    p.insert(p.end(), 20, 0xAB);
  }
  return p;
}

TEST(PacketScanTest, CleanPointIsTheFirstVideoFrameStart) {
  constexpr uint8_t kVideo = 1, kAudio = 2;
  const struct {
    const char* name;
    std::vector<Payload> payloads;
    bool clean;
  } cases[] = {
      {"key frame start", {{kVideo, true, 0}}, true},
      {"audio, then key frame", {{kAudio, true, 0}, {kVideo, true, 0}}, true},
      {"tail of a frame, then key frame", {{kVideo, false, 900}, {kAudio, true, 0}, {kVideo, true, 0}}, true},
      {"whole frame, then key frame", {{kAudio, true, 0}, {kVideo, false, 0}, {kVideo, true, 0}}, false},
      {"middle of a key frame", {{kVideo, true, 3000}}, false},
      {"frame that is not key", {{kVideo, false, 0}}, false},
      {"audio only", {{kAudio, true, 0}, {kAudio, true, 0}}, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> p = Packet(c.payloads);
    EXPECT_EQ(c.clean, velk::wmvcore::packet_starts_key_frame(p.data(), p.size(), kVideo)) << c.name;
    EXPECT_TRUE(velk::wmvcore::packet_starts_key_frame(p.data(), p.size(), 0)) << c.name << ", no video";
  }
  const std::vector<uint8_t> single = Packet({{kVideo, true, 0}}, false);
  EXPECT_TRUE(velk::wmvcore::packet_starts_key_frame(single.data(), single.size(), kVideo));

  // Cut anywhere before the key frame's stream byte: unreadable, never clean.
  const std::vector<uint8_t> p = Packet({{kAudio, true, 0}, {kVideo, true, 0}});
  const size_t keyAt = 11 + 1 + (1 + 1 + 4 + 1 + 8 + 2 + 20);
  for (size_t n = 0; n <= keyAt; ++n)
    EXPECT_FALSE(velk::wmvcore::packet_starts_key_frame(p.data(), n, kVideo)) << n << " bytes";
  EXPECT_FALSE(velk::wmvcore::packet_starts_key_frame(nullptr, 100, kVideo));
}

}  // namespace
