// The sink's two cutters driven without a graph: what reaches the push
// function, when, with which time stamp, and what stays carried over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "rtspsink_media.h"
#include "stream_scanners.h"
#include "velk_debugout.h"

namespace {

using namespace velkrtspsink;
using rtspsinktest::Bytes;
using rtspsinktest::Cat;
using rtspsinktest::Nal;

struct Unit {
  Bytes data;
  uint32_t ms = 0;
};

// The fake push: keeps every unit.
struct Pushes {
  std::vector<Unit> units;
  PushUnit fn() {
    return [this](const uint8_t* data, size_t length, uint32_t ms) {
      units.push_back({Bytes(data, data + length), ms});
    };
  }
};

SampleBytes Sample(const Bytes& b, int64_t start = 0, int64_t stop = 0, bool times = true) {
  SampleBytes s;
  s.data = b.data();
  s.length = b.size();
  s.hasTimes = times;
  s.start = start;
  s.stop = stop;
  return s;
}

const Bytes kAud = {0, 0, 0, 1, 0x09, 0xf0};
constexpr uint8_t kFirstMb = 0x88;  // first_mb_in_slice 0
constexpr uint8_t kLaterMb = 0x20;  // first_mb_in_slice > 0

Bytes Sps() { return Nal(0x67, 12); }
Bytes Pps() { return Nal(0x68, 6); }
Bytes Sei() { return Nal(0x06, 9); }
Bytes Idr(size_t n = 200, uint8_t mb = kFirstMb) { return Nal(0x65, n, mb); }
Bytes Slice(size_t n = 60, uint8_t mb = kFirstMb) { return Nal(0x41, n, mb); }

// All of `b` into a cutter in pieces of `chunk` bytes (0: whole).
std::vector<Unit> CutVideo(const Bytes& b, size_t chunk, VideoAccessUnitCutter* cutter = nullptr) {
  VideoAccessUnitCutter own;
  if (!cutter) cutter = &own;
  Pushes p;
  if (chunk == 0) chunk = b.size();
  for (size_t at = 0; at < b.size(); at += chunk) {
    const Bytes piece(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + chunk)));
    EXPECT_TRUE(cutter->Receive(Sample(piece), p.fn()));
  }
  return p.units;
}

std::vector<Bytes> DataOf(const std::vector<Unit>& units) {
  std::vector<Bytes> out;
  for (const Unit& u : units) out.push_back(u.data);
  return out;
}

// ---- video ----

TEST(VideoCutter, TwoWholeUnitsAndTheStartOfAThird) {
  const Bytes au1 = Cat({kAud, Sps(), Pps(), Idr()});
  const Bytes au2 = Cat({kAud, Slice()});
  const Bytes au3 = Cat({kAud, Slice(80)});
  VideoAccessUnitCutter c;
  Pushes p;

  // The first unit alone stays until the next delimiter is seen.
  ASSERT_TRUE(c.Receive(Sample(au1, 400000, 800000), p.fn()));
  EXPECT_TRUE(p.units.empty());
  EXPECT_EQ(c.carried(), au1.size());

  // Two whole units and the start of a third in one sample: the first two
  // leave, the third stays.
  const Bytes third_start(au3.begin(), au3.begin() + 20);
  ASSERT_TRUE(c.Receive(Sample(Cat({au2, third_start}), 800000, 1200000), p.fn()));
  ASSERT_EQ(p.units.size(), 2u);
  EXPECT_EQ(p.units[0].data, au1);
  EXPECT_EQ(p.units[1].data, au2);
  // Each with the start of the sample it began in.
  EXPECT_EQ(p.units[0].ms, 40u);
  EXPECT_EQ(p.units[1].ms, 80u);
  EXPECT_EQ(c.carried(), third_start.size());
  EXPECT_TRUE(c.delimited());
  // The third began into its sample: 800000 + (1200000 - 800000) * offset / length.
  const size_t offset = au2.size();
  const size_t length = offset + third_start.size();
  EXPECT_EQ(c.unitTime(), 800000 + int64_t(400000) * int64_t(offset) / int64_t(length));
  EXPECT_EQ(c.lastStart(), 800000);

  // The rest of the third and a fourth delimiter let the third go, whole.
  ASSERT_TRUE(c.Receive(Sample(Cat({Bytes(au3.begin() + 20, au3.end()), kAud}), 1200000, 1600000), p.fn()));
  ASSERT_EQ(p.units.size(), 3u);
  EXPECT_EQ(p.units[2].data, au3);
  EXPECT_EQ(c.carried(), kAud.size());
}

