// ffmpeg's stereo3d=sbsl:abl filter graph (side by side, left first, to
// top and bottom, left on top) over YUYV422 frames: the yardstick of the
// 3D layout benchmarks.
#pragma once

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

namespace velk::bench {

// The side-by-side frame the 3D layout benchmarks convert: w x h YUYV422
// bytes of a fixed pattern.
inline std::vector<uint8_t> Stereo3dSourceFrame(int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h * 2);
  for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(i * 7 + (i >> 11));
  return v;
}

// buffer -> stereo3d=sbsl:abl -> buffersink, YUYV422 in and out.
struct FfmpegStereo3dGraph {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  bool ok = false;
  FfmpegStereo3dGraph(int w, int h) {
    char args[128];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", w, h,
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
  ~FfmpegStereo3dGraph() { avfilter_graph_free(&graph); }
  FfmpegStereo3dGraph(const FfmpegStereo3dGraph&) = delete;
  FfmpegStereo3dGraph& operator=(const FfmpegStereo3dGraph&) = delete;
};

// One converted frame per iteration of `state` through the graph, from the
// w x h YUYV422 frame at `frame` (rows of w * 2 bytes).
inline void RunFfmpegStereo3d(benchmark::State& state, const uint8_t* frame, int w, int h) {
  FfmpegStereo3dGraph g(w, h);
  if (!g.ok) {
    state.SkipWithError("ffmpeg's stereo3d filter graph could not be built");
    return;
  }
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  in->format = AV_PIX_FMT_YUYV422;
  in->width = w;
  in->height = h;
  if (av_frame_get_buffer(in, 32) < 0) {
    state.SkipWithError("no frame buffer");
    av_frame_free(&in);
    av_frame_free(&out);
    return;
  }
  for (int y = 0; y < h; y++) std::memcpy(in->data[0] + y * in->linesize[0], frame + size_t(y) * w * 2, size_t(w) * 2);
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
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
  state.SetItemsProcessed(int64_t(state.iterations()));
  av_frame_free(&in);
  av_frame_free(&out);
}

}  // namespace velk::bench
