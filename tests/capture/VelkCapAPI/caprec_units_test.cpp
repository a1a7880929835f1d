// The recording side of the capture object without a card: sizes and
// encoder defaults, the record-file probe, start checks, audio delivery to
// the two slots and the frame receivers.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "VelkEncoderAPI.h"
#include "vlqaprcs.h"
#include "caprec_fixture.h"
#include "frame_time_grid.h"
#include "testing.h"

using VelkCapAPI::CCaptureDeviceGraph;
using caprec::TestGraph;

namespace {

// The build tree's root with every module registered (read before a test
// swaps in its own root).
const std::string g_buildRoot = getenv("VELK_ROOT") ? getenv("VELK_ROOT") : "";

// Every test body runs between one initialise and one uninitialise of the recording library. A
// TestGraph local to the body is destroyed before TearDown, so the library outlives it. If the
// initialise fails, the assertion in SetUp keeps the body from running.
class CapRecUnit : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(VLQ_REC_EC_SUCCESS, VelkRECInitialize()); }
  void TearDown() override { VelkRECUninitialize(); }
};

// 1920 x 1080 has the divisor 120 and becomes 16:9; 1366 x 768 has only 2 and becomes 683:384.
// With one side zero the other side is the divisor, so 0 x 480 gives 0:1, and 0 x 0 must come back
// as 0:0 without a division by zero.
TEST(CapRecAspect, ReducesByTheGreatestCommonDivisor) {
  struct Case {
    DWORD w, h, x, y;
  } cases[] = {{1920, 1080, 16, 9}, {720, 480, 3, 2}, {1366, 768, 683, 384}, {0, 0, 0, 0}, {0, 480, 0, 1},
               {640, 0, 1, 0}};
  for (const Case& c : cases) {
    // Start values that no case expects, so an output left unwritten fails the comparison.
    DWORD x = 99, y = 99;
    CCaptureDeviceGraph::ReduceAspectRatio(c.w, c.h, &x, &y);
    EXPECT_EQ(c.x, x) << c.w << "x" << c.h;
    EXPECT_EQ(c.y, y) << c.w << "x" << c.h;
  }
  EXPECT_EQ(120, CCaptureDeviceGraph::GetGreatestCommonDivisor(1080, 1920));
}

