// The stream utilities the file writer and the MP4 multiplexer share
// (outside/streamutil): NAL unit scan, key-picture test, parameter sets,
// length-prefixed to Annex B, and the transport-stream key scanner and cut
// router fed in pieces. Piece sizes come from the input's last byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "nal_scan.h"
#include "ts_scan.h"

using namespace velksplit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t knob = in.knob;
  const uint8_t* p = in.bytes.data();
  const size_t n = in.bytes.size();

  for (VideoCodec c : {VideoCodec::H264, VideoCodec::HEVC}) {
    size_t total = 0;
    ForEachNal(p, n, [&](const uint8_t* nal, size_t len) {
      if (nal < p || nal + len > p + n) abort();  // a NAL unit outside the data
      total += len;
      (void)NalType(c, nal, len);
    });
    if (total > n) abort();
    (void)HasKeyPicture(c, p, n);
    std::vector<uint8_t> ps = ParameterSets(c, p, n);
    if (ps.size() > n + n / 3 + 16) abort();
  }
  for (int ls : {1, 2, 4, int(knob % 5)}) {
    std::vector<uint8_t> annexb = LengthPrefixedToAnnexB(p, n, ls);
    if (!annexb.empty()) (void)ForEachNal(annexb.data(), annexb.size(), [](const uint8_t*, size_t) {});
  }

  TsKeyScanner scanner;
  velkfuzz::Rng rng(knob);
  std::vector<size_t> keys;
  size_t off = 0;
  while (off < n) {
    const size_t piece = std::min<size_t>(n - off, rng.Range(1, knob & 1 ? 188 * 4 : 5000));
    std::vector<uint8_t> chunk(p + off, p + off + piece);
    keys.clear();
    scanner.Scan(chunk.data(), chunk.size(), &keys);
    for (size_t k : keys)
      if (k >= chunk.size()) abort();  // an offset outside the piece
    off += piece;
    if (rng.OneIn(64)) scanner.Reset();
  }
  (void)scanner.HasVideo();

  // The cut router passes every byte on exactly once, cut wherever it is.
  TsCutRouter router;
  size_t passed = 0;
  auto out = [&](const uint8_t* d, size_t len, bool) {
    if (!d || len > n) abort();
    passed += len;
    return true;
  };
  off = 0;
  while (off < n) {
    const size_t piece = std::min<size_t>(n - off, rng.Range(1, knob & 2 ? 188 * 4 : 5000));
    std::vector<uint8_t> chunk(p + off, p + off + piece);
    if (!router.Feed(chunk.data(), chunk.size(), out)) abort();
    off += piece;
    if (rng.OneIn(8)) router.Cut();
    if (rng.OneIn(32) && !router.Release(out)) abort();
  }
  if (!router.Release(out)) abort();
  if (passed != n) abort();
  return 0;
}
