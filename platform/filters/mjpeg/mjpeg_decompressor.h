// The MJPEG decompressor: a transform from MJPG frames to YUY2 (top-down)
// or RGB32 / RGB24 (standard bottom-up DIBs, positive biHeight; a negative
// height asked for by downstream is written top-down). The output format
// carries the input's size and frame duration.
#pragma once

#include "mjpeg_decoder.h"
#include "streams.h"

namespace velkmjpeg {

class CMjpegDecompressor : public CTransformFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CMjpegDecompressor>(LPUNKNOWN, HRESULT*);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

 private:
  CMjpegDecompressor(LPUNKNOWN pUnk, HRESULT* phr);

  MjpegDecoder m_decoder;
};

// The output type at `position` (YUY2, RGB32, RGB24) for an input
// VIDEOINFOHEADER; false past the last.
bool MjpegOutputType(const VIDEOINFOHEADER& in, int position, CMediaType* pmt);

}  // namespace velkmjpeg
