// The end callback and the watcher thread: what the callback may do to its
// own object, callbacks replaced while playing, and objects played on
// several threads while others are created and deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelkPlaybackAPI.h"
#include "probe.h"
#include "testing.h"

namespace {

std::string Fixture() {
  const std::string folder = velktest::bin_dir() + "/../playback_fixtures";
  mkdir(folder.c_str(), 0755);
  static const std::string path = velktest::have_tool("ffmpeg")
                                      ? velktest::FfmpegFixture(
                                            folder, "short_h264_aac", "mp4",
                                            "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                            "sine=frequency=1000:sample_rate=48000 -c:v libx264 -preset ultrafast "
                                            "-x264-params log-level=error -c:a aac -ac 2 -t 2 -f mp4")
                                      : std::string();
  return path;
}

// Waits for a count to reach a value, or gives up after a long bound.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(m_);
    ++n_;
    cv_.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::minutes(4), [&] { return n_ >= n; });
  }
  int Now() {
    std::lock_guard<std::mutex> lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

class PlaybackThreadsTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* m : {"velkasync", "vlqmp4dmx", "velkh264dec", "velkaacdec", "vlqaprcs", "velkvideoproc",
                          "velkvideo", "velkaudio"})
      ASSERT_TRUE(velktest::register_module(m)) << m;
    velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\nUnpaced=1\n");
    VelkPBInitialize();
    path_ = Fixture();
  }
  void TearDown() override { VelkPBUnInitialize(); }

  int32_t Create(VLQ_PB_HANDLE* h) {
    VLQ_PB_SOURCE_INFO source = {};
    source.dwVersion = 1;
    source.dwSourceType = VLQ_PB_SOURCE_FILE;
    for (size_t i = 0; i < path_.size() && i + 1 < VLQ_PB_MAX_PATH; ++i) source.wszFileName[i] = WCHAR(path_[i]);
    return VelkPBCreatePlaybackObject(h, &source, nullptr);
  }

  std::string path_;
};

struct Inside {
  VLQ_PB_HANDLE handle;
  std::atomic<int32_t> stop_code{1};
  std::atomic<int32_t> delete_code{1};
  Counter calls;
};

void WINAPI StopAndDeleteInside(uint32_t, void*, void* user) {
  Inside* in = static_cast<Inside*>(user);
  in->delete_code = VelkPBDeletePlaybackObject(in->handle);
  in->stop_code = VelkPBStopPlayback(in->handle);
  in->calls.Add();
}

// The callback stops its own object (the thread is joined later) but
// cannot delete it; a start after that plays to a second end.
TEST_F(PlaybackThreadsTest, CallbackStopsButCannotDeleteItsObject) {
  if (path_.empty()) GTEST_SKIP() << "no ffmpeg";
  Inside in;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(&in.handle));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBNotifyEvent(in.handle, StopAndDeleteInside, &in));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(in.handle));
  ASSERT_TRUE(in.calls.WaitFor(1));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, in.delete_code.load());
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, in.stop_code.load());
  // Stopped already: the pending join happens with the next start's stop.
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(in.handle));
  ASSERT_TRUE(in.calls.WaitFor(2));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(in.handle));
}

struct Tagged {
  Counter* counter;
  int tag;
  std::atomic<int>* mismatches;
};

void WINAPI CheckTag(uint32_t id, void* data, void* user) {
  Tagged* t = static_cast<Tagged*>(user);
  if (id != VLQ_PB_EVENT_PLAYBACK_COMPLETE || !data || *static_cast<int32_t*>(data) != 1) ++*t->mismatches;
  t->counter->Add();
}

void WINAPI CheckOtherTag(uint32_t id, void* data, void* user) {
  Tagged* t = static_cast<Tagged*>(user);
  if (t->tag != 2) ++*t->mismatches;
  CheckTag(id, data, user);
}

// Two objects play on two threads, their callbacks replaced while they
// play, while a third thread creates and deletes objects.
TEST_F(PlaybackThreadsTest, ObjectsOnThreadsWithCallbacksReplaced) {
  if (path_.empty()) GTEST_SKIP() << "no ffmpeg";
  std::atomic<int> mismatches{0};
  std::atomic<bool> players_done{false};
  auto player = [&](int rounds, std::atomic<int>* ended) {
    VelkPBInitialize();
    for (int r = 0; r < rounds; ++r) {
      VLQ_PB_HANDLE h = 0;
      if (Create(&h) != VLQ_PB_EC_SUCCESS) {
        ++mismatches;
        return;
      }
      Counter counter;
      Tagged one{&counter, 1, &mismatches}, two{&counter, 2, &mismatches};
      VelkPBNotifyEvent(h, CheckTag, &one);
      VelkPBStartPlayback(h);
      // Replace the pair while the watcher may be reading it.
      for (int i = 0; i < 50 && counter.Now() == 0; ++i) {
        VelkPBNotifyEvent(h, (i & 1) ? CheckTag : CheckOtherTag, (i & 1) ? &one : &two);
      }
      VelkPBNotifyEvent(h, CheckOtherTag, &two);
      if (counter.WaitFor(1)) ++*ended;
      VelkPBStopPlayback(h);
      if (VelkPBDeletePlaybackObject(h) != VLQ_PB_EC_SUCCESS) ++mismatches;
      if (counter.Now() != 1) ++mismatches;
    }
    VelkPBUnInitialize();
  };
  // One object held throughout keeps the modules and the libraries they
  // load at run time loaded while the threads race (ThreadSanitizer cannot
  // see the dynamic loader's own lock around new link maps).
  VLQ_PB_HANDLE warm = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(&warm));
  std::atomic<int> ended_a{0}, ended_b{0};
  std::thread a(player, 2, &ended_a), b(player, 2, &ended_b);
  std::thread churn([&] {
    VelkPBInitialize();
    while (!players_done) {
      VLQ_PB_HANDLE h = 0;
      if (Create(&h) == VLQ_PB_EC_SUCCESS) VelkPBDeletePlaybackObject(h);
    }
    VelkPBUnInitialize();
  });
  a.join();
  b.join();
  players_done = true;
  churn.join();
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(warm));
  EXPECT_EQ(2, ended_a.load());
  EXPECT_EQ(2, ended_b.load());
  EXPECT_EQ(0, mismatches.load());
}

}  // namespace
