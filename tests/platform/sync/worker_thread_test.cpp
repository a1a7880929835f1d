// The worker thread: start, stop by event, a body that leaves by itself,
// stops from the body and from several threads, restart, and the kit locks.
#include <atomic>
#include <thread>
#include <vector>

#include "testing.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"
#include "windows.h"

namespace {

// Each test drives a CWorkerThread from its owner's side and reads events and counters to see what
// the body did. Start hands over a body, which parks in Sleep or WaitOn until a stop makes that
// call return false; the owner's Stop or Join then collects the thread. The waits are INFINITE, so
// a lost wake-up shows as a hang, not as a failed check.
TEST(WorkerThreadTest, StopWakesASleepingBodyAndJoins) {
  CWorkerThread worker;
  CAMEvent started(TRUE);
  std::atomic<int> loops{0};
  ASSERT_TRUE(worker.Start([&] {
    started.Set();
    while (worker.Sleep(INFINITE)) ++loops;
  }));
  ASSERT_TRUE(started.Wait(INFINITE));
  EXPECT_TRUE(worker.Joinable());
  worker.Stop();
  EXPECT_FALSE(worker.Joinable());
  EXPECT_EQ(worker.state(), CWorkerThread::kStopped);
  // Sleep returned false on the stop, so the loop's body did not run even once.
  EXPECT_EQ(loops.load(), 0);
  worker.Stop();  // again, and with no thread
}

TEST(WorkerThreadTest, WaitOnTakesWorkAndLeavesOnStop) {
  CWorkerThread worker;
  CAMEvent work;  // auto-reset
  CAMEvent done;
  std::atomic<int> served{0};
  ASSERT_TRUE(worker.Start([&] {
    while (worker.WaitOn(work, INFINITE)) {
      ++served;
      done.Set();
    }
  }));
  for (int i = 0; i < 5; ++i) {
    work.Set();
    // Waiting for the answer before the next Set matters: an auto-reset event holds one signal, so
    // two Sets in a row could be served as one.
    ASSERT_TRUE(done.Wait(INFINITE));
  }
  worker.Stop();
  EXPECT_EQ(served.load(), 5);
}

TEST(WorkerThreadTest, BodyThatReturnsIsJoinedAndCanRestart) {
  CWorkerThread worker;
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(worker.Start([&] { ++runs; }));
    // Start is refused until Join, even when the first body has already returned.
    EXPECT_FALSE(worker.Start([] {}));  // not joined yet
    worker.Join();
    EXPECT_EQ(worker.state(), CWorkerThread::kStopped);
  }
  EXPECT_EQ(runs.load(), 3);
}

TEST(WorkerThreadTest, BodyMayStopItselfAndOwnerStillJoins) {
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    EXPECT_TRUE(worker.IsCurrent());
    worker.Stop();  // only asks: a thread cannot join itself
    EXPECT_TRUE(worker.StopRequested());
    EXPECT_FALSE(worker.Sleep(INFINITE));
  }));
  EXPECT_FALSE(worker.IsCurrent());
  worker.Stop();
  EXPECT_FALSE(worker.Joinable());
}

TEST(WorkerThreadTest, ManyThreadsStoppingAtOnceAllReturn) {
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    while (worker.Sleep(INFINITE)) {
    }
  }));
  std::vector<std::thread> stoppers;
  for (int i = 0; i < 8; ++i) stoppers.emplace_back([&] { worker.Stop(); });
  for (auto& t : stoppers) t.join();
  EXPECT_FALSE(worker.Joinable());
}

TEST(WorkerThreadTest, DestructorStopsARunningBody) {
  std::atomic<bool> left{false};
  {
    CWorkerThread worker;
    ASSERT_TRUE(worker.Start([&] {
      while (worker.Sleep(INFINITE)) {
      }
      left = true;
    }));
  }
  EXPECT_TRUE(left.load());
}

TEST(WorkerThreadTest, AutoLockAndAutoUnlockNest) {
  CCritSec lock;
  long value = 0;
  CWorkerThread worker;
  CAMEvent go(TRUE);
  {
    // Held before Start, so the body cannot reach value until the lock is released below.
    CAutoLock hold(&lock);
    ASSERT_TRUE(worker.Start([&] {
      go.Wait(INFINITE);
      CAutoLock inner(&lock);
      ++value;
    }));
    go.Set();
    {
      CAutoUnlock release(&lock);  // lets the worker in
      // The body needs the lock to finish, so joining while still holding it would deadlock.
      worker.Join();
    }
    EXPECT_EQ(value, 1);
    CAutoLock again(&lock);  // re-entrant
    ++value;
  }
  EXPECT_EQ(value, 2);
}

}  // namespace
