// Stills and motion detection through the video processor: the record
// checks (cut rectangle, series rate), the files ffprobe reads at the final
// size, a refused start that leaves an existing file as it was, the stop of
// every kind, the motion map's checks and its one copy per detector, and
// the file writer's notice under the event lock.
#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>

#include "capovl_fixture.h"
#include "probe.h"

namespace capovl {
namespace {

// The sanitizer's count of live heap bytes when its runtime is linked
// (these sources may be built without instrumentation), else glibc's.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// Events the processor's captures pass to the application.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<VLQ_VIDEOPROC_CAPTURE_EVENT> seen;
  static LONG CALLBACK On(DWORD id, void* data, void* user) {
    auto* self = static_cast<Events*>(user);
    if (id != 1 || !data) return 0;
    std::lock_guard<std::mutex> l(self->m);
    self->seen.push_back(*static_cast<VLQ_VIDEOPROC_CAPTURE_EVENT*>(data));
    self->cv.notify_all();
    return 0;
  }
  // The end of the capture of `kind`.
  bool WaitEnd(DWORD kind) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(60), [&] {
      for (const auto& e : seen)
        if (e.dwSaveType == kind && e.dwStatus != 0) return true;
      return false;
    });
  }
};

CaptureImageInfo Still(DWORD type, const std::u16string& file, RECT rc = {}) {
  return CaptureImageInfo{1, type, 0, FALSE, 2, 1, 0, rc, file.c_str()};
}

std::pair<int, int> ProbedSize(const std::string& path) {
  velktest::ProbeFields f = velktest::ProbeStream(path, "v:0", "-show_entries stream=width,height");
  return {std::atoi(f["width"].c_str()), std::atoi(f["height"].c_str())};
}

// On a 720 x 480 final picture (the clipped 1920 x 1080 input).
TEST_F(CapOvl, StillRecordsAreCheckedAgainstTheFinalPictureAndTheOutputRate) {
  Overlaid* g = Preview(true, {0, 0, 719, 479});
  ASSERT_NE(nullptr, g);
  DWORD w = 0, h = 0;
  g->GetFinalResolution(&w, &h);
  ASSERT_EQ(720u, w);
  ASSERT_EQ(480u, h);
  const std::u16string file = Win("check.bmp");
  auto with = [&](auto change) {
    CaptureImageInfo info = Still(1, file);
    change(info);
    return info;
  };
  struct Case {
    const char* name;
    DWORD outputRate;
    CaptureImageInfo info;
    LONG result;
    DWORD capNumAfter;
  } cases[] = {
      {"whole picture", 2997, Still(1, file), CAP_EC_SUCCESS, 0},
      {"640 x 480 cut", 2997, Still(1, file, {0, 0, 639, 479}), CAP_EC_SUCCESS, 0},
      {"odd width 641", 2997, Still(1, file, {0, 0, 640, 479}), CAP_EC_INVALID_PARAM, 0},
      {"right beyond the picture", 2997, Still(1, file, {0, 0, 720, 479}), CAP_EC_INVALID_PARAM, 0},
      {"bottom beyond the picture", 2997, Still(1, file, {0, 0, 719, 480}), CAP_EC_INVALID_PARAM, 0},
      {"negative left", 2997, Still(1, file, {-2, 0, 99, 99}), CAP_EC_INVALID_PARAM, 0},
      {"right before left", 2997, Still(1, file, {100, 0, 9, 99}), CAP_EC_INVALID_PARAM, 0},
      {"100 x 100 cut", 2997, Still(1, file, {0, 0, 99, 99}), CAP_EC_SUCCESS, 0},
      {"101 x 101 cut", 2997, Still(1, file, {0, 0, 100, 100}), CAP_EC_INVALID_PARAM, 0},
      {"series at 30 on 29.97", 2997, with([](auto& i) { i.dwCaptureType = 1, i.dwCapNumPerSec = 30; }),
       CAP_EC_INVALID_PARAM, 30},
      {"series at 29 on 29.97", 2997, with([](auto& i) { i.dwCaptureType = 1, i.dwCapNumPerSec = 29; }),
       CAP_EC_SUCCESS, 0},
      {"series at 30 on 30", 3000, with([](auto& i) { i.dwCaptureType = 1, i.dwCapNumPerSec = 30; }),
       CAP_EC_SUCCESS, 0},
      {"series at 10 on 30", 3000, with([](auto& i) { i.dwCaptureType = 1, i.dwCapNumPerSec = 10; }),
       CAP_EC_SUCCESS, 10},
      {"series at 31 on 30", 3000, with([](auto& i) { i.dwCaptureType = 1, i.dwCapNumPerSec = 31; }),
       CAP_EC_INVALID_PARAM, 31},
      {"version 2", 3000, with([](auto& i) { i.dwVersion = 2; }), CAP_EC_INVALID_PARAM, 0},
      {"image type 0", 3000, with([](auto& i) { i.dwImageType = 0; }), CAP_EC_INVALID_PARAM, 0},
      {"image type 5", 3000, with([](auto& i) { i.dwImageType = 5; }), CAP_EC_INVALID_PARAM, 0},
      {"capture type 2", 3000, with([](auto& i) { i.dwCaptureType = 2; }), CAP_EC_INVALID_PARAM, 0},
      {"duration mode 0", 3000, with([](auto& i) { i.dwDurationMode = 0; }), CAP_EC_INVALID_PARAM, 0},
      {"duration mode 3", 3000, with([](auto& i) { i.dwDurationMode = 3; }), CAP_EC_INVALID_PARAM, 0},
      {"no file name", 3000, with([](auto& i) { i.lpFileName = nullptr; }), CAP_EC_INVALID_PARAM, 0},
      {"a folder that is not there", 3000, with([](auto& i) { i.lpFileName = u"C:\\none\\a.bmp"; }),
       CAP_EC_INVALID_PARAM, 0},
  };
  for (Case& c : cases) {
    // The series check reads the output rate only.
    g->m_dwOutputVideoFrameRate = c.outputRate;
    const DWORD type = c.info.dwImageType;
    EXPECT_EQ(c.result, g->CaptureImageStart(&c.info)) << c.name;
    EXPECT_EQ(c.capNumAfter, c.info.dwCapNumPerSec) << c.name;
    if (c.result == CAP_EC_SUCCESS) {
      EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureImageStop(type)) << c.name;
    }
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->CaptureImageStart(nullptr));
}

