// File names of a split series, the split decisions, and the NAL unit scan.
#include <gtest/gtest.h>

#include <random>

#include "nal_scan.h"
#include "split_policy.h"
#include "ts_scan.h"

namespace streamutiltest {
namespace {

using velksplit::SplitFileName;
using velksplit::SplitPolicy;

TEST(SplitFileName, NumbersGoBeforeTheExtension) {
  struct Case {
    const char16_t* base;
    unsigned index;
    const char16_t* expect;
  } cases[] = {
      {u"C:\\rec\\a.ts", 0, u"C:\\rec\\a.ts"},
      {u"C:\\rec\\a.ts", 1, u"C:\\rec\\a_1.ts"},
      {u"C:\\rec\\a.ts", 12, u"C:\\rec\\a_12.ts"},
      {u"C:\\rec.d\\take", 1, u"C:\\rec.d\\take_1"},  // a dot in a folder is no extension
      {u"/tmp/rec.d/take", 2, u"/tmp/rec.d/take_2"},
      {u"C:\\rec\\.ts", 1, u"C:\\rec\\.ts_1"},
      {u"a.b.mp4", 1, u"a.b_1.mp4"},
      {u"noext", 3, u"noext_3"},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitFileName(c.base, c.index), c.expect);
}

TEST(SplitPolicy, SizeDurationAndRequestsAtKeyFrames) {
  SplitPolicy p;
  p.SetSizeLimit(1000);
  p.SetDuration(10);
  EXPECT_FALSE(p.ShouldSplit(true, true, 100, 10));  // no file yet
  p.StartFile(true, 0);
  p.Wrote(900);
  EXPECT_FALSE(p.ShouldSplit(true, true, 5, 100));   // exactly at the limit
  EXPECT_FALSE(p.ShouldSplit(false, true, 5, 101));  // over it, but no key frame
  EXPECT_TRUE(p.ShouldSplit(true, true, 5, 101));
  p.StartFile(true, 5);
  // One sample larger than the limit goes into an empty file.
  EXPECT_FALSE(p.ShouldSplit(true, true, 6, 5000));
  p.Wrote(5000);
  p.SetSizeLimit(0);
  EXPECT_FALSE(p.ShouldSplit(true, true, 14, 1));
  EXPECT_TRUE(p.ShouldSplit(true, true, 15, 1));  // 10 after the file's start
  p.StartFile(true, 15);
  p.Request();
  p.Request();
  EXPECT_FALSE(p.ShouldSplit(false, true, 16, 1));
  EXPECT_TRUE(p.ShouldSplit(true, true, 16, 1));
  p.StartFile(true, 16);
  EXPECT_TRUE(p.ShouldSplit(true, true, 17, 1));
  p.StartFile(true, 17);
  EXPECT_FALSE(p.ShouldSplit(true, true, 18, 1));
  // A file begun without a time measures from its first timed sample.
  p.StartFile(false, 0);
  EXPECT_FALSE(p.ShouldSplit(true, true, 100, 1));
  EXPECT_FALSE(p.ShouldSplit(true, true, 109, 1));
  EXPECT_TRUE(p.ShouldSplit(true, true, 110, 1));
}

TEST(NalScan, UnitsKeysAndParameterSets) {
  using velksplit::VideoCodec;
  // H.264: SPS, PPS, IDR with 4- and 3-byte start codes.
  const std::vector<uint8_t> h264 = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9, 0};
  std::vector<int> types;
  EXPECT_TRUE(velksplit::ForEachNal(h264.data(), h264.size(), [&](const uint8_t* n, size_t s) {
    types.push_back(velksplit::NalType(VideoCodec::H264, n, s));
  }));
  EXPECT_EQ(types, (std::vector<int>{7, 8, 5}));
  EXPECT_TRUE(velksplit::HasKeyPicture(VideoCodec::H264, h264.data(), h264.size()));
  EXPECT_EQ(velksplit::ParameterSets(VideoCodec::H264, h264.data(), h264.size()),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
  // Without a PPS there is no complete set; a P slice is no key.
  const std::vector<uint8_t> spsOnly = {0, 0, 1, 0x67, 1, 0, 0, 1, 0x41, 5};
  EXPECT_TRUE(velksplit::ParameterSets(VideoCodec::H264, spsOnly.data(), spsOnly.size()).empty());
  EXPECT_FALSE(velksplit::HasKeyPicture(VideoCodec::H264, spsOnly.data(), spsOnly.size()));
  // H.265: a CRA (21) is a key picture; parameter sets need VPS, SPS and PPS.
  const std::vector<uint8_t> hevc = {0, 0, 1, 0x40, 1, 7, 0, 0, 1, 0x42, 1, 7,
                                     0, 0, 1, 0x44, 1, 7, 0, 0, 1, 0x2A, 1, 7};
  EXPECT_TRUE(velksplit::HasKeyPicture(VideoCodec::HEVC, hevc.data(), hevc.size()));
  EXPECT_EQ(velksplit::ParameterSets(VideoCodec::HEVC, hevc.data(), hevc.size()).size(), 3u * 7);
  // Data that does not start with a start code is not Annex B.
  const std::vector<uint8_t> junk = {5, 0, 0, 1, 0x65};
  EXPECT_FALSE(velksplit::ForEachNal(junk.data(), junk.size(), [](const uint8_t*, size_t) {}));
}

TEST(NalScan, LengthPrefixedUnits) {
  const std::vector<uint8_t> two = {0, 2, 0x67, 1, 0, 1, 0x68};
  EXPECT_EQ(velksplit::LengthPrefixedToAnnexB(two.data(), two.size(), 2),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68}));
  // A length that runs past the data, or an odd length size, gives nothing.
  const std::vector<uint8_t> over = {0, 0, 0, 9, 0x65};
  EXPECT_TRUE(velksplit::LengthPrefixedToAnnexB(over.data(), over.size(), 4).empty());
  EXPECT_TRUE(velksplit::LengthPrefixedToAnnexB(two.data(), two.size(), 3).empty());
}

