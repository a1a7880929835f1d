/*
 * Builds the media type for a pin from its kind and the pushed formats. The transport stream needs
 * only its two type GUIDs, while audio and video also fill a format block, zeroed first so that
 * fields not set here read 0. That block belongs to the caller's CMediaType, so nothing is freed
 * here. When it cannot be allocated, the type is left without its GUIDs.
 */
#include "velk_push_media_types.h"

#include <algorithm>
#include <cstring>

#include "mmreg.h"

namespace velk::pushsrc {

namespace {

constexpr DWORD kFourccYuy2 = 0x32595559;  // "YUY2"
constexpr DWORD kFourccP010 = 0x30313050;  // "P010"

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
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes per frame, and 48000 Hz then gives 192000 bytes
    // per second.
    wf->nBlockAlign = WORD(audio.dwChannels * audio.dwBitsPerSample / 8);
    wf->nAvgBytesPerSec = audio.dwSamplingRate * wf->nBlockAlign;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(wf->nBlockAlign);
    return S_OK;
  }
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof *vih);
  const LONG w = LONG(video.dwWidth), h = LONG(video.dwHeight);
  vih->rcSource = RECT{0, 0, w, h};
  vih->rcTarget = RECT{0, 0, w, h};
  // The rate is in hundredths of a frame per second and the result in 100 ns units. Adding half
  // the divisor rounds to nearest: 6000 gives 166667. A rate of 0 would divide by zero, so the
  // field stays 0.
  if (video.dwFramerate) vih->AvgTimePerFrame = (1000000000LL + video.dwFramerate / 2) / video.dwFramerate;
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  const GUID* subtype = &MEDIASUBTYPE_YUY2;
  const uint64_t pixels = uint64_t(video.dwWidth) * video.dwHeight;
  switch (video.dwPixelFormat) {
    case VLQ_PUSH_PIXEL_RGB24:
      subtype = &MEDIASUBTYPE_RGB24;
      bih.biBitCount = 24;
      bih.biCompression = BI_RGB;
      bih.biSizeImage = DWORD(pixels * 3);
      break;
    case VLQ_PUSH_PIXEL_P010:
      subtype = &MEDIASUBTYPE_P010;
      // P010 keeps 16 bits per sample with chroma at quarter resolution, on average 1.5 samples or
      // 24 bits per pixel.
      bih.biBitCount = 24;
      bih.biCompression = kFourccP010;
      bih.biSizeImage = DWORD(pixels * 3);
      break;
    default:
      bih.biBitCount = 16;
      bih.biCompression = kFourccYuy2;
      bih.biSizeImage = DWORD(pixels * 2);
      break;
  }
  // Computed in 64 bits and capped at the field's maximum: 640x480 YUY2 at 3000 gives 614400 * 8 *
  // 3000 / 100 = 147456000.
  vih->dwBitRate = DWORD(std::min<uint64_t>(uint64_t(bih.biSizeImage) * 8 * video.dwFramerate / 100, 0xFFFFFFFFu));
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(bih.biSizeImage);
  return S_OK;
}

}  // namespace velk::pushsrc
