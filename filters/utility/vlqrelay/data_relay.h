// CDataRelay: a source whose one output pin delivers the encoded samples
// handed to IVelkCodecControl::SetParameter, in the caller's thread.
#pragma once

#include "streams.h"
#include "velk_codec_control.h"

namespace vlqrelay {

class CDataRelay;

// The pin's worker thread follows the run states but delivers nothing.
class CDataRelayOutPin final : public CSourceStream {
 public:
  CDataRelayOutPin(HRESULT* phr, CDataRelay* filter);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }

  // Copies one sample into a delivery buffer and delivers it.
  HRESULT Send(REFERENCE_TIME start, const BYTE* data, int32_t length);

 protected:
  HRESULT FillBuffer(IMediaSample*) override { return S_OK; }
  HRESULT DoBufferProcessingLoop() override { return S_OK; }
};

class CDataRelay final : public CSource, public IVelkCodecControl {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CDataRelay>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkCodecControl
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t kind, void* callback, void* context) override;

  bool IsStopped() {
    CAutoLock lock(pStateLock());
    return m_State == State_Stopped;
  }

  static constexpr LONG kBufferSize = 8388608;

 private:
  CDataRelay(LPUNKNOWN outer, HRESULT* phr);
  CDataRelayOutPin* m_pPin = nullptr;
};

}  // namespace vlqrelay
