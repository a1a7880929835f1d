// The packetiser's written bytes pinned by their MD5: access-unit packets
// of every shape (with and without DTS, PCR, discontinuity, stuffed tails,
// open lengths), PCR-only and null packets, PAT, PMT, NIT and SDT, the
// audio-only road's packet objects (and the stuffing they refuse), and
// whole sessions of each road on hand-made access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "digest.h"
#include "es_parser.h"
#include "ts_maker.h"
#include "ts_packet_objects.h"
#include "ts_packets.h"

using namespace hlstsmuxer;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPacket = 188;

// The (i >> 8) term is needed because i * 7 repeats after 256 bytes; with it each block of 256 is
// shifted by one, so a copy from the wrong block changes the digest. With seed 1 the bytes begin
// 1, 8, 15, and byte 256 is 2, not 1.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

void Put(Bytes* out, const uint8_t* p, size_t n = kPacket) { out->insert(out->end(), p, p + n); }
void PutWord(Bytes* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
}

// All packets of one job; `pcrEvery` 0: none, 1: the first packet only,
// 2: every packet. The failed call after the end is kept as well.
void WriteJob(Bytes* out, PesJob job, int pcrEvery, int64_t pcr, bool discontinuity, uint8_t counter) {
  // The loop ends only through WriteTsPacket moving job.offset on; a change that leaves the offset
  // still would hang here instead of failing. The job is a copy, so the caller's own stays as it
  // was.
  for (int i = 0; job.offset < job.size; ++i) {
    uint8_t p[kPacket];
    // The fill makes a byte that the writer leaves untouched show up as 0xAA in the digest, not as
    // whatever was on the stack.
    memset(p, 0xAA, sizeof p);
    const bool withPcr = pcrEvery == 2 || (pcrEvery == 1 && i == 0);
    // Each packet's PCR is 123457 further on, so one taken from the wrong packet is noticed: from
    // -5000 the second gets 118457 and the third 241914.
    const HRESULT hr = WriteTsPacket(job, withPcr ? pcr + i * 123457 : kNoPcr, counter, p, discontinuity && i == 0);
    PutWord(out, uint32_t(hr));
    Put(out, p);
  }
  uint8_t p[kPacket];
  memset(p, 0xAA, sizeof p);
  PutWord(out, uint32_t(WriteTsPacket(job, kNoPcr, counter, p, false)));
  out->push_back(counter);
  Put(out, p);
}

Bytes PesPackets() {
  Bytes out;
  // The sizes crowd round the points where a packet is exactly full. A first packet has 188 - 4 =
  // 184 bytes after its header; the PES header takes 14 with a PTS or 19 with a DTS as well, and a
  // PCR 8 more, which leaves 170, 165, 162 or 157. Later packets hold 184, or 176 with a PCR.
  const size_t sizes[] = {1,   2,   150, 155, 156, 157, 158, 161, 162, 163, 164, 165, 168, 169, 170, 171,
                          172, 175, 176, 177, 182, 183, 184, 185, 190, 360, 368, 369, 1000, 4099};
  struct Kind {
    uint32_t streamId;
    int64_t pts, dts;
  };
  const Kind kinds[] = {
      {0xE0, 900000, 896400},                                     // video with DTS
      {0xE0, 900000, kNoDts},                                     // video, PTS only
      {0xE0, 900000, 899999},                                     // DTS within a tick: left out
      {0xE0, (int64_t(1) << 33) - 10, (int64_t(1) << 33) - 3610},  // near the wrap
      {0xC0, 123456, kNoDts},                                     // audio
      {0xBD, 5000000000, 4999996400},                             // AC-3, DTS
  };
  uint8_t seed = 1;
  for (size_t size : sizes) {
    const Bytes data = Pattern(size, seed++);
    for (const Kind& k : kinds) {
      for (int pcr = 0; pcr < 3; ++pcr) {
        PesJob job;
        job.pid = k.streamId == 0xE0 ? 0x1011 : 0x1100 + (size & 3);
        job.streamId = k.streamId;
        job.pts = k.pts;
        job.dts = k.dts;
        job.data = data.data();
        job.size = data.size();
        const bool disc = (size + unsigned(pcr)) % 2 == 0;
        // The PCR starts at one hour of the 27 MHz clock, or below zero when each packet carries
        // one. The counter size % 17 reaches 16 at 169 bytes, one more than its four bits in the
        // packet can hold.
        WriteJob(&out, job, pcr, pcr == 2 ? -5000 : 27000000LL * 3600, disc, uint8_t(size % 17));
      }
    }
  }
  // Longer than 16 bits can state: the length is left open, audio too.
  const Bytes big = Pattern(70000, 9);
  for (uint32_t id : {0xC0u, 0xE0u}) {
    PesJob job;
    job.pid = 0x44;
    job.streamId = id;
    job.pts = 3003;
    job.data = big.data();
    job.size = big.size();
    WriteJob(&out, job, 1, 2576980377599LL, true, 15);
  }
  // A job whose first packet already went (offset and first set by hand).
  PesJob mid;
  mid.pid = 0x1FFE;
  mid.data = big.data();
  mid.size = 500;
  // 400 bytes remain, and with a PCR in each packet 176 fit, so the job takes three packets: 176,
  // 176 and 48 bytes, the last one stuffed.
  mid.offset = 100;
  mid.first = 0;
  WriteJob(&out, mid, 2, 0, true, 3);
  return out;
}

