/*
 * Encodes PCM to MPEG audio layer II or III and keeps its settings consistent with the connected
 * input. Both setters build a complete candidate set from the current one and pass it to Store,
 * which alone writes m_settings after checking it. Input formats are tested by the same Fits rule,
 * so settings and input have to agree whichever comes first. GetMediaType and OpenEncoder each
 * take a copy under the lock and derive the channel count in the same way, which keeps the
 * announced format and the encoder in step.
 */
#include "mpeg_audio_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "mmreg.h"

namespace velkoutenc {

namespace {

// The sampling rates of MPEG-1 audio. The MPEG-2 ones below are their halves, and the two groups
// have different bit rate tables.
bool IsMpeg1Rate(int rate) { return rate == 32000 || rate == 44100 || rate == 48000; }
bool IsMpeg2Rate(int rate) { return rate == 16000 || rate == 22050 || rate == 24000; }

bool Contains(const DWORD* list, size_t n, DWORD v) { return std::find(list, list + n, v) != list + n; }

}  // namespace

CUnknown* CALLBACK CMpegAudioEncoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMpegAudioEncoder>(pUnk, phr);
}

CMpegAudioEncoder::CMpegAudioEncoder(LPUNKNOWN pUnk)
    : CAudioEncoderFilter(NAME("MPEG audio encoder"), pUnk, CLSID_VelkMpegAudioEncoder) {}

STDMETHODIMP CMpegAudioEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Both interface IDs are answered with one pointer, since a single interface serves them.
  if (riid == IID_IVelkMpegAudioEncoder || riid == IID_IVelkMpegAudioEncoder2)
    return GetInterface(static_cast<IVelkMpegAudioEncoder*>(this), ppv);
  return CAudioEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMpegAudioEncoder::GetPin(int n) {
  return PinOf<CTransformInputPin, CTransformOutputPin>(this, n, u"Input", u"Output");
}