TEST_F(CapOvl, ARefusedStillLeavesAnExistingFileAsItWas) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  const std::string kept = "an earlier still the application keeps\n";
  velktest::write_file(Host("kept.bmp"), kept);
  const std::u16string file = Win("kept.bmp");
  struct Case {
    const char* name;
    CaptureImageInfo info;
    LONG result;
  } cases[] = {
      {"odd cut", Still(1, file, {0, 0, 100, 99}), CAP_EC_INVALID_PARAM},
      {"image type 9", Still(9, file), CAP_EC_INVALID_PARAM},
      {"series above the output rate", CaptureImageInfo{1, 1, 1, FALSE, 2, 10, 61, {}, file.c_str()},
       CAP_EC_INVALID_PARAM},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.result, g->CaptureImageStart(&c.info)) << c.name;
    EXPECT_EQ(kept, velktest::read_file(Host("kept.bmp"))) << c.name;
  }
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  CaptureImageInfo idle = Still(1, file);
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->CaptureImageStart(&idle));
  EXPECT_EQ(kept, velktest::read_file(Host("kept.bmp")));
}

// The files the processor writes open in ffprobe at the final size, or at
// the cut's size.
TEST_F(CapOvl, StillsOpenInFfprobeAtTheFinalSize) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  Overlaid* g = Preview(true, {0, 0, 1279, 719});
  ASSERT_NE(nullptr, g);
  Events events;
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(reinterpret_cast<void*>(&Events::On), 0, &events));
  struct Case {
    DWORD type;
    const char* name;
    RECT rc;
    int width, height;
  } cases[] = {
      {1, "whole.bmp", {}, 1280, 720},
      {2, "whole.jpg", {}, 1280, 720},
      {3, "cut.png", {100, 50, 739, 529}, 640, 480},
      {4, "cut.tif", {0, 0, 319, 239}, 320, 240},
  };
  for (const Case& c : cases) {
    const std::u16string file = Win(c.name);
    CaptureImageInfo info = Still(c.type, file, c.rc);
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureImageStart(&info)) << c.name;
    const DWORD kind = c.type == 1 ? 0 : c.type == 2 ? 1 : c.type == 3 ? 4 : 5;
    ASSERT_TRUE(events.WaitEnd(kind)) << c.name;
    EXPECT_EQ(std::make_pair(c.width, c.height), ProbedSize(Host(c.name))) << c.name;
  }
  // The end events cleared the kinds' flags.
  for (int flag : {0, 1, 3, 4}) EXPECT_FALSE(g->m_bCaptureKind[flag]) << flag;

  // The grab to a buffer: a BMP of the final picture.
  LONG size = 0;
  EXPECT_HR(S_FALSE, g->CaptureSingleImageToBuffer(nullptr, &size, TRUE, 10000));
  ASSERT_GT(size, 1280 * 720 * 3);
  std::vector<BYTE> bmp(static_cast<size_t>(size));
  ASSERT_HR(S_OK, g->CaptureSingleImageToBuffer(bmp.data(), &size, TRUE, 10000));
  velktest::write_file(Host("buffer.bmp"), std::string(bmp.begin(), bmp.begin() + size));
  EXPECT_EQ(std::make_pair(1280, 720), ProbedSize(Host("buffer.bmp")));
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(nullptr, 0, nullptr));
}

