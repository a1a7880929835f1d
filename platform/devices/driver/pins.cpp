// The capture filter's pins: video capture (IAMStreamConfig with the
// model's sizes, the test pattern), audio capture (a tone) and the analog
// inputs the crossbar feeds.
#include "pins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mmreg.h"
#include "ts_encoder.h"

namespace velkcards {

namespace {

// Intervals are in 100 ns units. Integer division gives 41666, the frame time at 240 fps; the
// maximum is one second. Acceptable enforces both limits and GetStreamCaps reports them.
constexpr REFERENCE_TIME kMinInterval = 10000000 / 240;
constexpr REFERENCE_TIME kMaxInterval = 10000000;

// Has to pass before pbFormat is cast: it rules out other format types, a missing block and one
// too short for the header.
bool is_video_info(const AM_MEDIA_TYPE* mt) {
  return mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER);
}

// YUY2 takes 2 bytes per pixel, the planar layout 12 bits: 720x480 gives 691200 or 518400 bytes.
// The height must be positive, so callers strip the sign first.
DWORD image_size(const GUID& subtype, LONG w, LONG h) {
  return subtype == MEDIASUBTYPE_YUY2 ? static_cast<DWORD>(w * h * 2) : static_cast<DWORD>(w * h * 3 / 2);
}

// YUY2 to the driver's planar layout: Y plane, then V and U at half size.
void yuy2_to_planar(const BYTE* src, BYTE* dst, LONG w, LONG h) {
  // The planes lie back to back without padding. At 720x480, V starts at byte 345600 and U at
  // 432000, each 86400 bytes long. Width and height must be even for the half-size planes to cover
  // the picture.
  BYTE* y = dst;
  BYTE* v = dst + w * h;
  BYTE* u = v + (w / 2) * (h / 2);
  for (LONG r = 0; r < h; ++r) {
    const BYTE* row = src + static_cast<size_t>(r) * w * 2;
    // YUY2 stores Y0 U Y1 V, so luma is at the even bytes.
    for (LONG x = 0; x < w; ++x) y[r * w + x] = row[x * 2];
    // Chroma comes from the even rows alone; that of the odd rows is dropped, not averaged.
    if (r % 2 == 0) {
      for (LONG x = 0; x + 1 < w; x += 2) {
        // Each pixel pair shares one U and one V: for x = 2 these are bytes 5 and 7 of the row,
        // and they go to chroma column 1.
        u[(r / 2) * (w / 2) + x / 2] = row[x * 2 + 1];
        v[(r / 2) * (w / 2) + x / 2] = row[x * 2 + 3];
      }
    }
  }
}

}  // namespace

// --- CPinCategory ---------------------------------------------------------

STDMETHODIMP CPinCategory::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cbData, DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data) return E_POINTER;
  // A larger buffer is accepted, but just the GUID is written and its size reported. The returned
  // pointer is optional, the data pointer is not.
  if (cbData < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &m_category, sizeof(GUID));
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

// Reports the category as readable only, with the same set and id checks as Get, so a caller sees
// the same errors from both.
STDMETHODIMP CPinCategory::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// --- CVideoPin ------------------------------------------------------------

CVideoPin::CVideoPin(HRESULT* phr, CCaptureFilter* filter)
    : CPacedStream(u"Video capture pin", phr, filter, u"Capture"), CPinCategory(PIN_CATEGORY_CAPTURE) {
  const Binding& b = filter->binding();
  const velk::cards::Signal& s = b.signal();
  velk::cards::FrameLimit limit = velk::cards::frame_limit(b.card, b.device.secondary);
  // Width and height are clipped separately: a 1920x1080 signal under a 720x576 limit starts as
  // 720x576. Without a signal the start is 1920x1080 at 30 fps, clipped the same way.
  LONG w = std::min(s.present ? s.width : 1920, limit.width);
  LONG h = std::min(s.present ? s.height : 1080, limit.height);
  REFERENCE_TIME interval = interval_of(s.present ? s.fps : 30.0);
  CardState& st = filter->state();
  // The custom width, height and rate are read under one lock so that they belong together. The
  // mutex is not recursive: Subtypes and MakeType may be called while it is held, Sizes may not,
  // as it takes the same lock.
  std::lock_guard<std::mutex> lock(st.mu);
  // A width of 0 means no custom size. A custom size without a rate keeps the interval chosen
  // above.
  if (st.custom_width > 0) {
    w = st.custom_width, h = st.custom_height;
    if (st.custom_rate > 0) interval = interval_of(st.custom_rate);
  }
  m_format = MakeType(Subtypes()[0], w, h, interval);
}

STDMETHODIMP CVideoPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CPacedStream::NonDelegatingQueryInterface(riid, ppv);
}