// Picks the table by sampling rate first and by layer second: 384 kbit/s passes for layer II at
// 48000 Hz but not for layer III, and neither layer goes above 160 at 24000 Hz. Whether the
// sampling rate itself can be coded is tested in Fits.
bool CMpegAudioEncoder::BitrateAllowed(DWORD layer, int samplingRate, DWORD kbps) {
  static const DWORD kLayer2[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const DWORD kLayer3[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const DWORD kLowRates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  if (IsMpeg2Rate(samplingRate) || (layer == 3 && samplingRate > 0 && samplingRate < 16000))
    return Contains(kLowRates, std::size(kLowRates), kbps);
  if (layer == 2) return Contains(kLayer2, std::size(kLayer2), kbps);
  if (layer == 3) return Contains(kLayer3, std::size(kLayer3), kbps);
  return false;
}

// An explicit count comes first, then mode 3, which is mono, then the input's own count cut to
// two.
int CMpegAudioEncoder::OutputChannels(const MpegAudioSettings& s, const AudioInput& in) {
  if (s.channels) return int(s.channels);
  if (s.mode == 3) return 1;
  return std::min(in.channels, 2);
}

bool CMpegAudioEncoder::Fits(const MpegAudioSettings& s, const AudioInput& in) {
  // The three lowest rates exist for layer III alone.
  bool rateOk = IsMpeg1Rate(in.sampleRate) || IsMpeg2Rate(in.sampleRate) ||
                (s.layer == 3 && (in.sampleRate == 8000 || in.sampleRate == 11025 || in.sampleRate == 12000));
  if (!rateOk) return false;
  // The encoder runs at the input's sampling rate, so a fixed rate acts as a condition on the
  // input and asks for no resampling.
  if (s.samplingRate && int(s.samplingRate) != in.sampleRate) return false;
  // Six input channels with no explicit count give two output channels, which the next test
  // refuses; with mode 3 they give one and pass.
  int out = OutputChannels(s, in);
  // Mixing goes down to one channel or up from one.
  if (out != in.channels && out != 1 && in.channels != 1) return false;
  return BitrateAllowed(s.layer, in.sampleRate, s.bitrateKbps);
}

bool CMpegAudioEncoder::AcceptsInput(const AudioInput& in) { return Fits(m_settings, in); }

HRESULT CMpegAudioEncoder::Store(const MpegAudioSettings& s) {
  // A bit rate of zero is what SetParameters gets for a code without a rate. Mode 3 is single
  // channel and contradicts a count of two.
  if (s.mode > 3 || s.channels > 2 || (s.mode == 3 && s.channels == 2) || s.bitrateKbps == 0) return E_INVALIDARG;
  if (s.samplingRate && !BitrateAllowed(s.layer, int(s.samplingRate), s.bitrateKbps)) return E_INVALIDARG;
  // With the sampling rate left open, one rate from each group stands for its table, and passing
  // either is enough: 8 kbit/s passes through 24000 Hz, and 384 kbit/s at layer II through 48000
  // Hz.
  if (!s.samplingRate && !BitrateAllowed(s.layer, 48000, s.bitrateKbps) &&
      !BitrateAllowed(s.layer, 24000, s.bitrateKbps))
    return E_INVALIDARG;
  CAutoLock lock(&m_csSettings);
  // With an input connected, a set that does not fit it is refused and the old one stays. Without
  // one, the check falls to AcceptsInput at connection time. The lock covers both this test and
  // the write.
  if (m_pInput && m_pInput->IsConnected()) {
    AudioInput in = Input();
    if (!Fits(s, in)) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_settings = s;
  return S_OK;
}

STDMETHODIMP CMpegAudioEncoder::GetParameters(DWORD* pLayer, DWORD* pBitrateCode, DWORD* pMode, DWORD* pChannels,
                                              DWORD* pSamplingRate) {
  if (!pLayer || !pBitrateCode || !pMode || !pChannels || !pSamplingRate) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  *pLayer = m_settings.layer;
  *pBitrateCode = m_settings.bitrateCode;
  *pMode = m_settings.mode;
  *pChannels = m_settings.channels;
  *pSamplingRate = m_settings.samplingRate;
  return S_OK;
}

STDMETHODIMP CMpegAudioEncoder::SetParameters(DWORD layer, DWORD bitrateCode, DWORD mode, DWORD channels,
                                              DWORD samplingRate) {
  if (layer != 2 && layer != 3) return E_INVALIDARG;
  MpegAudioSettings s;
  {
    CAutoLock lock(&m_csSettings);
    // Starting from the current set keeps the layer III block, which this method has no arguments
    // for.
    s = m_settings;
  }
  s.layer = layer;
  s.bitrateCode = bitrateCode;
  s.bitrateKbps = VelkMpegAudioBitrateKbps(bitrateCode);
  s.mode = mode;
  s.channels = channels;
  s.samplingRate = samplingRate;
  return Store(s);
}

STDMETHODIMP CMpegAudioEncoder::GetLayer3Parameters(DWORD* pValues) {
  CheckPointer(pValues, E_POINTER);
  CAutoLock lock(&m_csSettings);
  // Gives back the block last stored by SetLayer3Parameters, or zeros before that. The caller's
  // array must hold VELK_MPEG_AUDIO_LAYER3_VALUES entries.
  memcpy(pValues, m_settings.layer3, sizeof(m_settings.layer3));
  return S_OK;
}

STDMETHODIMP CMpegAudioEncoder::SetLayer3Parameters(const DWORD* pValues) {
  CheckPointer(pValues, E_POINTER);
  MpegAudioSettings s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_settings;
  }
  s.layer = 3;
  s.samplingRate = pValues[0];
  s.bitrateKbps = pValues[1];
  s.bitrateCode = 0;
  // Searches for the code of this bit rate so that GetParameters can report it; the first code
  // without a rate ends the search. A rate that has no code leaves 0, and Store still judges the
  // rate itself.
  for (DWORD code = 1; VelkMpegAudioBitrateKbps(code); code++)
    if (VelkMpegAudioBitrateKbps(code) == s.bitrateKbps) s.bitrateCode = code;
  s.mode = pValues[2];
  // Zero lets OutputChannels decide from the mode or the input, so a count set earlier does not
  // carry over.
  s.channels = 0;
  memcpy(s.layer3, pValues, sizeof(s.layer3));
  return Store(s);
}

HRESULT CMpegAudioEncoder::GetMediaType(int iPosition, CMediaType* pmt) {
  HRESULT hr = CheckTypePosition(iPosition, 3, pmt);
  // Compared with S_OK because DirectShow ends a type list with VFW_S_NO_MORE_ITEMS, which is a
  // success code that FAILED would let through.
  if (hr != S_OK) return hr;
  AudioInput in = Input();
  MpegAudioSettings s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_settings;
  }
  bool mpeg1 = IsMpeg1Rate(in.sampleRate);
  const GUID* subtypes[3] = {&MEDIASUBTYPE_MPEG1Payload, &MEDIASUBTYPE_MPEG1AudioPayload, &MEDIASUBTYPE_MPEG2_AUDIO};
  // The first type is the preferred one. At MPEG-2 sampling rates the swap moves the MPEG-2
  // subtype to the front, and the others stay on offer.
  if (!mpeg1) std::swap(subtypes[0], subtypes[2]);

  MPEG1WAVEFORMAT mwf;
  memset(&mwf, 0, sizeof(mwf));
  int channels = OutputChannels(s, in);
  mwf.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  mwf.wfx.nChannels = WORD(channels);
  mwf.wfx.nSamplesPerSec = DWORD(in.sampleRate);
  // 1000 bits over 8 gives 125 bytes per kbit: 224 kbit/s is 28000 bytes per second.
  mwf.wfx.nAvgBytesPerSec = s.bitrateKbps * 125;
  mwf.wfx.nBlockAlign = 1;
  mwf.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  mwf.fwHeadLayer = s.layer == 3 ? ACM_MPEG_LAYER3 : ACM_MPEG_LAYER2;
  mwf.dwHeadBitrate = s.bitrateKbps * 1000;
  static const WORD kModes[] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL, ACM_MPEG_SINGLECHANNEL};
  // One output channel overrides the mode, for example joint stereo with an explicit count of 1.
  // The clamp to 2 keeps the index off the single channel entry.
  mwf.fwHeadMode = channels == 1 ? ACM_MPEG_SINGLECHANNEL : kModes[std::min<DWORD>(s.mode, 2)];
  mwf.fwHeadFlags = mpeg1 ? ACM_MPEG_ID_MPEG1 : 0;

  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(subtypes[iPosition]);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetVariableSize();
  pmt->SetTemporalCompression(FALSE);
  return pmt->SetFormat(reinterpret_cast<const BYTE*>(&mwf), sizeof(mwf)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMpegAudioEncoder::OpenEncoder() {
  AudioInput in = Input();
  MpegAudioSettings s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_settings;
  }
  HRESULT hr = m_codec.Create(s.layer == 3 ? "libmp3lame" : "mp2");
  if (FAILED(hr)) return hr;
  AVCodecContext* ctx = m_codec.ctx();
  const AVSampleFormat* fmts = ctx->codec->sample_fmts;
  // Takes the first sample format the encoder lists, which differs between the two codecs, with
  // 16-bit as the fallback when it lists none.
  ctx->sample_fmt = fmts ? fmts[0] : AV_SAMPLE_FMT_S16;
  ctx->sample_rate = in.sampleRate;
  av_channel_layout_default(&ctx->ch_layout, OutputChannels(s, in));
  ctx->bit_rate = int64_t(s.bitrateKbps) * 1000;
  ctx->time_base = {1, in.sampleRate};
  // A private option of libmp3lame, so it is not set for mp2.
  if (s.layer == 3) av_opt_set_int(ctx->priv_data, "joint_stereo", s.mode == 1 ? 1 : 0, 0);
  hr = m_codec.Open(nullptr);
  if (FAILED(hr)) return hr;
  return PrepareFrames();
}

}  // namespace velkoutenc
