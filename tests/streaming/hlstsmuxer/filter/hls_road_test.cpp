// The HLS road of the muxer in a graph without a clock: 12 s of pattern
// video and tone cut into 2 s segments with a window of 5, the running
// playlist read while it is rewritten, the segments read back by ffprobe
// and ffmpeg.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hls_graph_support.h"
#include "hls_playlist_check.h"
#include "probe.h"
#include "testing.h"

namespace {

using hlsplaytest::ParsePlaylist;
using hlsplaytest::Playlist;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The segment number in a name "vlqts<session>_<number>.ts", or -1.
long long SegmentNumber(const std::string& uri) {
  const size_t under = uri.rfind('_'), dot = uri.rfind(".ts");
  if (uri.rfind("vlqts", 0) != 0 || under == std::string::npos || dot != uri.size() - 3 || dot <= under + 1)
    return -1;
  long long n = -1;
  return hlsplaytest::ReadInt(uri.substr(under + 1, dot - under - 1), &n) ? n : -1;
}

int Pid(const std::string& ts, size_t packet) {
  const size_t at = packet * 188;
  if (ts.size() < at + 188 || uint8_t(ts[at]) != 0x47) return -1;
  return (uint8_t(ts[at + 1]) & 0x1F) << 8 | uint8_t(ts[at + 2]);
}

// The PMT PID of the first program in a PAT packet at the file's start
// (payload only, pointer field 0), or -1.
int PmtPidOfPat(const std::string& ts) {
  if (Pid(ts, 0) != 0 || (uint8_t(ts[3]) & 0x30) != 0x10 || ts[4] != 0) return -1;
  const auto* t = reinterpret_cast<const uint8_t*>(ts.data()) + 5;
  const int length = (t[1] & 0x0F) << 8 | t[2];
  for (int at = 8; at + 4 <= 3 + length - 4; at += 4) {
    if ((t[at] << 8 | t[at + 1]) != 0) return (t[at + 2] & 0x1F) << 8 | t[at + 3];
  }
  return -1;
}

// What the test watches while the graph runs.
struct Watch {
  std::string playlist;
  std::mutex mu;
  std::vector<std::string> snapshots;  // in reading order
  std::vector<std::string> atSegment;  // read in the callback, one per finished segment
  std::condition_variable cv;

  // Read and kept under the lock, so the order kept is the order read.
  void Snapshot(bool segment) {
    std::lock_guard<std::mutex> lock(mu);
    snapshots.push_back(velktest::read_file(playlist));
    if (segment) atSegment.push_back(snapshots.back());
    cv.notify_all();
  }
  static void CALLBACK OnSegment(DWORD, void* context) { static_cast<Watch*>(context)->Snapshot(true); }
  bool WaitSegments(size_t n, int seconds) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return atSegment.size() >= n; });
  }
};

class HlsRoadTest : public hlsgraph::HlsGraphTest {};

