// The TS playback demultiplexer's engine (filters/demux/vlqtsdmx): the
// packet splitter fed in pieces, DemuxChunk with the input's PIDs mapped
// under all four content types (PID 0 as sections), the flush at the end,
// PSI gathering and the PAT and PMT parsers, FindPcr, the program scan
// over the input as a file, and the video and audio header parsers over
// the raw bytes and over each PES payload the engine puts out.
// The last byte: bits 0-2 the piece size (1 to 4096 bytes, 7: whole
// chunks), bits 3-4 how the content types turn over the PIDs, bit 5 drops
// a PID's mapping halfway, bit 6 leaves out the end (no last packet, no
// flush), bit 7 runs the program scan.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crc32_mpeg.h"
#include "fuzz_support.h"
#include "ts_engine.h"
#include "ts_headers.h"
#include "ts_scan.h"

using namespace vlqtsdmx;

namespace {

constexpr int kVideoKinds[] = {kKindMpegVideo, kKindH264, kKindHevc, kKindAvs};
constexpr int kAudioKinds[] = {kKindMpegAudio, kKindAc3, kKindAac};

void CheckVideo(const EsHeaderParser& p) {
  if (p.Found() && p.Params().frame_rate == 0) abort();
  if (p.ParamSets().size() > EsHeaderParser::kMaxParamSets) abort();
}

void CheckAudio(const AudioParams& a) {
  if (a.found && (a.rate == 0 || a.rate > 96000 || a.channels > 8)) abort();
}

// Every header parser over one buffer.
void ParseHeaders(const uint8_t* p, size_t n) {
  for (int kind : kVideoKinds) {
    EsHeaderParser parser;
    parser.SetKind(kind);
    parser.PushPayload(p, n, true);
    parser.Finish();
    CheckVideo(parser);
  }
  EsHeaderParser direct;
  direct.ParseMpegVideoHeader(p, n);
  direct.ParseAvsHeader(p, n);
  direct.CollectAvcParameterSets(p, n);
  direct.CollectHevcParameterSets(p, n);
  CheckVideo(direct);
  for (int kind : kAudioKinds) {
    AudioParams a;
    ReadAudioParams(kind, p, n, &a);
    CheckAudio(a);
  }
}

// Checks what the engine puts out and runs the parsers over its PES
// payloads, each kind fed in the unit order.
class CheckingSink : public RecordSink {
 public:
  CheckingSink() {
    for (size_t i = 0; i < 4; ++i) m_video[i].SetKind(kVideoKinds[i]);
  }
  void SetMap(const PidMapTable* map) { m_map = map; }
  void OnRecord(const OutputRecord& r, int content) override {
    int contents[4];
    const int n = m_map->ContentsOf(r.pid, contents);
    if (std::find(contents, contents + n, content) == contents + n) abort();  // not mapped so
    if (r.data.empty()) abort();
    switch (content) {
      case kContentPacket:
        if (r.data.size() != 188 || r.data[0] != 0x47) abort();
        break;
      case kContentPayload:
        if (r.data.size() != 184) abort();
        break;
      case kContentEs:
        if (r.data.size() > TsDemuxEngine::kPesBuffer) abort();
        if (r.pts_valid && (r.pts < 0 || r.pts > Ticks90ToTime((uint64_t(1) << 33) - 1))) abort();
        for (EsHeaderParser& v : m_video) {
          v.PushPayload(r.data.data(), r.data.size(), true);
          CheckVideo(v);
        }
        for (int kind : kAudioKinds) {
          AudioParams a;
          ReadAudioParams(kind, r.data.data(), r.data.size(), &a);
          CheckAudio(a);
        }
        break;
      case kContentPsi:
        if (r.data.size() > std::max(TsDemuxEngine::kMaxSection, kMaxUnit)) abort();
        break;
      default:
        abort();
    }
  }

