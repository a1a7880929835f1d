// A small WAV-writing filter for the tests: passes PCM through, stamps each
// sample with its byte position after a 44-byte header, and at stop writes
// the RIFF/WAVE header with the final sizes through the IStream of the
// downstream pin.
#pragma once

#include "streams.h"

namespace writertest {

class WavStamp : public CTransInPlaceFilter {
 public:
  static WavStamp* Create();
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT Transform(IMediaSample* sample) override;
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
