/*
 * Encodes uncompressed video and PCM audio with the Windows Media encoder DMOs and serves the
 * result over HTTP through the Windows Media writer and its network sink. Receive on a pin copies
 * the sample into a ring of video slots or into one audio block; a worker thread per stream takes
 * the data out, drives its encoder and hands the compressed samples to the writer. Run builds the
 * encoders, sink, profile and writer in that order and then starts the threads; Stop joins the
 * threads before it takes the rest down. The setters store structs under m_Lock that the next
 * set-up reads. The workers do not take m_Lock and must not, because Stop joins them while holding
 * it.
 */
#include "wmv_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "mediaobj.h"
#include "mmreg.h"
#include "objbase.h"
#include "oleauto.h"
#include "winver.h"
#include "wmcodecdsp.h"

namespace vlqwmvstrm {

namespace {

// In bits per second: caps the derived video rate and bounds the rates the setters accept.
constexpr DWORD kMostBitrate = 24000000;
constexpr DWORD kWmaTag = 0x0161;
// In the encoder's VBR audio types the upper 24 bits of nAvgBytesPerSec hold this mark and the low
// byte holds the quality.
constexpr DWORD kQualityMark = 0x7FFFFF00;
// Bounds the enumeration of audio types when the caller gives no smaller count.
constexpr size_t kMostValues = 100;

// Subtypes made from a FOURCC or a wave format tag differ from the PCM subtype in Data1 alone, so
// replacing that field is enough. The tag 0x0161 gives 00000161 followed by the tail of the PCM
// GUID.
GUID FourccGuid(DWORD fourcc) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fourcc;
  return g;
}

// Null unless the format type, the size and the pointer all fit, so a caller that gets a pointer
// may read the whole header. It points into mt and lasts no longer than mt's format block.
const VIDEOINFOHEADER* Vih(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat
             ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)
             : nullptr;
}

// The audio counterpart of Vih, with the same null rule and the same lifetime.
const WAVEFORMATEX* Wave(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX) && mt.pbFormat
             ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)
             : nullptr;
}

// The bit rate the filter gives a picture size at a rate.
DWORD BitrateFor(LONG width, LONG height, double rate) {
  // Multiplied as double, so that a large picture cannot overflow a LONG.
  const double pixels = double(width) * double(height);
  // Larger pictures get fewer bits per pixel. 720x480 is exactly 345600 pixels and still takes
  // 0.2; 640x480 at 25 frames gives about 1,536,000 bits per second, 1280x720 at 30 about
  // 4,147,200.
  const double f = pixels > 345600 ? 0.15 : 0.2;
  const double bits = pixels * f * rate;
  // The cap is tested before the conversion, so the DWORD cannot overflow. 3840x2160 at 30 would
  // come to about 37 million and gets 24,000,000. A rate of 0 gives 0, which SetUpVideoEncoder
  // reads as not chosen yet.
  return bits >= kMostBitrate ? kMostBitrate : bits > 0 ? DWORD(bits) : 0;
}

// Writes one encoder property. Types other than VT_BOOL go through lVal, so a type of another
// width or a string needs its own code, as the profile name in SetUpVideoEncoder has.
HRESULT WriteProperty(IPropertyBag* bag, const WCHAR* name, VARTYPE type, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  // A VARIANT's true is VARIANT_TRUE, which is -1, so a plain 1 has to be converted.
  if (type == VT_BOOL)
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else
    v.lVal = value;
  return bag->Write(name, &v);
}

// The media type of the runtime's stream configuration from a DMO type.
HRESULT SetMediaType(IWMStreamConfig* config, const CMediaType& mt) {
  CComQIPtr<IWMMediaProps> props(config);
  if (!props) return E_NOINTERFACE;
  // The runtime's setter takes a non-const pointer, hence the local struct.
  WM_MEDIA_TYPE copy = mt;
  return props->SetMediaType(&copy);
}

// The runtime's copy of a record, WMV Player version from the file.
CLSID VideoEncoderClass() {
  static const WCHAR kPlayer[] = u"C:\\Program Files\\Windows Media Player\\wmplayer.exe";
  DWORD handle = 0;
  // 0 when the file or its version resource cannot be read; the test below then stops at size and
  // the last return decides.
  const DWORD size = GetFileVersionInfoSizeW(kPlayer, &handle);
  std::vector<BYTE> info(size);
  // Will point into info, so info has to outlive its use.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size && GetFileVersionInfoW(kPlayer, 0, size, info.data()) &&
      VerQueryValueW(info.data(), u"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    // The major version is the high word of dwFileVersionMS: 0x000C0000 gives 12.
    const DWORD major = (fixed->dwFileVersionMS >> 16) & 0xFF;
    if (major < 11) return CLSID_CWMVXEncMediaObject;
  }
  return CLSID_CWMV9EncMediaObject;  // 11 and above, and an unreadable version
}

}  // namespace

// ---------------------------------------------------------------------------
// CMediaBuf

