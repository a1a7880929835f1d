// CRtpPacketizer: RTP packets (RFC 3550 fixed 12-byte header, no CSRC, no
// RTCP) around the payloads of one payload profile. The only profile is
// CRtpMpeg2TsProfile, payload type 33 (MPEG-2 transport stream, RFC 2250):
// payloads of 7 whole TS packets, 1316 bytes, so 1328-byte RTP packets. At
// the end of the stream Flush makes the whole packets still waiting for a
// seventh into a last, shorter payload.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "mpeg_ts.h"

namespace vlqnetsink {

// A payload profile: takes stream data, answers payloads and the header
// fields that depend on them.
class CRtpProfile {
 public:
  CRtpProfile() = default;
  virtual ~CRtpProfile() = default;

  CRtpProfile(const CRtpProfile&) = delete;
  CRtpProfile& operator=(const CRtpProfile&) = delete;

  // Takes stream data; `value` is a per-profile argument.
  virtual void PutData(const BYTE* data, int length, int value) = 0;
  // True when a payload is ready; then `time` becomes the timestamp.
  virtual bool PreparePacket(uint32_t time) = 0;
  // Copies the next payload to `out` and answers its length, or -1 when
  // there is none or it does not fit below `maximum`.
  virtual int GetPayload(BYTE* out, int maximum) = 0;
  // Settings hooks; none of them does anything here.
  virtual void SetClockRate(int /*rate*/) {}
  virtual void SetChannelCount(int /*count*/) {}
  virtual void SetMaxPayloadSize(int /*size*/) {}
  // Stores one 32-bit value for the profile's use.
  virtual void SetValue(uint32_t value) { m_value = value; }
  // End of stream: what is collected but not yet a payload becomes one when
  // the profile allows; true when a payload is ready afterwards.
  virtual bool Flush() { return false; }

  BYTE GetPayloadNumber() const { return m_payloadNumber; }
  bool GetMarker() const { return m_marker != 0; }
  bool GetExtension() const { return m_extension != 0; }
  uint32_t GetTimestamp() const { return m_timestamp; }
  uint32_t GetValue() const { return m_value; }

 protected:
  BYTE m_payloadNumber = 0;
  BYTE m_marker = 0;
  BYTE m_extension = 0;
  uint32_t m_timestamp = 0;
  uint32_t m_value = 0;
};

// Payload type 33: whole TS packets found by their sync bytes, 7 to a
// payload. A packet whose rest has not arrived waits for the next PutData.
class CRtpMpeg2TsProfile : public CRtpProfile {
 public:
  static constexpr BYTE kPayloadType = 33;
  static constexpr int kPacketSize = int(velkbits::kTsPacketSize);
  static constexpr int kPacketsPerPayload = 7;
  static constexpr int kPayloadSize = kPacketSize * kPacketsPerPayload;  // 1316

  CRtpMpeg2TsProfile();
  ~CRtpMpeg2TsProfile() override;

  void PutData(const BYTE* data, int length, int value) override;
  bool PreparePacket(uint32_t time) override;
  int GetPayload(BYTE* out, int maximum) override;
  // The whole packets of the current, incomplete payload (if any) become a
  // ready payload of their own, shorter than 1316 bytes; a partial packet is
  // dropped.
  bool Flush() override;

  // Observers: ready payloads, packets in the current payload, bytes of
  // the partial packet.
  size_t GetReadyCount() const { return m_ready.size(); }
  int GetPendingPackets() const { return m_currentFill / kPacketSize; }
  int GetPartialLength() const { return m_partialFill; }

 private:
  struct Payload {
    std::unique_ptr<BYTE[]> bytes;
    int length = 0;
  };
  void AddPacket(const BYTE* packet);

  std::unique_ptr<BYTE[]> m_partial;  // kPacketSize bytes when present
  int m_partialFill = 0;
  std::unique_ptr<BYTE[]> m_current;  // kPayloadSize bytes when present
  int m_currentFill = 0;
  std::deque<Payload> m_ready;
};

class CRtpPacketizer {
 public:
  static constexpr int kHeaderSize = 12;
  static constexpr int kRtpClockRate = 90000;

  // The sequence number starts at the runtime's rand() (0..32767); the SSRC
  // is a random 32-bit value.
  CRtpPacketizer();
  ~CRtpPacketizer();

  CRtpPacketizer(const CRtpPacketizer&) = delete;
  CRtpPacketizer& operator=(const CRtpPacketizer&) = delete;

  // Replaces the profile with the one for `payload`: 33 makes a
  // CRtpMpeg2TsProfile (true); any other number leaves none (false).
  bool CreateProfile(int payload);
  CRtpProfile* GetProfile() const { return m_profile.get(); }

  // Writes the next packet (header and payload) to `buffer` and answers its
  // length, or -1 when no payload is ready or it does not fit `maximum`
  // (the sequence number then stays). `time` is the RTP timestamp.
  int BuildPacket(BYTE* buffer, int maximum, uint32_t time);
  // End of stream: the profile's waiting whole packets become a last
  // payload; true when a packet can be built afterwards.
  bool Flush();

  uint16_t GetSequenceNumber() const { return m_sequence; }
  uint32_t GetSsrc() const { return m_ssrc; }

  // Stream time (100-ns units) on the 90 kHz RTP clock: time * 9 / 1000,
  // truncated to 32 bits.
  static uint32_t ToRtpTime(int64_t streamTime);

 private:
  std::unique_ptr<CRtpProfile> m_profile;
  uint16_t m_sequence = 0;
  uint32_t m_ssrc = 0;
};

}  // namespace vlqnetsink
