/*
 * Turns a Windows Media profile into stream descriptions checked against what the writer accepts.
 * ReadProfileStreams walks the profile and calls ReadStreamDesc for each stream, which copies the
 * names and the media type and then lets DescribeVideo or DescribeAudio classify the format. The
 * media type has to be copied first, because both describers read the headers inside that copy.
 * Results are built in locals and moved out at the end, so a failure leaves the caller's output as
 * it was.
 */
#include "asf_profile.h"

#include <algorithm>
#include <memory>
#include <new>

#include "mmreg.h"
#include "velk_comptr.h"

namespace velkasfwriter {

namespace {

// FOURCC media subtypes share the tail {xxxxxxxx-0000-0010-8000-00AA00389B71}.
bool IsFourccGuid(const GUID& g, DWORD fourcc) {
  // Any subtype of the family serves as the base, since the subtypes differ only in Data1.
  GUID base = MEDIASUBTYPE_YUY2;
  base.Data1 = fourcc;
  return g == base;
}

bool IsRawVideoSubtype(const GUID& g) {
  static const GUID* const kRaw[] = {&MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB24,
                                     &MEDIASUBTYPE_RGB32,  &MEDIASUBTYPE_I420,   &MEDIASUBTYPE_IYUV,
                                     &MEDIASUBTYPE_YV12,   &MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY,
                                     &MEDIASUBTYPE_YVYU};
  for (const GUID* r : kRaw)
    if (g == *r) return true;
  return false;
}

// A string through the two-call length contract of the stream
// configuration (a null buffer gives the length with the terminator).
template <class Getter>
HRESULT ReadString(Getter get, std::u16string* out) {
  // Cleared before the first call, so a failure or a zero length leaves an empty string rather
  // than old text.
  out->clear();
  WORD len = 0;
  HRESULT hr = get(nullptr, &len);
  if (FAILED(hr)) return hr;
  if (len == 0) return S_OK;
  std::u16string buf(len, u'\0');
  hr = get(buf.data(), &len);
  if (FAILED(hr)) return hr;
  // The length counts the terminator: "abc" arrives as 4 units and is cut back to 3 here.
  size_t n = 0;
  while (n < buf.size() && buf[n]) ++n;
  out->assign(buf.data(), n);
  return S_OK;
}

// Asks for the size, reads record and format into one block, then deep-copies both into `mt`, so
// the block can go when the function returns.
HRESULT ReadMediaType(IWMMediaProps* props, CMediaType* mt) {
  DWORD cb = 0;
  HRESULT hr = props->GetMediaType(nullptr, &cb);
  if (FAILED(hr)) return hr;
  if (cb < sizeof(WM_MEDIA_TYPE)) return NS_E_INVALID_INPUT_FORMAT;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[cb]());
  if (!block) return E_OUTOFMEMORY;
  WM_MEDIA_TYPE* wmt = reinterpret_cast<WM_MEDIA_TYPE*>(block.get());
  hr = props->GetMediaType(wmt, &cb);
  if (FAILED(hr)) return hr;
  // The format lies in the same block, behind the record.
  if (wmt->cbFormat && !wmt->pbFormat) return NS_E_INVALID_INPUT_FORMAT;
  if (wmt->pbFormat) {
    // pbFormat was filled in by the callee, so it must point behind the record and leave room for
    // cbFormat bytes. With 100 bytes behind the record and pbFormat 20 bytes into them, at most 80
    // are accepted.
    const BYTE* begin = block.get() + sizeof(WM_MEDIA_TYPE);
    const BYTE* end = block.get() + cb;
    if (wmt->pbFormat < begin || wmt->pbFormat > end || wmt->cbFormat > DWORD(end - wmt->pbFormat))
      return NS_E_INVALID_INPUT_FORMAT;
  }
  AM_MEDIA_TYPE copy = *wmt;
  copy.pUnk = nullptr;
  *mt = copy;
  // The assignment reports no error of its own; a failed format allocation shows up as a length
  // that differs.
  if (wmt->cbFormat && mt->FormatLength() != wmt->cbFormat) return E_OUTOFMEMORY;
  return S_OK;
}

// A 32-bit (or boolean) property of the stream's vault; false when absent.
bool VaultDword(IWMPropertyVault* vault, const WCHAR* name, DWORD* value) {
  // The first call passes no buffer and fetches type and size. The value is read only when it is
  // exactly four bytes, and `value` stays untouched whenever the result is false.
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  DWORD size = 0;
  if (FAILED(vault->GetPropertyByName(name, &type, nullptr, &size)) || size != sizeof(DWORD)) return false;
  if (type != WMT_TYPE_DWORD && type != WMT_TYPE_BOOL) return false;
  DWORD v = 0;
  if (FAILED(vault->GetPropertyByName(name, &type, reinterpret_cast<BYTE*>(&v), &size))) return false;
  *value = v;
  return true;
}

// Needs d->mt filled in already: `vih` and `sub` point into it.
HRESULT DescribeVideo(IWMStreamConfig* pConfig, StreamDesc* d) {
  const VIDEOINFOHEADER* vih = VideoHeader(d->mt);
  if (!vih) return NS_E_INVALID_INPUT_FORMAT;
  const GUID& sub = *d->mt.Subtype();
  // WMV3 has no open encoder: coded and labelled as WMV2.
  if (IsFourccGuid(sub, MAKEFOURCC('W', 'M', 'V', '1')) || IsFourccGuid(sub, MAKEFOURCC('W', 'M', 'V', '2')) ||
      IsFourccGuid(sub, MAKEFOURCC('W', 'M', 'V', '3')))
    d->kind = StreamKind::CodecVideo;
  else if (IsRawVideoSubtype(sub))
    d->kind = StreamKind::RawVideo;
  else
    return NS_E_INVALID_INPUT_FORMAT;
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  d->width = bih.biWidth;
  d->height = bih.biHeight;
  d->bitCount = bih.biBitCount;
  d->compression = bih.biCompression;
  d->frameTime = vih->AvgTimePerFrame;
  // Widened before the sign is turned, because the most negative LONG has no positive LONG. The
  // sign itself stays in d->height for top-down pictures.
  const LONGLONG h = d->height < 0 ? -LONGLONG(d->height) : d->height;
  if (d->width <= 0 || h <= 0 || d->width > 16384 || h > 16384) return NS_E_INVALID_INPUT_FORMAT;
  // The OR has its low bit set when either side is odd: 321x240 gives 497 and is refused.
  if (d->kind == StreamKind::CodecVideo && ((d->width | h) & 1)) return NS_E_INVALID_INPUT_FORMAT;
  if (d->kind == StreamKind::RawVideo) {
    // A row must fill whole bytes. At 12 bits per pixel, width 320 gives 3840 bits and passes,
    // while 321 gives 3852 and fails.
    if (d->bitCount == 0 || (ULONGLONG(d->width) * d->bitCount) % 8) return NS_E_INVALID_INPUT_FORMAT;
    // RGB rows are padded to 4 bytes, as in a bitmap.
    const bool rgb = d->compression == BI_RGB || d->compression == BI_BITFIELDS;
    const ULONGLONG row = rgb ? (ULONGLONG(d->width) * d->bitCount + 31) / 32 * 4 : ULONGLONG(d->width) * d->bitCount / 8;
    // Keeps the image size within a signed 32-bit value. At 24 bits an RGB row of 10 pixels counts
    // 32 bytes, not 30.
    if (row * ULONGLONG(h) > 0x7fffffffull) return NS_E_INVALID_INPUT_FORMAT;
    d->imageSize = DWORD(row * ULONGLONG(h));
  }
  CComPtr<IWMVideoMediaProps> vprops;
  // An optional interface: without it key spacing and quality keep their zero defaults.
  if (SUCCEEDED(pConfig->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&vprops)))) {
    LONGLONG spacing = 0;
    if (SUCCEEDED(vprops->GetMaxKeyFrameSpacing(&spacing))) d->keySpacing = spacing;
    DWORD quality = 0;
    if (SUCCEEDED(vprops->GetQuality(&quality))) d->quality = quality;
  }
  CComPtr<IWMPropertyVault> vault;
  if (d->kind == StreamKind::CodecVideo &&
      SUCCEEDED(pConfig->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault)))) {
    DWORD vbr = 0, value = 0;
    if (VaultDword(vault, g_wszVBREnabled, &vbr) && vbr) {
      // Zero in vbrQuality means "not coded that way", so a quality of 0 is raised to 1; 150 is
      // lowered to 100.
      if (VaultDword(vault, g_wszVBRQuality, &value)) d->vbrQuality = value ? std::min<DWORD>(value, 100) : 1;
      if (VaultDword(vault, g_wszVBRBitrateMax, &value)) d->peakBitrate = value;
      if (VaultDword(vault, g_wszVBRBufferWindowMax, &value)) d->peakWindow = value;
    }
  }
  return S_OK;
}