HRESULT CMediaBuf::Create(DWORD maxLength, CMediaBuf** out) {
  // The callers take the result with Attach, which adds no reference of its own. When memory runs
  // out *out is null and no exception leaves the call.
  if (!out) return E_POINTER;
  try {
    *out = new CMediaBuf(maxLength);
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CMediaBuf::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown and IMediaBuffer answer with the same pointer, which keeps the COM identity of the
  // object.
  if (riid == IID_IMediaBuffer || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaBuffer*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaBuf::Release() {
  // The count is kept in a local because m_refs is gone once the object has deleted itself.
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return ULONG(n);
}

// Sets how many bytes are in use; the storage keeps its size. The workers set 0 to empty a buffer
// for the next round, and a length over the capacity is refused with the old one kept.
STDMETHODIMP CMediaBuf::SetLength(DWORD length) {
  if (length > m_data.size()) return E_INVALIDARG;
  m_length = length;
  return S_OK;
}

STDMETHODIMP CMediaBuf::GetMaxLength(DWORD* max) {
  if (!max) return E_POINTER;
  *max = DWORD(m_data.size());
  return S_OK;
}

STDMETHODIMP CMediaBuf::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  // Either pointer may be null, as when the workers ask for the address alone; only both null is
  // an error.
  if (!buffer && !length) return E_POINTER;
  if (buffer) *buffer = m_data.data();
  if (length) *length = m_length;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Runtime

bool WmRuntime::Load() {
  // The module stays loaded until the destructor, so later calls, such as those from
  // SetNetworkSettings, end here.
  if (module) return true;
  module = LoadLibraryW(u"wmvcore.dll");
  // Without the DLL the filter can still be created: its writer, sink and profile stay null and
  // SetUpWriter answers REGDB_E_CLASSNOTREG at Run.
  if (!module) return false;
  createProfileManager =
      reinterpret_cast<PFN_WMCreateProfileManager>(GetProcAddress(module, "WMCreateProfileManager"));
  createWriter = reinterpret_cast<PFN_WMCreateWriter>(GetProcAddress(module, "WMCreateWriter"));
  createNetworkSink =
      reinterpret_cast<PFN_WMCreateWriterNetworkSink>(GetProcAddress(module, "WMCreateWriterNetworkSink"));
  return createProfileManager && createWriter && createNetworkSink;
}

WmRuntime::~WmRuntime() {
  // The filter's destructor releases its runtime interfaces in its body, and so before this member
  // unloads the code behind them.
  if (module) FreeLibrary(module);
}

// ---------------------------------------------------------------------------
// Pins

CNetStreamInputPin::CNetStreamInputPin(CVLQWmvStreamingFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       int index)
    : CBaseInputPin(u"WMV streaming input pin", filter, lock, phr, name), m_pFilter(filter), m_index(index) {}

HRESULT CNetStreamInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (IsConnected()) return S_OK;
  // Pin 0 takes YUY2 video and is tested by major type and subtype alone. Code that reads the
  // video format goes through Vih, which returns null for another kind of format block.
  if (m_index == 0)
    return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_YUY2 ? S_OK : E_FAIL;
  // Audio must also carry a WAVEFORMATEX, which AudioConnected and SetUpAudioEncoder read through
  // Wave.
  return *pmt->Type() == MEDIATYPE_Audio && *pmt->Subtype() == MEDIASUBTYPE_PCM &&
                 *pmt->FormatType() == FORMAT_WaveFormatEx
             ? S_OK
             : E_FAIL;
}

// The base classes have stored the agreed type in m_mt by the time this is called, so the filter
// can take size, rate and channels from it.
HRESULT CNetStreamInputPin::CompleteConnect(IPin* pin) {
  if (m_index == 0)
    m_pFilter->VideoConnected(m_mt);
  else
    m_pFilter->AudioConnected(m_mt);
  return CBaseInputPin::CompleteConnect(pin);
}

STDMETHODIMP CNetStreamInputPin::Receive(IMediaSample* sample) {
  // Queue copies the bytes, so the sample is not held after this call and the upstream allocator
  // gets it back at once.
  if (sample) m_pFilter->Queue(m_index, sample);
  return CBaseInputPin::Receive(sample);
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVLQWmvStreamingFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  // A constructor has no return value, so it reports through phr, and an object whose set-up
  // failed is deleted here. A missing runtime DLL or encoder is not such a failure.
  auto* filter = new (std::nothrow) CVLQWmvStreamingFilter(outer, phr);
  if (!filter) {
    if (phr) *phr = E_OUTOFMEMORY;
  } else if (phr && FAILED(*phr)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

CVLQWmvStreamingFilter::CVLQWmvStreamingFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora NetStream Filter", outer, &m_Lock, CLSID_VelkWmvStreamingFilter) {
  // The result is kept for the destructor: S_OK and S_FALSE both owe a CoUninitialize, while a
  // failure such as RPC_E_CHANGED_MODE must not be matched by one.
  m_coInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // These three lists are filled by position, so they depend on the order of the fields in the
  // struct declarations.
  m_video = {1, 0, 0, 0, 0, 0, 29.97f, 4, 3, 8000, 3000, 65, 1, 95, 0xFFFFFFFFu};
  m_audio = {1, 0, 48000, 16, 2, 0xFFFFFFFFu, 1};
  m_network = {1, 8080, 5, 3000, 3000};
  HRESULT hr = S_OK;
  try {
    // Allocated once at full size; Queue copies into it without resizing, and for that reason
    // checks the fill level against kAudioBytes.
    m_audioData.resize(kAudioBytes);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  CMediaBuf* b = nullptr;
  // Each step runs only while hr still holds success, so the first failure is the one reported.
  // The audio buffers have a fixed size; the video buffers wait for SetUpVideoEncoder, since their
  // size depends on the picture.
  if (SUCCEEDED(hr) && SUCCEEDED(hr = CMediaBuf::Create(kAudioBytes, &b))) m_audioIn.Attach(b);
  if (SUCCEEDED(hr) && SUCCEEDED(hr = CMediaBuf::Create(kAudioBytes, &b))) m_audioOut.Attach(b);
  // The runtime and the encoders; a missing one shows at Run.
  if (SUCCEEDED(hr) && m_runtime.Load()) {
    if (SUCCEEDED(m_runtime.createProfileManager(&m_manager))) m_manager->CreateEmptyProfile(WMT_VER_9_0, &m_profile);
    if (SUCCEEDED(m_runtime.createWriter(nullptr, &m_writer))) {
      // If this fails m_advanced stays null, and SetUpWriter refuses to start.
      m_writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&m_advanced));
      if (m_advanced) m_advanced->SetLiveSource(TRUE);
    }
    if (SUCCEEDED(m_runtime.createNetworkSink(&m_netSink))) {
      m_netSink->SetNetworkProtocol(WMT_PROTOCOL_HTTP);
      m_netSink->QueryInterface(IID_IWMClientConnections, reinterpret_cast<void**>(&m_clients));
    }
  }
  // The results of both calls are not tested: a missing encoder leaves a null pointer, which
  // SetUpVideoEncoder or SetUpAudioEncoder answers with REGDB_E_CLASSNOTREG.
  CoCreateInstance(VideoEncoderClass(), nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                   reinterpret_cast<void**>(&m_videoDmo));
  CoCreateInstance(CLSID_CWMAEncMediaObject, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                   reinterpret_cast<void**>(&m_audioDmo));
  DWORD live = 0;
  // Needs m_manager, so it comes after the runtime is set up. On failure the complexity given
  // above stays.
  if (SUCCEEDED(LiveComplexity(&live))) m_video.dwComplexity = live;
  if (SUCCEEDED(hr)) {
    m_pVideoPin = new (std::nothrow) CNetStreamInputPin(this, &m_Lock, &hr, u"VideoIn", 0);
    m_pAudioPin = new (std::nothrow) CNetStreamInputPin(this, &m_Lock, &hr, u"AudioIn", 1);
    // One pin may exist while the other is null; the destructor deletes either case correctly.
    if (!m_pVideoPin || !m_pAudioPin) hr = E_OUTOFMEMORY;
  }
  // Written on failure only, so an error already in *phr is not replaced by success.
  if (phr && FAILED(hr)) *phr = hr;
}

CVLQWmvStreamingFilter::~CVLQWmvStreamingFilter() {
  // The workers use the encoders, the buffers and the writer, so they are joined before any of
  // these is flushed or released.
  EndWorkers();
  TearDownWriting();
  delete m_pVideoPin;
  delete m_pAudioPin;
  // Released by hand because the smart pointers' own destructors would run after this body, and so
  // after CoUninitialize.
  m_clients.Release();
  m_netSink.Release();
  m_advanced.Release();
  m_writer.Release();
  m_profile.Release();
  m_manager.Release();
  m_videoDmo.Release();
  m_audioDmo.Release();
  if (SUCCEEDED(m_coInit)) CoUninitialize();
}

STDMETHODIMP CVLQWmvStreamingFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkWmvStreaming) return GetInterface(static_cast<IVelkWmvStreaming*>(this), ppv);
  if (riid == IID_IGetFilterState) return GetInterface(static_cast<IGetFilterState*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The positions match the index each pin was built with: 0 is video, 1 is audio.
CBasePin* CVLQWmvStreamingFilter::GetPin(int n) {
  if (n == 0) return m_pVideoPin;
  if (n == 1) return m_pAudioPin;
  return nullptr;
}

STDMETHODIMP CVLQWmvStreamingFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 3;
  // The caller frees the array with CoTaskMemFree, so it has to come from the COM allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_VelkWmvNetworkPage;
  pages->pElems[1] = CLSID_VelkWmvVideoPage;
  pages->pElems[2] = CLSID_VelkWmvAudioPage;
  return S_OK;
}

// Asks the runtime's codec list for the complexity suited to live encoding. *value is written only
// on success, so callers may keep a default in it. Without m_manager the query gives null and the
// answer is E_NOINTERFACE.
HRESULT CVLQWmvStreamingFilter::LiveComplexity(DWORD* value) {
  CComQIPtr<IWMCodecInfo3> info(m_manager);
  if (!info) return E_NOINTERFACE;
  DWORD codecs = 0;
  HRESULT hr = info->GetCodecInfoCount(MEDIATYPE_Video, &codecs);
  if (FAILED(hr)) return hr;
  for (DWORD c = 0; c < codecs; ++c) {
    WCHAR name[256] = {};
    DWORD cch = 256;
    if (FAILED(info->GetCodecName(MEDIATYPE_Video, c, name, &cch))) continue;
    // The codec is found by its exact name; one whose name cannot be read is passed over.
    if (std::u16string(name) != u"Windows Media Video 9") continue;
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    DWORD v = 0, size = sizeof v;
    hr = info->GetCodecProp(MEDIATYPE_Video, c, g_wszComplexityLive, &type,
                            reinterpret_cast<BYTE*>(&v), &size);
    if (SUCCEEDED(hr)) *value = v;
    return hr;
  }
  // Reached when no codec in the list has that name.
  return NS_E_INVALID_REQUEST;
}

void CVLQWmvStreamingFilter::VideoConnected(const CMediaType& mt) {
  const VIDEOINFOHEADER* vih = Vih(mt);
  // Another format block leaves the settings as they were.
  if (!vih) return;
  // A frame duration of 0 keeps 29.97.
  const float rate = vih->AvgTimePerFrame > 0 ? float(double(1000000000LL / vih->AvgTimePerFrame) / 100.0) : 29.97f;
  // Durations are in units of 100 ns, and the integer division gives whole hundredths of a frame:
  // 333667 gives 2997 and so 29.97, 400000 gives 2500 and so 25. The value is remembered so that a
  // later setting of 0 returns to the connection's rate.
  m_lastFrameRate = rate;
  m_video.fFrameRate = rate;
  // The height is negative for a top-down picture; the settings hold sizes without a sign.
  m_video.dwWidth = DWORD(std::abs(vih->bmiHeader.biWidth));
  m_video.dwHeight = DWORD(std::abs(vih->bmiHeader.biHeight));
  // A bit rate that is already set, by a caller or by an earlier connection, is kept.
  if (m_video.dwBitrate == 0) m_video.dwBitrate = BitrateFor(LONG(m_video.dwWidth), LONG(m_video.dwHeight), rate);
}

void CVLQWmvStreamingFilter::AudioConnected(const CMediaType& mt) {
  const WAVEFORMATEX* wf = Wave(mt);
  if (!wf) return;
  m_audio.dwBitsPerSample = wf->wBitsPerSample;
  m_audio.dwChannels = wf->nChannels;
  m_audio.dwSampleRate = wf->nSamplesPerSec;
  // Bits per second of the raw sound: 16 bits, 2 channels and 48000 Hz give 1,536,000. AudioWorker
  // divides by it to get a block's duration, and Run starts that worker only when it is above 0.
  m_pcmBitrate = DWORD(wf->wBitsPerSample) * wf->nChannels * wf->nSamplesPerSec;
}

void CVLQWmvStreamingFilter::Queue(int index, IMediaSample* sample) {
  // Serialises the two pins' threads and is the outermost lock here. The slot and queue locks are
  // taken one after the other, never nested, both here and in VideoWorker.
  CAutoLock lock(&m_receiveLock);
  BYTE* data = nullptr;
  const long length = sample->GetActualDataLength();
  // Samples that arrive before Run has finished, or after Stop, are dropped here, so the ring
  // indexes are not touched while Run resets them.
  if (length <= 0 || m_State != State_Running || FAILED(sample->GetPointer(&data)) || !data) return;
  // Start at 0 because the result of GetTime is not tested.
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  if (index == 0) {
    // All slots are resized together, so the copy below fits whichever slot m_write names, and a
    // steady frame size allocates nothing.
    if (size_t(length) != m_slotSize) {
      // Excludes the worker's copy of a slot.
      CAutoLock slots(&m_slotLock);
      try {
        for (Slot& s : m_slots) s.data.assign(size_t(length), 0);
      } catch (const std::bad_alloc&) {
        // Empty slots are passed over by the worker, and a slot size of 0 makes the next frame try
        // the allocation again.
        for (Slot& s : m_slots) s.data.clear();
        m_slotSize = 0;
        return;
      }
      m_slotSize = size_t(length);
    }
    {
      CAutoLock queue(&m_queueLock);
      // Only this side raises the count and the worker only lowers it, so a slot that is free here
      // is still free at the copy below.
      if (m_count >= kSlots) return;  // a full queue drops the frame
    }
    {
      CAutoLock slots(&m_slotLock);
      Slot& s = m_slots[m_write];
      memcpy(s.data.data(), data, size_t(length));
      s.start = start;
      s.stop = stop;
    }
    m_write = (m_write + 1) % kSlots;
    {
      CAutoLock queue(&m_queueLock);
      // Counted only after the copy is complete, because the worker may read the slot as soon as
      // the count shows it.
      ++m_count;
    }
    // The worker looks at the count again before each wait, so one signal may stand for several
    // frames.
    m_videoReady.Set();
    return;
  }
  CAutoLock audio(&m_audioLock);
  // The block is emptied by AudioWorker. A sample that does not fit whole is left out rather than
  // split, which would break the sample frames.
  if (m_audioFill + DWORD(length) > kAudioBytes) return;  // beyond the block: dropped
  // The block carries the time of its first sample; AudioWorker works out the end from the byte
  // count.
  if (m_audioFill == 0) m_audioStart = start;
  memcpy(m_audioData.data() + m_audioFill, data, size_t(length));
  m_audioFill += DWORD(length);
  m_audioReady.Set();
}

// ---------------------------------------------------------------------------
// Settings

STDMETHODIMP CVLQWmvStreamingFilter::GetHostURL(WCHAR* url) {
  if (!url) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (!m_netSink) return E_FAIL;
  // The interface passes no size, so the caller's buffer must hold 1024 characters.
  DWORD cch = 1024;
  return m_netSink->GetHostURL(url, &cch);
}

// Stores the settings for the next set-up; a running encoder is not changed. A refused call leaves
// the stored settings as they were.
STDMETHODIMP CVLQWmvStreamingFilter::SetVideoEncoderSettings(VLQ_WMV_VIDEO_SETTINGS* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_Lock);
  // The frame rate test is written as a negated range so that a NaN, for which both comparisons
  // are false, is refused too.
  if (s->dwVersion != 1 || s->dwVBRQuality > 100 || s->dwKeyFrameDistance > 100000 || s->dwVideoWindow < 1000 ||
      s->dwVideoWindow > 100000 || !(s->fFrameRate >= 0.0f && s->fFrameRate <= 60.0f) ||
      s->dwBitrate > kMostBitrate || s->dwQuality > 100 || s->nProfile < 0 || s->nProfile > 2)
    return E_FAIL;
  if (memcmp(s, &m_video, sizeof m_video) == 0) return S_OK;
  DWORD complexity = s->dwComplexity;
  // This value asks for the codec's own live complexity. It is looked up before the first
  // assignment, so a failure leaves m_video whole.
  if (complexity == 0xFFFFFFFFu) {
    HRESULT hr = LiveComplexity(&complexity);
    if (FAILED(hr)) return hr;
  }
  // Copied field by field because width and height belong to the connection: what the caller
  // passes for them is not taken over.
  m_video.dwRateControl = s->dwRateControl;
  m_video.dwAspectRatioX = s->dwAspectRatioX;
  m_video.dwAspectRatioY = s->dwAspectRatioY;
  m_video.dwBitrate = s->dwBitrate;
  m_video.dwComplexity = complexity;
  m_video.dwKeyFrameDistance = s->dwKeyFrameDistance;
  m_video.dwQuality = s->dwQuality;
  m_video.dwVBRQuality = s->dwVBRQuality;
  m_video.dwVideoWindow = s->dwVideoWindow;
  // 0 stands for the rate of the connected input.
  m_video.fFrameRate = s->fFrameRate == 0.0f ? m_lastFrameRate : s->fFrameRate;
  m_video.nProfile = s->nProfile;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::GetVideoEncoderSettings(VLQ_WMV_VIDEO_SETTINGS* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *s = m_video;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::SetAudioEncoderSettings(VLQ_WMV_AUDIO_SETTINGS* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (s->dwVersion != 1) return E_FAIL;
  // 0xFFFFFFFF leaves the choice to SetUpAudioEncoder, so it is exempt from the range tests.
  // Otherwise the field's meaning follows the rate control: bits per second for 1, a quality of 0
  // to 100 for 2.
  if (s->dwBitrateOrQuality != 0xFFFFFFFFu) {
    if (s->dwRateControl == 1 && s->dwBitrateOrQuality > kMostBitrate) return E_FAIL;
    if (s->dwRateControl == 2 && s->dwBitrateOrQuality > 100) return E_FAIL;
  }
  m_audio = *s;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::GetAudioEncoderSettings(VLQ_WMV_AUDIO_SETTINGS* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *s = m_audio;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::SetNetworkSettings(VLQ_WMV_NETWORK_SETTINGS* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (s->dwVersion != 1 || s->dwMaxClients > 50 || s->dwPort < 1024 || s->dwPort > 65535) return E_FAIL;
  // The port must open: a sink of its own tries it.
  if (!m_runtime.Load()) return E_FAIL;
  CComPtr<IWMWriterNetworkSink> probe;
  if (FAILED(m_runtime.createNetworkSink(&probe))) return E_FAIL;
  // Open takes a pointer to the port, so the trial works on a copy and the caller's struct stays
  // as it was.
  DWORD port = s->dwPort;
  const HRESULT hr = probe->Open(&port);
  // Gives the port back, so that the filter's own sink can open it at Run.
  probe->Close();
  if (FAILED(hr)) return E_FAIL;
  m_network = *s;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::GetNetworkSettings(VLQ_WMV_NETWORK_SETTINGS* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *s = m_network;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::GetClientCount(DWORD* count) {
  if (!count) return E_POINTER;
  // Without a sink there is no client interface; the count is still set, so the caller never reads
  // an unset value.
  if (!m_clients) {
    *count = 0;
    return NS_E_INVALID_REQUEST;
  }
  return m_clients->GetClientCount(count);
}

// Judges a CBR type by its whole packets per second, the byte rate divided by the block size.
// Below 4000 bytes per second it needs at least 3, from there on at least 5: 8000 with blocks of
// 1500 gives 5 and passes, 8000 with blocks of 2000 gives 4 and fails.
bool CVLQWmvStreamingFilter::PacketsPerSecondOk(const WAVEFORMATEX& wf) {
  if (wf.nBlockAlign == 0) return false;
  const DWORD a = wf.nAvgBytesPerSec, b = wf.nBlockAlign;
  return a < 4000 ? a / b > 2 : a / b > 4;
}

// Lists the bit rates or qualities the audio encoder offers for one PCM format. Kind 2 lists VBR
// qualities; other kinds list bit rates, and kind 1 also applies PacketsPerSecondOk. Call it with
// null values to get the count, then with an array of that size.
STDMETHODIMP CVLQWmvStreamingFilter::EnumAudioBitrateOrQuality(VLQ_WMV_AUDIO_FORMAT* format, DWORD kind,
                                                               DWORD* values, DWORD* count) {
  if (!format || !count) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (!m_audioDmo) return E_FAIL;
  CComQIPtr<IPropertyBag> bag(m_audioDmo);
  // The types the encoder offers depend on this switch, so it is set before they are asked for and
  // put back on the way out.
  if (kind == 2 && (!bag || FAILED(WriteProperty(bag, u"_VBRENABLED", VT_BOOL, 1)))) return E_FAIL;
  // The input the types are asked for.
  CMediaType in;
  in.SetType(&MEDIATYPE_Audio);
  in.SetSubtype(&MEDIASUBTYPE_PCM);
  in.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(in.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wf) return E_OUTOFMEMORY;
  memset(wf, 0, sizeof *wf);
  wf->wFormatTag = WAVE_FORMAT_PCM;
  wf->nChannels = WORD(format->dwChannels);
  wf->nSamplesPerSec = format->dwSampleRate;
  wf->wBitsPerSample = WORD(format->dwBitsPerSample);
  // 2 channels of 16 bits give blocks of 4 bytes, and at 48000 Hz 192,000 bytes per second.
  wf->nBlockAlign = WORD(wf->nChannels * wf->wBitsPerSample / 8);
  wf->nAvgBytesPerSec = wf->nSamplesPerSec * wf->nBlockAlign;
  if (FAILED(m_audioDmo->SetInputType(0, &in, 0))) {
    if (kind == 2 && bag) WriteProperty(bag, u"_VBRENABLED", VT_BOOL, m_audio.dwRateControl == 2);
    return E_FAIL;
  }
  // Never more than 100, whatever count the caller passes.
  const DWORD wanted = values ? std::min<DWORD>(*count, kMostValues) : DWORD(kMostValues);
  std::vector<DWORD> found;
  for (DWORD i = 0; found.size() < wanted; ++i) {
    DMO_MEDIA_TYPE mt{};
    // An index past the last type ends the list.
    if (m_audioDmo->GetOutputType(0, i, &mt) != S_OK) break;
    const WAVEFORMATEX* o = Wave(mt);
    if (mt.majortype == MEDIATYPE_Audio && o && o->wFormatTag == kWmaTag && mt.cbFormat > 17 &&
        o->nChannels == format->dwChannels && o->nSamplesPerSec == format->dwSampleRate &&
        o->wBitsPerSample == format->dwBitsPerSample && (kind != 1 || PacketsPerSecondOk(*o))) {
      const DWORD a = o->nAvgBytesPerSec;
      if (kind == 2) {
        // A type without the mark is not a quality type and is passed over. 0x7FFFFF5A carries the
        // mark and yields 0x5A, which is quality 90.
        if ((a & kQualityMark) == kQualityMark) found.push_back(a & 0xFF);
      } else {
        // Bytes to bits: 8000 becomes 64,000.
        found.push_back(8 * a);
      }
    }
    // GetOutputType allocates a format block on each pass, and o points into it, so it is freed
    // only after its last use.
    MoFreeMediaType(&mt);
  }
  // Takes the query's input format out of the encoder again.
  m_audioDmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
  if (kind == 2 && bag) WriteProperty(bag, u"_VBRENABLED", VT_BOOL, m_audio.dwRateControl == 2);
  if (!values) {
    *count = DWORD(found.size());
    return S_OK;
  }
  // Entries without a value become 0 and *count stays as passed. With a count above 100, the
  // entries from index 100 on are not written.
  for (DWORD i = 0; i < wanted; ++i) values[i] = i < found.size() ? found[i] : 0;
  return S_OK;
}

// With null names only the count is returned. Otherwise each codec found fills a whole row of 256
// characters, so the caller needs a row for each.
STDMETHODIMP CVLQWmvStreamingFilter::EnumVideoCodecs(WCHAR (*names)[256], DWORD* count) {
  if (!count) return E_POINTER;
  CAutoLock lock(&m_Lock);
  CComQIPtr<IWMCodecStrings> strings(m_videoDmo);
  if (!strings) return E_FAIL;
  const DWORD codecs[] = {MAKEFOURCC('W', 'M', 'V', '3')};
  DWORD got = 0;
  for (DWORD fourcc : codecs) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    const GUID sub = FourccGuid(fourcc);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    WCHAR name[256] = {};
    ULONG cch = 0;
    // A codec without a name is left out and does not use up a row.
    if (FAILED(strings->GetName(&mt, 256, name, &cch))) continue;
    if (names) memcpy(names[got], name, sizeof name);
    ++got;
  }
  *count = got;
  return S_OK;
}

STDMETHODIMP CVLQWmvStreamingFilter::EnumAudioCodecs(WCHAR (*names)[256], DWORD* count) {
  if (!count) return E_POINTER;
  CAutoLock lock(&m_Lock);
  CComQIPtr<IWMCodecStrings> strings(m_audioDmo);
  if (!strings) return E_FAIL;
  // The codec's name is the same for every type of it.
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  const GUID sub = FourccGuid(kWmaTag);
  mt.SetSubtype(&sub);
  WCHAR name[256] = {};
  ULONG cch = 0;
  const HRESULT hr = strings->GetName(&mt, 256, name, &cch);
  if (FAILED(hr)) return hr;
  // With an array, one row is filled and *count is not touched; the count is given only when names
  // is null.
  if (names)
    memcpy(names[0], name, sizeof name);
  else
    *count = 1;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Set-up at Run

HRESULT CVLQWmvStreamingFilter::SetUpVideoEncoder(const CMediaType& input, CMediaType* output) {
  // Sets the properties, then the input type, then the first WMV3 output type, and sizes the
  // buffers last. The order matters because the types offered follow from the properties and the
  // input.
  if (!m_videoDmo) return REGDB_E_CLASSNOTREG;
  // The types of an earlier run are cleared, so that the encoder is configured from the start.
  m_videoDmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
  m_videoDmo->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
  const VIDEOINFOHEADER* in = Vih(input);
  if (!in) return E_INVALIDARG;
  // Still 0 when neither a caller nor the connection gave a rate. The frame rate comes from the
  // settings, then from the input, where 400000 gives 25, and last from 29.97.
  if (m_video.dwBitrate == 0) {
    const double rate = m_video.fFrameRate > 0 ? m_video.fFrameRate
                        : in->AvgTimePerFrame > 0 ? 1e7 / double(in->AvgTimePerFrame)
                                                  : 29.97;
    m_video.dwBitrate = BitrateFor(std::abs(in->bmiHeader.biWidth), std::abs(in->bmiHeader.biHeight), rate);
  }
  CComQIPtr<IPropertyBag> bag(m_videoDmo);
  if (!bag) return E_FAIL;
  bool ok = true;
  // 2 encodes to a quality, 1 to a bit rate with a buffer window. Another value leaves the
  // encoder's own mode in place.
  if (m_video.dwRateControl == 2)
    ok = SUCCEEDED(WriteProperty(bag, u"_VBRENABLED", VT_BOOL, 1)) &&
         SUCCEEDED(WriteProperty(bag, u"_VBRQUALITY", VT_I4, LONG(m_video.dwVBRQuality)));
  else if (m_video.dwRateControl == 1)
    ok = SUCCEEDED(WriteProperty(bag, u"_VBRENABLED", VT_BOOL, 0)) &&
         SUCCEEDED(WriteProperty(bag, u"_VIDEOWINDOW", VT_I4, LONG(m_video.dwVideoWindow)));
  ok = ok && SUCCEEDED(WriteProperty(bag, u"_COMPLEXITYEX", VT_I4, LONG(m_video.dwComplexity))) &&
       SUCCEEDED(WriteProperty(bag, u"_KEYDIST", VT_I4, LONG(m_video.dwKeyFrameDistance)));
  if (ok && m_video.dwRateControl == 1) ok = SUCCEEDED(WriteProperty(bag, u"_CRISP", VT_I4, LONG(m_video.dwQuality)));
  if (ok) {
    // The order is that of nProfile, and AddStream must name the same profile for the same number.
    static const WCHAR* const kProfiles[] = {u"MP", u"SP", u"CP"};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(kProfiles[std::clamp(m_video.nProfile, 0, 2)]);
    ok = v.bstrVal && SUCCEEDED(bag->Write(u"_DECODERCOMPLEXITYREQUESTED", &v));
    // Frees the string allocated above.
    VariantClear(&v);
  }
  if (!ok) return E_FAIL;
  HRESULT hr = m_videoDmo->SetInputType(0, &input, 0);
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMCodecPrivateData> priv(m_videoDmo);
  if (!priv) return E_INVALIDARG;
  for (DWORD i = 0;; ++i) {
    DMO_MEDIA_TYPE mt{};
    // The loop leaves here when the encoder has no further type to offer.
    if (m_videoDmo->GetOutputType(0, i, &mt) != S_OK) return E_INVALIDARG;
    CMediaType type(mt);
    // The CMediaType holds its own copy of the format, so the encoder's block can go now.
    MoFreeMediaType(&mt);
    if (*type.Type() != MEDIATYPE_Video || *type.Subtype() != FourccGuid(MAKEFOURCC('W', 'M', 'V', '3')) ||
        !Vih(type))
      continue;
    // Set before the private data is asked for, since the encoder works that data out from the
    // type it is given.
    reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->dwBitRate = m_video.dwBitrate;
    ULONG size = 0;
    // The first call, without a buffer, only asks for the size.
    if (FAILED(priv->SetPartialOutputType(&type)) || FAILED(priv->GetPrivateData(nullptr, &size))) return E_INVALIDARG;
    std::vector<BYTE> data(size);
    if (size && FAILED(priv->GetPrivateData(data.data(), &size))) return E_INVALIDARG;
    // The codec's private data has to follow the header directly, as a decoder needs it from the
    // stream's type. With 4 bytes of it the 88-byte header grows to a block of 92.
    std::vector<BYTE> format(sizeof(VIDEOINFOHEADER) + size);
    memcpy(format.data(), type.Format(), sizeof(VIDEOINFOHEADER));
    if (size) memcpy(format.data() + sizeof(VIDEOINFOHEADER), data.data(), size);
    // biSize covers the private data too: 40 becomes 44 in the same example.
    reinterpret_cast<VIDEOINFOHEADER*>(format.data())->bmiHeader.biSize += size;
    if (!type.SetFormat(format.data(), ULONG(format.size()))) return E_OUTOFMEMORY;
    *output = type;
    break;
  }
  if (FAILED(hr = m_videoDmo->SetOutputType(0, output, 0))) return hr;
  DWORD inSize = 0, lookahead = 0, align = 0, outSize = 0;
  // Sizes are known only once both types are set.
  if (FAILED(hr = m_videoDmo->GetInputSizeInfo(0, &inSize, &lookahead, &align))) return hr;
  if (FAILED(hr = m_videoDmo->GetOutputSizeInfo(0, &outSize, &align))) return hr;
  CMediaBuf *a = nullptr, *b = nullptr;
  if (FAILED(hr = CMediaBuf::Create(inSize, &a))) return hr;
  // Replaces the buffer of an earlier run. No worker is running at this point, because Run sets up
  // before it starts them.
  m_videoIn.Attach(a);
  if (FAILED(hr = CMediaBuf::Create(outSize, &b))) return hr;
  m_videoOut.Attach(b);
  return S_OK;
}

HRESULT CVLQWmvStreamingFilter::SetUpAudioEncoder(const CMediaType& input, CMediaType* output) {
  if (!m_audioDmo) return REGDB_E_CLASSNOTREG;
  CComQIPtr<IPropertyBag> bag(m_audioDmo);
  // Written for both modes, because it decides which output types the encoder offers.
  if (!bag || FAILED(WriteProperty(bag, u"_VBRENABLED", VT_BOOL, m_audio.dwRateControl == 2))) return E_FAIL;
  m_audioDmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
  m_audioDmo->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
  const WAVEFORMATEX* in = Wave(input);
  if (!in) return E_INVALIDARG;
  HRESULT hr = m_audioDmo->SetInputType(0, &input, 0);
  if (FAILED(hr)) return hr;
  const bool cbr = m_audio.dwRateControl != 2;
  for (DWORD i = 0;; ++i) {
    DMO_MEDIA_TYPE mt{};
    hr = m_audioDmo->GetOutputType(0, i, &mt);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;  // none qualifies
    CMediaType type(mt);
    MoFreeMediaType(&mt);
    const WAVEFORMATEX* o = Wave(type);
    if (*type.Type() != MEDIATYPE_Audio || !o || o->wFormatTag != kWmaTag || type.FormatLength() <= 17 ||
        o->nChannels != in->nChannels || o->nSamplesPerSec != in->nSamplesPerSec ||
        o->wBitsPerSample != in->wBitsPerSample || (cbr && !PacketsPerSecondOk(*o)))
      continue;
    const DWORD a = o->nAvgBytesPerSec;
    // Without a choice the first suitable type wins, and its value is written back for AddStream
    // and the getter. Otherwise the type must match: for CBR 64,000 looks for 8000 bytes per
    // second, for VBR quality 90 looks for the mark with 0x5A in the low byte.
    if (m_audio.dwBitrateOrQuality == 0xFFFFFFFFu) {
      m_audio.dwBitrateOrQuality = cbr ? 8 * a : a & 0xFF;
    } else if (cbr ? a != m_audio.dwBitrateOrQuality / 8
                   : (a & kQualityMark) != kQualityMark || (a & 0xFF) != m_audio.dwBitrateOrQuality) {
      continue;
    }
    if (!cbr) {
      auto* w = reinterpret_cast<WAVEFORMATEX*>(type.Format());
      w->nAvgBytesPerSec = DWORD(std::abs(LONG(w->nAvgBytesPerSec)));
    }
    *output = type;
    break;
  }
  if (FAILED(hr = m_audioDmo->SetOutputType(0, output, 0))) return hr;
  DWORD inSize = 0, lookahead = 0, align = 0, outSize = 0;
  if (FAILED(hr = m_audioDmo->GetInputSizeInfo(0, &inSize, &lookahead, &align))) return hr;
  return m_audioDmo->GetOutputSizeInfo(0, &outSize, &align);
}

HRESULT CVLQWmvStreamingFilter::AddStream(const CMediaType& mt, bool video) {
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = m_profile->CreateNewStream(video ? MEDIATYPE_Video : MEDIATYPE_Audio, &config);
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMPropertyVault> vault(config);
  if (!vault) return E_NOINTERFACE;
  if (video) {
    // A copy, because the frame duration and bit rate are changed below.
    CMediaType type(mt);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    // Frames per second to units of 100 ns: 25 gives 400,000, 29.97 gives 333,667.
    vih->AvgTimePerFrame = m_video.fFrameRate > 0 ? REFERENCE_TIME(1e7 / double(m_video.fFrameRate)) : 10000000000LL;
    vih->dwBitRate = m_video.dwBitrate;
    const WCHAR* profile = m_video.nProfile == 1 ? u"SP" : m_video.nProfile == 2 ? u"CP" : u"MP";
    // The size is in bytes and includes the terminator: two letters take 6.
    vault->SetProperty(u"_DECODERCOMPLEXITYPROFILE", WMT_TYPE_STRING, (BYTE*)profile,
                       DWORD((std::u16string(profile).size() + 1) * sizeof(WCHAR)));
    // This property is a 16-bit value, unlike the field in the settings.
    WORD complexity = WORD(m_video.dwComplexity);
    vault->SetProperty(g_wszComplexity, WMT_TYPE_WORD, reinterpret_cast<BYTE*>(&complexity), sizeof complexity);
    if (m_video.dwRateControl == 2) {
      BOOL on = TRUE;
      DWORD quality = m_video.dwVBRQuality, zero = 0;
      vault->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&on), sizeof on);
      vault->SetProperty(g_wszVBRQuality, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&quality), sizeof quality);
      vault->SetProperty(g_wszVBRBitrateMax, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&zero), sizeof zero);
      vault->SetProperty(g_wszVBRBufferWindowMax, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&zero), sizeof zero);
    }
    CComQIPtr<IWMVideoMediaProps> props(config);
    if (props) {
      props->SetQuality(m_video.dwQuality);
      // Milliseconds to units of 100 ns: 8000 becomes 80,000,000, or 8 seconds.
      props->SetMaxKeyFrameSpacing(LONGLONG(m_video.dwKeyFrameDistance) * 10000);
    }
    if (FAILED(hr = SetMediaType(config, type))) return hr;
    config->SetStreamName(u"Video Stream");
    config->SetConnectionName(u"FileTransfer");
    config->SetBitrate(m_video.dwBitrate);
    // The stream's window comes from the network settings; m_video.dwVideoWindow goes to the
    // encoder instead.
    config->SetBufferWindow(m_network.dwVideoBufferWindow);
    // Video is stream 1 and audio stream 2 throughout: the workers write to these numbers, and
    // SetUpWriter and TearDownWriting use them as well.
    config->SetStreamNumber(1);
  } else {
    BOOL vbr = m_audio.dwRateControl == 1 ? FALSE : TRUE;
    vault->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&vbr), sizeof vbr);
    if (FAILED(hr = SetMediaType(config, mt))) return hr;
    config->SetStreamName(u"Audio Stream");
    config->SetConnectionName(u"Audio");
    // In VBR mode the field holds a quality, which must not be passed on as a bit rate.
    if (m_audio.dwRateControl == 1) config->SetBitrate(m_audio.dwBitrateOrQuality);
    config->SetBufferWindow(m_network.dwAudioBufferWindow);
    config->SetStreamNumber(2);
  }
  return m_profile->AddStream(config);
}

