// The transport stream as written: packet descriptors, the packetizers
// that cut one elementary-stream unit into PES-carrying packets, the
// packet writer and the program tables with their CRC.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "crc32_mpeg.h"
#include "mpeg_ts.h"

namespace vlqtsmux {

enum TsKind { kNull = 0, kPat = 1, kPmt = 2, kEs = 3, kPcrOnly = 4 };
enum StreamKind { kVideo = 0, kAudio1 = 1, kAudio2 = 2, kTeletext = 3 };
constexpr int kStreamKinds = 4;
constexpr bool IsStreamKind(int kind) { return kind >= kVideo && kind <= kTeletext; }

// One elementary-stream unit; its bytes live until its last packet has
// been written, then `on_free` gives the space back.
struct TsUnit {
  StreamKind kind = kVideo;
  std::vector<uint8_t> data;
  int64_t pts = 0, dts = 0;  // 90 kHz
  int64_t duration = 0;
  std::function<void(size_t)> on_free;
  ~TsUnit() {
    if (on_free) on_free(data.size());
  }
};

struct TsDesc {
  TsKind kind = kNull;
  int pid = velkbits::kTsNullPid;
  int cc = 0;
  int afc = 1;
  int af_len = 0;
  bool pcr = false;
  int64_t pcr_base = 0;
  int pcr_ext = 0;
  int stuffing = 0;
  bool pusi = false;
  // PES header of the unit (first packet only).
  int stream_id = 0;
  int pes_len = 0;
  int hdr_len = 0;
  int pts_dts_flags = 0;
  int64_t pts = 0, dts = 0;
  int pes_stuffing = 0;
  int pes_header_bytes = 0;
  int unit_payload = 0;
  // This packet's share of the unit.
  std::shared_ptr<TsUnit> unit;
  int payload_off = 0;
  int payload_len = 0;
  int64_t time = 0;  // scheduled time, 90 kHz
  bool want_pcr = false;  // first packet of a unit that carries the PCR
};

using DescQueue = std::deque<TsDesc>;

class CTSPacketizer {
 public:
  CTSPacketizer(int pid, int stream_type) : m_pid(pid), m_type(stream_type) {}
  virtual ~CTSPacketizer() = default;
  // Appends the unit's packets to `q`; 0 on success, 1 when refused.
  int Packetize(const std::shared_ptr<TsUnit>& unit, DescQueue* q, bool pcr);
  int pid() const { return m_pid; }
  // Continuity counter of the last packet with payload.
  int last_cc() const { return m_cc; }

 protected:
  virtual int BuildPesHeader(const TsUnit& u, TsDesc* pes);
  int SplitPes(const TsDesc& pes, const std::shared_ptr<TsUnit>& unit, DescQueue* q, bool pcr);

  int m_pid;
  int m_type;
  int m_cc = 15;  // the first packet carries 0
};

class CTtxTSPacketizer : public CTSPacketizer {
 public:
  explicit CTtxTSPacketizer(int pid);

 protected:
  int BuildPesHeader(const TsUnit& u, TsDesc* pes) override;
};

// Renders an elementary-stream or PCR-only descriptor; false for a buffer
// shorter than a packet.
bool WritePacket(const TsDesc& d, uint8_t* out, size_t room);
void WriteNullPacket(uint8_t* out);

// CRC-32/MPEG-2 over `n` bytes.
using velkbits::Crc32Mpeg;

struct PmtEntry {
  int stream_type;
  int pid;
  std::vector<uint8_t> descriptors;
};

// PAT and PMT writers with their own continuity counters.
class CProgramTables {
 public:
  void SetProgram(int pmt_pid, int pcr_pid, std::vector<PmtEntry> entries) {
    m_pmtPid = pmt_pid;
    m_pcrPid = pcr_pid;
    m_entries = std::move(entries);
  }
  void WritePat(uint8_t* out);
  void WritePmt(uint8_t* out);

 private:
  int m_pmtPid = 103;
  int m_pcrPid = 100;
  std::vector<PmtEntry> m_entries;
  int m_patCc = 15;
  int m_pmtCc = 15;
};

// The teletext PES payload of one 860-byte (or longer) VBI sample.
std::vector<uint8_t> BuildTeletextPayload(const uint8_t* vbi, size_t len);

}  // namespace vlqtsmux
