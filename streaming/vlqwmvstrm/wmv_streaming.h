// The Windows Media network streaming filter: "VideoIn" (YUY2) and
// "AudioIn" (PCM) encoded by the Windows Media encoder DMOs on two worker
// threads and written to the Windows Media writer, whose only sink is the
// network sink clients pull the live stream from.
#pragma once

#include <ocidl.h>
#include <streams.h>

#include <vector>

#include "dmo.h"
#include "velk_comptr.h"
#include "velk_worker_thread.h"
#include "vlqwmvstrm.h"
#include "wmsdk.h"

namespace vlqwmvstrm {

// Takes samples on two input pins and encodes them away from the upstream threads. A pin reports
// its connected type through VideoConnected or AudioConnected and passes its samples to Queue,
// where the pin's index tells the streams apart. Video waits in a row of slots, audio in one flat
// block, and an event for each stream wakes its worker. The encoders' output types describe the
// writer's streams, so the encoders have to be set up before the writer. The workers use both, so
// they must have ended before either is released.
class CVLQWmvStreamingFilter;

class CNetStreamInputPin : public CBaseInputPin {
 public:
  CNetStreamInputPin(CVLQWmvStreamingFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

 private:
  // A plain pointer, because the filter holds its pins; a counted reference back would keep both
  // alive for ever.
  CVLQWmvStreamingFilter* m_pFilter;
  const int m_index;  // 0 video, 1 audio
};

// A block of a fixed maximum length with a current length.
class CMediaBuf final : public IMediaBuffer {
 public:
  static HRESULT Create(DWORD maxLength, CMediaBuf** out);
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SetLength(DWORD length) override;
  STDMETHODIMP GetMaxLength(DWORD* max) override;
  STDMETHODIMP GetBufferAndLength(BYTE** buffer, DWORD* length) override;