// The order matters. The first subtype is the one the constructor starts with, and the enumeration
// methods turn an index into a place in this list.
std::vector<GUID> CVideoPin::Subtypes() const {
  if (m_owner->binding().model_flags() & (velk::cardids::kPlanar | velk::cardids::kYuy2EnumOnly))
    return {MEDIASUBTYPE_VelkPlanar, MEDIASUBTYPE_YUY2};
  return {MEDIASUBTYPE_YUY2};
}

// Builds the list anew on each call, so a changed custom size shows up at once. It locks the card
// state, so the caller must not hold that lock. The result can be empty, which callers have to
// check before dividing by its size.
std::vector<CVideoPin::Size> CVideoPin::Sizes() const {
  const Binding& b = m_owner->binding();
  velk::cards::FrameLimit limit = velk::cards::frame_limit(b.card, b.device.secondary);
  static const Size kCommon[] = {{640, 480},   {720, 480},   {720, 576},   {768, 576},  {1280, 720},
                                 {1280, 1024}, {1920, 1080}, {1920, 1200}, {3840, 2160}};
  std::vector<Size> out;
  for (const auto& [w, h] : b.card.sizes)
    if (w <= limit.width && h <= limit.height) out.push_back(Size{w, h});
  // The common sizes stand in only when the model lists none, not when the limit has removed all
  // of its own. Under a 720x576 limit, 640x480, 720x480 and 720x576 remain.
  if (b.card.sizes.empty())
    for (const Size& s : kCommon)
      if (s.w <= limit.width && s.h <= limit.height) out.push_back(s);
  CardState& st = m_owner->state();
  std::lock_guard<std::mutex> lock(st.mu);
  // The custom size goes in front and is not compared with the limit or with the sizes already in
  // the list.
  if (st.custom_width > 0) out.insert(out.begin(), Size{st.custom_width, st.custom_height});
  return out;
}

