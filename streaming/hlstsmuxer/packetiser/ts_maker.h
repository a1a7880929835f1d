// The transport-stream packetiser of the HLS TS muxer: access units of the
// pins become a PCR-timed MPEG-2 transport stream in 1316-byte blocks, on a
// per-frame road, a per-GOP road (both led by video, optionally at a
// constant rate) or an audio-only road.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "buffer_pool.h"
#include "es_packet.h"
#include "ts_packet_objects.h"
#include "ts_packets.h"
#include "velk_locks.h"

namespace hlstsmuxer {

using AccessUnit = std::unique_ptr<CElementaryStreamPacket>;
using AccessUnitList = std::deque<AccessUnit>;
// The filter's output queue of blocks; whoever takes a block deletes it.
using BlockQueue = std::vector<PooledBlock*>;

inline constexpr int32_t kBlockPackets = 7;
inline constexpr int32_t kBlockSize = kBlockPackets * int32_t(kTsPacketSize);

// One audio or ready-made stream (video streams get none).
struct TsStream {
  uint32_t kind = 0;
  uint32_t mpegVersion = 0xFFFFFFFF;
  uint32_t ac3Mode = 0xFFFFFFFF;
  uint8_t bsid = 0;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
  uint32_t index = 0;
  uint32_t pid = 0xFFFFFFFF;
  uint8_t cc = 0;
  AccessUnitList input;  // under the audio lock
  AccessUnitList work;
  std::unique_ptr<PesJob> job;
  AccessUnit jobUnit;  // holds the job's bytes when the job owns them
};

struct GopRecord {
  uint32_t videoPackets = 0;
  uint32_t audioPackets = 0;
  uint32_t psiPackets = 0;
  uint32_t pcrPackets = 0;
  uint32_t nullPackets = 0;
  int64_t duration = 0;  // 27 MHz
};

class CTsMaker {
 public:
  CTsMaker();
  virtual ~CTsMaker();
  CTsMaker(const CTsMaker&) = delete;
  CTsMaker& operator=(const CTsMaker&) = delete;

  // Set-up, in this order, before any data.
  void SetMode(bool fileOutput, bool transcoding, uint32_t mainKind);
  void SetLatencyMode(uint32_t mode);
  void SetProgramNumber(uint32_t number);
  void SetPids(uint32_t pmtPid, int32_t pcrPid, uint32_t videoPid, uint32_t audioPid);
  void SetNetworkInfo(bool enable, uint32_t networkId, uint32_t transportStreamId, uint32_t originalNetworkId,
                      int32_t interval);
  // E_INVALIDARG, the SDT left off, when the names would not fit its packet;
  // E_OUTOFMEMORY when a copy cannot be made.
  HRESULT SetServiceInfo(bool enable, const char* serviceName, const char* providerName, int32_t interval);
  void SetTimingFactor(int32_t factor);
  void SetMuxRate(int64_t bitsPerSecond);
  void AddStream(uint32_t kind, uint32_t index);
  void AssignPids();

  // Intake, from the pins' threads.
  void PushAccessUnit(uint32_t kind, uint32_t index, CElementaryStreamPacket* packet);
  void SetMpegAudioVersion(uint32_t kind, uint32_t index, uint32_t version);
  void SetAc3Info(uint32_t kind, uint32_t index, uint32_t mode, uint8_t bsid, uint8_t bsmod, uint8_t acmod);
  void SetAvOffset(int64_t offset);
  // Ready-made packets of a transport-stream pin; the caller's bytes are
  // only read.
  void PushTsPackets(const uint8_t* data, int32_t length, int64_t timeOffset);

  // The roads, from the multiplexing thread. Blocks go to `queue` under
  // `lock`, then `event` is set; `resetEvent` is set when the packetiser
  // resets itself after an overflow. 0, 1 or E_FAIL.
  HRESULT MuxFrames(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now, uint32_t instance,
                    HANDLE resetEvent);
  HRESULT MuxGops(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now, uint32_t instance,
                  HANDLE resetEvent);
  HRESULT MuxAudioOnly(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now, uint32_t instance,
                       HANDLE resetEvent);
  // End of stream: everything still held (the last units, the audio behind
  // them, the audio-only packets) is written out and the last block
  // delivered.
  HRESULT EndOfStream(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now);

