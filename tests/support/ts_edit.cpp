#include "ts_edit.h"

#include <algorithm>
#include <cstring>

#include "crc32_mpeg.h"
#include "file_bytes.h"
#include "mpeg_ts.h"

namespace velktest::ts {

namespace {

// The PSI section that starts in a packet, when it starts there and its
// header fits: its offset in the stream and its size (which may run past
// the packet).
bool SectionAt(const Bytes& ts, const Packet& p, size_t* at, size_t* size) {
  if (!p.start || !p.HasPayload()) return false;
  const size_t s = p.payload + 1 + ts[p.payload];
  if (s + 3 > p.End()) return false;
  *at = s;
  *size = velkbits::PsiSectionSize(&ts[s]);
  return true;
}

bool SectionFits(const Bytes& ts, const Packet& p, size_t* at, size_t* size) {
  return SectionAt(ts, p, at, size) && *size >= 4 && *at + *size <= p.End();
}

void FixCrc(uint8_t* sec, size_t size) { velkbits::AppendPsiCrc(sec, size - 4); }

std::vector<uint16_t> PmtPids(const Bytes& ts) {
  std::vector<uint16_t> pids;
  for (const Program& p : Programs(ts)) pids.push_back(p.pmt_pid);
  return pids;
}

bool IsVideoType(uint8_t t) { return t == 0x01 || t == 0x02 || t == 0x1B || t == 0x24 || t == 0x42; }

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1.
struct Galois {
  uint8_t exp[512];
  uint8_t log[256];
  uint8_t gen[17];  // the generator's coefficients, gen[k] of x^k
  Galois() {
    unsigned v = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = uint8_t(v);
      log[v] = uint8_t(i);
      v <<= 1;
      if (v & 0x100) v ^= 0x11D;
    }
    exp[510] = exp[511] = exp[0];
    log[0] = 0;
    std::memset(gen, 0, sizeof gen);
    gen[0] = 1;
    for (int i = 0; i < 16; ++i) {  // times (x + a^i)
      for (int k = i + 1; k > 0; --k) gen[k] = uint8_t(gen[k - 1] ^ Mul(gen[k], exp[i]));
      gen[0] = Mul(gen[0], exp[i]);
    }
  }
  uint8_t Mul(uint8_t a, uint8_t b) const { return a && b ? exp[log[a] + log[b]] : 0; }
};

const Galois& Field() {
  static const Galois g;
  return g;
}

}  // namespace

Bytes Load(const std::string& path) { return LoadFileBytes(path); }

bool Save(const std::string& path, const Bytes& bytes) { return SaveFileBytes(path, bytes); }

std::vector<Packet> Packets(const Bytes& ts) {
  std::vector<Packet> out;
  for (size_t at = 0, i = 0; at + kPacket <= ts.size(); at += kPacket, ++i) {
    const uint8_t* p = &ts[at];
    if (p[0] != 0x47) continue;
    Packet k;
    k.index = i;
    k.offset = at;
    k.pid = velkbits::TsPid(p);
    k.start = velkbits::TsUnitStart(p);
    k.cc = velkbits::TsContinuity(p);
    size_t n = 0;
    const uint8_t* pay = velkbits::TsPayload(p, &n);
    k.payload = pay && n ? at + size_t(pay - p) : at + kPacket;
    out.push_back(k);
  }
  return out;
}

std::vector<Packet> Packets(const Bytes& ts, uint16_t pid) {
  std::vector<Packet> all = Packets(ts);
  all.erase(std::remove_if(all.begin(), all.end(), [pid](const Packet& p) { return p.pid != pid; }), all.end());
  return all;
}

std::vector<PesUnit> PesUnits(const Bytes& ts, uint16_t pid) {
  std::vector<PesUnit> units;
  for (const Packet& p : Packets(ts, pid)) {
    if (p.start) units.emplace_back();
    if (units.empty()) continue;
    units.back().packets.push_back(p.index);
    units.back().bytes += p.End() - p.payload;
  }
  return units;
}

std::vector<Program> Programs(const Bytes& ts) {
  std::vector<Program> programs;
  const std::vector<Packet> packets = Packets(ts);
  size_t at = 0, size = 0;
  for (const Packet& p : packets) {
    velkbits::PatTable pat;
    if (p.pid != kPatPid || !SectionFits(ts, p, &at, &size) || !velkbits::ReadPat(&ts[at], size, &pat)) continue;
    for (const velkbits::PatProgram& e : pat.programs) programs.push_back({e.program_number, e.pmt_pid, {}});
    break;
  }
  for (Program& prog : programs) {
    for (const Packet& p : packets) {
      velkbits::PmtTable pmt;
      if (p.pid != prog.pmt_pid || !SectionFits(ts, p, &at, &size) || !velkbits::ReadPmt(&ts[at], size, &pmt))
        continue;
      for (const velkbits::PmtStream& s : pmt.streams) prog.streams.push_back({s.pid, s.stream_type});
      break;
    }
  }
  return programs;
}