// Builds a complete type for one size. The derived fields (bit count, image size, bit rate, sample
// size) all follow from subtype, size and interval, so they can't disagree.
CMediaType CVideoPin::MakeType(const GUID& subtype, LONG w, LONG h, REFERENCE_TIME interval) const {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetTemporalCompression(FALSE);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = interval;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_YUY2 ? 16 : 12;
  // For these video subtypes the first field of the GUID holds the FOURCC code.
  vih->bmiHeader.biCompression = subtype.Data1;
  vih->bmiHeader.biSizeImage = image_size(subtype, w, h);
  // Computed in double because the product can exceed 32 bits: 1920x1080 YUY2 is about 995 million
  // bits per second at 30 fps, but nearly 8 billion at 240, which is capped to the DWORD maximum.
  // The lower bound of 1 avoids dividing by a zero interval.
  vih->dwBitRate = static_cast<DWORD>(
      std::min<double>(0xFFFFFFFFu, vih->bmiHeader.biSizeImage * 8.0 * 1e7 / std::max<REFERENCE_TIME>(1, interval)));
  SetRect(&vih->rcSource, 0, 0, 0, 0);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

// The one test for video formats, shared by CheckMediaType and SetFormat, so a connection and an
// application are held to the same limits. The null and format block checks come first because the
// rest reads through the cast pointer.
bool CVideoPin::Acceptable(const AM_MEDIA_TYPE* mt) const {
  if (!mt || mt->majortype != MEDIATYPE_Video || !is_video_info(mt)) return false;
  std::vector<GUID> subs = Subtypes();
  if (std::find(subs.begin(), subs.end(), mt->subtype) == subs.end()) return false;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  const Binding& b = m_owner->binding();
  velk::cards::FrameLimit limit = velk::cards::frame_limit(b.card, b.device.secondary);
  // A negative height marks a top-down image, so only its magnitude is compared.
  LONG w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
  // Odd sizes are refused because chroma is stored at half size: per pixel pair in YUY2, and in
  // both directions in the planar layout.
  if (w < 16 || h < 16 || w > limit.width || h > limit.height || (w & 1) || (h & 1)) return false;
  // Both ends are inclusive. An interval of 0 fails here, which matters because the delivery loop
  // reads a zero duration as no signal.
  return vih->AvgTimePerFrame >= kMinInterval && vih->AvgTimePerFrame <= kMaxInterval;
}

HRESULT CVideoPin::CheckMediaType(const CMediaType* mt) { return Acceptable(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }

// The current format first, then the capabilities.
HRESULT CVideoPin::GetMediaType(int position, CMediaType* mt) {
  CheckPointer(mt, E_POINTER);
  if (position < 0) return E_INVALIDARG;
  CAutoLock lock(m_pFilter->pStateLock());
  // Offering the current format first lets a connection try the one set through SetFormat before
  // the others.
  if (position == 0) {
    *mt = m_format;
    return S_OK;
  }
  std::vector<Size> sizes = Sizes();
  std::vector<GUID> subs = Subtypes();
  // Position 0 is taken, so the list starts at 1, with sizes running fastest. With 9 sizes and 2
  // subtypes, position 11 gives i = 10: second subtype, second size. The check below also catches
  // an empty size list before the division.
  size_t i = static_cast<size_t>(position - 1);
  if (i >= sizes.size() * subs.size()) return VFW_S_NO_MORE_ITEMS;
  const auto* cur = reinterpret_cast<const VIDEOINFOHEADER*>(m_format.Format());
  *mt = MakeType(subs[i / sizes.size()], sizes[i % sizes.size()].w, sizes[i % sizes.size()].h, cur->AvgTimePerFrame);
  return S_OK;
}

// Connection failures count connections, not the media types tried.
STDMETHODIMP CVideoPin::Connect(IPin* pin, const AM_MEDIA_TYPE* pmt) {
  // The connected test comes first, so a call on a pin already connected never asks for the
  // configured failure and goes straight to the base class.
  if (!IsConnected() && m_owner->binding().fails("Connect.Video")) return E_FAIL;
  return CPacedStream::Connect(pin, pmt);
}

HRESULT CVideoPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  // Uses the negotiated type, not m_format, since the buffers must hold what this connection
  // agreed on.
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  if (!vih) return E_UNEXPECTED;
  // At least 4 buffers of one frame each. SizeBuffers only raises the request, so a downstream
  // filter that asks for more keeps its figures.
  return SizeBuffers(alloc, request, 4, static_cast<LONG>(vih->bmiHeader.biSizeImage));
}

// No signal: nothing, or blue frames on the models that send them.
REFERENCE_TIME CVideoPin::NextDuration() {
  // Asked by the delivery loop before each slot. Returning 0 marks the stream as halted, and the
  // loop asks again about every 50 ms while running, so frames resume when the signal returns.
  const Binding& b = m_owner->binding();
  if (!b.live_signal().present && !(b.model_flags() & velk::cardids::kBlueNoSignal)) return 0;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  return vih ? vih->AvgTimePerFrame : 0;
}

HRESULT CVideoPin::FillSample(IMediaSample* sample, LONGLONG index) {
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  BYTE* data = nullptr;
  if (!vih || FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
  LONG w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
  DWORD size = vih->bmiHeader.biSizeImage;
  if (sample->GetSize() < static_cast<LONG>(size)) return E_UNEXPECTED;
  bool blue = !m_owner->binding().live_signal().present;
  // Grain is added to picture frames only; blue frames stay plain.
  const bool grain = !blue && m_owner->binding().card.grain;
  if (m_mt.subtype == MEDIASUBTYPE_YUY2) {
    velk::cards::draw_yuy2_frame(data, w * 2, w, h, static_cast<uint32_t>(index), blue);
    if (grain) velk::cards::add_yuy2_grain(data, w * 2, w, h, static_cast<uint32_t>(index));
  } else {
    // The pattern is drawn as YUY2 (2 bytes per pixel) and then converted. The scratch buffer is a
    // member, so frames of the same size reuse its memory.
    m_scratch.resize(static_cast<size_t>(w) * h * 2);
    velk::cards::draw_yuy2_frame(m_scratch.data(), w * 2, w, h, static_cast<uint32_t>(index), blue);
    if (grain) velk::cards::add_yuy2_grain(m_scratch.data(), w * 2, w, h, static_cast<uint32_t>(index));
    yuy2_to_planar(m_scratch.data(), data, w, h);
  }
  // The allocator's buffer may be larger than a frame, so the real length has to be set for the
  // receiver.
  sample->SetActualDataLength(static_cast<LONG>(size));
  return S_OK;
}

// The order of the checks decides the error: a configured failure comes first, then a bad format,
// then a filter that isn't stopped. An unacceptable format on a running filter thus gets
// VFW_E_INVALIDMEDIATYPE.
STDMETHODIMP CVideoPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_owner->binding().fails("SetFormat")) return E_FAIL;
  if (!Acceptable(pmt)) return VFW_E_INVALIDMEDIATYPE;
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  // Works on a copy, so the caller's structure stays unchanged.
  CMediaType mt(*pmt);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
  // Acceptable does not look at biSizeImage, yet DecideBufferSize and FillSample depend on it, so
  // it is worked out again here: 614400 for 640x480 YUY2.
  vih->bmiHeader.biSizeImage = image_size(mt.subtype, vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight));
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  // On a connected pin this also asks the peer to accept the type and reconnects with it.
  return CommitFormat(mt);
}

STDMETHODIMP CVideoPin::GetFormat(AM_MEDIA_TYPE** ppmt) { return CopyFormat(ppmt); }

