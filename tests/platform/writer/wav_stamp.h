// A small WAV-writing filter for the tests: copies PCM into byte-stream
// samples (MEDIATYPE_Stream / WAVE) stamped with their byte positions after
// a 44-byte header, and at stop writes the RIFF/WAVE header with the final
// sizes through the IStream of the downstream pin.
#pragma once

#include "streams.h"

namespace writertest {

class WavStamp : public CTransformFilter {
 public:
  static WavStamp* Create();
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  // Result of the last header write.
  HRESULT HeaderResult() const { return header_result_; }

  static constexpr LONG kHeader = 44;

 private:
  explicit WavStamp(HRESULT* phr);
  ULONG bytes_ = 0;
  HRESULT header_result_ = S_FALSE;
};

}  // namespace writertest
