// Segments and playlist of the HLS TS muxer, driven with made-up blocks
// straight into WriteHlsBlocks: where cuts fall, what the playlist lists,
// key lines, deletion behind the window, and files that cannot be written.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "digest.h"
#include "hls_playlist_check.h"
#include "hls_ts_muxer.h"
#include "testing.h"
#include "velk_debugout.h"

namespace {

using hlsplaytest::ParsePlaylist;
using hlsplaytest::Playlist;
using hlstsmuxer::BlockQueue;
using hlstsmuxer::CHlsTsMuxer;
using hlstsmuxer::HlsKeyServer;
using hlstsmuxer::PooledBlock;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::unique_ptr<char[]> Text(const char* s) {
  std::unique_ptr<char[]> p(new char[strlen(s) + 1]);
  strcpy(p.get(), s);
  return p;
}

std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

class HlsPlaylistTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    mux_ = new CHlsTsMuxer(nullptr, &hr);
    mux_->NonDelegatingAddRef();
    dir_ = root_.path() + "/hls";
    mux_->SetOutputFolder(U16(dir_).c_str());
    mux_->SetFileOutput(3);
    Configure(2000, 5);
    mux_->SetSegmentCallback(&HlsPlaylistTest::OnSegment, this);
  }
  void TearDown() override { mux_->NonDelegatingRelease(); }

  void Configure(uint32_t segmentMs, int window) {
    mux_->SetSegmentDuration(segmentMs);
    mux_->SetSegmentNumber(window);
  }
  void Start() { mux_->WriteProvisionalPlaylist(); }

  // A block of seven TS packets at `ms` on the packetiser's clock (1 s is
  // added so that no time is 0); each packet starts a PES of `pid` and
  // carries the block's serial.
  PooledBlock* Block(bool forced, int64_t ms, uint16_t pid = 0x100) {
    auto* b = new PooledBlock(forced ? 1 : 0, uint64_t(1000 + ms) * 27000, 0, &pool_, 1316);
    const uint32_t serial = serial_++;
    for (int i = 0; i < 7; ++i) Packet(b->buffer + i * 188, pid, true, serial);
    b->size = 1316;
    return b;
  }
  // A packet with payload: a PES start or its continuation.
  static void Packet(uint8_t* p, uint16_t pid, bool start, uint32_t serial) {
    memset(p, int(serial & 0xFF), 188);
    p[0] = 0x47;
    p[1] = uint8_t((start ? 0x40 : 0) | pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = 0x10;
    memcpy(p + 4, &serial, 4);
  }
  std::string Bytes(const PooledBlock* b) { return std::string(reinterpret_cast<char*>(b->buffer), size_t(b->size)); }

  // Hands the blocks over as one batch, as the output thread does; keeps
  // what each written block held for comparison.
  void Feed(std::vector<PooledBlock*> blocks) {
    mux_->WriteHlsBlocks(blocks);
    for (PooledBlock* b : blocks) {
      fed_.push_back({b->kind == 1, Bytes(b)});
      delete b;
    }
  }
  // Blocks every 40 ms from `from` up to `to`, forced at every multiple of
  // `gop`, in batches of five.
  void Stream(int64_t from, int64_t to, int64_t gop) {
    std::vector<PooledBlock*> batch;
    for (int64_t t = from; t < to; t += 40) {
      batch.push_back(Block(t % gop == 0, t));
      if (batch.size() == 5) Feed(std::move(batch)), batch.clear();
    }
    if (!batch.empty()) Feed(std::move(batch));
  }
  // A forced block at each time, with one plain block after it.
  void Forced(const std::vector<int64_t>& times) {
    for (int64_t t : times) Feed({Block(true, t), Block(false, t + 1)});
  }

  std::string Name(uint64_t n) const {
    return "vlqts" + std::to_string(mux_->sessionNumber) + "_" + std::to_string(n) + ".ts";
  }
  std::string PlaylistText() const { return velktest::read_file(dir_ + "/index.m3u8"); }
  Playlist Read() const { return ParsePlaylist(PlaylistText()); }
  std::vector<int> Extinfs(const Playlist& p) const {
    std::vector<int> d;
    for (const auto& e : p.entries) d.push_back(e.extinf);
    return d;
  }
  // The listing names the segments sequence, sequence + 1, ...
  void ExpectNumbered(const Playlist& p) const {
    for (size_t i = 0; i < p.entries.size(); ++i)
      EXPECT_EQ(Name(uint64_t(p.sequence) + i), p.entries[i].uri) << i;
  }

  static void CALLBACK OnSegment(DWORD number, void* context) {
    auto* t = static_cast<HlsPlaylistTest*>(context);
    t->finished_.push_back(number);
    t->snapshots_.push_back(t->PlaylistText());
  }

  CHlsTsMuxer* mux_ = nullptr;
  hlstsmuxer::BufferPool pool_;
  std::string dir_;
  uint32_t serial_ = 0;
  std::vector<std::pair<bool, std::string>> fed_;
  std::vector<DWORD> finished_;
  std::vector<std::string> snapshots_;
};