  void Reset(HANDLE event);

  // Settings.
  uint8_t fileOutput = 0;
  uint32_t mainKind = 1;
  uint32_t latencyMode = 0;
  uint32_t programNumber = 1;
  uint32_t pmtPid = 200;
  uint32_t pcrPid = 201;
  uint32_t videoPid = 201;
  uint32_t audioPid = 202;
  uint8_t timingFlag = 0;
  int32_t timingFactor = -1;
  int64_t avOffset = 0;
  int64_t pcrInterval = 810000;

  // Constant rate.
  float packetsPerSecond = -1.0f;
  int64_t nominalInterval = 0;
  int64_t packetInterval = 0;

  // Network and service information.
  uint8_t nitEnabled = 0;
  uint32_t networkId = 1;
  uint32_t transportStreamId = 1;
  uint32_t originalNetworkId = 1;
  int64_t nitInterval = 51300000;
  uint8_t nitCc = 0;
  int64_t lastNitTime = 0;
  uint8_t sdtEnabled = 0;
  char* serviceName = nullptr;
  char* providerName = nullptr;
  int64_t sdtInterval = 51300000;
  uint8_t sdtCc = 0;
  int64_t lastSdtTime = 0;

  uint8_t videoCc = 0;
  uint8_t psiCc = 0;
  uint8_t nullCc = 0;

  // Running state.
  uint8_t started = 0;
  int64_t clock = 0;
  int64_t lastPcrTime = -1;
  int64_t lastTableTime = -54000000;
  int32_t startDelay = 7155000;
  int64_t audioLead = -1;
  int32_t frameDuration = -1;
  int32_t midPcrThreshold = 35;
  float nullRatio = -1.0f;
  float sinceNull = 0;
  uint8_t overrun = 0;
  uint8_t ratioReset = 0;
  uint32_t pcrDiscontinuity = 1;

  uint32_t audioPacketCount = 0;
  uint32_t nullPacketCount = 0;
  uint32_t psiPacketCount = 0;
  uint32_t pcrPacketCount = 0;
  std::deque<GopRecord> gopHistory;

  AccessUnitList videoInput;  // under the video lock
  AccessUnitList videoWork;
  std::vector<std::unique_ptr<TsStream>> streams;
  std::vector<int64_t> dtsList;  // ascending
  std::deque<uint8_t*> passThrough;  // packet-pool buffers, under the pass-through lock
  uint32_t passThroughPid = 0xFFFFFFFF;
  std::deque<CTsPacket*> packetList;
  std::deque<size_t> pcrIndexList;
  PooledBlock* currentBlock = nullptr;

  // Ready-made packets beyond this many wait no longer: new ones are dropped.
  static constexpr size_t kMaxPassThrough = 65536;

  // Exposed for tests: the DTS set-up of a video-led start, the count of
  // side packets due before `to`, the table packets.
  bool PrepareDts();
  int64_t CountPendingPackets(int64_t from, int64_t to);
  HRESULT BuildPatPmt(uint8_t* dst);

 private:
  struct RateDecision {
    bool pad = false;
    float ratio = -1.0f;
    bool resync = false;
  };
  struct QueueTarget {
    BlockQueue* queue = nullptr;
    CCritSec* lock = nullptr;
    HANDLE event = nullptr;
  };

  // The opening of both video-led roads; true when the road goes on,
  // else *result holds what to return.
  bool OpenVideoRoad(HANDLE resetEvent, HRESULT* result);
  HRESULT VideoRoad(bool gops, int64_t now, HANDLE resetEvent);
  void MoveAudioInput();
  bool AudioOverflow();
  size_t ChooseUnit(bool gops, int64_t now);
  void StartClock(bool gops, size_t unitLength);
  void AssignDts(size_t from, size_t count, std::vector<int64_t>* dts);
  void WriteFrameJob(PesJob& job, bool rate, float& sinceNullLocal);
  uint32_t WriteGopJobs(std::vector<PesJob>& jobs);
  RateDecision RateControl(int64_t target, int64_t deadline, int64_t dataPackets, int64_t gopDuration);

