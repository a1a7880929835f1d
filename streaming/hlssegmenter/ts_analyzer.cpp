#include "ts_analyzer.h"

#include <algorithm>
#include <cstring>

#include "crc32_mpeg.h"
#include "mpeg_stream_types.h"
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

int PidOf(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
bool UnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }

// Offset of the payload in the packet after the adaptation field, or -1
// when the packet carries none or its adaptation field is longer than
// max_adaptation.
int PayloadOffset(const uint8_t* p, int max_adaptation) {
  const int control = (p[3] >> 4) & 3;
  if (!(control & 1)) return -1;
  if (!(control & 2)) return 4;
  if (p[4] > max_adaptation) return -1;
  return 5 + p[4];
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
    int zeros = 0;
    for (;;) {
      if (m_pos >= m_bits) return false;
      if (Bit()) break;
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

int ClassifyPicture(uint8_t stream_type, const uint8_t* data, size_t size) {
  const bool hevc = stream_type == kStreamTypeHevc;
  size_t code_len = 0;
  size_t code = NextStartCode(data, size, 0, &code_len);
  while (code < size) {
    const size_t header = code + code_len;
    const size_t next = NextStartCode(data, size, header, &code_len);
    const bool complete = next < size;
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

const AnalyzedTsStream* CTsAnalyzer::FindStream(int pid) const {
  auto it = m_streams.find(pid);
  return it == m_streams.end() ? nullptr : it->second;
}

int CTsAnalyzer::Push(const uint8_t* data, int count) {
  if (!data || count <= 0) return 0;
  int pos = 0;
  while (pos + kTsPacketSize <= count) {
    if (data[pos] != 0x47) {
      ++pos;
      if (m_pending.active && ++m_pending.walked > kPendingWalkLimit) ClosePending(pos);
      continue;
    }
    ReadPacket(data + pos, pos);
    pos += kTsPacketSize;
  }
  return 0;
}

void CTsAnalyzer::ReadPacket(const uint8_t* p, int offset) {
  const int pid = PidOf(p);
  OnPacket(pid, p);
  if (m_pending.active) {
    m_pending.walked += kTsPacketSize;
    if (pid == m_pending.pid && !UnitStart(p))
      ContinuePending(p, offset);
    else if (pid == m_pending.pid || m_pending.walked > kPendingWalkLimit)
      ClosePending(offset);
  }
  auto stream = m_streams.find(pid);
  if (stream != m_streams.end()) {
    if (UnitStart(p)) ReadPesStart(*stream->second, p, offset);
    return;
  }
  if (pid == 0x1FFF) return;
  if (pid == 0) {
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
  if (m_pmt && (m_pmtAlways || changed)) m_pmt(offset, pid, held.get(), changed, m_context);
}

void CTsAnalyzer::ReadPesStart(const AnalyzedTsStream& stream, const uint8_t* p, int offset) {
  const int at = PayloadOffset(p, 182);
  if (at < 0 || at + 9 > kTsPacketSize) return;
  const uint8_t* h = p + at;
  if (h[0] != 0 || h[1] != 0 || h[2] != 1) return;
  const uint8_t id = h[3];
  if (id < 0xC0 || id > 0xEF) return;
  const int header_length = h[8];
  if (!(h[7] & 0x80) || header_length < 5 || at + 14 > kTsPacketSize) return;
  const int64_t pts = int64_t(ReadPesTimeStamp(h + 9));
  int64_t dts = -1;
  if ((h[7] & 0x40) && header_length >= 10 && at + 19 <= kTsPacketSize) dts = int64_t(ReadPesTimeStamp(h + 14));
  if (id < 0xE0) {
    if (m_audio) m_audio(offset, stream.program, stream.pid, pts, m_context);
    return;
  }
  const uint8_t type = stream.stream_type;
  if (type != kStreamTypeH264 && type != kStreamTypeHevc) {
    if (m_video) m_video(offset, stream.program, stream.pid, kPictureUnknown, pts, dts, m_context);
    return;
  }
  const int payload = std::min(at + 9 + header_length, kTsPacketSize);
  const int picture = ClassifyPicture(type, p + payload, size_t(kTsPacketSize - payload));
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
  m_pending.walked = 0;
  m_pending.payload.assign(p + payload, p + kTsPacketSize);
  if (m_hold) m_hold(offset, true, m_context);
}

void CTsAnalyzer::ContinuePending(const uint8_t* p, int offset) {
  const int at = PayloadOffset(p, 183);
  if (at >= 0 && at < kTsPacketSize) m_pending.payload.insert(m_pending.payload.end(), p + at, p + kTsPacketSize);
  const int picture = ClassifyPicture(m_pending.stream_type, m_pending.payload.data(), m_pending.payload.size());
  if (picture < 0) {
    if (m_pending.payload.size() > kPendingPayloadLimit) ClosePending(offset);
    return;
  }
  auto stream = m_streams.find(m_pending.pid);
  if (m_video && stream != m_streams.end())
    m_video(offset, stream->second->program, m_pending.pid, picture, m_pending.pts, m_pending.dts, m_context);
  ClosePending(offset);
}

void CTsAnalyzer::ClosePending(int offset) {
  if (!m_pending.active) return;
  m_pending.active = false;
  m_pending.payload.clear();
  if (m_hold) m_hold(offset, false, m_context);
}

void CTsAnalyzer::ReadPat(const uint8_t* p, int offset) {
  if (UnitStart(p)) {
    int at = PayloadOffset(p, 186);
    if (at >= 0 && at < kTsPacketSize) at += 1 + p[at];
    if (at >= 0 && at + 3 <= kTsPacketSize && p[at] == 0x00) {
      const uint8_t* s = p + at;
      const int length = ((s[1] & 0x0F) << 8) | s[2];
      if (length >= 9 && at + 3 + length <= kTsPacketSize && Crc32Mpeg(s, size_t(3 + length)) == 0) {
        const uint8_t version = (s[5] >> 1) & 0x1F;
        std::vector<std::pair<int, int>> entries;
        int network = 0;
        for (int i = 8; i + 4 <= 3 + length - 4; i += 4) {
          const int number = (s[i] << 8) | s[i + 1];
          const int pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
          if (number == 0)
            network = pid;
          else
            entries.emplace_back(number, pid);
        }
        bool changed = !m_patTaken || version != m_patVersion || network != m_networkPid || entries != m_patEntries;
        if (changed) {
          ClosePending(offset);
          // Programs whose PMT PID stays are kept; the rest leave with
          // their streams (their holders keep what they had).
          std::map<int, std::shared_ptr<TsProgram>> programs;
          for (const auto& [number, pid] : entries) {
            if (pid == 0 || pid == 0x1FFF || programs.count(pid)) continue;
            std::shared_ptr<TsProgram> program = FindProgram(pid);
            if (!program || program->program_number != number) {
              if (program) {
                for (const AnalyzedTsStream& s2 : program->streams) {
                  auto it = m_streams.find(s2.pid);
                  if (it != m_streams.end() && it->second == &s2) m_streams.erase(it);
                }
              }
              program = std::make_shared<TsProgram>();
              program->pmt_pid = pid;
              program->program_number = number;
            }
            programs[pid] = program;
          }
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
        return;
      }
    }
  }
  if (m_pat) m_pat(offset, m_networkPid, false, m_context);
}

bool CTsAnalyzer::ReadPmt(TsProgram& program, const uint8_t* p) {
  const int counter = p[3] & 0x0F;
  if (!UnitStart(p)) {
    if (program.section.empty()) return false;
    const int at = PayloadOffset(p, 183);
    if (counter != ((program.last_counter + 1) & 0x0F) || at < 0 || at >= kTsPacketSize) {
      program.section.clear();
      return false;
    }
    program.last_counter = counter;
    const int take = std::min(kTsPacketSize - at, program.section_size - program.section_filled);
    std::memcpy(program.section.data() + program.section_filled, p + at, size_t(take));
    program.section_filled += take;
    if (program.section_filled < program.section_size) return false;
    std::vector<uint8_t> section;
    section.swap(program.section);
    return TakePmt(program, section.data(), int(section.size()));
  }
  program.section.clear();
  int at = PayloadOffset(p, 186);
  if (at < 0 || at >= kTsPacketSize) return false;
  at += 1 + p[at];
  // Other tables before the PMT are passed over.
  while (at + 3 <= kTsPacketSize && p[at] >= 0x40 && p[at] != 0xFF) at += 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2]);
  if (at + 3 > kTsPacketSize || p[at] != 0x02) return false;
  const int size = 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2]);
  if (at + size <= kTsPacketSize) return TakePmt(program, p + at, size);
  if (size - 3 >= kSectionLengthLimit) return false;
  program.section.assign(size_t(size), 0);
  std::memcpy(program.section.data(), p + at, size_t(kTsPacketSize - at));
  program.section_size = size;
  program.section_filled = kTsPacketSize - at;
  program.last_counter = counter;
  return false;
}

bool CTsAnalyzer::TakePmt(TsProgram& program, const uint8_t* s, int size) {
  if (size < 16 || s[0] != 0x02) return false;
  if (((s[3] << 8) | s[4]) != program.program_number) return false;
  if (Crc32Mpeg(s, size_t(size)) != 0) return false;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  if (program.parsed && version == program.pmt_version) return false;
  const int end = size - 4;
  const int info = ((s[10] & 0x0F) << 8) | s[11];
  if (12 + info > end) return false;
  bool scrambled = false;
  for (int i = 12; i + 2 <= 12 + info; i += 2 + s[i + 1])
    if (s[i] == kDescriptorCa) scrambled = true;
  std::list<AnalyzedTsStream> streams;
  for (int i = 12 + info; i < end;) {
    if (i + 5 > end) return false;
    AnalyzedTsStream stream;
    stream.program = &program;
    stream.stream_type = s[i];
    stream.pid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
    const int es_info = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
    const int first = i + 5, last = first + es_info;
    if (last > end) return false;
    for (int d = first; d + 2 <= last; d += 2 + s[d + 1]) {
      if (s[d] == kDescriptorCa && IsAudioType(stream.stream_type)) scrambled = true;
      if (stream.stream_type == kStreamTypePrivatePes && (s[d] == kDescriptorAc3 || s[d] == kDescriptorEac3))
        stream.stream_type = kStreamTypeAc3;
    }
    i = last;
    if (stream.pid == 0 || stream.pid == 0x1FFF) continue;
    streams.push_back(stream);
  }
  for (const AnalyzedTsStream& old : program.streams) {
    auto it = m_streams.find(old.pid);
    if (it != m_streams.end() && it->second == &old) m_streams.erase(it);
  }
  program.streams.swap(streams);
  for (AnalyzedTsStream& stream : program.streams) m_streams[stream.pid] = &stream;
  program.pmt_version = version;
  program.pcr_pid = ((s[8] & 0x1F) << 8) | s[9];
  program.scrambled = scrambled;
  program.parsed = true;
  return true;
}

int CTsAnalyzer::GeneratePat(TsProgram& program, uint8_t* buffer, int* space) {
  if (!buffer || !space || *space < kTsPacketSize) return -4;
  uint8_t* p = buffer;
  std::memset(p, 0xFF, kTsPacketSize);
  const uint8_t head[] = {0x47,
                          0x40,
                          0x00,
                          uint8_t(0x10 | (program.pat_counter++ & 0x0F)),
                          0x00,
                          0x00,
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
  std::memcpy(p, head, sizeof head);
  const uint32_t crc = Crc32Mpeg(p + 5, 12);
  p[17] = uint8_t(crc >> 24);
  p[18] = uint8_t(crc >> 16);
  p[19] = uint8_t(crc >> 8);
  p[20] = uint8_t(crc);
  *space = kTsPacketSize;
  return 0;
}

int CTsAnalyzer::GeneratePmt(TsProgram& program, uint8_t* buffer, int* space) {
  const int length = 13 + 5 * int(program.streams.size());
  if (!buffer || !space || 8 + length > kTsPacketSize || *space < kTsPacketSize) return -4;
  uint8_t* p = buffer;
  std::memset(p, 0xFF, kTsPacketSize);
  p[0] = 0x47;
  p[1] = uint8_t(0x40 | ((program.pmt_pid >> 8) & 0x1F));
  p[2] = uint8_t(program.pmt_pid);
  p[3] = uint8_t(0x10 | (program.pmt_counter++ & 0x0F));
  p[4] = 0x00;
  p[5] = 0x02;
  p[6] = uint8_t(0x80 | ((length >> 8) & 0x0F));
  p[7] = uint8_t(length);
  p[8] = uint8_t(program.program_number >> 8);
  p[9] = uint8_t(program.program_number);
  p[10] = 0x03;
  p[11] = 0x00;
  p[12] = 0x00;
  p[13] = uint8_t((program.pcr_pid >> 8) & 0x1F);
  p[14] = uint8_t(program.pcr_pid);
  p[15] = 0x00;
  p[16] = 0x00;
  int at = 17;
  for (const AnalyzedTsStream& s : program.streams) {
    p[at++] = s.stream_type;
    p[at++] = uint8_t((s.pid >> 8) & 0x1F);
    p[at++] = uint8_t(s.pid);
    p[at++] = 0x00;
    p[at++] = 0x00;
  }
  const uint32_t crc = Crc32Mpeg(p + 5, size_t(at - 5));
  p[at++] = uint8_t(crc >> 24);
  p[at++] = uint8_t(crc >> 16);
  p[at++] = uint8_t(crc >> 8);
  p[at++] = uint8_t(crc);
  *space = kTsPacketSize;
  return 0;
}

}  // namespace VelkHlsSegmenter
