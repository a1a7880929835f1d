/*
 * Presents the velkasfwriter encoder as two DirectX Media Objects, one for video and one for
 * audio. CEncoderDmo carries the streaming protocol and leaves to its subclasses which types are
 * accepted and offered, how large buffers must be and how the stream is described. A caller sets
 * the input type, then the output type, then alternates ProcessInput with ProcessOutput until
 * m_pending is empty. The encoder opens on the first input or GetPrivateData call, and closes on a
 * type change or Flush. m_lock guards the types, queue, properties and encoder.
 */
#include "encoder_dmo.h"

#include <algorithm>
#include <cstring>

#include "dvdmedia.h"
#include "mmreg.h"
#include "oleauto.h"
#include "wmsdk.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace velkwmdmo {

namespace {

using velkasfwriter::StreamDesc;
using velkasfwriter::StreamKind;

// Subtypes made from a four-character code share every field of MEDIASUBTYPE_PCM except Data1, so
// that identifier serves as the template.
GUID FourccGuid(DWORD fourcc) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fourcc;
  return g;
}

const DWORD kWmv3 = MAKEFOURCC('W', 'M', 'V', '3');
const DWORD kWmv2 = MAKEFOURCC('W', 'M', 'V', '2');
// Qualities the audio encoder offers under "_VBRENABLED".
const DWORD kQualities[] = {10, 25, 50, 75, 90, 98};
// Marks a byte rate as being a quality, which sits in the low byte. Quality 90 (0x5A) is stored as
// 0x7FFFFF5A, and CAudioEncoderDmo::Describe takes it apart again.
constexpr DWORD kQualityMark = 0x7FFFFF00;

// Null unless the type carries a full VIDEOINFOHEADER. Code that uses the result for m_in or m_out
// without a null test relies on InputAccepted or OutputAccepted having passed that type.
const VIDEOINFOHEADER* Vih(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat
             ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)
             : nullptr;
}

// 18 bytes is a WAVEFORMATEX including its cbSize field, so a 16-byte PCMWAVEFORMAT block is
// refused.
const WAVEFORMATEX* Wave(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= 18 && mt.pbFormat
             ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)
             : nullptr;
}

HRESULT GiveType(const CMediaType& mt, DMO_MEDIA_TYPE* pmt) {
  if (!pmt) return S_OK;  // the caller asks whether it exists
  return MoCopyMediaType(pmt, &mt);
}

}  // namespace

CEncoderDmo::CEncoderDmo(LPCTSTR name, LPUNKNOWN outer) : CUnknown(name, outer) {}

CEncoderDmo::~CEncoderDmo() {
  // The values are copies made by Write and owned by the map; a BSTR among them is freed here.
  for (auto& [name, value] : m_props) VariantClear(&value);
}

STDMETHODIMP CEncoderDmo::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaObject) return GetInterface(static_cast<IMediaObject*>(this), ppv);
  if (riid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag*>(this), ppv);
  if (riid == IID_IWMCodecPrivateData) return GetInterface(static_cast<IWMCodecPrivateData*>(this), ppv);
  if (riid == IID_IWMCodecStrings) return GetInterface(static_cast<IWMCodecStrings*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEncoderDmo::GetStreamCount(DWORD* in, DWORD* out) {
  if (!in || !out) return E_POINTER;
  *in = *out = 1;
  return S_OK;
}

STDMETHODIMP CEncoderDmo::GetInputStreamInfo(DWORD index, DWORD* flags) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  if (!flags) return E_POINTER;
  *flags = DMO_INPUT_STREAMF_WHOLE_SAMPLES;
  return S_OK;
}

STDMETHODIMP CEncoderDmo::GetOutputStreamInfo(DWORD index, DWORD* flags) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  if (!flags) return E_POINTER;
  *flags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES;
  return S_OK;
}