TEST_F(HlsPlaylistTest, ProvisionalThenFirstSegmentPlaylists) {
  Configure(10000, 5);
  Start();
  EXPECT_EQ("#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n", PlaylistText());
  Configure(800, 5);
  Start();
  EXPECT_EQ("#EXTM3U\r\n#EXT-X-TARGETDURATION:1\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n", PlaylistText());
  Feed({Block(true, 0)});
  EXPECT_EQ("#EXTM3U\r\n#EXT-X-VERSION:2\r\n#EXT-X-TARGETDURATION:1\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n", PlaylistText());
  EXPECT_TRUE(velktest::file_exists(dir_ + "/" + Name(0)));
}

// Cuts fall on the first forced block once the segment duration has
// passed; the line gives whole seconds, at least 1.
TEST_F(HlsPlaylistTest, CutsAtForcedBlocksAfterTheDuration) {
  struct Case {
    uint32_t segmentMs;
    int64_t gopMs;
    int forcedBlocks;
    std::vector<int> extinfs;
  } cases[] = {
      {10000, 2000, 12, {10, 10}},
      {500, 999, 4, {1, 1, 1}},
      {2000, 1000, 8, {2, 2, 2}},
      {2000, 3000, 4, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segmentMs);
    Configure(c.segmentMs, 15);
    Start();
    std::vector<int64_t> times;
    for (int i = 0; i < c.forcedBlocks; ++i) times.push_back(i * c.gopMs);
    Forced(times);
    const Playlist p = Read();
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(c.extinfs, Extinfs(p));
    EXPECT_EQ(0, p.sequence);
    ExpectNumbered(p);
    mux_->RemoveHlsFiles();
  }
}

TEST_F(HlsPlaylistTest, WindowOfThreeAfterFiveCuts) {
  Configure(2000, 3);
  Start();
  Forced({0, 2000, 4000, 6000, 8000, 10000});
  const std::string k = std::to_string(mux_->sessionNumber);
  EXPECT_EQ("#EXTM3U\r\n#EXT-X-VERSION:2\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:2\r\n"
            "#EXTINF:2,\r\nvlqts" + k + "_2.ts\r\n#EXTINF:2,\r\nvlqts" + k + "_3.ts\r\n#EXTINF:2,\r\nvlqts" + k +
                "_4.ts\r\n",
            PlaylistText());
  // Each finished segment was listed, last, before its callback.
  EXPECT_EQ((std::vector<DWORD>{0, 1, 2, 3, 4}), finished_);
  long long lastSequence = 0;
  for (size_t i = 0; i < snapshots_.size(); ++i) {
    const Playlist p = ParsePlaylist(snapshots_[i]);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_FALSE(p.entries.empty());
    EXPECT_EQ(Name(i), p.entries.back().uri);
    EXPECT_EQ(std::min<size_t>(i + 1, 3), p.entries.size());
    EXPECT_GE(p.sequence, lastSequence);
    lastSequence = p.sequence;
    ExpectNumbered(p);
  }
  EXPECT_FALSE(velktest::file_exists(dir_ + "/index.m3u8.tmp"));
}

