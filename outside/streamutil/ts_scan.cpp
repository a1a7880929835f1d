#include "ts_scan.h"

#include <cstring>

#include "mpeg_stream_types.h"

namespace velksplit {

namespace {

using velkbits::kTsPacketSize;
using velkbits::kTsSyncByte;

// The section the pointer field leads to and the bytes of the payload from
// it on; null when its header does not fit. The tables are read as far as
// they hold together, their CRC and syntax bit not checked.
const uint8_t* Section(const uint8_t* payload, size_t n, size_t* avail) {
  if (n < 1) return nullptr;
  const size_t at = velkbits::PsiSectionOffset(payload);
  if (at + 3 > n) return nullptr;
  *avail = n - at;
  return payload + at;
}

constexpr unsigned kLenient = velkbits::kPsiAnySyntax | velkbits::kPsiPartialLoop;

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
    size_t take = kTsPacketSize - m_carryLen < size ? kTsPacketSize - m_carryLen : size;
    memcpy(m_carry + m_carryLen, data, take);
    m_carryLen += take;
    pos = take;
    if (m_carryLen < kTsPacketSize) return;
    if (m_carry[0] == kTsSyncByte) Packet(m_carry, 0, false, keyOffsets);
    m_carryLen = 0;
  }
  for (;;) {
    pos = velkbits::FindTsSyncByte(data, size, pos);  // out of sync: the next packet start
    if (pos >= size) break;
    if (size - pos < kTsPacketSize) {
      m_carryLen = size - pos;
      memcpy(m_carry, data + pos, m_carryLen);
      return;
    }
    if (m_first == SIZE_MAX) m_first = pos;
    Packet(data + pos, pos, true, keyOffsets);
    pos += kTsPacketSize;
  }
}

void TsKeyScanner::Packet(const uint8_t* p, size_t offset, bool reportable, std::vector<size_t>* keyOffsets) {
  const int pid = velkbits::TsPid(p);
  size_t n = 0;
  const uint8_t* payload = velkbits::TsPayload(p, &n);
  if (!payload || !velkbits::TsUnitStart(p)) return;
  velkbits::PesStart pes;
  if (pid == velkbits::kTsPatPid) {
    ReadPat(payload, n);
  } else if (pid == m_pmtPid) {
    ReadPmt(payload, n);
  } else if (pid == m_videoPid && velkbits::ReadPesStart(payload, n, &pes) && pes.header_size) {
    const size_t es = pes.header_size;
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
  size_t avail = 0;
  const uint8_t* s = Section(payload, n, &avail);
  velkbits::PatTable pat;
  if (!s || !velkbits::ReadPat(s, avail, &pat, kLenient) || pat.programs.empty()) return;
  m_pmtPid = pat.programs.front().pmt_pid;
}

void TsKeyScanner::ReadPmt(const uint8_t* payload, size_t n) {
  size_t avail = 0;
  const uint8_t* s = Section(payload, n, &avail);
  velkbits::PmtTable pmt;
  if (!s || !velkbits::ReadPmt(s, avail, &pmt, kLenient)) return;
  for (const velkbits::PmtStream& st : pmt.streams) {
    if (st.stream_type == velkbits::kStreamTypeH264 || st.stream_type == velkbits::kStreamTypeHevc) {
      m_videoPid = st.pid;
      m_codec = st.stream_type == velkbits::kStreamTypeHevc ? VideoCodec::HEVC : VideoCodec::H264;
      return;
    }
  }
}

namespace {

// Bytes still to come of the unit a packet with the start flag begins: a PES
// (-1 when its length is open) or a section; 0 for anything else.
int32_t UnitLeft(const uint8_t* payload, size_t n) {
  size_t total = 0;
  size_t have = n;
  velkbits::PesStart pes;
  if (velkbits::ReadPesStart(payload, n, &pes)) {
    if (pes.packet_length == 0) return -1;
    total = 6 + pes.packet_length;
  } else {
    const size_t at = velkbits::PsiSectionOffset(payload);
    if (at >= n) return -1;             // the section begins in a later packet
    if (payload[at] == 0xFF) return 0;  // stuffing
    if (at + 3 > n) return -1;
    total = velkbits::PsiSectionSize(payload + at);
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
  for (int pid = 0; pid < velkbits::kTsPidCount; ++pid) {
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
  const int pid = velkbits::TsPid(p);
  size_t n = 0;
  const uint8_t* payload = velkbits::TsPayload(p, &n);
  if (!payload) return;
  if (velkbits::TsUnitStart(p)) {
    m_left[pid] = UnitLeft(payload, n);
  } else if (m_left[pid] > 0) {
    m_left[pid] = size_t(m_left[pid]) > n ? int32_t(m_left[pid] - int32_t(n)) : 0;
  }
}

bool TsCutRouter::Route(const uint8_t* p) {
  const int pid = velkbits::TsPid(p);
  if (!m_held[pid]) return false;
  size_t n = 0;
  if (velkbits::TsUnitStart(p)) {  // the PID begins its next unit here
    Unhold(pid);
    return false;
  }
  if (!velkbits::TsPayload(p, &n)) return false;
  if (m_left[pid] == 0) Unhold(pid);  // this packet ends the unit
  return true;
}

bool TsCutRouter::Feed(const uint8_t* data, size_t size, const Sink& out) {
  size_t pos = 0;
  if (m_carryLen) {
    const size_t take = kTsPacketSize - m_carryLen < size ? kTsPacketSize - m_carryLen : size;
    memcpy(m_carry + m_carryLen, data, take);
    m_carryLen += take;
    pos = take;
    if (!m_carryDeferred && take && !out(data, take, m_carryEarlier)) return false;
    if (m_carryLen < kTsPacketSize) return true;
    m_carryLen = 0;
    Track(m_carry);
    if (m_carryDeferred) {
      m_carryDeferred = false;
      if (!out(m_carry, kTsPacketSize, Route(m_carry))) return false;
    }
    if (m_holdPending) Hold();
  }
  // Runs of whole packets bound for one file go out together.
  size_t run = pos;
  bool runEarlier = false;
  auto flush = [&](size_t end) { return end == run || out(data + run, end - run, runEarlier); };
  while (pos < size) {
    // Bytes out of sync go to the next file.
    size_t next = velkbits::FindTsSyncByte(data, size, pos);
    bool earlier = false;
    if (next == pos) {
      if (size - pos < kTsPacketSize) {
        if (!flush(pos)) return false;
        m_carryLen = size - pos;
        memcpy(m_carry, data + pos, m_carryLen);
        m_carryDeferred = m_cut;
        m_carryEarlier = false;
        return m_cut || out(data + pos, m_carryLen, false);
      }
      Track(data + pos);
      earlier = m_cut && Route(data + pos);
      next = pos + kTsPacketSize;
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
