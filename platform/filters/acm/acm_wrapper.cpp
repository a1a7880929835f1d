#include "acm_wrapper.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace velkacm {

namespace {

constexpr DWORD kMaxRate = 384000;
constexpr WORD kMaxChannels = 8;
const DWORD kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
const WORD kBits[] = {16, 8};

bool valid_pcm(const WAVEFORMATEX& w) {
  return w.wFormatTag == WAVE_FORMAT_PCM && w.nChannels >= 1 && w.nChannels <= kMaxChannels &&
         (w.wBitsPerSample == 8 || w.wBitsPerSample == 16 || w.wBitsPerSample == 24 || w.wBitsPerSample == 32) &&
         w.nSamplesPerSec >= 1 && w.nSamplesPerSec <= kMaxRate &&
         w.nBlockAlign == w.nChannels * w.wBitsPerSample / 8 && w.nAvgBytesPerSec == w.nSamplesPerSec * w.nBlockAlign;
}

// The resampler's interleaved format for a sample size (24 bits travel as 32).
AVSampleFormat sample_format(WORD bits) {
  return bits == 8 ? AV_SAMPLE_FMT_U8 : bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
}

// The formats offered for an input: the input's own first, then the common
// rates in the input's and the other channel count, 16 and 8 bits.
std::vector<WAVEFORMATEX> offered(const WAVEFORMATEX& in) {
  std::vector<WAVEFORMATEX> list;
  WORD bits = in.wBitsPerSample;
  list.push_back(PcmFormat(in.nSamplesPerSec, in.nChannels, bits));
  const WORD other = in.nChannels == 1 ? 2 : 1;
  for (WORD ch : {in.nChannels, other})
    for (WORD b : kBits)
      for (DWORD rate : kRates) {
        WAVEFORMATEX w = PcmFormat(rate, ch, b);
        bool dup = false;
        for (const WAVEFORMATEX& x : list)
          dup = dup || (x.nSamplesPerSec == rate && x.nChannels == ch && x.wBitsPerSample == b);
        if (!dup) list.push_back(w);
      }
  return list;
}

}  // namespace

CUnknown* CALLBACK CAcmWrapper::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAcmWrapper>(pUnk, phr);
}

CAcmWrapper::CAcmWrapper(LPUNKNOWN pUnk) : CAudioConfigTransform(NAME("ACM Wrapper"), pUnk, CLSID_ACMWrapper) {}

CAcmWrapper::~CAcmWrapper() { CloseResampler(); }

