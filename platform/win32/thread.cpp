// Threads over pthreads, their handles, priorities and TLS slots.
//
// Every thread that touches the platform has a record (a thread_local) that
// holds its kernel object, the in-process mutexes it owns and its TLS
// values. The record's destructor runs as the thread ends: it abandons the
// mutexes and signals the thread's handle. Threads made by CreateThread are
// detached pthreads; their handle is how others wait for them.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "process.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "win32/sync_internal.h"
#include "winerror.h"

namespace velk {
namespace {

// What a thread handle refers to. It is shared by the handle and the thread's own record, so it
// can outlive either one.
class ThreadObject : public Waitable {
 public:
  bool signalled(DWORD) const override { return finished; }
  // Waiting takes nothing from a thread: once `finished` is set it is never cleared, so later
  // waits succeed as well.
  bool consume(DWORD) override { return false; }

  // Under sync_lock().
  DWORD tid = 0;
  // Set by ~ThreadRecord rather than when the body returns, so waiters wake only after the
  // thread's mutexes have been abandoned.
  bool finished = false;
  DWORD exit_code = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  // Nonzero only before the body starts. SuspendThread refuses to raise it from zero, so once it
  // reaches zero it stays there.
  DWORD suspend_count = 0;
  std::condition_variable cv;  // start-up: the id is known, the thread is resumed
};

constexpr DWORD kTlsSlots = 1088;

// `lock` serialises TlsAlloc and TlsFree. TlsGetValue and TlsSetValue read the atomics without
// taking it.
struct TlsTable {
  std::mutex lock;
  std::atomic<bool> used[kTlsSlots] = {};
  // Bumped on every alloc and free, so a slot starts out null in every
  // thread each time it is handed out.
  std::atomic<uint32_t> generation[kTlsSlots] = {};
};

// Allocated and never freed, so threads still running during process exit can keep using the
// table.
TlsTable& tls_table() {
  static TlsTable* t = new TlsTable;
  return *t;
}

thread_local DWORD t_tid = 0;

DWORD current_tid() {
  if (!t_tid) t_tid = DWORD(gettid());
  return t_tid;
}

struct ThreadRecord {
  std::shared_ptr<ThreadObject> self;
  std::vector<std::weak_ptr<Waitable>> owned;
  struct Slot {
    uint32_t generation;
    void* value;
  };
  std::vector<Slot> tls;
  HANDLE close_on_exit = nullptr;

  // Threads that did not come from start_thread, such as the main thread, get their object here
  // the first time it is asked for.
  std::shared_ptr<ThreadObject> object() {
    if (!self) {
      self = std::make_shared<ThreadObject>();
      self->tid = current_tid();
    }
    return self;
  }

  // Runs on the ending thread, whether its body returned or ExitThread was called. Mutexes are
  // abandoned and the handle signalled under one hold of the lock, so a woken waiter sees both
  // done.
  ~ThreadRecord() {
    {
      std::lock_guard<std::mutex> g(sync_lock());
      const DWORD tid = current_tid();
      // Abandoning a mutex drops its entry from `owned`: walk a copy.
      std::vector<std::weak_ptr<Waitable>> held;
      held.swap(owned);
      for (auto& w : held)
        if (auto m = w.lock()) m->abandon(tid);
      if (self) {
        // A thread that ended without recording a code reports 0, since STILL_ACTIVE would make it
        // look as if it were running.
        if (self->exit_code == STILL_ACTIVE) self->exit_code = 0;
        self->finished = true;
        self->wake_all();
      }
    }
    // Used by _beginthread, whose handle closes itself. This comes after the locked block, once
    // waiters have been woken.
    if (close_on_exit) CloseHandle(close_on_exit);
  }
};

ThreadRecord& record() {
  thread_local ThreadRecord r;
  return r;
}

std::shared_ptr<KObject> current_object() { return record().object(); }

// The variable exists for its initialiser, which installs the hook and the fork handler during
// static initialisation. The handler clears the cached id so that current_tid asks the kernel
// again.
const bool g_hooked = [] {
  current_thread_object = &current_object;
  // A forked child's only thread has an id of its own.
  pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });
  return true;
}();

// Returns null with ERROR_INVALID_HANDLE set when the handle is not a thread. The returned pointer
// keeps the object alive even if another thread closes the handle meanwhile.
std::shared_ptr<ThreadObject> thread_of(HANDLE h) {
  auto t = std::dynamic_pointer_cast<ThreadObject>(kernel_resolve_pseudo(h));
  if (!t) SetLastError(ERROR_INVALID_HANDLE);
  return t;
}

