// The segmenter on hand-made streams: where it cuts, the playlist and
// cache rings, the playlist's figures, time stamps that wrap or step back,
// pictures whose slice starts in a later packet, its settings, a reader
// of the playlist meanwhile, and hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pes_time.h"
#include "segmenter_run.h"
#include "ts_builder.h"

using namespace hlstest;

namespace {

constexpr int kPmtPid = 0x100, kVideoPid = 0x101, kAudioPid = 0x102;
constexpr int64_t kWrap = int64_t(1) << 33;

struct Frame {
  int64_t pts;  // 90 kHz
  bool idr;
};

// 25 fps from `start`, an IDR picture every `gop` frames.
std::vector<Frame> Gops(int64_t start, int frames, int gop) {
  std::vector<Frame> out;
  for (int i = 0; i < frames; ++i) out.push_back({start + int64_t(i) * 3600, i % gop == 0});
  return out;
}

// Tables before each IDR picture and every tenth frame, an audio PES after
// each video frame. `sei` puts a long SEI before each IDR slice, so the
// slice starts in a later packet.
Bytes VideoStream(const std::vector<Frame>& frames, bool sei = false, uint8_t video_type = 0x1B) {
  TsBuilder ts;
  Bytes out;
  const std::vector<TsBuilder::Stream> streams = {{video_type, kVideoPid, {}}, {0x0F, kAudioPid, {}}};
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.idr || i % 10 == 0) {
      Append(out, ts.Pat(1, kPmtPid));
      Append(out, ts.Pmt(kPmtPid, 1, kVideoPid, streams));
    }
    Bytes es = H264Aud();
    if (video_type == 0x24) {
      es = HevcNal(f.idr ? 19 : 1, 300);
    } else {
      if (f.idr && sei) Append(es, H264Sei(600));
      Append(es, f.idr ? H264Slice(5, 7, 300) : H264Slice(1, 0, 300));
    }
    Append(out, ts.Pes(kVideoPid, 0xE0, f.pts % kWrap, es, (f.pts + kWrap - 3600) % kWrap));
    Append(out, ts.Pes(kAudioPid, 0xC0, (f.pts + 100) % kWrap, Bytes(200, 0xAB)));
  }
  return out;
}

// Audio only: a PES of 1920 ticks (about 21 ms) each.
Bytes AudioStream(int pes_count) {
  TsBuilder ts;
  Bytes out;
  for (int i = 0; i < pes_count; ++i) {
    if (i % 20 == 0) {
      Append(out, ts.Pat(1, kPmtPid));
      Append(out, ts.Pmt(kPmtPid, 1, kAudioPid, {{0x0F, kAudioPid, {}}}));
    }
    Append(out, ts.Pes(kAudioPid, 0xC0, 1000 + int64_t(i) * 1920, Bytes(300, 0xAB)));
  }
  return out;
}

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back("vlq" + std::to_string(n) + ".ts");
  return out;
}

int PidOf(const std::string& bytes, size_t packet) {
  return ((uint8_t(bytes[packet * 188 + 1]) & 0x1F) << 8) | uint8_t(bytes[packet * 188 + 2]);
}
bool UnitStart(const std::string& bytes, size_t packet) { return (uint8_t(bytes[packet * 188 + 1]) & 0x40) != 0; }

