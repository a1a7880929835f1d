#include "ts_packet_objects.h"

#include <cstring>
#include <new>

#include "pes_time.h"
#include "ts_packets.h"

namespace hlstsmuxer {

CTsPacket::CTsPacket(BufferPool* p) : pool(p) {
  if (pool) {
    if (FAILED(pool->Acquire(kTsPacketSize, &buffer))) buffer = nullptr;
  } else {
    buffer = new (std::nothrow) uint8_t[kTsPacketSize];
  }
  if (buffer) memset(buffer, 0xFF, kTsPacketSize);
}

CTsPacket::~CTsPacket() {
  if (!buffer) return;
  if (pool)
    pool->Release(buffer);
  else
    delete[] buffer;
}

HRESULT CTsPacket::WritePayload(const uint8_t*, uint32_t) { return E_FAIL; }

void CTsPacket::SetContinuityCounter(uint8_t counter) {
  buffer[3] = uint8_t((buffer[3] & 0xF0) | (counter & 0x0F));
}

void CTsPacket::SetPid(uint32_t p) {
  pid = uint16_t(p & 0x1FFF);
  buffer[1] = uint8_t((buffer[1] & 0xE0) | ((p >> 8) & 0x1F));
  buffer[2] = uint8_t(p);
}

HRESULT CTsPacket::SetPcr(int64_t, bool) { return S_OK; }
bool CTsPacket::GetPts(int64_t*) { return false; }
bool CTsPacket::GetDts(int64_t*) { return false; }
bool CTsPacket::IsStatic() { return false; }

void CTsPacket::PutPcr(int64_t value, bool discontinuity) {
  if (!hasPcr) {
    buffer[3] = uint8_t((buffer[3] & 0x0F) | 0x30);
    buffer[4] = 7;
    headerLength += 8;
    hasPcr = 1;
  }
  buffer[5] = discontinuity ? 0x90 : 0x10;
  WritePcrField(buffer + 6, value);
}

// PES header of the audio-only road: PTS only, original_or_copy 0.
constexpr uint32_t kAudioPesHeader = 14;

CAacPesHeaderPacket::CAacPesHeaderPacket(BufferPool* p, int64_t pts, uint32_t size, uint8_t streamId)
    : CTsPacket(p), pts_(pts) {
  headerLength = 4 + kAudioPesHeader;
  if (!buffer) return;
  const uint32_t length = size + 8;
  const uint8_t head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0x01, streamId, uint8_t(length >> 8),
                          uint8_t(length), 0x84, 0x80, 0x05};
  memcpy(buffer, head, sizeof head);
  velkbits::WritePesTimeStamp(buffer + 13, 0x2, pts);
}

HRESULT CAacPesHeaderPacket::WritePayload(const uint8_t* data, uint32_t length) {
  const uint32_t at = headerLength + pad;
  if (at > kTsPacketSize || length > kTsPacketSize - at) return E_FAIL;
  if (length) memcpy(buffer + at, data, length);
  return S_OK;
}

HRESULT CAacPesHeaderPacket::SetPcr(int64_t value, bool discontinuity) {
  if (!hasPcr) memmove(buffer + 12, buffer + 4, kAudioPesHeader);
  PutPcr(value, discontinuity);
  return S_OK;
}

bool CAacPesHeaderPacket::GetPts(int64_t* pts) {
  *pts = pts_;
  return true;
}

HRESULT CAacPesHeaderPacket::PadHeaderPacket(uint32_t length) {
  if (length > kTsPacketSize - headerLength) return E_FAIL;
  if (!hasPcr) {
    buffer[3] = uint8_t((buffer[3] & 0x0F) | 0x30);
    const uint32_t l = 187 - headerLength - length;
    memmove(buffer + 5 + l, buffer + 4, kAudioPesHeader);
    buffer[4] = uint8_t(l);
    if (l >= 1) buffer[5] = 0x00;
    if (l > 1) memset(buffer + 6, 0xFF, l - 1);
    pad = l + 1;
  } else {
    const uint32_t e = uint8_t(kTsPacketSize - length - headerLength);
    memmove(buffer + 12 + e, buffer + 12, kAudioPesHeader);
    buffer[4] = uint8_t(e + 7);
    memset(buffer + 12, 0xFF, e);
    pad = e;
  }
  return S_OK;
}

CPesMiddenPacket::CPesMiddenPacket(BufferPool* p) : CTsPacket(p) {
  headerLength = 4;
  if (!buffer) return;
  const uint8_t head[] = {0x47, 0x00, 0x00, 0x10};
  memcpy(buffer, head, sizeof head);
}

HRESULT CPesMiddenPacket::WritePayload(const uint8_t* data, uint32_t length) {
  if (length != kTsPacketSize - headerLength) return E_FAIL;
  memcpy(buffer + headerLength, data, length);
  return S_OK;
}

HRESULT CPesMiddenPacket::SetPcr(int64_t value, bool discontinuity) {
  PutPcr(value, discontinuity);
  return S_OK;
}

CPesTailPacket::CPesTailPacket(BufferPool* p) : CTsPacket(p) {
  headerLength = 4;
  if (!buffer) return;
  const uint8_t head[] = {0x47, 0x00, 0x00, 0x30};
  memcpy(buffer, head, sizeof head);
}

HRESULT CPesTailPacket::WritePayload(const uint8_t* data, uint32_t length) {
  // The adaptation field takes at least its length byte.
  if (length == 0 || length >= kTsPayloadSize) return E_FAIL;
  const uint32_t l = 183 - length;
  buffer[4] = uint8_t(l);
  if (l > 0) {
    buffer[5] = 0x00;
    if (l > 1) memset(buffer + 6, 0xFF, l - 1);
  }
  memcpy(buffer + kTsPacketSize - length, data, length);
  return S_OK;
}

}  // namespace hlstsmuxer
