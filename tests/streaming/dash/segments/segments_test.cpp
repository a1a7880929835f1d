// The segment manager driven as the update thread drives it, with made-up
// frames: where segments end, the times, offsets and durations the track
// writer gets, and the timeline window with the files it removes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "dash_segment_manager.h"
#include "http_test_server.h"
#include "testing.h"

using dash::CMpegDashSegmentManager;
using dash::DashFrame;
using dash::PictureKind;

namespace {

constexpr PictureKind I = dash::PICTURE_KIND_I;
constexpr PictureKind P = dash::PICTURE_KIND_P;
constexpr PictureKind B = dash::PICTURE_KIND_B;
constexpr PictureKind O = dash::PICTURE_KIND_OTHER;

int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

DashFrame* MakeFrame(uint32_t time, PictureKind kind, int size = 100) {
  auto* f = new DashFrame;
  f->pData = new unsigned char[size];
  f->nCapacity = f->nSize = size;
  f->nTime = time;
  f->eKind = kind;
  f->bSync = kind == I;
  return f;
}

// What the track writer saw of one written segment.
struct Sample {
  uint32_t decode;
  uint32_t duration;
  int offset;
  bool sync;
};
struct Written {
  uint32_t start;  // ReadyPresentationTime when written
  uint32_t bytes;
  std::vector<Sample> samples;
};

// Plays the publisher's update thread and the track writer around one
// manager: a due write records the ready frames and reports the segment
// written, unless the next write is set to fail.
class Driver {
 public:
  Driver(bool video, uint32_t segmentLength, unsigned window = 6, dash::CDashUploader* publisher = nullptr)
      : video_(video), manager_(window, publisher, 0) {
    manager_.SetSegmentLength(segmentLength);
    manager_.SetVideo(video);
  }

  void Push(uint32_t time, PictureKind kind, int size = 100) {
    DashFrame* f = MakeFrame(time, video_ ? kind : O, size);
    if (video_ ? manager_.VideoStep(f) : manager_.AudioStep(f)) Write();
  }
  void Flush() {
    std::vector<DashFrame*> none;
    if (manager_.FinalFlush(none)) Write();
  }
  void Write() {
    if (failNext_) {
      failNext_ = false;
      return;
    }
    Written w{manager_.ReadyPresentationTime(), manager_.GetReadyBytes(), {}};
    for (const DashFrame* f : manager_.GetReadyFrames())
      w.samples.push_back({f->nTime, f->nDuration, f->nCompositionOffset, f->bSync});
    written_.push_back(w);
    const std::string path = folder_ + "\\" + std::to_string(number_) + ".mp4";
    manager_.OnSegmentWritten(path.c_str(), number_++);
  }

