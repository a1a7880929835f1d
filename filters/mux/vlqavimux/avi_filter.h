// "Velkora AVI Multiplexer": two input pins, no output pin; it writes
// AVI 2.0 files itself through its engine, configured through
// IVelkAVIMuxControl2 and the registry options.
#pragma once

#include <atomic>
#include <memory>

#include "avi_engine.h"
#include "ocidl.h"
#include "streams.h"
#include "velk_avi_mux.h"
#include "winreg.h"

namespace vlqavimux {

class CVelkAviMuxFilter;

// What both pins share: the gate the engine's flow control opens and
// closes, and the run flags.
class CAviInputPin : public CRenderedInputPin {
 public:
  CAviInputPin(CVelkAviMuxFilter* pFilter, CCritSec* pLock, CCritSec* pReceiveLock, HRESULT* phr, LPCWSTR pName);
  ~CAviInputPin() override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
  HRESULT Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;

  void OpenGate() { SetEvent(m_gate); }
  void CloseGate() { ResetEvent(m_gate); }
  // Blocks the pin as the engine asked, unless the worker has drained the
  // stream's queue since: its release may have come before this close and
  // would not come again.
  void CloseGateWhileFull(bool video);
  void SetWaitEnabled(bool on) { m_waitEnabled = on ? 1 : 0; }
  void MarkEnded() { m_ended = 1; }
  void Deactivate() {
    m_active = 0;
    m_ended = 1;
    ResetEvent(m_gate);
  }
  int Stream() const { return m_stream; }

 protected:
  // The pin's own part of Receive, under the receive lock.
  virtual void FirstSampleType(IMediaSample* pSample) = 0;
  // S_OK, or why the sample was kept out of the recording.
  virtual HRESULT Hand(IMediaSample* pSample) = 0;
  HRESULT DoReceive(IMediaSample* pSample);
  AviMuxSample* FillRecord(IMediaSample* pSample, bool key);

  CCritSec* m_pReceiveLock;
  CVelkAviMuxFilter* m_pMux;
  CMediaType m_pinType;
  std::atomic<uint32_t> m_waitEnabled{1};
  HANDLE m_gate = nullptr;
  std::atomic<uint32_t> m_sampleCount{0};
  std::atomic<uint8_t> m_active{0};
  std::atomic<uint8_t> m_ended{0};
  int m_stream = kAviAudioPin;  // kAviAudioPin or kAviVideoPin
};

class CVelkAviVideoInputPin : public CAviInputPin {
 public:
  CVelkAviVideoInputPin(CVelkAviMuxFilter* pFilter, CCritSec* pLock, CCritSec* pReceiveLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

 private:
  void FirstSampleType(IMediaSample* pSample) override;
  HRESULT Hand(IMediaSample* pSample) override;
  VIDEOINFOHEADER m_videoFormat{};
};

class CVelkAviAudioInputPin : public CAviInputPin {
 public:
  CVelkAviAudioInputPin(CVelkAviMuxFilter* pFilter, CCritSec* pLock, CCritSec* pReceiveLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

 private:
  void FirstSampleType(IMediaSample* pSample) override;
  HRESULT Hand(IMediaSample* pSample) override;
  std::vector<uint8_t> m_audioFormat;  // WAVEFORMATEX and its extra bytes
};

// Builds the VIDEOINFOHEADER the engine takes from a video type, writing
// the compression code of the subtype into the type's format block.
// `built` is set when the type had no format block and got a zero one.
void PrepareVideoType(CMediaType* mt, VIDEOINFOHEADER* out, bool* built);
// The compression code a subtype maps to, 0 when it keeps its own.
DWORD SubtypeFourCC(const GUID& subtype, bool videoInfo);

class CVelkAviMuxFilter : public CBaseFilter, public IVelkAVIMuxControl2, public ISpecifyPropertyPages {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVelkAviMuxFilter>(LPUNKNOWN, HRESULT*);
  ~CVelkAviMuxFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IVelkAVIMuxControl2
  STDMETHODIMP SetParam(DWORD dwId, void* pValue) override;
  STDMETHODIMP GetParam(DWORD dwId, void* pValue) override;
  STDMETHODIMP Flush() override { return S_OK; }
  STDMETHODIMP SetPause(LONG lPause) override;
  STDMETHODIMP IsPaused() override { return m_paused ? 1 : 0; }
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // Called by the pins.
  HRESULT SetStreamFormat(DWORD kind, const void* format);
  bool OnEndOfStream(int stream);
  CAviMuxEngine& Engine() { return m_engine; }
  CCritSec* FilterLock() { return &m_filterLock; }
  bool Paused() const { return m_paused != 0; }
  bool IntraVideo() const { return m_intraVideo != 0; }
  AviMuxSample* SampleRecord(int stream) { return stream ? &m_videoSample : &m_audioSample; }
  CAviInputPin* PinOf(int stream) { return stream ? static_cast<CAviInputPin*>(m_pVideoPin) : m_pAudioPin; }
  // Samples that come between the graph's Pause and Run wait for Run.
  void WaitForStart() { WaitForSingleObject(m_startEvent, INFINITE); }

 private:
  CVelkAviMuxFilter(LPUNKNOWN pUnk, HRESULT* phr);
  HRESULT ApplyParam(DWORD id, void* pValue);
  HRESULT SetFileNameEx(const WCHAR* name);
  void SetFileSizeLimit(DWORD mib);
  void SetMode(DWORD mode);
  int CountConnected();
  void LoadRegistry();
  void WriteRegistry(LPCWSTR value, DWORD type, const void* data, DWORD size);
  static bool EndStreamCallback(void* ctx, int stream);
  static bool ReleaseStreamCallback(void* ctx, int stream);
  static void ErrorCallback(void* ctx, HRESULT hr);

  CPosPassThru* m_pPosition = nullptr;
  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  int m_connected = 0;
  WCHAR m_fileName[MAX_PATH] = {};
  DWORD m_muxMode = 0;
  HKEY m_regKey = nullptr;
  bool m_regCreated = false;
  CVelkAviAudioInputPin* m_pAudioPin = nullptr;
  CVelkAviVideoInputPin* m_pVideoPin = nullptr;
  std::vector<uint8_t> m_audioFormat;
  VIDEOINFOHEADER m_videoFormat{};
  CAviMuxEngine m_engine;
  std::atomic<uint8_t> m_wasPaused{0};
  AviMuxSample m_audioSample{};
  AviMuxSample m_videoSample{};
  int m_endedStreams = 2;
  uint8_t m_audioEnded = 0;
  uint8_t m_videoEnded = 0;
  std::atomic<uint8_t> m_intraVideo{0};
  std::atomic<uint8_t> m_paused{0};
  HANDLE m_startEvent = nullptr;
};

}  // namespace vlqavimux
