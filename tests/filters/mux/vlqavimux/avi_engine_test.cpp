// The multiplexing engine driven directly: buffer settings, PCM pieces,
// the frame dropper and the end of a recording, split requests, formats
// without a frame rate, the MPEG audio frame check and the crash dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "avi_engine.h"
#include "crash_dump.h"
#include "avi_test_formats.h"
#include "riff_walker.h"
#include "testing.h"

using namespace vlqavimux;

namespace {

using avitest::Pcm;
using avitest::Yuy2;

class AviEngineTest : public velktest::RootTest {
 protected:
  void SetUp() override { mkdir((root_.path() + "/c").c_str(), 0755); }
  std::string Host(const std::string& rel) const { return root_.path() + "/c/" + rel; }

  uint32_t Video(CAviMuxEngine& e, int i, size_t size, int64_t period = 400000) {
    std::vector<uint8_t> data(size, uint8_t(i + 1));
    AviMuxSample s{kAviSampleKey, 2, uint32_t(size), data.data(), i * period, (i - 1) * period};
    return e.Deliver(&s);
  }
};

TEST_F(AviEngineTest, BufferLengthsAreClamped) {
  CAviMuxEngine e;
  struct Case {
    DWORD audio, video, wantAudio, wantVideo;
  } cases[] = {{0, 0, 1000, 400}, {600, 800, 900, 800}, {2000, 100, 1500, 400}, {500, 1000, 900, 800}};
  for (const Case& c : cases) {
    ASSERT_EQ(S_OK, e.SetBufferLength(c.audio, c.video));
    DWORD a = 0, v = 0;
    ASSERT_EQ(S_OK, e.GetBufferLength(&a, &v));
    EXPECT_EQ(a, c.wantAudio) << c.audio << "/" << c.video;
    EXPECT_EQ(v, c.wantVideo) << c.audio << "/" << c.video;
  }
  EXPECT_EQ(E_FAIL, e.GetBufferLength(nullptr, nullptr));
  const WAVEFORMATEX w = Pcm();
  ASSERT_EQ(S_OK, e.Open(1, u"C:\\buf.avi", nullptr, &w));
  ASSERT_TRUE(e.Start());
  EXPECT_EQ(E_FAIL, e.SetBufferLength(600, 600));
  e.Close(true);
}

TEST_F(AviEngineTest, LongPcmSamplesAreCutIntoPieces) {
  CAviMuxEngine e;
  const WAVEFORMATEX w = Pcm();
  ASSERT_EQ(S_OK, e.Open(1, u"C:\\pcm.avi", nullptr, &w));
  ASSERT_TRUE(e.Start());
  std::vector<uint8_t> data(48000, 3);
  AviMuxSample s{kAviSampleKey, 1, 48000, data.data(), 1000, -1};
  EXPECT_EQ(e.Deliver(&s), kReleaseAudio | kReleaseVideo);
  EXPECT_EQ(s.start, 1000 + 4 * 500000);  // the last piece's time
  e.Close(true);
  avitest::AviFileInfo f = avitest::WalkAvi(Host("pcm.avi"));
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.Data(0).size(), 5u);
  for (const avitest::Chunk* c : f.Data(0)) EXPECT_EQ(c->size, 9600u);
}

