// Parsers of the audio pins: time-coalescing buffers for AAC and AC-3, and
// the MPEG audio frame parser.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "es_parser.h"

namespace hlstsmuxer {

// Start times within this many ticks of a packet's first sample join it.
constexpr int64_t kCoalesceSpan = 4500;
// A coalesced packet is closed once it holds this many bytes, whatever the
// times say (untimed samples repeat the last times).
constexpr uint32_t kMaxCoalescedBytes = 1 << 20;

// Raw AAC pins: runs of samples whose starts lie within 50 ms become one packet.
class CElementaryStreamPacketBuffer : public CEsParser {
 public:
  CElementaryStreamPacketBuffer() = default;
  ~CElementaryStreamPacketBuffer() override;

  bool AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                 const uint8_t* bytes) override;
  CElementaryStreamPacket* GetPacket(int64_t arrivalClock) override;
  void Reset() override;
  void EndOfStream() override;

 protected:
  // The coalescing step, with the lock held.
  bool Coalesce(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                const uint8_t* bytes);

  std::deque<std::unique_ptr<CElementaryStreamPacket>> packets_;  // oldest first
};

// AC-3 pins: the same coalescing, after the first frame header is accepted.
class CAc3AudioElementaryStreamPacketBuffer : public CElementaryStreamPacketBuffer {
 public:
  static constexpr uint32_t kModeUnknown = 0xFFFFFFFF;

  bool AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                 const uint8_t* bytes) override;
  void GetAc3Info(uint32_t* mode, uint8_t* bsid, uint8_t* bsmod, uint8_t* acmod);

 private:
  uint32_t mode_ = kModeUnknown;  // 0 AC-3, 1 E-AC-3
  uint8_t bsid_ = 0;
  uint8_t bsmod_ = 0;  // E-AC-3: strmtyp
  uint8_t acmod_ = 0;
};

// MPEG-1, MPEG-2 and MPEG-2.5 audio, Layers I to III: whole frames in
// packets of up to 50 ms.
class CMpegAudioElementaryStreamPacketBuffer : public CEsParser {
 public:
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  CMpegAudioElementaryStreamPacketBuffer() = default;
  ~CMpegAudioElementaryStreamPacketBuffer() override;

  bool AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                 const uint8_t* bytes) override;
  CElementaryStreamPacket* GetPacket(int64_t arrivalClock) override;
  void Reset() override;
  void EndOfStream() override;

  // Read by the pin after each packet: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5.
  uint32_t mpegVersion = kUnknown;
  uint32_t layer = kUnknown;  // 0 Layer I, 1 Layer II, 2 Layer III
  uint32_t frameDuration = kUnknown;  // 90 kHz ticks per frame

 private:
  void Scan(int64_t start, const uint8_t* bytes, uint32_t length, uint32_t from);
  CElementaryStreamPacket* TakeFrames(int64_t arrivalClock, size_t count);

  uint32_t bytesMissing_ = 0;
  uint8_t syncState_ = 0;
  std::unique_ptr<CEsData> partial_;
  std::deque<std::unique_ptr<CEsData>> frames_;  // oldest first
  uint64_t heldBytes_ = 0;  // bytes in frames_
  bool ended_ = false;  // end of stream: the held frames may all leave
  // The header being read, which may have begun in the last sample: its
  // second byte and the time of the sample its first byte came in.
  uint8_t hdr1_ = 0;
  int64_t headerTime_ = 0;
};

// The length and duration an MPEG audio header's first three bytes give;
// false for a header the parser does not accept. version/layer as the
// parser's fields.
struct MpegAudioFrameInfo {
  uint32_t version = 0;
  uint32_t layer = 0;
  uint32_t length = 0;    // bytes, header included
  uint32_t duration = 0;  // 90 kHz ticks
};
bool ReadMpegAudioFrameInfo(const uint8_t* header3, MpegAudioFrameInfo* info);

}  // namespace hlstsmuxer
