// CPushSourceFlt: the net streaming source. Libraries push raw frames, PCM
// blocks and transport-stream blocks; the filter stamps them onto the
// graph's clock and delivers them, in the caller's thread or from delivery
// threads that drain small rings.
#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "streams.h"
#include "velk_comptr.h"
#include "velk_push_source_base.h"
#include "vlqnetstrmsrc.h"

namespace vlqnetstrmsrc {

class CPushSourceFlt;

using velk::pushsrc::kPinAudio;
using velk::pushsrc::kPinTs;
using velk::pushsrc::kPinVideo;
using velk::pushsrc::MakePinMediaType;
using velk::pushsrc::PinKind;

class CPushSourceOutputPin final : public velk::pushsrc::CPushOutputPin {
 public:
  CPushSourceOutputPin(CPushSourceFlt* filter, HRESULT* phr, LPCWSTR name, PinKind kind);

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  const CMediaType& ConnectionType() const { return m_mt; }

 private:
  bool AcceptsVideo(const GUID& subtype) const override;
  HRESULT OfferedType(CMediaType* pmt) override;

  CPushSourceFlt* const m_pFlt;
};

class CPushSourceFlt final : public velk::pushsrc::CPushSourceBase<CPushSourceFlt, CPushSourceOutputPin>,
                             public IVelkPushSrc4,
                             public IVelkPushSrcDataCapture,
                             public IVelkPushSrcStats {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CPushSourceFlt>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CPushSourceFlt() override;

  // CBaseFilter
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // IVelkPushSrc
  STDMETHODIMP SetSourceType(int32_t mask) override;
  STDMETHODIMP PushSample(VLQ_PUSH_SAMPLE* sample) override;
  STDMETHODIMP SetVideoSampleInfo(VLQ_VIDEO_SAMPLE_INFO* info) override;
  STDMETHODIMP SetAudioSampleInfo(VLQ_AUDIO_SAMPLE_INFO* info) override;
  // IVelkPushSrc2..4
  STDMETHODIMP SetVideoBuffering(int32_t on) override;
  STDMETHODIMP SetAudioBuffering(int32_t on) override;
  STDMETHODIMP SetTSBuffering(int32_t on) override;
  STDMETHODIMP SetBlankVideo(VLQ_VIDEO_SAMPLE_INFO* info) override;
  STDMETHODIMP SetVideoConversion(int32_t on) override;
  // IVelkPushSrcDataCapture
  STDMETHODIMP SetCaptureCallbacks(VLQ_PUSH_CAPTURE_SETTING* setting) override;
  STDMETHODIMP ClearCaptureCallbacks(VLQ_PUSH_CAPTURE_SETTING* setting) override;
  // IVelkPushSrcStats
  STDMETHODIMP GetStatistics(VLQ_PUSH_SOURCE_STATS* stats) override;

  static constexpr int kVideoSlots = 10;
  static constexpr int kAudioSlots = 20;
  static constexpr LONG kAudioBufferSize = 192000;
  static constexpr LONG kTsBufferSize = 0x66000;
  static constexpr REFERENCE_TIME kDeliveryLead = 50000;

 private:
  explicit CPushSourceFlt(LPUNKNOWN outer, HRESULT* phr);

  struct Slot {
    int32_t length = 0;
    int64_t time = 0;
    std::vector<BYTE> buffer;
  };
  template <int N>
  struct Ring {
    std::array<Slot, N> slots;
    std::atomic<LONG> count{0};
    int read = 0;
    int write = 0;
  };
  struct Counts {
    std::atomic<int64_t> pushed{0}, delivered{0}, dropped{0}, bytes{0};
  };

  // A sample to deliver in the caller's thread once the filter lock is
  // left; `data` stays null when the push was queued, dropped or refused.
  struct Unbuffered {
    const BYTE* data = nullptr;
    int32_t length = 0;
    int64_t time = 0;
    CPushSourceOutputPin* pin = nullptr;  // transport stream only
  };

  CCritSec* DeliveryLock(int32_t type);
  // Under the filter lock: queue, refuse, or fill `now` for delivery.
  HRESULT PushVideo(const VLQ_PUSH_SAMPLE& s, Unbuffered* now);
  HRESULT PushAudio(const VLQ_PUSH_SAMPLE& s, Unbuffered* now);
  HRESULT PushTs(const VLQ_PUSH_SAMPLE& s, Unbuffered* now);
  // Drop or refusal of a pushed sample: counted, and `hr` answered.
  HRESULT Dropped(Counts& c, HRESULT hr);

  // Rebases, runs the data-capture callback and sends.
  HRESULT DeliverVideo(const BYTE* data, int32_t length, int64_t timeIn);
  HRESULT DeliverAudio(const BYTE* data, int32_t length, int64_t timeIn);
  // Gets a buffer from the pin, copies (adapting the line step for video),
  // stamps and delivers. S_OK delivered, S_FALSE no buffer or refused
  // downstream, E_INVALIDARG too large for the buffer.
  HRESULT Send(CPushSourceOutputPin* pin, const BYTE* data, int32_t length, REFERENCE_TIME start, Counts& c);

  void SetUpRun();
  void StopThreads();
  // Returns once no delivery in a caller's thread is on its way.
  void WaitForDeliveries();
  void FreeRings();
  // Delivers the ring's entries in order until the stop flag is set.
  template <int N, typename Deliver>
  void DrainRing(Ring<N>& ring, Deliver deliver);
  void RunVideoRing();
  void RunAudioRing();
  void RunTsRing();
  void RunBlankVideo();

  // Line step of a video ring slot for the pixel format.
  static uint32_t RingLineStride(const VLQ_VIDEO_SAMPLE_INFO& v);

  // Taken before the filter lock: one per kind, held by a push for the
  // whole of its delivery in the caller's thread.
  CCritSec m_videoDeliverLock;
  CCritSec m_audioDeliverLock;
  CCritSec m_tsDeliverLock;
  CCritSec m_videoCbLock;
  CCritSec m_audioCbLock;

  int32_t m_mask = 3;
  int32_t m_videoBuffering = 1;
  int32_t m_audioBuffering = 1;
  int32_t m_tsBuffering = 0;
  int32_t m_conversion = 1;
  bool m_blankVideo = false;

  // What a run works with, taken from the settings when it starts; the
  // rings, threads and conversion buffer are made for it.
  struct RunConfig {
    VLQ_VIDEO_SAMPLE_INFO video{};
    VLQ_AUDIO_SAMPLE_INFO audio{};
    bool videoBuffering = false, audioBuffering = false, tsBuffering = false, conversion = false, blank = false;
  };
  RunConfig m_run;

  std::atomic<bool> m_havePushed{false};  // this run's first push was seen
  std::atomic<int64_t> m_firstPushed{0};
  std::atomic<int64_t> m_streamAtFirst{0};
  std::atomic<bool> m_stop{false};
  // Set up by Run from Stopped; samples are taken only while set.
  bool m_setUp = false;
  // The clock and start time of the run, for the blank-video thread.
  CComPtr<IReferenceClock> m_runClock;
  REFERENCE_TIME m_runStart = 0;

  Ring<kVideoSlots> m_videoRing;
  Ring<kAudioSlots> m_audioRing;
  uint32_t m_videoLineStride = 0;
  uint32_t m_videoSlotSize = 0;
  uint32_t m_audioSlotSize = 0;
  std::vector<BYTE> m_convBuffer;

  CWorkerThread m_videoThread;
  CWorkerThread m_audioThread;
  CWorkerThread m_tsThread;
  CWorkerThread m_blankThread;

  bool m_videoCapture = false;
  VLQ_PUSH_CAPTURE_CALLBACK m_videoCallback = nullptr;
  void* m_videoUser = nullptr;
  bool m_audioCapture = false;
  VLQ_PUSH_CAPTURE_CALLBACK m_audioCallback = nullptr;
  void* m_audioUser = nullptr;

  Counts m_videoCounts, m_audioCounts, m_tsCounts;
};

}  // namespace vlqnetstrmsrc
