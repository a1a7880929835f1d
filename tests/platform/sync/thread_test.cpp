// Threads: handles, exit codes, suspended starts, ids, priorities and TLS.
#include <process.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "testing.h"
#include "windows.h"

namespace {

// Shared by a test and the thread it starts: the thread reports through id and ran, then waits
// until the test sets go. The thread keeps a plain pointer to it, so the Gate must outlive the
// thread.
struct Gate {
  // Manual-reset, so it stays open once set and may be set before the thread has even started.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> id{0};
  std::atomic<int> ran{0};
  ~Gate() { CloseHandle(go); }
};

// Reports its id and counts the run before it waits, so a test can tell "started" from "finished".
// It waits without a limit and returns only after go is set.
DWORD WINAPI wait_then_return_42(LPVOID p) {
  auto* g = static_cast<Gate*>(p);
  g->id = GetCurrentThreadId();
  ++g->ran;
  WaitForSingleObject(g->go, INFINITE);
  return 42;
}

// Ends the thread from inside the function; the 7 becomes its exit code without any return
// statement.
DWORD WINAPI exit_early(LPVOID) {
  ExitThread(7);
}

// Uses p only as a switch: non-null ends through _endthreadex with code 11, null returns 9 in the
// normal way.
unsigned __stdcall crt_thread(void* p) {
  if (p) _endthreadex(11);
  return 9;
}

TEST(ThreadTest, HandlesReportExitCodesAndStayValidAfterTheEnd) {
  Gate g;
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, wait_then_return_42, &g, 0, &tid);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // This cannot race with the end of the thread, because the gate is still shut.
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
  SetEvent(g.go);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // Read once the thread has ended, so its id has certainly been stored.
  EXPECT_EQ(tid, g.id.load());
  EXPECT_EQ(GetThreadId(t), tid);
  EXPECT_TRUE(CloseHandle(t));

  HANDLE e = CreateThread(nullptr, 64 * 1024, exit_early, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(e, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(e);

  // Runs both ways out of crt_thread; &g serves only as some non-null pointer.
  for (void* arg : {static_cast<void*>(nullptr), static_cast<void*>(&g)}) {
    unsigned id = 0;
    // A handle from _beginthreadex belongs to the caller and needs CloseHandle, unlike the one
    // from _beginthread in a later test.
    uintptr_t h = _beginthreadex(nullptr, 0, crt_thread, arg, 0, &id);
    ASSERT_NE(h, 0u);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(h), 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(reinterpret_cast<HANDLE>(h), &code));
    EXPECT_EQ(code, arg ? 11u : 9u);
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(h)));
  }

  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(ThreadTest, SuspendedThreadStartsOnTheLastResume) {
  Gate g;
  // With the gate open from the start, only the suspension can keep the thread from running, and
  // that is what ran == 0 checks.
  SetEvent(g.go);
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, wait_then_return_42, &g, CREATE_SUSPENDED, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  // These calls return the count before the change. CREATE_SUSPENDED made it 1, so this returns 1
  // and leaves 2.
  EXPECT_EQ(SuspendThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 20), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(g.ran.load(), 0);
  // Goes from 2 to 1, so the thread is still held; the next resume takes it to 0 and starts it.
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(WaitForSingleObject(t, 20), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(g.ran.load(), 0);
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g.ran.load(), 1);
  EXPECT_EQ(g.id.load(), tid);
  // The thread has ended, so there is no suspension left to count down.
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_EQ(SuspendThread(t), DWORD(-1));  // only a thread that has not started
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  CloseHandle(t);
}

