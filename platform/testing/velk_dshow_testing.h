// Small filters for tests: built directly (no registration), connected pin
// to pin or added to a graph.
//   ScriptedSource      pushes samples from a script (times, flags, type
//                       changes) and then ends the stream.
//   CollectingSink      keeps what it receives; can hold samples to push
//                       back on the upstream allocator.
//   PassThroughFilter   an in-place transform with a hook per sample.
//   MemoryReader        a source whose output pin is an IAsyncReader over
//                       bytes in memory.
//   PullParser          pulls from an IAsyncReader (CPullPin) and delivers
//                       the bytes in chunks.
//   RecordingRenderer   a CBaseRenderer that records when it renders.
//   ManualClock         a reference clock that moves only when told.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "streams.h"
#include "velk_comptr.h"

namespace velk::dstest {

// A media type with only the major type and subtype set.
CMediaType MakeType(const GUID& major, const GUID& subtype);

// Waits (up to timeout_ms) until pred() holds; true when it did.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeout_ms);

// ---------------------------------------------------------------------------

struct ScriptItem {
  std::vector<BYTE> data;
  bool has_time = true;
  bool has_stop = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync_point = false;
  bool discontinuity = false;
  bool preroll = false;
  // Attached to the sample: an in-band format change.
  std::optional<CMediaType> media_type;
  // Fails the stream with this error instead of delivering (S_OK: deliver).
  HRESULT fail = S_OK;
};

class ScriptedSource : public CSource {
 public:
  // The output offers `mt`; buffers of cbBuffer bytes, cBuffers of them.
  static ScriptedSource* Create(const CMediaType& mt, LONG cBuffers = 4, LONG cbBuffer = 4096);

  // Set while stopped; each run plays the script from the start.
  void SetScript(std::vector<ScriptItem> items);
  // Frames filled so far in this run.
  int Delivered();
  // End-of-stream notices sent downstream in this run (once they returned).
  int EndsDelivered();
  // HRESULT of the last Deliver call.
  HRESULT LastDeliverResult();
  // The output pin.
  CBaseOutputPin* OutputPin();
  // The output pin answers IMediaSeeking (media time) with this duration;
  // positions set through it are recorded.
  void EnableSeeking(REFERENCE_TIME duration);
  int SeekCount();
  REFERENCE_TIME SeekStart();

 private:
  class Stream;
  ScriptedSource(const CMediaType& mt, LONG cBuffers, LONG cbBuffer, HRESULT* phr);
  Stream* m_pStream = nullptr;
};

// ---------------------------------------------------------------------------

struct ReceivedSample {
  std::vector<BYTE> data;
  DWORD flags = 0;  // AM_SAMPLE_* of AM_SAMPLE2_PROPERTIES
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  DWORD stream_id = AM_STREAM_MEDIA;
  DWORD type_specific_flags = 0;
  std::optional<CMediaType> media_type;
  BOOL read_only = FALSE;
  IMediaSample* sample = nullptr;  // identity only, not held
};

class CollectingSink : public CBaseFilter {
 public:
  // Accepts types matching `accept` (GUID_NULL fields match anything).
  static CollectingSink* Create(const CMediaType& accept = CMediaType());

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // Holding: Receive keeps up to `count` samples referenced (0 releases
  // nothing new); ReleaseHeld gives back the oldest ones.
  void SetHold(int count);
  void ReleaseHeld(int count);
  int HeldCount();
  // Receive blocks until Unblock (or a flush or stop) while set.
  void SetBlockReceive(bool block);

  std::vector<ReceivedSample> Samples();
  int SampleCount();
  int EndOfStreamCount();
  int BeginFlushCount();
  int EndFlushCount();
  bool WaitForSamples(int n, DWORD timeout_ms);
  bool WaitForEndOfStream(DWORD timeout_ms);
  // Requirements returned by GetAllocatorRequirements (E_NOTIMPL when unset).
  void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);
  // Offer no allocator of its own (GetAllocator fails).
  void SetRefuseAllocator(bool refuse);
  void Reset();
  CBaseInputPin* InputPin();

 private:
  class Pin;
  explicit CollectingSink(const CMediaType& accept);
  ~CollectingSink();
  friend class Pin;
  HRESULT OnReceive(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props, BOOL readOnly);
  void OnEndOfStream();
  void OnFlush(bool begin);

