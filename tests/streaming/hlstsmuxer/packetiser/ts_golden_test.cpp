// The video road's bytes pinned by their MD5: hand-made H.264 and HEVC
// (with and without delimiters, both start-code lengths, zero runs and
// emulation prevention) and ffmpeg-made MPEG-2 video, through the pins'
// parsers in pieces of every size and the frames road into a TS.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "digest.h"
#include "es_parser.h"
#include "nal_units.h"
#include "nal_writer.h"
#include "probe.h"
#include "testing.h"
#include "ts_driver.h"
#include "video_parsers.h"

using namespace hlspkttest;
using namespace hlstsmuxer;

namespace {

using Bytes = std::vector<uint8_t>;

void Add(Bytes* out, const Bytes& b) { out->insert(out->end(), b.begin(), b.end()); }

// A payload with zero runs that need emulation prevention.
void Filler(velktest::NalWriter* w, size_t n, uint32_t seed) {
  // Three of every seven bytes are zero. With seed 0 the bytes run 0, 0, 0, 111, 148, 185, 222 and
  // then start again with three zeros.
  for (size_t i = 0; i < n; ++i) w->Bits((i % 7 < 3) ? 0 : ((seed + i * 37) & 0xFF), 8);
}

// Turns the start code 00 00 00 01 into 00 00 01, so the NAL unit passed in must begin with the
// four-byte form.
Bytes ThreeByte(Bytes nal) {
  nal.erase(nal.begin());
  return nal;
}

Bytes H264Sps() {
  velktest::NalWriter w;
  w.Bits(66, 8);  // profile
  w.Bits(0, 8);
  w.Bits(30, 8);  // level
  w.Ue(0);        // sps id
  w.Ue(0);        // log2_max_frame_num - 4
  w.Ue(0);        // poc type
  w.Ue(0);        // log2_max_poc_lsb - 4
  w.Ue(1);        // max refs
  w.Bits(0, 1);
  // With 16-pixel macroblocks the picture is (10 + 1) * 16 = 176 wide and (8 + 1) * 16 = 144 high.
  w.Ue(10);  // width in mbs - 1
  w.Ue(8);   // height in map units - 1
  w.Bits(1, 1);  // frame_mbs_only
  w.Bits(1, 1);  // direct_8x8
  w.Bits(0, 1);  // cropping
  w.Bits(0, 1);  // vui
  return w.Nal(0x67);
}

// Only the first three slice header fields are real; filler bits stand where frame_num and the
// rest would be. A type other than 5 gets the header byte 0x41, so B slices carry a nonzero
// nal_ref_idc too.
Bytes H264Slice(int type, uint32_t sliceType, uint32_t firstMb, size_t n, uint32_t seed) {
  velktest::NalWriter w;
  w.Ue(firstMb);
  w.Ue(sliceType);
  w.Ue(0);  // pps id
  Filler(&w, n, seed);
  return w.Nal(uint8_t(type == 5 ? 0x65 : 0x41));
}

// Access units of a hand-made H.264 stream: I P B B P B B, twice.
std::vector<Bytes> H264Units(bool delimiters) {
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xf0};
  velktest::NalWriter pps;
  pps.Ue(0);
  pps.Ue(0);
  pps.Bits(0, 2);
  pps.Ue(0);
  const Bytes ppsNal = pps.Nal(0x68);
  std::vector<Bytes> units;
  // H.264 slice types 5 to 9 mean the same as 0 to 4, so 5 and 0 are both P, 6 and 1 both B, and 7
  // is I. The P and B units of the first group use the high numbers, those of the second the low
  // ones.
  const uint32_t types[] = {7, 5, 6, 6, 5, 6, 6, 7, 0, 1, 1, 0, 1, 1};
  for (size_t i = 0; i < std::size(types); ++i) {
    Bytes u;
    if (delimiters) Add(&u, i % 3 == 2 ? ThreeByte(aud) : aud);
    if (types[i] == 7) {
      Add(&u, H264Sps());
      Add(&u, ThreeByte(ppsNal));
      Add(&u, H264Slice(5, 7, 0, 300 + i * 11, uint32_t(i)));
      // A first macroblock of 50 instead of 0 marks a further slice of the same picture, not a new
      // access unit.
      Add(&u, H264Slice(5, 7, 50, 120, uint32_t(i + 1)));
    } else {
      Add(&u, H264Slice(1, types[i], 0, 60 + i * 13, uint32_t(i)));
      if (i % 2) Add(&u, ThreeByte(H264Slice(1, types[i], 40, 30, uint32_t(i + 5))));
    }
    // Units 3, 7 and 11 get these zeros, which run into the next start code: before unit 4 there
    // are six zero bytes ahead of the 01.
    if (i % 4 == 3) u.insert(u.end(), {0, 0, 0});  // trailing zeros
    units.push_back(std::move(u));
  }
  return units;
}

