// The output thread's pacing and delivery, on blocks put straight into the
// filter's queue of a running session (no inputs), against a manual clock:
// output delays, late and early blocks, resyncs, the late-batch count, a
// stop during a wait, an unconnected output, and how blocks become samples.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hls_graph_support.h"
#include "hls_ts_muxer.h"

using namespace hlsgraph;
using hlstsmuxer::BufferPool;
using hlstsmuxer::CHlsTsMuxer;
using hlstsmuxer::PooledBlock;

namespace {

constexpr int64_t kMs = 10000;          // 100 ns per millisecond
constexpr uint64_t kTicksPerMs = 27000;  // 27 MHz

class PacingTest : public HlsGraphTest {
 protected:
  // A running session on `clock`, its output collected (or unconnected).
  void Start(ClockChoice clock, const std::function<void(IHlsTsMuxer11*)>& configure = nullptr,
             bool connect = true) {
    GraphSetup s;
    s.clock = clock;
    s.connect_output = connect;
    s.configure = [configure](IHlsTsMuxer11* m) {
      ASSERT_HR(S_OK, m->SetFileOutput(2));
      if (configure) configure(m);
    };
    ASSERT_HR(S_OK, session_.Start(s));
    mux_ = session_.mux;
    ASSERT_TRUE(mux_->outputThread.ThreadHandle());
  }
  void TearDown() override {
    session_.Stop();
    EXPECT_EQ(0u, pool_.InUseCount()) << "blocks not released";
  }

  // A block of `packets` TS packets begun at `ms` of stream time, each
  // packet's byte 4 holding `mark`.
  PooledBlock* Block(int64_t ms, uint8_t mark, int packets = 7) {
    const int32_t size = packets * 188;
    auto* b = new PooledBlock(1, uint64_t(ms) * kTicksPerMs, size, &pool_, size);
    for (int i = 0; i < packets; ++i) {
      memset(b->buffer + i * 188, 0xFF, 188);
      b->buffer[i * 188] = 0x47;
      b->buffer[i * 188 + 4] = mark;
    }
    return b;
  }
  // Queues blocks as the packetiser does and wakes the output thread.
  void Push(std::initializer_list<PooledBlock*> blocks) {
    {
      CAutoLock q(&mux_->queueLock);
      for (PooledBlock* b : blocks) mux_->blockQueue.push_back(b);
    }
    SetEvent(mux_->outputDataEvent);
  }
  vt::ManualClock* clock() { return session_.graph->manual_clock(); }
  vt::CollectingSink* sink() { return session_.graph->sink(); }
  std::vector<uint8_t> Marks() {
    std::vector<uint8_t> marks;
    for (const auto& s : sink()->Samples()) marks.push_back(s.data.size() > 4 ? s.data[4] : 0);
    return marks;
  }
  bool WaitAdvise() {
    return vt::WaitUntil([&] { return clock()->PendingAdvises() == 1; }, 10000);
  }
  // The first block at stream time 0, delivered once the clock reaches the
  // default output delay.
  void DeliverFirst() {
    Push({Block(0, 1)});
    ASSERT_TRUE(WaitAdvise());
    clock()->Advance(200 * kMs);
    ASSERT_TRUE(sink()->WaitForSamples(1, 10000));
  }
  bool WaitIdle() {
    return vt::WaitUntil(
        [&] {
          CAutoLock q(&mux_->queueLock);
          return mux_->blockQueue.empty() && pool_.InUseCount() == 0;
        },
        10000);
  }

