// 720p30 YUY2 and 44.1 kHz stereo tone -> Windows Media Video 8 (10 Mbit/s)
// and Windows Media Audio V2 -> ASF file: the recording library's WMV graph
// driven through its exports, against `ffmpeg -c:v wmv2 -c:a wmav2 -f asf`
// on the same pictures and samples, in one run. Prints frames per second
// and the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recording_bench.h"

namespace {

using velk::bench::Run;

constexpr DWORD kWidth = 1280, kHeight = 720, kFramerate = 3000, kKbps = 10000;
constexpr DWORD kRate = 44100, kChannels = 2;
constexpr int kFrames = 90;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
constexpr size_t kAudioBytesPerFrame = size_t(kRate) / 30 * kChannels * 2;
// "Windows Media Video 8" and "Windows Media Audio V2" in the runtime's
// default catalogue; the audio codec's first constant-bit-rate format.
constexpr DWORD kVideoCodec = 1, kAudioCodec = 1, kAudioFormat = 0;
// ffmpeg's audio bit rate, near that format's.
constexpr int kAudioKbps = 128;

std::string g_dir;
std::vector<BYTE> g_frames, g_audio;

bool ReadAll(const std::string& path, std::vector<BYTE>& out, size_t size) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.resize(size);
  size_t got = fread(out.data(), 1, out.size(), f);
  fclose(f);
  return got == out.size();
}

bool Prepare() {
  if (g_dir.empty()) return false;
  const std::string bin = VELK_BENCH_BIN_DIR;
  for (const char* m : {"vlqnetstrmsrc", "velkasfwriter"})
    if (!Run("'" + bin + "/velk-regsvr' /s '" + bin + "/" + m + ".so'")) return false;
  if (!Run("mkdir -p '" + g_dir + "/c/bench'")) return false;
  const std::string frames = std::to_string(kFrames);
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " + frames +
           " -pix_fmt yuyv422 -f rawvideo '" + g_dir + "/frames.yuy2'"))
    return false;
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t " +
           std::to_string(kFrames / 30.0) + " -f s16le '" + g_dir + "/tone.pcm'"))
    return false;
  return ReadAll(g_dir + "/frames.yuy2", g_frames, kFrameBytes * kFrames) &&
         ReadAll(g_dir + "/tone.pcm", g_audio, kAudioBytesPerFrame * kFrames);
}

// One recording of all the pictures and samples; false when a call fails.
bool RecordWmv() {
  VLQ_REC_HANDLE h = nullptr;
  if (VelkRECCreateObject(&h) != 0) return false;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  video.dwFramerate = kFramerate;
  VLQ_REC_INPUT_INFO audio = {};
  audio.dwSamplingRate = kRate;
  audio.dwChannels = kChannels;
  audio.dwBitsPerSample = 16;
  const std::u16string name = u"C:\\bench\\out.wmv";
  auto check = [](LONG r, const char* what) {
    if (r != 0) std::fprintf(stderr, "%s: %d\n", what, int(r));
    return r == 0;
  };
  const DWORD videoSettings[5] = {kVideoCodec, 1, 65, 1, kKbps};
  const DWORD audioSettings[3] = {kAudioCodec, 1, kAudioFormat};
  bool ok = check(VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO,
                                          VLQ_REC_OUTPUTTYPE_WMV),
                  "configuration") &&
            check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video), "video input") &&
            check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio), "audio input");
  for (DWORD i = 0; ok && i < 5; ++i)
    ok = check(VelkRECSetEncoderProperty(h, VLQ_REC_WMVVIDEOENC_CODEC + i, (void*)&videoSettings[i]), "video");
  for (DWORD i = 0; ok && i < 3; ++i)
    ok = check(VelkRECSetEncoderProperty(h, VLQ_REC_WMVAUDIOENC_CODEC + i, (void*)&audioSettings[i]), "audio");
  ok = ok && check(VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()), "file name") &&
       check(VelkRECStart(h), "start");
  for (int i = 0; ok && i < kFrames; ++i) {
    const int64_t time = int64_t(i) * 10000000 * 100 / kFramerate;
    VLQ_REC_SAMPLE a = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, time, DWORD(kAudioBytesPerFrame), 0,
                        g_audio.data() + kAudioBytesPerFrame * i};
    VLQ_REC_SAMPLE v = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, time, DWORD(kFrameBytes), kWidth * 2,
                        g_frames.data() + kFrameBytes * i};
    ok = VelkRECProcessInput(h, &a) == 0 && VelkRECProcessInput(h, &v) == 0;
  }
  ok = VelkRECStop(h) == 0 && ok;
  VelkRECDeleteObject(h);
  return ok;
}

void BM_RecordingLibraryWmv(benchmark::State& state) {
  for (auto _ : state)
    if (!RecordWmv()) state.SkipWithError("recording failed");
  velk::bench::CountFrames(state, kFrames);
}

void BM_FfmpegWmv2Asf(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuyv422 -s 1280x720 -r 30 -i '" + g_dir +
                          "/frames.yuy2' -f s16le -ar 44100 -ac 2 -i '" + g_dir +
                          "/tone.pcm' -c:v wmv2 -b:v " + std::to_string(kKbps) + "k -g 30 -c:a wmav2 -b:a " +
                          std::to_string(kAudioKbps) + "k -f asf '" + g_dir + "/ffmpeg.wmv'";
  for (auto _ : state)
    if (!Run(cmd)) state.SkipWithError("ffmpeg failed");
  velk::bench::CountFrames(state, kFrames);
}

BENCHMARK(BM_RecordingLibraryWmv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FfmpegWmv2Asf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  return velk::bench::RecordingBenchMain(argc, argv, "VELK_BENCH_WMV_ROOT", g_dir, Prepare, "BM_RecordingLibraryWmv",
                                         "BM_FfmpegWmv2Asf", "recording library WMV / ffmpeg wmv2+wmav2 asf",
                                         kFrames / 30.0);
}
