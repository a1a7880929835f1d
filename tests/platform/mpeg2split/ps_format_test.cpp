// The splitter's wire-format readers on hand-made units: pack and PES
// headers of both forms, the checks against the bytes present, and the
// cursor over a source whose reads fail part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ps_format.h"
#include "ps_reader.h"

using namespace velkmpeg2split;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// A PTS of 90000 (one second) with the 0010 prefix.
const std::vector<uint8_t> kPts = Bytes({0x21, 0x00, 0x05, 0xBF, 0x21});

// The payload is filler bytes of 0xAB. With length left at -1 the length field holds everything
// after its own six-byte prefix: an 8-byte header and 100 payload bytes give 108. A value of 0 or
// more goes into the field as it is while the bytes stay the same, so a packet can claim more or
// less than it has.
std::vector<uint8_t> Pes(int id, const std::vector<uint8_t>& header, size_t payload, int length = -1) {
  std::vector<uint8_t> p = Bytes({0, 0, 1, id, 0, 0});
  p.insert(p.end(), header.begin(), header.end());
  p.resize(p.size() + payload, 0xAB);
  const size_t len = length >= 0 ? size_t(length) : p.size() - 6;
  p[4] = uint8_t(len >> 8);
  p[5] = uint8_t(len);
  return p;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PsFormat, UnitsOfBothForms) {
  std::vector<uint8_t> mpeg2_header = Bytes({0x80, 0x80, 5});
  mpeg2_header.insert(mpeg2_header.end(), kPts.begin(), kPts.end());
  std::vector<uint8_t> mpeg1_header = Bytes({0xFF, 0xFF, 0x40, 0x10});  // stuffing, STD buffer
  mpeg1_header.insert(mpeg1_header.end(), kPts.begin(), kPts.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ReadResult result;
    UnitKind kind;
    bool has_pts;
    size_t payload_size;
  };
  // In the rows that aren't kOk the kind, PTS flag and payload columns only fill the struct, as
  // the loop doesn't compare them. "header past the packet" claims 200 header bytes in a 13-byte
  // body; "pts flag, header too short" sets both the PTS and DTS flags, which take 10 bytes, but
  // allows 5.
  const Case cases[] = {
      {"mpeg2 pack", Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}), ReadResult::kOk,
       UnitKind::kPack, false, 0},
      {"mpeg1 pack", Bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0xC4, 0xE1}), ReadResult::kOk, UnitKind::kPack,
       false, 0},
      {"mpeg2 pes with pts", Pes(0xE0, mpeg2_header, 100), ReadResult::kOk, UnitKind::kPes, true, 100},
      {"mpeg1 pes with pts", Pes(0xC0, mpeg1_header, 50), ReadResult::kOk, UnitKind::kPes, true, 50},
      {"mpeg1 pes without", Pes(0xC0, Bytes({0x0F}), 20), ReadResult::kOk, UnitKind::kPes, false, 20},
      {"padding", Pes(0xBE, {}, 30), ReadResult::kOk, UnitKind::kOther, false, 0},
      {"cut pes", Pes(0xE0, mpeg2_header, 100, 400), ReadResult::kNeedMore, UnitKind::kPes, false, 0},
      {"header past the packet", Pes(0xE0, Bytes({0x80, 0x80, 200}), 10), ReadResult::kBad, UnitKind::kPes, false,
       0},
      {"pts flag, header too short", Pes(0xE0, Bytes({0x80, 0xC0, 5, 0x31, 0, 1, 0, 1}), 10), ReadResult::kBad,
       UnitKind::kPes, false, 0},
      {"unbounded length", Pes(0xE0, mpeg2_header, 0, 0), ReadResult::kBad, UnitKind::kPes, false, 0},
      {"endless stuffing", Pes(0xC0, std::vector<uint8_t>(40, 0xFF), 10), ReadResult::kBad, UnitKind::kPes, false, 0},
      {"pack of neither form", Bytes({0, 0, 1, 0xBA, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ReadResult::kBad,
       UnitKind::kPack, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit u;
    size_t need = 0;
    ASSERT_EQ(c.result, ReadUnit(c.bytes.data(), c.bytes.size(), &u, &need));
    if (c.result == ReadResult::kNeedMore) {
      // The one kNeedMore row declares 400 bytes after the 6-byte prefix, so the whole unit needs
      // 406, though only 114 are there.
      EXPECT_EQ(406u, need);
    }
    if (c.result != ReadResult::kOk) continue;
    EXPECT_EQ(c.kind, u.kind);
    // The unit must span the whole input, padding included, since its size is what leads to the
    // next unit.
    EXPECT_EQ(c.bytes.size(), u.size);
    EXPECT_EQ(c.has_pts, u.has_pts);
    if (c.has_pts) {
      // The five kPts bytes carry 3, 15 and 15 bits, each group closed by a marker bit: 0, 2 and
      // 0x5F90, so 2 * 32768 + 24464 = 90000.
      EXPECT_EQ(90000, u.pts);
    }
    // The padding row has 30 filler bytes but lists a payload of 0; that column counts for PES
    // units alone.
    if (c.kind == UnitKind::kPes) {
      EXPECT_EQ(c.payload_size, u.payload_size);
    }
  }
}

TEST(PsFormat, TimeStampsWrapAndPrivateStreams) {
  // The plain difference is 10 - kPtsWrap; taking the shorter way round the wrap gives 10, and the
  // next line is its mirror image.
  EXPECT_EQ(10, PtsDelta(5, kPtsWrap - 5));
  EXPECT_EQ(-10, PtsDelta(kPtsWrap - 5, 5));
  EXPECT_EQ(0, TicksTo100ns(0));
  EXPECT_EQ(10000000, TicksTo100ns(90000));
  // AC-3 and LPCM sub-streams of private stream 1; subpictures carry none.
  EXPECT_EQ(StreamKind::kAc3, KindOfKey(0x180));
  EXPECT_EQ(StreamKind::kLpcm, KindOfKey(0x1A0));
  EXPECT_EQ(StreamKind::kNone, KindOfKey(0x120));
  // The 4 bytes are the sub-stream id, a frame count and a two-byte pointer; LPCM adds the 3
  // format bytes that ParseLpcmHeader reads.
  EXPECT_EQ(4u, PrivateHeaderBytes(0x181));
  EXPECT_EQ(7u, PrivateHeaderBytes(0x1A1));
}

TEST(PsFormat, SequenceHeaders) {
  // 720x576, 4:3, 25 fps, then a sequence extension (main profile, main
  // level, progressive) and a GOP.
  const std::vector<uint8_t> seq = Bytes({0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x13, 0x88, 0x80, 0x00});
  // The profile and level byte straddles two bytes here: the low half of 0x14 and the high half of
  // 0x8A make 0x48.
  const std::vector<uint8_t> ext = Bytes({0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
  const std::vector<uint8_t> gop = Bytes({0, 0, 1, 0xB8, 0, 0, 0, 0});
  VideoHeader v;
  // The temporary from Cat lives until the call returns, so its data pointer holds for the parse
  // but not beyond this statement.
  ASSERT_TRUE(ParseSequenceHeader(Cat({seq, ext, gop}).data(), seq.size() + ext.size() + gop.size(), &v));
  EXPECT_TRUE(v.mpeg2);
  EXPECT_EQ(720, v.width);
  EXPECT_EQ(576, v.height);
  EXPECT_EQ(400000, v.frame_duration);
  EXPECT_EQ(4, v.aspect_x);
  EXPECT_EQ(3, v.aspect_y);
  EXPECT_EQ(0x48, v.profile_level);
  // The kept bytes stop before the GOP start code: 12 + 10 = 22.
  EXPECT_EQ(seq.size() + ext.size(), v.bytes.size());
  // Alone it reads as MPEG-1; cut, or with a frame rate code of 0, not at all.
  ASSERT_TRUE(ParseSequenceHeader(seq.data(), seq.size(), &v));
  EXPECT_FALSE(v.mpeg2);
  EXPECT_FALSE(ParseSequenceHeader(seq.data(), 11, &v));
  std::vector<uint8_t> bad_rate = seq;
  // The high half keeps the 4:3 aspect code 2, so the frame rate code is the only field made
  // invalid.
  bad_rate[7] = 0x20;
  EXPECT_FALSE(ParseSequenceHeader(bad_rate.data(), bad_rate.size(), &v));
  // An intra matrix announced but not present.
  std::vector<uint8_t> matrix = seq;
  // This bit announces a 64-byte matrix, but the data ends with this byte.
  matrix[11] |= 0x02;
  EXPECT_FALSE(ParseSequenceHeader(matrix.data(), matrix.size(), &v));
}

TEST(PsFormat, AudioHeaders) {
  // MP2, 48 kHz, 192 kb/s, stereo: 576-byte frames.
  std::vector<uint8_t> two(1152, 0);
  const uint8_t h[4] = {0xFF, 0xFD, 0xA4, 0x00};
  memcpy(two.data(), h, 4);
  // The second header sits exactly one frame on, 144 * 192000 / 48000 = 576 bytes, so the first
  // can be confirmed by what follows it.
  memcpy(two.data() + 576, h, 4);
  MpegAudioHeader a;
  ASSERT_TRUE(FindMpegAudio(two.data(), two.size(), &a));
  EXPECT_EQ(2, a.layer);
  EXPECT_EQ(48000, a.sample_rate);
  EXPECT_EQ(192000, a.bit_rate);
  EXPECT_EQ(576, a.frame_bytes);
  EXPECT_EQ(2, a.channels);
  // A frame that runs past the bytes is not taken on its own.
  EXPECT_FALSE(FindMpegAudio(two.data(), 300, &a));
  // AC-3 at 48 kHz, 192 kb/s, 3/2 with LFE.
  const uint8_t ac3[8] = {0x0B, 0x77, 0, 0, 0x14, 0x40, 0xE0 | 0x00, 0x00};
  Ac3Header c;
  // Eight bytes are enough here although the frame is 768 bytes long: 1536 samples at 48 kHz last
  // 32 ms, which at 192 kb/s is 768 bytes.
  ASSERT_TRUE(ParseAc3Header(ac3, sizeof ac3, &c));
  EXPECT_EQ(48000, c.sample_rate);
  EXPECT_EQ(192000, c.bit_rate);
  EXPECT_EQ(768, c.frame_bytes);
  LpcmHeader l;
  // The second byte packs the format: zero bits for 16-bit samples and 48 kHz, and a low field of
  // channels less one, so 1 means stereo.
  const uint8_t lpcm[3] = {0, 0x01, 0x80};
  ASSERT_TRUE(ParseLpcmHeader(lpcm, 3, &l));
  EXPECT_EQ(16, l.bits);
  EXPECT_EQ(48000, l.sample_rate);
  EXPECT_EQ(2, l.channels);
}

// A source whose reads fail from some offset on (a read across it gives
// the bytes before it): the cursor stops there.
class FailingSource : public ByteSource {
 public:
  FailingSource(const std::vector<uint8_t>& b, int64_t fail_at) : m_mem(b.data(), b.size()), m_n(b.size()),
                                                                   m_failAt(fail_at) {}
  // The full length is reported even when reads fail early, so a caller learns of the failure only
  // from Read.
  int64_t Length() override { return int64_t(m_n); }
  int64_t Read(int64_t offset, size_t n, uint8_t* out) override {
    if (offset >= m_failAt) return -1;
    // With a failure at 5000, a read of 4096 bytes at 4000 is clipped to 1000; the next one, at
    // 5000, returns -1.
    return m_mem.Read(offset, size_t(std::min<int64_t>(int64_t(n), m_failAt - offset)), out);
  }

 private:
  MemorySource m_mem;
  size_t m_n;
  int64_t m_failAt;
};

TEST(PsReader, ReadErrorsEndTheWalk) {
  std::vector<uint8_t> file;
  const std::vector<uint8_t> pack = Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8});
  std::vector<uint8_t> header = Bytes({0x80, 0x80, 5});
  header.insert(header.end(), kPts.begin(), kPts.end());
  // Each round adds a 14-byte pack and a 2014-byte PES, 2028 bytes in all, so offset 5000 falls
  // inside the third round and the file's middle on a round boundary.
  for (int i = 0; i < 200; ++i) file = Cat({file, pack, Pes(0xC0, header, 2000)});
  for (int64_t fail_at : {int64_t(0), int64_t(5000), int64_t(file.size() / 2), int64_t(file.size())}) {
    SCOPED_TRACE(fail_at);
    FailingSource src(file, fail_at);
    PsCursor c(&src);
    Packet pk;
    int n = 0;
    while (c.Next(&pk)) ++n;
    // For the early failures only the upper bound is checked; the loop ending at all is the main
    // point.
    EXPECT_LE(n, 200);
    if (fail_at == int64_t(file.size())) {
      EXPECT_EQ(200, n);
    }
    ProgramInfo info;
    ScanProgram(&src, &info);
    int64_t offset = -1, time = -1;
    // The result of ScanProgram isn't checked, so info may describe little or nothing. The search
    // must still return true, even when no byte can be read; the offset and time it gives are left
    // unchecked.
    EXPECT_TRUE(FindSeekPoint(&src, info, 0xC0, false, 10000000, &offset, &time));
  }
}

}  // namespace
