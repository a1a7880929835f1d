/*
 * Carries samples through libavcodec between OpenDecoder and StopStreaming. Receive hands each
 * media sample to the derived filter, whose DecodePacket calls return frames through DeliverFrame;
 * GetOutputBuffer and SendOutput then take them downstream. Discontinuity, running time and
 * pending type are kept as state between calls until an output sample uses them.
 */
#include "av_decoder_filter.h"

#include <cstring>

namespace velkdecbase {

CAvDecoderFilter::CAvDecoderFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CTransformFilter(pName, pUnk, clsid) {}

CAvDecoderFilter::~CAvDecoderFilter() { CloseDecoder(); }

HRESULT CAvDecoderFilter::OpenDecoder(AVCodecID id, const std::vector<uint8_t>& extradata) {
  CloseDecoder();
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return E_FAIL;
  m_ctx = avcodec_alloc_context3(codec);
  m_pkt = av_packet_alloc();
  m_frame = av_frame_alloc();
  // One check suffices because CloseDecoder copes with any of the three being null.
  if (!m_ctx || !m_pkt || !m_frame) {
    CloseDecoder();
    return E_OUTOFMEMORY;
  }
  m_ctx->pkt_timebase = AVRational{1, int(UNITS)};
  m_ctx->thread_count = 1;
  if (!extradata.empty()) {
    // The codec may read past the end, hence the zeroed padding; the context frees this block, so
    // it must come from av_malloc's family.
    m_ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_ctx->extradata) {
      CloseDecoder();
      return E_OUTOFMEMORY;
    }
    memcpy(m_ctx->extradata, extradata.data(), extradata.size());
    m_ctx->extradata_size = int(extradata.size());
  }
  if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
    CloseDecoder();
    return E_FAIL;
  }
  m_discontinuity = true;
  m_haveNext = false;
  m_typePending = false;
  return S_OK;
}

void CAvDecoderFilter::CloseDecoder() {
  avcodec_free_context(&m_ctx);
  av_packet_free(&m_pkt);
  av_frame_free(&m_frame);
}

HRESULT CAvDecoderFilter::StopStreaming() {
  // The context is already gone when the derived filter's reset hook runs.
  CloseDecoder();
  OnDecoderReset();
  return S_OK;
}

HRESULT CAvDecoderFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  if (!m_ctx) return VFW_E_WRONG_STATE;
  // Latched until SendOutput, since this sample may yield no frame.
  if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_discontinuity = true;
  return ReceiveMedia(pSample, *props);
}

HRESULT CAvDecoderFilter::DecodePacket(const uint8_t* data, size_t size, int64_t pts) {
  if (data) {
    av_packet_unref(m_pkt);
    // The limit keeps the size plus padding within an int.
    if (size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) || av_new_packet(m_pkt, int(size)) < 0)
      return E_OUTOFMEMORY;
    memcpy(m_pkt->data, data, size);
    m_pkt->pts = pts;
  }
  // The result is ignored: a refused packet just adds no frames, and the loop below ends on any
  // error, including "needs more input".
  avcodec_send_packet(m_ctx, data ? m_pkt : nullptr);
  for (;;) {
    if (avcodec_receive_frame(m_ctx, m_frame) < 0) break;
    HRESULT hr = DeliverFrame(m_frame);
    av_frame_unref(m_frame);
    // S_FALSE from downstream also stops the loop, not just failures.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT CAvDecoderFilter::EndOfStream() {
  if (m_ctx) {
    // Drain what the decoder still holds, then make it ready for more.
    HRESULT hr = DecodePacket(nullptr, 0, AV_NOPTS_VALUE);
    if (hr == S_OK) hr = DrainOutput();
    // A drained decoder accepts no packets until it is flushed.
    avcodec_flush_buffers(m_ctx);
    m_haveNext = false;
    OnDecoderReset();
    if (FAILED(hr)) return hr;
  }
  return CTransformFilter::EndOfStream();
}

HRESULT CAvDecoderFilter::EndFlush() {
  {
    // Keeps the reset from running alongside Receive, which the input pin calls under the same
    // lock.
    CAutoLock lock(&m_csReceive);
    if (m_ctx) avcodec_flush_buffers(m_ctx);
    m_haveNext = false;
    m_discontinuity = true;
    OnDecoderReset();
  }
  return CTransformFilter::EndFlush();
}

HRESULT CAvDecoderFilter::GetOutputBuffer(LONG cb, IMediaSample** ppOut, BYTE** ppData) {
  *ppOut = nullptr;
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  // On failure the buffer is released here and the caller gets null; on success the caller owns it
  // until SendOutput.
  if (FAILED(out->GetPointer(&p)) || !p || out->GetSize() < cb) {
    out->Release();
    return VFW_E_BUFFER_OVERFLOW;
  }
  *ppOut = out;
  *ppData = p;
  return S_OK;
}

HRESULT CAvDecoderFilter::SendOutput(IMediaSample* pOut, LONG length, int64_t pts, REFERENCE_TIME duration,
                                     bool syncPoint) {
  pOut->SetActualDataLength(length);
  bool timed = true;
  REFERENCE_TIME start = 0;
  if (pts != AV_NOPTS_VALUE)
    start = pts;
  else if (m_haveNext)
    start = m_nextStart;
  else
    timed = false;
  // With pts 1000000 and duration 200000 the sample ends at 1200000, where a following frame
  // without pts starts.
  if (timed) {
    REFERENCE_TIME stop = start + duration;
    pOut->SetTime(&start, &stop);
    m_nextStart = stop;
    m_haveNext = true;
  } else {
    pOut->SetTime(nullptr, nullptr);
  }
  pOut->SetSyncPoint(syncPoint ? TRUE : FALSE);
  pOut->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
  pOut->SetPreroll(FALSE);
  m_discontinuity = false;
  // Null clears a type left on a reused buffer.
  pOut->SetMediaType(m_typePending ? &m_pendingType : nullptr);
  m_typePending = false;
  HRESULT hr = m_pOutput->Deliver(pOut);
  pOut->Release();
  return hr;
}

bool CAvDecoderFilter::AnnounceOutputType(const CMediaType& mt) {
  IPin* down = m_pOutput->GetConnected();
  if (!down || down->QueryAccept(&mt) != S_OK) return false;
  // The qualified call stores the type in the pin alone, bypassing the override that would call
  // the filter's SetMediaType.
  m_pOutput->CBasePin::SetMediaType(&mt);
  m_pendingType = mt;
  m_typePending = true;
  return true;
}

}  // namespace velkdecbase
