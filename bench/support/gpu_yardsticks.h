// The yardsticks of the GPU encoder filters, whose runtime stand-ins encode
// with x264/x265: libx264 and libx265 through their APIs with the
// parameters the stand-ins give them (the default preset, live tuning,
// constant bit rate peaking at the target, a fixed GOP without B frames,
// two references, parameter sets with every picture) on 1080p pictures
// held in memory; the same encoders' command lines as extra lines; and the
// noisy moving pictures.
#pragma once

#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <x264.h>
}
#include <x265.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_session.h"
#include "noisy_frames.h"

namespace velk::bench {

// The pictures and target settings shared by the filter runs and the yardsticks. MakeGpuFrames
// fills it once before the benchmarks run. The pictures lie back to back without padding, so
// picture n starts at n times the picture size; GpuFilterRun relies on this when it divides the
// vector's size by kFrames.
struct GpuFrames {
  static constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;
  static constexpr int kKbps = 15000, kGop = 30;
  std::vector<uint8_t> nv12, yuy2;  // kFrames pictures each
  std::string i420Path;             // the same pictures as an I420 file
};

// The library runs and the command lines both take their preset from here, so the two stay
// comparable when the mapping changes.
inline const char* GpuPreset264() { return velk::gpuenc::X264PresetOf(velk::gpuenc::Preset::Default); }
inline const char* GpuPreset265() { return velk::gpuenc::X265PresetOf(velk::gpuenc::Preset::Default); }

// Counts kFrames pictures per iteration, so it is right only after loops whose iterations encode
// the whole set. kIsRate divides the total by the elapsed time: 10 iterations in 20 s give 600 /
// 20 = 30 fps.
inline void CountGpuFrames(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(GpuFrames::kFrames) * int64_t(state.iterations()));
  state.counters["fps"] =
      benchmark::Counter(double(GpuFrames::kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A moving pattern with noise, so the rate control has work to do, in NV12,
// YUY2 and an I420 file in `dir`.
inline bool MakeGpuFrames(const std::string& dir, GpuFrames* f) {
  constexpr int w = GpuFrames::kWidth, h = GpuFrames::kHeight, n = GpuFrames::kFrames;
  // Luma samples of the whole set, 1920 * 1080 * 60 = 124,416,000. NV12 takes 3/2 bytes per sample
  // (186,624,000) and YUY2 takes 2 (248,832,000).
  const size_t px = size_t(w) * h * n;
  f->i420Path = dir + "/frames.i420";
  return NoisyFrames(dir + "/frames.nv12", w, h, n, "nv12", px * 3 / 2, &f->nv12) &&
         NoisyFrames(dir + "/frames.yuy2", w, h, n, "yuyv422", px * 2, &f->yuy2) &&
         NoisyFrames(f->i420Path, w, h, n, "yuv420p");
}

// Returns an encoder the caller must close, or null when the preset, the profile or the opening is
// refused.
inline x264_t* OpenYardstickX264(int csp) {
  x264_param_t p;
  // Must come first: it fills the whole structure, and the assignments below then override single
  // fields.
  if (x264_param_default_preset(&p, GpuPreset264(), "zerolatency") < 0) return nullptr;
  p.i_log_level = X264_LOG_NONE;
  p.i_csp = csp;
  p.i_width = GpuFrames::kWidth;
  p.i_height = GpuFrames::kHeight;
  p.i_fps_num = 30000;
  p.i_fps_den = 1001;
  // With scene cuts off as well, key frames fall at fixed places: pictures 0 and 30 of the 60.
  p.i_keyint_max = p.i_keyint_min = GpuFrames::kGop;
  p.i_scenecut_threshold = 0;
  p.i_bframe = 0;
  p.i_frame_reference = 2;
  p.rc.i_rc_method = X264_RC_ABR;
  // The rates are in kbit/s and the buffer in kbit, so the buffer holds one second at the target
  // rate.
  p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = GpuFrames::kKbps;
  p.rc.f_rate_tolerance = 1.0f;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.b_cabac = 1;
  p.analyse.b_transform_8x8 = 1;
  if (x264_param_apply_profile(&p, "high") < 0) return nullptr;
  return x264_encoder_open(&p);
}

// Feeds the pictures (as `fill` lays them into `pic`) and drains.
template <class Fill>
bool RunYardstickX264(int csp, Fill fill) {
  // The same csp must go to the encoder and to the picture, as fill writes planes in that layout.
  x264_t* h = OpenYardstickX264(csp);
  if (!h) return false;
  x264_picture_t pic, out;
  // One picture serves the whole run; libx264 copies the input during the encode call, so fill may
  // overwrite it next time.
  x264_picture_alloc(&pic, csp, GpuFrames::kWidth, GpuFrames::kHeight);
  x264_nal_t* nal = nullptr;
  int count = 0;
  size_t bytes = 0;
  bool ok = true;
  for (int n = 0; ok && n < GpuFrames::kFrames; ++n) {
    fill(n, &pic);
    pic.i_pts = n;
    // Gives the bytes produced, 0 when the encoder holds the picture back, or a negative value on
    // failure, which ends the loop.
    const int size = x264_encoder_encode(h, &nal, &count, &pic, &out);
    ok = size >= 0;
    bytes += size_t(size > 0 ? size : 0);
  }
  while (ok && x264_encoder_delayed_frames(h) > 0) ok = x264_encoder_encode(h, &nal, &count, nullptr, &out) >= 0;
  // Errors leave the loops through ok rather than by returning, so the picture and the encoder are
  // released on failure too.
  x264_picture_clean(&pic);
  x264_encoder_close(h);
  benchmark::DoNotOptimize(bytes);
  return ok;
}

inline void YardstickX264NV12(benchmark::State& state, const GpuFrames& f) {
  constexpr int w = GpuFrames::kWidth, h = GpuFrames::kHeight;
  const size_t frame = size_t(w) * h * 3 / 2;
  for (auto _ : state) {
    const bool ok = RunYardstickX264(X264_CSP_NV12, [&](int n, x264_picture_t* pic) {
      const uint8_t* src = f.nv12.data() + frame * size_t(n);
      libyuv::CopyPlane(src, w, pic->img.plane[0], pic->img.i_stride[0], w, h);
      // U and V share rows in NV12, so the chroma plane is w bytes wide and h / 2 rows high,
      // starting 2,073,600 bytes into the picture. Copying by plane honours the encoder's own
      // strides, which may be wider than w.
      libyuv::CopyPlane(src + size_t(w) * h, w, pic->img.plane[1], pic->img.i_stride[1], w, h / 2);
    });
    if (!ok) return state.SkipWithError("libx264 failed");
  }
  CountGpuFrames(state);
}

inline void YardstickX264YUY2(benchmark::State& state, const GpuFrames& f) {
  constexpr int w = GpuFrames::kWidth, h = GpuFrames::kHeight;
  const size_t frame = size_t(w) * h * 2;
  for (auto _ : state) {
    // The conversion to I420 runs inside fill, so its cost is part of the measured time.
    const bool ok = RunYardstickX264(X264_CSP_I420, [&](int n, x264_picture_t* pic) {
      libyuv::YUY2ToI420(f.yuy2.data() + frame * size_t(n), w * 2, pic->img.plane[0], pic->img.i_stride[0],
                         pic->img.plane[1], pic->img.i_stride[1], pic->img.plane[2], pic->img.i_stride[2], w, h);
    });
    if (!ok) return state.SkipWithError("libx264 failed");
  }
  CountGpuFrames(state);
}

inline void YardstickX265(benchmark::State& state, const GpuFrames& f) {
  constexpr int w = GpuFrames::kWidth, h = GpuFrames::kHeight;
  const size_t frame = size_t(w) * h * 3 / 2;
  // Allocated once outside the timed loop and overwritten for each picture.
  std::vector<uint8_t> i420(frame);
  for (auto _ : state) {
    // Asks for the 8-bit build of the library, matching the 8-bit samples fed below.
    const x265_api* api = x265_api_get(8);
    x265_param* p = api->param_alloc();
    api->param_default_preset(p, GpuPreset265(), "zerolatency");
    p->logLevel = X265_LOG_NONE;
    p->sourceWidth = w;
    p->sourceHeight = h;
    p->fpsNum = 30000;
    p->fpsDenom = 1001;
    p->keyframeMax = p->keyframeMin = GpuFrames::kGop;
    p->scenecutThreshold = 0;
    p->bframes = 0;
    p->maxNumReferences = 2;
    p->bRepeatHeaders = 1;
    p->rc.rateControlMode = X265_RC_ABR;
    p->rc.bitrate = p->rc.vbvMaxBitrate = p->rc.vbvBufferSize = GpuFrames::kKbps;
    api->param_apply_profile(p, "main");
    x265_encoder* e = api->encoder_open(p);
    x265_picture* pic = api->picture_alloc();
    // Takes the bit depth and colour space from p, so it follows the parameter setup. It allocates
    // no planes; they are pointed at i420 below.
    api->picture_init(p, pic);
    x265_nal* nal = nullptr;
    uint32_t count = 0;
    // A null encoder skips both loops but still reaches the frees below.
    bool ok = e != nullptr;
    for (int n = 0; ok && n < GpuFrames::kFrames; ++n) {
      const uint8_t* src = f.nv12.data() + frame * size_t(n);
      uint8_t* y = i420.data();
      uint8_t* u = y + size_t(w) * h;
      // For 1080p, U starts at byte 2,073,600 and V 518,400 bytes later, at 2,592,000.
      uint8_t* v = u + size_t(w / 2) * (h / 2);
      libyuv::NV12ToI420(src, w, src + size_t(w) * h, w, y, w, u, w / 2, v, w / 2, w, h);
      pic->planes[0] = y;
      pic->planes[1] = u;
      pic->planes[2] = v;
      pic->stride[0] = w;
      pic->stride[1] = pic->stride[2] = w / 2;
      pic->pts = n;
      ok = api->encoder_encode(e, &nal, &count, pic, nullptr) >= 0;
    }
    // A null picture flushes the encoder; a positive result means it handed back another delayed
    // picture.
    while (ok && api->encoder_encode(e, &nal, &count, nullptr, nullptr) > 0) {
    }
    if (e) api->encoder_close(e);
    api->picture_free(pic);
    api->param_free(p);
    if (!ok) return state.SkipWithError("libx265 failed");
  }
  CountGpuFrames(state);
}

// Extra lines: the command-line encoders reading the I420 file.
inline void YardstickCli(benchmark::State& state, const GpuFrames& f, bool hevc) {
  // These numbers, and the 1920x1080 below, repeat the GpuFrames constants as text, so a change to
  // the size, GOP or bit rate must be made here too.
  const std::string rate = "--fps 30000/1001 --bframes 0 --no-scenecut --keyint 30 --min-keyint 30 --bitrate 15000 "
                           "--vbv-maxrate 15000 --vbv-bufsize 15000 --ref 2 ";
  const std::string command =
      hevc ? std::string("x265 --log-level none --input-res 1920x1080 --preset ") + GpuPreset265() +
                 " --tune zerolatency " + rate + "--input '" + f.i420Path + "' -o /dev/null >/dev/null 2>&1"
           : std::string("x264 --quiet --input-res 1920x1080 --input-csp i420 --preset ") + GpuPreset264() +
                 " --tune zerolatency " + rate + "--profile high -o /dev/null '" + f.i420Path + "' >/dev/null 2>&1";
  // Process start and reading the file count towards the time, unlike in the library runs.
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError(hevc ? "x265 failed" : "x264 failed");
  CountGpuFrames(state);
}

}  // namespace velk::bench
