// CWavDestFilter: passes audio blocks through, stamped with the byte
// positions they take in a WAV file after room for its header, and writes
// the header at stop.
#pragma once

#include <cstdint>

#include "streams.h"

namespace vlqwav {

class CWavDestFilter;

class CWavDestInputPin final : public CTransformInputPin {
 public:
  CWavDestInputPin(CWavDestFilter* filter, HRESULT* phr);
  STDMETHODIMP EndFlush() override;
};

class CWavDestOutputPin final : public CTransformOutputPin {
 public:
  CWavDestOutputPin(CWavDestFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
};

class CWavDestFilter final : public CTransformFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

 private:
  explicit CWavDestFilter(LPUNKNOWN outer);
  HRESULT WriteHeader();

  uint32_t m_audioBytes = 0;
  uint32_t m_headerLength = 0;
};

}  // namespace vlqwav
