// 1080p30 YUY2 -> x264 (ultrafast, 8 Mbit/s) -> MPEG-TS file: the recording
// library's TS graph driven through its exports, beside the same pictures
// held in memory through libyuv, libavcodec's libx264 with the x264
// parameters of our encoder filter and libavformat's MPEG-TS muxer,
// interleaved over rounds. Prints frames per second, CPU per video second
// and the ratios; the ffmpeg command on the same settings is an extra
// column.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lavc_x264.h"
#include "recording_bench.h"

namespace {

using velk::bench::Run;

// The recording library's GOP at 30 fps is 15, with no B pictures.
constexpr DWORD kWidth = 1920, kHeight = 1080, kFramerate = 3000, kKbps = 8000, kGop = 15;
constexpr int kFrames = 60;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;

std::string g_dir;
std::vector<BYTE> g_frames;

bool Prepare() {
  if (g_dir.empty()) return false;
  const std::string bin = VELK_BENCH_BIN_DIR;
  for (const char* m : {"vlqnetstrmsrc", "enclib23", "vlqtsmux", "velkfilewriter"})
    if (!Run("'" + bin + "/velk-regsvr' /s '" + bin + "/" + m + ".so'")) return false;
  if (!Run("mkdir -p '" + g_dir + "/c/bench'")) return false;
  const std::string raw = g_dir + "/frames.yuy2";
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
           std::to_string(kFrames) + " -pix_fmt yuyv422 -f rawvideo '" + raw + "'"))
    return false;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return false;
  g_frames.resize(kFrameBytes * kFrames);
  size_t got = fread(g_frames.data(), 1, g_frames.size(), f);
  fclose(f);
  return got == g_frames.size();
}

// One recording of all the pictures; false when a call fails.
bool RecordTs() {
  VLQ_REC_HANDLE h = nullptr;
  if (VelkRECCreateObject(&h) != 0) return false;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  video.dwFramerate = kFramerate;
  video.bBuffering = 0;
  DWORD kbps = kKbps;
  const std::u16string name = u"C:\\bench\\out.ts";
  auto check = [](LONG r, const char* what) {
    if (r != 0) std::fprintf(stderr, "%s: %d\n", what, int(r));
    return r == 0;
  };
  bool ok = check(VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO, VLQ_REC_OUTPUTTYPE_TS), "configuration") &&
            check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video), "video input") &&
            check(VelkRECSetEncoderType(h, VLQ_REC_ENCODER_H264), "encoder type") &&
            check(VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &kbps), "bit rate") &&
            check(VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()), "file name") &&
            check(VelkRECStart(h), "start");
  for (int i = 0; ok && i < kFrames; ++i) {
    VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, int64_t(i) * 10000000 * 100 / kFramerate, DWORD(kFrameBytes),
                        kWidth * 2, g_frames.data() + kFrameBytes * i};
    ok = VelkRECProcessInput(h, &s) == 0;
  }
  ok = VelkRECStop(h) == 0 && ok;
  VelkRECDeleteObject(h);
  return ok;
}

void BM_RecordingLibraryTs(benchmark::State& state) {
  for (auto _ : state)
    if (!RecordTs()) state.SkipWithError("recording failed");
  velk::bench::CountFrames(state, kFrames);
}

velk::bench::X264RoadSettings RoadSettings() {
  velk::bench::X264RoadSettings s;
  s.width = int(kWidth);
  s.height = int(kHeight);
  s.kbps = int(kKbps);
  s.gop = int(kGop);
  return s;
}

void BM_LavcX264Ts(benchmark::State& state) {
  const velk::bench::X264RoadSettings s = RoadSettings();
  for (auto _ : state) {
    velk::bench::LavcX264Road road;
    bool ok = road.Open(s, "mpegts", g_dir + "/lavc.ts");
    for (int n = 0; ok && n < kFrames; ++n) ok = road.Encode(g_frames.data() + kFrameBytes * size_t(n), n);
    if (!(road.Close() && ok)) state.SkipWithError("libavcodec's libx264 or the TS muxer failed");
  }
  velk::bench::CountFrames(state, kFrames);
}

// Extra column: the ffmpeg command (demuxing the raw file, a process) with
// the same x264 parameters.
void BM_FfmpegCommandTs(benchmark::State& state) {
  const std::string cmd = velk::bench::FfmpegX264Command(g_dir + "/frames.yuy2", RoadSettings(), g_dir + "/ffmpeg.ts");
  for (auto _ : state)
    if (!Run(cmd)) state.SkipWithError("ffmpeg failed");
  velk::bench::CountFrames(state, kFrames);
}

#define VELK_ROAD(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0)
VELK_ROAD(BM_RecordingLibraryTs);
VELK_ROAD(BM_LavcX264Ts);
VELK_ROAD(BM_FfmpegCommandTs);

}  // namespace

int main(int argc, char** argv) {
  return velk::bench::RecordingBenchMain(argc, argv, "VELK_BENCH_REC_ROOT", g_dir, Prepare, "BM_RecordingLibraryTs",
                                         "BM_LavcX264Ts", "recording library TS / lavc libx264 mpegts",
                                         kFrames / 30.0, "BM_FfmpegCommandTs");
}
