// The TS demultiplexer stand-in's wire format (outside/tsdemux): packet
// sync over pieces of any size, packet headers, PES and section assembly
// per PID with continuity checks as the demultiplexer makes them, the
// PAT/PMT readers, the ADTS and IDR checks on the PES payloads, and the
// PSI parser filter fed every section. Piece sizes come from the input's
// last byte.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "crc32_mpeg.h"
#include "fuzz_support.h"
#include "psi_parser.h"
#include "ts_parse.h"

using namespace velktsdemux;

namespace {

struct Pid {
  bool psi = false;
  int last_cc = -1;
  velkbits::CPesAssembler pes;
  velkbits::CPsiSectionAssembler sections;
};

void ReadTables(CVelkPsiParser* psi) {
  WORD w = 0;
  BYTE b = 0;
  DWORD count = 0;
  psi->GetTransportStreamId(&w);
  psi->GetPatVersion(&b);
  if (psi->GetProgramCount(&count) != S_OK) return;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    WORD number = 0, pid = 0;
    if (psi->GetProgramNumber(i, &number) != S_OK) continue;
    psi->GetProgramMapPid(i, &pid);
    psi->FindProgramMapPid(number, &pid);
    psi->GetPmtVersion(number, &b);
    psi->GetPcrPid(number, &pid);
    DWORD streams = 0;
    if (psi->GetStreamCount(number, &streams) != S_OK) continue;
    for (DWORD s = 0; s < streams && s < 64; ++s) {
      psi->GetStreamType(number, s, &b);
      psi->GetStreamPid(number, s, &pid);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t knob = data[size - 1];
  const size_t n = size - 1;
  velkfuzz::Rng rng(knob);

  HRESULT hr = S_OK;
  CUnknown* unk = CVelkPsiParser::CreateInstance(nullptr, &hr);
  if (!unk) return 0;
  unk->NonDelegatingAddRef();
  auto* psi = static_cast<CVelkPsiParser*>(unk);

  std::vector<std::unique_ptr<Pid>> pids(velkbits::kTsPidCount);
  auto state = [&](uint16_t pid) -> Pid& {
    if (!pids[pid]) pids[pid] = std::make_unique<Pid>();
    return *pids[pid];
  };
  state(0).psi = true;
  velkbits::CTimeStampClock clock;

  auto on_section = [&](const uint8_t* sec, size_t len) {
    velkbits::PatTable pat;
    velkbits::PmtTable pmt;
    if (velkbits::ReadPat(sec, len, &pat)) {
      for (const velkbits::PatProgram& p : pat.programs)
        if (p.pmt_pid < velkbits::kTsPidCount) state(p.pmt_pid).psi = true;
    } else {
      velkbits::ReadPmt(sec, len, &pmt);
    }
    std::vector<uint8_t> copy(sec, sec + len);
    psi->ParseSections(copy.data(), copy.size());
  };
  auto on_pes = [&](const velkbits::PesPacket& u) {
    if (u.has_pts) clock.Extend(u.pts);
    if (u.size && !u.payload) abort();
    std::vector<uint8_t> payload(u.payload, u.payload + u.size);
    H264HasIdr(payload.data(), payload.size());
    size_t off = 0;
    AdtsFrame f;
    while (off < payload.size() && ParseAdts(payload.data() + off, payload.size() - off, &f)) {
      if (f.size == 0 || f.size > payload.size() - off) abort();  // a frame that does not fit
      off += f.size;
    }
  };
  auto on_packet = [&](const uint8_t* p) {
    if (p[0] != velkbits::kTsSyncByte) abort();  // sync handed on a packet that does not start with 0x47
    velkbits::TsPacket t;
    if (!velkbits::ReadTsPacket(p, &t)) return;
    if (t.payload && (t.payload < p || t.payload + t.payload_size > p + velkbits::kTsPacketSize)) abort();
    if (t.pid == velkbits::kTsNullPid || t.error) return;
    Pid& s = state(t.pid);
    if (t.has_payload) {
      if (s.last_cc >= 0 && !t.discontinuity && t.continuity != ((s.last_cc + 1) & 0x0F)) {
        if (t.continuity == s.last_cc) return;
        s.pes.Damage();
        s.sections.Damage();
      }
      s.last_cc = t.continuity;
    }
    if (s.psi) s.sections.Push(t, on_section);
    else if (!t.scrambling) s.pes.Push(t, on_pes);
  };

  // The bytes as a PES packet and as sections, then as a stream.
  {
    std::vector<uint8_t> whole(data, data + n);
    velkbits::PesPacket u;
    if (velkbits::ReadPesPacket(whole.data(), whole.size(), &u)) on_pes(u);
    psi->ParseSections(whole.data(), whole.size());
    velkbits::Crc32Mpeg(whole.data(), whole.size());
  }
  velkbits::CTsPacketSync sync;
  size_t off = 0;
  while (off < n) {
    const size_t piece = std::min<size_t>(n - off, rng.Range(1, knob & 1 ? 400 : 8192));
    std::vector<uint8_t> chunk(data + off, data + off + piece);
    sync.Feed(chunk.data(), chunk.size(), on_packet);
    off += piece;
    if (rng.OneIn(128)) sync.Break();
  }
  sync.Finish(on_packet);
  for (auto& s : pids)
    if (s) s->pes.Flush(on_pes);
  ReadTables(psi);
  psi->ForgetTables();
  unk->NonDelegatingRelease();
  return 0;
}
