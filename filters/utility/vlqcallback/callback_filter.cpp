/*
 * Shows passing DirectShow samples to a registered callback and lets them go on downstream
 * whatever the callback did. RecordInputType turns the connected type, or one that arrives with a
 * sample, into format records; Transform then picks one callback and gives it the matching record,
 * the data and the start time. Callbacks, context and records are shared under m_callbackLock,
 * while the on/off switch is atomic. The callback runs on the streaming thread with that lock
 * held, so a slow one holds up both the stream and SetCallback.
 */
#include "callback_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "mmreg.h"
#include "vlqcallback.h"

namespace vlqcallback {

namespace {

// The kernel-streaming BDA MPEG-2 transport subtype.
// {F4AEB342-0329-4FDD-A8FD-4AFF4926C978}
DEFINE_GUID(kSubtypeBdaMpeg2Transport, 0xf4aeb342, 0x0329, 0x4fdd, 0xa8, 0xfd, 0x4a, 0xff, 0x49, 0x26, 0xc9, 0x78);

constexpr uint32_t kFourccYuy2 = 0x32595559;  // "YUY2"

}  // namespace

CUnknown* CALLBACK CVelkCallbackFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkCallbackFilter>(outer, phr);
}

// With bModifiesData false the base class accepts read-only buffers and need not copy samples
// because of them.
CVelkCallbackFilter::CVelkCallbackFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Velkora Callback Filter"), outer, CLSID_VelkCallbackFilter, phr,
                          /*bModifiesData=*/false) {
  // The type points into the filter's own buffer, so it must not go to FreeMediaType, which would
  // try to free that memory.
  m_inputType.pbFormat = m_formatCopy;
}

STDMETHODIMP CVelkCallbackFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkCodecControl) return GetInterface(static_cast<IVelkCodecControl*>(this), ppv);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(int32_t) CVelkCallbackFilter::SetParameter(int32_t id, void* record) {
  if (!record || id != VLQ_CALLBACK_PARAM_ENABLE) return VLQ_CALLBACK_E_PARAM;
  const int32_t v = *static_cast<const int32_t*>(record);
  // A value other than 0 or 1 leaves the switch as it was.
  if (v != 0 && v != 1) return VLQ_CALLBACK_E_PARAM;
  m_enable.store(v);
  return 0;
}

STDMETHODIMP_(int32_t) CVelkCallbackFilter::GetParameter(int32_t id, void* record) {
  if (!record || id != VLQ_CALLBACK_PARAM_ENABLE) return VLQ_CALLBACK_E_PARAM;
  *static_cast<int32_t*>(record) = m_enable.load();
  return 0;
}

STDMETHODIMP_(int32_t) CVelkCallbackFilter::SetCallback(int32_t kind, void* callback, void* context) {
  // Waits for a callback in progress on another thread, since Transform holds this lock around the
  // call.
  CAutoLock lock(&m_callbackLock);
  // Cleared before the switch, so a new video, audio or media callback replaces the other two, and
  // a kind with no case leaves these three empty.
  m_videoCallback = nullptr;
  m_audioCallback = nullptr;
  m_mediaCallback = nullptr;
  switch (kind) {
    case VLQ_CALLBACK_TYPE_VIDEO:
    case VLQ_CALLBACK_TYPE_VIDEO2:
      m_videoCallback = reinterpret_cast<VLQ_VIDEO_SAMPLE_CALLBACK>(callback);
      break;
    case VLQ_CALLBACK_TYPE_AUDIO:
    case VLQ_CALLBACK_TYPE_AUDIO2:
      m_audioCallback = reinterpret_cast<VLQ_AUDIO_SAMPLE_CALLBACK>(callback);
      break;
    case VLQ_CALLBACK_TYPE_MEDIA:
      m_mediaCallback = reinterpret_cast<VLQ_MEDIA_SAMPLE_CALLBACK>(callback);
      break;
    case VLQ_CALLBACK_TYPE_MEDIA_TYPE:
      m_mediaTypeCallback = reinterpret_cast<VLQ_MEDIATYPE_SAMPLE_CALLBACK>(callback);
      break;
    default:
      break;
  }
  m_context = context;
  return 0;
}

