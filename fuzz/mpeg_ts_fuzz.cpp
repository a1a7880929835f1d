// The transport-stream layer of the bitstream toolkit: the bytes cut into
// packets in pieces (the first byte picks the piece size), each packet's
// header read, PES and section assembly per PID, the PAT and PMT read from
// every section, PES headers read from the raw bytes, and time stamps
// extended. Every reported length must lie inside what was given.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "mpeg_ts.h"

using namespace velkbits;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 251;
  data++;
  size--;
  std::map<uint16_t, CPesAssembler> pes;
  std::map<uint16_t, CPsiSectionAssembler> psi;
  CTimeStampClock clock;
  auto on_pes = [&](const PesPacket& u) {
    if (u.size > kPesMaxSize) abort();
    if (u.has_pts) clock.Extend(u.pts);
  };
  auto on_section = [&](const uint8_t* s, size_t n) {
    if (n < 3 || n > kPsiMaxSectionSize || PsiSectionSize(s) != n) abort();
    PatTable pat;
    PmtTable pmt;
    if (ReadPat(s, n, &pat) && pat.programs.size() > n / 4) abort();
    if (ReadPmt(s, n, &pmt) && pmt.streams.size() > n / 5) abort();
  };
  auto on_packet = [&](const uint8_t* p) {
    TsPacket t;
    if (!ReadTsPacket(p, &t)) return;
    if (t.has_payload && (t.payload < p || t.payload + t.payload_size != p + kTsPacketSize)) abort();
    if (t.pid < 0x20 || t.pid == 0x100) {
      psi[t.pid].Push(t, on_section);
    } else {
      pes[t.pid].Push(t, on_pes);
    }
  };
  CTsPacketSync sync;
  for (size_t off = 0; off < size; off += piece) sync.Feed(data + off, size - off < piece ? size - off : piece, on_packet);
  sync.Finish(on_packet);
  for (auto& [pid, a] : pes) a.Flush(on_pes);
  PesPacket u;
  std::vector<uint8_t> whole(data, data + size);
  if (ReadPesPacket(whole.data(), whole.size(), &u) && u.payload + u.size > whole.data() + whole.size()) abort();
  return 0;
}
