// Side-by-side (left first) 1080p YUY2 frames composed into top-and-bottom
// (left on top) by the 3D push source's conversion, with the C rows and
// with the vector rows, and by ffmpeg's stereo3d=sbsl:abl filter graph on
// the same frames; prints the ratios.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ratio_reporter.h"
#include "stereo_layout.h"
#include "velk_push_source.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const std::vector<uint8_t>& Source() {
  static std::vector<uint8_t> f = [] {
    std::vector<uint8_t> v(size_t(kW) * kH * 2);
    for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(i * 7 + (i >> 11));
    return v;
  }();
  return f;
}

void Convert(benchmark::State& state, bool plain) {
  std::vector<uint8_t> dst(Source().size());
  const vlq3dpush::FrameGeometry g{kW, kH, kW * 2, kW * 2};
  const vlq3dpush::StereoRows& rows = vlq3dpush::Rows(plain);
  for (auto _ : state) {
    vlq3dpush::ConvertFrame(VLQ_3D_LAYOUT_SBS_LR, VLQ_3D_LAYOUT_TB_LR, Source().data(), dst.data(), g, rows);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}

void BM_SbsToTb_C(benchmark::State& state) { Convert(state, true); }
void BM_SbsToTb_Vector(benchmark::State& state) { Convert(state, false); }
BENCHMARK(BM_SbsToTb_C)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SbsToTb_Vector)->Unit(benchmark::kMillisecond);

// buffer -> stereo3d=sbsl:abl -> buffersink, YUYV422 in and out.
struct FfmpegGraph {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  bool ok = false;
  FfmpegGraph() {
    char args[128];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", kW, kH,
                  int(AV_PIX_FMT_YUYV422));
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0) return;
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      return;
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const int r = avfilter_graph_parse_ptr(graph, "stereo3d=sbsl:abl,format=yuyv422", &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    ok = r >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }
  ~FfmpegGraph() { avfilter_graph_free(&graph); }
};

void BM_SbsToTb_FfmpegStereo3d(benchmark::State& state) {
  FfmpegGraph g;
  if (!g.ok) {
    state.SkipWithError("ffmpeg's stereo3d filter graph could not be built");
    return;
  }
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  in->format = AV_PIX_FMT_YUYV422;
  in->width = kW;
  in->height = kH;
  if (av_frame_get_buffer(in, 32) < 0) {
    state.SkipWithError("no frame buffer");
    av_frame_free(&in);
    av_frame_free(&out);
    return;
  }
  for (int y = 0; y < kH; y++) std::memcpy(in->data[0] + y * in->linesize[0], Source().data() + y * kW * 2, kW * 2);
  int64_t pts = 0;
  for (auto _ : state) {
    in->pts = pts++;
    if (av_buffersrc_write_frame(g.src, in) < 0) {
      state.SkipWithError("ffmpeg's buffer source refused the frame");
      break;
    }
    if (av_buffersink_get_frame(g.sink, out) >= 0) {
      benchmark::DoNotOptimize(out->data[0]);
      av_frame_unref(out);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 2);
  av_frame_free(&in);
  av_frame_free(&out);
}
BENCHMARK(BM_SbsToTb_FfmpegStereo3d)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("vector rows / C rows", "BM_SbsToTb_Vector", "BM_SbsToTb_C");
  reporter.PrintRatio("vector rows / ffmpeg stereo3d", "BM_SbsToTb_Vector", "BM_SbsToTb_FfmpegStereo3d");
  reporter.PrintRatio("C rows / ffmpeg stereo3d", "BM_SbsToTb_C", "BM_SbsToTb_FfmpegStereo3d");
  benchmark::Shutdown();
  return 0;
}
