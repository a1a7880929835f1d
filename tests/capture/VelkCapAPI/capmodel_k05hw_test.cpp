// The K05's hardware stream through the exports: the record's rules, and
// what runs before and beside it on the unpaced card, checked with ffprobe
// and the TS checker. (Its outputs' spans of the paced card's stream are in
// capmodel_k05hw_paced_test.cpp.)
#include <iterator>
#include <string>
#include <vector>

#include "capmodel_k05hw_support.h"

namespace {

using namespace capmodelk05hw;

// ---- the record's rules -----------------------------------------------------------

TEST_F(K05HwStream, RefusedRecordsAndStatesLeaveThePreviewAsItWas) {
  // This one record is reused for every direct call below. Its callbacks, file name and user
  // pointers are all null, so only the version and type set later can decide the answer.
  HwCaptureInfo info = {1, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K05", "TsFile=" + SourceClip() + "\nTsLoop=1\n")));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStart(handle_, &info)) << "before the preview";
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStop(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStop(handle_)) << "nothing runs";
  // Each row is refused for its version or its type bits. The first row fails on the version,
  // since type 0 with version 1 is accepted further down. The last shows that an unknown bit
  // spoils a type even when a valid file bit is set beside it.
  struct Case {
    DWORD version, type;
  } const kRefused[] = {
      {0, 0},
      {2, kTsFile},
      {1, kTsFile | kMp4File},
      {1, kMainStream | kVideoES},
      {1, kMainStream | kAudioES},
      {1, 0x1},
      {1, 0x10},
      {1, 0x04000000},
      {1, 0x80000000u | kTsFile},
  };
  for (const Case& c : kRefused) {
    info.dwVersion = c.version, info.dwCaptureType = c.type;
    EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkHwCaptureStreamStart(handle_, &info)) << std::hex << c.type;
    // Checked after every row, so a refusal that changed the run mode would be pinned to the
    // record that caused it.
    EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkHwCaptureStreamStart(handle_, nullptr));
  // A file kind without a file name does not start, and its main callback
  // gets nothing.
  Blocks unstarted;
  info = {1, kTsFile | kMainStream, reinterpret_cast<void*>(&Blocks::On), nullptr, nullptr, &unstarted, nullptr};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkHwCaptureStreamStart(handle_, &info));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  const std::string file = Path("after.ts");
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile, Wide(file)));
  // 188 bytes is one transport stream packet, so this waits for more than 18800 bytes. It proves
  // that the preview still feeds a stream after all the refusals.
  ASSERT_TRUE(WaitFor([&] { return FileSize(file) > 188 * 100; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  // Read only after a real stream has run and stopped, so a callback kept from the failed start
  // would have had data to receive.
  EXPECT_EQ(0, unstarted.Calls());
  // The record still holds the callback and user pointer of the failed start; they are cleared so
  // that type 0 really runs with nothing configured.
  info = {1, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Type 0 passes: run mode 7 with nothing configured, and it stops.
  info.dwCaptureType = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStart(handle_, &info));
  EXPECT_EQ(RUNMODE_HWSTREAM, Object()->GetRunMode());
  EXPECT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// An object whose graph was never built: the main-stream bit finds no
// callback filter and calls nothing on the empty holders.
TEST_F(K05HwStream, MainStreamWithoutGraphTouchesNoEmptyHolder) {
  ASSERT_NO_FATAL_FAILURE(Install(Card("K05", "TsFile=" + SourceClip() + "\n")));
  auto* object = Make<Probe<CCapDeviceK05>>(0, 0);
  // Start is accepted only from a suitable run mode, and no export has started a preview here, so
  // the mode is set by hand on the bare object.
  object->SetRunMode(RUNMODE_PREVIEW);
  Blocks ts;
  HwCaptureInfo info = {1, kMainStream, reinterpret_cast<void*>(&Blocks::On), nullptr, nullptr, &ts, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, object->HwCaptureStreamStart(&info));
  EXPECT_EQ(RUNMODE_HWSTREAM, object->GetRunMode());
  // The recording object's feed has no filter either: reported.
  info.dwCaptureType = kVideoES | kAudioES;
  // This second start is made while the object is still in the hardware stream mode. Its failure
  // must not block the stop that follows, which still succeeds and returns to preview.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, object->HwCaptureStreamStart(&info));
  EXPECT_EQ(CAP_EC_SUCCESS, object->HwCaptureStreamStop());
  EXPECT_EQ(RUNMODE_PREVIEW, object->GetRunMode());
  EXPECT_EQ(0, ts.Calls());
  // No graph runs behind the mode set by hand, so it is put back by hand instead of through a
  // stop.
  object->SetRunMode(RUNMODE_NULL);
}

// ---- what runs before and beside it ---------------------------------------------------

TEST_F(K05HwStream, StartEndsARunningSoftwareTsRecordingWithAValidFile) {
  // The unpaced card plays the 16-second clip as fast as it is taken; looping keeps data coming
  // through both recordings.
  ASSERT_NO_FATAL_FAILURE(Preview(false, true));
  const std::string soft = Path("soft.ts"), hw = Path("hw2.ts");
  name_ = Wide(soft);
  VideoCaptureInfo cap = {};
  cap.dwSaveType = 13;
  cap.lpFileName = name_.c_str();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStart(handle_, cap));
  ASSERT_TRUE(WaitFor([&] { return FileSize(soft) > 188 * 200; }));
  // The record is filled here and not through Start(), which would overwrite name_ while the
  // software recording's lpFileName still points into it.
  const std::u16string hwName = Wide(hw);
  HwCaptureInfo info = {1, kTsFile, nullptr, nullptr, hwName.c_str(), nullptr, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStart(handle_, &info));
  // The size is taken once the start has returned, when the software file must already be
  // complete. The wait for 200 hardware packets then gives a recording that was still running time
  // to grow the file.
  const uintmax_t ended = FileSize(soft);
  ASSERT_TRUE(WaitFor([&] { return FileSize(hw) > 188 * 200; }));
  EXPECT_EQ(ended, FileSize(soft)) << "the software recording goes on";
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(soft, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_GT(velktest::CountFrames(soft, "v:0"), 0);
  ExpectTsChecks(soft);
  EXPECT_GT(velktest::CountFrames(hw, "v:0"), 0);
}

// The second start is made with no stop between, so it has to end the first stream itself. The
// first callback's count is read after that start returns and must stay the same while the second
// receives blocks.
TEST_F(K05HwStream, SecondStartReplacesTheRunningStream) {
  ASSERT_NO_FATAL_FAILURE(Preview(false, true));
  Blocks first, second;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kMainStream, u"", reinterpret_cast<void*>(&Blocks::On), &first));
  ASSERT_TRUE(WaitFor([&] { return first.Calls() >= 4; }));
  const std::string file = Path("again.ts");
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile | kMainStream, Wide(file), reinterpret_cast<void*>(&Blocks::On), &second));
  const int ended = first.Calls();
  ASSERT_TRUE(WaitFor([&] { return second.Calls() >= 4 && FileSize(file) > 0; }));
  EXPECT_EQ(ended, first.Calls());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  // Stopping the preview during a stream completes it as well.
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile, Wide(Path("last.ts"))));
  ASSERT_TRUE(WaitFor([&] { return FileSize(Path("last.ts")) > 188 * 100; }));
  // There is no hardware stop before this call: the preview's stop alone has to finish the file,
  // which must then hold readable video packets.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_GT(velktest::CountPackets(Path("last.ts"), "v:0"), 0);
}

