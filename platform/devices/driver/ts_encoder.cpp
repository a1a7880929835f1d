/*
 * Turns YUY2 pictures and 16-bit stereo sound into transport-stream bytes in memory, and reads
 * such bytes from a ready-made file. TsEncoder::Open sets up both encoders and the muxer and has
 * to succeed before Encode is called. Encode converts one picture, queues its sound, and passes
 * both through Drain into the muxer, whose output comes back through WritePacket into the caller's
 * vector. That vector is known through m_sink only while bytes are wanted, so header or trailer
 * bytes written without a sink are dropped. TsFileReader first finds the bit rate of its file,
 * then serves whole packets until Rewind starts it over.
 */
#include "ts_encoder.h"

#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace velkcards {

// The trailer may only be written once the header was, hence m_started. It still goes through
// m_io, so the muxer is finished and freed before the I/O context. As custom I/O, m_io and its
// buffer are not released by avformat_free_context and are freed by hand.
TsEncoder::~TsEncoder() {
  if (m_fmt) {
    if (m_started) av_write_trailer(m_fmt);
    avformat_free_context(m_fmt);
  }
  if (m_io) {
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
  avcodec_free_context(&m_venc);
  avcodec_free_context(&m_aenc);
  av_frame_free(&m_vframe);
  av_frame_free(&m_aframe);
  av_packet_free(&m_pkt);
}

// libavformat calls this with `opaque` set to the encoder, as given to avio_alloc_context. It
// reports the full size even with no sink, since a smaller result would count as a write error.
int TsEncoder::WritePacket(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<TsEncoder*>(opaque);
  if (self->m_sink) self->m_sink->insert(self->m_sink->end(), buf, buf + size);
  return size;
}

bool TsEncoder::Open(int width, int height, double fps, int audio_rate, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  m_width = width, m_height = height;
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!h264 || !aac) return fail("no H.264 or AAC encoder in libavcodec");
  if (avformat_alloc_output_context2(&m_fmt, nullptr, "mpegts", nullptr) < 0 || !m_fmt) return fail("no mpegts muxer");

  // The rate becomes a fraction and its inverse the time base, so a time stamp simply counts
  // frames: 29.97 gives 2997/100 and a tick of 100/2997 second.
  AVRational rate = av_d2q(fps, 100000);
  m_venc = avcodec_alloc_context3(h264);
  m_venc->width = width;
  m_venc->height = height;
  m_venc->pix_fmt = AV_PIX_FMT_YUV420P;
  m_venc->time_base = av_inv_q(rate);
  m_venc->framerate = rate;
  // Rounded to the nearest whole number, so 29.97 gives a key frame at least every 30 frames,
  // about one second.
  m_venc->gop_size = static_cast<int>(fps + 0.5);
  // Without B-frames the packets leave the encoder in display order.
  m_venc->max_b_frames = 0;
  // These three are private options of libx264. Their results are ignored, so another H.264
  // encoder that lacks them can still be opened.
  av_opt_set(m_venc->priv_data, "crf", "20", 0);
  av_opt_set(m_venc->priv_data, "preset", "ultrafast", 0);
  av_opt_set(m_venc->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(m_venc, h264, nullptr) < 0) return fail("cannot open the H.264 encoder");

  m_aenc = avcodec_alloc_context3(aac);
  m_aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_aenc->sample_rate = audio_rate;
  av_channel_layout_default(&m_aenc->ch_layout, 2);
  m_aenc->bit_rate = 128000;
  // One tick per sample, which lets m_apts count samples.
  m_aenc->time_base = AVRational{1, audio_rate};
  if (avcodec_open2(m_aenc, aac, nullptr) < 0) return fail("cannot open the AAC encoder");

  m_vst = avformat_new_stream(m_fmt, nullptr);
  m_ast = avformat_new_stream(m_fmt, nullptr);
  if (!m_vst || !m_ast) return fail("cannot add the streams");
  m_vst->id = kVideoPid;
  m_ast->id = kAudioPid;
  // Copied only after both encoders are open, because opening fills in the codec headers the muxer
  // needs.
  avcodec_parameters_from_context(m_vst->codecpar, m_venc);
  avcodec_parameters_from_context(m_ast->codecpar, m_aenc);
  // Only a hint: avformat_write_header may replace it, and the MPEG-TS muxer uses a 90 kHz clock.
  // Drain therefore reads the stream's time base again for each packet.
  m_vst->time_base = m_venc->time_base;
  m_ast->time_base = m_aenc->time_base;

  constexpr int kIoSize = 188 * 64;
  auto* buf = static_cast<uint8_t*>(av_malloc(kIoSize));
  m_io = avio_alloc_context(buf, kIoSize, 1, this, nullptr, &TsEncoder::WritePacket, nullptr);
  if (!m_io) return fail("out of memory");
  m_fmt->pb = m_io;
  m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_write_header(m_fmt, nullptr) < 0) return fail("cannot start the transport stream");
  m_started = true;

  m_vframe = av_frame_alloc();
  m_vframe->format = AV_PIX_FMT_YUV420P;
  m_vframe->width = width;
  m_vframe->height = height;
  m_aframe = av_frame_alloc();
  m_aframe->format = AV_SAMPLE_FMT_FLTP;
  // The encoder sets frame_size when it is opened, so this cannot move above avcodec_open2.
  m_aframe->nb_samples = m_aenc->frame_size;
  m_aframe->sample_rate = audio_rate;
  av_channel_layout_copy(&m_aframe->ch_layout, &m_aenc->ch_layout);
  m_pkt = av_packet_alloc();
  if (av_frame_get_buffer(m_vframe, 0) < 0 || av_frame_get_buffer(m_aframe, 0) < 0 || !m_pkt)
    return fail("out of memory");
  return true;
}

