// The disk benchmark's push source: a CSource with a YUY2 pin and a PCM
// pin, each sending as fast as its peer takes samples.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streams.h"
#include "velk_platform.h"
#include "velk_disk_push_source.h"

namespace velkpushsrc {

namespace {

// In 100-ns units and rounded down: 30 frames last 9,999,990 units, one microsecond short of a
// second.
constexpr REFERENCE_TIME kFrameTime = 333333;  // 30 frames a second of stream time
constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;
// 48000 / 30 = 1600 samples, so an audio buffer covers the same stretch of stream time as a
// picture.
constexpr int kAudioSamples = kAudioRate / 30;  // one frame's worth

// The rate the settings fix, or -1 when the source measures its own.
int64_t FixedRate() {
  char root[4096];
  VelkGetRuntimeRoot(root, sizeof root);
  const std::string ini = std::string(root) + "/platform.ini";
  char value[32] = {};
  GetPrivateProfileStringA("PushSource", "FixedRate", "", value, sizeof value, ini.c_str());
  char* end = nullptr;
  long long v = std::strtoll(value, &end, 10);
  // The whole text must be a number: an empty value, "30x", a negative or anything above the
  // 32-bit range gives -1. Zero passes and counts as a fixed rate. Digits too many for strtoll
  // saturate and then fail the upper bound.
  return value[0] && !*end && v >= 0 && v <= UINT32_MAX ? v : -1;
}

}  // namespace

class CPushSource;

// Each pin runs its own worker thread, and its frame number alone decides the time stamps, the
// pacing and the position of the band.
class CPushPin : public CSourceStream {
 public:
  CPushPin(CPushSource* src, HRESULT* phr, bool video);
  HRESULT GetMediaType(int i, CMediaType* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override;
  // Runs on the worker thread before the first FillBuffer of a run, so stamps restart at zero. The
  // setting is read once here; a change takes effect at the next start.
  HRESULT OnThreadStartPlay() override {
    m_next = 0;
    m_origin = GetTickCount64();
    m_paced = FixedRate() >= 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override;

 private:
  long Bytes() const;
  CPushSource* m_src;
  bool m_video;
  int64_t m_next = 0;
  uint64_t m_origin = 0;
  bool m_paced = false;
};

class CPushSource : public CSource, public IVelkCodecControl {
 public:
  DECLARE_IUNKNOWN
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN, HRESULT* phr);
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IVelkCodecControl) return GetInterface(static_cast<IVelkCodecControl*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    // The count and the start time are set before m_running, because CountFrame ignores frames
    // until that flag is up. Frames made while the graph is only paused before its first Run are
    // therefore left out of the rate.
    m_frames = 0;
    m_started = GetTickCount64();
    m_running = true;
    return CSource::Run(start);
  }
  STDMETHODIMP Stop() override {
    // The exchange lets only the first Stop after a Run record the time; a repeated Stop keeps the
    // measured value.
    if (m_running.exchange(false)) m_elapsed = GetTickCount64() - m_started;
    return CSource::Stop();
  }
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t, void*, void*) override { return -1; }

  void CountFrame() {
    if (m_running) ++m_frames;
  }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

 private:
  explicit CPushSource(HRESULT* phr) : CSource(NAME("Velkora Push Source Filter"), nullptr, CLSID_VelkPushSource, phr) {}
  int m_width = 640;
  int m_height = 480;
  // Atomic because the video pin's thread reads the flag and raises the count while control calls
  // set or read them.
  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_frames{0};
  uint64_t m_started = 0;
  uint64_t m_elapsed = 0;
};

CPushPin::CPushPin(CPushSource* src, HRESULT* phr, bool video)
    : CSourceStream(NAME("Push pin"), phr, src, video ? u"Video" : u"Audio"), m_src(src), m_video(video) {}

long CPushPin::Bytes() const {
  // Two bytes a pixel for YUY2, two bytes a sample for PCM: 640 x 480 gives 614,400 bytes, and
  // audio gives 1600 * 2 * 2 = 6,400.
  return m_video ? (long)m_src->Width() * m_src->Height() * 2 : (long)kAudioSamples * kAudioChannels * 2;
}

HRESULT CPushPin::GetMediaType(int i, CMediaType* pmt) {
  if (i < 0) return E_INVALIDARG;
  // There is one type per pin, at index 0; this code ends the enumeration.
  if (i > 0) return VFW_S_NO_MORE_ITEMS;
  if (m_video) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    // Unset fields must be zero, since CheckMediaType compares the whole format block and stray
    // bytes would make equal types differ.
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = kFrameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = m_src->Width();
    vih->bmiHeader.biHeight = m_src->Height();
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 16;
    vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    vih->bmiHeader.biSizeImage = (DWORD)Bytes();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_YUY2);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize((ULONG)Bytes());
    return S_OK;
  }
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wf) return E_OUTOFMEMORY;
  std::memset(wf, 0, sizeof *wf);
  wf->wFormatTag = WAVE_FORMAT_PCM;
  wf->nChannels = kAudioChannels;
  wf->nSamplesPerSec = kAudioRate;
  wf->wBitsPerSample = 16;
  wf->nBlockAlign = kAudioChannels * 2;
  wf->nAvgBytesPerSec = kAudioRate * wf->nBlockAlign;
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_PCM);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetSampleSize(wf->nBlockAlign);
  return S_OK;
}

