// The recorder manager: opening and teardown, eject, and the erase and
// write jobs on their worker threads.
#include "recorder_manager.h"

#include <cstdio>

#include "disc_queries.h"
#include "synchapi.h"
#include "velk_com_init.h"

namespace VelkDiscBurningAPI {
namespace {

// Runs one recorder's erase and write jobs. A start claims the manager, joins the last worker of
// its kind, prepares the platform objects on the caller's thread and launches a worker for the
// long call. The worker drops the job's objects before it stores the end state, which a progress
// query then hands out once. m_lock guards the state words and job fields, while the long platform
// calls run outside it on references taken under it.
template <class T>
HRESULT Create(REFCLSID clsid, T** out) {
  return CoCreateInstance(clsid, nullptr, kClassContext, __uuidof(T), reinterpret_cast<void**>(out));
}

// "VelkBNSDK:Recorder <index> <verb>".
CComBSTR ClientName(uint32_t index, const char* verb) {
  char text[64];
  const int n = snprintf(text, sizeof text, "VelkBNSDK:Recorder %lu %s", static_cast<unsigned long>(index), verb);
  WCHAR wide[64];
  int i = 0;
  // Stopping at 63 leaves room for the zero even if snprintf reports more characters than it
  // stored. "VelkBNSDK:Recorder 31 writing" takes 29.
  for (; i < n && i < 63; ++i) wide[i] = WCHAR(uint8_t(text[i]));
  wide[i] = 0;
  return CComBSTR(wide);
}

// Ends one sink: its progress interface, its subscription and the sink.
template <class Sink, class P>
void DropSink(Sink* sink, P* progress) {
  if (progress) progress->Release();
  if (sink) {
    sink->Unadvise();
    sink->Release();
  }
}

// A format object's end: the recorder detached, the object released.
template <class Format>
void DropFormat(Format* format) {
  if (!format) return;
  format->put_Recorder(nullptr);
  format->Release();
}

// Both sinks come with their progress interface, or neither.
template <class Sink, class P>
HRESULT NewSink(Sink** sink, P** progress) {
  *sink = Sink::Create();
  *progress = nullptr;
  if (!*sink) return E_OUTOFMEMORY;
  const HRESULT hr = (*sink)->QueryInterface(__uuidof(P), reinterpret_cast<void**>(progress));
  // A sink without its progress interface is given up here, so the caller's DropSink finds two
  // null pointers and does nothing.
  if (FAILED(hr)) {
    (*sink)->Release();
    *sink = nullptr;
  }
  return hr;
}

// Takes a job's sink, progress interface and format object out under
// `lock` and ends them outside it.
template <class Sink, class P, class Format>
void DropJob(CCritSec* lock, Sink** sink, P** progress, CComPtr<Format>& format) {
  Sink* s;
  P* p;
  Format* f;
  {
    // Emptying the fields lets this run again without harm: Teardown calls it after a worker has
    // already dropped its own job.
    CAutoLock hold(lock);
    s = *sink;
    p = *progress;
    *sink = nullptr;
    *progress = nullptr;
    f = format.Detach();
  }
  DropSink(s, p);
  DropFormat(f);
}

}  // namespace

// Also the end of a manager whose Open failed, which is released without Close. After Close the
// joins and Teardown find nothing left.
CVelkBNRecorderManager::~CVelkBNRecorderManager() {
  m_eraseWorker.Join();
  m_writeWorker.Join();
  Teardown();
}

HRESULT CVelkBNRecorderManager::Open() {
  HRESULT hr = OpenRecorder(LONG(m_index), &m_recorder);
  if (FAILED(hr)) return hr;
  CComPtr<IDiscFormat2Data> test;
  if (FAILED(hr = Create(CLSID_MsftDiscFormat2Data, &test))) return hr;
  // Whether a data writer accepts the recorder is the whole check; its result is kept while the
  // detach below goes unchecked.
  hr = test->put_Recorder(m_recorder);
  test->put_Recorder(nullptr);
  return hr;
}

// Runs once both workers are joined. The format objects go first because they are attached to the
// recorder released at the end.
void CVelkBNRecorderManager::Teardown() {
  UndoWrite();
  UndoErase();
  IFileSystemImage* image;
  IDiscRecorder2* recorder;
  {
    CAutoLock lock(&m_lock);
    image = m_image.Detach();
    recorder = m_recorder.Detach();
  }
  if (image) image->Release();
  if (recorder) recorder->Release();
}

void CVelkBNRecorderManager::Close() {
  bool starting;
  {
    // Setting m_closing and reading m_starting under one lock leaves two cases: a start claimed
    // earlier is waited for, a later one is refused.
    CAutoLock lock(&m_lock);
    m_closing = true;
    starting = m_starting;
  }
  // Waited for without the lock, which EndStart needs. Until then the start may still launch a
  // worker that the cancel and the joins below would miss.
  if (starting) m_startEnded.Wait();
  // Only a write is cancelled; a running erase is waited out by the join.
  CancelUntilWritten();
  m_eraseWorker.Join();
  m_writeWorker.Join();
  Teardown();
}

void CVelkBNRecorderManager::CancelUntilWritten() {
  {
    CAutoLock lock(&m_lock);
    // The flag stops a worker that has not reached its write; the loop below deals with one that
    // has.
    m_cancel = true;
  }
  const HANDLE thread = m_writeWorker.ThreadHandle();
  if (!thread) return;
  // A cancel that comes just before the write begins finds none running:
  // it is asked again until the worker has let its data writer go.
  for (;;) {
    CComPtr<IDiscFormat2Data> writer;
    {
      CAutoLock lock(&m_lock);
      writer = m_dataWriter;
    }
    if (!writer) return;
    writer->CancelWrite();
    // Asks again every 20 ms while the thread runs. Any other wait result ends the loop, and Close
    // then joins the worker.
    if (WaitForSingleObject(thread, 20) != WAIT_TIMEOUT) return;
  }
}

int32_t CVelkBNRecorderManager::ClaimStart() {
  CAutoLock lock(&m_lock);
  if (m_closing) return VLQ_BN_EC_INVALID_PARAM;
  // The value 0 in a state word means running. An end that nobody has queried, -2 or -3, does not
  // block a new job.
  if (m_starting || m_eraseState == VLQ_BN_EC_SUCCESS || m_writeState == VLQ_BN_EC_SUCCESS) return VLQ_BN_EC_BUSY;
  m_starting = true;
  // Reset under the same lock as the claim, so a Close that sees m_starting cannot pass on the
  // signal of an earlier start.
  m_startEnded.Reset();
  return VLQ_BN_EC_SUCCESS;
}

// Every path after a successful claim must come here, or later starts stay busy and Close waits
// forever.
void CVelkBNRecorderManager::EndStart() {
  CAutoLock lock(&m_lock);
  m_starting = false;
  m_startEnded.Set();
}

int32_t CVelkBNRecorderManager::Eject(int32_t eject) {
  {
    CAutoLock lock(&m_lock);
    // A call that got its manager before the handle was released ends here, with the same answer
    // as an unknown handle.
    if (m_closing) return VLQ_BN_EC_INVALID_PARAM;
    if (m_starting || m_eraseState == VLQ_BN_EC_SUCCESS || m_writeState == VLQ_BN_EC_SUCCESS)
      return MapResult(E_IMAPI_DF2DATA_WRITE_IN_PROGRESS);
  }
  // The recorder stays for the manager's life.
  return MapResult(eject ? m_recorder->EjectMedia() : m_recorder->CloseTray());
}

// Reading an end also clears it. A successful job gives 0 while it runs, then -3 once, then -4.
template <class P>
int32_t CVelkBNRecorderManager::QueryProgress(LONG* state, P* CVelkBNRecorderManager::*field, int32_t* percent) {
  P* progress = nullptr;
  LONG value;
  {
    CAutoLock lock(&m_lock);
    value = *state;
    if (value == VLQ_BN_EC_SUCCESS) {
      progress = this->*field;
      // The worker may drop the job right after the lock is let go; this reference keeps the
      // interface alive for GetProgress. Once the job's fields are empty but its end is not
      // stored, the answer is 0 and *percent stays untouched.
      if (progress) progress->AddRef();
    } else if (value != VLQ_BN_EC_NOT_IN_PROGRESS) {
      *state = VLQ_BN_EC_NOT_IN_PROGRESS;
    }
  }
  if (progress) {
    progress->GetProgress(percent);
    progress->Release();
  }
  return value;
}

int32_t CVelkBNRecorderManager::EraseProgress(int32_t* percent) {
  return QueryProgress(&m_eraseState, &CVelkBNRecorderManager::m_eraseProgress, percent);
}

int32_t CVelkBNRecorderManager::BurningProgress(int32_t* percent) {
  return QueryProgress(&m_writeState, &CVelkBNRecorderManager::m_writeProgress, percent);
}

HRESULT CVelkBNRecorderManager::Launch(LONG* state, CWorkerThread* worker, Step body, Step undo) {
  LONG previous;
  {
    // Running from here on, so that a query right after the start sees it.
    CAutoLock lock(&m_lock);
    // Kept so that an end not yet queried, such as -3, is still there if the thread cannot start.
    previous = *state;
    *state = VLQ_BN_EC_SUCCESS;
  }
  if (worker->Start([this, body] { (this->*body)(); })) return S_OK;
  {
    CAutoLock lock(&m_lock);
    *state = previous;
  }
  (this->*undo)();
  return E_FAIL;
}

void CVelkBNRecorderManager::Finish(LONG* state, HRESULT hr) {
  // Any success code counts as done; a cancelled write carries a failure code and so ends as
  // failed.
  CAutoLock lock(&m_lock);
  *state = FAILED(hr) ? VLQ_BN_EC_JOB_FAILED : VLQ_BN_EC_JOB_DONE;
}

// ---------------------------------------------------------------------------
// Erasing

HRESULT CVelkBNRecorderManager::PrepareErase(int32_t fullErase) {
  CComPtr<IDiscFormat2Erase> eraser;
  HRESULT hr = Create(CLSID_MsftDiscFormat2Erase, &eraser);
  if (SUCCEEDED(hr)) hr = eraser->put_Recorder(m_recorder);
  const CComBSTR name = ClientName(m_index, "erasing");
  if (SUCCEEDED(hr)) hr = name ? eraser->put_ClientName(name) : E_OUTOFMEMORY;
  CVelkBNErasingEvent* sink = nullptr;
  IVelkBNErasingProgress* progress = nullptr;
  if (SUCCEEDED(hr)) hr = NewSink(&sink, &progress);
  if (SUCCEEDED(hr)) hr = sink->Advise(eraser);
  // Only the exact value 1 asks for a full erase; 2 or -1 leaves the quick one.
  if (SUCCEEDED(hr) && fullErase == 1) hr = eraser->put_FullErase(VARIANT_TRUE);
  // Whichever step failed, the pointers not yet set are null and both Drop helpers accept that.
  if (FAILED(hr)) {
    DropSink(sink, progress);
    DropFormat(eraser.Detach());
    return hr;
  }
  // The fields are filled together once all steps have succeeded. The sink and progress references
  // pass to them and are ended by UndoErase.
  CAutoLock lock(&m_lock);
  m_eraser = eraser;
  m_eraseSink = sink;
  m_eraseProgress = progress;
  return S_OK;
}

void CVelkBNRecorderManager::UndoErase() { DropJob(&m_lock, &m_eraseSink, &m_eraseProgress, m_eraser); }

int32_t CVelkBNRecorderManager::StartErase(int32_t fullErase) {
  const int32_t claim = ClaimStart();
  if (claim != VLQ_BN_EC_SUCCESS) return claim;
  // The last erase's thread has ended its job; it only leaves COM.
  m_eraseWorker.Join();
  HRESULT hr = PrepareErase(fullErase);
  if (SUCCEEDED(hr))
    hr = Launch(&m_eraseState, &m_eraseWorker, &CVelkBNRecorderManager::EraseWorker, &CVelkBNRecorderManager::UndoErase);
  // Launch has already set the state to 0, so no gap opens between the claim and the running job.
  EndStart();
  return MapResult(hr);
}

void CVelkBNRecorderManager::EraseWorker() {
  velk::CThreadComMTA com;
  CComPtr<IDiscFormat2Erase> eraser;
  {
    CAutoLock lock(&m_lock);
    m_eraseState = VLQ_BN_EC_SUCCESS;
    eraser = m_eraser;
  }
  const HRESULT hr = eraser ? eraser->EraseMedia() : E_POINTER;
  eraser.Release();
  // Must come before Finish: once the state leaves 0 a write can start, and that start does not
  // join this worker.
  UndoErase();
  Finish(&m_eraseState, hr);
}

// ---------------------------------------------------------------------------
// Writing

HRESULT CVelkBNRecorderManager::BuildImage(const WCHAR* pathList, int32_t length, int32_t* shortfallMB) {
  CComPtr<IFileSystemImage> image;
  HRESULT hr = Create(CLSID_MsftFileSystemImage, &image);
  if (FAILED(hr)) return hr;
  {
    // It stays for the write worker, or until the next build.
    CAutoLock lock(&m_lock);
    m_image = image;
  }
  CComPtr<IFsiDirectoryItem> root;
  if (FAILED(hr = image->get_Root(&root))) return hr;
  // Sets the image's limits from the medium in the recorder, so it has to precede the adding of
  // folders.
  if (FAILED(hr = image->ChooseImageDefaults(m_recorder))) return hr;
  // The lambda writes to the outer hr, so the walk stops at the first failing folder and its
  // result survives.
  ForEachListEntry(pathList, length, [&](const WCHAR* text, size_t n) {
    CComBSTR path(int(n), text);
    hr = path ? root->AddTree(path, 1) : E_OUTOFMEMORY;
    return SUCCEEDED(hr);
  });
  if (hr == IMAPI_E_IMAGE_SIZE_LIMIT) {
    const int64_t needed = NeededMB(pathList, length);
    int64_t free = 0;
    FreeSpaceMB(m_recorder, &free);
    // With 5000 MiB needed and 4400 free, 600 are missing. If the free space cannot be read it
    // counts as 0 and the whole need is reported.
    const int64_t missing = needed > free ? needed - free : 0;
    *shortfallMB = int32_t(missing > INT32_MAX ? INT32_MAX : missing);
  }
  return hr;
}

HRESULT CVelkBNRecorderManager::PrepareWrite() {
  CComPtr<IDiscFormat2Data> writer;
  HRESULT hr = Create(CLSID_MsftDiscFormat2Data, &writer);
  if (FAILED(hr)) return hr;
  // A recorder that refuses shows in the calls that follow.
  writer->put_Recorder(m_recorder);
  const CComBSTR name = ClientName(m_index, "writing");
  hr = name ? writer->put_ClientName(name) : E_OUTOFMEMORY;
  CVelkBNWritingEvent* sink = nullptr;
  IVelkBNWritingProgress* progress = nullptr;
  if (SUCCEEDED(hr)) hr = NewSink(&sink, &progress);
  if (SUCCEEDED(hr)) hr = sink->Advise(writer);
  if (FAILED(hr)) {
    DropSink(sink, progress);
    DropFormat(writer.Detach());
    return hr;
  }
  CAutoLock lock(&m_lock);
  m_dataWriter = writer;
  m_writeSink = sink;
  m_writeProgress = progress;
  // Close sets this flag only after a start in flight has ended, so clearing it here cannot lose
  // its request.
  m_cancel = false;
  return S_OK;
}

void CVelkBNRecorderManager::UndoWrite() { DropJob(&m_lock, &m_writeSink, &m_writeProgress, m_dataWriter); }

int32_t CVelkBNRecorderManager::StartBurning(const WCHAR* pathList, int32_t length, int32_t* shortfallMB) {
  const int32_t claim = ClaimStart();
  if (claim != VLQ_BN_EC_SUCCESS) return claim;
  *shortfallMB = 0;
  m_writeWorker.Join();
  HRESULT hr = BuildImage(pathList, length, shortfallMB);
  if (SUCCEEDED(hr)) hr = PrepareWrite();
  if (SUCCEEDED(hr))
    hr = Launch(&m_writeState, &m_writeWorker, &CVelkBNRecorderManager::WriteWorker, &CVelkBNRecorderManager::UndoWrite);
  EndStart();
  return MapResult(hr);
}

void CVelkBNRecorderManager::WriteWorker() {
  velk::CThreadComMTA com;
  CComPtr<IFileSystemImage> image;
  CComPtr<IDiscFormat2Data> writer;
  {
    CAutoLock lock(&m_lock);
    m_writeState = VLQ_BN_EC_SUCCESS;
    // The image moves to the worker, while the writer is only copied so that StopBurning can still
    // reach it.
    image.Attach(m_image.Detach());
    writer = m_dataWriter;
  }
  CComPtr<IFileSystemImageResult> result;
  CComPtr<IStream> stream;
  HRESULT hr = image ? image->CreateResultImage(&result) : E_POINTER;
  if (SUCCEEDED(hr)) hr = result->get_ImageStream(&stream);
  image.Release();
  result.Release();
  if (SUCCEEDED(hr)) {
    bool cancel;
    {
      // A cancel that arrives after this read is caught by the repeated CancelWrite in
      // CancelUntilWritten.
      CAutoLock lock(&m_lock);
      cancel = m_cancel;
    }
    hr = cancel ? E_IMAPI_REQUEST_CANCELLED : writer->Write(stream);
  }
  stream.Release();
  writer.Release();
  // Empties m_dataWriter, which also ends the loop in CancelUntilWritten.
  UndoWrite();
  Finish(&m_writeState, hr);
}

int32_t CVelkBNRecorderManager::StopBurning() {
  CComPtr<IDiscFormat2Data> writer;
  {
    CAutoLock lock(&m_lock);
    // The copy keeps the writer alive if the worker drops it meanwhile. This does not wait for the
    // end, which BurningProgress reports.
    writer = m_dataWriter;
  }
  if (!writer) return MapResult(E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS);
  return MapResult(writer->CancelWrite());
}

}  // namespace VelkDiscBurningAPI
