// Events, mutexes, semaphores and the wait functions within one process.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing.h"
#include "windows.h"

namespace {

// Adds nothing to the base fixture: each test creates the objects it needs and closes them itself.
class SyncTest : public velktest::RootTest {};

// A handle closed at the end of the scope.
struct Handle {
  // Null when the create call failed, which the tests check through the conversion below.
  HANDLE h;
  // Takes ownership of x, so nobody else may close it. Raw copies, such as those in the arrays for
  // WaitForMultipleObjects, only borrow it.
  explicit Handle(HANDLE x) : h(x) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  // Lets a Handle go straight into the API calls and makes tests such as ASSERT_TRUE(b && c) check
  // for null.
  operator HANDLE() const { return h; }
};

// Waits (up to 5 s) until `done` holds.
template <class F>
bool eventually(F done) {
  // The condition is tried before each sleep, so one that already holds costs no delay. Sleep(1)
  // may take longer than 1 ms, so the real limit can exceed 5 s.
  for (int i = 0; i < 5000 && !done(); ++i) Sleep(1);
  // Asks once more after the loop, so `done` must stay true once it has been true, and any side
  // effect it has runs one extra time.
  return done();
}

TEST_F(SyncTest, EventsKeepOrDropTheirSignal) {
  Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle autoreset(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  ASSERT_TRUE(manual && autoreset);
  // A wait does not use up a manual-reset event, so the second one succeeds too; only ResetEvent
  // clears it.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));

  // The successful wait itself resets an auto-reset event, so the next one finds nothing.
  EXPECT_EQ(WaitForSingleObject(autoreset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoreset, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(autoreset));
  EXPECT_TRUE(SetEvent(autoreset));  // not counted
  EXPECT_EQ(WaitForSingleObject(autoreset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoreset, 0), DWORD(WAIT_TIMEOUT));

  // The two flags stand for the two TRUE arguments of CreateEventW, so this event must behave like
  // `manual` above.
  Handle ex(CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS));
  EXPECT_EQ(WaitForSingleObject(ex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ex, 0), WAIT_OBJECT_0);
}

TEST_F(SyncTest, AutoResetEventReleasesOneWaiterPerSet) {
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // The limit lets the thread end, and the join below return, even if a signal is lost.
      if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++woken;
    });
  for (int n = 1; n <= 3; ++n) {
    // The event stays set until some thread takes it, so it does not matter whether the threads
    // are waiting yet. Each signal must be seen to arrive before the next one is given, because
    // two sets with no wait between them count as one.
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(eventually([&] { return woken.load() >= n; }));
    Sleep(20);  // room for a second, wrong wake-up
    EXPECT_EQ(woken.load(), n);
  }
  for (auto& t : waiters) t.join();
}

TEST_F(SyncTest, PulseReleasesCurrentWaitersAndLeavesTheEventReset) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // With nobody waiting the pulse is lost, so the wait that follows has to time out.
  EXPECT_TRUE(PulseEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++released;
    });
  // The waiters may not be waiting yet: pulse until both have gone.
  ASSERT_TRUE(eventually([&] {
    // A pulse reaches only the threads waiting at that moment. The two may leave on different
    // pulses, so the count is checked after each one and pulsing goes on until it is 2.
    PulseEvent(e);
    return released.load() == 2;
  }));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
}

TEST_F(SyncTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  // TRUE makes this thread the owner from the start. That is the first hold; the two waits below
  // add the others.
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // held three times now

  std::thread([&] {
    // Ownership belongs to a thread, not to the process, so a new thread cannot get in while this
    // one holds the mutex.
    EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_TIMEOUT));
    // Cleared so that the code read below can only come from ReleaseMutex.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  }).join();

  // One release for each of the three holds; after the third there is no owner, and a fourth must
  // fail.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

  // Only another thread can show that the mutex is free, since its former owner could also take it
  // while still holding it.
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
  }).join();
}

