// Sustained MB/s writing one second of 1080p60 YUY2 with 48 kHz stereo PCM
// to a file on tmpfs: the engine (queues, worker, writer) and the writer
// alone, beside `ffmpeg -c copy -f avi` on the same data in the same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "avi_engine.h"
#include "avi_writer.h"
#include "ratio_reporter.h"

using namespace vlqavimux;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 2;
constexpr uint32_t kAudioBytes = 192000 / 60;  // one video frame of audio

const std::string& Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/dev/shm/bench_avimux_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> f = [] {
    std::vector<uint8_t> v(kFrameBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31);
    return v;
  }();
  return f;
}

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

void BM_Writer(benchmark::State& state) {
  const std::string path = Dir() + "/writer.avi";
  const std::vector<uint8_t> audio(kAudioBytes);
  WAVEFORMATEX wfx = Pcm();
  for (auto _ : state) {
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
    w.framePeriod = 16666;
    w.audio = &wfx;
    w.output = AviByteIOCreate();
    w.output->file = AviFileOpen(U16(path).c_str(), 1);
    AviWriteHeader(&w);
    for (int i = 0; i < kFrames; ++i) {
      AviMuxSample s{kAviSampleKey, 2, kFrameBytes, Frame().data(), 0, 0};
      AviWritePacket(&w, &s);
      AviMuxSample p{0, 1, kAudioBytes, audio.data(), 0, 0};
      AviWritePacket(&w, &p);
    }
    AviByteIOFlush(w.output);
    AviWriteTrailer(&w);
    AviByteIOClose(w.output);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * (kFrameBytes + kAudioBytes));
  unlink(path.c_str());
}
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole engine in the synchronous mode: a producer that waits while
// the engine asks it to, as the pins do.
void BM_Engine(benchmark::State& state) {
  // The engine takes Windows names: C:\ is the runtime root's "c" on tmpfs.
  const std::string path = Dir() + "/c/engine.avi";
  const std::u16string name = u"C:\\engine.avi";
  const std::vector<uint8_t> audio(kAudioBytes);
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
      AviMuxSample a{kAviSampleKey, 1, kAudioBytes, audio.data(), i * 166666LL, (i - 1) * 166666LL};
      uint32_t r = e.Deliver(&a);
      AviMuxSample v{kAviSampleKey, 2, kFrameBytes, Frame().data(), i * 166666LL, (i - 1) * 166666LL};
      r = e.Deliver(&v);
      while (r & kBlockVideo) {
        usleep(200);
        AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
        r = e.Deliver(&probe);
      }
    }
    e.Close(true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * (kFrameBytes + kAudioBytes));
  unlink(path.c_str());
}
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

// ffmpeg copying the same raw video and PCM into AVI.
void BM_FfmpegAvi(benchmark::State& state) {
  const std::string raw = Dir() + "/in.yuv", pcm = Dir() + "/in.pcm", out = Dir() + "/ffmpeg.avi";
  {
    FILE* f = fopen(raw.c_str(), "wb");
    for (int i = 0; i < kFrames && f; ++i) fwrite(Frame().data(), 1, kFrameBytes, f);
    if (f) fclose(f);
    std::vector<uint8_t> audio(size_t(kAudioBytes) * kFrames);
    f = fopen(pcm.c_str(), "wb");
    if (f) {
      fwrite(audio.data(), 1, audio.size(), f);
      fclose(f);
    }
  }
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -r 60 -i '" + raw +
                          "' -f s16le -ar 48000 -ac 2 -i '" + pcm + "' -c copy -f avi '" + out + "'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * (kFrameBytes + kAudioBytes));
  unlink(raw.c_str());
  unlink(pcm.c_str());
  unlink(out.c_str());
}
BENCHMARK(BM_FfmpegAvi)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("VELK_ROOT", Dir().c_str(), 1);
  mkdir((Dir() + "/c").c_str(), 0755);
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("\nwriter / ffmpeg -c copy -f avi, time per run", "BM_Writer", "BM_FfmpegAvi");
  reporter.PrintRatio("engine / ffmpeg -c copy -f avi, time per run", "BM_Engine", "BM_FfmpegAvi");
  benchmark::Shutdown();
  if (system(("rm -rf '" + Dir() + "'").c_str()) != 0) return 1;
  return 0;
}
