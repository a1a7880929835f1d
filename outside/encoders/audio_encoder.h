// Audio side of the encoders: 16-bit PCM input (WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE), collected into whole codec frames, mixed to the
// output channel count and handed to the encoder in its sample format.
// Output times count samples from the first input sample's time; an input
// time that runs ahead of that count by more than the gap tolerance moves
// the count to it (see FollowTime).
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
  // Pads the pending partial frame with silence and codes it.
  HRESULT EncodePadded();
  // Follows an input sample that starts at `start`: a gap moves the time of
  // the next frame to it.
  HRESULT FollowTime(REFERENCE_TIME start);

  AudioInput m_in;
  int m_outChannels = 0;
  // Interleaved 16-bit samples in the output channel layout, not yet coded.
  std::vector<int16_t> m_pending;
  AVFrame* m_frame = nullptr;
  // Time of the first pending sample, in samples from m_baseTime: the pts
  // of the next frame.
  int64_t m_nextPts = 0;
  bool m_haveBase = false;
  REFERENCE_TIME m_baseTime = 0;
};

}  // namespace velkoutenc
