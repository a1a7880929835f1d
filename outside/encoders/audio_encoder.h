// Audio side of the encoders: 16-bit PCM input (WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE), collected into whole codec frames, mixed to the
// output channel count and handed to the encoder in its sample format.
// Output times count samples from the first input sample's time.
#pragma once

#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "encoder_filter.h"

namespace velkoutenc {

struct AudioInput {
  int channels = 0;
  int sampleRate = 0;
};

// Reads a 16-bit PCM type; false for anything else.
bool ParseAudioInput(const CMediaType& mt, AudioInput* pInput);

class CAudioEncoderFilter : public CEncoderFilter {
 public:
  HRESULT CheckInputType(const CMediaType* mtIn) override;

 protected:
  CAudioEncoderFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CAudioEncoderFilter() override;

  // Limits of the codec and the settings (called under m_csSettings).
  virtual bool AcceptsInput(const AudioInput& in) = 0;

  HRESULT EncodeSample(IMediaSample* pSample) override;
  HRESULT EncodeTail() override;
  void ResetInput() override;
  void PacketTimes(const AVPacket& pkt, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override;

  AudioInput Input();
  // Sets the frame up for the opened encoder; called at the end of
  // OpenEncoder.
  HRESULT PrepareFrames();

 private:
  HRESULT EncodeFrame(int samples);

  AudioInput m_in;
  int m_outChannels = 0;
  // Interleaved 16-bit samples in the output channel layout, not yet coded.
  std::vector<int16_t> m_pending;
  AVFrame* m_frame = nullptr;
  int64_t m_samplesSent = 0;
  bool m_haveBase = false;
  REFERENCE_TIME m_baseTime = 0;
};

}  // namespace velkoutenc
