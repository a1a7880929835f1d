// The packetiser on small hand-made input: PID plans, the start offset,
// decoding time set-up, ready-made packets, the audio-only packet objects,
// the overflow resets and the service names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "es_parser.h"
#include "pes_time.h"
#include "ts_maker.h"

using namespace hlstsmuxer;

namespace {

struct PidCase {
  const char* name;
  uint32_t mainKind;
  bool setPids;
  uint32_t pmt;
  int32_t pcr;
  uint32_t video, audio;
  bool nit, sdt;
  std::vector<uint32_t> kinds;  // streams added
  // Expected.
  uint32_t wantPmt, wantPcr, wantVideo;
  std::vector<uint32_t> wantPids;
  uint32_t wantPassThrough;
};

class PidTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(PidTest, Plan) {
  const PidCase& c = GetParam();
  CTsMaker m;
  m.SetMode(false, false, c.mainKind);
  if (c.setPids) m.SetPids(c.pmt, c.pcr, c.video, c.audio);
  if (c.nit) m.SetNetworkInfo(true, 1, 1, 1, 51300000);
  if (c.sdt) {
    ASSERT_EQ(S_OK, m.SetServiceInfo(true, "s", "p", 51300000));
  }
  uint32_t index = 0;
  for (uint32_t k : c.kinds) m.AddStream(k, index++);
  m.AddStream(kHlsStreamH264, 0);  // video adds no stream
  m.AddStream(c.kinds[0], 0);  // nor does a repeat
  m.AssignPids();
  EXPECT_EQ(c.wantPmt, m.pmtPid);
  EXPECT_EQ(c.wantPcr, m.pcrPid);
  EXPECT_EQ(c.wantVideo, m.videoPid);
  std::vector<uint32_t> pids;
  for (auto& s : m.streams) pids.push_back(s->pid);
  EXPECT_EQ(c.wantPids, pids);
  EXPECT_EQ(c.wantPassThrough, m.passThroughPid);
}

INSTANTIATE_TEST_SUITE_P(
    Pids, PidTest,
    ::testing::Values(
        PidCase{"mpeg2_defaults", 3, false, 0, 0, 0, 0, false, false, {2}, 0xC7, 0xC9, 0xC8, {0xC9}, 0xFFFFFFFF},
        PidCase{"h264_defaults", 1, false, 0, 0, 0, 0, false, false, {2}, 0x100, 0xC9, 0x1011, {0x1100}, 0xFFFFFFFF},
        PidCase{"pcr_below_one_is_video", 1, true, 0x100, 0, 0x101, 0x110, false, false, {2}, 0x100, 0x101, 0x101,
                {0x110}, 0xFFFFFFFF},
        PidCase{"two_aac_and_ts", 1, false, 0, 0, 0, 0, false, false, {2, 2, 5}, 0x100, 0xC9, 0x1011,
                {0x1100, 0x1101, 0x1102}, 0x1102},
        // Numbers in use are passed over: PMT and video, the ready-made
        // stream past the PCR PID, NIT and SDT PIDs.
        PidCase{"skips_pmt_and_video", 1, true, 0x100, 0x120, 0x101, 0x100, false, false, {2, 5}, 0x100, 0x120,
                0x101, {0x102, 0x103}, 0x103},
        PidCase{"ts_skips_pcr", 1, true, 0x100, 0x111, 0x101, 0x110, false, false, {2, 5}, 0x100, 0x111, 0x101,
                {0x110, 0x112}, 0x112},
        PidCase{"skips_si_pids", 1, true, 0x100, 0x101, 0x101, 0x10, true, true, {2, 4}, 0x100, 0x101, 0x101,
                {0x20, 0x21}, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TsMakerTest, AvOffsetOnlyBelowTenSeconds) {
  const struct {
    int64_t offset;
    int64_t kept;
  } cases[] = {{0, 0}, {100000000, 0}, {-5, 0}, {1, 1}, {99999999, 99999999}};
  for (const auto& c : cases) {
    CTsMaker m;
    m.SetAvOffset(c.offset);
    EXPECT_EQ(c.kept, m.avOffset) << c.offset;
  }
}

CElementaryStreamPacket* Unit(int64_t pts, uint32_t type, uint32_t size = 100, int64_t arrival = 0) {
  auto* p = new CElementaryStreamPacket;
  EXPECT_TRUE(p->Allocate(size));
  memset(p->data, 0x5A, size);
  p->start = pts;
  p->stop = pts + 1;
  p->frameType = type;
  p->keyFrame = type == kFrameI;
  p->arrivalClock = arrival;
  return p;
}

TEST(TsMakerTest, PrepareDtsFromThePictureOrder) {
  // I P B B P: the first four set the period; the first DTS would not lie
  // below the head's PTS, so no start values.
  CTsMaker m;
  const int64_t pts[] = {3000, 6600, 4200, 5400, 10200};
  const uint32_t types[] = {kFrameI, kFrameP, kFrameB, kFrameB, kFrameP};
  m.videoWork.emplace_back(Unit(9000, kFrameP));  // not a key frame: dropped
  for (int i = 0; i < 5; ++i) m.videoWork.emplace_back(Unit(pts[i], types[i]));
  ASSERT_TRUE(m.PrepareDts());
  EXPECT_EQ(1200, m.frameDuration);
  EXPECT_TRUE(m.dtsList.empty());
  EXPECT_EQ(5u, m.videoWork.size());

  // I P P: one start value a period below the head.
  CTsMaker n;
  n.videoWork.emplace_back(Unit(3600, kFrameI));
  n.videoWork.emplace_back(Unit(7200, kFrameP));
  EXPECT_FALSE(n.PrepareDts());  // the second anchor is still missing
  n.videoWork.emplace_back(Unit(10800, kFrameP));
  ASSERT_TRUE(n.PrepareDts());
  EXPECT_EQ(3600, n.frameDuration);
  EXPECT_EQ(std::vector<int64_t>{0}, n.dtsList);

  // Equal times give a period of 0, which must not fill the list forever.
  CTsMaker z;
  z.timingFlag = 1;
  for (uint32_t t : {kFrameI, kFrameP, kFrameP}) z.videoWork.emplace_back(Unit(5000, t));
  EXPECT_TRUE(z.PrepareDts());
  EXPECT_TRUE(z.dtsList.empty());
}

// A PES start packet on PID 0x44 with a PTS, and one without unit start.
std::vector<uint8_t> TsPair(int64_t pts) {
  std::vector<uint8_t> b(376, 0xFF);
  const uint8_t head[] = {0x47, 0x00, 0x44, 0x10};  // no unit start
  memcpy(b.data(), head, 4);
  uint8_t* p = b.data() + 188;
  const uint8_t start[] = {0x47, 0x40, 0x44, 0x11, 0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
  memcpy(p, start, sizeof start);
  velkbits::WritePesTimeStamp(p + 13, 0x2, pts);
  return b;
}

TEST(TsMakerTest, ReadyMadePacketsAreCopiedRetimedAndRenumbered) {
  CTsMaker m;
  m.SetMode(false, false, kHlsStreamH264);
  m.AddStream(kHlsStreamTransport, 0);
  m.AssignPids();
  ASSERT_EQ(0x1100u, m.passThroughPid);
  std::vector<uint8_t> in = TsPair(100);
  const std::vector<uint8_t> before = in;
  // 22223 x 100 ns is 200 ticks of 90 kHz: the PTS goes below 0 and wraps.
  m.PushTsPackets(in.data(), int32_t(in.size()), 22223);
  EXPECT_EQ(before, in) << "the caller's buffer is only read";
  ASSERT_EQ(1u, m.passThrough.size()) << "the packet without unit start is dropped";
  const uint8_t* out = m.passThrough.front();
  EXPECT_EQ(0x1100u, uint32_t((out[1] & 0x1F) << 8 | out[2]));
  EXPECT_EQ(0x40, out[1] & 0x40);
  EXPECT_EQ((int64_t(1) << 33) - 100, int64_t(velkbits::ReadPesTimeStamp(out + 4 + 9)));
  EXPECT_EQ(0x21, out[13] & 0xF1) << "prefix and first marker kept";
  EXPECT_EQ(1, out[17] & 1);
  EXPECT_EQ(0, memcmp(out + 18, before.data() + 188 + 18, 170));
}

TEST(TsMakerTest, ReadyMadePacketsStopAtTruncationAndDamage) {
  CTsMaker m;
  m.SetMode(false, false, kHlsStreamH264);
  m.AddStream(kHlsStreamTransport, 0);
  m.AssignPids();
  // 300 bytes: one whole packet and a partial one that is never read (the
  // heap block ends there, so a read past it is caught).
  const std::vector<uint8_t> pair = TsPair(9000);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[300]);
  memcpy(buf.get(), pair.data() + 188, 188);
  memcpy(buf.get() + 188, pair.data() + 188, 112);
  m.PushTsPackets(buf.get(), 300, 0);
  EXPECT_EQ(1u, m.passThrough.size());

  // A lost sync byte or an adaptation field longer than the packet drops
  // the rest of the buffer.
  for (int damage = 0; damage < 2; ++damage) {
    std::vector<uint8_t> b(188 * 3);
    for (int i = 0; i < 3; ++i) memcpy(b.data() + 188 * i, pair.data() + 188, 188);
    if (damage == 0) {
      b[188] = 0x46;
    } else {
      b[188 + 3] = 0x31;
      b[188 + 4] = 184;
    }
    CTsMaker d;
    d.AddStream(kHlsStreamTransport, 0);
    d.AssignPids();
    d.PushTsPackets(b.data(), int32_t(b.size()), 0);
    EXPECT_EQ(1u, d.passThrough.size()) << damage;
  }
  // Nothing, or less than a packet.
  m.PushTsPackets(nullptr, 188, 0);
  m.PushTsPackets(buf.get(), 187, 0);
  m.PushTsPackets(buf.get(), -1, 0);
  EXPECT_EQ(1u, m.passThrough.size());
}

struct Queue {
  Queue() {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Queue() {
    for (PooledBlock* b : blocks) delete b;
    CloseHandle(event);
    CloseHandle(reset);
  }
  bool WasReset() { return WaitForSingleObject(reset, 0) == WAIT_OBJECT_0; }
  BlockQueue blocks;
  CCritSec lock;
  HANDLE event, reset;
};

TEST(TsMakerTest, AudioOnlyPacketObjects) {
  CTsMaker m;
  m.SetMode(false, false, kHlsStreamAac);
  m.AddStream(kHlsStreamAac, 0);
  m.AssignPids();
  Queue q;
  m.PushAccessUnit(kHlsStreamAac, 0, Unit(90000, 0, 400));
  m.PushAccessUnit(kHlsStreamAac, 0, Unit(91920, 0, 100));
  m.MuxAudioOnly(&q.blocks, &q.lock, q.event, 0, 0, q.reset);
  // The PAT and PMT made for the first unit lie before the first PCR and
  // leave at once, dropped; the rest is held back for 1.5 s.
  EXPECT_TRUE(q.blocks.empty());
  // 400 bytes: a header with PCR (162 bytes), a middle packet of 184 and a
  // tail of 54; then 100 bytes in one stuffed header packet.
  ASSERT_EQ(4u, m.packetList.size());
  EXPECT_EQ((std::deque<size_t>{0, 3}), m.pcrIndexList);
  const uint8_t* h = m.packetList[0]->buffer;
  EXPECT_EQ(0x47, h[0]);
  EXPECT_EQ(0x40, h[1] & 0x40);
  EXPECT_EQ(0xC9, h[2]);
  EXPECT_EQ(0x30, h[3] & 0x30);
  EXPECT_EQ(7, h[4]);
  EXPECT_EQ(0x10, h[5]);
  const uint8_t pes[] = {0, 0, 1, 0xC0, 0x01, 0x98, 0x84, 0x80, 0x05};
  EXPECT_EQ(0, memcmp(h + 12, pes, sizeof pes));
  EXPECT_EQ(26u, m.packetList[0]->headerLength);
  EXPECT_EQ((90000 - 11400) * 300, m.packetList[0]->time);
  const uint8_t* mid = m.packetList[1]->buffer;
  EXPECT_EQ(0x10, mid[3] & 0x30);
  const uint8_t* tail = m.packetList[2]->buffer;
  EXPECT_EQ(129, tail[4]);
  EXPECT_EQ(0x5A, tail[187 - 53]);
  EXPECT_EQ(0xFF, tail[187 - 54]);
  // Counters run on 0, 1, 2 and 3 over the four packets of the stream.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i, m.packetList[size_t(i)]->buffer[3] & 15);
  const uint8_t* small = m.packetList[3]->buffer;
  EXPECT_EQ(62 + 7, small[4]);
  EXPECT_EQ(0xFF, small[12]);
  EXPECT_EQ(0xFF, small[73]);
  EXPECT_EQ(0, memcmp(small + 74, pes, 4));
  EXPECT_EQ(108, small[74 + 4] << 8 | small[74 + 5]);

  // 1.5 s later the two units leave, one block from each PCR packet on.
  m.PushAccessUnit(kHlsStreamAac, 0, Unit(93840, 0, 100));
  m.MuxAudioOnly(&q.blocks, &q.lock, q.event, 15000001, 0, q.reset);
  ASSERT_EQ(2u, q.blocks.size());
  EXPECT_EQ(3 * 188, q.blocks[0]->size);
  EXPECT_EQ(1, q.blocks[0]->kind);
  EXPECT_EQ(uint64_t((90000 - 11400) * 300), q.blocks[0]->time);
  EXPECT_EQ(0, memcmp(q.blocks[0]->buffer, h, 188));
  EXPECT_EQ(188, q.blocks[1]->size);
  EXPECT_EQ(1u, m.packetList.size());
  EXPECT_EQ(std::deque<size_t>{0}, m.pcrIndexList);

  // End of stream lets the last one go at once.
  m.EndOfStream(&q.blocks, &q.lock, q.event, 15000002);
  EXPECT_EQ(3u, q.blocks.size());
  EXPECT_TRUE(m.packetList.empty());
}

TEST(TsMakerTest, AudioOnlyAc3TakesPrivateStreamId) {
  CTsMaker m;
  m.SetMode(false, false, kHlsStreamAc3);
  m.AddStream(kHlsStreamAc3, 0);
  m.AssignPids();
  Queue q;
  m.PushAccessUnit(kHlsStreamAc3, 0, Unit(90000, 0, 300));
  m.MuxAudioOnly(&q.blocks, &q.lock, q.event, 0, 0, q.reset);
  ASSERT_EQ(2u, m.packetList.size());
  EXPECT_EQ(0xBD, m.packetList[0]->buffer[12 + 3]);
}

// An empty access unit still becomes one PES (header only) on the
// audio-only road, and writes nothing on the video road.
TEST(TsMakerTest, EmptyUnits) {
  CTsMaker a;
  a.SetMode(false, false, kHlsStreamAac);
  a.AddStream(kHlsStreamAac, 0);
  a.AssignPids();
  Queue q;
  auto* empty = new CElementaryStreamPacket;
  empty->start = 90000;
  a.PushAccessUnit(kHlsStreamAac, 0, empty);
  a.MuxAudioOnly(&q.blocks, &q.lock, q.event, 0, 0, q.reset);
  ASSERT_EQ(1u, a.packetList.size());
  const uint8_t* h = a.packetList[0]->buffer;
  // 162 bytes of stuffing after the PCR, the PES header ends the packet.
  EXPECT_EQ(169, h[4]);
  const uint8_t pes[] = {0, 0, 1, 0xC0, 0x00, 0x08, 0x84, 0x80, 0x05};
  EXPECT_EQ(0, memcmp(h + 174, pes, sizeof pes));

  CTsMaker v;
  Queue qv;  // the blocks go back to the packetiser's pool before it goes
  v.SetMode(false, false, kHlsStreamH264);
  v.AssignPids();
  v.PushAccessUnit(kHlsStreamH264, 0, Unit(3600, kFrameI));
  auto* none = new CElementaryStreamPacket;
  none->start = 7200;
  none->frameType = kFrameP;
  v.PushAccessUnit(kHlsStreamH264, 0, none);
  v.PushAccessUnit(kHlsStreamH264, 0, Unit(10800, kFrameP));
  v.EndOfStream(&qv.blocks, &qv.lock, qv.event, 10);
  size_t videoPes = 0;
  for (PooledBlock* b : qv.blocks)
    for (int32_t at = 0; at < b->size; at += 188)
      videoPes += (uint32_t((b->buffer[at + 1] & 0x1F) << 8 | b->buffer[at + 2]) == 0x1011) &&
                  (b->buffer[at + 1] & 0x40);
  EXPECT_EQ(2u, videoPes);
}

TEST(TsMakerTest, OverflowResets) {
  {
    // 601 pictures without a second anchor.
    CTsMaker m;
    m.SetMode(false, false, kHlsStreamH264);
    m.AssignPids();
    Queue q;
    m.PushAccessUnit(kHlsStreamH264, 0, Unit(3600, kFrameI));
    m.PushAccessUnit(kHlsStreamH264, 0, Unit(7200, kFrameP));
    m.PushAccessUnit(kHlsStreamH264, 0, Unit(10800, kFrameP));
    EXPECT_EQ(1, m.MuxFrames(&q.blocks, &q.lock, q.event, 10, 0, q.reset));  // waits for an anchor
    EXPECT_FALSE(q.WasReset());
    for (int i = 0; i < 600; ++i) m.PushAccessUnit(kHlsStreamH264, 0, Unit(14400 + i, kFrameB));
    EXPECT_EQ(1, m.MuxFrames(&q.blocks, &q.lock, q.event, 20, 0, q.reset));
    EXPECT_TRUE(q.WasReset());
    EXPECT_TRUE(m.videoWork.empty());
    EXPECT_EQ(0, m.started);
  }
  {
    // More than 3000 audio units queued in one stream.
    CTsMaker m;
    m.SetMode(false, false, kHlsStreamH264);
    m.AddStream(kHlsStreamAac, 0);
    m.AssignPids();
    Queue q;
    for (int i = 0; i < 3001; ++i) m.PushAccessUnit(kHlsStreamAac, 0, Unit(i, 0, 8));
    m.PushAccessUnit(kHlsStreamAac, 1, Unit(0, 0, 8));  // no such stream: dropped
    EXPECT_EQ(1, m.MuxFrames(&q.blocks, &q.lock, q.event, 10, 0, q.reset));
    EXPECT_TRUE(q.WasReset());
    EXPECT_TRUE(m.streams[0]->work.empty());
  }
}

TEST(TsMakerTest, ServiceNamesMustFitTheSdt) {
  CTsMaker m;
  EXPECT_EQ(S_OK, m.SetServiceInfo(true, "svc", "pr", 51300000));
  EXPECT_EQ(1, m.sdtEnabled);
  EXPECT_STREQ("svc", m.serviceName);
  // p + s = 159: one byte too many.
  const std::string service(100, 's'), provider(57, 'p');
  EXPECT_EQ(E_INVALIDARG, m.SetServiceInfo(true, service.c_str(), provider.c_str(), 51300000));
  EXPECT_EQ(0, m.sdtEnabled);
  EXPECT_EQ(nullptr, m.serviceName);
  EXPECT_EQ(S_OK, m.SetServiceInfo(true, service.c_str(), provider.substr(1).c_str(), 51300000));
  EXPECT_EQ(S_OK, m.SetServiceInfo(true, nullptr, nullptr, 51300000));
}

}  // namespace
