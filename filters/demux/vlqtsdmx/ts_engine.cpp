// Chunk reader, packet splitter, PID table and the unit assembly.
#include "ts_engine.h"

#include <algorithm>
#include <cstring>

namespace vlqtsdmx {

// ---------------------------------------------------------------------------
// TsChunkReader

TsChunkReader::TsChunkReader() : m_window(kChunkSize) {}

// Keeps the rule the other methods count on: the window holds file bytes m_filePos - m_end up to
// m_filePos. `offset` is therefore the file position right after the kept bytes. A failed read
// leaves the window empty, kept bytes included.
bool TsChunkReader::Fill(int64_t offset, size_t keep) {
  // `keep` bytes from the cursor move to the start; the rest is read.
  if (keep && m_cursor) memmove(m_window.data(), m_window.data() + m_cursor, keep);
  m_cursor = 0;
  m_end = keep;
  m_filePos = offset;
  const int64_t left = m_total - offset;
  // Past the end of the file `left` is negative and is raised to 0, so nothing is read and the
  // call still succeeds.
  const size_t want = size_t(std::min<int64_t>(std::max<int64_t>(left, 0), int64_t(kChunkSize - keep)));
  if (want && !m_source->Read(offset, uint32_t(want), m_window.data() + keep)) {
    m_end = 0;
    return false;
  }
  m_end = keep + want;
  m_filePos = offset + int64_t(want);
  return true;
}

bool TsChunkReader::Attach(ByteSource* source) {
  m_source = source;
  m_total = source ? source->Length() : -1;
  // A null source counts as length -1 and fails here. An empty file attaches, because Fill has
  // nothing to read.
  if (m_total < 0 || !Fill(0, 0)) {
    m_source = nullptr;
    m_total = 0;
    return false;
  }
  return true;
}

void TsChunkReader::Detach() {
  m_source = nullptr;
  m_cursor = m_end = 0;
  m_total = m_filePos = 0;
}

bool TsChunkReader::Seek(int64_t position) {
  if (!m_source || position < 0 || position > m_total) return false;
  // Position 0 is taken as 1, so both mean file offset 0. The highest position, the total, lands
  // on the last byte and not behind it.
  if (position < 1) position = 1;
  const int64_t offset = position - 1;
  const int64_t windowStart = m_filePos - int64_t(m_end);
  // A target inside the window only moves the cursor, with no read. The next Pull tops the window
  // up if less than a chunk is left.
  if (offset >= windowStart && offset < m_filePos) {
    m_cursor = size_t(offset - windowStart);
    return true;
  }
  return Fill(offset, 0);
}

bool TsChunkReader::Pull(const uint8_t** data, size_t* size) {
  if (!m_source) return false;
  size_t left = m_end - m_cursor;
  // After a seek into the window the chunk would be short, so the rest moves to the front and is
  // filled up. With the cursor at 0x1F000, 0x1000 bytes are kept and up to 0x1F000 are read behind
  // them.
  if (left < kChunkSize && m_filePos < m_total) {
    if (!Fill(m_filePos, left)) return false;
    left = m_end;
  }
  if (left == 0) return false;
  const size_t n = std::min(left, kChunkSize);
  *data = m_window.data() + m_cursor;
  *size = n;
  // The caller gets a pointer into m_window, which holds good only until the next Pull or Seek
  // refills it.
  m_cursor += n;
  return true;
}

// ---------------------------------------------------------------------------
// PacketSplitter

namespace {

// Sync-byte pairs `size` apart, scanned as the splitter does.
int Hits(const uint8_t* p, size_t n, size_t size) {
  int hits = 0;
  size_t i = 0;
  while (i + size < n) {
    if (p[i] == 0x47 && p[i + size] == 0x47) {
      if (++hits >= 20) return hits;
      // A hit jumps a whole packet, so hits follow one packet grid; a miss moves one byte to look
      // for a new start.
      i += size;
    } else {
      ++i;
    }
  }
  return hits;
}

}  // namespace

int DetectPacketSize(const uint8_t* p, size_t n) {
  for (size_t size : {size_t(188), size_t(204)}) {
    const int hits = Hits(p, n, size);
    // Twenty pairs settle the size for any buffer, while one of at most 20400 bytes passes with
    // two. 188 is tried first and wins if both sizes would pass.
    if (hits >= 20 || (n <= 20400 && hits >= 2)) return int(size);
  }
  return 0;
}

void PacketSplitter::Reset(bool full) {
  m_work.clear();
  m_count = 0;
  // The packet size normally outlives a reset, so parsing after a seek needs no new detection.
  if (full) m_size = 0;
}

bool PacketSplitter::Detect() {
  if (m_size) return true;
  // Two pairs of the larger size need sync bytes at 0, 204 and 408, which takes 409 bytes.
  if (m_work.size() < 409) return false;
  m_size = DetectPacketSize(m_work.data(), m_work.size());
  return m_size != 0;
}

size_t PacketSplitter::Split(const uint8_t* data, size_t size, bool at_end) {
  m_count = 0;
  if (data && size) m_work.insert(m_work.end(), data, data + size);
  if (!Detect()) {
    // Too little to tell yet: keep it unless it can tell nothing.
    if (m_work.size() >= 409 || at_end) m_work.clear();
    return 0;
  }
  const size_t ps = size_t(m_size);
  const size_t n = m_work.size();
  // Room for every packet the buffer could hold, so the copies below need no bounds check.
  m_packets.resize((n / ps + 1) * ps);
  const uint8_t* w = m_work.data();
  size_t cur = 0;
  // A packet is cut only when the sync byte after it is in the buffer too, so the last one waits
  // for the next chunk. An aligned chunk of 131072 bytes gives 697 packets of 188, and 36 bytes
  // stay in m_work.
  while (n - cur > ps) {
    if (w[cur] == 0x47 && w[cur + ps] == 0x47) {
      memcpy(m_packets.data() + m_count * ps, w + cur, ps);
      ++m_count;
      cur += ps;
    } else {
      // Out of step: move on byte by byte until two sync bytes stand one packet apart again.
      ++cur;
    }
  }
  // No following sync byte can come at the end, so exactly one packet's worth of bytes is accepted
  // on its own sync byte.
  if (at_end && n - cur == ps && w[cur] == 0x47) {
    memcpy(m_packets.data() + m_count * ps, w + cur, ps);
    ++m_count;
    cur += ps;
  }
  m_work.erase(m_work.begin(), m_work.begin() + ptrdiff_t(cur));
  if (at_end) m_work.clear();
  return m_count;
}

// ---------------------------------------------------------------------------
// PidMapTable

bool PidMapTable::Add(uint32_t pid, int content) {
  for (auto& e : m_entries) {
    if (e.pid == pid && e.content == content) {
      ++e.refs;
      return true;
    }
  }
  // A full table refuses new pairs only; a pair already present was counted above.
  if (m_entries.size() >= kMaxEntries) return false;
  m_entries.push_back({pid, content, 1});
  return true;
}

bool PidMapTable::Release(uint32_t pid, int content) {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].pid == pid && m_entries[i].content == content) {
      // The pair stays mapped until as many releases as adds have come in.
      if (--m_entries[i].refs == 0) m_entries.erase(m_entries.begin() + ptrdiff_t(i));
      return true;
    }
  }
  return false;
}

