// "Velkora MPEG-2 Multiplexer": video and audio elementary streams in, an
// MPEG-1 system or MPEG-2 program stream out on "MuxOut", one pack per
// sample; "VideoOut" and "AudioOut" pass the input samples through.
#pragma once

#include <memory>

#include "ocidl.h"
#include "ps_engine.h"
#include "streams.h"
#include "velk_codec_stats.h"
#include "velk_mpeg2_mux.h"

namespace vlqmux {

class CVelkMuxFilter;

// The elementary stream an input pin takes.
enum class MuxInput { Video, Audio };

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CVelkMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, MuxInput type);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  MuxInput Type() const { return m_type; }
  bool AtEnd() const { return m_atEnd; }
  void ClearEnd() { m_atEnd = false; }
  void MarkEnd() { m_atEnd = true; }

 private:
  CVelkMuxFilter* m_pMux;
  MuxInput m_type;
  bool m_atEnd = false;
};

class CMuxOutputPin : public CBaseOutputPin {
 public:
  CMuxOutputPin(CVelkMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }

 private:
  CVelkMuxFilter* m_pMux;
};

// Mirrors its paired input: the upstream pin's types, the input's
// allocator (read-only downstream), the input's samples.
class CMuxBypassPin : public CBaseOutputPin {
 public:
  CMuxBypassPin(CVelkMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, CMuxInputPin* pInput);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT CheckConnect(IPin* pPin) override;
  // The allocator is the input's: its commitment follows the input side.
  HRESULT Active() override { return S_OK; }
  HRESULT Inactive() override { return S_OK; }
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }

 private:
  CMuxInputPin* m_pInput;
};

class CVelkMuxFilter : public CBaseFilter, public ISpecifyPropertyPages, public IVelkMux, public IVelkCodecStatsData {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVelkMuxFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 5; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;
  // IVelkMux
  STDMETHODIMP SetParam(DWORD dwId, LONG* pValue) override;
  STDMETHODIMP GetParam(DWORD dwId, LONG* pValue) override;
  // IVelkCodecStatsData
  STDMETHODIMP GetStatsData(VLQ_CODEC_STATS_DATA* pData) override;

  bool AnyInputConnected() { return m_pins[0]->IsConnected() || m_pins[1]->IsConnected(); }
  bool Mpeg2Output() const { return m_mpeg2Output; }
  LONG PackSize() const { return m_packSize; }

 private:
  friend class CMuxInputPin;
  template <class T>
  friend CUnknown* velk::CreateFilterInstance(LPUNKNOWN, HRESULT*);
  CVelkMuxFilter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT ReceiveInput(CMuxInputPin* pin, IMediaSample* pSample);
  HRESULT InputEndOfStream(CMuxInputPin* pin);
  void StartEngine();
  void DeliverPending();
  static uint8_t* OnGetBuffer(void* ctx);
  static void OnDeliver(uint8_t* buffer, int length, void* ctx);
  static void OnRelease(void* ctx);

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CMuxInputPin* m_pVideoIn = nullptr;
  CMuxInputPin* m_pAudioIn = nullptr;
  CMuxOutputPin* m_pMuxOut = nullptr;
  CMuxBypassPin* m_pVideoOut = nullptr;
  CMuxBypassPin* m_pAudioOut = nullptr;
  CBasePin* m_pins[5] = {};

  LONG m_packSize = 2048;
  LONG m_format = 2;
  LONG m_flags = 1;
  LONG m_runState = 1;
  LONG m_streams = 0;
  bool m_mpeg2Output = true;  // the format's output subtype is the MPEG-2 one

  std::unique_ptr<CMultiplexer> m_engine;
  IMediaSample* m_pending[5] = {};
  int m_pendingCount = 0;
  HRESULT m_deliverHr = S_OK;  // the last refusal of a batch by the downstream pin
  bool m_eosSent = false;
  bool m_muxEnded = false;
};

}  // namespace vlqmux
