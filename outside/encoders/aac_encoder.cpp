/*
 * Sets up libavcodec's aac encoder for the audio base class and describes its output to the next
 * filter. The same Fits check guards both a new input type, through AcceptsInput, and new
 * settings, through SetParameters. OpenEncoder copies what WritePacket needs out of m_settings, so
 * packets are framed by the settings the encoder was opened with. Settings changed while streaming
 * reach the encoder at the next start or flush.
 */
#include "aac_encoder.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "mmreg.h"

namespace velkoutenc {

namespace {

// The position in this table is the value written to the headers, so the order must stay: 48000 is
// 3, 44100 is 4.
const int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// Up to six channels the count itself serves as the channel configuration in the headers; eight
// channels would need a different code.
constexpr int kMaxChannels = 6;
constexpr int kAdtsHeader = 7;
constexpr DWORD kDefaultBitratePerChannel = 64000;

}  // namespace

CUnknown* CALLBACK CAacEncoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAacEncoder>(pUnk, phr);
}

CAacEncoder::CAacEncoder(LPUNKNOWN pUnk) : CAudioEncoderFilter(NAME("AAC encoder"), pUnk, CLSID_VelkAacEncoder) {
  memset(&m_settings, 0, sizeof(m_settings));
  m_settings.dwOutputFormat = 1;
  m_settings.dwBitratePerChannel = kDefaultBitratePerChannel;
  m_settings.dwProfile = 1;
  m_settings.dwRateControl = 1;
}

STDMETHODIMP CAacEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkAacEncoder) return GetInterface(static_cast<IVelkAacEncoder*>(this), ppv);
  return CAudioEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAacEncoder::GetPin(int n) {
  return PinOf<CTransformInputPin, CTransformOutputPin>(this, n, u"Input", u"Output");
}

int CAacEncoder::SamplingIndex(int rate) {
  for (int i = 0; i < int(std::size(kAacRates)); i++)
    if (kAacRates[i] == rate) return i;
  return -1;
}

DWORD CAacEncoder::BitratePerChannel(const VLQ_AAC_ENCODER_SETTINGS& s) {
  return s.dwBitratePerChannel ? s.dwBitratePerChannel : kDefaultBitratePerChannel;
}

// The frame limit works out to sampleRate * 6 per channel: 288000 at 48000 Hz, but 48000 at 8000
// Hz, where the default of 64000 is refused.
bool CAacEncoder::Fits(const VLQ_AAC_ENCODER_SETTINGS& s, const AudioInput& in) {
  if (SamplingIndex(in.sampleRate) < 0 || in.channels > kMaxChannels) return false;
  // A frame holds at most 6144 bits per channel for 1024 samples.
  if (int64_t(BitratePerChannel(s)) > int64_t(in.sampleRate) * 6) return false;
  return s.dwCutoffHz == 0 || int(s.dwCutoffHz) <= in.sampleRate / 2;
}

bool CAacEncoder::AcceptsInput(const AudioInput& in) { return Fits(m_settings, in); }

STDMETHODIMP CAacEncoder::GetParameters(VLQ_AAC_ENCODER_SETTINGS* pSettings) {
  CheckPointer(pSettings, E_POINTER);
  CAutoLock lock(&m_csSettings);
  *pSettings = m_settings;
  return S_OK;
}

STDMETHODIMP CAacEncoder::SetParameters(const VLQ_AAC_ENCODER_SETTINGS* pSettings) {
  CheckPointer(pSettings, E_POINTER);
  const VLQ_AAC_ENCODER_SETTINGS& s = *pSettings;
  // 576000 is 6 * 96000, the limit in Fits at the highest rate; the tighter limit needs the
  // input's rate.
  if (s.dwInputFormat != 0 || s.dwOutputFormat > 1 || s.dwProfile != 1 || s.dwRateControl != 1 ||
      (s.dwBitratePerChannel != 0 && (s.dwBitratePerChannel < 8000 || s.dwBitratePerChannel > 576000)) ||
      (s.dwCutoffHz != 0 && (s.dwCutoffHz < 1000 || s.dwCutoffHz > 48000)))
    return E_INVALIDARG;
  CAutoLock lock(&m_csSettings);
  // Without a connected input there is no rate to check; CheckInputType tests the stored settings
  // when one is proposed.
  if (m_pInput && m_pInput->IsConnected() && !Fits(s, Input())) return VFW_E_TYPE_NOT_ACCEPTED;
  m_settings = s;
  return S_OK;
}

