// The caption pin over streams with user data a helper puts into each
// picture (or GOP): GA94, SCTE-20, 02-09 and GOP "CC" packets, each checked
// against what ffmpeg reads out of the same stream.
#include <gtest/gtest.h>

#include <uuids.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "captions.h"
#include "probe.h"
#include "testing.h"
#include "vdec_fixture.h"

namespace vdectest {
namespace {

using vlqvdec::CaptionPair;

// Where a unit's first slice starts (its picture header and extensions end).
size_t FirstSlice(const Bytes& d) {
  for (size_t i = 0; i + 4 <= d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] >= 0x01 && d[i + 3] <= 0xAF) return i;
  return d.size();
}

// After the GOP header's four bytes, or npos.
size_t AfterGop(const Bytes& d) {
  for (size_t i = 0; i + 8 <= d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB8) return i + 8;
  return std::string::npos;
}

Bytes UserData(const Bytes& body) {
  Bytes u = {0, 0, 1, 0xB2};
  u.insert(u.end(), body.begin(), body.end());
  return u;
}

// GA94 cc_data of a picture's constructs (type, byte 1, byte 2), all valid.
Bytes Ga94(const std::vector<std::array<BYTE, 3>>& cc) {
  Bytes b = {'G', 'A', '9', '4', 3, BYTE(0xC0 | cc.size()), 0xFF};
  for (const auto& c : cc) {
    b.push_back(BYTE(0xFC | c[0]));
    b.push_back(c[1]);
    b.push_back(c[2]);
  }
  b.push_back(0xFF);
  return UserData(b);
}

BYTE Reverse(BYTE v) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i) r = BYTE(r | (((v >> i) & 1) << (7 - i)));
  return r;
}

// SCTE-20 user data with field 1 pairs, bytes sent least significant bit first.
Bytes Scte20(const std::vector<CaptionPair>& pairs) {
  std::vector<int> bits;
  auto put = [&](unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(int((v >> i) & 1));
  };
  put(unsigned(pairs.size()), 5);
  for (const CaptionPair& p : pairs) {
    put(0, 2);  // priority
    put(1, 2);  // field 1
    put(0, 5);  // line offset
    put(Reverse(p[0]), 8);
    put(Reverse(p[1]), 8);
    put(1, 1);  // marker
  }
  while (bits.size() % 8) bits.push_back(0);
  Bytes b = {3, 0x81};
  for (size_t i = 0; i < bits.size(); i += 8) {
    BYTE v = 0;
    for (int k = 0; k < 8; ++k) v = BYTE(v << 1 | bits[i + size_t(k)]);
    b.push_back(v);
  }
  b.push_back(0);
  return UserData(b);
}

// The clip with `make(i)` put before the first slice of picture i (in
// decode order), or after the GOP header with `gop`.
Clip WithUserData(const Clip& c, size_t count, const std::function<Bytes(size_t)>& make, bool gop = false) {
  Clip out = c;
  out.units.resize(std::min(count, c.units.size()));
  for (size_t i = 0; i < out.units.size(); ++i) {
    Bytes& d = out.units[i].data;
    const Bytes u = make(i);
    if (u.empty()) continue;
    const size_t at = gop ? AfterGop(d) : FirstSlice(d);
    if (at == std::string::npos || at > d.size()) continue;
    d.insert(d.begin() + long(at), u.begin(), u.end());
  }
  return out;
}

std::string WriteEs(const Clip& c, const std::string& name) {
  std::string bytes;
  for (const Unit& u : c.units) bytes.append(u.data.begin(), u.data.end());
  const std::string path = velktest::bin_dir() + "/../vdec_fixtures/" + name + ".m2v";
  velktest::write_file(path, bytes);
  return path;
}