// Moves every packet the encoder has ready into the muxer. Needing more input is the normal end of
// the loop and counts as success.
bool TsEncoder::Drain(AVCodecContext* enc, AVStream* st) {
  for (;;) {
    int r = avcodec_receive_packet(enc, m_pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    // From encoder ticks to stream ticks: at 30 fps, frame 1 becomes 3000 on a 90 kHz clock.
    av_packet_rescale_ts(m_pkt, enc->time_base, st->time_base);
    m_pkt->stream_index = st->index;
    // Takes over the packet's data and leaves m_pkt blank, ready for the next receive. The muxer
    // may hold packets back to interleave the streams, so their bytes can come out in a later
    // Encode call.
    if (av_interleaved_write_frame(m_fmt, m_pkt) < 0) return false;
  }
}

// Splits the interleaved samples into left and right floats from -1 up to just below 1 (16384
// becomes 0.5), then encodes whole encoder frames and keeps the rest. With 1600 samples per call
// and a frame of 1024, the first call sends one frame and keeps 576; the second sends two and
// keeps 128.
bool TsEncoder::EncodeAudio(const int16_t* pcm, int frames) {
  for (int i = 0; i < frames; ++i) {
    m_left.push_back(pcm[i * 2] / 32768.0f);
    m_right.push_back(pcm[i * 2 + 1] / 32768.0f);
  }
  const size_t n = static_cast<size_t>(m_aenc->frame_size);
  size_t used = 0;
  while (m_left.size() - used >= n) {
    // The encoder may still hold a reference to the last buffer; this gives the frame one of its
    // own before it is overwritten.
    if (av_frame_make_writable(m_aframe) < 0) return false;
    auto* l = reinterpret_cast<float*>(m_aframe->data[0]);
    auto* r = reinterpret_cast<float*>(m_aframe->data[1]);
    for (size_t i = 0; i < n; ++i) l[i] = m_left[used + i], r[i] = m_right[used + i];
    m_aframe->pts = m_apts;
    m_apts += static_cast<int64_t>(n);
    used += n;
    if (avcodec_send_frame(m_aenc, m_aframe) < 0 || !Drain(m_aenc, m_ast)) return false;
  }
  m_left.erase(m_left.begin(), m_left.begin() + static_cast<ptrdiff_t>(used));
  m_right.erase(m_right.begin(), m_right.begin() + static_cast<ptrdiff_t>(used));
  return true;
}

bool TsEncoder::Encode(const uint8_t* yuy2, const int16_t* pcm, int pcm_frames, std::vector<uint8_t>* out) {
  if (!m_fmt || !yuy2 || !out) return false;
  m_sink = out;
  if (av_frame_make_writable(m_vframe) < 0) return false;
  // YUY2 stores Y0 U Y1 V for two pixels, and the encoder wants separate planes with chroma halved
  // both ways. Luma is copied from every row, chroma from even rows only. For x = 2, U is read
  // from byte 5 and V from byte 7, and both go to index 1 of their planes.
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* row = yuy2 + static_cast<size_t>(y) * m_width * 2;
    uint8_t* dy = m_vframe->data[0] + static_cast<ptrdiff_t>(y) * m_vframe->linesize[0];
    for (int x = 0; x < m_width; ++x) dy[x] = row[x * 2];
    if (y % 2) continue;
    uint8_t* du = m_vframe->data[1] + static_cast<ptrdiff_t>(y / 2) * m_vframe->linesize[1];
    uint8_t* dv = m_vframe->data[2] + static_cast<ptrdiff_t>(y / 2) * m_vframe->linesize[2];
    for (int x = 0; x + 1 < m_width; x += 2) du[x / 2] = row[x * 2 + 1], dv[x / 2] = row[x * 2 + 3];
  }
  m_vframe->pts = m_vpts++;
  bool ok = avcodec_send_frame(m_venc, m_vframe) >= 0 && Drain(m_venc, m_vst) &&
            (pcm_frames <= 0 || EncodeAudio(pcm, pcm_frames));
  // Pushes out what is still in the I/O buffer while m_sink points at the caller's vector, even
  // after a failed encode.
  avio_flush(m_io);
  m_sink = nullptr;
  return ok;
}

