// Output pins of the 3D push source: YUY2 video, PCM audio or transport
// stream, one media type each, and the allocator sizes of each kind.
#include <algorithm>
#include <cstring>

#include "mmreg.h"
#include "push_source.h"

namespace vlq3dpush {

namespace {

constexpr DWORD kFourccYuy2 = 0x32595559;  // "YUY2"

}  // namespace

HRESULT MakePinMediaType(PinKind kind, const VLQ_VIDEO_SAMPLE_INFO& video, const VLQ_AUDIO_SAMPLE_INFO& audio,
                         CMediaType* pmt) {
  pmt->InitMediaType();
  if (kind == kPinTs) {
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    return S_OK;
  }
  if (kind == kPinAudio) {
    WAVEFORMATEX* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wf) return E_OUTOFMEMORY;
    std::memset(wf, 0, sizeof *wf);
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = WORD(audio.dwChannels);
    wf->nSamplesPerSec = audio.dwSamplingRate;
    wf->wBitsPerSample = WORD(audio.dwBitsPerSample);
    wf->nBlockAlign = WORD(audio.dwChannels * audio.dwBitsPerSample / 8);
    wf->nAvgBytesPerSec = audio.dwSamplingRate * wf->nBlockAlign;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(wf->nBlockAlign);
    return S_OK;
  }
  // Every frame leaves as YUY2, whatever the pixel format says.
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof *vih);
  const LONG w = LONG(video.dwWidth), h = LONG(video.dwHeight);
  vih->rcSource = RECT{0, 0, w, h};
  vih->rcTarget = RECT{0, 0, w, h};
  if (video.dwFramerate) vih->AvgTimePerFrame = (1000000000LL + video.dwFramerate / 2) / video.dwFramerate;
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = 16;
  bih.biCompression = kFourccYuy2;
  bih.biSizeImage = DWORD(uint64_t(video.dwWidth) * video.dwHeight * 2);
  vih->dwBitRate = DWORD(std::min<uint64_t>(uint64_t(bih.biSizeImage) * 8 * video.dwFramerate / 100, 0xFFFFFFFFu));
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_YUY2);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(bih.biSizeImage);
  return S_OK;
}

CPushSourceOutputPin::CPushSourceOutputPin(CPushSourceFlt* filter, HRESULT* phr, LPCWSTR name, PinKind kind)
    : CBaseOutputPin(NAME("3D push source output pin"), filter, filter->FilterLock(), phr, name),
      m_pFlt(filter),
      m_kind(kind) {}

HRESULT CPushSourceOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  switch (m_kind) {
    case kPinVideo:
      if (pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_YUY2) return S_OK;
      break;
    case kPinAudio:
      if (pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM) return S_OK;
      break;
    case kPinTs:
      if (pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_MPEG2_TRANSPORT) return S_OK;
      break;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPushSourceOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return MakePinMediaType(m_kind, m_pFlt->VideoFormat(), m_pFlt->AudioFormat(), pmt);
}

HRESULT CPushSourceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  switch (m_kind) {
    case kPinVideo: {
      // Buffers hold a whole frame, also past 8 MiB (3840 x 2160 YUY2).
      const VLQ_VIDEO_SAMPLE_INFO v = m_pFlt->VideoFormat();
      pProps->cBuffers = 5;
      pProps->cbBuffer = LONG(std::clamp<uint64_t>(uint64_t(v.dwWidth) * v.dwHeight * 2,
                                                   CPushSourceFlt::kVideoBufferSize, 0x7FFFFFFF));
      break;
    }
    case kPinAudio:
      pProps->cBuffers = 10;
      pProps->cbBuffer =
          std::max<LONG>(CPushSourceFlt::kAudioBufferSize, LONG(CPushSourceFlt::AudioSecond(m_pFlt->AudioFormat())));
      break;
    case kPinTs:
      pProps->cBuffers = 10;
      pProps->cbBuffer = CPushSourceFlt::kTsBufferSize;
      break;
  }
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pProps->cBuffers || actual.cbBuffer < pProps->cbBuffer) return E_INVALIDARG;
  m_cbBuffer = actual.cbBuffer;
  return S_OK;
}

HRESULT CPushSourceOutputPin::BreakConnect() {
  m_cbBuffer = 0;
  return CBaseOutputPin::BreakConnect();
}

}  // namespace vlq3dpush
