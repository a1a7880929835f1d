// Managers created and released on eight threads at once; also run under
// ThreadSanitizer.
#include <atomic>
#include <thread>

#include "burning_fixture.h"

namespace bntest {
namespace {

// Each round tries to create a manager for one of three indexes; a thread that finds the index
// held counts a busy round and moves on. The owners array checks from outside that an index never
// has two managers, and the totals are compared after the join.
TEST_F(BurnTest, CreationAndReleaseRaceOnEightThreads) {
  write_list("[Recorder 0]\nMedia=DVD+R\n[Recorder 1]\nMedia=CD-RW\n[Recorder 2]\nMedia=DVD+RW\n");
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> owners[3] = {};
  std::atomic<int> made{0}, busy{0}, doubled{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      VelkBNInitialize();
      for (int i = 0; i < kRounds; ++i) {
        // Adding the thread's number starts neighbouring threads on different indexes.
        const uint32_t index = uint32_t((t + i) % 3);
        VLQ_BN_HANDLE h = nullptr;
        const int32_t code = VelkBNCreateRecorderManager(index, &h);
        if (code == VLQ_BN_EC_BUSY) {
          ++busy;
          continue;
        }
        if (code != VLQ_BN_EC_SUCCESS) {
          ++failed;
          continue;
        }
        ++made;
        if (++owners[index] != 1) ++doubled;
        int32_t percent = 0;
        if (VelkBNGetBurningProgress(h, &percent) != VLQ_BN_EC_NOT_IN_PROGRESS) ++failed;
        // The owner is dropped before the release. In the other order another thread could take
        // the freed index first and be counted as a double.
        --owners[index];
        if (VelkBNReleaseRecorderManager(h) != VLQ_BN_EC_SUCCESS) ++failed;
      }
      VelkBNUninitialize();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_GT(made.load(), 0);
  EXPECT_EQ(made.load() + busy.load() + failed.load(), kThreads * kRounds);
  EXPECT_EQ(doubled.load(), 0) << "two managers for one index";
  EXPECT_EQ(failed.load(), 0);
  for (uint32_t index = 0; index < 3; ++index) {
    Manager m(index);
    EXPECT_EQ(m.code(), VLQ_BN_EC_SUCCESS) << "every index is free at the end";
  }
}

}  // namespace
}  // namespace bntest
