#include "ts_packet.h"

#include <cstring>

#include "bitsaver.h"
#include "pes_time.h"
#include "ts_stream_types.h"

using velkbits::CBitSaver;

namespace vlqtsmux {

namespace {

constexpr uint64_t kWrap33 = uint64_t(1) << 33;

void PutPcr(CBitSaver& w, int64_t base, int ext) {
  const uint64_t b = uint64_t(base) % kWrap33;
  w.PutBits(uint32_t(b >> 1), 32);
  w.PutBits(uint32_t(b & 1), 1);
  w.PutBits(0x3F, 6);
  w.PutBits(uint32_t(ext), 9);
}

uint8_t Reverse(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void FinishSection(uint8_t* out, size_t section_start, size_t end) {
  const uint32_t crc = Crc32Mpeg(out + section_start, end - section_start);
  out[end] = uint8_t(crc >> 24);
  out[end + 1] = uint8_t(crc >> 16);
  out[end + 2] = uint8_t(crc >> 8);
  out[end + 3] = uint8_t(crc);
  std::memset(out + end + 4, 0xFF, 188 - (end + 4));
}

}  // namespace

// ---------------------------------------------------------------------------

int CTSPacketizer::BuildPesHeader(const TsUnit& u, TsDesc* pes) {
  if (u.kind != kVideo && u.kind != kAudio1 && u.kind != kAudio2) return 1;
  const TsStreamType* type = FindStreamType(MediaOf(u.kind), m_type);
  pes->stream_id = type ? type->stream_id : u.kind == kVideo ? kVideoStreamId : kAudioStreamId;
  if (u.pts <= 0) {
    pes->pts_dts_flags = 0;
    pes->hdr_len = 0;
  } else if (u.dts <= 0 || u.pts <= u.dts) {
    pes->pts_dts_flags = 2;
    pes->hdr_len = 5;
  } else {
    pes->pts_dts_flags = 3;
    pes->hdr_len = 10;
  }
  pes->pts = u.pts;
  pes->dts = u.dts;
  const int payload = int(u.data.size());
  pes->pes_len = payload < 65501 ? payload + pes->hdr_len + 3 : 0;
  pes->pes_stuffing = 0;
  pes->pes_header_bytes = pes->hdr_len + 9;
  pes->unit_payload = payload;
  return 0;
}

CTtxTSPacketizer::CTtxTSPacketizer(int pid) : CTSPacketizer(pid, TeletextStreamType().stream_type) {}

int CTtxTSPacketizer::BuildPesHeader(const TsUnit& u, TsDesc* pes) {
  if (u.kind != kTeletext) return 1;
  pes->stream_id = TeletextStreamType().stream_id;
  pes->pts_dts_flags = 2;
  pes->pts = u.pts;
  pes->dts = u.dts;
  pes->hdr_len = 36;
  pes->pes_stuffing = 31;
  pes->pes_len = int(u.data.size()) + 39;
  pes->pes_header_bytes = 45;
  pes->unit_payload = int(u.data.size());
  return 0;
}

int CTSPacketizer::Packetize(const std::shared_ptr<TsUnit>& unit, DescQueue* q, bool pcr) {
  if (!unit || !IsStreamKind(unit->kind)) return 1;
  TsDesc pes;
  if (BuildPesHeader(*unit, &pes)) return 1;
  return SplitPes(pes, unit, q, pcr);
}

int CTSPacketizer::SplitPes(const TsDesc& pes, const std::shared_ptr<TsUnit>& unit, DescQueue* q, bool pcr) {
  const int total = pes.pes_header_bytes + pes.unit_payload;
  if (total <= 0) return 1;
  const int n = (total + 183) / 184;
  const int64_t step = unit->duration / n;
  int64_t t = unit->dts;
  int a = total;
  int data_off = 0;
  for (bool first = true; a > 0; first = false) {
    TsDesc d;
    if (first) d = pes;
    d.kind = kEs;
    d.pid = m_pid;
    m_cc = (m_cc + 1) & 15;
    d.cc = m_cc;
    d.pusi = first;
    int room;
    if (first && pcr) {
      d.afc = 3;
      d.pcr = true;
      d.want_pcr = true;
      if (a >= 176) {
        d.af_len = 7;
        d.stuffing = 0;
        room = 176;
      } else {
        d.af_len = 183 - a;
        d.stuffing = 176 - a;
        room = a;
      }
    } else if (a > 183) {
      d.afc = 1;
      d.af_len = 0;
      room = 184;
    } else {
      d.afc = 3;
      d.af_len = 183 - a;
      d.stuffing = d.af_len > 0 ? 182 - a : 0;
      room = a;
    }
    int payload = room;
    if (first) payload -= pes.pes_header_bytes;
    if (payload < 0) payload = 0;
    d.unit = unit;
    d.payload_off = data_off;
    d.payload_len = payload;
    d.time = t;
    data_off += payload;
    a -= room;
    t += step;
    q->push_back(std::move(d));
  }
  return 0;
}

// ---------------------------------------------------------------------------

bool WritePacket(const TsDesc& d, uint8_t* out, size_t room) {
  if (room < 188) return false;
  CBitSaver w(out, 188);
  w.PutBits(0x47, 8);
  w.PutBits(0, 1);
  w.PutBits(d.pusi ? 1 : 0, 1);
  w.PutBits(0, 1);
  w.PutBits(uint32_t(d.pid), 13);
  w.PutBits(0, 2);
  w.PutBits(uint32_t(d.afc), 2);
  w.PutBits(uint32_t(d.cc), 4);
  if (d.afc == 2 || d.afc == 3) {
    w.PutBits(uint32_t(d.af_len), 8);
    if (d.af_len > 0) {
      w.PutBits(d.pcr ? 0x10 : 0x00, 8);
      if (d.pcr) PutPcr(w, d.pcr_base, d.pcr_ext);
      for (int i = 0; i < d.stuffing; ++i) w.PutBits(0xFF, 8);
    }
  }
  if (d.kind == kEs && d.pusi) {
    w.PutBits(0x000001, 24);
    w.PutBits(uint32_t(d.stream_id), 8);
    w.PutBits(uint32_t(d.pes_len), 16);
    const bool aligned = d.pes_len != 0 && (d.pes_len + 6) % 184 == 0;
    w.PutBits(aligned ? 0x85 : 0x81, 8);
    w.PutBits(uint32_t(d.pts_dts_flags) << 6, 8);
    w.PutBits(uint32_t(d.hdr_len), 8);
    if (d.pts_dts_flags & 2) velkbits::PutPesTimeStamp(w, d.pts_dts_flags == 3 ? 3 : 2, d.pts);
    if (d.pts_dts_flags == 3) velkbits::PutPesTimeStamp(w, 1, d.dts);
    for (int i = 0; i < d.pes_stuffing; ++i) w.PutBits(0xFF, 8);
  }
  w.FlushBits();
  size_t n = w.GetLength();
  if (d.kind == kEs && d.unit && d.payload_len > 0) {
    const size_t len = std::min<size_t>(size_t(d.payload_len), 188 - n);
    std::memcpy(out + n, d.unit->data.data() + d.payload_off, len);
    n += len;
  }
  if (n < 188) std::memset(out + n, 0xFF, 188 - n);
  return true;
}

void WriteNullPacket(uint8_t* out) {
  out[0] = 0x47;
  out[1] = 0x1F;
  out[2] = 0xFF;
  out[3] = 0x10;
  std::memset(out + 4, 0xFF, 184);
}

void CProgramTables::WritePat(uint8_t* out) {
  m_patCc = (m_patCc + 1) & 15;
  CBitSaver w(out, 188);
  w.PutBits(0x47, 8);
  w.PutBits(0x40, 8);  // payload_unit_start_indicator, PID 0
  w.PutBits(0x00, 8);
  w.PutBits(0x10 | uint32_t(m_patCc), 8);
  w.PutBits(0, 8);  // pointer_field
  w.PutBits(0x00, 8);
  w.PutBits(0xB0, 8);
  w.PutBits(13 + 4, 8);
  w.PutBits(0x0001, 16);
  w.PutBits(0xC1, 8);
  w.PutBits(0, 8);
  w.PutBits(0, 8);
  w.PutBits(0, 16);
  w.PutBits(0xE01F, 16);
  w.PutBits(1, 16);
  w.PutBits(0xE000 | uint32_t(m_pmtPid), 16);
  w.FlushBits();
  FinishSection(out, 5, w.GetLength());
}

void CProgramTables::WritePmt(uint8_t* out) {
  m_pmtCc = (m_pmtCc + 1) & 15;
  size_t desc = 0;
  for (const PmtEntry& e : m_entries) desc += e.descriptors.size();
  const size_t section_length = 13 + 5 * m_entries.size() + desc;
  CBitSaver w(out, 188);
  w.PutBits(0x47, 8);
  w.PutBits(0x40 | (uint32_t(m_pmtPid) >> 8), 8);
  w.PutBits(uint32_t(m_pmtPid) & 0xFF, 8);
  w.PutBits(0x10 | uint32_t(m_pmtCc), 8);
  w.PutBits(0, 8);
  w.PutBits(0x02, 8);
  w.PutBits(0xB0, 8);
  w.PutBits(uint32_t(section_length), 8);
  w.PutBits(1, 16);  // program_number
  w.PutBits(0xC1, 8);
  w.PutBits(0, 8);
  w.PutBits(0, 8);
  w.PutBits(0xE000 | uint32_t(m_pcrPid), 16);
  w.PutBits(0xF000, 16);
  for (const PmtEntry& e : m_entries) {
    w.PutBits(uint32_t(e.stream_type), 8);
    w.PutBits(0xE000 | uint32_t(e.pid), 16);
    w.PutBits(0xF000 | uint32_t(e.descriptors.size()), 16);
    for (uint8_t b : e.descriptors) w.PutBits(b, 8);
  }
  w.FlushBits();
  FinishSection(out, 5, w.GetLength());
}

std::vector<uint8_t> BuildTeletextPayload(const uint8_t* vbi, size_t len) {
  std::vector<uint8_t> out;
  if (len < 860) return out;
  out.reserve(875);
  out.push_back(0x10);
  for (int line = 3; line < 20; ++line) {
    const uint8_t* src = vbi + size_t(line) * 43;
    out.push_back(0x02);
    out.push_back(0x2C);
    out.push_back(0xE0);
    out.push_back(0xE4);
    for (int i = 0; i < 42; ++i) out.push_back(Reverse(src[i]));
  }
  for (int k = 0; k < 2; ++k) {
    out.push_back(0x02);
    out.push_back(0x2C);
    out.insert(out.end(), 44, 0xFF);
  }
  return out;
}

}  // namespace vlqtsmux