uint16_t VideoPid(const Bytes& ts) {
  for (const Program& p : Programs(ts))
    for (const Stream& s : p.streams)
      if (IsVideoType(s.type)) return s.pid;
  return 0;
}

void Parity(const uint8_t* packet, uint8_t out[16]) {
  const Galois& g = Field();
  uint8_t r[16] = {};  // remainder, r[k] of x^k
  for (size_t i = 0; i < kPacket; ++i) {
    const uint8_t fb = packet[i] ^ r[15];
    for (int k = 15; k > 0; --k) r[k] = uint8_t(r[k - 1] ^ g.Mul(fb, g.gen[k]));
    r[0] = g.Mul(fb, g.gen[0]);
  }
  for (int k = 0; k < 16; ++k) out[k] = r[15 - k];
}

Bytes To204(const Bytes& ts, Tail tail) {
  Bytes out;
  out.reserve(ts.size() / kPacket * 204);
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + kPacket));
    uint8_t extra[16];
    if (tail == Tail::Parity)
      Parity(&ts[at], extra);
    else
      std::memset(extra, 0xFF, sizeof extra);
    out.insert(out.end(), extra, extra + 16);
  }
  return out;
}

bool ChooseDrop(const Bytes& ts, uint16_t pid, Drop* drop, size_t skip, size_t max_bytes) {
  const std::vector<PesUnit> units = PesUnits(ts, pid);
  // The last unit ends with the stream and may be cut short: never chosen.
  for (size_t u = skip; u + 1 < units.size(); ++u) {
    if (units[u].packets.size() < 3 || units[u].bytes >= max_bytes) continue;
    drop->pes = u;
    drop->packet = units[u].packets[units[u].packets.size() / 2];
    return true;
  }
  return false;
}

Bytes DropPacket(const Bytes& ts, size_t packet) {
  Bytes out = ts;
  const size_t at = packet * kPacket;
  if (at + kPacket <= out.size()) out.erase(out.begin() + long(at), out.begin() + long(at + kPacket));
  return out;
}

Bytes Cut(const Bytes& ts, size_t bytes) { return Bytes(ts.begin(), ts.begin() + long(std::min(bytes, ts.size()))); }

void RenumberContinuity(Bytes& ts, uint16_t pid) {
  int cc = -1;
  for (const Packet& p : Packets(ts, pid)) {
    if (cc < 0)
      cc = p.cc;
    else if (p.HasPayload())
      cc = (cc + 1) & 0x0F;
    velkbits::SetTsContinuity(&ts[p.offset], uint8_t(cc));
  }
}

namespace {

// A PAT of the largest legal length: the programs of `pat` (a whole
// section), then made-up ones, in packets of PID 0.
Bytes LongPat(const uint8_t* pat, size_t pat_size) {
  constexpr size_t kSection = 1024;  // section_length 1021
  Bytes sec(kSection, 0);
  std::memcpy(sec.data(), pat, 8);
  sec[1] = uint8_t((pat[1] & 0xF0) | (1021 >> 8));
  sec[2] = uint8_t(1021 & 0xFF);
  size_t at = 8;
  for (size_t i = 8; i + 4 <= pat_size - 4 && at + 4 <= kSection - 4; i += 4, at += 4) std::memcpy(&sec[at], pat + i, 4);
  for (uint16_t n = 0; at + 4 <= kSection - 4; ++n, at += 4) {
    const uint16_t number = uint16_t(0x4000 + n), pid = uint16_t(0x1800 + n);
    sec[at] = uint8_t(number >> 8);
    sec[at + 1] = uint8_t(number);
    sec[at + 2] = uint8_t(0xE0 | (pid >> 8));
    sec[at + 3] = uint8_t(pid);
  }
  FixCrc(sec.data(), kSection);
  Bytes out;
  for (size_t done = 0; done < kSection;) {
    uint8_t pkt[kPacket];
    std::memset(pkt, 0xFF, sizeof pkt);
    size_t from = 4;
    if (done == 0)
      from = velkbits::WritePsiPacketHead(pkt, kPatPid, 0);
    else
      velkbits::WriteTsHeader(pkt, kPatPid, false, 1, 0);
    const size_t n = std::min(kSection - done, kPacket - from);
    std::memcpy(pkt + from, &sec[done], n);
    done += n;
    out.insert(out.end(), pkt, pkt + kPacket);
  }
  return out;
}

}  // namespace

