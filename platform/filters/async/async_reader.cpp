// File Source (Async.): loads a file through IFileSourceFilter and offers it
// on one output pin as MEDIATYPE_Stream with an IAsyncReader. Queued
// requests are read by a worker thread of the pin; synchronous reads are
// served on the caller's thread.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "stream_type.h"
#include "streams.h"

namespace velkasync {

namespace {

// With an alignment of 1 every byte position passes the modulo tests in PrepareSample. A larger
// value would make Request and SyncReadAligned refuse unaligned ranges, while SyncRead does not
// test alignment.
constexpr LONG kAlign = 1;
// How much of the file's start Load hands to GuessStreamSubtype. Its longest probe, the fourth
// transport packet's sync byte at offset 3 * 188 = 564, lies well inside this.
constexpr LONG kHeadBytes = 2048;
constexpr const WCHAR* kFilterName = u"File Source (Async.)";

// A file opened for reading; positioned reads under one lock.
class ReadFileHandle {
 public:
  ReadFileHandle() = default;
  ~ReadFileHandle() { Close(); }
  ReadFileHandle(const ReadFileHandle&) = delete;
  ReadFileHandle& operator=(const ReadFileHandle&) = delete;

  // An earlier file is closed first, so a failed Open leaves nothing open. Open and Close don't
  // take m_mu, so they must not overlap a read; Load calls them only while no pin exists.
  HRESULT Open(LPCWSTR path) {
    Close();
    DWORD attrs = GetFileAttributesW(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      // HRESULT_FROM_WIN32(0) is S_OK, so a zero error code has to be replaced to keep this a
      // failure.
      return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    m_h = h;
    return S_OK;
  }
  void Close() {
    if (m_h) CloseHandle(m_h);
    m_h = NULL;
  }
  bool IsOpen() const { return m_h != NULL; }

  // Asks the system on each call, so growth by another writer, which the share mode allows, is
  // seen. A failed query gives 0, the same as an empty file.
  LONGLONG Size() {
    std::lock_guard<std::mutex> lock(m_mu);
    LARGE_INTEGER li{};
    if (!m_h || !GetFileSizeEx(m_h, &li)) return 0;
    return li.QuadPart;
  }

  // Reads up to len bytes at pos; the count read, or -1 on an error.
  LONG Read(LONGLONG pos, LONG len, BYTE* out) {
    // The handle has a single file pointer, shared by the worker and the synchronous callers. Seek
    // and read must stay under one lock, or another thread could move the position between them.
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_h) return -1;
    LARGE_INTEGER at{};
    at.QuadPart = pos;
    if (!SetFilePointerEx(m_h, at, NULL, FILE_BEGIN)) return -1;
    LONG got = 0;
    // Repeats until the range is full or ReadFile returns no bytes, which is the end of the file.
    // For 200 bytes at 900 in a 1000-byte file, the result is 100. An error part way gives -1 and
    // drops the count so far.
    while (got < len) {
      DWORD n = 0;
      if (!ReadFile(m_h, out + got, (DWORD)(len - got), &n, NULL)) return -1;
      if (n == 0) break;
      got += (LONG)n;
    }
    return got;
  }

 private:
  std::mutex m_mu;
  HANDLE m_h = NULL;
};

}  // namespace

class CAsyncReader;

// The output pin: IPin plus IAsyncReader over the loaded file.
class CAsyncOutputPin : public CBasePin, public IAsyncReader {
 public:
  CAsyncOutputPin(CBaseFilter* pFilter, CCritSec* pLock, ReadFileHandle* pFile, const CMediaType& mt, HRESULT* phr)
      : CBasePin(NAME("Async output pin"), pFilter, pLock, phr, u"Output", PINDIR_OUTPUT), m_pFile(pFile), m_type(mt) {}
  ~CAsyncOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    CheckPointer(pmt, E_POINTER);
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
  }
  // The file's type, or a stream type without a subtype.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (*pmt->Type() != *m_type.Type()) return S_FALSE;
    return (*pmt->Subtype() == *m_type.Subtype() || *pmt->Subtype() == GUID_NULL) ? S_OK : S_FALSE;
  }

  // IPin and IAsyncReader share these; an output pin gets no IPin flush,
  // so they are the reader's.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  // One queued request. The sample pointer carries the requester's reference without a further
  // AddRef. Before the read hr holds only S_OK or S_FALSE, the latter for a cut range; afterwards
  // it is the result WaitForNext reports.
  struct Job {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };

  // Checks a sample's byte range and cuts it at the end of the file.
  HRESULT PrepareSample(IMediaSample* pSample, bool* pCut);
  // Reads the sample's range into it; S_FALSE when the range was cut.
  HRESULT ReadSample(IMediaSample* pSample, bool cut);
  // The caller must hold m_mu, which keeps two requests from each creating a thread.
  HRESULT StartWorkerLocked();
  static DWORD WINAPI WorkerProc(LPVOID pv);
  void Work();

  // Borrowed from the filter, which must keep it alive until this pin's worker has ended.
  ReadFileHandle* m_pFile;
  CMediaType m_type;

  // Guards both queues, the three flags and the thread handle. It is not held during file reads.
  std::mutex m_mu;
  // Shared by three kinds of waiter: the worker, WaitForNext and BeginFlush. Each waits for a
  // different condition, so signals use notify_all; waking a single thread could pick the wrong
  // one.
  std::condition_variable m_cv;
  std::deque<Job> m_pending;
  std::deque<Job> m_done;
  bool m_flushing = false;
  // True while the worker holds a job that is in neither queue.
  bool m_busy = false;
  bool m_exit = false;
  HANDLE m_hThread = NULL;
};

