// DiskBench's graph (push source -> AVI Mux -> File Writer) writing 640 x
// 480 YUY2 frames into a folder as fast as it takes them, beside the C
// library's fwrite() putting as many bytes, a frame a call, into the same
// folder in process, interleaved. `fio --rw=write --bs=614400` is a
// command of its own: its ratio is extra information.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "diskbench.h"
#include "interleaved.h"
#include "objbase.h"

namespace {

constexpr int kFrames = 600;  // 20 seconds at 30 frames a second
// 640 x 480 pixels at 2 bytes each; 600 such frames make 368,640,000 bytes, the amount each of the
// three benchmarks reports per iteration.
constexpr int64_t kFrameBytes = 614400;
std::string g_root;

// A missing file counts as 0 bytes, so the graph's wait loop can start polling before the writer
// has created it.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

void BM_DiskBenchGraph(benchmark::State& state) {
  // The same folder as C:\bench in the path given to the graph, seen from the host's side. The
  // other two benchmarks write into it without creating it themselves.
  const std::string folder = g_root + "/c/bench";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/TestDiskBench.avi";
  uint32_t rate = 0;
  for (auto _ : state) {
    DiskBench::DiskTestGraph graph;
    if (FAILED(graph.Build(CString(u"C:\\bench\\TestDiskBench.avi"))) || FAILED(graph.control->Run())) {
      graph.TearDown();
      state.SkipWithError("the graph did not run");
      break;
    }
    while (FileSize(file) < kFrames * kFrameBytes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    graph.control->Stop();
    // The rate has to be fetched while the graph still exists, so before TearDown. It is taken as
    // frames per second: 1000 would show as 1000 * 614400 / 1048576, about 585.9. The counter
    // keeps the value of the last iteration.
    graph.codec->GetParameter(1, &rate);
    graph.TearDown();
    // Without this the next iteration would find the old file at full size and stop its graph at
    // once.
    std::filesystem::remove(file);
  }
  state.SetBytesProcessed(kFrames * kFrameBytes * state.iterations());
  state.counters["MB/s (DiskBench)"] = (double)rate * kFrameBytes / 1048576.0;
}

// The yardstick: the same bytes written in process, a frame per call.
void BM_WriteCalls(benchmark::State& state) {
  const std::string file = g_root + "/c/bench/write.dat";
  const std::vector<char> frame(size_t(kFrameBytes), 0x40);
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    bool ok = f != nullptr;
    for (int k = 0; ok && k < kFrames; ++k) ok = std::fwrite(frame.data(), 1, frame.size(), f) == frame.size();
    // fclose() writes out what is still buffered, so its failure is a failed write too.
    if (f && std::fclose(f) != 0) ok = false;
    std::filesystem::remove(file);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(kFrames * kFrameBytes * state.iterations());
}

void BM_FioCommand(benchmark::State& state) {
  const std::string file = g_root + "/c/bench/fio.dat";
  // The size is 600 times the block size, so fio makes as many writes of the same length as
  // BM_WriteCalls makes fwrite() calls.
  const std::string cmd = "fio --name=diskbench --rw=write --bs=614400 --size=" + std::to_string(kFrames * kFrameBytes) +
                          " --filename='" + file + "' --ioengine=psync >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("fio failed");
      break;
    }
    std::filesystem::remove(file);
  }
  state.SetBytesProcessed(kFrames * kFrameBytes * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_PUSH, VELK_BENCH_AVIDEST, VELK_BENCH_WRITER})) {
    std::fprintf(stderr, "could not make a runtime root\n");
    return 1;
  }
  g_root = getenv("VELK_ROOT");
  std::printf("input: %d frames of 640x480 YUY2 (%.1f MiB) into %s/c/bench\n", kFrames,
              double(kFrames * kFrameBytes) / 1048576, g_root.c_str());
  // COM has to be up before a benchmark builds its graph, and is closed only after the last one
  // has torn its graph down.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  // Wall time is compared, since the graph's benchmark sleeps while it waits for the file to grow
  // and fio works in a process of its own.
  for (auto* b : {benchmark::RegisterBenchmark("BM_DiskBenchGraph", BM_DiskBenchGraph),
                  benchmark::RegisterBenchmark("BM_WriteCalls", BM_WriteCalls),
                  benchmark::RegisterBenchmark("BM_FioCommand", BM_FioCommand)})
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings repeat the names registered above; renaming a benchmark means changing both
  // places.
  reporter.PrintPair("DiskBench graph vs fwrite() in process, same folder", "BM_DiskBenchGraph", "BM_WriteCalls");
  reporter.PrintCommand("DiskBench graph vs fio, same folder", "BM_DiskBenchGraph", "BM_FioCommand");
  benchmark::Shutdown();
  CoUninitialize();
  std::filesystem::remove_all(g_root);
  return 0;
}