// Pictures 1/30 or 1/60 s apart (the pin's whole rate) or at 29.97 itself,
// placed on the recording's rate: the slot each takes, counted from the
// first, and the times the grid gives them.
TEST(CapRecFrameGrid, PicturesGoOntoTheRecordingsRate) {
  struct Case {
    DWORD rate;
    int64_t interval;  // 100 ns between the pictures that come
    int64_t kept;      // of 3000
    double slot;       // 100 ns
  } cases[] = {{2997, 333333, 2997, 1e7 * 1001 / 30000},
               {5994, 166666, 2997, 1e7 * 1001 / 60000},
               {2997, 333667, 3000, 1e7 * 1001 / 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    VelkCapAPI::CFrameTimeGrid grid;
    grid.Reset(c.rate);
    ASSERT_TRUE(grid.Active());
    // An arbitrary start: the slots count from the first picture, not from time zero.
    const int64_t first = 123456789;
    std::vector<int64_t> times;
    for (int64_t n = 0; n < 3000; n++) {
      // Place works on the time in place, so the arrival time is copied before the call for the
      // distance check.
      int64_t t = first + n * c.interval;
      const int64_t came = t;
      if (!grid.Place(&t)) continue;
      // Never further than half a slot from when it came.
      EXPECT_LE(std::abs(double(t - came)), c.slot / 2 + 1) << n;
      times.push_back(t);
    }
    // At 29.97 a slot is 333666.67 long and pictures 333333 apart fall behind by a thousandth of a
    // slot each. Near pictures 500, 1500 and 2500 the drift passes half a slot, the nearest slot
    // is already taken and the picture is dropped: 3000 - 3 = 2997. At 333667 the drift over the
    // whole run is about 1000 units, so nothing is dropped.
    ASSERT_EQ(c.kept, int64_t(times.size()));
    // One slot after another, each to the nearest 100 ns, so that a 90 kHz
    // clock counts 3003 (1501.5) between them.
    for (size_t k = 0; k < times.size(); k++) ASSERT_EQ(first + std::llround(k * c.slot), times[k]) << k;
  }
}

TEST(CapRecFrameGrid, GapsStayAndTimesThatStepBackAreLeftOut) {
  VelkCapAPI::CFrameTimeGrid grid;
  grid.Reset(2997);
  int64_t t = -5000000;  // any first time
  ASSERT_TRUE(grid.Place(&t));
  EXPECT_EQ(-5000000, t);
  // A picture the card lost leaves its slot empty.
  t = -5000000 + 3 * 333333;
  // 999999 units after the first picture is 2.997 slots, which rounds to slot 3 although slots 1
  // and 2 were never filled.
  ASSERT_TRUE(grid.Place(&t));
  EXPECT_EQ(-5000000 + 1001000, t);  // three slots: 0.1001 s
  // The end is where the slot after the last placed picture begins: 4 x 333666.67, rounded to
  // 1334667.
  EXPECT_EQ(-5000000 + 1334667, grid.EndTime());
  // The last picture took slot 3. These times fall on slot 2, on slot 0 and before the first
  // picture, so accepting one would make the recording's times run backwards.
  for (int64_t back : {-5000000LL + 2 * 333333, -5000000LL, -6000000LL}) {
    t = back;
    EXPECT_FALSE(grid.Place(&t)) << back;
  }
  // A new recording counts from its own first picture.
  grid.Reset(2997);
  t = 42;
  ASSERT_TRUE(grid.Place(&t));
  EXPECT_EQ(42, t);
}

TEST(CapRecFrameGrid, OtherRatesKeepTheirTimes) {
  for (DWORD rate : {0u, 2500u, 3000u, 5000u, 6000u, 2398u}) {
    VelkCapAPI::CFrameTimeGrid grid;
    grid.Reset(rate);
    EXPECT_FALSE(grid.Active()) << rate;
    // Off the grid even a repeated time and a step back pass through unchanged; the ordering rule
    // holds only while the grid is active.
    for (int64_t t0 : {0LL, 333333LL, 333333LL, 100LL}) {
      int64_t t = t0;
      EXPECT_TRUE(grid.Place(&t)) << rate;
      EXPECT_EQ(t0, t) << rate;
    }
  }
}

// Bitrate defaults and limits depend on the final picture size, the GOP length on the output rate,
// so each table changes just one of the two. The Ok and Bad columns are neighbouring values: at
// 720 x 480 both 2000 and 15000 are accepted while 1999 and 15001 are refused, which makes both
// limits inclusive.
TEST_F(CapRecUnit, EncoderDefaultsFollowTheFinalPictureAndRate) {
  TestGraph g;
  struct SizeCase {
    LONG w, h;
    DWORD mpeg2, mpeg4, lowOk, lowBad, highOk, highBad;
  } sizes[] = {
      {720, 480, 6000, 4000, 2000, 1999, 15000, 15001},
      {800, 600, 13000, 9000, 4000, 3999, 25000, 25001},
      {1280, 720, 25000, 15000, 8000, 7999, 80000, 80001},
      {1920, 1080, 25000, 15000, 8000, 7999, 80000, 80001},
  };
  for (const SizeCase& c : sizes) {
    g.SetFinalSize(c.w, c.h);
    DWORD v = 0;
    g.GetDefaultMpeg2VideoBitrate(&v);
    EXPECT_EQ(c.mpeg2, v) << c.w;
    g.GetDefaultMpeg4VideoBitrate(&v);
    EXPECT_EQ(c.mpeg4, v) << c.w;
    // The general encoder default matches the MPEG-4 one here, not the MPEG-2 one.
    g.GetDefaultEncoderVideoBitrate(&v);
    EXPECT_EQ(c.mpeg4, v) << c.w;
    EXPECT_TRUE(g.IsValidMpeg2VideoBitrate(c.lowOk)) << c.w;
    EXPECT_FALSE(g.IsValidMpeg2VideoBitrate(c.lowBad)) << c.w;
    EXPECT_TRUE(g.IsValidMpeg2VideoBitrate(c.highOk)) << c.w;
    EXPECT_FALSE(g.IsValidMpeg2VideoBitrate(c.highBad)) << c.w;
  }
  // GOP by output rate; 30.00 fps keeps R/200 = 15.
  const DWORD rates[][2] = {{2997, 30}, {2500, 24}, {5000, 24}, {3000, 15}, {6000, 30}, {1000, 10}, {1500, 10},
                            {5994, 30}, {2400, 24}};
  // 6000 also follows R/200, giving 30. 1000 and 1500 would come to 5 and 7 by that rule and are
  // expected at 10 instead.
  for (const auto& r : rates) {
    g.SetOutputRate(r[0]);
    DWORD gop = 0;
    g.GetDefaultMpeg4GOPLength(&gop);
    EXPECT_EQ(r[1], gop) << r[0];
    g.GetDefaultEncoderGOPLength(&gop);
    EXPECT_EQ(r[1], gop) << r[0];
  }
}

TEST_F(CapRecUnit, AccelerationCapabilitiesKeepOnlyTheKnownBits) {
  TestGraph g;
  DWORD caps = 0xDEAD;
  // An unknown type is refused and the caller's value stays as it was.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.GetVideoAccelerationCapabilities(3, &caps));
  EXPECT_EQ(0xDEADu, caps);
  for (DWORD type : {2u, 4u}) {
    ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoAccelerationCapabilities(type, &caps));
    // The mask lets through bits 0 to 2 and 16 to 19. Which of them are set depends on the
    // machine, so only the absence of others is checked.
    EXPECT_EQ(0u, caps & ~0xF0007u) << type;
  }
  // Starts above the accepted range, so a success that writes nothing is caught by the check
  // below.
  DWORD hw = 7;
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetHardwareVideoAccelerationCapabilities(&hw));
  EXPECT_LE(hw, 1u);
  // No recording object is left behind: all 256 slots can still be taken.
  std::vector<VLQ_REC_HANDLE> handles;
  for (int i = 0; i < 256; i++) {
    VLQ_REC_HANDLE h = nullptr;
    ASSERT_EQ(VLQ_REC_EC_SUCCESS, VelkRECCreateObject(&h)) << i;
    handles.push_back(h);
  }
  for (VLQ_REC_HANDLE h : handles) VelkRECDeleteObject(h);
}

