// CVelkPauseFilter: a YUY2 transform that freezes, paces and scales.
#pragma once

#include <atomic>
#include <vector>

#include "streams.h"
#include "velk_vscal.h"
#include "vlqpauseflt.h"

namespace vlqpauseflt {

// The scaling library loaded with the module (null when it is missing).
HMODULE ScalingLibrary();

// Adds four COM interfaces to the transform base. CTransformFilter does not know them, so a client
// can reach them only through what NonDelegatingQueryInterface answers.
class CVelkPauseFilter final : public CTransformFilter,
                               public IVelkPauseFilter,
                               public IVelkVideoProcess,
                               public ISpecifyPropertyPages,
                               public IVelkFrameRateAdjustment {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  // The constructor is private, so this helper needs friendship to create the object.
  friend CUnknown* velk::CreateFilterInstance<CVelkPauseFilter>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CVelkPauseFilter() override;

  // IVelkPauseFilter
  STDMETHODIMP SetPause(int32_t pause) override;
  // IVelkVideoProcess
  STDMETHODIMP SetVideoProcessInfo(VLQ_VIDEO_PROCESS_INFO* info) override;
  STDMETHODIMP GetVideoProcessInfo(VLQ_VIDEO_PROCESS_INFO* info) override;
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;
  // IVelkFrameRateAdjustment
  STDMETHODIMP SetFrameRate(uint32_t input, uint32_t output) override;
  STDMETHODIMP GetFrameRate(uint32_t* input, uint32_t* output) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  // No Transform override is declared, and the base version just fails with E_UNEXPECTED, so the
  // frame work has to start here.
  HRESULT Receive(IMediaSample* pSample) override;

 private:
  CVelkPauseFilter(LPUNKNOWN outer, HRESULT* phr);
  bool AdjustmentActive() const;
  // Scales and crops the input frame into m_cropped.
  HRESULT ScaleFrame(const BYTE* src, LONG srcBytes);

  // Separate from the base class's filter and receive locks, so holding it does not by itself
  // block streaming.
  CCritSec m_settingsLock;
  VIDEOINFOHEADER m_inputFormat{};
  // Atomic, so one thread can change it while another reads it without a lock.
  std::atomic<int32_t> m_pause{0};
  std::vector<BYTE> m_frozen;
  bool m_haveFrozen = false;

  bool m_haveRecord = false;
  VLQ_VIDEO_PROCESS_INFO m_record{};
  // A raw interface pointer: nothing releases it automatically, so each reference taken must be
  // given back by hand.
  IVelkVideoScalingProcessor* m_processor = nullptr;

  // What this run scales with, fixed at StartStreaming.
  bool m_scaling = false;
  // Kept apart from m_record so that a run can hold on to its own settings.
  VLQ_VIDEO_PROCESS_INFO m_runRecord{};
  uint32_t m_scaledWidth = 0, m_scaledHeight = 0;
  std::vector<BYTE> m_scaled;
  std::vector<BYTE> m_cropped;

  uint32_t m_rateIn = 0, m_rateOut = 0;
  // Per run.
  bool m_runAdjust = false;
  uint32_t m_runRateOut = 0;
  bool m_first = true;
  REFERENCE_TIME m_firstStream = 0;
  // A separate flag is needed because 0 is a valid start time.
  bool m_haveFirstStart = false;
  REFERENCE_TIME m_firstStart = 0;
  // In 100-ns units a second is 10,000,000, so a 32-bit product with this count would overflow
  // from 215 on.
  int64_t m_count = 0;
};

}  // namespace vlqpauseflt
