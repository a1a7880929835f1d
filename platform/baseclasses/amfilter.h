// Filters, pins, pin and media-type enumerators, samples and allocators.
#pragma once

#include "combase.h"
#include "mtype.h"
#include "wxutil.h"

class CBasePin;
class CBaseAllocator;
class CMediaSample;

// ---------------------------------------------------------------------------
// CBaseFilter: IBaseFilter over a set of CBasePin.

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  friend class CBasePin;

 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  virtual ~CBaseFilter();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID);

  // IMediaFilter
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State);
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock);
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock);
  // Stop deactivates the connected pins; Pause from stopped activates
  // them (committing their allocators); Run from stopped pauses first,
  // then tells each connected pin the start time.
  STDMETHODIMP Stop();
  STDMETHODIMP Pause();
  STDMETHODIMP Run(REFERENCE_TIME tStart);

  // Clock time minus the run's start time (VFW_E_NO_CLOCK without a clock).
  virtual HRESULT StreamTime(CRefTime& rtStream);
  BOOL IsActive() {
    CAutoLock cObjectLock(m_pLock);
    return m_State != State_Stopped;
  }
  BOOL IsStopped() { return m_State == State_Stopped; }

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum);
  // Matches the pins' ids (QueryId).
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin);
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo);
  // The graph is kept without a reference, as is its event sink.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName);
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo);

  // Sends an event to the graph's IMediaEventSink; EC_COMPLETE carries
  // this filter as its second parameter.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // Reconnects a pin through the graph (IFilterGraph2::ReconnectEx when
  // there is a type).
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);
  virtual LONG GetPinVersion();
  void IncrementPinVersion();

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // IAMovieSetup: registers this filter through the filter mapper.
  STDMETHODIMP Register();
  STDMETHODIMP Unregister();
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return NULL; }

 protected:
  // Read by streaming threads without the filter lock.
  CSharedValue<FILTER_STATE> m_State;
  IReferenceClock* m_pClock;
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName;
  IFilterGraph* m_pGraph;
  IMediaEventSink* m_pSink;
  LONG m_PinVersion;
};

// ---------------------------------------------------------------------------
// CBasePin: IPin with media-type negotiation.

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  virtual ~CBasePin();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);
  // A pin lives as LONG as its filter.
  STDMETHODIMP_(ULONG) NonDelegatingRelease();
  STDMETHODIMP_(ULONG) NonDelegatingAddRef();

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt);
  STDMETHODIMP Disconnect();
  STDMETHODIMP ConnectedTo(IPin** pPin);
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt);
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo);
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir);
  STDMETHODIMP QueryId(LPWSTR* Id);
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt);
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum);
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin);
  STDMETHODIMP EndOfStream();
  STDMETHODIMP BeginFlush() = 0;
  STDMETHODIMP EndFlush() = 0;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q);
  STDMETHODIMP SetSink(IQualityControl* piqc);

  BOOL IsConnected() { return m_Connected != NULL; }
  IPin* GetConnected() { return m_Connected; }
  BOOL IsStopped() { return m_pFilter->m_State == State_Stopped; }
  BOOL IsRunning() { return m_pFilter->m_State == State_Running; }
  LPWSTR Name() { return m_pName; }
  PIN_DIRECTION Direction() const { return m_dir; }
  BOOL CanReconnectWhenActive() { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }
  const CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStopTime() { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() { return m_tStart; }
  double CurrentRate() { return m_dRate; }

  // Called by the filter on state changes.
  virtual HRESULT Active() { return NOERROR; }
  virtual HRESULT Inactive() {
    m_bRunTimeError = FALSE;
    return NOERROR;
  }
  virtual HRESULT Run(REFERENCE_TIME tStart);

  // Connection hooks.
  virtual HRESULT CheckMediaType(const CMediaType*) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect() { return NOERROR; }
  virtual HRESULT CompleteConnect(IPin*) { return NOERROR; }
  // The pin's preferred types, position 0 first; VFW_S_NO_MORE_ITEMS past
  // the end.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

 protected:
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT DisconnectInternal();

  WCHAR* m_pName;
  IPin* m_Connected;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  CSharedValue<bool> m_bRunTimeError;
  bool m_bCanReconnectWhenActive;
  bool m_bTryMyTypesFirst;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;
  LONG m_TypeVersion;
  CMediaType m_mt;
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate;
};

