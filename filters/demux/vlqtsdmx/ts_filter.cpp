// The TS playback demultiplexer filter, its input pin, and the
// demultiplexer object: pins, program scan, read thread and time stamps.
#include "ts_filter.h"

#include <dvdmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>

#include "mpeg2_video.h"
#include "uuids.h"

namespace vlqtsdmx {
namespace {

// Half the span of the 33-bit 90 kHz clock, and the whole span, in 100 ns.
constexpr LONGLONG kHalfSpan = 477218588388LL;
// One 90 kHz tick is 1000/9 units of 100 ns. Multiplying before dividing keeps the precision, and
// the product still fits in 64 bits. The result is 954437176888, about 26.5 hours.
constexpr LONGLONG kSpan = (LONGLONG(1) << 33) * 1000 / 9;
// Leads added to the stream time when a time base is set, in 100 ns: 300 ms if an audio unit sets
// it, 500 ms if another unit does.
constexpr LONGLONG kAudioBase = 3000000;
constexpr LONGLONG kOtherBase = 5000000;
// Video held for the audio's time base: at most this long and these bytes.
constexpr DWORD kHoldMs = 2000;
constexpr size_t kHoldBytes = 8u << 20;

DEFINE_GUID(kSubtypeAvs, 0x30535641, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

// a - b between two values of the wrapping clock, in (-span/2, span/2].
LONGLONG ClockDelta(LONGLONG a, LONGLONG b) {
  LONGLONG d = (a - b) % kSpan;
  if (d > kSpan / 2) d -= kSpan;
  if (d <= -kSpan / 2) d += kSpan;
  return d;
}

const uint8_t kAvsSequence[86] = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x24, 0x24, 0x9F, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12,
    0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16,
    0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18,
    0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E,
    0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};

// Fills only the fields that the scan can supply. The block must already be zeroed, because the
// rest is left alone.
void FillVideoHeader(VIDEOINFOHEADER2* h, const StreamParams& v) {
  h->rcSource = {0, 0, LONG(v.width), LONG(v.height)};
  h->rcTarget = h->rcSource;
  // The frame rate is in thousandths of a frame per second: 25000 gives 400000, which is 40 ms.
  // Zero means unknown and leaves the duration at 0, which also avoids the division.
  h->AvgTimePerFrame = v.frame_rate ? REFERENCE_TIME(10000000000LL / v.frame_rate) : 0;
  h->dwPictAspectRatioX = v.aspect_x;
  h->dwPictAspectRatioY = v.aspect_y;
  h->bmiHeader.biSize = 40;
  h->bmiHeader.biWidth = LONG(v.width);
  h->bmiHeader.biHeight = LONG(v.height);
  // Bytes of a 16-bit picture whose rows are rounded up to four bytes: 1920 x 1080 gives 960 * 4 =
  // 3840 bytes a row and 4147200 in all.
  h->bmiHeader.biSizeImage = v.height * ((v.width * 2 + 3) / 4) * 4;
}

// The H.264 and HEVC header: 16-bit planes of the coded FOURCC.
void FillCodedHeader(VIDEOINFOHEADER2* h, const StreamParams& v, DWORD fourcc) {
  FillVideoHeader(h, v);
  h->dwBitRate = 2000000;
  BITMAPINFOHEADER& b = h->bmiHeader;
  b.biPlanes = 1;
  b.biBitCount = 16;
  b.biCompression = fourcc;
  b.biXPelsPerMeter = LONG(v.pels_x);
  b.biYPelsPerMeter = LONG(v.pels_y);
}

// The size covers the structure and the sequence header bytes that run on past its end. Those
// bytes start at offset 132, so a caller needs at least 132 plus their number. The block is
// zeroed, since callers set only the fields they know, and null means that the allocation failed.
MPEG2VIDEOINFO* VideoBlock(CMediaType* mt, size_t size) {
  BYTE* b = mt->AllocFormatBuffer(ULONG(size));
  if (!b) return nullptr;
  memset(b, 0, size);
  return reinterpret_cast<MPEG2VIDEOINFO*>(b);
}

// The caller passes the 18 bytes of WAVEFORMATEX plus any codec data after them. Zeroing matters
// here too: where no codec data follows, cbSize is never written and has to read 0.
WAVEFORMATEX* WaveBlock(CMediaType* mt, size_t size) {
  BYTE* b = mt->AllocFormatBuffer(ULONG(size));
  if (!b) return nullptr;
  memset(b, 0, size);
  return reinterpret_cast<WAVEFORMATEX*>(b);
}

// MPEG-2 streams number the profiles downwards and the DirectShow enumeration numbers them
// upwards, so 1 (High) becomes 5 and 4 (Main) becomes 2. An unknown code is taken as Main.
DWORD MapProfile(uint32_t p) {
  switch (p) {
    case 1: return 5;
    case 2: return 4;
    case 3: return 3;
    case 4: return 2;
    case 5: return 1;
    default: return 2;
  }
}

// The same reversal for levels, whose stream codes go in steps of two: 4 (High) becomes 4 and 10
// (Low) becomes 1. An unknown code is taken as Main, 2.
DWORD MapLevel(uint32_t l) {
  switch (l) {
    case 4: return 4;
    case 6: return 3;
    case 8: return 2;
    case 10: return 1;
    default: return 2;
  }
}

// The media type and pin name of a stream found by the scan.
bool StreamType(const ScanResult& s, int kind, CMediaType* mt, const char16_t** name) {
  mt->InitMediaType();
  const StreamParams& v = s.video;
  if (IsVideoKind(kind)) {
    mt->SetType(&MEDIATYPE_Video);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    mt->SetVariableSize();
    mt->SetTemporalCompression(TRUE);
  } else {
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
  }
  switch (kind) {
    case kKindMpegVideo: {
      *name = u"MPEG Video";
      mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
      MPEG2VIDEOINFO* info = VideoBlock(mt, 148);
      if (!info) return false;
      FillVideoHeader(&info->hdr, v);
      info->hdr.dwBitRate = v.bit_rate;
      // Zero stands for a profile or level that the scan did not find. It gets the Main value, the
      // same as an unknown code.
      info->dwProfile = v.profile ? MapProfile(v.profile) : 2;
      info->dwLevel = v.level ? MapLevel(v.level) : 2;
      velkbits::Mpeg2SequenceHeader h;
      // The picture size fields of an MPEG-2 sequence header hold 12 bits each, so only the low 12
      // bits go in. The full size is in the video header above.
      h.width = v.width & 0xFFF;
      h.height = v.height & 0xFFF;
      h.aspect = 2;
      h.frame_rate_code = 3;
      // The sequence header counts the bit rate in units of 400 bit/s in an 18-bit field: 4000000
      // becomes 10000. The cap keeps a very high rate from spilling over the field.
      h.bit_rate = std::min<uint32_t>(v.bit_rate / 400, 0x3FFFF);
      h.vbv_buffer_size = 112;
      uint8_t seq[velkbits::kMpeg2SequenceHeaderCodedBytes];
      const size_t n = velkbits::WriteMpeg2SequenceHeader(h, nullptr, nullptr, seq, sizeof(seq));
      info->cbSequenceHeader = DWORD(n);
      memcpy(reinterpret_cast<BYTE*>(info->dwSequenceHeader), seq, n);
      return true;
    }
    case kKindH264: {
      *name = u"H.264";
      mt->SetSubtype(&MEDIASUBTYPE_H264);
      const size_t n = s.param_sets.size();
      // The structure takes 136 bytes including its first four header bytes, so 136 + n always has
      // room for n bytes of parameter sets.
      MPEG2VIDEOINFO* info = VideoBlock(mt, 136 + n);
      if (!info) return false;
      FillCodedHeader(&info->hdr, v, 0x31637661);  // 'avc1'
      info->cbSequenceHeader = DWORD(n);
      // A scan without parameter sets gives a header length of 0 and no copy. The pin is still
      // offered.
      if (n) memcpy(reinterpret_cast<BYTE*>(info->dwSequenceHeader), s.param_sets.data(), n);
      return true;
    }
    case kKindHevc: {
      *name = u"HEVC";
      mt->SetSubtype(&MEDIASUBTYPE_HEVC);
      mt->SetSampleSize(1);
      // This has to come after SetSampleSize, which marks the samples as fixed in size. In the
      // other order the type would claim fixed samples of one byte.
      mt->SetVariableSize();
      MPEG2VIDEOINFO* info = VideoBlock(mt, 136);
      if (!info) return false;
      FillCodedHeader(&info->hdr, v, 0x43564548);  // 'HEVC'
      return true;
    }
    case kKindAvs: {
      *name = u"AVS";
      mt->SetSubtype(&kSubtypeAvs);
      mt->SetSampleSize(1);
      mt->SetTemporalCompression(FALSE);
      // 132 bytes ahead of the sequence header plus its 86 bytes make 218. This size,
      // cbSequenceHeader and the length of kAvsSequence must change together.
      MPEG2VIDEOINFO* info = VideoBlock(mt, 218);
      if (!info) return false;
      info->dwStartTimeCode = 455832;
      info->cbSequenceHeader = 86;
      info->dwProfile = 2;
      info->dwLevel = 2;
      // The AVS type is built from constants alone; no value found by the scan goes into it.
      info->hdr.rcSource = {0, 0, 720, 576};
      info->hdr.dwBitRate = 4000000;
      info->hdr.AvgTimePerFrame = 333667;
      info->hdr.dwPictAspectRatioX = 4;
      info->hdr.dwPictAspectRatioY = 3;
      BITMAPINFOHEADER& b = info->hdr.bmiHeader;
      b.biSize = 40;
      b.biWidth = 720;
      b.biHeight = 576;
      b.biXPelsPerMeter = 2000;
      b.biYPelsPerMeter = 53031;
      memcpy(reinterpret_cast<BYTE*>(info->dwSequenceHeader), kAvsSequence, sizeof(kAvsSequence));
      return true;
    }
    case kKindMpegAudio: {
      *name = u"MPEG Audio";
      mt->SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
      mt->SetSampleSize(1);
      WAVEFORMATEX* w = WaveBlock(mt, 18);
      if (!w) return false;
      const WORD ch = WORD(s.audio.found ? s.audio.channels : 2);
      // The format describes 16-bit PCM as it would be after decoding, not the coded stream: two
      // channels at 48000 Hz give blocks of 4 bytes and 192000 bytes a second.
      w->wFormatTag = 1;
      w->nChannels = ch;
      w->nSamplesPerSec = s.audio.found ? s.audio.rate : 48000;
      w->wBitsPerSample = 16;
      w->nBlockAlign = WORD(ch * 2);
      w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
      return true;
    }
    case kKindAc3: {
      *name = u"AC-3";
      mt->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
      mt->SetSampleSize(1);
      WAVEFORMATEX* w = WaveBlock(mt, 18);
      if (!w) return false;
      w->wFormatTag = 0;
      // Defaults for a scan that found no audio frame. They agree with each other: a frame of 1792
      // bytes lasts 32 ms at 48000 Hz, which makes 56000 bytes a second.
      w->nChannels = 6;
      w->nSamplesPerSec = 48000;
      w->nAvgBytesPerSec = 56000;
      w->nBlockAlign = 1792;
      if (s.audio.found) {
        w->nChannels = WORD(s.audio.channels);
        w->nSamplesPerSec = s.audio.rate;
        w->nAvgBytesPerSec = s.audio.bytes_per_second;
        w->nBlockAlign = WORD(s.audio.frame_bytes);
      }
      return true;
    }
    case kKindAac: {
      *name = u"AAC";
      mt->SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
      mt->SetVariableSize();
      // A decoder for raw AAC needs the configuration bytes, because the frames carry none. When
      // the scan has none, a two-byte default goes along with the stereo 48000 Hz defaults below.
      const std::vector<uint8_t> config =
          s.audio.found && !s.audio.config.empty() ? s.audio.config : std::vector<uint8_t>{0x11, 0x90};
      WAVEFORMATEX* w = WaveBlock(mt, 18 + config.size());
      if (!w) return false;
      const WORD ch = WORD(s.audio.found ? s.audio.channels : 2);
      w->wFormatTag = 0x00FF;
      w->nChannels = ch;
      w->nSamplesPerSec = s.audio.found ? s.audio.rate : 48000;
      w->wBitsPerSample = 16;
      w->nBlockAlign = WORD(ch * 2);
      w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
      w->cbSize = WORD(config.size());
      // The configuration goes directly after the 18 bytes of WAVEFORMATEX, and cbSize gives its
      // length.
      memcpy(reinterpret_cast<BYTE*>(w) + 18, config.data(), config.size());
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// ReaderSource

int64_t ReaderSource::Length() {
  LONGLONG total = 0, available = 0;
  const HRESULT hr = m_r->Length(&total, &available);
  if (FAILED(hr) || total < 0) return -1;
  return total;
}

bool ReaderSource::Read(int64_t offset, uint32_t size, uint8_t* out) {
  // SyncRead takes a signed length, so a larger size would turn negative in the cast.
  if (size > uint32_t(INT32_MAX)) return false;
  // Only S_OK counts as success. SyncRead returns S_FALSE when it meets the end of the file and
  // gets fewer bytes than asked, and such a short read is refused here. Reading nothing succeeds
  // without touching the reader.
  return size == 0 || m_r->SyncRead(offset, LONG(size), out) == S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CTsPlaybackDemuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) CTsPlaybackDemuxFilter(pUnk, &hr);
  if (!f) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // The constructor can report an error through hr although the object exists, so the object is
    // deleted here. After a failed allocation f is null and the delete does nothing.
    delete f;
    if (phr) *phr = hr;
    return nullptr;
  }
  return f;
}

CTsPlaybackDemuxFilter::CTsPlaybackDemuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"Velkora TS Playback Demultiplexer", pUnk, &m_filterLock, CLSID_VelkTsPlaybackDemux) {
  m_input.reset(new (std::nothrow) CAVInputPin(this, &m_filterLock, phr));
  m_demux.reset(new (std::nothrow) CAVDemultiplexer(this));
  if (!m_input || !m_demux) *phr = E_OUTOFMEMORY;
}

CTsPlaybackDemuxFilter::~CTsPlaybackDemuxFilter() {
  // The read thread uses the pins and the demultiplexer, so it has to be gone before either of
  // them is destroyed.
  if (m_demux) m_demux->StopReading();
  m_input.reset();
  m_demux.reset();
}

STDMETHODIMP CTsPlaybackDemuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // These two interfaces live on the demultiplexer object, which forwards its reference counts to
  // the filter. It answers both itself and sends every other request back to this method, so the
  // two never call each other in a loop.
  if (riid == IID_IAVDemultiplexer || riid == IID_IMpeg2Demultiplexer) {
    if (!m_demux) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return m_demux->QueryInterface(riid, ppv);
  }
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTsPlaybackDemuxFilter::GetPages(CAUUID* pPages) {
  CheckPointer(pPages, E_POINTER);
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return S_FALSE;
}

STDMETHODIMP CTsPlaybackDemuxFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

int CTsPlaybackDemuxFilter::GetPinCount() { return 1 + (m_demux ? m_demux->PinCount() : 0); }

// Index 0 is the input pin and the output pins follow, so output pin n sits at n - 1 in the
// demultiplexer's list. GetPinCount adds the same 1.
CBasePin* CTsPlaybackDemuxFilter::GetPin(int n) {
  if (n == 0) return m_input.get();
  if (m_demux && n >= 1 && n <= m_demux->PinCount()) return m_demux->PinAt(n - 1);
  return nullptr;
}

STDMETHODIMP CTsPlaybackDemuxFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Paused) return S_OK;
  // Going from running to paused changes only the state. The pins stay active and the read thread
  // goes on until the buffers downstream are full.
  if (m_State == State_Running) {
    m_State = State_Paused;
    return S_OK;
  }
  // The pins are active before the read thread delivers to them. Without
  // an input the thread finds nothing to read and ends the streams.
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  m_demux->StartReading();
  return hr;
}

