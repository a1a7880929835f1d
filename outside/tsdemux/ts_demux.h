// The transport-stream demultiplexer: one input pin taking a pushed
// transport stream, output pins made through IMpeg2Demultiplexer, each
// delivering the PIDs mapped on it through IMPEG2PIDMap in the form the map
// asks for (whole packets, packet payloads, PSI sections or elementary
// stream with times from the PES time stamps).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "bdaiface.h"
#include "streams.h"
#include "ts_parse.h"
#include "ts_routes.h"
#include "velk_mpeg2demux.h"

namespace velktsdemux {

class CVelkMpeg2Demux;

// Takes the stream pushed by the upstream pin, or, when that pin is an
// IAsyncReader (a file source), pulls it on a thread of its own.
class CDemuxInputPin : public CBaseInputPin {
 public:
  CDemuxInputPin(CVelkMpeg2Demux* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  // Once the outputs are active: the pulling thread starts.
  HRESULT StartPulling() { return m_pulling ? m_puller.Active() : S_OK; }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  class Puller : public CPullPin {
   public:
    explicit Puller(CDemuxInputPin* pPin) : m_pPin(pPin) {}
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    void OnError(HRESULT hr) override;
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

   private:
    CDemuxInputPin* m_pPin;
  };

  CVelkMpeg2Demux* demux();
  Puller m_puller{this};
  bool m_pulling = false;
};

// What an output pin's media type says about the elementary stream.
enum class StreamKind { kOther, kH264, kAdts, kAudio };

class CDemuxOutputPin : public CBaseOutputPin, public IMPEG2PIDMap {
 public:
  CDemuxOutputPin(CVelkMpeg2Demux* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, const CMediaType& mt);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  // IMPEG2PIDMap; safe while the stream runs.
  STDMETHODIMP MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT content) override;
  STDMETHODIMP UnmapPID(ULONG culPID, ULONG* pulPID) override;
  STDMETHODIMP EnumPIDMap(IEnumPIDMap** ppEnum) override;

  // The type offered; changed only while stopped and unconnected.
  HRESULT SetOfferedType(const CMediaType& mt);
  StreamKind Kind() const { return m_kind; }
  // The map now (the caller holds the filter's map lock).
  const std::vector<PID_MAP>& MapLocked() const { return m_map; }

  // Streaming side (receive lock).
  // Delivers one unit, cut into as many samples as the buffers need; the
  // first carries the times and the sync point.
  HRESULT DeliverUnit(const uint8_t* data, size_t size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                      bool sync);
  // Packets and payloads are gathered and go out at the end of each input
  // sample.
  void Queue(const uint8_t* data, size_t size);
  void FlushQueued();
  void MarkDiscontinuity() { m_discontinuity = true; }
  void ResetStreaming();

 private:
  CVelkMpeg2Demux* demux();
  static StreamKind KindOf(const CMediaType& mt);

  CMediaType m_offered;
  StreamKind m_kind = StreamKind::kOther;
  std::vector<PID_MAP> m_map;  // under the filter's map lock
  bool m_discontinuity = true;
  std::vector<uint8_t> m_queued;
};

class CVelkMpeg2Demux : public CBaseFilter, public IMpeg2Demultiplexer, public IVelkDemuxControl {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVelkMpeg2Demux>(LPUNKNOWN, HRESULT*);
  ~CVelkMpeg2Demux() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IMpeg2Demultiplexer: pins are made, retyped and deleted while stopped.
  STDMETHODIMP CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) override;
  STDMETHODIMP SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP DeleteOutputPin(LPWSTR pszPinName) override;

  // IVelkDemuxControl
  STDMETHODIMP SetParam(DWORD id, DWORD* pValue) override;
  STDMETHODIMP GetParam(DWORD id, DWORD* pValue) override;
  STDMETHODIMP GetStatistics(VELK_DEMUX_STATISTICS* pStats) override;

  // From the input pin.
  HRESULT ProcessSample(IMediaSample* pSample);  // receive lock held
  // Decommits the outputs' buffers so that a pulling thread blocked on one
  // can be stopped.
  void ReleaseOutputBuffers();
  // A stream connected to a demultiplexer without output pins gets one:
  // "PSI", sections of PID 0, for a table reader to take from output pin 0.
  void AddDefaultOutput();
  HRESULT EndOfInput();
  HRESULT BeginFlushOutputs();
  HRESULT EndFlushOutputs();
  HRESULT NewSegmentOutputs(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  CCritSec* ReceiveLock() { return &m_receiveLock; }

  // From the output pins' PID maps.
  CCritSec* MapLock() { return &m_mapLock; }
  void MapsChanged() { m_mapVersion.fetch_add(1); }
  void CountDelivered() { m_stats.delivered.fetch_add(1, std::memory_order_relaxed); }

 private:
  CVelkMpeg2Demux(LPUNKNOWN pUnk, HRESULT* phr);

  using Route = velktsdemux::Route<CDemuxOutputPin>;

  CDemuxOutputPin* FindOutput(LPCWSTR name);  // pins lock held
  std::vector<CDemuxOutputPin*> ConnectedOutputs();
  // False when the maps changed but could not be taken over (out of
  // memory): the routes before stay in force.
  bool RefreshRoutes();
  void ProcessPacket(const uint8_t* p);
  void DamagePid(uint16_t pid);
  void DeliverPes(Route& route, const velkbits::PesPacket& unit);
  bool PesTime(const velkbits::PesPacket& unit, REFERENCE_TIME* t);
  void FlushAllPending();
  void ResetStreaming();  // receive lock held

  CCritSec m_lock;         // filter state and pin set
  CCritSec m_receiveLock;  // the streaming thread's state
  CCritSec m_mapLock;      // every output pin's PID map
  CCritSec m_pinsLock;     // the pin vectors, read by enumerators
  CDemuxInputPin* m_pInput = nullptr;
  std::vector<CDemuxOutputPin*> m_outputs;
  // Deleted pins stay alive with the filter, since callers may hold them.
  std::vector<CDemuxOutputPin*> m_retired;

  // Parameters.
  std::atomic<DWORD> m_videoMode{0};
  std::atomic<DWORD> m_timeBase{VELK_DEMUX_TIME_FROM_FIRST};

  // Streaming state.
  velkbits::CTsPacketSync m_sync;
  std::vector<Route> m_routes;
  std::array<uint8_t, velkbits::kTsPidCount> m_routed{};  // routes per PID
  std::array<int8_t, velkbits::kTsPidCount> m_continuity{};  // last counter, -1 none
  std::atomic<uint64_t> m_mapVersion{1};
  uint64_t m_routesVersion = 0;
  velkbits::CTimeStampClock m_clock;
  DWORD m_runTimeBase = VELK_DEMUX_TIME_FROM_FIRST;

  struct Stats {
    std::atomic<uint64_t> input{0}, packets{0}, skipped{0};
    std::atomic<uint32_t> continuity{0}, damaged{0}, crc{0}, delivered{0};
    void Clear();
  } m_stats;
};

}  // namespace velktsdemux