TEST(VideoCutter, BytesBeforeTheFirstDelimiterAreDropped) {
  const Bytes junk = {1, 2, 3, 0, 0, 7, 9, 9};
  const Bytes au1 = Cat({kAud, Idr()});
  const std::vector<Unit> units = CutVideo(Cat({junk, au1, kAud}), 0);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].data, au1);
}

TEST(VideoCutter, OnceDelimitedOnlyDelimitersCut) {
  // Parameter sets, SEI and first slices inside one delimited unit.
  const Bytes au = Cat({kAud, Sps(), Pps(), Sei(), Idr(), Sei(), Slice(), Sps(), Slice()});
  const std::vector<Unit> units = CutVideo(Cat({au, kAud}), 0);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].data, au);
}

TEST(VideoCutter, WithoutDelimitersUnitsAreCutAtFirstSlices) {
  // Each case: the units of a stream without delimiters, the last of which
  // stays carried over.
  struct Case {
    const char* name;
    std::vector<Bytes> units;
  };
  const std::vector<Case> cases = {
      {"parameter sets and SEI open the unit",
       {Cat({Sps(), Pps(), Sei(), Idr()}), Cat({Slice()}), Cat({Sei(), Slice()}), Cat({Sps(), Pps(), Idr()}),
        Cat({Slice()})}},
      {"later slices of a picture stay in it",
       {Cat({Sps(), Pps(), Idr(300), Idr(300, kLaterMb), Idr(300, kLaterMb)}), Cat({Slice(), Slice(90, kLaterMb)}),
        Cat({Slice()})}},
      {"three-byte start codes",
       {Cat({Nal(0x67, 10, 0x42, false), Nal(0x68, 5, 0x42, false), Nal(0x65, 100, kFirstMb, false)}),
        Cat({Nal(0x41, 40, kFirstMb, false)}), Cat({Nal(0x41, 40, kFirstMb, false)})}},
      {"a picture without parameter sets in front", {Cat({Idr()}), Cat({Slice()}), Cat({Slice()})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    for (const Bytes& u : c.units) stream.insert(stream.end(), u.begin(), u.end());
    VideoAccessUnitCutter cutter;
    const std::vector<Unit> units = CutVideo(stream, 0, &cutter);
    const std::vector<Bytes> want(c.units.begin(), c.units.end() - 1);
    EXPECT_EQ(DataOf(units), want);
    EXPECT_EQ(cutter.carried(), c.units.back().size());
    EXPECT_FALSE(cutter.delimited());
  }
}

TEST(VideoCutter, UnitsWithoutSliceAreNotPassedOnUntilDelimited) {
  // Parameter sets before the first delimiter hold no picture: dropped;
  // from the delimiter on the delimiters cut.
  const Bytes au1 = Cat({kAud, Idr()});
  const Bytes au2 = Cat({kAud, Slice()});
  const std::vector<Unit> units = CutVideo(Cat({Sps(), Pps(), au1, au2, kAud}), 0);
  EXPECT_EQ(DataOf(units), (std::vector<Bytes>{au1, au2}));
}

TEST(VideoCutter, AnyCutOfTheSamplesGivesTheSameUnits) {
  const Bytes delimited = Cat({kAud, Sps(), Pps(), Sei(), Idr(700), kAud, Slice(), kAud, Slice(90), kAud,
                               Nal(0x41, 30, kFirstMb, false), kAud});
  const Bytes bare = Cat({Sps(), Pps(), Sei(), Idr(700), Idr(200, kLaterMb), Slice(), Sei(), Slice(90),
                          Nal(0x41, 30, kFirstMb, false), Slice()});
  for (const Bytes* stream : {&delimited, &bare}) {
    const std::vector<Bytes> whole = DataOf(CutVideo(*stream, 0));
    ASSERT_GE(whole.size(), 3u);
    for (size_t chunk : {1, 2, 3, 4, 5, 7, 64}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(DataOf(CutVideo(*stream, chunk)), whole);
    }
  }
}

// The NAL units of a unit, each without its start code (the encoder
// writes different start-code lengths with and without delimiters).
std::vector<Bytes> NalsOf(const Bytes& u) {
  std::vector<Bytes> nals;
  size_t at = 0, begin = SIZE_MAX;
  while (at + 3 <= u.size()) {
    if (u[at] == 0 && u[at + 1] == 0 && u[at + 2] == 1) {
      if (begin != SIZE_MAX) {
        size_t end = at;
        while (end > begin && u[end - 1] == 0) --end;
        nals.emplace_back(u.begin() + long(begin), u.begin() + long(end));
      }
      at += 3;
      begin = at;
    } else {
      ++at;
    }
  }
  if (begin != SIZE_MAX) nals.emplace_back(u.begin() + long(begin), u.end());
  return nals;
}

TEST(VideoCutter, EncoderStreamWithoutDelimitersGivesTheDelimitedUnits) {
  // The same encode with and without delimiters: the units cut from the
  // bare stream hold the NAL units of the delimited ones but the delimiter.
  const Bytes with = rtspsinktest::ReadBytes(rtspsinktest::H264Path(true));
  const Bytes without = rtspsinktest::ReadBytes(rtspsinktest::H264Path(false));
  ASSERT_FALSE(with.empty());
  ASSERT_FALSE(without.empty());
  std::vector<std::vector<Bytes>> expected;
  for (const Unit& u : CutVideo(with, 4096)) {
    std::vector<Bytes> nals = NalsOf(u.data);
    ASSERT_FALSE(nals.empty());
    ASSERT_EQ(nals[0][0], 0x09);
    nals.erase(nals.begin());
    expected.push_back(nals);
  }
  std::vector<std::vector<Bytes>> got;
  for (const Unit& u : CutVideo(without, 4096)) got.push_back(NalsOf(u.data));
  // One unit per picture; the last stays carried over.
  EXPECT_EQ(expected.size(), size_t(rtspsinktest::kH264Frames - 1));
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "unit " << i;
}

TEST(VideoCutter, TimesFollowTheSamples) {
  VideoAccessUnitCutter c;
  Pushes p;
  const Bytes au(Cat({kAud, Slice(90)}));  // 100 bytes
  ASSERT_EQ(au.size(), 100u);
  // The first sample with times gives the first unit its time.
  ASSERT_TRUE(c.Receive(Sample(au, 1000000, 1400000), p.fn()));
  EXPECT_EQ(c.unitTime(), 1000000);
  // Units sharing a sample are spread over its span by their offsets.
  ASSERT_TRUE(c.Receive(Sample(Cat({au, au, au}), 1400000, 1700000), p.fn()));
  EXPECT_EQ(c.unitTime(), 1600000);
  ASSERT_EQ(p.units.size(), 3u);
  EXPECT_EQ(p.units[0].ms, 100u);
  EXPECT_EQ(p.units[1].ms, 140u);
  EXPECT_EQ(p.units[2].ms, 150u);

  // A unit time more than 100 s after the sample's stop goes back to its
  // start, or to 0 when that lies after the stop.
  ASSERT_TRUE(c.Receive(Sample(au, 0, 5), p.fn()));
  EXPECT_EQ(p.units.back().ms, 160u);
  VideoAccessUnitCutter d;
  ASSERT_TRUE(d.Receive(Sample(au, 2000000000, 2000400000), p.fn()));
  ASSERT_TRUE(d.Receive(Sample(au, 500000, 900000), p.fn()));
  EXPECT_EQ(p.units.back().ms, 50u);
  VideoAccessUnitCutter e;
  ASSERT_TRUE(e.Receive(Sample(au, 2000000000, 2000400000), p.fn()));
  ASSERT_TRUE(e.Receive(Sample(au, 900000, 500000), p.fn()));
  EXPECT_EQ(p.units.back().ms, 0u);

  // A sample without times clears the last start and moves nothing.
  const int64_t before = c.unitTime();
  ASSERT_TRUE(c.Receive(Sample(au, 0, 0, false), p.fn()));
  EXPECT_EQ(c.lastStart(), 0);
  EXPECT_EQ(c.unitTime(), before);
  c.ClearTimes();
  EXPECT_EQ(c.unitTime(), 0);
}

// An encoder's stream, one access unit per sample at 30 fps: every unit
// keeps its sample's start, however much larger an IDR picture is than the
// picture before it (timing by the bytes passed on gave the two nearly one
// time, so a player saw two pictures in one frame slot at every IDR).
TEST(VideoCutter, UnitPerSampleKeepsTheSampleTimes) {
  constexpr int64_t kFrame = 333333;
  VideoAccessUnitCutter c;
  Pushes p;
  std::vector<Bytes> units;
  for (int k = 0; k < 65; ++k) {
    const bool key = k % 30 == 0;
    units.push_back(key ? Cat({kAud, Sps(), Pps(), Sei(), Idr(60000)}) : Cat({kAud, Slice(500 + 97 * (k % 7))}));
    ASSERT_TRUE(c.Receive(Sample(units.back(), k * kFrame, (k + 1) * kFrame), p.fn()));
  }
  ASSERT_EQ(p.units.size(), units.size() - 1);
  for (size_t k = 0; k < p.units.size(); ++k) {
    EXPECT_TRUE(p.units[k].data == units[k]) << "unit " << k;
    EXPECT_EQ(p.units[k].ms, uint32_t(int64_t(k) * kFrame / 10000)) << "unit " << k;
  }
}

TEST(VideoCutter, CarryOverBeyondTheRingIsDropped) {
  VelkDebugOutputCapture(TRUE);
  VideoAccessUnitCutter c;
  Pushes p;
  // A delimited stream whose next delimiter never comes.
  ASSERT_TRUE(c.Receive(Sample(Cat({kAud, Idr()})), p.fn()));
  const Bytes mib(1u << 20, 0xab);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(c.Receive(Sample(mib), p.fn()));
  EXPECT_EQ(c.drops(), 1u);
  EXPECT_LE(c.carried(), kMaxCarryBytes);
  EXPECT_GT(c.carried(), 0u);
  // A sample larger than the bound goes with it.
  const Bytes huge(kMaxCarryBytes + 1, 0xab);
  ASSERT_TRUE(c.Receive(Sample(huge), p.fn()));
  EXPECT_EQ(c.drops(), 2u);
  EXPECT_EQ(c.carried(), 0u);
  EXPECT_TRUE(p.units.empty());

  std::u16string log(4096, u'\0');
  const size_t n = VelkDebugOutputTake(reinterpret_cast<LPWSTR>(log.data()), log.size());
  log.resize(std::min(n, log.size() - 1));
  VelkDebugOutputCapture(FALSE);
  EXPECT_NE(log.find(u"carry-over"), std::u16string::npos);

  // The stream goes on from its next delimiters.
  const Bytes au1 = Cat({kAud, Idr()}), au2 = Cat({kAud, Slice()});
  ASSERT_TRUE(c.Receive(Sample(Cat({au1, au2, kAud})), p.fn()));
  EXPECT_EQ(DataOf(p.units), (std::vector<Bytes>{au1, au2}));
}

// ---- audio ----

// An ADTS frame of `length` bytes (CRC when `crc`), its payload `fill`.
Bytes Adts(size_t length, bool crc = false, uint8_t fill = 0x21) {
  Bytes f(std::max<size_t>(length, 7), fill);
  f[0] = 0xff;
  f[1] = crc ? 0xf0 : 0xf1;
  f[2] = 0x4c;  // LC, 48 kHz
  f[3] = 0x80 | uint8_t((length >> 11) & 3);
  f[4] = uint8_t(length >> 3);
  // Buffer fullness 0: no 0xff byte in the header but the sync word.
  f[5] = uint8_t((length & 7) << 5);
  f[6] = 0x00;
  return f;
}

std::vector<Unit> CutAudio(AdtsFrameCutter* c, const std::vector<std::pair<Bytes, int64_t>>& samples) {
  Pushes p;
  for (const auto& s : samples) {
    const SampleBytes sb = Sample(s.first, s.second, s.second + 213333);
    c->NoteTime(sb);
    EXPECT_TRUE(c->Cut(sb, p.fn()));
  }
  return p.units;
}

TEST(AdtsCutter, OneFramePerPush) {
  AdtsFrameCutter c;
  const Bytes f1 = Adts(300), f2 = Adts(310, false, 0x33), f3 = Adts(290, true);
  const std::vector<Unit> units = CutAudio(&c, {{f1, 0}, {f2, 213333}, {f3, 426666}});
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].data, f1);
  EXPECT_EQ(units[1].data, f2);
  EXPECT_EQ(units[2].data, f3);
  EXPECT_EQ(units[0].ms, 0u);
  EXPECT_EQ(units[1].ms, 21u);
  EXPECT_EQ(units[2].ms, 42u);
  EXPECT_EQ(c.carried(), 0u);
}