  CCritSec m_lock;
  Pin* m_pPin = nullptr;
  CMediaType m_accept;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<ReceivedSample> m_samples;
  std::deque<IMediaSample*> m_held;
  int m_hold = 0;
  bool m_block = false;
  bool m_flushing = false;
  int m_eos = 0;
  int m_beginFlush = 0;
  int m_endFlush = 0;
  std::optional<ALLOCATOR_PROPERTIES> m_requirements;
  bool m_refuseAllocator = false;
};

// ---------------------------------------------------------------------------

class PassThroughFilter : public CTransInPlaceFilter {
 public:
  // Accepts types matching `accept`; `modifies` says whether Transform
  // changes the data.
  static PassThroughFilter* Create(const CMediaType& accept = CMediaType(), bool modifies = false);
  // Runs for every media sample; its result is Transform's.
  void SetHook(std::function<HRESULT(IMediaSample*)> hook);
  int Transformed();
  bool UsedDifferentAllocators() { return UsingDifferentAllocators(); }

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT Transform(IMediaSample* pSample) override;

 private:
  PassThroughFilter(const CMediaType& accept, bool modifies, HRESULT* phr);
  CMediaType m_accept;
  std::function<HRESULT(IMediaSample*)> m_hook;
  std::mutex m_mutex;
  int m_count = 0;
};

// ---------------------------------------------------------------------------

class MemoryReader : public CBaseFilter {
 public:
  // Output type MEDIATYPE_Stream / subtype; `align` is the reader's
  // alignment.
  static MemoryReader* Create(std::vector<BYTE> data, const GUID& subtype = GUID_NULL, LONG align = 1);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // Requests served so far.
  int Requests();

 private:
  class Pin;
  MemoryReader(std::vector<BYTE> data, const GUID& subtype, LONG align);
  ~MemoryReader();
  CCritSec m_lock;
  Pin* m_pPin = nullptr;
};

// ---------------------------------------------------------------------------

class PullParser : public CBaseFilter {
 public:
  // Pulls with bSync reads; delivers each chunk as a sample of
  // `output` type.
  static PullParser* Create(const CMediaType& output, BOOL bSync = FALSE);
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  // Last error the pull thread reported.
  HRESULT LastError();
  // Seeks the pull pin (byte positions).
  HRESULT SeekBytes(LONGLONG start, LONGLONG stop);

 private:
  class InputPin;
  class OutputPin;
  class Puller;
  PullParser(const CMediaType& output, BOOL bSync);
  ~PullParser();
  CCritSec m_lock;
  InputPin* m_pInput = nullptr;
  OutputPin* m_pOutput = nullptr;
  std::unique_ptr<Puller> m_pPuller;
  CMediaType m_output;
  BOOL m_bSync;
  HRESULT m_lastError = S_OK;
};

// ---------------------------------------------------------------------------

struct RenderedSample {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  REFERENCE_TIME clock_at_render = 0;  // clock time when rendered (0 without clock)
  std::vector<BYTE> data;
};

class RecordingRenderer : public CBaseRenderer {
 public:
  static RecordingRenderer* Create(const CMediaType& accept = CMediaType());
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  std::vector<RenderedSample> Rendered();
  int RenderedCount();
  bool WaitForRendered(int n, DWORD timeout_ms);
  // True while a Receive call is waiting for its presentation time.
  bool InReceive() { return m_bInReceive != FALSE; }

 private:
  RecordingRenderer(const CMediaType& accept, HRESULT* phr);
  CMediaType m_accept;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<RenderedSample> m_rendered;
};

// ---------------------------------------------------------------------------

class ManualClock : public CUnknown, public IReferenceClock {
 public:
  static ManualClock* Create(REFERENCE_TIME start = 0);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

  // Moves the clock (never backwards) and fires what came due.
  void SetTime(REFERENCE_TIME t);
  void Advance(REFERENCE_TIME dt);
  int PendingAdvises();

 private:
  explicit ManualClock(REFERENCE_TIME start);
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one shot
    HANDLE handle;
  };
  void FireDue();
  std::mutex m_mutex;
  REFERENCE_TIME m_now;
  DWORD_PTR m_nextCookie = 1;
  std::map<DWORD_PTR, Advise> m_advises;
};

}  // namespace velk::dstest
