// "Velkora Flv Multiplexer": H.264 on "VideoIn" and AAC or MPEG audio on
// "AudioIn" to an FLV stream on "Out" (one unit per sample) and, with the
// write-file option, to files of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flv_multiplexer.h"
#include "ocidl.h"
#include "streams.h"
#include "velk_codec_stats.h"
#include "velk_flv_mux.h"

namespace vlqflvmx {

// Ties the pins and the filter into one unit. The input pins hold a pointer back to the filter
// and, through friendship, can reach its private type checks and ReceiveInput, so both streams
// meet in one object. What the type checks store and what SetParam receives live in filter fields.
// The filter is itself the IFlvSink, so finished FLV bytes come back to it through Deliver on
// their way to the output pin. Both inputs share the end-of-stream and flush counters.
class CVelkFlvMuxFilter;

enum class FlvInput { Video, Audio };

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CVelkFlvMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, FlvInput type);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // S_OK tells the upstream filter that Receive may block, so it must not call from a thread that
  // cannot wait.
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  FlvInput Type() const { return m_type; }

 private:
  CVelkFlvMuxFilter* m_pMux;
  FlvInput m_type;
};

class CMuxOutputPin : public CBaseOutputPin {
 public:
  CMuxOutputPin(CVelkFlvMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
};

class CVelkFlvMuxFilter : public CBaseFilter,
                          public ISpecifyPropertyPages,
                          public IVelkFlvMux,
                          public IVelkCodecStatsData,
                          public IFlvSink {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVelkFlvMuxFilter() override;

  // Forwards QueryInterface, AddRef and Release to the owner, giving the several IUnknown bases a
  // single implementation and keeping aggregation working.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;
  // IVelkFlvMux
  STDMETHODIMP SetParam(LONG lId, void* pValue) override;
  // pValue carries no size, so the caller must match its buffer to the id: 260 bytes for the UTF-8
  // file name, 1024 characters for the wide one.
  STDMETHODIMP GetParam(LONG lId, void* pValue) override;
  // IVelkCodecStatsData
  STDMETHODIMP GetStatsData(VLQ_CODEC_STATS_DATA* pData) override;

  // IFlvSink: the output pin.
  bool Connected() override;
  bool Deliver(const uint8_t* data, size_t length) override;

 private:
  friend class CMuxInputPin;
  // The constructor is private, so the creation helper needs friendship to build the filter.
  template <class T>
  friend CUnknown* velk::CreateFilterInstance(LPUNKNOWN, HRESULT*);
  CVelkFlvMuxFilter(LPUNKNOWN pUnk, HRESULT* phr);

  bool AnyInputConnected();
  // Type checks; they store what the type carries.
  HRESULT CheckVideoType(const CMediaType* pmt);
  HRESULT CheckAudioType(const CMediaType* pmt);
  void ClearVideoHeader() { m_videoHeader.clear(); }
  void ClearAudioConfig() { m_audioConfig.clear(); }
  int DecideAudioMode();
  bool PerSampleVideo();
  void StartMultiplexer();
  HRESULT ReceiveInput(CMuxInputPin* pin, IMediaSample* pSample);
  // End of stream and the flushes: counted per kind; the call that
  // completes the set acts, once per start.
  bool CompletesSet(CMuxInputPin* pin, int* counter);

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CMuxInputPin* m_pVideoIn = nullptr;
  CMuxInputPin* m_pAudioIn = nullptr;
  CMuxOutputPin* m_pOut = nullptr;

  // Settings.
  LONG m_runState = 1;
  LONG m_streams = 0;
  DWORD m_options = 0;
  LONG m_gopLength = 30;
  LONG m_bframeCount = 0;
  LONG m_nalRewrite = 0;
  int m_eosCount = 0;
  int m_beginFlushCount = 0;
  int m_endFlushCount = 0;
  LONG m_metadata = 1;
  FlvMetadataValues m_values;
  int m_channels = 2;
  VLQ_FLVMUX_FILE_CALLBACK m_callback = nullptr;
  void* m_callbackContext = nullptr;
  std::unique_ptr<CMultiplexer> m_mux;
  int m_perSample = 0;
  int m_audioMode = 0;
  // In per-sample mode, a key sample without its own SPS and PPS can start the video list only on
  // parameter sets handed over in such a header.
  std::vector<uint8_t> m_videoHeader;
  std::vector<uint8_t> m_audioConfig;
  std::u16string m_fileName = u"c:\\velkrec.flv";
  // The default of 4096 MiB is 4,294,967,296 bytes, one more than a DWORD can hold, so a
  // conversion to bytes needs 64-bit arithmetic.
  DWORD m_sizeLimitMiB = 4096;
  uint64_t m_lastVideoBytes = 0;
  uint64_t m_lastAudioBytes = 0;
};

}  // namespace vlqflvmx