HRESULT CVLQWmvStreamingFilter::SetUpWriter(const CMediaType* video, const CMediaType* audio) {
  if (!m_netSink || !m_writer || !m_advanced || !m_profile) return REGDB_E_CLASSNOTREG;
  m_netSink->SetNetworkProtocol(WMT_PROTOCOL_HTTP);
  // The sink lives as long as the filter, so a port from an earlier session is closed before the
  // current one is opened.
  m_netSink->Close();
  DWORD port = m_network.dwPort;
  HRESULT hr = m_netSink->Open(&port);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_netSink->SetMaximumClients(m_network.dwMaxClients))) return hr;
  // Leaves the network sink as the writer's one destination.
  m_advanced->RemoveAllSinks();
  if (FAILED(hr = m_advanced->AddSink(m_netSink))) return hr;
  m_videoStream = m_audioStream = false;
  if (video) {
    if (FAILED(hr = AddStream(*video, true))) return hr;
    m_videoStream = true;
  }
  if (audio) {
    if (FAILED(hr = AddStream(*audio, false))) return hr;
    m_audioStream = true;
  }
  DWORD streams = 0;
  m_profile->GetStreamCount(&streams);
  // With no stream there is nothing to write: Run succeeds and starts no worker.
  if (streams == 0) return S_OK;
  // The profile cannot be changed while the writer is writing, so a session left over is ended
  // first.
  m_writer->EndWriting();
  if (FAILED(hr = m_writer->SetProfile(m_profile))) return hr;
  CComQIPtr<IWMHeaderInfo> info(m_writer);
  if (info) {
    // The picture's shape is turned into the shape of a pixel. 4:3 at 720x576 gives 2304 to 2160,
    // which is 16:15; at 640x480 it gives 1920 to 1920, square pixels.
    const DWORD x = m_video.dwAspectRatioX * m_video.dwHeight, y = m_video.dwAspectRatioY * m_video.dwWidth;
    // Attributes go in after SetProfile and before BeginWriting, when the header is written out.
    info->SetAttribute(1, u"AspectRatioX", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&x), 4);
    info->SetAttribute(1, u"AspectRatioY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&y), 4);
  }
  if (FAILED(hr = m_writer->BeginWriting())) return hr;
  m_writing = true;
  return S_OK;
}

