// The filter object: construction, interfaces, pins, state changes and the
// stream status.
#include "hls_ts_muxer.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace hlstsmuxer {

namespace {

// Per-process counters: the instance number handed to the muxing steps
// (first filter 1) and the session number naming the segment files (first
// filter 0).
std::atomic<uint32_t> g_instanceCounter{0};
std::atomic<uint32_t> g_sessionCounter{0};

// Counts the terminating zero, so a name holds at most 19 characters; "Input12 Pin" takes 11.
constexpr int kPinNameLength = 20;

// "<stem><number><tail>" cut to the name buffer.
void FormatPinName(WCHAR (&out)[kPinNameLength], const char* stem, int number, const char* tail) {
  char text[48];
  snprintf(text, sizeof text, "%s%d%s", stem, number, tail);
  int i = 0;
  // The cast through uint8_t keeps a char above 127 from being sign-extended when it is widened.
  // Stopping at index 19 leaves room for the zero written next.
  for (; i < kPinNameLength - 1 && text[i]; ++i) out[i] = WCHAR(uint8_t(text[i]));
  out[i] = 0;
}

}  // namespace

CUnknown* CALLBACK CHlsTsMuxer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CHlsTsMuxer>(outer, phr);
}

CHlsTsMuxer::CHlsTsMuxer(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora Apple HTTP Streaming TS Muxer", outer, static_cast<CCritSec*>(this), CLSID_HlsTsMuxer),
      outputPin(this, phr) {
  requestsIdle.Set();
  adviseEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The trailing () zeroes the slots, one for each segment of the default window of 15.
  segmentDurations.reset(new (std::nothrow) uint32_t[windowSize]());
  instanceNumber = ++g_instanceCounter;
  sessionNumber = g_sessionCounter++;
  if (!adviseEvent || !segmentDurations) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  CMuxInputPin* pin = new (std::nothrow) CMuxInputPin(this, phr, u"Input1", u"Input1 Pin");
  if (!pin) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // From here the vector owns the pin; the destructor deletes it even when the pin reported a
  // failure through phr.
  inputPins.push_back(pin);
}

// The order matters: the session is stopped before the objects its threads work on go away, and
// queued blocks are released before tsMaker because they point into its pools.
CHlsTsMuxer::~CHlsTsMuxer() {
  StopSession();
  if (segmentFile) {
    segmentFile->Close();
    segmentFile.reset();
  }
  {
    CAutoLock l(&queueLock);
    for (PooledBlock* b : blockQueue) ReleaseBlock(b);
    blockQueue.clear();
  }
  tsMaker.reset();
  for (CMuxInputPin* p : inputPins) delete p;
  inputPins.clear();
  if (adviseEvent) CloseHandle(adviseEvent);
}

STDMETHODIMP CHlsTsMuxer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  static const GUID* const kMuxerIds[] = {
      &IID_IHlsTsMuxer,  &IID_IHlsTsMuxer2, &IID_IHlsTsMuxer3,  &IID_IHlsTsMuxer4,
      &IID_IHlsTsMuxer5, &IID_IHlsTsMuxer6, &IID_IHlsTsMuxer7,  &IID_IHlsTsMuxer8,
      &IID_IHlsTsMuxer9, &IID_IHlsTsMuxer10, &IID_IHlsTsMuxer11,
  };
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // All eleven ids get the same pointer, since the filter implements only the newest interface and
  // the older ones are its bases.
  for (const GUID* id : kMuxerIds)
    if (riid == *id) return GetInterface(static_cast<IHlsTsMuxer11*>(this), ppv);
  if (riid == IID_IVelkStreamStatus) return GetInterface(static_cast<IVelkStreamStatus*>(this), ppv);
  if (riid == IID_IAesInternalKeyCfg) return GetInterface(static_cast<IAesInternalKeyCfg*>(this), ppv);
  if (riid == IID_IAesExternalKeyCfg) return GetInterface(static_cast<IAesExternalKeyCfg*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CHlsTsMuxer::GetPinCount() {
  CAutoLock l(this);
  return int(inputPins.size()) + 1;
}

// Inputs come first and the output last: with two inputs, n = 2 is the output, and a third input
// moves it to 3.
CBasePin* CHlsTsMuxer::GetPin(int n) {
  CAutoLock l(this);
  if (n < 0) return nullptr;
  if (size_t(n) < inputPins.size()) return inputPins[size_t(n)];
  if (size_t(n) == inputPins.size()) return &outputPin;
  return nullptr;
}

// Works on inputPins without locking, so the caller must hold the filter lock that GetPin reads
// the list under. One unconnected pin is enough to make the call do nothing.
HRESULT CHlsTsMuxer::AddInputPin() {
  for (CMuxInputPin* p : inputPins)
    if (!p->IsConnected()) return S_OK;
  const int number = int(inputPins.size()) + 1;
  WCHAR name[kPinNameLength];
  WCHAR objectName[kPinNameLength];
  FormatPinName(name, "Input", number, "");
  FormatPinName(objectName, "Input", number, " Pin");
  HRESULT hr = S_OK;
  CMuxInputPin* pin = new (std::nothrow) CMuxInputPin(this, &hr, name, objectName);
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  inputPins.push_back(pin);
  // Raised after the pin is in the list, so that an enumerator told to refresh finds it there.
  IncrementPinVersion();
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::Run(REFERENCE_TIME start) {
  CAutoLock l(this);
  HRESULT hr = CBaseFilter::Run(start);
  if (FAILED(hr)) return hr;
  // A session already running (a run after a pause) is kept by StartSession.
  return StartSession();
}

STDMETHODIMP CHlsTsMuxer::Stop() {
  // A request in flight may hold the filter lock (an input flush deleting
  // server copies): end it before waiting for the lock.
  AbortRequests();
  // AbortRequests named this thread as the aborting one, so RunRequest still accepts deletions
  // made from here while refusing other threads until a new upload loop lifts the refusal.
  CAutoLock l(this);
  HRESULT hr = CBaseFilter::Stop();
  StopSession();
  // Cleared so that an end of stream from the previous run does not count towards the next one.
  for (CMuxInputPin* p : inputPins) p->ended = false;
  return hr;
}

STDMETHODIMP CHlsTsMuxer::Pause() {
  CAutoLock l(this);
  return CBaseFilter::Pause();
}

STDMETHODIMP CHlsTsMuxer::GetPages(CAUUID* pages) { return velk::GetSinglePage(pages, CLSID_HlsTsMuxerPropertyPage); }

// Needs no lock, as the value is atomic. In the push code a successful PUT sets 5 and a failed one
// 7; an aborted PUT and deletions leave it unchanged.
STDMETHODIMP CHlsTsMuxer::GetStatus(int* state) {
  CheckPointer(state, E_POINTER);
  *state = uploadStatus.load();
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetClientCount(int* count) {
  CheckPointer(count, E_POINTER);
  *count = 1;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetBitrate(int*) { return E_NOTIMPL; }

STDMETHODIMP CHlsTsMuxer::GetStatistics(int*, int*, int*) { return E_NOTIMPL; }

}  // namespace hlstsmuxer