// A reader on another thread only ever finds whole playlists, from the
// first write on (long URIs make a torn write easy to catch).
TEST_F(HlsPlaylistTest, ReadersNeverSeeAPartialPlaylist) {
  Configure(500, 8);
  mux_->uriPrefix = u"https://cdn.example/" + std::u16string(3000, u'p') + u"/";
  Start();
  Forced({0});
  std::atomic<bool> done{false};
  int reads = 0, torn = 0;
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      const std::string text = PlaylistText();
      const Playlist p = ParsePlaylist(text);
      ++reads;
      if (!p.ok && torn++ == 0) bad = p.error + " (" + std::to_string(text.size()) + " bytes)";
    }
  });
  for (int i = 1; i <= 400; ++i) Forced({i * 500});
  done = true;
  reader.join();
  EXPECT_EQ(0, torn) << "of " << reads << ": " << bad;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(8u, Read().entries.size());
}

// The target covers every listed duration rounded to the nearest second,
// also when a later segment is longer than the first.
TEST_F(HlsPlaylistTest, TargetDurationCoversEveryRoundedSegment) {
  Configure(2000, 5);
  Start();
  Forced({0, 2600, 4600, 9800, 11800});
  ASSERT_EQ(4u, snapshots_.size());
  const int targets[] = {3, 3, 5, 5};
  for (size_t i = 0; i < snapshots_.size(); ++i) {
    const Playlist p = ParsePlaylist(snapshots_[i]);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(targets[i], p.target) << i;
  }
  EXPECT_EQ((std::vector<int>{2, 2, 5, 2}), Extinfs(Read()));
}

TEST_F(HlsPlaylistTest, UriAffixesInEveryListing) {
  Configure(10000, 15);
  Start();
  mux_->uriPrefix = u"seg/\u00fc\n";  // the line break cannot enter the playlist
  mux_->uriSuffix = u"?x=1";
  Stream(0, 40100, 2000);
  const std::string k = std::to_string(mux_->sessionNumber);
  const std::string line3 = "#EXTINF:10,\r\nseg/\xC3\xBCvlqts" + k + "_3.ts?x=1\r\n";
  EXPECT_NE(std::string::npos, PlaylistText().find(line3)) << PlaylistText();
  ASSERT_HR(S_OK, mux_->SetSegmentUriAffixes(nullptr, nullptr));
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(4u, p.entries.size());
  EXPECT_EQ(Name(3), p.entries[3].uri);
}

// A segment begins with a forced block; blocks before the first one are
// not written, and every block after it lands in exactly one segment.
TEST_F(HlsPlaylistTest, SegmentsHoldTheirBlocksFromAForcedBlockOn) {
  Start();
  Feed({Block(false, 0), Block(false, 40)});
  Stream(80, 6100, 2000);
  mux_->FinishHls();
  std::string all;
  for (uint64_t n = 0; n < 3; ++n) {
    const std::string seg = velktest::read_file(dir_ + "/" + Name(n));
    ASSERT_FALSE(seg.empty()) << n;
    bool found = false;
    for (const auto& f : fed_)
      if (f.first && seg.compare(0, f.second.size(), f.second) == 0) found = true;
    EXPECT_TRUE(found) << "segment " << n << " does not begin with a forced block";
    all += seg;
  }
  std::string expected;
  size_t first = 0;
  while (first < fed_.size() && !fed_[first].first) ++first;
  ASSERT_EQ(50u, first);  // 0 to 1.96 s
  for (size_t i = first; i < fed_.size(); ++i) expected += fed_[i].second;
  EXPECT_EQ(expected, all);
}

