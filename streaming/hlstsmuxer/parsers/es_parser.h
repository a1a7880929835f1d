// The interface every elementary-stream parser of the muxer's pins has.
#pragma once

#include <cstdint>

#include "es_packet.h"
#include "velk_locks.h"
#include "windows.h"

namespace hlstsmuxer {

// Kind of an input pin and of a packetiser stream.
enum HlsStreamKind : int32_t {
  kHlsStreamNone = 0,
  kHlsStreamH264 = 1,
  kHlsStreamAac = 2,
  kHlsStreamMpeg2Video = 3,
  kHlsStreamMpegAudio = 4,
  kHlsStreamTransport = 5,
  kHlsStreamHevc = 6,
  kHlsStreamAc3 = 7,
};

inline bool IsVideoKind(int32_t kind) { return kind == 1 || kind == 3 || kind == 6; }
inline bool IsAudioKind(int32_t kind) { return kind == 2 || kind == 4 || kind == 7; }

// Cuts the samples of one pin into packets. Every operation holds the
// parser's lock for its whole run.
class CEsParser {
 public:
  CEsParser() = default;
  virtual ~CEsParser() = default;
  CEsParser(const CEsParser&) = delete;
  CEsParser& operator=(const CEsParser&) = delete;

  // Feeds one sample (times in 90 kHz ticks). True when it was taken.
  virtual bool AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                         const uint8_t* bytes) = 0;
  // The oldest complete packet, owned by the caller, or nullptr.
  virtual CElementaryStreamPacket* GetPacket(int64_t arrivalClock) = 0;
  // Drops everything buffered.
  virtual void Reset() = 0;
  // End of stream: whatever is held back becomes complete, so that the
  // following GetPacket calls hand it out.
  virtual void EndOfStream() = 0;

 protected:
  // Held (CAutoLock) around every operation.
  CCritSec lock_;
};

// Builds a packet from the chunks of several units, in order; nullptr when
// the payload cannot be allocated or exceeds 4 GiB.
CElementaryStreamPacket* PacketFromChunks(const CEsData* const* units, size_t count);

}  // namespace hlstsmuxer