// ---------------------------------------------------------------------------
// Enumerators

// QueryInterface and reference counting of a stand-alone enumerator.
template <class I>
class CEnumBase : public I {
 public:
  virtual ~CEnumBase() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == __uuidof(I) || riid == IID_IUnknown) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() {
    LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) delete this;
    return (ULONG)cRef;
  }

 private:
  LONG m_cRef = 1;
};

class CEnumPins : public CEnumBase<IEnumPins> {
 public:
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  ~CEnumPins();
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched);
  STDMETHODIMP Skip(ULONG cPins);
  STDMETHODIMP Reset();
  STDMETHODIMP Clone(IEnumPins** ppEnum);
  // Re-reads the pin set.
  STDMETHODIMP Refresh();

 private:
  BOOL AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }
  int m_Position;
  int m_PinCount;
  CBaseFilter* m_pFilter;
  LONG m_Version;
};

class CEnumMediaTypes : public CEnumBase<IEnumMediaTypes> {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes();
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched);
  STDMETHODIMP Skip(ULONG cMediaTypes);
  STDMETHODIMP Reset();
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum);

 private:
  BOOL AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version; }
  int m_Position;
  CBasePin* m_pPin;
  LONG m_Version;
};

// ---------------------------------------------------------------------------
// Output and input pins

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

  // Decides the allocator once the types agree.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // Asks the input pin for its allocator, else makes one; either way sizes
  // it with DecideBufferSize and tells the input pin.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  // Commits and decommits the allocator.
  virtual HRESULT Active();
  virtual HRESULT Inactive();

  // An output pin receives no stream calls.
  STDMETHODIMP EndOfStream();
  STDMETHODIMP BeginFlush();
  STDMETHODIMP EndFlush();

  IMemAllocator* PeekAllocator() const { return m_pAllocator; }
  IMemInputPin* ConnectedIMemInputPin() const { return m_pInputPin; }

 protected:
  IMemAllocator* m_pAllocator;
  IMemInputPin* m_pInputPin;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  virtual ~CBaseInputPin();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator);
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly);
  // Refuses the sample while stopped (VFW_E_WRONG_STATE), flushing
  // (S_FALSE) or after a run-time error; reads its properties; checks an
  // attached media type.
  STDMETHODIMP Receive(IMediaSample* pSample);
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);
  STDMETHODIMP ReceiveCanBlock();
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps);

  STDMETHODIMP BeginFlush();
  STDMETHODIMP EndFlush();
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q);

  virtual HRESULT BreakConnect();
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT Inactive();
  virtual HRESULT CheckStreaming();
  HRESULT PassNotify(Quality& q);

  BOOL IsReadOnly() { return m_bReadOnly; }
  BOOL IsFlushing() { return m_bFlushing; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator;
  BYTE m_bReadOnly;
  CSharedValue<BYTE> m_bFlushing;
  AM_SAMPLE2_PROPERTIES m_SampleProps;

 private:
  AM_MEDIA_TYPE* m_pOwnedSampleType = nullptr;
};

// An input pin at the end of a stream: end of stream while running sends
// EC_COMPLETE (once per run).
class CRenderedInputPin : public CBaseInputPin {
 public:
  CRenderedInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  STDMETHODIMP EndOfStream();
  STDMETHODIMP EndFlush();
  HRESULT Active();
  HRESULT Run(REFERENCE_TIME tStart);
  // The filter has become running: an end of stream that came while its
  // Run was under way (the filter still paused) is reported now.
  void FilterRunning();

 protected:
  void DoCompleteHandling();
  CSharedValue<BOOL> m_bAtEndOfStream;
  CSharedValue<BOOL> m_bCompleteNotified;

 private:
  // Orders the end of stream against the filter's change to running.
  CCritSec m_csComplete;
};

// ---------------------------------------------------------------------------
// Samples and allocators

