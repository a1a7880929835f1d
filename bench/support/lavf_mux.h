// The yardstick of the multiplexer benchmarks: one of libavformat's muxers
// in process, fed packets held in memory, writing to a counting null
// output (or to its own files, for the segmenting muxers).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk::bench {

struct LavfStream {
  AVMediaType type = AVMEDIA_TYPE_VIDEO;
  AVCodecID codec = AV_CODEC_ID_H264;
  AVRational time_base{1, 90000};
  int width = 0, height = 0;              // video
  AVRational frame_rate{0, 1};            // video
  int format = -1;                        // AVPixelFormat / AVSampleFormat for raw streams
  int sample_rate = 0, channels = 0;      // audio
  int bits_per_sample = 0;                // PCM
  int block_align = 0;                    // audio packets of a fixed size
  int64_t bit_rate = 0;
  std::vector<uint8_t> extradata;
};

class LavfMuxer {
 public:
  LavfMuxer() = default;
  LavfMuxer(const LavfMuxer&) = delete;
  LavfMuxer& operator=(const LavfMuxer&) = delete;
  ~LavfMuxer() { Free(); }

  // `url` empty: the muxer writes to memory, counted and dropped; otherwise
  // it opens `url` (and the files it names itself). `options` go to the
  // muxer's write_header.
  bool Open(const char* format, const std::string& url, const std::vector<LavfStream>& streams,
            const std::vector<std::pair<std::string, std::string>>& options = {}) {
    Free();
    if (avformat_alloc_output_context2(&oc_, nullptr, format, url.empty() ? nullptr : url.c_str()) < 0) return false;
    for (const LavfStream& s : streams) {
      AVStream* st = avformat_new_stream(oc_, nullptr);
      if (!st) return false;
      AVCodecParameters* p = st->codecpar;
      p->codec_type = s.type;
      p->codec_id = s.codec;
      p->width = s.width;
      p->height = s.height;
      p->format = s.format;
      p->sample_rate = s.sample_rate;
      av_channel_layout_default(&p->ch_layout, s.channels);
      p->bits_per_coded_sample = s.bits_per_sample;
      p->block_align = s.block_align;
      p->bit_rate = s.bit_rate;
      if (s.codec == AV_CODEC_ID_RAWVIDEO && s.format == AV_PIX_FMT_YUYV422) p->codec_tag = MKTAG('Y', 'U', 'Y', '2');
      if (!s.extradata.empty()) {
        p->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(s.extradata.begin(), s.extradata.end(), p->extradata);
        p->extradata_size = int(s.extradata.size());
      }
      st->time_base = s.time_base;
      st->avg_frame_rate = s.frame_rate;
      in_tb_.push_back(s.time_base);
    }
    if (url.empty()) {
      const int size = 1 << 16;
      auto* buf = static_cast<uint8_t*>(av_malloc(size));
      oc_->pb = avio_alloc_context(buf, size, 1, this, nullptr, &LavfMuxer::Count, nullptr);
      own_pb_ = true;
    } else if (!(oc_->oformat->flags & AVFMT_NOFILE) && avio_open(&oc_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) {
      return false;
    }
    AVDictionary* dict = nullptr;
    for (const auto& [k, v] : options) av_dict_set(&dict, k.c_str(), v.c_str(), 0);
    const int rc = avformat_write_header(oc_, &dict);
    av_dict_free(&dict);
    pkt_ = av_packet_alloc();
    return rc >= 0 && pkt_;
  }

  // One packet, time stamps in the stream's time base given at Open (the
  // muxer may have chosen another; they are rescaled). The data is copied:
  // the muxer owns what it is given.
  bool Write(int stream, const uint8_t* data, size_t n, int64_t pts, int64_t dts, bool key) {
    if (av_new_packet(pkt_, int(n)) < 0) return false;
    std::copy(data, data + n, pkt_->data);
    AVStream* st = oc_->streams[stream];
    pkt_->stream_index = stream;
    pkt_->pts = av_rescale_q(pts, in_tb_[size_t(stream)], st->time_base);
    pkt_->dts = av_rescale_q(dts, in_tb_[size_t(stream)], st->time_base);
    pkt_->flags = key ? AV_PKT_FLAG_KEY : 0;
    return av_interleaved_write_frame(oc_, pkt_) >= 0;
  }

  bool Close() {
    if (!oc_) return false;
    const bool ok = av_write_trailer(oc_) >= 0;
    if (own_pb_) avio_flush(oc_->pb);
    Free();
    return ok;
  }

  int64_t bytes() const { return bytes_; }

 private:
  static int Count(void* opaque, uint8_t*, int n) {
    static_cast<LavfMuxer*>(opaque)->bytes_ += n;
    return n;
  }
  void Free() {
    av_packet_free(&pkt_);
    if (!oc_) return;
    if (own_pb_) {
      av_freep(&oc_->pb->buffer);
      avio_context_free(&oc_->pb);
    } else if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&oc_->pb);
    }
    avformat_free_context(oc_);
    oc_ = nullptr;
    own_pb_ = false;
    in_tb_.clear();
  }

  AVFormatContext* oc_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool own_pb_ = false;
  std::vector<AVRational> in_tb_;
  int64_t bytes_ = 0;
};

}  // namespace velk::bench
