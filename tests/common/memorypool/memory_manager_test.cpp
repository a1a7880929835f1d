// The buffer pool on a clock the test steers: first fit, reuse, ageing,
// the clock set back, foreign pointers.
#include <gtest/gtest.h>

#include "velk_memory_manager.h"

namespace {

int64_t g_now = 1000;
int64_t Clock() { return g_now; }

class Pool : public ::testing::Test {
 protected:
  Pool() { g_now = 1000; }
  BYTE* Get(size_t size) {
    BYTE* p = nullptr;
    EXPECT_EQ(S_OK, pool.GetFreeMemory(&p, size));
    return p;
  }
  MemoryManager pool{Clock};
};

TEST_F(Pool, ReleasedBlockIsHandedOutAgainFirstFit) {
  BYTE* big = Get(4096);
  big[4095] = 1;
  pool.Release(big);
  EXPECT_EQ(big, Get(100));  // any block that is large enough
  BYTE* other = Get(100);
  EXPECT_NE(big, other);
  pool.Release(other);
  EXPECT_NE(other, Get(200));  // too small for 200 bytes
  EXPECT_EQ(1u, pool.FreeCount());
  EXPECT_EQ(2u, pool.InUseCount());
}

TEST_F(Pool, IdleBlocksAgeOutAtAReleaseAfterTheSweepPeriod) {
  struct Case {
    int64_t idle;  // seconds between the release and the next one
    bool kept;
  } cases[] = {{10, true}, {11, false}, {30, false}};
  for (const Case& c : cases) {
    MemoryManager local(Clock);
    g_now = 1000;
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    ASSERT_EQ(S_OK, local.GetFreeMemory(&a, 64));
    ASSERT_EQ(S_OK, local.GetFreeMemory(&b, 64));
    local.Release(a);
    g_now += c.idle;
    local.Release(b);  // the sweep sees `a` idle for c.idle seconds
    EXPECT_EQ(c.kept ? 2u : 1u, local.FreeCount()) << c.idle;
  }
}

TEST_F(Pool, ClockSetBackSweepsAtOnceKeepingBlocksFromTheFuture) {
  BYTE* a = Get(64);
  BYTE* b = Get(64);
  g_now = 2000;
  pool.Release(a);  // sweeps (more than 10 s after construction): nothing idle
  g_now = 1500;
  pool.Release(b);  // earlier than the last sweep: sweeps again, `a` is in the future
  EXPECT_EQ(2u, pool.FreeCount());
  g_now = 1520;
  BYTE* c = Get(64);
  pool.Release(c);  // 20 s after the last sweep: frees what idled over 10 s
  EXPECT_EQ(1u, pool.FreeCount());
}

TEST_F(Pool, ForeignPointerChangesNothing) {
  BYTE* a = Get(32);
  BYTE outside[8];
  pool.Release(outside);
  pool.Release(nullptr);
  EXPECT_EQ(0u, pool.FreeCount());
  EXPECT_EQ(1u, pool.InUseCount());
  pool.Release(a);
  pool.Release(a);  // twice: the second finds it no longer in use
  EXPECT_EQ(1u, pool.FreeCount());
}

TEST(PoolLifetime, DestructionFreesBlocksNeverReleased) {
  // Leaks show under the address sanitizer.
  MemoryManager pool;
  BYTE* p = nullptr;
  ASSERT_EQ(S_OK, pool.GetFreeMemory(&p, 1 << 16));
  BYTE* q = nullptr;
  ASSERT_EQ(S_OK, pool.GetFreeMemory(&q, 10));
  pool.Release(q);
}

}  // namespace