// When the filter is stopped, the base class calls Pause first. That call is virtual and reaches
// the Pause above, which starts the read thread, so nothing has to be started here.
STDMETHODIMP CTsPlaybackDemuxFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  return CBaseFilter::Run(tStart);
}

// The order is: raise the stop flag, let the base class decommit the pins, then wait for the
// thread. With the flag raised first, a thread freed by the decommit leaves its loop. Waiting
// before the decommit could hang on a thread that is blocked in GetDeliveryBuffer.
STDMETHODIMP CTsPlaybackDemuxFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  CAutoLock stream(&m_streamLock);
  // The pins decommit first, so a read thread waiting for a buffer returns.
  m_demux->RaiseStop();
  const HRESULT hr = CBaseFilter::Stop();
  m_demux->StopReading();
  return hr;
}

// ---------------------------------------------------------------------------
// Input pin

CAVInputPin::CAVInputPin(CTsPlaybackDemuxFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"CAVInputPin", filter, lock, phr, u"Input"), m_filter(filter) {
  m_accepted.InitMediaType();
  m_accepted.SetType(&MEDIATYPE_Stream);
  m_accepted.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
}

// Besides giving its verdict, this records the subtype that GetMediaType offers afterwards. A null
// subtype and MPEG-1 audio are both accepted and both recorded as GUID_NULL.
HRESULT CAVInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt->majortype != MEDIATYPE_Stream) return E_FAIL;
  if (pmt->subtype == MEDIASUBTYPE_MPEG2_TRANSPORT) {
    m_accepted.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    return S_OK;
  }
  if (pmt->subtype == GUID_NULL || pmt->subtype == MEDIASUBTYPE_MPEG1Audio) {
    m_accepted.SetSubtype(&GUID_NULL);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CAVInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition != 0) return S_FALSE;
  *pMediaType = m_accepted;
  return S_OK;
}

