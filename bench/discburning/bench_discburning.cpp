// Writing a folder tree to disc: the disc-burning library through its
// exports onto a simulated recorder at full speed (the image made and
// copied onto the medium's file) beside libisofs making the same image in
// process into a file of the same folder, interleaved; xorriso's command
// as extra information.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelkDiscBurningAPI.h"
#include "bench_root.h"
#include "interleaved.h"

// libburn is not used: libisofs declares struct burn_source itself.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

namespace {

constexpr int kFiles = 1000;
constexpr uint64_t kTreeBytes = uint64_t(1) << 30;

std::string g_root;
std::string g_tree;
// The sum of the file sizes, filled in by MakeTree. The benchmarks take their throughput from it,
// and BM_Libisofs also checks its image against it.
uint64_t g_bytes = 0;

// 1000 files in 10 folders, sizes spread from 16 KiB to about 2 MiB,
// together 1 GiB; read once so that every run finds them in memory.
bool MakeTree() {
  g_tree = g_root + "/Tree 2026";
  std::vector<uint64_t> sizes(kFiles);
  uint64_t sum = 0;
  for (int i = 0; i < kFiles; ++i) sum += sizes[size_t(i)] = 16384 + uint64_t(i % 128) * 16384;
  std::vector<char> chunk(1 << 20);
  uint32_t x = 2166136261u;
  for (char& c : chunk) c = char((x = x * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < kFiles; ++i) {
    const std::string dir = g_tree + "/folder " + std::to_string(i % 10);
    std::filesystem::create_directories(dir);
    // The first sizes add up to 1,036,320,768 bytes, so each is scaled by about 1.036: file 0 goes
    // from 16384 to 16975 bytes. The largest product, 2^21 times 2^30, fits in 64 bits. The
    // division rounds down, so the last file takes what is left and the total is exactly
    // kTreeBytes.
    uint64_t size = sizes[size_t(i)] * kTreeBytes / sum;
    if (i == kFiles - 1) size = kTreeBytes - g_bytes;
    std::ofstream f(dir + "/file " + std::to_string(i) + ".bin", std::ios::binary);
    for (uint64_t done = 0; done < size;) {
      const uint64_t n = std::min<uint64_t>(chunk.size(), size - done);
      // The start offset is below 4096 and a piece is at most chunk.size() - 4096 bytes, so the
      // read stays inside the chunk. As 4099 % 4096 is 3, file 1 starts at byte 3 and file 2 at
      // byte 6; no two files start at the same place. done must advance by the same capped length.
      f.write(chunk.data() + (i * 4099 + done) % 4096, std::streamsize(std::min<uint64_t>(n, chunk.size() - 4096)));
      done += std::min<uint64_t>(n, chunk.size() - 4096);
    }
    if (!f) return false;
    g_bytes += size;
  }
  return std::system(("find '" + g_tree + "' -type f -exec cat {} + >/dev/null").c_str()) == 0;
}

// A blank BD-RE at full speed, its image removed.
void BlankMedium() {
  std::ofstream(g_root + "/recorders.ini") << "[Recorder 1]\nMedia=BD-RE\nSpeed=2000000000\n";
  std::filesystem::remove(g_root + "/Recorder 1.iso");
}

void BM_DiscBurningAPI(benchmark::State& state) {
  // The list ends with two zeros, one closing the path and one closing the list, and the size
  // passed on counts both. Each byte is widened on its own, which holds for ASCII paths.
  const std::u16string list = [] {
    std::u16string l(g_tree.begin(), g_tree.end());
    l.push_back(0);
    l.push_back(0);
    return l;
  }();
  for (auto _ : state) {
    // Resetting the medium stays out of the measured time; creating and releasing the manager is
    // part of it.
    state.PauseTiming();
    BlankMedium();
    state.ResumeTiming();
    VLQ_BN_HANDLE h = nullptr;
    if (const int32_t made = VelkBNCreateRecorderManager(0, &h); made != VLQ_BN_EC_SUCCESS) {
      state.SkipWithError(("no manager: " + std::to_string(made)).c_str());
      break;
    }
    // code carries the outcome through: a refused start skips the polling, which otherwise goes on
    // for as long as the answer is VLQ_BN_EC_SUCCESS. Whatever code ends it is the result, and
    // only VLQ_BN_EC_JOB_DONE counts as a finished write.
    int32_t shortfall = 0, percent = 0, code = VelkBNStartBurning(h, list.c_str(), int32_t(list.size()), &shortfall);
    if (code == VLQ_BN_EC_SUCCESS) {
      while ((code = VelkBNGetBurningProgress(h, &percent)) == VLQ_BN_EC_SUCCESS) usleep(1000);
    }
    // Released before the result is looked at, so that a failed write gives its manager back too.
    VelkBNReleaseRecorderManager(h);
    if (code != VLQ_BN_EC_JOB_DONE) {
      state.SkipWithError("the write did not end done");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(g_bytes) * state.iterations());
}

// libisofs with the image options of the disc-mastering service, read out
// in 64 KiB pieces into a file.
void BM_Libisofs(benchmark::State& state) {
  const std::string out = g_root + "/libisofs.iso";
  for (auto _ : state) {
    IsoImage* image = nullptr;
    IsoDir* dir = nullptr;
    IsoWriteOpts* opts = nullptr;
    burn_source* src = nullptr;
    // ok chains the steps: after a failure the later ones are skipped, and the null pointers tell
    // the clean-up what there is to free.
    bool ok = iso_image_new("", &image) >= 0;
    if (ok) {
      iso_tree_set_follow_symlinks(image, 0);
      ok = iso_tree_add_new_dir(iso_image_get_root(image), "Tree 2026", &dir) >= 0 &&
           iso_tree_add_dir_rec(image, dir, g_tree.c_str()) >= 0 && iso_write_opts_new(&opts, 0) >= 0;
    }
    if (ok) {
      iso_write_opts_set_iso_level(opts, 3);
      iso_write_opts_set_joliet(opts, 1);
      iso_write_opts_set_joliet_longer_paths(opts, 1);
      iso_write_opts_set_joliet_long_names(opts, 1);
      iso_write_opts_set_allow_deep_paths(opts, 1);
      ok = iso_image_create_burn_source(image, opts, &src) >= 0 && src;
    }
    uint64_t written = 0;
    if (ok) {
      FILE* f = std::fopen(out.c_str(), "wb");
      std::vector<unsigned char> buf(65536);
      for (;;) {
        // Zero is the end of the image and a negative value an error; both end the loop, and the
        // byte count then tells whether enough came out.
        const int n = src->read_xt ? src->read_xt(src, buf.data(), int(buf.size())) : src->read(src, buf.data(), int(buf.size()));
        if (n <= 0) break;
        if (f) std::fwrite(buf.data(), 1, size_t(n), f);
        written += uint64_t(n);
      }
      if (f) std::fclose(f);
      if (src->free_data) src->free_data(src);
      std::free(src);
    }
    if (opts) iso_write_opts_free(opts);
    if (image) iso_image_unref(image);
    // An image holds the file data plus its directories, so fewer bytes than the tree means an
    // incomplete run. A failed step above leaves written at 0 and is caught here as well.
    if (written < g_bytes) {
      state.SkipWithError("libisofs wrote less than the tree");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(g_bytes) * state.iterations());
  std::filesystem::remove(out);
}

// Extra information only: the mastering command in a process of its own.
void BM_XorrisoCommand(benchmark::State& state) {
  const std::string out = g_root + "/xorriso.iso";
  const std::string cmd = "xorriso -as mkisofs -quiet -J -o '" + out + "' '" + g_tree + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("xorriso failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(g_bytes) * state.iterations());
  std::filesystem::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not make a runtime root\n");
    return 1;
  }
  // Read only after SetUpRoot has succeeded: the variable must be set by now, as a std::string
  // cannot be made from a null pointer.
  g_root = getenv("VELK_ROOT");
  if (!MakeTree()) {
    std::fprintf(stderr, "could not write the tree under %s\n", g_root.c_str());
    std::filesystem::remove_all(g_root);
    return 1;
  }
  std::printf("input: %d files, %.1f MiB in %s\n", kFiles, double(g_bytes) / 1048576, g_tree.c_str());
  VelkBNInitialize();
  iso_init();
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  // Wall time is the measure because BM_DiscBurningAPI mostly sleeps between polls and xorriso
  // runs in another process, whose CPU time is not counted in this one's.
  for (auto* b : {benchmark::RegisterBenchmark("BM_DiscBurningAPI", BM_DiscBurningAPI),
                  benchmark::RegisterBenchmark("BM_Libisofs", BM_Libisofs),
                  benchmark::RegisterBenchmark("BM_XorrisoCommand", BM_XorrisoCommand)})
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("1 GiB tree to disc vs libisofs API", "BM_DiscBurningAPI", "BM_Libisofs");
  reporter.PrintCommand("1 GiB tree to disc vs xorriso command", "BM_DiscBurningAPI", "BM_XorrisoCommand");
  benchmark::Shutdown();
  iso_finish();
  VelkBNUninitialize();
  std::filesystem::remove_all(g_root);
  return 0;
}