int PidMapTable::ContentsOf(uint32_t pid, int out[4]) const {
  int n = 0;
  for (const auto& e : m_entries) {
    if (e.pid != pid) continue;
    bool seen = false;
    for (int i = 0; i < n; ++i) seen = seen || out[i] == e.content;
    if (!seen && n < 4) out[n++] = e.content;
  }
  return n;
}

// ---------------------------------------------------------------------------
// TsDemuxEngine

void TsDemuxEngine::ResetParsing() {
  // The detected packet size and the PID map survive; only state tied to the position in the
  // stream goes.
  m_splitter.Reset(false);
  m_pes.clear();
  m_sections.clear();
  m_sectionList.clear();
  m_record.Clear();
  m_pcrBase = 0;
  m_pcrSeen = false;
}

void TsDemuxEngine::DiscardPid(uint32_t pid) {
  m_pes.erase(std::remove_if(m_pes.begin(), m_pes.end(), [&](const PesSlot& s) { return s.pid == pid; }),
              m_pes.end());
  m_sections.erase(
      std::remove_if(m_sections.begin(), m_sections.end(), [&](const SectionSlot& s) { return s.pid == pid; }),
      m_sections.end());
}

void TsDemuxEngine::Deliver(int content) {
  if (!m_record.Empty() && m_sink) m_sink->OnRecord(m_record, content);
  m_record.Clear();
}

