// The output pin of the TS playback demultiplexer: media types, buffers,
// the output queue, IMPEG2PIDMap and IMediaSeeking; and the PID map
// enumerator.
#include <algorithm>

#include "ts_filter.h"
#include "uuids.h"

namespace vlqtsdmx {
namespace {

// Connects the demultiplexer to one downstream filter and answers that filter's PID-map and
// seeking calls. Media types added to the pin set its kind, which in turn sets the buffer count
// and the audio handling. Active creates an output queue and Inactive destroys it; in between,
// samples, segments, flushes and end of stream pass through it under m_queueLock, and without a
// queue they go to the base class. Mapping and seeking are handed to the demultiplexer, which may
// be null. The enumerator walks its own copy of the PID map.
DEFINE_GUID(kMajorLegacyVideo, 0xe436eb81, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(kSubtypeLegacyVideo, 0x05589f82, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
DEFINE_GUID(kSubtypeKind6, 0xf72a76e3, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);
DEFINE_GUID(kSubtypeKind8, 0x59101a98, 0x209c, 0x4ccf, 0xb6, 0xe1, 0x2c, 0x30, 0x03, 0xf5, 0xab, 0x85);

// Bytes per sample buffer, both the size requested and the least DecideBufferSize accepts.
constexpr LONG kBufferSize = 0x8000;

// An unrecognised type returns `current`, so adding one leaves a kind found earlier in place;
// among recognised types the last one added wins.
int KindOfType(const CMediaType& mt, int current) {
  if (mt.majortype == MEDIATYPE_Audio) return kPinAudio;
  if (mt.majortype == MEDIATYPE_MPEG2_PES && mt.subtype == MEDIASUBTYPE_MPEG2_AUDIO) return kPinAudio;
  if (mt.majortype == MEDIATYPE_Video) return kPinVideo;
  if (mt.majortype == kMajorLegacyVideo && mt.subtype == kSubtypeLegacyVideo) return kPinVideo;
  if (mt.majortype == MEDIATYPE_MPEG2_SECTIONS) return kPinSections;
  if (mt.subtype == kSubtypeKind6) return kPinKind6;
  if (mt.majortype == MEDIATYPE_Stream && mt.subtype == kSubtypeKind8) return kPinKind8;
  return current;
}

}  // namespace

CAVOutputPin::CAVOutputPin(CAVDemultiplexer* demux, CTsPlaybackDemuxFilter* filter, CCritSec* lock, HRESULT* phr,
                           LPCWSTR name)
    : CBaseOutputPin(u"CAVOutputPin", filter, lock, phr, name),
      m_demux(demux),
      m_tsFilter(filter),
      m_pinName(reinterpret_cast<const char16_t*>(name)) {}

// The queue goes first, since its worker thread may still be delivering through this pin's
// connection; only then is the demultiplexer told to forget the pin.
CAVOutputPin::~CAVOutputPin() {
  m_queue.reset();
  if (m_demux) m_demux->PinGone(this);
}

// Each reference to the pin also holds one on the filter, so the filter outlives any pin a client
// still has. m_refs counts the pin's own references and decides its deletion.
STDMETHODIMP_(ULONG) CAVOutputPin::NonDelegatingAddRef() {
  m_tsFilter->AddRef();
  return ULONG(InterlockedIncrement(&m_refs));
}

STDMETHODIMP_(ULONG) CAVOutputPin::NonDelegatingRelease() {
  // The filter pointer is copied because `delete this` ends the member's life. The filter is
  // released last, as that may destroy it while the pin's destructor still needs the
  // demultiplexer.
  CTsPlaybackDemuxFilter* filter = m_tsFilter;
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  filter->Release();
  return ULONG(n);
}

// Gives up a pin reference without releasing the filter, so it fits only a count that was not
// taken through NonDelegatingAddRef.
void CAVOutputPin::Drop() {
  if (InterlockedDecrement(&m_refs) == 0) delete this;
}

STDMETHODIMP CAVOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMPEG2PIDMap) return GetInterface(static_cast<IMPEG2PIDMap*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAVOutputPin::AddMediaType(const CMediaType& mt) {
  try {
    m_types.push_back(mt);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (m_types.back().majortype != mt.majortype) return E_OUTOFMEMORY;
  m_kind = KindOfType(mt, m_kind);
  return S_OK;
}

// A match covers the format block as well as the GUIDs, so a proposal with the right subtype but
// other format bytes is refused. The base class takes anything but S_OK as a refusal.
HRESULT CAVOutputPin::CheckMediaType(const CMediaType* pmt) {
  for (const auto& t : m_types) {
    if (t == *pmt) return S_OK;
  }
  return S_FALSE;
}

HRESULT CAVOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (size_t(iPosition) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_types[size_t(iPosition)];
  return S_OK;
}

HRESULT CAVOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  LONG count = 4;
  if (m_kind == kPinVideo) {
    const uint32_t area = m_demux ? m_demux->PictureArea() : 0;
    // The limits lie just above common picture sizes: 1920 x 1088 is 2088960, one below the first,
    // and so gets 96 buffers, as does 1920 x 1080. 1280 x 720 and 720 x 576 (exactly 414720) get
    // 72, 720 x 480 gets 32. An area of 0, as without a demultiplexer, gets 24.
    count = area >= 2088961 ? 128 : area >= 1566721 ? 96 : area >= 1296000 ? 80 : area >= 414720 ? 72 : area < 76800 ? 24 : 32;
  } else if (m_kind == kPinAudio) {
    count = 8;
  }
  // All four fields are set below, so the values that came in with pRequest do not shape the
  // result.
  ALLOCATOR_PROPERTIES want = *pRequest, got{};
  want.cBuffers = count;
  want.cbBuffer = kBufferSize;
  want.cbAlign = 1;
  want.cbPrefix = 0;
  const HRESULT hr = pAlloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // Units are copied whole: a smaller buffer could not take them.
  if (got.cbBuffer < kBufferSize) return E_FAIL;
  return hr;
}

HRESULT CAVOutputPin::Active() {
  if (!IsConnected()) return S_FALSE;
  if (m_kind == kPinAudio && m_demux) {
    // m_timingLock guards the flag, which other code of the demultiplexer may read from its own
    // thread.
    CAutoLock timing(&m_demux->m_timingLock);
    m_demux->m_audioPinActive = true;
  }
  {
    CAutoLock q(&m_queueLock);
    m_queue.reset();
    HRESULT hr = S_OK;
    // FALSE, TRUE selects a worker thread in every case, so a slow downstream filter does not
    // block the caller of Deliver. Batches are of one sample. The 10 sizes the list's node cache
    // and is no limit; the allocator's buffer count is what bounds the samples waiting.
    m_queue.reset(new (std::nothrow) COutputQueue(m_Connected, &hr, FALSE, TRUE, 1, FALSE, 10));
    if (!m_queue || FAILED(hr)) {
      m_queue.reset();
      return E_OUTOFMEMORY;
    }
  }
  return CBaseOutputPin::Active();
}

HRESULT CAVOutputPin::Inactive() {
  if (m_kind == kPinAudio && m_demux) {
    CAutoLock timing(&m_demux->m_timingLock);
    m_demux->m_audioPinActive = false;
  }
  {
    CAutoLock q(&m_queueLock);
    // Destroying the queue stops its worker and releases the samples it holds, before the base
    // class decommits the allocator they came from.
    m_queue.reset();
  }
  // Cleared here, on BreakConnect and on DeliverBeginFlush, so no timestamp carries over into a
  // new run, connection or flush.
  m_lastPts = 0;
  return CBaseOutputPin::Inactive();
}

HRESULT CAVOutputPin::BreakConnect() {
  m_lastPts = 0;
  return CBaseOutputPin::BreakConnect();
}

HRESULT CAVOutputPin::Deliver(IMediaSample* pSample) {
  // The new segment must precede the sample that starts it. Its stop time is so large that it is
  // in effect open-ended.
  if (pSample->IsDiscontinuity() == S_OK) DeliverNewSegment(0, 0x7F00000000000000LL, 1.0);
  CAutoLock q(&m_queueLock);
  if (m_queue) {
    // The queue releases each sample it is given, even one it discards. This extra reference is
    // the one it consumes; the caller keeps its own.
    pSample->AddRef();
    return m_queue->Receive(pSample);
  }
  return CBaseOutputPin::Deliver(pSample);
}

HRESULT CAVOutputPin::DeliverEndOfStream() {
  CAutoLock q(&m_queueLock);
  if (m_queue) {
    // Passing the end through the queue keeps it behind the samples still waiting. An unconnected
    // pin answers S_OK below instead of an error.
    m_queue->EOS();
    return S_OK;
  }
  return IsConnected() ? CBaseOutputPin::DeliverEndOfStream() : S_OK;
}

HRESULT CAVOutputPin::DeliverBeginFlush() {
  // Begin and end of a flush must take the same route: BeginFlush makes the queue drop its samples
  // and refuse new ones until EndFlush.
  m_lastPts = 0;
  CAutoLock q(&m_queueLock);
  if (m_queue) {
    m_queue->BeginFlush();
    return S_OK;
  }
  return IsConnected() ? CBaseOutputPin::DeliverBeginFlush() : S_OK;
}

HRESULT CAVOutputPin::DeliverEndFlush() {
  CAutoLock q(&m_queueLock);
  if (m_queue) {
    m_queue->EndFlush();
    return S_OK;
  }
  return IsConnected() ? CBaseOutputPin::DeliverEndFlush() : S_OK;
}

HRESULT CAVOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock q(&m_queueLock);
  if (m_queue) {
    // The queue keeps the segment in order with its samples, so those already waiting still belong
    // to the former one.
    m_queue->NewSegment(tStart, tStop, dRate);
    return S_OK;
  }
  return IsConnected() ? CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---------------------------------------------------------------------------
// IMPEG2PIDMap

bool CAVOutputPin::Maps(uint32_t pid, int content) const {
  // An entry is the pair of PID and content, so one PID may be present several times with
  // different contents.
  for (const auto& e : m_map) {
    if (e.ulPID == pid && int(e.MediaSampleContent) == content) return true;
  }
  return false;
}

STDMETHODIMP CAVOutputPin::MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) {
  if (culPID == 0 || culPID == 255 || !pulPID) return E_INVALIDARG;
  if (!m_demux) return E_FAIL;
  // Held across the size test and MapPids, so two threads calling MapPID cannot both pass on the
  // last free place.
  CAutoLock lock(m_tsFilter->FilterLock());
  if (m_map.size() >= PidMapTable::kMaxEntries) return E_OUTOFMEMORY;
  return m_demux->MapPids(this, culPID, pulPID, int(MediaSampleContent));
}

STDMETHODIMP CAVOutputPin::UnmapPID(ULONG culPID, ULONG* pulPID) {
  if (!pulPID) return E_POINTER;
  if (culPID >= 255) return E_INVALIDARG;
  if (!m_demux) return E_FAIL;
  CAutoLock lock(m_tsFilter->FilterLock());
  return m_demux->UnmapPids(this, culPID, pulPID);
}

STDMETHODIMP CAVOutputPin::EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) {
  CheckPointer(pIEnumPIDMap, E_POINTER);
  std::vector<PID_MAP> copy;
  if (m_demux) {
    // The copy is made under the map lock; later mapping changes do not reach an enumerator
    // already handed out.
    CAutoLock lock(m_demux->MapLock());
    copy = m_map;
  }
  auto* e = new (std::nothrow) CEnumPIDMap(copy, 0);
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *pIEnumPIDMap = e;
  return S_OK;
}

CEnumPIDMap::CEnumPIDMap(const std::vector<PID_MAP>& entries, size_t position)
    : m_entries(entries), m_position(position) {}

STDMETHODIMP CEnumPIDMap::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown || riid == IID_IEnumPIDMap) {
    *ppv = static_cast<IEnumPIDMap*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPIDMap::AddRef() { return ULONG(InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) CEnumPIDMap::Release() {
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return ULONG(n);
}

STDMETHODIMP CEnumPIDMap::Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) {
  if (!pPIDMap || !pcReceived) return E_POINTER;
  CAutoLock lock(&m_lock);
  // m_position never passes the size, so this cannot wrap. With 5 entries at position 3, a request
  // for 4 copies 2 and still returns S_OK, so callers must read the count.
  const size_t left = m_entries.size() - m_position;
  if (left == 0) {
    *pcReceived = 0;
    return E_OUTOFMEMORY;
  }
  const size_t n = std::min<size_t>(cRequest, left);
  std::copy_n(m_entries.begin() + ptrdiff_t(m_position), n, pPIDMap);
  m_position += n;
  *pcReceived = ULONG(n);
  return S_OK;
}

STDMETHODIMP CEnumPIDMap::Skip(ULONG cRecords) {
  CAutoLock lock(&m_lock);
  // Landing exactly on the end counts as running out: with 5 entries at position 3, skipping 1
  // gives S_OK and skipping 2 gives S_FALSE.
  if (m_position + cRecords < m_entries.size()) {
    m_position += cRecords;
    return S_OK;
  }
  m_position = m_entries.size();
  return S_FALSE;
}

STDMETHODIMP CEnumPIDMap::Reset() {
  CAutoLock lock(&m_lock);
  m_position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPIDMap::Clone(IEnumPIDMap** ppIEnumPIDMap) {
  CheckPointer(ppIEnumPIDMap, E_POINTER);
  CAutoLock lock(&m_lock);
  auto* e = new (std::nothrow) CEnumPIDMap(m_entries, 0);
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *ppIEnumPIDMap = e;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IMediaSeeking

STDMETHODIMP CAVOutputPin::GetCapabilities(DWORD* pCapabilities) {
  // 63 is the six lowest capability bits: absolute, forward and backward seeking, and reading the
  // current position, stop position and duration.
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = 63;
  return S_OK;
}

STDMETHODIMP CAVOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  const DWORD c = *pCapabilities;
  if (c == 0 || c > 511) return E_FAIL;
  // 0x1C0 holds the three defined bits GetCapabilities does not offer. 0x3F gives S_OK, 0x41 is
  // partly met and gives S_FALSE, 0x40 alone gives E_FAIL.
  if (c & 0x1C0) return (c & 0x3F) ? S_FALSE : E_FAIL;
  return S_OK;
}

STDMETHODIMP CAVOutputPin::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CAVOutputPin::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CAVOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CAVOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CAVOutputPin::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CAVOutputPin::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  if (!m_demux) return E_NOTIMPL;
  *pDuration = m_demux->Duration();
  return S_OK;
}

// No stop position is stored in the pin; the stop is the end of the stream.
STDMETHODIMP CAVOutputPin::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }

STDMETHODIMP CAVOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  if (!m_demux) return E_NOTIMPL;
  *pCurrent = m_demux->CurrentPosition();
  return S_OK;
}

STDMETHODIMP CAVOutputPin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return S_OK; }

STDMETHODIMP CAVOutputPin::SetPositions(LONGLONG* pCurrent, DWORD, LONGLONG* pStop, DWORD) {
  if (!pCurrent || !pStop) return E_POINTER;
  if (!m_demux) return E_NOTIMPL;
  // Only the value of *pCurrent is used; pStop merely has to be non-null.
  return m_demux->Seek(this, *pCurrent);
}

STDMETHODIMP CAVOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (!pCurrent || !pStop) return E_POINTER;
  if (!m_demux) return E_NOTIMPL;
  m_demux->Positions(pCurrent, pStop);
  return S_OK;
}

STDMETHODIMP CAVOutputPin::GetAvailable(LONGLONG*, LONGLONG*) { return S_OK; }

STDMETHODIMP CAVOutputPin::SetRate(double dRate) {
  // Both limits are accepted. The rate is kept for GetRate, while the segment Deliver sends itself
  // carries 1.0.
  if (dRate < 0.5 || dRate > 32) return E_NOTIMPL;
  m_rate = dRate;
  return S_OK;
}

STDMETHODIMP CAVOutputPin::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  *pdRate = m_rate;
  return S_OK;
}

STDMETHODIMP CAVOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  CheckPointer(pllPreroll, E_POINTER);
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace vlqtsdmx