// The units' indexes (decode order) in display order, from ffprobe's frames
// of the written stream.
std::vector<size_t> DisplayOrder(const Clip& c, const std::string& es) {
  std::map<long long, size_t> at;
  long long pos = 0;
  for (size_t i = 0; i < c.units.size(); ++i) {
    at[pos] = i;
    pos += (long long)c.units[i].data.size();
  }
  std::vector<size_t> order;
  for (const std::string& line : velktest::ProbeCsv(es, "-show_entries frame=pkt_pos")) {
    const long long p = std::atoll(line.c_str());
    auto it = at.find(p);
    if (it != at.end()) order.push_back(it->second);
  }
  EXPECT_EQ(order.size(), c.units.size()) << "ffprobe's frames of " << es;
  return order;
}

// ffmpeg's own reading of the stream's captions: cc triples in display order.
std::vector<std::array<BYTE, 3>> FfmpegCaptions(const std::string& es) {
  const std::string out = es + ".cc";
  std::vector<std::array<BYTE, 3>> cc;
  if (!velktest::Ffmpeg("-f lavfi -i " + velktest::Quote("movie=" + es + "[out0+subcc]") + " -map 0:1 -c copy -f data " +
                        velktest::Quote(out)))
    return cc;
  const std::string b = velktest::read_file(out);
  for (size_t i = 0; i + 3 <= b.size(); i += 3) cc.push_back({BYTE(b[i]), BYTE(b[i + 1]), BYTE(b[i + 2])});
  return cc;
}

// Field-1 pairs of ffmpeg's triples.
std::vector<CaptionPair> Field1(const std::vector<std::array<BYTE, 3>>& cc) {
  std::vector<CaptionPair> p;
  for (const auto& t : cc)
    if ((t[0] & 7) == 4) p.push_back({t[1], t[2]});
  return p;
}

// The decoder with a caption sink taking `major` / `subtype` on its caption pin.
struct CaptionGraph {
  DecoderGraph graph;
  vt::CollectingSink* cc = nullptr;
  CComPtr<IBaseFilter> cc_filter;
  CaptionGraph(const Clip& c, const GUID& major, const GUID& subtype, DWORD decode_order = 0)
      : graph(GraphOptions{}, c) {
    if (!graph.ok()) return;
    if (decode_order) graph.SetSetting(vlqvdec::CLSID_MPEG2Param_CCubeCCDecodeOrder, decode_order);
    // Any subtype of the major type: GOP packets come with their own.
    cc = vt::CollectingSink::Create(vt::MakeType(major, GUID_NULL));
    cc_filter = cc;
    CComPtr<IBaseFilter> dec;
    graph.decoder()->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&dec));
    CComPtr<IPin> pin;
    if (FAILED(dec->FindPin(u"CC Out", &pin)) || FAILED(graph.runner().Add(cc_filter, u"captions"))) {
      cc = nullptr;
      return;
    }
    CComPtr<IPin> in = vt::FindFreePin(cc_filter, PINDIR_INPUT);
    CMediaType mt = vt::MakeType(major, subtype);
    mt.SetFormatType(&FORMAT_None);
    if (FAILED(graph.runner().graph()->ConnectDirect(pin, in, &mt))) cc = nullptr;
  }
  bool ok() const { return graph.ok() && cc; }
  HRESULT Run(const Clip& c) {
    graph.Script(c);
    return graph.RunToEnd();
  }
};

std::vector<CaptionPair> Pairs(const std::vector<vt::ReceivedSample>& s) {
  std::vector<CaptionPair> p;
  for (const auto& x : s) {
    EXPECT_EQ(x.data.size(), 2u);
    if (x.data.size() == 2) p.push_back({x.data[0], x.data[1]});
  }
  return p;
}

#define REQUIRE_CLIP(c)                                                  \
  if ((c).units.empty()) GTEST_SKIP() << "ffmpeg made no " << (c).name; \
  static_assert(true)

