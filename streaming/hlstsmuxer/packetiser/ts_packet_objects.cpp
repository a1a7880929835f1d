/*
 * Builds the single 188-byte packets that carry one PES packet: a first one with the PES header,
 * full middle ones and a padded last one. The constructors write the header bytes into a buffer
 * from the pool or the heap, and PID, counter and PCR are patched in afterwards. A PCR or padding
 * moves the start of the payload, so the order is SetPcr, then PadHeaderPacket where needed, then
 * WritePayload. The buffer is null when allocation failed, and the setters do not check for that.
 */
#include "ts_packet_objects.h"

#include <cstring>
#include <new>

#include "mpeg_ts.h"
#include "ts_packets.h"

namespace hlstsmuxer {

CTsPacket::CTsPacket(BufferPool* p) : pool(p) {
  if (pool) {
    if (FAILED(pool->Acquire(kTsPacketSize, &buffer))) buffer = nullptr;
  } else {
    buffer = new (std::nothrow) uint8_t[kTsPacketSize];
  }
  // 0xFF is the stuffing value of transport packets.
  if (buffer) memset(buffer, 0xFF, kTsPacketSize);
}

CTsPacket::~CTsPacket() {
  if (!buffer) return;
  // The buffer must go back the way it came, so the pool has to outlive its packets.
  if (pool)
    pool->Release(buffer);
  else
    delete[] buffer;
}

HRESULT CTsPacket::WritePayload(const uint8_t*, uint32_t) { return E_FAIL; }

void CTsPacket::SetContinuityCounter(uint8_t counter) { velkbits::SetTsContinuity(buffer, counter); }

void CTsPacket::SetPid(uint32_t p) {
  velkbits::SetTsPid(buffer, uint16_t(p));
  // Read back from the packet, so the field holds the PID as actually stored.
  pid = velkbits::TsPid(buffer);
}

// The base writes no PCR and still reports success.
HRESULT CTsPacket::SetPcr(int64_t, bool) { return S_OK; }
bool CTsPacket::GetPts(int64_t*) { return false; }
bool CTsPacket::GetDts(int64_t*) { return false; }
bool CTsPacket::IsStatic() { return false; }

namespace {

// The adaptation_field_control bits of byte 3, the counter kept.
void SetAdaptationControl(uint8_t* packet, uint8_t afc) {
  packet[3] = uint8_t((packet[3] & 0x0F) | (afc << 4));
}

// A PES header with a PTS only: data_alignment set, original_or_copy 0.
velkbits::PesHeaderFields AudioPesFields(int64_t pts, uint32_t size, uint8_t streamId) {
  velkbits::PesHeaderFields f;
  f.stream_id = streamId;
  // The PES length counts what follows its own field: two flag bytes, one header-length byte and
  // five PTS bytes, then the data. 400 bytes of audio give 408.
  f.packet_length = size + 8;
  f.flags = 0x84;
  f.has_pts = true;
  f.pts = pts;
  return f;
}

}  // namespace

// The first call inserts an adaptation field of length 7 (flags and six PCR bytes) and enlarges
// headerLength. It overwrites what stood there, so the caller moves or writes payload accordingly.
// Later calls only replace the flags and the value.
void CTsPacket::PutPcr(int64_t value, bool discontinuity) {
  const uint8_t flags = discontinuity ? velkbits::kTsFlagDiscontinuity : 0;
  if (!hasPcr) {
    SetAdaptationControl(buffer, velkbits::kTsAdaptationAndPayload);
    headerLength += uint32_t(velkbits::WriteTsAdaptationField(buffer + velkbits::kTsHeaderSize, 7, flags, true, value));
    hasPcr = 1;
    return;
  }
  buffer[5] = uint8_t(velkbits::kTsFlagPcr | flags);
  velkbits::WritePcrField(buffer + 6, value);
}

// PES header of the audio-only road.
constexpr uint32_t kAudioPesHeader = 14;

CAacPesHeaderPacket::CAacPesHeaderPacket(BufferPool* p, int64_t pts, uint32_t size, uint8_t streamId)
    : CTsPacket(p), pts_(pts) {
  headerLength = uint32_t(velkbits::kTsHeaderSize) + kAudioPesHeader;
  if (!buffer) return;
  velkbits::WriteTsHeader(buffer, 0, true, velkbits::kTsPayloadOnly, 0);
  velkbits::WritePesHeader(buffer + velkbits::kTsHeaderSize, AudioPesFields(pts, size, streamId));
}

HRESULT CAacPesHeaderPacket::WritePayload(const uint8_t* data, uint32_t length) {
  const uint32_t at = headerLength + pad;
  // Checking the start first keeps the unsigned subtraction from wrapping.
  if (at > kTsPacketSize || length > kTsPacketSize - at) return E_FAIL;
  if (length) memcpy(buffer + at, data, length);
  return S_OK;
}

HRESULT CAacPesHeaderPacket::SetPcr(int64_t value, bool discontinuity) {
  // Moves the PES header 8 bytes back before PutPcr writes over its old place. The two ranges
  // overlap, hence memmove.
  if (!hasPcr) memmove(buffer + 12, buffer + 4, kAudioPesHeader);
  PutPcr(value, discontinuity);
  return S_OK;
}

bool CAacPesHeaderPacket::GetPts(int64_t* pts) {
  *pts = pts_;
  return true;
}

// Stuffs the adaptation field so that a payload of the given length ends exactly at the packet's
// end. For 100 bytes without a PCR, l is 188 - 1 - 18 - 100 = 69, the PES header moves to 74 and
// the payload starts at 88.
HRESULT CAacPesHeaderPacket::PadHeaderPacket(uint32_t length) {
  if (length > kTsPacketSize - headerLength) return E_FAIL;
  // Without a PCR the adaptation field to come takes one byte at least.
  if (!hasPcr && length == kTsPacketSize - headerLength) return E_FAIL;
  if (!hasPcr) {
    SetAdaptationControl(buffer, velkbits::kTsAdaptationAndPayload);
    const uint32_t l = uint32_t(kTsPacketSize) - 1 - headerLength - length;
    memmove(buffer + 5 + l, buffer + 4, kAudioPesHeader);
    pad = uint32_t(velkbits::WriteTsAdaptationField(buffer + velkbits::kTsHeaderSize, l, 0));
  } else {
    // With a PCR the header already takes 26 bytes, so 100 bytes of payload need 62 of stuffing,
    // placed between the PCR and the PES header.
    const uint32_t e = uint8_t(kTsPacketSize - length - headerLength);
    memmove(buffer + 12 + e, buffer + 12, kAudioPesHeader);
    buffer[4] = uint8_t(e + 7);
    memset(buffer + 12, 0xFF, e);
    pad = e;
  }
  return S_OK;
}

CPesMiddenPacket::CPesMiddenPacket(BufferPool* p) : CTsPacket(p) {
  headerLength = uint32_t(velkbits::kTsHeaderSize);
  if (!buffer) return;
  velkbits::WriteTsHeader(buffer, 0, false, velkbits::kTsPayloadOnly, 0);
}

HRESULT CPesMiddenPacket::WritePayload(const uint8_t* data, uint32_t length) {
  // A middle packet has no padding, so the data must fill it: 184 bytes, or 176 once a PCR is in.
  if (length != kTsPacketSize - headerLength) return E_FAIL;
  memcpy(buffer + headerLength, data, length);
  return S_OK;
}

HRESULT CPesMiddenPacket::SetPcr(int64_t value, bool discontinuity) {
  PutPcr(value, discontinuity);
  return S_OK;
}

CPesTailPacket::CPesTailPacket(BufferPool* p) : CTsPacket(p) {
  headerLength = uint32_t(velkbits::kTsHeaderSize);
  if (!buffer) return;
  velkbits::WriteTsHeader(buffer, 0, false, velkbits::kTsAdaptationAndPayload, 0);
}

HRESULT CPesTailPacket::WritePayload(const uint8_t* data, uint32_t length) {
  // The adaptation field takes at least its length byte.
  if (length == 0 || length >= kTsPayloadSize) return E_FAIL;
  // The field takes all the space that the data leaves. For 100 bytes its length is 83 and the
  // data starts at 88; for 183 bytes only the length byte remains, with value 0.
  velkbits::WriteTsAdaptationField(buffer + velkbits::kTsHeaderSize, kTsPayloadSize - 1 - length, 0);
  memcpy(buffer + kTsPacketSize - length, data, length);
  return S_OK;
}

}  // namespace hlstsmuxer
