// CTransformFilter: one input, one output, each input sample transformed
// into a new output sample.
#pragma once

#include <new>

#include "amfilter.h"

class CTransformFilter;
class CPosPassThru;

class CTransformInputPin : public CBaseInputPin {
  friend class CTransformFilter;

 protected:
  CTransformFilter* m_pTransformFilter;

 public:
  CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  STDMETHODIMP QueryId(LPWSTR* Id) { return AMGetWideString(u"In", Id); }

  HRESULT CheckConnect(IPin* pPin);
  HRESULT BreakConnect();
  HRESULT CompleteConnect(IPin* pReceivePin);
  HRESULT CheckMediaType(const CMediaType* mtIn);
  HRESULT SetMediaType(const CMediaType* mt);

  STDMETHODIMP Receive(IMediaSample* pSample);
  STDMETHODIMP EndOfStream();
  STDMETHODIMP BeginFlush();
  STDMETHODIMP EndFlush();
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  virtual HRESULT CheckStreaming();
  CMediaType& CurrentMediaType() { return m_mt; }
};

class CTransformOutputPin : public CBaseOutputPin {
  friend class CTransformFilter;

 protected:
  CTransformFilter* m_pTransformFilter;

 public:
  // Seeking passed upstream through the input pin.
  IUnknown* m_pPosition;

  CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformOutputPin();

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);
  STDMETHODIMP QueryId(LPWSTR* Id) { return AMGetWideString(u"Out", Id); }

  HRESULT CheckConnect(IPin* pPin);
  HRESULT BreakConnect();
  HRESULT CompleteConnect(IPin* pReceivePin);
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp);
  HRESULT CheckMediaType(const CMediaType* mtOut);
  HRESULT SetMediaType(const CMediaType* pmt);
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q);

  CMediaType& CurrentMediaType() { return m_mt; }
};

class CTransformFilter : public CBaseFilter {
 public:
  virtual int GetPinCount();
  virtual CBasePin* GetPin(int n);
  // "In" and "Out".
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin);

  // Stop and Pause also start and stop streaming (StartStreaming,
  // StopStreaming) and hold the receive lock while doing so.
  STDMETHODIMP Stop();
  STDMETHODIMP Pause();

  CTransformFilter(LPCTSTR, LPUNKNOWN, REFCLSID clsid);
  ~CTransformFilter();

  // Transforms one sample into a new output sample (S_FALSE skips it).
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  // S_FALSE passes the notification upstream.
  virtual HRESULT AlterQuality(Quality q);
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);

  // Gets an output buffer and transforms into it; samples of a control
  // stream go downstream untouched.
  virtual HRESULT Receive(IMediaSample* pSample);
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CCritSec* pStateLock() { return &m_csFilter; }

 protected:
  // Makes the two pins on first use and returns pin n.
  template <class TIn, class TOut, class TFilter>
  CBasePin* PinOf(TFilter* pFilter, int n, LPCWSTR inName, LPCWSTR outName) {
    if (m_pInput == NULL) {
      HRESULT hr = S_OK;
      m_pInput = new (std::nothrow) TIn(NAME("Transform input pin"), pFilter, &hr, inName);
      if (m_pInput == NULL) return NULL;
      m_pOutput = new (std::nothrow) TOut(NAME("Transform output pin"), pFilter, &hr, outName);
      if (m_pOutput == NULL) {
        delete m_pInput;
        m_pInput = NULL;
      }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return NULL;
  }

  BOOL m_bEOSDelivered;
  // Written by state changes while the streaming thread reads them.
  CSharedValue<BOOL> m_bSampleSkipped;
  CSharedValue<BOOL> m_bQualityChanged;
  // The filter lock and the receive lock (taken in that order).
  CCritSec m_csFilter;
  CCritSec m_csReceive;

  friend class CTransformInputPin;
  friend class CTransformOutputPin;
  CTransformInputPin* m_pInput;
  CTransformOutputPin* m_pOutput;
};