TEST(ThreadTest, ClosingTheHandleLetsTheThreadRunOn) {
  Gate g;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto body = [](LPVOID p) -> DWORD {
    auto* events = static_cast<HANDLE*>(p);
    WaitForSingleObject(events[0], INFINITE);
    SetEvent(events[1]);
    return 0;
  };
  // The thread reads this array from the test's stack, so the test must not leave before `done`
  // has been set.
  HANDLE events[] = {g.go, done};
  HANDLE t = CreateThread(nullptr, 0, body, events, 0, nullptr);
  ASSERT_TRUE(CloseHandle(t));
  SetEvent(g.go);
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  CloseHandle(done);

  // _beginthread's handle closes itself.
  static std::atomic<int> crt_ran{0};
  // The lambda captures nothing, so that it converts to a function pointer; it can still reach
  // crt_ran because that is static.
  uintptr_t h = _beginthread([](void*) { ++crt_ran; }, 0, nullptr);
  EXPECT_NE(h, uintptr_t(-1));
  // Polls the counter because the handle closes itself when the thread ends and so cannot be
  // relied on for a wait.
  for (int i = 0; i < 5000 && crt_ran.load() == 0; ++i) Sleep(1);
  EXPECT_EQ(crt_ran.load(), 1);
}

TEST(ThreadTest, CurrentThreadHasAStableUniqueIdAndARealHandleOnDuplicate) {
  const DWORD main_id = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), main_id);
  EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));

  constexpr int kThreads = 4;
  // Each thread writes only its own element, and the test reads them after `ready` has reached
  // kThreads, so no lock is needed.
  HANDLE handles[kThreads] = {};
  DWORD ids[kThreads] = {};
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ids[i] = GetCurrentThreadId();
      // GetCurrentThread returns a pseudo handle that means whichever thread uses it. Duplicating
      // it gives a real handle that the test's thread can use for this one.
      EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handles[i], 0,
                                  FALSE, DUPLICATE_SAME_ACCESS));
      ++ready;
      WaitForSingleObject(release, INFINITE);
    });
  while (ready.load() < kThreads) Sleep(1);
  std::set<DWORD> distinct(ids, ids + kThreads);
  distinct.insert(main_id);
  EXPECT_EQ(distinct.size(), size_t(kThreads + 1));
  // All four threads are still blocked on `release`, so none of the handles may be signalled yet.
  EXPECT_EQ(WaitForMultipleObjects(kThreads, handles, FALSE, 0), DWORD(WAIT_TIMEOUT));
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(GetThreadId(handles[i]), ids[i]);
  SetEvent(release);
  for (auto& t : threads) t.join();
  // The duplicated handles stay valid after the join and now all report the end of their threads.
  EXPECT_EQ(WaitForMultipleObjects(kThreads, handles, TRUE, 5000), WAIT_OBJECT_0);
  for (HANDLE h : handles) CloseHandle(h);
  CloseHandle(release);
}

TEST(ThreadTest, PriorityIsKept) {
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  // A value that is not accepted must leave the earlier priority in place, as the check below
  // shows.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);

  Gate g;
  HANDLE t = CreateThread(nullptr, 0, wait_then_return_42, &g, CREATE_SUSPENDED, nullptr);
  // The priority can be set and read back while the thread is still suspended.
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_IDLE);
  SetEvent(g.go);
  ResumeThread(t);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(ThreadTest, TlsSlotsArePerThreadAndStartNull) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int here = 0, there = 0;
  // Null is also a legal stored value, so callers tell it from a failure by the last error. A
  // successful read must therefore clear the code set here.
  SetLastError(5);
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(TlsSetValue(slot, &here));
  std::thread([&] {
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_TRUE(TlsSetValue(slot, &there));
    EXPECT_EQ(TlsGetValue(slot), &there);
  }).join();
  // The other thread stored &there in the same slot, and this thread's value is unaffected.
  EXPECT_EQ(TlsGetValue(slot), &here);

  EXPECT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(TlsSetValue(slot, &here));
  DWORD again = TlsAlloc();
  ASSERT_EQ(again, slot);  // the lowest free slot
  // This thread stored &here under the same index before it was freed; a slot handed out again
  // must not bring the old value back.
  EXPECT_EQ(TlsGetValue(again), nullptr);
  EXPECT_TRUE(TlsFree(again));
  // The index is out of range, so null comes with an error code this time.
  EXPECT_EQ(TlsGetValue(100000), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
