// PSI gathering and parsing, PCR duration, stream probes, program choice.
#include "ts_scan.h"

#include <algorithm>

#include "bitsaver.h"
#include "crc32_mpeg.h"
#include "mpeg_stream_types.h"

namespace vlqtsdmx {

using velkbits::CBitOverrun;
using velkbits::CBitReader;

namespace {

// Finds a program with playable video in a transport stream and gathers what a connection needs to
// know about it. ScanPrograms reads chunks from the start and lets CollectPsi build the PAT and
// then its PMTs; the PMTs with video or audio become candidates. Each candidate with video is
// probed for its PCR span, a video header and then audio, and the first to pass the PCR and video
// probes is chosen. The probes share one reader and one splitter, so each seeks and resets the
// splitter before it reads.
constexpr int kPsiChunks = 64;
// These limits bound how much a probe reads when its PID never yields anything. The PCR limit
// holds separately for the search from the start and the one from the end.
constexpr int kPcrChunks = 40;
constexpr int kVideoChunks = 160;
constexpr int kAudioChunks = 48;
// A PCR is a 33-bit 90 kHz base times 300 plus an extension, so the 27 MHz value wraps after about
// 26.5 hours.
constexpr int64_t kPcrWrap = (int64_t(1) << 33) * 300;

// The mask removes the error, unit start and priority flags that share the byte with the upper PID
// bits.
uint16_t Pid(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }

// The payload of a 188-byte packet start; 0 when it has none.
size_t PayloadOffset(const uint8_t* p) {
  // The adaptation field control: 1 is payload only, 2 adaptation field only, 3 both.
  const int afc = (p[3] >> 4) & 3;
  if (afc == 1) return 4;
  // An adaptation length of 182 puts the payload at 187, the packet's last byte; anything longer
  // leaves none.
  if (afc == 3 && p[4] <= 182) return 5 + p[4];
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sections

const uint8_t* PsiGather::Push(const uint8_t* p, size_t* size) {
  const int afc = (p[3] >> 4) & 3;
  // Packets without payload do not advance the continuity counter, so they must leave m_cc and the
  // gathered bytes alone.
  if (afc == 0 || afc == 2) return nullptr;
  const size_t off = PayloadOffset(p);
  if (!off) return nullptr;
  const uint8_t* payload = p + off;
  const size_t n = 188 - off;
  const uint8_t cc = p[3] & 0x0F;
  if (p[1] & 0x40) {
    // The pointer byte counts the bytes that belong to an earlier section. They are skipped, and
    // whatever was being gathered is replaced by the section starting here.
    const size_t skip = 1 + size_t(payload[0]);
    if (skip + 3 > n) {
      Reset();
      return nullptr;
    }
    const uint8_t* sec = payload + skip;
    // The length field excludes the 3 bytes up to and including itself: a length of 13 means 16
    // bytes. 12 is the least, an 8-byte header and a 4-byte CRC.
    const size_t want = 3 + ((size_t(sec[1] & 0x0F) << 8) | sec[2]);
    if (want > kMaxPsiSection || want < 12) {
      Reset();
      return nullptr;
    }
    // Clipped to the section, so the stuffing after a short one stays out of the CRC.
    m_buf.assign(sec, sec + std::min(want, n - skip));
    m_want = want;
    m_cc = cc;
  } else {
    if (m_buf.empty()) return nullptr;
    // The counter runs from 15 to 0. Any other value, a repeated packet's included, drops the
    // section, and gathering waits for the next unit start.
    if (cc != ((m_cc + 1) & 0x0F)) {
      Reset();
      return nullptr;
    }
    m_cc = cc;
    // m_buf never grows past m_want, so the subtraction cannot wrap.
    m_buf.insert(m_buf.end(), payload, payload + std::min(n, m_want - m_buf.size()));
  }
  if (m_buf.size() < m_want) return nullptr;
  // Run over a section together with its stored CRC, the checksum of an intact one is 0.
  if (velkbits::Crc32Mpeg(m_buf.data(), m_want) != 0) {
    Reset();
    return nullptr;
  }
  *size = m_want;
  // Points into m_buf, so it holds only until the next Push or Reset; callers parse before they
  // reset.
  return m_buf.data();
}

bool ParsePat(const uint8_t* sec, size_t size, PatInfo* out) {
  try {
    CBitReader r(sec, int32_t(size));
    r.SkipBits(8);  // table_id
    r.SkipBits(1);
    if (r.GetBits(1) != 0) return false;
    r.SkipBits(2);
    const uint32_t length = r.GetBits(12);
    // A length of 9 is an empty table: 5 header bytes after the length field and the CRC.
    if (length + 3 > size || length < 9) return false;
    const uint16_t ts_id = uint16_t(r.GetBits(16));
    r.SkipBits(2);
    const uint8_t version = uint8_t(r.GetBits(5));
    // The current/next bit: a table announced for later use is refused.
    if (r.GetBits(1) != 1) return false;
    r.SkipBits(16);
    PatInfo pat;
    pat.ts_id = ts_id;
    pat.version = version;
    // Each entry takes 4 bytes, so a length of 17 gives (17 - 9) / 4 = 2 entries.
    for (uint32_t i = 0; i < (length - 9) / 4; ++i) {
      const uint16_t number = uint16_t(r.GetBits(16));
      r.SkipBits(3);
      const uint16_t pid = uint16_t(r.GetBits(13));
      // Program number 0 carries the network PID, not a PMT.
      if (number == 0) continue;
      if (pat.programs.size() < kMaxPrograms) pat.programs.push_back({number, pid});
    }
    // The result is built aside and moved out at the end, so a failed parse leaves *out as it was.
    pat.parsed = true;
    *out = std::move(pat);
    return true;
  } catch (const CBitOverrun&) {
    return false;
  }
}

int KindOfStream(uint8_t type, const uint8_t* d, size_t size, bool* reject) {
  switch (type) {
    case 0x01:
    case 0x02:
      return kKindMpegVideo;
    case 0x03:
    case 0x04:
      return kKindMpegAudio;
    case 0x0F:
    case 0x11:
      return kKindAac;
    case 0x1B:
      return kKindH264;
    case 0x24:
      return kKindHevc;
    case 0x42:
      return kKindAvs;
    case 0x81:
      return kKindAc3;
    // Private data counts as AC-3 only when a descriptor says so, tag 0x6A or, for enhanced AC-3,
    // 0x7A.
    case 0x06: {
      bool ac3 = false;
      size_t pos = 0;
      while (pos + 2 <= size) {
        const uint8_t tag = d[pos];
        const size_t len = d[pos + 1];
        if (pos + 2 + len > size) break;
        ac3 = ac3 || tag == 0x6A || tag == 0x7A;
        pos += 2 + len;
      }
      // Descriptors must fill the loop exactly. *reject is only ever set, never cleared, so the
      // caller initialises it.
      if (pos != size) *reject = true;
      return ac3 ? kKindAc3 : kKindNone;
    }
    default:
      return kKindNone;
  }
}

bool ParsePmt(const uint8_t* sec, size_t size, PmtInfo* out) {
  try {
    CBitReader r(sec, int32_t(size));
    r.SkipBits(8);
    r.SkipBits(1);
    if (r.GetBits(1) != 0) return false;
    r.SkipBits(2);
    const uint32_t length = r.GetBits(12);
    // 13 is the 9 header bytes after the length field plus the CRC, a PMT without streams.
    if (length + 3 > size || length < 13) return false;
    PmtInfo pmt;
    pmt.program_number = uint16_t(r.GetBits(16));
    r.SkipBits(2 + 5);
    if (r.GetBits(1) != 1) return false;
    r.SkipBits(16);
    r.SkipBits(3);
    pmt.pcr_pid = uint16_t(r.GetBits(13));
    r.SkipBits(4);
    const uint32_t info = r.GetBits(12);
    // Entries lie between the program descriptors and the CRC; a length
    // that runs into the CRC ends them.
    const size_t crc = length + 3 - 4;
    size_t pos = 12 + info;
    while (pos + 5 <= crc) {
      const uint8_t type = sec[pos];
      const uint16_t pid = uint16_t(((sec[pos + 1] & 0x1F) << 8) | sec[pos + 2]);
      const size_t es = ((size_t(sec[pos + 3]) & 0x0F) << 8) | sec[pos + 4];
      // Descriptors are read inside the section only: those that do not
      // fit in it cannot fill their loop.
      bool reject = type == 0x06 && pos + 5 + es > length + 3;
      // Only type 0x06 has its descriptors read. For the others an overlong `es` just moves pos
      // past the CRC and ends the loop.
      const int kind = reject ? kKindNone : KindOfStream(type, sec + pos + 5, es, &reject);
      // One bad descriptor loop refuses the whole table, so CollectPsi goes on gathering for that
      // program.
      if (reject) return false;
      if (kind != kKindNone && pmt.streams.size() < kMaxStreams) pmt.streams.push_back({type, kind, pid});
      pos += 5 + es;
    }
    pmt.parsed = true;
    *out = std::move(pmt);
    return true;
  } catch (const CBitOverrun&) {
    return false;
  }
}

int PmtInfo::Classification() const {
  bool video = false, audio = false;
  for (const auto& s : streams) {
    video = video || IsVideoKind(s.kind);
    audio = audio || IsAudioKind(s.kind);
  }
  if (video && audio) return 1;
  if (video) return 3;
  if (audio) return 2;
  return 0;
}

// ---------------------------------------------------------------------------
// PCR

bool FindPcr(const uint8_t* packets, size_t count, int packet_size, uint16_t pid, bool last, int64_t* pcr) {
  bool found = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = packets + i * size_t(packet_size);
    if (Pid(p) != pid) continue;
    const int afc = (p[3] >> 4) & 3;
    // The adaptation field needs 7 bytes, one of flags and six of PCR, and the flag 0x10 that
    // announces the PCR.
    if ((afc != 2 && afc != 3) || p[4] < 7 || !(p[5] & 0x10)) continue;
    const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) | (int64_t(p[9]) << 1) |
                         (p[10] >> 7);
    const int64_t ext = ((p[10] & 1) << 8) | p[11];
    // A base of 90000 with extension 0 gives 27000000, one second.
    const int64_t v = base * 300 + ext;
    // A value of 0 is passed over as if the packet had no PCR.
    if (v == 0) continue;
    *pcr = v;
    found = true;
    if (!last) return true;
  }
  return found;
}

int64_t PcrSpan(int64_t first, int64_t last) {
  int64_t d = last - first;
  // A last value below the first is taken as one wrap: from one second before the wrap to one
  // second after it gives 54000000 ticks, two seconds.
  if (d < 0) d += kPcrWrap;
  // 27 ticks make 10 units of 100 ns. Multiplying first keeps the precision, and even a full wrap
  // times 10 fits 64 bits.
  return d * 10 / 27;
}

// ---------------------------------------------------------------------------
// ProgramScan

bool ProgramScan::PullPackets(bool* at_end) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!m_reader->Pull(&data, &size)) return false;
  *at_end = m_reader->Offset() >= m_reader->Total();
  m_splitter->Split(data, size, *at_end);
  return true;
}

