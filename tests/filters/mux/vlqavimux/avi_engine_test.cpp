// The multiplexing engine driven directly: buffer settings, PCM pieces,
// the frame dropper and the end of a recording, split requests, formats
// without a frame rate, the MPEG audio frame check and the crash dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "avi_engine.h"
#include "crash_dump.h"
#include "avi_test_formats.h"
#include "nal_writer.h"
#include "riff_walker.h"
#include "testing.h"
#include "velk_dshow_testing.h"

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

namespace {

using velktest::NalWriter;

// An IDR access unit whose sequence parameter set announces widthMbs x
// heightMbs macroblocks (Baseline, no VUI), with a picture parameter set
// and the start of an I slice.
std::vector<uint8_t> IdrWithSps(uint64_t widthMbs, uint64_t heightMbs) {
  NalWriter sps;
  sps.Bits(0x67, 8);
  sps.Bits(66, 8);  // profile
  sps.Bits(0, 8);   // constraint flags
  sps.Bits(40, 8);  // level
  sps.Ue(0);        // id
  sps.Ue(0);        // log2_max_frame_num_minus4
  sps.Ue(2);        // picture order count type
  sps.Ue(1);        // reference frames
  sps.Bits(0, 1);
  sps.Ue(widthMbs - 1);
  sps.Ue(heightMbs - 1);
  sps.Bits(1, 1);  // frame_mbs_only
  sps.Bits(1, 1);  // direct_8x8_inference
  sps.Bits(0, 1);  // no cropping
  sps.Bits(0, 1);  // no VUI
  NalWriter pps;
  pps.Bits(0x68, 8);
  pps.Ue(0);
  pps.Ue(0);
  pps.Bits(0, 2);
  NalWriter slice;
  slice.Bits(0x65, 8);
  slice.Ue(0);  // first macroblock
  slice.Ue(7);  // I slice, all of the picture
  slice.Ue(0);
  slice.Bits(0xABCD, 16);
  std::vector<uint8_t> au;
  for (NalWriter* w : {&sps, &pps, &slice}) {
    const std::vector<uint8_t> u = w->Unit();
    au.insert(au.end(), u.begin(), u.end());
  }
  return au;
}

TEST_F(AviEngineTest, FramesKeepTheirBytesWhileOthersAreWritten) {
  // The worker writes each frame from its place in the ring while the
  // producer goes on delivering: a frame the ring takes meanwhile never
  // lands on bytes still being written, also in a ring of two frames and
  // when frames wrap at the ring's end.
  struct Case {
    const char* what;
    DWORD fourcc;
    int64_t period;
    size_t (*size)(int i);
    int frames;
  } cases[] = {
      {"intra, a ring of two frames", MAKEFOURCC('Y', 'U', 'Y', '2'), 10000000, [](int) { return size_t(6144); }, 12},
      {"intra, uneven sizes", MAKEFOURCC('Y', 'U', 'Y', '2'), 400000,
       [](int i) { return size_t(6144 - (i % 5) * 999); }, 60},
      {"compressed, frames that wrap", MAKEFOURCC('M', 'P', '4', '2'), 400000,
       [](int i) { return size_t(3000000 + (i % 3) * 700001); }, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAviMuxEngine e;
    VIDEOINFOHEADER v = Yuy2(64, 48, c.period);
    v.bmiHeader.biCompression = c.fourcc;
    const std::string name = "inplace" + std::to_string(&c - cases) + ".avi";
    ASSERT_EQ(S_OK, e.Open(1, (u"C:\\" + std::u16string(name.begin(), name.end())).c_str(), &v, nullptr));
    ASSERT_TRUE(e.Start());
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < c.frames; ++i) {
      std::vector<uint8_t> data = avitest::Payload(uint32_t(i), c.size(i));
      AviMuxSample s{kAviSampleKey, 2, uint32_t(data.size()), data.data(), i * c.period, (i - 1) * c.period};
      uint32_t r = e.Deliver(&s);
      sent.push_back(std::move(data));
      for (int wait = 0; (r & kBlockVideo) && wait < 100000; ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
        r = e.Deliver(&probe);
      }
    }
    e.Close(true);
    avitest::AviFileInfo f = avitest::WalkAvi(Host(name));
    ASSERT_EQ(f.error, "");
    const std::vector<const avitest::Chunk*> frames = f.Data(0);
    ASSERT_EQ(frames.size(), sent.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i]->size, sent[i].size()) << "frame " << i;
      EXPECT_EQ(0, memcmp(&f.bytes[frames[i]->pos + 8], sent[i].data(), sent[i].size())) << "frame " << i;
    }
  }
}

}  // namespace

