// Critical sections, SRW locks, condition variables and one-time
// initialisation, all on futexes inside the caller's structure: nothing is
// allocated, and a zero-filled structure is a valid unlocked one.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "errhandlingapi.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "winerror.h"

namespace {

// The kernel compares the word with `expected` and queues the thread as one step, so a change made
// just before the call returns at once instead of being missed. Signals can also end the sleep
// early.
long futex_wait(uint32_t* word, uint32_t expected, const timespec* timeout) {
  return syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futex_wake(uint32_t* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0); }

// FUTEX_WAIT takes a duration, not a clock time: 1500 ms becomes 1 s and 500000000 ns.
timespec relative(DWORD ms) {
  timespec ts;
  ts.tv_sec = time_t(ms / 1000);
  ts.tv_nsec = long(ms % 1000) * 1000000L;
  return ts;
}

// A plain lock word: 0 free, 1 held, 2 held with sleepers.
void word_lock(uint32_t* w) {
  uint32_t c = 0;
  if (__atomic_compare_exchange_n(w, &c, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  // A thread about to sleep first writes 2, which tells the holder to wake someone. Getting 0 back
  // means it took the lock; the word stays 2 because others may still sleep, at worst costing one
  // needless wake.
  if (c != 2) c = __atomic_exchange_n(w, 2u, __ATOMIC_ACQUIRE);
  while (c != 0) {
    futex_wait(w, 2, nullptr);
    c = __atomic_exchange_n(w, 2u, __ATOMIC_ACQUIRE);
  }
}

bool word_trylock(uint32_t* w) {
  uint32_t c = 0;
  return __atomic_compare_exchange_n(w, &c, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void word_unlock(uint32_t* w) {
  // An old value of 1 means no sleepers, so the subtraction alone frees the lock without a system
  // call. An old value of 2 leaves 1, still held, so the word must become 0 before the wake.
  if (__atomic_fetch_sub(w, 1u, __ATOMIC_RELEASE) != 1) {
    __atomic_store_n(w, 0u, __ATOMIC_RELEASE);
    futex_wake(w, 1);
  }
}

uint32_t* cs_word(LPCRITICAL_SECTION cs) { return reinterpret_cast<uint32_t*>(&cs->LockCount); }

HANDLE self_id() { return reinterpret_cast<HANDLE>(uintptr_t(GetCurrentThreadId())); }

// A relaxed load is enough: a thread stores only its own id here, so a value written meanwhile by
// another thread cannot compare equal.
bool cs_owned_by_caller(LPCRITICAL_SECTION cs) {
  return __atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == self_id();
}

void cs_take(LPCRITICAL_SECTION cs, LONG recursion) {
  __atomic_store_n(&cs->OwningThread, self_id(), __ATOMIC_RELAXED);
  cs->RecursionCount = recursion;
}

// Lets go of the section entirely; returns the recursion to restore.
LONG cs_release_all(LPCRITICAL_SECTION cs) {
  // Both fields are cleared while the lock is still held. After the unlock the next owner may
  // already have written its id, and a late clear would wipe it out.
  LONG recursion = cs->RecursionCount;
  cs->RecursionCount = 0;
  __atomic_store_n(&cs->OwningThread, HANDLE(nullptr), __ATOMIC_RELAXED);
  word_unlock(cs_word(cs));
  return recursion;
}

// SRW lock state, in the low 32 bits of the pointer-sized word.
constexpr uint32_t kWriter = 0x40000000u;
constexpr uint32_t kSleepers = 0x80000000u;
constexpr uint32_t kReaders = 0x3FFFFFFFu;

uint32_t* srw_word(PSRWLOCK l) { return reinterpret_cast<uint32_t*>(&l->Ptr); }

// Marks that someone sleeps on `w` (last seen as `s`) and sleeps, unless the
// state has moved on already.
void srw_sleep(uint32_t* w, uint32_t s) {
  // A failed exchange means the lock changed after `s` was read, perhaps to free, so the caller's
  // loop must read it again rather than sleep.
  if (!(s & kSleepers) &&
      !__atomic_compare_exchange_n(w, &s, s | kSleepers, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    return;
  futex_wait(w, s | kSleepers, nullptr);
}

uint32_t* cv_word(PCONDITION_VARIABLE cv) { return reinterpret_cast<uint32_t*>(&cv->Ptr); }

// Sleeps on the condition variable with the caller's lock released by
// `release` and taken back by `reacquire`.
template <class Release, class Reacquire>
BOOL cv_sleep(PCONDITION_VARIABLE cv, DWORD ms, Release release, Reacquire reacquire) {
  uint32_t* w = cv_word(cv);
  // The sequence is read while the caller still holds its lock. A wake between the release and the
  // sleep changes the word, so the futex wait returns at once; read after the release, that wake
  // would be lost.
  uint32_t seq = __atomic_load_n(w, __ATOMIC_ACQUIRE);
  release();
  timespec ts = relative(ms);
  long r = futex_wait(w, seq, ms == INFINITE ? nullptr : &ts);
  // Taking the lock back may make futex calls that overwrite errno.
  int err = errno;
  reacquire();
  if (r != 0 && err == ETIMEDOUT) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // Early and interrupted returns count as wake-ups too, so the caller must test its condition
  // again in a loop.
  return TRUE;
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) memset(lpCriticalSection, 0, sizeof *lpCriticalSection);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  if (!lpCriticalSection) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InitializeCriticalSection(lpCriticalSection);
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
}

BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount, DWORD) {
  return InitializeCriticalSectionAndSpinCount(lpCriticalSection, dwSpinCount);
}

DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  if (!lpCriticalSection) return 0;
  DWORD previous = DWORD(lpCriticalSection->SpinCount);
  lpCriticalSection->SpinCount = dwSpinCount;
  return previous;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return;
  if (cs_owned_by_caller(lpCriticalSection)) {
    ++lpCriticalSection->RecursionCount;
    return;
  }
  word_lock(cs_word(lpCriticalSection));
  cs_take(lpCriticalSection, 1);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return FALSE;
  if (cs_owned_by_caller(lpCriticalSection)) {
    ++lpCriticalSection->RecursionCount;
    return TRUE;
  }
  if (!word_trylock(cs_word(lpCriticalSection))) return FALSE;
  cs_take(lpCriticalSection, 1);
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Leaving a section the caller does not hold is ignored.
  if (!lpCriticalSection || !cs_owned_by_caller(lpCriticalSection)) return;
  // Two enters need two leaves: the first takes the count from 2 to 1 and keeps the lock, the
  // second reaches 0 and frees it.
  if (--lpCriticalSection->RecursionCount > 0) return;
  cs_release_all(lpCriticalSection);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) memset(lpCriticalSection, 0, sizeof *lpCriticalSection);
}

void WINAPI InitializeSRWLock(PSRWLOCK SRWLock) {
  if (SRWLock) SRWLock->Ptr = nullptr;
}

void WINAPI AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
  uint32_t* w = srw_word(SRWLock);
  for (;;) {
    uint32_t s = __atomic_load_n(w, __ATOMIC_RELAXED);
    // The sleepers bit alone still counts as free. Taking the lock keeps the bit, so this writer's
    // release wakes those threads. No owner is recorded: a thread that asks again while holding
    // the lock sleeps forever.
    if ((s & ~kSleepers) == 0) {
      if (__atomic_compare_exchange_n(w, &s, s | kWriter, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
      continue;
    }
    srw_sleep(w, s);
  }
}

void WINAPI AcquireSRWLockShared(PSRWLOCK SRWLock) {
  uint32_t* w = srw_word(SRWLock);
  for (;;) {
    uint32_t s = __atomic_load_n(w, __ATOMIC_RELAXED);
    // A writer inside keeps readers out; a sleeping one does not, so new readers can pass it.
    // Adding 1 leaves the sleepers bit alone: 0x80000002 becomes 0x80000003.
    if (!(s & kWriter)) {
      if (__atomic_compare_exchange_n(w, &s, s + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
      continue;
    }
    srw_sleep(w, s);
  }
}

BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK SRWLock) {
  uint32_t* w = srw_word(SRWLock);
  uint32_t s = __atomic_load_n(w, __ATOMIC_RELAXED);
  return (s & ~kSleepers) == 0 &&
         __atomic_compare_exchange_n(w, &s, s | kWriter, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK SRWLock) {
  uint32_t* w = srw_word(SRWLock);
  for (;;) {
    uint32_t s = __atomic_load_n(w, __ATOMIC_RELAXED);
    if (s & kWriter) return FALSE;
    if (__atomic_compare_exchange_n(w, &s, s + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return TRUE;
  }
}

void WINAPI ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
  uint32_t* w = srw_word(SRWLock);
  // The word does not say whether the sleepers are readers or writers, so all are woken. The bit
  // is cleared too; a thread that must sleep again sets it again.
  if (__atomic_exchange_n(w, 0u, __ATOMIC_RELEASE) & kSleepers) futex_wake(w, INT_MAX);
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK SRWLock) {
  uint32_t* w = srw_word(SRWLock);
  uint32_t s = __atomic_sub_fetch(w, 1u, __ATOMIC_RELEASE);
  // The last reader out wakes the sleepers, unless someone got in first
  // (they then wake them in turn).
  if ((s & kReaders) == 0 && (s & kSleepers) &&
      __atomic_compare_exchange_n(w, &s, 0u, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
    futex_wake(w, INT_MAX);
}

void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
  if (ConditionVariable) ConditionVariable->Ptr = nullptr;
}

BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE ConditionVariable, PCRITICAL_SECTION CriticalSection,
                                     DWORD dwMilliseconds) {
  if (!ConditionVariable || !CriticalSection || !cs_owned_by_caller(CriticalSection)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The section is let go at all levels at once, or the thread due to wake this one could not
  // enter. A caller that entered three times gets it back with a count of 3.
  LONG recursion = 0;
  return cv_sleep(
      ConditionVariable, dwMilliseconds, [&] { recursion = cs_release_all(CriticalSection); },
      [&] {
        word_lock(cs_word(CriticalSection));
        cs_take(CriticalSection, recursion);
      });
}

BOOL WINAPI SleepConditionVariableSRW(PCONDITION_VARIABLE ConditionVariable, PSRWLOCK SRWLock, DWORD dwMilliseconds,
                                      ULONG Flags) {
  if (!ConditionVariable || !SRWLock) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The flag must match how the caller holds the lock, because the release changes the word
  // differently for a reader and a writer.
  const bool shared = (Flags & CONDITION_VARIABLE_LOCKMODE_SHARED) != 0;
  return cv_sleep(
      ConditionVariable, dwMilliseconds,
      [&] { shared ? ReleaseSRWLockShared(SRWLock) : ReleaseSRWLockExclusive(SRWLock); },
      [&] { shared ? AcquireSRWLockShared(SRWLock) : AcquireSRWLockExclusive(SRWLock); });
}

void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
  if (!ConditionVariable) return;
  // The word changes before the wake, so a thread that has let go of its lock but is not yet
  // asleep sees the change and does not sleep.
  __atomic_add_fetch(cv_word(ConditionVariable), 1u, __ATOMIC_RELEASE);
  futex_wake(cv_word(ConditionVariable), 1);
}

void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
  if (!ConditionVariable) return;
  __atomic_add_fetch(cv_word(ConditionVariable), 1u, __ATOMIC_RELEASE);
  futex_wake(cv_word(ConditionVariable), INT_MAX);
}

// INIT_ONCE word: 0 not run, 1 running, else (context | 2) once done.
void WINAPI InitOnceInitialize(PINIT_ONCE InitOnce) {
  if (InitOnce) InitOnce->Ptr = nullptr;
}

BOOL WINAPI InitOnceExecuteOnce(PINIT_ONCE InitOnce, PINIT_ONCE_FN InitFn, PVOID Parameter, LPVOID* Context) {
  if (!InitOnce || !InitFn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t* state = reinterpret_cast<uintptr_t*>(&InitOnce->Ptr);
  uint32_t* low = reinterpret_cast<uint32_t*>(state);
  constexpr uintptr_t kRunning = 1, kDone = 2, kCtxMask = ~uintptr_t(3);
  for (;;) {
    // The acquire pairs with the release store below: a caller that sees the done bit also sees
    // what InitFn wrote.
    uintptr_t v = __atomic_load_n(state, __ATOMIC_ACQUIRE);
    if (v & kDone) {
      if (Context) *Context = reinterpret_cast<LPVOID>(v & kCtxMask);
      return TRUE;
    }
    if (v == 0) {
      if (!__atomic_compare_exchange_n(state, &v, kRunning, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) continue;
      PVOID ctx = nullptr;
      BOOL ok = InitFn(InitOnce, Parameter, &ctx);
      // The low two bits hold the state, so a context must be 4-byte aligned to come back whole:
      // 0x1000 is stored as 0x1002. A failure puts back 0, and one of the woken callers then runs
      // its own InitFn.
      uintptr_t done = ok ? ((reinterpret_cast<uintptr_t>(ctx) & kCtxMask) | kDone) : 0;
      __atomic_store_n(state, done, __ATOMIC_RELEASE);
      futex_wake(low, INT_MAX);
      if (ok && Context) *Context = reinterpret_cast<LPVOID>(done & kCtxMask);
      return ok;
    }
    // An InitFn that calls back in on the same INIT_ONCE ends up here and waits for itself
    // forever.
    futex_wait(low, uint32_t(kRunning), nullptr);
  }
}
