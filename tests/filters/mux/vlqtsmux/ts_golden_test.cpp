// The TS multiplexer's written bytes pinned by their MD5: PES packets of
// every shape (PTS only, PTS and DTS, unbounded, PCR-led, stuffed tails),
// teletext, the tables and null packets, and what its stream readers make
// of real encoder output (picture order, access-unit cuts, levels).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "avc1_annexb.h"
#include "digest.h"
#include "nal_units.h"
#include "probe.h"
#include "testing.h"
#include "ts_packet.h"
#include "ts_parse.h"
#include "ts_test_streams.h"

using namespace vlqtsmux;

namespace {

std::shared_ptr<TsUnit> PatternUnit(StreamKind kind, size_t size, int64_t pts, int64_t dts, uint8_t seed) {
  auto u = std::make_shared<TsUnit>();
  u->kind = kind;
  u->data.resize(size);
  for (size_t i = 0; i < size; ++i) u->data[i] = uint8_t(seed + i * 7);
  u->pts = pts;
  u->dts = dts;
  u->duration = 3600;
  return u;
}

void Append(std::vector<uint8_t>* out, DescQueue* q, int64_t pcr) {
  for (TsDesc& d : *q) {
    if (d.pcr) {
      d.pcr_base = pcr / 300;
      d.pcr_ext = int(pcr % 300);
      pcr += 1234567;
    }
    const size_t at = out->size();
    out->resize(at + 188);
    ASSERT_TRUE(WritePacket(d, out->data() + at, 188));
  }
  q->clear();
}

// Runs `ffmpeg <args>` writing an elementary stream into `dir`, returns its bytes.
std::vector<uint8_t> Encode(const std::string& dir, const std::string& name, const std::string& args) {
  const std::string path = dir + "/" + name;
  velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 1.2 -threads 1 " + args + " '" +
                  path + "'");
  return tstest::ReadBytes(path);
}

}  // namespace

TEST(TsMuxOutput, PacketBytesAreUnchanged) {
  std::vector<uint8_t> out;
  CTSPacketizer video(100, 27), audio(101, 15), mp2(102, 4);
  CTtxTSPacketizer ttx(104);
  DescQueue q;
  struct Case {
    CTSPacketizer* p;
    StreamKind kind;
    size_t size;
    int64_t pts, dts;
    bool pcr;
  };
  const Case cases[] = {
      {&video, kVideo, 30000, 18000, 9000, true},     // PTS and DTS, PCR-led
      {&video, kVideo, 70000, 21600, 12600, true},    // unbounded PES
      {&video, kVideo, 170, 25200, 25200, true},      // PCR-led, stuffed in one packet
      {&video, kVideo, 175, 28800, 0, false},         // PTS only, stuffed
      {&video, kVideo, 184 * 3 - 14, 32400, 28800, false},  // ends exactly on a packet
      {&video, kVideo, 5000, 0, 0, false},            // no time stamp
      {&audio, kAudio1, 100, 9000, 9000, false},
      {&audio, kAudio1, 400, 10920, 10920, true},
      {&mp2, kAudio2, 183, 9000, 9000, false},
      {&mp2, kAudio2, 1, 9000, 9000, false},
  };
  int64_t pcr = 27000000LL * 95443;  // near the 33-bit wrap of the base
  for (const Case& c : cases) {
    ASSERT_EQ(0, c.p->Packetize(PatternUnit(c.kind, c.size, c.pts, c.dts, uint8_t(c.size)), &q, c.pcr));
    Append(&out, &q, pcr);
    pcr += 27000000;
  }
  std::vector<uint8_t> vbi(860);
  for (size_t i = 0; i < vbi.size(); ++i) vbi[i] = uint8_t(i * 13);
  auto t = std::make_shared<TsUnit>();
  t->kind = kTeletext;
  t->data = BuildTeletextPayload(vbi.data(), vbi.size());
  t->pts = 45000;
  t->dts = 45000;
  t->duration = 3600;
  ASSERT_EQ(0, ttx.Packetize(t, &q, false));
  Append(&out, &q, 0);

  CProgramTables tables;
  tables.SetProgram(103, 100, {{27, 100, {}}, {15, 101, {}}, {6, 102, {0x6A, 0x01, 0x00}}, {6, 104, {0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00}}});
  for (int i = 0; i < 17; ++i) {  // the counters wrap
    const size_t at = out.size();
    out.resize(at + 3 * 188);
    tables.WritePat(out.data() + at);
    tables.WritePmt(out.data() + at + 188);
    WriteNullPacket(out.data() + at + 376);
  }
  EXPECT_EQ("2f99374e2c0911f6fa35c794f42a31ab", velktest::md5_hex(out));
}