TEST(AviFormatChecks, OversizedPicturesAreRefused) {
  // Picture sizes from a sequence parameter set: in bounds, past 8192 on
  // either side, and sizes whose product or whose pixel count wraps in
  // 32 bits (0x10000000 macroblocks make a width of 2^32, read as 0).
  struct Case {
    uint64_t wMbs, hMbs;
    HRESULT want;
  } cases[] = {
      {10, 8, S_OK},
      {512, 512, S_OK},
      {513, 8, VFW_E_TYPE_NOT_ACCEPTED},
      {8, 513, VFW_E_TYPE_NOT_ACCEPTED},
      {4096, 4096, VFW_E_TYPE_NOT_ACCEPTED},
      {0x10000000, 8, VFW_E_TYPE_NOT_ACCEPTED},
      {0x0FFFFFFF, 0x0FFFFFFF, VFW_E_TYPE_NOT_ACCEPTED},
      {0xFFFFFFFF, 0xFFFFFFFF, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wMbs) + "x" + std::to_string(c.hMbs));
    const std::vector<uint8_t> au = IdrWithSps(c.wMbs, c.hMbs);
    VIDEOINFOHEADER v{};
    uint32_t period = 0;
    EXPECT_EQ(c.want, VideoFormatFromSample(au.data(), uint32_t(au.size()), 0, 0, &v, &period));
    if (c.want == S_OK) {
      EXPECT_EQ(uint64_t(v.bmiHeader.biWidth), c.wMbs * 16);
      EXPECT_EQ(uint64_t(v.bmiHeader.biHeight), c.hMbs * 16);
      EXPECT_EQ(v.bmiHeader.biSizeImage, DWORD(c.wMbs * 32 * c.hMbs * 16));
      EXPECT_GT(period, 0u);
    }
  }
  // Without parameter sets there is no format yet.
  const std::vector<uint8_t> au = IdrWithSps(10, 8);
  VIDEOINFOHEADER v{};
  uint32_t period = 0;
  EXPECT_EQ(S_FALSE, VideoFormatFromSample(au.data() + 20, uint32_t(au.size() - 20), 0, 0, &v, &period));
  EXPECT_EQ(S_FALSE, VideoFormatFromSample(nullptr, 10, 0, 0, &v, &period));

  // Format blocks: the picture, the image size and the frame time.
  struct Block {
    LONG w, h;
    DWORD image;
    REFERENCE_TIME period;
    HRESULT want;
  } blocks[] = {
      {640, 480, 614400, 400000, S_OK},      {0, 0, 0, 0, S_OK},
      {640, -480, 614400, 400000, S_OK},     {8193, 16, 0, 400000, VFW_E_TYPE_NOT_ACCEPTED},
      {16, INT32_MIN, 0, 400000, VFW_E_TYPE_NOT_ACCEPTED}, {640, 480, 0xFFFFFFFF, 400000, VFW_E_TYPE_NOT_ACCEPTED},
      {640, 480, 614400, -1, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Block& b : blocks) {
    VIDEOINFOHEADER f = avitest::Yuy2(16, 16, b.period);
    f.bmiHeader.biWidth = b.w;
    f.bmiHeader.biHeight = b.h;
    f.bmiHeader.biSizeImage = b.image;
    EXPECT_EQ(b.want, CheckVideoFormat(f)) << b.w << "x" << b.h << " " << b.image;
  }
  WAVEFORMATEX w = avitest::Pcm();
  EXPECT_EQ(S_OK, CheckAudioFormat(w));
  w.nAvgBytesPerSec = 0xFFFFFFFF;
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, CheckAudioFormat(w));
}

TEST_F(AviEngineTest, OversizedSequenceParametersDoNotOpenTheFile) {
  // H.264 without a format block: a parameter set that announces a huge
  // picture is refused with an error; the next sane one opens the file
  // with its own size, and every frame from then on is written.
  CAviMuxEngine e;
  e.m_deferredOpen = 1;
  VIDEOINFOHEADER none{};
  none.bmiHeader.biCompression = MAKEFOURCC('H', '2', '6', '4');
  ASSERT_EQ(S_OK, e.SetMediaType(&none, nullptr));
  ASSERT_EQ(S_OK, e.Open(1, u"C:\\huge.avi", &none, nullptr));
  ASSERT_TRUE(e.Start());
  const std::pair<uint64_t, uint64_t> huge[] = {{0x10000000, 0x10000000}, {4096, 4096}, {0xFFFFFFFF, 2}};
  int64_t t = 0;
  for (const auto& [w, h] : huge) {
    std::vector<uint8_t> au = IdrWithSps(w, h);
    AviMuxSample s{kAviSampleKey, 2, uint32_t(au.size()), au.data(), t, t - 400000};
    HRESULT hr = S_OK;
    EXPECT_EQ(0u, e.Deliver(&s, &hr));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, hr);
    t += 400000;
  }
  EXPECT_FALSE(velktest::file_exists(Host("huge.avi")));
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> au = IdrWithSps(10, 8);
    AviMuxSample s{kAviSampleKey, 2, uint32_t(au.size()), au.data(), t, t - 400000};
    HRESULT hr = E_FAIL;
    EXPECT_NE(0u, e.Deliver(&s, &hr));
    EXPECT_EQ(S_OK, hr);
    t += 400000;
  }
  e.Close(true);
  avitest::AviFileInfo f = avitest::WalkAvi(Host("huge.avi"));
  ASSERT_EQ(f.error, "");
  const avitest::Chunk* strf = f.Find("strf");
  ASSERT_TRUE(strf);
  EXPECT_EQ(f.U32(strf->pos + 8 + 4), 160u);
  EXPECT_EQ(f.U32(strf->pos + 8 + 8), 128u);
  EXPECT_EQ(f.Data(0).size(), 5u);
}