bool ProgramScan::CollectPsi(const uint8_t* chunk, size_t size) {
  if (m_complete) return true;
  const size_t count = m_splitter->Split(chunk, size, false);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = m_splitter->Packet(i);
    const uint16_t pid = Pid(p);
    size_t n = 0;
    if (pid == 0) {
      if (m_pat.parsed) continue;
      const uint8_t* sec = m_patGather.Push(p, &n);
      if (sec && ParsePat(sec, n, &m_pat)) {
        // m_pmts and m_pmtGathers share their index with the PAT's programs, so the three must be
        // sized together.
        m_pmts.assign(m_pat.programs.size(), PmtInfo());
        m_pmtGathers.assign(m_pat.programs.size(), PsiGather());
        m_patGather.Reset();
      }
      continue;
    }
    if (!m_pat.parsed) continue;
    for (size_t k = 0; k < m_pat.programs.size(); ++k) {
      // If two programs name the same PMT PID, the first one still unparsed takes the packet.
      if (m_pat.programs[k].pmt_pid != pid || m_pmts[k].parsed) continue;
      const uint8_t* sec = m_pmtGathers[k].Push(p, &n);
      if (sec && ParsePmt(sec, n, &m_pmts[k])) {
        m_pmtGathers[k].Reset();
        bool all = true;
        for (const auto& m : m_pmts) all = all && m.parsed;
        // Collection ends early only when every listed program has its PMT; otherwise the chunk
        // limit of ScanPrograms ends it.
        if (all) {
          m_complete = true;
          m_splitter->Reset(false);
          return true;
        }
      }
      break;
    }
  }
  return false;
}

