// CVideoProcessorFilter: a transform filter from v210 to YUY2 or Y210.
#pragma once

#include "streams.h"

namespace vlqspclvprcs {

class CVideoProcessorFilter : public CTransformFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVideoProcessorFilter>(LPUNKNOWN, HRESULT*);
  ~CVideoProcessorFilter() override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT StartStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;

 private:
  CVideoProcessorFilter(LPUNKNOWN pUnk, HRESULT* phr);
  // Gets and prepares the output sample of one input sample.
  HRESULT PrepareOutputSample(IMediaSample* pIn, IMediaSample** ppOut);
  // Output subtype and row size when `mt` is an output type we take.
  static bool OutputTypeOf(const CMediaType* mt, GUID* subtype, LONG* rowBytes);
  // Records the subtype and row size of an output type we take.
  bool RecordOutputType(const CMediaType* mt);

  BITMAPINFOHEADER* m_pInputHeader;
  LONG m_nOutputRowBytes = 0;
  GUID m_outputSubtype = GUID_NULL;
};

}  // namespace vlqspclvprcs