// The B, G, R of pixel (x, y) of a 24-bit bottom-up BMP.
std::array<int, 3> BmpPixel(const std::vector<BYTE>& bmp, int x, int y) {
  auto i32 = [&](size_t at) { return int(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24); };
  const int w = i32(18), h = i32(22), offset = i32(10), row = (w * 3 + 3) & ~3;
  const size_t at = size_t(offset) + size_t(h - 1 - y) * row + size_t(x) * 3;
  return {bmp[at], bmp[at + 1], bmp[at + 2]};
}

// A media-content box is in the grab that asks for the overlays and not
// in the one that does not.
TEST_F(CapOvl, AGrabWithOverlaysHoldsTheMediaContent) {
  Overlaid* g = Preview(true, {0, 0, 639, 479});
  ASSERT_NE(nullptr, g);
  const DWORD box[6] = {64, 64, 0x00204080, 0, 0, 0};
  OverlayContentInfo item = {1, 6, box, 0xFFFFFFFF, 4, 1, {TRUE, 24, 0, 0, {100, 100, 0}}};
  ASSERT_EQ(CAP_EC_SUCCESS, g->OverlayMediaContent(&item));
  auto grab = [&](BOOL overlays) {
    LONG size = 640 * 480 * 3 + 1024;
    std::vector<BYTE> bmp(static_cast<size_t>(size));
    EXPECT_HR(S_OK, g->CaptureSingleImageToBuffer(bmp.data(), &size, overlays, 10000));
    bmp.resize(static_cast<size_t>(size));
    return bmp;
  };
  // The box's colour (R 0x20, G 0x40, B 0x80) survives the trip through
  // YUV as blue over green over red; the card's picture there is not.
  auto boxColour = [](std::array<int, 3> bgr) { return bgr[0] > bgr[1] + 20 && bgr[1] > bgr[2]; };
  const std::vector<BYTE> with = grab(TRUE), without = grab(FALSE);
  ASSERT_GT(with.size(), 640u * 480 * 3);
  ASSERT_GT(without.size(), 640u * 480 * 3);
  EXPECT_TRUE(boxColour(BmpPixel(with, 132, 132)));
  EXPECT_FALSE(boxColour(BmpPixel(without, 132, 132)));
  EXPECT_FALSE(boxColour(BmpPixel(with, 300, 300)));
}

// A series of three PNG images at 10 a second: three numbered files, each
// read by ffprobe at the cut's size, then the end event.
TEST_F(CapOvl, AStillSeriesWritesNumberedImages) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  Events events;
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(reinterpret_cast<void*>(&Events::On), 0, &events));
  const std::u16string file = Win("series.png");
  CaptureImageInfo info = {1, 3, 1, FALSE, 2, 3, 10, {0, 0, 255, 143}, file.c_str()};
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureImageStart(&info));
  ASSERT_TRUE(events.WaitEnd(4));
  for (const char* name : {"series_0001.png", "series_0002.png", "series_0003.png"})
    EXPECT_EQ(std::make_pair(256, 144), ProbedSize(Host(name))) << name;
  EXPECT_FALSE(fs::exists(Host("series_0004.png")));
  EXPECT_FALSE(g->m_bCaptureKind[3]);
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(nullptr, 0, nullptr));
}