// An audio frame that goes on after the forced block of a cut stays in the
// segment it began in, so that each segment holds whole frames; the next
// segment still begins with the forced block.
TEST_F(HlsPlaylistTest, PesBegunBeforeACutStaysInItsSegment) {
  Configure(1000, 5);
  Start();
  struct P {
    uint16_t pid;
    bool start;
  };
  std::vector<std::string> packets;  // by serial
  auto custom = [&](bool forced, int64_t ms, std::vector<P> ps) {
    auto* b = new PooledBlock(forced ? 1 : 0, uint64_t(1000 + ms) * 27000, 0, &pool_, 1316);
    for (size_t i = 0; i < ps.size(); ++i) {
      Packet(b->buffer + i * 188, ps[i].pid, ps[i].start, uint32_t(packets.size()));
      packets.emplace_back(reinterpret_cast<char*>(b->buffer + i * 188), 188);
    }
    b->size = int32_t(ps.size() * 188);
    return b;
  };
  const uint16_t v = 0x100, a = 0x101, null = 0x1FFF;
  Feed({custom(true, 0, {{0, true}, {v, true}, {v, false}})});              // 0 1 2
  Feed({custom(false, 960, {{a, true}, {null, false}, {v, false}})});       // 3 4 5
  Feed({custom(true, 1000, {{0, true}, {v, true}, {a, false}, {v, false}, {a, false}})});  // 6 .. 10
  EXPECT_TRUE(finished_.empty()) << "listed before its audio frame ended";
  Feed({custom(false, 1040, {{a, false}, {a, true}, {v, false}})});         // 11 12 13
  EXPECT_EQ(std::vector<DWORD>{0}, finished_);
  Feed({custom(true, 2000, {{0, true}, {v, true}})});                       // 14 15
  mux_->FinishHls();
  auto join = [&](std::initializer_list<int> serials) {
    std::string s;
    for (int i : serials) s += packets[size_t(i)];
    return s;
  };
  EXPECT_EQ(join({0, 1, 2, 3, 4, 5, 8, 10, 11}), velktest::read_file(dir_ + "/" + Name(0)));
  EXPECT_EQ(join({6, 7, 9, 12, 13}), velktest::read_file(dir_ + "/" + Name(1)));
  EXPECT_EQ(join({14, 15}), velktest::read_file(dir_ + "/" + Name(2)));
  EXPECT_EQ(3u, Read().entries.size());
}

TEST_F(HlsPlaylistTest, WithoutLaterForcedBlocksSegmentZeroGrows) {
  Start();
  Feed({Block(true, 0)});
  for (int64_t t = 40; t < 20000; t += 400) Feed({Block(false, t)});
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.entries.empty());
  EXPECT_TRUE(finished_.empty());
  mux_->FinishHls();
  EXPECT_EQ((std::vector<int>{19}), Extinfs(Read()));
  EXPECT_EQ(fed_.size() * 1316, velktest::read_file(dir_ + "/" + Name(0)).size());
}

// Files older than window + 40 segments go one per cut; stopping removes
// the playlist and everything left.
TEST_F(HlsPlaylistTest, OldFilesDeletedBehindTheWindowAndAtStop) {
  Configure(500, 15);
  Start();
  std::vector<int64_t> times;
  for (int i = 0; i <= 55; ++i) times.push_back(i * 500);
  Forced(times);  // the last cut opens segment 55
  EXPECT_FALSE(velktest::file_exists(dir_ + "/" + Name(0)));
  EXPECT_TRUE(velktest::file_exists(dir_ + "/" + Name(1)));
  Forced({56 * 500});
  EXPECT_FALSE(velktest::file_exists(dir_ + "/" + Name(1)));
  EXPECT_TRUE(velktest::file_exists(dir_ + "/" + Name(2)));
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(41, p.sequence);
  EXPECT_EQ(15u, p.entries.size());
  EXPECT_EQ(56u, ListDir(dir_).size());  // 2 .. 56 and the playlist
  mux_->RemoveHlsFiles();
  EXPECT_TRUE(ListDir(dir_).empty()) << *ListDir(dir_).begin();
}

