// The transport-stream scans' decisions for fixed streams (tables of every
// shape, PES starts of both codecs, adaptation fields of every length,
// garbage, damaged headers) fed in pieces of several sizes, pinned by
// their MD5: the key scanner's offsets and the cut router's runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "digest.h"
#include "probe.h"
#include "testing.h"
#include "ts_scan.h"

namespace streamutilgolden {
namespace {

using Bytes = std::vector<uint8_t>;
// One transport packet. The generator builds whole packets of this size, and the piece sizes in
// the tests are chosen against it.
constexpr size_t kP = 188;

// A section: table id, the syntax bit, the body and four CRC-place bytes.
Bytes Section(uint8_t table_id, bool syntax, const Bytes& body) {
  // The length field counts what follows it: the body and the four closing bytes. A 9-byte body
  // gives 13, stored as 0xB0 0x0D with the syntax bit set. The upper bits share a byte with the
  // flags, so the length has to stay below 4096.
  const size_t length = body.size() + 4;
  Bytes s = {table_id, uint8_t((syntax ? 0xB0 : 0x30) | (length >> 8)), uint8_t(length)};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  return s;
}

// Builds a stream that depends on the seed alone. The standard fixes the output of minstd_rand,
// and no distribution class is used, so the bytes are the same on every platform. Each draw moves
// the generator on: adding, dropping or reordering one changes what follows it, and with that the
// pinned digests.
class Streams {
 public:
  explicit Streams(uint32_t seed) : r_(seed) {}

  Bytes Make(int packets) {
    Bytes s;
    for (int k = 0; k < packets; ++k) {
      Bytes p = Next();
      // The damage falls on bytes 1 to 12, so the sync byte at 0 survives. From C++17 on, the
      // right side of an assignment is evaluated first, so the new value is drawn before its
      // position.
      if (r_() % 30 == 0) p[1 + r_() % 12] = uint8_t(r_());  // damaged head
      s.insert(s.end(), p.begin(), p.end());
      if (r_() % 40 == 0) {  // garbage, maybe with a stray sync byte
        // 1 to 300 odd bytes. With no zero among them they cannot hold a start code, and unless
        // there are exactly 188 they shift the packets that follow off the 188-byte grid.
        const size_t n = 1 + r_() % 300;
        for (size_t i = 0; i < n; ++i) s.push_back(r_() % 50 == 0 ? 0x47 : uint8_t(r_() | 1));
      }
    }
    return s;
  }

 private:
  Bytes Pat() {
    // Next() also puts PMTs on both PIDs, choosing separately, so a PMT may arrive on a PID that
    // the latest PAT did not name.
    const int pmt = r_() % 4 == 0 ? 0x200 : 0x100;
    Bytes body = {0x00, 0x01, 0xC1, 0x00, 0x00};
    if (r_() % 3 == 0) body.insert(body.end(), {0x00, 0x00, 0xE0, 0x10});  // the network PID first
    body.insert(body.end(), {0x00, 0x01, uint8_t(0xE0 | (pmt >> 8)), uint8_t(pmt)});
    if (r_() % 5 == 0) body.insert(body.end(), {0x12, 0x34});  // a cut entry
    return Section(0x00, r_() % 6 != 0, body);
  }
  Bytes Pmt() {
    Bytes body = {0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01};
    // 300 is only claimed: the filler is written for small values alone, so the program info
    // length then runs past the end of the section.
    const size_t info = r_() % 8 == 0 ? 300 : r_() % 3 == 0 ? 6 : 0;
    body.push_back(uint8_t(0xF0 | (info >> 8)));
    body.push_back(uint8_t(info));
    if (info < 100) body.insert(body.end(), info, 0x05);
    // Appends one stream entry. As with the program info, an ES info length of 100 or more is
    // declared but not written.
    auto stream = [&](uint8_t type, int pid, size_t es) {
      body.insert(body.end(), {type, uint8_t(0xE0 | (pid >> 8)), uint8_t(pid), uint8_t(0xF0 | (es >> 8)),
                               uint8_t(es)});
      if (es < 100) body.insert(body.end(), es, 0x0A);
    };
    switch (r_() % 6) {
      case 0: stream(0x0F, 0x103, 0); stream(0x1B, 0x101, 0); break;
      case 1: stream(0x24, 0x102, 3); break;
      case 2: stream(0x0F, 0x103, 0); stream(0x1B, 0x101, 400); break;  // ES info past the end
      // The 500 claimed bytes swallow the H.264 entry after it, which is then reachable only by a
      // reader that ignores the length.
      case 3: stream(0x0F, 0x103, 500); stream(0x1B, 0x101, 0); break;
      case 4: stream(0x1B, 0x101, 0); body.insert(body.end(), {0x1B, 0xE1}); break;  // a cut entry
      default: stream(0x02, 0x104, 0); break;
    }
    return Section(0x02, r_() % 6 != 0, body);
  }
  Bytes Pes(int pid) {
    // The declared length is drawn apart from the bytes really written; 0 stands for a PES of open
    // length.
    const uint32_t len = r_() % 3 == 0 ? 0 : r_() % 900;
    const size_t stamps = r_() % 7 == 0 ? size_t(r_() % 250) : r_() % 2 ? 5 : 10;
    Bytes b = {0, 0, 1, uint8_t(r_() % 8 == 0 ? 0xC0 : 0xE0), uint8_t(len >> 8), uint8_t(len), 0x80, 0x80,
               uint8_t(stamps)};
    // The header length byte can claim up to 249 bytes but at most 60 are written, so a large
    // claim reaches into the NAL units or beyond them.
    b.insert(b.end(), std::min<size_t>(stamps, 60), 0x21);
    const bool hevc = pid == 0x102;
    const int n = 1 + int(r_() % 3);
    for (int i = 0; i < n; ++i) {
      static const int kH264[] = {9, 7, 8, 5, 1, 6};
      static const int kHevc[] = {35, 32, 33, 19, 21, 1, 16, 24};
      // The extra zero turns the 3-byte start code into the 4-byte form.
      if (r_() % 2) b.push_back(0);
      b.insert(b.end(), {0, 0, 1});
      if (hevc) {
        // H.265 keeps the type in bits 1 to 6 of the first header byte, so type 19 becomes 0x26.
        // H.264 keeps it in the low five bits, so below type 5 becomes 0x65.
        b.push_back(uint8_t(kHevc[r_() % 8] << 1));
        b.push_back(1);
      } else {
        b.push_back(uint8_t(0x60 | kH264[r_() % 6]));
      }
      b.insert(b.end(), r_() % 20, 0x3C);
    }
    return b;
  }

