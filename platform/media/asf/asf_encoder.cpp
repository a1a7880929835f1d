/*
 * Turns uncompressed samples into EncodedPackets timed in 100 ns units and hands each one to the
 * caller's sink. Open chooses the route by stream kind: video is scaled to YUV 4:2:0 and numbered
 * by frame, audio gathers in m_audio until a codec frame is full, and the raw kinds are only cut
 * and timed. Both codec routes end in Encode, which reuses the one m_frame and m_pkt for the whole
 * stream. Finish has to follow the last Write and come before Close, because Close drops whatever
 * the encoder and m_audio still hold.
 */
#include "asf_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "mmreg.h"

namespace velkasfwriter {

namespace {

constexpr int64_t kUnits = 10000000;  // 100-ns units per second
// Audio samples a time stamp may stray from the running count before the
// count follows it (100 ms).
constexpr int64_t kAudioSlackDivisor = 10;
constexpr int64_t kMinAudioBitrate = 24000;

// DIB rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes. The product is taken in 64 bits so that it cannot overflow first.
DWORD DibStride(int width, int bits) { return DWORD(((int64_t(width) * bits + 31) / 32) * 4); }

}  // namespace

// Works on a local layout and copies it to `p` only at the end, so a refused type leaves the
// caller's record as it was.
bool ParsePictureInput(const AM_MEDIA_TYPE& mt, PictureLayout* p) {
  if (mt.majortype != MEDIATYPE_Video) return false;
  const VIDEOINFOHEADER* vih = VideoHeader(mt);
  if (!vih) return false;
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  PictureLayout l;
  l.width = bih.biWidth;
  l.height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  // With 16384 as the limit on a side, the largest picture (32-bit RGB) takes 16384 * 16384 * 4 =
  // 2^30 bytes, so its size fits both DWORD and LONG.
  if (l.width <= 0 || l.height <= 0 || l.width > 16384 || l.height > 16384) return false;
  const GUID& s = mt.subtype;
  int64_t size = 0;
  const int64_t area = int64_t(l.width) * l.height;
  if (s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY || s == MEDIASUBTYPE_YVYU) {
    l.format = s == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422 : s == MEDIASUBTYPE_UYVY ? AV_PIX_FMT_UYVY422
                                                                                     : AV_PIX_FMT_YVYU422;
    // Two neighbouring pixels share one chroma pair in the packed 4:2:2 layouts, so an odd width
    // has no whole last pair.
    if (l.width & 1) return false;
    size = area * 2;
  } else if (s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV || s == MEDIASUBTYPE_YV12) {
    // Chroma is halved both ways here, so both sides must be even; 640x480 gives 307200 luma bytes
    // plus two planes of 76800, 460800 in all.
    if ((l.width | l.height) & 1) return false;
    l.format = AV_PIX_FMT_YUV420P;
    l.swapChroma = s == MEDIASUBTYPE_YV12;
    size = area * 3 / 2;
  } else if (s == MEDIASUBTYPE_NV12) {
    if ((l.width | l.height) & 1) return false;
    l.format = AV_PIX_FMT_NV12;
    size = area * 3 / 2;
  } else if (s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32) {
    const int bits = s == MEDIASUBTYPE_RGB24 ? 24 : 32;
    // WriteVideo derives the row stride from the pixel format alone, so a header whose bit count
    // disagrees with its subtype is refused.
    if (bih.biBitCount != bits) return false;
    l.format = bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
    // Only the RGB types read the sign of the height; for the YUV types it is dropped and rows are
    // taken top down.
    l.bottomUp = bih.biHeight > 0;
    size = int64_t(DibStride(l.width, bits)) * l.height;
  } else {
    return false;
  }
  l.imageSize = DWORD(size);
  *p = l;
  return true;
}

StreamEncoder::~StreamEncoder() { Close(); }

// Can be called at any time and repeatedly: the av_*_free calls null their pointers, and m_sws is
// nulled by hand. The counters go back to their starting values so that a reopened stream counts
// from zero again. Nothing is drained here.
void StreamEncoder::Close() {
  if (m_ctx) avcodec_free_context(&m_ctx);
  if (m_pkt) av_packet_free(&m_pkt);
  if (m_frame) av_frame_free(&m_frame);
  if (m_sws) sws_freeContext(m_sws);
  m_sws = nullptr;
  m_open = false;
  m_next = 0;
  m_lastPts = -1;
  m_started = false;
  m_audio.clear();
  m_passTime = 0;
}

// Stores the description first because the codec helpers read m_desc. The raw kinds open no codec,
// and the null m_ctx is what FillParameters and Finish later go by. The helpers return at the
// first error without tidying up; the Close below releases what they had allocated.
HRESULT StreamEncoder::Open(const StreamDesc& desc, const AM_MEDIA_TYPE& input) {
  Close();
  m_desc = desc;
  HRESULT hr = S_OK;
  switch (desc.kind) {
    case StreamKind::CodecVideo: hr = OpenVideoCodec(input); break;
    case StreamKind::CodecAudio: hr = OpenAudioCodec(); break;
    default: break;
  }
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  m_open = true;
  return S_OK;
}

HRESULT StreamEncoder::OpenVideoCodec(const AM_MEDIA_TYPE& input) {
  if (!ParsePictureInput(input, &m_in)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The codec follows the four-character code in the subtype's first field; whatever is not WMV1
  // is encoded as WMV2, and FillParameters makes the same choice for the tag.
  const bool wmv1 = m_desc.mt.subtype.Data1 == MAKEFOURCC('W', 'M', 'V', '1');
  const AVCodec* codec = avcodec_find_encoder(wmv1 ? AV_CODEC_ID_WMV1 : AV_CODEC_ID_WMV2);
  if (!codec) return REGDB_E_CLASSNOTREG;
  m_ctx = avcodec_alloc_context3(codec);
  m_pkt = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (!m_ctx || !m_pkt || !m_frame) return E_OUTOFMEMORY;
  const int width = m_desc.width;
  const int height = m_desc.height < 0 ? -m_desc.height : m_desc.height;
  // Frame time from the profile (30 fps when it gives none).
  REFERENCE_TIME frameTime = m_desc.frameTime > 0 ? m_desc.frameTime : kUnits / 30;
  int num = 0, den = 0;
  // Brings frameTime / kUnits seconds to a fraction with both terms at most 65535; the default
  // 333333 / 10000000 becomes 1/30. A frame time of 1 unit is too short to express and comes out
  // as 0/1, which the next check refuses.
  av_reduce(&num, &den, frameTime, kUnits, 65535);
  if (num <= 0 || den <= 0) return E_INVALIDARG;
  m_ctx->width = width;
  m_ctx->height = height;
  m_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, so the pts set in WriteVideo is simply a frame number.
  m_ctx->time_base = AVRational{num, den};
  m_ctx->framerate = AVRational{den, num};
  // Without B-frames packets leave in display order, which AsfFile::WritePacket relies on when it
  // writes one value as both pts and dts.
  m_ctx->max_b_frames = 0;
  // Key frames at most the profile's spacing apart (3 s when unset).
  int64_t gop = m_desc.keySpacing > 0 ? m_desc.keySpacing / frameTime : 3 * kUnits / frameTime;
  // The spacing becomes a count of frames: 3 s at 333333 units is 30000000 / 333333 = 90. A
  // spacing shorter than one frame divides to 0 and is raised to 1.
  m_ctx->gop_size = int(std::clamp<int64_t>(gop, 1, 600));
  if (m_desc.vbrQuality > 0) {
    // Quality-based variable bit rate: a constant quantiser (100 finest).
    m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // Maps quality to a quantiser in whole numbers: 100 gives 31 - 29 = 2, 50 gives 31 - 14 = 17,
    // 1 gives 31. FF_QP2LAMBDA then scales it to the units libavcodec expects.
    m_ctx->global_quality = int((31 - int(m_desc.vbrQuality) * 29 / 100) * FF_QP2LAMBDA);
  } else if (m_desc.bitrate > 0) {
    m_ctx->bit_rate = m_desc.bitrate;
    // The tolerance equals the rate itself, capped because the codec field is an int.
    m_ctx->bit_rate_tolerance = int(std::min<int64_t>(INT32_MAX, int64_t(m_desc.bitrate)));
    // A peak above the mean: the rate may rise to it within its window.
    if (m_desc.peakBitrate > m_desc.bitrate) {
      // The window is in milliseconds: the peak's own, else the buffer's, else 3000. A 500000
      // bit/s peak over 3000 ms gives a rate buffer of 1500000 bits.
      const int64_t window = m_desc.peakWindow ? m_desc.peakWindow : m_desc.bufferWindow ? m_desc.bufferWindow : 3000;
      m_ctx->rc_max_rate = m_desc.peakBitrate;
      m_ctx->rc_buffer_size = int(std::min<int64_t>(INT32_MAX, int64_t(m_desc.peakBitrate) * window / 1000));
    }
  } else {
    // No bit rate: a constant quantiser from the quality (100 finest).
    const DWORD q = std::min<DWORD>(m_desc.quality, 100);
    m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    m_ctx->global_quality = int((31 - int(q) * 29 / 100) * FF_QP2LAMBDA);
  }
  int err = avcodec_open2(m_ctx, codec, nullptr);
  if (err < 0) return AvResult(err);
  // Format and size must be set before av_frame_get_buffer, which works out the planes from them.
  m_frame->format = AV_PIX_FMT_YUV420P;
  m_frame->width = width;
  m_frame->height = height;
  err = av_frame_get_buffer(m_frame, 0);
  if (err < 0) return AvResult(err);
  // One context does both the pixel conversion and the scaling, so the input picture may differ in
  // size from the stream.
  m_sws = sws_getContext(m_in.width, m_in.height, m_in.format, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                         nullptr, nullptr, nullptr);
  return m_sws ? S_OK : E_OUTOFMEMORY;
}

HRESULT StreamEncoder::OpenAudioCodec() {
  const bool v1 = m_desc.formatTag == WAVE_FORMAT_MSAUDIO1;
  const AVCodec* codec = avcodec_find_encoder(v1 ? AV_CODEC_ID_WMAV1 : AV_CODEC_ID_WMAV2);
  if (!codec) return REGDB_E_CLASSNOTREG;
  m_ctx = avcodec_alloc_context3(codec);
  m_pkt = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (!m_ctx || !m_pkt || !m_frame) return E_OUTOFMEMORY;
  // The encoder takes planar floats, one plane per channel, while the input is interleaved 16-bit;
  // EncodeAudioFrames converts between them.
  m_ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_ctx->sample_rate = int(m_desc.sampleRate);
  av_channel_layout_default(&m_ctx->ch_layout, m_desc.channels);
  // libavcodec's encoders code nothing below 24 kbit/s.
  m_ctx->bit_rate = std::max<int64_t>(int64_t(m_desc.avgBytesPerSec) * 8, kMinAudioBitrate);
  // One tick is one sample, so m_next and the frame pts count samples per channel.
  m_ctx->time_base = AVRational{1, int(m_desc.sampleRate)};
  int err = avcodec_open2(m_ctx, codec, nullptr);
  if (err < 0) return AvResult(err);
  // EncodeAudioFrames cuts its input by this size, and with 0 its loop would never end.
  if (m_ctx->frame_size <= 0) return E_UNEXPECTED;
  m_frame->format = AV_SAMPLE_FMT_FLTP;
  m_frame->nb_samples = m_ctx->frame_size;
  m_frame->sample_rate = m_ctx->sample_rate;
  err = av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout);
  if (err < 0) return AvResult(err);
  err = av_frame_get_buffer(m_frame, 0);
  return AvResult(err);
}

// Describes the stream to the muxer: codec streams from the opened encoder, raw video and PCM from
// the profile alone. It needs a successful Open, since the encoder's header data exists only from
// then on.
HRESULT StreamEncoder::FillParameters(AVCodecParameters* par) const {
  if (!m_open) return E_UNEXPECTED;
  if (m_ctx) {
    int err = avcodec_parameters_from_context(par, m_ctx);
    if (err < 0) return AvResult(err);
    if (m_desc.kind == StreamKind::CodecVideo) {
      const DWORD fourcc = m_desc.mt.subtype.Data1;
      par->codec_tag = fourcc == MAKEFOURCC('W', 'M', 'V', '1') ? fourcc : MAKEFOURCC('W', 'M', 'V', '2');
      // The profile's rate, when it has one, replaces the encoder's in what the muxer is told.
      if (m_desc.bitrate) par->bit_rate = m_desc.bitrate;
    }
    return S_OK;
  }
  if (m_desc.kind == StreamKind::RawVideo) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = m_desc.width;
    par->height = m_desc.height < 0 ? -m_desc.height : m_desc.height;
    par->codec_tag = m_desc.compression;
    par->bits_per_coded_sample = m_desc.bitCount;
    par->bit_rate = m_desc.bitrate;
    return S_OK;
  }
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = m_desc.bitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
  par->codec_tag = WAVE_FORMAT_PCM;
  par->sample_rate = int(m_desc.sampleRate);
  av_channel_layout_default(&par->ch_layout, m_desc.channels);
  par->block_align = m_desc.blockAlign;
  par->bits_per_coded_sample = m_desc.bitsPerSample;
  par->bit_rate = int64_t(m_desc.sampleRate) * m_desc.blockAlign * 8;
  return S_OK;
}