TEST_F(AviEngineTest, VideoWrittenAloneLeavesTheAudioWhole) {
  // In the synchronous mode full video is written alone while audio has
  // not come; once it comes, none of it is thrown away and it starts at its
  // own time. The order in which the streams arrive is fixed here.
  struct Case {
    const char* what;
    int audioStart;  // in 100-ms chunks
  } cases[] = {{"audio from the start", 0}, {"audio from 300 ms on", 3}};
  constexpr int64_t kPeriod = 1000000;  // 10 frames a second
  constexpr uint32_t kChunk = 19200;    // 100 ms of audio
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAviMuxEngine e;
    const VIDEOINFOHEADER v = Yuy2(64, 48, kPeriod);
    const WAVEFORMATEX w = Pcm();
    const std::string name = "alone" + std::to_string(c.audioStart) + ".avi";
    ASSERT_EQ(S_OK, e.Open(2, (u"C:\\" + std::u16string(name.begin(), name.end())).c_str(), &v, &w));
    ASSERT_TRUE(e.Start());
    int nv = 0, na = c.audioStart;
    auto video = [&](int n) {
      for (int i = 0; i < n; ++i, ++nv) Video(e, nv, 6144, kPeriod);
    };
    auto audio = [&](int n) {
      for (int i = 0; i < n; ++i, ++na) {
        std::vector<uint8_t> data(kChunk, uint8_t(na + 1));
        AviMuxSample s{kAviSampleKey, 1, kChunk, data.data(), na * kPeriod, (na - 1) * kPeriod};
        e.Deliver(&s);
      }
    };
    auto until = [&](const std::function<bool()>& done, const char* what) {
      ASSERT_TRUE(velk::dstest::WaitUntil(done, 60000)) << what;
    };
    // Three frames fill the video ring, so they are written alone.
    video(3);
    until([&] { return e.Queued(true) == 0; }, "video written alone");
    video(3);
    until([&] { return e.Queued(true) == 0; }, "video written alone");
    audio(10);
    video(3);
    until([&] { return e.Queued(true) == 0; }, "video written beside audio");
    e.Close(true);
    avitest::AviFileInfo f = avitest::WalkAvi(Host(name));
    ASSERT_EQ(f.error, "");
    const std::vector<const avitest::Chunk*> frames = f.Data(0);
    std::vector<const avitest::Chunk*> chunks = f.Data(1);
    // Audio that starts later than the video begins after silence.
    uint64_t silence = 0;
    while (!chunks.empty() && f.bytes[chunks.front()->pos + 8] == 0) {
      silence += chunks.front()->size;
      chunks.erase(chunks.begin());
    }
    EXPECT_EQ(silence, uint64_t(c.audioStart) * kChunk);
    EXPECT_EQ(frames.size(), size_t(nv));
    EXPECT_EQ(chunks.size(), size_t(na - c.audioStart));
    // Each stream starts with its first entry and keeps its order.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(f.bytes[frames[i]->pos + 8], uint8_t(i + 1)) << "frame " << i;
    for (size_t i = 0; i < chunks.size(); ++i)
      EXPECT_EQ(f.bytes[chunks[i]->pos + 8], uint8_t(c.audioStart + i + 1)) << "audio chunk " << i;
  }
}

TEST_F(AviEngineTest, OversizedFormatBlocksAreRefusedAtOpen) {
  struct Case {
    LONG w, h;
    DWORD image;
  } cases[] = {{100000, 100000, 0}, {640, 480, 0xF0000000}, {INT32_MIN, INT32_MIN, 0}};
  for (const Case& c : cases) {
    CAviMuxEngine e;
    VIDEOINFOHEADER v = Yuy2(16, 16);
    v.bmiHeader.biWidth = c.w;
    v.bmiHeader.biHeight = c.h;
    v.bmiHeader.biSizeImage = c.image;
    EXPECT_TRUE(FAILED(e.Open(1, u"C:\\big.avi", &v, nullptr))) << c.w << "x" << c.h;
    EXPECT_FALSE(velktest::file_exists(Host("big.avi")));
  }
  CAviMuxEngine e;
  WAVEFORMATEX w = Pcm();
  w.nAvgBytesPerSec = 0xFFFFFFFF;
  EXPECT_TRUE(FAILED(e.Open(1, u"C:\\loud.avi", nullptr, &w)));
  EXPECT_FALSE(velktest::file_exists(Host("loud.avi")));
}