void TsDemuxEngine::DemuxChunk(const uint8_t* chunk, size_t size, bool first, bool at_end) {
  if (first) ResetParsing();
  const size_t count = m_splitter.Split(chunk, size, at_end);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = m_splitter.Packet(i);
    const uint32_t pid = uint32_t(((p[1] & 0x1F) << 8) | p[2]);
    int contents[4];
    const int n = m_map.ContentsOf(pid, contents);
    // Content types are served from the last mapped to the first, each with its own dispatch of
    // the same packet.
    for (int k = n - 1; k >= 0; --k) {
      const int unit = DispatchPacket(p, contents[k]);
      // DispatchPacket runs for mapped PIDs only, so a PCR on an unmapped PID is not noticed.
      if (m_pcrRead) m_pcrSeen = true;
      if (unit == kUnitSections) {
        for (auto& sec : m_sectionList) {
          m_record.data.swap(sec);
          m_record.pid = pid;
          Deliver(contents[k]);
        }
        // SplitSections reports sections whenever this list is not empty, so leftovers would go
        // out again with a later packet.
        m_sectionList.clear();
      } else if (unit != kUnitNone) {
        Deliver(contents[k]);
      }
    }
  }
}

void TsDemuxEngine::Flush() {
  int contents[4];
  for (auto& s : m_pes) {
    // AssemblePes sends a PES out when the next one starts, so the last PES of each PID is still
    // waiting here.
    if (s.buf.empty() || s.lost) continue;
    if (EmitPes(&s) == kUnitPes) {
      const int n = m_map.ContentsOf(s.pid, contents);
      for (int k = 0; k < n; ++k) {
        if (contents[k] != kContentEs) continue;
        if (m_sink) m_sink->OnRecord(m_record, kContentEs);
      }
    }
    m_record.Clear();
    s.buf.clear();
  }
}

int TsDemuxEngine::DispatchPacket(const uint8_t* p, int content) {
  m_pcrRead = false;
  const uint32_t pid = uint32_t(((p[1] & 0x1F) << 8) | p[2]);
  // Drops packets without the sync byte, with the transport error bit set, or with nonzero
  // scrambling bits (the top two bits of byte 3).
  if (p[0] != 0x47 || (p[1] & 0x80) || p[3] >= 64) return kUnitNone;
  // 1 means payload only, 2 adaptation field only, 3 both; 0 is reserved.
  const int afc = (p[3] >> 4) & 3;
  if (afc == 0) return kUnitNone;
  size_t payload = 4;
  bool disc = false;
  auto readPcr = [&](size_t length) {
    // A PCR needs 7 bytes of adaptation field: the flags byte and six PCR bytes. Only the 33-bit
    // base is kept, not the 27 MHz extension.
    if (length >= 7 && (p[5] & 0x10)) {
      m_pcrBase = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) | (uint64_t(p[9]) << 1) |
                  (p[10] >> 7);
      m_pcrRead = true;
    }
  };
  if (afc == 2) {
    const size_t length = p[4];
    if (length >= 7 && length <= 183) readPcr(length);
  } else if (afc == 3) {
    const size_t length = p[4];
    // With 182 the payload starts at byte 187 and is one byte long, so the assemblers below get at
    // least one byte.
    if (length > 182) return kUnitNone;
    payload = 4 + length + 1;
    readPcr(length);
    // With a length of 0 there is no flags byte, and p[5] already belongs to the payload.
    disc = length != 0 && (p[5] & 0x80);
  }
  if ((pid >= 2 && pid <= 15) || pid == 0x1FFF) return kUnitNone;
  // Whole packets go out as they are, adaptation-only ones too.
  if (content == kContentPacket) {
    // For 204-byte packets the 16 trailing bytes are left out.
    m_record.data.assign(p, p + 188);
    m_record.pid = pid;
    return kUnitPacket;
  }
  if (afc == 2) return kUnitNone;
  switch (content) {
    case kContentEs:
      return AssemblePes(p, p + payload, 188 - payload, disc);
    case kContentPsi:
      return AssembleSections(p, p + payload, 188 - payload, disc);
    case kContentPayload:
      m_record.data.assign(p + 4, p + 188);
      m_record.pid = pid;
      return kUnitPayload;
    default:
      return kUnitNone;
  }
}