STDMETHODIMP CVideoPin::GetNumberOfCapabilities(int* count, int* size) {
  CheckPointer(count, E_POINTER);
  CheckPointer(size, E_POINTER);
  // Models that offer YUY2 through EnumMediaTypes only list the planar
  // subtype here.
  bool planar_only = (m_owner->binding().model_flags() & (velk::cardids::kPlanar | velk::cardids::kYuy2EnumOnly)) != 0;
  *count = static_cast<int>(Sizes().size() * (planar_only ? 1 : Subtypes().size()));
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CVideoPin::GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) {
  CheckPointer(ppmt, E_POINTER);
  CheckPointer(caps, E_POINTER);
  int count = 0, size = 0;
  GetNumberOfCapabilities(&count, &size);
  // S_FALSE is how this interface signals the end of the list. The check also keeps an empty size
  // list away from the division below.
  if (index < 0 || index >= count) return S_FALSE;
  std::vector<Size> sizes = Sizes();
  Size s = sizes[static_cast<size_t>(index) % sizes.size()];
  // The count allows one subtype's worth of indexes, so the quotient is 0 and each entry has the
  // first subtype: planar on the flagged models, YUY2 on the others.
  GUID subtype = Subtypes()[static_cast<size_t>(index) / sizes.size()];
  const auto* cur = reinterpret_cast<const VIDEOINFOHEADER*>(m_format.Format());
  CMediaType mt = MakeType(subtype, s.w, s.h, cur->AvgTimePerFrame);
  *ppmt = CreateMediaType(&mt);
  // The caller owns the returned type and has to free it.
  if (!*ppmt) return E_OUTOFMEMORY;
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  c.VideoStandard = 0;
  // Input, cropping and output sizes are all the same: each entry offers one fixed size, without
  // scaling or cropping.
  c.InputSize = {s.w, s.h};
  c.MinCroppingSize = c.MaxCroppingSize = {s.w, s.h};
  c.CropGranularityX = c.CropGranularityY = 1;
  c.CropAlignX = c.CropAlignY = 1;
  c.MinOutputSize = c.MaxOutputSize = {s.w, s.h};
  c.OutputGranularityX = c.OutputGranularityY = 0;
  c.MinFrameInterval = kMinInterval;
  c.MaxFrameInterval = kMaxInterval;
  // The bounds are the rates at 1 and at 240 fps, capped to what a LONG holds. For 640x480 YUY2
  // they are 4915200 and 1179648000; 1280x720 at 240 fps already reaches the cap.
  c.MinBitsPerSecond = static_cast<LONG>(std::min<double>(0x7FFFFFFF, image_size(subtype, s.w, s.h) * 8.0));
  c.MaxBitsPerSecond = static_cast<LONG>(std::min<double>(0x7FFFFFFF, image_size(subtype, s.w, s.h) * 8.0 * 240));
  std::memcpy(caps, &c, sizeof(c));
  return S_OK;
}

// --- CAudioPin ------------------------------------------------------------

const DWORD CAudioPin::kRates[3] = {32000, 44100, 48000};

CAudioPin::CAudioPin(HRESULT* phr, CCaptureFilter* filter)
    : CPacedStream(u"Audio capture pin", phr, filter, u"Audio"), CPinCategory(PIN_CATEGORY_CAPTURE) {
  const Binding& b = filter->binding();
  // A valid index selects a separate device with its own formats and tone. Otherwise the card's
  // formats apply, and a negative index falls in that group.
  if (b.device.other >= 0 && b.device.other < static_cast<int>(b.set.others.size())) {
    const velk::cards::Other& o = b.set.others[b.device.other];
    m_formats = o.formats;
    m_toneHz = o.tone_hz;
  } else {
    m_formats = b.card.audio_formats;
  }
  // Ensures at least one format, which the front() call at the end relies on.
  if (m_formats.empty())
    for (DWORD r : kRates) m_formats.push_back({static_cast<int>(r), 2, 16});
  // The signal's rate in 16-bit stereo when offered, else the first format.
  int rate = b.signal().audio_rate;
  auto start = std::find_if(m_formats.begin(), m_formats.end(), [&](const velk::cards::SoundFormat& f) {
    return f.rate == (rate ? rate : 48000) && f.channels == 2 && f.bits == 16;
  });
  // Second try, for a signal rate that isn't offered. With a 32000 Hz signal and stereo 16-bit
  // formats at 44100 and 48000, the first search finds nothing and this one picks 48000.
  if (start == m_formats.end())
    start = std::find_if(m_formats.begin(), m_formats.end(), [](const velk::cards::SoundFormat& f) {
      return f.rate == 48000 && f.channels == 2 && f.bits == 16;
    });
  m_format = MakeType(start != m_formats.end() ? *start : m_formats.front());
}