// End of stream: the open segment is closed and listed, the list ends.
TEST_F(HlsPlaylistTest, FinishListsTheOpenSegment) {
  Start();
  Stream(0, 5000, 1000);
  mux_->FinishHls();
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.endList);
  EXPECT_EQ((std::vector<int>{2, 2, 1}), Extinfs(p));  // the last: 4.00 .. 4.96 s
  const size_t size = velktest::read_file(dir_ + "/" + Name(2)).size();
  Stream(5000, 9000, 1000);  // after the end nothing more is written
  EXPECT_EQ(size, velktest::read_file(dir_ + "/" + Name(2)).size());
  EXPECT_EQ(3u, Read().entries.size());
}

// An input flush removes the run's files; the next blocks start a new run
// at segment 0.
TEST_F(HlsPlaylistTest, FlushStartsANewRun) {
  Configure(1000, 3);
  Start();
  Stream(0, 6100, 1000);
  mux_->RemoveRunFiles();
  EXPECT_TRUE(ListDir(dir_).empty());
  EXPECT_FALSE(mux_->hlsStarted);
  Stream(0, 2100, 1000);
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(0, p.sequence);
  ASSERT_EQ(2u, p.entries.size());
  EXPECT_EQ(Name(0), p.entries[0].uri);
}

// A folder that cannot be made: nothing listed, no crash, the reason in
// the log; once it can be written the output starts.
TEST_F(HlsPlaylistTest, UnwritableFolderFailsCleanly) {
  velktest::write_file(root_.path() + "/plain", "x");
  mux_->SetOutputFolder(U16(root_.path() + "/plain/hls").c_str());
  VelkDebugOutputCapture(TRUE);
  Start();
  Stream(0, 6100, 1000);
  std::u16string log(VelkDebugOutputTake(nullptr, 0) + 1, u'\0');
  VelkDebugOutputTake(log.data(), log.size());
  VelkDebugOutputCapture(FALSE);
  EXPECT_FALSE(mux_->hlsStarted);
  EXPECT_TRUE(finished_.empty());
  EXPECT_NE(std::u16string::npos, log.find(u"cannot write the playlist")) << std::string(log.begin(), log.end());
  mux_->RemoveHlsFiles();

  mux_->SetOutputFolder(U16(dir_).c_str());
  Stream(6200, 11100, 1000);
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(2u, p.entries.size());
}

// A segment file that cannot be opened: the finished one before it is
// listed all the same, the number is tried again at the next forced block,
// and the listing stays numbered without gaps.
TEST_F(HlsPlaylistTest, SegmentThatCannotBeOpenedIsTriedAgain) {
  Configure(1000, 10);
  Start();
  std::filesystem::create_directories(dir_ + "/" + Name(2));
  Stream(0, 2100, 1000);  // the cut at 2 s cannot open segment 2
  Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(2u, p.entries.size());
  std::filesystem::remove(dir_ + "/" + Name(2));
  Stream(2200, 6100, 1000);  // segment 2 opens at 3 s
  p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(5u, p.entries.size());
  ExpectNumbered(p);
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1}), Extinfs(p));
  for (const auto& e : p.entries) EXPECT_TRUE(velktest::file_exists(dir_ + "/" + e.uri)) << e.uri;
}

