/*
 * Builds scriptable DirectShow filters, lets a test connect and drive them in a graph, and records
 * what happened to them. A TestFilter creates its TestPins from a spec, and the pins share the
 * filter's reference count. Connecting goes from one pin's Connect to the other's
 * ReceiveConnection, after which both hold a reference to their peer until they are disconnected.
 * State changes, flushes and source seeks go to a Log that several filters may share, so their
 * relative order can be checked. ClassRegistration and register_filter make such filters reachable
 * through COM and the filter mapper, and the remaining helpers inspect graphs and threads.
 */
#include "test_filters.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "dshow/enumerator.h"
#include "dshow/pin_util.h"

namespace dstest {

using velk::com::offer;
using velk::dshow::VectorEnum;

// ---------------------------------------------------------------------------
// Log

void Log::add(const std::string& s) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(s);
}

std::vector<std::string> Log::take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  // Swapping under the lock hands over the entries and empties the log in one step, so an entry
  // added meanwhile lands either in this batch or in the next.
  out.swap(calls_);
  return out;
}

std::vector<std::string> Log::with_suffix(const std::string& suffix) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  // The size test comes first because the subtraction is unsigned and would wrap for an entry
  // shorter than the suffix. For "sink:Pause" (10) and ":Pause" (6) the comparison starts at index
  // 4.
  for (const std::string& c : calls_)
    if (c.size() >= suffix.size() && c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(c);
  return out;
}

size_t Log::count(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), entry));
}

// ---------------------------------------------------------------------------
// Media type enumerator

namespace {

// The block comes from CoTaskMemAlloc because whoever receives it from the enumerator frees it
// with CoTaskMemFree. Zeroing leaves pbFormat and pUnk null, so freeing the struct itself is
// enough.
AM_MEDIA_TYPE* new_type(const TypePair& t) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  std::memset(mt, 0, sizeof *mt);
  mt->majortype = t.first;
  mt->subtype = t.second;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
  mt->formattype = FORMAT_None;
  return mt;
}

