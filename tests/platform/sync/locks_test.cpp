// Critical sections, SRW locks, condition variables, one-time
// initialisation and the interlocked operations.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing.h"
#include "velk_give_way_lock.h"
#include "windows.h"

namespace {

// The way system code holds a critical section: a plain member.
class Counter {
 public:
  Counter() { InitializeCriticalSection(&cs_); }
  ~Counter() { DeleteCriticalSection(&cs_); }
  void add() {
    EnterCriticalSection(&cs_);
    EnterCriticalSection(&cs_);  // recursive
    // The yield between the read and the write invites other threads in, so a failing lock would
    // show up as lost counts.
    long v = value_;
    std::this_thread::yield();
    value_ = v + 1;
    LeaveCriticalSection(&cs_);
    LeaveCriticalSection(&cs_);
  }
  long value() const { return value_; }
  CRITICAL_SECTION cs_;

 private:
  long value_ = 0;
};

TEST(LocksTest, CriticalSectionExcludesOtherThreadsAndNests) {
  Counter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) c.add();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.value(), 8000);

  EnterCriticalSection(&c.cs_);
  EXPECT_TRUE(TryEnterCriticalSection(&c.cs_));
  std::thread([&] {
    EXPECT_FALSE(TryEnterCriticalSection(&c.cs_));
    LeaveCriticalSection(&c.cs_);  // not the owner: ignored
  }).join();
  // The count goes from two to one. Had the other thread's leave counted, the section would be
  // free now and the next try would succeed.
  LeaveCriticalSection(&c.cs_);
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&c.cs_)); }).join();  // still held once
  LeaveCriticalSection(&c.cs_);
  std::thread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&c.cs_));
    LeaveCriticalSection(&c.cs_);
  }).join();

  CRITICAL_SECTION spun;
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&spun, 4000));
  // Initialising again replaces the spin count of 4000 with 100, which is the old value the next
  // call returns.
  EXPECT_TRUE(InitializeCriticalSectionEx(&spun, 100, 0));
  EXPECT_EQ(SetCriticalSectionSpinCount(&spun, 10), DWORD(100));
  DeleteCriticalSection(&spun);
}

// Thread `tid` of this process sleeps in the kernel.
bool Sleeping(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in brackets may itself hold a ')', so the last one ends it. In "12 (a)b) S 1" it is
  // at index 7 and the state letter at 9.
  const size_t name_end = line.rfind(')');
  // A task that does not exist, such as 0 before the waiter sets tid, leaves the line empty and
  // gives false.
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// A loop that lets go of its lock and takes it back at once lets a thread
// asleep waiting for it have it first; with nobody waiting it takes it at
// once, and it nests.
TEST(LocksTest, GiveWayLockLetsAWaitingThreadInBeforeTheLoop) {
  CGiveWayLock lock;
  for (int round = 0; round < 20; ++round) {
    lock.LockAfterWaiters();
    std::atomic<bool> had{false};
    std::atomic<long> tid{0};
    std::thread waiter([&] {
      tid = syscall(SYS_gettid);
      lock.lock();
      had = true;
      lock.unlock();
    });
    while (lock.Waiters() == 0 || !Sleeping(tid)) std::this_thread::yield();
    // The waiter is counted and asleep by now, so it is a real contender when the lock comes free.
    lock.unlock();
    // Has to let the waiter in first, so had must be true when it returns, however quickly this
    // follows the unlock.
    lock.LockAfterWaiters();
    EXPECT_TRUE(had) << "round " << round;
    lock.lock();
    lock.unlock();
    lock.unlock();
    waiter.join();
  }
  EXPECT_EQ(lock.Waiters(), 0);
}

TEST(LocksTest, SrwLockSharesReadersAndExcludesWriters) {
  SRWLOCK lock = SRWLOCK_INIT;
  AcquireSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockShared(&lock);
  ReleaseSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  ReleaseSRWLockExclusive(&lock);

  long value = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads 1 and 3 write, 2 * 2000 = 4000 in all; threads 0 and 2 read twice around a yield
        // and would notice a writer that got in between.
        if (t % 2) {
          AcquireSRWLockExclusive(&lock);
          long v = value;
          std::this_thread::yield();
          value = v + 1;
          ReleaseSRWLockExclusive(&lock);
        } else {
          AcquireSRWLockShared(&lock);
          long a = value;
          std::this_thread::yield();
          if (value != a) torn = true;
          ReleaseSRWLockShared(&lock);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 4000);
  EXPECT_FALSE(torn.load());
}

TEST(LocksTest, ConditionVariablesHandOverWorkAndTimeOut) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
  std::deque<int> queue;
  long sum = 0;
  std::thread consumer([&] {
    EnterCriticalSection(&cs);
    // The consumer holds cs except while it sleeps. Testing the queue again after each wake covers
    // spurious wakes and a wake sent while nobody slept.
    for (int got = 0; got < 100;) {
      while (queue.empty()) SleepConditionVariableCS(&cv, &cs, INFINITE);
      sum += queue.front();
      queue.pop_front();
      ++got;
    }
    LeaveCriticalSection(&cs);
  });
  for (int i = 1; i <= 100; ++i) {
    EnterCriticalSection(&cs);
    queue.push_back(i);
    LeaveCriticalSection(&cs);
    WakeConditionVariable(&cv);
  }
  consumer.join();
  EXPECT_EQ(sum, 5050);

  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // Nobody wakes cv, so the sleep ends after 5 ms; it has to take the section back to the same
  // depth of two before it returns.
  EXPECT_FALSE(SleepConditionVariableCS(&cv, &cs, 5));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  // Still held twice by this thread.
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);

  SRWLOCK lock = SRWLOCK_INIT;
  bool ready = false;
  std::thread waker([&] {
    // The reader holds the lock from its test of ready until the sleep gives it up, so this change
    // cannot slip in between and its wake be lost.
    AcquireSRWLockExclusive(&lock);
    ready = true;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&cv);
  });
  AcquireSRWLockShared(&lock);
  while (!ready) SleepConditionVariableSRW(&cv, &lock, INFINITE, CONDITION_VARIABLE_LOCKMODE_SHARED);
  ReleaseSRWLockShared(&lock);
  waker.join();
}