// No input types are listed. A caller proposes one through SetInputType, which tests it with
// InputAccepted.
STDMETHODIMP CEncoderDmo::GetInputType(DWORD index, DWORD, DMO_MEDIA_TYPE*) {
  return index ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;
}

STDMETHODIMP CEncoderDmo::GetOutputType(DWORD index, DWORD type, DMO_MEDIA_TYPE* pmt) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  CMediaType mt;
  HRESULT hr = OutputType(type, &mt);
  return FAILED(hr) ? hr : GiveType(mt, pmt);
}

STDMETHODIMP CEncoderDmo::SetInputType(DWORD index, const DMO_MEDIA_TYPE* pmt, DWORD flags) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  // Handled before the null test, because a caller that clears the type need not pass one.
  if (flags & DMO_SET_TYPEF_CLEAR) {
    m_hasIn = false;
    m_encoder.Close();
    m_pending.clear();
    return S_OK;
  }
  if (!pmt) return E_POINTER;
  if (!InputAccepted(*pmt)) return DMO_E_TYPE_NOT_ACCEPTED;
  // A test must leave the current type, the encoder and the queue as they are.
  if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
  m_in = *pmt;
  m_hasIn = true;
  // The encoder was opened for the previous type. Closing it makes OpenEncoder build a new one,
  // and packets still queued belong to the old stream.
  m_encoder.Close();
  m_pending.clear();
  return S_OK;
}

STDMETHODIMP CEncoderDmo::SetOutputType(DWORD index, const DMO_MEDIA_TYPE* pmt, DWORD flags) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  if (flags & DMO_SET_TYPEF_CLEAR) {
    m_hasOut = false;
    m_encoder.Close();
    m_pending.clear();
    return S_OK;
  }
  if (!pmt) return E_POINTER;
  // An output type is judged against the input type, so the input has to be set first.
  if (!m_hasIn) return DMO_E_TYPE_NOT_SET;
  if (!OutputAccepted(m_in, *pmt)) return DMO_E_TYPE_NOT_ACCEPTED;
  if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
  m_out = *pmt;
  m_hasOut = true;
  m_encoder.Close();
  m_pending.clear();
  return S_OK;
}

STDMETHODIMP CEncoderDmo::GetInputCurrentType(DWORD index, DMO_MEDIA_TYPE* pmt) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  if (!m_hasIn) return DMO_E_TYPE_NOT_SET;
  return pmt ? MoCopyMediaType(pmt, &m_in) : E_POINTER;
}

STDMETHODIMP CEncoderDmo::GetOutputCurrentType(DWORD index, DMO_MEDIA_TYPE* pmt) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  if (!m_hasOut) return DMO_E_TYPE_NOT_SET;
  return pmt ? MoCopyMediaType(pmt, &m_out) : E_POINTER;
}

STDMETHODIMP CEncoderDmo::GetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  if (!size || !lookahead || !alignment) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_hasIn || !m_hasOut) return DMO_E_TYPE_NOT_SET;
  DWORD out = 0;
  // Sizes fills both values; the one for the output is not needed here.
  Sizes(size, &out);
  *lookahead = 0;
  *alignment = 1;
  return S_OK;
}

STDMETHODIMP CEncoderDmo::GetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  if (!size || !alignment) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_hasIn || !m_hasOut) return DMO_E_TYPE_NOT_SET;
  DWORD in = 0;
  Sizes(&in, size);
  *alignment = 1;
  return S_OK;
}

STDMETHODIMP CEncoderDmo::Flush() {
  CAutoLock lock(&m_lock);
  m_pending.clear();
  m_encoder.Close();  // opened again by the next input
  return S_OK;
}

STDMETHODIMP CEncoderDmo::Discontinuity(DWORD index) { return index ? DMO_E_INVALIDSTREAMINDEX : S_OK; }

