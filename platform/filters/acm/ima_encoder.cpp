/*
 * Encodes 16-bit PCM into fixed-size IMA ADPCM blocks and passes them downstream. Samples from
 * Receive gather in m_pending; EncodePending cuts off the whole blocks, encodes them into
 * m_encoded and hands them to DeliverOutput, which stamps them by sample count. StartStreaming has
 * to run first, since it fixes the block layout and channel count that the other steps divide by.
 * The step indices carry over from block to block until Reset, while the predictor restarts in the
 * header of a block. End of stream pads the remainder with silence; a flush throws it away.
 */
#include "ima_encoder.h"

#include <algorithm>
#include <new>

namespace velkacm {

namespace {

// Quantiser step sizes, indexed by Channel::index; the clamp to 0..88 in encode_sample keeps
// lookups inside the table.
const int kStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                       25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                       88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                       307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                       1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                       3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                       12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Index change by the three magnitude bits of a code: small codes shrink the step by one place,
// large ones widen it by up to eight.
const int kIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The running state of one channel within a block: the value a decoder would have reached, and its
// place in kStep.
struct Channel {
  int predictor;
  int index;
};

// One sample to a 4-bit code; the state follows what a decoder computes.
BYTE encode_sample(Channel& c, int sample) {
  // Worked example: predictor 0, index 0 (step 7), sample 10. The difference 10 sets bit 4 and
  // leaves 3, the half step 3 sets bit 2 and leaves 0, so the code is 6, the predictor becomes 10
  // and the index 6.
  int step = kStep[c.index];
  int diff = sample - c.predictor;
  BYTE code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // Starting delta at an eighth of the step matches the decoder's rounding. The predictor must
  // move by this rebuilt delta, not by the true difference, or encoder and decoder would drift
  // apart.
  int delta = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    delta += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
    delta += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 1;
    delta += step;
  }
  c.predictor += (code & 8) ? -delta : delta;
  c.predictor = std::clamp(c.predictor, -32768, 32767);
  c.index = std::clamp(c.index + kIndexStep[code & 7], 0, 88);
  return code;
}

}  // namespace

// Mono at 8000 Hz gives a 256-byte block: 4 header bytes, then 252 bytes of two codes each, plus
// the sample in the header, so 505 samples. Stereo at 22050 Hz gives 1024 bytes and 1017 samples
// per channel.
ImaAdpcmFormat ImaFormat(DWORD rate, WORD channels) {
  ImaAdpcmFormat f{};
  const WORD unit = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
  f.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  f.wfx.nChannels = channels;
  f.wfx.nSamplesPerSec = rate;
  f.wfx.wBitsPerSample = 4;
  f.wfx.nBlockAlign = static_cast<WORD>(unit * channels);
  f.wSamplesPerBlock = static_cast<WORD>((f.wfx.nBlockAlign - 4 * channels) * 8 / (4 * channels) + 1);
  f.wfx.nAvgBytesPerSec = (DWORD)((unsigned long long)rate * f.wfx.nBlockAlign / f.wSamplesPerBlock);
  // Counts wSamplesPerBlock, which follows the packed WAVEFORMATEX directly, as the format's extra
  // bytes.
  f.wfx.cbSize = 2;
  return f;
}

// Reads samplesPerBlock frames and writes exactly nBlockAlign bytes. samplesPerBlock - 1 must be a
// multiple of 8, which ImaFormat ensures, because codes are written in groups of eight; channels
// may not exceed the two entries of ch.
void EncodeImaBlock(const short* pcm, WORD channels, WORD samplesPerBlock, int* index, BYTE* out) {
  Channel ch[2];
  // Header per channel: the first sample as it is, the step index, 0.
  for (WORD c = 0; c < channels; ++c) {
    ch[c] = {pcm[c], index[c]};
    out[0] = (BYTE)(pcm[c] & 0xFF);
    out[1] = (BYTE)((pcm[c] >> 8) & 0xFF);
    out[2] = (BYTE)index[c];
    out[3] = 0;
    out += 4;
  }
  // Then groups of eight codes per channel, two to a byte, low nibble first.
  for (int s = 1; s < samplesPerBlock; s += 8) {
    for (WORD c = 0; c < channels; ++c) {
      for (int k = 0; k < 8; k += 2) {
        BYTE lo = encode_sample(ch[c], pcm[(size_t)(s + k) * channels + c]);
        BYTE hi = encode_sample(ch[c], pcm[(size_t)(s + k + 1) * channels + c]);
        *out++ = (BYTE)(lo | (hi << 4));
      }
    }
  }
  // The adapted step index goes into the next block's header, so the step need not grow again from
  // its smallest value.
  for (WORD c = 0; c < channels; ++c) index[c] = ch[c].index;
}

CUnknown* CALLBACK CImaAdpcmCompressor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CImaAdpcmCompressor>(pUnk, phr);
}

CImaAdpcmCompressor::CImaAdpcmCompressor(LPUNKNOWN pUnk)
    : CAudioConfigTransform(NAME("IMA ADPCM compressor"), pUnk, CLSID_VelkImaAdpcmCompressor) {}

