// The DMO Wrapper Filter: one input pin per DMO input stream, one output
// pin per output stream; samples go through ProcessInput/ProcessOutput.
// The DMO is aggregated, so its own interfaces (IPropertyStore, ...) are
// reached through the filter's QueryInterface.
#pragma once

#include <vector>

#include "dmo.h"
#include "dmodshow.h"
#include "streams.h"

namespace velkdmo {

class CDMOWrapperFilter;

class CWrapperInputPin : public CBaseInputPin {
 public:
  CWrapperInputPin(CDMOWrapperFilter* pFilter, DWORD index, HRESULT* phr, LPCWSTR pName);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CDMOWrapperFilter* m_pWrapper;
  DWORD m_index;
};

class CWrapperOutputPin : public CBaseOutputPin {
 public:
  CWrapperOutputPin(CDMOWrapperFilter* pFilter, DWORD index, HRESULT* phr, LPCWSTR pName);
  ~CWrapperOutputPin() override;
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

 private:
  CDMOWrapperFilter* m_pWrapper;
  DWORD m_index;
  IUnknown* m_pPosition = nullptr;
};

class CDMOWrapperFilter : public CBaseFilter, public IDMOWrapperFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CDMOWrapperFilter>(LPUNKNOWN, HRESULT*);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Init(REFCLSID clsidDMO, REFCLSID catDMO) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

 private:
  friend class CWrapperInputPin;
  friend class CWrapperOutputPin;
  explicit CDMOWrapperFilter(LPUNKNOWN pUnk);
  ~CDMOWrapperFilter() override;

  IMediaObject* Dmo() { return m_pDmo; }
  CBasePin* FirstInput() { return m_inputs.empty() ? nullptr : m_inputs[0]; }
  HRESULT ProcessSample(DWORD index, IMediaSample* pSample);
  // One input and one output, a DMO that works in place and a writable
  // input: the input sample itself goes downstream.
  bool CanProcessInPlace();
  HRESULT ProcessInPlace(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props);
  // Pulls output from the DMO until it has none and delivers it.
  HRESULT DrainOutputs();
  HRESULT InputEndOfStream(DWORD index);
  HRESULT InputBeginFlush();
  HRESULT InputEndFlush();
  HRESULT InputNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  void DeletePins();

  CCritSec m_csFilter;
  CCritSec m_csStreaming;
  IUnknown* m_pDmoUnk = nullptr;
  IMediaObject* m_pDmo = nullptr;
  IMediaObjectInPlace* m_pInPlace = nullptr;  // when the DMO has it
  bool m_bAggregated = false;
  std::vector<CWrapperInputPin*> m_inputs;
  std::vector<CWrapperOutputPin*> m_outputs;
  std::vector<bool> m_eos;
};

}  // namespace velkdmo
