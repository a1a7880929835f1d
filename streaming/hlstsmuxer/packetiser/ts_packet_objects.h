// Packet objects of the audio-only road: one TS packet each, built in
// place and released later in blocks that begin at a PCR.
#pragma once

#include <windows.h>

#include <cstdint>

#include "buffer_pool.h"

namespace hlstsmuxer {

class CTsPacket {
 public:
  // The buffer comes from `pool` (or its own allocation without one); check
  // `buffer` after construction, it is null when memory ran out.
  explicit CTsPacket(BufferPool* pool);
  virtual ~CTsPacket();
  CTsPacket(const CTsPacket&) = delete;
  CTsPacket& operator=(const CTsPacket&) = delete;

  virtual HRESULT WritePayload(const uint8_t* data, uint32_t length);
  virtual void SetContinuityCounter(uint8_t counter);
  virtual void SetPid(uint32_t pid);
  virtual HRESULT SetPcr(int64_t value, bool discontinuity);
  virtual bool GetPts(int64_t* pts);
  virtual bool GetDts(int64_t* dts);
  // A static object is not deleted when a list of packets is cleared.
  virtual bool IsStatic();

  uint8_t* buffer = nullptr;
  int64_t time = -1;     // 27 MHz
  int64_t created = 0;   // 100 ns: the road call that made it
  uint32_t headerLength = 0;
  uint8_t hasPcr = 0;
  uint16_t pid = 0;
  uint32_t pad = 0;
  BufferPool* pool = nullptr;

 protected:
  // Writes the adaptation field with a PCR at bytes 4-11 (the first call
  // also sets the adaptation_field_control bits and grows the header).
  void PutPcr(int64_t value, bool discontinuity);
};

// First packet of an audio PES: TS header, the 14-byte PES header, payload.
class CAacPesHeaderPacket : public CTsPacket {
 public:
  // PES_packet_length = size + 8; stream id 0xC0 (0xBD for AC-3).
  CAacPesHeaderPacket(BufferPool* pool, int64_t pts, uint32_t size, uint8_t streamId);

  HRESULT WritePayload(const uint8_t* data, uint32_t length) override;
  HRESULT SetPcr(int64_t value, bool discontinuity) override;
  bool GetPts(int64_t* pts) override;
  // Stuffing so that `length` payload bytes end the packet; E_FAIL when
  // they do not fit.
  HRESULT PadHeaderPacket(uint32_t length);

 private:
  int64_t pts_;
};

// A full middle packet: 184 payload bytes, or 176 after a PCR.
class CPesMiddenPacket : public CTsPacket {
 public:
  explicit CPesMiddenPacket(BufferPool* pool);
  HRESULT WritePayload(const uint8_t* data, uint32_t length) override;
  HRESULT SetPcr(int64_t value, bool discontinuity) override;
};

// The last packet of a PES, stuffed so that the payload ends the packet.
class CPesTailPacket : public CTsPacket {
 public:
  explicit CPesTailPacket(BufferPool* pool);
  HRESULT WritePayload(const uint8_t* data, uint32_t length) override;
};

}  // namespace hlstsmuxer