// Input is accepted only while no packet waits, the same test ProcessInput makes. The caller
// therefore drains ProcessOutput before it sends more.
STDMETHODIMP CEncoderDmo::GetInputStatus(DWORD index, DWORD* flags) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  if (!flags) return E_POINTER;
  CAutoLock lock(&m_lock);
  *flags = m_pending.empty() ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
  return S_OK;
}

// Opens the encoder when first needed and keeps it open. Callers hold m_lock and have checked that
// both types are set, which Describe relies on. The video properties are read there too, so a
// value written while the encoder is open counts from the next opening.
HRESULT CEncoderDmo::OpenEncoder() {
  if (m_encoder.IsOpen()) return S_OK;
  StreamDesc desc;
  Describe(&desc);
  return m_encoder.Open(desc, m_in);
}

STDMETHODIMP CEncoderDmo::ProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME start,
                                       REFERENCE_TIME) {
  if (index) return DMO_E_INVALIDSTREAMINDEX;
  if (!buffer) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_hasIn || !m_hasOut) return DMO_E_TYPE_NOT_SET;
  if (!m_pending.empty()) return DMO_E_NOTACCEPTING;
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  // An empty buffer is not an error: S_FALSE says there is no output to fetch, and the encoder is
  // not opened for it.
  if (!data || length == 0) return S_FALSE;
  if (FAILED(hr = OpenEncoder())) return hr;
  // The length is capped at the largest LONG, and start counts only when the caller set the time
  // flag. Packets arrive through the callback and queue in m_pending; an input that yields none
  // ends in S_FALSE below.
  hr = m_encoder.Write(data, LONG(std::min<DWORD>(length, 0x7FFFFFFF)), (flags & DMO_INPUT_DATA_BUFFERF_TIME) != 0,
                       start, [this](velkasfwriter::EncodedPacket&& p) {
                         m_pending.push_back(std::move(p));
                         return S_OK;
                       });
  if (FAILED(hr)) return hr;
  return m_pending.empty() ? S_FALSE : S_OK;
}

// Gives out at most one packet per call. S_FALSE means nothing was written, and the INCOMPLETE
// flag asks the caller to call again: with three packets queued and enough room, the first two
// calls set it and the third does not.
STDMETHODIMP CEncoderDmo::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (count != 1) return E_INVALIDARG;
  if (!buffers || !status) return E_POINTER;
  *status = 0;
  CAutoLock lock(&m_lock);
  DMO_OUTPUT_DATA_BUFFER& out = buffers[0];
  out.dwStatus = 0;
  if (m_pending.empty()) return S_FALSE;
  if (!out.pBuffer) return E_POINTER;
  BYTE* data = nullptr;
  DWORD length = 0, max = 0;
  HRESULT hr = out.pBuffer->GetBufferAndLength(&data, &length);
  if (SUCCEEDED(hr)) hr = out.pBuffer->GetMaxLength(&max);
  if (FAILED(hr)) return hr;
  // Room is what remains after the bytes already in the buffer. With max 100 and length 60, a
  // 50-byte packet exceeds the 40 left and stays queued, while an empty buffer of 100 takes it.
  // The min keeps the subtraction from wrapping when length is above max.
  velkasfwriter::EncodedPacket& p = m_pending.front();
  // Each call appends one packet after what the buffer holds.
  if (p.data.size() > max - std::min(length, max)) {
    if (length > 0) {  // full: the caller empties it and asks again
      out.dwStatus = DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
      return S_FALSE;
    }
    // Left in the queue it would block the object, since ProcessInput refuses data while a packet
    // waits.
    m_pending.pop_front();  // a packet over the whole buffer cannot be given out
    return E_INVALIDARG;
  }
  memcpy(data + length, p.data.data(), p.data.size());
  out.pBuffer->SetLength(length + DWORD(p.data.size()));
  out.rtTimestamp = p.time;
  out.rtTimelength = p.duration;
  out.dwStatus = DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
  if (p.key) out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
  // p refers into the queue, so its time, duration and key flag have to be read before this.
  m_pending.pop_front();
  if (!m_pending.empty()) out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
  return S_OK;
}

