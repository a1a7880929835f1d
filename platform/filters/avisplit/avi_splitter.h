// AVI Splitter: pulls an AVI file through IAsyncReader and offers one
// output pin per stream, in file order ("Stream 00", "Stream 01"...). The
// chunks go out from one delivery thread in time order, each pin through
// an output queue of its own. Seeking through any pin moves every stream
// to the key frame at or before the target; the new segment carries the
// rate and the times are divided by it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "avi_reader.h"
#include "outputq.h"
#include "streams.h"

namespace velkavisplit {

class CAviSplitter;

class CAviInputPin : public CBaseInputPin {
 public:
  CAviInputPin(CAviSplitter* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  // Nothing is pushed to this pin.
  STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }

 private:
  CAviSplitter* m_pSplitter;
};

class CAviOutputPin : public CBaseOutputPin, public IMediaSeeking {
  ~CAviOutputPin() override = default;

 public:
  CAviOutputPin(CAviSplitter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, size_t stream,
                std::vector<CMediaType> types, LONG cbBuffer, LONG cBuffers);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A count of its own, so a pin outlives the file it came from while it
  // is referenced; every reference holds the filter too.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
  void Drop();

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }

  // IMediaSeeking, in media time.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  size_t Stream() const { return m_stream; }
  // Takes the buffers away from a thread that waits for one.
  void Decommit() {
    if (m_pAllocator) m_pAllocator->Decommit();
  }

 private:
  CAviSplitter* m_pSplitter;
  size_t m_stream;
  std::vector<CMediaType> m_types;
  LONG m_cbBuffer;
  LONG m_cBuffers;
  std::unique_ptr<COutputQueue> m_queue;
  LONG m_refs = 1;
};

struct PinDrop {
  void operator()(CAviOutputPin* p) const { p->Drop(); }
};

class CAviSplitter : public CBaseFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CAviSplitter>(LPUNKNOWN, HRESULT*);
  ~CAviSplitter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

 private:
  friend class CAviInputPin;
  friend class CAviOutputPin;
  class DeliveryThread : public CAMThread {
   public:
    explicit DeliveryThread(CAviSplitter* f) : m_pSplitter(f) {}

   protected:
    DWORD ThreadProc() override;

   private:
    CAviSplitter* m_pSplitter;
  };

  CAviSplitter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT Open(IAsyncReader* pReader);
  void ReleasePins();
  void ForOutputs(HRESULT (CAviOutputPin::*op)());

  // Delivery (the thread's side).
  void DeliveryLoop();
  // The pin whose next chunk comes first, -1 when all are done (stream lock).
  int NextPin();
  bool Fill(const AviStreamInfo& s, const AviEntry& e, IMediaSample* pSample);

  // Seeking (stream lock).
  LONGLONG Duration() const;
  void SeekTo(LONGLONG target);
  HRESULT SetPositionFrom(CAviOutputPin* pPin, LONGLONG target);
  HRESULT SetRateFrom(double rate);
  // SeekTo, or every stream at its end for a target at or past the end.
  void MoveTo(LONGLONG target);
  // Flushes, moves to `target` and restarts delivery from there.
  void Reposition(LONGLONG target);

  CCritSec m_filterLock;
  CCritSec m_streamLock;  // seeking and each chunk's delivery
  std::unique_ptr<CAviInputPin> m_input;
  std::vector<std::unique_ptr<CAviOutputPin, PinDrop>> m_outputs;
  IAsyncReader* m_reader = nullptr;
  AviFile m_file;
  DeliveryThread m_thread;
  CAMEvent m_wake;  // a seek, a stop or a run for the delivery thread

  // Guarded by m_streamLock.
  std::vector<size_t> m_cursor;  // per output pin
  std::vector<bool> m_discontinuity;
  LONGLONG m_segmentStart = 0;
  LONGLONG m_position = 0;
  double m_rate = 1.0;
  bool m_newSegment = true;
  bool m_eosSent = false;
  uint64_t m_generation = 0;
  // The target of the last seek, and the pins that have asked for it
  // since: the graph asks once through each renderer.
  LONGLONG m_lastTarget = -1;
  std::vector<bool> m_askedTarget;
  std::atomic<bool> m_stop{false};
};

}  // namespace velkavisplit