// Enumerates its own copy of the type list, so it stays usable after the pin that created it is
// gone. The count starts at 1 for the creator, which is why EnumMediaTypes and Clone hand it out
// without an AddRef.
class TypeEnum final : public IEnumMediaTypes {
 public:
  explicit TypeEnum(std::vector<TypePair> types) : types_(std::move(types)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return velk::com::query_interfaces<IEnumMediaTypes>(this, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ no longer exists after the delete.
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  // Hands out what is left and reports a short batch with S_FALSE. With 3 types and pos_ at 2,
  // Next(2) writes one type, sets fetched to 1 and returns S_FALSE.
  STDMETHODIMP Next(ULONG c, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    ULONG n = 0;
    while (n < c && pos_ < types_.size()) out[n++] = new_type(types_[pos_++]);
    if (fetched) *fetched = n;
    return n == c ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG c) override {
    pos_ = std::min(types_.size(), pos_ + c);
    return pos_ < types_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    auto* e = new TypeEnum(types_);
    // The copy continues from the same position and then advances independently.
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<TypePair> types_;
  size_t pos_ = 0;
};

// GUID_NULL is a wildcard on the pin's side alone: {Video, GUID_NULL} takes any video subtype, but
// a GUID_NULL inside t matches just a wildcard.
bool type_matches(const TypePair& have, const AM_MEDIA_TYPE& t) {
  return (have.first == GUID_NULL || have.first == t.majortype) && (have.second == GUID_NULL || have.second == t.subtype);
}

// Narrows each UTF-16 unit to one char, so the text stays readable for ASCII names.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

// ---------------------------------------------------------------------------
// TestPin

STDMETHODIMP TestPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown is named through IPin because the class inherits it from three bases, and COM
  // identity needs the same pointer for each IUnknown query.
  if (velk::com::offer_via<IUnknown, IPin>(this, riid, ppv) || offer<IPin>(this, riid, ppv)) return S_OK;
  // The optional interfaces exist only when the spec asks for them, so a pin without a category
  // looks like one without a property set.
  if (spec_.category && offer<IKsPropertySet>(this, riid, ppv)) return S_OK;
  if (spec_.marker && offer<ITestMarker>(this, riid, ppv)) return S_OK;
  // An output pin of a source passes this query to its filter, which holds the seeking state.
  // upstream_seeking() in a connected filter reaches the source this way.
  if (riid == IID_IMediaSeeking && spec_.dir == PINDIR_OUTPUT && filter_->spec().seeking && filter_->is_source())
    return filter_->QueryInterface(riid, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A pin has no count of its own: a reference to it keeps the whole filter alive, and the filter's
// pins_ frees it. Two connected filters therefore keep each other alive until their pins are
// disconnected.
STDMETHODIMP_(ULONG) TestPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) TestPin::Release() { return filter_->Release(); }

bool TestPin::accepts(const AM_MEDIA_TYPE* pmt) const {
  if (!pmt) return false;
  // A pin without listed types takes any type; a null type was already refused above.
  if (spec_.types.empty()) return true;
  for (const TypePair& t : spec_.types)
    if (type_matches(t, *pmt)) return true;
  return false;
}

STDMETHODIMP TestPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  if (connected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  std::vector<AM_MEDIA_TYPE> tries;
  // A complete type is the one candidate. Otherwise this pin's types are tried first and the
  // receiver's after them, so this pin's order of preference wins.
  if (pmt && pmt->majortype != GUID_NULL && pmt->subtype != GUID_NULL) {
    tries.push_back(*pmt);
  } else {
    for (const TypePair& t : spec_.types) {
      AM_MEDIA_TYPE* mt = new_type(t);
      tries.push_back(*mt);
      CoTaskMemFree(mt);
    }
    Ref<IEnumMediaTypes> e;
    if (SUCCEEDED(pReceivePin->EnumMediaTypes(e.put())) && e) {
      AM_MEDIA_TYPE* mt = nullptr;
      ULONG got = 0;
      // The enumerator allocates each struct, so it is copied by value into tries and the block is
      // freed before the next call.
      while (e->Next(1, &mt, &got) == S_OK && mt) {
        tries.push_back(*mt);
        CoTaskMemFree(mt);
      }
    }
  }
  for (const AM_MEDIA_TYPE& t : tries) {
    // A partial type still narrows the search by major type: with {Video, GUID_NULL}, an audio
    // candidate is skipped.
    if (pmt && pmt->majortype != GUID_NULL && t.majortype != pmt->majortype) continue;
    // Both ends must agree. The receiver stores its half inside ReceiveConnection, and this pin
    // records its own after that succeeds, so a refusal leaves this side unchanged. mu_ is not yet
    // held, which lets the receiver call back into this pin without deadlock.
    if (!accepts(&t) || FAILED(pReceivePin->ReceiveConnection(this, &t))) continue;
    std::lock_guard<std::mutex> lock(mu_);
    peer_ = Ref<IPin>(pReceivePin);
    mt_ = t;
    return S_OK;
  }
  // Also the answer when there was nothing to try, as when neither pin lists a type and pmt is
  // null.
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

STDMETHODIMP TestPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  if (connected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::lock_guard<std::mutex> lock(mu_);
  peer_ = Ref<IPin>(pConnector);
  mt_ = *pmt;
  // The format block and pUnk belong to the connecting side, so the stored copy drops them and
  // sets cbFormat to 0 to match.
  mt_.pbFormat = nullptr;
  mt_.cbFormat = 0;
  mt_.pUnk = nullptr;
  return S_OK;
}

// Clears this end alone; the peer keeps its reference until its own Disconnect is called. A pin
// that was not connected answers S_FALSE, which still counts as success.
STDMETHODIMP TestPin::Disconnect() {
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  std::lock_guard<std::mutex> lock(mu_);
  if (!peer_) return S_FALSE;
  peer_.reset();
  return S_OK;
}

STDMETHODIMP TestPin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  // Copying peer_ adds a reference, and detach() passes it to the caller, who must release it. An
  // unconnected pin writes null before returning the error.
  std::lock_guard<std::mutex> lock(mu_);
  *pPin = Ref<IPin>(peer_).detach();
  return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP TestPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  // Zeroed before the connection check, so a caller that cleans up after a failure finds no stale
  // pointers.
  std::memset(pmt, 0, sizeof *pmt);
  if (!peer_) return VFW_E_NOT_CONNECTED;
  *pmt = mt_;
  return S_OK;
}

STDMETHODIMP TestPin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = filter_;
  // The caller owns this reference and must release pFilter.
  filter_->AddRef();
  pInfo->dir = spec_.dir;
  // Long names are cut to leave room for the terminator: MAX_PIN_NAME is 128, so a name of 200
  // units keeps 127.
  size_t n = std::min<size_t>(spec_.name.size(), MAX_PIN_NAME - 1);
  std::memcpy(pInfo->achName, spec_.name.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP TestPin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = spec_.dir;
  return S_OK;
}

// The id is the pin's name, the same string FindPin compares, so an id from here finds the pin
// again. The caller frees it with CoTaskMemFree.
STDMETHODIMP TestPin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc((spec_.name.size() + 1) * sizeof(WCHAR)));
  std::memcpy(*Id, spec_.name.c_str(), (spec_.name.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

STDMETHODIMP TestPin::QueryAccept(const AM_MEDIA_TYPE* pmt) { return accepts(pmt) ? S_OK : S_FALSE; }

STDMETHODIMP TestPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new TypeEnum(spec_.types);
  return S_OK;
}

STDMETHODIMP TestPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP TestPin::EndOfStream() {
  // Logged under the pin's name, unlike the flush and segment entries, which use the filter's tag.
  // Two inputs of one filter can thus be told apart.
  filter_->log(narrow(spec_.name) + ":EndOfStream");
  return S_OK;
}
STDMETHODIMP TestPin::BeginFlush() {
  filter_->log(filter_->spec().tag + ":BeginFlush");
  return S_OK;
}
STDMETHODIMP TestPin::EndFlush() {
  filter_->log(filter_->spec().tag + ":EndFlush");
  return S_OK;
}
STDMETHODIMP TestPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME, double) {
  // The start time is part of the entry: a segment starting at 5 s on a filter tagged "sink" logs
  // "sink:NewSegment 50000000".
  filter_->log(filter_->spec().tag + ":NewSegment " + std::to_string(tStart));
  return S_OK;
}

STDMETHODIMP TestPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData, DWORD cbPropData,
                          DWORD* pcbReturned) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY || !spec_.category) return E_PROP_ID_UNSUPPORTED;
  // The value is a whole GUID, so a smaller buffer is refused before anything is written.
  if (!pPropData || cbPropData < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(pPropData, spec_.category, sizeof(GUID));
  if (pcbReturned) *pcbReturned = sizeof(GUID);
  return S_OK;
}

