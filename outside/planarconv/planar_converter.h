#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include "streams.h"
#include "velk_planarconv.h"

namespace velkplanar {

class CPlanarConverter : public CTransformFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CPlanarConverter>(LPUNKNOWN, HRESULT*);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

 private:
  explicit CPlanarConverter(LPUNKNOWN pUnk);
  ~CPlanarConverter() override;

  // The connected input picture.
  LONG m_width = 0;
  LONG m_height = 0;
  REFERENCE_TIME m_avg = 0;
  // YV12 keeps the V plane before the U plane.
  bool m_vFirst = true;
  // Used by the streaming thread only.
  SwsContext* m_sws = nullptr;
};

}  // namespace velkplanar
