// The HLS TS packetiser's intake over hostile input: the bytes go in as
// ready-made TS packets of a transport-stream pin (pieces of sizes and time
// offsets from the generator) and as access units with hostile times and
// frame types, then one road runs (chosen by the setting bytes) with a
// stepping clock and end of stream. Every delivered block must hold whole
// packets that start with the sync byte, and the caller's bytes must stay
// as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "es_parser.h"
#include "fuzz_support.h"
#include "ts_maker.h"

using namespace hlstsmuxer;

namespace {

void CheckBlocks(BlockQueue& queue) {
  for (PooledBlock* b : queue) {
    if (!b->buffer || b->size < 0 || b->size % 188) std::abort();
    for (int32_t at = 0; at < b->size; at += 188)
      if (b->buffer[at] != 0x47) std::abort();
    delete b;
  }
  queue.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.Seed());
  // The stream bytes in a block of their exact size: a read past the end
  // is seen.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[in.n]);
  memcpy(bytes.get(), data, in.n);
  const uint8_t mode = in.cfg[2];
  const uint32_t kinds[] = {kHlsStreamH264, kHlsStreamMpeg2Video, kHlsStreamHevc, kHlsStreamAac, kHlsStreamAc3};
  const uint32_t mainKind = kinds[mode % 5];
  const int road = IsVideoKind(int32_t(mainKind)) ? ((mode >> 3) & 1) : 2;

  CTsMaker m;
  m.SetMode((mode >> 4) & 1, false, mainKind);
  m.SetLatencyMode(road == 1 ? 2 : 0);
  if (mode & 0x20) m.SetMuxRate(int64_t(in.cfg[3] + 1) * 40000);
  if (mode & 0x40) m.SetNetworkInfo(true, 1, 2, 3, 2700000);
  if (mode & 0x80) m.SetServiceInfo(true, "svc", "prov", 2700000);
  m.AddStream(kHlsStreamAac, 0);
  m.AddStream(kHlsStreamTransport, 0);
  m.AssignPids();

  BlockQueue queue;
  CCritSec lock;
  int64_t now = 0;
  int64_t pts = int64_t(rng.Range(0, 1 << 20));
  size_t at = 0;
  while (at < in.n) {
    const size_t n = std::min<size_t>(in.n - at, rng.Range(0, 1500));
    const uint8_t* piece = bytes.get() + at;
    switch (rng.Range(0, 3)) {
      case 0:
        m.PushTsPackets(piece, int32_t(n), int64_t(rng.Range(0, 200000000)) - 100000000);
        break;
      case 1:
      case 2: {
        auto* u = new CElementaryStreamPacket;
        if (n) u->Assign(piece, uint32_t(n));
        pts += int64_t(rng.Range(0, 8000)) - (rng.OneIn(8) ? 30000 : 0);
        u->start = pts;
        u->stop = pts + 1;
        u->duration = int64_t(rng.Range(0, 6000));
        u->frameType = uint32_t(rng.Range(0, 4));
        u->keyFrame = u->frameType == kFrameI;
        u->arrivalClock = now;
        const bool video = IsVideoKind(int32_t(mainKind)) && rng.Range(0, 3) != 0;
        m.PushAccessUnit(video ? mainKind : kHlsStreamAac, 0, u);
        break;
      }
      default:
        m.SetAvOffset(int64_t(rng.Range(0, 20000000)));
        break;
    }
    at += n ? n : 1;
    now += int64_t(rng.Range(1, 400000));
    if (road == 0)
      m.MuxFrames(&queue, &lock, nullptr, now, 0, nullptr);
    else if (road == 1)
      m.MuxGops(&queue, &lock, nullptr, now, 0, nullptr);
    else
      m.MuxAudioOnly(&queue, &lock, nullptr, now, 0, nullptr);
    CheckBlocks(queue);
  }
  m.EndOfStream(&queue, &lock, nullptr, now + 1);
  CheckBlocks(queue);
  if (memcmp(bytes.get(), data, in.n) != 0) std::abort();
  return 0;
}