Bytes PcrAndNullPackets() {
  Bytes out;
  const uint32_t pids[] = {0x1011, 0x100, 0x1FFE, 0x2011};
  const uint8_t counters[] = {0, 7, 15, 16, 255};
  // A PCR is written as a base of 300 units and a remainder: 299 is base 0 with 299 left, 300 is
  // base 1 with 0. The list stands on both sides of that step, of zero and of the wrap at 2^33 *
  // 300.
  const int64_t pcrs[] = {0, 1, 299, 300, -1, -301, 2576980377599LL, 2576980377600LL, 123456789012LL};
  for (uint32_t pid : pids)
    for (uint8_t cc : counters)
      for (int64_t pcr : pcrs)
        for (bool disc : {false, true}) {
          uint8_t p[kPacket];
          memset(p, 0xAA, sizeof p);
          WritePcrPacket(p, pid, cc, disc, pcr);
          Put(&out, p);
        }
  for (int cc = 0; cc < 20; ++cc) {
    uint8_t p[kPacket];
    memset(p, 0xAA, sizeof p);
    WriteNullPacket(p, uint8_t(cc * 13));
    Put(&out, p);
  }
  uint8_t field[6];
  for (int64_t pcr : pcrs) {
    velkbits::WritePcrField(field, pcr);
    Put(&out, field, sizeof field);
  }
  return out;
}