// A segment that did not reach the disk whole (here a full device) is not
// listed; its number is written again, so the listing keeps its numbers.
TEST_F(HlsPlaylistTest, SegmentNotWrittenWholeIsWrittenAgain) {
  if (!velktest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Configure(1000, 10);
  Start();
  std::filesystem::create_symlink("/dev/full", dir_ + "/" + Name(1));
  Stream(0, 2100, 1000);  // segment 1 goes to the full device
  Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(1u, p.entries.size());
  Stream(2200, 4100, 1000);  // segment 1 again, as a file, from 2 s
  p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(3u, p.entries.size());
  ExpectNumbered(p);
  EXPECT_EQ((std::vector<DWORD>{0, 1, 2}), finished_);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/" + Name(1)));
  EXPECT_EQ(23u * 1316, velktest::read_file(dir_ + "/" + Name(1)).size());  // 2.00 to 2.96 s but 2.12 and 2.16
}

// The packetiser's clock starting again does not make a segment of 49 days.
TEST_F(HlsPlaylistTest, ClockGoingBackIsMeasuredFromThere) {
  Configure(2000, 5);
  Start();
  Forced({10000, 12000, 3000, 5000});
  const Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ((std::vector<int>{2, 2}), Extinfs(p));
  EXPECT_EQ(2, p.target);
}

// Internal key: the key line stands from the first playlist on, before the
// key reached any server; without a key URI nothing encrypted is listed.
TEST_F(HlsPlaylistTest, InternalKeyLineFromTheFirstSegment) {
  mux_->keyMode = hlstsmuxer::kHlsKeyInternal;
  mux_->keyServer = std::make_unique<HlsKeyServer>();
  mux_->keyServer->url = Text("https://keys.example/k.bin");
  Start();
  Feed({Block(true, 0)});
  Playlist p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(std::vector<std::string>{"https://keys.example/k.bin"}, p.keyLines);
  Stream(40, 8100, 2000);
  p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(std::vector<std::string>{"https://keys.example/k.bin"}, p.keyLines);
  EXPECT_EQ(4u, p.entries.size());
  const size_t size = velktest::read_file(dir_ + "/" + Name(0)).size();
  EXPECT_EQ(0u, size % 16);
  EXPECT_GT(size, 0u);

  mux_->RemoveHlsFiles();
  mux_->keyServer.reset();
  Start();
  Stream(0, 8100, 2000);
  p = Read();
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.entries.empty());
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

// External keys: no segment before the first key; each key line stands
// before the first segment of its key, also in later rewrites; every
// segment decrypts with the key and the IV of its number.
TEST_F(HlsPlaylistTest, ExternalKeyLinesFollowTheKeys) {
  Configure(1000, 3);
  mux_->keyMode = hlstsmuxer::kHlsKeyExternal;
  mux_->keyServer = std::make_unique<HlsKeyServer>();
  mux_->keyServer->url = Text("https://keys.example/get");
  Start();
  Stream(0, 3100, 1000);
  EXPECT_FALSE(mux_->hlsStarted);
  EXPECT_FALSE(velktest::file_exists(dir_ + "/" + Name(0)));

  // The fetch's work (hls_keys.cpp) done by hand: key A from segment 0.
  std::vector<std::string> keys;
  auto setKey = [&](const char* uri, uint8_t fill) {
    CAutoLock lock(&mux_->playlistLock);
    HlsKeyServer& cur = *mux_->keyServer;
    if (cur.flag && cur.firstSegment != mux_->segmentCounter) {
      auto h = std::make_unique<HlsKeyServer>();
      h->flag = true;
      h->keyUri = Text(cur.keyUri.get());
      h->firstSegment = cur.firstSegment;
      h->endSegment = mux_->segmentCounter;
      mux_->keyHistory.push_back(std::move(h));
    }
    memset(mux_->key, fill, 16);
    cur.flag = true;
    cur.keyUri = Text(uri);
    cur.firstSegment = mux_->segmentCounter;
  };
  setKey("/keys/a", 0xA1);
  Feed({Block(false, 3200)});  // not a segment start
  Stream(3240, 5100, 1000);   // segment 0 from 4 s, 1 from 5 s
  setKey("/keys/b", 0xB2);    // from segment 2 on
  Stream(5200, 7100, 1000);   // segments 1 and 2 finished at 6 and 7 s
  std::vector<Playlist> views;
  for (const auto& s : snapshots_) views.push_back(ParsePlaylist(s));
  Stream(7200, 10100, 1000);  // the window slides past key A
  views.push_back(Read());

  for (const Playlist& p : views) {
    ASSERT_TRUE(p.ok) << p.error;
    ExpectNumbered(p);
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const uint64_t n = uint64_t(p.sequence) + i;
      EXPECT_EQ(n < 2 ? "/keys/a" : "/keys/b", p.entries[i].keyUri) << n;
    }
  }
  EXPECT_EQ(std::vector<std::string>{"/keys/b"}, views.back().keyLines);
  EXPECT_EQ(3, views.back().sequence);

  if (!velktest::have_tool("openssl")) GTEST_SKIP() << "openssl not installed";
  for (uint64_t n = 0; n < 5; ++n) {
    const std::string path = dir_ + "/" + Name(n);
    uint8_t key[16], iv[16];
    memset(key, n < 2 ? 0xA1 : 0xB2, 16);
    hlstsmuxer::CHlsAesTsOutFile::SegmentIv(n, iv);
    const std::string plain = velktest::run_capture("openssl enc -d -aes-128-cbc -K " + Hex(key, 16) + " -iv " +
                                                    Hex(iv, 16) + " -in '" + path + "'");
    ASSERT_FALSE(plain.empty()) << n;
    EXPECT_EQ(0u, plain.size() % 188) << n;
    EXPECT_EQ(0x47, uint8_t(plain[0])) << n;
  }
}