// The writer puts out one header byte but HEVC has two, so the second goes in at offset 5, after
// the four start code bytes and the first header byte. Type 35 gives 46 01.
Bytes HevcNal(int type, velktest::NalWriter& w) {
  Bytes nal = w.Nal(uint8_t(type << 1));
  nal.insert(nal.begin() + 5, 0x01);  // second header byte: temporal id 0
  return nal;
}

Bytes HevcSlice(int type, uint32_t sliceType, size_t n, uint32_t seed) {
  velktest::NalWriter w;
  w.Bits(1, 1);  // first_slice_segment_in_pic_flag
  // no_output_of_prior_pics_flag is present just for types 16 to 23; leaving it out would shift
  // the fields after it by one bit.
  if (type >= 16) w.Bits(0, 1);
  w.Ue(0);  // pps id
  w.Ue(sliceType);
  Filler(&w, n, seed);
  return HevcNal(type, w);
}

// Access units of a hand-made HEVC stream: I P B B, three times.
std::vector<Bytes> HevcUnits(bool delimiters) {
  std::vector<Bytes> units;
  for (size_t i = 0; i < 12; ++i) {
    Bytes u;
    if (delimiters) {
      velktest::NalWriter aud;
      aud.Bits(2, 3);
      Add(&u, HevcNal(35, aud));
    }
    const size_t k = i % 4;
    if (k == 0) {
      velktest::NalWriter vps, sps, pps;
      vps.Bits(0x0c01ffff, 32);
      vps.Bits(0x016000000, 36);
      sps.Bits(0x01016, 20);
      Filler(&sps, 12, 3);
      pps.Ue(0);
      pps.Ue(0);
      pps.Bits(0, 1);
      pps.Bits(0, 1);
      pps.Bits(0, 3);
      Add(&u, HevcNal(32, vps));
      Add(&u, ThreeByte(HevcNal(33, sps)));
      Add(&u, HevcNal(34, pps));
      Add(&u, HevcSlice(19, 2, 400 + i * 5, uint32_t(i)));
    } else {
      // HEVC numbers its slice types 0 for B, 1 for P and 2 for I, unlike H.264.
      Add(&u, HevcSlice(1, k == 1 ? 1 : 0, 70 + i * 9, uint32_t(i)));
    }
    if (i % 5 == 4) u.insert(u.end(), {0, 0});
    units.push_back(std::move(u));
  }
  return units;
}

// One second of ffmpeg-made MPEG-2 video cut at its pictures (each with
// the sequence and GOP headers before it).
std::vector<Bytes> Mpeg2Units() {
  char tmpl[] = "/tmp/hlsgold-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/v.m2v";
  // One thread and the bitexact flag keep the encoder's output repeatable, which the fixed MD5
  // relies on.
  const bool made = velktest::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -threads 1 -c:v mpeg2video -bf 2 "
                                     "-g 12 -b:v 800k -flags +bitexact -f mpeg2video " + velktest::Quote(path));
  // Read before the folder is removed. A failed run leaves no bytes and so no units, which the
  // test's check on the unit count catches.
  const std::string es = made ? velktest::read_file(path) : std::string();
  velktest::Shell("rm -rf " + velktest::Quote(dir));
  const Bytes b(es.begin(), es.end());
  std::vector<Bytes> units;
  size_t from = 0;
  bool picture = false;
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    const uint8_t c = b[i + 3];
    // A header or picture start code cuts only once the current unit holds a picture. After a cut
    // at a sequence header, the GOP header and picture start that follow therefore stay in the
    // same unit.
    if ((c == 0xB3 || c == 0xB8 || c == 0x00) && picture) {
      units.emplace_back(b.begin() + long(from), b.begin() + long(i));
      from = i;
      picture = false;
    }
    // Must come after the cut, since a picture start code that opens a new unit also counts as
    // that unit's picture.
    if (c == 0x00) picture = true;
  }
  if (from < b.size()) units.emplace_back(b.begin() + long(from), b.end());
  return units;
}

// Times follow stored order at 25 pictures a second, whatever the real picture types: unit 2 gets
// DTS 97200 and PTS 104400. Units after the first are all labelled P.
Source SourceOf(uint32_t kind, const std::vector<Bytes>& units) {
  Source s;
  s.kind = kind;
  for (size_t i = 0; i < units.size(); ++i) {
    SourceUnit u;
    u.bytes = units[i];
    u.dts = 90000 + int64_t(i) * 3600;
    u.pts = u.dts + 7200;
    u.key = i == 0;
    u.frameType = i == 0 ? 1 : 2;
    s.units.push_back(std::move(u));
  }
  return s;
}

// Least significant byte first whatever the host's byte order, so the digest does not depend on
// the machine.
void PutU64(Bytes* out, uint64_t v) {
  for (int s = 0; s < 64; s += 8) out->push_back(uint8_t(v >> s));
}

