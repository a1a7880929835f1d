// CVelkTranformer: copies every YUY2 frame on the capture thread and lets
// a pool of workers call the application's video callback with it and
// deliver it downstream, so a slow callback drops frames instead of
// stalling capture.
#pragma once

#include <atomic>

#include "streams.h"
#include "velk_codec_control.h"
#include "velk_video_type.h"
#include "worker_pool.h"

namespace vlqmuticallback {

class CVelkTranformer final : public CTransformFilter,
                              public IVelkCodecControl,
                              public ISpecifyPropertyPages,
                              private IFrameConsumer {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVelkTranformer>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkCodecControl
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t kind, void* callback, void* context) override;

  // ISpecifyPropertyPages: the inert output page.
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // CTransformFilter
  STDMETHODIMP Stop() override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;

 private:
  CVelkTranformer(LPUNKNOWN outer, HRESULT* phr);
  ~CVelkTranformer() override;

  // IFrameConsumer, on the workers.
  void CallBack(const QueuedFrame& frame) override;
  void Deliver(QueuedFrame& frame) override;

  CCritSec m_callbackLock;
  std::atomic<int32_t> m_enable{1};
  VLQ_VIDEO_SAMPLE_CALLBACK m_callback = nullptr;
  void* m_context = nullptr;
  std::atomic<uint32_t> m_frameCounter{0};
  velkvt::VideoInput m_in;
  VLQ_CALLBACK_VIDEO_FORMAT m_videoFormat{};
  // Read and changed by the delivering worker (one at a time).
  velkvt::VideoOutput m_out;
  CallbackWorkerPool m_pool;
};

}  // namespace vlqmuticallback
