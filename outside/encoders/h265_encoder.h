// H.265 encoder filter over libx265 (through libavcodec): an Annex B
// stream with VPS, SPS and PPS in front of every key frame, closed GOPs of
// a fixed length starting with an IDR picture.
#pragma once

#include "velk_outside_encoders.h"
#include "video_encoder.h"

namespace velkoutenc {

struct H265Settings {
  INT rcMode = 1;
  INT bitrate = 0;
  INT bFrames = 0;
  INT gopLength = 0;
  INT frameRate = 0;  // x 100
  INT preset = 0;
};

class CH265Encoder : public CVideoEncoderFilter, public IVelkH265EncoderConfig {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CH265Encoder>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  CBasePin* GetPin(int n) override;

  // IVelkH265EncoderConfig
  STDMETHODIMP SetValue(const GUID* pKey, VARIANT* pValue) override;
  STDMETHODIMP GetValue(const GUID* pKey, VARIANT* pValue) override;
  STDMETHODIMP ReservedSlot3() override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override;
  STDMETHODIMP ValidateAndApply(INT reserved) override;

  // Bit rate in bit/s when none is set: by frame area.
  static int64_t DefaultBitrate(int width, int height);

 protected:
  OutputInfo DescribeOutput(const VideoInput& in) override;
  HRESULT ConfigureCodec(AVCodecContext* ctx, const VideoInput& in, AVDictionary** options) override;

 private:
  explicit CH265Encoder(LPUNKNOWN pUnk);
  INT* Field(H265Settings& s, const GUID& key);
  static AVRational FrameRate(const H265Settings& s, const VideoInput& in);
  static int GopLength(const H265Settings& s, AVRational rate);

  H265Settings m_pending;
  H265Settings m_applied;
};

}  // namespace velkoutenc