HRESULT CAcmWrapper::CheckInputType(const CMediaType* mtIn) {
  const WAVEFORMATEX* in = WaveFormat(mtIn);
  if (!in || *mtIn->Subtype() != MEDIASUBTYPE_PCM || !valid_pcm(*in)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

bool CAcmWrapper::OfferedFormat(const WAVEFORMATEX& in, int index, CMediaType* pmt) {
  std::vector<WAVEFORMATEX> list = offered(in);
  if (index < 0 || (size_t)index >= list.size()) return false;
  return SUCCEEDED(MakeAudioType(list[index], pmt));
}

HRESULT CAcmWrapper::AcceptsOutput(const WAVEFORMATEX* in, const WAVEFORMATEX& out) {
  if (!valid_pcm(out)) return VFW_E_INVALIDMEDIATYPE;
  return in && !valid_pcm(*in) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

void CAcmWrapper::Caps(AUDIO_STREAM_CONFIG_CAPS* caps) {
  caps->MinimumChannels = 1;
  caps->MaximumChannels = kMaxChannels;
  caps->ChannelsGranularity = 1;
  caps->MinimumBitsPerSample = 8;
  caps->MaximumBitsPerSample = 32;
  caps->BitsPerSampleGranularity = 8;
  caps->MinimumSampleFrequency = 1;
  caps->MaximumSampleFrequency = kMaxRate;
  caps->SampleFrequencyGranularity = 1;
}

HRESULT CAcmWrapper::OpenResampler() {
  CloseResampler();
  const WAVEFORMATEX* in = WaveFormat(&m_pInput->CurrentMediaType());
  const WAVEFORMATEX* out = WaveFormat(&m_pOutput->CurrentMediaType());
  if (!in || !out) return E_UNEXPECTED;
  m_in = *in;
  m_out = *out;
  AVChannelLayout inLayout{};
  AVChannelLayout outLayout{};
  av_channel_layout_default(&inLayout, m_in.nChannels);
  av_channel_layout_default(&outLayout, m_out.nChannels);
  int rc = swr_alloc_set_opts2(&m_swr, &outLayout, sample_format(m_out.wBitsPerSample), (int)m_out.nSamplesPerSec,
                               &inLayout, sample_format(m_in.wBitsPerSample), (int)m_in.nSamplesPerSec, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0 || !m_swr) return E_OUTOFMEMORY;
  // Down to mono: the average of the channels; up from mono: a copy in
  // each channel. Other layouts use the resampler's own mix.
  if (m_in.nChannels != m_out.nChannels && (m_out.nChannels == 1 || m_in.nChannels == 1)) {
    std::vector<double> matrix((size_t)m_in.nChannels * m_out.nChannels,
                               m_out.nChannels == 1 ? 1.0 / m_in.nChannels : 1.0);
    if (swr_set_matrix(m_swr, matrix.data(), m_in.nChannels) < 0) return E_FAIL;
  }
  if (swr_init(m_swr) < 0) {
    CloseResampler();
    return E_FAIL;
  }
  m_framesIn = 0;
  return S_OK;
}

void CAcmWrapper::CloseResampler() {
  if (m_swr) swr_free(&m_swr);
  m_swr = nullptr;
}

HRESULT CAcmWrapper::StartStreaming() {
  HRESULT hr = OpenResampler();
  if (FAILED(hr)) return hr;
  m_inBase = 0;
  ResetTimeline(0);
  return S_OK;
}

HRESULT CAcmWrapper::StopStreaming() {
  CloseResampler();
  return S_OK;
}

HRESULT CAcmWrapper::Convert(const BYTE* data, int frames) {
  if (!m_swr) return E_UNEXPECTED;
  const uint8_t* src = data;
  if (data && m_in.wBitsPerSample == 24) {
    // 24-bit samples widen to 32 bits for the resampler.
    const size_t samples = (size_t)frames * m_in.nChannels;
    m_unpacked.resize(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
      m_unpacked[i * 4] = 0;
      std::copy(data + i * 3, data + i * 3 + 3, &m_unpacked[i * 4 + 1]);
    }
    src = m_unpacked.data();
  }
  const int capacity = swr_get_out_samples(m_swr, data ? frames : 0);
  if (capacity < 0) return E_FAIL;
  const int outSampleBytes = m_out.wBitsPerSample == 24 ? 4 : m_out.wBitsPerSample / 8;
  m_converted.resize((size_t)(capacity + 1) * m_out.nChannels * outSampleBytes);
  uint8_t* dst = m_converted.data();
  int got = swr_convert(m_swr, &dst, capacity + 1, data ? &src : nullptr, data ? frames : 0);
  if (got < 0) return E_FAIL;
  if (got == 0) return S_OK;
  const BYTE* out = m_converted.data();
  size_t bytes = (size_t)got * m_out.nBlockAlign;
  if (m_out.wBitsPerSample == 24) {
    const size_t samples = (size_t)got * m_out.nChannels;
    m_packed.resize(samples * 3);
    for (size_t i = 0; i < samples; ++i) std::copy(&m_converted[i * 4 + 1], &m_converted[i * 4 + 4], &m_packed[i * 3]);
    out = m_packed.data();
  }
  return DeliverOutput(out, bytes, 1);
}

HRESULT CAcmWrapper::Receive(IMediaSample* pSample) {
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  if (!m_swr) return E_UNEXPECTED;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) {
    // A new input format in band (already checked by the pin): what the
    // old one left goes out, then conversion starts over from this sample.
    hr = Convert(nullptr, 0);
    if (FAILED(hr)) return hr;
    CMediaType mt(*props->pMediaType);
    hr = m_pInput->SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = OpenResampler();
    if (FAILED(hr)) return hr;
  }
  const int frames = pSample->GetActualDataLength() / m_in.nBlockAlign;
  if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
    // Output times follow the input's: the first time starts the timeline,
    // and a jump of more than 20 ms ends the old stretch and starts anew.
    const REFERENCE_TIME expected = m_inBase + m_framesIn * 10000000LL / m_in.nSamplesPerSec;
    const REFERENCE_TIME jump = props->tStart - expected;
    if (m_framesIn == 0 || jump > 200000 || jump < -200000) {
      if (m_framesIn != 0) {
        hr = Convert(nullptr, 0);
        if (FAILED(hr)) return hr;
        hr = OpenResampler();
        if (FAILED(hr)) return hr;
      }
      m_inBase = props->tStart;
      m_framesIn = 0;
      ResetTimeline(props->tStart);
    }
  }
  m_framesIn += frames;
  return frames > 0 ? Convert(data, frames) : S_OK;
}

HRESULT CAcmWrapper::EndOfStream() {
  // The resampler's tail goes out before the end of the stream.
  if (m_swr) Convert(nullptr, 0);
  return CAudioConfigTransform::EndOfStream();
}

HRESULT CAcmWrapper::EndFlush() {
  {
    CAutoLock lock(&m_csReceive);
    if (m_swr) OpenResampler();
    m_inBase = 0;
    ResetTimeline(0);
  }
  return CAudioConfigTransform::EndFlush();
}

}  // namespace velkacm