STDMETHODIMP TestPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

bool TestPin::connected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<bool>(peer_);
}

AM_MEDIA_TYPE TestPin::connection_type() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mt_;
}

Ref<IPin> TestPin::peer() const {
  // Returns a counted copy, so the peer stays alive for the caller after the lock is released.
  std::lock_guard<std::mutex> lock(mu_);
  return peer_;
}

// ---------------------------------------------------------------------------
// TestFilter

TestFilter::TestFilter(FilterSpec spec) : spec_(std::move(spec)) {
  // Guarantees a log, so log() can use it without a null check. Filters given the same Log write
  // into one common sequence.
  if (!spec_.log) spec_.log = std::make_shared<Log>();
  // Pins keep a plain pointer back to this filter. That holds because pins_ owns them and they are
  // destroyed with it.
  for (const PinSpec& p : spec_.pins) pins_.push_back(std::make_unique<TestPin>(this, p));
  // If the system clock can't be created, own_clock_ stays empty and the clock methods answer
  // E_FAIL.
  if (spec_.clock) CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, own_clock_.put_void());
}

TestFilter::~TestFilter() = default;

STDMETHODIMP_(ULONG) TestFilter::Release() {
  ULONG n = --refs_;
  if (!n) delete this;
  return n;
}

STDMETHODIMP TestFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IPersist and IMediaFilter are bases of IBaseFilter, so they are reached through it. IUnknown
  // goes the same way because several bases bring their own, and its pointer has to stay the same.
  if (velk::com::offer_via<IUnknown, IBaseFilter>(this, riid, ppv) ||
      velk::com::offer_via<IPersist, IBaseFilter>(this, riid, ppv) ||
      velk::com::offer_via<IMediaFilter, IBaseFilter>(this, riid, ppv) || offer<IBaseFilter>(this, riid, ppv))
    return S_OK;
  if (spec_.misc && offer<IAMFilterMiscFlags>(this, riid, ppv)) return S_OK;
  if (spec_.seeking && offer<IMediaSeeking>(this, riid, ppv)) return S_OK;
  if (spec_.clock && offer<IReferenceClock>(this, riid, ppv)) return S_OK;
  if (spec_.audio && offer<IBasicAudio>(this, riid, ppv)) return S_OK;
  if (spec_.marker && offer<ITestMarker>(this, riid, ppv)) return S_OK;
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP TestFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = spec_.clsid;
  return S_OK;
}