// ---- many cycles ----------------------------------------------------------------------

TEST_F(K05HwStream, HundredCyclesOfEveryKind) {
  ASSERT_NO_FATAL_FAILURE(Preview(false, true));
  // Five types over 100 cycles give 20 runs each. As the file number alternates with i % 2, a file
  // type switches names between its turns: TS uses cycle0.ts at i = 0, cycle1.ts at 5 and
  // cycle0.ts again at 10, so existing files get overwritten too.
  const DWORD kTypes[] = {kTsFile | kMainStream, kMp4File | kMainStream, kVideoES | kAudioES, kMainStream, 0};
  for (int i = 0; i < 100; ++i) {
    const DWORD type = kTypes[i % std::size(kTypes)];
    // Both receivers live for one cycle only, so the stream must have let go of them by the time
    // the stop returns.
    Blocks main, second;
    const std::string file = Path("cycle" + std::to_string(i % 2) + ((type & kMp4File) ? ".mp4" : ".ts"));
    ASSERT_EQ(CAP_EC_SUCCESS, Start(type, (type & (kTsFile | kMp4File)) ? Wide(file) : u"",
                                    reinterpret_cast<void*>(&Blocks::On), &main,
                                    reinterpret_cast<void*>(&Blocks::On), &second))
        << i;
    // Type 0 delivers nothing, so waiting for calls would only time out. For the elementary
    // streams the main callback is the one that receives the video.
    if (type) {
      ASSERT_TRUE(WaitFor([&] { return main.Calls() >= 2; })) << i;
    }
    ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_)) << i;
    const int calls = main.Calls() + second.Calls();
    // Nothing reaches a callback whose stream has stopped.
    EXPECT_EQ(calls, main.Calls() + second.Calls()) << i;
  }
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

}  // namespace