Bytes DamagePsi(const Bytes& ts, PsiDamage damage) {
  Bytes out = ts;
  const std::vector<uint16_t> pmts = PmtPids(ts);
  const auto is_pmt = [&](uint16_t pid) { return std::find(pmts.begin(), pmts.end(), pid) != pmts.end(); };
  size_t at = 0, size = 0;
  for (const Packet& p : Packets(ts)) {
    const bool pat = p.pid == kPatPid, pmt = is_pmt(p.pid);
    if (!pat && !pmt) continue;
    uint8_t* sec = nullptr;
    if (SectionFits(out, p, &at, &size)) sec = &out[at];
    switch (damage) {
      case PsiDamage::PatCrc:
      case PsiDamage::PmtCrc:
        if (sec && (damage == PsiDamage::PatCrc) == pat) sec[size - 1] ^= 0x01;
        break;
      case PsiDamage::LongPatAfterBadShort:
        if (sec && pat) {
          Bytes bad(ts.begin() + long(p.offset), ts.begin() + long(p.End()));
          bad[at - p.offset + size - 1] ^= 0x01;
          const Bytes whole = LongPat(sec, size);
          bad.insert(bad.end(), whole.begin(), whole.end());
          out.insert(out.begin() + long(p.offset), bad.begin(), bad.end());
          RenumberContinuity(out, kPatPid);
          return out;
        }
        break;
      case PsiDamage::PointerPastPacket:
        if (pat && p.start && p.HasPayload()) out[p.payload] = 0xFF;
        break;
      case PsiDamage::SectionPastData:
        if (sec && pmt) {
          sec[1] = uint8_t((sec[1] & 0xF0) | (1021 >> 8));
          sec[2] = uint8_t(1021 & 0xFF);
        }
        break;
      case PsiDamage::ProgramInfoPastSection:
        if (sec && pmt && size >= 16) {
          sec[10] = uint8_t((sec[10] & 0xF0) | 0x03);
          sec[11] = 0xE8;  // 1000
          FixCrc(sec, size);
        }
        break;
      case PsiDamage::EsInfoPastSection:
        if (sec && pmt && size >= 16) {
          const size_t loop = 12 + ((size_t(sec[10] & 0x0F) << 8) | sec[11]);
          if (loop + 5 <= size - 4) {
            sec[loop + 3] = uint8_t((sec[loop + 3] & 0xF0) | 0x03);
            sec[loop + 4] = 0xE8;
            FixCrc(sec, size);
          }
        }
        break;
    }
  }
  return out;
}

Bytes DamagePes(const Bytes& ts, uint16_t pid, PesDamage damage, size_t which) {
  Bytes out = ts;
  const std::vector<PesUnit> units = PesUnits(ts, pid);
  for (size_t u = 0; u < units.size(); ++u) {
    if (which != SIZE_MAX && u != which) continue;
    uint8_t* packet = &out[units[u].packets[0] * kPacket];
    size_t room = 0;
    const uint8_t* payload = velkbits::TsPayload(packet, &room);
    if (!payload) continue;
    uint8_t* pes = packet + (payload - packet);
    if (room < 9 || pes[0] || pes[1] || pes[2] != 1) continue;
    switch (damage) {
      case PesDamage::HeaderPastData:
        if (velkbits::PesHasOptionalHeader(pes[3])) pes[8] = 0xFF;
        break;
      case PesDamage::LengthPastData:
        pes[4] = pes[5] = 0xFF;
        break;
      case PesDamage::LengthShort:
        pes[4] = 0;
        pes[5] = 4;
        break;
    }
  }
  return out;
}

std::vector<Case> HostileCases(const Bytes& ts) {
  std::vector<Case> cases;
  cases.push_back({"cut at 0x1FFFFF", Cut(ts, 0x1FFFFF)});
  const struct {
    const char* name;
    PsiDamage damage;
  } psi[] = {
      {"bad PAT CRC", PsiDamage::PatCrc},
      {"bad PMT CRC", PsiDamage::PmtCrc},
      {"long PAT after a short bad one", PsiDamage::LongPatAfterBadShort},
      {"pointer past its packet", PsiDamage::PointerPastPacket},
      {"PMT length past its data", PsiDamage::SectionPastData},
      {"program_info_length past the PMT", PsiDamage::ProgramInfoPastSection},
      {"ES_info_length past the PMT", PsiDamage::EsInfoPastSection},
  };
  for (const auto& d : psi) cases.push_back({d.name, DamagePsi(ts, d.damage)});
  std::vector<std::pair<std::string, uint16_t>> pids;
  for (const Program& p : Programs(ts))
    for (const Stream& s : p.streams) pids.emplace_back(IsVideoType(s.type) ? "video" : "stream", s.pid);
  const struct {
    const char* name;
    PesDamage damage;
  } pes[] = {
      {"PES header length past its data", PesDamage::HeaderPastData},
      {"PES length past its data", PesDamage::LengthPastData},
      {"PES length inside its header", PesDamage::LengthShort},
  };
  for (const auto& [kind, pid] : pids)
    for (const auto& d : pes) cases.push_back({std::string(d.name) + " (" + kind + " " + std::to_string(pid) + ")",
                                               DamagePes(ts, pid, d.damage)});
  // The same size of bytes from a fixed generator, sync bytes sprinkled in.
  Bytes noise(std::min<size_t>(ts.size(), 4u << 20));
  uint32_t x = 0x2545F491;
  for (size_t i = 0; i < noise.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise[i] = i % kPacket == 0 && (x & 1) ? 0x47 : uint8_t(x >> 8);
  }
  cases.push_back({"random bytes", std::move(noise)});
  return cases;
}

}  // namespace velktest::ts
