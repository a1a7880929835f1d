// An unpaced playback of 30 s of 1080p H.264 (x264 veryfast, 8 Mbit/s)
// and AAC in MP4 through the playback library's exports, from
// VelkPBStartPlayback to the end event, beside libavformat and
// libavcodec's h264 decoder in process over the same file held in memory,
// with the thread count of the library's H.264 decoder (1). Ours reads the
// file through the platform's file reader (the page cache holds it after
// the first pass) and also decodes the AAC, processes the audio and turns
// every picture into YUY2 for the renderer. The ffmpeg commands are extra
// columns, never the ratio.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VelkPlaybackAPI.h"
#include "av_clip.h"
#include "bench_root.h"
#include "interleaved.h"
#include "lavc_frame_counter.h"
#include "lavf_demux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kThreads = 1;  // the library's H.264 decoder decodes on one thread
constexpr double kFrames = 900;  // 30 s at 30 fps

// Cached fills both before the first benchmark runs. BM_Playback and the ffmpeg commands open the
// path, while BM_Lavc reads only the bytes.
std::string g_path;
std::vector<uint8_t> g_bytes;
int64_t g_lavc_frames = 0;

// The clip's length and rate are repeated in kFrames, so the two change together. At 30 fps, -g 60
// puts key frames at most 2 s apart, and -bf 2 makes a decoder reorder pictures. The output name
// is left off because Cached appends it.
const std::string kMake =
    "-f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 30 "
    "-c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -g 60 -bf 2 -pix_fmt yuv420p "
    "-c:a aac -b:a 128k -ac 2 -f mp4";

// Makes the clip on the first run and reuses it later, then loads it whole. Only the file's
// presence is checked, so an edited kMake takes effect only under a new file name or once the old
// file is deleted.
bool Cached() {
  mkdir(VELK_BENCH_CACHE, 0755);
  g_path = std::string(VELK_BENCH_CACHE) + "/playback_1080p30s.mp4";
  struct stat st;
  if (stat(g_path.c_str(), &st) != 0) {
    // ffmpeg writes under a temporary name, and mv gives the file its final one only after ffmpeg
    // succeeded. An interrupted encode therefore leaves nothing that the stat above would take for
    // a finished clip; -y overwrites the leftover next time.
    const std::string part = g_path + ".part.mp4";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y " + kMake + " '" + part + "' && mv '" + part + "' '" + g_path + "'";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  g_bytes = velk::bench::ReadWhole(g_path);
  // 30 s at 8 Mbit/s come to about 30 MB, so a file of 1 MB or less can't be the whole clip.
  return g_bytes.size() > 1000000;
}

// ---- libavformat + libavcodec over memory

// Every video frame of the file decoded; the count, or -1.
int64_t LavcDecodeAll() {
  velk::bench::LavfMemoryInput input(g_bytes.data(), g_bytes.size());
  return input.WithContext([](AVFormatContext* fmt) -> int64_t {
    if (avformat_find_stream_info(fmt, nullptr) < 0) return -1;
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Without a video stream vs is negative; the codec then stays null and the next line returns
    // -1 before streams[vs] is touched.
    const AVCodec* codec = vs >= 0 ? avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id) : nullptr;
    if (!codec) return int64_t(-1);
    velk::bench::LavcFrameCounter decoder(codec, fmt->streams[vs]->codecpar, kThreads);
    if (!decoder.Open()) return int64_t(-1);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      // The AAC packets are read but not decoded, so this side does the demuxing and the video
      // only.
      if (pkt->stream_index == vs) decoder.Send(pkt);
      // av_read_frame hands over a new reference each time, for audio packets too, so the unref
      // stands outside the test.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return decoder.Finish();
  });
}

