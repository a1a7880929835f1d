// Events, mutexes, semaphores, the wait functions and the object names.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "win32/sync_internal.h"
#include "winerror.h"

namespace velk {

// Implements the Win32 events, mutexes and semaphores and the calls that wait on them. One
// process-wide lock guards their state and their lists of waiters. A waiting thread registers a
// block with its own condition variable on the objects, tries to take what it needs, and sleeps
// until a state change makes it try again. Objects that call themselves external are polled, or
// wait by themselves when alone. Named objects are found through a table with a lock of its own,
// which refers to them weakly.
std::mutex& sync_lock() {
  static std::mutex* m = new std::mutex;  // lives until exit: threads end after static destructors
  return *m;
}

void set_out_of_memory() { SetLastError(ERROR_NOT_ENOUGH_MEMORY); }

// Base version, for objects that have no wait of their own. wait_for calls it only for a single
// external object.
DWORD Waitable::wait_alone(DWORD ms) {
  (void)ms;
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

BOOL Waitable::release_mutex() {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// Drops all entries of the block, since a wait-any may list one object at several indexes.
void Waitable::remove_waiter(WaitBlock* w) {
  waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), [w](const Registered& r) { return r.block == w; }),
                 waiters_.end());
}

// Waking only makes a thread try again. If several wake for one semaphore count, the first to get
// the lock takes it and the others go back to sleep.
void Waitable::wake_all() {
  for (auto& r : waiters_) r.block->cv.notify_one();
}

namespace {

// Tells wait_for that nothing could be taken yet. It must differ from the real wait results,
// WAIT_FAILED (0xFFFFFFFF) among them, as those are returned to the caller.
constexpr DWORD kNotYet = 0xFFFFFFFEu;

// A manual-reset event stays set until it is reset; an auto-reset one is cleared by the wait that
// consumes it. The callers of set, reset and pulse hold sync_lock.
class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool state) : manual_(manual), state_(state) {}
  bool signalled(DWORD) const override { return state_; }
  bool consume(DWORD) override {
    if (!manual_) state_ = false;
    return false;
  }
  void set() {
    state_ = true;
    wake_all();
  }
  void reset() { state_ = false; }
  // Releases the threads waiting now (one for an auto-reset event) and
  // leaves the event reset.
  void pulse() {
    for (auto& r : waiters_) {
      // The pulse is kept as a bit in the waiter's block, at the index the object has in that
      // wait, because state_ is false again by the time the thread runs.
      const uint64_t bit = uint64_t(1) << r.index;
      // This waiter still has an earlier pulse to collect, so the new one goes to the next. With A
      // and B waiting, two quick pulses release both: the first marks A, the second skips A and
      // marks B.
      if (!manual_ && (r.block->pulsed & bit)) continue;
      r.block->pulsed |= bit;
      r.block->cv.notify_one();
      if (!manual_) break;
    }
    state_ = false;
  }

 private:
  const bool manual_;
  bool state_;
};

// A mutex of this process, free while owner_ is 0. The owner can take it again but must release it
// as often: after three waits, the third release frees it.
class MutexObject : public Waitable {
 public:
  bool signalled(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  bool consume(DWORD tid) override {
    // A nested take only counts. thread_owns runs for the first take and thread_disowns for the
    // last release, so the two stay paired.
    if (owner_ == tid) {
      ++count_;
      return false;
    }
    owner_ = tid;
    count_ = 1;
    thread_owns(shared_from_this());
    // Abandonment is reported once, to the next thread that takes the mutex. That thread owns it
    // all the same.
    bool was = abandoned_;
    abandoned_ = false;
    return was;
  }
  // Frees the mutex whatever its count, so that waiters are not stuck behind this owner. Nothing
  // happens if tid does not own it.
  void abandon(DWORD tid) override {
    if (owner_ != tid) return;
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    wake_all();
  }
  BOOL release_mutex() override {
    std::lock_guard<std::mutex> g(sync_lock());
    if (owner_ == 0 || owner_ != GetCurrentThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--count_ == 0) {
      owner_ = 0;
      thread_disowns(this);
      wake_all();
    }
    return TRUE;
  }

 private:
  DWORD owner_ = 0;
  LONG count_ = 0;
  bool abandoned_ = false;
};

// count_ stays between 0 and max_: create_semaphore checks the starting values, consume follows a
// signalled check under the same lock, and release refuses to pass the maximum.
class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), max_(maximum) {}
  bool signalled(DWORD) const override { return count_ > 0; }
  bool consume(DWORD) override {
    --count_;
    return false;
  }
  BOOL release(LONG n, LONG* previous) {
    if (n <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> g(sync_lock());
    // Comparing with the room left avoids the overflow that count_ + n could have. With max_ 10
    // and count_ 8, releasing 3 fails as 3 > 2, and neither the count nor *previous is changed.
    if (n > max_ - count_) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous) *previous = count_;
    count_ += n;
    wake_all();
    return TRUE;
  }

 private:
  LONG count_;
  const LONG max_;
};