// The data is pulled, so the peer must offer IAsyncReader. Connect scans the file and creates the
// output pins, and takes its own reference on the reader, so the one obtained here is released.
// S_FALSE passes a SUCCEEDED test; only a comparison with S_OK shows that the scan and the video
// pin succeeded.
HRESULT CAVInputPin::CompleteConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader) return S_FALSE;
  const HRESULT hr = m_filter->Demux()->Connect(reader);
  reader->Release();
  CBaseInputPin::CompleteConnect(pPin);
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CAVInputPin::BreakConnect() {
  const HRESULT hr = CBaseInputPin::BreakConnect();
  m_filter->Demux()->Disconnect();
  return hr;
}

// Pulling, the pin has no allocator of its own to decommit.
HRESULT CAVInputPin::Inactive() {
  if (!m_pAllocator) {
    m_bFlushing = FALSE;
    return S_OK;
  }
  return CBaseInputPin::Inactive();
}

// Samples pushed into the pin are accepted and dropped. The stream comes only through the reader.
STDMETHODIMP CAVInputPin::Receive(IMediaSample*) { return S_OK; }

STDMETHODIMP CAVInputPin::EndOfStream() {
  CAutoLock lock(m_pLock);
  if (CheckStreaming() != S_OK) return S_OK;
  m_filter->Demux()->RequestReset();
  m_filter->Demux()->ForPins(&CAVOutputPin::DeliverEndOfStream);
  return S_OK;
}