// Stops the worker before releasing queued samples. The wait happens outside m_mu because the
// worker must retake that lock after a read to see m_exit. Once the thread has ended, the queues
// can be walked without the lock.
CAsyncOutputPin::~CAsyncOutputPin() {
  HANDLE h;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_exit = true;
    h = m_hThread;
    m_hThread = NULL;
  }
  m_cv.notify_all();
  if (h) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  // The requesters handed their references over with the requests.
  for (Job& j : m_pending) j.sample->Release();
  for (Job& j : m_done) j.sample->Release();
}

// Unread requests move to the done queue as failures instead of being dropped, so WaitForNext can
// still hand each sample back to its owner.
STDMETHODIMP CAsyncOutputPin::BeginFlush() {
  std::unique_lock<std::mutex> lock(m_mu);
  m_flushing = true;
  while (!m_pending.empty()) {
    Job j = m_pending.front();
    m_pending.pop_front();
    j.hr = VFW_E_WRONG_STATE;
    m_done.push_back(j);
  }
  // The read in progress finishes first, so every request is collectable.
  m_cv.notify_all();
  // The wait gives up m_mu, which lets the worker store its current job in m_done and clear
  // m_busy.
  m_cv.wait(lock, [this] { return !m_busy; });
  return S_OK;
}

// Leaves m_done alone: requests not collected during the flush can still be fetched afterwards,
// with the result stored in them.
STDMETHODIMP CAsyncOutputPin::EndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_flushing = false;
  }
  m_cv.notify_all();
  return S_OK;
}

// Tries the caller's allocator first and falls back to a new memory allocator if that one refuses
// the properties. Either way the caller receives a reference it must release.
STDMETHODIMP CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) {
  CheckPointer(pProps, E_POINTER);
  CheckPointer(ppActual, E_POINTER);
  *ppActual = NULL;
  ALLOCATOR_PROPERTIES want = *pProps;
  // Raises values below the minimum, so a request of all zeros asks for one buffer of one byte
  // with alignment 1.
  if (want.cbAlign < kAlign) want.cbAlign = kAlign;
  if (want.cBuffers < 1) want.cBuffers = 1;
  if (want.cbBuffer < 1) want.cbBuffer = 1;
  ALLOCATOR_PROPERTIES actual{};
  if (pPreferred && SUCCEEDED(pPreferred->SetProperties(&want, &actual)) && actual.cbAlign % kAlign == 0) {
    pPreferred->AddRef();
    *ppActual = pPreferred;
    return S_OK;
  }
  IMemAllocator* pAlloc = NULL;
  HRESULT hr = CreateMemoryAllocator(&pAlloc);
  if (FAILED(hr)) return hr;
  hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) {
    pAlloc->Release();
    return hr;
  }
  *ppActual = pAlloc;
  return S_OK;
}