  bool video_;
  CMpegDashSegmentManager manager_;
  std::vector<Written> written_;
  std::string folder_ = "C:\\live\\video0";
  int number_ = 0;
  bool failNext_ = false;
};

// A 25 fps stream in decode order, presentation times k × 40 from base:
// an I picture every gop frames, then P pictures each followed by the
// bframes B pictures shown before it.
struct Coded {
  uint32_t time;
  PictureKind kind;
};
std::vector<Coded> CodedStream(uint32_t base, int frames, int gop, int bframes) {
  std::vector<Coded> out;
  for (int start = 0; start < frames; start += gop) {
    const int end = std::min(start + gop, frames);
    out.push_back({base + 40u * start, I});
    for (int anchor = start + 1; anchor < end; anchor += bframes + 1) {
      const int p = std::min(anchor + bframes, end - 1);
      out.push_back({base + 40u * p, P});
      for (int b = anchor; b < p; ++b) out.push_back({base + 40u * b, B});
    }
  }
  return out;
}

// What every written video stream must hold: each segment opens on a sync
// sample, decode times rise by the durations without a gap, every picture is
// shown at its pushed time + 250 exactly once, and each segment's start plus
// its duration is the next segment's start.
void CheckVideoTimeline(const Driver& d, const std::vector<Coded>& pushed) {
  std::vector<uint32_t> shown;
  bool haveLast = false;
  uint32_t nextDecode = 0;
  for (size_t s = 0; s < d.written_.size(); ++s) {
    const Written& w = d.written_[s];
    ASSERT_FALSE(w.samples.empty());
    EXPECT_TRUE(w.samples.front().sync) << "segment " << s;
    uint32_t sum = 0;
    uint32_t earliest = w.samples.front().decode + w.samples.front().offset;
    for (const Sample& x : w.samples) {
      if (haveLast) {
        EXPECT_EQ(nextDecode, x.decode) << "segment " << s;
      }
      EXPECT_LT(x.duration, 1000u) << "segment " << s;
      nextDecode = x.decode + x.duration;
      haveLast = true;
      sum += x.duration;
      const uint32_t pt = x.decode + static_cast<uint32_t>(x.offset);
      if (Diff(pt, earliest) < 0) earliest = pt;
      shown.push_back(pt);
    }
    EXPECT_EQ(earliest, w.start) << "segment " << s;
    const auto& timeline = d.manager_.GetTimeline();
    // Every entry still listed matches what was written under its number.
    for (const dash::TimelineEntry* e : timeline) {
      if (e->nNumber != static_cast<int>(s)) continue;
      EXPECT_EQ(w.start, e->nStartTime);
      EXPECT_EQ(sum, e->nDuration);
    }
    if (s + 1 < d.written_.size()) {
      EXPECT_EQ(w.start + sum, d.written_[s + 1].start) << "segment " << s;
    }
  }
  std::vector<uint32_t> expected;
  for (const Coded& c : pushed) expected.push_back(c.time + 250);
  auto byClock = [](uint32_t a, uint32_t b) { return Diff(a, b) < 0; };
  std::sort(shown.begin(), shown.end(), byClock);
  std::sort(expected.begin(), expected.end(), byClock);
  EXPECT_EQ(expected, shown);
}

TEST(DashSegments, ReorderedPicturesGetAscendingDecodeTimesAndOffsets) {
  CMpegDashSegmentManager m(6, nullptr, 0);
  m.SetVideo(true);
  DashFrame* frames[] = {MakeFrame(0, I), MakeFrame(80, P), MakeFrame(40, B)};
  for (DashFrame* f : frames) m.AddFrame(f);
  m.CloseSegment(false);
  EXPECT_TRUE(m.IsUpdated());
  EXPECT_EQ(0u, frames[0]->nTime);
  EXPECT_EQ(40u, frames[1]->nTime);
  EXPECT_EQ(80u, frames[2]->nTime);
  EXPECT_EQ(250, frames[0]->nCompositionOffset);
  EXPECT_EQ(290, frames[1]->nCompositionOffset);
  EXPECT_EQ(210, frames[2]->nCompositionOffset);
  EXPECT_EQ(40u, frames[0]->nDuration);
  EXPECT_EQ(40u, frames[1]->nDuration);
  EXPECT_EQ(0u, frames[2]->nDuration);  // the next cut sets it
  // The open list is still the manager's; a final flush hands it over.
  std::vector<DashFrame*> none;
  EXPECT_TRUE(m.FinalFlush(none));
  EXPECT_EQ(300u, m.GetReadyBytes());
  EXPECT_EQ(250u, m.ReadyPresentationTime());
}

TEST(DashSegments, VideoCutsAtTheIPictureAndIsWrittenAtTheNextP) {
  Driver d(true, 2000);
  std::vector<Coded> pushed = CodedStream(0, 52, 25, 0);  // I every 1000 ms, P between, up to 2040
  for (size_t i = 0; i < pushed.size(); ++i) {
    d.Push(pushed[i].time, pushed[i].kind);
    if (pushed[i].time <= 2000) {
      EXPECT_TRUE(d.written_.empty()) << "at " << pushed[i].time;
    }
  }
  ASSERT_EQ(1u, d.written_.size());  // the I of 2000 arrived, then its P 2040
  const Written& w = d.written_[0];
  ASSERT_EQ(50u, w.samples.size());  // 0 .. 1960
  EXPECT_EQ(1960u, w.samples.back().decode);
  EXPECT_EQ(40u, w.samples.back().duration);
  EXPECT_EQ(250u, w.start);
  ASSERT_EQ(1u, d.manager_.GetTimeline().size());
  EXPECT_EQ(250u, d.manager_.GetTimeline()[0]->nStartTime);
  EXPECT_EQ(2000u, d.manager_.GetTimeline()[0]->nDuration);
}

// Streams with B pictures, at the start of the clock and across its wrap,
// with the last segment from the final flush.
TEST(DashSegments, ReorderedStreamsKeepAContinuousTimeline) {
  struct Case {
    const char* name;
    uint32_t base;
    int bframes;
  } cases[] = {
      {"no B", 0, 0},
      {"two B", 0, 2},
      {"three B across the wrap", 0xFFFFFFFFu - 5000, 3},
      {"one B from 40000", 40000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(true, 2000);
    std::vector<Coded> pushed = CodedStream(c.base, 14 * 25, 25, c.bframes);
    for (const Coded& x : pushed) d.Push(x.time, x.kind);
    d.Flush();
    ASSERT_EQ(7u, d.written_.size());
    EXPECT_EQ(c.base + 250, d.written_[0].start);
    CheckVideoTimeline(d, pushed);
    // The flushed last picture lasts one frame, like the others.
    EXPECT_EQ(40u, d.written_.back().samples.back().duration);
  }
}

TEST(DashSegments, AFailedWriteGoesOutWithTheNextSegment) {
  Driver d(true, 2000);
  std::vector<Coded> pushed = CodedStream(1000, 8 * 25, 25, 2);
  for (const Coded& x : pushed) {
    // Fail the first write: the frames of 1000..2960 stay ready.
    if (x.time == 3000 && x.kind == I) d.failNext_ = true;
    d.Push(x.time, x.kind);
  }
  d.Flush();
  ASSERT_EQ(3u, d.written_.size());
  EXPECT_EQ(100u, d.written_[0].samples.size());  // two segments in one file
  EXPECT_EQ(100u * 100u, d.written_[0].bytes);
  CheckVideoTimeline(d, pushed);
}

// Consecutive I pictures before the P: the waiting segment still ends where
// the next one is first shown.
TEST(DashSegments, IPicturesBeforeThePKeepTheCutPoint) {
  Driver d(true, 2000);
  std::vector<Coded> pushed;
  for (int k = 0; k < 150; ++k) pushed.push_back({40u * k, k % 25 == 0 || k % 25 == 1 ? I : P});
  for (const Coded& x : pushed) d.Push(x.time, x.kind);
  d.Flush();
  ASSERT_EQ(3u, d.written_.size());
  CheckVideoTimeline(d, pushed);
}

// Without P pictures nothing is written before the end; the cuts waiting
// for one still end each part where the next begins.
TEST(DashSegments, AnAllIntraStreamIsWrittenWholeAtTheEnd) {
  Driver d(true, 2000);
  std::vector<Coded> pushed = CodedStream(0, 5 * 25, 1, 0);
  for (const Coded& x : pushed) d.Push(x.time, x.kind);
  EXPECT_TRUE(d.written_.empty());
  d.Flush();
  ASSERT_EQ(1u, d.written_.size());
  ASSERT_EQ(pushed.size(), d.written_[0].samples.size());
  for (const Sample& x : d.written_[0].samples) EXPECT_EQ(40u, x.duration);
  CheckVideoTimeline(d, pushed);
}

TEST(DashSegments, AudioCutsAtTheFirstFrameASegmentLengthOn) {
  Driver d(false, 2000);
  uint32_t t = 250;
  std::vector<uint32_t> times;
  while (times.size() < 200) {
    times.push_back(t);
    d.Push(t, O);
    if (t - 250 < 2000) {
      EXPECT_TRUE(d.written_.empty());
    }
    t += 21;
  }
  d.Flush();
  ASSERT_EQ(3u, d.written_.size());
  // 250 + 96 × 21 = 2266 is the first frame 2000 ms on.
  ASSERT_EQ(96u, d.written_[0].samples.size());
  EXPECT_EQ(250u, d.written_[0].start);
  EXPECT_EQ(2266u, d.written_[1].start);
  size_t k = 0;
  for (size_t s = 0; s < d.written_.size(); ++s) {
    uint32_t sum = 0;
    for (const Sample& x : d.written_[s].samples) {
      EXPECT_EQ(times[k++], x.decode);
      EXPECT_EQ(21u, x.duration);
      sum += x.duration;
    }
    if (s + 1 < d.written_.size()) {
      EXPECT_EQ(d.written_[s].start + sum, d.written_[s + 1].start);
    }
  }
  EXPECT_EQ(times.size(), k);
}

// Untimed samples arrive as 0, and clocks step back: no duration may then
// become a near 2^32 value, in the samples or in the timeline.
TEST(DashSegments, EqualAndBackwardStampsNeverGiveHugeDurations) {
  struct Case {
    const char* name;
    bool video;
    std::vector<Coded> frames;
  } cases[] = {
      {"untimed audio", false, {{250, O}, {250, O}, {250, O}, {250, O}}},
      {"audio stepping back", false, {{1000, O}, {1021, O}, {1042, O}, {500, O}, {521, O}}},
      {"untimed video", true, {{0, I}, {0, P}, {0, P}, {0, I}, {0, P}, {0, P}}},
      {"video stepping back", true,
       {{5000, I}, {5040, P}, {5080, P}, {100, I}, {140, P}, {180, P}, {220, P}}},
      {"equal stamps in a segment", true, {{0, I}, {40, P}, {40, P}, {80, P}, {2000, I}, {2040, P}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(c.video, 2000);
    for (const Coded& x : c.frames) d.Push(x.time, x.kind);
    d.Flush();
    EXPECT_FALSE(d.written_.empty());
    size_t samples = 0;
    for (const Written& w : d.written_) {
      for (const Sample& x : w.samples) EXPECT_LT(x.duration, 10000u);
      samples += w.samples.size();
    }
    EXPECT_EQ(c.frames.size(), samples);
    for (const dash::TimelineEntry* e : d.manager_.GetTimeline()) EXPECT_LT(e->nDuration, 10000u);
  }
}

TEST(DashSegments, AStreamWithoutFramesWritesNothing) {
  Driver d(true, 2000);
  d.Flush();
  EXPECT_TRUE(d.written_.empty());
  EXPECT_TRUE(d.manager_.GetTimeline().empty());
  EXPECT_FALSE(d.manager_.IsUpdated());
  EXPECT_EQ(0u, d.manager_.ReadyPresentationTime());
}

// Segment files on disk: the window keeps the newest entries, three more
// files stay, older ones go; the end of the stream removes the rest.
class DashSegmentFiles : public velktest::RootTest {
 protected:
  std::string Local(int number) const { return root_.path() + "/c/live/video0/" + std::to_string(number) + ".mp4"; }
  // Pushes segment starts up to (not including) the given one.
  void Run(Driver& d, int segments) {
    std::filesystem::create_directories(root_.path() + "/c/live/video0");
    for (int n = pushed_; n < segments; ++n, ++pushed_) {
      velktest::write_file(Local(n), "segment");
      d.Push(static_cast<uint32_t>(n) * 2000, I);
      d.Push(static_cast<uint32_t>(n) * 2000 + 40, P);
    }
  }
  dash::CDashUploader publisher_;  // push mode off
  int pushed_ = 0;
};

TEST_F(DashSegmentFiles, WindowSlidesAndOldFilesAreDeleted) {
  {
    Driver d(true, 2000, 6, &publisher_);
    d.manager_.SetFolder("C:\\live\\video0");
    std::filesystem::create_directories(root_.path() + "/c/live/video0");
    velktest::write_file(root_.path() + "/c/live/video0/init.mp4", "init");
    d.manager_.SetInitSegmentPath("C:\\live\\video0\\init.mp4");
    // Segment n is written when segment n + 1 starts: 8 pushes write 7.
    Run(d, 8);
    auto numbers = [&] {
      std::vector<int> out;
      for (const dash::TimelineEntry* e : d.manager_.GetTimeline()) out.push_back(e->nNumber);
      return out;
    };
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), numbers());
    EXPECT_TRUE(velktest::file_exists(Local(0)));
    Run(d, 11);  // segments 0..9 written
    EXPECT_EQ((std::vector<int>{4, 5, 6, 7, 8, 9}), numbers());
    EXPECT_FALSE(velktest::file_exists(Local(0)));
    for (int n = 1; n <= 10; ++n) EXPECT_TRUE(velktest::file_exists(Local(n))) << n;
    const auto& t = d.manager_.GetTimeline();
    for (size_t i = 0; i + 1 < t.size(); ++i) EXPECT_EQ(t[i]->nStartTime + t[i]->nDuration, t[i + 1]->nStartTime);
  }
  // The manager's end took the listed and expired files, the init segment
  // and the folder; segment 10 was never written, so it is not the
  // manager's and the folder stays with it.
  for (int n = 1; n <= 9; ++n) EXPECT_FALSE(velktest::file_exists(Local(n))) << n;
  EXPECT_FALSE(velktest::file_exists(root_.path() + "/c/live/video0/init.mp4"));
  EXPECT_TRUE(velktest::file_exists(Local(10)));
}

TEST_F(DashSegmentFiles, WindowZeroKeepsEverySegment) {
  {
    Driver d(true, 2000, 0, &publisher_);
    d.manager_.SetFolder("C:\\live\\video0");
    Run(d, 12);
    ASSERT_EQ(11u, d.manager_.GetTimeline().size());
    for (int n = 0; n <= 11; ++n) EXPECT_TRUE(velktest::file_exists(Local(n))) << n;
    std::filesystem::remove(Local(11));  // not the manager's
  }
  for (int n = 0; n <= 11; ++n) EXPECT_FALSE(velktest::file_exists(Local(n))) << n;
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/c/live/video0"));
}

}  // namespace

namespace {

// In push mode every written segment is handed to the publisher for upload;
// a file that leaves the disk is deleted on the server too, nothing earlier.
TEST_F(DashSegmentFiles, PushModeDeletesOnTheServerWhatLeavesTheDisk) {
  curlwebtest::CannedServer server(curlwebtest::Response(204));
  publisher_.SetStreamName("index");
  publisher_.SetPushMode(true);
  publisher_.SetPushServer(server.url("/live").c_str(), nullptr, nullptr);
  {
    Driver d(true, 2000, 6, &publisher_);
    d.manager_.SetFolder("C:\\live\\video0");
    Run(d, 10);  // segments 0..8 written
    EXPECT_TRUE(server.requests().empty());
    Run(d, 11);  // segment 9: segment 0 is four behind the window
    EXPECT_FALSE(velktest::file_exists(Local(0)));
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].rfind("DELETE /live/video0/0.mp4 ", 0)) << requests[0];
  }
  // The end of the stream deletes local files only.
  EXPECT_EQ(1u, server.requests().size());
}

}  // namespace