TEST_F(CapOvl, StopOfEveryStillKindClearsEveryFlag) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  // Long series that run until stopped.
  for (DWORD type : {1u, 3u}) {
    const std::u16string file = Win("series" + std::to_string(type) + (type == 1 ? ".bmp" : ".png"));
    CaptureImageInfo info = {1, type, 1, FALSE, 1, 3600, 1, {}, file.c_str()};
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureImageStart(&info)) << type;
  }
  EXPECT_TRUE(g->m_bCaptureKind[0]);
  EXPECT_TRUE(g->m_bCaptureKind[3]);
  CComPtr<IVelkVideoProcTestLog> log = g->ProcessorLog();
  ASSERT_TRUE(log);
  DWORD captures = 0, stills = 0;
  ASSERT_HR(S_OK, log->GetActiveCounts(&captures, &stills));
  EXPECT_EQ(2u, captures);

  g->ClearLog();
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureImageStop(0));
  for (int flag : {0, 1, 3, 4}) EXPECT_FALSE(g->m_bCaptureKind[flag]) << flag;
  ASSERT_HR(S_OK, log->GetActiveCounts(&captures, &stills));
  EXPECT_EQ(0u, captures);
  const std::string calls = g->Log();
  size_t at = 0;
  for (const char* kind : {"(0, 0)", "(1, 0)", "(4, 0)", "(5, 0)"}) {
    at = calls.find(std::string("CaptureVideoSequenceStop") + kind, at);
    EXPECT_NE(std::string::npos, at) << kind << "\n" << calls;
  }
}

MotionDetectInfo Motion(DWORD id, DWORD blockW, DWORD blockH, const std::vector<WORD>& map) {
  return MotionDetectInfo{1, id, TRUE, 5, 2, blockW, blockH, map.data(), static_cast<DWORD>(map.size()),
                          reinterpret_cast<void*>(+[](DWORD, DWORD, const BYTE*, DWORD, void*) -> int32_t { return 0; }),
                          nullptr};
}

