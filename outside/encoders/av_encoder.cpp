#include "av_encoder.h"

#include <cerrno>

#include "vfwmsgs.h"

namespace velkoutenc {

HRESULT AvResult(int err) {
  if (err >= 0) return S_OK;
  if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  if (err == AVERROR(EINVAL) || err == AVERROR(ERANGE)) return E_INVALIDARG;
  if (err == AVERROR_ENCODER_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  return E_FAIL;
}

HRESULT AvEncoder::Create(const char* name) {
  Close();
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return REGDB_E_CLASSNOTREG;
  m_ctx = avcodec_alloc_context3(codec);
  m_pkt = av_packet_alloc();
  if (!m_ctx || !m_pkt) {
    Close();
    return E_OUTOFMEMORY;
  }
  // The codecs' notes (statistics at close) stay below the default level.
  m_ctx->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
  return S_OK;
}

HRESULT AvEncoder::Open(AVDictionary** options) {
  if (!m_ctx) return E_UNEXPECTED;
  int err = avcodec_open2(m_ctx, m_ctx->codec, options);
  if (err < 0) return AvResult(err);
  m_open = true;
  return S_OK;
}

void AvEncoder::Close() {
  avcodec_free_context(&m_ctx);
  av_packet_free(&m_pkt);
  m_open = false;
}

HRESULT AvEncoder::Encode(const AVFrame* frame, const std::function<HRESULT(const AVPacket&)>& sink) {
  if (!IsOpen()) return E_UNEXPECTED;
  int err = avcodec_send_frame(m_ctx, frame);
  // A second end of input is not an error: there is nothing left to drain.
  // A frame after the end would be lost.
  if (err == AVERROR_EOF) return frame ? VFW_E_SAMPLE_REJECTED_EOS : S_OK;
  if (err < 0) return AvResult(err);
  for (;;) {
    err = avcodec_receive_packet(m_ctx, m_pkt);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) return AvResult(err);
    HRESULT hr = sink(*m_pkt);
    av_packet_unref(m_pkt);
    if (FAILED(hr)) return hr;
  }
}

}  // namespace velkoutenc