TsDemuxEngine::PesSlot* TsDemuxEngine::PesSlotOf(uint32_t pid) {
  for (auto& s : m_pes) {
    if (s.pid == pid) return &s;
  }
  // Slots are freed only by DiscardPid or ResetParsing; until then packets of an eleventh PID are
  // ignored.
  if (m_pes.size() >= kPesSlots) return nullptr;
  m_pes.emplace_back();
  m_pes.back().pid = pid;
  m_pes.back().buf.reserve(kPesBuffer);
  return &m_pes.back();
}

void TsDemuxEngine::StartPes(PesSlot* s, const uint8_t* payload, size_t size, uint8_t cc, bool fragment) {
  s->buf.assign(payload, payload + size);
  s->cc = cc;
  s->fragment = fragment;
  s->disc_count = 0;
}

int TsDemuxEngine::AssemblePes(const uint8_t* p, const uint8_t* payload, size_t size, bool disc) {
  const uint32_t pid = uint32_t(((p[1] & 0x1F) << 8) | p[2]);
  PesSlot* s = PesSlotOf(pid);
  if (!s) return kUnitNone;
  const bool start = (p[1] & 0x40) != 0;
  const uint8_t cc = p[3] & 0x0F;
  auto lose = [&]() {
    s->buf.clear();
    s->cc = 0;
    s->fragment = false;
    s->lost = true;
    s->disc_count = 0;
  };
  // A unit start closes the PES before it, which is what gets emitted here; the new one is only
  // begun. If the previous PES was lost, the mark waits for the next PES with a full header that
  // EmitPes parses.
  if (start) {
    int result = kUnitNone;
    if (!s->buf.empty()) {
      result = EmitPes(s);
    } else if (s->lost) {
      s->lost = false;
      s->mark_pending = true;
    }
    StartPes(s, payload, size, cc, false);
    return result;
  }
  // Without a start seen, or after a loss, continuation packets are skipped until the next unit
  // start.
  if (s->buf.empty() || s->lost) return kUnitNone;
  if (disc) {
    if (++s->disc_count >= 3) {
      lose();
      return kUnitNone;
    }
    if (s->buf.size() + size >= kPesBuffer) {
      const int result = EmitPes(s);
      StartPes(s, payload, size, cc, true);
      return result;
    }
    s->buf.insert(s->buf.end(), payload, payload + size);
    s->cc = cc;
    ++s->disc_count;
    return kUnitNone;
  }
  // The same counter again is a repeated packet, whose payload is already in the buffer.
  if (cc == s->cc) return kUnitNone;
  // The counter wraps at 16, so 0 follows 15. Any other jump means missing packets, and the whole
  // PES is dropped.
  if (cc != ((s->cc + 1) & 0x0F)) {
    lose();
    return kUnitNone;
  }
  s->disc_count = 0;
  // An oversized PES goes out in pieces. With 184-byte payloads, 178 packets make 32752 bytes and
  // the next would pass 32768, so it opens a new piece, marked as a fragment because it has no PES
  // header.
  if (s->buf.size() + size > kPesBuffer) {
    const int result = EmitPes(s);
    StartPes(s, payload, size, cc, true);
    return result;
  }
  s->buf.insert(s->buf.end(), payload, payload + size);
  s->cc = cc;
  return kUnitNone;
}

