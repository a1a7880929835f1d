// MPEG-2 transport streams: the 188-byte packet, its header and adaptation
// field, the PCR, PSI sections (PAT, PMT) and PES packets, read and
// written. Readers check every length against the bytes they are given, so
// damaged input only loses data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velkbits {

class CBitSaver;

inline constexpr size_t kTsPacketSize = 188;
inline constexpr size_t kTsHeaderSize = 4;
inline constexpr size_t kTsPayloadSize = kTsPacketSize - kTsHeaderSize;  // 184
inline constexpr uint8_t kTsSyncByte = 0x47;
inline constexpr uint16_t kTsPidCount = 0x2000;
inline constexpr uint16_t kTsPatPid = 0x0000;
inline constexpr uint16_t kTsNullPid = 0x1FFF;

// The clocks: PTS, DTS and the PCR base count 90 kHz, the PCR 27 MHz.
inline constexpr int64_t kClock90kHz = 90000;
inline constexpr int64_t kClock27MHz = 27000000;
inline constexpr int64_t kPcrPerTick = 300;  // 27 MHz ticks per 90 kHz tick
inline constexpr int64_t kTimeStampWrap = int64_t(1) << 33;

// adaptation_field_control values.
inline constexpr uint8_t kTsPayloadOnly = 1;
inline constexpr uint8_t kTsAdaptationOnly = 2;
inline constexpr uint8_t kTsAdaptationAndPayload = 3;

// Adaptation field flags (the byte after its length).
inline constexpr uint8_t kTsFlagDiscontinuity = 0x80;
inline constexpr uint8_t kTsFlagRandomAccess = 0x40;
inline constexpr uint8_t kTsFlagPcr = 0x10;

// Table ids and the PES stream ids the writers use.
inline constexpr uint8_t kTableIdPat = 0x00;
inline constexpr uint8_t kTableIdPmt = 0x02;
inline constexpr uint8_t kPesStreamPrivate1 = 0xBD;
inline constexpr uint8_t kPesStreamAudio = 0xC0;
inline constexpr uint8_t kPesStreamVideo = 0xE0;

// ---------------------------------------------------------------------------
// Packet header fields of raw packets.

inline uint16_t TsPid(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }
inline bool TsUnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }
inline uint8_t TsAdaptationControl(const uint8_t* p) { return uint8_t((p[3] >> 4) & 3); }
inline uint8_t TsContinuity(const uint8_t* p) { return uint8_t(p[3] & 0x0F); }
inline void SetTsPid(uint8_t* p, uint16_t pid) {
  p[1] = uint8_t((p[1] & 0xE0) | ((pid >> 8) & 0x1F));
  p[2] = uint8_t(pid);
}
inline void SetTsContinuity(uint8_t* p, uint8_t cc) { p[3] = uint8_t((p[3] & 0xF0) | (cc & 0x0F)); }

// The four header bytes: sync byte, payload_unit_start, PID, no scrambling,
// adaptation_field_control `afc` and continuity counter `cc` (low 4 bits).
void WriteTsHeader(uint8_t* dst, uint16_t pid, bool unit_start, uint8_t afc, uint8_t cc);
// The same into a bit writer.
void PutTsHeader(CBitSaver& w, uint16_t pid, bool unit_start, uint8_t afc, uint8_t cc);

// Fills packet[from..187] with 0xFF.
void StuffTsPacket(uint8_t* packet, size_t from);
// A null packet (PID 0x1FFF, payload only) with counter `cc`.
void WriteTsNullPacket(uint8_t* dst, uint8_t cc);
// An adaptation field at dst (the byte after the header): the length byte
// `length` and, when that is above 0, the flag byte `flags` (kTsFlagPcr
// added with a PCR), the PCR field of `pcr` when `with_pcr` and the length
// holds one (7 or more), then 0xFF to the field's end. Returns 1 + length,
// the offset of what follows.
size_t WriteTsAdaptationField(uint8_t* dst, size_t length, uint8_t flags, bool with_pcr = false, int64_t pcr = 0);

// ---------------------------------------------------------------------------
// The PCR: a 33-bit base counting 90 kHz, six reserved bits, a 9-bit
// extension counting 27 MHz (0..299).

