/*
 * Sorts incoming filter events into those swallowed, those counted and those queued for the
 * application to read. Repeated EC_COMPLETE notifications are merged into one by counting them
 * against the renderer list set when a stream begins, so that list must be set before the filters
 * start. A single mutex guards the queue and the counters. The manual-reset handle and the
 * condition variable follow the queue: adding signals both, and removing the last event resets the
 * handle. An event's parameters belong to the queue until it is read out.
 */
#include "dshow/graph_events.h"

#include <algorithm>
#include <chrono>

#include "evcode.h"
#include "handleapi.h"
#include "oleauto.h"
#include "synchapi.h"

namespace velk::dshow {

namespace {

// Codes the graph handles itself unless the application cancels that.
bool has_default_handling(LONG code) {
  switch (code) {
    case EC_COMPLETE:
    case EC_REPAINT:
    case EC_NEED_RESTART:
    case EC_STARVATION:
    case EC_ACTIVATE:
    case EC_DISPLAY_CHANGED:
    case EC_SHUTTING_DOWN:
    case EC_CLOCK_UNSET:
      return true;
    default:
      return false;
  }
}

bool ends_stream(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

}  // namespace

// If creation fails handle_ stays null and is skipped elsewhere; the waits here use the condition
// variable and still work.
GraphEvents::GraphEvents() { handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

GraphEvents::~GraphEvents() {
  for (const Event& e : queue_) free_params(e.code, e.p1, e.p2);
  if (handle_) CloseHandle(handle_);
}

// Only EC_OLE_EVENT carries strings to free; SysFreeString accepts null.
void GraphEvents::free_params(LONG code, LONG_PTR p1, LONG_PTR p2) {
  if (code == EC_OLE_EVENT) {
    SysFreeString(reinterpret_cast<BSTR>(p1));
    SysFreeString(reinterpret_cast<BSTR>(p2));
  }
}

void GraphEvents::push_locked(const Event& e) {
  // Nobody will read a dropped event, so its strings are freed here.
  if (no_notify_) {
    free_params(e.code, e.p1, e.p2);
    return;
  }
  queue_.push_back(e);
  if (handle_) SetEvent(handle_);
  cv_.notify_all();
}

bool GraphEvents::pop_locked(Event* e) {
  if (queue_.empty()) return false;
  *e = queue_.front();
  queue_.pop_front();
  if (queue_.empty() && handle_) ResetEvent(handle_);
  return true;
}

// The predicate is checked with the lock held, before sleeping and after each wake-up; a wait of 0
// is a plain poll.
template <class Pred>
bool GraphEvents::wait_locked(std::unique_lock<std::mutex>& lock, LONG ms, Pred pred) {
  if (ms < 0) {
    cv_.wait(lock, pred);
    return true;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

void GraphEvents::post(LONG code, LONG_PTR p1, LONG_PTR p2) {
  std::lock_guard<std::mutex> lock(mu_);
  push_locked({code, p1, p2});
}

void GraphEvents::notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!has_default_handling(code) || cancelled_.count(code)) {
    push_locked({code, p1, p2});
    return;
  }
  if (code != EC_COMPLETE) return;  // handled by the graph: nothing to report
  // One EC_COMPLETE for the application once every renderer has finished.
  const void* sender = reinterpret_cast<const void*>(p2);
  // A known renderer counts once however often it reports; unknown or null senders count each
  // time. With three renderers, A twice plus one null sender makes 2, so nothing is posted until
  // another arrives.
  if (sender && std::find(renderers_.begin(), renderers_.end(), sender) != renderers_.end())
    completed_.insert(sender);
  else
    ++anonymous_completions_;
  // The first failure is kept and becomes the result of the merged event.
  if (FAILED(static_cast<HRESULT>(p1)) && SUCCEEDED(complete_result_)) complete_result_ = static_cast<HRESULT>(p1);
  // With no renderers listed, the first completion is enough. The flag limits this to one event
  // until the count is reset.
  if (!complete_posted_ && completed_.size() + anonymous_completions_ >= renderers_.size()) {
    complete_posted_ = true;
    push_locked({EC_COMPLETE, static_cast<LONG_PTR>(complete_result_), 0});
  }
}

void GraphEvents::begin_stream(const std::vector<const void*>& renderers) {
  std::lock_guard<std::mutex> lock(mu_);
  renderers_ = renderers;
  completed_.clear();
  anonymous_completions_ = 0;
  complete_posted_ = false;
  complete_result_ = S_OK;
}

// Keeps the renderer list, unlike begin_stream; the same renderers will reach the end again.
void GraphEvents::reset_completion() {
  std::lock_guard<std::mutex> lock(mu_);
  completed_.clear();
  anonymous_completions_ = 0;
  complete_posted_ = false;
  complete_result_ = S_OK;
}

// On success the parameters pass to the caller, who releases them with free_params.
HRESULT GraphEvents::get(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms) {
  if (!code || !p1 || !p2) return E_POINTER;
  std::unique_lock<std::mutex> lock(mu_);
  Event e{};
  if (!wait_locked(lock, ms, [this] { return !queue_.empty(); }) || !pop_locked(&e)) {
    *code = 0;
    *p1 = *p2 = 0;
    return E_ABORT;
  }
  *code = e.code;
  *p1 = e.p1;
  *p2 = e.p2;
  return S_OK;
}

HRESULT GraphEvents::wait_for_completion(LONG ms, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  // Fixed once, so that discarded events do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    Event e{};
    // The queue is drained before any waiting, so a completion already queued is found even with a
    // time-out of 0.
    while (pop_locked(&e)) {
      free_params(e.code, e.p1, e.p2);
      if (ends_stream(e.code)) {
        *code = e.code;
        return S_OK;
      }
    }
    auto ready = [this] { return !queue_.empty(); };
    if (ms < 0) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_until(lock, deadline, ready)) {
      return E_ABORT;
    }
  }
}

HRESULT GraphEvents::set_default_handling(LONG code, bool on) {
  if (!has_default_handling(code)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mu_);
  if (on)
    cancelled_.erase(code);
  else
    cancelled_.insert(code);
  return S_OK;
}

void GraphEvents::set_no_notify(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  no_notify_ = on;
  // Switching notification off also discards what is queued, so the handle must be reset with it.
  if (on) {
    for (const Event& e : queue_) free_params(e.code, e.p1, e.p2);
    queue_.clear();
    if (handle_) ResetEvent(handle_);
  }
}

bool GraphEvents::no_notify() const {
  std::lock_guard<std::mutex> lock(mu_);
  return no_notify_;
}

void GraphEvents::set_notify_window(LONG_PTR hwnd, LONG msg, LONG_PTR instance) {
  std::lock_guard<std::mutex> lock(mu_);
  notify_hwnd_ = hwnd;
  notify_msg_ = msg;
  notify_instance_ = instance;
}

}  // namespace velk::dshow