STDMETHODIMP CAudioPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CPacedStream::NonDelegatingQueryInterface(riid, ppv);
}

CMediaType CAudioPin::MakeType(const velk::cards::SoundFormat& f) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<WORD>(f.channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(f.rate);
  wfx.wBitsPerSample = static_cast<WORD>(f.bits);
  // Bytes per frame across all channels: 16-bit stereo gives 4, hence 192000 bytes per second at
  // 48000 Hz.
  wfx.nBlockAlign = static_cast<WORD>(f.channels * f.bits / 8);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  CMediaType mt;
  // TRUE copies the wave format into the type's format block, which Current and CheckMediaType
  // read.
  CreateAudioMediaType(&wfx, &mt, TRUE);
  return mt;
}

// Prefers the negotiated type and falls back to the configured one while none is set. The pointer
// leads into that media type, so it must not be kept across a format change.
const WAVEFORMATEX* CAudioPin::Current() const {
  const CMediaType& mt = m_mt.Format() ? m_mt : m_format;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
}

// The derived fields must agree too, not just rate, channels and bits. 44100 Hz 16-bit stereo
// passes only with a block align of 4 and 176400 bytes per second.
bool CAudioPin::Offered(const WAVEFORMATEX& wfx) const {
  return std::any_of(m_formats.begin(), m_formats.end(), [&](const velk::cards::SoundFormat& f) {
    return wfx.nSamplesPerSec == static_cast<DWORD>(f.rate) && wfx.nChannels == f.channels &&
           wfx.wBitsPerSample == f.bits && wfx.nBlockAlign == f.channels * f.bits / 8 &&
           wfx.nAvgBytesPerSec == wfx.nSamplesPerSec * wfx.nBlockAlign;
  });
}

HRESULT CAudioPin::CheckMediaType(const CMediaType* mt) {
  // The minimum leaves out the trailing cbSize, so the shorter 16-byte PCM header is accepted as
  // well. Offered doesn't read that field.
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
      mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return Offered(*reinterpret_cast<const WAVEFORMATEX*>(mt->Format())) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioPin::GetMediaType(int position, CMediaType* mt) {
  CheckPointer(mt, E_POINTER);
  if (position < 0) return E_INVALIDARG;
  CAutoLock lock(m_pFilter->pStateLock());
  if (position == 0) {
    *mt = m_format;
    return S_OK;
  }
  // Position 0 is the current format, so a position equal to the list size is still valid: with 3
  // formats, 0 to 3 work and 4 ends the list.
  if (position > static_cast<int>(m_formats.size())) return VFW_S_NO_MORE_ITEMS;
  *mt = MakeType(m_formats[position - 1]);
  return S_OK;
}

STDMETHODIMP CAudioPin::Connect(IPin* pin, const AM_MEDIA_TYPE* pmt) {
  if (!IsConnected() && m_owner->binding().fails("Connect.Audio")) return E_FAIL;
  return CPacedStream::Connect(pin, pmt);
}

HRESULT CAudioPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  // Blocks of 10 ms; room for 20 ms.
  const WAVEFORMATEX* wfx = Current();
  if (!wfx) return E_UNEXPECTED;
  // At 48000 Hz 16-bit stereo this is 960 frames of 4 bytes, or 3840 bytes, twice what one slot
  // needs.
  return SizeBuffers(alloc, request, 8, static_cast<LONG>(wfx->nSamplesPerSec / 50 * wfx->nBlockAlign));
}

// A signal without sound counts like no signal: the stream halts instead of sending silence.
REFERENCE_TIME CAudioPin::NextDuration() {
  const velk::cards::Signal s = m_owner->binding().live_signal();
  if (!s.present || s.audio_rate == 0) return 0;
  return 100000;  // 10 ms
}

