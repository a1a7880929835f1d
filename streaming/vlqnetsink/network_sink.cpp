/*
 * Takes a stream on one DirectShow input pin and passes it to a CTsUdpMulticaster. Samples go from
 * the pin's Receive through OnReceiveSample to DeliverSample, which queues them while the filter
 * runs. The filter keeps the raw mode, transport mode, dump path and local adapter itself, so they
 * may be set before a sender exists; StartStreaming makes the sender and hands them over, and Run
 * starts it. m_Lock guards the sender and these settings. The streaming path takes m_ReceiveLock
 * first and m_Lock second, so code holding m_Lock must not wait for m_ReceiveLock.
 */
#include "network_sink.h"

#include <cstring>
#include <new>

namespace vlqnetsink {

namespace {

// Length of a wide text, or max + 1 when it is longer than max.
size_t BoundedLength(LPCWSTR text, size_t max) {
  // Reads at most max + 1 characters: with max 259, a text of 300 gives 260.
  size_t n = 0;
  while (n <= max && text[n] != 0) ++n;
  return n;
}

int PayloadTypeOf(BOOL raw) { return raw ? kPayloadRawTs : kPayloadRtpMp2t; }

}  // namespace

// ---- CBaseRenderedPin ----

CBaseRenderedPin::CBaseRenderedPin(LPCTSTR objectName, CNetworkSinkFilter* filter, CCritSec* lock, HRESULT* phr,
                                   LPCWSTR name)
    : CRenderedInputPin(objectName, filter, lock, phr, name), m_pOwner(filter) {}

// CRenderedInputPin::Run would also report completion for a pin already at its end; here only the
// flag is cleared.
HRESULT CBaseRenderedPin::Run(REFERENCE_TIME) {
  m_bCompleteNotified = FALSE;
  return S_OK;
}

HRESULT CBaseRenderedPin::Active() {
  // Going active begins a new stream, whose end may be passed on again.
  m_bEndOfStream = false;
  return CRenderedInputPin::Active();
}

STDMETHODIMP CBaseRenderedPin::EndOfStream() {
  CAutoLock l(&m_ReceiveLock);
  // Anything but S_OK, such as S_FALSE during a flush, keeps the end from the sender; the exchange
  // lets only the first one through.
  const HRESULT hr = CheckStreaming();
  // Marked on the pin only: the sink reports no completion to the graph.
  if (hr == S_OK && !m_bEndOfStream.exchange(true)) m_pOwner->DeliverEndOfStream();
  return hr;
}

STDMETHODIMP CBaseRenderedPin::BeginFlush() {
  // The filter lock, not m_ReceiveLock: a Receive in progress holds the latter, and the flush has
  // to be marked without waiting for it to return.
  CAutoLock l(m_pLock);
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CBaseRenderedPin::EndFlush() {
  CAutoLock l(m_pLock);
  m_bEndOfStream = false;
  return CRenderedInputPin::EndFlush();
}

STDMETHODIMP CBaseRenderedPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  CAutoLock l(&m_ReceiveLock);
  const HRESULT hr = CBaseInputPin::Receive(sample);
  // While flushing the base answers S_FALSE and the sample is not passed on. The result of
  // OnReceiveSample does not go back upstream.
  if (hr == S_OK) OnReceiveSample(sample);
  return hr;
}

// ---- CStreamInputPin ----

CStreamInputPin::CStreamInputPin(CNetworkSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseRenderedPin(u"Stream In", filter, lock, phr, u"Stream In") {}

HRESULT CStreamInputPin::OnReceiveSample(IMediaSample* sample) {
  AM_MEDIA_TYPE* type = nullptr;
  // A sample carries a type only when the format changes. GetMediaType hands over an allocated
  // copy, which DeleteMediaType must free; the pin's type is updated before the sample goes on.
  if (sample->GetMediaType(&type) == S_OK && type) {
    const CMediaType changed(*type);
    if (!(changed == m_mt)) SetMediaType(&changed);
    DeleteMediaType(type);
  }
  return m_pOwner->DeliverSample(sample);
}

// ---- CNetworkSinkFilter ----

CUnknown* CALLBACK CNetworkSinkFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CNetworkSinkFilter>(outer, phr);
}

CNetworkSinkFilter::CNetworkSinkFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora Network Sink Filter", outer, &m_Lock, CLSID_NetworkSinkFilter) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    if (phr) *phr = HRESULT_FROM_WIN32(WSAGetLastError());
    return;
  }
  m_winsock = true;
  m_pPin = new (std::nothrow) CStreamInputPin(this, &m_Lock, phr);
  if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
}