HRESULT CVLQWmvStreamingFilter::SetUp() {
  CMediaType videoType, audioType;
  bool video = false, audio = false;
  HRESULT hr = S_OK;
  // Either input may be missing and the other is then served alone, but a connected one that
  // cannot be set up fails the whole Run.
  if (m_pVideoPin->IsConnected() && m_pVideoPin->CurrentMediaType().Format()) {
    if (FAILED(hr = SetUpVideoEncoder(m_pVideoPin->CurrentMediaType(), &videoType))) return hr;
    video = true;
  }
  if (m_pAudioPin->IsConnected() && m_pAudioPin->CurrentMediaType().Format()) {
    if (FAILED(hr = SetUpAudioEncoder(m_pAudioPin->CurrentMediaType(), &audioType))) return hr;
    audio = true;
  }
  // The writer gets the encoders' output types, not the pins' input types, because it is handed
  // samples that are already compressed.
  return SetUpWriter(video ? &videoType : nullptr, audio ? &audioType : nullptr);
}

// Ends writing and takes the streams out of the profile again.
void CVLQWmvStreamingFilter::TearDownWriting() {
  // Also called after a set-up that stopped halfway and from the destructor, so each pointer is
  // tested. The workers must have ended, since they use the encoders and the writer.
  if (m_audioDmo) m_audioDmo->Flush();
  if (m_videoDmo) m_videoDmo->Flush();
  if (m_writer) m_writer->EndWriting();
  m_writing = false;
  if (m_profile) {
    // The profile is used again at the next Run, where AddStream would otherwise meet its own
    // stream numbers. A stream that was never added just makes the call fail, which does no harm.
    m_profile->RemoveStreamByNumber(2);
    m_profile->RemoveStreamByNumber(1);
  }
  if (m_advanced) m_advanced->RemoveAllSinks();
  if (m_netSink) m_netSink->Close();
  m_videoStream = m_audioStream = false;
}

