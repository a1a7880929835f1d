// Running the graph: state changes passed to the filters renderers first,
// the reference clock and the stream time base, and the event interfaces.
#include <chrono>

#include "dshow/filter_graph.h"
#include "dshow/pin_util.h"
#include "dshow/system_clock.h"
#include "vfwmsgs.h"

namespace velk::dshow {

namespace {

// Stream time starts this long after Run, so every filter is running by
// the time the first sample is due.
constexpr REFERENCE_TIME kStartLatency = 10 * 10000;

// Wait the transition of StopWhenReady allows before stopping.
constexpr DWORD kCueTimeoutMs = 5000;

}  // namespace

// ---------------------------------------------------------------------------
// Clock

REFERENCE_TIME FilterGraph::clock_now_locked() const {
  // Without a clock every reading is 0, which is why code that depends on a real time tests clock_
  // first.
  REFERENCE_TIME t = 0;
  if (clock_) clock_->GetTime(&t);
  return t;
}

// Keeps its own reference to the clock and hands the same pointer to every filter, so graph and
// filters measure time alike. Null is valid and leaves the graph and its filters without a clock.
// When the pointer is unchanged the filters are not told again.
void FilterGraph::apply_clock_locked(IReferenceClock* clock) {
  if (clock_.get() == clock) return;
  clock_ = com::Ref<IReferenceClock>(clock);
  for (Entry& e : filters_) e.filter->SetSyncSource(clock);
}

// Takes the first filter in downstream order that exposes IReferenceClock. system_clock_ records
// that the current clock was made here, so that a later call can tell it from a filter's or the
// application's clock.
void FilterGraph::choose_default_clock_locked() {
  // A filter's own clock, renderers first; else the system clock.
  for (com::Ref<IBaseFilter>& f : downstream_first()) {
    if (com::Ref<IReferenceClock> c = f.as<IReferenceClock>()) {
      apply_clock_locked(c.get());
      system_clock_ = false;
      return;
    }
  }
  // Keeps the system clock from an earlier start; otherwise each start would create another one
  // and pass it to all filters.
  if (clock_ && system_clock_) return;
  IReferenceClock* c = nullptr;
  HRESULT hr = create_system_clock(&c);
  apply_clock_locked(SUCCEEDED(hr) ? c : nullptr);
  // apply_clock_locked holds its own reference, so the one from creation is dropped here. If
  // creation failed, the graph goes on with no clock.
  if (c) c->Release();
  system_clock_ = SUCCEEDED(hr);
}

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // start_ and paused_at_ are readings of the current clock, so it may change only while no stream
  // is using them.
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // Hands the choice back to the graph, which then chooses again at each start from the stopped
  // state.
  clock_from_app_ = false;
  choose_default_clock_locked();
  return S_OK;
}

STDMETHODIMP FilterGraph::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  apply_clock_locked(pClock);
  // Set for a null clock too: an application that asks for no clock must not get a default one at
  // the next start.
  clock_from_app_ = true;
  system_clock_ = false;
  return S_OK;
}

// The caller gets its own reference and must release it; a graph without a clock yields null and
// S_OK.
STDMETHODIMP FilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  *pClock = com::Ref<IReferenceClock>(clock_).detach();
  return S_OK;
}

// ---------------------------------------------------------------------------
// State

void FilterGraph::prepare_stream_locked() {
  // Filters may have been added or removed while stopped, so the default clock is chosen afresh
  // unless the application set one.
  if (!clock_from_app_) choose_default_clock_locked();
  std::vector<const void*> renderers;
  for (Entry& e : filters_)
    if (is_renderer(e.filter.get())) renderers.push_back(e.filter.get());
  // Must come before any filter is paused, so that an early EC_COMPLETE is counted for this stream
  // and not the previous one. The pointers serve only as identities.
  events_.begin_stream(renderers);
  have_start_ = false;
}

// A failing filter does not keep the others from being stopped. The state becomes stopped in any
// case, and the first failure is what the caller sees.
HRESULT FilterGraph::stop_locked() {
  HRESULT first = S_OK;
  for (com::Ref<IBaseFilter>& f : downstream_first()) {
    HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  state_ = State_Stopped;
  have_start_ = false;
  return first;
}

HRESULT FilterGraph::pause_locked() {
  if (state_ == State_Stopped) prepare_stream_locked();
  // Read before the filters are paused; run_locked later uses it to take the pause out of the
  // stream time. Pausing an already paused graph leaves the earlier value alone.
  if (state_ == State_Running) paused_at_ = clock_now_locked();
  HRESULT result = S_OK;
  for (com::Ref<IBaseFilter>& f : downstream_first()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      // No half-paused graph is left behind: one failure stops every filter, including those
      // already paused.
      stop_locked();
      return hr;
    }
    // S_FALSE means a filter has not finished its transition; the caller can wait for it with
    // GetState.
    if (hr == S_FALSE) result = S_FALSE;
  }
  state_ = State_Paused;
  return result;
}

// Returns at the first failure with some filters possibly running; run_locked then stops them all.
HRESULT FilterGraph::run_filters_locked(REFERENCE_TIME start) {
  HRESULT result = S_OK;
  for (com::Ref<IBaseFilter>& f : downstream_first()) {
    HRESULT hr = f->Run(start);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) result = S_FALSE;
  }
  return result;
}

