#include "audio_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "ksmedia.h"
#include "mmreg.h"

namespace velkoutenc {

namespace {

// Writes `samples` interleaved 16-bit samples into the frame's format.
void FillFrame(AVFrame* frame, const int16_t* src, int samples, int channels) {
  switch (frame->format) {
    case AV_SAMPLE_FMT_S16:
      memcpy(frame->data[0], src, size_t(samples) * channels * sizeof(int16_t));
      break;
    case AV_SAMPLE_FMT_S16P:
      for (int c = 0; c < channels; c++) {
        auto* dst = reinterpret_cast<int16_t*>(frame->extended_data[c]);
        for (int i = 0; i < samples; i++) dst[i] = src[i * channels + c];
      }
      break;
    case AV_SAMPLE_FMT_S32P:
      for (int c = 0; c < channels; c++) {
        auto* dst = reinterpret_cast<int32_t*>(frame->extended_data[c]);
        for (int i = 0; i < samples; i++) dst[i] = int32_t(src[i * channels + c]) * 65536;
      }
      break;
    case AV_SAMPLE_FMT_FLTP:
      for (int c = 0; c < channels; c++) {
        auto* dst = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < samples; i++) dst[i] = float(src[i * channels + c]) / 32768.0f;
      }
      break;
    case AV_SAMPLE_FMT_FLT: {
      auto* dst = reinterpret_cast<float*>(frame->data[0]);
      for (int i = 0; i < samples * channels; i++) dst[i] = float(src[i]) / 32768.0f;
      break;
    }
    default:
      break;
  }
}

bool SupportedSampleFormat(AVSampleFormat f) {
  return f == AV_SAMPLE_FMT_S16 || f == AV_SAMPLE_FMT_S16P || f == AV_SAMPLE_FMT_S32P || f == AV_SAMPLE_FMT_FLTP ||
         f == AV_SAMPLE_FMT_FLT;
}

constexpr REFERENCE_TIME kSecond = 10000000;
// Input times further out than this are not followed (nothing after them
// could be timed without overflow).
constexpr REFERENCE_TIME kLatestTime = INT64_MAX / 4;

// How far an input time may run ahead of the sample count before it is
// taken for a gap: at least one codec frame, so that the silence padding
// the pending frame ends before the new time, and at least 40 ms, so that
// stamps jittering by a capture buffer are not cut into gaps. A smaller
// gap is absorbed: the audio after it runs ahead of its stamps by less
// than this until the next gap brings the times back.
REFERENCE_TIME GapTolerance(int frameSize, int rate) {
  return std::max<REFERENCE_TIME>(av_rescale(frameSize, kSecond, rate), kSecond / 25);
}

}  // namespace

bool ParseAudioInput(const CMediaType& mt, AudioInput* pInput) {
  if (*mt.Type() != MEDIATYPE_Audio || *mt.FormatType() != FORMAT_WaveFormatEx || !mt.Format() ||
      mt.FormatLength() < sizeof(WAVEFORMATEX))
    return false;
  auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
  bool pcm = wfx->wFormatTag == WAVE_FORMAT_PCM;
  if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.FormatLength() >= sizeof(WAVEFORMATEXTENSIBLE)) {
    auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.Format());
    pcm = ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
  }
  if (!pcm || wfx->wBitsPerSample != 16 || wfx->nChannels < 1 || wfx->nChannels > 8 ||
      wfx->nBlockAlign != wfx->nChannels * 2 || wfx->nSamplesPerSec < 8000 || wfx->nSamplesPerSec > 96000)
    return false;
  pInput->channels = wfx->nChannels;
  pInput->sampleRate = int(wfx->nSamplesPerSec);
  return true;
}

CAudioEncoderFilter::CAudioEncoderFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid)
    : CEncoderFilter(name, pUnk, clsid) {}

CAudioEncoderFilter::~CAudioEncoderFilter() { av_frame_free(&m_frame); }