HRESULT CPushPin::CheckMediaType(const CMediaType* pmt) {
  CMediaType mine;
  if (FAILED(GetMediaType(0, &mine))) return E_FAIL;
  // Only an exact match passes. FillBuffer relies on this: a peer cannot ask for another stride or
  // size, so rows are always width * 2 bytes.
  return *pmt == mine ? S_OK : E_FAIL;
}

HRESULT CPushPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) {
  // A peer's larger wishes for count and size are kept; these are only lower bounds.
  req->cBuffers = std::max<long>(req->cBuffers, 4);
  req->cbBuffer = std::max<long>(req->cbBuffer, Bytes());
  if (req->cbAlign < 1) req->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = alloc->SetProperties(req, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than asked, so the size it really gave decides.
  return actual.cbBuffer >= Bytes() ? S_OK : E_FAIL;
}

HRESULT CPushPin::FillBuffer(IMediaSample* s) {
  // With a fixed rate the source keeps to its stream's 30 frames a second,
  // so that a test's run writes little (a frame's wait at most).
  if (m_paced) {
    // Due times count from the start of the run, not from the previous frame, so sleep errors do
    // not add up. Frame 30 is due at 30 * 333333 / 10000 = 999 ms.
    uint64_t due = m_origin + (uint64_t)(m_next * kFrameTime / 10000), now = GetTickCount64();
    // A late frame goes out at once; an early one waits 34 ms at most.
    if (due > now) Sleep((DWORD)std::min<uint64_t>(due - now, kFrameTime / 10000 + 1));
  }
  BYTE* p = nullptr;
  if (FAILED(s->GetPointer(&p)) || !p || s->GetSize() < Bytes()) return E_FAIL;
  const long n = Bytes();
  // A grey picture with a moving band; silence.
  if (m_video) {
    // In YUY2, 0x80 in every byte is mid luma with neutral chroma, hence grey.
    std::memset(p, 0x80, (size_t)n);
    const long row = m_src->Width() * 2;
    // The band is one row high and moves one row a frame; with 480 rows, frame 480 is back at row
    // 0.
    const long band = (long)(m_next % std::max(1, m_src->Height())) * row;
    std::memset(p + band, 0xEB, (size_t)std::min(row, n - band));
  } else {
    std::memset(p, 0, (size_t)n);
  }
  s->SetActualDataLength(n);
  // Frame 3 runs from 999,999 to 1,333,332, exactly where frame 4 starts, so the stream has no
  // gaps.
  REFERENCE_TIME start = m_next * kFrameTime, stop = start + kFrameTime;
  s->SetTime(&start, &stop);
  s->SetSyncPoint(TRUE);
  ++m_next;
  // Only pictures count towards the rate, and they count once filled, before the peer has received
  // them.
  if (m_video) m_src->CountFrame();
  return S_OK;
}

CUnknown* WINAPI CPushSource::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  auto* src = new (std::nothrow) CPushSource(phr);
  if (!src) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  // CSource also owns the pins from here on and deletes them in its destructor.
  new CPushPin(src, phr, true);  // the pins add themselves to the source
  new CPushPin(src, phr, false);
  return src;
}

STDMETHODIMP_(int32_t) CPushSource::SetParameter(int32_t id, void* record) {
  if (id != VELK_PUSH_SOURCE_PARAM_FRAME_SIZE || !record) return -1;
  CAutoLock lock(&m_cStateLock);
  // The connected types and buffer sizes were worked out from the frame size, so it must not
  // change under them.
  for (int i = 0; i < m_iPins; ++i)
    if (m_paStreams[i]->IsConnected()) return -2;  // only before any connection
  const auto* size = static_cast<const int32_t*>(record);
  // Width must be even because YUY2 packs two pixels into four bytes. The 8192 limit keeps the
  // largest picture at 134,217,728 bytes, which fits a long. A refused size leaves the old one in
  // place.
  if (size[0] <= 0 || size[1] <= 0 || size[0] > 8192 || size[1] > 8192 || size[0] % 2) return -1;
  m_width = size[0];
  m_height = size[1];
  return 0;
}

STDMETHODIMP_(int32_t) CPushSource::GetParameter(int32_t id, void* record) {
  if (id != VELK_PUSH_SOURCE_PARAM_RATE || !record) return -1;
  int64_t fixed = FixedRate();
  uint32_t rate = fixed >= 0 ? (uint32_t)fixed : 0;
  if (fixed < 0) {
    // While running, the rate is an average since Run; after Stop it stays at that run's final
    // figure.
    uint64_t ms = m_running ? GetTickCount64() - m_started : m_elapsed;
    // 300 frames in 10,000 ms give 30. Zero time, as before the first run, gives 0 rather than a
    // division by zero.
    rate = ms ? (uint32_t)std::min<uint64_t>(m_frames * 1000 / ms, UINT32_MAX) : 0;
  }
  *static_cast<uint32_t*>(record) = rate;
  return 0;
}

}  // namespace velkpushsrc

namespace {
const AMOVIESETUP_MEDIATYPE sudVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_MEDIATYPE sudAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudVideo},
    {(LPWSTR)u"Audio", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAudio},
};
// With this merit the graph builder does not pick the filter by itself; it has to be added by name
// or class ID.
const AMOVIESETUP_FILTER sudPush = {&CLSID_VelkPushSource, u"Velkora Push Source Filter", MERIT_DO_NOT_USE, 2,
                                    sudPins, nullptr};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora Push Source Filter", &CLSID_VelkPushSource, velkpushsrc::CPushSource::CreateInstance, nullptr,
     &sudPush},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
