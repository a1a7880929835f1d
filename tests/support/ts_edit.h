// Edits of MPEG-2 transport streams for the demultiplexers' tests: the
// packets and PES units of a PID listed, a copy in 204-byte packets, a
// packet dropped out of a PES, cuts, and damaged PSI and PES headers.
//
// Every edit takes 188-byte packets from offset 0 and returns a new
// stream; the continuity counters of a PID that gained or lost packets are
// numbered again unless the edit is about them. Packets and sections are
// read with the bitstream toolkit's readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velktest::ts {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kPacket = 188;
inline constexpr uint16_t kPatPid = 0;

// A file's bytes (empty when it cannot be read), and a file written whole.
Bytes Load(const std::string& path);
bool Save(const std::string& path, const Bytes& bytes);

// One 188-byte packet where the stream holds it.
struct Packet {
  size_t index = 0;    // packet number
  size_t offset = 0;   // first byte (the sync byte)
  uint16_t pid = 0;
  bool start = false;  // payload_unit_start_indicator
  int cc = 0;
  size_t payload = 0;  // offset of the payload in the stream; offset + 188 when there is none
  size_t End() const { return offset + kPacket; }
  bool HasPayload() const { return payload < End(); }
};

// The packets, up to the last whole one; packets without the sync byte are
// left out.
std::vector<Packet> Packets(const Bytes& ts);
std::vector<Packet> Packets(const Bytes& ts, uint16_t pid);

// A PES unit: the packets of its PID from one unit start to the next.
struct PesUnit {
  std::vector<size_t> packets;  // packet numbers
  size_t bytes = 0;             // payload bytes, PES header included
};
// Every PES unit of `pid` that starts in the stream, in order; the last
// one ends with the stream.
std::vector<PesUnit> PesUnits(const Bytes& ts, uint16_t pid);

// The PMT PIDs of the first PAT, and the elementary PIDs with their
// stream types of the first PMT of each program.
struct Stream {
  uint16_t pid = 0;
  uint8_t type = 0;
};
struct Program {
  uint16_t number = 0;
  uint16_t pmt_pid = 0;
  std::vector<Stream> streams;
};
std::vector<Program> Programs(const Bytes& ts);
// The first elementary PID of a video stream type (MPEG-1/2, H.264,
// HEVC, AVS) in any program; 0 when there is none.
uint16_t VideoPid(const Bytes& ts);

// The copy in 204-byte packets: each packet followed by 16 bytes of 0xFF
// or of its Reed-Solomon (204,188) parity.
enum class Tail { Ones, Parity };
Bytes To204(const Bytes& ts, Tail tail);
// The 16 parity bytes of a 188-byte packet.
void Parity(const uint8_t* packet, uint8_t out[16]);

// The chosen packet of a PES unit.
struct Drop {
  size_t pes = 0;     // PES unit number in PesUnits(ts, pid)
  size_t packet = 0;  // packet number in the stream
};
// A packet to drop from `pid`: the middle packet (never the first, which
// holds the PES header) of the first PES unit after the first `skip`
// units that spans at least three packets and carries under `max_bytes`.
// False when none does.
bool ChooseDrop(const Bytes& ts, uint16_t pid, Drop* drop, size_t skip = 1, size_t max_bytes = 32 * 1024);
// The stream without packet `packet`; the counters keep their gap.
Bytes DropPacket(const Bytes& ts, size_t packet);

// The first `bytes` bytes.
Bytes Cut(const Bytes& ts, size_t bytes);

// Damage to the PSI.
enum class PsiDamage {
  PatCrc,                // the CRC of every PAT section off by one bit
  PmtCrc,                // the same for every PMT section
  LongPatAfterBadShort,  // before the first PAT: its copy with a bad CRC, then a
                         // PAT of the largest legal length (its programs, then
                         // made-up ones) over several packets, CRC valid
  PointerPastPacket,     // the pointer field of every PAT packet points past its packet
  SectionPastData,       // every PMT section_length 1021, its bytes left as they were
  ProgramInfoPastSection,  // program_info_length past the section, CRC made valid
  EsInfoPastSection,     // the first ES_info_length past the section, CRC made valid
};
Bytes DamagePsi(const Bytes& ts, PsiDamage damage);

// Damage to the PES headers of `pid`.
enum class PesDamage {
  HeaderPastData,  // PES_header_data_length 255 (past its packet)
  LengthPastData,  // PES_packet_length 65535, more than the unit holds
  LengthShort,     // PES_packet_length 4: ends inside its own header
};
// Applied to PES unit `which` of PesUnits(ts, pid), or to all when `which`
// is SIZE_MAX.
Bytes DamagePes(const Bytes& ts, uint16_t pid, PesDamage damage, size_t which = SIZE_MAX);

// Every continuity counter of `pid` numbered from that of its first packet.
void RenumberContinuity(Bytes& ts, uint16_t pid);

// The hostile cases the demultiplexers are run over, each named.
struct Case {
  std::string name;
  Bytes bytes;
};
std::vector<Case> HostileCases(const Bytes& ts);

}  // namespace velktest::ts