TEST(HlsSegmenter, PlaylistAndCacheRings) {
  struct Case {
    int listed, cached, target_ms, frames;
    int first_listed, last_listed;
    std::set<int> files;  // on disk, the open segment included
  };
  const Case cases[] = {
      // Five finished: 2, 3, 4 listed, 0 and 1 deleted at once.
      {3, 0, 2000, 300, 2, 4, {2, 3, 4, 5}},
      // Six finished: 3, 4, 5 listed, 1 and 2 cached, 0 deleted when 2 came in.
      {3, 2, 1000, 175, 3, 5, {1, 2, 3, 4, 5, 6}},
      // A target of 0 cuts at every IDR picture; a negative cache keeps none.
      {2, -1, 0, 125, 2, 3, {2, 3, 4}},
      // The cache count follows the playlist count unless set.
      {2, 2, 1000, 150, 3, 4, {1, 2, 3, 4, 5}},
  };
  const Bytes streams[] = {VideoStream(Gops(0, 300, 25)), VideoStream(Gops(0, 175, 25)),
                           VideoStream(Gops(0, 125, 25)), VideoStream(Gops(0, 150, 25))};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SegmenterRun run(c.listed, c.cached, c.target_ms);
    run.Push(streams[i]);
    const Playlist p = run.Read();
    ASSERT_TRUE(p.valid) << i;
    EXPECT_EQ(c.first_listed, p.sequence) << i;
    EXPECT_EQ(Names(c.first_listed, c.last_listed), p.names) << i;
    EXPECT_EQ(c.files, run.Files()) << i;
    // Freeing empties the folder.
    run.Free();
    EXPECT_TRUE(run.Names().empty()) << i << ": " << run.Names().size();
  }
}

TEST(HlsSegmenter, TargetDurationCoversEveryRoundedExtinf) {
  struct Case {
    std::vector<int> gop_frames;  // frames of 40 ms between IDR pictures
    int target;
    std::vector<int> extinf;
  };
  const Case cases[] = {
      {{260, 245, 25}, 10, {10, 9}},  // 10400 and 9800 ms
      {{265, 25, 25}, 11, {10, 1}},   // 10600 ms needs 11
      {{50, 50, 50, 5}, 2, {2, 2, 2}},
  };
  for (const Case& c : cases) {
    std::vector<Frame> frames;
    int64_t t = 0;
    for (int n : c.gop_frames)
      for (int i = 0; i < n; ++i, t += 3600) frames.push_back({t, i == 0});
    SegmenterRun run(5, 0, 1000);
    run.Push(VideoStream(frames));
    const Playlist p = run.Read();
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(c.target, p.target);
    EXPECT_EQ(c.extinf, p.extinf);
  }
}

TEST(HlsSegmenter, TimeStampsWrapAndStepBack) {
  // One second before the 33-bit wrap: every segment is 2 s long.
  {
    SegmenterRun run(10, 0, 2000);
    run.Push(VideoStream(Gops(kWrap - 90000, 250, 25)));
    const Playlist p = run.Read();
    EXPECT_EQ((std::vector<int>{2, 2, 2, 2}), p.extinf);
    EXPECT_EQ(2, p.target);
  }
  // 3.96 s of frames, then the clock steps back to 0.5 s: the segment open
  // since 2 s ends at its last time stamp (1.96 s), never negative.
  {
    std::vector<Frame> frames = Gops(0, 100, 25);
    for (const Frame& f : Gops(45000, 100, 25)) frames.push_back(f);
    SegmenterRun run(10, 0, 2000);
    run.Push(VideoStream(frames));
    const Playlist p = run.Read();
    EXPECT_EQ((std::vector<int>{2, 1, 2}), p.extinf);
    EXPECT_EQ(2, p.target);
  }
}

