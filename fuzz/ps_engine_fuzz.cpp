// The program-stream multiplexing engine driven end to end
// (filters/mux/vlqmux): settings the input chooses, video and audio pushed in
// pieces with times the input steers, processed after every push, paused and
// resumed now and then, drained. Each pack is written into a buffer of
// exactly the largest pack size, so a pack that overruns it is seen.
// The input's last five bytes are the settings, the last of them where
// video ends and audio begins (in 255ths of the rest).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "ps_engine.h"

using namespace vlqmux;

namespace {

struct Sink {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);
  bool bad = false;
  bool out = false;
  static uint8_t* Get(void* c) {
    auto* s = static_cast<Sink*>(c);
    if (s->out) s->bad = true;  // a second buffer before the first came back
    s->out = true;
    return s->buffer.data();
  }
  static void Deliver(uint8_t* b, int len, void* c) {
    auto* s = static_cast<Sink*>(c);
    if (b != s->buffer.data() || len <= 0 || len > int(s->buffer.size())) s->bad = true;
    s->out = false;
  }
  static void Release(void* c) { static_cast<Sink*>(c)->out = false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t* cfg = in.cfg;
  const size_t n = in.n;
  velkfuzz::Rng rng(in.Seed());

  // One engine for the whole run (its queues hold tens of MB, too dear to
  // build per input), stopped and flushed before each input as the filter
  // does between runs.
  static CMultiplexer* engine = new CMultiplexer;
  CMultiplexer& m = *engine;
  Sink sink;
  m.SetGetBufferCallback(nullptr, nullptr);
  m.SetDeliverCallback(nullptr, nullptr);
  m.SetReleaseCallback(nullptr, nullptr);
  m.SetRunState(4);
  m.SetStreams(cfg[2] & 3);
  m.SetPackSize(cfg[2] & 4 ? int32_t(rng.Range(2000, 8300)) : 2048);
  m.SetFlags(cfg[3] & 0x0F);
  m.SetFormat((cfg[3] >> 4) & 3);
  m.SetRunState(1);
  m.SetGetBufferCallback(&Sink::Get, &sink);
  m.SetDeliverCallback(&Sink::Deliver, &sink);
  m.SetReleaseCallback(&Sink::Release, &sink);

  const size_t split = n * cfg[4] / 255;
  std::vector<uint8_t> video(data, data + split), audio(data + split, data + n);
  size_t vo = 0, ao = 0;
  int64_t vt = 0, at = int64_t(rng.Range(0, 400000));
  int state = 1;
  while (vo < video.size() || ao < audio.size()) {
    const bool do_video = vo < video.size() && (ao >= audio.size() || vt <= at);
    const bool has_time = !rng.OneIn(8);
    if (do_video) {
      const size_t len = std::min<size_t>(video.size() - vo, rng.Range(1, 5000));
      std::vector<uint8_t> piece(video.begin() + long(vo), video.begin() + long(vo + len));
      vo += len;
      m.PushVideo(piece.data(), piece.size(), has_time, vt);
      vt += rng.OneIn(32) ? int64_t(rng.Range(0, 50000000)) : 400000;
    } else {
      const size_t len = std::min<size_t>(audio.size() - ao, rng.Range(1, 1500));
      std::vector<uint8_t> piece(audio.begin() + long(ao), audio.begin() + long(ao + len));
      ao += len;
      m.PushAudio(piece.data(), piece.size(), has_time, at);
      at += rng.OneIn(32) ? int64_t(rng.Range(0, 50000000)) : 240000;
    }
    m.Process();
    if (rng.OneIn(100)) {
      state = state == 1 ? int(rng.Range(2, 4)) : 1;
      m.SetRunState(state);
    }
    if (rng.OneIn(500)) m.Reset(int64_t(rng.Range(0, 1ull << 33)));
  }
  m.Drain();
  uint64_t v = 0, a = 0;
  m.GetStats(&v, &a);
  if (getenv("VELK_FUZZ_VERBOSE")) fprintf(stderr, "packs %llu video %llu audio %llu\n",
                                           (unsigned long long)m.packs_written(), (unsigned long long)v,
                                           (unsigned long long)a);
  m.SetGetBufferCallback(nullptr, nullptr);
  m.SetDeliverCallback(nullptr, nullptr);
  m.SetReleaseCallback(nullptr, nullptr);
  if (sink.bad) abort();  // a pack outside the buffer it was given, or buffers out of turn
  return 0;
}