  // Side packets; each returns the packets it wrote.
  int EmitPcr(bool force) { return force || PcrDue() ? WritePcr() : 0; }
  bool PcrDue() const { return IsPcrDue(clock, lastPcrTime, pcrInterval, pcrPid == videoPid); }
  int WritePcr();
  int EmitNull();
  // Each asked after every packet: the due checks inline, the writing not.
  int EmitTables(bool force, uint8_t kind) {
    return force || IsTimeDue(clock, lastTableTime, kTableInterval) ? WriteTables(force, kind) : 0;
  }
  int EmitNit() { return nitEnabled && IsTimeDue(clock, lastNitTime, nitInterval) ? WriteNit() : 0; }
  int EmitSdt() { return sdtEnabled && IsTimeDue(clock, lastSdtTime, sdtInterval) ? WriteSdt() : 0; }
  int WriteTables(bool force, uint8_t kind);
  int WriteNit();
  int WriteSdt();
  int EmitAudio() { return AudioWaiting() ? WriteAudio() : 0; }
  // A stream has a job due or units to start one.
  bool AudioWaiting() const {
    for (const auto& sp : streams) {
      const TsStream& s = *sp;
      if (s.job ? (s.job->time < clock + packetInterval || s.job->time < clock) : !s.work.empty()) return true;
    }
    return false;
  }
  int WriteAudio();
  // Asked after every packet: the lock only when the pins left some.
  int EmitPassThrough() { return passPending_.load(std::memory_order_acquire) ? TakePassThrough() : 0; }
  int TakePassThrough();
  void EmitNullRun(int n);
  void CatchUpLeap(int64_t target, int64_t packets);
  int SidePacketsAfterVideo();
  int SidePacketsPadded();
  void DrainAudio();

  HRESULT WriteVideoPacket(PesJob& job, int64_t pcr, bool discontinuity);
  void AdvancePcrDiscontinuity();
  uint8_t PcrCounter() const;
  bool RateSet() const { return nominalInterval != 0; }
  bool RateClock() const { return RateSet() && !fileOutput; }

  // Output blocks. CheckBlock delivers a full (or, forced, any non-empty)
  // block and starts the next; false when none could be had.
  bool CheckBlock(bool force, uint8_t kind) {
    if (!force && currentBlock && currentBlock->size < kBlockSize) return true;  // after most packets
    return NextBlock(force, kind);
  }
  bool NextBlock(bool force, uint8_t kind);
  void DeliverBlock(PooledBlock* block);
  // Where the next packet goes: the current block's fill position, or a
  // scratch packet that is thrown away when there is no block with room.
  uint8_t* NextPacket() {
    if (currentBlock && currentBlock->buffer && currentBlock->size + int32_t(kTsPacketSize) <= currentBlock->capacity) {
      uint8_t* at = currentBlock->buffer + currentBlock->size;
      currentBlock->size += int32_t(kTsPacketSize);
      return at;
    }
    return scratch_;
  }

  // Audio-only road.
  HRESULT PacketizeAccessUnit(int64_t now, const uint8_t* data, uint32_t size, uint32_t pid, uint8_t& counter,
                              int64_t auTime, int64_t pts, uint8_t streamId);
  void ReleaseAudioPackets(size_t count);
  void ClearPacketList();

  TsTableInfo TableInfo(std::vector<TsTableStream>* holder);

  BufferPool packetPool_;
  BufferPool blockPool_;
  CCritSec videoLock_;
  CCritSec audioLock_;
  CCritSec passLock_;
  // Set under the pass-through lock when a packet is queued; cleared there
  // when the queue is found empty.
  std::atomic<bool> passPending_{false};
  QueueTarget target_;
  bool flushing_ = false;
  int64_t lastDts_ = INT64_MIN;
  uint8_t scratch_[kTsPacketSize] = {};
};

}  // namespace hlstsmuxer