class CMediaSample : public IMediaSample2 {
 protected:
  friend class CBaseAllocator;
  enum {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_TimeDiscontinuity = 0x40,
    Sample_StopValid = 0x100,
    Sample_ValidFlags = 0x1FF
  };
  DWORD m_dwFlags;
  DWORD m_dwTypeSpecificFlags;
  LPBYTE m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  CMediaSample* m_pNext;
  REFERENCE_TIME m_Start;
  REFERENCE_TIME m_End;
  LONGLONG m_MediaStart;
  LONG m_MediaEnd;
  AM_MEDIA_TYPE* m_pMediaType;
  DWORD m_dwStreamId;

 public:
  LONG volatile m_cRef;

  CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = NULL, LONG length = 0);
  virtual ~CMediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv);
  STDMETHODIMP_(ULONG) AddRef();
  // The last release hands the sample back to its allocator.
  STDMETHODIMP_(ULONG) Release();

  HRESULT SetPointer(BYTE* ptr, LONG cBytes);
  STDMETHODIMP GetPointer(BYTE** ppBuffer);
  STDMETHODIMP_(LONG) GetSize();
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd);
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd);
  STDMETHODIMP IsSyncPoint();
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint);
  STDMETHODIMP IsPreroll();
  STDMETHODIMP SetPreroll(BOOL bIsPreroll);
  STDMETHODIMP_(LONG) GetActualDataLength();
  STDMETHODIMP SetActualDataLength(LONG lActual);
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType);
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType);
  STDMETHODIMP IsDiscontinuity();
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity);
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd);
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd);
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties);
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties);
};

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp, public CCritSec {
  friend class CMediaSample;

 protected:
  // The free samples, linked through m_pNext.
  class CSampleList {
   public:
    CSampleList() : m_List(NULL), m_nOnList(0) {}
    CMediaSample* Head() const { return m_List; }
    CMediaSample* Next(CMediaSample* pSample) const { return pSample->m_pNext; }
    int GetCount() const { return m_nOnList; }
    void Add(CMediaSample* pSample) {
      pSample->m_pNext = m_List;
      m_List = pSample;
      m_nOnList++;
    }
    CMediaSample* RemoveHead() {
      CMediaSample* pSample = m_List;
      if (pSample) {
        m_List = pSample->m_pNext;
        m_nOnList--;
      }
      return pSample;
    }
    void Remove(CMediaSample* pSample);

   private:
    CMediaSample* m_List;
    int m_nOnList;
  };

  CSampleList m_lFree;
  HANDLE m_hSem;
  LONG m_lWaiting;
  LONG m_lCount;
  LONG m_lAllocated;
  LONG m_lSize;
  LONG m_lAlignment;
  LONG m_lPrefix;
  BOOL m_bChanged;
  BOOL m_bCommitted;
  BOOL m_bDecommitInProgress;
  IMemAllocatorNotifyCallbackTemp* m_pNotify;
  BOOL m_fEnableReleaseCallback;

  // Makes the buffers once the properties are set.
  virtual HRESULT Alloc();
  // Frees the buffers once every sample is back after a Decommit.
  virtual void Free() = 0;
  // Wakes the GetBuffer callers that wait for a free sample.
  void NotifySample();
  void SetWaiting() { m_lWaiting++; }

 public:
  CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE, BOOL fEnableReleaseCallback = FALSE);
  virtual ~CBaseAllocator();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual);
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps);
  STDMETHODIMP Commit();
  // Releases the waiters with VFW_E_NOT_COMMITTED; the buffers go once the
  // last outstanding sample comes back.
  STDMETHODIMP Decommit();
  // Waits for a free sample (unless AM_GBF_NOWAIT).
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags);
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer);
  STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify);
  STDMETHODIMP GetFreeCount(LONG* plBuffersFree);

  BOOL IsCommitted() const { return m_bCommitted; }
};

// Buffers in one block of memory: each of cbBuffer bytes after cbPrefix
// bytes, aligned to cbAlign.
class CMemAllocator : public CBaseAllocator {
 protected:
  LPBYTE m_pBuffer;
  void Free();
  void ReallyFree();
  HRESULT Alloc();

 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN, HRESULT*);
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual);
  CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator();
};

// A new CMemAllocator with one reference.
STDAPI CreateMemoryAllocator(IMemAllocator** ppAllocator);