STDMETHODIMP CAVInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // A repeated call returns here, so the output pins see one begin for each end. EndFlush makes
  // the opposite test.
  if (m_bFlushing) return S_OK;
  CBaseInputPin::BeginFlush();
  m_filter->Demux()->RequestReset();
  m_filter->Demux()->ForPins(&CAVOutputPin::DeliverBeginFlush);
  return S_OK;
}

STDMETHODIMP CAVInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!m_bFlushing) return S_OK;
  CBaseInputPin::EndFlush();
  m_filter->Demux()->RequestReset();
  m_filter->Demux()->ForPins(&CAVOutputPin::DeliverEndFlush);
  return S_OK;
}

// ---------------------------------------------------------------------------
// CAVDemultiplexer: identity and IMpeg2Demultiplexer

CAVDemultiplexer::CAVDemultiplexer(CTsPlaybackDemuxFilter* filter)
    : m_filter(filter), m_engine(this), m_thread(this) {}

// The thread goes first. The pins are then taken out of the list under the lock and let go outside
// it; Drop gives back the hold taken in AddPin, and a pin that someone else still holds lives on,
// so it is orphaned first.
CAVDemultiplexer::~CAVDemultiplexer() {
  StopReading();
  std::vector<CAVOutputPin*> pins;
  {
    CAutoLock lock(&m_mapLock);
    pins.swap(m_pins);
  }
  for (auto* p : pins) {
    p->Orphan();
    p->Drop();
  }
  if (m_reader) m_reader->Release();
}

STDMETHODIMP CAVDemultiplexer::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAVDemultiplexer) {
    *ppv = static_cast<IAVDemultiplexer*>(this);
  } else if (riid == IID_IMpeg2Demultiplexer) {
    *ppv = static_cast<IMpeg2Demultiplexer*>(this);
  } else {
    return m_filter->NonDelegatingQueryInterface(riid, ppv);
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CAVDemultiplexer::AddRef() { return m_filter->AddRef(); }
STDMETHODIMP_(ULONG) CAVDemultiplexer::Release() { return m_filter->Release(); }

STDMETHODIMP CAVDemultiplexer::GetSelf(IAVDemultiplexer** ppSelf) {
  CheckPointer(ppSelf, E_POINTER);
  *ppSelf = this;
  return S_OK;
}

int CAVDemultiplexer::FindPin(LPCWSTR name) const {
  const std::u16string n(reinterpret_cast<const char16_t*>(name));
  for (size_t i = 0; i < m_pins.size(); ++i) {
    if (m_pins[i]->PinName() == n) return int(i);
  }
  return -1;
}

// Adds a pin to the list with one hold that belongs to the demultiplexer and is given back by
// RemovePin or the destructor. The hold is taken straight after creation, so Drop is the way out
// on each later failure. No more than two output pins can exist.
HRESULT CAVDemultiplexer::AddPin(const CMediaType& mt, LPCWSTR name, CAVOutputPin** out) {
  if (m_pins.size() >= 2) return E_FAIL;
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CAVOutputPin(this, m_filter, m_filter->FilterLock(), &hr, name);
  if (!pin) return E_OUTOFMEMORY;
  pin->Hold();
  if (FAILED(hr)) {
    pin->Drop();
    return hr;
  }
  hr = pin->AddMediaType(mt);
  if (FAILED(hr)) {
    pin->Drop();
    return hr;
  }
  {
    // OnRecord and HeldPins walk this list under the same lock, so it must not grow while they do.
    CAutoLock lock(&m_mapLock);
    m_pins.push_back(pin);
  }
  // Enumerators compare this version, so a graph that is listing the pins learns that the list has
  // changed.
  m_filter->BumpPinVersion();
  *out = pin;
  return S_OK;
}

STDMETHODIMP CAVDemultiplexer::CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) {
  if (!pMediaType || !pszPinName || !ppIPin) return E_INVALIDARG;
  CAutoLock lock(m_filter->FilterLock());
  if (FindPin(pszPinName) >= 0) return VFW_E_DUPLICATE_NAME;
  CAVOutputPin* pin = nullptr;
  const HRESULT hr = AddPin(CMediaType(*pMediaType), pszPinName, &pin);
  if (FAILED(hr)) return hr;
  *ppIPin = pin;
  // This reference belongs to the caller and is separate from the hold that keeps the pin in the
  // list.
  pin->AddRef();
  return S_OK;
}

STDMETHODIMP CAVDemultiplexer::SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) {
  if (!pszPinName || !pMediaType) return E_INVALIDARG;
  CAutoLock lock(m_filter->FilterLock());
  const int i = FindPin(pszPinName);
  if (i < 0) return E_INVALIDARG;
  return m_pins[size_t(i)]->AddMediaType(CMediaType(*pMediaType));
}

STDMETHODIMP CAVDemultiplexer::DeleteOutputPin(LPWSTR pszPinName) {
  if (!pszPinName) return E_INVALIDARG;
  CAutoLock lock(m_filter->FilterLock());
  if (m_pins.empty()) return E_OUTOFMEMORY;
  const int i = FindPin(pszPinName);
  if (i < 0) return E_INVALIDARG;
  RemovePin(size_t(i));
  return S_OK;
}

// Takes a pin out in this order: disconnect it, adjust the time state, give its PIDs back, erase
// it, drop the hold. The pin is used up to the last step, so the drop has to come last. Later pins
// move down by one index, which is why Disconnect keeps removing index 0.
void CAVDemultiplexer::RemovePin(size_t index) {
  CAVOutputPin* pin = m_pins[index];
  IPin* peer = pin->GetConnected();
  if (peer && m_filter->Graph()) {
    // A graph disconnects one end of a connection per call, so both the peer and the pin are
    // named.
    m_filter->Graph()->Disconnect(peer);
    m_filter->Graph()->Disconnect(pin);
  }
  {
    CAutoLock timing(&m_timingLock);
    if (pin->Kind() == kPinAudio) {
      m_audioPinCreated = false;
      m_resync = true;
      m_audioDiscPending = true;
    } else if (pin->Kind() == kPinVideo) {
      if (!m_audioPinCreated) m_resyncPts = m_resyncTime = 0;
      m_videoPinCreated = false;
      m_resync = true;
      m_videoDiscPending = true;
    }
  }
  {
    CAutoLock lock(&m_mapLock);
    for (const PID_MAP& e : pin->MapCopy()) {
      m_map.Release(e.ulPID, int(e.MediaSampleContent));
      // The parser belongs to the read thread, so the PIDs are only noted here. SyncMap hands them
      // over before the next chunk.
      m_discard.push_back(e.ulPID);
    }
    pin->ClearMap();
    m_mapChanged = true;
    m_pins.erase(m_pins.begin() + ptrdiff_t(index));
  }
  pin->Drop();
  m_filter->BumpPinVersion();
}