// The probe has to find out whether a file can be created without leaving a trace: an existing
// file keeps its contents and a new one is gone afterwards. The drive C: of the probed names is
// the folder c under the test's root.
TEST_F(CapRecUnit, RecordFileProbeLeavesFilesAsTheyWere) {
  const std::string dir = root_.path() + "/c/rec";
  std::filesystem::create_directories(dir);
  const std::string existing = dir + "/kept.mp4";
  velktest::write_file(existing, std::string("precious bytes\n", 15));
  EXPECT_TRUE(CCaptureDeviceGraph::CanCreateRecordFile(u"C:\\rec\\kept.mp4"));
  EXPECT_EQ(std::string("precious bytes\n", 15), velktest::read_file(existing));

  EXPECT_TRUE(CCaptureDeviceGraph::CanCreateRecordFile(u"C:\\rec\\new.mp4"));
  EXPECT_FALSE(velktest::file_exists(dir + "/new.mp4"));

  EXPECT_FALSE(CCaptureDeviceGraph::CanCreateRecordFile(u"C:\\no such folder\\x.mp4"));
  EXPECT_FALSE(CCaptureDeviceGraph::CanCreateRecordFile(nullptr));
  EXPECT_FALSE(CCaptureDeviceGraph::CanCreateRecordFile(u""));
}

TEST_F(CapRecUnit, FileWriterRootsAreCutToTheirBuffer) {
  ASSERT_FALSE(g_buildRoot.empty());
  // The test runs under its own empty root, so the module registrations are copied in from the
  // build tree before the graph is created.
  std::filesystem::copy(g_buildRoot + "/registry", root_.path() + "/registry", std::filesystem::copy_options::recursive);
  {
    TestGraph g;
    ASSERT_HR(S_OK, g.CreateGraph());
    // A root that fits, none at all, and a first backslash past the buffer.
    std::u16string longName(300, u'a');
    const std::u16string names[] = {u"C:\\rec\\x.ts", longName, longName + u"\\x.ts"};
    // The third name has its first backslash at index 300. An overlong root is cut, not refused,
    // so all three loads succeed.
    for (const std::u16string& name : names) EXPECT_HR(S_OK, g.LoadFileWriter(name.c_str())) << name.size();
    EXPECT_HR(E_POINTER, g.LoadFileWriter(nullptr));
  }
}

