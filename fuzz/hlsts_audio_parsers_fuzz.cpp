// The HLS TS muxer's audio parsers (streaming/hlstsmuxer/parsers): bytes fed
// in pieces to the AAC, AC-3 and MPEG audio parsers with times that go on,
// stand still and jump back, packets drained as a pin does, then end of
// stream and reset. The last byte: bits 0-1 the parser, bits 2-7 the seed.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "audio_parsers.h"
#include "fuzz_support.h"

using namespace hlstsmuxer;

namespace {

volatile uint8_t g_sink;

void Drain(CEsParser& p) {
  while (CElementaryStreamPacket* packet = p.GetPacket(0)) {
    if (packet->size && !packet->data) abort();
    uint8_t x = 0;
    for (uint32_t i = 0; i < packet->size; ++i) x ^= packet->data[i];
    g_sink = x;
    delete packet;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.knob >> 2);
  std::unique_ptr<CEsParser> parser;
  auto* mpeg = new CMpegAudioElementaryStreamPacketBuffer;
  auto* ac3 = new CAc3AudioElementaryStreamPacketBuffer;
  switch (in.knob & 3) {
    case 0: parser.reset(new CElementaryStreamPacketBuffer); break;
    case 1: parser.reset(ac3); ac3 = nullptr; break;
    default: parser.reset(mpeg); mpeg = nullptr; break;
  }
  delete mpeg;
  delete ac3;
  int64_t t = 90000;
  size_t at = 0;
  while (at < in.bytes.size()) {
    const size_t piece = std::min<size_t>(in.bytes.size() - at, rng.Range(0, 2000));
    const uint64_t step = rng.Range(0, 7);
    if (step < 4) {
      t += int64_t(step) * 1500;
    } else if (step == 4) {
      t -= 9000;
    }
    parser->AddSample(0, t, t + 1, int32_t(piece), in.bytes.data() + at);
    Drain(*parser);
    at += piece;
  }
  parser->EndOfStream();
  Drain(*parser);
  parser->Reset();
  return 0;
}
