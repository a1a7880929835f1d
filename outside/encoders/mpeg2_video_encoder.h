// MPEG-2 video encoder filter over libavcodec's mpeg2video: an elementary
// stream with a sequence header in front of every closed GOP, GOPs of a
// fixed length (no extra I pictures at scene cuts).
#pragma once

#include "velk_outside_encoders.h"
#include "video_encoder.h"

namespace velkoutenc {

struct Mpeg2VideoSettings {
  DWORD streamType = 0;
  DWORD profile = 1;
  DWORD bitrateKbps = 0;
  DWORD gopLength = 15;
  DWORD anchorDistance = 3;
  DWORD frameRateCode = 0xFFFFFFFF;
  DWORD interlaced = 0;
  DWORD rateControl = 1;
};

class CMpeg2VideoEncoder : public CVideoEncoderFilter, public IVelkMpeg2VideoEncoder {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CMpeg2VideoEncoder>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  CBasePin* GetPin(int n) override;

  // IVelkMpeg2VideoEncoder
  STDMETHODIMP GetParameters(DWORD* pStreamType, DWORD* pProfile, DWORD* pBitrateKbps, DWORD* pGopLength,
                             DWORD* pAnchorDistance, DWORD* pFrameRateCode, DWORD* pInterlaced,
                             DWORD* pRateControl) override;
  STDMETHODIMP SetParameters(const DWORD* pStreamType, const DWORD* pProfile, const DWORD* pBitrateKbps,
                             const DWORD* pGopLength, const DWORD* pAnchorDistance, const DWORD* pFrameRateCode,
                             const DWORD* pInterlaced, const DWORD* pRateControl) override;

  // Bit rate in kbit/s when none is set: by frame area.
  static DWORD DefaultBitrateKbps(int width, int height);

 protected:
  OutputInfo DescribeOutput(const VideoInput& in) override;
  bool AcceptsInput(const VideoInput& in) override;
  HRESULT ConfigureCodec(AVCodecContext* ctx, const VideoInput& in, AVDictionary** options) override;

 private:
  explicit CMpeg2VideoEncoder(LPUNKNOWN pUnk);
  AVRational FrameRate(const VideoInput& in) const;
  Mpeg2VideoSettings m_settings;
};

}  // namespace velkoutenc