Bytes Tables() {
  Bytes out;
  // Each record is the writer's result followed by the whole buffer, so a refused table is pinned
  // as well, with whatever was written before the refusal.
  auto packet = [&](const std::function<HRESULT(uint8_t*)>& write, size_t n = kPacket) {
    Bytes p(n, 0xAA);
    PutWord(&out, uint32_t(write(p.data())));
    Put(&out, p.data(), n);
  };
  // The order of the calls below matters: the counts 0, 1 and 4 further down take the first
  // entries, and streams[4], the first AC-3 entry, is the one copied for the overfull PMT. The
  // vector must be complete before info.streams takes its data pointer, since another push_back
  // could move the entries.
  std::vector<TsTableStream> streams;
  auto stream = [&](uint32_t kind, uint32_t pid, uint32_t version, uint32_t mode, uint8_t bsid, uint8_t bsmod,
                    uint8_t acmod) {
    TsTableStream s;
    s.kind = kind;
    s.pid = pid;
    s.mpegVersion = version;
    s.ac3Mode = mode;
    s.bsid = bsid;
    s.bsmod = bsmod;
    s.acmod = acmod;
    streams.push_back(s);
  };
  stream(2, 0x1100, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0);  // AAC
  stream(4, 0x1101, 0, 0xFFFFFFFF, 0, 0, 0);           // MPEG-1 audio
  stream(4, 0x1102, 1, 0xFFFFFFFF, 0, 0, 0);           // MPEG-2 audio
  stream(4, 0x1103, 2, 0xFFFFFFFF, 0, 0, 0);           // MPEG-2.5
  stream(7, 0x1104, 0xFFFFFFFF, 0, 8, 0, 2);           // AC-3
  stream(7, 0x1105, 0xFFFFFFFF, 0, 6, 7, 7);           // AC-3, other service
  stream(7, 0x1106, 0xFFFFFFFF, 1, 16, 0, 0);          // E-AC-3
  stream(7, 0x1107, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0);  // AC-3 not yet known
  stream(5, 0x1108, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0);  // ready-made
  const char* names[][2] = {{nullptr, nullptr}, {"Service", nullptr}, {nullptr, "Provider"}, {"Svc", "Prov"},
                            {"", ""}};
  const std::string longService(100, 's'), longProvider(56, 'p'), tooLong(57, 'p');
  for (uint32_t mainKind : {1u, 3u, 6u, 2u, 4u, 7u}) {
    for (bool nit : {false, true}) {
      TsTableInfo info;
      info.mainKind = mainKind;
      info.programNumber = nit ? 0x1234 : 1;
      info.pmtPid = nit ? 0x1FFE : 0x100;
      info.pcrPid = 0x1011;
      info.videoPid = 0x1012;
      info.nitEnabled = nit;
      info.networkId = 0x3344;
      info.transportStreamId = 0x5566;
      info.originalNetworkId = 0x7788;
      const uint8_t cc = uint8_t(mainKind * 5 + (nit ? 1 : 0));
      packet([&](uint8_t* p) {
        WritePatPacket(info, cc, p);
        return S_OK;
      });
      for (size_t n : {size_t(0), size_t(1), size_t(4), streams.size()}) {
        info.streams = streams.data();
        info.streamCount = n;
        packet([&](uint8_t* p) { return WritePmtPacket(info, cc, p); });
      }
      info.streamCount = 3;
      packet([&](uint8_t* p) { return BuildPatPmt(info, uint8_t(cc + 16), p); }, 2 * kPacket);
      packet([&](uint8_t* p) {
        WriteNitPacket(info, cc, p);
        return S_OK;
      });
      for (auto& n : names) {
        info.serviceName = n[0];
        info.providerName = n[1];
        packet([&](uint8_t* p) { return WriteSdtPacket(info, cc, p); });
      }
      info.serviceName = longService.c_str();
      info.providerName = longProvider.c_str();
      packet([&](uint8_t* p) { return WriteSdtPacket(info, cc, p); });
      info.providerName = tooLong.c_str();
      packet([&](uint8_t* p) { return WriteSdtPacket(info, cc, p); });
    }
  }
  // More streams than one PMT packet holds.
  std::vector<TsTableStream> many(40, streams[4]);
  TsTableInfo info;
  info.streams = many.data();
  info.streamCount = many.size();
  packet([&](uint8_t* p) { return WritePmtPacket(info, 9, p); });
  return out;
}

void PutObject(Bytes* out, CTsPacket& p) {
  Put(out, p.buffer);
  PutWord(out, p.headerLength);
  PutWord(out, p.pad);
  out->push_back(p.hasPcr);
  int64_t pts = -1;
  out->push_back(p.GetPts(&pts) ? 1 : 0);
  PutWord(out, uint32_t(pts));
}

