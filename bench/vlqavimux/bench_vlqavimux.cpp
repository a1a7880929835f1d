// One second of 1080p60 YUY2 with 48 kHz stereo PCM written to a file on
// tmpfs: the engine (queues, worker, writer) and the writer alone, beside
// libavformat's avi muxer in process fed the same samples from memory and
// writing its own file on tmpfs. The ffmpeg command (-c copy -f avi from
// raw files) is an extra column.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "avi_engine.h"
#include "avi_writer.h"
#include "interleaved.h"
#include "lavf_mux.h"

using namespace vlqavimux;

namespace {

// Times the same second of video and audio going into an AVI file by four routes: the writer
// called directly, the engine fed through its queue interface, libavformat in process and the
// ffmpeg command. Frame() and Audio() supply the payload for them all, and Processed() credits
// them with the same bytes, so the rates compare directly. main must set VELK_ROOT and create the
// "c" directory before the engine benchmark opens its file. The output files share one temporary
// directory, and each benchmark unlinks its own when it is done.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 2;
// 192000 / 60 = 3200 bytes, which is 800 stereo samples of 4 bytes.
constexpr uint32_t kAudioBytes = 192000 / 60;  // one video frame of audio
// 60 * (4147200 + 3200) = 249024000 bytes in one iteration. The 64-bit type keeps the later
// product with the iteration count from overflowing an int.
constexpr int64_t kBytes = int64_t(kFrames) * (kFrameBytes + kAudioBytes);

// The lambda runs once, at the first call; later calls return the same directory, so paths built
// in different benchmarks and in main agree.
const std::string& Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/dev/shm/bench_avimux_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Widens byte by byte, which is right for ASCII paths such as those built here, not for UTF-8 in
// general.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The product is cut to its low byte, so values wrap: with step 31, index 8 gives 248 and index 9
// gives 279 - 256 = 23.
std::vector<uint8_t> Pattern(size_t bytes, unsigned step) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * step);
  return v;
}

// Built once and then shared; the samples carry a pointer to it, so the same bytes serve as every
// frame.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> f = Pattern(kFrameBytes, 31);
  return f;
}

const std::vector<uint8_t>& Audio() {
  static const std::vector<uint8_t> a = Pattern(kAudioBytes, 7);
  return a;
}

// The fields depend on one another: 2 channels * 16 bits / 8 = 4 bytes a block, and 48000 * 4 =
// 192000 bytes a second. kAudioBytes relies on that rate too.
WAVEFORMATEX Pcm() {
  WAVEFORMATEX w{};
  w.wFormatTag = 1;
  w.nChannels = 2;
  w.nSamplesPerSec = 48000;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = 192000;
  return w;
}

VIDEOINFOHEADER Yuy2() {
  VIDEOINFOHEADER v{};
  // A sixtieth of a second in 100 ns units.
  v.AvgTimePerFrame = 166666;
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = kWidth;
  v.bmiHeader.biHeight = kHeight;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 16;
  v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  v.bmiHeader.biSizeImage = kFrameBytes;
  return v;
}

void Processed(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
  // Counts video and audio samples together: 60 * 2 = 120 items an iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * 2);
}

