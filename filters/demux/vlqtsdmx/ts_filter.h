// CTsPlaybackDemuxFilter: pulls a transport stream through IAsyncReader,
// offers a video pin and at most one audio pin for a program with video,
// and delivers their PES payloads with time stamps from a read thread.
// CAVDemultiplexer holds the demultiplexing state and IMpeg2Demultiplexer;
// CAVOutputPin adds IMPEG2PIDMap and IMediaSeeking.
#pragma once

#include <bdaiface.h>
#include <streams.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "outputq.h"
#include "ts_engine.h"
#include "ts_scan.h"
#include "velk_ts_demux.h"

namespace vlqtsdmx {

class CTsPlaybackDemuxFilter;
class CAVDemultiplexer;

// Pin kinds derived from the media type.
enum PinKind : int {
  kPinVideo = 0,
  kPinAudio = 1,
  kPinSections = 2,
  kPinKind6 = 6,
  kPinKind8 = 8,
  kPinUnset = 9,
};

class ReaderSource : public ByteSource {
 public:
  explicit ReaderSource(IAsyncReader* r) : m_r(r) {}
  int64_t Length() override;
  bool Read(int64_t offset, uint32_t size, uint8_t* out) override;

 private:
  IAsyncReader* m_r;
};

class CAVInputPin : public CBaseInputPin {
 public:
  CAVInputPin(CTsPlaybackDemuxFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CompleteConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  CTsPlaybackDemuxFilter* m_filter;
  CMediaType m_accepted;
};

class CEnumPIDMap : public IEnumPIDMap {
 public:
  CEnumPIDMap(const std::vector<PID_MAP>& entries, size_t position);
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) override;
  STDMETHODIMP Skip(ULONG cRecords) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPIDMap** ppIEnumPIDMap) override;

 private:
  virtual ~CEnumPIDMap() = default;
  CCritSec m_lock;
  std::vector<PID_MAP> m_entries;
  size_t m_position;
  LONG m_refs = 0;
};

class CAVOutputPin : public CBaseOutputPin, public IMPEG2PIDMap, public IMediaSeeking {
 public:
  CAVOutputPin(CAVDemultiplexer* demux, CTsPlaybackDemuxFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The count of its own; external references hold the filter too, the
  // demultiplexer's table and the read thread hold only the pin (Hold/Drop).
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
  void Hold() { InterlockedIncrement(&m_refs); }
  void Drop();

  // Adds a type to the list and derives the kind again.
  HRESULT AddMediaType(const CMediaType& mt);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT BreakConnect() override;
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IMPEG2PIDMap
  STDMETHODIMP MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) override;
  STDMETHODIMP UnmapPID(ULONG culPID, ULONG* pulPID) override;
  STDMETHODIMP EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) override;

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

  int Kind() const { return m_kind; }
  const std::u16string& PinName() const { return m_pinName; }
  // The PID map, read under the demultiplexer's map lock.
  bool Maps(uint32_t pid, int content) const;
  std::vector<PID_MAP> MapCopy() const { return m_map; }
  void ClearMap() { m_map.clear(); }
  double Rate() const { return m_rate.load(); }
  // The demultiplexer went away first.
  void Orphan() { m_demux = nullptr; }

  std::atomic<LONGLONG> m_lastPts{0};  // the last stamped PTS; 0 for none

 private:
  ~CAVOutputPin() override;
  friend class CAVDemultiplexer;
  CAVDemultiplexer* m_demux;
  CTsPlaybackDemuxFilter* m_tsFilter;
  std::u16string m_pinName;
  std::atomic<int> m_kind{kPinUnset};
  std::vector<CMediaType> m_types;
  std::vector<PID_MAP> m_map;
  CCritSec m_queueLock;  // the output queue reference
  std::unique_ptr<COutputQueue> m_queue;
  std::atomic<double> m_rate{1.0};
  LONG m_refs = 0;
};

class CAVDemultiplexer : public IAVDemultiplexer, public IMpeg2Demultiplexer, public RecordSink {
 public:
  explicit CAVDemultiplexer(CTsPlaybackDemuxFilter* filter);
  ~CAVDemultiplexer() override;

  // IUnknown: references go to the filter, which owns this object.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetSelf(IAVDemultiplexer** ppSelf) override;