int ProgramScan::ProbeDuration(uint16_t pid, ScanResult* out) {
  out->first_pcr = out->last_pcr = out->duration = 0;
  const int ps = m_splitter->PacketSize();
  // FindPcr steps by the packet size, so the splitter must already know it from the table pass.
  if (!ps || !m_reader->Seek(1)) return 1;
  m_splitter->Reset(false);
  bool found = false;
  bool at_end = false;
  for (int i = 0; i < kPcrChunks && !found; ++i) {
    if (!PullPackets(&at_end)) break;
    found = FindPcr(m_splitter->Packet(0), m_splitter->Count(), ps, pid, false, &out->first_pcr);
    if (at_end) break;
  }
  if (!found) return 1;
  const int64_t total = m_reader->Total();
  found = false;
  for (int k = 1; k <= kPcrChunks && !found; ++k) {
    // The first window is the last chunk. The second ends 204 bytes inside it, so a packet cut by
    // that boundary is whole in one of the two.
    int64_t pos = k == 1 ? total - int64_t(kChunkSize) : total + 204 - int64_t(k) * int64_t(kChunkSize);
    if (pos < 1) pos = 1;
    if (!m_reader->Seek(pos)) break;
    // Each window lies before the last one, so bytes left over in the splitter must not be joined
    // to it.
    m_splitter->Reset(false);
    if (!PullPackets(&at_end)) continue;
    found = FindPcr(m_splitter->Packet(0), m_splitter->Count(), ps, pid, true, &out->last_pcr);
    if (pos == 1) break;
  }
  m_splitter->Reset(false);
  if (!found) {
    out->first_pcr = 0;
    return 2;
  }
  out->pcr_pid = pid;
  out->duration = PcrSpan(out->first_pcr, out->last_pcr);
  // Equal first and last PCRs, as when there is only one, give a span of 0 and code 3, which
  // ScanPrograms still accepts.
  return out->duration > 0 ? 0 : 3;
}