STDMETHODIMP CEncoderDmo::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (!name || !value) return E_POINTER;
  CAutoLock lock(&m_lock);
  auto it = m_props.find(name);
  if (it == m_props.end()) return E_INVALIDARG;
  return VariantCopy(value, &it->second);
}

STDMETHODIMP CEncoderDmo::Write(LPCOLESTR name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  // The numeric types are those IntProperty converts; strings are kept for Read.
  if (value->vt != VT_BOOL && value->vt != VT_I4 && value->vt != VT_UI4 && value->vt != VT_BSTR) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopy(&copy, value);
  if (FAILED(hr)) return hr;
  // The map takes over the bits of copy, including any BSTR, so copy must not be cleared
  // afterwards. When the name already exists nothing is stored here, and the old value is freed
  // before it is overwritten.
  auto [it, fresh] = m_props.try_emplace(name, copy);
  if (!fresh) {
    VariantClear(&it->second);
    it->second = copy;
  }
  return S_OK;
}

// def stands in for a name never written and for a string value. A boolean becomes 1 or 0, because
// VARIANT_TRUE itself is -1.
DWORD CEncoderDmo::IntProperty(const std::u16string& name, DWORD def) const {
  auto it = m_props.find(name);
  if (it == m_props.end()) return def;
  const VARIANT& v = it->second;
  if (v.vt == VT_BOOL) return v.boolVal ? 1 : 0;
  if (v.vt == VT_I4) return DWORD(v.lVal);
  if (v.vt == VT_UI4) return v.ulVal;
  return def;
}

STDMETHODIMP CEncoderDmo::SetPartialOutputType(DMO_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_hasIn) return DMO_E_TYPE_NOT_SET;
  if (!OutputAccepted(m_in, *pmt)) return DMO_E_TYPE_NOT_ACCEPTED;
  m_out = *pmt;
  m_hasOut = true;
  m_encoder.Close();
  return S_OK;
}

// The codec's extradata is known once the encoder is open, so this opens it even before any input.
// A null data asks for the size alone. A buffer that is too small gives E_INVALIDARG, copies
// nothing and still reports the size.
STDMETHODIMP CEncoderDmo::GetPrivateData(BYTE* data, ULONG* size) {
  if (!size) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_hasIn || !m_hasOut) return DMO_E_TYPE_NOT_SET;
  HRESULT hr = OpenEncoder();
  if (FAILED(hr)) return hr;
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (!par) return E_OUTOFMEMORY;
  hr = m_encoder.FillParameters(par);
  const ULONG n = SUCCEEDED(hr) ? ULONG(std::max(par->extradata_size, 0)) : 0;
  if (SUCCEEDED(hr)) {
    if (data && *size < n)
      hr = E_INVALIDARG;
    else if (data && n)
      memcpy(data, par->extradata, n);
    *size = n;
  }
  // This frees the extradata along with the parameters, so the copy has to come first.
  avcodec_parameters_free(&par);
  return hr;
}

// pmt must not be null, but the text does not depend on it. pcch gets the length with the
// terminator even when cch is too small, so the caller can try again with a larger buffer.
STDMETHODIMP CEncoderDmo::GetName(DMO_MEDIA_TYPE* pmt, ULONG cch, WCHAR* name, ULONG* pcch) {
  if (!pmt || !pcch) return E_POINTER;
  const std::u16string text = CodecName();
  const ULONG need = ULONG(text.size() + 1);
  *pcch = need;
  if (!name) return S_OK;
  if (cch < need) return E_INVALIDARG;
  memcpy(name, text.c_str(), need * sizeof(WCHAR));
  return S_OK;
}

STDMETHODIMP CEncoderDmo::GetDescription(DMO_MEDIA_TYPE* pmt, ULONG cch, WCHAR* text, ULONG* pcch) {
  return GetName(pmt, cch, text, pcch);
}