void CVLQWmvStreamingFilter::EndWorkers() {
  // Flag and event: both workers leave their waits and are joined.
  m_videoWorker.Stop();
  m_audioWorker.Stop();
}

STDMETHODIMP CVLQWmvStreamingFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_Lock);
  if (m_State == State_Running) return S_OK;
  // Workers that still exist, as after a pause, keep their session; set-up is for a start from
  // nothing.
  if (!m_videoWorker.Joinable() && !m_audioWorker.Joinable()) {
    // A failed set-up is the answer: nothing runs, nothing is served.
    HRESULT hr = SetUp();
    if (FAILED(hr)) {
      TearDownWriting();
      return hr;
    }
    if (m_audioStream && m_pcmBitrate > 0) {
      {
        // Sound left from an earlier run would otherwise open the new stream.
        CAutoLock audio(&m_audioLock);
        m_audioFill = 0;
        m_audioStart = 0;
      }
      if (!m_audioWorker.Start([this] { AudioWorker(); })) {
        TearDownWriting();
        return E_OUTOFMEMORY;
      }
    }
    if (m_videoStream) {
      // Set before the thread starts, because from then on the worker reads and clears it.
      m_firstVideo = true;
      {
        CAutoLock queue(&m_queueLock);
        m_count = 0;
      }
      // Needs no lock: the worker has not started, and Queue turns samples away until the state is
      // running.
      m_write = m_read = 0;
      if (!m_videoWorker.Start([this] { VideoWorker(); })) {
        // The audio worker may already be running and has to end before the writer goes.
        EndWorkers();
        TearDownWriting();
        return E_OUTOFMEMORY;
      }
    }
  }
  // Comes last because it sets the running state, from which point Queue accepts samples; buffers
  // and workers are ready by then.
  return CBaseFilter::Run(start);
}