// A 1920 x 1080 picture: 16 x 16 blocks need 120 x 68 = 8160 entries
// (1080 is raised to 1088), 32 x 16 blocks 60 x 68 = 4080.
TEST_F(CapOvl, MotionMapsAreCheckedAgainstTheClippedPicture) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  const std::vector<WORD> map8160(8160, 0x0A14), map8159(8159, 0x0A14), map4080(4080, 0x0A14);
  auto entry = [&](WORD first) {
    std::vector<WORD> m = map8160;
    m[8159] = first;
    return m;
  };
  const std::vector<WORD> ok1427 = entry(0x1427), bad1528 = entry(0x1528), okFF = entry(0x00FF),
                          bad28 = entry(0x0028);
  auto with = [&](const std::vector<WORD>& map, auto change) {
    MotionDetectInfo m = Motion(1, 16, 16, map);
    change(m);
    return m;
  };
  auto same = [](MotionDetectInfo&) {};
  struct Case {
    const char* name;
    MotionDetectInfo info;
    LONG result;
  } cases[] = {
      {"16 x 16 with 8160", with(map8160, same), CAP_EC_SUCCESS},
      {"16 x 16 with 8159", with(map8159, same), CAP_EC_INVALID_PARAM},
      {"32 x 16 with 4080", Motion(1, 32, 16, map4080), CAP_EC_SUCCESS},
      {"block width 24", Motion(1, 24, 16, map8160), CAP_EC_INVALID_PARAM},
      {"block width 0", Motion(1, 0, 16, map8160), CAP_EC_INVALID_PARAM},
      {"block wider than the picture", Motion(1, 1936, 16, map8160), CAP_EC_INVALID_PARAM},
      {"block higher than the picture", Motion(1, 16, 1088, map8160), CAP_EC_INVALID_PARAM},
      {"entry 0x1427", with(ok1427, same), CAP_EC_SUCCESS},
      {"entry 0x1528", with(bad1528, same), CAP_EC_INVALID_PARAM},
      {"entry low byte 255", with(okFF, same), CAP_EC_SUCCESS},
      {"entry low byte 40", with(bad28, same), CAP_EC_INVALID_PARAM},
      {"no map", with(map8160, [](auto& m) { m.pwMotionSensitivityMap = nullptr; }), CAP_EC_INVALID_PARAM},
      {"reference distance 0", with(map8160, [](auto& m) { m.dwRefFrameDistance = 0; }), CAP_EC_INVALID_PARAM},
      {"reference distance 1000", with(map8160, [](auto& m) { m.dwRefFrameDistance = 1000; }), CAP_EC_SUCCESS},
      {"reference distance 1001", with(map8160, [](auto& m) { m.dwRefFrameDistance = 1001; }), CAP_EC_INVALID_PARAM},
      {"transition 0", with(map8160, [](auto& m) { m.dwNoMotionTransitionTime = 0; }), CAP_EC_INVALID_PARAM},
      {"transition 30", with(map8160, [](auto& m) { m.dwNoMotionTransitionTime = 30; }), CAP_EC_SUCCESS},
      {"transition 31", with(map8160, [](auto& m) { m.dwNoMotionTransitionTime = 31; }), CAP_EC_INVALID_PARAM},
      {"version 2", with(map8160, [](auto& m) { m.dwVersion = 2; }), CAP_EC_INVALID_PARAM},
      // Switching off checks nothing but the version.
      {"off with nothing else", MotionOff(1), CAP_EC_SUCCESS},
  };
  for (Case& c : cases) EXPECT_EQ(c.result, g->MotionDetection(&c.info)) << c.name;

  // The processor gets the block count, not the caller's map size.
  g->ClearLog();
  std::vector<WORD> bigger(9000, 0x0A14);
  MotionDetectInfo on = Motion(7, 16, 16, bigger);
  ASSERT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&on));
  MotionDetectInfo off = Motion(7, 16, 16, bigger);
  off.bEnableDetect = FALSE;
  ASSERT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&off));
  const std::string log = g->Log();
  EXPECT_TRUE(Contains(log, "SetParameter(0x1000000c, {1, 7, 1, 5, 2, 16, 16, 8160}) = 0x00000000")) << log;
  EXPECT_TRUE(Contains(log, "SetParameter(0x1000000c, {1, 7, 0, 0, 0, 0, 0, 0}) = 0x00000000")) << log;

  // A clipped picture of 640 x 352: 40 x 22 blocks of 16.
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  g->m_rcClippingRect = {0, 0, 639, 351};
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  const std::vector<WORD> map880(880, 0), map879(879, 0);
  MotionDetectInfo fits = Motion(1, 16, 16, map880), shortMap = Motion(1, 16, 16, map879);
  EXPECT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&fits));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->MotionDetection(&shortMap));
}

// The card's moving bar is reported through the caller's callback, with
// its detector id and user data.
TEST_F(CapOvl, MotionOfTheMovingBarReachesTheCallback) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    DWORD id = 0, blocks = 0, moving = 0;
    bool motion = false;
  } seen;
  auto onMotion = +[](DWORD id, DWORD bMotion, const BYTE* flags, DWORD count, void* user) -> int32_t {
    auto* s = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> l(s->m);
    if (!bMotion || s->motion) return 0;
    s->id = id, s->blocks = count, s->motion = true;
    for (DWORD i = 0; flags && i < count; ++i) s->moving += flags[i] ? 1 : 0;
    s->cv.notify_all();
    return 0;
  };
  // Every block, most sensitive, any changed pixel.
  const std::vector<WORD> map(60 * 34, 0x0027);
  MotionDetectInfo info = Motion(9, 32, 32, map);
  info.dwRefFrameDistance = 1;
  info.lpNotifyMotion = reinterpret_cast<void*>(onMotion);
  info.lpCallbackUserData = &seen;
  ASSERT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&info));
  {
    std::unique_lock<std::mutex> l(seen.m);
    ASSERT_TRUE(seen.cv.wait_for(l, std::chrono::seconds(60), [&] { return seen.motion; }));
    EXPECT_EQ(9u, seen.id);
    EXPECT_EQ(60u * 34, seen.blocks);
    EXPECT_GT(seen.moving, 0u);
    EXPECT_LT(seen.moving, seen.blocks);
  }
  MotionDetectInfo off = MotionOff(9);
  EXPECT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&off));
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