TEST_F(HlsRoadTest, TwelveSecondsInTwoSecondSegments) {
  if (!velktest::have_tool("ffprobe") || !velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const hlsgraph::Media& media = hlsgraph::PatternMedia(12, 25);
  ASSERT_FALSE(media.video.empty());
  const std::string dir = Path("hls");
  Watch watch;
  watch.playlist = dir + "/index.m3u8";

  hlsgraph::GraphSetup setup;
  setup.media = &media;
  setup.clock = hlsgraph::ClockChoice::kNone;
  setup.connect_output = false;
  setup.configure = [&](IHlsTsMuxer11* cfg) {
    cfg->SetFileOutput(HLS_FILE_OUTPUT_HLS);
    cfg->SetOutputFolder(U16(dir).c_str());
    cfg->SetSegmentDuration(2000);
    cfg->SetSegmentNumber(5);
    cfg->SetSegmentCallback(&Watch::OnSegment, &watch);
  };
  // About 50 looks at the playlist from the upstream threads.
  const size_t every = (media.video.size() + media.audio.size()) / 50;
  std::atomic<size_t> samples{0};
  setup.per_sample = [&](int, size_t, IMediaSample*) {
    if (++samples % every == 0) watch.Snapshot(false);
  };
  hlsgraph::HlsGraph graph(std::move(setup));
  ASSERT_HR(S_OK, graph.Build());
  ASSERT_HR(S_OK, graph.Run());
  ASSERT_TRUE(graph.WaitFed(60000));
  // Segments 0 to 4 at the cuts, 5 at the end of the stream.
  ASSERT_TRUE(watch.WaitSegments(6, 60)) << watch.atSegment.size() << " segments";
  const std::string copy = Path("copy");
  std::filesystem::copy(dir, copy);
  ASSERT_HR(S_OK, graph.Stop());
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "Stop leaves files";

  std::lock_guard<std::mutex> lock(watch.mu);
  EXPECT_GE(watch.snapshots.size(), 40u);
  long long lastSequence = 0;
  std::map<long long, int> extinfs;
  for (size_t i = 0; i < watch.snapshots.size(); ++i) {
    SCOPED_TRACE(i);
    const Playlist p = ParsePlaylist(watch.snapshots[i]);
    ASSERT_TRUE(p.ok) << p.error << "\n" << watch.snapshots[i];
    EXPECT_GE(p.sequence, lastSequence);
    lastSequence = p.sequence;
    for (size_t e = 0; e < p.entries.size(); ++e) {
      EXPECT_EQ(p.sequence + (long long)e, SegmentNumber(p.entries[e].uri)) << p.entries[e].uri;
      EXPECT_LE(p.entries[e].extinf, p.target);
      // A segment keeps its line from listing to listing.
      auto known = extinfs.emplace(p.sequence + (long long)e, p.entries[e].extinf);
      EXPECT_EQ(known.first->second, p.entries[e].extinf);
    }
  }
  ASSERT_EQ(6u, extinfs.size());
  EXPECT_EQ(5, extinfs.rbegin()->first);
  const Playlist last = ParsePlaylist(watch.atSegment.back());
  ASSERT_TRUE(last.ok);
  EXPECT_TRUE(last.endList);
  EXPECT_EQ(1, last.sequence);
  ASSERT_EQ(5u, last.entries.size());

  // Each segment: PAT, PMT and a key frame first; its line within one frame
  // of what ffprobe measures.
  const Playlist four = ParsePlaylist(watch.atSegment[4]);
  int frames = 0;
  for (const auto& [number, extinf] : extinfs) {
    SCOPED_TRACE(number);
    const std::string path = copy + "/" + last.entries[0].uri.substr(0, last.entries[0].uri.rfind('_') + 1) +
                             std::to_string(number) + ".ts";
    const std::string ts = velktest::read_file(path);
    const int pmt = PmtPidOfPat(ts);
    EXPECT_GT(pmt, 0);
    EXPECT_EQ(pmt, Pid(ts, 1)) << "PMT second";
    // Whole frames only: a segment decodes cleanly on its own too.
    EXPECT_EQ("", velktest::DecodeErrors(path));
    const auto packets = velktest::ProbePackets(path, "v");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key);
    const int count = velktest::CountFrames(path, "v");
    if (number < 5) frames += count;
    EXPECT_NEAR(count * 0.04, extinf, 0.04 + 1e-6) << count << " frames";
    // The segment's span is its video's; the audio around the cut may
    // reach a frame further on either side.
    const double video = std::atof(velktest::ProbeStream(path, "v:0")["duration"].c_str());
    EXPECT_NEAR(video, extinf, 0.04 + 1e-6);
    EXPECT_NEAR(velktest::FormatDuration(path), extinf, 0.04 + 2 * 0.0214);
  }
  ASSERT_EQ(5u, four.entries.size());
  // A running playlist with an end tag added plays every frame it lists
  // without a word from the decoder.
  const std::string ended = copy + "/ended.m3u8";
  velktest::write_file(ended, watch.atSegment[4] + "#EXT-X-ENDLIST\r\n");
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(ended, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(frames, velktest::CountFrames(ended, "v"));
  EXPECT_EQ(250, frames);
}

}  // namespace