TEST(AdtsCutter, SampleCutMidFrameKeepsTheRest) {
  AdtsFrameCutter c;
  const Bytes f1 = Adts(300), f2 = Adts(400, false, 0x44), f3 = Adts(250);
  const Bytes all = Cat({f1, f2, f3});
  const size_t cut = f1.size() + 123;
  const Bytes a(all.begin(), all.begin() + long(cut)), b(all.begin() + long(cut), all.end());
  Pushes p;
  SampleBytes s = Sample(a, 1000000, 1200000);
  c.NoteTime(s);
  ASSERT_TRUE(c.Cut(s, p.fn()));
  ASSERT_EQ(p.units.size(), 1u);
  EXPECT_EQ(p.units[0].data, f1);
  EXPECT_EQ(c.carried(), 123u);
  s = Sample(b, 1200000, 1400000);
  c.NoteTime(s);
  ASSERT_TRUE(c.Cut(s, p.fn()));
  ASSERT_EQ(p.units.size(), 3u);
  EXPECT_EQ(p.units[1].data, f2);
  EXPECT_EQ(p.units[2].data, f3);
  // The frames of one sample share its time.
  EXPECT_EQ(p.units[1].ms, 120u);
  EXPECT_EQ(p.units[2].ms, 120u);
  EXPECT_EQ(c.carried(), 0u);
}