// ---------------------------------------------------------------------------
// Video

CUnknown* CALLBACK CVideoEncoderDmo::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CVideoEncoderDmo>(outer, phr);
}

// The order of the tests matters: layout is read only after ParsePictureInput has succeeded, since
// && stops at the first failure. Each side may then be 1 to 4096 pixels.
bool CVideoEncoderDmo::InputAccepted(const AM_MEDIA_TYPE& mt) const {
  velkasfwriter::PictureLayout layout;
  return mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_YUY2 && Vih(mt) &&
         velkasfwriter::ParsePictureInput(mt, &layout) && layout.width > 0 && layout.height > 0 &&
         layout.width <= 4096 && layout.height <= 4096;
}

// Offers a single type derived from the input, so index 1 already ends the list.
HRESULT CVideoEncoderDmo::OutputType(DWORD index, CMediaType* mt) {
  if (!m_hasIn) return DMO_E_TYPE_NOT_SET;
  if (index > 0) return DMO_E_NO_MORE_ITEMS;
  const VIDEOINFOHEADER* in = Vih(m_in);
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  const GUID sub = FourccGuid(kWmv3);
  mt->SetSubtype(&sub);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetTemporalCompression(TRUE);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = in->AvgTimePerFrame;
  // A starting figure: OutputAccepted does not compare bit rates, and Describe takes the rate from
  // whatever type the caller set.
  vih->dwBitRate = 1000000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = std::abs(in->bmiHeader.biWidth);
  // A negative height marks rows stored top-down in an uncompressed picture; the compressed type
  // carries the magnitude.
  vih->bmiHeader.biHeight = std::abs(in->bmiHeader.biHeight);
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = kWmv3;
  return S_OK;
}

// Sizes are compared by magnitude, so a top-down input of height -480 matches an output of height
// 480. Frame time is not compared, as Describe takes it from the input.
bool CVideoEncoderDmo::OutputAccepted(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  const VIDEOINFOHEADER* i = Vih(in);
  const VIDEOINFOHEADER* o = Vih(out);
  return i && o && out.majortype == MEDIATYPE_Video &&
         (out.subtype == FourccGuid(kWmv3) || out.subtype == FourccGuid(kWmv2)) &&
         std::abs(o->bmiHeader.biWidth) == std::abs(i->bmiHeader.biWidth) &&
         std::abs(o->bmiHeader.biHeight) == std::abs(i->bmiHeader.biHeight);
}

void CVideoEncoderDmo::Describe(StreamDesc* d) const {
  const VIDEOINFOHEADER* in = Vih(m_in);
  const VIDEOINFOHEADER* out = Vih(m_out);
  d->kind = StreamKind::CodecVideo;
  d->mt = m_out;
  const GUID wmv2 = FourccGuid(kWmv2);  // encoded with wmv2 whatever the type says
  d->mt.SetSubtype(&wmv2);
  d->width = std::abs(out->bmiHeader.biWidth);
  d->height = std::abs(out->bmiHeader.biHeight);
  // Times are in units of 100 ns. An input that gives no frame time counts as 333667, about 29.97
  // frames a second.
  d->frameTime = in->AvgTimePerFrame > 0 ? in->AvgTimePerFrame : 333667;
  d->bitrate = out->dwBitRate;
  // From milliseconds to units of 100 ns: the default 8000 becomes 80000000, which is 8 seconds.
  d->keySpacing = LONGLONG(IntProperty(u"_KEYDIST", 8000)) * 10000;
  d->quality = IntProperty(u"_CRISP", 65);
  // vbrQuality is set only when variable bit rate is on, and a written quality of 0 is raised to
  // 1.
  if (IntProperty(u"_VBRENABLED", 0)) d->vbrQuality = std::max<DWORD>(1, IntProperty(u"_VBRQUALITY", 95));
}

