// The MPEG-2 splitter (CLSID_MMSPLITTER): pulls an MPEG-2 program stream
// or an MPEG-1 system stream through IAsyncReader and delivers each PES
// payload on the pin of its stream, stamped from its PTS relative to the
// segment start, from a thread of its own. Seeking and rate go through
// IMediaSeeking on the output pins; the video pin (else the first) acts,
// the others agree.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "outputq.h"
#include "ps_reader.h"
#include "streams.h"

namespace velkmpeg2split {

class CMpeg2Splitter;

class CSplitterInputPin : public CBaseInputPin {
 public:
  CSplitterInputPin(CMpeg2Splitter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;

 private:
  CMpeg2Splitter* m_filter;
};

class CSplitterOutputPin : public CBaseOutputPin, public IMediaSeeking {
 public:
  CSplitterOutputPin(CMpeg2Splitter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt,
                     int key, LONG buffers);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IMediaSeeking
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

  int key() const { return m_key; }
  bool video() const { return *m_type.Type() == MEDIATYPE_Video; }

 private:
  CMpeg2Splitter* m_filter;
  CMediaType m_type;
  int m_key;
  LONG m_buffers;
  std::unique_ptr<COutputQueue> m_queue;  // while active; changed under the stream lock
};

class CMpeg2Splitter : public CBaseFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMpeg2Splitter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

 private:
  friend class CSplitterInputPin;
  friend class CSplitterOutputPin;
  friend CUnknown* velk::CreateFilterInstance<CMpeg2Splitter>(LPUNKNOWN, HRESULT*);

  class Worker : public CAMThread {
   public:
    explicit Worker(CMpeg2Splitter* f) : m_filter(f) {}

   protected:
    DWORD ThreadProc() override;

   private:
    CMpeg2Splitter* m_filter;
  };

  // What the delivery thread keeps for each pin.
  struct PinState {
    bool waiting = false;  // after a seek: until its first packet in the segment
    bool discontinuity = true;
  };

  CMpeg2Splitter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT Setup(IAsyncReader* reader);
  void ReleaseStreams();
  void ForOutputs(HRESULT (CSplitterOutputPin::*op)());
  bool IsSeekingPin(const CSplitterOutputPin* pin);

  // The delivery thread's side (under the stream lock).
  void DeliveryLoop();
  void StartSegmentLocked();
  bool NextPacketLocked(Packet* pk, size_t* pin);
  void FillSample(size_t pin, const Packet& pk, IMediaSample* ms);

  // IMediaSeeking of the pins, shared.
  HRESULT SeekTo(CSplitterOutputPin* from, LONGLONG target);
  HRESULT SetRate(double rate);
  double Rate();
  LONGLONG Duration();
  LONGLONG Position();

  CCritSec m_filterLock;
  CCritSec m_streamLock;  // the cursor, the segment and each sample's delivery
  std::unique_ptr<CSplitterInputPin> m_input;
  std::vector<std::unique_ptr<CSplitterOutputPin>> m_outputs;
  // Pins of an earlier connection: others may still hold them.
  std::vector<std::unique_ptr<CSplitterOutputPin>> m_retired;
  IAsyncReader* m_reader = nullptr;
  std::unique_ptr<ByteSource> m_source;
  std::unique_ptr<PsCursor> m_cursor;
  ProgramInfo m_info;
  Worker m_thread;
  CAMEvent m_wake;  // a seek or a stop for the delivery thread
  std::atomic<bool> m_stop{false};
  // Guarded by m_streamLock.
  std::vector<PinState> m_pinState;
  LONGLONG m_target = 0;  // where the next segment starts (100 ns)
  bool m_seekPending = true;
  bool m_newSegment = true;
  bool m_eosSent = false;
  LONGLONG m_segmentStart = 0;
  LONGLONG m_position = 0;
  double m_rate = 1.0;
  uint64_t m_generation = 0;
};

}  // namespace velkmpeg2split