Bytes PacketObjects() {
  Bytes out;
  const Bytes data = Pattern(400, 77);
  for (bool pooled : {false, true}) {
    BufferPool pool;
    BufferPool* bp = pooled ? &pool : nullptr;
    // Header packets: filled, stuffed for every length that fits, with and
    // without a PCR (set before and after the stuffing).
    for (int pcr = 0; pcr < 3; ++pcr) {
      for (uint32_t size : {0u, 1u, 2u, 100u, 160u, 161u, 162u, 168u, 169u, 170u, 171u, 500u}) {
        CAacPesHeaderPacket h(bp, 90000 + size, size, size & 1 ? 0xBD : 0xC0);
        if (!h.buffer) return {};
        h.SetPid(0x1100 + size);
        h.SetContinuityCounter(uint8_t(size));
        if (pcr) PutWord(&out, uint32_t(h.SetPcr(27000000LL * size - 7, size & 2)));
        if (pcr == 2) PutWord(&out, uint32_t(h.SetPcr(-1, true)));  // replaced
        // Taken after SetPcr, which makes the header 8 bytes longer, from 18 to 26; the room is
        // then 162 bytes instead of 170.
        const uint32_t room = uint32_t(kPacket) - h.headerLength;
        // A unit that fills the packet is written without stuffing, and 500 bytes are cut to the
        // room. A smaller one must be padded first, so that its payload ends at the packet's end:
        // 100 bytes without a PCR leave 70 to fill.
        if (size >= room) {
          PutWord(&out, uint32_t(h.WritePayload(data.data(), room)));
        } else {
          PutWord(&out, uint32_t(h.PadHeaderPacket(size)));
          PutWord(&out, uint32_t(h.WritePayload(data.data(), size)));
        }
        PutWord(&out, uint32_t(h.WritePayload(data.data(), 200)));  // too long
        PutObject(&out, h);
      }
    }
    // Middle packets, with and without a PCR, the PCR replaced once.
    for (int pcr = 0; pcr < 3; ++pcr) {
      CPesMiddenPacket m(bp);
      if (!m.buffer) return {};
      m.SetPid(0x1FFF + uint32_t(pcr));
      m.SetContinuityCounter(uint8_t(pcr + 14));
      if (pcr) PutWord(&out, uint32_t(m.SetPcr(4000000000LL, false)));
      if (pcr == 2) PutWord(&out, uint32_t(m.SetPcr(300, true)));
      PutWord(&out, uint32_t(m.WritePayload(data.data(), 100)));  // wrong length
      PutWord(&out, uint32_t(m.WritePayload(data.data() + pcr, uint32_t(kPacket) - m.headerLength)));
      PutObject(&out, m);
    }
    // Tails of every length, and the refused ones.
    for (uint32_t length = 0; length <= 185; ++length) {
      // 184 bytes fill the packet after its 4-byte header and 185 are one too many. The source
      // starts at data + length and ends at 370 at most, inside the 400 bytes of the pattern.
      CPesTailPacket t(bp);
      if (!t.buffer) return {};
      t.SetPid(0x44);
      t.SetContinuityCounter(uint8_t(length));
      PutWord(&out, uint32_t(t.WritePayload(data.data() + length, length)));
      PutObject(&out, t);
    }
    CTsPacket plain(bp);
    if (!plain.buffer) return {};
    PutWord(&out, uint32_t(plain.WritePayload(data.data(), 10)));
    PutWord(&out, uint32_t(plain.SetPcr(5, true)));
    PutObject(&out, plain);
  }
  return out;
}

// Sessions on hand-made access units: pushed in time order, a road after
// each push on a stepping clock, then end of stream.
struct Push {
  uint32_t kind;
  uint32_t index;
  int64_t pts;
  uint32_t frameType;  // 0 audio
  uint32_t size;
};

struct Session {
  uint32_t mainKind = kHlsStreamH264;
  int road = 0;  // 0 frames, 1 GOPs, 2 audio only
  uint32_t latencyMode = 0;
  bool fileOutput = false;
  int64_t muxRate = 0;
  bool nit = false;
  const char* service = nullptr;
  const char* provider = nullptr;
  // A unit's Push::index must be the position of its kind in this list; the low bit of that
  // position also picks the MPEG audio version or the AC-3 mode.
  std::vector<uint32_t> audio;  // kinds, in index order
  Bytes readyMade;
};

