// CVelkMP4DemuxFilter: pulls an MP4 file through IAsyncReader, a pin per
// supported track, every sample delivered from a thread of its own.
#pragma once

#include <streams.h>

#include <atomic>
#include <memory>
#include <vector>

#include "mp4_core.h"
#include "outputq.h"
#include "velk_mp4_demux.h"

namespace vlqmp4dmx {

class CVelkMP4DemuxFilter;

class CDemuxInputPin : public CBaseInputPin {
 public:
  CDemuxInputPin(CVelkMP4DemuxFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CVelkMP4DemuxFilter* m_filter;
};

class CDemuxOutputPin : public CBaseOutputPin, public IMediaSeeking {
  ~CDemuxOutputPin() override;

 public:
  CDemuxOutputPin(CVelkMP4DemuxFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt,
                  LONG buffer_size, LONG buffer_count);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A count of its own: the filter holds one reference from set-up until
  // its tracks are released (Drop); every other one holds the filter too.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
  void Drop();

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

  LONGLONG DurationField();

 private:
  CVelkMP4DemuxFilter* m_filter;
  CMediaType m_type;
  LONG m_bufferSize;
  LONG m_bufferCount;
  std::atomic<double> m_rate{1.0};  // read by the delivery thread
  std::unique_ptr<COutputQueue> m_queue;
  LONGLONG m_duration = 0;
  LONG m_refs = 1;
};

// The filter's reference to an output pin.
struct PinDrop {
  void operator()(CDemuxOutputPin* p) const { p->Drop(); }
};

class CVelkMP4DemuxFilter : public CBaseFilter, public ISpecifyPropertyPages {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVelkMP4DemuxFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 private:
  friend class CDemuxInputPin;
  friend class CDemuxOutputPin;
  class DeliveryThread : public CAMThread {
   public:
    explicit DeliveryThread(CVelkMP4DemuxFilter* f) : m_filter(f) {}

   protected:
    DWORD ThreadProc() override;

   private:
    CVelkMP4DemuxFilter* m_filter;
  };

  CVelkMP4DemuxFilter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT SetupFromReader(IAsyncReader* reader);
  HRESULT SetupTracks();
  void ReleaseTracks();
  void ForOutputs(HRESULT (CDemuxOutputPin::*op)());

  // Delivery (the thread's side).
  void DeliveryLoop();
  int ChooseTrack();
  // Fills `ms` with sample `index` of track `t`; false when the sample is dropped.
  bool PrepareSample(int t, size_t index, IMediaSample* ms);
  void ResetCursors();

  // Seeking (under the streaming lock).
  LONGLONG Duration();
  void SetPositionsFrom(CDemuxOutputPin* pin, LONGLONG target);
  void SeekTo(LONGLONG target);
  void Log(const char* what, int track = -1);

  CCritSec m_filterLock;
  CCritSec m_streamLock;  // state changes, seeking and each sample's delivery
  std::unique_ptr<CDemuxInputPin> m_input;
  std::vector<std::unique_ptr<CDemuxOutputPin, PinDrop>> m_outputs;
  IAsyncReader* m_reader = nullptr;
  Mp4Movie m_movie;
  std::vector<uint8_t> m_prefix;  // AVC parameter sets, start-code form
  std::vector<uint8_t> m_scratch;
  DeliveryThread m_thread;
  CAMEvent m_wake;  // a seek, a stop or a run for the delivery thread
  // Guarded by m_streamLock.
  std::vector<size_t> m_cursor;
  std::vector<bool> m_discontinuity;
  bool m_firstSample = true;
  bool m_eosSent = false;
  bool m_prefixAfterSeek = false;
  LONGLONG m_timeBase = 0;
  LONGLONG m_position = 0;
  uint64_t m_generation = 0;
  std::atomic<bool> m_stop{false};
};

}  // namespace vlqmp4dmx
