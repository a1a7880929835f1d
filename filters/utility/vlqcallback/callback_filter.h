// CVelkCallbackFilter: passes every sample through unchanged and hands it,
// with its format and start time, to one registered callback.
#pragma once

#include <atomic>

#include "streams.h"
#include "velk_codec_control.h"

namespace vlqcallback {

class CVelkCallbackFilter final : public CTransInPlaceFilter, public IVelkCodecControl {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVelkCallbackFilter>(LPUNKNOWN, HRESULT*);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkCodecControl
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t kind, void* callback, void* context) override;

  // CTransInPlaceFilter
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT Transform(IMediaSample* pSample) override;

  static constexpr ULONG kFormatCopySize = 4096;

 private:
  CVelkCallbackFilter(LPUNKNOWN outer, HRESULT* phr);
  // Takes what the callbacks will be told from the input type.
  void RecordInputType(const CMediaType& mt);

  CCritSec m_callbackLock;
  std::atomic<int32_t> m_enable{1};
  VLQ_CALLBACK_VIDEO_FORMAT m_videoFormat{};
  VLQ_CALLBACK_AUDIO_FORMAT m_audioFormat{};
  VLQ_VIDEO_SAMPLE_CALLBACK m_videoCallback = nullptr;
  VLQ_AUDIO_SAMPLE_CALLBACK m_audioCallback = nullptr;
  VLQ_MEDIA_SAMPLE_CALLBACK m_mediaCallback = nullptr;
  VLQ_MEDIATYPE_SAMPLE_CALLBACK m_mediaTypeCallback = nullptr;
  void* m_context = nullptr;
  VLQ_CALLBACK_MEDIA_FORMAT m_mediaFormat{};
  AM_MEDIA_TYPE m_inputType{};
  BYTE m_formatCopy[kFormatCopySize] = {};
};

}  // namespace vlqcallback