void TestFilter::log(const std::string& what) { spec_.log->add(what); }

STDMETHODIMP TestFilter::Stop() {
  log(spec_.tag + ":Stop");
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State_Stopped;
  // Stopping also ends a held transition, and the notify wakes any GetState still waiting for it.
  holding_ = false;
  cv_.notify_all();
  return S_OK;
}

STDMETHODIMP TestFilter::Pause() {
  log(spec_.tag + ":Pause");
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State_Paused;
  // The state is already Paused even when held. S_FALSE tells the graph that the transition is
  // still pending and that GetState has to be asked.
  return holding_ ? S_FALSE : S_OK;
}

STDMETHODIMP TestFilter::Run(REFERENCE_TIME tStart) {
  log(spec_.tag + ":Run");
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State_Running;
  run_start_ = tStart;
  return S_OK;
}

STDMETHODIMP TestFilter::GetState(DWORD ms, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  std::unique_lock<std::mutex> lock(mu_);
  *State = state_;
  if (!holding_) return S_OK;
  auto done = [this] { return !holding_; };
  // INFINITE needs its own branch: as a plain number of milliseconds it would run out after about
  // 49.7 days. A timeout of 0 checks once and returns at once. In the intermediate case *State
  // already holds the state being entered.
  if (ms == INFINITE)
    cv_.wait(lock, done);
  else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), done))
    return VFW_S_STATE_INTERMEDIATE;
  return S_OK;
}

STDMETHODIMP TestFilter::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard<std::mutex> lock(mu_);
  sync_ = Ref<IReferenceClock>(pClock);
  return S_OK;
}

STDMETHODIMP TestFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  // A filter without a clock returns S_OK and a null pointer, so the caller must test the pointer
  // as well as the result.
  std::lock_guard<std::mutex> lock(mu_);
  *pClock = Ref<IReferenceClock>(sync_).detach();
  return S_OK;
}

STDMETHODIMP TestFilter::EnumPins(IEnumPins** ppEnum) {
  // The enumerator is built from a list of counted pins, and each of those references keeps this
  // filter alive.
  std::vector<Ref<IPin>> pins;
  for (auto& p : pins_) pins.push_back(Ref<IPin>(p.get()));
  return VectorEnum<IEnumPins, IPin>::create(pins, ppEnum);
}

STDMETHODIMP TestFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  for (auto& p : pins_)
    if (p->spec().name == Id) {
      *ppPin = Ref<IPin>(p.get()).detach();
      return S_OK;
    }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP TestFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = std::min<size_t>(name_.size(), MAX_FILTER_NAME - 1);
  std::memcpy(pInfo->achName, name_.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  // The graph goes out with a reference that the caller must release, or as null when the filter
  // is in no graph.
  pInfo->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP TestFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  std::lock_guard<std::mutex> lock(mu_);
  // Leaving a graph, with a null pGraph, counts as well: one add followed by one remove makes 2.
  ++joins_;
  // Kept without a reference, because a graph holds references to its filters and a counted
  // pointer back would form a cycle.
  graph_ = pGraph;
  name_ = pName ? pName : u"";
  sink_ = nullptr;
  if (pGraph && SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_))))
    sink_->Release();  // the graph outlives its filters' membership
  return S_OK;
}