TEST_F(AviEngineTest, DropModeThinsAndStopWritesWhatIsQueued) {
  // Video without the audio it waits for: the queue fills, the dropper
  // thins it, and the end of the recording still writes it.
  CAviMuxEngine e;
  e.m_syncMode = 0;
  const VIDEOINFOHEADER v = Yuy2(64, 48);
  const WAVEFORMATEX w = Pcm();
  ASSERT_EQ(S_OK, e.Open(2, u"C:\\drop.avi", &v, &w));
  ASSERT_TRUE(e.Start());
  for (int i = 0; i < 40; ++i) Video(e, i, 6144);
  e.Close(false);
  avitest::AviFileInfo f = avitest::WalkAvi(Host("drop.avi"));
  ASSERT_EQ(f.error, "");
  const std::vector<const avitest::Chunk*> frames = f.Data(0);
  std::string pattern;
  for (const avitest::Chunk* c : frames) pattern += c->size ? 'X' : '.';
  // Half full: one frame of two dropped; two thirds full: three of four.
  EXPECT_NE(pattern.find("X.X.X"), std::string::npos) << pattern;
  EXPECT_NE(pattern.find("X...X...X"), std::string::npos) << pattern;
  // More frames than the ring holds (10) reach the file; some are empty.
  EXPECT_GT(frames.size(), 10u);
  int kept = 0, run = 0, worst = 0;
  for (const avitest::Chunk* c : frames) {
    kept += c->size != 0;
    run = c->size ? 0 : run + 1;
    worst = std::max(worst, run);
  }
  EXPECT_GT(kept, 0);
  EXPECT_LT(size_t(kept), frames.size());
  EXPECT_LE(worst, 4);
  // The frames kept are in their order.
  int last = 0;
  for (const avitest::Chunk* c : frames) {
    if (!c->size) continue;
    EXPECT_GT(f.bytes[c->pos + 8], last);
    last = f.bytes[c->pos + 8];
  }
}

TEST_F(AviEngineTest, SplitRequestsOpenNewFiles) {
  CAviMuxEngine e;
  AviSplitFields split;
  split.splitOn = 1;
  split.bySize = 1;
  split.replace = 4;
  e.SetSplitFields(split);
  const VIDEOINFOHEADER v = Yuy2(16, 16);
  ASSERT_EQ(S_OK, e.Open(1, u"C:\\req.avi", &v, nullptr));
  ASSERT_TRUE(e.Start());
  for (int i = 0; i < 5; ++i) Video(e, i, 512);
  Sleep(100);
  DWORD entries[] = {5};
  VLQ_AVIMUX_SPLIT_REQUEST_INFO req{0, 1, entries};
  ASSERT_EQ(S_OK, e.RequestSplit(&req));  // not a request
  DWORD two[] = {0, 0};
  req = {0, 2, two};
  ASSERT_EQ(S_OK, e.RequestSplit(&req));
  for (int i = 5; i < 10; ++i) Video(e, i, 512);
  Sleep(100);
  e.Close(true);
  EXPECT_EQ(avitest::WalkAvi(Host("req.avi")).Data(0).size(), 5u);
  avitest::AviFileInfo empty = avitest::WalkAvi(Host("req_1.avi"));
  EXPECT_EQ(empty.error, "");  // completed without any packet
  EXPECT_TRUE(empty.Data(0).empty());
  EXPECT_EQ(avitest::WalkAvi(Host("req_2.avi")).Data(0).size(), 5u);
}

TEST_F(AviEngineTest, FileSystemMaximumCapsEachFile) {
  // The smaller of the size limit and the file system's maximum holds, as
  // 4 GiB does on FAT32: here a 12 MiB maximum under a 2 TiB limit.
  CAviMuxEngine e;
  AviSplitFields split;
  split.splitOn = 1;
  split.bySize = 1;
  split.fileSystemMax = 12 << 20;
  e.SetSplitFields(split);
  const VIDEOINFOHEADER v = Yuy2(320, 240);
  ASSERT_EQ(S_OK, e.Open(1, u"C:\\cap.avi", &v, nullptr));
  ASSERT_TRUE(e.Start());
  for (int i = 0; i < 160; ++i) {
    uint32_t r = Video(e, i, 153600);
    while (r & kBlockVideo) {
      usleep(200);
      AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
      r = e.Deliver(&probe);
    }
  }
  e.Close(true);
  size_t frames = 0;
  for (const char* name : {"cap.avi", "cap_1.avi", "cap_2.avi"}) {
    SCOPED_TRACE(name);
    const std::string bytes = velktest::read_file(Host(name));
    EXPECT_LT(bytes.size(), size_t(12) << 20);
    if (name[3] != '_' || name[4] != '2') {
      EXPECT_GT(bytes.size(), size_t(11) << 20);
    }
    frames += avitest::WalkAvi(Host(name)).Data(0).size();
  }
  EXPECT_FALSE(velktest::file_exists(Host("cap_3.avi")));
  EXPECT_EQ(frames, 160u);
}