// True means only that the PID carries payload packets; params->found tells separately whether a
// frame header was read.
bool ProgramScan::ProbeAudioStream(int kind, uint16_t pid, AudioParams* params) {
  *params = AudioParams();
  if (!m_reader->Seek(1)) return false;
  m_splitter->Reset(false);
  int counted = 0;
  std::vector<uint8_t> es;  // the first PES's payload bytes, for its frame header
  bool started = false;
  bool at_end = false;
  for (int c = 0; c < kAudioChunks; ++c) {
    if (!PullPackets(&at_end)) break;
    for (size_t i = 0; i < m_splitter->Count(); ++i) {
      const uint8_t* p = m_splitter->Packet(i);
      const int afc = (p[3] >> 4) & 3;
      if (Pid(p) != pid || (afc != 1 && afc != 3)) continue;
      ++counted;
      // The frame header comes from sound packets only.
      const size_t off = PayloadOffset(p);
      // Packets flagged as damaged (0x80) or scrambled (the top two bits of byte 3) are counted
      // above but not parsed.
      if (params->found || !off || (p[1] & 0x80) || p[3] >= 64) continue;
      const uint8_t* pay = p + off;
      size_t n = 188 - off;
      if (p[1] & 0x40) {
        if (started && ReadAudioParams(kind, es.data(), es.size(), params)) continue;
        es.clear();
        if (n < 9 || pay[0] != 0 || pay[1] != 0 || pay[2] != 1 || 9 + size_t(pay[8]) > n) continue;
        const size_t h = 9 + size_t(pay[8]);
        pay += h;
        n -= h;
        started = true;
      } else if (!started) {
        continue;
      }
      // The size is tested before the append, so `es` can reach 4095 + 184 bytes.
      if (es.size() < 4096) es.insert(es.end(), pay, pay + n);
      // Tried again after each packet, because the frame header may be split between two.
      ReadAudioParams(kind, es.data(), es.size(), params);
    }
    if (counted >= 3 && params->found) break;
    if (at_end) break;
  }
  m_splitter->Reset(false);
  return counted >= 1;
}

