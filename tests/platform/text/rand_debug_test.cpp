// The per-thread rand() generator and the debugger output sink.
#include "windows.h"
#include "velk_debugout.h"

// Standard headers after windows.h must still compile with its rand macros.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing.h"

TEST(Rand, FollowsTheOriginalGenerator) {
  static_assert(RAND_MAX == 32767);
  srand(1);
  // These three values are the known start of the sequence for seed 1. A change in the generator's
  // arithmetic or in how it stores the seed breaks them.
  EXPECT_EQ(rand(), 41);
  EXPECT_EQ(rand(), 18467);
  EXPECT_EQ(rand(), 6334);
  srand(1);
  // The qualified names must reach the same generator, so after reseeding std::rand gives the
  // first value again.
  EXPECT_EQ(std::rand(), 41);
  std::srand(12345);
  const int a = rand();
  srand(12345);
  EXPECT_EQ(rand(), a);
  for (int i = 0; i < 1000; ++i) {
    const int v = rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, RAND_MAX);
  }
  // The library's own random facilities are untouched.
  std::vector<int> v{1, 2, 3, 4, 5};
  std::mt19937 gen(7);
  // The shuffled order is not checked; sorting only confirms that the elements survived.
  std::shuffle(v.begin(), v.end(), gen);
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Rand, EachThreadHasItsOwnGenerator) {
  // Leaves this thread one draw into seed 99, so the end of the test can tell whether the other
  // threads moved it.
  srand(99);
  (void)rand();
  int first[2] = {0, 0};
  std::vector<int> seeded;
  std::thread t1([&] { first[0] = rand(); });
  std::thread t2([&] {
    srand(1);
    for (int i = 0; i < 3; ++i) seeded.push_back(rand());
  });
  t1.join();
  t2.join();
  // Starts after t2 has seeded and finished, so a seed leaking from that thread into new ones
  // would show here.
  std::thread t3([&] { first[1] = rand(); });
  t3.join();
  // A new thread starts as after srand(1), whatever other threads did.
  EXPECT_EQ(first[0], 41);
  EXPECT_EQ(first[1], 41);
  EXPECT_EQ(seeded, (std::vector<int>{41, 18467, 6334}));
  // This thread's sequence went on where it was.
  const int next = rand();
  // Replays the seed and the one draw, so the second value must equal the one taken after the
  // threads ran.
  srand(99);
  (void)rand();
  EXPECT_EQ(rand(), next);
}

namespace {

std::u16string take() {
  // Asking with no buffer returns the length and leaves the text in place for the call that copies
  // it.
  const size_t n = VelkDebugOutputTake(nullptr, 0);
  std::u16string s(n, u'\0');
  EXPECT_EQ(VelkDebugOutputTake(s.data(), n + 1), n);
  return s;
}

class DebugOutput : public velktest::RootTest {
 protected:
  // The variable chooses the sink, so a value inherited from the environment would change what
  // these tests see.
  void SetUp() override { unsetenv("VELK_DEBUG_OUTPUT"); }
  void TearDown() override {
    unsetenv("VELK_DEBUG_OUTPUT");
    VelkDebugOutputCapture(FALSE);
    VelkDebugOutputTake(nullptr, 0);
  }
};

}  // namespace

TEST_F(DebugOutput, SilentByDefaultAndCapturedOnRequest) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  OutputDebugStringW(u"not kept\n");
  // Only messages sent between this call and the one with FALSE are kept; the two null messages in
  // between add nothing.
  VelkDebugOutputCapture(TRUE);
  OutputDebugStringW(u"w\u00e9 ");
  OutputDebugStringA("n\xC3\xA9\n");
  OutputDebugStringW(nullptr);
  OutputDebugStringA(nullptr);
  VelkDebugOutputCapture(FALSE);
  OutputDebugStringW(u"after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::u16string want = u"w\u00e9 n\u00e9\n";
  EXPECT_EQ(VelkDebugOutputTake(nullptr, 0), want.size());
  char16_t small[4];
  // The return value is the full length although only three units and a terminator fit. The rest
  // is discarded, as the next call's 0 shows.
  EXPECT_EQ(VelkDebugOutputTake(small, 4), want.size());
  EXPECT_EQ(std::u16string(small), want.substr(0, 3));
  EXPECT_EQ(VelkDebugOutputTake(nullptr, 0), 0u);
  EXPECT_FALSE(IsDebuggerPresent());
  // Must simply return when no debugger is attached; otherwise the test process would stop here.
  DebugBreak();
}

TEST_F(DebugOutput, CaptureKeepsEveryThreadsMessages) {
  VelkDebugOutputCapture(TRUE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) OutputDebugStringW(u"0123456789");
    });
  for (auto& t : threads) t.join();
  const std::u16string got = take();
  // 4 threads times 100 messages of 10 units make 4000. The size is asserted first because the
  // loop slices the text in steps of 10.
  ASSERT_EQ(got.size(), 4000u);
  // Messages arrive whole.
  for (size_t i = 0; i < got.size(); i += 10) ASSERT_EQ(got.substr(i, 10), u"0123456789");
}

TEST_F(DebugOutput, StderrAndFileSinks) {
  setenv("VELK_DEBUG_OUTPUT", "stderr", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"line \u00e9");
  OutputDebugStringA("two\n");
  // A message without a newline gets one, while "two\n" is not given a second.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "line \xC3\xA9\ntwo\n");

  setenv("VELK_DEBUG_OUTPUT", "file:C:\\DebugLog\\dbg.txt", 1);
  // The sink is looked up again after the variable changes, and the drive path lands under the
  // test root as c/DebugLog.
  OutputDebugStringW(u"first\n");
  OutputDebugStringW(u"second");
  EXPECT_EQ(velktest::read_file(root_.path() + "/c/DebugLog/dbg.txt"), "first\nsecond\n");
}
