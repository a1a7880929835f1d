// The H.264 packetiser's RTP packets and parameter updates pinned by MD5:
// a libx264 stream cut at its delimiters, and units whose start codes sit
// at the edges (a code with no byte after it, four-byte codes at the end,
// long zero runs, touching codes, bytes before the first code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest.h"
#include "rtsp_internal.h"
#include "testing.h"

using namespace velkrtsp;

namespace {

using Bytes = std::vector<uint8_t>;

// Every packet and update of the units, in order, with the results.
std::string Packetize(const std::vector<Bytes>& units) {
  std::string log;
  // Updates go into the same log as the packets, so the digest also pins where an update falls
  // among them. The arguments are constants, so the log can come out the same in each run.
  auto p = MakeH264Packetizer(96, 0x01020304, [&log](int payload, int what, const uint8_t* d, size_t n) {
    log += "param " + std::to_string(payload) + " " + std::to_string(what) + " ";
    log.append(reinterpret_cast<const char*>(d), n);
  });
  uint32_t ms = 1000;
  for (const Bytes& u : units) {
    log += p->Packetize(u.data(), u.size(), ms) ? "unit+" : "unit-";
    ms += 40;
    // Drained before the next unit goes in, which ties each packet to its unit in the log. A
    // packet's bytes are copied out before Release gives it up.
    while (RtpPacket* r = p->Next()) {
      log += "packet " + std::to_string(r->key) + " ";
      log.append(reinterpret_cast<const char*>(r->data.data()), r->data.size());
      r->Release();
    }
  }
  return log;
}

// The filler runs from 0x10 to 0xD7 (16 + 199) and so holds no 0 or 1: a start code in a case is
// there only because the case put it there. The size counts the header byte.
Bytes Body(uint8_t header, size_t size) {
  Bytes b{header};
  for (size_t i = 1; i < size; ++i) b.push_back(uint8_t(0x10 + i % 200));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(H264PacketizerOutput, BytesAreUnchanged) {
  velktest::TempRoot root;
  const std::string es = root.path() + "/src.h264";
  // One thread in ffmpeg and in x264 keeps the encoded bytes from varying with the machine's core
  // count, which a fixed digest can't stand.
  ASSERT_EQ(0, velktest::run_program("/usr/bin/ffmpeg",
                                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240:rate=25", "-t", "1", "-threads", "1", "-c:v", "libx264",
                                      "-pix_fmt", "yuv420p", "-g", "10", "-x264-params",
                                      "aud=1:slices=3:bframes=0:threads=1", "-f", "h264", "-y", es}));
  const std::string src = velktest::read_file(es);
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string.
  const std::string aud("\x00\x00\x00\x01\x09", 5);
  std::vector<Bytes> units;
  // A unit runs from one delimiter up to the next, and the last one to the end of the stream.
  // Searching from at + 5 steps over the delimiter the unit starts with.
  for (size_t at = src.find(aud); at != std::string::npos;) {
    const size_t next = src.find(aud, at + 5);
    const std::string u = src.substr(at, next == std::string::npos ? std::string::npos : next - at);
    units.emplace_back(u.begin(), u.end());
    at = next;
  }
  // One second at 25 frames a second. Checked first, so a bad cut isn't taken for a changed
  // packet.
  ASSERT_EQ(25u, units.size());
  EXPECT_EQ("55f69f5d38be3bc35cda0ec4be5f7899", velktest::md5_hex(Packetize(units))) << "libx264 stream, " << src.size() << " bytes";

  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0}, pps = {0x68, 0xCE, 0x38, 0x80};
  const Bytes c3 = {0, 0, 1}, c4 = {0, 0, 0, 1};
  struct Case {
    const char* name;
    Bytes unit;
    const char* md5;
  };
  // The last two cases share a digest: a unit without a start code and one of three bytes must
  // leave the same log.
  const Case cases[] = {
      {"three-byte code with nothing after it", Cat({c4, Body(0x65, 300), c3}), "45266ebc3c488761319cac1d785ef724"},
      {"four-byte code with nothing after it", Cat({c4, Body(0x65, 300), c4}), "627ea81c0b10dee2666840d8fc290925"},
      {"code one byte from the end", Cat({c4, Body(0x41, 200), c3, {0x41}}), "d2ad1791403150821ed6434073414542"},
      {"zero runs before codes", Cat({{0, 0}, c4, Body(0x67, 6), {0, 0, 0}, c4, sps, {0, 0, 0, 0, 0}, c3, pps, c3,
                                      Body(0x65, 2000), {0, 0}}),
       "2d54951cb5507a2a54000eb164fb3150"},
      {"touching codes and a header byte of zero", Cat({c3, c3, c4, Body(0x41, 50), c3, {0x00}, c3, Body(0x41, 40)}),
       "da3b365b2e8bddf30f5396ff1621cf68"},
      {"bytes before the first code", Cat({{0x55, 0x00, 0x01, 0x00}, c3, Body(0x61, 1399), c3, Body(0x61, 1400)}), "99748dda6cd8e537edb8ab1d67745758"},
      {"sets last, SEI and delimiter dropped", Cat({c4, {0x09, 0xF0}, c4, Body(0x06, 20), c4, Body(0x41, 30), c4, sps,
                                                    c4, pps}),
       "09fd05c99086ec54c40810a9da3a5d38"},
      {"no start code", Body(0x41, 100), "4a8a1343091514a0af824b6da8d445a7"},
      {"too short for a code", {0, 0, 1}, "4a8a1343091514a0af824b6da8d445a7"},
  };
  // Each case gets a packetiser of its own inside Packetize, so no state carries over and cases
  // can be added or moved without changing the other digests.
  for (const Case& c : cases) EXPECT_EQ(c.md5, velktest::md5_hex(Packetize({c.unit}))) << c.name;
}