HRESULT DescribeAudio(StreamDesc* d) {
  const WAVEFORMATEX* wfx = WaveHeader(d->mt);
  if (!wfx) return NS_E_INVALID_INPUT_FORMAT;
  d->formatTag = wfx->wFormatTag;
  d->channels = wfx->nChannels;
  d->sampleRate = wfx->nSamplesPerSec;
  d->avgBytesPerSec = wfx->nAvgBytesPerSec;
  d->blockAlign = wfx->nBlockAlign;
  d->bitsPerSample = wfx->wBitsPerSample;
  if (d->channels == 0 || d->channels > 8 || d->sampleRate == 0 || d->sampleRate > 384000)
    return NS_E_INVALID_INPUT_FORMAT;
  // The two Windows Media audio tags are limited to stereo and 48 kHz, and need a byte rate.
  if (d->formatTag == WAVE_FORMAT_MSAUDIO1 || d->formatTag == WAVE_FORMAT_WMAUDIO2) {
    if (d->channels > 2 || d->sampleRate > 48000 || d->avgBytesPerSec == 0) return NS_E_INVALID_INPUT_FORMAT;
    d->kind = StreamKind::CodecAudio;
    return S_OK;
  }
  // PCM must have a block align that agrees with its other fields: 16-bit stereo needs 2 * 16 / 8
  // = 4.
  if (d->formatTag == WAVE_FORMAT_PCM && (d->bitsPerSample == 8 || d->bitsPerSample == 16) &&
      d->blockAlign == d->channels * d->bitsPerSample / 8) {
    d->kind = StreamKind::Pcm;
    return S_OK;
  }
  return NS_E_INVALID_INPUT_FORMAT;
}

}  // namespace