// Wait-any: the lowest index that can be taken now.
DWORD take_any(std::shared_ptr<Waitable>* objs, DWORD n, WaitBlock& wb, DWORD tid) {
  for (DWORD i = 0; i < n; ++i) {
    Waitable* o = objs[i].get();
    if (o->external()) {
      // For an external object the attempt to take it is also the test. Busy moves on to the next
      // object of the loop; Failed ends the whole wait.
      switch (o->try_take()) {
        case Waitable::Take::Acquired: return WAIT_OBJECT_0 + i;
        case Waitable::Take::Abandoned: return WAIT_ABANDONED_0 + i;
        case Waitable::Take::Failed: return WAIT_FAILED;
        case Waitable::Take::Busy: continue;
      }
    }
    const uint64_t bit = uint64_t(1) << i;
    if (o->signalled(tid)) {
      // Taken by its state, so a pulse noted for the same index is used up with it.
      wb.pulsed &= ~bit;
      return o->consume(tid) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
    }
    // A pulse still counts although the event is reset by now. Clearing the bit makes it good for
    // one wait only.
    if (wb.pulsed & bit) {
      wb.pulsed &= ~bit;
      return WAIT_OBJECT_0 + i;
    }
  }
  return kNotYet;
}

// Wait-all: everything at once or nothing.
DWORD take_all(std::shared_ptr<Waitable>* objs, DWORD n, WaitBlock& wb, DWORD tid) {
  // A first look that takes nothing. One local object that is not ready ends the attempt here,
  // before an external one has been taken and would have to be given back.
  for (DWORD i = 0; i < n; ++i) {
    Waitable* o = objs[i].get();
    if (!o->external() && !o->signalled(tid) && !(wb.pulsed & (uint64_t(1) << i))) return kNotYet;
  }
  Waitable::Take taken[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < n; ++i) {
    taken[i] = objs[i]->external() ? objs[i]->try_take() : Waitable::Take::Acquired;
    if (taken[i] == Waitable::Take::Busy || taken[i] == Waitable::Take::Failed) {
      // Only the external objects before i were really taken, so only they are undone. If 0 and 1
      // are external and 1 is busy, 0 is given back, along with whether it came abandoned.
      for (DWORD j = 0; j < i; ++j)
        if (objs[j]->external()) objs[j]->give_back(taken[j] == Waitable::Take::Abandoned);
      return taken[i] == Waitable::Take::Failed ? WAIT_FAILED : kNotYet;
    }
  }
  int abandoned = -1;
  // Local objects are consumed only now that nothing can fail any more. sync_lock has been held
  // since the first look, so what was ready there still is.
  for (DWORD i = 0; i < n; ++i) {
    Waitable* o = objs[i].get();
    bool was_abandoned = taken[i] == Waitable::Take::Abandoned;
    if (!o->external()) {
      // When the object is not signalled, a pulse satisfied it and there is no state to consume.
      if (o->signalled(tid)) was_abandoned = o->consume(tid);
      wb.pulsed &= ~(uint64_t(1) << i);
    }
    // The lowest abandoned index is reported: with 2 and 5 abandoned the result is
    // WAIT_ABANDONED_0 + 2.
    if (was_abandoned && abandoned < 0) abandoned = int(i);
  }
  return abandoned >= 0 ? WAIT_ABANDONED_0 + DWORD(abandoned) : WAIT_OBJECT_0;
}

// The weak reference means that a name does not keep its object alive. A dead entry is erased when
// its name is looked up again.
struct NameTable {
  struct Entry {
    NamedKind kind;
    std::weak_ptr<KObject> object;
  };
  std::mutex lock;
  std::map<std::u16string, Entry> map;
};

