// The event queue of a filter graph: what filters send through
// IMediaEventSink, the graph's default handling of some codes (EC_COMPLETE
// counted over the renderers), and what the application reads through
// IMediaEvent.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "minwindef.h"

namespace velk::dshow {

class GraphEvents {
 public:
  GraphEvents();
  ~GraphEvents();
  GraphEvents(const GraphEvents&) = delete;
  GraphEvents& operator=(const GraphEvents&) = delete;

  // Manual-reset event, signalled while events are queued.
  HANDLE handle() const { return handle_; }

  // An event from a filter (or the graph itself), after default handling.
  void notify(LONG code, LONG_PTR p1, LONG_PTR p2);
  // Queues an event for the application as it is.
  void post(LONG code, LONG_PTR p1, LONG_PTR p2);

  // Starts counting EC_COMPLETE over these renderers (identified by their
  // IBaseFilter pointer values) afresh.
  void begin_stream(const std::vector<const void*>& renderers);
  // Forgets the completions seen so far (after a seek).
  void reset_completion();

  // E_ABORT when nothing arrived within `ms` (negative: no limit).
  HRESULT get(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms);
  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT, discarding every
  // other event; E_ABORT on time-out.
  HRESULT wait_for_completion(LONG ms, LONG* code);

  // Default handling exists only for some codes: E_INVALIDARG for others.
  HRESULT set_default_handling(LONG code, bool on);

  void set_no_notify(bool on);
  bool no_notify() const;
  void set_notify_window(LONG_PTR hwnd, LONG msg, LONG_PTR instance);

  static void free_params(LONG code, LONG_PTR p1, LONG_PTR p2);

 private:
  struct Event {
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
  };
  void push_locked(const Event& e);
  bool pop_locked(Event* e);
  template <class Pred>
  bool wait_locked(std::unique_lock<std::mutex>& lock, LONG ms, Pred pred);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  HANDLE handle_ = nullptr;
  bool no_notify_ = false;
  std::set<LONG> cancelled_;  // codes whose default handling is off

  // EC_COMPLETE counting.
  std::vector<const void*> renderers_;
  std::set<const void*> completed_;
  size_t anonymous_completions_ = 0;
  bool complete_posted_ = false;
  HRESULT complete_result_ = 0;

  LONG_PTR notify_hwnd_ = 0;
  LONG notify_msg_ = 0;
  LONG_PTR notify_instance_ = 0;
};

}  // namespace velk::dshow
