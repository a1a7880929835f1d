// The TS multiplexer's written bytes pinned by their MD5: PES packets of
// every shape (PTS only, PTS and DTS, unbounded, PCR-led, stuffed tails),
// teletext, the tables and null packets, what its stream readers make of
// real encoder output (picture order, access-unit cuts, levels), and the
// whole engine's multiplex of made-up streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>

#include "avc1_annexb.h"
#include "digest.h"
#include "nal_units.h"
#include "nal_writer.h"
#include "probe.h"
#include "testing.h"
#include "ts_engine.h"
#include "ts_h264_sets.h"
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

namespace {

// Deterministic bytes, zero about one time in four so that the escaped
// slices carry emulation-prevention bytes.
class Pattern {
 public:
  explicit Pattern(uint32_t seed) : m_x(seed) {}
  uint8_t Next() {
    m_x = m_x * 1664525u + 1013904223u;
    const uint8_t b = uint8_t(m_x >> 24);
    return (m_x >> 8) % 4 == 0 ? uint8_t((m_x >> 16) % 4 ? 0 : b % 4) : b;
  }
  size_t Below(size_t n) { return size_t(Next()) * 131 % n; }

 private:
  uint32_t m_x;
};

std::vector<uint8_t> MainSps() {
  velktest::NalWriter b;
  b.Bits(77, 8);
  b.Bits(0, 8);
  b.Bits(30, 8);
  b.Ue(0);  // sps id
  tstest::WriteSpsTail(b, 4, 2);
  return b.Nal(0x67);
}

// A slice of `body` pattern bytes after its header.
std::vector<uint8_t> Slice(bool idr, int kind, uint32_t first_mb, int frame_num, int poc_lsb, size_t body,
                           Pattern& pat) {
  velktest::NalWriter b;
  b.Ue(first_mb);
  b.Ue(uint64_t(kind + 5));  // P 5, B 6, I 7
  b.Ue(0);
  b.Bits(uint64_t(frame_num) & 15, 4);
  if (idr) b.Ue(uint64_t(frame_num) & 3);
  b.Bits(uint64_t(poc_lsb) & 255, 8);
  for (size_t i = 0; i < body; ++i) b.Bits(pat.Next(), 8);
  return b.Nal(idr ? 0x65 : kind == 1 ? 0x01 : 0x41);
}

void Add(std::vector<uint8_t>* unit, const std::vector<uint8_t>& part) { unit->insert(unit->end(), part.begin(), part.end()); }

struct EngineInput {
  int64_t time;  // decoding order time, 90 kHz
  int kind;
  int64_t pts;
  std::vector<uint8_t> data;
};

// Eight seconds of H.264 in groups of twelve (I P B B ...) with a few
// faulty units, two AAC-sized audio streams at their own frame rates and
// teletext, interleaved by time.
const std::vector<EngineInput>& EngineInputs() {
  static const std::vector<EngineInput> inputs = [] {
    std::vector<EngineInput> in;
    Pattern pat(12345);
    const std::vector<uint8_t> aud = {0, 0, 0, 1, 0x09, 0xF0}, sei = {0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80};
    int frame_num = 0;
    for (int i = 0; i < 200; ++i) {
      const int g = i % 12;
      // Decoding order I0 P3 B1 B2 P6 B4 B5 ...: display index of this unit.
      const int display = g == 0 ? 0 : g % 3 == 1 ? g + 2 : g - 1;
      const bool idr = g == 0;
      const int kind = idr ? 2 : g % 3 == 1 ? 0 : 1;
      if (idr) frame_num = 0;
      std::vector<uint8_t> u = aud;
      if (idr) {
        Add(&u, MainSps());
        Add(&u, tstest::Pps());
      }
      if (i % 5 == 0) Add(&u, sei);
      const size_t body = idr ? 20000 + pat.Below(20000) : kind == 0 ? 6000 + pat.Below(6000) : 1500 + pat.Below(3000);
      if (i == 36) {
        // An IDR slice whose escaping is unsound, then a sound one.
        std::vector<uint8_t> bad = Slice(true, kind, 0, frame_num, 0, 500, pat);
        bad.insert(bad.end() - 100, {0, 0, 3, 7});
        Add(&u, bad);
        Add(&u, Slice(true, kind, 100, frame_num, 0, body, pat));
      } else if (i == 50 || i == 121) {
        // Unsound escaping in a non-IDR slice: no picture order.
        std::vector<uint8_t> bad = Slice(false, kind, 0, frame_num, 2 * display, body, pat);
        bad.insert(bad.begin() + long(bad.size() / (i == 50 ? 2 : 1)) - 1, {0, 0, 3, 0x80});
        Add(&u, bad);
      } else {
        // Two slices every fourth unit; trailing zero bytes after some.
        const int slices = i % 4 == 0 ? 2 : 1;
        for (int s = 0; s < slices; ++s) {
          Add(&u, Slice(idr, kind, uint32_t(s * 150), frame_num, 2 * display, body / size_t(slices), pat));
          if (i % 3 == 0) u.insert(u.end(), {0, 0});
        }
      }
      if (kind != 1) frame_num++;
      const int64_t start = 90000 + int64_t(i - g) * 3600;
      in.push_back({start + int64_t(g) * 3600, 0, start + int64_t(display) * 3600, std::move(u)});
    }
    const int64_t end = 90000 + 200 * 3600;
    const int64_t steps[4] = {0, 1920, 2160, 1800};
    const size_t sizes[4] = {0, 340, 600, 860};
    for (int kind = 1; kind < 4; ++kind) {
      for (int64_t t = 90000; t < end; t += steps[kind]) {
        std::vector<uint8_t> d(sizes[kind] + (kind == 3 ? 0 : pat.Below(80)));
        for (uint8_t& b : d) b = pat.Next();
        in.push_back({t, kind, t, std::move(d)});
      }
    }
    std::stable_sort(in.begin(), in.end(), [](const EngineInput& a, const EngineInput& b) {
      return std::tie(a.time, a.kind) < std::tie(b.time, b.kind);
    });
    return in;
  }();
  return inputs;
}

}  // namespace

