// CVelkTranformer: copies or converts every frame into the renderer's
// buffer in the format the output format index names, at the renderer's
// pitch, and marks the valid area of a larger surface.
#pragma once

#include <atomic>

#include "streams.h"
#include "velk_codec_control.h"
#include "velk_video_type.h"

namespace vlqvmrcnt {

class CVelkTranformer final : public CTransformFilter, public IVelkCodecControl, public ISpecifyPropertyPages {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVelkTranformer>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkCodecControl
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t kind, void* callback, void* context) override;

  // ISpecifyPropertyPages: the output format page.
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) override;
  HRESULT StartStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

 private:
  CVelkTranformer(LPUNKNOWN outer, HRESULT* phr);
  // Writes the picture into the output buffer; false when the buffers are
  // too small for it or the combination has no conversion.
  bool Convert(const BYTE* src, long srcLen, BYTE* dst, long dstLen);

  velkvt::VideoInput m_in;
  // Its signedHeight is the RGB row order.
  velkvt::VideoOutput m_out;
  GUID m_inSubtype{};
  std::atomic<int32_t> m_formatIndex{2};
  bool m_firstStart = true;
  std::atomic<VLQ_STREAM_EVENT_CALLBACK> m_eventCallback{nullptr};
  std::atomic<void*> m_eventContext{nullptr};
};

}  // namespace vlqvmrcnt