NameTable& names() {
  static NameTable* t = new NameTable;
  return *t;
}

std::shared_ptr<Waitable> resolve_waitable(HANDLE h) {
  auto w = std::dynamic_pointer_cast<Waitable>(kernel_resolve_pseudo(h));
  if (!w) SetLastError(ERROR_INVALID_HANDLE);
  return w;
}

}  // namespace

// Takes one or all of the objects for the calling thread. n is at most MAXIMUM_WAIT_OBJECTS (64),
// so each index has its own bit in the block's pulse mask.
DWORD wait_for(std::shared_ptr<Waitable>* objs, DWORD n, bool all, DWORD ms) {
  bool external = false;
  for (DWORD i = 0; i < n; ++i) external = external || objs[i]->external();
  if (n == 1 && external) return objs[0]->wait_alone(ms);

  using clock = std::chrono::steady_clock;
  const DWORD tid = GetCurrentThreadId();
  // Used for finite waits only; the 0 put in for INFINITE is never compared.
  const auto deadline = clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  auto poll = std::chrono::milliseconds(1);
  WaitBlock wb;
  std::unique_lock<std::mutex> lk(sync_lock());
  // Registering and the first try happen under one hold of the lock, and the condition variable
  // lets go of it only when sleeping. No local set or release can therefore slip in between and be
  // missed.
  for (DWORD i = 0; i < n; ++i) objs[i]->add_waiter(&wb, int(i));
  struct Unregister {
    std::shared_ptr<Waitable>* objs;
    DWORD n;
    WaitBlock* wb;
    ~Unregister() {
      for (DWORD i = 0; i < n; ++i) objs[i]->remove_waiter(wb);
    }
  } unregister{objs, n, &wb};  // runs before `lk` unlocks

  for (;;) {
    DWORD r = all ? take_all(objs, n, wb, tid) : take_any(objs, n, wb, tid);
    if (r != kNotYet) return r;
    // Checked after a try, so a wait of 0 ms still takes an object that is free.
    if (ms == 0) return WAIT_TIMEOUT;
    const auto now = clock::now();
    if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    if (external) {
      // Another process's release wakes nobody here: look again soon.
      auto step = ms == INFINITE ? poll : std::min<clock::duration>(poll, deadline - now);
      // The pauses grow from 1 to 2, 4 and then 8 ms and are cut to the time left. A change to a
      // local object ends them early.
      wb.cv.wait_for(lk, step);
      poll = std::min(poll * 2, std::chrono::milliseconds(8));
    } else if (ms == INFINITE) {
      wb.cv.wait(lk);
    } else {
      // The result is not looked at: the loop tries once more first, so an object freed right at
      // the deadline is still taken.
      wb.cv.wait_until(lk, deadline);
    }
  }
}

// "Local\x" and "x" name the same object. The prefix must match in case, and other prefixes stay
// part of the name.
std::u16string object_name(const char16_t* name) {
  if (!name) return {};
  std::u16string n(name);
  static const std::u16string local = u"Local\\";
  if (n.compare(0, local.size(), local) == 0) n.erase(0, local.size());
  return n;
}

// Holds the table's lock from lookup to insertion, so two threads creating one name get one
// object. make runs under that lock and must not look up a name itself, as the mutex is not
// recursive.
std::shared_ptr<KObject> named_object(NamedKind kind, const char16_t* name, const NamedMaker& make) {
  const std::u16string n = object_name(name);
  if (n.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // n comes from a null-terminated string and cannot contain a null character, so the last one in
  // the key marks where the root ends.
  const std::u16string key = to_utf16(runtime_root()) + u'\0' + n;
  NameTable& t = names();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.map.find(key);
  if (it != t.map.end()) {
    if (auto o = it->second.object.lock()) {
      // All kinds share one set of names: asking for a mutex by the name of a live event fails.
      if (it->second.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // The object is returned as it stands; the initial state or counts of this call are not
      // applied.
      SetLastError(ERROR_ALREADY_EXISTS);
      return o;
    }
    t.map.erase(it);
  }
  bool existed = false;
  std::shared_ptr<KObject> o = make(n, existed);
  if (!o) return nullptr;
  t.map[key] = NameTable::Entry{kind, o};
  // existed is how the maker reports an object that was there before although this table did not
  // have it.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return o;
}

}  // namespace velk

using namespace velk;

namespace {

// Hands out a handle to `obj` keeping the last error the lookup set.
HANDLE insert_keeping_error(std::shared_ptr<KObject> obj) {
  if (!obj) return nullptr;
  // Inserting the handle may change the last error, which callers need to tell a found object
  // (ERROR_ALREADY_EXISTS) from a new one.
  DWORD err = GetLastError();
  HANDLE h = kernel_insert(std::move(obj));
  SetLastError(err);
  return h;
}

HANDLE create_object(NamedKind kind, LPCWSTR name, const std::function<std::shared_ptr<KObject>()>& make_local,
                     const NamedMaker& make_named) {
  return guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    // Without a name each call makes a separate object that never enters the table.
    if (!name || !*name) {
      std::shared_ptr<KObject> o = make_local();
      if (!o) return nullptr;
      SetLastError(ERROR_SUCCESS);
      return kernel_insert(std::move(o));
    }
    return insert_keeping_error(named_object(kind, name, make_named));
  });
}