CNetworkSinkFilter::~CNetworkSinkFilter() {
  // The sender goes first: its send thread reads this filter's stream time.
  CloseSender();
  m_localInterface.reset();
  delete m_pPin;
  // Comes last, as the sender's sockets need Winsock until they are closed.
  if (m_winsock) WSACleanup();
}

// The casts choose which base's vtable is returned, as several bases derive from IUnknown. One
// pointer can serve all the ITsUdpMulticastStreaming ids only because the numbered interfaces add
// no methods.
STDMETHODIMP CNetworkSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_ITsUdpMulticastStreaming || riid == IID_ITsUdpMulticastStreaming2 ||
      riid == IID_ITsUdpMulticastStreaming3 || riid == IID_ITsUdpMulticastStreaming4 ||
      riid == IID_ITsUdpMulticastStreaming5 || riid == IID_ITsUdpMulticastStreaming6)
    return GetInterface(static_cast<ITsUdpMulticastStreaming6*>(this), ppv);
  if (riid == IID_IVelkStreamStatus) return GetInterface(static_cast<IVelkStreamStatus*>(this), ppv);
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CNetworkSinkFilter::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

STDMETHODIMP CNetworkSinkFilter::Run(REFERENCE_TIME start) {
  CAutoLock l(&m_Lock);
  // The base goes first: it stores the start time and sets the running state, which stream time
  // and DeliverSample depend on.
  HRESULT hr = CBaseFilter::Run(start);
  // The sender's failure (a listener that cannot start, a thread that
  // cannot be made) is the filter's.
  if (SUCCEEDED(hr) && m_sender) hr = m_sender->Start();
  return hr;
}

STDMETHODIMP CNetworkSinkFilter::Stop() {
  CAutoLock l(&m_Lock);
  // The sender is stopped but kept, so the next Run can start it again.
  if (m_sender) m_sender->Stop();
  return CBaseFilter::Stop();
}

STDMETHODIMP CNetworkSinkFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // The count stays 0 until the memory exists, so a failure reports no pages. The caller frees
  // pElems with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = CLSID_NetworkSinkPage;
  return S_OK;
}

// ---- ITsUdpMulticastStreaming ----

void CNetworkSinkFilter::CloseSender() {
  // StartStreaming calls this with the lock held; the same thread may enter a CCritSec again.
  CAutoLock l(&m_Lock);
  if (!m_sender) return;
  m_sender->Close();
  m_sender.reset();
}

STDMETHODIMP CNetworkSinkFilter::StartStreaming(LPCWSTR address, UINT port, int ttl) {
  CAutoLock l(&m_Lock);
  // Any sender there was goes, also when this call then fails.
  CloseSender();
  const bool tcp = m_transportMode == kTransportTcpServer;
  // A TCP server needs only the port: a null address and any ttl pass. For UDP the ttl must be at
  // least 1.
  if (!tcp && !address) return E_INVALIDARG;
  if (port == 0 || port > 65535) return E_INVALIDARG;
  if (!tcp && ttl <= 0) return E_INVALIDARG;

  m_sender.reset(new (std::nothrow) CTsUdpMulticaster(this));
  if (!m_sender) return E_OUTOFMEMORY;
  // A new sender knows nothing of earlier calls, so the stored settings are handed over before the
  // target is set.
  if (m_localInterface) m_sender->SetLocalInterface(m_localInterface.get());
  if (m_dump) m_sender->SetDumpFile(true, m_dumpPath);
  m_sender->SetPayloadType(PayloadTypeOf(m_raw));
  m_sender->SetTransportMode(m_transportMode);
  // On failure the sender stays, unstarted.
  return m_sender->SetTarget(address, port, ttl);
}

STDMETHODIMP CNetworkSinkFilter::StopStreaming() {
  CloseSender();
  return S_OK;
}

STDMETHODIMP CNetworkSinkFilter::SetRawTsMode(BOOL raw) {
  CAutoLock l(&m_Lock);
  m_raw = raw;
  // A running sender keeps its packetizer (or its lack of one) until the
  // next Run.
  if (m_sender) m_sender->SetPayloadType(PayloadTypeOf(raw));
  return S_OK;
}

STDMETHODIMP CNetworkSinkFilter::SetTransportMode(int mode) {
  CAutoLock l(&m_Lock);
  m_transportMode = mode;
  if (m_sender) m_sender->SetTransportMode(mode);
  return S_OK;
}