STDMETHODIMP CVLQWmvStreamingFilter::Stop() {
  CAutoLock lock(&m_Lock);
  // Joined first, so that no worker writes a sample while writing is being ended.
  EndWorkers();
  TearDownWriting();
  return CBaseFilter::Stop();
}

// ---------------------------------------------------------------------------
// Workers

void CVLQWmvStreamingFilter::WriteSample(WORD stream, const BYTE* data, DWORD length, REFERENCE_TIME time,
                                         REFERENCE_TIME duration, DWORD flags) {
  // An empty piece of output makes no sample.
  if (!m_advanced || !m_writer || length == 0) return;
  CComPtr<INSSBuffer> sample;
  if (FAILED(m_writer->AllocateSample(length, &sample))) return;
  BYTE* p = nullptr;
  if (FAILED(sample->GetBuffer(&p)) || !p) return;
  // The writer gets its own copy, because the caller empties and reuses the encoder's output
  // buffer.
  memcpy(p, data, length);
  sample->SetLength(length);
  // The writer's times are unsigned, so a negative one is raised to 0; -1 would otherwise become a
  // time far in the future.
  m_advanced->WriteStreamSample(stream, QWORD(std::max<REFERENCE_TIME>(time, 0)), 0,
                                QWORD(std::max<REFERENCE_TIME>(duration, 0)), flags, sample);
}