HRESULT CAudioPin::FillSample(IMediaSample* sample, LONGLONG index) {
  // The loop restarts the index at 0 whenever its thread begins, so this starts the tone from its
  // beginning.
  if (index == 0) m_samplesDone = 0;
  const WAVEFORMATEX* wfx = Current();
  if (!wfx) return E_UNEXPECTED;
  const DWORD rate = wfx->nSamplesPerSec;
  const int channels = wfx->nChannels;
  // Whole samples of the 10 ms slots so far (44100 Hz has no whole 10 ms).
  const LONGLONG end = (index + 1) * static_cast<LONGLONG>(rate) / 100;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !wfx->nBlockAlign) return E_UNEXPECTED;
  // Counting from the total so far carries fractions over: 11025 Hz gives 110, 110, 110 and then
  // 111 frames, with no drift. If the buffer is too small, the remainder moves to the next sample,
  // as m_samplesDone advances only by what was written.
  const LONG frames = static_cast<LONG>(std::min<LONGLONG>(end - m_samplesDone, sample->GetSize() / wfx->nBlockAlign));
  double hz = m_toneHz > 0 ? m_toneHz : velk::cards::tone_hz(m_owner->binding().device.channel);
  for (LONG i = 0; i < frames; ++i) {
    // Time comes from the running frame count, so the sine continues smoothly across buffers.
    double t = static_cast<double>(m_samplesDone + i) / rate;
    double v = 8000.0 * std::sin(2.0 * 3.14159265358979323846 * hz * t);
    for (int c = 0; c < channels; ++c) {
      if (wfx->wBitsPerSample == 8) {
        // 8-bit PCM is unsigned and centred on 128. The peak of 8000 becomes 31, giving values
        // from 97 to 159.
        data[i * channels + c] = static_cast<BYTE>(128 + std::lround(v / 256.0));
      } else {
        auto s16 = static_cast<int16_t>(std::lround(v));
        std::memcpy(data + (static_cast<size_t>(i) * channels + c) * 2, &s16, 2);
      }
    }
  }
  m_samplesDone += frames;
  sample->SetActualDataLength(frames * wfx->nBlockAlign);
  return S_OK;
}

STDMETHODIMP CAudioPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_owner->binding().fails("SetFormat.Audio")) return E_FAIL;
  CMediaType mt(*pmt);
  // Nothing needs recomputing as in the video pin, because Offered already requires the block
  // align and byte rate to match.
  if (CheckMediaType(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  return CommitFormat(mt);
}

STDMETHODIMP CAudioPin::GetFormat(AM_MEDIA_TYPE** ppmt) { return CopyFormat(ppmt); }

STDMETHODIMP CAudioPin::GetNumberOfCapabilities(int* count, int* size) {
  CheckPointer(count, E_POINTER);
  CheckPointer(size, E_POINTER);
  *count = static_cast<int>(m_formats.size());
  *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CAudioPin::GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) {
  CheckPointer(ppmt, E_POINTER);
  CheckPointer(caps, E_POINTER);
  if (index < 0 || index >= static_cast<int>(m_formats.size())) return S_FALSE;
  // Unlike GetMediaType there is no slot for the current format here: index 0 is the first offered
  // format.
  const velk::cards::SoundFormat& f = m_formats[index];
  CMediaType mt = MakeType(f);
  *ppmt = CreateMediaType(&mt);
  if (!*ppmt) return E_OUTOFMEMORY;
  AUDIO_STREAM_CONFIG_CAPS c{};
  c.guid = MEDIATYPE_Audio;
  // Minimum and maximum are equal, as each entry describes exactly one format.
  c.MinimumChannels = c.MaximumChannels = static_cast<ULONG>(f.channels);
  c.ChannelsGranularity = 1;
  c.MinimumBitsPerSample = c.MaximumBitsPerSample = static_cast<ULONG>(f.bits);
  c.BitsPerSampleGranularity = 8;
  c.MinimumSampleFrequency = c.MaximumSampleFrequency = static_cast<ULONG>(f.rate);
  c.SampleFrequencyGranularity = 1;
  std::memcpy(caps, &c, sizeof(c));
  return S_OK;
}

// --- CTsPin ---------------------------------------------------------------

namespace {
// 1 MiB, both the buffer size requested and the upper limit for a chunk read from a file.
constexpr LONG kTsBuffer = 1 << 20;
}

CTsPin::CTsPin(HRESULT* phr, CCaptureFilter* filter) : CPacedStream(u"Encoder stream pin", phr, filter, u"TS Out") {}
// Defined in the source file because destroying a unique_ptr member needs the complete type it
// points to.
CTsPin::~CTsPin() = default;

HRESULT CTsPin::CheckMediaType(const CMediaType* mt) {
  return mt && mt->majortype == MEDIATYPE_Stream && mt->subtype == MEDIASUBTYPE_MPEG2_TRANSPORT
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTsPin::GetMediaType(int position, CMediaType* mt) {
  CheckPointer(mt, E_POINTER);
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  mt->SetFormatType(&GUID_NULL);
  return S_OK;
}

HRESULT CTsPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  return SizeBuffers(alloc, request, 4, kTsBuffer);
}

// Prepares the file before the base class starts the worker thread, which reads m_file and the
// chunk values. If the file can't be opened, the error is returned and the thread is not started.
HRESULT CTsPin::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  const Binding& b = m_owner->binding();
  // Channels count from 1. Channel 0 wraps to a huge index, fails the range check and leaves the
  // path empty, so the stream is generated by the encoder instead.
  size_t ch = static_cast<size_t>(b.device.channel - 1);
  const std::string path = ch < b.card.ts_files.size() ? b.card.ts_files[ch] : std::string();
  m_file.reset();
  m_ended = false;
  if (!path.empty() && IsConnected() && !m_pFilter->IsActive()) {
    auto file = std::make_unique<TsFileReader>();
    std::string error;
    bool missing = false;
    if (!file->Open(path, &error, &missing)) {
      OutputDebugStringA(("velk cards: [" + b.card.section + "] TsFile: " + error + "\n").c_str());
      return missing ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : VFW_E_INVALID_FILE_FORMAT;
    }
    // About 40 ms of the stream per sample, in whole packets.
    int64_t rate = file->BitRate();
    // At 20 Mbit/s, 40 ms is 100000 bytes, cut to 531 packets of 188, or 99828 bytes. The limits
    // are one packet and 1048476 bytes, the whole packets that fit in kTsBuffer.
    int64_t bytes = std::clamp<int64_t>(rate / 8 / 25 / 188 * 188, 188, kTsBuffer / 188 * 188);
    m_chunkBytes = static_cast<size_t>(bytes);
    // Derived from the rounded byte count, so the average rate still matches the file: 99828 bytes
    // at 20 Mbit/s last 399312 units, just under 40 ms.
    m_chunkDuration = std::max<REFERENCE_TIME>(1, bytes * 8 * 10000000 / rate);
    m_file = std::move(file);
  }
  return CPacedStream::Active();
}

