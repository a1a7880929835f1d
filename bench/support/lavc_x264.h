// The yardstick of the x264 recording roads: YUY2 pictures held in memory,
// converted to I420 by libyuv (the bytes our rows give), encoded by
// libavcodec's libx264 with the x264 parameters the H.264 encoder filter
// sets for the recording library (ultrafast, CBR rows: ABR with qcomp 0,
// rate tolerance 1 and a VBV of 8x / 4x the bit rate, two slices on a
// thread each, fixed GOP, high profile, CAVLC), or with a preset, tune and
// parameter string of the caller's, and multiplexed by libavformat into the
// same container, written to a file, a counting null output or a URL.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <libyuv.h>

#include <cstdint>
#include <string>

#include "lavf_mux.h"

namespace velk::bench {

struct X264RoadSettings {
  int width = 1920, height = 1080;
  int fps_num = 30, fps_den = 1;
  int kbps = 8000;
  int gop = 15;      // the recording library's default at 30 fps
  int bframes = 0;   // its default B-frame count
  int slices = 2;    // the filter's default slice number
  std::string preset = "ultrafast";
  std::string tune;    // none when empty
  std::string params;  // empty: X264Params of these settings
};

// The x264 parameter string of those settings (also for the x264 and
// ffmpeg command lines).
inline std::string X264Params(const X264RoadSettings& s) {
  const std::string k = std::to_string(s.kbps);
  return "keyint=" + std::to_string(s.gop) + ":min-keyint=1:scenecut=0:b-adapt=0:bframes=" +
         std::to_string(s.bframes) + ":bitrate=" + k + ":vbv-maxrate=" + std::to_string(8 * s.kbps) +
         ":vbv-bufsize=" + std::to_string(4 * s.kbps) +
         ":qcomp=0:ratetol=1.0:ref=1:cabac=0:8x8dct=0:partitions=none:me=dia:trellis=0:fast-pskip=1:open-gop=0"
         ":sliced-threads=1:slices=" +
         std::to_string(s.slices) + ":threads=" + std::to_string(s.slices) + ":aud=1:sar=1/1";
}

// The ffmpeg command of the same road from a raw YUY2 file (an extra
// column beside the in-process yardstick: it also demuxes a file and
// starts a process); the container follows the output's extension.
inline std::string FfmpegX264Command(const std::string& raw, const X264RoadSettings& s, const std::string& out) {
  return "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuyv422 -s " + std::to_string(s.width) + "x" +
         std::to_string(s.height) + " -r " + std::to_string(s.fps_num) + "/" + std::to_string(s.fps_den) + " -i '" +
         raw + "' -c:v libx264 -preset ultrafast -profile:v high -pix_fmt yuv420p -b:v " + std::to_string(s.kbps) +
         "k -g " + std::to_string(s.gop) + " -bf " + std::to_string(s.bframes) + " -x264-params '" + X264Params(s) +
         "' '" + out + "'";
}

class LavcX264Road {
 public:
  LavcX264Road() = default;
  LavcX264Road(const LavcX264Road&) = delete;
  LavcX264Road& operator=(const LavcX264Road&) = delete;
  ~LavcX264Road() { Free(); }

  // `format`: libavformat's muxer name ("mp4", "mpegts", "h264"); `url`
  // the file or URL, empty for a counting null output.
  bool Open(const X264RoadSettings& s, const char* format, const std::string& url) {
    Free();
    av_log_set_level(AV_LOG_ERROR);  // not libx264's settings line
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec || !(ctx_ = avcodec_alloc_context3(codec))) return false;
    ctx_->width = s.width;
    ctx_->height = s.height;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = AVRational{s.fps_den, s.fps_num};
    ctx_->framerate = AVRational{s.fps_num, s.fps_den};
    ctx_->bit_rate = int64_t(s.kbps) * 1000;
    ctx_->gop_size = s.gop;
    ctx_->max_b_frames = s.bframes;
    // MP4 keeps the parameter sets in its sample description.
    if (std::string(format) == "mp4") ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(ctx_->priv_data, "preset", s.preset.c_str(), 0);
    if (!s.tune.empty()) av_opt_set(ctx_->priv_data, "tune", s.tune.c_str(), 0);
    av_opt_set(ctx_->priv_data, "profile", "high", 0);
    av_opt_set(ctx_->priv_data, "x264-params", (s.params.empty() ? X264Params(s) : s.params).c_str(), 0);
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    LavfStream st;
    st.codec = AV_CODEC_ID_H264;
    st.time_base = ctx_->time_base;
    st.width = s.width;
    st.height = s.height;
    st.frame_rate = ctx_->framerate;
    st.bit_rate = ctx_->bit_rate;
    if (ctx_->extradata_size > 0) st.extradata.assign(ctx_->extradata, ctx_->extradata + ctx_->extradata_size);
    if (!mux_.Open(format, url, {st})) return false;
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!frame_ || !pkt_) return false;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = s.width;
    frame_->height = s.height;
    return av_frame_get_buffer(frame_, 0) >= 0;
  }

  // One picture of width x height YUY2 (lines of 2 x width bytes), the
  // n-th of the recording.
  bool Encode(const uint8_t* yuy2, int64_t n) {
    if (av_frame_make_writable(frame_) < 0) return false;
    libyuv::YUY2ToI420(yuy2, ctx_->width * 2, frame_->data[0], frame_->linesize[0], frame_->data[1],
                       frame_->linesize[1], frame_->data[2], frame_->linesize[2], ctx_->width, ctx_->height);
    frame_->pts = n;
    return avcodec_send_frame(ctx_, frame_) >= 0 && Drain();
  }

  // Bytes written to the counting null output.
  int64_t bytes() const { return mux_.bytes(); }

  // Flushes the encoder and ends the file.
  bool Close() {
    const bool ok = ctx_ && avcodec_send_frame(ctx_, nullptr) >= 0 && Drain() && mux_.Close();
    Free();
    return ok;
  }

 private:
  bool Drain() {
    for (;;) {
      const int rc = avcodec_receive_packet(ctx_, pkt_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      const bool ok = mux_.Write(0, pkt_->data, size_t(pkt_->size), pkt_->pts, pkt_->dts,
                                 (pkt_->flags & AV_PKT_FLAG_KEY) != 0);
      av_packet_unref(pkt_);
      if (!ok) return false;
    }
  }
  void Free() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  LavfMuxer mux_;
};

}  // namespace velk::bench