HANDLE open_object(NamedKind kind, LPCWSTR name, const NamedMaker& make) {
  return guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    if (!name || !*name) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::shared_ptr<KObject> o = named_object(kind, name, make);
    if (!o) return nullptr;
    // Replaces the ERROR_ALREADY_EXISTS that named_object sets for an object it found, since for
    // opening that is plain success.
    SetLastError(ERROR_SUCCESS);
    return kernel_insert(std::move(o));
  });
}

// The maker for opening events and semaphores. It runs only when the table has no live object of
// that name, so these two kinds are found within this process only.
std::shared_ptr<KObject> not_found(const std::u16string&, bool&) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HANDLE create_event(LPCWSTR name, bool manual, bool initial) {
  auto make = [=]() -> std::shared_ptr<KObject> { return std::make_shared<EventObject>(manual, initial); };
  return create_object(NamedKind::Event, name, make, [&](const std::u16string&, bool&) { return make(); });
}

HANDLE create_mutex(LPCWSTR name, bool initial_owner) {
  auto make_local = [=]() -> std::shared_ptr<KObject> {
    auto m = std::make_shared<MutexObject>();
    if (initial_owner) {
      std::lock_guard<std::mutex> g(sync_lock());
      // Ownership at creation counts like a first wait, so the creator owes one ReleaseMutex for
      // it.
      m->consume(GetCurrentThreadId());
    }
    return m;
  };
  auto make_named = [=](const std::u16string& n, bool& existed) -> std::shared_ptr<KObject> {
    DWORD err = 0;
    auto m = attach_named_mutex(n, true, initial_owner, existed, err);
    if (!m) SetLastError(err);
    return m;
  };
  return create_object(NamedKind::Mutex, name, make_local, make_named);
}

HANDLE create_semaphore(LPCWSTR name, LONG initial, LONG maximum) {
  // Checked before the name lookup, so bad counts fail even if the named semaphore exists. An
  // initial count of 0 is allowed.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto make = [=]() -> std::shared_ptr<KObject> { return std::make_shared<SemaphoreObject>(initial, maximum); };
  return create_object(NamedKind::Semaphore, name, make, [&](const std::u16string&, bool&) { return make(); });
}

// The A entry points take UTF-8 names.
struct WideName {
  explicit WideName(LPCSTR s) : null(!s), text(s ? to_utf16(s) : std::u16string()) {}
  LPCWSTR get() const { return null ? nullptr : text.c_str(); }
  bool null;
  std::u16string text;
};

template <class T>
std::shared_ptr<T> object_of(HANDLE h) {
  auto o = kernel_get<T>(h);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}

}  // namespace

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return create_event(lpName, bManualReset != FALSE, bInitialState != FALSE);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  // The WideName temporary lives until the end of the full expression, which keeps the pointer
  // valid during the call. The other A functions rely on this too.
  return CreateEventW(sa, bManualReset, bInitialState, WideName(lpName).get());
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES, LPCWSTR lpName, DWORD dwFlags, DWORD) {
  return create_event(lpName, (dwFlags & CREATE_EVENT_MANUAL_RESET) != 0, (dwFlags & CREATE_EVENT_INITIAL_SET) != 0);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName) { return open_object(NamedKind::Event, lpName, not_found); }

HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR lpName) {
  return OpenEventW(access, inherit, WideName(lpName).get());
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
  auto e = object_of<EventObject>(hEvent);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> g(sync_lock());
  e->set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  auto e = object_of<EventObject>(hEvent);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> g(sync_lock());
  e->reset();
  return TRUE;
}

BOOL WINAPI PulseEvent(HANDLE hEvent) {
  auto e = object_of<EventObject>(hEvent);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> g(sync_lock());
  e->pulse();
  return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return create_mutex(lpName, bInitialOwner != FALSE);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR lpName) {
  return CreateMutexW(sa, bInitialOwner, WideName(lpName).get());
}

HANDLE WINAPI CreateMutexExW(LPSECURITY_ATTRIBUTES, LPCWSTR lpName, DWORD dwFlags, DWORD) {
  return create_mutex(lpName, (dwFlags & CREATE_MUTEX_INITIAL_OWNER) != 0);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  return open_object(NamedKind::Mutex, lpName, [](const std::u16string& n, bool& existed) -> std::shared_ptr<KObject> {
    DWORD err = 0;
    auto m = attach_named_mutex(n, false, false, existed, err);
    if (!m) SetLastError(err);
    return m;
  });
}

HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR lpName) {
  return OpenMutexW(access, inherit, WideName(lpName).get());
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  // Looked up as a Waitable, so any type that overrides release_mutex can answer. Events and
  // semaphores fall through to the base version and its ERROR_INVALID_HANDLE.
  auto m = object_of<Waitable>(hMutex);
  return m ? m->release_mutex() : FALSE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  return create_semaphore(lpName, lInitialCount, lMaximumCount);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  return CreateSemaphoreW(sa, lInitialCount, lMaximumCount, WideName(lpName).get());
}

HANDLE WINAPI CreateSemaphoreExW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName,
                                 DWORD, DWORD) {
  return create_semaphore(lpName, lInitialCount, lMaximumCount);
}

HANDLE WINAPI OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) {
  return open_object(NamedKind::Semaphore, lpName, not_found);
}

HANDLE WINAPI OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR lpName) {
  return OpenSemaphoreW(access, inherit, WideName(lpName).get());
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto s = object_of<SemaphoreObject>(hSemaphore);
  return s ? s->release(lReleaseCount, lpPreviousCount) : FALSE;
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                      BOOL) {
  return guarded<DWORD>(WAIT_FAILED, [&]() -> DWORD {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    // These references keep the objects alive during the wait, even if another thread closes the
    // handles.
    std::shared_ptr<Waitable> objs[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
      objs[i] = resolve_waitable(lpHandles[i]);
      if (!objs[i]) return WAIT_FAILED;
      if (bWaitAll) {
        for (DWORD j = 0; j < i; ++j) {
          // Compares objects rather than handles, so two handles to one object are refused as
          // well. Only wait-all has this rule; wait-any reports the lowest index that can be
          // taken.
          if (objs[j] == objs[i]) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
          }
        }
      }
    }
    return wait_for(objs, nCount, bWaitAll != FALSE, dwMilliseconds);
  });
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
  return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

DWORD WINAPI SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn, DWORD dwMilliseconds,
                                 BOOL bAlertable) {
  std::shared_ptr<KObject> target = kernel_lookup(hObjectToSignal);
  // Both handles are checked before anything is signalled, so a bad second one leaves the first
  // object untouched.
  if (!target || !resolve_waitable(hObjectToWaitOn)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  BOOL ok;
  // Whatever is neither an event nor a semaphore is tried as a mutex. Signalling and waiting are
  // two separate steps, and other threads can run between them.
  if (std::dynamic_pointer_cast<EventObject>(target)) ok = SetEvent(hObjectToSignal);
  else if (std::dynamic_pointer_cast<SemaphoreObject>(target)) ok = ReleaseSemaphore(hObjectToSignal, 1, nullptr);
  else ok = ReleaseMutex(hObjectToSignal);
  if (!ok) return WAIT_FAILED;
  return WaitForSingleObjectEx(hObjectToWaitOn, dwMilliseconds, bAlertable);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    // Taken as a plain number, INFINITE would end after about 49.7 days, hence the endless loop.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL) {
  Sleep(dwMilliseconds);
  return 0;
}
