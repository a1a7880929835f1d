// The RTSP sink's H.264 access-unit cutter and ADTS frame cutter over
// arbitrary bytes in arbitrary pushes. The input is the stream, then five
// setting bytes: a seed of two for the push sizes, one for the largest
// push, one whose low bit picks the cutter (0 video, 1 audio) and one
// whose low bit drops the sample times. However the stream is cut, the
// units and the bytes left over must be those of one whole push; every
// video unit starts with a start code, every audio unit is one ADTS frame
// of the length its header gives, at least its header long.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"
#include "stream_scanners.h"

using velkrtspsink::AdtsFrameCutter;
using velkrtspsink::SampleBytes;
using velkrtspsink::VideoAccessUnitCutter;

namespace {

using Units = std::vector<std::vector<uint8_t>>;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckVideoUnit(const uint8_t* p, size_t n) {
  Check(n >= 4);
  Check(p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1)));
}

void CheckAudioUnit(const uint8_t* p, size_t n) {
  Check(n >= 7 && p[0] == 0xff && (p[1] & 0xf0) == 0xf0);
  const size_t length = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
  Check(length == n);
  Check(length >= ((p[1] & 1) ? 7u : 9u));
}

struct Feed {
  Units units;
  size_t carried = 0;
};

template <class Cutter>
Feed Run(const uint8_t* data, size_t n, bool audio, bool times, velkfuzz::Rng* rng, size_t largest) {
  Cutter cutter;
  Feed f;
  const velkrtspsink::PushUnit push = [&](const uint8_t* p, size_t length, uint32_t) {
    if (audio)
      CheckAudioUnit(p, length);
    else
      CheckVideoUnit(p, length);
    f.units.emplace_back(p, p + length);
  };
  int64_t t = 0;
  for (size_t at = 0; at < n;) {
    // Now and then an empty sample.
    const size_t piece = !rng ? n : rng->OneIn(8) ? 0 : std::min<size_t>(n - at, rng->Range(1, largest));
    // Each piece in a buffer of its exact size, so a read past it is seen.
    std::vector<uint8_t> copy(data + at, data + at + piece);
    SampleBytes s;
    s.data = copy.empty() ? nullptr : copy.data();
    s.length = copy.size();
    s.hasTimes = times;
    s.start = t;
    s.stop = t + 400000;
    t += rng ? int64_t(rng->Range(0, 800000)) - 200000 : 400000;
    if constexpr (std::is_same_v<Cutter, AdtsFrameCutter>) {
      cutter.NoteTime(s);
      Check(cutter.Cut(s, push));
    } else {
      Check(cutter.Receive(s, push));
    }
    at += piece;
  }
  f.carried = cutter.carried();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.Seed());
  const size_t largest = 1 + (size_t(in.cfg[2]) << 4);
  const bool audio = (in.cfg[3] & 1) != 0;
  const bool times = (in.cfg[4] & 1) == 0;

  Feed whole, pieces;
  if (audio) {
    whole = Run<AdtsFrameCutter>(data, in.n, true, times, nullptr, largest);
    pieces = Run<AdtsFrameCutter>(data, in.n, true, times, &rng, largest);
  } else {
    whole = Run<VideoAccessUnitCutter>(data, in.n, false, times, nullptr, largest);
    pieces = Run<VideoAccessUnitCutter>(data, in.n, false, times, &rng, largest);
  }
  Check(whole.units == pieces.units);
  Check(whole.carried == pieces.carried);
  // Nothing is made up: the units and the rest fit in the input.
  size_t total = whole.carried;
  for (const auto& u : whole.units) total += u.size();
  Check(total <= in.n);
  return 0;
}
