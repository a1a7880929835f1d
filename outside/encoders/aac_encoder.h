// AAC-LC encoder filter over libavcodec's aac. Each output sample holds
// one frame: behind a 7-byte ADTS header (the default), or bare with the
// AudioSpecificConfig in the format block.
#pragma once

#include "audio_encoder.h"
#include "velk_outside_encoders.h"

namespace velkoutenc {

class CAacEncoder : public CAudioEncoderFilter, public IVelkAacEncoder {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CAacEncoder>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  CBasePin* GetPin(int n) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

  // IVelkAacEncoder
  STDMETHODIMP GetParameters(VLQ_AAC_ENCODER_SETTINGS* pSettings) override;
  STDMETHODIMP SetParameters(const VLQ_AAC_ENCODER_SETTINGS* pSettings) override;

  // Index of a sampling rate in the AAC table, -1 when it has none.
  static int SamplingIndex(int rate);

 protected:
  bool AcceptsInput(const AudioInput& in) override;
  HRESULT OpenEncoder() override;
  LONG OutputBufferSize() override;
  LONG WritePacket(const AVPacket& pkt, BYTE* dst, LONG room) override;

 private:
  explicit CAacEncoder(LPUNKNOWN pUnk);
  static bool Fits(const VLQ_AAC_ENCODER_SETTINGS& s, const AudioInput& in);
  static DWORD BitratePerChannel(const VLQ_AAC_ENCODER_SETTINGS& s);

  VLQ_AAC_ENCODER_SETTINGS m_settings;
  // Copied at start for the streaming thread.
  bool m_adts = true;
  int m_samplingIndex = 0;
  int m_channels = 0;
};

}  // namespace velkoutenc
