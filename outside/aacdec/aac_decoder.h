// The AAC decoder filter over libavcodec: ADTS frames (several may share
// a sample) or one raw frame per sample in; 16-bit interleaved PCM out,
// one output sample per decoded frame. When the stream's rate or channel
// count differs from the connected type, the new format is announced in
// band where downstream takes it, else the audio is resampled to the
// connected format.
#pragma once

extern "C" {
#include <libswresample/swresample.h>
}

#include "av_decoder_filter.h"
#include "velk_aacdec.h"

namespace velkaacdec {

// What the input type tells about the stream.
struct InputFormat {
  DWORD sampleRate = 0;
  WORD channels = 0;
  // The AudioSpecificConfig from the format block, if any.
  std::vector<uint8_t> config;
};

// Reads an input type; false when the decoder does not take it.
bool ParseInputType(const CMediaType* pmt, InputFormat* pFormat);
// Rate and channels of an AudioSpecificConfig; false when it is not one.
bool ParseAudioSpecificConfig(const uint8_t* p, size_t n, DWORD* pRate, WORD* pChannels);
// The length of the ADTS frame at p (0 when there is no whole one).
size_t AdtsFrameLength(const uint8_t* p, size_t n);

class CAacDecoder : public velkdecbase::CAvDecoderFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CAacDecoder>(LPUNKNOWN, HRESULT*);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT StartStreaming() override;

 protected:
  HRESULT ReceiveMedia(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) override;
  HRESULT DeliverFrame(const AVFrame* frame) override;
  HRESULT DrainOutput() override;
  void OnDecoderReset() override;

 private:
  explicit CAacDecoder(LPUNKNOWN pUnk);
  ~CAacDecoder() override;
  void FollowStreamFormat(DWORD rate, WORD channels);
  // Converts (null input: drains) into one output sample and sends it.
  HRESULT SendConverted(const uint8_t* const* in, int count, int64_t pts);

  InputFormat m_in;
  // The output format (the connected one).
  DWORD m_rate = 0;
  WORD m_channels = 0;
  bool m_formatFollowed = false;
  LONG m_cbBuffer = 0;

  // Streaming state, under the receive lock.
  SwrContext* m_swr = nullptr;
  // What m_swr converts from.
  int m_swrRate = 0;
  int m_swrFormat = -1;
  AVChannelLayout m_swrLayout{};
};

}  // namespace velkaacdec
