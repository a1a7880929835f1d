// libavcodec's video decoder as the playback benchmarks' yardstick: packets
// fed in process, the frames it hands back counted and dropped.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velk::bench {

class LavcFrameCounter {
 public:
  // `par` may be null (the stream's parameters come in band).
  LavcFrameCounter(const AVCodec* codec, const AVCodecParameters* par, int threads) {
    m_ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_ctx || (par && avcodec_parameters_to_context(m_ctx, par) < 0)) return;
    m_ctx->thread_count = threads;
    m_open = avcodec_open2(m_ctx, codec, nullptr) == 0;
    m_frame = av_frame_alloc();
  }
  ~LavcFrameCounter() {
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
  }
  LavcFrameCounter(const LavcFrameCounter&) = delete;
  LavcFrameCounter& operator=(const LavcFrameCounter&) = delete;

  bool Open() const { return m_open && m_frame; }
  void Send(const AVPacket* pkt) {
    if (avcodec_send_packet(m_ctx, pkt) == 0) Drain();
  }
  // Drains the decoder; every frame it returned.
  int64_t Finish() {
    avcodec_send_packet(m_ctx, nullptr);
    Drain();
    return m_frames;
  }

 private:
  void Drain() {
    while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
      ++m_frames;
      av_frame_unref(m_frame);
    }
  }

  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  bool m_open = false;
  int64_t m_frames = 0;
};

}  // namespace velk::bench