TEST_F(AviEngineTest, FormatsWithoutAFrameRate) {
  {
    // A zero video format with two streams records the audio alone.
    CAviMuxEngine e;
    const VIDEOINFOHEADER zero{};
    const WAVEFORMATEX w = Pcm();
    ASSERT_EQ(S_OK, e.Open(2, u"C:\\zero.avi", &zero, &w));
    ASSERT_TRUE(e.Start());
    std::vector<uint8_t> data(3840, 1);
    AviMuxSample s{kAviSampleKey, 1, 3840, data.data(), 0, -1};
    e.Deliver(&s);
    Video(e, 0, 512);
    e.Close(true);
    avitest::AviFileInfo f = avitest::WalkAvi(Host("zero.avi"));
    EXPECT_EQ(f.Count("strl"), 1);
    EXPECT_EQ(f.Data(0).size(), 1u);
  }
  {
    // A frame period of 0 counts as 30 frames per second.
    CAviMuxEngine e;
    const VIDEOINFOHEADER v = Yuy2(16, 16, 0);
    ASSERT_EQ(S_OK, e.Open(1, u"C:\\rate.avi", &v, nullptr));
    ASSERT_TRUE(e.Start());
    for (int i = 0; i < 3; ++i) Video(e, i, 512, 333333);
    e.Close(true);
    avitest::AviFileInfo f = avitest::WalkAvi(Host("rate.avi"));
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.U32(f.Find("avih")->pos + 8), 33333u);
    EXPECT_EQ(f.Data(0).size(), 3u);
  }
}

TEST(AviMpegAudio, OneFrameIsMeasured) {
  std::vector<uint8_t> frame(417, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;  // MPEG-1 Layer III, no CRC
  frame[2] = 0x90;  // 128 kbit/s, 44100 Hz, no padding
  double d = 0;
  EXPECT_EQ(CheckMpegAudioFrame(frame.data(), 417, &d), 0);
  EXPECT_DOUBLE_EQ(d, 417.0 / 16000.0);
  std::vector<uint8_t> two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  EXPECT_EQ(CheckMpegAudioFrame(two.data(), uint32_t(two.size()), &d), 1);
  EXPECT_EQ(CheckMpegAudioFrame(frame.data(), 400, &d), 1);  // cut short
}

LONG WINAPI TestDump(EXCEPTION_POINTERS* p) { return WriteCrashDumpTo(u"C:\\VelkAVIMuxLog", p); }

TEST_F(AviEngineTest, FaultInAGuardedPlaceLeavesADump) {
  // Forked without exec, so the child writes into this test's root.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        CCrashDumpGuard guard(TestDump);
        RaiseException(0xE0000001, 0, 0, nullptr);
      },
      "");
  const std::string dir = Host("VelkAVIMuxLog");
  std::string names = velktest::run_capture("ls '" + dir + "'");
  ASSERT_EQ(names.size(), std::string("bindll_crash_0123456789ABCDEF.dmp\n").size()) << names;
  EXPECT_EQ(names.substr(0, 13), "bindll_crash_");
  EXPECT_EQ(names.substr(29), ".dmp\n");
  for (char c : names.substr(13, 16)) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << names;
  // Outside a guard the routine is not run.
  EXPECT_DEATH(RaiseException(0xE0000002, 0, 0, nullptr), "");
  EXPECT_EQ(velktest::run_capture("ls '" + dir + "' | wc -l"), "1\n");
}

}  // namespace