void BM_Writer(benchmark::State& state) {
  const std::string path = Dir() + "/writer.avi";
  WAVEFORMATEX wfx = Pcm();
  for (auto _ : state) {
    // Writer and file state are new in each iteration, so every pass writes a complete file from
    // header to trailer.
    AviWriter w;
    AviFileState fs;
    w.fileState = &fs;
    AviStream v, a;
    v.type = 2;
    v.handler = MAKEFOURCC('Y', 'U', 'Y', '2');
    a.type = 1;
    w.streams.push_back(std::move(v));
    w.streams.push_back(std::move(a));
    w.streamCount = 2;
    w.streamKinds = 3;
    w.video = Yuy2().bmiHeader;
    // A sixtieth of a second again, here in microseconds, not in the 100 ns units of Yuy2().
    w.framePeriod = 16666;
    w.audio = &wfx;
    w.output = AviByteIOCreate();
    w.output->file = AviFileOpen(U16(path).c_str(), 1);
    AviWriteHeader(&w);
    for (int i = 0; i < kFrames; ++i) {
      // Type 2 matches the video stream set up above, type 1 the audio stream below.
      AviMuxSample s{kAviSampleKey, 2, kFrameBytes, Frame().data(), 0, 0};
      AviWritePacket(&w, &s);
      AviMuxSample p{0, 1, kAudioBytes, Audio().data(), 0, 0};
      AviWritePacket(&w, &p);
    }
    AviByteIOFlush(w.output);
    AviWriteTrailer(&w);
    // The close comes last because the trailer is still written through this output.
    AviByteIOClose(w.output);
  }
  Processed(state);
  unlink(path.c_str());
}
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The whole engine in the synchronous mode: a producer that waits while
// the engine asks it to, as the pins do.
void BM_Engine(benchmark::State& state) {
  // The engine takes Windows names: C:\ is the runtime root's "c" on tmpfs.
  const std::string path = Dir() + "/c/engine.avi";
  // The same file as path, under the name the engine needs; the unlink at the end uses the Linux
  // one.
  const std::u16string name = u"C:\\engine.avi";
  const VIDEOINFOHEADER vih = Yuy2();
  const WAVEFORMATEX wfx = Pcm();
  for (auto _ : state) {
    CAviMuxEngine e;
    e.SetBufferLength(1000, 800);
    if (FAILED(e.Open(2, name.c_str(), &vih, &wfx)) || !e.Start()) {
      state.SkipWithError("open failed");
      break;
    }
    for (int i = 0; i < kFrames; ++i) {
      // Times advance by 166666 a frame, the period in Yuy2(). For i = 0 the second one is
      // negative, -166666.
      AviMuxSample a{kAviSampleKey, 1, kAudioBytes, Audio().data(), i * 166666LL, (i - 1) * 166666LL};
      uint32_t r = e.Deliver(&a);
      AviMuxSample v{kAviSampleKey, 2, kFrameBytes, Frame().data(), i * 166666LL, (i - 1) * 166666LL};
      // Replaces the audio sample's answer, so the wait below goes by the state after the video
      // sample.
      r = e.Deliver(&v);
      // While the engine asks for a pause, an empty sample of type 3 is delivered every 200
      // microseconds just to get a fresh answer. Without this loop the producer would ignore the
      // engine's request to wait.
      while (r & kBlockVideo) {
        usleep(200);
        AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
        r = e.Deliver(&probe);
      }
    }
    // Closing is inside the timed loop, so work the engine leaves until then is counted.
    e.Close(true);
  }
  Processed(state);
  unlink(path.c_str());
}
// Process CPU time includes the engine's worker thread, which the calling thread's own time would
// miss.
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// libavformat's avi muxer given the same samples: raw YUY2 at 60 frames a
// second and PCM s16le in 800-sample packets.
void BM_LavfAvi(benchmark::State& state) {
  const std::string path = Dir() + "/lavf.avi";
  std::vector<velk::bench::LavfStream> desc(2);
  desc[0].codec = AV_CODEC_ID_RAWVIDEO;
  desc[0].format = AV_PIX_FMT_YUYV422;
  desc[0].width = kWidth;
  desc[0].height = kHeight;
  desc[0].time_base = {1, 60};
  desc[0].frame_rate = {60, 1};
  desc[1].type = AVMEDIA_TYPE_AUDIO;
  desc[1].codec = AV_CODEC_ID_PCM_S16LE;
  desc[1].format = AV_SAMPLE_FMT_S16;
  desc[1].time_base = {1, 48000};
  desc[1].sample_rate = 48000;
  desc[1].channels = 2;
  desc[1].bits_per_sample = 16;
  desc[1].bit_rate = 48000 * 2 * 16;
  // 3200 / 4 = 800. Video times count in 1/60 s and audio times in 1/48000 s: for i = 3 they are 3
  // and 2400, both 0.05 s.
  constexpr int64_t kSamples = kAudioBytes / 4;
  for (auto _ : state) {
    velk::bench::LavfMuxer m;
    if (!m.Open("avi", path, desc)) {
      state.SkipWithError("avi muxer failed");
      break;
    }
    bool ok = true;
    for (int i = 0; i < kFrames && ok; ++i) {
      ok = m.Write(0, Frame().data(), kFrameBytes, i, i, true);
      ok = ok && m.Write(1, Audio().data(), kAudioBytes, i * kSamples, i * kSamples, true);
    }
    // Close() stands first in the condition so that it also runs after a failed write.
    if (!m.Close() || !ok) {
      state.SkipWithError("avi muxer failed");
      break;
    }
  }
  Processed(state);
  unlink(path.c_str());
}
BENCHMARK(BM_LavfAvi)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Extra column: the ffmpeg command copying the same raw video and PCM
// from files into AVI (process start and demuxing included).
void BM_FfmpegCommand(benchmark::State& state) {
  const std::string raw = Dir() + "/in.yuv", pcm = Dir() + "/in.pcm", out = Dir() + "/ffmpeg.avi";
  {
    // The input files are written before the loop and stay out of the timing.
    FILE* f = fopen(raw.c_str(), "wb");
    for (int i = 0; i < kFrames && f; ++i) fwrite(Frame().data(), 1, kFrameBytes, f);
    if (f) fclose(f);
    f = fopen(pcm.c_str(), "wb");
    for (int i = 0; i < kFrames && f; ++i) fwrite(Audio().data(), 1, kAudioBytes, f);
    if (f) fclose(f);
  }
  // Raw files have no header, so size, pixel format and rates have to be spelled out and must
  // match what Frame() and Audio() hold.
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -r 60 -i '" + raw +
                          "' -f s16le -ar 48000 -ac 2 -i '" + pcm + "' -c copy -f avi '" + out + "'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  Processed(state);
  unlink(raw.c_str());
  unlink(pcm.c_str());
  unlink(out.c_str());
}
BENCHMARK(BM_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("VELK_ROOT", Dir().c_str(), 1);
  mkdir((Dir() + "/c").c_str(), 0755);
  velk::bench::InitializeInterleaved(&argc, argv);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintPair("AVI writer vs libavformat avi", "BM_Writer", "BM_LavfAvi");
  reporter.PrintPair("AVI engine vs libavformat avi", "BM_Engine", "BM_LavfAvi");
  reporter.PrintPair("AVI engine vs ffmpeg command (extra)", "BM_Engine", "BM_FfmpegCommand");
  benchmark::Shutdown();
  if (system(("rm -rf '" + Dir() + "'").c_str()) != 0) return 1;
  return 0;
}