// The six bytes of a PCR field for a 27 MHz value: floor division, so that
// the extension stays in 0..299 for a value below zero too; the base is
// taken modulo 2^33.
void WritePcrField(uint8_t* dst, int64_t pcr);
// A base (taken modulo 2^33) and an extension into a bit writer.
void PutPcrField(CBitSaver& w, int64_t base, int ext);
// The 27 MHz value of the six bytes at p: base * 300 + extension.
int64_t ReadPcrField(const uint8_t* p);

// ---------------------------------------------------------------------------
// Reading packets.

struct TsPacket {
  const uint8_t* data = nullptr;  // the whole 188 bytes
  uint16_t pid = 0;
  bool error = false;  // transport_error_indicator
  bool unit_start = false;
  bool priority = false;
  uint8_t scrambling = 0;
  uint8_t continuity = 0;
  uint8_t afc = 0;  // adaptation_field_control
  size_t adaptation_length = 0;  // adaptation_field_length; 0 without a field
  bool discontinuity = false;  // from the adaptation field
  bool random_access = false;
  bool has_pcr = false;
  int64_t pcr = 0;  // 27 MHz
  bool has_payload = false;
  const uint8_t* payload = nullptr;
  size_t payload_size = 0;
};

// Reads the header of the 188 bytes at p. False when the sync byte is
// wrong, the adaptation_field_control is the reserved 0, or the adaptation
// field does not fit (with a payload it leaves at least one byte of it).
bool ReadTsPacket(const uint8_t* p, TsPacket* out);
// The payload of the 188 bytes at p as ReadTsPacket finds it; null when the
// packet has none or does not read.
const uint8_t* TsPayload(const uint8_t* p, size_t* size);
// Offset of the first sync byte at or after `from` in `size` bytes; size
// when there is none.
size_t FindTsSyncByte(const uint8_t* p, size_t size, size_t from);

