// Byte formats of the packets that the packetiser writes: PES headers and
// the TS packets of an access unit, PCR-only and null packets, PAT, PMT, NIT
// and SDT. Every writer fills one TS packet at `dst`; the caller owns
// the counters and times and decides when a packet is due (IsTimeDue,
// IsPcrDue below hold the rules).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "mpeg_ts.h"

namespace hlstsmuxer {

using velkbits::kTsPacketSize;
using velkbits::kTsPayloadSize;
inline constexpr uint32_t kNitPid = 0x0010;
inline constexpr uint32_t kSdtPid = 0x0011;

// "No PCR" and "no DTS" (all ones).
inline constexpr int64_t kNoPcr = -1;
inline constexpr int64_t kNoDts = -1;

// One period of the 33-bit clock base in 27 MHz ticks, less one.
inline constexpr int64_t kClockWrap = 2576980377599LL;
// PAT/PMT are repeated every 200 ms (strictly more).
inline constexpr int64_t kTableInterval = 5400000;
// The service and provider names' lengths, each plus 1 when present, may
// add up to this much: more would run the SDT past its packet.
inline constexpr size_t kMaxSdtNames = 158;

// One access unit on its way into TS packets. The writer only reads `data`;
// whoever made the job keeps it alive (ownsData tells who frees it).
struct PesJob {
  uint8_t keyFrame = 0;
  uint8_t ownsData = 0;
  int64_t time = 0;     // 27 MHz: when the next packet is due (audio)
  int64_t spacing = 0;  // 27 MHz (audio)
  uint32_t pid = 0;
  uint32_t streamId = 0xE0;  // 0xE0 video, 0xC0 audio, 0xBD AC-3
  int64_t pts = 0;           // 90 kHz
  int64_t dts = kNoDts;      // 90 kHz
  uint8_t first = 1;         // the PES header is still to be written
  uint64_t offset = 0;       // payload bytes already sent
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// True when the job's first packet carries a DTS: it has one and it differs
// from the PTS by 2 ticks or more (low 32 bits, signed).
bool PesHasDts(const PesJob& job);
// The 14-byte PES header, or 19 bytes with a DTS; returns the length.
size_t WritePesHeader(const PesJob& job, bool withDts, uint8_t* dst);

// The next TS packet of `job` at dst. `pcr` is kNoPcr for none; `counter`
// is advanced modulo 16 and then written. A finished job (offset at size)
// gives E_FAIL and only bytes 0 and 2 are touched; the counter is left as
// it was.
HRESULT WriteTsPacket(PesJob& job, int64_t pcr, uint8_t& counter, uint8_t* dst, bool discontinuity);

// A PCR-only packet on `pid` carrying `pcr`. `counter` is written as it
// stands (PCR-only packets carry no payload, so the counter does not
// advance): the continuity counter of the stream that shares the PID, or 0.
void WritePcrPacket(uint8_t* dst, uint32_t pid, uint8_t counter, bool discontinuity, int64_t pcr);
// A null packet on 0x1FFF with `counter` (the caller advances it).
void WriteNullPacket(uint8_t* dst, uint8_t counter);

// Due rules. A table whose last emission was at `last` is due when the
// clock has moved on by more than `interval`; a clock below `last` is taken
// as wrapped.
// Asked after every packet, hence inline.
inline bool IsTimeDue(int64_t clock, int64_t last, int64_t interval) {
  if (clock > last) return clock - last > interval;
  if (clock < last) return clock - last + kClockWrap > interval;
  return false;
}
// A PCR-only packet is due when more than `pcrInterval` has passed; on the
// video PID only one millisecond later, as video packets carry it on time.
inline bool IsPcrDue(int64_t clock, int64_t lastPcrTime, int64_t pcrInterval, bool pcrOnVideoPid) {
  int64_t since = clock - lastPcrTime;
  if (pcrOnVideoPid) since -= 27000;
  return since > pcrInterval;
}

// One audio or ready-made stream of the PMT, in the packetiser's terms.
struct TsTableStream {
  uint32_t kind = 0;                  // 2 AAC, 4 MPEG audio, 5 ready-made, 7 AC-3/E-AC-3
  uint32_t pid = 0;
  uint32_t mpegVersion = 0xFFFFFFFF;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  uint32_t ac3Mode = 0xFFFFFFFF;      // 0 AC-3, 1 E-AC-3
  uint8_t bsid = 0;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
};

// What the tables say about the session.
struct TsTableInfo {
  uint32_t mainKind = 1;  // 1 H.264, 3 MPEG-2 video, 6 HEVC, else audio-led
  uint32_t programNumber = 1;
  uint32_t pmtPid = 0x100;
  uint32_t pcrPid = 0x1011;
  uint32_t videoPid = 0x1011;
  bool nitEnabled = false;
  uint32_t networkId = 1;
  uint32_t transportStreamId = 1;
  uint32_t originalNetworkId = 1;
  const char* serviceName = nullptr;   // UTF-8, may be null
  const char* providerName = nullptr;  // UTF-8, may be null
  const TsTableStream* streams = nullptr;
  size_t streamCount = 0;
};

// PMT stream_type of a stream.
uint8_t TsStreamType(const TsTableStream& stream);
// component_type of the AC-3 descriptor from bsmod and acmod.
uint8_t Ac3ComponentType(uint8_t bsmod, uint8_t acmod);

void WritePatPacket(const TsTableInfo& info, uint8_t psiCc, uint8_t* dst);
// E_FAIL when the stream list does not fit one packet (nothing usable
// written).
HRESULT WritePmtPacket(const TsTableInfo& info, uint8_t psiCc, uint8_t* dst);
// PAT then PMT into dst[0..375], both with psiCc (the caller advances it
// by one after the pair).
HRESULT BuildPatPmt(const TsTableInfo& info, uint8_t psiCc, uint8_t* dst);
void WriteNitPacket(const TsTableInfo& info, uint8_t nitCc, uint8_t* dst);

// True when the names fit one SDT packet (p + s at most 158).
bool SdtNamesFit(const char* serviceName, const char* providerName);
// E_INVALIDARG, writing nothing, when the names do not fit.
HRESULT WriteSdtPacket(const TsTableInfo& info, uint8_t sdtCc, uint8_t* dst);

}  // namespace hlstsmuxer
