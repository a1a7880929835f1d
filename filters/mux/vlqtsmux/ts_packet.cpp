/*
 * Turns elementary-stream units into 188-byte transport packets in two stages. A packetizer first
 * cuts a unit into descriptors on a DescQueue, which point into the unit's bytes instead of
 * copying them; WritePacket later renders one descriptor into a buffer. Sizes are settled in the
 * first stage, so the writer relies on adaptation field, PES header and payload adding up to the
 * packet. Continuity counters live in the packetizer and the program tables, so packets must be
 * written in the order they were made.
 */
#include "ts_packet.h"

#include <algorithm>
#include <cstring>

#include "bitsaver.h"
#include "mpeg_ts.h"
#include "ts_stream_types.h"

using velkbits::CBitSaver;
using velkbits::kTsPacketSize;

namespace vlqtsmux {

namespace {

// Swaps nibbles, then bit pairs, then single bits, so 0x01 goes through 0x10 and 0x40 to 0x80.
uint8_t Reverse(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

// ---------------------------------------------------------------------------

int CTSPacketizer::BuildPesHeader(const TsUnit& u, TsDesc* pes) {
  if (u.kind != kVideo && u.kind != kAudio1 && u.kind != kAudio2) return 1;
  const TsStreamType* type = FindStreamType(MediaOf(u.kind), m_type);
  pes->stream_id = type ? type->stream_id : u.kind == kVideo ? kVideoStreamId : kAudioStreamId;
  // A time of zero or below counts as absent. The DTS is stored only when it is earlier than the
  // PTS; each timestamp takes 5 header bytes.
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
  // The length counts what follows its own field: 3 fixed bytes, the timestamps and the payload.
  // It has 16 bits, so payloads from 65501 bytes up get 0, the standard's value for an unspecified
  // length.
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
  // 5 bytes of PTS plus 31 of stuffing make 36, and the 9 fixed bytes bring the header to 45. With
  // the 875 bytes from BuildTeletextPayload that is 920, exactly five payloads of 184.
  pes->hdr_len = 36;
  pes->pes_stuffing = 31;
  pes->pes_len = int(u.data.size()) + 39;
  pes->pes_header_bytes = 45;
  pes->unit_payload = int(u.data.size());
  return 0;
}

// Makes packets for one unit at a time, going on to the next only if a unit is refused. The queue
// is empty on entry, so the inner loop discards nothing but the refused unit's packets.
void DescQueue::Fill() {
  while (!m_size && !m_waiting.empty()) {
    std::shared_ptr<TsUnit> unit = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (!m_packetizer || m_packetizer->Packetize(unit, this, m_pcr)) {
      while (m_size) pop_front();
    }
  }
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
  // Rounded up to whole packets, to spread the unit's duration over their scheduled times starting
  // at its DTS.
  const int n = (total + 183) / 184;
  const int64_t step = unit->duration / n;
  int64_t t = unit->dts;
  int a = total;
  int data_off = 0;
  static const TsDesc kPlain;
  for (bool first = true; a > 0; first = false) {
    // Slots come from reused blocks, so later packets copy a default descriptor to clear stale
    // fields. Just the first carries the PES header values.
    TsDesc& d = q->emplace_back(first ? pes : kPlain);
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
      // The PCR costs 8 of the 184 bytes: length, flags and the 6-byte field. A shorter unit is
      // padded up: with a = 10, af_len is 173 and stuffing 166, and 4 + 1 + 173 + 10 = 188.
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
      // The flags byte takes one byte of the field, hence 182 for stuffing: a = 100 gives af_len
      // 83 and stuffing 82. At a = 183 the length byte alone fills the gap, so af_len is 0 and no
      // flags follow.
      d.af_len = 183 - a;
      d.stuffing = d.af_len > 0 ? 182 - a : 0;
      room = a;
    }
    int payload = room;
    if (first) payload -= pes.pes_header_bytes;
    if (payload < 0) payload = 0;
    d.es = unit.get();
    // True on the last pass alone; this reference keeps the bytes alive for the raw `es` pointers
    // of the earlier packets.
    if (a - room <= 0) d.unit = unit;
    d.payload_off = data_off;
    d.payload_len = payload;
    d.time = t;
    data_off += payload;
    a -= room;
    t += step;
  }
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

// The header and adaptation field of a packet without a PES header, byte
// by byte as the bit writer puts them; 0 when they would not fit.
size_t WritePlainHead(const TsDesc& d, uint8_t* out) {
  velkbits::WriteTsHeader(out, uint16_t(d.pid), d.pusi, uint8_t(d.afc), uint8_t(d.cc));
  size_t n = velkbits::kTsHeaderSize;
  if (d.afc != velkbits::kTsAdaptationOnly && d.afc != velkbits::kTsAdaptationAndPayload) return n;
  out[n++] = uint8_t(d.af_len);
  if (d.af_len <= 0) return n;
  out[n++] = d.pcr ? velkbits::kTsFlagPcr : 0x00;
  if (d.pcr) {
    // The 33-bit base spans four bytes and the top bit of the fifth; 0x7E sets the six reserved
    // bits between it and the 9-bit extension.
    const uint64_t b = uint64_t(d.pcr_base) % uint64_t(velkbits::kTimeStampWrap);
    const uint32_t ext = uint32_t(d.pcr_ext);
    out[n] = uint8_t(b >> 25);
    out[n + 1] = uint8_t(b >> 17);
    out[n + 2] = uint8_t(b >> 9);
    out[n + 3] = uint8_t(b >> 1);
    out[n + 4] = uint8_t((b & 1) << 7 | 0x7E | ((ext >> 8) & 1));
    out[n + 5] = uint8_t(ext);
    n += 6;
  }
  if (d.stuffing > 0) {
    if (size_t(d.stuffing) > kTsPacketSize - n) return 0;
    std::memset(out + n, 0xFF, size_t(d.stuffing));
    n += size_t(d.stuffing);
  }
  return n;
}

}  // namespace

bool WritePacket(const TsDesc& d, uint8_t* out, size_t room) {
  if (room < kTsPacketSize) return false;
  const bool pes_header = d.kind == kEs && d.pusi;
  // Zero means that the bit writer must build the head from the first byte, either because a PES
  // header follows or because the stuffing did not fit.
  size_t n = pes_header ? 0 : WritePlainHead(d, out);
  if (!n) {
    CBitSaver w(out, kTsPacketSize);
    velkbits::PutTsHeader(w, uint16_t(d.pid), d.pusi, uint8_t(d.afc), uint8_t(d.cc));
    if (d.afc == velkbits::kTsAdaptationOnly || d.afc == velkbits::kTsAdaptationAndPayload) {
      w.PutBits(uint32_t(d.af_len), 8);
      if (d.af_len > 0) {
        w.PutBits(d.pcr ? velkbits::kTsFlagPcr : 0x00, 8);
        if (d.pcr) velkbits::PutPcrField(w, d.pcr_base, d.pcr_ext);
        for (int i = 0; i < d.stuffing; ++i) w.PutBits(0xFF, 8);
      }
    }
    if (pes_header) {
      velkbits::PesHeaderFields pes;
      pes.stream_id = uint8_t(d.stream_id);
      pes.packet_length = uint32_t(d.pes_len);
      // data_alignment when the PES ends exactly on a packet boundary.
      const bool aligned = d.pes_len != 0 && (size_t(d.pes_len) + 6) % velkbits::kTsPayloadSize == 0;
      // A full teletext PES has length 914; adding the 6 bytes before the counted part gives 920,
      // a multiple of 184, so it counts as aligned.
      pes.flags = aligned ? 0x85 : 0x81;
      pes.has_pts = (d.pts_dts_flags & 2) != 0;
      pes.has_dts = d.pts_dts_flags == 3;
      pes.pts = d.pts;
      pes.dts = d.dts;
      pes.stuffing = d.pes_stuffing > 0 ? size_t(d.pes_stuffing) : 0;
      velkbits::PutPesHeader(w, pes);
    }
    w.FlushBits();
    n = w.GetLength();
  }
  if (d.kind == kEs && d.es && d.payload_len > 0) {
    // The clamp keeps the copy inside the packet even if a descriptor's sizes do not add up.
    const size_t len = std::min<size_t>(size_t(d.payload_len), kTsPacketSize - n);
    std::memcpy(out + n, d.es->data.data() + d.payload_off, len);
    n += len;
  }
  velkbits::StuffTsPacket(out, n);
  return true;
}

void WriteNullPacket(uint8_t* out) { velkbits::WriteTsNullPacket(out, 0); }

void CProgramTables::WritePat(uint8_t* out) {
  m_patCc = (m_patCc + 1) & 15;
  const size_t start = velkbits::WritePsiPacketHead(out, velkbits::kTsPatPid, uint8_t(m_patCc));
  CBitSaver w(out + start, kTsPacketSize - start);
  w.PutBits(velkbits::kTableIdPat, 8);
  w.PutBits(0xB0, 8);
  // Counts 5 bytes of fixed fields, two 4-byte program entries and the 4-byte CRC, which is not
  // among the bits put here.
  w.PutBits(13 + 4, 8);
  w.PutBits(0x0001, 16);
  w.PutBits(0xC1, 8);
  w.PutBits(0, 8);
  w.PutBits(0, 8);
  // Program number 0 announces the network PID, here 0x1F under three reserved bits; program 1
  // then points to the PMT.
  w.PutBits(0, 16);
  w.PutBits(0xE01F, 16);
  w.PutBits(1, 16);
  w.PutBits(0xE000 | uint32_t(m_pmtPid), 16);
  w.FlushBits();
  velkbits::FinishPsiPacket(out, start, start + w.GetLength());
}

void CProgramTables::WritePmt(uint8_t* out) {
  m_pmtCc = (m_pmtCc + 1) & 15;
  size_t desc = 0;
  for (const PmtEntry& e : m_entries) desc += e.descriptors.size();
  // 13 is 9 fixed bytes plus the CRC, and each stream adds 5 and its descriptors: three streams
  // without descriptors give 28. The length is written in 8 bits and the section gets a single
  // packet, so the entries must stay small enough for both.
  const size_t section_length = 13 + 5 * m_entries.size() + desc;
  const size_t start = velkbits::WritePsiPacketHead(out, uint16_t(m_pmtPid), uint8_t(m_pmtCc));
  CBitSaver w(out + start, kTsPacketSize - start);
  w.PutBits(velkbits::kTableIdPmt, 8);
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
  velkbits::FinishPsiPacket(out, start, start + w.GetLength());
}

std::vector<uint8_t> BuildTeletextPayload(const uint8_t* vbi, size_t len) {
  std::vector<uint8_t> out;
  // 860 bytes are 20 lines of 43. Shorter input yields an empty vector, which the caller has to
  // expect.
  if (len < 860) return out;
  out.reserve(875);
  out.push_back(0x10);
  for (int line = 3; line < 20; ++line) {
    const uint8_t* src = vbi + size_t(line) * 43;
    out.push_back(0x02);
    // 0x2C is 44, the bytes left in this data unit: the two below and 42 of line data,
    // bit-reversed.
    out.push_back(0x2C);
    out.push_back(0xE0);
    out.push_back(0xE4);
    for (int i = 0; i < 42; ++i) out.push_back(Reverse(src[i]));
  }
  // Two filler units of 46 bytes bring 1 + 17 * 46 = 783 up to the 875 that the teletext PES
  // header is sized for.
  for (int k = 0; k < 2; ++k) {
    out.push_back(0x02);
    out.push_back(0x2C);
    out.insert(out.end(), 44, 0xFF);
  }
  return out;
}

}  // namespace vlqtsmux