void CVLQWmvStreamingFilter::VideoWorker() {
  while (m_videoWorker.Running()) {
    int count;
    {
      CAutoLock queue(&m_queueLock);
      count = m_count;
    }
    // The count is tested before the wait, so frames queued while the last one was encoded are
    // taken without a new signal.
    if (count == 0) {
      m_videoWorker.WaitOn(m_videoReady, INFINITE);
      continue;
    }
    REFERENCE_TIME start = 0, stop = 0;
    bool fits = false;
    {
      // Keeps Queue from resizing or filling slots during the copy.
      CAutoLock slots(&m_slotLock);
      const Slot& s = m_slots[m_read];
      BYTE* in = nullptr;
      DWORD max = 0;
      m_videoIn->GetBufferAndLength(&in, nullptr);
      m_videoIn->GetMaxLength(&max);
      // A sample over the encoder's input buffer is dropped.
      fits = s.data.size() <= max && !s.data.empty();
      if (fits) {
        memcpy(in, s.data.data(), s.data.size());
        m_videoIn->SetLength(DWORD(s.data.size()));
      }
      start = s.start;
      stop = s.stop;
    }
    // Moves on even when the frame did not fit, or the loop would meet the same slot again.
    m_read = (m_read + 1) % kSlots;
    {
      CAutoLock queue(&m_queueLock);
      // Lowered only after the copy, since it hands the slot back to Queue for writing.
      --m_count;
    }
    if (!fits) continue;
    DWORD status = 0;
    m_videoDmo->GetInputStatus(0, &status);
    // An encoder that takes no more input is emptied, giving up what it still holds in favour of
    // the new frame.
    if (!(status & DMO_INPUT_STATUSF_ACCEPT_DATA)) m_videoDmo->Flush();
    HRESULT hr = m_videoDmo->ProcessInput(0, m_videoIn, DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                                          start, stop - start);
    m_videoIn->SetLength(0);
    // S_FALSE means there is no output to collect yet. DMO_E_NOTACCEPTING goes on, because
    // draining the output lets the encoder accept again; this frame is not offered a second time.
    if (hr == S_FALSE || (FAILED(hr) && hr != DMO_E_NOTACCEPTING)) continue;
    DMO_OUTPUT_DATA_BUFFER out{};
    out.pBuffer = m_videoOut;
    REFERENCE_TIME time = 0, length = 0;
    bool first = true, key = false;
    // One frame may come out in several pieces, which gather in the same buffer. The first gives
    // the time and the key flag, and the durations add up.
    do {
      out.dwStatus = 0;
      DWORD st = 0;
      if (m_videoDmo->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, &out, &st) != S_OK) break;
      if (first) time = out.rtTimestamp, key = out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
      length += out.rtTimelength;
      first = false;
    } while (out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
    BYTE* data = nullptr;
    DWORD size = 0;
    m_videoOut->GetBufferAndLength(&data, &size);
    // first is still true when the encoder gave nothing.
    if (!first && size > 0) {
      CAutoLock write(&m_writeLock);
      // Key frames are the clean points; the first sample after Run also
      // marks the discontinuity.
      const DWORD flags = (key ? WM_SF_CLEANPOINT : 0) | (m_firstVideo ? WM_SF_DISCONTINUITY : 0);
      WriteSample(1, data, size, time, length, flags);
      m_firstVideo = false;
    }
    // Emptied for the next frame, which would otherwise follow the bytes just written.
    m_videoOut->SetLength(0);
  }
}

