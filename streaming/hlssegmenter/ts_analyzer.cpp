/*
 * Turns blocks of transport-stream bytes into callbacks in stream order. Push finds the packets
 * and ReadPacket routes them by PID: a PAT updates the map of programs, a PMT replaces one
 * program's streams, and a PES start on a registered stream PID yields its times and picture
 * class. Packets of a stream are passed over until a PAT and then a PMT have registered its PID.
 * One pending PES, kept across Push calls, serves pictures whose class needs later packets. The
 * PAT and PMT generators write from the same program records.
 */
#include "ts_analyzer.h"

#include <algorithm>
#include <cstring>

#include "crc32_mpeg.h"
#include "mpeg_stream_types.h"
#include "mpeg_ts.h"
#include "nal_units.h"
#include "pes_time.h"

namespace VelkHlsSegmenter {
namespace {

using namespace velkbits;

// How far the picture class of a video PES is looked for past its first
// packet: bytes of the stream walked, and payload bytes of the PES kept.
constexpr int64_t kPendingWalkLimit = 128 * kTsPacketSize;
constexpr size_t kPendingPayloadLimit = 8192;
// A PMT section longer than this is not collected across packets.
constexpr int kSectionLengthLimit = 1022;

// The tables are taken without their syntax bit; PAT entries as far as
// they fit.
constexpr unsigned kPatRules = kPsiAnySyntax | kPsiPartialLoop;
constexpr unsigned kPmtRules = kPsiAnySyntax;

// Calls f(offset, size) for each descriptor of a loop that fits in it.
template <typename F>
void ForEachDescriptor(const std::vector<uint8_t>& loop, F f) {
  // The step is the two header bytes plus the length byte, so an empty descriptor still advances.
  // With a length of 4 at offset 0, the next tag is read at offset 6.
  for (size_t i = 0; i + 2 <= loop.size(); i += 2 + loop[i + 1]) f(loop[i]);
}

bool IsAudioType(uint8_t type) {
  return type == kStreamTypeMpeg1Audio || type == kStreamTypeMpeg2Audio || type == kStreamTypeAacAdts ||
         type == kStreamTypeAacLatm;
}

// Unsigned exp-Golomb values of a de-emulated slice header.
class GolombReader {
 public:
  GolombReader(const uint8_t* p, size_t size) : m_p(p), m_bits(size * 8) {}
  // False when the bits run out.
  bool Ue(uint32_t* v) {
    // Counts the zero bits before the first 1, then reads as many bits after it. For 00101, zeros
    // is 2, the suffix 01 is 1, and the result is (4 - 1) + 1 = 4.
    int zeros = 0;
    for (;;) {
      if (m_pos >= m_bits) return false;
      if (Bit()) break;
      // With at most 31 zeros the largest result is 2^32 - 2, which still fits the 32-bit output.
      if (++zeros > 31) return false;
    }
    uint64_t value = 0;
    for (int i = 0; i < zeros; ++i) {
      if (m_pos >= m_bits) return false;
      value = (value << 1) | Bit();
    }
    *v = uint32_t((uint64_t(1) << zeros) - 1 + value);
    return true;
  }