// Transform calls this with the lock already held, which works because a critical section may be
// entered again by the thread that owns it.
void CVelkCallbackFilter::RecordInputType(const CMediaType& mt) {
  CAutoLock lock(&m_callbackLock);
  // A format block longer than the copy is cut to it.
  const ULONG cb = std::min<ULONG>(mt.cbFormat, kFormatCopySize);
  // Clearing first keeps the tail of an earlier, longer format from showing behind a shorter one.
  std::memset(m_formatCopy, 0, sizeof m_formatCopy);
  if (cb && mt.pbFormat) std::memcpy(m_formatCopy, mt.pbFormat, cb);
  m_inputType.majortype = mt.majortype;
  m_inputType.subtype = mt.subtype;
  m_inputType.bFixedSizeSamples = mt.bFixedSizeSamples;
  m_inputType.bTemporalCompression = mt.bTemporalCompression;
  m_inputType.lSampleSize = mt.lSampleSize;
  m_inputType.formattype = mt.formattype;
  // No reference is taken on the source type's object, so its pointer is not kept.
  m_inputType.pUnk = nullptr;
  m_inputType.cbFormat = mt.pbFormat ? cb : 0;
  m_inputType.pbFormat = m_formatCopy;

  // Reset first, so a type that matches no branch below is reported as other, without a format
  // pointer.
  m_mediaFormat = VLQ_CALLBACK_MEDIA_FORMAT{VLQ_STREAM_KIND_OTHER, nullptr};
  if (mt.majortype == MEDIATYPE_Stream) {
    if (mt.subtype == MEDIASUBTYPE_MPEG2_TRANSPORT || mt.subtype == kSubtypeBdaMpeg2Transport)
      m_mediaFormat.dwStreamKind = VLQ_STREAM_KIND_MPEG2_TS;
  } else if (mt.majortype == MEDIATYPE_Video) {
    // The header is read from the copy, and only when cb covers the whole structure. MPEG-1 and
    // MPEG-2 format blocks begin with VIDEOINFOHEADER and VIDEOINFOHEADER2, so the same casts
    // serve them.
    const BITMAPINFOHEADER* bih = nullptr;
    if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) &&
        cb >= sizeof(VIDEOINFOHEADER))
      bih = &reinterpret_cast<const VIDEOINFOHEADER*>(m_formatCopy)->bmiHeader;
    else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
             cb >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(m_formatCopy)->bmiHeader;
    if (bih) m_videoFormat = VLQ_CALLBACK_VIDEO_FORMAT{bih->biWidth, bih->biHeight, 0, 0};
    if (mt.subtype == MEDIASUBTYPE_H264) {
      m_mediaFormat.dwStreamKind = VLQ_STREAM_KIND_H264;
    } else if (mt.subtype == MEDIASUBTYPE_HEVC) {
      m_mediaFormat.dwStreamKind = VLQ_STREAM_KIND_HEVC;
    } else if (mt.subtype == MEDIASUBTYPE_YUY2) {
      m_videoFormat.dwPixelFormat = kFourccYuy2;
      // YUY2 takes two bytes per pixel: a width of 1920 gives a stride of 3840.
      m_videoFormat.dwStride = 2 * m_videoFormat.dwWidth;
      // The record points at the member itself, so it is valid only as long as the filter lives
      // and follows later changes.
      m_mediaFormat = VLQ_CALLBACK_MEDIA_FORMAT{VLQ_STREAM_KIND_YUY2, &m_videoFormat};
    }
  } else if (mt.majortype == MEDIATYPE_Audio) {
    // PCMWAVEFORMAT lacks the trailing cbSize of WAVEFORMATEX, so a 16-byte PCM block passes this
    // test; cbSize must not be relied on here.
    if (mt.formattype == FORMAT_WaveFormatEx && cb >= sizeof(PCMWAVEFORMAT)) {
      const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(m_formatCopy);
      m_audioFormat = VLQ_CALLBACK_AUDIO_FORMAT{wf->nChannels, wf->wBitsPerSample, int32_t(wf->nSamplesPerSec)};
    }
    if (mt.subtype == MEDIASUBTYPE_PCM) {
      m_mediaFormat = VLQ_CALLBACK_MEDIA_FORMAT{VLQ_STREAM_KIND_PCM, &m_audioFormat};
    } else if (mt.subtype == MEDIASUBTYPE_MPEG1Audio || mt.subtype == MEDIASUBTYPE_MPEG1AudioPayload ||
               mt.subtype == MEDIASUBTYPE_MPEG2_AUDIO) {
      m_mediaFormat = VLQ_CALLBACK_MEDIA_FORMAT{VLQ_STREAM_KIND_MPEG_AUDIO, &m_audioFormat};
    } else if (mt.subtype == MEDIASUBTYPE_RAW_AAC1) {
      m_mediaFormat.dwStreamKind = VLQ_STREAM_KIND_AAC;
    }
  }
}

// Every type is accepted. A type only examined (a proposal, a query that
// the other side then refuses) is not recorded: the callbacks are told the
// connected type, or the type a sample brings in band.
HRESULT CVelkCallbackFilter::CheckInputType(const CMediaType*) { return S_OK; }

HRESULT CVelkCallbackFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_INPUT && pmt) RecordInputType(*pmt);
  return CTransInPlaceFilter::SetMediaType(direction, pmt);
}

HRESULT CVelkCallbackFilter::Transform(IMediaSample* pSample) {
  CAutoLock lock(&m_callbackLock);
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // A type change is recorded ahead of the tests below, so the records keep up while the callback
  // is switched off.
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType)
    RecordInputType(CMediaType(*props->pMediaType));
  if (!m_enable.load()) return S_OK;
  if (!m_mediaCallback && !m_videoCallback && !m_audioCallback && !m_mediaTypeCallback) return S_OK;
  BYTE* data = nullptr;
  // Without data the callback is skipped but the result stays S_OK, as the base class would drop
  // the sample on S_FALSE.
  if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
  const int32_t length = int32_t(pSample->GetActualDataLength());
  const int64_t time = props->tStart;
  // At most one callback sees a sample. The media callback goes first and the media type callback
  // is used only when the other three are empty.
  if (m_mediaCallback) {
    m_mediaCallback(m_mediaFormat, data, length, time, m_context);
  } else if (m_videoCallback) {
    m_videoCallback(m_videoFormat, data, length, time, m_context);
  } else if (m_audioCallback) {
    m_audioCallback(m_audioFormat, data, length, time, m_context);
  } else {
    m_mediaTypeCallback(m_inputType, data, length, time, m_context);
  }
  return S_OK;
}

}  // namespace vlqcallback