// Touches only the time state; the pin stays in the list and keeps its map. For audio, clearing
// m_audioPinCreated is what stops DeliverUnit from holding video for sound that will not come.
void CAVDemultiplexer::PinGone(CAVOutputPin* pin) {
  CAutoLock timing(&m_timingLock);
  if (pin->Kind() == kPinAudio) {
    m_audioPinCreated = false;
    m_restart = true;
    m_audioDiscPending = true;
  } else if (pin->Kind() == kPinVideo) {
    m_videoDiscPending = true;
  }
}

void CAVDemultiplexer::ForPins(HRESULT (CAVOutputPin::*op)()) {
  // The operation calls into other filters and may block, so it runs on a held copy of the list
  // and not under the map lock. The holds keep the pins alive if one is removed meanwhile.
  std::vector<CAVOutputPin*> pins = HeldPins();
  for (auto* p : pins) (p->*op)();
  DropPins(pins);
}

std::vector<CAVOutputPin*> CAVDemultiplexer::HeldPins() {
  CAutoLock lock(&m_mapLock);
  std::vector<CAVOutputPin*> pins = m_pins;
  for (auto* p : pins) p->Hold();
  return pins;
}

void CAVDemultiplexer::DropPins(std::vector<CAVOutputPin*>& pins) {
  for (auto* p : pins) p->Drop();
  pins.clear();
}

// ---------------------------------------------------------------------------
// Connection and the program scan

HRESULT CAVDemultiplexer::Connect(IAsyncReader* reader) {
  Disconnect();
  m_source.reset(new (std::nothrow) ReaderSource(reader));
  if (!m_source || !m_chunks.Attach(m_source.get())) {
    m_source.reset();
    return S_FALSE;
  }
  m_reader = reader;
  m_reader->AddRef();
  ProgramScan scan(&m_chunks, &m_engine.Splitter());
  if (scan.ScanPrograms(&m_scan) != 0) return S_FALSE;
  m_scanned = true;
  if (!CreateStreamPin(m_scan.video_kind, m_scan.video_pid)) return S_FALSE;
  if (m_scan.audio_kind) CreateStreamPin(m_scan.audio_kind, m_scan.audio_pid);
  return S_OK;
}

bool CAVDemultiplexer::CreateStreamPin(int kind, uint16_t pid) {
  CMediaType mt;
  const char16_t* name = u"";
  if (!StreamType(m_scan, kind, &mt, &name)) return false;
  CAVOutputPin* pin = nullptr;
  if (FAILED(AddPin(mt, reinterpret_cast<LPCWSTR>(name), &pin))) return false;
  ULONG p = pid;
  if (FAILED(MapPids(pin, 1, &p, kContentEs))) return false;
  CAutoLock timing(&m_timingLock);
  if (IsVideoKind(kind)) m_videoPinCreated = true;
  if (IsAudioKind(kind)) m_audioPinCreated = true;
  return true;
}

// The thread must end first, since it reads through the chunks and delivers to the pins. The
// chunks are detached before the source they point to is destroyed. Connect calls this at its
// start, so it has to work with nothing connected.
void CAVDemultiplexer::Disconnect() {
  StopReading();
  while (!m_pins.empty()) RemovePin(0);
  if (m_reader) m_reader->Release();
  m_reader = nullptr;
  m_chunks.Detach();
  m_source.reset();
  m_scan = ScanResult();
  m_scanned = false;
  {
    CAutoLock lock(&m_mapLock);
    m_map.Clear();
    m_discard.clear();
    m_mapChanged = true;
  }
  m_engine.Splitter().Reset(true);
  ResetAll();
}

// ---------------------------------------------------------------------------
// The read thread

void CAVDemultiplexer::StartReading() {
  if (m_thread.ThreadExists()) return;
  // The flags are set before the thread exists, as the thread reads them from its first step on.
  m_stop = false;
  m_seek = false;
  m_finished = false;
  {
    CAutoLock timing(&m_timingLock);
    m_firstSample = true;
  }
  m_gate.Set();
  m_thread.Create();
}

// Sets both events because the thread may be waiting on either: the gate during a seek, or the
// wake event after the end of the stream.
void CAVDemultiplexer::RaiseStop() {
  m_stop = true;
  m_gate.Set();
  m_wake.Set();
}

// Close waits for the thread to end, so this must not be called on the read thread itself. Only
// after that may the parsing state be reset from here. The position goes back to 1, so the next
// start reads from the beginning.
void CAVDemultiplexer::StopReading() {
  if (!m_thread.ThreadExists()) return;
  RaiseStop();
  m_thread.Close();
  m_startPosition = 1;
  ResetAll();
}

void CAVDemultiplexer::RequestReset() {
  // The read thread owns the parsing state while it runs.
  if (m_thread.ThreadExists()) {
    // Picked up just before the next chunk is parsed.
    m_reset = true;
  } else {
    ResetAll();
  }
}

void CAVDemultiplexer::ResetAll() {
  m_engine.ResetParsing();
  ResetParsingState();
}

// Held video is thrown away, not delivered. The queue is swapped out under the lock and the pins
// are dropped after it, so that no pin is let go with the timing lock held.
void CAVDemultiplexer::ResetParsingState() {
  std::deque<HeldUnit> held;
  {
    CAutoLock timing(&m_timingLock);
    m_restart = true;
    m_videoDiscPending = m_audioDiscPending = true;
    m_resync = false;
    m_baseSet = false;
    m_basePts = m_baseTime = 0;
    m_droppedVideo = 0;
    held.swap(m_held);
    m_heldBytes = 0;
  }
  // Negative means that no PCR is known, and CurrentPosition tests for it.
  m_pcrBase = -1;
  for (auto& h : held) h.pin->Drop();
}