int TsDemuxEngine::EmitPes(PesSlot* s) {
  m_record.Clear();
  const std::vector<uint8_t>& b = s->buf;
  const size_t n = b.size();
  m_record.pid = s->pid;
  // A later piece of a split PES has no header to parse, so its bytes go out raw and without a
  // time.
  if (s->fragment) {
    m_record.data.assign(b.begin(), b.end());
    return kUnitPes;
  }
  if (n < 6 || b[0] != 0 || b[1] != 0 || b[2] != 1) return kUnitNone;
  const uint8_t sid = b[3];
  m_record.stream_id = sid;
  const size_t length = (size_t(b[4]) << 8) | b[5];
  if (sid == 0x00 || sid == 0xBE) return kUnitNone;
  // These stream ids have no optional header, so their data begins right after the 6-byte start
  // and must state a length.
  if (sid == 0xBC || sid == 0xBF || sid == 0xF0 || sid == 0xF1 || sid == 0xF2 || sid == 0xF8 || sid == 0xFF) {
    if (length == 0 || length > kMaxUnit) return kUnitNone;
    const size_t end = std::min(n, 6 + length);
    m_record.data.assign(b.begin() + 6, b.begin() + ptrdiff_t(end));
    return m_record.Empty() ? kUnitNone : kUnitPes;
  }
  if (n < 9) return kUnitNone;
  // Byte 8 gives the size of the optional fields that follow the 9 fixed bytes.
  const size_t header = 9 + size_t(b[8]);
  if (header > n) return kUnitNone;
  if (b[7] & 0x80) {
    if (header < 14) return kUnitNone;
    const uint8_t* t = b.data() + 9;
    // Wrong prefix or marker bits reject the whole PES, not just its time.
    if (((t[0] & 0xF1) != 0x21 && (t[0] & 0xF1) != 0x31) || !(t[2] & 1) || !(t[4] & 1)) return kUnitNone;
    // Joins 3, 15 and 15 bits around the marker bits. Bytes 21 00 05 BF 21 give 65536 + 24448 + 16
    // = 90000 ticks, which becomes 10000000, or one second.
    const uint64_t pts = (uint64_t(t[0] & 0x0E) << 29) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] & 0xFE) << 14) |
                         (uint64_t(t[3]) << 7) | (t[4] >> 1);
    m_record.pts = Ticks90ToTime(pts);
    m_record.pts_valid = true;
  }
  if (s->mark_pending) {
    m_record.loss_mark = true;
    s->mark_pending = false;
  }
  // A stated length bounds the payload; the assembled bytes always do.
  size_t end = n;
  // A length of 0 states no limit, so everything assembled up to the next unit start is payload.
  if (length && 6 + length < end) end = 6 + length;
  if (end <= header) {
    m_record.Clear();
    return kUnitNone;
  }
  m_record.data.assign(b.begin() + ptrdiff_t(header), b.begin() + ptrdiff_t(end));
  return kUnitPes;
}

TsDemuxEngine::SectionSlot* TsDemuxEngine::SectionSlotOf(uint32_t pid) {
  for (auto& s : m_sections) {
    if (s.pid == pid) return &s;
  }
  if (m_sections.size() >= kSectionSlots) return nullptr;
  m_sections.emplace_back();
  m_sections.back().pid = pid;
  return &m_sections.back();
}

