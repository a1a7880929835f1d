// The buffer pool, output blocks and the small helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "buffer_pool.h"
#include "velk_debugout.h"

namespace {

using hlstsmuxer::BufferPool;
using hlstsmuxer::PooledBlock;

// A pool on a clock the test sets.
struct ClockedPool {
  // Counted in seconds. The pool's clock captures this, so a ClockedPool must stay where it was
  // built.
  int64_t now = 1000000;
  BufferPool pool{[this] { return now; }};
};

TEST(BufferPool, ReleasedBuffersAreReusedFirstFit) {
  ClockedPool c;
  uint8_t* a = nullptr;
  ASSERT_EQ(S_OK, c.pool.Acquire(188, &a));
  memset(a, 0x47, 188);  // the whole size is usable (ASan)
  c.pool.Release(a);
  uint8_t* b = nullptr;
  // With one free buffer of exactly this size, an equal address proves reuse.
  ASSERT_EQ(S_OK, c.pool.Acquire(188, &b));
  EXPECT_EQ(a, b) << "the same buffer comes back";
  c.pool.Release(b);

  uint8_t* big = nullptr;
  ASSERT_EQ(S_OK, c.pool.Acquire(1316, &big));
  EXPECT_NE(a, big) << "a 188-byte buffer is too small";
  memset(big, 0, 1316);
  EXPECT_EQ(1u, c.pool.FreeCount()) << "the 188-byte buffer stays free";
  c.pool.Release(big);
  uint8_t* small = nullptr;
  ASSERT_EQ(S_OK, c.pool.Acquire(100, &small));
  EXPECT_TRUE(small == a || small == big) << "any free buffer large enough";
  EXPECT_EQ(E_POINTER, c.pool.Acquire(1, nullptr));
}

TEST(BufferPool, BuffersUnusedForElevenSecondsAreFreedByALaterRelease) {
  ClockedPool c;
  uint8_t *old = nullptr, *fresh = nullptr, *trigger = nullptr;
  // All three are acquired before any release. Otherwise a later Acquire would be given the buffer
  // just released, and there would be fewer than three to age.
  c.pool.Acquire(188, &old);
  c.pool.Acquire(188, &fresh);
  c.pool.Acquire(188, &trigger);
  c.pool.Release(old);
  c.now += 7;
  c.pool.Release(fresh);
  c.now += 5;  // old: 12 s ago, fresh: 5 s ago; 12 s since the last sweep
  c.pool.Release(trigger);
  EXPECT_EQ(2u, c.pool.FreeCount()) << "the old buffer is gone, the fresh one and the trigger kept";
  EXPECT_EQ(0u, c.pool.InUseCount());

  // A foreign address changes nothing, and a clock going back sweeps at once.
  uint8_t foreign[4];
  // The pool never handed this address out, so it must join neither the free nor the used buffers.
  c.pool.Release(foreign);
  EXPECT_EQ(2u, c.pool.FreeCount());
  c.now += 100;  // both are now old, but the last sweep was 100 s ago
  c.now -= 200;  // wall clock set back
  // Releasing null adds no buffer and serves only to run the sweep. The clock now reads 88 s
  // before the first release, so both free buffers carry release times that lie ahead of it.
  c.pool.Release(nullptr);
  EXPECT_EQ(2u, c.pool.FreeCount()) << "releases in the future are kept";
  // The clock is now 212 s past the first release, which makes the two buffers 205 s and 200 s
  // old, well beyond the limit.
  c.now += 300;
  c.pool.Release(nullptr);
  EXPECT_EQ(0u, c.pool.FreeCount());
}

TEST(BufferPool, BlocksTakePoolBuffersUpToTheCapacityAndOwnLargerOnes) {
  ClockedPool c;
  {
    // The third argument is the size and the last the capacity. Size 0 fits in 1316, so the buffer
    // comes from the pool.
    PooledBlock small(1, 27000000, 0, &c.pool, 1316);
    ASSERT_NE(nullptr, small.buffer);
    EXPECT_EQ(&c.pool, small.pool);
    EXPECT_EQ(0, small.size);
    EXPECT_EQ(1316, small.capacity);
    EXPECT_EQ(1, small.kind);
    EXPECT_EQ(27000000u, small.time);
    memset(small.buffer, 0xFF, 1316);
    // 1500 exceeds the capacity of 1316, so the block allocates its own buffer and keeps a null
    // pool. That is why only one buffer counts as in use below.
    PooledBlock large(0, 0, 1500, &c.pool, 1316);
    ASSERT_NE(nullptr, large.buffer);
    EXPECT_EQ(nullptr, large.pool);
    memset(large.buffer, 0xFF, 1500);
    EXPECT_EQ(1u, c.pool.InUseCount());
  }
  EXPECT_EQ(0u, c.pool.InUseCount());
  EXPECT_EQ(1u, c.pool.FreeCount()) << "the pool buffer went back; the own one was freed (LSan)";
  // With no pool the block owns its buffer even though 10 bytes would fit the capacity.
  PooledBlock own(0, 0, 10, nullptr, 1316);
  EXPECT_NE(nullptr, own.buffer);
}

TEST(BufferPool, ThreadsAcquireAndReleaseTogether) {
  BufferPool pool;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The pool and the
    // counter are shared by reference and must outlive the join below.
    threads.emplace_back([&pool, &bad, t] {
      for (int i = 0; i < 2000; ++i) {
        uint8_t* b = nullptr;
        if (pool.Acquire(188, &b) != S_OK) {
          ++bad;
          continue;
        }
        // The first and last bytes are marked with the thread's number. If two threads held one
        // buffer, the read below could find the other's mark.
        b[0] = uint8_t(t);
        b[187] = uint8_t(t);
        if (b[0] != t) ++bad;  // nobody else holds it
        pool.Release(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_EQ(0u, pool.InUseCount());
  // Each thread holds one buffer at a time, so four are enough however the threads interleave.
  EXPECT_LE(pool.FreeCount(), 4u);
}

TEST(HlsHelpers, WriteBigEndian) {
  struct Case {
    uint64_t value;
    uint16_t bits;
    std::vector<uint8_t> bytes;
  };
  // The low bits are the ones written: 8 bits of 0xABCDEF12 give 0x12. Zero bits write nothing.
  const Case cases[] = {
      {258, 16, {0x01, 0x02}},
      {1, 64, {0, 0, 0, 0, 0, 0, 0, 1}},
      {0x123456, 24, {0x12, 0x34, 0x56}},
      {0xABCDEF12, 8, {0x12}},
      {0xABCD, 0, {}},
  };
  for (const Case& c : cases) {
    uint8_t out[10];
    // The 0xEE fill exposes a write past the end. Ten bytes leave room for that check even after
    // the eight of the 64-bit case.
    memset(out, 0xEE, sizeof out);
    hlstsmuxer::WriteBigEndian(out, c.value, c.bits);
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + c.bytes.size())) << c.value;
    EXPECT_EQ(0xEE, out[c.bytes.size()]) << "nothing written past bits / 8 bytes";
  }
}

TEST(HlsHelpers, ToUtf8) {
  // A non-null start value shows that a failed conversion sets the pointer to null.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_FALSE(hlstsmuxer::ToUtf8(u"", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(hlstsmuxer::ToUtf8(nullptr, &out));
  ASSERT_TRUE(hlstsmuxer::ToUtf8(u"Kan\u00e4l \u20ac", &out));
  EXPECT_STREQ("Kan\xc3\xa4l \xe2\x82\xac", out);
  // The converted string belongs to the caller, who frees it with delete[].
  delete[] out;
}

TEST(HlsHelpers, LocalFileTimeAndDebugLine) {
  uint64_t ft = 0;
  ASSERT_TRUE(hlstsmuxer::GetLocalFileTime(&ft));
  // File time counts 100 ns steps from 1601. Dividing by 10000000 gives seconds, and 11644473600 s
  // lie between 1601 and 1970. The local offset is still in the result, so it is compared with UTC
  // within a window.
  const int64_t seconds = int64_t(ft / 10000000) - 11644473600LL;  // since 1970
  EXPECT_LT(std::llabs(seconds - int64_t(time(nullptr))), 14 * 3600) << "local time within a day's offsets";

  VelkDebugOutputCapture(TRUE);
  VelkDebugOutputTake(nullptr, 0);
  // Output captured earlier is read and dropped, because the offsets below count from the first
  // character. The call without a buffer gives the length, and the extra element keeps the vector
  // from being empty.
  std::vector<WCHAR> drop(VelkDebugOutputTake(nullptr, 0) + 1);
  VelkDebugOutputTake(drop.data(), drop.size());
  hlstsmuxer::DebugLog(u"pid %d name %s", 0x1011, u"video");
  std::u16string longText(600, u'x');
  hlstsmuxer::DebugLog(u"%s", longText.c_str());
  std::vector<WCHAR> got(VelkDebugOutputTake(nullptr, 0) + 1);
  const size_t n = VelkDebugOutputTake(got.data(), got.size());
  // Capture ends before the checks, so an ASSERT that leaves the test early does not leave it
  // switched on.
  VelkDebugOutputCapture(FALSE);
  const std::u16string text(got.data(), n);
  // "yyyy/mm/dd hh:mm:ss.mmm " then the message.
  ASSERT_GT(text.size(), 24u);
  EXPECT_EQ(u'/', text[4]);
  EXPECT_EQ(u'.', text[19]);
  // The time stamp and its space take 24 characters and the message 19, with 0x1011 printed as
  // 4113. The second line therefore starts at 43.
  EXPECT_EQ(u"pid 4113 name video", text.substr(24, 19));
  const std::u16string second = text.substr(24 + 19);
  EXPECT_EQ(255u, second.size()) << "the long line is cut to 255 characters and the terminator";
  // The stamp counts towards the 255, so 231 of the 600 x's remain.
  EXPECT_EQ(std::u16string(255 - 24, u'x'), second.substr(24));
}

}  // namespace
