// The system reference clock.
#include <chrono>
#include <thread>

#include "graph_fixture.h"

namespace dstest {
namespace {

// A kernel handle closed at the end of the scope.
struct Handle {
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE h;
};

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     clock.put_void()));
  }
  REFERENCE_TIME now() {
    REFERENCE_TIME t = 0;
    clock->GetTime(&t);
    return t;
  }
  Ref<IReferenceClock> clock;
};

constexpr REFERENCE_TIME kMs = 10000;

TEST_F(ClockTest, TimeFollowsTheMonotonicClockIn100nsUnits) {
  REFERENCE_TIME a = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  REFERENCE_TIME b = now();
  EXPECT_GT(a, 0);
  EXPECT_GE(b - a, 20 * kMs);
  EXPECT_LT(b - a, 1000 * kMs);
  EXPECT_HR(E_POINTER, clock->GetTime(nullptr));
}

TEST_F(ClockTest, AdviseTimeSetsTheEventOnceTheTimeIsReached) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  DWORD_PTR cookie = 0;
  // Never early, and not held back to some coarse tick: the best of a few
  // rounds well within a second (a loaded machine may wake the worker late;
  // how late is no property of the clock).
  REFERENCE_TIME best = -1;
  for (int round = 0; round < 5; ++round) {
    REFERENCE_TIME base = now();
    ASSERT_HR(S_OK, clock->AdviseTime(base, 5 * kMs, reinterpret_cast<HEVENT>(event.h), &cookie));
    EXPECT_NE(cookie, 0u);
    ASSERT_EQ(WaitForSingleObject(event.h, 2000), WAIT_OBJECT_0);
    REFERENCE_TIME late = now() - (base + 5 * kMs);
    EXPECT_GE(late, 0);
    if (best < 0 || late < best) best = late;
    // A one-shot advise is gone once it fired.
    EXPECT_HR(S_FALSE, clock->Unadvise(cookie));
  }
  EXPECT_LT(best, 500 * kMs);

  // A time already past fires at once.
  REFERENCE_TIME base = now();
  ASSERT_HR(S_OK, clock->AdviseTime(base - 10 * kMs, 0, reinterpret_cast<HEVENT>(event.h), &cookie));
  EXPECT_EQ(WaitForSingleObject(event.h, 1000), WAIT_OBJECT_0);

  EXPECT_HR(E_POINTER, clock->AdviseTime(base, kMs, reinterpret_cast<HEVENT>(event.h), nullptr));
  EXPECT_HR(E_INVALIDARG, clock->AdviseTime(base, kMs, 0, &cookie));
  EXPECT_HR(E_INVALIDARG, clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event.h), &cookie));
}

TEST_F(ClockTest, UnadviseBeforeTheTimeKeepsTheEventClear) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR cookie = 0;
  ASSERT_HR(S_OK, clock->AdviseTime(now(), 20 * kMs, reinterpret_cast<HEVENT>(event.h), &cookie));
  EXPECT_HR(S_OK, clock->Unadvise(cookie));
  EXPECT_EQ(WaitForSingleObject(event.h, 40), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(ClockTest, AdvisePeriodicReleasesEveryPeriodUntilUnadvised) {
  Handle sem(CreateSemaphoreW(nullptr, 0, 1000, nullptr));
  DWORD_PTR cookie = 0;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, clock->AdvisePeriodic(now() + 10 * kMs, 10 * kMs, reinterpret_cast<HSEMAPHORE>(sem.h), &cookie));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(WaitForSingleObject(sem.h, 1000), WAIT_OBJECT_0) << i;
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(39));
  EXPECT_HR(S_OK, clock->Unadvise(cookie));
  // Drain what was released before the Unadvise, then nothing more comes.
  while (WaitForSingleObject(sem.h, 0) == WAIT_OBJECT_0) {
  }
  EXPECT_EQ(WaitForSingleObject(sem.h, 40), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_HR(S_FALSE, clock->Unadvise(cookie));
  EXPECT_HR(E_INVALIDARG, clock->AdvisePeriodic(now(), 0, reinterpret_cast<HSEMAPHORE>(sem.h), &cookie));
}

TEST_F(ClockTest, ReleasingTheClockJoinsItsThread) {
  size_t before = thread_count();
  {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD_PTR cookie = 0;
    ASSERT_HR(S_OK, clock->AdviseTime(now(), 1000 * 10 * kMs, reinterpret_cast<HEVENT>(event.h), &cookie));
    EXPECT_EQ(thread_count(), before + 1);
    clock.reset();
  }
  EXPECT_TRUE(thread_count_reaches(before, 5000)) << thread_count() << " threads, " << before << " before";
}

}  // namespace
}  // namespace dstest