// A picture order I P B B P B B ... with a key frame every `gop` pictures.
void AddVideo(std::vector<Push>* pushes, uint32_t kind, int pictures, int gop, int64_t first, int64_t period) {
  for (int i = 0; i < pictures; ++i) {
    const int inGop = i % gop;
    uint32_t type = inGop == 0 ? kFrameI : (inGop % 3 == 1 ? kFrameP : kFrameB);
    // The display slot: pictures 0 to 3 are I, P, B, B with slots 0, 3, 1, 2, so the P picture is
    // shown after the two B pictures listed behind it.
    int64_t order = i;
    if (type == kFrameP) order = i + 2;
    if (type == kFrameB) order = i - 1;
    // Near the end of a GOP, i + 2 can be the slot of the next key frame: with gop 12, picture 10
    // would take slot 12, so it stays at 10.
    if (inGop + 2 >= gop && type == kFrameP) order = i;
    pushes->push_back({kind, 0, first + order * period, type, uint32_t(900 + (i * 2311) % 9000)});
  }
}

void AddAudio(std::vector<Push>* pushes, uint32_t kind, uint32_t index, int frames, int64_t first, int64_t period,
              uint32_t size) {
  for (int i = 0; i < frames; ++i)
    pushes->push_back({kind, index, first + i * period, 0, size + uint32_t(i % 5) * 3});
}

Bytes RunSession(const Session& s, std::vector<Push> pushes) {
  CTsMaker m;
  m.SetMode(s.fileOutput, false, s.mainKind);
  m.SetLatencyMode(s.latencyMode);
  m.SetProgramNumber(200);
  if (s.nit) m.SetNetworkInfo(true, 1, 2, 3, 51300000);
  if (s.service || s.provider) {
    EXPECT_EQ(S_OK, m.SetServiceInfo(true, s.service, s.provider, 27000000));
  }
  m.pcrInterval = 810000;
  m.SetTimingFactor(-1);
  if (s.muxRate) m.SetMuxRate(s.muxRate);
  for (uint32_t i = 0; i < s.audio.size(); ++i) m.AddStream(s.audio[i], i);
  if (!s.readyMade.empty()) m.AddStream(kHlsStreamTransport, 0);
  m.AssignPids();
  for (uint32_t i = 0; i < s.audio.size(); ++i) {
    if (s.audio[i] == kHlsStreamMpegAudio) m.SetMpegAudioVersion(s.audio[i], i, i & 1);
    if (s.audio[i] == kHlsStreamAc3) m.SetAc3Info(s.audio[i], i, i & 1, 8, 0, 7);
  }
  if (!s.readyMade.empty()) m.PushTsPackets(s.readyMade.data(), int32_t(s.readyMade.size()), 1000000);

  Bytes out;
  BlockQueue queue;
  CCritSec lock;
  HANDLE data = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The blocks belong to this lambda once they are queued, and it deletes them; clear() then drops
  // the dangling pointers before the next call sees the queue. The 64-bit time goes in as two
  // words, the high one first.
  auto drain = [&]() {
    for (PooledBlock* b : queue) {
      out.push_back(b->kind);
      PutWord(&out, uint32_t(b->time >> 32));
      PutWord(&out, uint32_t(b->time));
      PutWord(&out, uint32_t(b->size));
      Put(&out, b->buffer, size_t(b->size));
      delete b;
    }
    queue.clear();
  };
  // Audio sorts 45000 ticks, half a second, ahead of its own time, so it arrives before the
  // pictures it belongs to. Pictures sort by display time, whatever order AddVideo listed them in.
  // The sort is stable, so equal keys keep the order of the AddVideo and AddAudio calls, on which
  // the digest depends.
  std::stable_sort(pushes.begin(), pushes.end(), [](const Push& a, const Push& b) {
    const int64_t ka = a.frameType ? a.pts : a.pts - 45000, kb = b.frameType ? b.pts : b.pts - 45000;
    return ka < kb;
  });
  int64_t now = 0;
  int n = 0;
  for (const Push& p : pushes) {
    // 90 kHz ticks become units of 100 ns: 90000 * 1000 / 9 is 10000000, one second. now + 1 keeps
    // the clock rising when two units share a time.
    now = std::max(now + 1, (p.frameType ? p.pts : p.pts - 45000) * 1000 / 9);
    auto* u = new CElementaryStreamPacket;
    EXPECT_TRUE(u->Allocate(p.size));
    const Bytes b = Pattern(p.size, uint8_t(n++));
    // The audio-only sessions push a unit of zero bytes; its vector may have a null data pointer,
    // which memcpy must not get.
    if (p.size) memcpy(u->data, b.data(), p.size);
    u->start = p.pts;
    u->stop = p.pts + 1;
    u->arrivalClock = now;
    u->frameType = p.frameType;
    u->keyFrame = p.frameType == kFrameI;
    u->parsed = p.frameType ? 1 : 0;
    m.PushAccessUnit(p.kind, p.index, u);
    PutWord(&out, uint32_t(s.road == 0   ? m.MuxFrames(&queue, &lock, data, now, 0, nullptr)
                           : s.road == 1 ? m.MuxGops(&queue, &lock, data, now, 0, nullptr)
                                         : m.MuxAudioOnly(&queue, &lock, data, now, 0, nullptr)));
    drain();
  }
  PutWord(&out, uint32_t(m.EndOfStream(&queue, &lock, data, now + 1)));
  drain();
  CloseHandle(data);
  return out;
}