// One map copy per detector: a replacement frees the one before, switching
// off frees it, the preview's end frees them all, and 1000 calls leave the
// heap where it was.
TEST_F(CapOvl, MotionDetectionKeepsOneMapPerDetector) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  const std::vector<WORD> map(8160, 0x0A14);
  MotionDetectInfo first = Motion(1, 16, 16, map), second = Motion(2, 16, 16, map);
  auto repeat = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (g->MotionDetection(&first) != CAP_EC_SUCCESS) return false;
    g->ClearLog();
    return true;
  };
  // The stream's buffers fill up during its first seconds, so the heap is
  // read around batches of 1000 calls until one leaves it where it was. A
  // lost copy a call would grow it by 16 MB a batch; the bound leaves room
  // for the allocator's own books.
  constexpr size_t kSlack = 64 * 1024;
  bool flat = false;
  std::string seen;
  for (int batch = 0; batch < 8 && !flat; ++batch) {
    const size_t before = HeapInUse();
    ASSERT_TRUE(repeat(1000));
    const size_t after = HeapInUse();
    flat = after < before + kSlack;
    seen += std::to_string(before) + " -> " + std::to_string(after) + "\n";
  }
  EXPECT_TRUE(flat) << seen;
  EXPECT_EQ(1u, g->m_MotionSensitivityMaps.size());

  ASSERT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&second));
  EXPECT_EQ(2u, g->m_MotionSensitivityMaps.size());
  // A refused replacement leaves the detector's copy in place.
  MotionDetectInfo refused = Motion(2, 16, 16, std::vector<WORD>(10, 0));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->MotionDetection(&refused));
  EXPECT_EQ(2u, g->m_MotionSensitivityMaps.size());
  MotionDetectInfo off = MotionOff(2);
  ASSERT_EQ(CAP_EC_SUCCESS, g->MotionDetection(&off));
  EXPECT_EQ(1u, g->m_MotionSensitivityMaps.count(1));
  EXPECT_EQ(0u, g->m_MotionSensitivityMaps.count(2));

  // A rebuild keeps the processor and the maps it reads.
  ASSERT_NO_FATAL_FAILURE(Rebuild(g, Win("a.wav")));
  EXPECT_EQ(1u, g->m_MotionSensitivityMaps.size());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  EXPECT_TRUE(g->m_MotionSensitivityMaps.empty());
}

// The file writer's notice reaches the application as event 3 while the
// event lock is held: SetEventCallback cannot swap the pair under it.
TEST_F(CapOvl, FileWriterNoticeHoldsTheEventLock) {
  Overlaid* g = Preview(false);
  ASSERT_NE(nullptr, g);
  struct Seen {
    Overlaid* g;
    DWORD id = 0;
    ULONG_PTR value = 0;
    DWORD tryLock = 0;
    int calls = 0;
  } seen{g};
  auto onEvent = +[](DWORD id, void* data, void* user) -> LONG {
    auto* s = static_cast<Seen*>(user);
    s->id = id;
    s->value = reinterpret_cast<ULONG_PTR>(data);
    s->calls++;
    // Another thread cannot take the lock the notice holds.
    std::thread other([s] {
      s->tryLock = WaitForSingleObject(s->g->m_hEventMutex, 0);
      if (s->tryLock == WAIT_OBJECT_0) ReleaseMutex(s->g->m_hEventMutex);
    });
    other.join();
    return 0;
  };
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(reinterpret_cast<void*>(onEvent), 0, &seen));
  VelkCapAPI::CCaptureDeviceGraph::FileWriterNotify(42, g);
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(3u, seen.id);
  EXPECT_EQ(42u, seen.value);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), seen.tryLock);

  // Switched off: nothing is called; options other than 0 are refused.
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(nullptr, 0, nullptr));
  VelkCapAPI::CCaptureDeviceGraph::FileWriterNotify(43, g);
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetEventCallback(reinterpret_cast<void*>(onEvent), 1, &seen));
}

// The answer is 1 exactly when the H.264 capabilities hold Quick Sync.
TEST_F(CapOvl, HardwareAccelerationAnswersQuickSyncOnly) {
  Overlaid* g = Preview(false);
  ASSERT_NE(nullptr, g);
  DWORD caps = 0, answer = 7;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoAccelerationCapabilities(2, &caps));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetHardwareVideoAccelerationCapabilities(&answer));
  EXPECT_EQ((caps & 0x1) ? 1u : 0u, answer);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetHardwareVideoAccelerationCapabilities(nullptr));
}

}  // namespace
}  // namespace capovl