// Picture i (decode order): even ones cc_count 2 (a field-1 pair, a field-2
// pair), odd ones cc_count 3 (a field-1 pair, a DTVCC construct that ends
// the pairs, another field-1 pair the pairs never reach).
std::vector<std::array<BYTE, 3>> Constructs(size_t i) {
  const BYTE a = BYTE(0x20 + i % 90), b = BYTE(i / 90 + 1);
  if (i % 2 == 0) return {{0, a, b}, {1, 0x11, b}};
  return {{0, a, b}, {3, 0x33, b}, {0, 0x44, b}};
}

TEST(MpegVideoDecoderCaptions, Ga94PairsInDisplayOrderEqualFfmpegsFieldOnePairs) {
  REQUIRE_CLIP(Mpeg2Sd());
  const Clip c = WithUserData(Mpeg2Sd(), SIZE_MAX, [](size_t i) { return Ga94(Constructs(i)); });
  const std::string es = WriteEs(c, "cc_ga94");
  const std::vector<std::array<BYTE, 3>> ff = FfmpegCaptions(es);
  // ffmpeg's triples grouped by picture in display order; a picture's pairs
  // are its field-1 constructs up to the first of type 2 or 3.
  std::vector<CaptionPair> by_picture;
  size_t k = 0;
  for (const size_t o : DisplayOrder(c, es)) {
    bool ended = false;
    for (size_t j = 0; j < Constructs(o).size() && k < ff.size(); ++j, ++k) {
      const int type = ff[k][0] & 3;
      if (!(ff[k][0] & 4) || type == 1) continue;
      ended |= type >= 2;
      if (!ended) by_picture.push_back({ff[k][1], ff[k][2]});
    }
  }
  ASSERT_EQ(k, ff.size()) << "ffmpeg's reading of the helper's data";
  ASSERT_EQ(by_picture.size(), c.units.size());

  CaptionGraph g(c, MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_BytePair);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(c), S_OK);
  const auto samples = g.cc->Samples();
  EXPECT_EQ(Pairs(samples), by_picture);
  // Each pair carries its picture's times, a sync point when the picture
  // had a time stamp; the first is a discontinuity with the byte-pair type.
  const auto video = g.graph.Samples();
  ASSERT_EQ(samples.size(), video.size());
  size_t synced = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].start, video[i].start) << i;
    EXPECT_EQ(samples[i].stop, video[i].stop) << i;
    synced += (samples[i].flags & AM_SAMPLE_SPLICEPOINT) != 0;
  }
  EXPECT_EQ(synced, size_t(std::count_if(c.units.begin(), c.units.end(), [](const Unit& u) { return u.timed; })));
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  ASSERT_TRUE(samples[0].media_type.has_value());
  EXPECT_EQ(samples[0].media_type->subtype, MEDIASUBTYPE_Line21_BytePair);
  EXPECT_EQ(g.cc->EndOfStreamCount(), 1);
}