// Two ready-made PES start packets with a PTS, and one without unit start.
Bytes ReadyMade() {
  Bytes b(3 * kPacket, 0xFF);
  for (int i = 0; i < 3; ++i) {
    uint8_t* p = b.data() + i * kPacket;
    const uint8_t start[] = {0x47, uint8_t(i == 1 ? 0x00 : 0x40), 0x44, uint8_t(0x10 | i), 0, 0, 1, 0xC0, 0, 0,
                             0x80, 0x80, 5, 0x21, 0x00, 0x05, 0xBF, uint8_t(0x21 + 0x40 * i)};
    memcpy(p, start, sizeof start);
  }
  return b;
}

Bytes Sessions() {
  Bytes out;
  auto run = [&](const Session& s, const std::vector<Push>& pushes) {
    const Bytes b = RunSession(s, pushes);
    PutWord(&out, uint32_t(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  };
  {
    // Frames road, H.264 with AAC, MPEG audio and AC-3, NIT and SDT.
    Session s;
    s.audio = {kHlsStreamAac, kHlsStreamMpegAudio, kHlsStreamAc3};
    s.nit = true;
    s.service = "Svc";
    s.provider = "Prov";
    std::vector<Push> p;
    AddVideo(&p, kHlsStreamH264, 40, 12, 90000, 3600);
    // Frame lengths in 90 kHz ticks at 48 kHz: 1024 AAC samples are 1920, 1152 MPEG audio samples
    // 2160 and 1536 AC-3 samples 2880. The counts make each stream last roughly as long as the 40
    // pictures, 144000 ticks.
    AddAudio(&p, kHlsStreamAac, 0, 70, 90000, 1920, 300);
    AddAudio(&p, kHlsStreamMpegAudio, 1, 56, 90000, 2160, 400);
    AddAudio(&p, kHlsStreamAc3, 2, 46, 90000, 2880, 500);
    run(s, p);
  }
  {
    // Frames road at a constant rate (null packets), latency mode 1.
    Session s;
    s.audio = {kHlsStreamAac};
    s.muxRate = 3000000;
    s.latencyMode = 1;
    std::vector<Push> p;
    AddVideo(&p, kHlsStreamH264, 30, 10, 180000, 3600);
    AddAudio(&p, kHlsStreamAac, 0, 50, 180000, 1920, 250);
    run(s, p);
  }
  {
    // GOP road, HEVC, with a constant rate and a file.
    Session s;
    s.mainKind = kHlsStreamHevc;
    s.road = 1;
    s.latencyMode = 2;
    s.muxRate = 4000000;
    s.fileOutput = true;
    s.audio = {kHlsStreamAac};
    std::vector<Push> p;
    AddVideo(&p, kHlsStreamHevc, 36, 12, 90000, 3003);
    AddAudio(&p, kHlsStreamAac, 0, 56, 90000, 1920, 200);
    run(s, p);
  }
  {
    // MPEG-2 video with E-AC-3 and ready-made packets.
    Session s;
    s.mainKind = kHlsStreamMpeg2Video;
    s.audio = {kHlsStreamMpegAudio, kHlsStreamAc3};
    s.readyMade = ReadyMade();
    std::vector<Push> p;
    AddVideo(&p, kHlsStreamMpeg2Video, 24, 12, 90000, 3600);
    AddAudio(&p, kHlsStreamMpegAudio, 0, 36, 90000, 2160, 300);
    AddAudio(&p, kHlsStreamAc3, 1, 30, 90000, 2880, 400);
    run(s, p);
  }
  for (uint32_t kind : {kHlsStreamAac, kHlsStreamAc3, kHlsStreamMpegAudio}) {
    // Audio-only road: units of every size class, beyond the hold-back.
    Session s;
    s.mainKind = kind;
    s.road = 2;
    s.audio = {kind};
    std::vector<Push> p;
    const uint32_t sizes[] = {0, 1, 100, 161, 162, 163, 169, 170, 176, 183, 184, 346, 347, 400, 1000};
    // Each round of fifteen units adds one byte, so 161 grows to 180 over the twenty rounds and
    // sweeps across the exact fits. Only the very first unit is empty.
    for (int i = 0; i < 300; ++i) p.push_back({kind, 0, 90000 + i * 1920, 0, sizes[i % 15] + uint32_t(i / 15)});
    run(s, p);
  }
  return out;
}

}  // namespace

// Stuffing for a payload that fills the header packet exactly: without a
// PCR there is no room left for the adaptation field's length byte.
TEST(PacketObjects, PaddingThatLeavesNoRoomIsRefused) {
  CAacPesHeaderPacket h(nullptr, 9000, 170, 0xC0);
  ASSERT_NE(nullptr, h.buffer);
  const Bytes before(h.buffer, h.buffer + kPacket);
  EXPECT_EQ(E_FAIL, h.PadHeaderPacket(kPacket - h.headerLength));
  EXPECT_EQ(before, Bytes(h.buffer, h.buffer + kPacket));
  EXPECT_EQ(S_OK, h.PadHeaderPacket(kPacket - h.headerLength - 1));
  // With a PCR the field is there already: the same length just fits.
  CAacPesHeaderPacket p(nullptr, 9000, 162, 0xC0);
  ASSERT_NE(nullptr, p.buffer);
  p.SetPcr(0, false);
  EXPECT_EQ(S_OK, p.PadHeaderPacket(kPacket - p.headerLength));
  // 7 is the flag byte plus the six PCR bytes: no stuffing was added to the field.
  EXPECT_EQ(7, p.buffer[4]);
}

// Each digest covers the whole output of one builder, so adding, removing or reordering a case
// there, or changing Pattern, alters it just as a change in the packetiser does. The expected
// bytes are not kept; the size in the message helps to tell a changed amount from changed content.
TEST(PacketiserOutput, BytesAreUnchanged) {
  const struct {
    const char* name;
    std::function<Bytes()> make;
    const char* md5;
  } cases[] = {
      {"pes_packets", PesPackets, "7605b2f4a5a1b4548151c4e1a124bb5d"},
      {"pcr_and_null_packets", PcrAndNullPackets, "391e193214d38b26d51ef695c85d2706"},
      {"tables", Tables, "702b78989ea7671d2f28ef6a185fa1e0"},
      {"packet_objects", PacketObjects, "7a4ab8704e7f30f0905e19df539b5d68"},
      {"sessions", Sessions, "7bee421c42e6c87ec34cfa78bd284123"},
  };
  for (const auto& c : cases) {
    const Bytes bytes = c.make();
    EXPECT_FALSE(bytes.empty()) << c.name;
    EXPECT_EQ(c.md5, velktest::md5_hex(bytes)) << c.name << " (" << bytes.size() << " bytes)";
  }
}
