// CTransformer: "Velkora H.264 MF Encoder", YUY2 or NV12 video to an H.264
// elementary stream through a Media Foundation encoder transform. Each
// input picture goes to the transform as NV12; what the transform gives
// back is delivered as it comes, and end of stream drains it first.
#pragma once

#include <memory>

#include "input_format.h"
#include "mf_context.h"
#include "streams.h"
#include "vlqprocamp.h"

namespace vlqprocamp {

class CTransformer final : public CTransformFilter, public IVelkH264MFEncConfig, public ISpecifyPropertyPages {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CTransformer>(LPUNKNOWN, HRESULT*);
  ~CTransformer() override;
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkH264MFEncConfig
  STDMETHODIMP GetEncoderCaps(int32_t* mask) override;
  STDMETHODIMP SetEncoderSetting(const MFEncoderSetting* setting) override;
  STDMETHODIMP GetEncoderSetting(MFEncoderSetting* setting) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // CTransformFilter
  CBasePin* GetPin(int n) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  CTransformer(LPUNKNOWN outer, HRESULT* phr);
  // Delivers what the transform has ready: `all` goes on until it has
  // none, else it stops after an output not marked incomplete.
  void DeliverOutput(bool all);

  CCritSec m_lock;  // the setting record and the start of streaming
  MFEncoderSetting m_setting{1, 0, 2000, 2};
  int32_t m_mask = 0;
  bool m_mfStarted = false;
  InputFormat m_in;
  long m_delivered = 0;
  std::unique_ptr<EncoderContext> m_ctx;
};

}  // namespace vlqprocamp
