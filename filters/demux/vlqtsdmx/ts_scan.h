// The connection-time program scan: PAT and PMT gathering and parsing, the
// PCR duration, the stream probes and the choice of a program with video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ts_engine.h"
#include "ts_headers.h"

namespace vlqtsdmx {

inline constexpr int64_t kScanFloor = 0x200000;
inline constexpr size_t kMaxPrograms = 32;
inline constexpr size_t kMaxStreams = 32;
// The largest PAT or PMT section (section_length 1021).
inline constexpr size_t kMaxPsiSection = 1024;

// Gathers one table's section from its packets.
class PsiGather {
 public:
  // A whole section that passed its CRC, or null while gathering.
  const uint8_t* Push(const uint8_t* packet, size_t* size);
  void Reset() {
    m_buf.clear();
    m_want = 0;
  }

 private:
  std::vector<uint8_t> m_buf;
  size_t m_want = 0;  // the section's whole size while gathering
  uint8_t m_cc = 0;
};

struct PatInfo {
  uint16_t ts_id = 0;
  uint8_t version = 0;
  struct Program {
    uint16_t number;
    uint16_t pmt_pid;
  };
  std::vector<Program> programs;
  bool parsed = false;
};

struct PmtInfo {
  uint16_t program_number = 0;
  uint16_t pcr_pid = 0x1FFF;
  struct Stream {
    uint8_t stream_type;
    int kind;
    uint16_t pid;
  };
  std::vector<Stream> streams;
  bool parsed = false;
  // 1 video and audio, 3 video only, 2 audio only, 0 neither.
  int Classification() const;
};

bool ParsePat(const uint8_t* sec, size_t size, PatInfo* out);
bool ParsePmt(const uint8_t* sec, size_t size, PmtInfo* out);
int KindOfStream(uint8_t stream_type, const uint8_t* descriptors, size_t size, bool* reject);

// PCRs of `pid` in whole packets of `size` bytes each; `last` takes the
// last one, else the first. The 27 MHz value; false when there is none.
bool FindPcr(const uint8_t* packets, size_t count, int packet_size, uint16_t pid, bool last, int64_t* pcr);

// 100-ns span from one 27 MHz PCR to a later one, across the wrap of the
// 33-bit base.
int64_t PcrSpan(int64_t first, int64_t last);

struct ScanResult {
  std::vector<PmtInfo> programs;  // the kept programs
  int chosen = -1;
  uint16_t pcr_pid = 0x1FFF;
  int video_kind = 0;
  uint16_t video_pid = 0;
  StreamParams video;
  std::vector<uint8_t> param_sets;
  int audio_kind = 0;
  uint16_t audio_pid = 0;
  AudioParams audio;
  int64_t first_pcr = 0;  // 27 MHz
  int64_t last_pcr = 0;
  int64_t duration = 0;  // 100 ns
  int64_t total = 0;
};

class ProgramScan {
 public:
  ProgramScan(TsChunkReader* reader, PacketSplitter* splitter) : m_reader(reader), m_splitter(splitter) {}
  // 0 when a program with video was chosen.
  int ScanPrograms(ScanResult* out);

  bool CollectPsi(const uint8_t* chunk, size_t size);
  // 0 found, 1 no first PCR, 2 no last PCR, 3 last not after first.
  int ProbeDuration(uint16_t pid, ScanResult* out);
  bool ProbeVideoStream(int kind, uint16_t pid, ScanResult* out);
  bool ProbeAudioStream(int kind, uint16_t pid, AudioParams* params);

  const PatInfo& Pat() const { return m_pat; }
  const std::vector<PmtInfo>& Pmts() const { return m_pmts; }

 private:
  bool PullPackets(bool* at_end);
  TsChunkReader* m_reader;
  PacketSplitter* m_splitter;
  PatInfo m_pat;
  PsiGather m_patGather;
  std::vector<PmtInfo> m_pmts;
  std::vector<PsiGather> m_pmtGathers;
  bool m_complete = false;
  EsHeaderParser m_parser;
};

}  // namespace vlqtsdmx