// A 188-byte packet: PID, start flag, payload (padded with 0xFF).
std::vector<uint8_t> TsPacket(int pid, bool start, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p = {0x47, uint8_t((start ? 0x40 : 0) | (pid >> 8)), uint8_t(pid), 0x10};
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(188, 0xFF);
  return p;
}

std::vector<uint8_t> TestStream() {
  // PAT: program 1 on PMT PID 0x100. PMT: H.264 on 0x101, AAC on 0x102.
  std::vector<uint8_t> pat = {0, 0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00, 0, 0, 0, 0};
  std::vector<uint8_t> pmt = {0,    0x02, 0xB0, 23, 0,    1,    0xC1, 0,    0, 0xE1, 0x01, 0xF0, 0, 0x1B,
                              0xE1, 0x01, 0xF0, 0,  0x0F, 0xE1, 0x02, 0xF0, 0, 0,    0,    0,    0};
  std::vector<uint8_t> pesKey = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1, 0, 0, 0, 1, 0x67, 1, 2};
  std::vector<uint8_t> pesP = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1, 0, 0, 0, 1, 0x41, 1, 2};
  std::vector<uint8_t> s;
  for (const auto& p : {TsPacket(0, true, pat), TsPacket(0x100, true, pmt), TsPacket(0x101, true, pesKey),
                        TsPacket(0x101, false, {1, 2, 3}), TsPacket(0x102, true, pesKey), TsPacket(0x101, true, pesP),
                        TsPacket(0x101, true, pesKey)})
    s.insert(s.end(), p.begin(), p.end());
  return s;
}

TEST(TsKeyScanner, FindsTheVideoKeyFramePacketsHoweverCut) {
  const std::vector<uint8_t> s = TestStream();
  for (size_t cut : {size_t(188), size_t(100), size_t(7), s.size()}) {
    SCOPED_TRACE(cut);
    velksplit::TsKeyScanner scan;
    std::vector<size_t> found;
    for (size_t pos = 0; pos < s.size(); pos += cut) {
      std::vector<size_t> here;
      scan.Scan(s.data() + pos, std::min(cut, s.size() - pos), &here);
      for (size_t o : here) found.push_back(pos + o);
    }
    EXPECT_TRUE(scan.HasVideo());
    // Packets 2 and 6; the audio PID and the P picture do not count. A
    // packet cut across calls is not reported (only whole ones can begin a file).
    std::vector<size_t> expect;
    for (size_t k : {size_t(2), size_t(6)})
      if (k * 188 / cut == (k * 188 + 187) / cut) expect.push_back(k * 188);
    EXPECT_EQ(found, expect);
  }
}

TEST(TsKeyScanner, SurvivesDamagedTables) {
  // Random packets, tables with lengths that overrun, and lost sync: no
  // read outside the data (the sanitizers watch), and no video is made up.
  std::mt19937 rng(7);
  std::vector<uint8_t> s = TestStream();
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> payload(184);
    for (auto& b : payload) b = uint8_t(rng());
    payload[0] = uint8_t(rng() % 4 == 0 ? 0xB0 : rng());  // pointer fields past the packet
    int pid = rng() % 3 == 0 ? 0 : rng() % 2 ? 0x100 : int(rng() & 0x1FFF);
    auto p = TsPacket(pid, rng() % 2, payload);
    p[3] = uint8_t(rng());  // any adaptation field control
    p[4] = uint8_t(rng());  // and adaptation field length
    s.insert(s.end(), p.begin(), p.end());
    if (rng() % 50 == 0) s.push_back(0x47);  // lose sync
  }
  velksplit::TsKeyScanner scan;
  std::vector<size_t> found;
  for (size_t pos = 0; pos < s.size(); pos += 1000)
    scan.Scan(s.data() + pos, std::min<size_t>(1000, s.size() - pos), &found);
  for (size_t o : found) EXPECT_LT(o, 1000u);
}