TEST_F(CapRecUnit, SequenceStartAndStopChecks) {
  TestGraph g;
  VideoCaptureInfo info = {1, 8, TRUE, 0, 0, u"C:\\x.mp4", nullptr, nullptr};
  // Without a running preview both calls are refused for the state, before the save type or file
  // name matters.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.CaptureVideoSequenceStart(info));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.CaptureVideoSequenceStop());
  g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
  // AVI above 2,400,000 pixels is refused.
  g.SetFinalSize(2048, 1200);
  // 2048 x 1200 is 2,457,600 pixels, just over the limit; the 1920 x 1080 set further down is
  // 2,073,600.
  info.dwSaveType = 2;
  EXPECT_EQ(CAP_EC_OUT_OF_RESOURCE, g.CaptureVideoSequenceStart(info));
  // A missing folder fails MP4 and TS before any recording exists.
  g.SetFinalSize(1920, 1080);
  info.lpFileName = u"C:\\no such folder\\x.mp4";
  for (DWORD type : {7u, 8u, 13u}) {
    info.dwSaveType = type;
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g.CaptureVideoSequenceStart(info)) << type;
    EXPECT_FALSE(g.IsRecording()) << type;
  }
  // Processor captures need the processor.
  info.dwSaveType = 3;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g.CaptureVideoSequenceStart(info));
  // In preview mode the stop gets past the state check and reports that nothing is recording with
  // a different code than the stop before preview did.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g.CaptureVideoSequenceStop());
}

// The rate travels in the member called dwRecordType. Zero is accepted beside the three real rates
// and is read back as zero.
TEST_F(CapRecUnit, AudioCallbackInfoTakesTheFourRates) {
  TestGraph g;
  for (DWORD rate : {0u, 32000u, 44100u, 48000u}) {
    AudioCallbackInfo in = {1, rate};
    EXPECT_EQ(CAP_EC_SUCCESS, g.SetAudioCallbackInfo(&in));
    AudioCallbackInfo out = {1, 12345};
    EXPECT_EQ(CAP_EC_SUCCESS, g.GetAudioCallbackInfo(&out));
    EXPECT_EQ(rate, out.dwRecordType);
  }
  AudioCallbackInfo bad = {1, 22050};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetAudioCallbackInfo(&bad));
  // A valid rate with a wrong first member, so the refusal can only come from that member; reading
  // checks it too.
  bad = {2, 44100};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetAudioCallbackInfo(&bad));
  AudioCallbackInfo out = {2, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.GetAudioCallbackInfo(&out));
}

// What one slot's callback received.
struct Received {
  size_t calls = 0;
  size_t bytes = 0;
  std::vector<int16_t> samples;
};

// Sizes arrive in bytes and samples are 16 bits, hence the division by two. The samples are copied
// because the tests refill the same block for the next delivery. No lock is needed, since Deliver
// calls this on the test's own thread.
void CALLBACK Collect(CapAudioSampleData data, void* user) {
  auto* r = static_cast<Received*>(user);
  r->calls++;
  r->bytes += data.dwDataSize;
  const auto* s = reinterpret_cast<const int16_t*>(data.pbData);
  r->samples.insert(r->samples.end(), s, s + data.dwDataSize / 2);
}

// Wraps the caller's block in a record without copying it and hands it to the graph's static audio
// callback, the way a processed block arrives. The time is in 100 ns units.
void Deliver(TestGraph& g, std::vector<int16_t>& block, int64_t time) {
  VLQ_AUDIO_PRCS_DATA_EX record = {};
  record.dwVersion = 1;
  record.dwDataSize = static_cast<uint32_t>(block.size() * 2);
  record.pbData = reinterpret_cast<uint8_t*>(block.data());
  record.llRefTime = time;
  CCaptureDeviceGraph::AudioProcessAudioCallback(&record, &g);
}

