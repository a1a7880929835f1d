// The software H.264 encoder filter: raw video (YUY2, NV12, P010) in, an
// Annex B elementary stream out, encoded synchronously in Receive by x264
// (encode mode 0) or by the optional hardware encoder library (modes 1 and
// 3). Settings are written to a pending set and taken over into the applied
// set by ValidateAndApply while stopped.
#pragma once

#include <memory>
#include <string>

#include "encoder_settings.h"
#include "hw_path.h"
#include "marker.h"
#include "streams.h"
#include "velk_encoder_config.h"
#include "x264_engine.h"

namespace enclib23 {

class CH264EncoderFilter;

class CVideoInputPin : public CBaseInputPin {
 public:
  CVideoInputPin(CH264EncoderFilter* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // Drains the delayed frames and passes the end downstream.
  STDMETHODIMP EndOfStream() override;

 private:
  CH264EncoderFilter* m_pEncoder;
};

class CVideoOutputPin : public CBaseOutputPin, public IAMVideoCompression {
 public:
  CVideoOutputPin(CH264EncoderFilter* pFilter, CCritSec* pLock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

  // IAMVideoCompression: quality sets a group of keys; the rest is
  // informational or not implemented.
  STDMETHODIMP put_KeyFrameRate(LONG KeyFrameRate) override;
  STDMETHODIMP get_KeyFrameRate(LONG* pKeyFrameRate) override;
  STDMETHODIMP put_PFramesPerKeyFrame(LONG PFramesPerKeyFrame) override;
  STDMETHODIMP get_PFramesPerKeyFrame(LONG* pPFramesPerKeyFrame) override;
  STDMETHODIMP put_Quality(double Quality) override;
  STDMETHODIMP get_Quality(double* pQuality) override;
  STDMETHODIMP put_WindowSize(DWORDLONG WindowSize) override;
  STDMETHODIMP get_WindowSize(DWORDLONG* pWindowSize) override;
  STDMETHODIMP GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                       LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                       LONG* pCapabilities) override;
  STDMETHODIMP OverrideKeyFrame(LONG FrameNumber) override;
  STDMETHODIMP OverrideFrameSize(LONG FrameNumber, LONG Size) override;

  // Room for one encoded picture of a w x h input.
  static LONG BufferSize(int32_t width, int32_t height);

 private:
  CH264EncoderFilter* m_pEncoder;
  double m_quality = 0.0;
};

class CH264EncoderFilter : public CBaseFilter,
                           public IVelkH264EncoderConfig,
                           public ISpecifyPropertyPages,
                           public IHdrSetting {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CH264EncoderFilter>(LPUNKNOWN, HRESULT*);
  ~CH264EncoderFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  // Pause from stopped opens the encoder; Stop delivers what the encoder
  // still holds before the pins go inactive.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IVelkH264EncoderConfig
  STDMETHODIMP SetValue(const GUID* pKey, VARIANT* pValue) override;
  STDMETHODIMP GetValue(const GUID* pKey, VARIANT* pValue) override;
  STDMETHODIMP ReservedSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP ValidateAndApply(INT reserved) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // IHdrSetting
  STDMETHODIMP SetHdrSetting(const HdrSetting* pSetting) override;
  STDMETHODIMP GetHdrSetting(HdrSetting* pSetting) override;

 private:
  friend class CVideoInputPin;
  friend class CVideoOutputPin;
  CH264EncoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

  // From the input pin's SetMediaType: the input format, the aspect and
  // frame rate it implies, and pending = applied.
  void TakeInputType(const CMediaType& mt);
  // Under the receive lock.
  HRESULT EncodeSample(IMediaSample* pSample);
  HRESULT ChangeFormat(const CMediaType& mt);
  HRESULT DrainToEnd();
  HRESULT OpenEncoder();
  void CloseEncoder();
  // Copies one encoded picture into a delivery sample and delivers it.
  HRESULT DeliverPicture(const x264_nal_t* nal, int count, const x264_picture_t& pic, bool markers);

  // The hardware library's callbacks (context: the filter): a delivery
  // buffer for the next encoded picture, and that picture back. They come
  // in pairs, so one sample is current at a time; they take no lock.
  static int32_t HwGetBuffer(void* context, uint8_t** buffer);
  static int32_t HwDeliver(void* context, const uint8_t* data, void* unused, int32_t length, int64_t start,
                           int32_t discontinuity);

  HRESULT SetEncodeMode(INT mode);
  HRESULT ResetEncoder(INT bits);
  EncoderSettings Applied();
  std::u16string ModuleFolder();

  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CCritSec m_csPins;
  // Guards the two settings sets and the 4:2:2 switch.
  CCritSec m_csSettings;

  CVideoInputPin* m_pInput = nullptr;
  CVideoOutputPin* m_pOutput = nullptr;

  InputFormat m_input;
  EncoderSettings m_pending;
  EncoderSettings m_applied;
  INT m_chroma422 = 0;
  HdrSetting m_hdr{};

  bool m_open = false;
  bool m_drain = true;
  INT m_runMode = 1;
  REFERENCE_TIME m_timeBase = 0;
  REFERENCE_TIME m_lastStart = 0;
  int64_t m_frameDuration = 333333;
  bool m_dropFirstSei = false;

  X264Library m_x264;
  std::unique_ptr<X264Encoder> m_encoder;
  HwEncoderPath m_hw;
  // The hardware library's current output sample, and the codec of the
  // running session (which tells IDR pictures apart).
  IMediaSample* m_hwSample = nullptr;
  bool m_hwHevc = false;
  MarkerMaker m_marker;
};

}  // namespace enclib23
