// The audio-only road: each access unit of the first stream is cut into
// packet objects at once, PAT and PMT go in front every 200 ms of audio
// time, and packets leave about 1.5 s after they were made, in blocks that
// begin at a PCR.
#include <cstring>
#include <new>

#include "es_parser.h"
#include "ts_maker.h"

namespace hlstsmuxer {

namespace {

// Turns queued audio access units into transport packets and releases them by age. MuxAudioOnly
// takes units from the first stream, appends tables when due and has PacketizeAccessUnit append
// the unit's packets to packetList. pcrIndexList holds the positions of the PCR carriers in that
// list, so the two must change together. ReleaseAudioPackets then removes the old front part and
// hands it on as blocks.
constexpr int64_t kAudioOnlyLead = 11400;  // 90 kHz, 126.7 ms
constexpr int64_t kHoldBack = 15000000;    // 100 ns, 1.5 s

// A plain packet object holding a finished table packet.
std::unique_ptr<CTsPacket> TablePacket(BufferPool* pool, const uint8_t* bytes) {
  auto p = std::unique_ptr<CTsPacket>(new (std::nothrow) CTsPacket(pool));
  if (!p || !p->buffer) return nullptr;
  memcpy(p->buffer, bytes, kTsPacketSize);
  p->headerLength = 4;
  return p;
}

}  // namespace

// Appends a header packet, a middle packet for each whole payload left, and a tail for the rest:
// 400 bytes after the header make two middles of 184 and a tail of 32 when no middle carries a
// PCR. A failed allocation empties the whole list, earlier units included.
HRESULT CTsMaker::PacketizeAccessUnit(int64_t now, const uint8_t* data, uint32_t size, uint32_t pid,
                                      uint8_t& counter, int64_t auTime, int64_t pts, uint8_t streamId) {
  const bool audioLeads = IsAudioKind(int32_t(mainKind));
  auto fail = [&]() {
    ClearPacketList();
    return E_OUTOFMEMORY;
  };
  auto* header = new (std::nothrow) CAacPesHeaderPacket(&packetPool_, pts, size, streamId);
  if (!header || !header->buffer) {
    delete header;
    return fail();
  }
  header->created = now;
  header->SetPid(pid);
  header->SetContinuityCounter(counter);
  if (audioLeads) header->SetPcr(auTime, false);
  uint32_t offset;
  const uint32_t room = uint32_t(kTsPacketSize) - header->headerLength;
  if (size >= room) {
    header->WritePayload(data, room);
    offset = room;
  } else {
    header->PadHeaderPacket(size);
    header->WritePayload(data, size);
    offset = size;
  }
  packetList.push_back(header);
  if (audioLeads) pcrIndexList.push_back(packetList.size() - 1);
  counter = uint8_t((counter + 1) & 15);

  int middles = 0;
  while (size - offset >= kTsPayloadSize) {
    auto* mid = new (std::nothrow) CPesMiddenPacket(&packetPool_);
    if (!mid || !mid->buffer) {
      delete mid;
      return fail();
    }
    mid->created = now;
    mid->SetContinuityCounter(counter);
    mid->SetPid(pid);
    bool indexed = false;
    // With the default threshold of 35, the 36th middle packet carries a PCR and the count starts
    // again.
    if (audioLeads && ++middles > midPcrThreshold) {
      mid->SetPcr(auTime, false);
      indexed = true;
      middles = 0;
    }
    const uint32_t take = uint32_t(kTsPacketSize) - mid->headerLength;
    mid->WritePayload(data + offset, take);
    offset += take;
    packetList.push_back(mid);
    if (indexed) pcrIndexList.push_back(packetList.size() - 1);
    counter = uint8_t((counter + 1) & 15);
  }
  if (offset < size) {
    auto* tail = new (std::nothrow) CPesTailPacket(&packetPool_);
    if (!tail || !tail->buffer) {
      delete tail;
      return fail();
    }
    tail->created = now;
    tail->SetPid(pid);
    tail->SetContinuityCounter(counter);
    tail->WritePayload(data + offset, size - offset);
    packetList.push_back(tail);
    counter = uint8_t((counter + 1) & 15);
  }
  return S_OK;
}

void CTsMaker::ReleaseAudioPackets(size_t k) {
  if (k == 0 || k > packetList.size()) return;
  std::deque<CTsPacket*> released(packetList.begin(), packetList.begin() + long(k));
  packetList.erase(packetList.begin(), packetList.begin() + long(k));
  std::deque<size_t> kept;
  // Positions count from the list's front, so the kept ones move down: with k = 30, index 40
  // becomes 10 and index 12 goes.
  for (size_t i : pcrIndexList)
    if (i >= k) kept.push_back(i - k);
  pcrIndexList.swap(kept);

  size_t i = 0;
  while (i < released.size() && !released[i]->hasPcr) ++i;
  // Each run from one PCR packet up to the next, or to the end of the released part, fills one
  // block. A run whose block cannot be had is dropped and the next one tried.
  while (i < released.size()) {
    size_t j = i + 1;
    while (j < released.size() && !released[j]->hasPcr) ++j;
    const int32_t bytes = int32_t((j - i) * kTsPacketSize);
    auto* block = new (std::nothrow) PooledBlock(1, uint64_t(released[i]->time), bytes, &blockPool_, kBlockSize);
    if (block && block->buffer) {
      for (size_t n = i; n < j; ++n) memcpy(block->buffer + (n - i) * kTsPacketSize, released[n]->buffer, kTsPacketSize);
      block->size = bytes;
      DeliverBlock(block);
    } else {
      delete block;
    }
    i = j;
  }
  for (CTsPacket* p : released)
    if (!p->IsStatic()) delete p;
}

HRESULT CTsMaker::MuxAudioOnly(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now, uint32_t,
                               HANDLE) {
  target_ = {queue, lock, event};
  MoveAudioInput();
  if (streams.empty()) return 0;
  TsStream& s = *streams.front();
  while (!s.work.empty()) {
    AccessUnit unit = std::move(s.work.front());
    s.work.pop_front();
    // From 90 kHz to 27 MHz: a start of 101400 less 11400 is 90000, and times 300 that is
    // 27000000, one second.
    const int64_t auTime = (unit->start - kAudioOnlyLead) * 300;
    if (IsTimeDue(auTime, lastTableTime, kTableInterval)) {
      uint8_t tables[2 * kTsPacketSize];
      if (SUCCEEDED(BuildPatPmt(tables))) {
        auto pat = TablePacket(&packetPool_, tables);
        auto pmt = TablePacket(&packetPool_, tables + kTsPacketSize);
        // Both tables go in or neither; release() hands them to the list, which frees them later.
        if (pat && pmt) {
          packetList.push_back(pat.release());
          packetList.push_back(pmt.release());
        }
      }
      // Set even when no tables were made, so the next try waits a further interval.
      lastTableTime = auTime;
    }
    const uint8_t streamId = s.kind == kHlsStreamAc3 ? 0xBD : 0xC0;
    if (FAILED(PacketizeAccessUnit(now, unit->data, unit->size, s.pid, s.cc, auTime, unit->start, streamId)))
      continue;
    // A block that begins at this packet takes its time from here.
    if (!pcrIndexList.empty()) packetList[pcrIndexList.back()]->time = auTime;
  }
  if (flushing_ || pcrIndexList.empty()) return 0;
  size_t k = packetList.size();
  bool found = false;
  for (size_t index : pcrIndexList) {
    // With avOffset 0 and now at 20000000, a packet made at 5000000 has waited its 1.5 s and one
    // made at 5000001 has not. The first PCR packet still too young becomes the new front; if
    // there is none, everything waits.
    if (now - packetList[index]->created < avOffset + kHoldBack) {
      k = index;
      found = true;
      break;
    }
  }
  if (found && k > 0) ReleaseAudioPackets(k);
  return 0;
}

}  // namespace hlstsmuxer