// Carries the start parameters to the new thread. thread_main owns and frees it once
// pthread_create succeeds; on failure start_thread deletes it.
struct StartInfo {
  std::shared_ptr<ThreadObject> object;
  std::function<DWORD()> body;
  HANDLE close_on_exit;
};

void* thread_main(void* arg) {
  std::unique_ptr<StartInfo> start(static_cast<StartInfo*>(arg));
  // Creating the record here registers its destructor for this thread, even if the body never
  // calls the platform. Without it the handle would not be signalled.
  ThreadRecord& r = record();
  r.self = start->object;
  r.close_on_exit = start->close_on_exit;
  ThreadObject& t = *start->object;
  {
    std::unique_lock<std::mutex> lk(sync_lock());
    // The id is published before the wait on `suspend_count`, because start_thread blocks until it
    // is nonzero. In the other order, creating a suspended thread would hang its creator.
    t.tid = current_tid();
    t.cv.notify_all();
    t.cv.wait(lk, [&] { return t.suspend_count == 0; });
  }
  // The body is moved out so that StartInfo is freed before it runs. `t` stays valid because the
  // record's `self` holds the object.
  std::function<DWORD()> body = std::move(start->body);
  start.reset();
  DWORD code = body();
  std::lock_guard<std::mutex> g(sync_lock());
  // Only stores the code. The record's destructor takes the same lock later, when this guard has
  // been released, and marks the thread finished.
  t.exit_code = code;
  return nullptr;
}

// Starts a detached thread and returns its handle, or null with ERROR_NOT_ENOUGH_MEMORY if
// pthread_create fails. With `close_on_exit` the handle belongs to the thread, which may have
// closed it by the time the caller looks at it.
HANDLE start_thread(std::function<DWORD()> body, SIZE_T stack, DWORD flags, DWORD* tid, bool close_on_exit) {
  auto obj = std::make_shared<ThreadObject>();
  obj->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE h = kernel_insert(obj);
  auto* start = new StartInfo{obj, std::move(body), close_on_exit ? h : nullptr};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack) {
    // Windows rounds the stack up to at least 1 MiB as well.
    size_t size = std::max<size_t>(stack, 1u << 20);
    // Rounds up to a multiple of 64 KiB: 1,100,000 becomes 1,114,112. A zero `stack` skips this
    // and keeps the pthread default.
    size = (size + 65535) & ~size_t(65535);
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t pt;
  int r = pthread_create(&pt, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete start;
    kernel_close(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::unique_lock<std::mutex> lk(sync_lock());
  // Waits so that GetThreadId and `*tid` have a real id as soon as the handle is returned.
  obj->cv.wait(lk, [&] { return obj->tid != 0; });
  if (tid) *tid = obj->tid;
  return h;
}

// The accepted values are not contiguous, so a range check would let invalid ones through.
bool valid_priority(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
  }
}

}  // namespace

// Records ownership for the calling thread, so it must run on the thread that acquired the mutex.
// The weak pointer does not keep the mutex alive.
void thread_owns(const std::shared_ptr<Waitable>& m) { record().owned.push_back(m); }

// Removes one matching entry from the calling thread's list, and does nothing if there is none.
void thread_disowns(const Waitable* m) {
  auto& owned = record().owned;
  for (auto it = owned.begin(); it != owned.end(); ++it) {
    if (auto p = it->lock(); p.get() == m) {
      owned.erase(it);
      return;
    }
  }
}

}  // namespace velk

using namespace velk;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return guarded<HANDLE>(nullptr, [&] {
    return start_thread([=] { return lpStartAddress(lpParameter); }, dwStackSize, dwCreationFlags, lpThreadId,
                        false);
  });
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto t = thread_of(hThread);
  if (!t) return DWORD(-1);
  std::lock_guard<std::mutex> g(sync_lock());
  DWORD previous = t->suspend_count;
  // Notifies only when the count drops to zero. A thread created suspended and suspended once more
  // has a count of 2 and needs two calls before it starts.
  if (previous > 0 && --t->suspend_count == 0) t->cv.notify_all();
  return previous;
}

DWORD WINAPI SuspendThread(HANDLE hThread) {
  auto t = thread_of(hThread);
  if (!t) return DWORD(-1);
  std::lock_guard<std::mutex> g(sync_lock());
  if (t->suspend_count == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);  // a running thread cannot be stopped from outside
    return DWORD(-1);
  }
  return t->suspend_count++;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto t = thread_of(hThread);
  if (!t) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(sync_lock());
  *lpExitCode = t->finished ? t->exit_code : DWORD(STILL_ACTIVE);
  return TRUE;
}

void WINAPI ExitThread(DWORD dwExitCode) {
  auto t = record().object();
  {
    std::lock_guard<std::mutex> g(sync_lock());
    t->exit_code = dwExitCode;
  }
  // Dropped by hand so that releasing the reference does not depend on pthread_exit unwinding this
  // frame.
  t.reset();
  pthread_exit(nullptr);
}

