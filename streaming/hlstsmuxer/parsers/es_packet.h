// Access units and byte chunks handed between the parsers and the packetiser.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

namespace hlstsmuxer {

// Frame types of CElementaryStreamPacket::frameType.
enum : uint32_t {
  kFrameUnknown = 0,
  kFrameI = 1,
  kFrameP = 2,
  kFrameB = 3,
  kFrameD = 4,
};

// One unit handed to the packetiser: a video access unit or a run of audio
// frames. Owns its payload.
class CElementaryStreamPacket {
 public:
  CElementaryStreamPacket() = default;
  virtual ~CElementaryStreamPacket();
  CElementaryStreamPacket(const CElementaryStreamPacket&) = delete;
  CElementaryStreamPacket& operator=(const CElementaryStreamPacket&) = delete;

  // Replaces the payload with a new one of n bytes (contents undefined);
  // false, payload unchanged, when it cannot be allocated.
  bool Allocate(uint32_t n);
  // Replaces the payload with a copy of n bytes.
  bool Assign(const uint8_t* bytes, uint32_t n);
  // Grows the payload by n bytes copied from bytes; false, packet unchanged,
  // when the grown payload cannot be allocated. Room is kept ahead so that
  // many small appends cost linear time.
  bool Append(const uint8_t* bytes, uint32_t n);

  uint8_t parsed = 0;     // 1 when a video parser inspected the NAL units
  uint8_t keyFrame = 0;   // 1 for key frames and coalesced audio
  int64_t arrivalClock = 0;  // clock given to the call that made the packet
  int64_t start = 0;      // presentation time, 90 kHz
  int64_t stop = 0;       // 90 kHz
  uint32_t size = 0;      // payload bytes
  uint8_t* data = nullptr;  // payload, owned (new[])
  uint8_t complete = 0;   // coalescing buffers: closed
  uint32_t frameType = kFrameUnknown;
  int64_t duration = 0;   // 90 kHz

 private:
  uint32_t capacity_ = 0;  // bytes allocated at data
};

// A copy of one byte range of an input sample.
struct EsChunk {
  std::vector<uint8_t> bytes;
  uint32_t Length() const { return uint32_t(bytes.size()); }
};

// An access unit (or audio frame) being collected from several samples.
class CEsData {
 public:
  CEsData() = default;
  explicit CEsData(int64_t ts) : timeStamp(ts) {}
  virtual ~CEsData() = default;

  // Appends a chunk holding a copy of n bytes (nothing for n == 0). Throws
  // std::bad_alloc when memory runs out.
  void AddChunk(const uint8_t* bytes, uint32_t n);
  // Sum of the chunk lengths.
  uint64_t Length() const;
  // Copies the chunks in order to dst (Length() bytes).
  void CopyTo(uint8_t* dst) const;

  std::list<EsChunk> chunks;
  int64_t timeStamp = 0;  // start of the sample the unit began in, 90 kHz
};

}  // namespace hlstsmuxer