STDMETHODIMP TestFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

// Returns a borrowed pointer, valid while the filter lives, or null for an unknown name.
TestPin* TestFilter::pin(const std::u16string& name) {
  for (auto& p : pins_)
    if (p->spec().name == name) return p.get();
  return nullptr;
}

// A source is a filter without input pins, so one with no pins at all counts too.
bool TestFilter::is_source() const {
  for (const PinSpec& p : spec_.pins)
    if (p.dir == PINDIR_INPUT) return false;
  return true;
}

// Call this before Pause for Pause to return S_FALSE. The hold lasts until finish_transition() or
// Stop.
void TestFilter::hold_transition() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = true;
}

void TestFilter::finish_transition() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = false;
  cv_.notify_all();
}

HRESULT TestFilter::notify(long code, LONG_PTR p1, LONG_PTR p2) {
  IMediaEventSink* sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The pointer is copied under the lock but called outside it, because the graph may call back
    // into this filter and mu_ is not recursive.
    sink = sink_;
  }
  // E_UNEXPECTED means the filter is in no graph, or in one without an event sink.
  return sink ? sink->Notify(code, p1, p2) : E_UNEXPECTED;
}

FILTER_STATE TestFilter::state() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}
REFERENCE_TIME TestFilter::run_start() const {
  std::lock_guard<std::mutex> lock(mu_);
  return run_start_;
}
IFilterGraph* TestFilter::graph() const {
  std::lock_guard<std::mutex> lock(mu_);
  return graph_;
}
std::u16string TestFilter::name() const {
  std::lock_guard<std::mutex> lock(mu_);
  return name_;
}
int TestFilter::joins() const {
  std::lock_guard<std::mutex> lock(mu_);
  return joins_;
}
Ref<IReferenceClock> TestFilter::sync_source() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sync_;
}
LONGLONG TestFilter::last_seek() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_seek_;
}
int TestFilter::seeks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seeks_;
}

// Seeking: a source answers; the others ask the pin upstream of their first
// input.
Ref<IMediaSeeking> TestFilter::upstream_seeking() {
  // An input that is unconnected, or whose peer doesn't offer seeking, is passed over and the next
  // input is tried.
  for (auto& p : pins_) {
    if (p->spec().dir != PINDIR_INPUT) continue;
    Ref<IPin> peer = p->peer();
    Ref<IMediaSeeking> s;
    if (peer && SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, s.put_void()))) return s;
  }
  return {};
}

// In a filter with inputs the macro returns from the enclosing method, so source_body runs for a
// source alone. Braces don't shield commas from the preprocessor: a comma in a body must sit
// inside parentheses, or it splits the macro's arguments.
#define VELK_TEST_SEEK(call, source_body)          \
  if (!is_source()) {                               \
    Ref<IMediaSeeking> up = upstream_seeking();     \
    return up ? up->call : E_NOTIMPL;               \
  }                                                 \
  source_body