 private:
  const PidMapTable* m_map = nullptr;
  EsHeaderParser m_video[4];
};

size_t PieceSize(uint8_t knob, velkfuzz::Rng& rng) {
  const int sel = knob & 7;
  if (sel == 7) return kChunkSize;
  return size_t(rng.Range(1, size_t(1) << (sel * 2)));  // 1, 4, 16 ... 4096
}

// The splitter alone, fed in pieces: whole packets of one size, each
// behind a sync byte, never more bytes than it was given.
void Split(const std::vector<uint8_t>& in, uint8_t knob, bool at_end) {
  velkfuzz::Rng rng(knob);
  PacketSplitter s;
  s.Reset(true);
  size_t fed = 0, out = 0;
  for (size_t at = 0; at < in.size();) {
    const size_t n = std::min(in.size() - at, PieceSize(knob, rng));
    const bool last = at + n == in.size();
    const size_t count = s.Split(in.data() + at, n, at_end && last);
    fed += n;
    at += n;
    const int ps = s.PacketSize();
    if (count && ps != 188 && ps != 204) abort();
    for (size_t i = 0; i < count; ++i)
      if (s.Packet(i)[0] != 0x47) abort();
    out += count * size_t(ps);
    if (out > fed) abort();
  }
}

// The packets of the whole input, for the gatherers and FindPcr.
void Gather(const std::vector<uint8_t>& in) {
  PacketSplitter s;
  s.Reset(true);
  const size_t count = s.Split(in.data(), in.size(), true);
  if (!count) return;
  const int ps = s.PacketSize();
  PsiGather pat, pmt;
  std::vector<uint16_t> pmt_pids;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = s.Packet(i);
    const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    size_t size = 0;
    const uint8_t* sec = nullptr;
    if (pid == 0) {
      sec = pat.Push(p, &size);
      PatInfo info;
      if (sec && ParsePat(sec, size, &info))
        for (const auto& prog : info.programs) pmt_pids.push_back(prog.pmt_pid);
    } else if (std::find(pmt_pids.begin(), pmt_pids.end(), pid) != pmt_pids.end()) {
      sec = pmt.Push(p, &size);
      PmtInfo info;
      if (sec && ParsePmt(sec, size, &info)) (void)info.Classification();
    }
    if (sec && (size > kMaxPsiSection || velkbits::Crc32Mpeg(sec, size) != 0)) abort();
  }
  const uint16_t pid = uint16_t(((s.Packet(0)[1] & 0x1F) << 8) | s.Packet(0)[2]);
  int64_t first = 0, last = 0;
  const bool a = FindPcr(s.Packet(0), count, ps, pid, false, &first);
  const bool b = FindPcr(s.Packet(0), count, ps, pid, true, &last);
  if (a != b) abort();
  // base x 300 + extension, the extension read as coded (9 bits).
  const int64_t top = ((int64_t(1) << 33) - 1) * 300 + 511;
  if (a && (first <= 0 || last <= 0 || first > top || last > top)) abort();
  // Spans of clocks below the wrap never run backwards.
  const int64_t wrap = (int64_t(1) << 33) * 300;
  if (a && first < wrap && last < wrap && PcrSpan(first, last) < 0) abort();
}

void Demux(const std::vector<uint8_t>& in, uint8_t knob) {
  velkfuzz::Rng rng(uint64_t(knob) << 8 | 0x5A);
  CheckingSink sink;
  TsDemuxEngine e(&sink);
  sink.SetMap(&e.Map());
  // The PIDs of the first packets at 188-byte steps, each under a content
  // type that turns over with the knob, and one more under all four.
  e.Map().Add(0, kContentPsi);
  std::vector<uint32_t> pids;
  for (size_t at = 0; at + 188 <= in.size() && pids.size() < 8; at += 188) {
    const uint32_t pid = uint32_t(((in[at + 1] & 0x1F) << 8) | in[at + 2]);
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  }
  const int turn = (knob >> 3) & 3;
  for (size_t i = 0; i < pids.size(); ++i) e.Map().Add(pids[i], int((i + size_t(turn)) % 4));
  if (!pids.empty())
    for (int c = 0; c < 4; ++c) e.Map().Add(pids.back(), c);

  const bool ends = !(knob & 0x40);
  bool first = true;
  for (size_t at = 0; at < in.size();) {
    const size_t n = std::min(in.size() - at, PieceSize(knob, rng));
    const bool last = at + n == in.size();
    if ((knob & 0x20) && !pids.empty() && at <= in.size() / 2 && at + n > in.size() / 2) {
      for (int c = 0; c < 4; ++c)
        while (e.Map().Release(pids[0], c)) {
        }
      e.DiscardPid(pids[0]);
    }
    e.DemuxChunk(in.data() + at, n, first, ends && last);
    first = false;
    at += n;
  }
  if (ends) e.Flush();
}

void Scan(const std::vector<uint8_t>& in) {
  velk::MemorySource source(in.data(), in.size());
  TsChunkReader reader;
  if (!reader.Attach(&source)) return;
  PacketSplitter splitter;
  ProgramScan scan(&reader, &splitter);
  ScanResult result;
  const int r = scan.ScanPrograms(&result);
  if (result.chosen >= int(result.programs.size())) abort();
  if (r == 0 && (result.chosen < 0 || !IsVideoKind(result.video_kind))) abort();
  if (result.duration < 0) abort();
  CheckAudio(result.audio);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  Split(in.bytes, in.knob, !(in.knob & 0x40));
  Gather(in.bytes);
  Demux(in.bytes, in.knob);
  ParseHeaders(in.bytes.data(), in.bytes.size());
  if (in.knob & 0x80) Scan(in.bytes);
  return 0;
}
