// The HLS segmenter's TS analyzer over hostile streams, in blocks of sizes
// taken from the input's last byte: callbacks check their offsets and the
// pairing of holds, and each program's PAT and PMT are generated. With bit
// 3 of that byte the whole segmenter cuts the stream into a private folder
// (a target of 0 cuts at every cut point, so rings and deletions run).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VelkHlsSegmenter.h"
#include "fuzz_support.h"
#include "ts_analyzer.h"

using namespace VelkHlsSegmenter;

namespace {

struct Check {
  int size = 0;  // of the block being walked
  bool holding = false;
  void Offset(int offset) const {
    if (offset < 0 || offset + kTsPacketSize > size) std::abort();
  }
};

Check* g_check = nullptr;

void OnPat(int offset, int, bool, void*) { g_check->Offset(offset); }
void OnPmt(int offset, int, TsProgram* program, bool, void*) {
  g_check->Offset(offset);
  if (!program) std::abort();
}
void OnVideo(int offset, TsProgram*, int pid, int picture_class, int64_t pts, int64_t dts, void*) {
  g_check->Offset(offset);
  if (pid < 0 || pid > 0x1FFF || picture_class < 0 || picture_class > 8) std::abort();
  if (pts < 0 || pts >= (int64_t(1) << 33) || dts >= (int64_t(1) << 33)) std::abort();
}
void OnAudio(int offset, TsProgram*, int, int64_t pts, void*) {
  g_check->Offset(offset);
  if (pts < 0 || pts >= (int64_t(1) << 33)) std::abort();
}
void OnHold(int offset, bool open, void*) {
  if (offset < 0 || offset >= g_check->size || open == g_check->holding) std::abort();
  g_check->holding = open;
}

const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/velk-fuzz-hls-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return std::string(dir ? dir : "/tmp") + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.knob);
  const auto block = [&] {
    switch (in.knob & 7) {
      case 0: return size_t(1316);
      case 1: return size_t(188);
      case 2: return size_t(190);
      default: return size_t(rng.Range(1, 4000));
    }
  };
  if (in.knob & 8) {
    HlsSegmenterHandle h = nullptr;
    if (InitHlsSegmenter(&h) != 0) return 0;
    SetSegmentFileNumer(h, 2);
    SetSegmentCachedFileNumer(h, 1);
    SetSegmentDuration(h, 0);
    SetSegmentOutputFolder(h, Folder().c_str());
    for (size_t at = 0; at < in.bytes.size();) {
      const size_t n = std::min(block(), in.bytes.size() - at);
      std::vector<uint8_t> piece(in.bytes.begin() + long(at), in.bytes.begin() + long(at + n));
      PushSegmentData(h, piece.data(), int32_t(piece.size()), 0);
      at += n;
    }
    FreeHlsSegmenter(h);
    return 0;
  }
  Check check;
  g_check = &check;
  CTsAnalyzer analyzer(OnPat, true, OnPmt, OnVideo, OnAudio, nullptr);
  analyzer.SetHoldCallback(OnHold);
  for (size_t at = 0; at < in.bytes.size();) {
    const size_t n = std::min(block(), in.bytes.size() - at);
    std::vector<uint8_t> piece(in.bytes.begin() + long(at), in.bytes.begin() + long(at + n));
    check.size = int(n);
    analyzer.Push(piece.data(), int(n));
    at += n;
  }
  for (int pid = 1; pid < 0x1FFF; ++pid) {
    std::shared_ptr<TsProgram> program = analyzer.FindProgram(pid);
    if (!program) continue;
    uint8_t packet[kTsPacketSize];
    int space = kTsPacketSize;
    analyzer.GeneratePat(*program, packet, &space);
    space = kTsPacketSize;
    analyzer.GeneratePmt(*program, packet, &space);
  }
  g_check = nullptr;
  return 0;
}