TEST(MpegVideoDecoderCaptions, Ga94RecordsThenTheEndRecordForEachPicture) {
  REQUIRE_CLIP(Mpeg2Sd());
  const Clip c = WithUserData(Mpeg2Sd(), SIZE_MAX, [](size_t i) { return Ga94(Constructs(i)); });
  const std::string es = WriteEs(c, "cc_ga94_records");
  const std::vector<std::array<BYTE, 3>> ff = FfmpegCaptions(es);
  // ffmpeg's triples in display order, less the field-2 ones, each picture
  // closed by the end record: what record mode sends.
  std::vector<std::array<BYTE, 4>> expected;
  size_t k = 0;
  for (const size_t o : DisplayOrder(c, es)) {
    const size_t n = Constructs(o).size();
    for (size_t j = 0; j < n && k < ff.size(); ++j, ++k)
      if ((ff[k][0] & 3) != 1) expected.push_back({BYTE(ff[k][0] & 3), ff[k][1], ff[k][2], 1});
    expected.push_back({0, 0, 0, 16});
  }
  ASSERT_EQ(k, ff.size());

  CaptionGraph g(c, MEDIATYPE_CaptionRecords, MEDIASUBTYPE_CaptionRecords);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(c), S_OK);
  const auto samples = g.cc->Samples();
  std::vector<std::array<BYTE, 4>> got;
  for (const auto& s : samples) {
    ASSERT_EQ(s.data.size(), 4u);
    got.push_back({s.data[0], s.data[1], s.data[2], s.data[3]});
  }
  EXPECT_EQ(got, expected);
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  ASSERT_TRUE(samples[0].media_type.has_value());
  EXPECT_EQ(samples[0].media_type->formattype, FORMAT_CaptionAspect);
  ASSERT_EQ(samples[0].media_type->cbFormat, 8u);
  int32_t aspect[2];
  std::memcpy(aspect, samples[0].media_type->pbFormat, 8);
  EXPECT_EQ(aspect[0], g.graph.decoder()->Sequence().aspect_x);
  EXPECT_EQ(aspect[1], g.graph.decoder()->Sequence().aspect_y);
  for (size_t i = 1; i < samples.size(); ++i) {
    EXPECT_FALSE(samples[i].flags & AM_SAMPLE_DATADISCONTINUITY) << i;
    EXPECT_FALSE(samples[i].media_type.has_value()) << i;
  }
}

TEST(MpegVideoDecoderCaptions, Scte20PairsEqualFfmpegsAndOnePairModeAfter8080) {
  REQUIRE_CLIP(Mpeg2Sd());
  auto pairs = [](size_t i) {
    return std::vector<CaptionPair>{{BYTE(0x20 + i % 90), BYTE(0x01 + i % 7)}, {0x14, BYTE(0x2C + i % 3)}};
  };
  const Clip c = WithUserData(Mpeg2Sd(), SIZE_MAX, [&](size_t i) { return Scte20(pairs(i)); });
  const std::vector<CaptionPair> ff = Field1(FfmpegCaptions(WriteEs(c, "cc_scte20")));
  CaptionGraph g(c, MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_BytePair);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(c), S_OK);
  ASSERT_EQ(ff.size(), 2 * c.units.size());
  EXPECT_EQ(Pairs(g.cc->Samples()), ff);

  // A first pair of 0x80 0x80 leaves one pair per packet for the stream.
  const Clip single = WithUserData(Mpeg2Sd(), 60, [&](size_t i) {
    auto p = pairs(i);
    if (i == 0) p[0] = {0x80, 0x80};
    return Scte20(p);
  });
  const std::vector<CaptionPair> ff1 = Field1(FfmpegCaptions(WriteEs(single, "cc_scte20_single")));
  CaptionGraph g1(single, MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_BytePair);
  ASSERT_TRUE(g1.ok());
  ASSERT_EQ(g1.Run(single), S_OK);
  std::vector<CaptionPair> firsts;
  for (size_t k = 0; k < ff1.size(); k += 2) firsts.push_back(ff1[k]);
  EXPECT_EQ(Pairs(g1.cc->Samples()), firsts);
}

TEST(MpegVideoDecoderCaptions, PairsOf0209GoOutInDecodeOrderOrWithTheirPicture) {
  REQUIRE_CLIP(Mpeg2Sd());
  // One block: length 2, type 9, the pair (index, index / 256 + 1).
  auto make = [](size_t i) { return UserData({2, 9, BYTE(i), BYTE(0x80 | (i >> 8))}); };
  const Clip c = WithUserData(Mpeg2Sd(), 60, make);
  std::vector<CaptionPair> decode_order, display_order;
  for (size_t i = 0; i < c.units.size(); ++i) decode_order.push_back({BYTE(i), BYTE(0x80 | (i >> 8))});
  for (const size_t o : DisplayOrder(c, WriteEs(c, "cc_0209")))
    display_order.push_back({BYTE(o), BYTE(0x80 | (o >> 8))});
  ASSERT_NE(decode_order, display_order) << "the fixture needs B pictures";
  for (DWORD held : {0u, 1u}) {
    CaptionGraph g(c, MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_BytePair, held);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g.Run(c), S_OK);
    const auto samples = g.cc->Samples();
    EXPECT_EQ(Pairs(samples), held ? display_order : decode_order) << held;
    for (const auto& s : samples) EXPECT_FALSE(s.flags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_SPLICEPOINT)) << held;
  }
}

