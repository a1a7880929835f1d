/*
 * Implements a push source: the filter keeps an array of output pins, and each connected pin runs
 * a worker thread that gets a buffer, fills it and delivers it downstream. Active creates the
 * worker and sends it init and then pause, which already starts the buffer loop; Inactive
 * decommits, then sends stop and exit in that order. Each command blocks its sender until the
 * worker replies. The filter's state lock guards changes to the pin array as well as activation
 * and deactivation.
 */
#include "source.h"

#include <new>

#include "evcode.h"
#include "vfwmsgs.h"

// ---------------------------------------------------------------------------
// CSource

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT*)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(NULL) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(NULL) {}

// Deleting the last pin runs its destructor, which calls RemovePin and lowers m_iPins, so the loop
// ends. With three pins, indexes 2, 1 and 0 go in turn and no entries need shifting.
CSource::~CSource() {
  // Each pin removes itself as it is deleted.
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  delete[] m_paStreams;
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  // The larger array is built before the old one is freed, so a failed allocation leaves the pin
  // list as it was.
  CSourceStream** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (!paStreams) return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; i++) paStreams[i] = m_paStreams[i];
  paStreams[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = paStreams;
  m_iPins++;
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (m_paStreams[i] == pStream) {
      // Closes the gap and keeps the order: removing B from A, B, C gives A, C. The array is not
      // shrunk, so its last slot goes unused until AddPin reallocates.
      for (int j = i + 1; j < m_iPins; j++) m_paStreams[j - 1] = m_paStreams[j];
      m_iPins--;
      if (m_iPins == 0) {
        delete[] m_paStreams;
        m_paStreams = NULL;
      }
      IncrementPinVersion();
      return S_OK;
    }
  }
  return S_FALSE;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n >= 0 && n < m_iPins) return m_paStreams[n];
  return NULL;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) { return CBaseFilter::FindPin(Id, ppPin); }

int CSource::FindPinNumber(IPin* iPin) {
  for (int i = 0; i < m_iPins; ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// CSourceStream

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, ps, ps->pStateLock(), phr, pPinName), m_pFilter(ps) {
  // Registration happens during construction, so the filter lists the pin before a derived
  // constructor has run.
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  // Only the type at position 0 is accepted. A pin that offers a list must override this as well,
  // or its other types are refused.
  if (FAILED(GetMediaType(0, &mt))) return E_FAIL;
  return mt == *pMediaType ? NOERROR : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) { return CBaseOutputPin::QueryId(Id); }

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  // The worker is started only on the way out of the stopped state; when the filter is already
  // active, S_FALSE reports that there was nothing to do.
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return NOERROR;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) return hr;
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return NOERROR;
  // Decommit first so that a worker waiting in GetBuffer gets an error.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return NOERROR;
}

DWORD CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    // Anything sent before init is refused but still answered, because the sender stays blocked
    // until a reply comes.
    if (com != CMD_INIT) Reply((DWORD)E_UNEXPECTED);
  } while (com != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply((DWORD)hr);
    return 1;
  }
  Reply(NOERROR);

  Command cmd;
  do {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
        Reply(NOERROR);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // The reply goes out before the loop starts; otherwise the caller of Run or Pause would be
        // blocked for the whole stream.
        Reply(NOERROR);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(NOERROR);
        break;
      default:
        Reply((DWORD)E_NOTIMPL);
        break;
    }
  } while (cmd != CMD_EXIT);

  hr = OnThreadDestroy();
  return FAILED(hr) ? 1 : 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  Command com;
  OnThreadStartPlay();
  do {
    // CheckRequest only peeks, so a stop seen here stays pending and GetRequest in ThreadProc
    // picks it up again.
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = NULL;
      HRESULT hr = GetDeliveryBuffer(&pSample, NULL, NULL, 0);
      if (FAILED(hr)) {
        // Decommitted: wait for the stop request.
        Sleep(1);
        continue;
      }
      hr = FillBuffer(pSample);
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        // Downstream refused: stop pushing until told otherwise.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        pSample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        DeliverEndOfStream();
        return hr;
      }
    }
    // Run and pause requests keep the loop going; stop ends it and is
    // answered by ThreadProc.
    if (com == CMD_RUN || com == CMD_PAUSE)
      Reply(NOERROR);
    else if (com != CMD_STOP)
      Reply((DWORD)E_UNEXPECTED);
  } while (com != CMD_STOP);
  return S_FALSE;
}