// Every byte of the stream from the first IDR picture on lands in the
// segments, in order, but for the stream's own PAT and PMT packets; each
// segment opens with a generated PAT and PMT and then the IDR picture's
// first packet, also when its slice starts packets later (over a block
// boundary) and when the stream is HEVC.
TEST(HlsSegmenter, SegmentsHoldTheStreamFromEachCutPoint) {
  struct Case {
    const char* name;
    bool sei;
    uint8_t type;
    size_t block;
  };
  const Case cases[] = {
      {"H.264", false, 0x1B, 1316},
      {"H.264 slice after a long SEI", true, 0x1B, 1316},
      {"H.264 slice after a long SEI, one packet per block", true, 0x1B, 188},
      {"HEVC", false, 0x24, 1316},
  };
  for (const Case& c : cases) {
    // Two leading P frames: nothing is written before the first IDR picture.
    std::vector<Frame> frames = Gops(0, 127, 25);
    frames.erase(frames.begin(), frames.begin() + 2);
    frames.front().idr = false;
    frames[1].idr = false;
    frames[23].idr = true;
    for (size_t i = 24; i < frames.size(); ++i) frames[i].idr = (i - 23) % 25 == 0;
    const Bytes ts = VideoStream(frames, c.sei, c.type);
    SegmenterRun run(10, 0, 1000);
    run.Push(ts, c.block);
    const Playlist p = run.Read();
    ASSERT_EQ(Names(0, 3), p.names) << c.name;
    // The source without PAT and PMT packets, from the first IDR picture's
    // PES on.
    std::string expected;
    std::vector<size_t> idr_packets;
    for (size_t at = 0; at < ts.size(); at += 188) {
      const int pid = ((ts[at + 1] & 0x1F) << 8) | ts[at + 2];
      if (pid == 0 || pid == kPmtPid) continue;
      if (pid == kVideoPid && (ts[at + 1] & 0x40)) {
        const int64_t pts = int64_t(velkbits::ReadPesTimeStamp(&ts[at + 4 + (ts[at + 3] & 0x20 ? 1 + ts[at + 4] : 0) + 9]));
        for (const Frame& f : frames)
          if (f.pts == pts && f.idr) idr_packets.push_back(expected.size());
      }
      if (!idr_packets.empty()) expected.append(reinterpret_cast<const char*>(&ts[at]), 188);
    }
    ASSERT_EQ(5u, idr_packets.size());
    std::string joined;
    for (int n = 0; n < 4; ++n) {
      const std::string seg = velktest::read_file(run.Segment(n));
      ASSERT_GE(seg.size(), 3 * 188u) << c.name;
      EXPECT_EQ(0, PidOf(seg, 0)) << c.name;
      EXPECT_EQ(kPmtPid, PidOf(seg, 1)) << c.name;
      EXPECT_EQ(kVideoPid, PidOf(seg, 2)) << c.name;
      EXPECT_TRUE(UnitStart(seg, 2)) << c.name;
      joined += seg.substr(2 * 188);
    }
    EXPECT_EQ(expected.substr(0, idr_packets[4] - idr_packets[0]), joined) << c.name;
  }
}

TEST(HlsSegmenter, AudioOnlyCutsAtTheFirstPesAfterTheTarget) {
  SegmenterRun run(10, 0, 2000);
  run.Push(AudioStream(500));  // about 10.7 s
  const Playlist p = run.Read();
  ASSERT_TRUE(p.valid);
  ASSERT_EQ(Names(0, 4), p.names);
  for (int n = 0; n < 5; ++n) {
    const std::string seg = velktest::read_file(run.Segment(n));
    ASSERT_GE(seg.size(), 3 * 188u);
    EXPECT_EQ(kAudioPid, PidOf(seg, 2));
    EXPECT_TRUE(UnitStart(seg, 2));
    // 2000 ms is 93.75 PES: each segment holds 94 of them.
    size_t starts = 0;
    for (size_t i = 2; i < seg.size() / 188; ++i) starts += UnitStart(seg, i);
    EXPECT_EQ(94u, starts) << n;
  }
  EXPECT_EQ((std::vector<int>{2, 2, 2, 2, 2}), p.extinf);
}

