// CTransInPlaceFilter: a transform that works on the sample it receives
// and passes it on; it copies only when upstream and downstream use
// different allocators.
#pragma once

#include "transfrm.h"

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
 protected:
  CTransInPlaceFilter* const m_pTIPFilter;
  BOOL m_bReadOnly;

 public:
  CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  // With the output connected, the types are the downstream pin's.
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum);
  HRESULT CheckMediaType(const CMediaType* pmt);
  // Offers the downstream allocator when there is one.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator);
  // Takes upstream's allocator; refuses the downstream one read-only when
  // the filter changes the data.
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly);
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps);
  HRESULT CompleteConnect(IPin* pReceivePin);

  IMemAllocator* PeekAllocator() const { return m_pAllocator; }
  BOOL ReadOnly() { return m_bReadOnly; }
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
 protected:
  CTransInPlaceFilter* const m_pTIPFilter;

 public:
  CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum);
  HRESULT CheckMediaType(const CMediaType* pmt);
  HRESULT CompleteConnect(IPin* pReceivePin);
  void SetAllocator(IMemAllocator* pAllocator);
  IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  CBasePin* GetPin(int n);

  CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);

  // The output type is the input type.
  HRESULT GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties);
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) { return S_OK; }
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin);

  virtual HRESULT Receive(IMediaSample* pSample);
  // Works on the sample (S_FALSE drops it).
  virtual HRESULT Transform(IMediaSample* pSample) = 0;

  CTransInPlaceInputPin* InputPin() const { return (CTransInPlaceInputPin*)m_pInput; }
  CTransInPlaceOutputPin* OutputPin() const { return (CTransInPlaceOutputPin*)m_pOutput; }
  BOOL TypesMatch() { return InputPin()->CurrentMediaType() == OutputPin()->CurrentMediaType(); }
  BOOL UsingDifferentAllocators() const { return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator(); }

 protected:
  // A copy of the sample in a buffer of the output allocator.
  IMediaSample* Copy(IMediaSample* pSource);

  // Whether Transform changes the data (a read-only upstream buffer then
  // has to be copied).
  bool m_bModifiesData;

  friend class CTransInPlaceInputPin;
  friend class CTransInPlaceOutputPin;
};