// Cuts a byte stream that arrives in pieces of any size into 188-byte
// packets. Out of sync it looks for a sync byte that the next packet's sync
// byte confirms; what it passes over is counted as skipped.
class CTsPacketSync {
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

// ---------------------------------------------------------------------------
// PSI sections.

// Larger sections are dropped as damaged.
inline constexpr size_t kPsiMaxSectionSize = 4096;

// The whole size of the section at sec (3 + section_length); sec holds at
// least 3 bytes.
inline size_t PsiSectionSize(const uint8_t* sec) { return 3 + ((size_t(sec[1] & 0x0F) << 8) | sec[2]); }
// Where the first section begins in the payload of a packet that starts
// one: behind the pointer_field (at or past the payload's end when the
// pointer leads out of it).
inline size_t PsiSectionOffset(const uint8_t* payload) { return 1 + size_t(payload[0]); }

// The head of a packet that starts a section: the TS header (unit start,
// payload only, counter `cc`) and a pointer_field of 0. Returns 5, where
// the section begins.
size_t WritePsiPacketHead(uint8_t* dst, uint16_t pid, uint8_t cc);
// Writes the CRC of sec[0..size) at sec + size; returns size + 4.
size_t AppendPsiCrc(uint8_t* sec, size_t size);
// Closes a section that starts at packet[section_start] and whose bytes
// before the CRC end at packet[end]: the CRC at end, 0xFF to the packet's
// end.
void FinishPsiPacket(uint8_t* packet, size_t section_start, size_t end);

// The long-form header (section_syntax_indicator 1) of a whole section.
struct PsiLongHeader {
  uint8_t table_id = 0;
  uint16_t id = 0;  // table_id_extension
  uint8_t version = 0;
  bool current = true;
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
  size_t size = 0;      // the whole section, CRC included
  size_t body_end = 0;  // offset of the CRC
};
// What the table readers let pass, for readers that take what a damaged
// section still holds. kPsiAnySyntax: the section_syntax_indicator is not
// asked for. kPsiPartialLoop: a loop is read as far as its entries' fixed
// parts fit before the CRC (left-over PAT bytes are passed over; a
// descriptor loop that runs past the CRC is cut there and ends the table).
inline constexpr unsigned kPsiAnySyntax = 1;
inline constexpr unsigned kPsiPartialLoop = 2;

// False when sec (size bytes) is not a long-form section of `table_id`
// that fits (12 bytes at least); the CRC is not checked.
bool ReadPsiLongHeader(const uint8_t* sec, size_t size, uint8_t table_id, PsiLongHeader* out,
                       unsigned rules = 0);

// Collects PSI sections of one PID. Sections with the syntax indicator
// must pass their CRC.
class CPsiSectionAssembler {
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
// checked by the caller). False when the section is not that table or
// does not hold together.
struct PatProgram {
  uint16_t program_number = 0;
  uint16_t pmt_pid = 0;
};
struct PatTable {
  uint16_t ts_id = 0;
  uint8_t version = 0;
  bool current = true;
  std::vector<PatProgram> programs;  // program 0 (network PID) left out
  uint16_t network_pid = 0;          // 0 when program 0 is not listed
};
bool ReadPat(const uint8_t* sec, size_t size, PatTable* out, unsigned rules = 0);

struct PmtStream {
  uint8_t stream_type = 0;
  uint16_t pid = 0;
  std::vector<uint8_t> descriptors;  // the ES_info loop as it stands
};
struct PmtTable {
  uint16_t program_number = 0;
  uint8_t version = 0;
  bool current = true;
  uint16_t pcr_pid = 0;
  std::vector<uint8_t> descriptors;  // the program_info loop
  std::vector<PmtStream> streams;
};
bool ReadPmt(const uint8_t* sec, size_t size, PmtTable* out, unsigned rules = 0);

// ---------------------------------------------------------------------------
// PES packets.

// Larger PES packets are dropped as damaged.
inline constexpr size_t kPesMaxSize = 8u << 20;

// False for the stream ids whose packets carry no optional header (program
// stream map, padding, private 2, ECM, EMM, directory, DSM-CC, H.222.1
// type E).
bool PesHasOptionalHeader(uint8_t stream_id);

// What a PES header writer puts out: start code, stream id, the 16-bit
// PES_packet_length as given (0 leaves it open), the flag byte `flags`
// ('10' then scrambling, priority, data_alignment 0x04, copyright,
// original 0x01), PTS_DTS_flags from has_pts/has_dts, the header data
// length (5 per stamp plus `stuffing`), the stamps and `stuffing` bytes of
// 0xFF.
struct PesHeaderFields {
  uint8_t stream_id = kPesStreamVideo;
  uint32_t packet_length = 0;
  uint8_t flags = 0x80;
  bool has_pts = false;
  bool has_dts = false;  // with has_pts only
  int64_t pts = 0;       // 90 kHz, taken modulo 2^33
  int64_t dts = 0;
  size_t stuffing = 0;
  // Header data length and the whole header's size.
  size_t DataLength() const { return (has_pts ? 5 : 0) + (has_pts && has_dts ? 5 : 0) + stuffing; }
  size_t HeaderSize() const { return 9 + DataLength(); }
};
// Writes the header at dst; returns HeaderSize().
size_t WritePesHeader(uint8_t* dst, const PesHeaderFields& f);
// The same into a bit writer.
void PutPesHeader(CBitSaver& w, const PesHeaderFields& f);

// The head of a PES packet from the first bytes of its unit, which may
// hold only part of it.
struct PesStart {
  uint8_t stream_id = 0;
  size_t packet_length = 0;  // as coded; 0 for an open length
  uint8_t flags = 0;         // the second flag byte: PTS_DTS_flags in its top bits
  size_t header_size = 0;    // 9 + PES_header_data_length; 0 below 9 bytes
};
// False below 6 bytes or without the start code. The optional header's
// fields are read whatever the stream id, and nothing past them is checked.
bool ReadPesStart(const uint8_t* p, size_t size, PesStart* out);

// One PES packet, its payload pointing into the buffer it was read from.
struct PesPacket {
  uint8_t stream_id = 0;
  size_t packet_length = 0;  // as coded; 0 for an open length
  bool has_pts = false;
  bool has_dts = false;
  uint64_t pts = 0;  // 33 bits, 90 kHz
  uint64_t dts = 0;
  bool random_access = false;  // set by the assembler from the TS packet
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// Reads a PES packet in buf; false when its header is damaged. A bounded
// packet's payload is cut at its stated length.
bool ReadPesPacket(const uint8_t* buf, size_t size, PesPacket* out);

// Collects the payloads of one PID into PES packets. A packet that starts a
// unit ends the previous one; a unit with a stated length also ends when it
// is complete. The emitted packet's payload is valid until the next call.
class CPesAssembler {
 public:
  using Emit = std::function<void(const PesPacket&)>;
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

// Turns 33-bit 90 kHz time stamps into one running count across wraps.
class CTimeStampClock {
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

}  // namespace velkbits