// Sample times carry byte positions multiplied by UNITS (10,000,000): bytes 100 to 300 are
// 1,000,000,000 to 3,000,000,000. In a 250-byte file that range is cut to end at 250 and *pCut is
// set.
HRESULT CAsyncOutputPin::PrepareSample(IMediaSample* pSample, bool* pCut) {
  *pCut = false;
  REFERENCE_TIME tStart = 0, tStop = 0;
  HRESULT hr = pSample->GetTime(&tStart, &tStop);
  if (FAILED(hr)) return hr;
  LONGLONG pos = tStart / UNITS;
  LONGLONG end = tStop / UNITS;
  if (pos < 0 || end < pos) return E_INVALIDARG;
  if (pos % kAlign || end % kAlign) return VFW_E_BADALIGN;
  // Tested before the cut, so the buffer must hold the whole requested range even if the file ends
  // earlier. This also keeps the length within a LONG for ReadSample.
  if (end - pos > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  LONGLONG total = m_pFile->Size();
  // A start exactly at the end of the file is accepted and gives an empty read; only a start
  // beyond it fails.
  if (pos > total) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  if (end > total) {
    // The range stops at the end of the file; the times say so.
    tStop = total * UNITS;
    // ReadSample takes its range from the sample again, so the shortened end has to be stored
    // there.
    pSample->SetTime(&tStart, &tStop);
    *pCut = true;
  }
  return S_OK;
}

HRESULT CAsyncOutputPin::ReadSample(IMediaSample* pSample, bool cut) {
  REFERENCE_TIME tStart = 0, tStop = 0;
  HRESULT hr = pSample->GetTime(&tStart, &tStop);
  if (FAILED(hr)) return hr;
  BYTE* p = NULL;
  hr = pSample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  LONG len = (LONG)((tStop - tStart) / UNITS);
  LONG got = m_pFile->Read(tStart / UNITS, len, p);
  if (got < 0) {
    pSample->SetActualDataLength(0);
    return E_FAIL;
  }
  pSample->SetActualDataLength(got);
  // A cut range can be read in full, such as 150 of 150 bytes, so the count alone would not show
  // that less was delivered than asked. The count still catches a file that shrank after the
  // check.
  return (cut || got < len) ? S_FALSE : S_OK;
}

// Queues the sample for the worker, taking over the caller's reference on success. On failure
// nothing is queued and the reference stays with the caller.
STDMETHODIMP CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  CheckPointer(pSample, E_POINTER);
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_flushing) return VFW_E_WRONG_STATE;
  }
  bool cut = false;
  HRESULT hr = PrepareSample(pSample, &cut);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(m_mu);
  // Checked again because the lock was free during PrepareSample and a flush may have begun
  // meanwhile; a job queued now would miss BeginFlush's sweep.
  if (m_flushing) return VFW_E_WRONG_STATE;
  hr = StartWorkerLocked();
  if (FAILED(hr)) return hr;
  // A cut range completes with S_FALSE.
  m_pending.push_back({pSample, dwUser, cut ? S_FALSE : S_OK});
  m_cv.notify_all();
  return S_OK;
}

// The thread starts with the first queued request and stays until the destructor, so a pin used
// only for synchronous reads never has one.
HRESULT CAsyncOutputPin::StartWorkerLocked() {
  if (m_hThread) return S_OK;
  DWORD tid = 0;
  m_hThread = CreateThread(NULL, 0, WorkerProc, this, 0, &tid);
  return m_hThread ? S_OK : E_OUTOFMEMORY;
}

DWORD WINAPI CAsyncOutputPin::WorkerProc(LPVOID pv) {
  static_cast<CAsyncOutputPin*>(pv)->Work();
  return 0;
}

// Handles one job at a time in request order. Exit is tested before the queue, so jobs still
// pending at shutdown are left for the destructor to release.
void CAsyncOutputPin::Work() {
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    m_cv.wait(lock, [this] { return m_exit || !m_pending.empty(); });
    if (m_exit) return;
    Job j = m_pending.front();
    m_pending.pop_front();
    m_busy = true;
    // The read runs unlocked so that new requests, collection of finished ones and a flush can
    // proceed during slow I/O.
    lock.unlock();
    HRESULT hr = ReadSample(j.sample, j.hr == S_FALSE);
    lock.lock();
    m_busy = false;
    j.hr = hr;
    m_done.push_back(j);
    m_cv.notify_all();
  }
}

// Hands back the oldest finished request, and its sample reference with it. A timeout of 0 just
// polls; a flush ends the wait early.
STDMETHODIMP CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  CheckPointer(ppSample, E_POINTER);
  CheckPointer(pdwUser, E_POINTER);
  *ppSample = NULL;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lock(m_mu);
  auto ready = [this] { return !m_done.empty() || m_flushing; };
  if (dwTimeout == INFINITE)
    m_cv.wait(lock, ready);
  else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready))
    return VFW_E_TIMEOUT;
  // Waking with nothing finished means a flush is on, so the sample stays null.
  if (m_done.empty()) return VFW_E_WRONG_STATE;
  Job j = m_done.front();
  m_done.pop_front();
  *ppSample = j.sample;
  *pdwUser = j.user;
  // During a flush the sample is delivered together with a failure code, so callers must look at
  // *ppSample even when the call fails.
  return m_flushing ? VFW_E_WRONG_STATE : j.hr;
}

// Bypasses the queues and the flush state; it meets the worker only at the file's own lock.
STDMETHODIMP CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  bool cut = false;
  HRESULT hr = PrepareSample(pSample, &cut);
  if (FAILED(hr)) return hr;
  return ReadSample(pSample, cut);
}