HRESULT CAacEncoder::GetMediaType(int iPosition, CMediaType* pmt) {
  HRESULT hr = CheckTypePosition(iPosition, 1, pmt);
  if (hr != S_OK) return hr;
  AudioInput in = Input();
  VLQ_AAC_ENCODER_SETTINGS s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_settings;
  }
  BYTE block[sizeof(WAVEFORMATEX) + 2];
  memset(block, 0, sizeof(block));
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx->nChannels = WORD(in.channels);
  wfx->nSamplesPerSec = DWORD(in.sampleRate);
  wfx->nAvgBytesPerSec = BitratePerChannel(s) * DWORD(in.channels) / 8;
  wfx->nBlockAlign = 1;
  wfx->wBitsPerSample = 16;
  ULONG length = sizeof(WAVEFORMATEX);
  if (s.dwOutputFormat == 0) {
    // AudioSpecificConfig: object type 2 (LC), sampling index, channels.
    int index = SamplingIndex(in.sampleRate);
    // Five bits of object type, four of index, four of channels: 48000 Hz stereo (index 3) gives
    // 0x11 0x90.
    block[sizeof(WAVEFORMATEX)] = BYTE((2 << 3) | (index >> 1));
    block[sizeof(WAVEFORMATEX) + 1] = BYTE(((index & 1) << 7) | (in.channels << 3));
    wfx->cbSize = 2;
    length += 2;
  }
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetVariableSize();
  pmt->SetTemporalCompression(FALSE);
  return pmt->SetFormat(block, length) ? S_OK : E_OUTOFMEMORY;
}

// 6144 bits are 768 bytes, so this is 4608 + 7 + 1024 = 5639 bytes, whatever the actual channel
// count.
LONG CAacEncoder::OutputBufferSize() { return 768 * kMaxChannels + kAdtsHeader + 1024; }

HRESULT CAacEncoder::OpenEncoder() {
  AudioInput in = Input();
  VLQ_AAC_ENCODER_SETTINGS s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_settings;
  }
  m_adts = s.dwOutputFormat == 1;
  m_samplingIndex = SamplingIndex(in.sampleRate);
  m_channels = in.channels;
  HRESULT hr = m_codec.Create("aac");
  if (FAILED(hr)) return hr;
  AVCodecContext* ctx = m_codec.ctx();
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = in.sampleRate;
  av_channel_layout_default(&ctx->ch_layout, in.channels);
  ctx->bit_rate = int64_t(BitratePerChannel(s)) * in.channels;
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->cutoff = int(s.dwCutoffHz);
  // One tick per sample: frame pts count samples, and PacketTimes rescales by the sample rate.
  ctx->time_base = {1, in.sampleRate};
  hr = m_codec.Open(nullptr);
  if (FAILED(hr)) return hr;
  return PrepareFrames();
}

LONG CAacEncoder::WritePacket(const AVPacket& pkt, BYTE* dst, LONG room) {
  if (!m_adts) return CAudioEncoderFilter::WritePacket(pkt, dst, room);
  LONG total = pkt.size + kAdtsHeader;
  // The length field has 13 bits and includes the header.
  if (total > room || total > 0x1FFF) return -1;
  // Sync word, MPEG-4, no CRC, profile LC, buffer fullness 0x7FF (VBR).
  dst[0] = 0xFF;
  dst[1] = 0xF1;
  // The channel count and the length straddle byte borders. For 48000 Hz stereo and a total of
  // 378, bytes 2 to 5 are 0x4C, 0x80, 0x2F, 0x5F.
  dst[2] = BYTE((1 << 6) | (m_samplingIndex << 2) | ((m_channels >> 2) & 1));
  dst[3] = BYTE(((m_channels & 3) << 6) | (total >> 11));
  dst[4] = BYTE((total >> 3) & 0xFF);
  dst[5] = BYTE(((total & 7) << 5) | 0x1F);
  dst[6] = 0xFC;
  memcpy(dst + kAdtsHeader, pkt.data, size_t(pkt.size));
  return total;
}

}  // namespace velkoutenc