STDMETHODIMP CNetworkSinkFilter::SetDumpFile(VARIANT_BOOL enable, LPCWSTR path) {
  // The path with its terminator fits the field, or nothing changes.
  const size_t length = path ? BoundedLength(path, CTsUdpMulticaster::kDumpPathChars - 1) : 0;
  if (length > CTsUdpMulticaster::kDumpPathChars - 1) return E_INVALIDARG;
  CAutoLock l(&m_Lock);
  m_dump = enable == VARIANT_TRUE;
  if (length) std::memcpy(m_dumpPath, path, length * sizeof(WCHAR));
  // A null or empty path has length 0 and so clears an earlier path.
  m_dumpPath[length] = 0;
  if (m_sender) return m_sender->SetDumpFile(m_dump, m_dumpPath);
  return S_OK;
}

STDMETHODIMP CNetworkSinkFilter::SetLocalInterface(LPCWSTR text) {
  const size_t length = text ? BoundedLength(text, CTsUdpMulticaster::kLocalInterfaceChars - 1) : 0;
  if (length > CTsUdpMulticaster::kLocalInterfaceChars - 1) return E_INVALIDARG;
  CAutoLock l(&m_Lock);
  m_localInterface.reset();
  if (text) {
    m_localInterface.reset(new (std::nothrow) WCHAR[length + 1]);
    if (!m_localInterface) return E_OUTOFMEMORY;
    std::memcpy(m_localInterface.get(), text, length * sizeof(WCHAR));
    m_localInterface[length] = 0;
  }
  if (m_sender) return m_sender->SetLocalInterface(m_localInterface.get());
  return S_OK;
}

STDMETHODIMP CNetworkSinkFilter::AddDestination(LPCWSTR address, UINT port) {
  if (!address || port == 0) return E_INVALIDARG;
  CAutoLock l(&m_Lock);
  // StartStreaming does not replay added destinations, so they last only as long as the sender
  // they were given to.
  if (!m_sender) return E_FAIL;
  return m_sender->AddDestination(address, port);
}

STDMETHODIMP CNetworkSinkFilter::RemoveDestination(LPCWSTR address, UINT port) {
  if (!address || port == 0) return E_INVALIDARG;
  CAutoLock l(&m_Lock);
  if (!m_sender) return E_FAIL;
  return m_sender->RemoveDestination(address, port);
}

// ---- IVelkStreamStatus ----

STDMETHODIMP CNetworkSinkFilter::GetStatus(int* state) {
  CheckPointer(state, E_POINTER);
  CAutoLock l(&m_Lock);
  if (!m_sender) return E_FAIL;
  *state = m_sender->GetState();
  return S_OK;
}

STDMETHODIMP CNetworkSinkFilter::GetClientCount(int* count) {
  CheckPointer(count, E_POINTER);
  CAutoLock l(&m_Lock);
  if (!m_sender) return E_FAIL;
  return m_sender->GetClientCount(count);
}

STDMETHODIMP CNetworkSinkFilter::GetBitrate(int* kbps) {
  CheckPointer(kbps, E_POINTER);
  CAutoLock l(&m_Lock);
  if (!m_sender) return E_FAIL;
  return m_sender->GetBitrate(kbps);
}

STDMETHODIMP CNetworkSinkFilter::GetStatistics(int* a, int* b, int* c) {
  // Only c is required: it gets the bitrate, while a and b may be null and otherwise get 0. None
  // of them is written when GetBitrate fails.
  CheckPointer(c, E_POINTER);
  CAutoLock l(&m_Lock);
  if (!m_sender) return E_FAIL;
  int rate = 0;
  const HRESULT hr = m_sender->GetBitrate(&rate);
  if (FAILED(hr)) return hr;
  if (a) *a = 0;
  if (b) *b = 0;
  *c = rate;
  return S_OK;
}

// ---- samples ----

HRESULT CNetworkSinkFilter::DeliverSample(IMediaSample* sample) {
  CAutoLock l(&m_Lock);
  // Samples that arrive while paused or without a sender are dropped, not kept for later. The lock
  // keeps CloseSender on another thread from deleting the sender during the call.
  if (m_pPin && m_pPin->IsConnected() && m_sender && m_State == State_Running) m_sender->QueueSample(sample);
  return S_OK;
}

HRESULT CNetworkSinkFilter::DeliverEndOfStream() {
  CAutoLock l(&m_Lock);
  // Bound to the same conditions as samples; m_State is read under m_Lock, which Run and Stop hold
  // while they change it.
  if (m_pPin && m_pPin->IsConnected() && m_sender && m_State == State_Running) m_sender->QueueEndOfStream();
  return S_OK;
}

}  // namespace vlqnetsink