// Takes plain byte positions, not times scaled by UNITS. A range reaching past the end returns
// S_FALSE, without telling how many bytes were stored.
STDMETHODIMP CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  CheckPointer(pBuffer, E_POINTER);
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  LONG got = m_pFile->Read(llPosition, lLength, pBuffer);
  if (got < 0) return E_FAIL;
  return got == lLength ? S_OK : S_FALSE;
}

// Both values are equal because a local file is available in full from the start.
STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  CheckPointer(pTotal, E_POINTER);
  CheckPointer(pAvailable, E_POINTER);
  *pTotal = *pAvailable = m_pFile->Size();
  return S_OK;
}

// ---------------------------------------------------------------------------

// The filter: no pin until a file is loaded.
class CAsyncReader : public CBaseFilter, public IFileSourceFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return velk::CreateFilterInstance<CAsyncReader>(pUnk, phr);
  }
  friend CUnknown* velk::CreateFilterInstance<CAsyncReader>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override {
    CAutoLock lock(&m_lock);
    return m_pPin ? 1 : 0;
  }
  CBasePin* GetPin(int n) override {
    CAutoLock lock(&m_lock);
    return n == 0 ? m_pPin.get() : NULL;
  }

  // A filter loads one file; a second Load is E_UNEXPECTED.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
    CheckPointer(pszFileName, E_POINTER);
    CAutoLock lock(&m_lock);
    // The pin doubles as the mark that a file is loaded. It is set only after everything that can
    // fail, so a failed Load may be tried again.
    if (m_pPin) return E_UNEXPECTED;
    HRESULT hr = m_file.Open(pszFileName);
    if (FAILED(hr)) return hr;
    CMediaType mt;
    if (pmt) {
      // A type given by the caller is used without looking at the file's content, and
      // CheckMediaType then compares against it.
      mt = *pmt;
    } else {
      BYTE head[kHeadBytes];
      LONG n = m_file.Read(0, kHeadBytes, head);
      // A failed read (-1) counts as no data, which yields the null subtype instead of failing the
      // load.
      GUID subtype = GuessStreamSubtype(head, n > 0 ? (size_t)n : 0);
      mt.SetType(&MEDIATYPE_Stream);
      mt.SetSubtype(&subtype);
    }
    hr = S_OK;
    auto pin = std::unique_ptr<CAsyncOutputPin>(new (std::nothrow)
                                                    CAsyncOutputPin(this, &m_lock, &m_file, mt, &hr));
    if (!pin) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
      m_file.Close();
      return hr;
    }
    m_pPin = std::move(pin);
    m_name = pszFileName;
    m_type = mt;
    // Lets existing pin enumerators notice that the pin list has changed.
    IncrementPinVersion();
    return S_OK;
  }

  // Nothing loaded: E_FAIL with a null name.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    CheckPointer(ppszFileName, E_POINTER);
    *ppszFileName = NULL;
    CAutoLock lock(&m_lock);
    if (!m_pPin) return E_FAIL;
    HRESULT hr = AMGetWideString(m_name.c_str(), ppszFileName);
    if (FAILED(hr)) return hr;
    if (pmt) {
      hr = CopyMediaType(pmt, &m_type);
      if (FAILED(hr)) {
        // The name is given back when the type can't be copied, so the caller never owns a string
        // from a failed call.
        CoTaskMemFree(*ppszFileName);
        *ppszFileName = NULL;
      }
    }
    return hr;
  }

 private:
  explicit CAsyncReader(LPUNKNOWN pUnk) : CBaseFilter(NAME("File Source (Async.)"), pUnk, &m_lock, CLSID_AsyncReader) {}
  // The pin's destructor waits for a worker that reads through m_file, so the pin must go while
  // that file is still open.
  ~CAsyncReader() override { m_pPin.reset(); }

  CCritSec m_lock;
  ReadFileHandle m_file;
  std::unique_ptr<CAsyncOutputPin> m_pPin;
  std::u16string m_name;
  CMediaType m_type;
};

namespace {

const AMOVIESETUP_MEDIATYPE sudStreamType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN sudOutput = {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, &sudStreamType};
const AMOVIESETUP_FILTER sudAsyncReader = {&CLSID_AsyncReader, kFilterName, MERIT_UNLIKELY, 1, &sudOutput, nullptr};

}  // namespace

}  // namespace velkasync

// The DirectShow base classes look up g_Templates and g_cTemplates by these global names to create
// and register the filter, so they stay outside the namespace.
CFactoryTemplate g_Templates[] = {
    {velkasync::kFilterName, &CLSID_AsyncReader, velkasync::CAsyncReader::CreateInstance, NULL,
     &velkasync::sudAsyncReader},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
