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
  m_first = SIZE_MAX;
  m_pmtPid = -1;
  m_videoPid = -1;
}

void TsKeyScanner::Scan(const uint8_t* data, size_t size, std::vector<size_t>* keyOffsets) {
  size_t pos = 0;
  m_first = SIZE_MAX;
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
    if (m_first == SIZE_MAX) m_first = pos;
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

namespace {

// Bytes still to come of the unit a packet with the start flag begins: a PES
// (-1 when its length is open) or a section; 0 for anything else.
int32_t UnitLeft(const uint8_t* payload, size_t n) {
  size_t total = 0;
  size_t have = n;
  if (n >= 6 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
    const size_t length = (size_t(payload[4]) << 8) | payload[5];
    if (length == 0) return -1;
    total = 6 + length;
  } else {
    const size_t at = 1 + size_t(payload[0]);  // behind the pointer field
    if (at >= n) return -1;                   // the section begins in a later packet
    if (payload[at] == 0xFF) return 0;        // stuffing
    if (at + 3 > n) return -1;
    total = 3 + ((size_t(payload[at + 1] & 0x0F) << 8) | payload[at + 2]);
    have = n - at;
  }
  return total > have ? int32_t(total - have) : 0;
}

}  // namespace

void TsCutRouter::Reset() {
  m_carryLen = 0;
  m_carryDeferred = m_carryEarlier = false;
  m_cut = m_holdPending = false;
  memset(m_left, 0, sizeof(m_left));
  memset(m_held, 0, sizeof(m_held));
  m_heldCount = 0;
}

void TsCutRouter::Cut() {
  memset(m_held, 0, sizeof(m_held));
  m_heldCount = 0;
  m_cut = true;
  if (m_carryLen) {
    // The packet under way belongs to the earlier file (one held back by a
    // cut before stays so); what it leaves under way is known once it is whole.
    if (!m_carryDeferred) m_carryEarlier = true;
    m_holdPending = true;
  } else {
    Hold();
  }
}

void TsCutRouter::Hold() {
  m_holdPending = false;
  for (int pid = 0; pid < 8192; ++pid) {
    m_held[pid] = m_left[pid] != 0;
    m_heldCount += m_held[pid];
  }
  if (!m_heldCount) m_cut = false;
}

void TsCutRouter::Unhold(int pid) {
  m_held[pid] = false;
  if (--m_heldCount == 0) m_cut = false;
}

bool TsCutRouter::Release(const Sink& out) {
  if (!m_cut) return true;
  m_cut = m_holdPending = false;
  memset(m_held, 0, sizeof(m_held));
  m_heldCount = 0;
  if (!m_carryLen || !m_carryDeferred) return true;
  m_carryDeferred = m_carryEarlier = false;
  return out(m_carry, m_carryLen, false);
}

void TsCutRouter::Track(const uint8_t* p) {
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  size_t n = 0;
  const uint8_t* payload = Payload(p, &n);
  if (!payload) return;
  if (p[1] & 0x40) {
    m_left[pid] = UnitLeft(payload, n);
  } else if (m_left[pid] > 0) {
    m_left[pid] = size_t(m_left[pid]) > n ? int32_t(m_left[pid] - int32_t(n)) : 0;
  }
}

bool TsCutRouter::Route(const uint8_t* p) {
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  if (!m_held[pid]) return false;
  size_t n = 0;
  if (p[1] & 0x40) {  // the PID begins its next unit here
    Unhold(pid);
    return false;
  }
  if (!Payload(p, &n)) return false;
  if (m_left[pid] == 0) Unhold(pid);  // this packet ends the unit
  return true;
}

bool TsCutRouter::Feed(const uint8_t* data, size_t size, const Sink& out) {
  size_t pos = 0;
  if (m_carryLen) {
    const size_t take = kPacket - m_carryLen < size ? kPacket - m_carryLen : size;
    memcpy(m_carry + m_carryLen, data, take);
    m_carryLen += take;
    pos = take;
    if (!m_carryDeferred && take && !out(data, take, m_carryEarlier)) return false;
    if (m_carryLen < kPacket) return true;
    m_carryLen = 0;
    Track(m_carry);
    if (m_carryDeferred) {
      m_carryDeferred = false;
      if (!out(m_carry, kPacket, Route(m_carry))) return false;
    }
    if (m_holdPending) Hold();
  }
  // Runs of whole packets bound for one file go out together.
  size_t run = pos;
  bool runEarlier = false;
  auto flush = [&](size_t end) { return end == run || out(data + run, end - run, runEarlier); };
  while (pos < size) {
    size_t next = pos + 1;
    bool earlier = false;
    if (data[pos] == 0x47) {
      if (size - pos < kPacket) {
        if (!flush(pos)) return false;
        m_carryLen = size - pos;
        memcpy(m_carry, data + pos, m_carryLen);
        m_carryDeferred = m_cut;
        m_carryEarlier = false;
        return m_cut || out(data + pos, m_carryLen, false);
      }
      Track(data + pos);
      earlier = m_cut && Route(data + pos);
      next = pos + kPacket;
    }
    if (earlier != runEarlier) {
      if (!flush(pos)) return false;
      run = pos;
      runEarlier = earlier;
    }
    pos = next;
  }
  return flush(size);
}

}  // namespace velksplit
