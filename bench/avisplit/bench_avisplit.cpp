// The AVI Splitter beside libavformat's avi demuxer, and the MJPEG
// decompressor's frame decoder beside libavcodec's mjpeg decoder, in
// process and interleaved. The input, 10 s of 1080p MJPEG and 48 kHz PCM in
// an AVI, is made once by ffmpeg into the build tree's cache folder and
// held in memory. The splitter runs in a graph: a reader over the bytes,
// the filter and a counting sink per pin, from connection (the header and
// index walk) to the end of stream; libavformat opens the same bytes
// through an AVIOContext and reads every packet. The decoders turn the
// file's first 48 frames to YUY2: ours straight, libavcodec to its planar
// output and libswscale on to yuyv422, as ffmpeg's -pix_fmt yuyv422 does.
// ffmpeg commands are an extra column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "av_clip.h"
#include "bench_root.h"
#include "cached_stream.h"
#include "demux_graph.h"
#include "interleaved.h"
#include "lavf_demux.h"
#include "mjpeg_decoder.h"
#include "uuids.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 48;

struct Input {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> frames;  // the video chunks
};
Input g_in;
int64_t g_ours_samples = 0, g_lavf_packets = 0;

const std::string kMake =
    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -ac 2 "
    "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p -c:a pcm_s16le -f avi";

// The input from the cache folder, and its "00dc" chunks that hold a JPEG.
bool Load(Input* in) {
  velk::bench::CachedStream stream;
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "avisplit_1080p10s_mjpeg", "avi", kMake, 1000000, &stream))
    return false;
  in->path = stream.path;
  in->bytes = std::move(stream.bytes);
  const std::vector<uint8_t>& b = in->bytes;
  for (size_t i = 0; i + 10 <= b.size() && in->frames.size() < size_t(kFrames); ++i) {
    if (memcmp(b.data() + i, "00dc", 4) != 0) continue;
    const uint32_t n = b[i + 4] | b[i + 5] << 8 | b[i + 6] << 16 | uint32_t(b[i + 7]) << 24;
    if (n < 4 || i + 8 + n > b.size() || b[i + 8] != 0xFF || b[i + 9] != 0xD8) continue;
    in->frames.emplace_back(b.begin() + long(i + 8), b.begin() + long(i + 8 + n));
    i += 7 + n;
  }
  return in->frames.size() == size_t(kFrames);
}

void BM_Splitter(benchmark::State& state) {
  for (auto _ : state) {
    g_ours_samples = velk::bench::DemuxGraphPass(g_in.bytes, CLSID_AviSplitter, state, 120000);
    if (g_ours_samples <= 0) {
      state.SkipWithError("the splitter delivered nothing or did not end");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_in.bytes.size()));
}

void BM_LavfAvi(benchmark::State& state) {
  for (auto _ : state) {
    g_lavf_packets = velk::bench::LavfMemoryInput(g_in.bytes.data(), g_in.bytes.size()).ReadAllPackets();
    if (g_lavf_packets <= 0) {
      state.SkipWithError("libavformat read no packet");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_in.bytes.size()));
}

void BM_MjpegDecoder(benchmark::State& state) {
  velkmjpeg::MjpegDecoder d;
  std::vector<uint8_t> out(size_t(kW) * kH * 2);
  for (auto _ : state) {
    for (const auto& f : g_in.frames) {
      if (d.Decode(f.data(), f.size(), kW, kH, velkmjpeg::MjpegOutput::kYuy2, out.data(), kW * 2) != S_OK) {
        state.SkipWithError("a frame did not decode");
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_LavcMjpeg(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (!codec || avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("no mjpeg decoder");
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> out(size_t(kW) * kH * 2);
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {kW * 2, 0, 0, 0};
  for (auto _ : state) {
    for (const auto& f : g_in.frames) {
      pkt->data = const_cast<uint8_t*>(f.data());
      pkt->size = int(f.size());
      if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
        state.SkipWithError("libavcodec did not decode a frame");
        break;
      }
      sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kW, kH,
                                 AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
      av_frame_unref(frame);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

// Extra information only: the commands start a process and read the file.
void BM_FfmpegCopy(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + g_in.path + "' -map 0 -c copy -f null -";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.SetBytesProcessed(state.iterations() * int64_t(g_in.bytes.size()));
}

void BM_FfmpegDecode(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + g_in.path + "' -frames:v " +
                          std::to_string(kFrames) + " -an -pix_fmt yuyv422 -f null -";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void Register() {
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> all[] = {{"BM_Splitter", BM_Splitter},         {"BM_LavfAvi", BM_LavfAvi},
                                            {"BM_FfmpegCopy", BM_FfmpegCopy},     {"BM_MjpegDecoder", BM_MjpegDecoder},
                                            {"BM_LavcMjpeg", BM_LavcMjpeg},       {"BM_FfmpegDecode", BM_FfmpegDecode}};
  for (const auto& [name, fn] : all)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the AVI Splitter\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!Load(&g_in)) {
    std::fprintf(stderr, "could not make the input file with ffmpeg\n");
    return 1;
  }
  std::printf("input: %.1f MB of 1080p MJPEG and PCM, %d frames decoded per pass\n", double(g_in.bytes.size()) / 1e6,
              kFrames);
  velk::bench::InitializeInterleaved(&argc, argv);
  Register();
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("AVI read vs libavformat avi", "BM_Splitter", "BM_LavfAvi");
  reporter.PrintCommand("AVI read vs ffmpeg -c copy -f null", "BM_Splitter", "BM_FfmpegCopy");
  reporter.PrintPair("1080p MJPEG to YUY2 vs libavcodec + libswscale", "BM_MjpegDecoder", "BM_LavcMjpeg");
  reporter.PrintCommand("1080p MJPEG to YUY2 vs ffmpeg -pix_fmt yuyv422", "BM_MjpegDecoder", "BM_FfmpegDecode");
  std::printf("last passes: the splitter delivered %lld samples, libavformat read %lld packets\n",
              static_cast<long long>(g_ours_samples), static_cast<long long>(g_lavf_packets));
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