REFERENCE_TIME CTsPin::NextDuration() {
  // After the end of the file the duration is 0, so the loop idles and doesn't deliver the end of
  // stream again. Active clears the flag.
  if (m_file) return m_ended ? 0 : m_chunkDuration;
  const velk::cards::Signal& s = m_owner->binding().signal();
  return s.present ? interval_of(s.fps) : 0;
}

HRESULT CTsPin::FillSample(IMediaSample* sample, LONGLONG index) {
  const Binding& b = m_owner->binding();
  if (m_file) {
    if (index == 0) m_file->Rewind();
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    size_t size = std::min(m_chunkBytes, static_cast<size_t>(sample->GetSize()));
    size_t n = m_file->Read(data, size);
    // Rewinds and tries once more. If that read gives nothing either, the stream ends below rather
    // than looping forever.
    if (n == 0 && b.card.ts_loop) {
      m_file->Rewind();
      n = m_file->Read(data, size);
    }
    if (n == 0) {
      m_ended = true;
      return kEndOfStream;
    }
    sample->SetActualDataLength(static_cast<LONG>(n));
    return S_OK;
  }
  const velk::cards::Signal& s = b.signal();
  // A signal without sound still gets an audio track here, at 48000 Hz.
  int rate = s.audio_rate ? s.audio_rate : 48000;
  // Each start of the thread gets a new encoder and an empty queue, so no packets of an earlier
  // run are sent.
  if (index == 0) {
    m_encoder = std::make_unique<TsEncoder>();
    m_pending.clear();
    std::string error;
    if (!m_encoder->Open(s.width, s.height, s.fps, rate, &error)) return E_FAIL;
    m_frame.resize(static_cast<size_t>(s.width) * s.height * 2);
  }
  velk::cards::draw_yuy2_frame(m_frame.data(), s.width * 2, s.width, s.height, static_cast<uint32_t>(index), false);
  // The audio of this frame's interval.
  auto at = [&](LONGLONG n) { return static_cast<LONGLONG>(std::floor(n * rate / s.fps)); };
  // Taking the difference of two rounded totals avoids drift. At 48000 Hz and 29.97 fps the totals
  // are 1601 and 3203, so the first frames carry 1601 and 1602 audio samples.
  LONGLONG first = at(index), count = at(index + 1) - first;
  m_pcm.resize(static_cast<size_t>(count) * 2);
  double hz = velk::cards::tone_hz(b.device.channel);
  for (LONGLONG i = 0; i < count; ++i) {
    double t = static_cast<double>(first + i) / rate;
    auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * hz * t)));
    m_pcm[i * 2] = m_pcm[i * 2 + 1] = v;
  }
  if (!m_encoder->Encode(m_frame.data(), m_pcm.data(), static_cast<int>(count), &m_pending)) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
  // Whole packets, as many as fit; the rest goes with the next sample.
  size_t n = std::min(m_pending.size(), static_cast<size_t>(sample->GetSize()) / 188 * 188);
  // Less than one packet is waiting. S_FALSE makes the loop drop this sample but still advance the
  // index and the time, so later frames keep their slots.
  if (n == 0) return S_FALSE;
  std::memcpy(data, m_pending.data(), n);
  // Removes just what was sent; the remainder stays in front, ahead of the next frame's packets.
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(n));
  sample->SetActualDataLength(static_cast<LONG>(n));
  return S_OK;
}

