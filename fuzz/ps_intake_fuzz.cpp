// The program-stream multiplexer's intake (filters/mux/vlqmux): the audio
// queue (MPEG audio, AC-3, E-AC-3 recognition and framing) and the video
// queue (MPEG-1/2 and AVS sequence search and frame collection), fed the
// input in pieces with times, drained and trimmed as the engine does. The
// input's last byte picks the queue and the piece sizes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "ps_queues.h"

using namespace vlqmux;

namespace {

template <typename Q>
void Check(const Q& q, volatile uint8_t* sink) {
  for (size_t i = 0; i < q.count(); ++i) {
    const auto& f = q.item(i);
    if (f.size == 0) continue;
    const uint8_t* d = q.data(f);
    *sink = uint8_t(*sink + d[0] + d[f.size - 1]);  // reads the frame's first and last byte
  }
}

template <typename Q>
void Feed(Q& q, const uint8_t* p, size_t n, velkfuzz::Rng& rng, bool small) {
  volatile uint8_t sink = 0;
  int64_t t = rng.Range(0, 1) ? 0 : int64_t(rng.Range(0, 1ull << 40));
  size_t off = 0;
  while (off < n) {
    const size_t piece = std::min<size_t>(n - off, rng.Range(1, small ? 64 : 6000));
    std::vector<uint8_t> chunk(p + off, p + off + piece);
    const bool has_time = !rng.OneIn(4);
    q.Push(chunk.data(), chunk.size(), has_time, t);
    t += rng.OneIn(16) ? int64_t(rng.Range(0, 1ull << 32)) - (1ll << 31) : int64_t(rng.Range(0, 400000));
    off += piece;
    Check(q, &sink);
    (void)q.drift();
    (void)q.span();
    if (rng.OneIn(3) && !q.empty()) q.PopHead();
    if (rng.OneIn(8)) q.Trim(int64_t(rng.Range(0, 27000000)));
    if (rng.OneIn(200)) q.Reset();
  }
  q.FlushTail();
  Check(q, &sink);
  while (!q.empty()) q.PopHead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t knob = data[size - 1];
  velkfuzz::Rng rng(knob);
  const bool small = knob & 2;
  // One queue of each kind for the whole run, reset before each input: a
  // queue's buffer is tens of MB, too dear to build per input.
  static CAudioFrameQueue* audio = new CAudioFrameQueue;
  static CVideoFrameQueue* video = new CVideoFrameQueue;
  if (knob & 1) {
    audio->Reset();
    Feed(*audio, data, size - 1, rng, small);
    (void)audio->params();
  } else {
    video->Reset();
    Feed(*video, data, size - 1, rng, small);
    (void)video->i_frames();
  }
  return 0;
}