// Packets of a program: a PES of a known length on 0x102 (three packets),
// open-length PES on 0x101 (video) and 0x103, a PMT section on 0x100 that
// runs into a second packet.
std::vector<uint8_t> PesStart(int length) { return {0, 0, 1, 0xC0, uint8_t(length >> 8), uint8_t(length), 0x80, 0, 0}; }
const std::vector<uint8_t> kLongSection = {0, 0x02, 0xB0, 250};  // 253 bytes: 183 here, 70 in the next packet

TEST(TsCutRouter, UnitsUnderWayAtACutStayInTheEarlierFile) {
  struct Step {
    std::vector<uint8_t> packet;
    bool earlier;
  };
  const std::vector<std::vector<uint8_t>> before = {
      TsPacket(0x102, true, PesStart(184 * 2 + 50 - 6)), TsPacket(0x101, true, PesStart(0)),
      TsPacket(0x103, true, PesStart(0)), TsPacket(0x100, true, kLongSection)};
  const std::vector<Step> after = {
      {TsPacket(0x101, true, PesStart(0)), false},  // the packet the cut is at
      {TsPacket(0x102, false, {1}), true},
      {TsPacket(0x103, false, {2}), true},
      {TsPacket(0x100, false, {3}), true},  // ends the section
      {TsPacket(0x100, false, {4}), false},
      {TsPacket(0x101, false, {5}), false},
      {TsPacket(0x102, false, {6}), true},  // ends the PES
      {TsPacket(0x102, false, {7}), false},
      {TsPacket(0x1FFF, false, {}), false},
      {TsPacket(0x103, false, {8}), true},
      {TsPacket(0x103, true, PesStart(0)), false},  // its next unit: the last one held ends
      {TsPacket(0x103, false, {9}), false},
  };
  std::vector<uint8_t> head, tail, expectEarlier, expectNext;
  for (const auto& p : before) head.insert(head.end(), p.begin(), p.end());
  for (const Step& st : after) {
    tail.insert(tail.end(), st.packet.begin(), st.packet.end());
    auto& to = st.earlier ? expectEarlier : expectNext;
    to.insert(to.end(), st.packet.begin(), st.packet.end());
  }
  for (size_t piece : {size_t(188), size_t(100), size_t(7), tail.size()}) {
    SCOPED_TRACE(piece);
    velksplit::TsCutRouter router;
    std::vector<uint8_t> earlier, next;
    auto out = [&](const uint8_t* d, size_t n, bool e) {
      (e ? earlier : next).insert((e ? earlier : next).end(), d, d + n);
      return true;
    };
    ASSERT_TRUE(router.Feed(head.data(), head.size(), out));
    EXPECT_FALSE(router.Holding());
    EXPECT_TRUE(earlier.empty());
    next.clear();
    router.Cut();
    EXPECT_TRUE(router.Holding());
    for (size_t pos = 0; pos < tail.size(); pos += piece)
      ASSERT_TRUE(router.Feed(tail.data() + pos, std::min(piece, tail.size() - pos), out));
    EXPECT_FALSE(router.Holding());
    EXPECT_TRUE(earlier == expectEarlier);
    EXPECT_TRUE(next == expectNext);
  }
}

TEST(TsCutRouter, ReleaseAndRefusals) {
  const std::vector<uint8_t> start = TsPacket(0x102, true, PesStart(0));
  const std::vector<uint8_t> more = TsPacket(0x102, false, {1});
  std::vector<uint8_t> s = start;
  velksplit::TsCutRouter router;
  size_t earlier = 0, next = 0;
  bool accept = true;
  auto out = [&](const uint8_t*, size_t n, bool e) {
    (e ? earlier : next) += n;
    return accept;
  };
  ASSERT_TRUE(router.Feed(s.data(), s.size(), out));
  router.Cut();
  ASSERT_TRUE(router.Feed(more.data(), more.size(), out));
  EXPECT_EQ(earlier, 188u);
  // Half a packet is held back while the cut waits, and goes to the next
  // file with the release; from then on everything does.
  ASSERT_TRUE(router.Feed(more.data(), 94, out));
  EXPECT_EQ(next, 188u);
  EXPECT_TRUE(router.Release(out));
  EXPECT_FALSE(router.Holding());
  EXPECT_EQ(next, 188u + 94);
  ASSERT_TRUE(router.Feed(more.data() + 94, 94, out));
  ASSERT_TRUE(router.Feed(more.data(), more.size(), out));
  EXPECT_EQ(earlier, 188u);
  EXPECT_EQ(next, 188u * 3);
  // A refusing sink stops the feed.
  accept = false;
  EXPECT_FALSE(router.Feed(more.data(), more.size(), out));
}

}  // namespace
}  // namespace streamutiltest