HANDLE WINAPI GetCurrentThread(void) { return VELK_PSEUDO_THREAD; }

DWORD WINAPI GetCurrentThreadId(void) { return current_tid(); }

DWORD WINAPI GetThreadId(HANDLE Thread) {
  auto t = thread_of(Thread);
  if (!t) return 0;
  std::lock_guard<std::mutex> g(sync_lock());
  return t->tid;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  auto t = thread_of(hThread);
  if (!t) return FALSE;
  // The background modes are accepted but leave the stored priority unchanged.
  if (nPriority == THREAD_MODE_BACKGROUND_BEGIN || nPriority == THREAD_MODE_BACKGROUND_END) return TRUE;
  if (!valid_priority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(sync_lock());
  t->priority = nPriority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  auto t = thread_of(hThread);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> g(sync_lock());
  return t->priority;
}

BOOL WINAPI SwitchToThread(void) {
  // sched_yield does not tell whether another thread ran, so the result is TRUE regardless.
  sched_yield();
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void) { return VELK_PSEUDO_PROCESS; }

DWORD WINAPI GetCurrentProcessId(void) { return DWORD(getpid()); }

DWORD WINAPI TlsAlloc(void) {
  TlsTable& t = tls_table();
  std::lock_guard<std::mutex> g(t.lock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!t.used[i].load()) {
      // Bumped before `used` is set, so a thread that sees the slot in use also sees its new
      // generation. Example: a value stored at generation 1 is stale after a free (2) and a new
      // alloc (3), and reads as null.
      t.generation[i].fetch_add(1);
      t.used[i].store(true);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
  TlsTable& t = tls_table();
  std::lock_guard<std::mutex> g(t.lock);
  if (dwTlsIndex >= kTlsSlots || !t.used[dwTlsIndex].load()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.used[dwTlsIndex].store(false);
  t.generation[dwTlsIndex].fetch_add(1);
  return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
  TlsTable& t = tls_table();
  if (dwTlsIndex >= kTlsSlots || !t.used[dwTlsIndex].load()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Lets the caller tell a stored null from a failure, as both return nullptr.
  SetLastError(ERROR_SUCCESS);
  auto& slots = record().tls;
  if (dwTlsIndex >= slots.size()) return nullptr;
  const auto& s = slots[dwTlsIndex];
  return s.generation == t.generation[dwTlsIndex].load() ? s.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  TlsTable& t = tls_table();
  if (dwTlsIndex >= kTlsSlots || !t.used[dwTlsIndex].load()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return guarded<BOOL>(FALSE, [&] {
    auto& slots = record().tls;
    // The per-thread table grows on the first store to a high index. Gaps get generation 0, which
    // an allocated slot does not have because TlsAlloc has already bumped it.
    if (dwTlsIndex >= slots.size()) slots.resize(dwTlsIndex + 1, ThreadRecord::Slot{0, nullptr});
    slots[dwTlsIndex] = ThreadRecord::Slot{t.generation[dwTlsIndex].load(), lpTlsValue};
    return TRUE;
  });
}

uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size, _beginthreadex_proc_type start_address, void* arglist,
                                 unsigned initflag, unsigned* thrdaddr) {
  // Failures are reported through errno with a result of 0; _beginthread returns -1 instead.
  if (!start_address) {
    errno = EINVAL;
    return 0;
  }
  DWORD tid = 0;
  HANDLE h = guarded<HANDLE>(nullptr, [&] {
    return start_thread([=] { return DWORD(start_address(arglist)); }, stack_size, initflag, &tid, false);
  });
  if (!h) {
    errno = EAGAIN;
    return 0;
  }
  if (thrdaddr) *thrdaddr = tid;
  return reinterpret_cast<uintptr_t>(h);
}

void __cdecl _endthreadex(unsigned retval) { ExitThread(retval); }

// The `true` passed to start_thread makes the thread close its own handle as it ends, so the
// caller must not close it or count on it staying valid.
uintptr_t __cdecl _beginthread(_beginthread_proc_type start_address, unsigned stack_size, void* arglist) {
  if (!start_address) {
    errno = EINVAL;
    return uintptr_t(-1);
  }
  HANDLE h = guarded<HANDLE>(nullptr, [&] {
    return start_thread(
        [=] {
          start_address(arglist);
          return DWORD(0);
        },
        stack_size, 0, nullptr, true);
  });
  if (!h) {
    errno = EAGAIN;
    return uintptr_t(-1);
  }
  return reinterpret_cast<uintptr_t>(h);
}

void __cdecl _endthread(void) { ExitThread(0); }