TEST(MpegVideoDecoderCaptions, AGopCcPacketGoesOutWhole) {
  REQUIRE_CLIP(Mpeg2Sd());
  auto packet = [](size_t i) {
    // The DVD layout: a count, then field pairs of six bytes.
    Bytes b = {'C', 'C', 1, 0xF8, 0x9F};
    while (b.size() + 6 <= 196) {
      const BYTE v = BYTE(0x20 + (b.size() + i) % 90);
      for (BYTE x : {BYTE(0xFF), v, BYTE(v + 1), BYTE(0xFE), BYTE(0x80), BYTE(0x80)}) b.push_back(x);
    }
    while (b.size() < 196) b.push_back(0);
    return UserData(b);
  };
  const Clip c = WithUserData(Mpeg2Sd(), 60, packet, true);
  std::vector<Bytes> expected;
  for (size_t i = 0; i < c.units.size(); ++i)
    if (AfterGop(Mpeg2Sd().units[i].data) != std::string::npos) expected.push_back(packet(i));
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected[0].size(), 200u);
  ASSERT_FALSE(FfmpegCaptions(WriteEs(c, "cc_gop")).empty()) << "ffmpeg reads the packets as captions";
  CaptionGraph g(c, MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_BytePair);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(c), S_OK);
  const auto samples = g.cc->Samples();
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].data, expected[i]) << i;
    ASSERT_TRUE(samples[i].media_type.has_value()) << i;
    EXPECT_EQ(samples[i].media_type->subtype, MEDIASUBTYPE_Line21_GOPPacket) << i;
  }
}

// Kinds against modes: what a picture of each kind sends.
TEST(MpegVideoDecoderCaptions, EachKindInEachMode) {
  REQUIRE_CLIP(Mpeg2Sd());
  const size_t n = 30;
  struct Case {
    const char* name;
    std::function<Bytes(size_t)> make;
    bool records;
    size_t per_picture;  // samples per picture
    size_t record_bytes;
  };
  const Case cases[] = {
      {"scte20 as records", [](size_t) { return Scte20({{0x41, 0x42}}); }, true, 1, 4},
      {"0209 held as records", [](size_t) { return UserData({2, 9, 0x41, 0x42}); }, true, 1, 4},
      {"none as records", [](size_t) { return Bytes(); }, true, 1, 4},
      {"none as pairs", [](size_t) { return Bytes(); }, false, 0, 2},
      {"ga94 cc_type 0 then 3 as pairs", [](size_t) { return Ga94({{0, 0x41, 0x42}, {3, 1, 2}}); }, false, 1, 2},
  };
  for (const Case& k : cases) {
    const Clip c = WithUserData(Mpeg2Sd(), n, k.make);
    CaptionGraph g(c, k.records ? MEDIATYPE_CaptionRecords : MEDIATYPE_AUXLine21Data,
                   k.records ? MEDIASUBTYPE_CaptionRecords : MEDIASUBTYPE_Line21_BytePair, 1);
    ASSERT_TRUE(g.ok()) << k.name;
    ASSERT_EQ(g.Run(c), S_OK) << k.name;
    const auto samples = g.cc->Samples();
    const size_t pictures = g.graph.Samples().size();
    EXPECT_EQ(samples.size(), k.per_picture * pictures) << k.name;
    for (const auto& s : samples) {
      ASSERT_EQ(s.data.size(), k.record_bytes) << k.name;
      if (k.records) {
        EXPECT_EQ(s.data, Bytes(4, 0)) << k.name;
      }
    }
  }
}