  // IMpeg2Demultiplexer
  STDMETHODIMP CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) override;
  STDMETHODIMP SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP DeleteOutputPin(LPWSTR pszPinName) override;

  // From the input pin and the filter.
  HRESULT Connect(IAsyncReader* reader);
  void Disconnect();
  int PinCount() const { return int(m_pins.size()); }
  CAVOutputPin* PinAt(int i) const { return m_pins[size_t(i)]; }
  void StartReading();
  void RaiseStop();
  void StopReading();
  void ResetAll();
  // A parsing reset from the input pin: done by the read thread if one runs.
  void RequestReset();
  void ForPins(HRESULT (CAVOutputPin::*op)());

  // From the pins.
  HRESULT MapPids(CAVOutputPin* pin, ULONG count, const ULONG* pids, int content);
  HRESULT UnmapPids(CAVOutputPin* pin, ULONG count, const ULONG* pids);
  HRESULT Seek(CAVOutputPin* pin, LONGLONG current);
  LONGLONG Duration() const { return m_scan.duration; }
  LONGLONG CurrentPosition() const;
  void Positions(LONGLONG* current, LONGLONG* stop) const;
  uint32_t PictureArea() const { return m_scan.video.width * m_scan.video.height; }
  void PinGone(CAVOutputPin* pin);
  CCritSec* MapLock() { return &m_mapLock; }

  void OnRecord(const OutputRecord& record, int content) override;

 private:
  class ReadThread : public CAMThread {
   public:
    explicit ReadThread(CAVDemultiplexer* d) : m_d(d) {}

   protected:
    DWORD ThreadProc() override;

   private:
    CAVDemultiplexer* m_d;
  };
  friend class CAVOutputPin;

  int FindPin(LPCWSTR name) const;
  HRESULT AddPin(const CMediaType& mt, LPCWSTR name, CAVOutputPin** out);
  bool CreateStreamPin(int kind, uint16_t pid);
  void RemovePin(size_t index);
  void ReadThreadProc();
  void EndOfFile();
  // Time stamps, on the read thread.
  bool DeliverToPin(CAVOutputPin* pin, const OutputRecord& record);
  bool ResyncTiming(CAVOutputPin* pin, const OutputRecord& record);
  bool StampSample(CAVOutputPin* pin, const OutputRecord& record, REFERENCE_TIME* start, REFERENCE_TIME* stop);
  REFERENCE_TIME StreamTimeNow();
  void ReleaseHeldVideo();
  bool DeliverUnit(CAVOutputPin* pin, const OutputRecord& record, bool mayWait);
  void SyncMap();
  void ResetParsingState();
  std::vector<CAVOutputPin*> HeldPins();
  static void DropPins(std::vector<CAVOutputPin*>& pins);

  CTsPlaybackDemuxFilter* m_filter;
  std::vector<CAVOutputPin*> m_pins;  // held
  IAsyncReader* m_reader = nullptr;
  std::unique_ptr<ReaderSource> m_source;
  TsChunkReader m_chunks;
  TsDemuxEngine m_engine;
  ScanResult m_scan;
  bool m_scanned = false;

  // Read thread.
  ReadThread m_thread;
  CAMEvent m_gate{TRUE};
  CAMEvent m_wake;  // a seek or a stop after the end
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_seek{false};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_reset{false};
  std::atomic<int64_t> m_startPosition{1};
  std::atomic<int64_t> m_readOffset{0};
  std::atomic<int64_t> m_pcrBase{-1};
  // Seeks asked for, the target of the last one, and the seek the stored
  // PCR was read after: until a PCR follows the last seek, the position is
  // its target.
  std::atomic<uint32_t> m_seeks{0};
  std::atomic<int64_t> m_seekTarget{0};
  std::atomic<uint32_t> m_pcrSeek{0};

  // The PID table and the pins' maps: MapPID, UnmapPID and the read thread.
  CCritSec m_mapLock;
  PidMapTable m_map;
  std::vector<uint32_t> m_discard;
  bool m_mapChanged = true;

  // Timing state, under m_timingLock.
  CCritSec m_timingLock;
  bool m_restart = true;
  bool m_resync = false;
  bool m_videoDiscPending = true;
  bool m_audioDiscPending = true;
  bool m_firstSample = false;
  bool m_videoPinCreated = false;
  bool m_audioPinCreated = false;
  bool m_audioPinActive = false;
  bool m_baseSet = false;
  LONGLONG m_basePts = 0, m_baseTime = 0, m_resyncPts = 0, m_resyncTime = 0;
  // Video that came before the audio set the time base.
  struct HeldUnit {
    CAVOutputPin* pin;
    OutputRecord record;
  };
  std::deque<HeldUnit> m_held;
  CCritSec m_deliverLock;  // a delivery against a seek request
  size_t m_heldBytes = 0;
  DWORD m_holdTick = 0;  // when the first of them came
  uint32_t m_droppedVideo = 0;
};

class CTsPlaybackDemuxFilter : public CBaseFilter, public ISpecifyPropertyPages {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CTsPlaybackDemuxFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetPages(CAUUID* pPages) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  CAVDemultiplexer* Demux() { return m_demux.get(); }
  CCritSec* FilterLock() { return &m_filterLock; }
  IFilterGraph* Graph() { return m_pGraph; }
  void BumpPinVersion() { IncrementPinVersion(); }
  bool IsRunning() const { return m_State == State_Running; }

 private:
  CTsPlaybackDemuxFilter(LPUNKNOWN pUnk, HRESULT* phr);
  CCritSec m_filterLock;
  CCritSec m_streamLock;
  std::unique_ptr<CAVInputPin> m_input;
  std::unique_ptr<CAVDemultiplexer> m_demux;
};

}  // namespace vlqtsdmx
