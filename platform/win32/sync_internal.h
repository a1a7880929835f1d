// Waitable kernel objects and the machinery the wait functions share.
//
// The state of every in-process object is guarded by one process-wide lock.
// A waiting thread registers a WaitBlock with each object it waits on and
// sleeps on the block's condition variable; an object whose state changes
// wakes the blocks registered with it. Objects shared with other processes
// (named mutexes) are taken with non-blocking tries instead, and a wait
// that includes one polls.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/kobject.h"
#include "minwindef.h"

namespace velk {

std::mutex& sync_lock();

struct WaitBlock {
  std::condition_variable cv;
  uint64_t pulsed = 0;  // bit i: object i was pulsed for this waiter
};

class Waitable : public KObject, public std::enable_shared_from_this<Waitable> {
 public:
  // In-process objects, under sync_lock(): whether a wait by thread `tid`
  // would be satisfied now, and taking the signal (auto-reset, a count,
  // ownership). consume() returns true for an abandoned mutex.
  virtual bool signalled(DWORD tid) const = 0;
  virtual bool consume(DWORD tid) = 0;
  // Called under sync_lock() when thread `tid` ends, once for each entry it
  // noted with thread_owns().
  virtual void abandon(DWORD tid) { (void)tid; }

  // Objects shared with other processes answer these instead.
  enum class Take { Busy, Acquired, Abandoned, Failed };
  virtual bool external() const { return false; }
  virtual Take try_take() { return Take::Busy; }
  virtual void give_back(bool abandoned) { (void)abandoned; }
  // A wait on this object alone; returns a WAIT_* code.
  virtual DWORD wait_alone(DWORD ms);

  // ReleaseMutex on this object.
  virtual BOOL release_mutex();

  // Under sync_lock().
  void add_waiter(WaitBlock* w, int index) { waiters_.push_back({w, index}); }
  void remove_waiter(WaitBlock* w);
  // Wakes every registered waiter.
  void wake_all();

 protected:
  struct Registered {
    WaitBlock* block;
    int index;
  };
  std::vector<Registered> waiters_;
};

// Waits on `objs` (at most MAXIMUM_WAIT_OBJECTS, already resolved) for any
// or all; returns a WAIT_* code.
DWORD wait_for(std::shared_ptr<Waitable>* objs, DWORD n, bool all, DWORD ms);

// The per-process table of object names. Events, mutexes, semaphores and
// file mappings share one namespace, scoped by the runtime root.
enum class NamedKind { Event, Mutex, Semaphore, Mapping };
// Finds the live object called `name` or makes it with `make` (which sets
// `existed` when the object lived in another process already, or returns
// null with the last error set). A name taken by another kind fails with
// ERROR_INVALID_HANDLE. Sets the last error to ERROR_ALREADY_EXISTS or 0.
using NamedMaker = std::function<std::shared_ptr<KObject>(const std::u16string& name, bool& existed)>;
std::shared_ptr<KObject> named_object(NamedKind kind, const char16_t* name, const NamedMaker& make);
// The name with a "Local\" prefix removed; empty for null.
std::u16string object_name(const char16_t* name);

// Cross-process named mutexes (sync_named.cpp); null with `error` when it
// cannot be attached (ERROR_FILE_NOT_FOUND when `create` is false and it does
// not exist).
std::shared_ptr<Waitable> attach_named_mutex(const std::u16string& name, bool create, bool initial_owner,
                                             bool& existed, DWORD& error);

// The calling thread's record of the mutexes it owns, so that its end
// abandons them (through Waitable::abandon) before its handle is
// signalled (thread.cpp). Each call notes or drops one entry.
void thread_owns(const std::shared_ptr<Waitable>& m);
void thread_disowns(const Waitable* m);

void set_out_of_memory();
// Runs `f`, turning an escaping exception into `fallback` with
// ERROR_NOT_ENOUGH_MEMORY as the last error.
template <class R, class F>
R guarded(R fallback, F&& f) {
  try {
    return f();
  } catch (...) {
    set_out_of_memory();
    return fallback;
  }
}

}  // namespace velk
