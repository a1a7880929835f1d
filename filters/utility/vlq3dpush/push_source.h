// CPushSourceFlt: the 3D push source. Pushed frames and eye pictures go
// through a frame queue that converts them into the output 3D layout and
// pairs the eyes; a video thread delivers the finished frames; audio and
// transport-stream blocks pass through rings with their own threads.
#pragma once

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "streams.h"
#include "velk_comptr.h"
#include "velk_push_source_base.h"
#include "vlq3dpush.h"

namespace vlq3dpush {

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

 private:
  bool AcceptsVideo(const GUID& subtype) const override { return subtype == MEDIASUBTYPE_YUY2; }
  HRESULT OfferedType(CMediaType* pmt) override;

  CPushSourceFlt* const m_pFlt;
};

class CPushSourceFlt final : public velk::pushsrc::CPushSourceBase<CPushSourceFlt, CPushSourceOutputPin>,
                             public IVelkPushSrc2 {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CPushSourceFlt>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CPushSourceFlt() override;

  // CBaseFilter
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IVelkPushSrc
  STDMETHODIMP SetSourceType(int32_t mask) override;
  STDMETHODIMP PushSample(VLQ_PUSH_SAMPLE* sample) override;
  STDMETHODIMP SetVideoSampleInfo(VLQ_VIDEO_SAMPLE_INFO* info) override;
  STDMETHODIMP SetAudioSampleInfo(VLQ_AUDIO_SAMPLE_INFO* info) override;
  // IVelkPushSrc2
  STDMETHODIMP SetVideoInput3DLayout(int32_t layout) override;
  STDMETHODIMP SetVideoOutput3DLayout(int32_t layout) override;

  // Bytes of one second of audio at the audio format.
  static uint32_t AudioSecond(const VLQ_AUDIO_SAMPLE_INFO& a);

  static constexpr size_t kReadyFrames = 20;
  static constexpr int kAudioSlots = 20;
  static constexpr LONG kVideoBufferSize = 8388608;
  static constexpr LONG kAudioBufferSize = 192000;
  static constexpr LONG kTsBufferSize = 0x66000;

 private:
  explicit CPushSourceFlt(LPUNKNOWN outer, HRESULT* phr);

  enum EntryKind { kLeft = 1, kRight = 2, kFinished = 3 };
  struct Frame {
    std::unique_ptr<BYTE[]> buffer;
    size_t size = 0;
    int64_t time = 0;
    EntryKind kind = kFinished;
  };
  struct Slot {
    int32_t length = 0;
    int64_t time = 0;
    std::vector<BYTE> buffer;
  };

  // Frame queue; the caller holds the list lock.
  bool TakeBuffer(Frame* f);
  void GiveBack(Frame&& f);
  void DiscardFrames();
  void PushFrame(const VLQ_PUSH_SAMPLE& s);
  void PushEye(const VLQ_PUSH_SAMPLE& s);
  void PushAudio(const VLQ_PUSH_SAMPLE& s);
  void PushTs(const VLQ_PUSH_SAMPLE& s);

  HRESULT Send(CPushSourceOutputPin* pin, const BYTE* data, LONG length, REFERENCE_TIME start);

  void SetUp();
  void StopThreads();
  void FreeAudio();
  void RunVideo();
  void RunAudio();
  void RunTs();

  CCritSec m_listLock;
  CCritSec m_queueLock;

  int32_t m_mode = 3;

  // Frame queue: layouts under the queue lock, lists under the list lock.
  int32_t m_inLayout = 0;
  int32_t m_outLayout = 0;
  uint32_t m_frameWidth = 0;
  uint32_t m_frameHeight = 0;
  std::vector<Frame> m_free;
  std::list<Frame> m_ready;
  std::list<Frame> m_pending;

  std::atomic<bool> m_stop{false};
  bool m_setUp = false;

  std::array<Slot, kAudioSlots> m_audioSlots;
  std::atomic<LONG> m_audioCount{0};
  int m_audioRead = 0;
  int m_audioWrite = 0;
  uint32_t m_audioSlotSize = 0;

  CWorkerThread m_videoThread;
  CWorkerThread m_audioThread;
  CWorkerThread m_tsThread;
};

}  // namespace vlq3dpush