STDMETHODIMP TestFilter::GetCapabilities(DWORD* p) {
  VELK_TEST_SEEK(GetCapabilities(p), {
    *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  })
}
STDMETHODIMP TestFilter::CheckCapabilities(DWORD* p) { VELK_TEST_SEEK(CheckCapabilities(p), { return S_OK; }) }
STDMETHODIMP TestFilter::IsFormatSupported(const GUID* f) {
  VELK_TEST_SEEK(IsFormatSupported(f), { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; })
}
STDMETHODIMP TestFilter::QueryPreferredFormat(GUID* f) {
  VELK_TEST_SEEK(QueryPreferredFormat(f), {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  })
}
STDMETHODIMP TestFilter::GetTimeFormat(GUID* f) {
  VELK_TEST_SEEK(GetTimeFormat(f), {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  })
}
STDMETHODIMP TestFilter::IsUsingTimeFormat(const GUID* f) {
  VELK_TEST_SEEK(IsUsingTimeFormat(f), { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; })
}
STDMETHODIMP TestFilter::SetTimeFormat(const GUID* f) {
  VELK_TEST_SEEK(SetTimeFormat(f), { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; })
}
STDMETHODIMP TestFilter::GetDuration(LONGLONG* d) {
  VELK_TEST_SEEK(GetDuration(d), {
    *d = duration;
    return S_OK;
  })
}
// A stop_ of 0 means that no stop was set, and the duration stands in for it: 100000000 units of
// 100 ns by default, or 10 s.
STDMETHODIMP TestFilter::GetStopPosition(LONGLONG* s) {
  VELK_TEST_SEEK(GetStopPosition(s), {
    std::lock_guard<std::mutex> lock(mu_);
    *s = stop_ ? stop_ : duration;
    return S_OK;
  })
}
// Agrees with GetCapabilities, which leaves out AM_SEEKING_CanGetCurrentPos. GetPositions is the
// call that reports a source's position.
STDMETHODIMP TestFilter::GetCurrentPosition(LONGLONG* c) {
  VELK_TEST_SEEK(GetCurrentPosition(c), { return E_NOTIMPL; })
}
STDMETHODIMP TestFilter::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  VELK_TEST_SEEK(ConvertTimeFormat(t, tf, s, sf), { return E_NOTIMPL; })
}
// Absolute positioning alone changes a value, and a pointer is read only if its flag says so.
// Seeking to 50000000 without a stop, on a fresh source, sends NewSegment(50000000, 100000000,
// 1.0). A call that moves nothing still raises seeks_ and flushes downstream.
STDMETHODIMP TestFilter::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  VELK_TEST_SEEK(SetPositions(c, cf, s, sf), {
    log(spec_.tag + ":SetPositions");
    {
      std::lock_guard<std::mutex> lock(mu_);
      if ((cf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) position_ = last_seek_ = *c;
      if ((sf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) stop_ = *s;
      ++seeks_;
    }
    // What is in flight downstream is flushed, and a new segment starts.
    for (auto& p : pins_) {
      // The counted copy keeps the downstream pin alive through the three calls below.
      Ref<IPin> peer = p->peer();
      if (p->spec().dir != PINDIR_OUTPUT || !peer) continue;
      peer->BeginFlush();
      peer->EndFlush();
      peer->NewSegment(position_, stop_ ? stop_ : duration, rate_);
    }
    return S_OK;
  })
}
STDMETHODIMP TestFilter::GetPositions(LONGLONG* c, LONGLONG* s) {
  VELK_TEST_SEEK(GetPositions(c, s), {
    std::lock_guard<std::mutex> lock(mu_);
    if (c) *c = position_;
    if (s) *s = stop_ ? stop_ : duration;
    return S_OK;
  })
}
STDMETHODIMP TestFilter::GetAvailable(LONGLONG* e, LONGLONG* l) {
  VELK_TEST_SEEK(GetAvailable(e, l), {
    if (e) *e = 0;
    if (l) *l = duration;
    return S_OK;
  })
}
// The rate is just stored here; downstream learns of it from the NewSegment of the next
// SetPositions.
STDMETHODIMP TestFilter::SetRate(double r) {
  VELK_TEST_SEEK(SetRate(r), {
    std::lock_guard<std::mutex> lock(mu_);
    rate_ = r;
    return S_OK;
  })
}
STDMETHODIMP TestFilter::GetRate(double* r) {
  VELK_TEST_SEEK(GetRate(r), {
    std::lock_guard<std::mutex> lock(mu_);
    *r = rate_;
    return S_OK;
  })
}
STDMETHODIMP TestFilter::GetPreroll(LONGLONG* p) {
  VELK_TEST_SEEK(GetPreroll(p), {
    *p = 0;
    return S_OK;
  })
}
#undef VELK_TEST_SEEK

// The four clock methods pass straight to the system clock created in the constructor, so times
// and advise cookies are that clock's own.
STDMETHODIMP TestFilter::GetTime(REFERENCE_TIME* t) { return own_clock_ ? own_clock_->GetTime(t) : E_FAIL; }
STDMETHODIMP TestFilter::AdviseTime(REFERENCE_TIME b, REFERENCE_TIME s, HEVENT e, DWORD_PTR* c) {
  return own_clock_ ? own_clock_->AdviseTime(b, s, e, c) : E_FAIL;
}
STDMETHODIMP TestFilter::AdvisePeriodic(REFERENCE_TIME b, REFERENCE_TIME p, HSEMAPHORE s, DWORD_PTR* c) {
  return own_clock_ ? own_clock_->AdvisePeriodic(b, p, s, c) : E_FAIL;
}
STDMETHODIMP TestFilter::Unadvise(DWORD_PTR c) { return own_clock_ ? own_clock_->Unadvise(c) : E_FAIL; }

STDMETHODIMP TestFilter::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo) *pctinfo = 0;
  return S_OK;
}
// The volume is remembered for get_Volume without a range check and has no other effect.
STDMETHODIMP TestFilter::put_Volume(LONG lVolume) {
  volume_ = lVolume;
  return S_OK;
}
STDMETHODIMP TestFilter::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  *plVolume = volume_;
  return S_OK;
}
STDMETHODIMP TestFilter::get_Balance(LONG* plBalance) {
  if (!plBalance) return E_POINTER;
  *plBalance = 0;
  return S_OK;
}