int TsDemuxEngine::AssembleSections(const uint8_t* p, const uint8_t* payload, size_t size, bool disc) {
  const uint32_t pid = uint32_t(((p[1] & 0x1F) << 8) | p[2]);
  SectionSlot* s = SectionSlotOf(pid);
  if (!s || size == 0) return kUnitNone;
  const bool start = (p[1] & 0x40) != 0;
  const uint8_t cc = p[3] & 0x0F;
  auto reset = [&]() {
    s->buf.clear();
    s->cc = 0;
    s->overflow = false;
  };
  if (start) {
    // The pointer field counts the bytes that still belong to the previous section; the new
    // section starts behind them.
    const size_t pointer = payload[0];
    if (pointer > 182) return kUnitNone;
    int result = kUnitNone;
    if (!s->buf.empty()) {
      const size_t tail = std::min(pointer, size - 1);
      if (s->buf.size() + tail <= kSectionBuffer) s->buf.insert(s->buf.end(), payload + 1, payload + 1 + tail);
      // The old section must be completed and split off before the buffer is overwritten with the
      // new one. Both results collect in m_sectionList.
      result = SplitSections(s, true);
      if (result == kUnitOverflow) return result;
    }
    if (pointer + 1 > size) {
      reset();
      return result;
    }
    s->buf.assign(payload + 1 + pointer, payload + size);
    s->cc = cc;
    const int more = SplitSections(s, false);
    return more != kUnitNone ? more : result;
  }
  if (s->buf.empty()) return kUnitNone;
  if (s->buf.size() + size > kSectionBuffer) {
    s->overflow = true;
    const int result = SplitSections(s, false);
    s->buf.assign(payload, payload + size);
    s->cc = cc;
    return result;
  }
  // The discontinuity flag allows a counter jump. Otherwise a repeat is ignored and a gap drops
  // the open section.
  if (!disc) {
    if (cc == s->cc) return kUnitNone;
    if (cc != ((s->cc + 1) & 0x0F)) {
      reset();
      return kUnitNone;
    }
  }
  s->buf.insert(s->buf.end(), payload, payload + size);
  s->cc = cc;
  return SplitSections(s, false);
}

int TsDemuxEngine::SplitSections(SectionSlot* s, bool flush) {
  std::vector<uint8_t>& b = s->buf;
  if (s->overflow) {
    m_record.Clear();
    m_record.data.assign(b.begin(), b.begin() + ptrdiff_t(std::min(b.size(), kMaxUnit)));
    m_record.pid = s->pid;
    b.clear();
    s->cc = 0;
    s->overflow = false;
    return kUnitOverflow;
  }
  auto add = [&](const uint8_t* d, size_t n) {
    // Sections over the size or count limit are dropped silently, and the loop still steps over
    // them.
    if (n <= kMaxSection && m_sectionList.size() < kMaxSections) m_sectionList.emplace_back(d, d + n);
  };
  size_t pos = 0;
  const size_t n = b.size();
  while (true) {
    // A table id of 0xFF is stuffing, so nothing after it in the buffer is looked at.
    if (pos >= n || b[pos] == 0xFF) {
      b.clear();
      break;
    }
    const size_t left = n - pos;
    // The length field is not complete yet; the bytes wait at the front of the buffer for the next
    // packet.
    if (left < 3) {
      if (flush) {
        b.clear();
      } else {
        b.erase(b.begin(), b.begin() + ptrdiff_t(pos));
      }
      break;
    }
    // The 12-bit length counts the bytes after itself: B0 0D in bytes 1 and 2 gives 3 + 13 = 16 in
    // all.
    const size_t len = 3 + ((size_t(b[pos + 1] & 0x0F) << 8) | b[pos + 2]);
    if (len <= left) {
      add(b.data() + pos, len);
      pos += len;
      continue;
    }
    // On a flush no more bytes will come, so the remainder goes out shorter than its stated
    // length. Otherwise it moves to the front and waits.
    if (flush) {
      add(b.data() + pos, left);
      b.clear();
    } else {
      b.erase(b.begin(), b.begin() + ptrdiff_t(pos));
    }
    break;
  }
  return m_sectionList.empty() ? kUnitNone : kUnitSections;
}

}  // namespace vlqtsdmx