// A null pointer is accepted only together with size 0; the routes below rely on this check and on
// m_open.
HRESULT StreamEncoder::Write(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start, const Sink& sink) {
  if (!m_open) return E_UNEXPECTED;
  if (size < 0 || (size > 0 && !data)) return E_INVALIDARG;
  switch (m_desc.kind) {
    case StreamKind::CodecVideo: return WriteVideo(data, size, hasTime, start, sink);
    case StreamKind::CodecAudio: return WriteAudio(data, size, hasTime, start, sink);
    default: return WritePassThrough(data, size, hasTime, start, sink);
  }
}

HRESULT StreamEncoder::Encode(AVFrame* frame, const Sink& sink) {
  int err = avcodec_send_frame(m_ctx, frame);
  // Draining an encoder that is already drained reports end of file, which is accepted so that a
  // repeated Finish still succeeds.
  if (err < 0 && !(frame == nullptr && err == AVERROR_EOF)) return AvResult(err);
  for (;;) {
    err = avcodec_receive_packet(m_ctx, m_pkt);
    // EAGAIN means the encoder wants more input before the next packet, EOF that it is empty; both
    // are the normal ends of the loop.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) return AvResult(err);
    EncodedPacket out;
    // The bytes are copied because m_pkt is unreferenced below and filled again on the next round.
    out.data.assign(m_pkt->data, m_pkt->data + m_pkt->size);
    const int64_t pts = m_pkt->pts != AV_NOPTS_VALUE ? m_pkt->pts : m_pkt->dts;
    // From codec ticks to 100 ns: frame 3 at 1/30 s becomes 1000000.
    out.time = av_rescale_q(pts, m_ctx->time_base, AVRational{1, int(kUnits)});
    out.duration = av_rescale_q(m_pkt->duration, m_ctx->time_base, AVRational{1, int(kUnits)});
    out.key = (m_pkt->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(m_pkt);
    HRESULT hr = sink(std::move(out));
    if (FAILED(hr)) return hr;
  }
}

HRESULT StreamEncoder::WriteVideo(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start,
                                  const Sink& sink) {
  // A short picture is refused, as the plane pointers below reach up to imageSize; bytes beyond it
  // are ignored.
  if (DWORD(size) < m_in.imageSize) return E_INVALIDARG;
  // Frame number from the time stamp; frames without one, or with one
  // that does not move on, follow the previous frame.
  int64_t pts = m_lastPts + 1;
  if (hasTime && start >= 0) {
    const AVRational tb = m_ctx->time_base;
    // Nearest frame to the stamp: at 1/30 s a start of 1000000 gives 1000000 * 30 / 10000000 = 3.
    // If frame 3 was already used, the picture becomes frame 4, so numbers strictly rise, though
    // they may skip.
    const int64_t at = av_rescale_rnd(start, tb.den, int64_t(tb.num) * kUnits, AV_ROUND_NEAR_INF);
    if (at > m_lastPts) pts = at;
  }
  // The encoder may still hold a reference to the previous picture's buffer; this gives the frame
  // a fresh one in that case, so the old picture is not overwritten.
  int err = av_frame_make_writable(m_frame);
  if (err < 0) return AvResult(err);
  const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
  int stride[4] = {0, 0, 0, 0};
  const int w = m_in.width, h = m_in.height;
  switch (m_in.format) {
    case AV_PIX_FMT_YUV420P: {
      src[0] = data;
      stride[0] = w;
      // At 640x480 the two chroma planes start at bytes 307200 and 384000. YV12 stores V first, so
      // the pointers are swapped and the converter still gets Y, U, V.
      const uint8_t* p1 = data + size_t(w) * h;
      const uint8_t* p2 = p1 + size_t(w / 2) * (h / 2);
      src[1] = m_in.swapChroma ? p2 : p1;
      src[2] = m_in.swapChroma ? p1 : p2;
      stride[1] = stride[2] = w / 2;
      break;
    }
    case AV_PIX_FMT_NV12:
      src[0] = data;
      src[1] = data + size_t(w) * h;
      stride[0] = stride[1] = w;
      break;
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_BGR0: {
      const int s = int(DibStride(w, m_in.format == AV_PIX_FMT_BGR24 ? 24 : 32));
      if (m_in.bottomUp) {
        // Starts at the last stored row, which is the top of the picture, and walks backwards with
        // a negative stride, so the scaler turns the image over without a copy.
        src[0] = data + size_t(s) * (h - 1);
        stride[0] = -s;
      } else {
        src[0] = data;
        stride[0] = s;
      }
      break;
    }
    default:
      src[0] = data;
      stride[0] = w * 2;
      break;
  }
  sws_scale(m_sws, src, stride, 0, h, m_frame->data, m_frame->linesize);
  m_frame->pts = pts;
  // A constant quantiser is taken from each picture.
  if (m_ctx->flags & AV_CODEC_FLAG_QSCALE) m_frame->quality = m_ctx->global_quality;
  m_lastPts = pts;
  return Encode(m_frame, sink);
}

HRESULT StreamEncoder::WriteAudio(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start,
                                  const Sink& sink) {
  const int channels = m_desc.channels;
  // Counts whole 16-bit sample groups: 10 bytes of stereo are 2 groups, and the 2 bytes left over
  // are dropped.
  const size_t count = size_t(size) / (size_t(channels) * 2);
  if (hasTime && start >= 0) {
    const int64_t at = av_rescale(start, m_desc.sampleRate, kUnits);
    // m_next is the time of the oldest sample still waiting in m_audio, so the new data is
    // expected that many waiting samples later. At 44100 Hz a stamp up to 4410 samples off is
    // taken as jitter and leaves the count alone.
    const int64_t expected = m_next + int64_t(m_audio.size() / size_t(channels));
    // The first time stamp sets the count; later ones only when they
    // stray far (a gap in the input).
    if (!m_started || std::llabs(at - expected) > int64_t(m_desc.sampleRate) / kAudioSlackDivisor)
      m_next = at - int64_t(m_audio.size() / size_t(channels));
  }
  // Set even for input without a stamp: such a stream starts at 0, and a later stamp moves it only
  // if it strays past the limit.
  m_started = true;
  const size_t old = m_audio.size();
  m_audio.resize(old + count * size_t(channels));
  if (count) memcpy(m_audio.data() + old, data, count * size_t(channels) * 2);
  return EncodeAudioFrames(false, sink);
}

// Encodes the full frames waiting in m_audio and keeps the rest for the next call. With a frame of
// 2048, 5000 stereo groups give two frames and leave 904; when `final` is set, those go out in a
// third frame with 1144 groups of silence.
HRESULT StreamEncoder::EncodeAudioFrames(bool final, const Sink& sink) {
  const size_t channels = m_desc.channels;
  const size_t frame = size_t(m_ctx->frame_size);
  size_t pos = 0;
  HRESULT hr = S_OK;
  while (SUCCEEDED(hr) && (m_audio.size() - pos >= frame * channels || (final && m_audio.size() > pos))) {
    int err = av_frame_make_writable(m_frame);
    if (err < 0) {
      hr = AvResult(err);
      break;
    }
    const size_t have = std::min(frame, (m_audio.size() - pos) / channels);
    for (size_t c = 0; c < channels; ++c) {
      float* out = reinterpret_cast<float*>(m_frame->extended_data[c]);
      const int16_t* in = m_audio.data() + pos + c;
      for (size_t i = 0; i < have; ++i) out[i] = float(in[i * channels]) / 32768.0f;
      for (size_t i = have; i < frame; ++i) out[i] = 0.0f;  // the last frame padded with silence
    }
    m_frame->pts = m_next;
    // Moves on by a full frame even when the last one is padded.
    m_next += int64_t(frame);
    pos += have * channels;
    hr = Encode(m_frame, sink);
  }
  // Removes the used samples in one go after the loop, also on failure; `pos` has by then passed
  // the frame whose encoding failed, so that frame is not sent again.
  m_audio.erase(m_audio.begin(), m_audio.begin() + std::ptrdiff_t(pos));
  return hr;
}

HRESULT StreamEncoder::WritePassThrough(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start,
                                        const Sink& sink) {
  EncodedPacket out;
  REFERENCE_TIME duration = 0;
  if (m_desc.kind == StreamKind::RawVideo) {
    if (DWORD(size) < m_desc.imageSize) return E_INVALIDARG;
    out.data.assign(data, data + m_desc.imageSize);
    duration = m_desc.frameTime > 0 ? m_desc.frameTime : kUnits / 30;
  } else {
    // Keeps whole sample blocks only: with a block of 4 bytes, 10 bytes are cut to 8. Less than
    // one block is dropped without an error.
    const LONG whole = size - size % LONG(m_desc.blockAlign);
    if (whole <= 0) return S_OK;
    out.data.assign(data, data + whole);
    duration = av_rescale(whole / m_desc.blockAlign, kUnits, m_desc.sampleRate);
  }
  // A stamp that falls before the end of the previous sample is replaced by that end, so samples
  // never overlap; a later one is kept and leaves a gap.
  out.time = hasTime && start >= 0 && start >= m_passTime ? start : m_passTime;
  out.duration = duration;
  // Raw samples do not depend on each other, so each one is a key.
  out.key = true;
  m_passTime = out.time + duration;
  return sink(std::move(out));
}

// Order matters: the partial audio frame goes in first, then the null frame drains the encoder,
// which takes no further input until the stream is reopened. Pass-through streams hold nothing
// back and return at once.
HRESULT StreamEncoder::Finish(const Sink& sink) {
  if (!m_open || !m_ctx) return S_OK;
  HRESULT hr = S_OK;
  if (m_desc.kind == StreamKind::CodecAudio) hr = EncodeAudioFrames(true, sink);
  if (FAILED(hr)) return hr;
  return Encode(nullptr, sink);
}

}  // namespace velkasfwriter