// The parser fed the stream in pieces of 1 to `maxPiece` bytes (a fixed
// sequence), every packet it gives recorded with its fields.
Bytes ParserRecord(CEsParser* parser, const Bytes& stream, size_t maxPiece) {
  Bytes record;
  auto drain = [&] {
    while (CElementaryStreamPacket* p = parser->GetPacket(0)) {
      PutU64(&record, uint64_t(p->start));
      PutU64(&record, uint64_t(p->stop));
      record.push_back(uint8_t(p->frameType));
      record.push_back(p->keyFrame);
      record.push_back(p->parsed);
      // The size goes before the data so that a byte moved from one packet to its neighbour
      // changes the record.
      PutU64(&record, p->size);
      record.insert(record.end(), p->data, p->data + p->size);
      // The caller owns the packets that GetPacket returns.
      delete p;
    }
  };
  uint32_t lcg = 12345;
  size_t at = 0;
  for (int64_t i = 0; at < stream.size(); ++i) {
    // Unsigned wrap-around is intended. The first step gives 3554416254, whose upper 16 bits are
    // 54236, so with maxPiece 17 the first piece has 1 + 54236 % 17 = 7 bytes.
    lcg = lcg * 1103515245u + 12345u;
    const size_t n = std::min(stream.size() - at, size_t(1 + (lcg >> 16) % maxPiece));
    // Each piece has its own time, 450 ticks after the last, so the record also shows which
    // piece's time a packet took.
    parser->AddSample(0, 90000 + i * 450, 90000 + i * 450 + 1, int32_t(n), stream.data() + at);
    at += n;
    drain();
  }
  parser->EndOfStream();
  // Collects what EndOfStream releases, such as a last unit with no start code after it.
  drain();
  return record;
}

Bytes Joined(const std::vector<Bytes>& units) {
  Bytes b;
  for (const Bytes& u : units) Add(&b, u);
  return b;
}

std::unique_ptr<CEsParser> ParserFor(uint32_t kind) {
  if (kind == kHlsStreamH264) return std::make_unique<CH264ElementaryStreamPacketBuffer>();
  if (kind == kHlsStreamHevc) return std::make_unique<CH265ElementaryStreamPacketBuffer>();
  return std::make_unique<CMpegVideoElementaryStreamPacketBuffer>();
}

struct GoldenCase {
  const char* name;
  uint32_t kind;
  std::vector<Bytes> units;
  const char* parserMd5;
  const char* tsMd5;
};

}  // namespace

TEST(HlsVideoRoadOutput, BytesAreUnchanged) {
  std::vector<GoldenCase> cases = {
      {"h264", kHlsStreamH264, H264Units(true),
       "b4879e80eb5e8240ef12600dd692e45a", "74623fe059f53d08e6db0ad216a12825"},
      {"h264_noaud", kHlsStreamH264, H264Units(false),
       "5295e6ccd7e90e9f9143accb29e11a88", "78d27050e5dc03d934f03578ead5c232"},
      {"hevc", kHlsStreamHevc, HevcUnits(true),
       "a020613a8437f3fe8058da7da2f3b145", "2f2a19289b15a945d0fcfd2b6b766373"},
      {"hevc_noaud", kHlsStreamHevc, HevcUnits(false),
       "7023e68951234d4824d805da80bb9975", "144c7606471f4561241899c8acb373d6"},
  };
  // Without ffmpeg this case is left out and the test still runs. These digests also depend on the
  // encoder, so an ffmpeg that encodes differently changes them.
  if (velktest::have_tool("ffmpeg")) cases.push_back({"mpeg2", kHlsStreamMpeg2Video, Mpeg2Units(),
       "2c87cebc236363af00f841c0bffe7c9a", "4b3d632e520875093223b93b3439847c"});
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.units.size(), 4u);
    const Bytes stream = Joined(c.units);
    Bytes record;
    for (size_t maxPiece : {size_t(1), size_t(3), size_t(6), size_t(17), size_t(4000)}) {
      // A new parser for each piece size, so no state carries over; the five records are joined in
      // this order under one MD5.
      std::unique_ptr<CEsParser> parser = ParserFor(c.kind);
      Add(&record, ParserRecord(parser.get(), stream, maxPiece));
    }
    EXPECT_EQ(c.parserMd5, velktest::md5_hex(record)) << record.size() << " bytes";
    const Source source = SourceOf(c.kind, c.units);
    MuxSettings frames;
    const MuxResult r = RunSession(&source, {}, frames);
    MuxSettings gops;
    gops.road = Road::kGops;
    gops.wholeVideoSamples = true;
    const MuxResult g = RunSession(&source, {}, gops);
    // The frames road's bytes come first, then the GOP road's; one digest covers both, and the
    // sizes in the message help tell which changed.
    Bytes ts = r.ts;
    Add(&ts, g.ts);
    EXPECT_EQ(c.tsMd5, velktest::md5_hex(ts)) << r.ts.size() << " + " << g.ts.size() << " bytes";
  }
}
