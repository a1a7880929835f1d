// The HLS TS muxer's stream side (H.264 and AAC parsers, then the
// packetiser's per-frame road) against libavformat's MPEG-TS muxer on the
// same access units, both writing to nothing but a byte count.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "av_clip.h"
#include "hlsts_road.h"

namespace {

constexpr int kSeconds = 60;

velk::bench::AvClip g_clip;
double g_ours = 0, g_theirs = 0;
int64_t g_oursOut = 0, g_theirsOut = 0;
// BENCH_HLSTS_OUT=<file> keeps the packetiser's output for a look with
// ffprobe.
FILE* g_keep = nullptr;

int64_t To90k(int64_t t100ns) { return t100ns * 9 / 1000; }

int64_t RunOurs() {
  int64_t out = 0;
  velk::bench::RunHlsTsRoad(g_clip, 1, 0, false, [&](hlstsmuxer::BlockQueue& queue) {
    for (hlstsmuxer::PooledBlock* b : queue) {
      out += b->size;
      if (g_keep) fwrite(b->buffer, 1, size_t(b->size), g_keep);
      delete b;
    }
    queue.clear();
  });
  return out;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int CountBytes(void* opaque, const uint8_t*, int n) {
#else
int CountBytes(void* opaque, uint8_t*, int n) {
#endif
  *static_cast<int64_t*>(opaque) += n;
  return n;
}

int64_t RunLibavformat() {
  int64_t out = 0;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "mpegts", nullptr) < 0) return -1;
  AVStream* vs = avformat_new_stream(oc, nullptr);
  vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  vs->codecpar->codec_id = AV_CODEC_ID_H264;
  vs->codecpar->width = 1280;
  vs->codecpar->height = 720;
  vs->time_base = {1, 90000};
  AVStream* as = avformat_new_stream(oc, nullptr);
  as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  as->codecpar->codec_id = AV_CODEC_ID_AAC;
  as->codecpar->sample_rate = 48000;
  av_channel_layout_default(&as->codecpar->ch_layout, 1);
  as->time_base = {1, 90000};
  const int bufSize = 1 << 16;
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(bufSize));
  oc->pb = avio_alloc_context(buf, bufSize, 1, &out, nullptr, CountBytes, nullptr);
  if (avformat_write_header(oc, nullptr) < 0) out = -1;
  AVPacket* pkt = av_packet_alloc();
  for (const velk::bench::ClipUnit& u : g_clip.units) {
    if (out < 0) break;
    if (av_new_packet(pkt, int(u.data.size())) < 0) break;
    memcpy(pkt->data, u.data.data(), u.data.size());
    pkt->stream_index = u.stream;
    pkt->pts = pkt->dts = To90k(u.time) + 90000;
    if (u.key) pkt->flags |= AV_PKT_FLAG_KEY;
    av_write_frame(oc, pkt);
    av_packet_unref(pkt);
  }
  av_write_trailer(oc);
  av_packet_free(&pkt);
  avio_context_free(&oc->pb);
  avformat_free_context(oc);
  return out;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HlsTsMuxer(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    g_oursOut = RunOurs();
    g_ours = double(g_clip.bytes) / Seconds(t0) / 1e6;
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
}
BENCHMARK(BM_HlsTsMuxer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LibavformatMpegts(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    g_theirsOut = RunLibavformat();
    g_theirs = double(g_clip.bytes) / Seconds(t0) / 1e6;
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
}
BENCHMARK(BM_LibavformatMpegts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_clip = velk::bench::MakeAvClip("bench_hlstsmuxer", kSeconds, 25, 50);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  if (const char* keep = std::getenv("BENCH_HLSTS_OUT")) {
    g_keep = std::fopen(keep, "wb");
    RunOurs();
    if (g_keep) std::fclose(g_keep);
    g_keep = nullptr;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("hlstsmuxer %.1f MB/s (%lld bytes out), libavformat mpegts %.1f MB/s (%lld bytes out), ratio %.2f\n",
              g_ours, static_cast<long long>(g_oursOut), g_theirs, static_cast<long long>(g_theirsOut),
              g_theirs > 0 ? g_ours / g_theirs : 0.0);
  g_clip.Remove();
  return 0;
}