// For 640 x 480 there are 307200 pixels: the input needs 614400 bytes, as YUY2 takes two per
// pixel, and the output allows 921600 + 65536 = 987136. At the largest accepted picture, 4096 x
// 4096, both still fit a DWORD.
void CVideoEncoderDmo::Sizes(DWORD* input, DWORD* output) const {
  const VIDEOINFOHEADER* in = Vih(m_in);
  const DWORD pixels = DWORD(std::abs(in->bmiHeader.biWidth)) * DWORD(std::abs(in->bmiHeader.biHeight));
  *input = pixels * 2;
  *output = pixels * 3 + 65536;
}

// ---------------------------------------------------------------------------
// Audio

CUnknown* CALLBACK CAudioEncoderDmo::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CAudioEncoderDmo>(outer, phr);
}

bool CAudioEncoderDmo::InputAccepted(const AM_MEDIA_TYPE& mt) const {
  const WAVEFORMATEX* w = Wave(mt);
  return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && w && w->wFormatTag == WAVE_FORMAT_PCM &&
         w->wBitsPerSample == 16 && w->nChannels >= 1 && w->nChannels <= 2 && w->nSamplesPerSec >= 8000 &&
         w->nSamplesPerSec <= 48000;
}

// Builds the list of output types from the runtime's codec catalogue. Each codec is switched to
// the mode _VBRENABLED names, then its formats are kept if they match the input's channels, sample
// rate and sample size. A failure on the way leaves the list shorter or empty rather than giving
// an error.
std::vector<CMediaType> CAudioEncoderDmo::Formats() {
  std::vector<CMediaType> out;
  const WAVEFORMATEX* in = m_hasIn ? Wave(m_in) : nullptr;
  if (!in) return out;
  HMODULE runtime = LoadLibraryW(u"wmvcore.dll");
  auto create = runtime ? reinterpret_cast<PFN_WMCreateProfileManager>(GetProcAddress(runtime, "WMCreateProfileManager"))
                        : nullptr;
  IWMProfileManager* manager = nullptr;
  IWMCodecInfo3* info = nullptr;
  if (create && SUCCEEDED(create(&manager)) &&
      SUCCEEDED(manager->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&info)))) {
    const bool vbr = IntProperty(u"_VBRENABLED", 0) != 0;
    DWORD codecs = 0;
    info->GetCodecInfoCount(MEDIATYPE_Audio, &codecs);
    for (DWORD c = 0; c < codecs; ++c) {
      BOOL on = vbr ? TRUE : FALSE;
      // With vbr on this selects the one-pass list, so two-pass formats are not offered.
      DWORD passes = 1;
      if (FAILED(info->SetCodecEnumerationSetting(MEDIATYPE_Audio, c, g_wszVBREnabled, WMT_TYPE_BOOL,
                                                  reinterpret_cast<BYTE*>(&on), sizeof on)))
        continue;  // no variable bit rate in this codec
      if (vbr)
        info->SetCodecEnumerationSetting(MEDIATYPE_Audio, c, g_wszNumPasses, WMT_TYPE_DWORD,
                                         reinterpret_cast<BYTE*>(&passes), sizeof passes);
      DWORD formats = 0;
      info->GetCodecFormatCount(MEDIATYPE_Audio, c, &formats);
      for (DWORD f = 0; f < formats; ++f) {
        IWMStreamConfig* config = nullptr;
        if (FAILED(info->GetCodecFormat(MEDIATYPE_Audio, c, f, &config))) continue;
        IWMMediaProps* props = nullptr;
        DWORD size = 0;
        std::vector<BYTE> block;
        // The first GetMediaType call gives the size and the second fills block. The format data
        // lies inside that block, so mt and w below are valid only while it lives.
        if (SUCCEEDED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props))) &&
            SUCCEEDED(props->GetMediaType(nullptr, &size)) && size >= sizeof(WM_MEDIA_TYPE)) {
          block.resize(size);
          if (FAILED(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &size))) block.clear();
        }
        if (props) props->Release();
        config->Release();
        if (block.empty()) continue;
        const auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
        const WAVEFORMATEX* w = Wave(*mt);
        if (!w || w->wFormatTag != WAVE_FORMAT_WMAUDIO2 || w->nChannels != in->nChannels ||
            w->nSamplesPerSec != in->nSamplesPerSec || w->wBitsPerSample != in->wBitsPerSample)
          continue;
        if (!vbr) {
          // CMediaType copies the format data as well, which is needed because block is gone after
          // this round.
          out.emplace_back(*mt);
          continue;
        }
        // One catalogue format becomes six types that differ only in the quality marked in their
        // byte rate.
        for (DWORD q : kQualities) {
          CMediaType t(*mt);
          reinterpret_cast<WAVEFORMATEX*>(t.Format())->nAvgBytesPerSec = kQualityMark | q;
          out.push_back(t);
        }
      }
    }
  }
  // The interfaces are released before the library is freed, because Release runs code inside it.
  if (info) info->Release();
  if (manager) manager->Release();
  if (runtime) FreeLibrary(runtime);
  return out;
}