TEST_F(CapRecUnit, AudioSlotsGetTheirOwnRatesAndAFailedResampleDeliversNothing) {
  TestGraph g;
  Received app, rec;
  g.AppSlot().lpCallback = &Collect;
  g.AppSlot().lpUserData = &app;
  // Only the application's slot gets a resampler; the recording slot has none and receives the
  // blocks as they come.
  g.AppSlot().pResampler = std::make_unique<CAudioResampler>(48000, 44100);
  g.AppSlot().buffer.resize(VelkCapAPI::kResampledAudioBytes);
  g.RecSlot().lpCallback = &Collect;
  g.RecSlot().lpUserData = &rec;

  // One second of a 1 kHz stereo tone in 10 ms blocks.
  const int kFrames = 480;
  std::vector<int16_t> block(kFrames * 2);
  for (int b = 0; b < 100; b++) {
    for (int i = 0; i < kFrames; i++) {
      // Time runs on across the blocks, so the tone has no phase jump at a block edge.
      const double t = (b * kFrames + i) / 48000.0;
      block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * t));
    }
    Deliver(g, block, b * 100000LL);
  }
  EXPECT_EQ(100u, rec.calls);
  // 100 blocks x 480 frames x 4 bytes. The resampled second would be 44100 x 4 = 176400 bytes, and
  // the tolerance below is 10 ms of it.
  EXPECT_EQ(192000u, rec.bytes);  // the card's rate, untouched
  // 44.1 kHz within the resampler's delay.
  EXPECT_NEAR(176400.0, static_cast<double>(app.bytes), 4 * 441.0);

  // A block the resampler refuses is not delivered to that slot (no stale
  // buffer); the other slot still gets it.
  std::vector<int16_t> huge(96000, 1);
  // The block holds 48000 stereo frames, a whole second at once instead of 10 ms.
  const size_t appCalls = app.calls;
  Deliver(g, huge, 0);
  EXPECT_EQ(appCalls, app.calls);
  EXPECT_EQ(101u, rec.calls);

  // An empty slot gets nothing; a null record is ignored.
  g.AppSlot() = TestGraph::AudioSlot();
  Deliver(g, block, 0);
  EXPECT_EQ(appCalls, app.calls);
  CCaptureDeviceGraph::AudioProcessAudioCallback(nullptr, &g);
}

TEST_F(CapRecUnit, AudioStartsCheckBeforeTheyReplaceAnything) {
  TestGraph g;
  Received app;
  g.AppSlot().lpCallback = &Collect;
  g.AppSlot().lpUserData = &app;
  // No graph: refused, and the running callback stays.
  EXPECT_NE(CAP_EC_SUCCESS, g.CaptureAudioSampleStart(nullptr, nullptr));
  EXPECT_EQ(&Collect, g.AppSlot().lpCallback);
  EXPECT_EQ(&app, g.AppSlot().lpUserData);
}

struct Reentry {
  TestGraph* graph;
  LONG audioStop = 1, sequenceStop = 1, sequenceStart = 1, sequencePause = 1;
};

// Calls the four control methods while a delivery is under way on the same thread. One that waited
// for running callbacks to end would wait for itself, so each must return an error at once.
void CALLBACK StopFromInside(CapAudioSampleData, void* user) {
  auto* r = static_cast<Reentry*>(user);
  r->audioStop = r->graph->CaptureAudioSampleStop();
  r->sequenceStop = r->graph->CaptureVideoSequenceStop();
  VideoCaptureInfo info = {1, 8, TRUE, 0, 0, u"C:\\x.mp4", nullptr, nullptr};
  r->sequenceStart = r->graph->CaptureVideoSequenceStart(info);
  r->sequencePause = r->graph->CaptureVideoSequencePause(1);
}

TEST_F(CapRecUnit, StopsFromInsideTheAudioCallbackAreRefusedNotDeadlocked) {
  TestGraph g;
  // Outside preview a sequence start or stop gives the same error code, so without this line the
  // test would pass without reaching the check for calls from inside a callback.
  g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
  Reentry r{&g};
  g.AppSlot().lpCallback = &StopFromInside;
  g.AppSlot().lpUserData = &r;
  std::vector<int16_t> block(960, 0);
  Deliver(g, block, 0);
  EXPECT_EQ(CAP_EC_ERROR_STATE, r.audioStop);
  EXPECT_EQ(CAP_EC_ERROR_STATE, r.sequenceStop);
  EXPECT_EQ(CAP_EC_ERROR_STATE, r.sequenceStart);
  EXPECT_EQ(CAP_EC_ERROR_STATE, r.sequencePause);
  // The refused stop has not cleared the slot.
  EXPECT_EQ(&StopFromInside, g.AppSlot().lpCallback);
}

// Receivers.
struct ReceiverProbe {
  std::atomic<int> calls{0};
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  // True by default, so VideoReceiver returns without waiting unless a test clears it first.
  bool release = true;
  TestGraph* graph = nullptr;
  bool removeSelf = false;
};