// adopt() takes over the count of 1 a new filter starts with; adding a reference instead would
// leave one that nobody releases.
Ref<TestFilter> make_filter(FilterSpec spec) { return Ref<TestFilter>::adopt(new TestFilter(std::move(spec))); }

FilterSpec spec(std::string tag, CLSID clsid, std::vector<PinSpec> pins) {
  FilterSpec s;
  s.tag = std::move(tag);
  s.clsid = clsid;
  s.pins = std::move(pins);
  return s;
}

namespace {

PinSpec pin_spec(std::u16string name, PIN_DIRECTION dir, std::vector<TypePair> types) {
  PinSpec p;
  p.name = std::move(name);
  p.dir = dir;
  p.types = std::move(types);
  return p;
}

}  // namespace

PinSpec in_pin(std::u16string name, std::vector<TypePair> types) {
  return pin_spec(std::move(name), PINDIR_INPUT, std::move(types));
}

PinSpec out_pin(std::u16string name, std::vector<TypePair> types) {
  return pin_spec(std::move(name), PINDIR_OUTPUT, std::move(types));
}

// ---------------------------------------------------------------------------
// Class registration

struct ClassRegistration::Factory final : public IClassFactory {
  explicit Factory(std::function<Ref<TestFilter>()> m) : make(std::move(m)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return velk::com::query_interfaces<IClassFactory>(this, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs;
    if (!n) delete this;
    return n;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    Ref<TestFilter> f = make();
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the interface query, so an instance whose query fails is listed too. The
      // reference keeps the filter alive for the test after its creator lets go.
      made.push_back(f);
    }
    return f->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  // The initial reference belongs to ClassRegistration, whose destructor releases it.
  std::atomic<ULONG> refs{1};
  std::function<Ref<TestFilter>()> make;
  std::mutex mu;
  std::vector<Ref<TestFilter>> made;
};

ClassRegistration::ClassRegistration(REFCLSID clsid, std::function<Ref<TestFilter>()> make)
    : factory_(new Factory(std::move(make))) {
  // With REGCLS_MULTIPLEUSE one factory serves repeated creations, so the instances collect in a
  // single made list. The cookie is needed to revoke the class later.
  CoRegisterClassObject(clsid, static_cast<IClassFactory*>(factory_), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &cookie_);
}

ClassRegistration::~ClassRegistration() {
  // Revoking comes first, so COM stops handing out the factory before this object gives up its own
  // reference.
  CoRevokeClassObject(cookie_);
  factory_->Release();
}

// This is the live list, returned without the factory's lock: read it while no instance is being
// created and while the registration exists.
const std::vector<Ref<TestFilter>>& ClassRegistration::made() const { return factory_->made; }

HRESULT register_filter(REFCLSID clsid, const std::u16string& name, DWORD merit, const std::vector<PinSpec>& pins,
                        const CLSID* category, DWORD pin_flags_renderer) {
  // Both vectors get their final size here because rp stores pointers into types, and rf into rp.
  std::vector<std::vector<REGPINTYPES>> types(pins.size());
  std::vector<REGFILTERPINS2> rp(pins.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    // These entries point at the GUIDs inside pins, which must stay in place until RegisterFilter
    // returns.
    for (const TypePair& t : pins[i].types) types[i].push_back({&t.first, &t.second});
    rp[i] = {};
    // pin_flags_renderer applies to the input pins; an output pin gets the output flag instead.
    rp[i].dwFlags = pins[i].dir == PINDIR_OUTPUT ? DWORD(REG_PINFLAG_B_OUTPUT) : pin_flags_renderer;
    rp[i].nMediaTypes = static_cast<UINT>(types[i].size());
    // Taken after the loop above has filled the list, since a later push_back could move the
    // storage.
    rp[i].lpMediaType = types[i].data();
    rp[i].clsPinCategory = pins[i].category;
  }
  REGFILTER2 rf{};
  // Version 2 tells the mapper to read the cPins2 and rgPins2 members of the structure's union.
  rf.dwVersion = 2;
  rf.dwMerit = merit;
  rf.cPins2 = static_cast<ULONG>(rp.size());
  rf.rgPins2 = rp.data();
  Ref<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.put_void());
  if (FAILED(hr)) return hr;
  return mapper->RegisterFilter(clsid, name.c_str(), nullptr, category, nullptr, &rf);
}