TEST(HlsSegmenter, PrefixAndSettings) {
  HlsSegmenterHandle h = nullptr;
  EXPECT_EQ(-1, InitHlsSegmenter(nullptr));
  ASSERT_EQ(0, InitHlsSegmenter(&h));
  const uint8_t packet[188] = {0x47, 0x1F, 0xFF, 0x10};
  // Not configured yet.
  EXPECT_EQ(-1, PushSegmentData(h, packet, 188, 0));
  EXPECT_EQ(-1, SetSegmentFileNumer(h, 0));
  EXPECT_EQ(-1, SetSegmentFileNumer(h, -3));
  EXPECT_EQ(-1, SetSegmentOutputFolder(h, nullptr));
  EXPECT_EQ(0, SetSegmentIndexPrefixString(h, nullptr));
  EXPECT_EQ(-1, SetSegmentFileNumer(nullptr, 3));
  EXPECT_EQ(-1, PushSegmentData(nullptr, packet, 188, 0));
  FreeHlsSegmenter(h);
  FreeHlsSegmenter(nullptr);

  SegmenterRun run(3, 0, 1000);
  EXPECT_EQ(-1, PushSegmentData(run.handle(), nullptr, 188, 0));
  EXPECT_EQ(-1, PushSegmentData(run.handle(), packet, -1, 0));
  EXPECT_EQ(0, SetSegmentIndexPrefixString(run.handle(), "old/"));
  EXPECT_EQ(0, SetSegmentIndexPrefixString(run.handle(), "http://host/live/"));
  // Counts may change until the first segment is finished.
  EXPECT_EQ(0, SetSegmentFileNumer(run.handle(), 4));
  run.Push(VideoStream(Gops(0, 60, 25)));
  Playlist p = run.Read();
  EXPECT_EQ((std::vector<std::string>{"http://host/live/vlq0.ts", "http://host/live/vlq1.ts"}), p.names);
  EXPECT_EQ(-1, SetSegmentFileNumer(run.handle(), 3));
  EXPECT_EQ(-1, SetSegmentCachedFileNumer(run.handle(), 2));
  EXPECT_EQ(0, SetSegmentFileNumer(run.handle(), 4));
  EXPECT_EQ(0, SetSegmentIndexPrefixString(run.handle(), nullptr));
  run.Push(VideoStream(Gops(60 * 3600, 50, 25)));
  p = run.Read();
  EXPECT_EQ(Names(0, 2), p.names);  // the prefix is gone
}

TEST(HlsSegmenter, UnwritableFolderLosesNothingElse) {
  HlsSegmenterHandle h = nullptr;
  ASSERT_EQ(0, InitHlsSegmenter(&h));
  EXPECT_EQ(0, SetSegmentFileNumer(h, 3));
  EXPECT_EQ(0, SetSegmentOutputFolder(h, "/nonexistent-hlsseg/live/"));
  const Bytes ts = VideoStream(Gops(0, 100, 25));
  EXPECT_EQ(0, PushSegmentData(h, ts.data(), int32_t(ts.size()), 0));
  FreeHlsSegmenter(h);
}

// A reader of the playlist while it is rewritten after every segment sees
// whole playlists only.
TEST(HlsSegmenter, ReaderSeesOnlyWholePlaylists) {
  SegmenterRun run(5, 0, 0);
  const Bytes ts = VideoStream(Gops(0, 1000, 2));  // 500 segments
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, broken{0};
  std::string bad;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = velktest::read_file(run.PlaylistPath());
      if (text.empty()) continue;
      ++reads;
      if (!ParsePlaylist(text).valid && broken++ == 0) bad = text;
    }
  });
  run.Push(ts);
  done = true;
  reader.join();
  EXPECT_EQ(0, broken.load()) << bad;
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(Names(494, 498), run.Read().names);
}