TEST(LocksTest, InitOnceRunsOnceAndRetriesAfterFailure) {
  // Static, so that the lambda can use them without a capture and still convert to a plain
  // callback pointer.
  static std::atomic<int> calls{0};
  static std::atomic<bool> fail{true};
  auto init = [](PINIT_ONCE, PVOID param, PVOID* ctx) -> BOOL {
    ++calls;
    // The first call clears fail and reports failure, which leaves once undone; the next call
    // succeeds.
    if (fail.exchange(false)) return FALSE;
    std::this_thread::yield();
    *ctx = param;
    return TRUE;
  };
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  // The low two bits of an init-once context are reserved, so the address must be a multiple of
  // four.
  alignas(4) static int payload = 0;
  void* ctx = nullptr;
  EXPECT_FALSE(InitOnceExecuteOnce(&once, init, &payload, &ctx));
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      void* c = nullptr;
      if (InitOnceExecuteOnce(&once, init, &payload, &c) && c == &payload) ++right;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 6);
  // One failed run and one successful run; the six threads share the second.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(InitOnceExecuteOnce(nullptr, init, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(LocksTest, InterlockedOperationsReturnTheDocumentedValues) {
  LONG v = 5;
  // Increment and decrement return the new value, the exchanges the old one: v goes 5, 6, 5, 9,
  // 12.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedOr(&v, 6), 1);
  EXPECT_EQ(InterlockedAnd(&v, 3), 7);
  EXPECT_EQ(v, 3);

  ULONG refs = 0;  // reference counts are often unsigned
  EXPECT_EQ(InterlockedIncrement(&refs), 1u);
  // Starts beyond 32 bits, so a cut to 32 bits would show; the steps lead to 2^41 + 1, which the
  // last exchange replaces with 0.
  LONG64 big = 1LL << 40;
  EXPECT_EQ(InterlockedIncrement64(&big), (1LL << 40) + 1);
  EXPECT_EQ(InterlockedExchangeAdd64(&big, 1LL << 40), (1LL << 40) + 1);
  EXPECT_EQ(InterlockedCompareExchange64(&big, 0, (2LL << 40) + 1), (2LL << 40) + 1);
  EXPECT_EQ(big, 0);

  int a = 0, b = 0;
  PVOID p = &a;
  // p goes from &a to &b, stays there when compared with &a, and returns to &a when compared with
  // &b.
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);  // no match
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);
  MemoryBarrier();

  LONG shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&shared);
    });
  for (auto& t : threads) t.join();
  // 4 threads * 10000 increments; a plain ++ could lose some of them.
  EXPECT_EQ(shared, 40000);
}

}  // namespace