// Filters go from stopped to running by way of paused. A call on a running graph changes nothing,
// not even with an explicit start time.
HRESULT FilterGraph::run_locked(REFERENCE_TIME start, bool explicit_start) {
  if (state_ == State_Running) return S_OK;
  HRESULT result = S_OK;
  if (state_ == State_Stopped) {
    result = pause_locked();
    if (FAILED(result)) return result;
  }
  if (explicit_start) {
    start_ = start;
  } else if (!have_start_) {
    // First run of this stream: with the clock at 5,000,000, start_ becomes 5,100,000, so a sample
    // stamped 0 is due 10 ms later.
    start_ = clock_ ? clock_now_locked() + kStartLatency : 0;
  } else if (clock_) {
    // Example: start_ 5,100,000, paused at 25,100,000, resumed at 45,100,000. start_ moves to
    // 25,100,000, and the elapsed time is still 20,000,000 units, or 2 s.
    start_ += clock_now_locked() - paused_at_;  // the paused time does not count as stream time
  }
  // Set only after the pause step above, because prepare_stream_locked clears it; stop_locked
  // clears it again if the run fails.
  have_start_ = true;
  HRESULT hr = run_filters_locked(start_);
  if (FAILED(hr)) {
    stop_locked();
    return hr;
  }
  state_ = State_Running;
  return hr == S_FALSE ? S_FALSE : result;
}

STDMETHODIMP FilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return run_locked(0, false);
}

STDMETHODIMP FilterGraph::Run(REFERENCE_TIME tStart) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return run_locked(tStart, true);
}

STDMETHODIMP FilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return pause_locked();
}

STDMETHODIMP FilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return stop_locked();
}

// Copies the filter references under the lock and waits without it, so other threads can use the
// graph meanwhile. The state returned is the one at the time of the copy.
HRESULT FilterGraph::wait_state(DWORD ms, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::vector<com::Ref<IBaseFilter>> filters;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    filters = downstream_first();
    *state = static_cast<FILTER_STATE>(state_.load());
  }
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  HRESULT result = S_OK;
  for (com::Ref<IBaseFilter>& f : filters) {
    DWORD left = INFINITE;
    if (ms != INFINITE) {
      // All filters share one deadline: if the first takes 3000 of 5000 ms, the next gets at most
      // 2000. Rounding up keeps a last fraction of a millisecond from becoming 0.
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      left = rest > 0 ? static_cast<DWORD>(rest) : 0;
    }
    FILTER_STATE fs;
    HRESULT hr = f->GetState(left, &fs);
    if (FAILED(hr)) return hr;
    // An unfinished transition outranks a filter that cannot cue, whatever order the filters
    // answer in.
    if (hr == VFW_S_STATE_INTERMEDIATE)
      result = hr;
    else if (hr == VFW_S_CANT_CUE && result == S_OK)
      result = hr;
  }
  return result;
}

STDMETHODIMP FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  FILTER_STATE fs = State_Stopped;
  HRESULT hr = wait_state(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &fs);
  *pfs = fs;
  return hr;
}

STDMETHODIMP FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  return wait_state(dwMilliSecsTimeout, State);
}

STDMETHODIMP FilterGraph::StopWhenReady() {
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (state_ != State_Paused) {
      HRESULT hr = pause_locked();
      if (FAILED(hr)) return hr;
    }
  }
  FILTER_STATE fs;
  // Called without the lock, since mu_ is recursive and would otherwise stay held during the wait.
  // The result is not used: the graph stops whether or not the filters became ready.
  wait_state(kCueTimeoutMs, &fs);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return stop_locked();
}

STDMETHODIMP FilterGraph::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = clsid_;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events

STDMETHODIMP FilterGraph::Notify(EventCodeParam EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // Does not take mu_; the event queue has its own mutex, so a filter thread can report while a
  // state change holds the graph lock.
  events_.notify(static_cast<LONG>(EventCode), EventParam1, EventParam2);
  return S_OK;
}

// The handle stays owned by the event queue, which closes it on destruction; the caller must not
// close it.
STDMETHODIMP FilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(events_.handle());
  return S_OK;
}

STDMETHODIMP FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  return events_.get(lEventCode, lParam1, lParam2, msTimeout);
}

STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  // A paused graph may still complete once it runs again, so only a
  // stopped graph is refused.
  if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
  // Waits without the graph lock, so another thread can still pause, seek or stop.
  return events_.wait_for_completion(msTimeout, pEvCode);
}

STDMETHODIMP FilterGraph::CancelDefaultHandling(LONG lEvCode) { return events_.set_default_handling(lEvCode, false); }

STDMETHODIMP FilterGraph::RestoreDefaultHandling(LONG lEvCode) { return events_.set_default_handling(lEvCode, true); }

STDMETHODIMP FilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
  GraphEvents::free_params(lEvCode, lParam1, lParam2);
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  events_.set_notify_window(hwnd, lMsg, lInstanceData);
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  events_.set_no_notify(lNoNotifyFlags != 0);
  return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  *lplNoNotifyFlags = events_.no_notify() ? AM_MEDIAEVENT_NONOTIFY : 0;
  return S_OK;
}

}  // namespace velk::dshow