 private:
  // Does no bounds check of its own; Ue compares m_pos with m_bits before each call.
  int Bit() {
    const int b = (m_p[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
    ++m_pos;
    return b;
  }
  const uint8_t* m_p;
  size_t m_bits;
  size_t m_pos = 0;
};

int SliceTypeClass(uint32_t slice_type) {
  switch (slice_type) {
    case 0: case 5: case 8: return kPictureP;
    case 1: case 6: return kPictureB;
    case 2: case 4: case 7: case 9: return kPictureI;
    default: return kPictureUnknown;
  }
}

// The class of an H.264 slice NAL unit of type 1 from its header bytes
// (after the NAL header, up to `end`); -1 when they end too soon and more
// may follow (`complete` false).
int H264SliceClass(const uint8_t* p, size_t size, bool complete) {
  std::vector<uint8_t> rbsp;
  RemoveEmulationPrevention(p, size, &rbsp, 16);
  GolombReader r(rbsp.data(), rbsp.size());
  uint32_t first_mb = 0, slice_type = 0;
  if (r.Ue(&first_mb) && r.Ue(&slice_type)) return SliceTypeClass(slice_type);
  // A slice header cut short in a unit that has ended is damaged.
  return (complete || size >= 16) ? kPictureUnknown : -1;
}

}  // namespace

// Steps from start code to start code until a unit settles the class. H.264 units other than types
// 1 and 5, and HEVC types from 32 up, such as parameter sets, are stepped over. The result -1 asks
// for more bytes, while kPictureUnknown is 0 and a final answer, so callers must test the sign and
// not for zero.
int ClassifyPicture(uint8_t stream_type, const uint8_t* data, size_t size) {
  const bool hevc = stream_type == kStreamTypeHevc;
  size_t code_len = 0;
  size_t code = NextStartCode(data, size, 0, &code_len);
  while (code < size) {
    const size_t header = code + code_len;
    // The header position is computed before this call, because code_len is reused here for the
    // following start code.
    const size_t next = NextStartCode(data, size, header, &code_len);
    const bool complete = next < size;
    // A start code may be the last thing in the buffer; the header (two bytes for HEVC, one for
    // H.264) then has to come with the next packet.
    if (header + (hevc ? 2 : 1) > size) return -1;
    if (hevc) {
      const int type = HevcNalType(data[header]);
      if (type >= 16 && type <= 21) return kPictureIdr;
      if (type < 32) return kPictureUnknown;  // another picture's slice
    } else {
      const int type = H264NalType(data[header]);
      if (type == 5) return kPictureIdr;
      if (type == 1) return H264SliceClass(data + header + 1, (complete ? next : size) - header - 1, complete);
    }
    code = next;
  }
  return -1;
}

CTsAnalyzer::CTsAnalyzer(TsPatCallback pat, bool pmt_always, TsPmtCallback pmt, TsVideoCallback video,
                         TsAudioCallback audio, void* context)
    : m_pmtAlways(pmt_always), m_pat(pat), m_pmt(pmt), m_video(video), m_audio(audio), m_context(context) {}

CTsAnalyzer::~CTsAnalyzer() = default;

void CTsAnalyzer::OnPacket(int, const uint8_t*) {}

std::shared_ptr<TsProgram> CTsAnalyzer::FindProgram(int pmt_pid) const {
  auto it = m_programs.find(pmt_pid);
  return it == m_programs.end() ? nullptr : it->second;
}

// The pointer refers to an element of a program's stream list, so it is good only until a later
// PAT or PMT removes that stream.
const AnalyzedTsStream* CTsAnalyzer::FindStream(int pid) const {
  auto it = m_streams.find(pid);
  return it == m_streams.end() ? nullptr : it->second;
}

int CTsAnalyzer::Push(const uint8_t* data, int count) {
  if (!data || count <= 0) return 0;
  int pos = 0;
  while (pos + kTsPacketSize <= count) {
    // Out of sync: the bytes before the next sync byte count as walked; the
    // hold closes behind the byte that passes the bound.
    const int sync = int(FindTsSyncByte(data, size_t(count - kTsPacketSize + 1), size_t(pos)));
    if (sync > pos && m_pending.active) {
      // The bound is 128 * 188 = 24064 bytes. With 24000 walked and a gap of 100, left is 64, so
      // the hold closes at pos + 65 with walked at 24065, one byte past the bound.
      const int64_t left = std::max<int64_t>(kPendingWalkLimit - m_pending.walked, 0);
      if (sync - pos > left) {
        m_pending.walked += left + 1;
        ClosePending(pos + int(left) + 1);
      } else {
        m_pending.walked += sync - pos;
      }
    }
    pos = sync;
    if (pos + kTsPacketSize > count) break;
    ReadPacket(data + pos, pos);
    pos += kTsPacketSize;
  }
  return 0;
}

void CTsAnalyzer::ReadPacket(const uint8_t* p, int offset) {
  const int pid = TsPid(p);
  OnPacket(pid, p);
  // The hold is dealt with before the packet's own meaning. A new unit start on the held PID thus
  // closes the old hold before ReadPesStart may open another.
  if (m_pending.active) {
    // Packets of every PID count here, so a held stream that falls silent cannot keep the hold
    // open while others go on.
    m_pending.walked += kTsPacketSize;
    if (pid == m_pending.pid && !TsUnitStart(p))
      ContinuePending(p, offset);
    else if (pid == m_pending.pid || m_pending.walked > kPendingWalkLimit)
      ClosePending(offset);
  }
  // Stream PIDs are looked up first, so a PID registered as a stream is not read as a table.
  auto stream = m_streams.find(pid);
  if (stream != m_streams.end()) {
    if (TsUnitStart(p)) ReadPesStart(*stream->second, p, offset);
    return;
  }
  if (pid == kTsNullPid) return;
  if (pid == kTsPatPid) {
    ReadPat(p, offset);
    return;
  }
  auto program = m_programs.find(pid);
  if (program == m_programs.end()) return;
  // Held here: the callback may keep a reference of its own.
  std::shared_ptr<TsProgram> held = program->second;
  const bool changed = ReadPmt(*held, p);
  // The streams were replaced: a PES being read may have gone with them.
  if (changed) ClosePending(offset);
  // With m_pmtAlways set this runs for each packet on the PMT PID, including those that only carry
  // part of a section, so the program may not be parsed yet.
  if (m_pmt && (m_pmtAlways || changed)) m_pmt(offset, pid, held.get(), changed, m_context);
}

void CTsAnalyzer::ReadPesStart(const AnalyzedTsStream& stream, const uint8_t* p, int offset) {
  size_t n = 0;
  const uint8_t* h = TsPayload(p, &n);
  PesStart pes;
  if (!h || !velkbits::ReadPesStart(h, n, &pes) || !pes.header_size) return;
  const uint8_t id = pes.stream_id;
  if (id < kPesStreamAudio || id > 0xEF) return;
  // The 9 fixed PES header bytes are taken off, leaving the optional fields. A header_size of zero
  // has been turned away above, as the unsigned subtraction would wrap.
  const size_t header_length = pes.header_size - 9;
  // The PTS fills bytes 9 to 13, so 14 bytes must be in this packet. A PES without a PTS, or with
  // one split over packets, gets no callback.
  if (!(pes.flags & 0x80) || header_length < 5 || n < 14) return;
  const int64_t pts = int64_t(ReadPesTimeStamp(h + 9));
  int64_t dts = -1;
  if ((pes.flags & 0x40) && header_length >= 10 && n >= 19) dts = int64_t(ReadPesTimeStamp(h + 14));
  if (id < kPesStreamVideo) {
    if (m_audio) m_audio(offset, stream.program, stream.pid, pts, m_context);
    return;
  }
  const uint8_t type = stream.stream_type;
  if (type != kStreamTypeH264 && type != kStreamTypeHevc) {
    if (m_video) m_video(offset, stream.program, stream.pid, kPictureUnknown, pts, dts, m_context);
    return;
  }
  // A PES header can reach 264 bytes, more than one packet carries. The clamp then leaves no
  // picture bytes, ClassifyPicture returns -1 and the hold opens.
  const size_t es = std::min(pes.header_size, n);
  const int picture = ClassifyPicture(type, h + es, n - es);
  if (picture >= 0) {
    if (m_video) m_video(offset, stream.program, stream.pid, picture, pts, dts, m_context);
    return;
  }
  // The picture begins in a later packet of this PES: read on from there.
  m_pending.active = true;
  m_pending.pid = stream.pid;
  m_pending.stream_type = type;
  m_pending.pts = pts;
  m_pending.dts = dts;
  // The opening packet is not counted. The 128 packets after it stay within the bound, and the
  // next one, at 24252 bytes, exceeds it.
  m_pending.walked = 0;
  m_pending.payload.assign(h + es, h + n);
  if (m_hold) m_hold(offset, true, m_context);
}

void CTsAnalyzer::ContinuePending(const uint8_t* p, int offset) {
  size_t n = 0;
  if (const uint8_t* payload = TsPayload(p, &n)) m_pending.payload.insert(m_pending.payload.end(), payload, payload + n);
  // The collected bytes are classified from their beginning each time, since a start code or slice
  // header may straddle two packets. The payload limit also bounds this repeated scan.
  const int picture = ClassifyPicture(m_pending.stream_type, m_pending.payload.data(), m_pending.payload.size());
  if (picture < 0) {
    if (m_pending.payload.size() > kPendingPayloadLimit) ClosePending(offset);
    return;
  }
  // The pending record keeps only the PID, so the program is looked up now. If the PID is no
  // longer registered the video callback is skipped, but the hold still closes.
  auto stream = m_streams.find(m_pending.pid);
  if (m_video && stream != m_streams.end())
    m_video(offset, stream->second->program, m_pending.pid, picture, m_pending.pts, m_pending.dts, m_context);
  ClosePending(offset);
}

// Does nothing when no hold is open, so callers need not check first and an open hold is closed
// only once.
void CTsAnalyzer::ClosePending(int offset) {
  if (!m_pending.active) return;
  m_pending.active = false;
  m_pending.payload.clear();
  if (m_hold) m_hold(offset, false, m_context);
}

void CTsAnalyzer::ReadPat(const uint8_t* p, int offset) {
  size_t n = 0;
  const uint8_t* payload = TsUnitStart(p) ? TsPayload(p, &n) : nullptr;
  const size_t at = payload ? PsiSectionOffset(payload) : 0;
  PatTable pat;
  if (!payload || at + 3 > n || !velkbits::ReadPat(payload + at, n - at, &pat, kPatRules) ||
      Crc32Mpeg(payload + at, PsiSectionSize(payload + at)) != 0) {
    // Packets that give no valid table, including continuation packets, are still reported, with
    // the last known network PID and changed false. The programs stay as they were.
    if (m_pat) m_pat(offset, m_networkPid, false, m_context);
    return;
  }
  const uint8_t version = pat.version;
  const int network = pat.network_pid;
  std::vector<std::pair<int, int>> entries;
  for (const PatProgram& e : pat.programs) entries.emplace_back(e.program_number, e.pmt_pid);
  // The entries are compared as well as the version, so a different or reordered list under an
  // unchanged version is also taken.
  bool changed = !m_patTaken || version != m_patVersion || network != m_networkPid || entries != m_patEntries;
  if (changed) {
    ClosePending(offset);
    // Programs whose PMT PID stays are kept; the rest leave with
    // their streams (their holders keep what they had).
    std::map<int, std::shared_ptr<TsProgram>> programs;
    for (const auto& [number, pid] : entries) {
      // When two entries name the same PMT PID, the first one wins.
      if (pid == 0 || pid == kTsNullPid || programs.count(pid)) continue;
      std::shared_ptr<TsProgram> program = FindProgram(pid);
      // A kept program retains its streams and PMT version. A PID that now carries another program
      // number gets a blank record, which has no streams until its PMT arrives.
      if (!program || program->program_number != number) {
        if (program) {
          for (const AnalyzedTsStream& s2 : program->streams) {
            auto it = m_streams.find(s2.pid);
            // Two programs may list the same stream PID, and the map holds the one registered
            // last. Comparing the pointer keeps this from removing the other program's entry.
            if (it != m_streams.end() && it->second == &s2) m_streams.erase(it);
          }
        }
        program = std::make_shared<TsProgram>();
        program->pmt_pid = pid;
        program->program_number = number;
      }
      programs[pid] = program;
    }
    // The map holds raw pointers into the programs' lists, so entries of departing programs must
    // go before the swap below, after which those programs may be destroyed.
    for (auto& [pid, program] : m_programs) {
      if (programs.count(pid) && programs[pid] == program) continue;
      for (const AnalyzedTsStream& s2 : program->streams) {
        auto it = m_streams.find(s2.pid);
        if (it != m_streams.end() && it->second == &s2) m_streams.erase(it);
      }
    }
    m_programs.swap(programs);
    m_patEntries.swap(entries);
    m_patVersion = version;
    m_networkPid = network;
    m_patTaken = true;
  }
  if (m_pat) m_pat(offset, m_networkPid, changed, m_context);
}

bool CTsAnalyzer::ReadPmt(TsProgram& program, const uint8_t* p) {
  const int counter = TsContinuity(p);
  size_t n = 0;
  const uint8_t* payload = TsPayload(p, &n);
  if (!TsUnitStart(p)) {
    if (program.section.empty()) return false;
    // The counter runs modulo 16, so 15 is followed by 0. A gap, a repeated counter or a packet
    // without payload discards the partial section, and collecting starts afresh at the next unit
    // start.
    if (counter != ((program.last_counter + 1) & 0x0F) || !payload) {
      program.section.clear();
      return false;
    }
    program.last_counter = counter;
    // Bytes behind the section's end are left out. A 300-byte section with a pointer field of 0
    // takes 183 bytes from a first payload of 184, then 117 from the next.
    const int take = std::min(int(n), program.section_size - program.section_filled);
    std::memcpy(program.section.data() + program.section_filled, payload, size_t(take));
    program.section_filled += take;
    if (program.section_filled < program.section_size) return false;
    std::vector<uint8_t> section;
    // Emptying the program's buffer marks the collection as finished, so further continuation
    // packets are ignored.
    section.swap(program.section);
    return TakePmt(program, section.data(), int(section.size()));
  }
  program.section.clear();
  if (!payload) return false;
  size_t at = PsiSectionOffset(payload);
  // Other tables before the PMT are passed over.
  while (at + 3 <= n && payload[at] >= 0x40 && payload[at] != 0xFF) at += PsiSectionSize(payload + at);
  if (at + 3 > n || payload[at] != kTableIdPmt) return false;
  const int size = int(PsiSectionSize(payload + at));
  if (at + size_t(size) <= n) return TakePmt(program, payload + at, size);
  // A section spread over packets may have a length field of at most 1021, that is 1024 bytes in
  // all, which limits the buffer allotted here.
  if (size - 3 >= kSectionLengthLimit) return false;
  program.section.assign(size_t(size), 0);
  std::memcpy(program.section.data(), payload + at, n - at);
  program.section_size = size;
  program.section_filled = int(n - at);
  program.last_counter = counter;
  return false;
}

bool CTsAnalyzer::TakePmt(TsProgram& program, const uint8_t* s, int size) {
  PmtTable pmt;
  // The smallest PMT has 12 bytes up to its stream loop and a 4-byte CRC, 16 in total.
  if (size < 16 || !velkbits::ReadPmt(s, size_t(size), &pmt, kPmtRules)) return false;
  if (pmt.program_number != program.program_number) return false;
  // Running the CRC over a section together with its own CRC field gives 0 when the section is
  // intact.
  if (Crc32Mpeg(s, size_t(size)) != 0) return false;
  const uint8_t version = pmt.version;
  // Only the version decides here: a repeated PMT leaves the stream list, and the pointers into
  // it, untouched.
  if (program.parsed && version == program.pmt_version) return false;
  bool scrambled = false;
  ForEachDescriptor(pmt.descriptors, [&](uint8_t tag) {
    if (tag == kDescriptorCa) scrambled = true;
  });
  // A list keeps its elements at fixed addresses, also through the swap below, which m_streams
  // relies on.
  std::list<AnalyzedTsStream> streams;
  for (const PmtStream& es : pmt.streams) {
    AnalyzedTsStream stream;
    stream.program = &program;
    stream.stream_type = es.stream_type;
    stream.pid = es.pid;
    ForEachDescriptor(es.descriptors, [&](uint8_t tag) {
      // Conditional access on an audio stream marks the whole program as scrambled; on a video
      // stream alone it does not.
      if (tag == kDescriptorCa && IsAudioType(stream.stream_type)) scrambled = true;
      if (stream.stream_type == kStreamTypePrivatePes && (tag == kDescriptorAc3 || tag == kDescriptorEac3))
        stream.stream_type = kStreamTypeAc3;
    });
    if (stream.pid == 0 || stream.pid == kTsNullPid) continue;
    streams.push_back(stream);
  }
  // The old entries go before the swap, because the old list is destroyed when this method
  // returns.
  for (const AnalyzedTsStream& old : program.streams) {
    auto it = m_streams.find(old.pid);
    if (it != m_streams.end() && it->second == &old) m_streams.erase(it);
  }
  program.streams.swap(streams);
  for (AnalyzedTsStream& stream : program.streams) m_streams[stream.pid] = &stream;
  program.pmt_version = version;
  program.pcr_pid = pmt.pcr_pid;
  program.scrambled = scrambled;
  program.parsed = true;
  return true;
}

int CTsAnalyzer::GeneratePat(TsProgram& program, uint8_t* buffer, int* space) {
  if (!buffer || !space || *space < kTsPacketSize) return -4;
  uint8_t* p = buffer;
  // The counter moves only after the space check, so a refused call leaves no gap. It wraps at
  // 256, a multiple of 16, so its low four bits keep their sequence.
  const size_t at = WritePsiPacketHead(p, kTsPatPid, program.pat_counter++);
  // Transport stream id 1, version 0, one program.
  const uint8_t section[] = {kTableIdPat,
                             0xB0,
                             0x0D,
                             0x00,
                             0x01,
                             0xC1,
                             0x00,
                             0x00,
                             uint8_t(program.program_number >> 8),
                             uint8_t(program.program_number),
                             uint8_t(0xE0 | (program.pmt_pid >> 8)),
                             uint8_t(program.pmt_pid)};
  // The length byte 0x0D is 13: the 9 bytes that follow it here plus the 4-byte CRC, which is not
  // part of the array.
  std::memcpy(p + at, section, sizeof section);
  FinishPsiPacket(p, at, at + sizeof section);
  *space = kTsPacketSize;
  return 0;
}

int CTsAnalyzer::GeneratePmt(TsProgram& program, uint8_t* buffer, int* space) {
  // The 13 counts 9 bytes after the length field and the CRC; the 8 below counts the packet
  // header, pointer field and first three section bytes. With 33 streams this makes 178 + 8 = 186
  // bytes, while 34 would need 191.
  const int length = 13 + 5 * int(program.streams.size());
  if (!buffer || !space || 8 + length > kTsPacketSize || *space < kTsPacketSize) return -4;
  uint8_t* p = buffer;
  const size_t start = WritePsiPacketHead(p, uint16_t(program.pmt_pid), program.pmt_counter++);
  // Version 1, the PCR PID, no program descriptors; each stream without
  // descriptors.
  uint8_t* sec = p + start;
  sec[0] = kTableIdPmt;
  sec[1] = uint8_t(0x80 | ((length >> 8) & 0x0F));
  sec[2] = uint8_t(length);
  sec[3] = uint8_t(program.program_number >> 8);
  sec[4] = uint8_t(program.program_number);
  sec[5] = 0x03;
  sec[6] = 0x00;
  sec[7] = 0x00;
  sec[8] = uint8_t((program.pcr_pid >> 8) & 0x1F);
  sec[9] = uint8_t(program.pcr_pid);
  sec[10] = 0x00;
  sec[11] = 0x00;
  size_t at = 12;
  for (const AnalyzedTsStream& s : program.streams) {
    // Since descriptors are not written, the type alone has to identify the stream; AC-3 in a
    // private stream goes out under the type TakePmt gave it.
    sec[at++] = s.stream_type;
    sec[at++] = uint8_t((s.pid >> 8) & 0x1F);
    sec[at++] = uint8_t(s.pid);
    sec[at++] = 0x00;
    sec[at++] = 0x00;
  }
  FinishPsiPacket(p, start, start + at);
  *space = kTsPacketSize;
  return 0;
}

}  // namespace VelkHlsSegmenter