// --- CAnalogInputPin ------------------------------------------------------

CAnalogInputPin::CAnalogInputPin(HRESULT* phr, CBaseFilter* filter, CCritSec* lock, const GUID& major, LPCWSTR name,
                                 const char* fail_call, const Binding* binding)
    : CBaseInputPin(u"Analog input", filter, lock, phr, name),
      m_major(major),
      m_failCall(fail_call),
      m_binding(binding) {}

HRESULT CAnalogInputPin::CheckMediaType(const CMediaType* mt) {
  // Only the major type is compared; subtype and format block are ignored.
  return mt && mt->majortype == m_major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAnalogInputPin::GetMediaType(int position, CMediaType* mt) {
  CheckPointer(mt, E_POINTER);
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  analog_type(mt, m_major);
  return S_OK;
}

STDMETHODIMP CAnalogInputPin::ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* pmt) {
  // The name of the configured failure is given to the constructor, so each input can fail
  // separately. The binding is held by pointer and must outlive the pin.
  if (!IsConnected() && m_binding->fails(m_failCall)) return E_FAIL;
  return CBaseInputPin::ReceiveConnection(pin, pmt);
}

// --- CMixerInputPin -------------------------------------------------------

namespace {
constexpr double kToneRange = 12.0;  // treble and bass: +-12 dB
HRESULT put_in(double v, double lo, double hi, double* out) {
  // Written as a negated range test so that NaN is refused too. On refusal the stored value stays
  // as it was: 12.5 for treble returns E_INVALIDARG.
  if (!(v >= lo && v <= hi)) return E_INVALIDARG;
  *out = v;
  return S_OK;
}
template <class T>
HRESULT get_out(T v, T* out) {
  CheckPointer(out, E_POINTER);
  *out = v;
  return S_OK;
}
}  // namespace

CMixerInputPin::CMixerInputPin(HRESULT* phr, CBaseFilter* filter, CCritSec* lock, LPCWSTR name, BOOL enabled)
    : CBaseInputPin(u"Sound input", filter, lock, phr, name), m_enable(enabled) {}

STDMETHODIMP CMixerInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMAudioInputMixer) return GetInterface(static_cast<IAMAudioInputMixer*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMixerInputPin::CheckMediaType(const CMediaType* mt) {
  return mt && mt->majortype == MEDIATYPE_AnalogAudio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Any nonzero value is stored as 1, so the getter returns plain TRUE or FALSE. The comma
// expression stores first and then yields S_OK.
STDMETHODIMP CMixerInputPin::put_Enable(BOOL v) { return m_enable = v != FALSE, S_OK; }
STDMETHODIMP CMixerInputPin::get_Enable(BOOL* v) { return get_out(m_enable, v); }
STDMETHODIMP CMixerInputPin::put_Mono(BOOL v) { return m_mono = v != FALSE, S_OK; }
STDMETHODIMP CMixerInputPin::get_Mono(BOOL* v) { return get_out(m_mono, v); }
// The level runs from 0 to 1 and the pan below from -1 to 1, ends included. The values are kept
// for the getters; the tone made by CAudioPin does not use them.
STDMETHODIMP CMixerInputPin::put_MixLevel(double v) { return put_in(v, 0.0, 1.0, &m_level); }
STDMETHODIMP CMixerInputPin::get_MixLevel(double* v) { return get_out(m_level, v); }
STDMETHODIMP CMixerInputPin::put_Pan(double v) { return put_in(v, -1.0, 1.0, &m_pan); }
STDMETHODIMP CMixerInputPin::get_Pan(double* v) { return get_out(m_pan, v); }
STDMETHODIMP CMixerInputPin::put_Loudness(BOOL v) { return m_loudness = v != FALSE, S_OK; }
STDMETHODIMP CMixerInputPin::get_Loudness(BOOL* v) { return get_out(m_loudness, v); }
STDMETHODIMP CMixerInputPin::put_TrebleLevel(double v) { return put_in(v, -kToneRange, kToneRange, &m_treble); }
STDMETHODIMP CMixerInputPin::get_TrebleLevel(double* v) { return get_out(m_treble, v); }
// One positive number stands for a symmetric range, the same constant put_TrebleLevel checks
// against, so the reported and the enforced limits agree.
STDMETHODIMP CMixerInputPin::get_TrebleLevelRange(double* v) { return get_out(kToneRange, v); }
STDMETHODIMP CMixerInputPin::put_BassLevel(double v) { return put_in(v, -kToneRange, kToneRange, &m_bass); }
STDMETHODIMP CMixerInputPin::get_BassLevel(double* v) { return get_out(m_bass, v); }
STDMETHODIMP CMixerInputPin::get_BassLevelRange(double* v) { return get_out(kToneRange, v); }

}  // namespace velkcards