void CVLQWmvStreamingFilter::AudioWorker() {
  while (m_audioWorker.Running()) {
    DWORD fill = 0;
    REFERENCE_TIME start = 0;
    {
      // The whole block is copied out under the lock and encoded outside it, so the receiving
      // thread can fill the next one meanwhile.
      CAutoLock audio(&m_audioLock);
      fill = m_audioFill;
      if (fill) {
        BYTE* in = nullptr;
        m_audioIn->GetBufferAndLength(&in, nullptr);
        memcpy(in, m_audioData.data(), fill);
        m_audioIn->SetLength(fill);
        start = m_audioStart;
        m_audioFill = 0;
      }
    }
    if (fill == 0) {
      m_audioWorker.WaitOn(m_audioReady, INFINITE);
      continue;
    }
    // Bytes to units of 100 ns: 19,200 bytes at 1,536,000 bits per second last 0.1 s, or 1,000,000
    // units.
    const REFERENCE_TIME stop = start + REFERENCE_TIME(8.0 * fill / double(m_pcmBitrate) * 1e7);
    DWORD status = 0;
    m_audioDmo->GetInputStatus(0, &status);
    if (!(status & DMO_INPUT_STATUSF_ACCEPT_DATA)) m_audioDmo->Flush();
    HRESULT hr = m_audioDmo->ProcessInput(0, m_audioIn, DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                                          start, stop - start);
    m_audioIn->SetLength(0);
    // As for video: S_FALSE has nothing to collect, while a refused input still drains the output.
    if (hr == S_FALSE || (FAILED(hr) && hr != DMO_E_NOTACCEPTING)) continue;
    DMO_OUTPUT_DATA_BUFFER out{};
    out.pBuffer = m_audioOut;
    DWORD done = 0;  // bytes of the buffer already written
    bool any = false;
    do {
      out.dwStatus = 0;
      DWORD st = 0;
      if (m_audioDmo->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, &out, &st) != S_OK) break;
      BYTE* data = nullptr;
      DWORD size = 0;
      m_audioOut->GetBufferAndLength(&data, &size);
      // Unlike video, each piece is written as a sample with its own time. The pieces gather in
      // one buffer, so only the new bytes count: with 1000 done and a length of 1600, the 600
      // bytes from offset 1000 are sent.
      if (size > done) WriteSample(2, data + done, size - done, out.rtTimestamp, out.rtTimelength, 0);
      done = size;
      any = true;
    } while (out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
    m_audioOut->SetLength(0);
    // Lets sound gather into a larger block before the next round. kAudioBytes has to hold what
    // arrives in this time, since Queue drops the rest; 48000 Hz stereo at 16 bits brings 19,200
    // bytes in 100 ms.
    if (any) m_audioWorker.Sleep(100);
  }
}

}  // namespace vlqwmvstrm