  // Of twelve draws, one gives a PAT, one a PMT, six a PES start and four a continuation packet,
  // whose payload is filled in further down.
  Bytes Next() {
    const uint32_t pick = r_() % 12;
    int pid = 0x1FFF;
    Bytes payload;
    bool start = true;
    if (pick == 0) {
      pid = 0;
      payload = Pat();
    } else if (pick == 1) {
      pid = r_() % 4 == 0 ? 0x200 : 0x100;
      payload = Pmt();
    } else if (pick < 8) {
      pid = r_() % 3 == 0 ? 0x102 : r_() % 4 == 0 ? 0x103 : 0x101;
      payload = Pes(pid);
    } else {
      pid = r_() % 2 ? 0x101 : r_() % 2 ? 0x100 : 0x102;
      start = false;
    }
    if (pick < 2) {
      // The pointer field: mostly 0, now and then with bytes before the
      // section, or pointing past the packet.
      const uint32_t way = r_() % 8;
      const size_t pointer = way == 0 ? 3 : way == 1 ? 200 : 0;
      Bytes head = {uint8_t(pointer)};
      if (pointer < 100) head.insert(head.end(), pointer, 0x77);
      payload.insert(payload.begin(), head.begin(), head.end());
    }
    if (!start) payload.assign(1 + r_() % 40, 0x99);
    // Bit 2 announces an adaptation field and bit 1 a payload. The rare draw from all four values
    // can announce no payload, yet the bytes are still written below.
    int control = r_() % 3 == 0 ? 3 : 1;
    if (r_() % 25 == 0) control = int(r_() % 4);
    size_t af = 0;
    if (control & 2) {
      // The edge lengths: 183 puts the payload at 5 + 183 = 188, so none fits; 182 leaves room for
      // one byte; 184 to 253 point past the packet.
      const uint32_t way = r_() % 5;
      af = way == 0 ? 183 : way == 1 ? 182 : way == 2 ? 184 + r_() % 70 : r_() % 60;
    }
    Bytes p(kP, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t((start ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t((control << 4) | (cc_++ & 0x0F));
    size_t at = 4;
    if (control & 2) {
      p[4] = uint8_t(af);
      // The flags byte exists only when the field is not empty; the rest of the field stays 0xFF.
      if (af) p[5] = 0x00;
      at = 5 + af;
    }
    // What does not fit is dropped, not carried into the next packet. Unused room keeps the 0xFF
    // fill.
    for (size_t i = 0; i < payload.size() && at + i < kP; ++i) p[at + i] = payload[i];
    return p;
  }

  std::minstd_rand r_;
  int cc_ = 0;
};

TEST(TsScanOutput, KeyOffsetsAndCutRunsAreUnchanged) {
  std::string keys, runs;
  for (uint32_t seed : {11u, 12u, 13u, 14u}) {
    const Bytes s = Streams(seed).Make(1500);
    for (size_t piece : {size_t(7), size_t(100), kP, size_t(1000), size_t(4096), s.size()}) {
      const std::string tag = "seed " + std::to_string(seed) + " piece " + std::to_string(piece);
      keys += tag + "\n";
      runs += tag + "\n";
      velksplit::TsKeyScanner scan;
      velksplit::TsCutRouter router;
      // The length of each run is logged with its bytes, so the digest also pins how the router
      // groups its output, not just where the bytes go.
      auto out = [&](const uint8_t* d, size_t n, bool earlier) {
        runs += earlier ? "E " : "N ";
        runs += std::to_string(n) + "\n";
        runs.append(reinterpret_cast<const char*>(d), n);
        return true;
      };
      // A generator of its own, so the cuts, releases and resets do not disturb the stream. All
      // three draws are made on each call, and their actions come before the piece is fed.
      std::minstd_rand r(seed + uint32_t(piece));
      int call = 0;
      for (size_t pos = 0; pos < s.size(); pos += piece) {
        const size_t n = std::min(piece, s.size() - pos);
        std::vector<size_t> found;
        scan.Scan(s.data() + pos, n, &found);
        keys += std::to_string(pos) + (scan.HasVideo() ? " v" : " -") + " first " +
                (scan.FirstPacket() == SIZE_MAX ? std::string("none") : std::to_string(scan.FirstPacket()));
        // The scanner reports offsets within the piece, so the position of the piece is added.
        for (size_t o : found) keys += " " + std::to_string(pos + o);
        keys += "\n";
        if (r() % 5 == 0) {
          router.Cut();
          runs += "cut\n";
        }
        if (r() % 23 == 0) {
          runs += router.Release(out) ? "release\n" : "release refused\n";
        }
        if (r() % 97 == 0) {
          router.Reset();
          runs += "reset\n";
        }
        ASSERT_TRUE(router.Feed(s.data() + pos, n, out));
        runs += router.Holding() ? "holding\n" : "free\n";
        // Pieces of 188 bytes make at least 1500 calls and so at least three resets; the whole
        // stream in one piece makes one call and none.
        if (++call % 400 == 0) scan.Reset();
      }
    }
  }
  // A digest shows only that something changed. To find what, write out both logs and compare
  // them. Changes to the generator, the call order or the log text alter it too.
  EXPECT_EQ("4917ad72d16c60b2190b6a3758d0becc", velktest::md5_hex(keys)) << keys.size() << " bytes";
  EXPECT_EQ("476d07c8fe1fa293de3b17224cc99afd", velktest::md5_hex(runs)) << runs.size() << " bytes";
}

// An ffmpeg-made H.264 stream in 1 s GOPs: the key frames' packets.
TEST(TsScanOutput, KeyOffsetsOfAnEncodedStreamAreUnchanged) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = velktest::bin_dir() + "/../test-fixtures/streamutil";
  velktest::Shell("mkdir -p " + velktest::Quote(dir));
  // Five seconds at 25 frames give 125 frames, with a key frame at least every 25. The digest
  // below belongs to the packets this command yields, so a changed option needs a new one.
  const std::string path = velktest::FfmpegFixture(
      dir, "keys", "ts",
      "-f lavfi -i testsrc=size=160x120:rate=25 -t 5 -c:v libx264 -bf 0 -g 25 -x264-params keyint=25 -threads 1 "
      "-f mpegts");
  const std::string data = velktest::read_file(path);
  ASSERT_GT(data.size(), kP * 50);
  const auto* s = reinterpret_cast<const uint8_t*>(data.data());
  std::string keys;
  // 1000 is no multiple of 188, so packets are cut across calls, and a key frame's packet that is
  // cut goes unreported. The two lines of offsets may therefore differ.
  for (size_t piece : {size_t(1000), data.size()}) {
    velksplit::TsKeyScanner scan;
    for (size_t pos = 0; pos < data.size(); pos += piece) {
      std::vector<size_t> found;
      scan.Scan(s + pos, std::min(piece, data.size() - pos), &found);
      for (size_t o : found) keys += std::to_string(pos + o) + " ";
    }
    keys += "\n";
  }
  EXPECT_EQ("fd45d7556c552dfd7d1b55348b0a3e29", velktest::md5_hex(keys)) << keys;
}

}  // namespace
}  // namespace streamutilgolden
