// A live source whose audio (or video) stops for five minutes of stream
// time while the other stream goes on: every call returns, the stop comes
// back, and the file holds every pushed picture and the audio of both live
// stretches at their times. Video and audio are pushed from two threads
// that keep to one stream time, faster than real time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "container_check.h"

namespace recgraphs {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kSecond = 10000000;  // 100 ns units
constexpr int64_t kLostFrom = 2 * kSecond, kLostUntil = 302 * kSecond, kEnd = 304 * kSecond;
// A thread starts a sample at most this far ahead of the other stream.
constexpr int64_t kLead = kSecond / 5;
// So long without a call returning counts as a hang.
constexpr auto kWatchdog = std::chrono::seconds(60);

enum Lost { kAudioLost, kVideoLost };

struct LossCase {
  const char* name;
  const char* container;  // a case of kCases
  Lost lost;
};

const LossCase kLossCases[] = {
    {"Mpeg2PsAudioLost", "Mpeg2Ps", kAudioLost}, {"Mpeg2PsVideoLost", "Mpeg2Ps", kVideoLost},
    {"Mp4AudioLost", "Mp4H264", kAudioLost},     {"Mp4VideoLost", "Mp4H264", kVideoLost},
    {"TsAudioLost", "TsH264", kAudioLost},       {"TsVideoLost", "TsH264", kVideoLost},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

bool Live(int64_t t) { return t < kLostFrom || t >= kLostUntil; }

// One stream's samples: time stamps in push order.
struct Stream {
  DWORD type;
  std::vector<int64_t> times;
  size_t next = 0;  // the sample being pushed or to push next
  int64_t NextTime() const { return next < times.size() ? times[next] : INT64_MAX; }
};

// Two pushing threads on one stream time, each call timed, and a watchdog
// on their progress.
class LivePusher {
 public:
  LivePusher(const rectest::Api& api, VLQ_REC_HANDLE h, const MediaFormat& f, Stream video, Stream audio)
      : api_(api), h_(h), format_(f) {
    streams_[0] = std::move(video);
    streams_[1] = std::move(audio);
    // A cycle of pictures, so that making them costs little.
    pictures_.resize(50);
    for (size_t i = 0; i < pictures_.size(); ++i) velkrecdemo::FillPattern(f, int(i), pictures_[i]);
  }

  // Pushes everything; false when the watchdog found no progress. Then
  // the pushers are told to stop and `abandon` runs (it stops the
  // recording) before they are joined.
  bool Run(const std::function<void()>& abandon) {
    std::thread video([this] { Push(0); }), audio([this] { Push(1); });
    bool hung = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      while (running_ > 0) {
        const int64_t seen = calls_;
        if (!changed_.wait_for(hold, kWatchdog, [&] { return running_ == 0 || calls_ != seen; })) {
          hung = true;
          quit_ = true;
          changed_.notify_all();
          break;
        }
      }
    }
    if (hung) {
      Report("no call returned for a minute");
      abandon();
    }
    video.join();
    audio.join();
    return !hung;
  }

  // Where the threads are, for a failure message.
  void Report(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    std::fprintf(stderr, "%s: video at %.3f s, audio at %.3f s (%lld calls)\n", what.c_str(),
                 double(streams_[0].NextTime()) / kSecond, double(streams_[1].NextTime()) / kSecond,
                 (long long)calls_);
  }

  double LongestCall() const { return longest_; }
  const std::string& LongestWhat() const { return longestWhat_; }
  LONG FirstFailure() const { return failure_; }

 private:
  void Push(int k) {
    Stream& mine = streams_[k];
    const Stream& other = streams_[1 - k];
    std::vector<BYTE> block;
    for (;;) {
      int64_t t;
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (mine.next >= mine.times.size()) break;
        t = mine.times[mine.next];
        // The other stream has reached this time (less the lead), or has
        // nothing before it: a live source's two streams keep together.
        changed_.wait(hold, [&] { return quit_ || other.NextTime() >= t - kLead; });
        if (quit_) break;
      }
      VLQ_REC_SAMPLE s = {1, mine.type, t, 0, 0, nullptr};
      if (mine.type == VLQ_REC_INPUTTYPE_RAWVIDEO) {
        const std::vector<BYTE>& p = pictures_[mine.next % pictures_.size()];
        s.dwLength = DWORD(p.size());
        s.dwStride = format_.width * 2;
        s.lpData = const_cast<BYTE*>(p.data());
      } else {
        velkrecdemo::FillTone(format_, t * format_.samplingRate / kSecond, 1024, block);
        s.dwLength = DWORD(block.size());
        s.lpData = block.data();
      }
      const Clock::time_point begin = Clock::now();
      const LONG r = api_.VelkRECProcessInput(h_, &s);
      const double took = std::chrono::duration<double>(Clock::now() - begin).count();
      std::lock_guard<std::mutex> hold(lock_);
      if (r && !failure_) failure_ = r;
      if (took > longest_) {
        longest_ = took;
        longestWhat_ = std::string(k ? "audio" : "video") + " at " + std::to_string(double(t) / kSecond) + " s";
      }
      ++mine.next;
      ++calls_;
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
    changed_.notify_all();
  }

  const rectest::Api& api_;
  VLQ_REC_HANDLE h_;
  MediaFormat format_;
  std::vector<std::vector<BYTE>> pictures_;

  std::mutex lock_;
  std::condition_variable changed_;
  Stream streams_[2];
  int running_ = 2;
  bool quit_ = false;
  int64_t calls_ = 0;
  double longest_ = 0;
  std::string longestWhat_;
  LONG failure_ = 0;
};

// Runs `f` on its own thread; false when it has not returned within the
// watchdog's time (the thread is then left to the process's end).
bool ReturnsInTime(std::function<void()> f, double* seconds) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>();
  const Clock::time_point begin = Clock::now();
  std::thread([shared, f] {
    f();
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(shared->lock);
  const bool finished = shared->done.wait_for(hold, kWatchdog, [&] { return shared->finished; });
  *seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return finished;
}

// A hang the way out did not end: the threads' stacks say where, and the
// test binary ends as failed instead of waiting for ever.
[[noreturn]] void FailHung(const std::string& what) {
  std::fprintf(stderr, "HANG: %s\n", what.c_str());
  if (velktest::have_tool("gdb")) {
    std::string stacks = velktest::run_capture("gdb -p " + std::to_string(getpid()) +
                                               " -batch -ex 'thread apply all bt 30' 2>/dev/null");
    std::fprintf(stderr, "%s\n", stacks.c_str());
  }
  std::fflush(stderr);
  _exit(1);
}

struct PacketTime {
  double pts, duration;
};

// pts and duration of every packet of one stream.
std::vector<PacketTime> PacketTimes(const std::string& file, const std::string& kind) {
  std::vector<PacketTime> packets;
  for (const std::string& line :
       velktest::ProbeCsv(file, "-select_streams " + kind + ":0 -show_entries packet=pts_time,duration_time")) {
    const size_t comma = line.find(',');
    if (line[0] == 'N' || comma == std::string::npos) continue;
    packets.push_back({std::atof(line.c_str()), std::atof(line.c_str() + comma + 1)});
  }
  return packets;
}

// What the packets with times in [from, until) of stream time hold.
struct Stretch {
  int packets = 0;
  double first = 1e9, end = -1e9, duration = 0;
};

Stretch Within(const std::vector<PacketTime>& packets, double origin, double from, double until) {
  Stretch s;
  for (const PacketTime& p : packets) {
    const double t = p.pts - origin;
    if (t < from || t >= until) continue;
    ++s.packets;
    s.first = std::min(s.first, t);
    s.end = std::max(s.end, t + p.duration);
    s.duration += p.duration;
  }
  return s;
}

// The dominant frequency of the audio in [at, at + seconds) of the file's
// own times, from the zero crossings of the mono mix; 0 without audio.
double ToneAt(const std::string& file, double at, double seconds) {
  char range[96];
  std::snprintf(range, sizeof range, "-seek_timestamp 1 -ss %.3f -t %.3f", at, seconds);
  const std::string pcm = MonoPcm(file, 48000, range);
  const size_t n = pcm.size() / 2;
  if (n < 4800) return 0;
  return CrossingFrequency(pcm, 0, n, 48000);
}

// The packets as runs without gaps (at most half a second between one
// packet's end and the next), for a failure message.
std::string Runs(const std::vector<PacketTime>& packets, double origin) {
  std::vector<PacketTime> sorted = packets;
  std::sort(sorted.begin(), sorted.end(), [](const PacketTime& a, const PacketTime& b) { return a.pts < b.pts; });
  std::string out;
  size_t begin = 0;
  for (size_t i = 1; i <= sorted.size(); ++i) {
    if (i < sorted.size() && sorted[i].pts - (sorted[i - 1].pts + sorted[i - 1].duration) < 0.5) continue;
    char run[96];
    std::snprintf(run, sizeof run, " [%.3f..%.3f s: %zu]", sorted[begin].pts - origin,
                  sorted[i - 1].pts + sorted[i - 1].duration - origin, i - begin);
    out += run;
    begin = i;
  }
  return out;
}

class StreamLossTest : public GraphTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(StreamLossTest, RecordingGoesOnAndStopsWhileAStreamIsLost) {
  const LossCase& lc = GetParam();
  const ContainerCase& c = CaseNamed(lc.container);
  RecordSpec spec = CaseSpec(c);
  spec.format.width = 320;
  spec.format.height = 180;
  spec.format.framerate = 2500;
  spec.file = Out(std::string("loss") + c.extension);

  const int64_t frameTime = kSecond * 100 / spec.format.framerate;
  Stream video{VLQ_REC_INPUTTYPE_RAWVIDEO, {}}, audio{VLQ_REC_INPUTTYPE_RAWAUDIO, {}};
  for (int64_t i = 0; i * frameTime < kEnd; ++i)
    if (lc.lost == kAudioLost || Live(i * frameTime)) video.times.push_back(i * frameTime);
  for (int64_t i = 0; i * 1024 * kSecond / spec.format.samplingRate < kEnd; ++i) {
    const int64_t t = i * 1024 * kSecond / spec.format.samplingRate;
    if (lc.lost == kVideoLost || Live(t)) audio.times.push_back(t);
  }
  const size_t frames = video.times.size();

  VLQ_REC_HANDLE h = Create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Configure(h, spec, nullptr), 0);
  ASSERT_EQ(api_.VelkRECStart(h), 0) << TraceText();

  LivePusher pusher(api_, h, spec.format, std::move(video), std::move(audio));
  double stopSeconds = 0;
  LONG stopResult = -1;
  auto stop = [&] { stopResult = api_.VelkRECStop(h); };
  const bool pushed = pusher.Run([&] {
    if (!ReturnsInTime(stop, &stopSeconds)) FailHung("VelkRECStop after the pushes hung");
  });
  if (pushed && !ReturnsInTime(stop, &stopSeconds)) FailHung("VelkRECStop hung");
  std::printf("[ %s ] longest call %.3f s (%s); VelkRECStop %.3f s\n", lc.name, pusher.LongestCall(),
              pusher.LongestWhat().c_str(), stopSeconds);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
  ASSERT_TRUE(pushed) << "a call hung; the stop returned " << stopResult << " after " << stopSeconds << " s";
  EXPECT_EQ(pusher.FirstFailure(), 0);
  EXPECT_EQ(stopResult, 0);

  const std::string file = Local(spec.file);
  ASSERT_TRUE(velktest::file_exists(file));
  Fields v = ProbeStream(file, "v");
  EXPECT_EQ(Field(v, "codec_name"), c.videoCodec);
  EXPECT_EQ(Field(v, "nb_read_frames"), std::to_string(frames));
  EXPECT_EQ(Field(ProbeStream(file, "a"), "codec_name"), c.audioCodec);
  EXPECT_EQ(DecodeErrors(file), "");

  // Times from the first picture. Each live stretch holds its two seconds
  // of pictures and audio at their own times, less a codec frame of audio
  // at each edge (what a multiplexer fills the gap with is its own).
  std::vector<PacketTime> vp = PacketTimes(file, "v"), ap = PacketTimes(file, "a");
  ASSERT_FALSE(vp.empty());
  ASSERT_FALSE(ap.empty());
  // The second picture sets the origin: a multiplexer may stretch the
  // first one back to the start of its track.
  std::vector<double> vpts;
  for (const PacketTime& p : vp) vpts.push_back(p.pts);
  std::sort(vpts.begin(), vpts.end());
  const double frameSeconds = double(frameTime) / kSecond;
  const double origin = vpts.size() > 1 ? vpts[1] - frameSeconds : vpts[0];
  SCOPED_TRACE("video runs:" + Runs(vp, origin) + "\naudio runs:" + Runs(ap, origin));
  const double lostFrom = double(kLostFrom) / kSecond, lostUntil = double(kLostUntil) / kSecond,
               end = double(kEnd) / kSecond;
  const double edge = 1152.0 / spec.format.samplingRate + 0.005;
  for (const auto& [from, until] : {std::pair{0.0, lostFrom}, std::pair{lostUntil, end}}) {
    SCOPED_TRACE(testing::Message() << "stretch from " << from << " s");
    const Stretch a = Within(ap, origin, from - 0.5, until + 0.5);
    // (The first picture may have been moved back to the track's start.)
    // With the video lost there are no pictures between the stretches: each
    // is counted whole, and the returning one must start within a frame
    // period of its own time.
    const bool videoGap = lc.lost == kVideoLost;
    const Stretch p = videoGap ? Within(vp, origin, from - 1.0, until + 1.0)
                               : Within(vp, origin, from ? from - frameSeconds / 2 : -1.0, until - frameSeconds / 2);
    if (videoGap && from > 0) {
      EXPECT_NEAR(p.first, from, frameSeconds);
    }
    // Where the audio begins and ends may move by a few codec frames
    // against the pictures (priming, a track's start); its length may not.
    EXPECT_LE(a.first, from + 0.1);
    EXPECT_GE(a.end, until - 0.1);
    EXPECT_GE(a.duration, until - from - 2 * edge);
    EXPECT_EQ(p.packets, int((until - from) / frameSeconds + 0.5));
    // The stretch's own tone, not silence filled in.
    EXPECT_NEAR(ToneAt(file, origin + from + 0.2, until - from - 0.4), spec.format.toneHz, 10.0);
  }
  // The stream that went on is whole across the gap.
  if (lc.lost == kVideoLost) {
    EXPECT_GE(Within(ap, origin, -0.5, end + 0.5).duration, end - 2 * edge);
  } else {
    // (Every picture is counted above; a multiplexer's drift correction
    // may move the one at the gap's edge by a frame period.)
    EXPECT_NEAR(Within(vp, origin, lostFrom, lostUntil).packets, int((lostUntil - lostFrom) / frameSeconds + 0.5), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Live, StreamLossTest, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

}  // namespace
}  // namespace recgraphs