void BM_Lavc(benchmark::State& state) {
  for (auto _ : state) {
    // The timing covers opening the container, probing its streams and opening the decoder as well
    // as decoding. The count of the last pass is kept for the line main prints at the end.
    g_lavc_frames = LavcDecodeAll();
    if (g_lavc_frames <= 0) {
      state.SkipWithError("libavcodec decoded nothing");
      return;
    }
  }
  // kIsRate divides the total by the elapsed time, which is wall time under UseRealTime: 900
  // frames in 3 s show as 300 fps.
  state.counters["fps"] = benchmark::Counter(double(g_lavc_frames) * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

// ---- the playback library

struct Ended {
  HANDLE event;
};

// `user` is the Ended on BM_Playback's stack, so it has to stay alive until the playback object is
// deleted. Events other than completion are ignored.
void WINAPI OnEnd(uint32_t id, void*, void* user) {
  if (id == VLQ_PB_EVENT_PLAYBACK_COMPLETE) SetEvent(static_cast<Ended*>(user)->event);
}

void BM_Playback(benchmark::State& state) {
  VLQ_PB_SOURCE_INFO source = {};
  source.dwVersion = 1;
  source.dwSourceType = VLQ_PB_SOURCE_FILE;
  // The copy stops one short of VLQ_PB_MAX_PATH, and the struct starts zeroed, so the name stays
  // terminated. Each byte is widened by itself, which suits an ASCII path.
  for (size_t i = 0; i < g_path.size() && i + 1 < VLQ_PB_MAX_PATH; ++i) source.wszFileName[i] = WCHAR(g_path[i]);
  for (auto _ : state) {
    // Creating and deleting the object stay outside the timing; only the span from the start call
    // to the end event is measured.
    state.PauseTiming();
    VLQ_PB_HANDLE h = 0;
    if (VelkPBCreatePlaybackObject(&h, &source, nullptr) != VLQ_PB_EC_SUCCESS) {
      state.SkipWithError("the playback object could not be created");
      return;
    }
    // A manual-reset event stays signalled, so an end that comes before the wait begins is still
    // seen. The callback is set before the start for the same reason.
    Ended ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    VelkPBNotifyEvent(h, OnEnd, &ended);
    state.ResumeTiming();
    VelkPBStartPlayback(h);
    // The limit is 600000 ms, ten minutes for a 30 s clip, so that a stalled graph ends in an
    // error and not in a hang.
    const bool done = WaitForSingleObject(ended.event, 600000) == WAIT_OBJECT_0;
    state.PauseTiming();
    // The object goes first and the event last, because the callback may use the handle as long as
    // the object exists. `done` is looked at only afterwards, so a timeout releases everything
    // too.
    VelkPBStopPlayback(h);
    VelkPBDeletePlaybackObject(h);
    CloseHandle(ended.event);
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the playback did not end");
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(kFrames * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegCommand(benchmark::State& state, const char* extra) {
  // -threads comes before -i and so applies to decoding the input, while `extra` comes after it
  // and shapes the output. With no -map, ffmpeg picks the audio stream as well and decodes it.
  const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(kThreads) + " -i '" + g_path +
                          "' " + extra + " -f null - >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  state.counters["fps"] = benchmark::Counter(kFrames * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULES})) {
    std::fprintf(stderr, "bench_playback: could not register the playback modules\n");
    return 1;
  }
  // SetUpRoot has to come first, since VELK_ROOT names the root it made. The file is written
  // before VelkPBInitialize so that the setting is in place when the library starts.
  const std::string ini = std::string(getenv("VELK_ROOT")) + "/platform.ini";
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs("[Renderers]\nUnpaced=1\n", f);
    std::fclose(f);
  }
  if (!Cached()) {
    std::fprintf(stderr, "bench_playback: could not make the input file with ffmpeg\n");
    return 1;
  }
  VelkPBInitialize();
  std::printf("input: %s, %.1f MB, %d decoder thread(s)\n", g_path.c_str(), double(g_bytes.size()) / 1e6, kThreads);
  // Three rounds by default; with Iterations(1) below, each round plays the clip once per
  // benchmark.
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  // The benchmark thread mostly waits while other threads work, so wall time is the measure and
  // CPU time is taken over the whole process.
  benchmark::RegisterBenchmark("BM_Playback", BM_Playback)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Lavc", BM_Lavc)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_FfmpegCommand/null", BM_FfmpegCommand, "")
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  // This variant adds a conversion to packed 4:2:2, the picture format that the playback side also
  // produces.
  benchmark::RegisterBenchmark("BM_FfmpegCommand/yuyv422", BM_FfmpegCommand, "-pix_fmt yuyv422")
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered ones exactly, including the part after the slash.
  reporter.PrintPair("Playback vs libavcodec h264 in process", "BM_Playback", "BM_Lavc");
  reporter.PrintCommand("Playback vs ffmpeg -f null", "BM_Playback", "BM_FfmpegCommand/null");
  reporter.PrintCommand("Playback vs ffmpeg -pix_fmt yuyv422 -f null", "BM_Playback", "BM_FfmpegCommand/yuyv422");
  std::printf("libavcodec's last pass decoded %lld frames\n", static_cast<long long>(g_lavc_frames));
  benchmark::Shutdown();
  VelkPBUnInitialize();
  return 0;
}