DWORD CAVDemultiplexer::ReadThread::ThreadProc() {
  m_d->ReadThreadProc();
  return 0;
}

// The engine parses with its own copy of the map, so pins can be mapped at any moment without
// disturbing a chunk in progress. The flag saves the copy when nothing has changed.
void CAVDemultiplexer::SyncMap() {
  CAutoLock lock(&m_mapLock);
  if (!m_mapChanged) return;
  m_engine.Map() = m_map;
  for (uint32_t pid : m_discard) m_engine.DiscardPid(pid);
  m_discard.clear();
  m_mapChanged = false;
}

void CAVDemultiplexer::ReadThreadProc() {
  bool first = true;
  uint32_t seeks = m_seeks;
  const int64_t start = m_startPosition;
  // Seek uses Total() + 1 for a target at or past the end. Such a start reads nothing and ends the
  // streams at once.
  bool ended = start > m_chunks.Total() || !m_chunks.Seek(start);
  if (ended) EndOfFile();
  while (!m_stop) {
    m_gate.Wait();
    if (m_stop) break;
    // The flag is cleared before the position and the count are read, while Seek writes them
    // before it sets the flag. A second seek arriving in between sets the flag again and is
    // handled in the next round, so no target is lost.
    if (m_seek.exchange(false)) {
      seeks = m_seeks;
      const int64_t pos = m_startPosition;
      ended = pos > m_chunks.Total() || !m_chunks.Seek(pos);
      {
        CAutoLock timing(&m_timingLock);
        m_resync = true;
      }
      Sleep(20);  // a pause before reading on from the new position
      first = true;
      if (ended) {
        // Nothing in assembly from before the seek goes out at its end.
        ResetAll();
        EndOfFile();
      }
    }
    if (ended) {
      m_wake.Wait();  // until a seek or the stop
      continue;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!m_chunks.Pull(&data, &size)) {
      EndOfFile();
      ended = true;
      continue;
    }
    // The last chunk is recognised before parsing, so the engine is told about it and the end
    // follows directly without another pull.
    const bool at_end = m_chunks.Offset() >= m_chunks.Total();
    m_readOffset = m_chunks.Offset();
    // The map is brought up to date before the reset and the parsing, so the chunk is parsed for
    // the PIDs that are mapped now.
    SyncMap();
    if (first || m_reset.exchange(false)) ResetAll();
    first = false;
    m_engine.DemuxChunk(data, size, false, at_end);
    if (m_engine.PcrSeen()) {
      m_pcrBase = int64_t(m_engine.CurrentPcrBase());
      // Ties the PCR to the seek it was read after. Until this equals m_seeks, CurrentPosition
      // answers with the target of the seek.
      m_pcrSeek = seeks;
    }
    if (at_end) {
      EndOfFile();
      ended = true;
    }
    Sleep(1);
  }
  m_finished = true;
}

// The flush can still put out units, and these can join the held video, so the held video is
// released second and end-of-stream goes last. Seek sets its flag under the same delivery lock, so
// the end either goes out before the seek or not at all.
void CAVDemultiplexer::EndOfFile() {
  m_engine.Flush();
  ReleaseHeldVideo();
  CAutoLock deliver(&m_deliverLock);
  if (m_seek) return;  // a seek came first: the stream goes on
  ForPins(&CAVOutputPin::DeliverEndOfStream);
}

// Resetting the gate parks the thread at the top of its loop. The flush must begin before the
// delivery lock is taken: a Deliver blocked downstream holds that lock, and the flush is what
// frees it. The gate opens again only after the flush has ended, so no new data falls into it.
HRESULT CAVDemultiplexer::Seek(CAVOutputPin* pin, LONGLONG current) {
  const LONGLONG duration = m_scan.duration;
  if (duration <= 0 || current < 0) return S_FALSE;
  m_gate.Reset();
  pin->DeliverBeginFlush();
  {
    CAutoLock deliver(&m_deliverLock);
    int64_t pos = m_chunks.Total() + 1;  // past the end: end-of-stream at once
    if (current < duration) {
      // The byte position is taken in proportion to the time: 200 s of a 600 s file of 900000000
      // bytes gives 300000000. A target of 0 becomes position 1.
      pos = int64_t(double(current) / double(duration) * double(m_chunks.Total()));
      if (pos <= 0) pos = 1;
    }
    m_startPosition = pos;
    m_seekTarget = std::min(current, duration);
    ++m_seeks;
    // Set last, after the position and the count. From here on, DeliverToPin and EndOfFile drop
    // whatever was read before the seek.
    m_seek = true;
    CAutoLock timing(&m_timingLock);
    // The next time base starts from stream time 0 and not from the current clock.
    m_firstSample = true;
  }
  pin->DeliverEndFlush();
  m_gate.Set();
  m_wake.Set();
  return S_OK;
}

LONGLONG CAVDemultiplexer::CurrentPosition() const {
  // No PCR read since the last seek: the reader is not there yet.
  if (m_pcrSeek != m_seeks) return m_seekTarget;
  const int64_t base = m_pcrBase;
  if (base < 0 || !m_scanned) return 0;
  // The PCR base counts at 90 kHz and the span is taken at 27 MHz, hence the factor 300: a base of
  // 90000 becomes 27000000 ticks, one second.
  return PcrSpan(m_scan.first_pcr, base * 300);
}

void CAVDemultiplexer::Positions(LONGLONG* current, LONGLONG* stop) const {
  const double total = double(m_scan.total);
  const double duration = double(m_scan.duration);
  if (total <= 0) {
    *current = *stop = 0;
    return;
  }
  *current = LONGLONG(double(m_readOffset.load()) / total * duration);
  *stop = LONGLONG(total / total * duration);
}

// ---------------------------------------------------------------------------
// PID maps

HRESULT CAVDemultiplexer::MapPids(CAVOutputPin* pin, ULONG count, const ULONG* pids, int content) {
  CAutoLock lock(&m_mapLock);
  for (ULONG i = 0; i < count; ++i) {
    // A PID already mapped with the same content is passed over, so repeating a call takes no
    // further entry in the shared table.
    if (pin->Maps(pids[i], content)) continue;
    // The pin's own limit is tested first, so a full pin takes nothing from the shared table. On
    // failure, the PIDs earlier in the list stay mapped.
    if (pin->m_map.size() >= PidMapTable::kMaxEntries || !m_map.Add(pids[i], content)) return E_OUTOFMEMORY;
    pin->m_map.push_back({pids[i], MEDIA_SAMPLE_CONTENT(content)});
    m_mapChanged = true;
    if (pin->Kind() == kPinAudio) {
      // The timing lock is taken here inside the map lock. Code that holds the timing lock must
      // therefore not ask for the map lock, or two threads could wait for each other.
      CAutoLock timing(&m_timingLock);
      m_audioPinCreated = true;
    }
  }
  return S_OK;
}

