/*
 * Drives one libavformat muxer from header to trailer. Open builds the streams, opens the output
 * and writes the header; Write converts each packet's times to its stream's time base and hands it
 * to the interleaver; Close writes the trailer and releases everything. The context pointer
 * doubles as the open flag, and libavformat errors leave as HRESULTs.
 */
#include "mp4_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "winerror.h"

namespace velkmp4mux {

namespace {

constexpr AVRational kHundredNs = {1, 10000000};

// Codes without a match become E_FAIL, even a non-negative one, so a missing context never reports
// success.
HRESULT AvError(int err) {
  if (err == AVERROR(ENOSPC) || err == AVERROR(EFBIG)) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  if (err == AVERROR(ENOENT)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (err == AVERROR(EACCES)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  return E_FAIL;
}

}  // namespace

Mp4File::~Mp4File() { Close(); }

HRESULT Mp4File::Open(const std::string& path, int format, const std::vector<TrackConfig>& tracks) {
  Close();
  const char* name = format == 1 ? "mov" : "mp4";
  int err = avformat_alloc_output_context2(&m_ctx, nullptr, name, path.c_str());
  if (err < 0 || !m_ctx) return AvError(err);
  // Streams are created in list order, so a packet's track number is directly its stream index.
  for (const TrackConfig& t : tracks) {
    AVStream* st = avformat_new_stream(m_ctx, nullptr);
    if (!st) {
      Free();
      return E_OUTOFMEMORY;
    }
    AVCodecParameters* par = st->codecpar;
    if (t.kind == TrackKind::AAC) {
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      par->codec_id = AV_CODEC_ID_AAC;
      par->sample_rate = t.sampleRate;
      av_channel_layout_default(&par->ch_layout, t.channels);
      par->frame_size = 1024;
      st->time_base = AVRational{1, t.sampleRate};
    } else {
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = t.kind == TrackKind::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
      par->width = t.width;
      par->height = t.height;
      // The hvc1 entry keeps the HEVC parameter sets in the file's header.
      if (t.kind == TrackKind::HEVC) par->codec_tag = MKTAG('h', 'v', 'c', '1');
      st->time_base = AVRational{1, 90000};
    }
    if (!t.extradata.empty()) {
      // libavformat frees this buffer with the stream, so it must come from the av_ allocator,
      // with zeroed padding behind the data.
      par->extradata = static_cast<uint8_t*>(av_mallocz(t.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!par->extradata) {
        Free();
        return E_OUTOFMEMORY;
      }
      memcpy(par->extradata, t.extradata.data(), t.extradata.size());
      par->extradata_size = int(t.extradata.size());
    }
  }
  err = avio_open(&m_ctx->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (err < 0) {
    Free();
    return AvError(err);
  }
  AVDictionary* opts = nullptr;
  // Fragments start at key frames after an index without samples, so earlier fragments stay
  // readable if the trailer is never written.
  if (format == 3) av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  err = avformat_write_header(m_ctx, &opts);
  av_dict_free(&opts);
  if (err < 0) {
    Free();
    return AvError(err);
  }
  m_headerWritten = true;
  m_lastDts.assign(m_ctx->nb_streams, INT64_MIN);
  m_packets = 0;
  return S_OK;
}

HRESULT Mp4File::Write(const Packet& p) {
  if (!m_ctx || p.track < 0 || unsigned(p.track) >= m_ctx->nb_streams) return E_UNEXPECTED;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return E_OUTOFMEMORY;
  int err = av_new_packet(pkt, int(p.data.size()));
  if (err < 0) {
    av_packet_free(&pkt);
    return AvError(err);
  }
  memcpy(pkt->data, p.data.data(), p.data.size());
  // Read from the stream each time, since writing the header may change the time base asked for.
  const AVRational tb = m_ctx->streams[p.track]->time_base;
  pkt->stream_index = p.track;
  pkt->pts = av_rescale_q(p.pts, kHundredNs, tb);
  pkt->dts = av_rescale_q(p.dts, kHundredNs, tb);
  pkt->duration = av_rescale_q(p.duration, kHundredNs, tb);
  // Distinct 100-ns times can meet in a coarser time base.
  int64_t& last = m_lastDts[size_t(p.track)];
  // At 1/90000, times 0 and 50 both round to tick 0; the second moves to 1. The presentation time
  // is then raised to match if it fell behind.
  if (last != INT64_MIN && pkt->dts <= last) pkt->dts = last + 1;
  if (pkt->pts < pkt->dts) pkt->pts = pkt->dts;
  if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
  const int64_t dts = pkt->dts;  // the write takes the packet's contents
  err = av_interleaved_write_frame(m_ctx, pkt);
  av_packet_free(&pkt);
  if (err >= 0) {
    // Only an accepted packet advances the track's last time and the count.
    last = dts;
    m_packets++;
    return S_OK;
  }
  // A packet the format refuses costs that packet; a failing file ends it.
  if (err == AVERROR(EINVAL) && m_ctx->pb && m_ctx->pb->error == 0) return S_FALSE;
  return AvError(err);
}

HRESULT Mp4File::Close() {
  if (!m_ctx) return S_OK;
  // The trailer needs the output still open; the first error of the two steps is the one returned.
  int err = m_headerWritten ? av_write_trailer(m_ctx) : 0;
  if (m_ctx->pb) {
    int e2 = avio_closep(&m_ctx->pb);
    if (err >= 0) err = e2;
  }
  Free();
  return err < 0 ? AvError(err) : S_OK;
}

uint64_t Mp4File::Bytes() const {
  if (!m_ctx || !m_ctx->pb) return 0;
  int64_t n = avio_tell(m_ctx->pb);
  return n > 0 ? uint64_t(n) : 0;
}

// Closes the output itself because freeing the context does not; after Close the pointer is
// already null.
void Mp4File::Free() {
  if (m_ctx) {
    if (m_ctx->pb) avio_closep(&m_ctx->pb);
    avformat_free_context(m_ctx);
  }
  m_ctx = nullptr;
  m_headerWritten = false;
  m_lastDts.clear();
}

}  // namespace velkmp4mux