TEST_F(SyncTest, MutexOfAnEndedThreadIsAbandoned) {
  // In-process and named (shared with other processes) mutexes alike.
  for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"velk-test-ended-owner"}) {
    SCOPED_TRACE(name ? "named" : "unnamed");
    Handle m(CreateMutexW(nullptr, FALSE, name));
    // This event is never set. It takes index 0 in the array below, so the result has to carry the
    // index of the mutex, 1.
    Handle idle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A thread the platform did not start counts as well.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();

    HANDLE both[] = {idle, m};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // The abandoned wait made us the owner; the news is given once.
    EXPECT_TRUE(ReleaseMutex(m));
    // The mutex was released properly this time, so the wait gives the plain result and not the
    // abandoned one.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));

    // Captures nothing, so it converts to the function pointer CreateThread needs; the mutex
    // handle comes in as the parameter. The exit code is the result of the second wait.
    auto hold = [](LPVOID p) -> DWORD {
      WaitForSingleObject(static_cast<HANDLE>(p), 0);
      return WaitForSingleObject(static_cast<HANDLE>(p), 0);  // held twice when the thread ends
    };
    Handle t(CreateThread(nullptr, 0, hold, m.h, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
    // With a timeout of 0 this works only if the mutex has already been given up when the thread's
    // handle becomes signalled. Both holds of the ended thread are gone: one wait takes the mutex
    // over and one release gives it back.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
  }
}

TEST_F(SyncTest, SemaphoreCountsUpToItsMaximum) {
  Handle s(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), DWORD(WAIT_TIMEOUT));

  LONG prev = -1;
  // The count goes from 0 to 1, and prev receives the value before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 0);
  // Set to a value no count can have, so that a failed release writing to it would show.
  prev = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 3, &prev));  // 1 + 3 > 3: nothing changes
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(prev, -1);
  // 1 + 2 reaches the maximum of 3 exactly, which is still allowed; one more is then refused.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // In turn: a start above the maximum, a negative start, and a maximum of 0.
  struct {
    LONG initial, maximum;
  } bad[] = {{4, 3}, {-1, 3}, {0, 0}};
  for (auto& c : bad) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(SyncTest, WaitAnyReturnsTheLowestSignalledIndex) {
  std::vector<HANDLE> events;
  // Manual-reset events, so the signals set below outlast the waits and add up from one check to
  // the next.
  for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetEvent(events[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  SetEvent(events[5]);
  SetEvent(events[2]);
  // Events 2, 5 and 63 are set now. The lowest index wins, although event 5 was set before event
  // 2.
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(4, events.data(), FALSE, 0), WAIT_OBJECT_0 + 2);
  // Covers only events 0 and 1, so the signals at higher indexes do not count.
  EXPECT_EQ(WaitForMultipleObjects(2, events.data(), FALSE, 0), DWORD(WAIT_TIMEOUT));

  // Released by another thread while waiting.
  std::thread setter([&] {
    Sleep(10);
    SetEvent(events[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, events.data(), FALSE, 5000), WAIT_OBJECT_0 + 1);
  setter.join();

  // One handle more than the limit of 64. Repeating events[0] is not what makes the call fail,
  // since waiting for any one object accepts repeats.
  std::vector<HANDLE> too_many(events);
  too_many.push_back(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(65, too_many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(0, events.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  for (HANDLE h : events) CloseHandle(h);
}

TEST_F(SyncTest, WaitAllTakesEverythingAtOnceOrNothing) {
  Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle autoreset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle sem(CreateSemaphoreW(nullptr, 1, 5, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  // The order matters only for the waits for one object; waiting for all of them returns
  // WAIT_OBJECT_0.
  HANDLE all[] = {manual, autoreset, sem, mutex};

  // Three of the four could be taken, but autoreset is not set, so the wait times out and must
  // leave the others as they were.
  EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 0), DWORD(WAIT_TIMEOUT));
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, &prev));
  EXPECT_EQ(prev, 1);  // the failed wait took nothing
  // Undoes the release above, bringing the count from 2 back to 1, so that the wait for all four
  // below empties the semaphore.
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);

  std::thread setter([&] {
    Sleep(10);
    SetEvent(autoreset);
  });
  EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  // The successful wait reset the event, took the last semaphore count and made this thread the
  // owner of the mutex. The next lines check each of these.
  EXPECT_EQ(WaitForSingleObject(autoreset, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));
  // Tried from another thread because this one owns the mutex and would simply get it again.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT)); }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));

  // A mutex held elsewhere keeps the others untaken.
  Handle held(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Holds the mutex between two signals: `held` tells the test that it is taken, `done` tells this
  // thread to let go.
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(held);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(mutex);
  });
  ASSERT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0);
  SetEvent(autoreset);
  HANDLE pair[] = {autoreset, mutex};
  // The event is set but the mutex is not free. If this wait used up the event, the next one would
  // time out, because nothing sets it again.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 20), DWORD(WAIT_TIMEOUT));
  SetEvent(done);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 5000), WAIT_OBJECT_0);
  owner.join();
  EXPECT_TRUE(ReleaseMutex(mutex));

  HANDLE twice[] = {manual, manual};
  // Waiting for all objects refuses the same handle twice; waiting for any one accepts it and
  // reports the first index.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(SyncTest, TimedWaitsRunOutAndBadHandlesFail) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 30), DWORD(WAIT_TIMEOUT));
  // The bound is 1 ms below the timeout, so rounding between the timer and this clock does not
  // fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  // TRUE makes the wait alertable; with no callback queued for this thread it times out like a
  // plain one.
  EXPECT_EQ(WaitForSingleObjectEx(e, 1, TRUE), DWORD(WAIT_TIMEOUT));

  // Created signalled, so a wait that still accepted the closed handle would succeed at once and
  // be noticed.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // A valid handle, but to a kind of object that cannot be waited on.
  Handle not_waitable(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  for (HANDLE bad : {HANDLE(nullptr), closed, INVALID_HANDLE_VALUE, not_waitable.h}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The good handle comes first and is merely not signalled, so the failure must come from
    // checking the whole array.
    HANDLE mixed[] = {e.h, bad};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseMutex(e));  // not a mutex
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SyncTest, NamesAreSharedWithinTheProcess) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, u"Local\\velk-test-event"));
  ASSERT_TRUE(a);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  Handle b(CreateEventA(nullptr, TRUE, FALSE, "velk-test-event"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  Handle c(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"velk-test-event"));
  ASSERT_TRUE(b && c);
  SetEvent(b);
  // The signal given through b is seen through a and c, as all three handles refer to one
  // manual-reset event.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);

  // One namespace for all kinds.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"velk-test-event"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // The name exists but belongs to an event, so the error is a wrong handle and not a missing
  // file.
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"velk-test-event"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  Handle s1(CreateSemaphoreW(nullptr, 1, 2, u"velk-test-sem"));
  Handle s2(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "velk-test-sem"));
  // Both handles share one count of 1. Taking it through s2 leaves nothing for s1.
  EXPECT_EQ(WaitForSingleObject(s2, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s1, 0), DWORD(WAIT_TIMEOUT));

  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"velk-test-none"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // A missing name is a bad argument, unlike a name that nobody has created.
  EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The name goes with the last handle.
  HANDLE gone = CreateEventW(nullptr, FALSE, FALSE, u"velk-test-gone");
  CloseHandle(gone);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"velk-test-gone"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(SyncTest, SignalObjectAndWaitHandsOver) {
  Handle ping(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle pong(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread peer([&] {
    if (WaitForSingleObject(ping, 5000) == WAIT_OBJECT_0) SetEvent(pong);
  });
  // Sets ping and then waits for pong. The peer sets pong only after it has seen ping, so the wait
  // can succeed only if the signal really went out.
  EXPECT_EQ(SignalObjectAndWait(ping, pong, 5000, FALSE), WAIT_OBJECT_0);
  peer.join();

  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  // Signalling a mutex means releasing it, which fails here before any waiting starts. The wait
  // for pong on its own would have given WAIT_TIMEOUT, since the call above used up its signal.
  EXPECT_EQ(SignalObjectAndWait(m, pong, 0, FALSE), WAIT_FAILED);  // not the owner
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
}

}  // namespace
