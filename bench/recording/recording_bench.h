// What the recording benchmarks share: a shell step, the frames-per-second
// counter, and a main that runs the library's benchmark beside ffmpeg's in
// the benchmark's own runtime root and prints their ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "VelkEncoderAPI.h"
#include "bench_root.h"
#include "ratio_reporter.h"

namespace velk::bench {

inline bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline void CountFrames(benchmark::State& state, int frames) {
  state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Runs `library` and `ffmpeg` (registered benchmark names) after `prepare`
// filled `dir` (the root, created anew for this run); `what` names the pair.
inline int RecordingBenchMain(int argc, char** argv, const char* rootVariable, std::string& dir, bool (*prepare)(),
                              const char* library, const char* ffmpeg, const char* what) {
  // The library reads the runtime root when it loads.
  dir = RestartInOwnRoot(argv, rootVariable);
  benchmark::Initialize(&argc, argv);
  if (!prepare()) {
    std::fprintf(stderr, "cannot prepare the input or register the filters\n");
    return 1;
  }
  if (VelkRECInitialize() != 0) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio(library, ffmpeg);
  if (ratio >= 0) std::printf("\n%s, time per run: %.2f (below 1 is faster)\n", what, ratio);
  VelkRECUninitialize();
  if (!getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + dir + "'");
  return 0;
}

}  // namespace velk::bench