  BufferPool pool_;
  BareSession session_;
  CHlsTsMuxer* mux_ = nullptr;
};

// The first block waits for the output delay: 1.5 s in transcoding mode,
// 50 ms in latency mode 1, else 200 ms.
TEST_F(PacingTest, FirstBlockWaitsTheOutputDelay) {
  struct Case {
    bool transcoding;
    DWORD latency;
    int64_t delay;
  } cases[] = {{true, 0, 1500 * kMs}, {false, 1, 50 * kMs}, {false, 0, 200 * kMs}, {false, 2, 200 * kMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transcoding " << c.transcoding << " latency " << c.latency);
    Start(ClockChoice::kManual, [&](IHlsTsMuxer11* m) {
      ASSERT_HR(S_OK, m->SetTranscodingMode(c.transcoding ? VARIANT_TRUE : VARIANT_FALSE));
      ASSERT_HR(S_OK, m->SetLatencyMode(c.latency));
    });
    Push({Block(0, 1)});
    ASSERT_TRUE(WaitAdvise());
    clock()->Advance(c.delay - 1);
    EXPECT_EQ(1, clock()->PendingAdvises());
    EXPECT_EQ(0, sink()->SampleCount());
    clock()->Advance(1);
    EXPECT_TRUE(sink()->WaitForSamples(1, 10000));
    TearDown();
  }
}

// Blocks after the first, by where the clock stands against their target
// (base clock + their stream time from the first).
TEST_F(PacingTest, LateAndEarlyBlocks) {
  struct Case {
    const char* name;
    int64_t stream_ms;  // the block's stream time
    int64_t clock_ms;   // clock minus the block's target
    int blocks;         // in the batch, 1 ms apart
    bool delivered;
    bool resync;
  } cases[] = {
      {"on time within 1 ms", 40, -1, 1, true, false},
      {"late 0.5 s", 40, 500, 2, true, false},
      {"late 1.5 s: it and the rest of the batch dropped", 40, 1500, 2, false, true},
      {"2.5 s ahead of the last target: dropped", 2540, -2500, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(ClockChoice::kManual);
    DeliverFirst();
    REFERENCE_TIME now = 0;
    clock()->GetTime(&now);
    const int64_t target = now + c.stream_ms * kMs;  // the first went out on time: base clock is now
    if (target + c.clock_ms * kMs > now) clock()->SetTime(target + c.clock_ms * kMs);
    if (c.blocks == 1)
      Push({Block(c.stream_ms, 2)});
    else
      Push({Block(c.stream_ms, 2), Block(c.stream_ms + 1, 3)});
    ASSERT_TRUE(WaitIdle());
    std::vector<uint8_t> want{1};
    if (c.delivered)
      for (int k = 0; k < c.blocks; ++k) want.push_back(uint8_t(2 + k));
    ASSERT_TRUE(sink()->WaitForSamples(int(want.size()), 10000));
    EXPECT_EQ(want, Marks());
    EXPECT_EQ(c.resync, mux_->baseMediaTime == -1);
    if (c.resync) {
      // The next block sets a new base and waits the output delay again.
      Push({Block(c.stream_ms + 100, 4)});
      ASSERT_TRUE(WaitAdvise());
      EXPECT_EQ(1u, Marks().size());
      clock()->Advance(200 * kMs);
      ASSERT_TRUE(sink()->WaitForSamples(2, 10000));
      EXPECT_EQ(4, Marks().back());
    }
    TearDown();
  }
}

// A block over 1 s late resyncs: what waits in the queue meanwhile goes out
// at once, the late block and the rest of its batch are dropped.
TEST_F(PacingTest, LateResyncDeliversTheQueue) {
  Start(ClockChoice::kManual);
  Push({Block(0, 1), Block(40, 2), Block(41, 3)});
  ASSERT_TRUE(WaitAdvise());  // the first block waits for the output delay
  Push({Block(80, 4), Block(120, 5)});
  REFERENCE_TIME now = 0;
  clock()->GetTime(&now);
  clock()->SetTime(now + 200 * kMs + 40 * kMs + 1500 * kMs);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(sink()->WaitForSamples(3, 10000));
  EXPECT_EQ((std::vector<uint8_t>{1, 4, 5}), Marks());
  EXPECT_EQ(-1, mux_->baseMediaTime);
}

// 21 batches in a row, each with a block over 50 ms late, resync the
// output; 20 do not.
TEST_F(PacingTest, TwentyOneLateBatchesResync) {
  Start(ClockChoice::kManual);
  DeliverFirst();
  REFERENCE_TIME base = 0;
  clock()->GetTime(&base);
  for (int k = 1; k <= 21; ++k) {
    SCOPED_TRACE(k);
    clock()->SetTime(base + k * 40 * kMs + 100 * kMs);  // 100 ms late
    Push({Block(k * 40, uint8_t(k + 1))});
    ASSERT_TRUE(sink()->WaitForSamples(k + 1, 10000));
    if (k < 21) {
      EXPECT_TRUE(vt::WaitUntil([&] { return mux_->lateBatches == k; }, 10000)) << mux_->lateBatches;
      EXPECT_EQ(0, mux_->baseMediaTime);
    } else {
      EXPECT_TRUE(vt::WaitUntil([&] { return mux_->baseMediaTime == -1; }, 10000));
      EXPECT_EQ(0, mux_->lateBatches);
    }
  }
}

// A stop while the output thread waits for its block's time ends the wait
// at once; the block is dropped.
TEST_F(PacingTest, StopEndsAPacingWait) {
  Start(ClockChoice::kManual);
  Push({Block(0, 1), Block(40, 2)});
  ASSERT_TRUE(WaitAdvise());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    session_.graph->Stop();
    stopped = true;
  });
  const bool quick = vt::WaitUntil([&] { return stopped.load(); }, 5000);
  if (!quick) clock()->Advance(100000 * kMs);  // the way out for a wait that did not end
  stopper.join();
  EXPECT_TRUE(quick) << "Stop waited for the clock";
  EXPECT_EQ(0, sink()->SampleCount());
  EXPECT_FALSE(mux_->outputThread.ThreadHandle());
}

// With the output unconnected every block is released undelivered and the
// late-batch count stays 0.
TEST_F(PacingTest, UnconnectedOutputReleasesBlocks) {
  Start(ClockChoice::kManual, nullptr, false);
  mux_->lateBatches = 5;
  Push({Block(0, 1), Block(40, 2), Block(80, 3)});
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(vt::WaitUntil([&] { return mux_->lateBatches == 0; }, 10000));
  EXPECT_EQ(-1, mux_->baseMediaTime);
}

// Without a clock the blocks go out at once; a block becomes samples of
// whole packets at most the buffer size (1316 bytes), without times; an
// empty block gives nothing.
TEST_F(PacingTest, BlocksBecomeSamples) {
  Start(ClockChoice::kNone);
  Push({Block(0, 1, 1), Block(40, 2, 7), Block(80, 3, 14), Block(120, 4, 0), Block(160, 5, 3)});
  ASSERT_TRUE(sink()->WaitForSamples(5, 10000));
  ASSERT_TRUE(WaitIdle());
  const auto samples = sink()->Samples();
  std::vector<size_t> sizes;
  for (const auto& s : samples) {
    sizes.push_back(s.data.size());
    EXPECT_EQ(0u, s.flags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID));
  }
  EXPECT_EQ((std::vector<size_t>{188, 1316, 1316, 1316, 564}), sizes);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 3, 5}), Marks());
}

}  // namespace
