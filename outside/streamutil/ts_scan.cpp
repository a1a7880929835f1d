#include "ts_scan.h"

#include <cstring>

namespace velksplit {

namespace {

constexpr size_t kPacket = 188;

// The payload of a packet; null when it has none.
const uint8_t* Payload(const uint8_t* p, size_t* n) {
  const int afc = (p[3] >> 4) & 0x3;
  size_t off = 4;
  if (afc == 2 || afc == 0) return nullptr;
  if (afc == 3) off += 1 + size_t(p[4]);
  if (off >= kPacket) return nullptr;
  *n = kPacket - off;
  return p + off;
}

// The section after the pointer field, with its length checked.
const uint8_t* Section(const uint8_t* payload, size_t n, size_t* len) {
  if (n < 1 || size_t(payload[0]) + 1 + 3 > n) return nullptr;
  const uint8_t* s = payload + 1 + payload[0];
  const size_t avail = n - 1 - payload[0];
  const size_t sectionLength = (size_t(s[1] & 0x0F) << 8) | s[2];
  if (sectionLength + 3 > avail || sectionLength < 9) return nullptr;
  *len = sectionLength + 3;
  return s;
}

}  // namespace

void TsKeyScanner::Reset() {
  m_carryLen = 0;
  m_pmtPid = -1;
  m_videoPid = -1;
}

void TsKeyScanner::Scan(const uint8_t* data, size_t size, std::vector<size_t>* keyOffsets) {
  size_t pos = 0;
  if (m_carryLen) {
    size_t take = kPacket - m_carryLen < size ? kPacket - m_carryLen : size;
    memcpy(m_carry + m_carryLen, data, take);
    m_carryLen += take;
    pos = take;
    if (m_carryLen < kPacket) return;
    if (m_carry[0] == 0x47) Packet(m_carry, 0, false, keyOffsets);
    m_carryLen = 0;
  }
  while (pos < size) {
    if (data[pos] != 0x47) {  // lost sync: look for the next packet start
      ++pos;
      continue;
    }
    if (size - pos < kPacket) {
      m_carryLen = size - pos;
      memcpy(m_carry, data + pos, m_carryLen);
      return;
    }
    Packet(data + pos, pos, true, keyOffsets);
    pos += kPacket;
  }
}

void TsKeyScanner::Packet(const uint8_t* p, size_t offset, bool reportable, std::vector<size_t>* keyOffsets) {
  const bool start = (p[1] & 0x40) != 0;
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  size_t n = 0;
  const uint8_t* payload = Payload(p, &n);
  if (!payload || !start) return;
  if (pid == 0) {
    ReadPat(payload, n);
  } else if (pid == m_pmtPid) {
    ReadPmt(payload, n);
  } else if (pid == m_videoPid && n >= 9 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
    const size_t es = 9 + size_t(payload[8]);
    if (es >= n) return;
    bool key = false;
    ForEachNal(payload + es, n - es, [&](const uint8_t* nal, size_t len) {
      const int t = NalType(m_codec, nal, len);
      if (m_codec == VideoCodec::H264 ? (t == 7 || t == 5) : (t == 32 || t == 33 || (t >= 16 && t <= 23))) key = true;
    });
    if (key && reportable) keyOffsets->push_back(offset);
  }
}

void TsKeyScanner::ReadPat(const uint8_t* payload, size_t n) {
  size_t len = 0;
  const uint8_t* s = Section(payload, n, &len);
  if (!s || s[0] != 0x00) return;
  for (size_t i = 8; i + 4 <= len - 4; i += 4) {
    const int program = (s[i] << 8) | s[i + 1];
    if (program == 0) continue;
    m_pmtPid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
    return;
  }
}

void TsKeyScanner::ReadPmt(const uint8_t* payload, size_t n) {
  size_t len = 0;
  const uint8_t* s = Section(payload, n, &len);
  if (!s || s[0] != 0x02 || len < 12) return;
  size_t i = 12 + ((size_t(s[10] & 0x0F) << 8) | s[11]);
  while (i + 5 <= len - 4) {
    const int type = s[i];
    const int pid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
    const size_t info = (size_t(s[i + 3] & 0x0F) << 8) | s[i + 4];
    if (type == 0x1B || type == 0x24) {
      m_videoPid = pid;
      m_codec = type == 0x24 ? VideoCodec::HEVC : VideoCodec::H264;
      return;
    }
    i += 5 + info;
  }
}

}  // namespace velksplit
