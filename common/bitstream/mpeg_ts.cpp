/*
 * Writes and reads MPEG transport stream packets, PSI sections and PES packets. On the reading
 * side CTsPacketSync cuts a byte stream into packets, ReadTsPacket parses one into a view of its
 * bytes, and the section and PES assemblers join payloads until a unit is complete and hand it to
 * a callback. ReadPat and ReadPmt then decode whole sections. The assemblers look at neither PID
 * nor continuity counter, so each must be fed the packets of one PID in order. Callbacks get
 * pointers into buffers that are reused or freed afterwards, so they must copy what they keep.
 */
#include "mpeg_ts.h"

#include <algorithm>
#include <cstring>

#include "bitsaver.h"
#include "crc32_mpeg.h"
#include "pes_time.h"

namespace velkbits {

// ---------------------------------------------------------------------------
// Headers, stuffing, the PCR.

void WriteTsHeader(uint8_t* dst, uint16_t pid, bool unit_start, uint8_t afc, uint8_t cc) {
  dst[0] = kTsSyncByte;
  // The PID has 13 bits, the upper five here: PID 0x0100 with unit_start gives the bytes 0x41
  // 0x00.
  dst[1] = uint8_t((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  dst[2] = uint8_t(pid);
  dst[3] = uint8_t(((afc & 3) << 4) | (cc & 0x0F));
}

// Must give the same four bytes as WriteTsHeader, here through a bit writer.
void PutTsHeader(CBitSaver& w, uint16_t pid, bool unit_start, uint8_t afc, uint8_t cc) {
  w.PutBits(kTsSyncByte, 8);
  w.PutBits(0, 1);  // transport_error_indicator
  w.PutBits(unit_start ? 1 : 0, 1);
  w.PutBits(0, 1);  // transport_priority
  w.PutBits(pid & 0x1FFFu, 13);
  w.PutBits(0, 2);  // not scrambled
  w.PutBits(afc & 3u, 2);
  w.PutBits(cc & 15u, 4);
}

void StuffTsPacket(uint8_t* packet, size_t from) {
  // The test also keeps the unsigned subtraction from wrapping when the packet is already full.
  if (from < kTsPacketSize) std::memset(packet + from, 0xFF, kTsPacketSize - from);
}

void WriteTsNullPacket(uint8_t* dst, uint8_t cc) {
  WriteTsHeader(dst, kTsNullPid, false, kTsPayloadOnly, cc);
  StuffTsPacket(dst, kTsHeaderSize);
}

size_t WriteTsAdaptationField(uint8_t* dst, size_t length, uint8_t flags, bool with_pcr, int64_t pcr) {
  dst[0] = uint8_t(length);
  // The length does not count its own byte, so a field of length 0 is a single byte without flags.
  if (!length) return 1;
  // A PCR needs the flags byte and six more, so a shorter field goes out without it.
  with_pcr = with_pcr && length >= 7;
  dst[1] = uint8_t(flags | (with_pcr ? kTsFlagPcr : 0));
  size_t at = 2;
  if (with_pcr) {
    WritePcrField(dst + 2, pcr);
    at = 8;
  }
  // Fills the rest of the field: length 10 with a PCR ends at dst[10], and bytes 8 to 10 become
  // 0xFF.
  if (length + 1 > at) std::memset(dst + at, 0xFF, length + 1 - at);
  return 1 + length;
}

void WritePcrField(uint8_t* dst, int64_t pcr) {
  int64_t base = pcr / kPcrPerTick;
  int64_t ext = pcr - base * kPcrPerTick;
  // Division truncates toward zero, so a negative pcr leaves a negative remainder. With 300 steps
  // per tick, -1 becomes base -1 and extension 299; the byte casts below then keep the base modulo
  // 2^33.
  if (ext < 0) {
    ext += kPcrPerTick;
    base -= 1;
  }
  const uint64_t b = uint64_t(base);
  dst[0] = uint8_t(b >> 25);
  dst[1] = uint8_t(b >> 17);
  dst[2] = uint8_t(b >> 9);
  dst[3] = uint8_t(b >> 1);
  // Holds the lowest base bit, six reserved bits set to one, and the top bit of the nine-bit
  // extension.
  dst[4] = uint8_t(((b & 1) << 7) | 0x7E | ((uint64_t(ext) >> 8) & 1));
  dst[5] = uint8_t(ext);
}

void PutPcrField(CBitSaver& w, int64_t base, int ext) {
  // Takes base and extension already split, unlike WritePcrField. A negative base wraps correctly
  // here because the modulus is a power of two.
  const uint64_t b = uint64_t(base) % uint64_t(kTimeStampWrap);
  w.PutBits(uint32_t(b >> 1), 32);
  w.PutBits(uint32_t(b & 1), 1);
  w.PutBits(0x3F, 6);
  w.PutBits(uint32_t(ext), 9);
}

int64_t ReadPcrField(const uint8_t* p) {
  const int64_t base = (int64_t(p[0]) << 25) | (int64_t(p[1]) << 17) | (int64_t(p[2]) << 9) | (int64_t(p[3]) << 1) |
                       (p[4] >> 7);
  const int64_t ext = (int64_t(p[4] & 1) << 8) | p[5];
  return base * kPcrPerTick + ext;
}

// ---------------------------------------------------------------------------
// Reading packets.

bool ReadTsPacket(const uint8_t* p, TsPacket* out) {
  // No size is passed, so p must point to a whole packet of kTsPacketSize bytes.
  if (p[0] != kTsSyncByte) return false;
  TsPacket t;
  t.data = p;
  t.error = (p[1] & 0x80) != 0;
  t.unit_start = (p[1] & 0x40) != 0;
  t.priority = (p[1] & 0x20) != 0;
  t.pid = TsPid(p);
  t.scrambling = uint8_t(p[3] >> 6);
  t.afc = TsAdaptationControl(p);
  t.continuity = TsContinuity(p);
  if (t.afc == 0) return false;  // reserved
  size_t offset = kTsHeaderSize;
  if (t.afc & 2) {
    const size_t af_len = p[4];
    // With a payload the field leaves at least one byte of it.
    if (af_len > (t.afc == kTsAdaptationAndPayload ? 182u : 183u)) return false;
    t.adaptation_length = af_len;
    if (af_len > 0) {
      t.discontinuity = (p[5] & kTsFlagDiscontinuity) != 0;
      t.random_access = (p[5] & kTsFlagRandomAccess) != 0;
      // The PCR flag is ignored when the field is too short to hold the six bytes.
      if ((p[5] & kTsFlagPcr) && af_len >= 7) {
        t.has_pcr = true;
        t.pcr = ReadPcrField(p + 6);
      }
    }
    // Four header bytes, the length byte and the field: af_len 0 puts the payload at offset 5.
    offset = 5 + af_len;
  }
  if (t.afc & 1) {
    t.has_payload = true;
    t.payload = p + offset;
    t.payload_size = kTsPacketSize - offset;
  }
  *out = t;
  return true;
}

const uint8_t* TsPayload(const uint8_t* p, size_t* size) {
  TsPacket t;
  // The null result covers a malformed packet as well as one without payload; *size is not set in
  // either case.
  if (!ReadTsPacket(p, &t) || !t.has_payload) return nullptr;
  *size = t.payload_size;
  return t.payload;
}

size_t FindTsSyncByte(const uint8_t* p, size_t size, size_t from) {
  if (from >= size) return size;
  const void* at = std::memchr(p + from, kTsSyncByte, size - from);
  return at ? size_t(static_cast<const uint8_t*>(at) - p) : size;
}

size_t CTsPacketSync::Scan(const uint8_t* buf, size_t size, bool final, const Sink& sink) {
  size_t i = 0;
  while (size - i >= kTsPacketSize) {
    // A missing sync byte drops the lock, and the search goes on byte by byte, counting each one
    // passed over.
    if (buf[i] != kTsSyncByte) {
      locked_ = false;
      i++;
      skipped_++;
      continue;
    }
    if (!locked_) {
      // While unlocked, a sync value may be plain payload data, so a second one a packet later
      // must confirm it. Once locked, each packet needs just its own. With `final` set, a last
      // lone packet is accepted unconfirmed.
      if (size - i >= 2 * kTsPacketSize) {
        if (buf[i + kTsPacketSize] != kTsSyncByte) {
          i++;
          skipped_++;
          continue;
        }
      } else if (!final) {
        break;  // wait for the next packet to confirm this one
      }
      locked_ = true;
    }
    sink(buf + i);
    i += kTsPacketSize;
  }
  return i;
}

void CTsPacketSync::Feed(const uint8_t* data, size_t size, const Sink& sink) {
  if (!size) return;
  // With nothing carried over, the piece is scanned in place and only its unused tail is copied.
  if (carry_.empty()) {
    size_t used = Scan(data, size, false, sink);
    carry_.assign(data + used, data + size);
    return;
  }
  // The tail of the last piece (under two packets) goes in front.
  std::vector<uint8_t> joined;
  joined.reserve(carry_.size() + size);
  joined.insert(joined.end(), carry_.begin(), carry_.end());
  joined.insert(joined.end(), data, data + size);
  size_t used = Scan(joined.data(), joined.size(), false, sink);
  carry_.assign(joined.begin() + long(used), joined.end());
}

void CTsPacketSync::Finish(const Sink& sink) {
  // Bytes too few for a packet count as skipped. The lock and the count outlive this call, so
  // Reset is needed before an unrelated stream.
  size_t used = Scan(carry_.data(), carry_.size(), true, sink);
  skipped_ += carry_.size() - used;
  carry_.clear();
}

void CTsPacketSync::Reset() {
  carry_.clear();
  locked_ = false;
  skipped_ = 0;
}

// ---------------------------------------------------------------------------
// PSI sections.

size_t WritePsiPacketHead(uint8_t* dst, uint16_t pid, uint8_t cc) {
  WriteTsHeader(dst, pid, true, kTsPayloadOnly, cc);
  dst[4] = 0;  // pointer_field
  return 5;
}

size_t AppendPsiCrc(uint8_t* sec, size_t size) {
  const uint32_t crc = Crc32Mpeg(sec, size);
  // Stored high byte first, so that the CRC over the section and these four bytes comes to 0,
  // which is what the assembler tests. The buffer needs four bytes of room past `size`.
  sec[size] = uint8_t(crc >> 24);
  sec[size + 1] = uint8_t(crc >> 16);
  sec[size + 2] = uint8_t(crc >> 8);
  sec[size + 3] = uint8_t(crc);
  return size + 4;
}

void FinishPsiPacket(uint8_t* packet, size_t section_start, size_t end) {
  // `end` counts from the packet's start, the returned size from the section's: a section from 5
  // to 17 gets its CRC at 17 to 20 and stuffing from 21. The section's length field must already
  // include the CRC, since the CRC covers it.
  StuffTsPacket(packet, section_start + AppendPsiCrc(packet + section_start, end - section_start));
}

bool ReadPsiLongHeader(const uint8_t* sec, size_t size, uint8_t table_id, PsiLongHeader* out, unsigned rules) {
  // Twelve bytes are the eight of the long header and the four of the CRC. The CRC itself is not
  // checked here.
  if (size < 12 || sec[0] != table_id || (!(sec[1] & 0x80) && !(rules & kPsiAnySyntax))) return false;
  const size_t total = PsiSectionSize(sec);
  if (total > size || total < 12) return false;
  PsiLongHeader h;
  h.table_id = sec[0];
  h.id = uint16_t((sec[3] << 8) | sec[4]);
  h.version = (sec[5] >> 1) & 0x1F;
  h.current = (sec[5] & 0x01) != 0;
  h.section_number = sec[6];
  h.last_section_number = sec[7];
  h.size = total;
  // The table body runs from byte 8 up to here, just before the CRC.
  h.body_end = total - 4;
  *out = h;
  return true;
}

size_t CPsiSectionAssembler::Append(const uint8_t* d, size_t n, const Emit& emit, Result* r) {
  size_t used = 0;
  // The section's size is known only from its first three bytes, which may be split between
  // packets, so they are gathered first.
  if (buf_.size() < 3) {
    size_t take = std::min(n, 3 - buf_.size());
    buf_.insert(buf_.end(), d, d + take);
    used = take;
    if (buf_.size() < 3) return used;
    total_ = PsiSectionSize(buf_.data());
    if (total_ > kPsiMaxSectionSize) {
      r->damaged++;
      Damage();
      return n;  // the rest of this packet cannot be trusted
    }
  }
  // Takes no more than the section still lacks; the caller gets the count used and goes on with
  // the next section from there.
  size_t take = std::min(n - used, total_ - buf_.size());
  buf_.insert(buf_.end(), d + used, d + used + take);
  used += take;
  if (buf_.size() == total_) {
    const bool syntax = (buf_[1] & 0x80) != 0;
    // Only sections with the syntax bit are held to a CRC; the others are passed on unchecked.
    if (syntax && (total_ < 12 || Crc32Mpeg(buf_.data(), total_) != 0)) {
      r->crc_errors++;
    } else {
      emit(buf_.data(), total_);
    }
    buf_.clear();
    total_ = 0;
  }
  return used;
}

CPsiSectionAssembler::Result CPsiSectionAssembler::Push(const TsPacket& pkt, const Emit& emit) {
  Result r;
  if (!pkt.has_payload || !pkt.payload_size) return r;
  const uint8_t* d = pkt.payload;
  size_t n = pkt.payload_size;
  if (!pkt.unit_start) {
    // With nothing in progress the packet is ignored, as a section can be joined only at a unit
    // start.
    if (!buf_.empty()) Append(d, n, emit, &r);  // the rest is stuffing
    return r;
  }
  // The pointer field counts the bytes that still belong to the previous section; the first new
  // section starts after them.
  const size_t pointer = d[0];
  d++;
  n--;
  if (pointer > n) {
    r.damaged++;
    Damage();
    return r;
  }
  if (!buf_.empty()) {
    // The bytes before the pointer must finish the section in progress.
    size_t used = Append(d, pointer, emit, &r);
    // Fails if the old section ended before the pointer or is still incomplete at it. An oversized
    // section, already counted in Append, reports all bytes used and leaves the buffer empty, so
    // it is not counted twice.
    if (used != pointer || !buf_.empty()) {
      r.damaged++;
      Damage();
    }
  }
  d += pointer;
  n -= pointer;
  while (n > 0) {
    // One packet may hold several sections. 0xFF means stuffing only where a table id is due;
    // inside a section it is ordinary data.
    if (buf_.empty() && d[0] == 0xFF) break;  // stuffing
    size_t used = Append(d, n, emit, &r);
    d += used;
    n -= used;
  }
  return r;
}

void CPsiSectionAssembler::Damage() {
  buf_.clear();
  total_ = 0;
}

void CPsiSectionAssembler::Reset() { Damage(); }

bool ReadPat(const uint8_t* sec, size_t size, PatTable* out, unsigned rules) {
  PsiLongHeader h;
  if (!ReadPsiLongHeader(sec, size, kTableIdPat, &h, rules)) return false;
  PatTable t;
  t.ts_id = h.id;
  t.version = h.version;
  t.current = h.current;
  // Entries take four bytes each. Leftover bytes make the table invalid unless kPsiPartialLoop is
  // set, when the loop ignores them.
  if ((h.body_end - 8) % 4 && !(rules & kPsiPartialLoop)) return false;
  for (size_t i = 8; i + 4 <= h.body_end; i += 4) {
    PatProgram p;
    p.program_number = uint16_t((sec[i] << 8) | sec[i + 1]);
    p.pmt_pid = uint16_t(((sec[i + 2] & 0x1F) << 8) | sec[i + 3]);
    // Program number 0 does not name a program; its PID is that of the network table.
    if (p.program_number != 0) {
      t.programs.push_back(p);
    } else {
      t.network_pid = p.pmt_pid;
    }
  }
  *out = std::move(t);
  return true;
}

bool ReadPmt(const uint8_t* sec, size_t size, PmtTable* out, unsigned rules) {
  PsiLongHeader h;
  if (!ReadPsiLongHeader(sec, size, kTableIdPmt, &h, rules)) return false;
  const bool partial = (rules & kPsiPartialLoop) != 0;
  const size_t end = h.body_end;
  PmtTable t;
  t.program_number = h.id;
  t.version = h.version;
  t.current = h.current;
  t.pcr_pid = uint16_t(((sec[8] & 0x1F) << 8) | sec[9]);
  const size_t info_len = (size_t(sec[10] & 0x0F) << 8) | sec[11];
  size_t i = 12 + info_len;
  if (i > end) {
    if (!partial) return false;
    // A 12-byte section has body_end 8, below the fixed fields' end at 12. Without the lower bound
    // the descriptor range would run backwards.
    i = std::max(end, size_t(12));
  }
  t.descriptors.assign(sec + 12, sec + i);
  while (i < end) {
    if (i + 5 > end) {
      if (partial) break;
      return false;
    }
    PmtStream s;
    s.stream_type = sec[i];
    s.pid = uint16_t(((sec[i + 1] & 0x1F) << 8) | sec[i + 2]);
    const size_t es_len = (size_t(sec[i + 3] & 0x0F) << 8) | sec[i + 4];
    size_t next = i + 5 + es_len;
    // Descriptors that run past the body are cut at its end under kPsiPartialLoop, which also ends
    // the loop.
    if (next > end) {
      if (!partial) return false;
      next = end;
    }
    s.descriptors.assign(sec + i + 5, sec + next);
    i = next;
    t.streams.push_back(std::move(s));
  }
  *out = std::move(t);
  return true;
}

// ---------------------------------------------------------------------------
// PES packets.

bool PesHasOptionalHeader(uint8_t id) {
  // These stream ids, such as padding (0xBE) and private stream 2 (0xBF), have their payload right
  // after the first six bytes.
  return !(id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
           id == 0xFF);
}

size_t WritePesHeader(uint8_t* dst, const PesHeaderFields& f) {
  dst[0] = 0;
  dst[1] = 0;
  dst[2] = 1;
  dst[3] = f.stream_id;
  dst[4] = uint8_t(f.packet_length >> 8);
  dst[5] = uint8_t(f.packet_length);
  dst[6] = f.flags;
  // A DTS is written only along with a PTS, as the flag value for a DTS alone is forbidden.
  const bool dts = f.has_pts && f.has_dts;
  dst[7] = uint8_t(f.has_pts ? (dts ? 0xC0 : 0x80) : 0x00);
  dst[8] = uint8_t(f.DataLength());
  size_t pos = 9;
  if (f.has_pts) {
    // The prefix repeats the flags: 2 for a PTS alone, 3 for a PTS with a DTS after it. The DTS
    // itself takes 1.
    WritePesTimeStamp(dst + pos, dts ? 3 : 2, f.pts);
    pos += 5;
  }
  if (dts) {
    WritePesTimeStamp(dst + pos, 1, f.dts);
    pos += 5;
  }
  std::memset(dst + pos, 0xFF, f.stuffing);
  // The payload's offset: both time stamps and two stuffing bytes give 9 + 10 + 2 = 21.
  return pos + f.stuffing;
}

// Must stay in step with WritePesHeader, field for field.
void PutPesHeader(CBitSaver& w, const PesHeaderFields& f) {
  const bool dts = f.has_pts && f.has_dts;
  w.PutBits(0x000001, 24);
  w.PutBits(f.stream_id, 8);
  w.PutBits(f.packet_length & 0xFFFFu, 16);
  w.PutBits(f.flags, 8);
  w.PutBits(f.has_pts ? (dts ? 0xC0 : 0x80) : 0x00, 8);
  w.PutBits(uint32_t(f.DataLength()), 8);
  if (f.has_pts) PutPesTimeStamp(w, dts ? 3 : 2, f.pts);
  if (dts) PutPesTimeStamp(w, 1, f.dts);
  for (size_t i = 0; i < f.stuffing; ++i) w.PutBits(0xFF, 8);
}

bool ReadPesStart(const uint8_t* p, size_t size, PesStart* out) {
  if (size < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  PesStart h;
  h.stream_id = p[3];
  h.packet_length = (size_t(p[4]) << 8) | p[5];
  // These bytes are read whatever the stream id, so the caller must ask PesHasOptionalHeader
  // whether they are header fields. header_size may exceed the bytes at hand.
  if (size >= 9) {
    h.flags = p[7];
    h.header_size = 9 + size_t(p[8]);
  }
  *out = h;
  return true;
}

bool ReadPesPacket(const uint8_t* buf, size_t size, PesPacket* out) {
  if (size < 6 || buf[0] != 0 || buf[1] != 0 || buf[2] != 1) return false;
  PesPacket u;
  u.stream_id = buf[3];
  const size_t length = (size_t(buf[4]) << 8) | buf[5];
  u.packet_length = length;
  size_t end = size;
  // The length counts what follows the first six bytes. Zero means unbounded, and the packet then
  // runs to the end of the buffer; otherwise bytes past it are left out.
  if (length) {
    if (6 + length > size) return false;  // cut short
    end = 6 + length;
  }
  size_t start = 6;
  if (PesHasOptionalHeader(u.stream_id)) {
    if (end < 9 || (buf[6] & 0xC0) != 0x80) return false;
    const uint8_t flags = buf[7];
    const size_t header_len = buf[8];
    if (9 + header_len > end) return false;
    const uint8_t pts_dts = flags >> 6;
    // The value 1 is treated as no time stamp at all.
    if (pts_dts == 2 || pts_dts == 3) {
      if (header_len < 5) return false;
      u.has_pts = true;
      u.pts = ReadPesTimeStamp(buf + 9);
      if (pts_dts == 3) {
        if (header_len < 10) return false;
        u.has_dts = true;
        u.dts = ReadPesTimeStamp(buf + 14);
      }
    }
    start = 9 + header_len;
  }
  u.payload = buf + start;
  u.size = end - start;
  *out = u;
  return true;
}

bool CPesAssembler::Finish(const Emit& emit) {
  // Packets up to the next unit start are ignored from here on.
  active_ = false;
  PesPacket u;
  bool ok = ReadPesPacket(buf_.data(), buf_.size(), &u);
  if (ok) {
    u.random_access = random_access_;
    emit(u);
  }
  // Cleared only after the callback, as the payload it gets points into this buffer.
  buf_.clear();
  expected_ = 0;
  return ok;
}

bool CPesAssembler::Push(const TsPacket& pkt, const Emit& emit) {
  if (!pkt.has_payload) return true;
  bool ok = true;
  if (pkt.unit_start) {
    if (active_ && !buf_.empty()) {
      // An unbounded unit ends here; a bounded one should have ended.
      if (expected_) {
        // A bounded unit that had all its bytes would have been finished already, so this one lost
        // some. The false result tells of the old unit; the new one is still collected.
        buf_.clear();
        ok = false;
      } else {
        ok = Finish(emit);
      }
    }
    active_ = true;
    random_access_ = pkt.random_access;
    buf_.clear();
    expected_ = 0;
  } else if (!active_) {
    return true;  // waiting for a unit start
  }
  buf_.insert(buf_.end(), pkt.payload, pkt.payload + pkt.payload_size);
  if (!expected_ && buf_.size() >= 6) {
    const size_t length = (size_t(buf_[4]) << 8) | buf_[5];
    if (buf_[0] != 0 || buf_[1] != 0 || buf_[2] != 1) {
      Damage();
      return false;
    }
    // A length of 1000 makes the unit complete at 1006 bytes. Zero leaves expected_ at 0, and the
    // next unit start or Flush ends the unit.
    if (length) expected_ = 6 + length;
  }
  // Limits the memory an unbounded unit can take when no new unit start comes.
  if (buf_.size() > kPesMaxSize) {
    Damage();
    return false;
  }
  if (expected_ && buf_.size() >= expected_) {
    // Drops what the last packet carried beyond the unit, which goes out now without waiting for
    // the next start.
    buf_.resize(expected_);
    if (!Finish(emit)) ok = false;
  }
  return ok;
}

void CPesAssembler::Damage() {
  active_ = false;
  buf_.clear();
  expected_ = 0;
}

bool CPesAssembler::Flush(const Emit& emit) {
  if (!active_ || buf_.empty()) {
    Damage();
    return true;
  }
  // Completes an unbounded unit at the end of the stream. A bounded one still short of its length
  // fails in ReadPesPacket and gives false.
  return Finish(emit);
}

void CPesAssembler::Reset() {
  Damage();
  buf_.shrink_to_fit();
}

int64_t CTimeStampClock::Extend(uint64_t pts) {
  pts &= uint64_t(kTimeStampWrap - 1);
  if (!started_) {
    started_ = true;
    first_ = last_ = int64_t(pts);
    return last_;
  }
  // The nearest value to the last one that matches these 33 bits.
  int64_t delta = (int64_t(pts) - (last_ & (kTimeStampWrap - 1))) & (kTimeStampWrap - 1);
  // A step of half the range or more counts as backward. After 2^33 - 10, a stamp of 5 gives delta
  // 15 and 2^33 + 5; after 100, a stamp of 90 gives 2^33 - 10, which becomes -10.
  if (delta >= kTimeStampWrap / 2) delta -= kTimeStampWrap;
  last_ += delta;
  return last_;
}

}  // namespace velkbits
