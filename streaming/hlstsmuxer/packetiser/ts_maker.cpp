// Packetiser state: set-up, PIDs, intake of access units and ready-made
// packets, decoding time stamps, output blocks, side packets and reset.
#include "ts_maker.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "es_parser.h"
#include "pes_time.h"

namespace hlstsmuxer {

namespace {

// Holds the packetiser's settings and running state and supplies the steps its roads share. Pins
// queue access units and ready-made packets under separate video, audio and pass-through locks.
// The writers of PCR, null, table and ready-made packets follow one pattern: fill the space
// NextPacket reserves, move clock on, then call CheckBlock, which passes a full block through
// DeliverBlock to the queue in target_. For video, PrepareDts seeds dtsList and AssignDts then
// draws time stamps from it. Reset drops the queued data but keeps the settings and PIDs.
char* CopyText(const char* text, bool* failed) {
  // A null text is no failure: it gives null and leaves the flag alone, so the caller can tell it
  // from a failed allocation.
  if (!text) return nullptr;
  const size_t n = strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) {
    *failed = true;
    return nullptr;
  }
  memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

CTsMaker::CTsMaker() = default;

// Reset frees what is held by raw pointer: listed packets, ready-made packets and the current
// block. It runs in the body because the pools, being members, still exist there.
CTsMaker::~CTsMaker() {
  Reset(nullptr);
  delete[] serviceName;
  delete[] providerName;
}

// Sets default PIDs by main kind but leaves pcrPid alone; SetPids, called later, replaces them and
// settles the PCR PID.
void CTsMaker::SetMode(bool file, bool, uint32_t kind) {
  fileOutput = file ? 1 : 0;
  mainKind = kind;
  if (kind == kHlsStreamH264 || kind == kHlsStreamHevc) {
    pmtPid = 0x100;
    videoPid = 0x1011;
    audioPid = 0x1100;
  } else {
    pmtPid = 0xC7;
    videoPid = 0xC8;
    audioPid = 0xC9;
  }
}

void CTsMaker::SetLatencyMode(uint32_t mode) { latencyMode = mode; }
void CTsMaker::SetProgramNumber(uint32_t number) { programNumber = number; }

void CTsMaker::SetPids(uint32_t pmt, int32_t pcr, uint32_t video, uint32_t audio) {
  pmtPid = pmt;
  videoPid = video;
  audioPid = audio;
  // A PCR PID below 1 puts the PCR on the video PID.
  pcrPid = pcr < 1 ? video : uint32_t(pcr);
}

void CTsMaker::SetNetworkInfo(bool enable, uint32_t network, uint32_t tsId, uint32_t originalNetwork,
                              int32_t interval) {
  nitEnabled = enable ? 1 : 0;
  networkId = network;
  transportStreamId = tsId;
  originalNetworkId = originalNetwork;
  nitInterval = interval;
}

// The old names are freed and the SDT switched off first; it goes on again only after the names
// fit and both copies exist. On either error the SDT therefore stays off with null names.
HRESULT CTsMaker::SetServiceInfo(bool enable, const char* service, const char* provider, int32_t interval) {
  delete[] serviceName;
  delete[] providerName;
  serviceName = providerName = nullptr;
  sdtInterval = interval;
  sdtEnabled = 0;
  if (!SdtNamesFit(service, provider)) return E_INVALIDARG;
  bool failed = false;
  serviceName = CopyText(service, &failed);
  providerName = CopyText(provider, &failed);
  if (failed) {
    delete[] serviceName;
    delete[] providerName;
    serviceName = providerName = nullptr;
    return E_OUTOFMEMORY;
  }
  sdtEnabled = enable ? 1 : 0;
  return S_OK;
}

void CTsMaker::SetTimingFactor(int32_t factor) { timingFactor = factor; }

void CTsMaker::SetMuxRate(int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return;
  // For example, 1504000 bit/s is 188000 bytes or 1000 packets a second, so each packet takes
  // 27000 ticks of the 27 MHz clock. A rate under one packet a second leaves the intervals as they
  // were.
  packetsPerSecond = float(double(bitsPerSecond) * 0.125 / double(kTsPacketSize));
  if (!(packetsPerSecond >= 1.0f)) {
    packetsPerSecond = -1.0f;
    return;
  }
  nominalInterval = packetInterval = int64_t(27000000.0f / packetsPerSecond);
  clock = 0;
}

void CTsMaker::AddStream(uint32_t kind, uint32_t index) {
  if (IsVideoKind(int32_t(kind))) return;
  for (auto& s : streams)
    if (s->kind == kind && s->index == index) return;
  auto s = std::make_unique<TsStream>();
  s->kind = kind;
  s->index = index;
  streams.push_back(std::move(s));
}

void CTsMaker::AssignPids() {
  // Numbers taken by the tables and the video; audio streams may share the
  // PCR PID (the PCR-only packets carry their counter), ready-made streams
  // may not, as their packets bring counters and clocks of their own.
  std::set<uint32_t> used = {pmtPid, velkbits::kTsNullPid};
  if (IsVideoKind(int32_t(mainKind))) used.insert(videoPid);
  if (nitEnabled) used.insert(kNitPid);
  if (sdtEnabled) used.insert(kSdtPid);
  // Returns the first free PID at or after `from`, wrapping to 0x20 on reaching the null PID. The
  // 0x2000 tries cover the whole 13-bit PID range; if nothing is free, the null PID comes back.
  auto take = [&](uint32_t from, bool avoidPcr) {
    uint32_t p = from;
    for (int tries = 0; tries < 0x2000; ++tries, ++p) {
      if (p < 0x20 || p >= velkbits::kTsNullPid) p = 0x20;
      if (used.count(p) || (avoidPcr && p == pcrPid)) continue;
      used.insert(p);
      return p;
    }
    return uint32_t(velkbits::kTsNullPid);
  };
  // Audio streams choose first, so ready-made streams get what is left. With audioPid 0xC9 and
  // nothing in the way, two audio streams get 0xC9 and 0xCA.
  uint32_t next = audioPid;
  for (auto& s : streams) {
    if (s->kind == kHlsStreamTransport) continue;
    s->pid = take(next, false);
    next = s->pid + 1;
  }
  for (auto& s : streams) {
    if (s->kind != kHlsStreamTransport) continue;
    s->pid = take(next, true);
    next = s->pid + 1;
    passThroughPid = s->pid;
  }
}

// Takes ownership of the packet at once, so a unit of another kind, or one whose audio stream was
// not added, is freed on return.
void CTsMaker::PushAccessUnit(uint32_t kind, uint32_t index, CElementaryStreamPacket* packet) {
  AccessUnit unit(packet);
  if (!unit) return;
  if (IsVideoKind(int32_t(kind))) {
    CAutoLock l(&videoLock_);
    videoInput.push_back(std::move(unit));
    return;
  }
  if (!IsAudioKind(int32_t(kind))) return;
  CAutoLock l(&audioLock_);
  for (auto& s : streams) {
    if (s->kind == kind && s->index == index) {
      s->input.push_back(std::move(unit));
      return;
    }
  }
}

void CTsMaker::SetMpegAudioVersion(uint32_t kind, uint32_t index, uint32_t version) {
  CAutoLock l(&audioLock_);
  for (auto& s : streams)
    if (s->kind == kind && s->index == index) s->mpegVersion = version;
}

void CTsMaker::SetAc3Info(uint32_t kind, uint32_t index, uint32_t mode, uint8_t bsid, uint8_t bsmod,
                          uint8_t acmod) {
  CAutoLock l(&audioLock_);
  for (auto& s : streams) {
    if (s->kind == kind && s->index == index) {
      s->ac3Mode = mode;
      s->bsid = bsid;
      s->bsmod = bsmod;
      s->acmod = acmod;
    }
  }
}

void CTsMaker::SetAvOffset(int64_t offset) {
  // In 100 ns units, so just under 10 s at most; a value outside the range keeps the previous
  // offset.
  if (offset >= 1 && offset <= 99999999) avOffset = offset;
}

void CTsMaker::PushTsPackets(const uint8_t* data, int32_t length, int64_t timeOffset) {
  if (!data || length < int32_t(kTsPacketSize)) return;
  // From 100 ns to 90 kHz: 10000000 becomes 90000.
  const int64_t offset = timeOffset * 9 / 1000;
  CAutoLock l(&passLock_);
  for (size_t pos = 0; pos + kTsPacketSize <= size_t(length); pos += kTsPacketSize) {
    const uint8_t* in = data + pos;
    // Without the sync byte the 188-byte steps no longer match packet starts, so the rest of the
    // buffer is dropped.
    if (in[0] != velkbits::kTsSyncByte) return;
    const int afc = velkbits::TsAdaptationControl(in);
    if ((afc == 2 || afc == 3) && in[4] + 5 > int(kTsPacketSize)) return;
    // Only packets with the payload-unit-start bit are queued.
    if (!(in[1] & 0x40)) continue;
    if (passThrough.size() >= kMaxPassThrough) continue;
    uint8_t* copy = nullptr;
    if (FAILED(packetPool_.Acquire(kTsPacketSize, &copy))) continue;
    memcpy(copy, in, kTsPacketSize);
    velkbits::SetTsPid(copy, uint16_t(passThroughPid));
    const size_t h = (afc == 2 || afc == 3) ? 5 + size_t(copy[4]) : 4;
    // The 14 bytes reach from the start code to the last time stamp byte, pes[13], so the rewrite
    // below stays inside the packet.
    if (h + 14 <= kTsPacketSize && copy[h] == 0 && copy[h + 1] == 0 && copy[h + 2] == 1) {
      uint8_t* pes = copy + h;
      const int flags = pes[7] >> 6;
      if (flags == 2 || flags == 1) {
        int64_t pts = int64_t(velkbits::ReadPesTimeStamp(pes + 9)) - offset;
        // PTS is a 33-bit count and wraps: 45000 less an offset of 90000 is -45000, which becomes
        // 8589889592.
        if (pts < 0) pts += int64_t(1) << 33;
        const uint8_t lead = pes[9] & 0xF1;
        // The 33 bits go back as 3, 8, 7, 8 and 7 bits over five bytes. The mask keeps the prefix
        // and marker bit of the first byte; the `| 1` sets the markers of the third and fifth.
        pes[9] = uint8_t(lead | ((pts >> 29) & 0x0E));
        pes[10] = uint8_t(pts >> 22);
        pes[11] = uint8_t((pts >> 14) | 1);
        pes[12] = uint8_t(pts >> 7);
        pes[13] = uint8_t((pts << 1) | 1);
      }
    }
    passThrough.push_back(copy);
    passPending_.store(true, std::memory_order_release);
  }
}

// Drops units ahead of the first key frame, then looks for the next two non-B pictures to see how
// the stream reorders. False means more units are needed; what is left in videoWork stays for the
// next call. While flushing, it makes do with what is there.
bool CTsMaker::PrepareDts() {
  while (!videoWork.empty() && !videoWork.front()->keyFrame) videoWork.pop_front();
  if (videoWork.empty()) return false;
  const size_t n = videoWork.size();
  size_t a = 0, b = 0;
  for (size_t i = 1; i < n; ++i) {
    if (videoWork[i]->frameType != kFrameB) {
      if (!a) {
        a = i;
      } else {
        b = i;
        break;
      }
    }
  }
  if (!a && !flushing_) return false;
  size_t setEnd, anchor;
  if (!a) {
    setEnd = n;
    anchor = 0;
  } else if (a != 1) {
    setEnd = a;
    anchor = 0;
  } else if (!b) {
    if (!flushing_) return false;
    setEnd = n;
    anchor = std::min<size_t>(1, n - 1);
  } else {
    setEnd = b;
    anchor = 1;
  }
  std::vector<int64_t> pts;
  for (size_t i = 0; i < setEnd; ++i) pts.push_back(videoWork[i]->start);
  std::sort(pts.begin(), pts.end());
  if (pts.size() >= 2) frameDuration = int32_t(pts[1] - pts[0]);
  // The stream's end gives fewer pictures than needed: a period of 25 fps
  // stands in for one that cannot be measured.
  if (frameDuration <= 0 && flushing_) frameDuration = 3600;
  // Take I P B B P with starts 7200, 18000, 10800, 14400 for the first four. The duration is 3600,
  // the anchor 1 and the earliest picture from there on index 2. With timingFlag set, first is
  // 10800 - 2 * 3600 = 3600, and dtsList gets 3600 alone, as the head is 7200.
  size_t m = anchor;
  for (size_t i = anchor; i < setEnd; ++i)
    if (videoWork[i]->start < videoWork[m]->start) m = i;
  const int64_t p = videoWork[m]->start;
  int64_t first;
  if (m == anchor)
    first = p - int64_t(m + 1) * frameDuration;
  else if (timingFlag)
    first = p - int64_t(m) * frameDuration;
  else
    first = p - int64_t(int32_t(2 * timingFactor * frameDuration));
  const int64_t head = videoWork.front()->start;
  // A period of 0 would never reach the head; 64 values are more than any
  // reorder depth.
  if (frameDuration > 0)
    for (int64_t v = first; v < head && dtsList.size() < 64; v += frameDuration) dtsList.push_back(v);
  return true;
}

// Adds the units' PTS to the sorted list, then gives each unit, in decoding order, the smallest
// value left. With 3600 seeded, starts 7200, 18000, 10800, 14400 get 3600, 7200, 10800, 14400, and
// 18000 stays for a later unit.
void CTsMaker::AssignDts(size_t from, size_t count, std::vector<int64_t>* dts) {
  for (size_t i = from; i < from + count; ++i) {
    const int64_t p = videoWork[i]->start;
    dtsList.insert(std::upper_bound(dtsList.begin(), dtsList.end(), p), p);
  }
  for (size_t i = from; i < from + count; ++i) {
    int64_t d;
    if (!dtsList.empty()) {
      d = dtsList.front();
      dtsList.erase(dtsList.begin());
    } else {
      d = lastDts_ == INT64_MIN ? videoWork[i]->start : lastDts_;
    }
    // A unit must not be decoded after it is shown.
    d = std::min(d, videoWork[i]->start);
    lastDts_ = d;
    dts->push_back(d);
  }
}

// Takes the block over in either case: the queue gets it, or it is deleted when no target is set.
void CTsMaker::DeliverBlock(PooledBlock* block) {
  if (!target_.queue || !target_.lock) {
    delete block;
    return;
  }
  bool first;
  {
    CAutoLock l(target_.lock);
    first = target_.queue->empty();
    target_.queue->push_back(block);
  }
  // The taker resets the event before it takes the whole queue: a block
  // joining blocks not yet taken is taken with them.
  if (first && target_.event) SetEvent(target_.event);
}

bool CTsMaker::NextBlock(bool force, uint8_t kind) {
  if (currentBlock && (currentBlock->size >= kBlockSize || force)) {
    if (currentBlock->size > 0) {
      DeliverBlock(currentBlock);
      currentBlock = nullptr;
    } else {
      // A forced change on an empty block reuses it under the new kind and time, so no empty block
      // is delivered.
      currentBlock->kind = kind;
      currentBlock->time = uint64_t(clock);
    }
  }
  if (!currentBlock) {
    auto* block = new (std::nothrow) PooledBlock(kind, uint64_t(clock), 0, &blockPool_, kBlockSize);
    if (!block || !block->buffer) {
      delete block;
      // Without a block, NextPacket hands out the scratch packet, so writers can go on and their
      // bytes are lost.
      return false;
    }
    currentBlock = block;
  }
  return true;
}

void CTsMaker::AdvancePcrDiscontinuity() {
  // Starting from 1, the state goes to 2 and then to 0, so two PCRs in a row carry the
  // discontinuity mark.
  if (pcrDiscontinuity && ++pcrDiscontinuity > 2) pcrDiscontinuity = 0;
}

uint8_t CTsMaker::PcrCounter() const {
  // A PCR-only packet has no payload: it repeats the counter of the stream
  // whose PID it shares.
  if (pcrPid == videoPid && IsVideoKind(int32_t(mainKind))) return videoCc;
  for (auto& s : streams)
    if (s->pid == pcrPid) return s->cc;
  return 0;
}

int CTsMaker::WritePcr() {
  // Read before the state advances, or the second of the two marked PCRs would lose its mark.
  const bool d = pcrDiscontinuity != 0;
  AdvancePcrDiscontinuity();
  WritePcrPacket(NextPacket(), pcrPid, PcrCounter(), d, clock);
  ++pcrPacketCount;
  lastPcrTime = clock;
  clock += packetInterval;
  // Must follow the writing: NextPacket has already counted the packet in the block's size, and a
  // full block leaves here.
  CheckBlock(false, 0);
  return 1;
}

int CTsMaker::EmitNull() {
  WriteNullPacket(NextPacket(), nullCc);
  nullCc = uint8_t((nullCc + 1) & 15);
  ++nullPacketCount;
  clock += packetInterval;
  CheckBlock(false, 0);
  return 1;
}

// The result points into `holder` and at this object's name strings, so the caller must keep the
// holder alive and unchanged while using it.
TsTableInfo CTsMaker::TableInfo(std::vector<TsTableStream>* holder) {
  // The pins set the audio details from their threads.
  CAutoLock l(&audioLock_);
  holder->clear();
  for (auto& s : streams) {
    TsTableStream t;
    t.kind = s->kind;
    t.pid = s->pid;
    t.mpegVersion = s->mpegVersion;
    t.ac3Mode = s->ac3Mode;
    t.bsid = s->bsid;
    t.bsmod = s->bsmod;
    t.acmod = s->acmod;
    holder->push_back(t);
  }
  TsTableInfo info;
  info.mainKind = mainKind;
  info.programNumber = programNumber;
  info.pmtPid = pmtPid;
  info.pcrPid = pcrPid;
  info.videoPid = videoPid;
  info.nitEnabled = nitEnabled != 0;
  info.networkId = networkId;
  info.transportStreamId = transportStreamId;
  info.originalNetworkId = originalNetworkId;
  info.serviceName = serviceName;
  info.providerName = providerName;
  info.streams = holder->data();
  info.streamCount = holder->size();
  return info;
}

HRESULT CTsMaker::BuildPatPmt(uint8_t* dst) {
  std::vector<TsTableStream> holder;
  const TsTableInfo info = TableInfo(&holder);
  HRESULT hr = hlstsmuxer::BuildPatPmt(info, psiCc, dst);
  // PAT and PMT share this counter, which moves only when both were built.
  if (SUCCEEDED(hr)) psiCc = uint8_t((psiCc + 1) & 15);
  return hr;
}

int CTsMaker::WriteTables(bool force, uint8_t kind) {
  // Closes a block that holds data, so that the PAT opens a new one.
  if (force) CheckBlock(true, kind);
  uint8_t tables[2 * kTsPacketSize];
  if (FAILED(BuildPatPmt(tables))) return 0;
  int written = 0;
  for (int i = 0; i < 2; ++i) {
    memcpy(NextPacket(), tables + i * kTsPacketSize, kTsPacketSize);
    ++written;
    if (RateClock()) clock += packetInterval;
    CheckBlock(false, 0);
    // Audio that is waiting may go between and after the two tables; its packets count in the
    // return value but not in psiPacketCount.
    written += EmitAudio();
  }
  psiPacketCount += 2;
  lastTableTime = clock;
  return written;
}

int CTsMaker::WriteNit() {
  std::vector<TsTableStream> holder;
  WriteNitPacket(TableInfo(&holder), nitCc, NextPacket());
  nitCc = uint8_t((nitCc + 1) & 15);
  lastNitTime = clock;
  clock += packetInterval;
  CheckBlock(false, 0);
  return 1;
}

int CTsMaker::WriteSdt() {
  std::vector<TsTableStream> holder;
  // Built aside first: NextPacket reserves space at once, and a failure would leave an unwritten
  // packet in the block.
  uint8_t packet[kTsPacketSize];
  if (FAILED(WriteSdtPacket(TableInfo(&holder), sdtCc, packet))) {
    // Also set on failure, so the next try waits for a full interval.
    lastSdtTime = clock;
    return 0;
  }
  memcpy(NextPacket(), packet, kTsPacketSize);
  sdtCc = uint8_t((sdtCc + 1) & 15);
  lastSdtTime = clock;
  clock += packetInterval;
  CheckBlock(false, 0);
  return 1;
}

int CTsMaker::TakePassThrough() {
  uint8_t* packet = nullptr;
  {
    CAutoLock l(&passLock_);
    if (passThrough.empty()) {
      // Cleared under the lock that PushTsPackets holds when setting it, so the flag of a packet
      // just queued cannot be wiped out.
      passPending_.store(false, std::memory_order_relaxed);
      return 0;
    }
    packet = passThrough.front();
    passThrough.pop_front();
  }
  memcpy(NextPacket(), packet, kTsPacketSize);
  packetPool_.Release(packet);
  if (RateClock()) clock += packetInterval;
  CheckBlock(false, 0);
  return 1;
}

void CTsMaker::ClearPacketList() {
  for (CTsPacket* p : packetList)
    if (!p->IsStatic()) delete p;
  packetList.clear();
  // The positions mean nothing without the packets they point to.
  pcrIndexList.clear();
}

void CTsMaker::Reset(HANDLE event) {
  if (event) SetEvent(event);
  CAutoLock v(&videoLock_);
  CAutoLock a(&audioLock_);
  videoInput.clear();
  videoWork.clear();
  ClearPacketList();
  {
    CAutoLock p(&passLock_);
    for (uint8_t* packet : passThrough) packetPool_.Release(packet);
    passThrough.clear();
    passPending_.store(false, std::memory_order_relaxed);
  }
  started = 0;
  // Two seconds of 27 MHz time before a clock of 0, well beyond the table spacing.
  lastTableTime = -54000000;
  clock = 0;
  lastNitTime = lastSdtTime = -1;
  nullRatio = -1.0f;
  sinceNull = 0;
  overrun = 0;
  pcrDiscontinuity = 1;
  ratioReset = 0;
  // The unfinished block is discarded, not delivered.
  delete currentBlock;
  currentBlock = nullptr;
  for (auto& s : streams) {
    s->input.clear();
    s->work.clear();
    // The job goes before the unit that may hold its bytes.
    s->job.reset();
    s->jobUnit.reset();
  }
}

}  // namespace hlstsmuxer