bool ProgramScan::ProbeVideoStream(int kind, uint16_t pid, ScanResult* out) {
  // The parser is shared by all video probes, so its kind must be set before any payload is
  // pushed.
  m_parser.SetKind(kind);
  if (!m_reader->Seek(1)) return false;
  m_splitter->Reset(false);
  bool found = false;
  bool at_end = false;
  for (int c = 0; c < kVideoChunks && !found; ++c) {
    if (!PullPackets(&at_end)) break;
    for (size_t i = 0; i < m_splitter->Count() && !found; ++i) {
      const uint8_t* p = m_splitter->Packet(i);
      if (Pid(p) != pid || (p[1] & 0x80) || p[3] >= 64) continue;
      size_t off = PayloadOffset(p);
      if (!off) continue;
      const bool start = (p[1] & 0x40) != 0;
      if (start) {
        const uint8_t* pay = p + off;
        const size_t n = 188 - off;
        if (n < 9 || pay[0] != 0 || pay[1] != 0 || pay[2] != 1) continue;
        // A PES header is 9 bytes plus the length in its ninth: with the payload at 4 and a length
        // of 5, video data starts at 18. A header that reaches the packet's end leaves nothing to
        // push.
        off += 9 + size_t(pay[8]);
        if (off >= 188) continue;
      }
      found = m_parser.PushPayload(p + off, 188 - off, start) == EsHeaderParser::kFound;
    }
    if (at_end) break;
  }
  // The file's last PES is taken whole at its end.
  if (!found && at_end) found = m_parser.Finish();
  m_splitter->Reset(false);
  if (!found) return false;
  out->video = m_parser.Params();
  out->param_sets = m_parser.ParamSets();
  return true;
}

int ProgramScan::ScanPrograms(ScanResult* out) {
  *out = ScanResult();
  out->total = m_reader->Total();
  m_splitter->Reset(true);
  // Clearing the tables and m_complete lets the scan run again; otherwise CollectPsi would return
  // at once.
  m_pat = PatInfo();
  m_pmts.clear();
  m_pmtGathers.clear();
  m_patGather.Reset();
  m_complete = false;
  if (out->total < kScanFloor) return 1;
  if (!m_reader->Seek(1)) return 1;
  for (int c = 0; c < kPsiChunks; ++c) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Pulled directly and not through PullPackets, since CollectPsi does the splitting and the
    // chunk must be split only once.
    if (!m_reader->Pull(&data, &size)) break;
    if (CollectPsi(data, size)) break;
  }
  m_splitter->Reset(false);
  if (!m_pat.parsed) return 1;
  // Programs whose PMT never arrived are left out, without spoiling the others.
  for (const auto& m : m_pmts) {
    if (m.parsed && m.Classification() > 0) out->programs.push_back(m);
  }
  m_pmtGathers.clear();
  if (out->programs.empty()) return 1;
  m_complete = true;
  // These are Classification values: programs with video and audio are tried first, then those
  // with video only. Audio-only programs are kept in the list but never chosen.
  for (int pass : {1, 3}) {
    for (size_t i = 0; i < out->programs.size(); ++i) {
      // A reference into out->programs, so the probes given `out` must not change that vector.
      const PmtInfo& prog = out->programs[i];
      if (prog.Classification() != pass) continue;
      const int r = ProbeDuration(prog.pcr_pid, out);
      if (r != 0 && r != 3) continue;
      // The first video stream whose parameters are found.
      bool video = false;
      for (const auto& s : prog.streams) {
        if (!IsVideoKind(s.kind) || !ProbeVideoStream(s.kind, s.pid, out)) continue;
        out->video_kind = s.kind;
        out->video_pid = s.pid;
        video = true;
        break;
      }
      if (!video) continue;
      // Audio is optional: if no stream answers, the program is still chosen and audio_kind stays
      // 0.
      for (const auto& s : prog.streams) {
        if (!IsAudioKind(s.kind) || !ProbeAudioStream(s.kind, s.pid, &out->audio)) continue;
        out->audio_kind = s.kind;
        out->audio_pid = s.pid;
        break;
      }
      // The index is into out->programs, which skips dropped programs and so can differ from the
      // PAT's order.
      out->chosen = int(i);
      return 0;
    }
  }
  return 1;
}

}  // namespace vlqtsdmx