HRESULT CAudioEncoderFilter::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  AudioInput in;
  if (!ParseAudioInput(*mtIn, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
  CAutoLock lock(&m_csSettings);
  return AcceptsInput(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

AudioInput CAudioEncoderFilter::Input() {
  AudioInput in;
  if (m_pInput && m_pInput->IsConnected()) ParseAudioInput(m_pInput->CurrentMediaType(), &in);
  return in;
}

HRESULT CAudioEncoderFilter::PrepareFrames() {
  AVCodecContext* ctx = m_codec.ctx();
  if (!SupportedSampleFormat(ctx->sample_fmt)) return E_UNEXPECTED;
  m_in = Input();
  m_outChannels = ctx->ch_layout.nb_channels;
  av_frame_free(&m_frame);
  m_frame = av_frame_alloc();
  if (!m_frame) return E_OUTOFMEMORY;
  return S_OK;
}

void CAudioEncoderFilter::ResetInput() {
  m_pending.clear();
  m_nextPts = 0;
  m_haveBase = false;
  m_baseTime = 0;
}

HRESULT CAudioEncoderFilter::EncodeSample(IMediaSample* pSample) {
  if (!m_frame) return E_UNEXPECTED;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // Samples without a time follow on.
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  if (!m_haveBase) {
    m_baseTime = timed ? start : 0;
    m_haveBase = true;
  } else if (timed) {
    hr = FollowTime(start);
    if (FAILED(hr)) return hr;
  }
  const int inCh = m_in.channels;
  const int outCh = m_outChannels;
  const LONG frames = pSample->GetActualDataLength() / (inCh * 2);
  const auto* src = reinterpret_cast<const int16_t*>(data);
  size_t at = m_pending.size();
  m_pending.resize(at + size_t(frames) * outCh);
  int16_t* dst = m_pending.data() + at;
  for (LONG i = 0; i < frames; i++, src += inCh, dst += outCh) {
    if (inCh == outCh) {
      memcpy(dst, src, size_t(inCh) * sizeof(int16_t));
    } else if (outCh == 1) {
      int sum = 0;
      for (int c = 0; c < inCh; c++) sum += src[c];
      dst[0] = int16_t(sum / inCh);
    } else {
      // Mono to every channel.
      for (int c = 0; c < outCh; c++) dst[c] = src[0];
    }
  }
  const int frameSize = m_codec.ctx()->frame_size;
  while (m_pending.size() >= size_t(frameSize) * outCh) {
    hr = EncodeFrame(frameSize);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CAudioEncoderFilter::FollowTime(REFERENCE_TIME start) {
  AVCodecContext* ctx = m_codec.ctx();
  const int rate = ctx->sample_rate;
  const int64_t pending = int64_t(m_pending.size() / m_outChannels);
  // A time behind the count (input overlapping what was taken) keeps the
  // count as it is: output times never go back and no audio is dropped.
  REFERENCE_TIME offset = 0, ahead = 0;
  if (start > kLatestTime || __builtin_sub_overflow(start, m_baseTime, &offset) ||
      __builtin_sub_overflow(offset, av_rescale(m_nextPts + pending, kSecond, rate), &ahead) ||
      ahead <= GapTolerance(ctx->frame_size, rate))
    return S_OK;
  // A gap: what came before it is coded whole, and the next frame starts
  // at the new time.
  if (pending > 0) {
    HRESULT hr = EncodePadded();
    if (FAILED(hr)) return hr;
  }
  m_nextPts = std::max(m_nextPts, av_rescale(offset, rate, kSecond));
  return S_OK;
}

HRESULT CAudioEncoderFilter::EncodePadded() {
  const int frameSize = m_codec.ctx()->frame_size;
  m_pending.resize(size_t(frameSize) * m_outChannels, 0);
  return EncodeFrame(frameSize);
}

// Codes the first `samples` pending samples and drops them.
HRESULT CAudioEncoderFilter::EncodeFrame(int samples) {
  AVCodecContext* ctx = m_codec.ctx();
  av_frame_unref(m_frame);
  m_frame->format = ctx->sample_fmt;
  m_frame->sample_rate = ctx->sample_rate;
  m_frame->nb_samples = samples;
  if (av_channel_layout_copy(&m_frame->ch_layout, &ctx->ch_layout) < 0) return E_OUTOFMEMORY;
  if (av_frame_get_buffer(m_frame, 0) < 0) return E_OUTOFMEMORY;
  size_t count = std::min(m_pending.size() / m_outChannels, size_t(samples));
  FillFrame(m_frame, m_pending.data(), int(count), m_outChannels);
  m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(count * m_outChannels));
  m_frame->pts = m_nextPts;
  m_nextPts += samples;
  return Encode(m_frame);
}

HRESULT CAudioEncoderFilter::EncodeTail() {
  if (!m_frame || m_pending.empty()) return S_OK;
  // A codec that takes whole frames only gets the tail padded with silence.
  if (!(m_codec.ctx()->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) return EncodePadded();
  return EncodeFrame(int(m_pending.size() / m_outChannels));
}

void CAudioEncoderFilter::PacketTimes(const AVPacket& pkt, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
  AVCodecContext* ctx = m_codec.ctx();
  // Encoder priming is not counted: the first packet starts at the first
  // input sample.
  int64_t pts = (pkt.pts == AV_NOPTS_VALUE ? 0 : pkt.pts) + ctx->initial_padding;
  if (pts < 0) pts = 0;
  int64_t duration = pkt.duration > 0 ? pkt.duration : ctx->frame_size;
  *pStart = m_baseTime + av_rescale(pts, 10000000, ctx->sample_rate);
  *pStop = m_baseTime + av_rescale(pts + duration, 10000000, ctx->sample_rate);
}

}  // namespace velkoutenc