// `missing` is written without a check and must not be null, while `error` may be. The sync byte
// 0x47 is tested at the start of the first packet, and of the second when the file holds two.
bool TsFileReader::Open(const std::string& path, std::string* error, bool* missing) {
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  m_in = std::ifstream(path, std::ios::binary);
  *missing = !m_in;
  if (!m_in) return fail("cannot be opened");
  uint8_t head[376] = {};
  m_in.read(reinterpret_cast<char*>(head), sizeof(head));
  std::streamsize got = m_in.gcount();
  if (m_in.bad()) return fail("cannot be read");
  if (got < 188 || head[0] != 0x47 || (got == 376 && head[188] != 0x47))
    return fail("is not a transport stream of 188-byte packets");
  // Reading a file shorter than 376 bytes leaves the stream in a failed state, which Rewind also
  // clears.
  Rewind();
  // The bit rate libavformat finds (from the stream's time stamps).
  AVFormatContext* fmt = nullptr;
  av_log_set_level(AV_LOG_ERROR);
  if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("mpegts"), nullptr) < 0)
    return fail("is not readable as a transport stream");
  int found = avformat_find_stream_info(fmt, nullptr);
  int64_t rate = fmt->bit_rate;
  int64_t size = avio_size(fmt->pb);
  // Fallback from file size and duration, which is in microseconds: 3,000,000 bytes over 4 seconds
  // give 6,000,000 bits per second.
  if (rate <= 0 && fmt->duration > 0 && size > 0) rate = size * 8 * AV_TIME_BASE / fmt->duration;
  avformat_close_input(&fmt);
  if (found < 0 || rate <= 0) return fail("has no bit rate that can be found");
  m_bitRate = rate;
  return true;
}

void TsFileReader::Rewind() {
  // Must come before the seek, which does nothing on a stream whose fail bit was set by reading
  // past the end.
  m_in.clear();
  m_in.seekg(0);
}

size_t TsFileReader::Read(uint8_t* dst, size_t max) {
  // Rounds the request down to whole packets, so 1000 asks for 940 bytes, and less than 188 reads
  // nothing.
  m_in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(max / 188 * 188));
  // A torn last packet is dropped.
  return static_cast<size_t>(m_in.gcount()) / 188 * 188;
}

}  // namespace velkcards
