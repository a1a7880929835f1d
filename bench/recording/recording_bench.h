// What the recording benchmarks share: a shell step, the frames-per-second
// counter, and a main that runs the library's benchmark beside its
// yardstick, interleaved, in the benchmark's own runtime root and prints
// their ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "VelkEncoderAPI.h"
#include "bench_root.h"
#include "interleaved.h"

namespace velk::bench {

inline bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline void CountFrames(benchmark::State& state, int frames) {
  state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(int64_t(frames) * int64_t(state.iterations()));
}

// Runs `library` and `yardstick` (registered benchmark names, each run
// recording `video_seconds` of pictures) after `prepare` filled `dir` (the
// root, created anew for this run); `what` names the pair. `command`, when
// given, is a command-line run printed as an extra column (its CPU is a
// child's, so only its time is compared).
inline int RecordingBenchMain(int argc, char** argv, const char* rootVariable, std::string& dir, bool (*prepare)(),
                              const char* library, const char* yardstick, const char* what, double video_seconds,
                              const char* command = nullptr) {
  // The library reads the runtime root when it loads.
  dir = RestartInOwnRoot(argv, rootVariable);
  InitializeInterleaved(&argc, argv);
  if (!prepare()) {
    std::fprintf(stderr, "cannot prepare the input or register the filters\n");
    return 1;
  }
  if (VelkRECInitialize() != 0) return 1;
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMedian rounds (above 1: ours better):\n");
  reporter.PrintPair(what, library, yardstick);
  // Times are in ms per run.
  const double ours = reporter.Cpu(library), theirs = reporter.Cpu(yardstick);
  if (ours > 0 && theirs > 0)
    std::printf("CPU per video second: ours %.3f, yardstick %.3f\n", ours / 1000 / video_seconds,
                theirs / 1000 / video_seconds);
  if (command) {
    const double c = reporter.Real(command), o = reporter.Real(library);
    if (c > 0 && o > 0) std::printf("extra: ffmpeg command time / ours %.2fx\n", c / o);
  }
  VelkRECUninitialize();
  if (!getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + dir + "'");
  return 0;
}

}  // namespace velk::bench
