// The transport-stream wire format in one place: packet sync, packet
// headers, PES and section assembly, and the few elementary-stream checks
// the output pins need (ADTS frames, H.264 IDR pictures). No DirectShow
// here; every read is bounds-checked so damaged input only loses data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "crc32_mpeg.h"

namespace velktsdemux {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kPidCount = 0x2000;
constexpr uint16_t kNullPid = 0x1FFF;
// Larger PES packets or sections are dropped as damaged.
constexpr size_t kMaxPesSize = 8u << 20;
constexpr size_t kMaxSectionSize = 4096;

struct TsPacket {
  const uint8_t* data = nullptr;  // the whole 188 bytes
  uint16_t pid = 0;
  bool error = false;  // transport_error_indicator
  bool unit_start = false;
  uint8_t scrambling = 0;
  uint8_t continuity = 0;
  bool has_payload = false;
  bool discontinuity = false;  // from the adaptation field
  bool random_access = false;
  const uint8_t* payload = nullptr;
  size_t payload_size = 0;
};

// Reads the header of the 188 bytes at `p` (first byte the sync byte);
// false when the adaptation field does not fit.
bool ParsePacket(const uint8_t* p, TsPacket* out);

// Cuts a byte stream that arrives in pieces of any size into 188-byte
// packets. Out of sync it looks for a sync byte that the next packet's sync
// byte confirms; what it passes over is counted as skipped.
class PacketSync {
 public:
  using Sink = std::function<void(const uint8_t* packet)>;
  void Feed(const uint8_t* data, size_t size, const Sink& sink);
  // End of input: packets still waiting for confirmation go out; a partial
  // packet is dropped.
  void Finish(const Sink& sink);
  void Reset();
  // The stream does not go on from the last piece: its tail is dropped.
  void Break() {
    skipped_ += carry_.size();
    carry_.clear();
    locked_ = false;
  }
  uint64_t skipped() const { return skipped_; }
  // The count since the last call.
  uint64_t TakeSkipped() {
    uint64_t n = skipped_;
    skipped_ = 0;
    return n;
  }

 private:
  // Passes the packets of buf; returns how many bytes were used.
  size_t Scan(const uint8_t* buf, size_t size, bool final, const Sink& sink);
  std::vector<uint8_t> carry_;
  bool locked_ = false;
  uint64_t skipped_ = 0;
};

// One PES packet, its payload pointing into the assembler's buffer (valid
// until the next call).
struct PesUnit {
  uint8_t stream_id = 0;
  bool has_pts = false;
  bool has_dts = false;
  uint64_t pts = 0;  // 33 bits, 90 kHz
  uint64_t dts = 0;
  bool random_access = false;
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// Parses a PES packet in buf; false when its header is damaged. A bounded
// packet's payload is cut at its stated length.
bool ParsePes(const uint8_t* buf, size_t size, PesUnit* out);

// Collects the payloads of one PID into PES packets. A packet that starts a
// unit ends the previous one; a unit with a stated length also ends when it
// is complete.
class PesAssembler {
 public:
  using Emit = std::function<void(const PesUnit&)>;
  // Returns false when a damaged unit was dropped.
  bool Push(const TsPacket& pkt, const Emit& emit);
  // Drops the unit in progress (lost packets); the next unit start begins
  // again.
  void Damage();
  // End of stream: the unit in progress goes out when it parses.
  bool Flush(const Emit& emit);
  void Reset();

 private:
  bool Finish(const Emit& emit);
  std::vector<uint8_t> buf_;
  size_t expected_ = 0;  // whole packet size when stated, else 0
  bool active_ = false;
  bool random_access_ = false;
};

// Collects PSI sections of one PID. Sections with the syntax indicator
// must pass their CRC.
class SectionAssembler {
 public:
  using Emit = std::function<void(const uint8_t* section, size_t size)>;
  struct Result {
    unsigned damaged = 0;
    unsigned crc_errors = 0;
  };
  Result Push(const TsPacket& pkt, const Emit& emit);
  void Damage();
  void Reset();

 private:
  // Adds bytes to the section in progress; returns how many it took.
  size_t Append(const uint8_t* d, size_t n, const Emit& emit, Result* r);
  std::vector<uint8_t> buf_;
  size_t total_ = 0;  // whole section size once its header is in
};

// Program association and program map tables, from whole sections (CRC
// already checked). False when the section is not that table or does not
// hold together.
struct PatProgram {
  uint16_t program_number = 0;
  uint16_t pmt_pid = 0;
};
struct PatTable {
  uint16_t ts_id = 0;
  uint8_t version = 0;
  bool current = true;
  std::vector<PatProgram> programs;  // program 0 (network PID) left out
};
bool ParsePat(const uint8_t* sec, size_t size, PatTable* out);

struct PmtStream {
  uint8_t stream_type = 0;
  uint16_t pid = 0;
};
struct PmtTable {
  uint16_t program_number = 0;
  uint8_t version = 0;
  bool current = true;
  uint16_t pcr_pid = 0;
  std::vector<PmtStream> streams;
};
bool ParsePmt(const uint8_t* sec, size_t size, PmtTable* out);

// MPEG-2 CRC-32 (polynomial 0x04C11DB7, no reflection, initial ~0).
using velkbits::Crc32Mpeg;

// One ADTS frame at the start of buf: its size and sample rate; false when
// buf does not start with a complete, plausible frame.
struct AdtsFrame {
  size_t size = 0;
  uint32_t sample_rate = 0;
  uint32_t samples = 0;  // 1024 per raw data block
};
bool ParseAdts(const uint8_t* buf, size_t size, AdtsFrame* out);

// True when an Annex B H.264 access unit holds an IDR slice.
bool H264HasIdr(const uint8_t* buf, size_t size);

// Turns 33-bit 90 kHz time stamps into one running count across wraps.
class PtsClock {
 public:
  // The time stamp extended past earlier wraps (first one as it is).
  int64_t Extend(uint64_t pts);
  bool started() const { return started_; }
  int64_t first() const { return first_; }
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  int64_t first_ = 0;
  int64_t last_ = 0;
};

}  // namespace velktsdemux