// The result points into mt's format block, so it is good only while `mt` keeps that block.
const VIDEOINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

// The shorter PCMWAVEFORMAT is accepted too, and it ends before cbSize. Check mt.cbFormat before
// reading cbSize through this pointer.
const WAVEFORMATEX* WaveHeader(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(PCMWAVEFORMAT) || !mt.pbFormat) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

HRESULT ReadStreamDesc(IWMStreamConfig* pConfig, StreamDesc* pDesc) {
  if (!pConfig || !pDesc) return E_POINTER;
  StreamDesc d;
  HRESULT hr = pConfig->GetStreamNumber(&d.number);
  if (FAILED(hr)) return hr;
  hr = ReadString([&](WCHAR* b, WORD* n) { return pConfig->GetStreamName(b, n); }, &d.name);
  if (FAILED(hr)) return hr;
  hr = ReadString([&](WCHAR* b, WORD* n) { return pConfig->GetConnectionName(b, n); }, &d.connection);
  if (FAILED(hr)) return hr;
  // Bit rate, buffer window and language are optional: a failure leaves zero or an empty string,
  // where a failed name or media type ends the read.
  if (FAILED(pConfig->GetBitrate(&d.bitrate))) d.bitrate = 0;
  if (FAILED(pConfig->GetBufferWindow(&d.bufferWindow))) d.bufferWindow = 0;
  CComPtr<IWMStreamConfig3> config3;
  if (SUCCEEDED(pConfig->QueryInterface(IID_IWMStreamConfig3, reinterpret_cast<void**>(&config3)))) {
    hr = ReadString([&](WCHAR* b, WORD* n) { return config3->GetLanguage(b, n); }, &d.language);
    if (FAILED(hr)) d.language.clear();
  }
  CComPtr<IWMMediaProps> props;
  hr = pConfig->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
  if (FAILED(hr)) return hr;
  hr = ReadMediaType(props, &d.mt);
  if (FAILED(hr)) return hr;
  if (*d.mt.Type() == MEDIATYPE_Video)
    hr = DescribeVideo(pConfig, &d);
  else if (*d.mt.Type() == MEDIATYPE_Audio)
    hr = DescribeAudio(&d);
  else
    hr = NS_E_INVALID_INPUT_FORMAT;
  if (FAILED(hr)) return hr;
  *pDesc = std::move(d);
  return S_OK;
}

HRESULT ReadProfileStreams(IWMProfile* pProfile, std::vector<StreamDesc>* pStreams) {
  if (!pProfile || !pStreams) return E_POINTER;
  DWORD count = 0;
  HRESULT hr = pProfile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return NS_E_NO_STREAM;
  // ASF stream numbers run from 1 to 127, so a longer profile could not give each stream its own.
  if (count > 127) return NS_E_INVALID_PROFILE_CONTENTS;
  std::vector<StreamDesc> streams;
  // `i` is the position in the profile; the stream number comes from the configuration and need
  // not match it.
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IWMStreamConfig> config;
    hr = pProfile->GetStream(i, &config);
    if (FAILED(hr)) return hr;
    if (!config) return E_UNEXPECTED;
    StreamDesc d;
    hr = ReadStreamDesc(config, &d);
    if (FAILED(hr)) return hr;
    if (d.number == 0 || d.number > 127) return NS_E_INVALID_STREAM;
    for (const StreamDesc& other : streams)
      if (other.number == d.number) return NS_E_DUPLICATE_STREAM_NUMBER;
    streams.push_back(std::move(d));
  }
  *pStreams = std::move(streams);
  return S_OK;
}

}  // namespace velkasfwriter