TEST(MpegVideoDecoderCaptions, ThePinsCategoryAndTypes) {
  REQUIRE_CLIP(Mpeg2Sd());
  DecoderGraph g(GraphOptions{}, Mpeg2Sd());
  ASSERT_TRUE(g.ok());
  CComPtr<IPin> pin;
  ASSERT_EQ(static_cast<IBaseFilter*>(g.decoder())->FindPin(u"CC Out", &pin), S_OK);
  CComQIPtr<IKsPropertySet> props(pin);
  ASSERT_TRUE(props);
  GUID category = GUID_NULL;
  DWORD size = 0;
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, &size), S_OK);
  EXPECT_EQ(size, sizeof(GUID));
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 8, &size), E_UNEXPECTED);
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &size), S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CC);
  DWORD support = 0;
  EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_GET));
  EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(props->QuerySupported(GUID_NULL, 0, &support), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(props->Set(AMPROPSETID_Pin, 0, nullptr, 0, &category, sizeof category), E_NOTIMPL);
  // Types: records, then byte pairs; GOP packets accepted, nothing else.
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt[3] = {};
  ULONG got = 0;
  EXPECT_EQ(types->Next(3, mt, &got), S_FALSE);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(mt[0]->majortype, MEDIATYPE_CaptionRecords);
  EXPECT_EQ(mt[1]->subtype, MEDIASUBTYPE_Line21_BytePair);
  for (ULONG i = 0; i < got; ++i) DeleteMediaType(mt[i]);
  CMediaType gop = vt::MakeType(MEDIATYPE_AUXLine21Data, MEDIASUBTYPE_Line21_GOPPacket);
  EXPECT_EQ(pin->QueryAccept(&gop), S_OK);
  CMediaType other = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  EXPECT_NE(pin->QueryAccept(&other), S_OK);
  // Four pins to enumerate; the subpicture output is not to be found.
  CComPtr<IPin> hidden;
  EXPECT_EQ(static_cast<IBaseFilter*>(g.decoder())->FindPin(u"Subpicture Out", &hidden), VFW_E_NOT_FOUND);
  EXPECT_EQ(g.decoder()->GetPinCount(), 4);
}

// The readers on hostile units: bounded by the unit, whatever it says.
TEST(MpegVideoDecoderCaptions, ReadersStayInsideTheirUnit) {
  std::vector<CaptionPair> pairs;
  std::vector<vlqvdec::CaptionRecord> records;
  // cc_count 31 with room for one construct.
  Bytes ga94 = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, 0xDF, 0xFF, 0xFC, 1, 2, 0xFF};
  vlqvdec::Ga94Pairs(ga94.data(), ga94.size(), &pairs);
  vlqvdec::Ga94Records(ga94.data(), ga94.size(), &records);
  EXPECT_EQ(pairs.size(), 1u);
  EXPECT_EQ(records.size(), 1u);
  // SCTE-20 announcing 31 pairs in 6 bytes of bits: only whole 26-bit pairs.
  Bytes scte = {0, 0, 1, 0xB2, 3, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  int mode = 0;
  pairs.clear();
  vlqvdec::Scte20Pairs(scte.data(), scte.size(), &mode, &pairs);
  EXPECT_EQ(pairs.size(), 1u);
  // 02-09 blocks whose lengths run past the end.
  Bytes b0209 = {0, 0, 1, 0xB2, 2, 9, 0x41, 0x42, 5, 9};
  pairs.clear();
  vlqvdec::Pairs0209(b0209.data(), b0209.size(), &pairs);
  EXPECT_EQ(pairs, (std::vector<CaptionPair>{{0x41, 0x42}}));
}

}  // namespace
}  // namespace vdectest