// Segments and playlists pinned: a mixed stream of video, audio, table and
// null packets, PES starts and continuations, cuts with audio frames going
// on past the forced block, in batches of several sizes.
class HlsSegmentsOutput : public HlsPlaylistTest {};

TEST_F(HlsSegmentsOutput, BytesAreUnchanged) {
  Configure(1000, 30);
  Start();
  const uint16_t pids[] = {0x100, 0x100, 0x100, 0x101, 0x101, 0x1FFF, 0x102};
  uint32_t lcg = 7;
  auto next = [&] { return (lcg = lcg * 1103515245u + 12345u) >> 16; };
  std::vector<PooledBlock*> batch;
  for (int64_t t = 0; t < 7300; t += 20) {
    const bool forced = t % 1000 == 0;
    auto* b = new PooledBlock(forced ? 1 : 0, uint64_t(1000 + t) * 27000, 0, &pool_, 1316);
    const int count = 1 + int(next() % 7);
    for (int i = 0; i < count; ++i) {
      const bool table = forced && i == 0;
      const uint16_t pid = table ? 0 : pids[next() % 7];
      Packet(b->buffer + i * 188, pid, table || next() % 4 == 0, serial_++);
      if (next() % 9 == 0) b->buffer[i * 188 + 3] = 0x20;  // adaptation only: no payload
    }
    b->size = count * 188;
    batch.push_back(b);
    if (batch.size() >= 1 + next() % 6) Feed(std::move(batch)), batch.clear();
  }
  if (!batch.empty()) Feed(std::move(batch));
  mux_->FinishHls();
  std::string record;
  for (const std::string& snapshot : snapshots_) record += snapshot;
  record += PlaylistText();
  // The session number in the names varies from run to run.
  const std::string session = "vlqts" + std::to_string(mux_->sessionNumber) + "_";
  for (size_t at = 0; (at = record.find(session, at)) != std::string::npos;) record.replace(at, session.size(), "S_");
  ASSERT_GE(finished_.size(), 6u) << "segments listed";
  for (uint64_t n = 0; n <= finished_.size(); ++n) record += velktest::read_file(dir_ + "/" + Name(n));
  EXPECT_EQ("867a0906d89bb43f647b80b3d60b2e4c", velktest::md5_hex(record)) << record.size() << " bytes";
}

}  // namespace
