// The elementary-stream buffer and the PES payload locator on built bytes.
#include <gtest/gtest.h>

#include <vector>

#include "es_buffer.h"

namespace vlqvdec {
namespace {

using Bytes = std::vector<BYTE>;

// The list is declared first because es gets its address in Init and edits it later. The tests
// also put records into it directly, without going through Push.
struct Buffer {
  TimeStampList records;
  CEsInputBuffer es;
  explicit Buffer(uint32_t size = 64) { EXPECT_EQ(es.Init(size, int32_t(size / 2), &records), S_OK); }
  size_t Push(const Bytes& b, int* result) { return es.Push(b.data(), b.size(), result); }
  Bytes Stored() const { return Bytes(es.Read(), es.Write()); }
};

TEST(EsInputBuffer, PushStopsBeforeEachStartCodeButUserDataAndExtension) {
  struct Case {
    const char* what;
    Bytes first, second;
    size_t first_count;
    int first_result;
    size_t second_count;
    int second_result;
  };
  // Result 1 means the whole sample was taken without a stop, 0 that the push stopped at a start
  // code. The split case shows that the scan carries over between pushes: AA 00 00 is taken whole,
  // then the single 01 completes the prefix and stops it. A held B7 is taken alone and stops
  // again, so 0 can come back with no input left.
  const Case cases[] = {
      {"sequence code: 00 00 01 stored, the B3 waits", {0, 0, 1, 0xB3, 0x16}, {}, 3, 0, 0, 1},
      {"user data does not stop", {0, 0, 1, 0xB2, 7, 7}, {}, 6, 1, 0, 1},
      {"extension does not stop", {0, 0, 1, 0xB5, 0x14, 0x8A}, {}, 6, 1, 0, 1},
      {"a code split over two samples", {0xAA, 0, 0}, {1, 0, 9}, 3, 1, 1, 0},
      {"a lone sequence end after a stop", {9, 9, 0, 0, 1, 0xB7}, {0xB7}, 5, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer b;
    int r = -1;
    EXPECT_EQ(b.Push(c.first, &r), c.first_count);
    EXPECT_EQ(r, c.first_result);
    if (c.second.empty()) continue;
    EXPECT_EQ(b.Push(c.second, &r), c.second_count);
    EXPECT_EQ(r, c.second_result);
  }
}

TEST(EsInputBuffer, NextPushBeginsWithTheHeldValueByte) {
  Buffer b;
  int r;
  const Bytes in = {0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1, 0xB8, 4};
  size_t at = 0;
  // The caller keeps the place: bytes a push did not take must be offered again. The first push
  // takes 3; the second starts at B3, which must not stop it again or no progress would be made,
  // and takes 7 more, up to index 10.
  at += b.es.Push(in.data() + at, in.size() - at, &r);
  ASSERT_EQ(at, 3u);
  at += b.es.Push(in.data() + at, in.size() - at, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b.Stored(), Bytes({0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1}));
  EXPECT_EQ(in[at], 0xB8);
}

TEST(EsInputBuffer, CompactionMovesDataAndRecordsAndEmptiesAFullUnreadBuffer) {
  Buffer b(16);
  int r;
  Bytes fill(16, 0x11);
  EXPECT_EQ(b.Push(fill, &r), 16u);
  EXPECT_EQ(r, 1);
  // Full, nothing read: the next push drops it all.
  EXPECT_EQ(b.Push({0x22, 0x33}, &r), 2u);
  EXPECT_EQ(b.Stored(), Bytes({0x22, 0x33}));

  // More than half read: the rest moves down, records with it.
  Buffer m(16);
  m.Push(Bytes(12, 0x44), &r);
  // The position counts from Base, not from Read. Consuming 9 of the 12 bytes leaves 3, which move
  // to Base, and the record goes from 10 to 10 - 9 = 1.
  m.records.push_back({1000, true, kNoMediaTime, kNoMediaTime, 10});
  ASSERT_EQ(m.es.Consume(m.es.Read() + 9, false), S_OK);
  EXPECT_EQ(m.es.Read(), m.es.Base());
  EXPECT_EQ(m.es.Buffered(), 3u);
  EXPECT_EQ(m.records.front().position, 1);
}

TEST(EsInputBuffer, ConsumeRefusesPositionsOutsideAndDropsOnlyPassedRecords) {
  Buffer b;
  int r;
  b.Push(Bytes(10, 1), &r);
  b.records.push_back({1, true, kNoMediaTime, kNoMediaTime, 0});
  b.records.push_back({2, true, kNoMediaTime, kNoMediaTime, 4});
  b.records.push_back({3, true, kNoMediaTime, kNoMediaTime, 8});
  const BYTE* read = b.es.Read();
  EXPECT_EQ(b.es.Consume(b.es.Write() + 1, true), E_FAIL);
  EXPECT_EQ(b.es.Consume(b.es.Base() - 1, true), E_FAIL);
  EXPECT_EQ(b.es.Read(), read);
  EXPECT_EQ(b.records.size(), 3u);
  EXPECT_EQ(b.es.Consume(b.es.Base() + 5, true), S_OK);
  // The records at 0 and 4 lie before the new read place 5 and go; the one at 8 belongs to unread
  // bytes and stays.
  ASSERT_EQ(b.records.size(), 1u);
  EXPECT_EQ(b.records.front().time, 3);
}

TEST(EsInputBuffer, TimeLookupTakesTheLastTimedRecordAtOrBeforeThePicture) {
  Buffer b;
  int r;
  b.Push(Bytes(30, 1), &r);
  b.records.push_back({100, true, 7, 8, 0});
  b.records.push_back({0, false, kNoMediaTime, kNoMediaTime, 10});
  b.records.push_back({300, true, kNoMediaTime, kNoMediaTime, 20});
  LONGLONG t = 0, s = 0, e = 0;
  // At 15 the nearest record, at 10, has no time, so the search falls back to the one at 0. At 20
  // the record's own place counts. Media times are looked up separately: from 25 the search passes
  // the timed record at 20, which has none, and ends at 0.
  ASSERT_TRUE(b.es.TimeAt(b.es.Base() + 15, &t));
  EXPECT_EQ(t, 100);
  ASSERT_TRUE(b.es.TimeAt(b.es.Base() + 20, &t));
  EXPECT_EQ(t, 300);
  ASSERT_TRUE(b.es.MediaTimeAt(b.es.Base() + 25, &s, &e));
  EXPECT_EQ(s, 7);
  EXPECT_EQ(e, 8);
  b.records.pop_front();
  EXPECT_FALSE(b.es.TimeAt(b.es.Base() + 15, &t));
}

TEST(EsInputBuffer, GrowKeepsUnreadDataAndRecordPlaces) {
  Buffer b(32);
  int r;
  Bytes in;
  for (int i = 0; i < 20; ++i) in.push_back(BYTE(0x40 + i));
  b.Push(in, &r);
  b.records.push_back({5, true, kNoMediaTime, kNoMediaTime, 13});
  ASSERT_EQ(b.es.Consume(b.es.Base() + 11, false), S_OK);
  ASSERT_EQ(b.es.Grow(128, 64), S_OK);
  EXPECT_EQ(b.es.Capacity(), 128u);
  EXPECT_EQ(b.Stored(), Bytes(in.begin() + 11, in.end()));
  LONGLONG t = 0;
  // The record at 13 lay 2 bytes past the read place 11 and must do so in the new block as well.
  // One byte earlier there is no record to find.
  EXPECT_FALSE(b.es.TimeAt(b.es.Read() + 1, &t));
  ASSERT_TRUE(b.es.TimeAt(b.es.Read() + 2, &t));
  EXPECT_EQ(t, 5);
}

// ---------------------------------------------------------------------------

Bytes Pes(BYTE id, const Bytes& header, const Bytes& payload, int length = -1) {
  Bytes p = {0, 0, 1, id};
  // The length field counts what follows it. A test passes its own length to depart from that: 0
  // for an open packet, 4000 for more than the sample holds.
  const size_t n = length >= 0 ? size_t(length) : header.size() + payload.size();
  p.push_back(BYTE(n >> 8));
  p.push_back(BYTE(n));
  p.insert(p.end(), header.begin(), header.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes Payload(const Bytes& sample, HRESULT* hr) {
  const BYTE* p = nullptr;
  size_t n = 0;
  *hr = LocatePesPayload(sample.data(), sample.size(), kVideoIdMask, kVideoIdValue, &p, &n);
  return SUCCEEDED(*hr) ? Bytes(p, p + n) : Bytes();
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PesPayloadLocator, FindsThePayloadOfEachHeaderForm) {
  // The payload itself opens with a start code, B3, that is no video packet's. The packet of
  // length 0 therefore also shows that the search for its end goes past such codes.
  const Bytes es = {0, 0, 1, 0xB3, 9, 8, 7};
  const Bytes pts = {0x21, 0, 1, 0, 1};
  const Bytes pts_dts = {0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1};
  const Bytes pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  const Bytes video = Pes(0xE0, {0x80, 0x80, 5, 0x21, 0, 1, 0, 1}, es);
  // A system header between the pack header and the packet.
  const Bytes packed = Cat(Cat(pack, {0, 0, 1, 0xBB, 0, 0}), video);
  const Bytes open = Pes(0xE0, {0x80, 0, 0}, es, 0);
  struct Case {
    const char* what;
    Bytes sample;
    Bytes payload;
  };
  const Case cases[] = {
      {"MPEG-2 header", video, es},
      {"MPEG-1 stuffing then PTS", Pes(0xE2, Cat({0xFF, 0xFF}, pts), es), es},
      {"MPEG-1 PTS and DTS", Pes(0xE0, pts_dts, es), es},
      {"MPEG-1 STD fields then PTS", Pes(0xE0, Cat({0x40, 0x20}, pts), es), es},
      {"MPEG-1 without times", Pes(0xEF, {0x0F}, es), es},
      {"pack header in front", packed, es},
      {"only the first packet", Cat(video, Pes(0xE1, {0x0F}, {5, 5})), es},
      {"length 0 runs to the next video code", Cat(open, Pes(0xE0, {0x0F}, {5})), es},
      {"length past the sample is cut to it", Pes(0xE0, {0x80, 0, 0}, es, 4000), es},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr;
    EXPECT_EQ(Payload(c.sample, &hr), c.payload);
    EXPECT_EQ(hr, S_OK);
  }
}

TEST(PesPayloadLocator, RefusesHeadersWhosePayloadLiesOutsideTheSample) {
  const Bytes es = {0, 0, 1, 0xB3};
  struct Case {
    const char* what;
    Bytes sample;
  };
  // A packet length beyond the sample is cut, as above, but a header beyond it is refused, since
  // there is then no payload start inside the sample. With a header length of 200 and 2 bytes
  // left, an unchecked start would point far past the end.
  const Case cases[] = {
      {"flags byte 0x1F", Pes(0xE0, {0x1F}, es)},
      {"header length past the end", Pes(0xE0, {0x80, 0x80, 200}, {1, 2})},
      {"MPEG-2 header cut short", {0, 0, 1, 0xE0, 0, 9, 0x80}},
      {"only stuffing", Pes(0xE0, {0xFF, 0xFF, 0xFF}, {})},
      {"STD fields at the end", Pes(0xE0, {0x40}, {})},
      {"PTS past the end", Pes(0xE0, {0x21, 0}, {})},
      {"packet length field cut", {0, 0, 1, 0xE0, 0}},
      {"pack header cut", {0, 0, 1, 0xBA, 0x44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr;
    Payload(c.sample, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
  }
}

TEST(PesPayloadLocator, ASampleWithoutVideoHeaderIsItsOwnPayloadUpToTheNextOne) {
  const Bytes raw = {0, 0, 1, 0xB3, 1, 2};
  HRESULT hr;
  EXPECT_EQ(Payload(raw, &hr), raw);
  // Without a video header in front the payload starts at the first byte, and the E0 code only
  // ends it.
  EXPECT_EQ(Payload(Cat(raw, Pes(0xE0, {0x0F}, {3})), &hr), raw);
  // The subpicture test takes private stream 1 only.
  const Bytes sp = Pes(0xBD, {0x0F}, {1, 2, 3});
  const BYTE* p = nullptr;
  size_t n = 0;
  ASSERT_EQ(LocatePesPayload(sp.data(), sp.size(), kSubpictureIdMask, kSubpictureIdValue, &p, &n), S_OK);
  EXPECT_EQ(Bytes(p, p + n), Bytes({1, 2, 3}));
}

}  // namespace
}  // namespace vlqvdec