TEST(AdtsCutter, FrameLengthBelowItsHeaderMovesOneByteOn) {
  struct Case {
    size_t length;
    bool crc;
    bool frame;  // taken as a frame
  };
  const Case cases[] = {{0, false, false}, {0, true, false}, {6, false, false}, {7, false, true},
                        {7, true, false},  {8, true, false}, {9, true, true},   {1, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "length " << k.length << (k.crc ? " with CRC" : ""));
    // The header (and the bytes its length claims) in front of a good frame.
    Bytes head = Adts(k.length, k.crc, 0x5a);
    head.resize(std::max<size_t>(k.length, 7));
    const Bytes good = Adts(200);
    AdtsFrameCutter c;
    const std::vector<Unit> units = CutAudio(&c, {{Cat({head, good}), 0}});
    std::vector<Bytes> want;
    if (k.frame) want.push_back(head);
    want.push_back(good);
    EXPECT_EQ(DataOf(units), want);
    EXPECT_EQ(c.carried(), 0u);
  }
}

TEST(AdtsCutter, JunkBetweenFramesIsSkipped) {
  AdtsFrameCutter c;
  const Bytes f1 = Adts(100), f2 = Adts(120);
  const Bytes junk = {0xff, 0x00, 0x12, 0xff, 0xe0, 0, 0, 0, 0, 0, 0};
  const std::vector<Unit> units = CutAudio(&c, {{Cat({junk, f1, junk, f2}), 0}});
  EXPECT_EQ(DataOf(units), (std::vector<Bytes>{f1, f2}));
  // Seven bytes or fewer are kept for later.
  const std::vector<Unit> more = CutAudio(&c, {{Bytes{0xff, 0xf1, 0x4c, 0x80}, 10}});
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(c.carried(), 4u);
}

TEST(AdtsCutter, LastTimeFollowsLaterStartsAndBigJumpsBack) {
  AdtsFrameCutter c;
  auto note = [&](int64_t start) {
    c.NoteTime(Sample(Bytes{}, start, start + 1));
    return c.lastTime();
  };
  EXPECT_EQ(note(5000000), 5000000);
  EXPECT_EQ(note(4000000), 5000000);  // a little earlier: kept
  EXPECT_EQ(note(6000000), 6000000);  // later: taken
  EXPECT_EQ(note(3000000000), 3000000000);
  EXPECT_EQ(note(3000000000 - 999999999), 3000000000);  // within 100 s back: kept
  EXPECT_EQ(note(1000), 1000);                          // more than 100 s back: taken
  c.NoteTime(Sample(Bytes{}, 9, 9, false));
  EXPECT_EQ(c.lastTime(), 1000);
  c.ClearTime();
  EXPECT_EQ(c.lastTime(), 0);
}

}  // namespace
