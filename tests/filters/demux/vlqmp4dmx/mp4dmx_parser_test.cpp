// The parser alone: box walk, sample layout, fragments, set-up facts and
// the NAL rewrite, on small files built here and on the ffmpeg fixtures.
#include <gtest/gtest.h>

#include <cstring>

#include "mp4_core.h"
#include "mp4_edit.h"
#include "mp4dmx_fixture.h"
#include "nal_writer.h"
#include "velk_mp4_scramble.h"

namespace {

using namespace vlqmp4dmx;
using mp4dmxtest::Bytes;
using mp4dmxtest::FixtureBytes;
using mp4dmxtest::FixturePath;

// ---- a small box writer ----

void Put(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
Bytes U32(std::initializer_list<uint64_t> words) {
  Bytes b;
  for (uint64_t w : words) Put(b, w, 4);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Box(const char* type, const Bytes& body) {
  Bytes b;
  Put(b, 8 + body.size(), 4);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes Full(const char* type, uint32_t version, uint32_t flags, const Bytes& body) {
  return Box(type, Cat({U32({(uint64_t(version) << 24) | flags}), body}));
}

Bytes Ftyp() { return Box("ftyp", Cat({Bytes{'i', 's', 'o', 'm'}, U32({0x200}), Bytes{'i', 's', 'o', 'm'}})); }
Bytes Mvhd() { return Full("mvhd", 0, 0, Cat({U32({0, 0, 1000, 0}), Bytes(80, 0)})); }
Bytes Tkhd(uint32_t id) { return Full("tkhd", 0, 0, Cat({U32({0, 0, id, 0, 0}), Bytes(60, 0)})); }
Bytes Mdhd(uint32_t timescale) { return Full("mdhd", 0, 0, U32({0, 0, timescale, 0, 0x55C40000})); }
Bytes Hdlr(const char* type) { return Full("hdlr", 0, 0, Cat({U32({0}), Bytes(type, type + 4), U32({0, 0, 0}), Bytes{0}})); }

// An mp4a entry with an AAC decoder configuration.
Bytes Mp4a() {
  const Bytes asc = {0x12, 0x10};
  Bytes dcd = Cat({Bytes{0x40, 0x15, 0, 0, 0}, U32({128000, 128000}), Bytes{0x05, uint8_t(asc.size())}, asc});
  Bytes es = Cat({Bytes{0, 1, 0}, Bytes{0x04, uint8_t(dcd.size())}, dcd, Bytes{0x06, 1, 2}});
  Bytes esds = Full("esds", 0, 0, Cat({Bytes{0x03, uint8_t(es.size())}, es}));
  Bytes entry = Cat({Bytes(6, 0), Bytes{0, 1}, U32({0, 0}), Bytes{0, 2, 0, 16, 0, 0, 0, 0}, U32({44100u << 16}), esds});
  return Box("mp4a", entry);
}
Bytes Stsd(const Bytes& entry) { return Full("stsd", 0, 0, Cat({U32({1}), entry})); }
Bytes Tx3g() { return Box("tx3g", Cat({Bytes(6, 0), Bytes{0, 1}, Bytes(30, 0)})); }

struct Tables {
  Bytes stsd = Stsd(Mp4a());
  Bytes sizes;  // stsz or stz2
  Bytes stsc = Full("stsc", 0, 0, U32({2, 1, 2, 1, 3, 1, 1}));
  Bytes stco = Full("stco", 0, 0, U32({4, 1000, 2000, 3000, 4000}));
  Bytes stts = Full("stts", 0, 0, U32({3, 3, 100, 2, 50, 1, 50}));
  Bytes ctts = Full("ctts", 1, 0, U32({2, 1, 200, 5, 0xFFFFFF38 /* -200 */}));
  Bytes stss = Full("stss", 0, 0, U32({2, 1, 5}));
  Bytes elst = Full("elst", 0, 0, U32({1, 5000, 200, 0x10000}));
  uint32_t timescale = 1000;
  uint32_t id = 1;
};
Bytes Stsz() { return Full("stsz", 0, 0, U32({0, 6, 10, 11, 12, 13, 14, 15})); }

Bytes Trak(const Tables& t) {
  Bytes stbl = Box("stbl", Cat({t.stsd, t.stts, t.ctts, t.sizes.empty() ? Stsz() : t.sizes, t.stsc, t.stco, t.stss}));
  Bytes minf = Box("minf", Cat({Full("smhd", 0, 0, U32({0})), stbl}));
  Bytes mdia = Box("mdia", Cat({Mdhd(t.timescale), Hdlr("soun"), minf}));
  return Box("trak", Cat({Tkhd(t.id), Box("edts", t.elst), mdia}));
}

Bytes File(std::initializer_list<Bytes> traks, const Bytes& tail = Box("mdat", Bytes(5000, 0))) {
  Bytes moov_body = Mvhd();
  for (const Bytes& t : traks) moov_body.insert(moov_body.end(), t.begin(), t.end());
  return Cat({Ftyp(), Box("moov", moov_body), tail});
}

Mp4Movie Walk(const Bytes& file, bool* ok = nullptr) {
  MemorySource src(file.data(), file.size());
  Mp4Movie m;
  const bool r = BuildBoxTree(src, &m);
  if (ok) *ok = r;
  return m;
}

// ---- the tables ----

TEST(Mp4Parser, SampleTablesLayOutEverySample) {
  struct Case {
    const char* name;
    Bytes sizes;
  };
  const Case cases[] = {
      {"stsz", Stsz()},
      {"stz2", Full("stz2", 0, 0, Cat({U32({8, 6}), Bytes{10, 11, 12, 13, 14, 15}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t;
    t.sizes = c.sizes;
    const Mp4Movie m = Walk(File({Trak(t)}));
    ASSERT_EQ(1u, m.tracks.size());
    const DemuxTrack& tr = m.tracks[0];
    ASSERT_EQ(6u, tr.samples.size());
    const int64_t offsets[] = {1000, 1010, 2000, 2012, 3000, 4000};
    const int64_t dts[] = {0, 100, 200, 300, 350, 400};
    const int64_t cts[] = {200, -100, 0, 100, 150, 200};
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(offsets[k], tr.samples[k].offset) << k;
      EXPECT_EQ(10u + k, tr.samples[k].size) << k;
      EXPECT_EQ(dts[k], tr.samples[k].dts) << k;
      EXPECT_EQ(cts[k], tr.samples[k].cts) << k;
      EXPECT_EQ(k == 0 || k == 4, tr.samples[k].sync) << k;
    }
    // The edit's media time of 200 puts the first sample at 0.
    EXPECT_EQ(0, tr.Start(tr.samples[0]));
    EXPECT_EQ(-3000000, tr.Start(tr.samples[1]));
    EXPECT_EQ(0x40u, tr.audio_object_type);
    EXPECT_EQ((Bytes{0x12, 0x10}), tr.decoder_config);
    EXPECT_EQ(2, tr.channels);
    EXPECT_EQ(44100u, tr.sample_rate);
  }
}

TEST(Mp4Parser, ConstantSizeHoldsOneSizeAndHugeCountsStayBounded) {
  Tables t;
  t.sizes = Full("stsz", 0, 0, U32({10, 0xFFFFFFFF}));
  t.stsc = Full("stsc", 0, 0, U32({1, 1, 0xFFFFFFFF, 1}));
  t.stco = Full("stco", 0, 0, U32({1, 100}));
  const Bytes file = File({Trak(t)});
  const Mp4Movie m = Walk(file);
  ASSERT_EQ(1u, m.tracks.size());
  EXPECT_LE(m.tracks[0].samples.size(), file.size() / 10 + 1);
  // A table count beyond the box's bytes reads what is there.
  Tables u;
  u.sizes = Full("stsz", 0, 0, U32({0, 0xFFFFFFFF, 10, 11}));
  EXPECT_EQ(2u, Walk(File({Trak(u)})).tracks[0].samples.size());
}

TEST(Mp4Parser, TracksKeepTheirOwnTables) {
  Tables audio;
  Tables text;
  text.stsd = Stsd(Tx3g());
  text.id = 2;
  text.stco = Full("stco", 0, 0, U32({1, 77}));
  text.stsc = Full("stsc", 0, 0, U32({1, 1, 1, 1}));
  text.sizes = Full("stsz", 0, 0, U32({0, 1, 3}));
  text.elst = Full("elst", 0, 0, U32({1, 5000, 0, 0x10000}));
  Tables zero;
  zero.timescale = 0;
  zero.id = 3;
  const Mp4Movie m = Walk(File({Trak(audio), Trak(text), Trak(zero)}));
  ASSERT_EQ(1u, m.tracks.size());
  ASSERT_EQ(6u, m.tracks[0].samples.size());
  EXPECT_EQ(1000, m.tracks[0].samples[0].offset);
  EXPECT_EQ(0, m.tracks[0].Start(m.tracks[0].samples[0]));
  // Six supported tracks: five are kept.
  EXPECT_EQ(5u, Walk(File({Trak(audio), Trak(audio), Trak(audio), Trak(audio), Trak(audio), Trak(audio)})).tracks.size());
}

TEST(Mp4Parser, HeadersAndMediaData) {
  Tables t;
  bool ok = false;
  // mdat of size 0 runs to the end; a moov after the media data is found.
  Bytes zero_mdat = Cat({Ftyp(), Box("free", Bytes(20, 1)), Box("moov", Cat({Mvhd(), Trak(t)})), U32({0}),
                         Bytes{'m', 'd', 'a', 't'}, Bytes(100, 0)});
  EXPECT_EQ(1u, Walk(zero_mdat, &ok).tracks.size());
  EXPECT_TRUE(ok);
  Bytes moov_last = Cat({Ftyp(), Box("mdat", Bytes(3000, 0)), Box("moov", Cat({Mvhd(), Trak(t)}))});
  EXPECT_EQ(1u, Walk(moov_last).tracks.size());
  // No ftyp first: refused in either mode.
  Walk(Cat({Box("moov", Cat({Mvhd(), Trak(t)})), Ftyp()}), &ok);
  EXPECT_FALSE(ok);
  // The scrambled copy gives the same tracks.
  const Bytes plain = File({Trak(t)});
  const Bytes scrambled = velktest::mp4::Scramble(plain);
  ASSERT_FALSE(scrambled.empty());
  const Mp4Movie a = Walk(plain), b = Walk(scrambled);
  EXPECT_EQ(HeaderMode::kScrambled, b.mode);
  ASSERT_EQ(a.tracks.size(), b.tracks.size());
  EXPECT_EQ(a.tracks[0].samples.size(), b.tracks[0].samples.size());
  EXPECT_EQ(a.tracks[0].decoder_config, b.tracks[0].decoder_config);
}

// ---- fragments ----

Bytes Trex(uint32_t id, uint32_t duration, uint32_t size, uint32_t flags) {
  return Full("trex", 0, 0, U32({id, 1, duration, size, flags}));
}

TEST(Mp4Parser, FragmentRunsFollowTheirHeaders) {
  Tables t;
  t.sizes = Full("stsz", 0, 0, U32({0, 0}));
  t.stco = Full("stco", 0, 0, U32({0}));
  t.stts = Full("stts", 0, 0, U32({0}));
  t.ctts = Bytes();
  t.stss = Bytes();
  t.elst = Bytes();
  Tables other = t;
  other.id = 2;
  const Bytes mvex = Box("mvex", Trex(1, 0, 0, 0));  // no trex for track 2
  const Bytes moov = Box("moov", Cat({Mvhd(), Trak(t), Trak(other), mvex}));
  // traf 1: base from the moof, default flags non-sync, first sample sync,
  // two runs (the second follows the first's data); traf 2: track 2 with
  // no defaults, dropped.
  const Bytes tfhd = Full("tfhd", 0, 0x20000 | 0x8 | 0x10 | 0x20, U32({1, 100, 50, 0x01010000}));
  const Bytes run1 = Full("trun", 0, 0x1 | 0x4, U32({3, 0 /* patched */, 0x02000000}));
  const Bytes run2 = Full("trun", 1, 0x800, U32({2, 0xFFFFFF9C /* -100 */, 0}));
  const Bytes traf2 = Box("traf", Cat({Full("tfhd", 0, 0x20000, U32({2})), Full("trun", 0, 0, U32({4}))}));
  Bytes moof = Box("moof", Cat({Full("mfhd", 0, 0, U32({1})), Box("traf", Cat({tfhd, run1, run2})), traf2}));
  // data_offset: from the moof start to the mdat payload.
  const uint32_t data_offset = uint32_t(moof.size() + 8);
  const size_t at = 8 + 16 + 8 + 28 + 16;  // moof and traf headers, mfhd, tfhd, trun up to its count
  moof[at] = uint8_t(data_offset >> 24), moof[at + 1] = uint8_t(data_offset >> 16);
  moof[at + 2] = uint8_t(data_offset >> 8), moof[at + 3] = uint8_t(data_offset);
  const Bytes head = Cat({Ftyp(), moov});
  const Bytes file = Cat({head, moof, Box("mdat", Bytes(250, 0))});
  const Mp4Movie m = Walk(file);
  ASSERT_TRUE(m.fragmented);
  ASSERT_EQ(2u, m.tracks.size());
  const auto& s = m.tracks[0].samples;
  ASSERT_EQ(5u, s.size());
  const int64_t payload = int64_t(head.size() + moof.size() + 8);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(payload + int64_t(50 * k), s[k].offset) << k;
    EXPECT_EQ(int64_t(100 * k), s[k].dts) << k;
    EXPECT_EQ(k == 0, s[k].sync) << k;
  }
  EXPECT_EQ(300 - 100, s[3].cts);
  EXPECT_TRUE(m.tracks[1].samples.empty());

  // Without a base flag, a later traf of the moof starts where the data of
  // the one before ended, and so does a run without a data offset.
  const Bytes trafA = Box("traf", Cat({Full("tfhd", 0, 0x8 | 0x10, U32({1, 100, 20})), Full("trun", 0, 0x1, U32({2, 0}))}));
  const Bytes trafB = Box("traf", Cat({Full("tfhd", 0, 0x8 | 0x10, U32({1, 100, 30})), Full("trun", 0, 0, U32({1}))}));
  Bytes moof2 = Box("moof", Cat({Full("mfhd", 0, 0, U32({2})), trafA, trafB}));
  const uint32_t offset2 = uint32_t(moof2.size() + 8);
  const size_t at2 = 8 + 16 + 8 + 24 + 16;
  moof2[at2] = uint8_t(offset2 >> 24), moof2[at2 + 1] = uint8_t(offset2 >> 16);
  moof2[at2 + 2] = uint8_t(offset2 >> 8), moof2[at2 + 3] = uint8_t(offset2);
  const Bytes file2 = Cat({file, moof2, Box("mdat", Bytes(70, 0))});
  const Mp4Movie m2 = Walk(file2);
  const auto& s2 = m2.tracks[0].samples;
  ASSERT_EQ(8u, s2.size());
  const int64_t payload2 = int64_t(file.size() + moof2.size() + 8);
  EXPECT_EQ(payload2, s2[5].offset);
  EXPECT_EQ(payload2 + 20, s2[6].offset);
  EXPECT_EQ(payload2 + 40, s2[7].offset);
  EXPECT_EQ(30u, s2[7].size);
  EXPECT_EQ(700, s2[7].dts);
  EXPECT_TRUE(s2[7].sync);
}

// ---- set-up facts and NAL units ----

TEST(Mp4Parser, HevcFramingIsDecidedFromTheWholeSample) {
  struct Case {
    const char* name;
    Bytes sample;
    HevcFraming want;
  };
  auto unit = [](uint32_t len) {
    Bytes b = U32({len});
    b.resize(4 + len, 0x26);
    b[4] = 0x4E;
    return b;
  };
  const Case cases[] = {
      {"320-byte first unit", Cat({unit(320), unit(50)}), HevcFraming::kLengths},
      {"326-byte first unit", Cat({unit(326), unit(9)}), HevcFraming::kLengths},
      {"start codes", Cat({Bytes{0, 0, 0, 1, 0x40, 1, 2, 3}, Bytes{0, 0, 0, 1, 0x42, 5}}), HevcFraming::kStartCodes},
      {"delimiter behind a 3-byte start code", Bytes{0, 0, 1, 0x46, 1, 0x50, 0, 0, 1, 0x26, 1}, HevcFraming::kStartCodes},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, DecideHevcFraming(c.sample.data(), c.sample.size(), 4)) << c.name;
}

TEST(Mp4Parser, RewriteWalksEveryUnit) {
  // Three units, the last of 3 bytes, behind lengths of 1, 2 and 4 bytes.
  const std::vector<Bytes> units = {{0x65, 1, 2, 3, 4, 5}, {0x41, 9}, {0x06, 7, 8}};
  Bytes annexb;
  for (const Bytes& u : units) annexb.insert(annexb.end(), {0, 0, 0, 1}), annexb.insert(annexb.end(), u.begin(), u.end());
  std::vector<uint8_t> scratch;
  for (int ls : {1, 2, 3, 4}) {
    Bytes in;
    for (const Bytes& u : units) Put(in, u.size(), ls), in.insert(in.end(), u.begin(), u.end());
    const size_t size = in.size();
    in.resize(64);
    const int64_t n = RewriteToAnnexB(in.data(), size, in.size(), ls, &scratch);
    ASSERT_EQ(int64_t(annexb.size()), n) << ls;
    EXPECT_EQ(annexb, Bytes(in.begin(), in.begin() + n)) << ls;
    EXPECT_EQ(int64_t(size) + 3 * (4 - ls), n) << ls;
    // A length past the sample, or no room for the start codes: refused.
    Bytes bad(size_t(ls), 0xFF);
    bad.push_back(0x65);
    bad.resize(64);
    EXPECT_EQ(-1, RewriteToAnnexB(bad.data(), size_t(ls) + 1, bad.size(), ls, &scratch)) << ls;
  }
  Bytes tight = {1, 0x65, 1, 0x41, 1, 0x06};
  EXPECT_EQ(-1, RewriteToAnnexB(tight.data(), tight.size(), tight.size(), 1, &scratch));
}

TEST(Mp4Parser, FixturesGiveTheirFormatsInBothModes) {
  for (auto id : {mp4dmxtest::kAvcAac, mp4dmxtest::kHvc1Aac, mp4dmxtest::kFragKeyframe}) {
    if (FixturePath(id).empty()) GTEST_SKIP() << "no ffmpeg";
    const Bytes& plain = FixtureBytes(id);
    Mp4Movie a = Walk(plain), b = Walk(velktest::mp4::Scramble(plain));
    SetupVideoFormats(&a);
    SetupVideoFormats(&b);
    ASSERT_EQ(2u, a.tracks.size());
    ASSERT_EQ(2u, b.tracks.size());
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(a.tracks[i].samples.size(), b.tracks[i].samples.size());
      for (size_t k = 0; k < a.tracks[i].samples.size(); ++k) {
        EXPECT_EQ(a.tracks[i].samples[k].offset, b.tracks[i].samples[k].offset);
        EXPECT_EQ(a.tracks[i].samples[k].cts, b.tracks[i].samples[k].cts);
      }
      EXPECT_EQ(a.tracks[i].avc_sps, b.tracks[i].avc_sps);
      EXPECT_EQ(a.tracks[i].hevc_sps, b.tracks[i].hevc_sps);
    }
    const VideoFormatInfo& v = a.tracks[0].video;
    EXPECT_EQ(333333u, v.frame_duration);
    EXPECT_EQ(640, v.right - v.left);
    EXPECT_EQ(360, v.bottom - v.top);
    EXPECT_EQ(16u, v.aspect_x);
    EXPECT_EQ(9u, v.aspect_y);
    // An ordinary file's tables agree with the edit tool's own reading.
    if (!a.fragmented) {
      const auto tracks = velktest::mp4::ReadTracks(plain);
      ASSERT_EQ(2u, tracks.size());
      for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(tracks[i].samples.size(), a.tracks[i].samples.size());
        for (size_t k = 0; k < tracks[i].samples.size(); ++k) {
          ASSERT_EQ(int64_t(tracks[i].samples[k].offset), a.tracks[i].samples[k].offset);
          ASSERT_EQ(tracks[i].samples[k].size, a.tracks[i].samples[k].size);
        }
      }
    }
  }
}

// A VUI's sample aspect: none, an index, or 255 with its own values.
struct SpsAspect {
  bool info = true;
  uint32_t idc = 1;
  uint32_t sar_w = 0, sar_h = 0;
};

void WriteAspect(velktest::NalWriter& w, const SpsAspect& a) {
  w.Bits(a.info, 1);
  if (!a.info) return;
  w.Bits(a.idc, 8);
  if (a.idc == 255) w.Bits(a.sar_w, 16), w.Bits(a.sar_h, 16);
}

// The first unit of a writer behind a 16-bit length, as avcC and hvcC keep it.
Bytes LengthPrefixed(velktest::NalWriter& w) {
  Bytes unit = w.Unit();
  unit.erase(unit.begin(), unit.begin() + 4);
  Bytes out = {uint8_t(unit.size() >> 8), uint8_t(unit.size())};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// An H.264 Baseline SPS of 640x368 cropped to 360 lines, with a VUI (or
// none) holding only the aspect.
Bytes AvcSps(bool vui, const SpsAspect& a) {
  velktest::NalWriter w;
  w.Bits(0x67, 8);
  w.Bits(66, 8), w.Bits(0, 8), w.Bits(30, 8);  // profile, constraints, level
  w.Ue(0), w.Ue(0), w.Ue(2), w.Ue(1);          // id, frame_num bits, poc type 2, references
  w.Bits(0, 1);
  w.Ue(39), w.Ue(22);  // 40 x 23 macroblocks
  w.Bits(1, 1), w.Bits(1, 1);
  w.Bits(1, 1), w.Ue(0), w.Ue(0), w.Ue(0), w.Ue(4);  // 8 lines off the bottom
  w.Bits(vui, 1);
  if (vui) {
    WriteAspect(w, a);
    w.Bits(0, 9);  // overscan, signal type, chroma location, timing, HRDs, pic_struct, restriction
  }
  return LengthPrefixed(w);
}

// An HEVC SPS of 640 x `height` with `crop` lines off the bottom, with VUI
// timing of 1001 / 60000 and field coding as asked; behind a 16-bit length.
Bytes HevcSps(bool fields, uint32_t height = 368, uint32_t crop = 8, const SpsAspect& a = {}) {
  velktest::NalWriter w;
  w.Bits(0x4201, 16);
  w.Bits(0, 4);     // vps id
  w.Bits(0, 3);     // sub-layers
  w.Bits(1, 1);     // nesting
  w.Bits(0x01, 8);  // profile space, tier, Main
  w.Bits(0x60000000, 32);
  w.Bits(fields ? 0x4 : 0x9, 4);  // interlaced or progressive, frame-only when progressive
  w.Bits(0, 44);
  w.Bits(90, 8);  // level
  w.Ue(0);        // sps id
  w.Ue(1);        // 4:2:0
  w.Ue(640);
  w.Ue(height);
  w.Bits(crop != 0, 1);  // conformance window, in chroma lines
  if (crop) w.Ue(0), w.Ue(0), w.Ue(0), w.Ue(crop / 2);
  w.Ue(0), w.Ue(0);  // bit depths
  w.Ue(4);           // log2_max_pic_order_cnt_lsb_minus4
  w.Bits(1, 1);
  w.Ue(4), w.Ue(2), w.Ue(0);
  w.Ue(0), w.Ue(3), w.Ue(0), w.Ue(3), w.Ue(1), w.Ue(1);  // block sizes
  w.Bits(0, 4);  // scaling lists, amp, sao, pcm
  w.Ue(0);       // short-term sets
  w.Bits(0, 3);  // long-term, temporal mvp, strong intra
  w.Bits(1, 1);  // VUI
  WriteAspect(w, a);
  w.Bits(0, 3);                // overscan, signal type, chroma location
  w.Bits(0, 1), w.Bits(fields ? 1 : 0, 1), w.Bits(0, 1);
  w.Bits(0, 1);  // default display window
  w.Bits(1, 1), w.Bits(1001, 32), w.Bits(60000, 32), w.Bits(0, 2);
  w.Bits(0, 1);  // bitstream restriction
  return LengthPrefixed(w);
}

// An HEVC VPS without timing, behind a 16-bit length: the SPS's VUI
// timing then applies.
Bytes HevcVps() {
  velktest::NalWriter w;
  w.Bits(0x4001, 16);
  w.Bits(0, 4), w.Bits(3, 2), w.Bits(0, 6);  // id, base layer flags, layers
  w.Bits(0, 3), w.Bits(1, 1), w.Bits(0xffff, 16);
  w.Bits(0x01, 8), w.Bits(0x60000000, 32), w.Bits(0x9, 4), w.Bits(0, 44), w.Bits(90, 8);
  w.Bits(1, 1), w.Ue(4), w.Ue(2), w.Ue(0);  // sub-layer ordering
  w.Bits(0, 6), w.Ue(0);                    // max layer id, layer sets
  w.Bits(0, 2);                             // timing, extension
  return LengthPrefixed(w);
}

// The format set-up gives a lone video track.
VideoFormatInfo FormatOf(DemuxTrack t) {
  Mp4Movie m;
  m.tracks.push_back(std::move(t));
  SetupVideoFormats(&m);
  return m.tracks[0].video;
}

// A frame lasts num_units_in_tick / time_scale, two of them with field
// coding; the aspect is that of the cropped picture.
TEST(Mp4Parser, HevcFrameDurationAndAspect) {
  for (bool fields : {false, true}) {
    DemuxTrack t;
    t.entry_type = Fourcc("hvc1");
    t.hevc_vps = HevcVps();
    t.hevc_vps_count = 1;
    t.hevc_sps = HevcSps(fields);
    t.hevc_sps_count = 1;
    const VideoFormatInfo v = FormatOf(t);
    EXPECT_EQ(fields ? 333666u : 166833u, v.frame_duration) << fields;
    EXPECT_EQ(640u, v.width);
    EXPECT_EQ(368u, v.height);
    EXPECT_EQ(360, v.bottom - v.top);
    EXPECT_EQ(16u, v.aspect_x);
    EXPECT_EQ(9u, v.aspect_y);
  }
  // Without a VPS the sample entry gives the size; 16:9, 1/60 s.
  DemuxTrack t;
  t.entry_type = Fourcc("hvc1");
  t.entry_width = 720;
  t.entry_height = 576;
  t.hevc_sps = HevcSps(false);
  t.hevc_sps_count = 1;
  const VideoFormatInfo v = FormatOf(t);
  EXPECT_EQ(166666u, v.frame_duration);
  EXPECT_EQ(720u, v.width);
  EXPECT_EQ(576u, v.height);
  EXPECT_EQ(576, v.bottom - v.top);
  EXPECT_EQ(16u, v.aspect_x);
  EXPECT_EQ(9u, v.aspect_y);
}

// Picture aspect and pels per meter by the VUI's sample aspect. Without
// one, or with an index outside the codec's table, AVC says 4:3 and HEVC
// 16:9, whatever the picture's own shape.
TEST(Mp4Parser, AspectFromTheSampleAspect) {
  struct Case {
    const char* name;
    bool hevc;
    bool vui;
    SpsAspect a;
    uint32_t x, y, pels_y;
  };
  const Case cases[] = {
      {"avc no VUI", false, false, {}, 4, 3, 3128},
      {"avc no aspect", false, true, {false}, 4, 3, 3128},
      {"avc 1:1", false, true, {true, 1}, 16, 9, 2868},
      {"avc 16:11", false, true, {true, 4}, 31, 12, 4171},  // 640 x 16 / 11 = 930 : 360
      {"avc index 14", false, true, {true, 14}, 4, 3, 3128},
      {"avc index 200", false, true, {true, 200}, 4, 3, 3128},
      {"avc 255 4:3", false, true, {true, 255, 4, 3}, 64, 27, 3824},
      {"avc 255 0:5", false, true, {true, 255, 0, 5}, 16, 9, 2868},
      {"hevc no aspect", true, true, {false}, 16, 9, 3128},
      {"hevc index 200", true, true, {true, 200}, 16, 9, 3128},
      {"hevc 2:1", true, true, {true, 16}, 8, 3, 5736},
      {"hevc 255 0:3", true, true, {true, 255, 0, 3}, 4, 9, 956},  // 1:3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxTrack t;
    if (c.hevc) {
      // 640x480: its own shape is 4:3.
      t.entry_type = Fourcc("hvc1");
      t.hevc_vps = HevcVps();
      t.hevc_sps = HevcSps(false, 480, 0, c.a);
    } else {
      t.entry_type = Fourcc("avc1");
      t.avc_sps = AvcSps(c.vui, c.a);
    }
    const VideoFormatInfo v = FormatOf(t);
    ASSERT_EQ(640, v.right - v.left);
    ASSERT_EQ(c.hevc ? 480 : 360, v.bottom - v.top);
    EXPECT_EQ(c.x, v.aspect_x);
    EXPECT_EQ(c.y, v.aspect_y);
    EXPECT_EQ(2868u, v.pels_x);
    EXPECT_EQ(c.pels_y, v.pels_y);
  }
}

TEST(Mp4Parser, HostileFilesStayBounded) {
  for (auto id : {mp4dmxtest::kAvcAac, mp4dmxtest::kHvc1Aac, mp4dmxtest::kFragKeyframe}) {
    if (FixturePath(id).empty()) GTEST_SKIP() << "no ffmpeg";
    for (const auto& c : velktest::mp4::HostileCases(FixtureBytes(id))) {
      SCOPED_TRACE(c.name);
      Mp4Movie m = Walk(c.bytes);
      SetupVideoFormats(&m);
      EXPECT_LE(m.tracks.size(), 5u);
      for (const auto& t : m.tracks) {
        EXPECT_LE(t.samples.size(), c.bytes.size() + 1);
        EXPECT_LE(t.video.width, kMaxPictureSide);
        EXPECT_LE(t.video.height, kMaxPictureSide);
      }
      ParseAndPrepareAll(c.bytes.data(), c.bytes.size());
    }
  }
}

}  // namespace
