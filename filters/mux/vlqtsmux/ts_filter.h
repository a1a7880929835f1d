// "Velkora MPEG-2 TS Multiplexer": one program of up to four elementary
// streams (video, two audio, teletext) into a transport stream on "MuxOut".
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ocidl.h"
#include "streams.h"
#include "ts_engine.h"
#include "velk_ts_mux.h"

namespace vlqtsmux {

class CVelkTSMuxFilter;

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CVelkTSMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int program, int number);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  int Kind() const { return m_number % 4; }
  int Program() const { return m_program; }

  // Gathered video bytes not yet handed on as whole access units.
  std::vector<uint8_t> m_gather;
  struct Mark {
    size_t offset;
    int64_t time;  // 90 kHz
    bool has_time;
  };
  std::vector<Mark> m_marks;
  // Held by this pin's Receive (also while the engine waits for space) and
  // by the stop that takes the pin's last units; no other pin waits on it.
  CCritSec m_receive;
  std::atomic<bool> m_ended{false};  // end of stream seen in this run
  // Length-prefixed H.264 ('AVC1'): the size of the length field (0 for
  // start-code input) and the format block's parameter sets with start
  // codes.
  int m_nalLength = 0;
  std::vector<uint8_t> m_paramSets;

 private:
  CVelkTSMuxFilter* m_pMux;
  int m_program;
  int m_number;
};

class CMuxOutputPin : public CBaseOutputPin {
 public:
  CMuxOutputPin(CVelkTSMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
};

class CVelkTSMuxFilter : public CBaseFilter, public ISpecifyPropertyPages, public IVelkTSMux1 {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVelkTSMuxFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // IVelkTSMux
  STDMETHODIMP IsConfigurable(LONG* pConfigurable) override;
  STDMETHODIMP SetProgramCount(LONG lCount) override;
  STDMETHODIMP GetProgramCount(LONG* plCount) override;
  STDMETHODIMP GetMaxProgramCount(LONG* plCount) override;
  STDMETHODIMP SetProgramSettings(LONG lProgram, const TsMuxProgramSettings* pSettings) override;
  STDMETHODIMP GetProgramSettings(LONG lProgram, TsMuxProgramSettings* pSettings) override;
  STDMETHODIMP SetPaddingPackets(LONG lPadding) override;
  STDMETHODIMP GetPaddingPackets(LONG* plPadding) override;
  // IVelkTSMux1
  STDMETHODIMP SetProgramPids(LONG lProgram, const TsMuxProgramPids* pPids) override;
  STDMETHODIMP GetProgramPids(LONG lProgram, TsMuxProgramPids* pPids) override;
  STDMETHODIMP SetPause(LONG lPause) override;
  STDMETHODIMP GetPause(LONG* plPause) override;

 private:
  friend class CMuxInputPin;
  template <class T>
  friend CUnknown* velk::CreateFilterInstance(LPUNKNOWN, HRESULT*);
  CVelkTSMuxFilter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT MakePins(int count);
  void RemovePins();
  HRESULT HandleSample(CMuxInputPin* pin, IMediaSample* pSample);
  // Hands on the whole access units gathered on a video pin; with `all`
  // the last one too (end of stream, stop). The first failure the engine
  // reported, as an HRESULT.
  HRESULT FlushVideo(CMuxInputPin* pin, bool all);
  void FlushAllVideo();
  // Takes every pin's last units and stops the engine (stop, last end of
  // stream); waits for no pin that is blocked, since inputs are closed first.
  void Finish();
  HRESULT InputEnded(CMuxInputPin* pin);
  void Output(const uint8_t* data, size_t len);
  int64_t FrameDuration100() const;

  CCritSec m_lock;
  CCritSec m_finishLock;
  CCritSec m_endLock;
  bool m_eosSent = false;
  std::atomic<bool> m_stopping{false};
  CMuxOutputPin* m_pOutput = nullptr;
  std::vector<CMuxInputPin*> m_inputs;
  LONG m_programCount = 0;
  std::vector<TsProgramRecord> m_programs;
  TsPidSet m_pids;
  CTsEngine m_engine;
  int m_endsExpected = 0;
  std::atomic<bool> m_paused{false};  // set from any thread, read by the streaming threads
};

}  // namespace vlqtsmux
