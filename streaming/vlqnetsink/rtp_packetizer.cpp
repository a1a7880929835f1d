// CRtpPacketizer and the MPEG-2 TS payload profile (payload type 33).
#include "rtp_packetizer.h"

#include <cstring>
#include <new>
#include <random>

#include <velk_rand.h>

namespace vlqnetsink {

// ---- CRtpMpeg2TsProfile ----

CRtpMpeg2TsProfile::CRtpMpeg2TsProfile() {
  // With marker and extension left at 0, BuildPacket writes 0x80 and 33 as the first two header
  // bytes.
  m_payloadNumber = kPayloadType;
  m_marker = 0;
  m_extension = 0;
  m_timestamp = 0;
}

CRtpMpeg2TsProfile::~CRtpMpeg2TsProfile() = default;

// Expects 188 readable bytes. The buffer is allocated on the first packet of a payload; the
// seventh packet brings the fill to 1316 and moves the buffer to the ready queue, so the next call
// allocates a new one.
void CRtpMpeg2TsProfile::AddPacket(const BYTE* packet) {
  if (!m_current) {
    m_current.reset(new (std::nothrow) BYTE[kPayloadSize]);
    m_currentFill = 0;
    if (!m_current) return;  // no memory: the packet is lost
  }
  std::memcpy(m_current.get() + m_currentFill, packet, kPacketSize);
  m_currentFill += kPacketSize;
  if (m_currentFill == kPayloadSize) {
    try {
      m_ready.push_back(Payload{std::move(m_current), m_currentFill});
    } catch (const std::bad_alloc&) {
      m_current.reset();
    }
    m_currentFill = 0;
  }
}

void CRtpMpeg2TsProfile::PutData(const BYTE* data, int length, int /*value*/) {
  if (!data || length <= 0) return;
  int i = 0;
  // The tail kept from the last call is completed first: with 60 bytes held, the next 128 finish
  // the packet and the sync search starts after them.
  if (m_partial) {
    const int need = kPacketSize - m_partialFill;
    if (length < need) {
      std::memcpy(m_partial.get() + m_partialFill, data, size_t(length));
      m_partialFill += length;
      return;
    }
    std::memcpy(m_partial.get() + m_partialFill, data, size_t(need));
    AddPacket(m_partial.get());
    m_partial.reset();
    m_partialFill = 0;
    i = need;
  }
  while (i < length) {
    // A sync byte counts only if another follows 188 bytes on, since the value can also occur
    // inside a packet. Where that position lies past the block, the single byte is accepted.
    const bool start = data[i] == velkbits::kTsSyncByte &&
                       (i + kPacketSize >= length || data[i + kPacketSize] == velkbits::kTsSyncByte);
    if (!start) {
      ++i;
      continue;
    }
    if (length - i >= kPacketSize) {
      AddPacket(data + i);
      i += kPacketSize;
      continue;
    }
    // Fewer than 188 bytes remain: an aligned block of 1000 gives five packets and leaves 60 here.
    m_partial.reset(new (std::nothrow) BYTE[kPacketSize]);
    if (m_partial) {
      m_partialFill = length - i;
      std::memcpy(m_partial.get(), data + i, size_t(m_partialFill));
    }
    return;
  }
}

bool CRtpMpeg2TsProfile::PreparePacket(uint32_t time) {
  if (m_ready.empty()) return false;
  m_timestamp = time;
  return true;
}

int CRtpMpeg2TsProfile::GetPayload(BYTE* out, int maximum) {
  if (m_ready.empty() || !out) return -1;
  Payload& front = m_ready.front();
  // The comparison is strict, so 1316 bytes need a maximum of at least 1317. A refused payload
  // stays queued.
  if (front.length >= maximum) return -1;
  const int length = front.length;
  std::memcpy(out, front.bytes.get(), size_t(length));
  m_ready.pop_front();
  return length;
}

// Three waiting packets become a payload of 564 bytes. The result is also true when only earlier
// payloads are still queued.
bool CRtpMpeg2TsProfile::Flush() {
  m_partial.reset();
  m_partialFill = 0;
  if (m_current && m_currentFill > 0) {
    try {
      m_ready.push_back(Payload{std::move(m_current), m_currentFill});
    } catch (const std::bad_alloc&) {
      m_current.reset();
    }
  }
  m_current.reset();
  m_currentFill = 0;
  return !m_ready.empty();
}

// ---- CRtpPacketizer ----

CRtpPacketizer::CRtpPacketizer() {
  m_sequence = uint16_t(rand());
  std::random_device device;
  m_ssrc = uint32_t(device());
}

CRtpPacketizer::~CRtpPacketizer() = default;

bool CRtpPacketizer::CreateProfile(int payload) {
  // Payloads still queued in the old profile go with it; the sequence number and SSRC carry on.
  m_profile.reset();
  if (payload != CRtpMpeg2TsProfile::kPayloadType) return false;
  m_profile.reset(new (std::nothrow) CRtpMpeg2TsProfile);
  return m_profile != nullptr;
}

int CRtpPacketizer::BuildPacket(BYTE* buffer, int maximum, uint32_t time) {
  if (!m_profile || !buffer || maximum <= kHeaderSize) return -1;
  if (!m_profile->PreparePacket(time)) return -1;
  buffer[0] = m_profile->GetExtension() ? 0x90 : 0x80;  // version 2, no padding, no CSRC
  buffer[1] = BYTE((m_profile->GetPayloadNumber() & 0x7F) | (m_profile->GetMarker() ? 0x80 : 0));
  // Multi-byte header fields go out high byte first, as RTP requires.
  buffer[2] = BYTE(m_sequence >> 8);
  buffer[3] = BYTE(m_sequence);
  const uint32_t ts = m_profile->GetTimestamp();
  buffer[4] = BYTE(ts >> 24);
  buffer[5] = BYTE(ts >> 16);
  buffer[6] = BYTE(ts >> 8);
  buffer[7] = BYTE(ts);
  buffer[8] = BYTE(m_ssrc >> 24);
  buffer[9] = BYTE(m_ssrc >> 16);
  buffer[10] = BYTE(m_ssrc >> 8);
  buffer[11] = BYTE(m_ssrc);
  const int payload = m_profile->GetPayload(buffer + kHeaderSize, maximum - kHeaderSize);
  if (payload <= 0) return -1;
  // Advances only after a payload was copied, so a failed call leaves no gap in the numbering;
  // 65535 wraps to 0.
  ++m_sequence;
  return kHeaderSize + payload;
}

bool CRtpPacketizer::Flush() { return m_profile && m_profile->Flush(); }

// One second, 10000000 units, gives 90000. Splitting off the remainder keeps precision: 1234567
// gives 11106 + 5 = 11111. The 32-bit result wraps after about 13 hours.
uint32_t CRtpPacketizer::ToRtpTime(int64_t streamTime) {
  // time * 9 / 1000 without overflow, truncated to 32 bits.
  const int64_t whole = streamTime / 1000 * 9 + streamTime % 1000 * 9 / 1000;
  return uint32_t(uint64_t(whole));
}

}  // namespace vlqnetsink