// The whole engine (parsing, stamping, scheduler, packets, tables) over
// made-up streams: video alone and with one or two audio streams and
// teletext, padded or not, the PCR in the video or on a PID of its own,
// audio alone.
TEST(TsEngineOutput, BytesAreUnchanged) {
  struct Case {
    const char* name;
    int present[4];
    bool padding;
    int pcr_pid;
    const char* md5;
  };
  const Case cases[] = {
      {"video", {1, 0, 0, 0}, false, 100, "e9d0a8e4fb35b6b775ef8e6e81390407"},
      {"video+audio", {1, 1, 0, 0}, false, 100, "c5027eb2a193a012a3f06a26fa8a9b44"},
      {"video+2 audio padded", {1, 1, 1, 0}, true, 100, "7047a0c3fb034e32bcf9396e04241d07"},
      {"video+2 audio+teletext", {1, 1, 1, 1}, false, 100, "5aa3320f9e95be7cfa399d1e52e0a892"},
      {"video+audio, PCR apart", {1, 1, 0, 0}, false, 110, "d7358a337d6f67961ad96be542444464"},
      {"video+audio, PCR apart, padded", {1, 1, 0, 0}, true, 110, "0b323ec06baffb8374e0329902f0c51d"},
      {"2 audio", {0, 1, 1, 0}, false, 101, "340a9d2909e9c217c2f50879c60c2fb2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsProgramRecord r;
    for (int k = 0; k < 4; ++k) r.present[k] = c.present[k];
    r.stream_type[0] = 27;
    r.stream_type[1] = 15;
    r.stream_type[2] = 15;
    r.kbps[0] = 6000;
    r.kbps[1] = 128;
    r.kbps[2] = 192;
    r.frame_rate = 25000;
    TsPidSet pids;
    pids.pcr = c.pcr_pid;
    // The passes must see the same queues in every run: the first unit of
    // each stream (all at the first time) starts the clock, and the rest
    // comes from inside the first output call, on the program thread, with
    // every stream's end, so the next pass drains it all.
    std::vector<const EngineInput*> first, rest;
    for (const EngineInput& u : EngineInputs()) {
      if (!c.present[u.kind]) continue;
      const bool seen = std::any_of(first.begin(), first.end(), [&](const EngineInput* f) { return f->kind == u.kind; });
      (seen ? rest : first).push_back(&u);
    }
    std::mutex m;
    std::condition_variable fed_cv;
    bool fed = false;
    std::vector<uint8_t> out;
    CTsEngine engine;
    auto input = [&](const EngineInput& u) {
      EXPECT_EQ(0, engine.Input(u.data.data(), u.data.size(), u.pts, u.time, u.kind, false, true));
    };
    ASSERT_EQ(0, engine.Start(r, pids, c.padding, [&](const uint8_t* d, size_t n) {
      std::unique_lock<std::mutex> l(m);
      out.insert(out.end(), d, d + n);
      if (fed) return;
      l.unlock();
      for (const EngineInput* u : rest) input(*u);
      for (int k = 0; k < 4; ++k) engine.EndStream(k);
      l.lock();
      fed = true;
      fed_cv.notify_all();
    }));
    for (const EngineInput* u : first) input(*u);
    {
      std::unique_lock<std::mutex> l(m);
      ASSERT_TRUE(fed_cv.wait_for(l, std::chrono::seconds(60), [&] { return fed; }));
    }
    engine.Stop();
    std::lock_guard<std::mutex> l(m);
    EXPECT_GT(out.size(), 100000u);
    EXPECT_EQ(c.md5, velktest::md5_hex(out));
  }
}
