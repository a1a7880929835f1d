// What the Smart Tee and the Infinite Pin Tee share: a filter whose input
// pin hands every stream call to it, and output pins that take the input's
// media type and, when they share, the input's allocator read-only.
#pragma once

#include <vector>

#include "streams.h"

namespace velkwriter {

class CTeeFilter;

class CTeeInputPin : public CBaseInputPin {
 public:
  CTeeInputPin(CTeeFilter* pFilter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CTeeFilter* tee();
};

class CTeeOutputPin : public CBaseOutputPin {
 public:
  // A sharing pin delivers the input's own samples; the others allocate
  // buffers of their own of the input's size.
  CTeeOutputPin(CTeeFilter* pFilter, HRESULT* phr, LPCWSTR pName, bool share);

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 protected:
  CTeeFilter* tee();
  const bool m_share;
  bool m_counted = false;  // CompleteConnect told the filter
};

class CTeeFilter : public CBaseFilter {
 public:
  ~CTeeFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;

  CTeeInputPin* Input() { return m_pInput; }
  CCritSec* FilterLock() { return &m_lock; }
  CCritSec* ReceiveLock() { return &m_receiveLock; }
  // The connected outputs now, in pin order.
  std::vector<CTeeOutputPin*> ConnectedOutputs();

  // Stream calls from the input pin; samples arrive under the receive lock.
  virtual HRESULT DeliverSample(IMediaSample* pSample) = 0;
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // Connection changes of an output pin.
  virtual void OnOutputConnected(CTeeOutputPin*) {}
  virtual void OnOutputDisconnected(CTeeOutputPin*) {}

 protected:
  CTeeFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr);
  // Appends an output pin (owned by the filter from then on).
  CTeeOutputPin* AddOutput(CTeeOutputPin* pPin);
  // Takes a pin out of the list; it stays alive with the filter, since
  // callers may still hold it.
  void RetireOutput(CTeeOutputPin* pPin);

  CCritSec m_lock;
  CCritSec m_receiveLock;
  CCritSec m_pinsLock;  // the output list, read by the streaming thread
  CTeeInputPin* m_pInput = nullptr;
  std::vector<CTeeOutputPin*> m_outputs;
  std::vector<CTeeOutputPin*> m_retired;
};

}  // namespace velkwriter