TEST(HlsSegmenter, HostileInput) {
  TsBuilder ts;
  std::vector<TsBuilder::Stream> many;
  for (int i = 0; i < 34; ++i) many.push_back({uint8_t(i == 0 ? 0x1B : 0x0F), 0x200 + i, {}});
  struct Case {
    const char* name;
    Bytes prefix;      // before a valid video stream (of no program, if the PMT is bad)
    bool program;      // a program is selected in the end
  };
  auto video_only = [](bool pat, bool pmt) {
    TsBuilder t;
    Bytes b;
    for (const Frame& f : Gops(0, 60, 25)) {
      if (pat) Append(b, t.Pat(1, kPmtPid, false));
      else Append(b, t.Pat(1, kPmtPid, true));
      Append(b, t.Pmt(kPmtPid, 1, kVideoPid, {{0x1B, kVideoPid, {}}}, 0, !pmt));
      Append(b, t.Pes(kVideoPid, 0xE0, f.pts, f.idr ? H264Slice(5, 2) : H264Slice(1, 0)));
    }
    return b;
  };
  Bytes long_pat = ts.Pat(1, kPmtPid);
  long_pat[6] = 0xBF;
  long_pat[7] = 0xFF;
  Bytes random = RandomPackets(7, 400, true);
  Append(random, RandomPackets(8, 400, false));
  struct Run {
    const char* name;
    Bytes stream;
    bool segments;
  };
  std::vector<Run> runs = {
      {"random packets", random, false},
      {"PAT CRC broken", video_only(false, true), false},
      {"PMT CRC broken", video_only(true, false), false},
      {"PAT section past the packet", [&] { Bytes b = long_pat; Append(b, video_only(false, true)); return b; }(),
       false},
  };
  // 34 streams: a program, but no PMT to generate; the segments go without.
  {
    TsBuilder t;
    Bytes b = t.Pat(1, kPmtPid);
    const Bytes section = TsBuilder::PmtSection(1, 0x200, many);
    Bytes two(376, 0xFF);
    two[0] = two[188] = 0x47;
    two[1] = 0x41;
    two[189] = 0x01;
    two[2] = two[190] = 0x00;
    two[3] = 0x10;
    two[191] = 0x11;
    two[4] = 0;
    std::copy(section.begin(), section.begin() + 183, two.begin() + 5);
    std::copy(section.begin() + 183, section.end(), two.begin() + 192);
    Append(b, two);
    for (const Frame& f : Gops(0, 60, 25))
      Append(b, t.Pes(0x200, 0xE0, f.pts, f.idr ? H264Slice(5, 2) : H264Slice(1, 0)));
    runs.push_back({"34-stream PMT", b, true});
  }
  for (const Run& r : runs) {
    for (size_t block : {size_t(1316), size_t(190)}) {
      SegmenterRun run(3, 0, 1000);
      run.Push(r.stream, block);
      if (!r.segments) {
        EXPECT_TRUE(run.Names().empty()) << r.name << " " << run.Names().size();
      } else if (block == 1316) {
        EXPECT_EQ(Names(0, 1), run.Read().names) << r.name;
        const std::string seg = velktest::read_file(run.Segment(0));
        ASSERT_GE(seg.size(), 188u);
        EXPECT_EQ(0x200, PidOf(seg, 0)) << r.name;  // no PAT or PMT in front
      }
    }
  }
}

}  // namespace

namespace {

// A full disk (the first segment's name leads to /dev/full) loses that
// segment whole: it is never listed, and the next segment takes its number.
TEST(HlsSegmenter, SegmentThatCannotBeWrittenIsNotListed) {
  SegmenterRun run(5, 0, 2000);
  ASSERT_EQ(0, symlink("/dev/full", run.Segment(0).c_str()));
  run.Push(VideoStream(Gops(0, 250, 25)));
  const Playlist p = run.Read();
  EXPECT_EQ(Names(0, 3), p.names);
  EXPECT_EQ((std::vector<int>{2, 2, 2, 2}), p.extinf);
  const std::string seg = velktest::read_file(run.Segment(0));
  ASSERT_GE(seg.size(), 3 * 188u);
  // The write failed within the first second: segment 0 starts again at
  // the next IDR picture, of 1 s.
  const std::string& b = seg;
  const size_t at = 2 * 188;
  const size_t header = 4 + ((uint8_t(b[at + 3]) & 0x20) ? 1 + uint8_t(b[at + 4]) : 0);
  EXPECT_EQ(uint64_t(90000),
            velkbits::ReadPesTimeStamp(reinterpret_cast<const uint8_t*>(b.data()) + at + header + 9));
}

}  // namespace
