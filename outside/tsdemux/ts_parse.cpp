#include "ts_parse.h"

#include <algorithm>
#include <cstring>

#include "audio_headers.h"
#include "nal_units.h"
#include "pes_time.h"

namespace velktsdemux {

bool ParsePacket(const uint8_t* p, TsPacket* out) {
  TsPacket t;
  t.data = p;
  t.error = (p[1] & 0x80) != 0;
  t.unit_start = (p[1] & 0x40) != 0;
  t.pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
  t.scrambling = uint8_t(p[3] >> 6);
  const uint8_t afc = (p[3] >> 4) & 3;
  t.continuity = p[3] & 0x0F;
  if (afc == 0) return false;  // reserved
  size_t offset = 4;
  if (afc & 2) {
    const size_t af_len = p[4];
    // With a payload the field leaves at least one byte of it.
    if (af_len > (afc == 3 ? 182u : 183u)) return false;
    if (af_len > 0) {
      t.discontinuity = (p[5] & 0x80) != 0;
      t.random_access = (p[5] & 0x40) != 0;
    }
    offset = 5 + af_len;
  }
  if (afc & 1) {
    t.has_payload = true;
    t.payload = p + offset;
    t.payload_size = kPacketSize - offset;
  }
  *out = t;
  return true;
}

// ---------------------------------------------------------------------------

size_t PacketSync::Scan(const uint8_t* buf, size_t size, bool final, const Sink& sink) {
  size_t i = 0;
  while (size - i >= kPacketSize) {
    if (buf[i] != kSyncByte) {
      locked_ = false;
      i++;
      skipped_++;
      continue;
    }
    if (!locked_) {
      if (size - i >= 2 * kPacketSize) {
        if (buf[i + kPacketSize] != kSyncByte) {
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
    i += kPacketSize;
  }
  return i;
}

void PacketSync::Feed(const uint8_t* data, size_t size, const Sink& sink) {
  if (!size) return;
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

void PacketSync::Finish(const Sink& sink) {
  size_t used = Scan(carry_.data(), carry_.size(), true, sink);
  skipped_ += carry_.size() - used;
  carry_.clear();
}

void PacketSync::Reset() {
  carry_.clear();
  locked_ = false;
  skipped_ = 0;
}

// ---------------------------------------------------------------------------

namespace {

// Stream ids whose PES packets have no optional header.
bool HasNoOptionalHeader(uint8_t id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

}  // namespace

bool ParsePes(const uint8_t* buf, size_t size, PesUnit* out) {
  if (size < 6 || buf[0] != 0 || buf[1] != 0 || buf[2] != 1) return false;
  PesUnit u;
  u.stream_id = buf[3];
  const size_t length = (size_t(buf[4]) << 8) | buf[5];
  size_t end = size;
  if (length) {
    if (6 + length > size) return false;  // cut short
    end = 6 + length;
  }
  size_t start = 6;
  if (!HasNoOptionalHeader(u.stream_id)) {
    if (end < 9 || (buf[6] & 0xC0) != 0x80) return false;
    const uint8_t flags = buf[7];
    const size_t header_len = buf[8];
    if (9 + header_len > end) return false;
    const uint8_t pts_dts = flags >> 6;
    if (pts_dts == 2 || pts_dts == 3) {
      if (header_len < 5) return false;
      u.has_pts = true;
      u.pts = velkbits::ReadPesTimeStamp(buf + 9);
      if (pts_dts == 3) {
        if (header_len < 10) return false;
        u.has_dts = true;
        u.dts = velkbits::ReadPesTimeStamp(buf + 14);
      }
    }
    start = 9 + header_len;
  }
  u.payload = buf + start;
  u.size = end - start;
  *out = u;
  return true;
}

bool PesAssembler::Finish(const Emit& emit) {
  active_ = false;
  PesUnit u;
  bool ok = ParsePes(buf_.data(), buf_.size(), &u);
  if (ok) {
    u.random_access = random_access_;
    emit(u);
  }
  buf_.clear();
  expected_ = 0;
  return ok;
}

bool PesAssembler::Push(const TsPacket& pkt, const Emit& emit) {
  if (!pkt.has_payload) return true;
  bool ok = true;
  if (pkt.unit_start) {
    if (active_ && !buf_.empty()) {
      // An unbounded unit ends here; a bounded one should have ended.
      if (expected_) {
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
    if (length) expected_ = 6 + length;
  }
  if (buf_.size() > kMaxPesSize) {
    Damage();
    return false;
  }
  if (expected_ && buf_.size() >= expected_) {
    buf_.resize(expected_);
    if (!Finish(emit)) ok = false;
  }
  return ok;
}

void PesAssembler::Damage() {
  active_ = false;
  buf_.clear();
  expected_ = 0;
}

bool PesAssembler::Flush(const Emit& emit) {
  if (!active_ || buf_.empty()) {
    Damage();
    return true;
  }
  return Finish(emit);
}

void PesAssembler::Reset() {
  Damage();
  buf_.shrink_to_fit();
}

// ---------------------------------------------------------------------------

size_t SectionAssembler::Append(const uint8_t* d, size_t n, const Emit& emit, Result* r) {
  size_t used = 0;
  if (buf_.size() < 3) {
    size_t take = std::min(n, 3 - buf_.size());
    buf_.insert(buf_.end(), d, d + take);
    used = take;
    if (buf_.size() < 3) return used;
    total_ = 3 + ((size_t(buf_[1] & 0x0F) << 8) | buf_[2]);
    if (total_ > kMaxSectionSize) {
      r->damaged++;
      Damage();
      return n;  // the rest of this packet cannot be trusted
    }
  }
  size_t take = std::min(n - used, total_ - buf_.size());
  buf_.insert(buf_.end(), d + used, d + used + take);
  used += take;
  if (buf_.size() == total_) {
    const bool syntax = (buf_[1] & 0x80) != 0;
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

SectionAssembler::Result SectionAssembler::Push(const TsPacket& pkt, const Emit& emit) {
  Result r;
  if (!pkt.has_payload || !pkt.payload_size) return r;
  const uint8_t* d = pkt.payload;
  size_t n = pkt.payload_size;
  if (!pkt.unit_start) {
    if (!buf_.empty()) Append(d, n, emit, &r);  // the rest is stuffing
    return r;
  }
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
    if (used != pointer || !buf_.empty()) {
      r.damaged++;
      Damage();
    }
  }
  d += pointer;
  n -= pointer;
  while (n > 0) {
    if (buf_.empty() && d[0] == 0xFF) break;  // stuffing
    size_t used = Append(d, n, emit, &r);
    d += used;
    n -= used;
  }
  return r;
}

void SectionAssembler::Damage() {
  buf_.clear();
  total_ = 0;
}

void SectionAssembler::Reset() { Damage(); }

namespace {

// The long-form header shared by both tables: the section's size, checked,
// without the CRC.
bool LongSectionBody(const uint8_t* sec, size_t size, uint8_t table_id, size_t* end) {
  if (size < 12 || sec[0] != table_id || !(sec[1] & 0x80)) return false;
  const size_t total = 3 + ((size_t(sec[1] & 0x0F) << 8) | sec[2]);
  if (total > size || total < 12) return false;
  *end = total - 4;
  return true;
}

}  // namespace

bool ParsePat(const uint8_t* sec, size_t size, PatTable* out) {
  size_t end;
  if (!LongSectionBody(sec, size, 0x00, &end)) return false;
  PatTable t;
  t.ts_id = uint16_t((sec[3] << 8) | sec[4]);
  t.version = (sec[5] >> 1) & 0x1F;
  t.current = (sec[5] & 0x01) != 0;
  if ((end - 8) % 4) return false;
  for (size_t i = 8; i + 4 <= end; i += 4) {
    PatProgram p;
    p.program_number = uint16_t((sec[i] << 8) | sec[i + 1]);
    p.pmt_pid = uint16_t(((sec[i + 2] & 0x1F) << 8) | sec[i + 3]);
    if (p.program_number != 0) t.programs.push_back(p);
  }
  *out = std::move(t);
  return true;
}

bool ParsePmt(const uint8_t* sec, size_t size, PmtTable* out) {
  size_t end;
  if (!LongSectionBody(sec, size, 0x02, &end)) return false;
  PmtTable t;
  t.program_number = uint16_t((sec[3] << 8) | sec[4]);
  t.version = (sec[5] >> 1) & 0x1F;
  t.current = (sec[5] & 0x01) != 0;
  t.pcr_pid = uint16_t(((sec[8] & 0x1F) << 8) | sec[9]);
  const size_t info_len = (size_t(sec[10] & 0x0F) << 8) | sec[11];
  size_t i = 12 + info_len;
  if (i > end) return false;
  while (i < end) {
    if (i + 5 > end) return false;
    PmtStream s;
    s.stream_type = sec[i];
    s.pid = uint16_t(((sec[i + 1] & 0x1F) << 8) | sec[i + 2]);
    const size_t es_len = (size_t(sec[i + 3] & 0x0F) << 8) | sec[i + 4];
    i += 5 + es_len;
    if (i > end) return false;
    t.streams.push_back(s);
  }
  *out = std::move(t);
  return true;
}

// ---------------------------------------------------------------------------

bool ParseAdts(const uint8_t* buf, size_t size, AdtsFrame* out) {
  velkbits::AdtsHeader h;
  if (!velkbits::ReadAdtsHeader(buf, size, &h)) return false;
  if (!h.sample_rate || h.frame_length < h.HeaderSize() || h.frame_length > size) return false;
  out->size = h.frame_length;
  out->sample_rate = h.sample_rate;
  out->samples = 1024u * uint32_t(h.blocks);
  return true;
}

bool H264HasIdr(const uint8_t* buf, size_t size) {
  // Each start code with its header byte after it.
  for (size_t i = 0; size && (i = velkbits::FindStartCode(buf, size - 1, i)) < size - 1; i += 3) {
    if (velkbits::H264NalType(buf[i + 3]) == 5) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

int64_t PtsClock::Extend(uint64_t pts) {
  constexpr int64_t kWrap = int64_t(1) << 33;
  pts &= uint64_t(kWrap - 1);
  if (!started_) {
    started_ = true;
    first_ = last_ = int64_t(pts);
    return last_;
  }
  // The nearest value to the last one that matches these 33 bits.
  int64_t delta = (int64_t(pts) - (last_ & (kWrap - 1))) & (kWrap - 1);
  if (delta >= kWrap / 2) delta -= kWrap;
  last_ += delta;
  return last_;
}

}  // namespace velktsdemux