HRESULT CAudioEncoderDmo::OutputType(DWORD index, CMediaType* mt) {
  if (!m_hasIn) return DMO_E_TYPE_NOT_SET;
  // The list is rebuilt on each call, so an index keeps its meaning only while the input type and
  // _VBRENABLED stay the same. With qualities on, six entries belong to each format: index 8 is
  // the second format at quality 50.
  std::vector<CMediaType> formats = Formats();
  if (index >= formats.size()) return DMO_E_NO_MORE_ITEMS;
  *mt = formats[index];
  return S_OK;
}

// The type need not come from Formats(); it is enough that these fields fit. The mask ignores the
// top bit of the byte rate, and a marked quality passes as a rate above zero.
bool CAudioEncoderDmo::OutputAccepted(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  const WAVEFORMATEX* i = Wave(in);
  const WAVEFORMATEX* o = Wave(out);
  return i && o && out.majortype == MEDIATYPE_Audio && o->wFormatTag == WAVE_FORMAT_WMAUDIO2 &&
         o->nChannels == i->nChannels && o->nSamplesPerSec == i->nSamplesPerSec && o->nBlockAlign > 0 &&
         (o->nAvgBytesPerSec & 0x7FFFFFFF) > 0;
}

void CAudioEncoderDmo::Describe(StreamDesc* d) const {
  const WAVEFORMATEX* o = Wave(m_out);
  d->kind = StreamKind::CodecAudio;
  d->mt = m_out;
  d->formatTag = o->wFormatTag;
  d->channels = o->nChannels;
  d->sampleRate = o->nSamplesPerSec;
  // A quality type codes at a rate of its quality (the rates the catalogue
  // gives 48 kHz stereo span about 64 to 192 kbit/s).
  const DWORD avg = o->nAvgBytesPerSec & 0x7FFFFFFF;
  // For quality 90 in stereo, 8000 + 90 * 160 gives 22400 bytes a second, about 179 kbit/s; mono
  // gets half of that. A rate without the mark is used as it is.
  d->avgBytesPerSec = (avg & kQualityMark) == kQualityMark ? (8000 + (avg & 0xFF) * 160) * o->nChannels / 2 : avg;
  d->blockAlign = o->nBlockAlign;
  // InputAccepted admits 16-bit samples only.
  d->bitsPerSample = 16;
}

// The input size is the PCM byte rate, so a buffer holds one second of sound: 176400 bytes for
// 44.1 kHz stereo at 16 bits. The output size is fixed and does not depend on the format.
void CAudioEncoderDmo::Sizes(DWORD* input, DWORD* output) const {
  const WAVEFORMATEX* i = Wave(m_in);
  *input = i->nAvgBytesPerSec;
  *output = 2 * 1024 * 1024;
}

}  // namespace velkwmdmo
