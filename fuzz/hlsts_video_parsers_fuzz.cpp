// The HLS TS muxer's video access-unit parsers (H.264, HEVC, MPEG video):
// the first input byte picks the parser (its value mod 3) and seeds the
// cut points; the rest is fed in pieces with wandering times, with resets
// and an end of stream in between, and every packet is read back whole.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "video_parsers.h"

using namespace hlstsmuxer;

namespace {

volatile uint32_t g_sink;

void DrainAll(CEsParser* parser) {
  while (CElementaryStreamPacket* p = parser->GetPacket(0)) {
    if (!p->size || !p->data || p->stop != p->start + 1 || p->frameType > 4 ||
        p->keyFrame != (p->frameType == 1 ? 1 : 0))
      abort();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < p->size; ++i) sum += p->data[i];
    g_sink = sum;
    delete p;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  std::unique_ptr<CEsParser> parser;
  switch (data[0] % 3) {
    case 0: parser = std::make_unique<CH264ElementaryStreamPacketBuffer>(); break;
    case 1: parser = std::make_unique<CH265ElementaryStreamPacketBuffer>(); break;
    default: parser = std::make_unique<CMpegVideoElementaryStreamPacketBuffer>(); break;
  }
  velkfuzz::Rng rng(data[0]);
  // Exact-size pieces so a read past a sample shows.
  const std::vector<uint8_t> in(data + 1, data + size);
  size_t pos = 0;
  int64_t t = 0;
  while (pos < in.size()) {
    const size_t n = std::min<size_t>(in.size() - pos, rng.Range(1, 4000));
    std::vector<uint8_t> piece(in.begin() + long(pos), in.begin() + long(pos + n));
    t = rng.OneIn(8) ? int64_t(rng.Next()) : t + int64_t(rng.Range(0, 7200));
    parser->AddSample(0, t, t + 1, int32_t(piece.size()), piece.data());
    pos += n;
    if (rng.OneIn(2)) DrainAll(parser.get());
    if (rng.OneIn(64)) parser->Reset();
    if (rng.OneIn(64)) parser->EndOfStream();
  }
  parser->EndOfStream();
  DrainAll(parser.get());
  return 0;
}
