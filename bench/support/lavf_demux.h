// libavformat's demuxers in process over bytes held in memory, the
// demultiplexer benchmarks' yardstick: the input opened through an
// AVIOContext that reads (and seeks) the memory, every packet read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace velk::bench {

class LavfMemoryInput {
 public:
  LavfMemoryInput(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}

  // Opens the bytes as `format` (nullptr: probed) and gives the open
  // context to `fn`, whose result is answered; -1 when it does not open.
  template <class Fn>
  int64_t WithContext(Fn fn, const char* format = nullptr) {
    pos_ = 0;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, this, &Read, nullptr, &Seek);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    int64_t result = -1;
    if (avformat_open_input(&ctx, nullptr, format ? av_find_input_format(format) : nullptr, nullptr) == 0) {
      result = fn(ctx);
      avformat_close_input(&ctx);
    } else {
      avformat_free_context(ctx);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return result;
  }

  // Opens the bytes as `format` (nullptr: probed) and reads every packet;
  // the packet count, or -1 when the input does not open.
  int64_t ReadAllPackets(const char* format = nullptr) {
    return WithContext(
        [](AVFormatContext* ctx) {
          int64_t packets = 0;
          AVPacket* pkt = av_packet_alloc();
          while (av_read_frame(ctx, pkt) >= 0) {
            packets++;
            av_packet_unref(pkt);
          }
          av_packet_free(&pkt);
          return packets;
        },
        format);
  }

 private:
  static constexpr int kBuffer = 65536;

  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<LavfMemoryInput*>(opaque);
    const int n = int(std::min<int64_t>(size, m->size_ - m->pos_));
    if (n <= 0) return AVERROR_EOF;
    memcpy(buf, m->data_ + m->pos_, size_t(n));
    m->pos_ += n;
    return n;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<LavfMemoryInput*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return m->size_;
      case SEEK_SET: break;
      case SEEK_CUR: offset += m->pos_; break;
      case SEEK_END: offset += m->size_; break;
      default: return -1;
    }
    if (offset < 0 || offset > m->size_) return -1;
    m->pos_ = offset;
    return offset;
  }

  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

}  // namespace velk::bench