// Picture order, access-unit cuts and levels of encoder-made streams with
// a fixed group structure.
TEST(TsMuxOutput, StreamReadingIsUnchanged) {
  velktest::TempRoot root;
  std::ostringstream log;
  struct Stream {
    const char* name;
    int type;
    const char* args;
  };
  const Stream streams[] = {
      {"b.h264", 27, "-c:v libx264 -preset ultrafast -bf 2 -x264-params b-adapt=0:aud=1:keyint=12 -f h264"},
      {"p.h264", 27, "-c:v libx264 -preset ultrafast -bf 0 -x264-params keyint=10 -f h264"},
      {"i.h264", 27, "-c:v libx264 -preset ultrafast -bf 3 -x264-params b-adapt=0:b-pyramid=normal:interlaced=1:keyint=8 -f h264"},
      {"b.hevc", 36, "-c:v libx265 -preset ultrafast -x265-params bframes=2:b-adapt=0:keyint=12:log-level=none -f hevc"},
      {"b.m2v", 2, "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video"},
  };
  for (const Stream& s : streams) {
    const std::vector<uint8_t> es = Encode(root.path(), s.name, s.args);
    ASSERT_FALSE(es.empty()) << s.name;
    const std::vector<size_t> cuts = SplitAccessUnits(s.type, es.data(), es.size());
    log << s.name << " units";
    for (size_t c : cuts) log << ' ' << c;
    const StreamLevel level = FindStreamLevel(s.type, es.data(), es.size());
    log << " level " << level.found << '/' << level.profile << '/' << level.level << '/' << level.bit_rate << '/'
        << level.vbv_size << '\n';
    if (s.type != 27) continue;
    // The same units length-prefixed, back to start codes with the
    // parameter sets in front of each sync point.
    std::vector<uint8_t> sets;
    const uint8_t seq[] = {0x00, 0x04, 0x67, 0x42, 0xC0, 0x1E, 0x00, 0x02, 0x68, 0xCE};
    ASSERT_TRUE(ParameterSetsToStartCodes(seq, sizeof seq, &sets));
    for (size_t i = 0; i < cuts.size() && i < 30; ++i) {
      const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : es.size();
      std::vector<uint8_t> prefixed;
      velkbits::CNalScanner scan(es.data() + cuts[i], end - cuts[i]);
      velkbits::NalUnit nal;
      while (scan.Next(&nal)) {
        const size_t n = nal.end - nal.begin;
        for (int k = 3; k >= 0; --k) prefixed.push_back(uint8_t(n >> (8 * k)));
        prefixed.insert(prefixed.end(), es.begin() + long(cuts[i] + nal.begin), es.begin() + long(cuts[i] + nal.end));
      }
      std::vector<uint8_t> back;
      velkbits::Avc1Conversion how;
      how.sets = velkbits::Avc1SetPlacement::kKeySampleWithoutSps;
      how.keySample = i % 12 == 0;
      ASSERT_TRUE(velkbits::AppendAvc1AsAnnexB(prefixed.data(), prefixed.size(), how, sets, &back));
      log << ' ' << velktest::md5_hex(back);
    }
    CH264Parser parser;
    log << " poc";
    for (size_t i = 0; i < cuts.size(); ++i) {
      const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : es.size();
      log << ' ' << parser.ParseAccessUnit(es.data() + cuts[i], end - cuts[i]);
    }
    log << '\n';
  }
  EXPECT_EQ("cea385b105daea9a1b9c68ddb4797b62", velktest::md5_hex(log.str())) << log.str();
}
