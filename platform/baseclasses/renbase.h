// CBaseRenderer: a one-input sink that presents each sample at its time on
// the reference clock, and reports end of stream with EC_COMPLETE.
#pragma once

#include "amfilter.h"
#include "ctlutil.h"

// Declares a renderer that takes samples on a single input pin, holds each until it is due and
// then passes it to a derived class for drawing. The pin keeps a back pointer to the renderer and
// is its friend, and both declare matching calls such as BeginFlush, Inactive and SetMediaType, so
// the filter-wide side of those calls has a home in the renderer. Events, flags, locks and the
// held sample all live in the renderer, where the pin can reach them. A derived class must supply
// drawing and type checking, while the hooks with inline bodies do nothing or report success.
// CBaseVideoRenderer adds counts of drawn and dropped frames.
class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 protected:
  CBaseRenderer* m_pRenderer;

 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

  STDMETHODIMP EndOfStream();
  STDMETHODIMP BeginFlush();
  STDMETHODIMP EndFlush();
  STDMETHODIMP Receive(IMediaSample* pMediaSample);
  // The id is the fixed string "In", whatever Name the constructor was given. By the COM rule for
  // QueryId, the caller frees the returned string with CoTaskMemFree.
  STDMETHODIMP QueryId(LPWSTR* Id) { return AMGetWideString(u"In", Id); }

  HRESULT BreakConnect();
  HRESULT CompleteConnect(IPin* pReceivePin);
  HRESULT SetMediaType(const CMediaType* pmt);
  HRESULT CheckMediaType(const CMediaType* pmt);
  HRESULT Active();
  HRESULT Inactive();

  // Hands out the pin's own pointer without AddRef, so a caller that keeps it past the connection
  // must take its own reference.
  IMemAllocator inline* Allocator() const { return m_pAllocator; }
};

class CBaseRenderer : public CBaseFilter {
 protected:
  friend class CRendererInputPin;

  CRendererPosPassThru* m_pPosition;
  IUnknown* m_pPositionUnk;
  CAMEvent m_RenderEvent;
  CAMEvent m_ThreadSignal;
  CAMEvent m_evComplete;
  CSharedValue<BOOL> m_bAbort;
  CSharedValue<BOOL> m_bStreaming;
  DWORD_PTR m_dwAdvise;
  IMediaSample* m_pMediaSample;
  CSharedValue<BOOL> m_bEOS;
  CSharedValue<BOOL> m_bEOSDelivered;
  CRendererInputPin* m_pInputPin;
  CCritSec m_InterfaceLock;
  CCritSec m_RendererLock;
  IQualityControl* m_pQSink;
  BOOL m_bRepaintStatus;
  CSharedValue<BOOL> m_bInReceive;
  REFERENCE_TIME m_SignalTime;
  volatile LONG m_EndOfStreamTimer;
  CCritSec m_ObjectCreationLock;

 public:
  CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseRenderer();

  virtual HRESULT GetMediaPositionInterface(REFIID riid, void** ppv);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  virtual HRESULT SourceThreadCanWait(BOOL bCanWait);
  virtual HRESULT WaitForRenderTime();
  virtual HRESULT CompleteStateChange(FILTER_STATE OldState);

  BOOL IsEndOfStream() { return m_bEOS; }
  BOOL IsEndOfStreamDelivered() { return m_bEOSDelivered; }
  BOOL IsStreaming() { return m_bStreaming; }
  // Stores the flag and signals no event, so this alone does not wake a thread that is waiting on
  // one.
  void SetAbortSignal(BOOL bAbort) { m_bAbort = bAbort; }
  virtual void OnReceiveFirstSample(IMediaSample*) {}
  CAMEvent* GetRenderEvent() { return &m_RenderEvent; }

  // Ready, NotReady and CheckReady share m_evComplete. CheckReady polls the event and returns at
  // once instead of waiting for it.
  void Ready() { m_evComplete.Set(); }
  void NotReady() { m_evComplete.Reset(); }
  BOOL CheckReady() { return m_evComplete.Check(); }