// Pass the category used for registration, because the mapper keeps its entries by category.
HRESULT unregister_filter(REFCLSID clsid, const CLSID* category) {
  Ref<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.put_void());
  if (FAILED(hr)) return hr;
  return mapper->UnregisterFilter(category, nullptr, clsid);
}

std::vector<std::u16string> filter_names(IFilterGraph* graph) {
  std::vector<std::u16string> names;
  Ref<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(e.put()))) return names;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo returned the graph with a reference; without this release, listing the names
    // would keep the graph alive.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  return names;
}

Ref<IBaseFilter> downstream_filter(IPin* pin) {
  Ref<IPin> peer = velk::dshow::peer_of(pin);
  return peer ? velk::dshow::owner_of(peer.get()) : Ref<IBaseFilter>();
}

CLSID class_of(IBaseFilter* filter) {
  // Stays GUID_NULL for a null filter, so the result of a failed lookup can be passed in directly.
  CLSID c = GUID_NULL;
  if (filter) filter->GetClassID(&c);
  return c;
}

namespace {

bool poll_until(const std::function<bool()>& done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

size_t thread_count() {
  // A sanitizer runtime starts a helper thread with the process's first
  // thread; start it before anything is counted. A joined thread can stay
  // listed a moment after the join: wait for the warm-up one to go.
  static const bool warmed = [] {
    pid_t tid = 0;
    // The thread reports its kernel id because that is the name of its entry under
    // /proc/self/task. The join makes tid ready to read.
    std::thread([&tid] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    // The wait is capped at 10 s and its result is not used, so counting goes ahead either way.
    poll_until([&] { return access(entry.c_str(), F_OK) != 0; }, 10000);
    return true;
  }();
  (void)warmed;
  // Each entry of the directory is one thread, apart from "." and "..". If the directory can't be
  // opened the count is 0.
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

bool thread_count_reaches(size_t n, int timeout_ms) {
  return poll_until([n] { return thread_count() == n; }, timeout_ms);
}

std::string guid_str(REFGUID g) {
  // The text takes 38 characters plus the terminator. SUBTYPE_A prints as
  // {7E5A0001-1111-4A4A-8001-00000000000A}.
  char buf[64];
  snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace dstest