 private:
  // Private, so a buffer comes from Create and lives on the heap. The block gets its full size
  // here, and that size is the maximum; m_length starts at 0 and tells how much of it is valid.
  explicit CMediaBuf(DWORD max) : m_data(max, 0) {}
  // Starts at 1: a new buffer is already held by its creator, who owes one Release without an
  // AddRef before it.
  LONG m_refs = 1;
  std::vector<BYTE> m_data;
  DWORD m_length = 0;
};

// The Windows Media runtime's entries, loaded by name.
struct WmRuntime {
  HMODULE module = nullptr;
  PFN_WMCreateProfileManager createProfileManager = nullptr;
  PFN_WMCreateWriter createWriter = nullptr;
  PFN_WMCreateWriterNetworkSink createNetworkSink = nullptr;
  bool Load();
  ~WmRuntime();
};

class CVLQWmvStreamingFilter : public CBaseFilter,
                               public IVelkWmvStreaming,
                               public IGetFilterState,
                               public ISpecifyPropertyPages {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CVLQWmvStreamingFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CVLQWmvStreamingFilter() override;

  // Sends the IUnknown calls of all the interface bases to one owner, the outer object when
  // aggregated, so they share one reference count.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Fixed, connected or not, so GetPin has to answer for 0 and 1.
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;

  // IVelkWmvStreaming
  STDMETHODIMP GetHostURL(WCHAR* url) override;
  STDMETHODIMP SetVideoEncoderSettings(VLQ_WMV_VIDEO_SETTINGS* s) override;
  STDMETHODIMP GetVideoEncoderSettings(VLQ_WMV_VIDEO_SETTINGS* s) override;
  STDMETHODIMP EnumAudioBitrateOrQuality(VLQ_WMV_AUDIO_FORMAT* format, DWORD kind, DWORD* values,
                                         DWORD* count) override;
  STDMETHODIMP SetAudioEncoderSettings(VLQ_WMV_AUDIO_SETTINGS* s) override;
  STDMETHODIMP GetAudioEncoderSettings(VLQ_WMV_AUDIO_SETTINGS* s) override;
  STDMETHODIMP SetNetworkSettings(VLQ_WMV_NETWORK_SETTINGS* s) override;
  STDMETHODIMP GetNetworkSettings(VLQ_WMV_NETWORK_SETTINGS* s) override;
  // Each name fills a fixed row of 256 characters, terminator included.
  STDMETHODIMP EnumVideoCodecs(WCHAR (*names)[256], DWORD* count) override;
  STDMETHODIMP EnumAudioCodecs(WCHAR (*names)[256], DWORD* count) override;
  STDMETHODIMP GetClientCount(DWORD* count) override;
  // S_FALSE is a success code, so SUCCEEDED holds; only a comparison with S_OK shows that nothing
  // was done.
  STDMETHODIMP Reserved1(DWORD) override { return S_FALSE; }
  STDMETHODIMP Reserved2(DWORD) override { return S_FALSE; }

  // IGetFilterState
  STDMETHODIMP GetState() override { return HRESULT(m_State); }
  using CBaseFilter::GetState;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // From the pins.
  void VideoConnected(const CMediaType& mt);
  void AudioConnected(const CMediaType& mt);
  void Queue(int index, IMediaSample* sample);

  static constexpr int kSlots = 20;
  // 2 MiB. PCM at 48 kHz, 16 bits and two channels runs at 192000 bytes a second, so this is about
  // 10.9 seconds of it.
  static constexpr DWORD kAudioBytes = 2097152;

 private:
  struct Slot {
    REFERENCE_TIME start = 0, stop = 0;
    std::vector<BYTE> data;
  };

  HRESULT LiveComplexity(DWORD* value);
  HRESULT SetUp();
  HRESULT SetUpVideoEncoder(const CMediaType& input, CMediaType* output);
  HRESULT SetUpAudioEncoder(const CMediaType& input, CMediaType* output);
  // Pointers where AddStream takes a reference, so a stream that is not there can be passed as
  // null.
  HRESULT SetUpWriter(const CMediaType* video, const CMediaType* audio);
  HRESULT AddStream(const CMediaType& mt, bool video);
  void EndWorkers();
  void TearDownWriting();
  void VideoWorker();
  void AudioWorker();
  // Runs one encoder call and hands out what came through `write`.
  void WriteSample(WORD stream, const BYTE* data, DWORD length, REFERENCE_TIME time, REFERENCE_TIME duration,
                   DWORD flags);
  // An audio output type passes the packets-per-second test.
  static bool PacketsPerSecondOk(const WAVEFORMATEX& wf);

  CCritSec m_Lock;         // the filter lock
  CCritSec m_receiveLock;  // queueing
  CCritSec m_audioLock;
  CCritSec m_queueLock;
  CCritSec m_writeLock;
  CCritSec m_slotLock;  // slot blocks: reallocation against the worker's copy

  CNetStreamInputPin* m_pVideoPin = nullptr;
  CNetStreamInputPin* m_pAudioPin = nullptr;

  VLQ_WMV_VIDEO_SETTINGS m_video{};
  VLQ_WMV_AUDIO_SETTINGS m_audio{};
  VLQ_WMV_NETWORK_SETTINGS m_network{};
  float m_lastFrameRate = 29.97f;
  DWORD m_pcmBitrate = 0;

  Slot m_slots[kSlots];
  size_t m_slotSize = 0;
  // Equal positions can mean an empty ring or a full one; m_count tells the two apart.
  int m_write = 0, m_read = 0;
  int m_count = 0;  // under m_queueLock

  std::vector<BYTE> m_audioData;
  DWORD m_audioFill = 0;
  REFERENCE_TIME m_audioStart = 0;

  // Declared before the interface pointers, so it is destroyed after them: their last Release
  // calls still need the module's code.
  WmRuntime m_runtime;
  CComPtr<IMediaObject> m_videoDmo, m_audioDmo;
  CComPtr<CMediaBuf> m_videoIn, m_videoOut, m_audioIn, m_audioOut;
  CComPtr<IWMProfileManager> m_manager;
  CComPtr<IWMProfile> m_profile;
  CComPtr<IWMWriter> m_writer;
  CComPtr<IWMWriterAdvanced> m_advanced;
  CComPtr<IWMWriterNetworkSink> m_netSink;
  CComPtr<IWMClientConnections> m_clients;

  // Several sets before a wait wake the worker once, so a wake does not tell how many samples are
  // waiting.
  CAMEvent m_videoReady, m_audioReady;  // auto-reset
  CWorkerThread m_videoWorker, m_audioWorker;
  bool m_firstVideo = true;
  bool m_writing = false;
  bool m_videoStream = false, m_audioStream = false;
  // Starts as a failure because only a successful COM initialisation may be balanced by an
  // uninitialise.
  HRESULT m_coInit = E_FAIL;
};

}  // namespace vlqwmvstrm