// The limit of two channels matches the fixed arrays of channel state, and the block align check
// rules out padding between frames, since Receive reads the samples as tightly packed.
HRESULT CImaAdpcmCompressor::CheckInputType(const CMediaType* mtIn) {
  const WAVEFORMATEX* in = WaveFormat(mtIn);
  if (!in || *mtIn->Subtype() != MEDIASUBTYPE_PCM || in->wFormatTag != WAVE_FORMAT_PCM || in->wBitsPerSample != 16 ||
      in->nChannels < 1 || in->nChannels > 2 || in->nSamplesPerSec < 1000 || in->nSamplesPerSec > 96000 ||
      in->nBlockAlign != in->nChannels * 2)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

bool CImaAdpcmCompressor::OfferedFormat(const WAVEFORMATEX& in, int index, CMediaType* pmt) {
  if (index != 0) return false;
  ImaAdpcmFormat f = ImaFormat(in.nSamplesPerSec, in.nChannels);
  return SUCCEEDED(MakeAudioType(f.wfx, pmt));
}

HRESULT CImaAdpcmCompressor::AcceptsOutput(const WAVEFORMATEX* in, const WAVEFORMATEX& out) {
  // cbSize is checked before the cast below reads wSamplesPerBlock from the extra bytes.
  if (out.wFormatTag != WAVE_FORMAT_IMA_ADPCM || out.cbSize < 2) return VFW_E_INVALIDMEDIATYPE;
  // No resampling here: the rate and channels are the input's.
  const ImaAdpcmFormat want = ImaFormat(out.nSamplesPerSec, out.nChannels);
  const WORD spb = reinterpret_cast<const ImaAdpcmFormat&>(out).wSamplesPerBlock;
  if (out.nChannels < 1 || out.nChannels > 2 || out.wBitsPerSample != 4 || out.nBlockAlign != want.wfx.nBlockAlign ||
      spb != want.wSamplesPerBlock)
    return VFW_E_INVALIDMEDIATYPE;
  if (in && (in->nSamplesPerSec != out.nSamplesPerSec || in->nChannels != out.nChannels))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Minimum and maximum are equal because nothing is converted; mono at 8000 Hz stands in while no
// input is connected.
void CImaAdpcmCompressor::Caps(AUDIO_STREAM_CONFIG_CAPS* caps) {
  const WAVEFORMATEX* in = InputFormat();
  caps->MinimumChannels = caps->MaximumChannels = in ? in->nChannels : 1;
  caps->ChannelsGranularity = 1;
  caps->MinimumBitsPerSample = caps->MaximumBitsPerSample = 4;
  caps->BitsPerSampleGranularity = 1;
  caps->MinimumSampleFrequency = caps->MaximumSampleFrequency = in ? in->nSamplesPerSec : 8000;
  caps->SampleFrequencyGranularity = 1;
}

void CImaAdpcmCompressor::Reset() {
  m_pending.clear();
  m_index[0] = m_index[1] = 0;
}

HRESULT CImaAdpcmCompressor::StartStreaming() {
  const WAVEFORMATEX* out = WaveFormat(&m_pOutput->CurrentMediaType());
  if (!out) return E_UNEXPECTED;
  m_fmt = ImaFormat(out->nSamplesPerSec, out->nChannels);
  m_channels = out->nChannels;
  Reset();
  ClearTimeline();
  return S_OK;
}

HRESULT CImaAdpcmCompressor::EncodePending(bool flush) {
  // Samples in a block over all channels, the unit in which m_pending is counted.
  const size_t block = (size_t)m_fmt.wSamplesPerBlock * m_channels;
  // With mono blocks of 505 samples, 600 pending samples grow to 1010, two blocks. An exact
  // multiple, or nothing at all, gets no extra silent block.
  if (flush && m_pending.size() % block) m_pending.resize((m_pending.size() / block + 1) * block, 0);
  const size_t blocks = m_pending.size() / block;
  if (blocks == 0) return S_OK;
  m_encoded.resize(blocks * m_fmt.wfx.nBlockAlign);
  for (size_t b = 0; b < blocks; ++b)
    EncodeImaBlock(&m_pending[b * block], m_channels, m_fmt.wSamplesPerBlock, m_index,
                   &m_encoded[b * m_fmt.wfx.nBlockAlign]);
  // The used samples leave before delivery, so a failed delivery does not encode them again on the
  // next call.
  m_pending.erase(m_pending.begin(), m_pending.begin() + (ptrdiff_t)(blocks * block));
  return DeliverOutput(m_encoded.data(), m_encoded.size(), m_fmt.wSamplesPerBlock);
}

HRESULT CImaAdpcmCompressor::Receive(IMediaSample* pSample) {
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  if (m_channels == 0) return E_UNEXPECTED;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // The first time of the stream starts the output timeline.
  if (m_pending.empty() && (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) && !HasTimeline())
    ResetTimeline(props->tStart);
  // Rounds down to whole frames, so m_pending stays aligned to the first channel; an odd tail of
  // the buffer is dropped.
  const size_t samples = (size_t)(pSample->GetActualDataLength() / (2 * m_channels)) * m_channels;
  const size_t old = m_pending.size();
  m_pending.resize(old + samples);
  for (size_t i = 0; i < samples; ++i) m_pending[old + i] = (short)(data[2 * i] | (data[2 * i + 1] << 8));
  return EncodePending(false);
}

HRESULT CImaAdpcmCompressor::EndOfStream() {
  // The padded last block has to go out ahead of the end-of-stream notice.
  if (m_channels) EncodePending(true);
  return CAudioConfigTransform::EndOfStream();
}

HRESULT CImaAdpcmCompressor::EndFlush() {
  {
    // Holds off Receive while the pending samples and the timeline are dropped together, so no
    // sample from before the flush gets a time from after it.
    CAutoLock lock(&m_csReceive);
    Reset();
    ClearTimeline();
  }
  return CAudioConfigTransform::EndFlush();
}

}  // namespace velkacm
