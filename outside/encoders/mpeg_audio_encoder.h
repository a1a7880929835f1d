// MPEG audio encoder filter: layer II over libavcodec's mp2, layer III over
// libmp3lame. Output: MPEG audio frames, one per sample, with an
// MPEG1WAVEFORMAT.
#pragma once

#include "audio_encoder.h"
#include "velk_outside_encoders.h"

namespace velkoutenc {

struct MpegAudioSettings {
  DWORD layer = 2;
  DWORD bitrateCode = 11;  // 224 kbit/s
  DWORD bitrateKbps = 224;
  DWORD mode = 1;
  DWORD channels = 0;      // 0: the input's (at most two)
  DWORD samplingRate = 0;  // 0: the input's
  DWORD layer3[VELK_MPEG_AUDIO_LAYER3_VALUES] = {};
};

class CMpegAudioEncoder : public CAudioEncoderFilter, public IVelkMpegAudioEncoder {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CMpegAudioEncoder>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  CBasePin* GetPin(int n) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

  // IVelkMpegAudioEncoder
  STDMETHODIMP GetParameters(DWORD* pLayer, DWORD* pBitrateCode, DWORD* pMode, DWORD* pChannels,
                             DWORD* pSamplingRate) override;
  STDMETHODIMP SetParameters(DWORD layer, DWORD bitrateCode, DWORD mode, DWORD channels,
                             DWORD samplingRate) override;
  STDMETHODIMP GetLayer3Parameters(DWORD* pValues) override;
  STDMETHODIMP ReservedSlot4() override { return E_NOTIMPL; }
  STDMETHODIMP SetLayer3Parameters(const DWORD* pValues) override;

  // Whether the layer codes this bit rate at this sampling rate.
  static bool BitrateAllowed(DWORD layer, int samplingRate, DWORD kbps);

 protected:
  bool AcceptsInput(const AudioInput& in) override;
  HRESULT OpenEncoder() override;
  LONG OutputBufferSize() override { return 8192; }

 private:
  explicit CMpegAudioEncoder(LPUNKNOWN pUnk);
  // Checks a complete set against itself and the connected input.
  HRESULT Store(const MpegAudioSettings& s);
  static bool Fits(const MpegAudioSettings& s, const AudioInput& in);
  static int OutputChannels(const MpegAudioSettings& s, const AudioInput& in);

  MpegAudioSettings m_settings;
};

}  // namespace velkoutenc
