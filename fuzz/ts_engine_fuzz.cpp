// The TS multiplexing engine driven end to end (filters/mux/vlqtsmux): a
// program of video and audio started from a record the input chooses, the
// video cut into access units by the engine's own splitter and the audio into
// pieces, both pushed with times the input steers, then stopped. Every
// written packet must be whole and start with 0x47.
// The input's last five bytes are the settings, the last of them where
// video ends and audio begins (in 255ths of the rest).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "ts_engine.h"

using namespace vlqtsmux;

namespace {

// Starts below the 33-bit wrap of the program clock, so a run of any
// length the fuzzer makes stays on one side of it.
constexpr int64_t kMaxStart = int64_t(1) << 31;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t* cfg = in.cfg;
  const size_t n = in.n;
  velkfuzz::Rng rng(in.Seed());
  static const int kVideo[] = {27, 36, 2, 1};
  static const int kAudio[] = {0x0F, 3, 4, 6, 0x81, 0x11};

  TsProgramRecord rec;
  rec.present[0] = !(cfg[2] & 0x80) || !(cfg[2] & 0x01);
  rec.present[1] = cfg[2] & 0x01;
  rec.present[2] = (cfg[2] & 0x03) == 0x03;
  rec.stream_type[0] = kVideo[(cfg[2] >> 2) & 3];
  rec.stream_type[1] = kAudio[(cfg[2] >> 4) % 6];
  rec.stream_type[2] = kAudio[cfg[3] % 6];
  rec.frame_rate = (cfg[3] & 0x40) ? int32_t(rng.Range(1000, 120000)) : int32_t(cfg[3] % 9);
  if (cfg[3] & 0x20) rec.kbps[0] = int32_t(rng.Range(0, 40000));
  if (cfg[3] & 0x10) rec.kbps[1] = int32_t(rng.Range(0, 1000));
  TsPidSet pids;
  const bool padding = cfg[3] & 0x80;

  // Video takes the first part, audio the rest.
  const size_t split = rec.present[1] || rec.present[2] ? n * cfg[4] / 255 : n;
  std::vector<uint8_t> video(data, data + split), audio(data + split, data + n);

  bool bad_output = false;
  CTsEngine engine;
  if (engine.Start(rec, pids, padding, [&](const uint8_t* p, size_t len) {
        if (len % 188) bad_output = true;
        for (size_t i = 0; i < len; i += 188)
          if (p[i] != 0x47) bad_output = true;
      }) != 0)
    return 0;

  std::vector<size_t> starts = SplitAccessUnits(rec.stream_type[0], video.data(), video.size());
  starts.push_back(video.size());
  size_t vi = 0, ao = 0;
  int64_t vt = int64_t(rng.Range(0, 1) ? 0 : rng.Range(0, kMaxStart)), at = vt + int64_t(rng.Range(0, 9000));
  while ((rec.present[0] && vi + 1 < starts.size()) || ((rec.present[1] || rec.present[2]) && ao < audio.size())) {
    const bool do_video = rec.present[0] && vi + 1 < starts.size() &&
                          (!(rec.present[1] || rec.present[2]) || ao >= audio.size() || vt <= at);
    const bool paused = rng.OneIn(64);
    const bool has_time = !rng.OneIn(16);
    if (do_video) {
      const size_t b = starts[vi], e = starts[vi + 1];
      ++vi;
      if (e <= b) continue;
      std::vector<uint8_t> unit(video.begin() + long(b), video.begin() + long(e));
      engine.Input(unit.data(), unit.size(), vt, vt - (rng.OneIn(4) ? 3600 : 0), 0, paused, has_time);
      vt += rng.OneIn(32) ? int64_t(rng.Range(0, 900000)) : 3600;
    } else {
      const size_t len = std::min<size_t>(audio.size() - ao, rng.Range(1, 1600));
      std::vector<uint8_t> unit(audio.begin() + long(ao), audio.begin() + long(ao + len));
      ao += len;
      const int kind = rec.present[1] && (!rec.present[2] || rng.OneIn(2)) ? 1 : 2;
      engine.Input(unit.data(), unit.size(), at, at, kind, paused, has_time);
      at += rng.OneIn(32) ? int64_t(rng.Range(0, 900000)) : 1920;
    }
  }
  engine.Stop();
  if (bad_output) abort();  // a packet that is not whole or lost its sync byte
  return 0;
}