// Counts the call, removes itself if asked, then reports that it has been entered and stays inside
// until released, for at most 30 seconds. The removal comes before the probe's lock is taken, so
// no graph call is made while holding it.
int32_t CALLBACK VideoReceiver(VLQ_CALLBACK_VIDEO_FORMAT, BYTE*, int32_t, int64_t, void* ctx) {
  auto* p = static_cast<ReceiverProbe*>(ctx);
  p->calls++;
  if (p->removeSelf) p->graph->DeleteReceive(p);
  std::unique_lock<std::mutex> g(p->m);
  p->entered = true;
  p->cv.notify_all();
  p->cv.wait_for(g, std::chrono::seconds(30), [&] { return p->release; });
  return 0;
}

int32_t CALLBACK OtherVideoReceiver(VLQ_CALLBACK_VIDEO_FORMAT, BYTE*, int32_t, int64_t, void* ctx) {
  // The step of 100 tells which receiver ran: 100 is this one alone, 101 would mean the replaced
  // one was called too.
  static_cast<ReceiverProbe*>(ctx)->calls += 100;
  return 0;
}

int32_t CALLBACK AudioReceiver(VLQ_CALLBACK_AUDIO_FORMAT, BYTE*, int32_t, int64_t, void* ctx) {
  static_cast<ReceiverProbe*>(ctx)->calls++;
  return 0;
}

void Frame(TestGraph& g) {
  BYTE data[4] = {};
  CCaptureDeviceGraph::CaptureVideoMutiCallback({2, 1, 4, 0x32595559}, data, 4, 0, &g);
}

TEST_F(CapRecUnit, ReceiversAreOnePerContextAndNullOnesAreSkipped) {
  TestGraph g;
  ReceiverProbe a, b;
  g.PushbackReceive(&VideoReceiver, &a);
  g.PushbackReceive(&OtherVideoReceiver, &a);  // replaces
  g.PushbackReceive(nullptr, &b);
  Frame(g);
  EXPECT_EQ(100, a.calls.load());
  EXPECT_EQ(0, b.calls.load());
  // Removing a context registered with a null callback, or one never registered, must do no harm.
  g.DeleteReceive(&b);
  g.DeleteReceive(reinterpret_cast<void*>(0x1234));  // never registered
  g.DeleteReceive(&a);
  Frame(g);
  EXPECT_EQ(100, a.calls.load());

  BYTE pcm[4] = {};
  g.PushbackAudioReceive(&AudioReceiver, &b);
  // The result is the graph's own, as AudioReceiver returns 0.
  EXPECT_EQ(1, CCaptureDeviceGraph::CaptureAudioCallback({2, 16, 48000}, pcm, 4, 0, &g));
  g.DeleteAudioReceive(&b);
  CCaptureDeviceGraph::CaptureAudioCallback({2, 16, 48000}, pcm, 4, 0, &g);
  EXPECT_EQ(1, b.calls.load());
}

TEST_F(CapRecUnit, DeleteReceiveReturnsOnlyAfterACallUnderWayHasEnded) {
  TestGraph g;
  ReceiverProbe p;
  // Set before the streaming thread starts, so it needs no lock.
  p.release = false;
  g.PushbackReceive(&VideoReceiver, &p);
  std::thread streaming([&] { Frame(g); });
  {
    std::unique_lock<std::mutex> l(p.m);
    // The removal must not begin until the receiver is known to be inside its call; otherwise it
    // could finish first and nothing would be tested.
    ASSERT_TRUE(p.cv.wait_for(l, std::chrono::seconds(30), [&] { return p.entered; }));
  }
  std::atomic<bool> deleted{false};
  std::thread remover([&] {
    g.DeleteReceive(&p);
    deleted = true;
  });
  // The remover waits while the call runs (checked a while; it must not
  // return before the release below).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(deleted.load());
  {
    std::lock_guard<std::mutex> l(p.m);
    p.release = true;
  }
  p.cv.notify_all();
  remover.join();
  streaming.join();
  EXPECT_TRUE(deleted.load());
  Frame(g);
  // The frame sent after the removal no longer reaches the receiver, leaving the one call that was
  // held.
  EXPECT_EQ(1, p.calls.load());
}

// Removal normally waits for a call under way; from within that very call it has to return without
// waiting. The first frame removes the receiver, so the second adds no call.
TEST_F(CapRecUnit, AReceiverMayRemoveItselfFromItsCallback) {
  TestGraph g;
  ReceiverProbe p;
  p.graph = &g;
  p.removeSelf = true;
  g.PushbackReceive(&VideoReceiver, &p);
  Frame(g);
  Frame(g);
  EXPECT_EQ(1, p.calls.load());
}

}  // namespace