  virtual int GetPinCount();
  virtual CBasePin* GetPin(int n);
  // Reads m_State directly, so unlike GetState it takes no timeout and cannot answer
  // VFW_S_STATE_INTERMEDIATE.
  FILTER_STATE GetRealState() { return m_State; }
  void SendRepaint();
  void SendNotifyWindow(IPin*, HWND) {}
  BOOL OnDisplayChange() { return FALSE; }
  void SetRepaintStatus(BOOL bRepaint) { m_bRepaintStatus = bRepaint; }

  // Stop decommits the input's allocator (a blocked Receive returns) and
  // cancels the pending presentation; Pause commits it and waits for the
  // first sample (GetState answers VFW_S_STATE_INTERMEDIATE until then);
  // Run schedules the held sample.
  STDMETHODIMP Stop();
  STDMETHODIMP Pause();
  STDMETHODIMP Run(REFERENCE_TIME StartTime);
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State);
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin);

  virtual void OnRenderStart(IMediaSample*) {}
  virtual void OnRenderEnd(IMediaSample*) {}
  virtual HRESULT OnStartStreaming() { return NOERROR; }
  virtual HRESULT OnStopStreaming() { return NOERROR; }
  virtual void OnWaitStart() {}
  virtual void OnWaitEnd() {}
  virtual void PrepareRender() {}

  // S_OK draws now, S_FALSE waits for the sample's start time; an error
  // drops the sample.
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                      REFERENCE_TIME* ptrEnd);
  virtual HRESULT GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                 REFERENCE_TIME* pEndTime);
  virtual HRESULT ClearPendingSample();

  virtual HRESULT SendEndOfStream();
  virtual HRESULT ResetEndOfStream();
  virtual HRESULT EndOfStream();
  void TimerCallback();
  void ResetEndOfStreamTimer();
  HRESULT NotifyEndOfStream();
  virtual HRESULT SendQuality(REFERENCE_TIME, REFERENCE_TIME) { return NOERROR; }

  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT BreakConnect();
  // Accepts the type without storing it. A derived class that needs the format for drawing must
  // override this and keep its own copy.
  virtual HRESULT SetMediaType(const CMediaType*) { return NOERROR; }
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT Active() { return NOERROR; }
  virtual HRESULT Inactive();
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  virtual BOOL ScheduleSample(IMediaSample* pMediaSample);
  // A one-shot clock notification is spent once it has fired, so the cookie is zeroed to show that
  // nothing is left to cancel.
  virtual void SignalTimerFired() { m_dwAdvise = 0; }
  virtual HRESULT CancelNotification();
  virtual HRESULT PrepareReceive(IMediaSample* pMediaSample);
  // Waits for the sample's time while running, then renders it.
  virtual HRESULT Receive(IMediaSample* pMediaSample);
  virtual BOOL HaveCurrentSample();
  virtual IMediaSample* GetCurrentSample();
  virtual HRESULT Render(IMediaSample* pMediaSample);

  // There is no default for this or for CheckMediaType, so a class that leaves either out stays
  // abstract and cannot be created.
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  virtual HRESULT CheckMediaType(const CMediaType*) = 0;

  void WaitForReceiveToComplete();

 private:
  // End of stream waits for the last sample's end time on a timer thread.
  static DWORD WINAPI EndOfStreamTimerProc(LPVOID pv);
  HANDLE m_hEosThread = NULL;
  // TRUE makes this a manual-reset event: a cancel set before the timer thread begins to wait
  // stays signalled until it is reset, so it is not lost.
  CAMEvent m_evEosCancel{TRUE};
  DWORD m_dwEosDelay = 0;
};

// A video renderer: the base renderer with frame counters.
class CBaseVideoRenderer : public CBaseRenderer {
 public:
  CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

  // These four replace base virtuals by matching their signatures exactly. Without the override
  // keyword, a changed parameter here or in the base would compile as a separate function that the
  // base never calls.
  HRESULT OnStartStreaming();
  void OnRenderStart(IMediaSample* pMediaSample);
  void OnRenderEnd(IMediaSample* pMediaSample);
  HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd);
  // Both getters read their counter without taking a lock, so a value read during streaming is a
  // snapshot.
  int FramesDrawn() const { return m_cFramesDrawn; }
  int FramesDropped() const { return m_cFramesDropped; }

 protected:
  int m_cFramesDrawn;
  int m_cFramesDropped;
};