HRESULT CAVDemultiplexer::UnmapPids(CAVOutputPin* pin, ULONG count, const ULONG* pids) {
  int removals = 0;
  {
    CAutoLock lock(&m_mapLock);
    for (ULONG i = 0; i < count; ++i) {
      auto& map = pin->m_map;
      for (size_t k = 0; k < map.size();) {
        if (map[k].ulPID != pids[i]) {
          ++k;
          continue;
        }
        m_map.Release(map[k].ulPID, int(map[k].MediaSampleContent));
        // The next entry moves into index k, so k stays where it is. A PID mapped with two
        // contents loses both entries and counts as two removals.
        map.erase(map.begin() + ptrdiff_t(k));
        m_discard.push_back(pids[i]);
        m_mapChanged = true;
        ++removals;
      }
    }
  }
  const bool av = pin->Kind() == kPinVideo || pin->Kind() == kPinAudio;
  if (!removals || !av) return S_OK;
  {
    CAutoLock timing(&m_timingLock);
    m_restart = m_resync = true;
    m_videoDiscPending = m_audioDiscPending = true;
    pin->m_lastPts = 0;
    if (pin->Kind() == kPinAudio) m_audioPinCreated = false;
  }
  if (pin->IsConnected()) {
    for (int i = 0; i < removals; ++i) {
      // One flush pair goes out for each entry removed, after both locks have been released,
      // because the calls go downstream.
      pin->DeliverBeginFlush();
      pin->DeliverEndFlush();
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Delivery and time stamps

void CAVDemultiplexer::OnRecord(const OutputRecord& record, int content) {
  // The matching pins are held under the lock and served after it, since a delivery can block for
  // as long as the renderer is paused.
  std::vector<CAVOutputPin*> pins;
  {
    CAutoLock lock(&m_mapLock);
    for (auto* p : m_pins) {
      if (p->Maps(record.pid, content)) {
        p->Hold();
        pins.push_back(p);
      }
    }
  }
  for (auto* p : pins) DeliverUnit(p, record, true);
  DropPins(pins);
}

// Video that arrives while a new time base is due waits for audio to set it, if an audio pin
// exists and is active. The wait ends when an audio unit has set the base, or when a video unit
// arrives and finds the queue full or too old. False means that the unit was dropped or not
// delivered.
bool CAVDemultiplexer::DeliverUnit(CAVOutputPin* pin, const OutputRecord& record, bool mayWait) {
  if (pin->Kind() == kPinVideo) {
    bool release = false;
    {
      CAutoLock timing(&m_timingLock);
      const bool waiting = mayWait && (m_restart || m_resync) && m_audioPinCreated && m_audioPinActive;
      if (waiting) {
        // The first unit in the queue may have to set the base itself, which needs a time stamp,
        // so units without one are dropped until one with a stamp arrives.
        if (m_held.empty() && !record.pts_valid) return false;
        const DWORD now = GetTickCount();
        if (m_held.empty()) m_holdTick = now;
        const bool full =
            !m_held.empty() && (m_heldBytes + record.data.size() > kHoldBytes || now - m_holdTick >= kHoldMs);
        if (!full) {
          // Each queued unit has its own hold on the pin, given back by ReleaseHeldVideo or
          // ResetParsingState.
          pin->Hold();
          m_held.push_back({pin, record});
          m_heldBytes += record.data.size();
          return true;
        }
        release = true;
      }
    }
    // The audio has not come in time: the video takes a base of its own.
    if (release) {
      // The older units go first and the current one follows below, which keeps the decoding
      // order.
      ReleaseHeldVideo();
    }
  }
  const bool delivered = DeliverToPin(pin, record);
  if (pin->Kind() == kPinAudio) {
    bool any = false;
    {
      CAutoLock timing(&m_timingLock);
      // Both flags clear means that this audio unit, or one before it, has set the base, so the
      // waiting video can be stamped against it.
      any = !m_held.empty() && !m_restart && !m_resync;
    }
    if (any) ReleaseHeldVideo();
  }
  return delivered;
}

void CAVDemultiplexer::ReleaseHeldVideo() {
  std::deque<HeldUnit> held;
  {
    CAutoLock timing(&m_timingLock);
    held.swap(m_held);
    m_heldBytes = 0;
  }
  for (auto& h : held) {
    // With waiting turned off, the units cannot be put back in the queue while it is being
    // emptied.
    DeliverUnit(h.pin, h.record, false);
    h.pin->Drop();
  }
}

REFERENCE_TIME CAVDemultiplexer::StreamTimeNow() {
  // While paused there is no running clock, so the stream time counts as 0.
  if (!m_filter->IsRunning()) return 0;
  CRefTime t;
  if (FAILED(m_filter->StreamTime(t))) return 0;
  return t.m_time;
}

// Ties the unit's time stamp to the current stream time plus the lead. The caller holds the timing
// lock. A unit without a stamp changes nothing, so the flags stay set and a later unit tries
// again.
bool CAVDemultiplexer::ResyncTiming(CAVOutputPin* pin, const OutputRecord& record) {
  if (!record.pts_valid) return false;
  REFERENCE_TIME t = 0;
  if (m_firstSample) {
    m_firstSample = false;
  } else {
    t = StreamTimeNow();
  }
  m_basePts = record.pts;
  m_baseTime = t + (pin->Kind() == kPinAudio ? kAudioBase : kOtherBase);
  m_resyncPts = record.pts;
  m_resyncTime = t;
  m_resync = m_restart = false;
  m_baseSet = true;
  // The new base moves both streams, so each marks its next delivered unit as a discontinuity,
  // whichever of them set the base.
  m_videoDiscPending = m_audioDiscPending = true;
  return true;
}

// Sets the times relative to the base: after a first audio unit at 3000000, a unit stamped 400000
// later starts at 3400000. The caller holds the timing lock. Audio that jumps gets a new base at
// once; video that jumps is dropped and asks for one, so that audio has the first chance to set
// it.
bool CAVDemultiplexer::StampSample(CAVOutputPin* pin, const OutputRecord& record, REFERENCE_TIME* start,
                                   REFERENCE_TIME* stop) {
  if (!record.pts_valid) return false;
  const REFERENCE_TIME t = StreamTimeNow();
  const double rate = pin->Rate();
  auto compute = [&]() {
    const LONGLONG d = ClockDelta(record.pts, m_basePts);
    *start = rate == 1.0 ? m_baseTime + d : LONGLONG(double(d) / rate) + m_baseTime;
    *stop = *start + 1;
  };
  compute();
  const LONGLONG behind = ClockDelta(m_resyncPts, record.pts);
  // Half the span is about 13.3 hours. Beyond that, the wrapping clock no longer tells whether a
  // stamp lies before or after the base, so a new base is needed.
  const bool before = behind > 0 && (behind > kHalfSpan || t - m_resyncTime > kHalfSpan);
  const LONGLONG last = pin->m_lastPts.load();
  // A stored stamp of 0 means that there is no previous unit to compare with.
  const LONGLONG jump = last ? ClockDelta(record.pts, last) : 0;
  if (pin->Kind() == kPinAudio) {
    // Audio stamps must rise, so a repeated or earlier one also forces a new base, as does a jump
    // of more than 10 s.
    if (before || (last && jump <= 0) || (last && (jump > 100000000 || jump < -100000000))) {
      ResyncTiming(pin, record);
      compute();
    }
    pin->m_lastPts = record.pts;
    return true;
  }
  // Video units come in decoding order, so small steps back are normal and pass. The limit is 0.75
  // s either way, or 10 s when a new base is already due.
  const bool far = (!m_resync && last > 0 && (jump > 7500000 || jump < -7500000)) ||
                   (last && (jump > 100000000 || jump < -100000000));
  if (before || far) {
    m_resync = true;
    pin->m_lastPts = 0;
    return false;
  }
  pin->m_lastPts = record.pts;
  return true;
}

bool CAVDemultiplexer::DeliverToPin(CAVOutputPin* pin, const OutputRecord& record) {
  IMediaSample* ms = nullptr;
  // This can block until a buffer is free, so it runs before any lock is taken. The sample must be
  // released on every way out below.
  if (FAILED(pin->GetDeliveryBuffer(&ms, nullptr, nullptr, 0)) || !ms) return false;
  BYTE* data = nullptr;
  const LONG room = ms->GetSize();
  // A unit larger than the buffer is dropped whole, never split.
  if (FAILED(ms->GetPointer(&data)) || !data || room < 0 || record.data.size() > size_t(room)) {
    ms->Release();
    return false;
  }
  memcpy(data, record.data.data(), record.data.size());
  ms->SetActualDataLength(LONG(record.data.size()));
  const int kind = pin->Kind();
  bool disc = false;
  bool typeFlagsSet = false;
  DWORD typeFlags = 0;
  {
    CAutoLock timing(&m_timingLock);
    bool ok = true;
    REFERENCE_TIME start = 0, stop = 0;
    if (kind == kPinVideo || kind == kPinAudio) {
      if (m_restart || m_resync) {
        pin->m_lastPts = 0;
        // The last stamp is cleared first, so the unit that sets the base is not measured against
        // one from before the break.
        ok = ResyncTiming(pin, record) && StampSample(pin, record, &start, &stop);
        if (ok) {
          m_droppedVideo = 0;
          ms->SetTime(&start, &stop);
          ms->SetSyncPoint(TRUE);
        }
      } else if (record.pts_valid) {
        ok = StampSample(pin, record, &start, &stop);
        if (ok) {
          ms->SetTime(&start, &stop);
          ms->SetSyncPoint(TRUE);
        }
      } else {
        // Without a stamp the unit still goes out. The times are cleared explicitly because pooled
        // samples are used again.
        ms->SetTime(nullptr, nullptr);
        ms->SetSyncPoint(FALSE);
      }
    } else {
      typeFlagsSet = true;
      // A PID has 13 bits. On pins that carry neither video nor audio, it travels with the sample
      // in the low bits of the type flags.
      typeFlags = record.pid & 0x1FFF;
    }
    if (!ok) {
      ms->Release();
      return false;
    }
    if (kind == kPinVideo && m_videoDiscPending) {
      disc = true;
      typeFlagsSet = true;
      typeFlags |= 0xFFFF0000;
    } else if (kind == kPinAudio && m_audioDiscPending) {
      disc = true;
    } else if (kind == kPinVideo && record.loss_mark) {
      typeFlagsSet = true;
      typeFlags = 0x1234FFFF;
    }
  }
  ms->SetDiscontinuity(disc ? TRUE : FALSE);
  if (typeFlagsSet) {
    IMediaSample2* ms2 = nullptr;
    if (SUCCEEDED(ms->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&ms2))) && ms2) {
      AM_SAMPLE2_PROPERTIES props{};
      // The properties are read back after the times, length and discontinuity were set, so
      // writing the whole structure keeps them. A sample without IMediaSample2 is delivered
      // without the flags.
      if (SUCCEEDED(ms2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)))) {
        if (kind == kPinVideo && typeFlags == 0x1234FFFF) {
          props.dwTypeSpecificFlags = typeFlags;
        } else if (kind == kPinVideo) {
          props.dwTypeSpecificFlags |= typeFlags;
        } else {
          props.dwTypeSpecificFlags = (props.dwTypeSpecificFlags & 0xFFFFE000) | typeFlags;
        }
        ms2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props));
      }
      ms2->Release();
    }
  }
  HRESULT hr;
  {
    CAutoLock deliver(&m_deliverLock);
    // Tested under the lock under which Seek sets the flag, so no old sample can slip out once the
    // seek has it.
    if (m_seek) {
      ms->Release();
      return false;  // a seek is waiting: what was read before it goes
    }
    hr = pin->Deliver(ms);
  }
  ms->Release();
  // S_FALSE means that the peer takes no data now. The pending marks stay set, so the next unit
  // that gets through carries the discontinuity.
  if (hr == S_FALSE) return false;
  CAutoLock timing(&m_timingLock);
  if (kind == kPinVideo) m_videoDiscPending = false;
  if (kind == kPinAudio) m_audioDiscPending = false;
  return true;
}

}  // namespace vlqtsdmx
