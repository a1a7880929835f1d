// ACM Wrapper: PCM to PCM conversion of sample rate, channels and sample
// size, the output format chosen through IAMStreamConfig.
#pragma once

#include <vector>

#include "audio_config.h"

struct SwrContext;

namespace velkacm {

class CAcmWrapper : public CAudioConfigTransform {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CAcmWrapper>(LPUNKNOWN, HRESULT*);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  bool OfferedFormat(const WAVEFORMATEX& in, int index, CMediaType* pmt) override;
  HRESULT AcceptsOutput(const WAVEFORMATEX* in, const WAVEFORMATEX& out) override;
  void Caps(AUDIO_STREAM_CONFIG_CAPS* caps) override;

  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

 private:
  explicit CAcmWrapper(LPUNKNOWN pUnk);
  ~CAcmWrapper() override;
  HRESULT OpenResampler();
  void CloseResampler();
  // Converts `frames` input frames (null: the resampler's tail) and
  // delivers the result.
  HRESULT Convert(const BYTE* data, int frames);

  SwrContext* m_swr = nullptr;
  WAVEFORMATEX m_in{};
  WAVEFORMATEX m_out{};
  REFERENCE_TIME m_inBase = 0;
  LONGLONG m_framesIn = 0;
  std::vector<BYTE> m_unpacked;
  std::vector<BYTE> m_converted;
  std::vector<BYTE> m_packed;
};

}  // namespace velkacm
