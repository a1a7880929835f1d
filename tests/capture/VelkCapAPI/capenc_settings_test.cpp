// Encoder and output settings of the capture object without a card: what
// each setter takes, refuses and stores, what the getters answer before and
// after, the rotate and upscale settings of the next preview, the pause's
// refusals and the on-board encoder's base answers. The machine has the
// software H.265 encoder and no hardware encoder.
#include <filesystem>
#include <functional>
#include <string>

#include "VelkEncoderAPI.h"
#include "capdevice_support.h"
#include "caprec_fixture.h"
#include "testing.h"

// Records are written with their leading fields; the rest are zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// RECT has no comparison of its own.
static bool operator==(const RECT& a, const RECT& b) {
  // EXPECT_EQ on two rectangles below goes through this, so a difference in any one edge fails the
  // comparison.
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

using VelkCapAPI::CCaptureDeviceGraph;

// Puts the object into a recording state without starting a recording, so that the answers of
// CaptureVideoSequencePause can be tested against chosen combinations of mode and recorder.
class Graph : public caprec::TestGraph {
 public:
  // Either argument may stand without the other: the tests pass a record mode with a null recorder
  // to reach the refusals for that state. A real recorder stays the caller's to delete.
  void SetRecording(DWORD mode, void* recorder) {
    Recording().Adopt(mode, recorder);
  }
};

class CapEncSettings : public velktest::RootTest {
 protected:
  // Both steps are fatal on failure, so no test body runs without the registry copy and a started
  // recording library.
  void SetUp() override {
    ASSERT_EQ("", capdevice::CopyBuildRegistry(root_.path()));
    ASSERT_EQ(VLQ_REC_EC_SUCCESS, VelkRECInitialize());
  }
  void TearDown() override { VelkRECUninitialize(); }
};

TEST_F(CapEncSettings, MachineHasTheSoftwareH265EncoderOnly) {
  Graph g;
  // The odd starting value shows that the zero expected below was written by the call and not
  // merely left there.
  DWORD caps = 0xDEAD;
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoAccelerationCapabilities(2, &caps));
  EXPECT_EQ(0u, caps);
  // 0xF0000 is the same value that the H.265 records below put in their encoder type to choose the
  // software encoder. The zero for type 2 does not rule H.264 out: its setter still takes encoder
  // type 0.
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoAccelerationCapabilities(4, &caps));
  EXPECT_EQ(0xF0000u, caps);
}

// Each row runs on a new object whose final picture is 720 x 480 at 29.97
// unless the row changes it; `check` looks at what was stored.
struct EdgeCase {
  const char* what;
  // Gets the row's own object and returns the code to compare with `expected`. Where a row makes
  // several calls, it checks the inner ones itself and returns one result.
  std::function<LONG(Graph&)> call;
  LONG expected;
  // Runs after `call` on the same object, whether or not the call gave the expected code. A null
  // check is skipped.
  std::function<void(Graph&)> check;
};

// Record is deduced from the getter's pointer alone, since a braced list such as {1, 0} takes no
// part in deduction. The list fills the record handed to the getter, whose first field is the
// version asked for.
template <class Record>
Record Get(Graph& g, LONG (CCaptureDeviceGraph::*getter)(Record*), Record in) {
  // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
  // The record comes back even after a failed getter.
  EXPECT_EQ(CAP_EC_SUCCESS, (g.*getter)(&in));
  return in;
}

// No lambda captures anything, so a row depends only on the object it is given, and rows can be
// added, moved or removed freely.
const EdgeCase kEdgeCases[] = {
    {"MPEG-2 video 15000 on 720 x 480",
     [](Graph& g) {
       // The highest rate taken at 720 x 480; the next row goes one above it.
       Mpeg2VideoEncoderInfo v = {1, 15000};
       return g.SetMpeg2VideoEncoderInfo(&v);
     },
     CAP_EC_SUCCESS,
     [](Graph& g) { EXPECT_EQ(15000u, Get(g, &CCaptureDeviceGraph::GetMpeg2VideoEncoderInfo, {1, 0}).dwBitrate); }},
    {"MPEG-2 video 15001 on 720 x 480",
     [](Graph& g) {
       // One over the limit is refused, not clamped: the getter then gives 6000, the default for
       // this size, and neither 15001 nor 15000.
       Mpeg2VideoEncoderInfo v = {1, 15001};
       return g.SetMpeg2VideoEncoderInfo(&v);
     },
     CAP_EC_INVALID_PARAM,
     [](Graph& g) { EXPECT_EQ(6000u, Get(g, &CCaptureDeviceGraph::GetMpeg2VideoEncoderInfo, {1, 0}).dwBitrate); }},
    {"MPEG-2 video 7999 on 1920 x 1080",
     [](Graph& g) {
       // The allowed range follows the final size, so the size has to be set before the record.
       // 7999 is well under the 15000 accepted at 720 x 480, yet it is too low here.
       g.SetFinalSize(1920, 1080);
       Mpeg2VideoEncoderInfo v = {1, 7999};
       return g.SetMpeg2VideoEncoderInfo(&v);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"MPEG-2 video 80000 on 1920 x 1080",
     [](Graph& g) {
       g.SetFinalSize(1920, 1080);
       Mpeg2VideoEncoderInfo v = {1, 80000};
       return g.SetMpeg2VideoEncoderInfo(&v);
     },
     CAP_EC_SUCCESS, nullptr},
    {"MPEG-2 video 0", [](Graph& g) {
       // Zero is no way to ask for the default again; the default shows only while nothing is
       // stored.
       Mpeg2VideoEncoderInfo v = {1, 0};
       return g.SetMpeg2VideoEncoderInfo(&v);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"MPEG-2 video version 2", [](Graph& g) {
       // 6000 is a valid rate at this size, so the version alone causes the refusal.
       Mpeg2VideoEncoderInfo v = {2, 6000};
       return g.SetMpeg2VideoEncoderInfo(&v);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"MPEG-2 video default on 1280 x 720",
     [](Graph& g) {
       g.SetFinalSize(1280, 720);
       Mpeg2VideoEncoderInfo v = {1, 0};
       // The getter's code is kept and returned after the rate is checked, so the row tests both.
       // With nothing stored the default depends on the size: 6000 at 720 x 480, 13000 at 800 x
       // 600 and 25000 here.
       const LONG rc = g.GetMpeg2VideoEncoderInfo(&v);
       EXPECT_EQ(25000u, v.dwBitrate);
       return rc;
     },
     CAP_EC_SUCCESS, nullptr},
    {"MPEG-2 video default on 800 x 600",
     [](Graph& g) {
       g.SetFinalSize(800, 600);
       Mpeg2VideoEncoderInfo v = {1, 0};
       const LONG rc = g.GetMpeg2VideoEncoderInfo(&v);
       EXPECT_EQ(13000u, v.dwBitrate);
       return rc;
     },
     CAP_EC_SUCCESS, nullptr},
    {"MPEG-4 video v2 default GOP at 29.97, 25, 30.00 and 10",
     [](Graph& g) {
       // Each pair is a rate in hundredths of a picture per second and the GOP expected for it.
       // 30.00 does not share the GOP of 29.97: it gives 15, not 30.
       const DWORD rates[][2] = {{2997, 30}, {2500, 24}, {3000, 15}, {1000, 10}};
       for (const auto& r : rates) {
         // One object serves all four rates. That works because nothing is stored, so each query
         // derives the GOP from the rate in force at that moment.
         g.SetOutputRate(r[0]);
         Mpeg4VideoEncoderInfo v = {2};
         EXPECT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v));
         EXPECT_EQ(r[1], v.dwGOPLength) << r[0];
         EXPECT_EQ(4000u, v.dwBitrate) << r[0];
       }
       return CAP_EC_SUCCESS;
     },
     CAP_EC_SUCCESS, nullptr},
    {"MPEG-4 audio v2 code 9 at 22050 Hz",
     [](Graph& g) {
       // The sampling rate is what is wrong here: the next row has the same code accepted at
       // 44100.
       Mpeg4AudioEncoderInfo a = {2, 9, 22050};
       return g.SetMpeg4AudioEncoderInfo(&a);
     },
     CAP_EC_INVALID_PARAM,
     [](Graph& g) {
       // The 99s are fillers that the getter must overwrite; 2 and 0 are the values of an object
       // on which nothing was stored.
       const Mpeg4AudioEncoderInfo a = Get(g, &CCaptureDeviceGraph::GetMpeg4AudioEncoderInfo, {2, 99, 99});
       EXPECT_EQ(2u, a.dwBitrate);
       EXPECT_EQ(0u, a.dwSamplingRate);
     }},
    {"MPEG-4 audio v2 code 9 at 44100 Hz",
     [](Graph& g) {
       Mpeg4AudioEncoderInfo a = {2, 9, 44100};
       return g.SetMpeg4AudioEncoderInfo(&a);
     },
     CAP_EC_SUCCESS,
     [](Graph& g) {
       const Mpeg4AudioEncoderInfo a = Get(g, &CCaptureDeviceGraph::GetMpeg4AudioEncoderInfo, {2, 0, 0});
       EXPECT_EQ(9u, a.dwBitrate);
       EXPECT_EQ(44100u, a.dwSamplingRate);
     }},
    {"MPEG-2 audio code 9",
     [](Graph& g) {
       // Audio codes are checked per format: 9 is refused here although the MPEG-4 audio record
       // above takes it.
       Mpeg2AudioEncoderInfo a = {1, 9, 0};
       return g.SetMpeg2AudioEncoderInfo(&a);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"audio codes before any set: MPEG-2 7, MP4 and AAC 2",
     [](Graph& g) {
       EXPECT_EQ(7u, Get(g, &CCaptureDeviceGraph::GetMpeg2AudioEncoderInfo, {1, 0, 0}).dwBitrate);
       EXPECT_EQ(2u, Get(g, &CCaptureDeviceGraph::GetMpeg4AudioEncoderInfo, {1, 0, 0}).dwBitrate);
       EXPECT_EQ(2u, Get(g, &CCaptureDeviceGraph::GetAACAudioEncoderInfo, {1, 0, 0}).dwBitrate);
       return CAP_EC_SUCCESS;
     },
     CAP_EC_SUCCESS, nullptr},
    {"H.264 on NVENC, which the machine lacks",
     [](Graph& g) {
       // The answer separates two kinds of refusal: CAP_EC_UNSUPPORTED for an encoder the machine
       // does not have, CAP_EC_INVALID_PARAM for values out of range.
       H264VideoEncoderInfo v = {1, 2, 4000, 30, 1};
       return g.SetH264VideoEncoderInfo(&v);
     },
     CAP_EC_UNSUPPORTED,
     [](Graph& g) {
       // The encoder type is the telling field: it reads 0 and not the refused 2. The bit rate is
       // 4000 in the refused record as well as by default.
       const H264VideoEncoderInfo v = Get(g, &CCaptureDeviceGraph::GetH264VideoEncoderInfo, {1});
       EXPECT_EQ(0u, v.dwEncoderType);
       EXPECT_EQ(4000u, v.dwBitrate);  // the default: nothing stored
     }},
    {"H.265 software by default, GOP 50",
     [](Graph& g) {
       // The GOP range depends on the encoder type in the record: 50 is refused with type 0, while
       // the next row has it accepted with 0xF0000.
       H265VideoEncoderInfo v = {1, 0, 4000, 50, 3};
       return g.SetH265VideoEncoderInfo(&v);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"H.265 software chosen by name, GOP 50",
     [](Graph& g) {
       H265VideoEncoderInfo v = {1, 0xF0000, 6000, 50, 4};
       return g.SetH265VideoEncoderInfo(&v);
     },
     CAP_EC_SUCCESS,
     [](Graph& g) {
       const H265VideoEncoderInfo v = Get(g, &CCaptureDeviceGraph::GetH265VideoEncoderInfo, {1});
       EXPECT_EQ(0xF0000u, v.dwEncoderType);
       EXPECT_EQ(6000u, v.dwBitrate);
       EXPECT_EQ(50u, v.dwGOPLength);
       EXPECT_EQ(4u, v.dwBCount);
     }},
    {"MPEG-4 v3 without hardware on device type 1",
     [](Graph& g) {
       // The last four fields are quality, video encoder type, device type and B count. Naming
       // device 1 with hardware turned off is refused, whereas device 0 or 0xF0000 with hardware
       // off is accepted in the tests below.
       Mpeg4VideoEncoderInfo v = {3, 4000, 30, FALSE, 0, 2, 1, 3};
       return g.SetMpeg4VideoEncoderInfo(&v);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"encoder type query with record type 0",
     [](Graph& g) {
       EncoderTypeInfo t = {1, 0, 0, 0};
       return g.GetEncoderTypeInfo(&t);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"encoder type query with 13, 0, 0 before any set",
     [](Graph& g) {
       // The record type is an input that says which settings are asked for; the two zeros are
       // filled in by the getter.
       EncoderTypeInfo t = {1, 13, 0, 0};
       const LONG rc = g.GetEncoderTypeInfo(&t);
       EXPECT_EQ(13u, t.dwRecordType);
       EXPECT_EQ(2u, t.dwVideoEncoderType);
       EXPECT_EQ(0x20000u, t.dwAudioEncoderType);
       return rc;
     },
     CAP_EC_SUCCESS, nullptr},
    {"split size for record type 3",
     [](Graph& g) {
       EncoderFileInfo f = {1, 3, 2048};
       return g.SetEncoderFileInfo(&f);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"split size 2048 for MP4",
     [](Graph& g) {
       EncoderFileInfo f = {1, 8, 2048};
       return g.SetEncoderFileInfo(&f);
     },
     CAP_EC_SUCCESS,
     [](Graph& g) {
       // Split sizes are kept per record type, so setting one for 8 must leave the other three at
       // 0. The 99 shows that the getter really writes that 0.
       for (DWORD type : {2u, 7u, 8u, 13u}) {
         EncoderFileInfo f = {1, type, 99};
         EXPECT_EQ(CAP_EC_SUCCESS, g.GetEncoderFileInfo(&f));
         EXPECT_EQ(type == 8 ? 2048u : 0u, f.dwFileSize) << type;
       }
     }},
    {"capability query for type 3",
     [](Graph& g) {
       DWORD caps = 0;
       return g.GetVideoAccelerationCapabilities(3, &caps);
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"pause with status 2 while recording",
     [](Graph& g) {
       g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
       // The recorder is null on purpose. With status 1 this state gives CAP_EC_ERROR_STATE, as a
       // later test shows, so CAP_EC_INVALID_PARAM for status 2 means that the status is checked
       // before the recorder is looked for.
       g.SetRecording(VelkCapAPI::RECORDMODE_MP4, nullptr);
       const LONG rc = g.CaptureVideoSequencePause(2);
       g.SetRecording(VelkCapAPI::RECORDMODE_NONE, nullptr);
       return rc;
     },
     CAP_EC_INVALID_PARAM, nullptr},
    {"pause during a preview without recording",
     [](Graph& g) {
       // A running preview is not enough for a pause; without a record mode the state is refused
       // even for a valid status.
       g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
       return g.CaptureVideoSequencePause(1);
     },
     CAP_EC_ERROR_STATE, nullptr},
    {"rotate mode during a preview",
     [](Graph& g) {
       g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
       return g.SetVideoRotateMode(1);
     },
     CAP_EC_ERROR_STATE,
     [](Graph& g) {
       // 9 is not a rotate mode, so reading 0 shows both that the getter works during a preview
       // and that the refused 1 was not stored.
       DWORD mode = 9;
       EXPECT_EQ(CAP_EC_SUCCESS, g.GetVideoRotateMode(&mode));
       EXPECT_EQ(0u, mode);
     }},
};

TEST_F(CapEncSettings, EdgeCases) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.what);
    // A new object per row keeps a stored setting or changed size from reaching the next one.
    Graph g;
    g.SetFinalSize(720, 480);
    g.SetOutputRate(2997);
    // Not fatal, so a failing row is reported under its label and the remaining rows still run.
    EXPECT_EQ(c.expected, c.call(g));
    if (c.check) c.check(g);
    // Some rows set the preview mode directly without starting anything; it is taken back before
    // the object is destroyed.
    g.SetRunMode(VelkCapAPI::RUNMODE_NULL);
  }
}

// What each refusal leaves: a stored record, then a refused one, then the
// getter still answers the stored one.
TEST_F(CapEncSettings, RefusedRecordsStoreNothing) {
  // Unlike the table above, all refusals share this one object, so a value stored by any of them
  // would still be there for the getters at the end, unless a later one hid it.
  Graph g;
  g.SetFinalSize(1920, 1080);
  g.SetOutputRate(2997);
  struct Refusal {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
  };
  // The stored values differ from the defaults, so the getters cannot pass by answering defaults:
  // at this size and rate those would be 15000 for the bit rate and 3 for the B count, against
  // 9000 and 2 here.
  Mpeg4VideoEncoderInfo good4 = {3, 9000, 20, FALSE, 0, 2, 0, 2};
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetMpeg4VideoEncoderInfo(&good4));
  H264VideoEncoderInfo good264 = {1, 0, 5000, 12, 1};
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetH264VideoEncoderInfo(&good264));
  AacAudioEncoderInfo goodAac = {2, 12, 32000};
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetAACAudioEncoderInfo(&goodAac));
  EncoderTypeInfo goodType = {1, 13, 4, 0x20000};
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetEncoderTypeInfo(&goodType));

  // The records mostly break one rule each and are otherwise plausible. For software H.264 the GOP
  // is tried just outside its range, at 9 and 31, while 12, 20 and 30 are accepted elsewhere in
  // these tests. Rows that ask for missing hardware expect CAP_EC_UNSUPPORTED, the others
  // CAP_EC_INVALID_PARAM.
  const Refusal refusals[] = {
      {"MP4 v0", [&] { Mpeg4VideoEncoderInfo v = {0, 4000}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v4", [&] { Mpeg4VideoEncoderInfo v = {4, 4000}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v1 bit rate 0", [&] { Mpeg4VideoEncoderInfo v = {1, 0}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v1 bit rate 80001", [&] { Mpeg4VideoEncoderInfo v = {1, 80001}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v2 software GOP 31",
       [&] { Mpeg4VideoEncoderInfo v = {2, 4000, 31, FALSE, 0}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v2 software GOP 9",
       [&] { Mpeg4VideoEncoderInfo v = {2, 4000, 9, FALSE, 0}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v2 Quick Sync, which the machine lacks",
       [&] { Mpeg4VideoEncoderInfo v = {2, 4000, 60, TRUE, 1}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_UNSUPPORTED},
      {"MP4 v3 hardware H.264 on AMD",
       [&] { Mpeg4VideoEncoderInfo v = {3, 4000, 60, TRUE, 1, 2, 4, 3}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_UNSUPPORTED},
      {"MP4 v3 hardware of encoder type 3",
       [&] { Mpeg4VideoEncoderInfo v = {3, 4000, 60, TRUE, 1, 3, 0xF0000, 3}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_UNSUPPORTED},
      {"MP4 v3 H.265 software chosen, quality 3",
       [&] { Mpeg4VideoEncoderInfo v = {3, 4000, 60, TRUE, 3, 4, 0xF0000, 3}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"MP4 v3 H.265 software chosen, GOP 101",
       [&] { Mpeg4VideoEncoderInfo v = {3, 4000, 101, TRUE, 1, 4, 0xF0000, 3}; return g.SetMpeg4VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"H.264 v2", [&] { H264VideoEncoderInfo v = {2, 0, 4000, 30, 1}; return g.SetH264VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"H.264 software GOP 31", [&] { H264VideoEncoderInfo v = {1, 0, 4000, 31, 1}; return g.SetH264VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"H.264 bit rate 80001",
       [&] { H264VideoEncoderInfo v = {1, 0, 80001, 30, 1}; return g.SetH264VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"H.264 on Quick Sync", [&] { H264VideoEncoderInfo v = {1, 1, 4000, 30, 1}; return g.SetH264VideoEncoderInfo(&v); },
       CAP_EC_UNSUPPORTED},
      {"H.265 on AMD", [&] { H265VideoEncoderInfo v = {1, 4, 4000, 30, 3}; return g.SetH265VideoEncoderInfo(&v); },
       CAP_EC_UNSUPPORTED},
      {"H.265 bit rate 0", [&] { H265VideoEncoderInfo v = {1, 0, 0, 30, 3}; return g.SetH265VideoEncoderInfo(&v); },
       CAP_EC_INVALID_PARAM},
      {"AAC code 1", [&] { AacAudioEncoderInfo a = {1, 1, 0}; return g.SetAACAudioEncoderInfo(&a); },
       CAP_EC_INVALID_PARAM},
      {"AAC v3", [&] { AacAudioEncoderInfo a = {3, 2, 0}; return g.SetAACAudioEncoderInfo(&a); }, CAP_EC_INVALID_PARAM},
      {"AAC v2 at 22050", [&] { AacAudioEncoderInfo a = {2, 2, 22050}; return g.SetAACAudioEncoderInfo(&a); },
       CAP_EC_INVALID_PARAM},
      {"encoder type H.263", [&] { EncoderTypeInfo t = {1, 13, 3, 0x20000}; return g.SetEncoderTypeInfo(&t); },
       CAP_EC_INVALID_PARAM},
      {"encoder type for MP4", [&] { EncoderTypeInfo t = {1, 8, 2, 0x20000}; return g.SetEncoderTypeInfo(&t); },
       CAP_EC_INVALID_PARAM},
      {"encoder type without AAC", [&] { EncoderTypeInfo t = {1, 13, 2, 0}; return g.SetEncoderTypeInfo(&t); },
       CAP_EC_INVALID_PARAM},
      {"null records", [&] {
         // Setters and getters alike must refuse null. All eight calls are made before any answer
         // is looked at.
         const LONG results[] = {g.SetMpeg4VideoEncoderInfo(nullptr), g.GetMpeg4VideoEncoderInfo(nullptr),
                                 g.SetH264VideoEncoderInfo(nullptr), g.GetH265VideoEncoderInfo(nullptr),
                                 g.SetAACAudioEncoderInfo(nullptr), g.GetEncoderFileInfo(nullptr),
                                 g.GetVideoUpscaleBlackRect(nullptr), g.GetVideoRotateMode(nullptr)};
         // Returns the first answer that differs, so the failure message shows the wrong code
         // itself.
         for (LONG r : results)
           if (r != CAP_EC_INVALID_PARAM) return r;
         // The cast gives this return the same type as `return r`, which a lambda without a
         // declared return type requires.
         return static_cast<LONG>(CAP_EC_INVALID_PARAM);
       },
       CAP_EC_INVALID_PARAM},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.expected, r.call()) << r.what;

  // Only the version is filled in; the other fields start at zero and must come from the getter.
  Mpeg4VideoEncoderInfo v4 = {3};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v4));
  EXPECT_EQ(3u, v4.dwVersion);
  EXPECT_EQ(9000u, v4.dwBitrate);
  EXPECT_EQ(20u, v4.dwGOPLength);
  EXPECT_EQ(FALSE, v4.bHardwareAcceleration);
  EXPECT_EQ(2u, v4.dwVideoEncoderType);
  EXPECT_EQ(2u, v4.dwBCount);
  H264VideoEncoderInfo v264 = {1};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetH264VideoEncoderInfo(&v264));
  EXPECT_EQ(5000u, v264.dwBitrate);
  EXPECT_EQ(12u, v264.dwGOPLength);
  AacAudioEncoderInfo aac = {2};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetAACAudioEncoderInfo(&aac));
  EXPECT_EQ(12u, aac.dwBitrate);
  EXPECT_EQ(32000u, aac.dwSamplingRate);
  // The record type has to be given again, since the getter refuses a query with type 0.
  EncoderTypeInfo type = {1, 13, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetEncoderTypeInfo(&type));
  EXPECT_EQ(4u, type.dwVideoEncoderType);
}

// Which fields each version writes and reads.
TEST_F(CapEncSettings, Mpeg4VideoVersionsStoreTheirOwnFields) {
  Graph g;
  g.SetFinalSize(1920, 1080);
  g.SetOutputRate(2500);
  // Nothing stored: defaults for 1080p at 25 beside the stored rest.
  Mpeg4VideoEncoderInfo v = {3};
  // The bit rate default comes from the size and the GOP from the rate, 24 at 25 pictures a second
  // as in the table above.
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v));
  EXPECT_EQ(15000u, v.dwBitrate);
  EXPECT_EQ(24u, v.dwGOPLength);
  EXPECT_EQ(2u, v.dwVideoEncoderType);
  EXPECT_EQ(3u, v.dwBCount);

  // Version 3 keeps every value field; the stored version stays 3.
  Mpeg4VideoEncoderInfo h265 = {3, 7000, 0, FALSE, 2, 4, 0xF0000, 5};
  // A GOP of 0 is accepted here and is stored as 0, not replaced by the default of 24.
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetMpeg4VideoEncoderInfo(&h265));
  // Clears the record, so that what is compared next cannot be left over from the earlier query.
  v = {3};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v));
  EXPECT_EQ(3u, v.dwVersion);
  EXPECT_EQ(7000u, v.dwBitrate);
  EXPECT_EQ(0u, v.dwGOPLength);  // a stored bit rate keeps the stored GOP
  EXPECT_EQ(2u, v.dwQuality);
  EXPECT_EQ(4u, v.dwVideoEncoderType);
  EXPECT_EQ(0xF0000u, v.dwHWVADeviceType);
  EXPECT_EQ(5u, v.dwBCount);

  // Version 2 without hardware leaves the quality as it was.
  Mpeg4VideoEncoderInfo v2 = {2, 3000, 30, FALSE, 1};
  // The record offers quality 1, but the getter below still answers the 2 stored by version 3.
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetMpeg4VideoEncoderInfo(&v2));
  v = {2};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v));
  EXPECT_EQ(3000u, v.dwBitrate);
  EXPECT_EQ(30u, v.dwGOPLength);
  EXPECT_EQ(2u, v.dwQuality);

  // Version 1 writes the bit rate and turns hardware off.
  Mpeg4VideoEncoderInfo v1 = {1, 2500};
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetMpeg4VideoEncoderInfo(&v1));
  v = {1};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v));
  EXPECT_EQ(2500u, v.dwBitrate);
  // Asks with version 3 to see the fields a version 1 record does not carry: encoder type 4 has
  // survived both the version 2 and the version 1 setter.
  v = {3};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg4VideoEncoderInfo(&v));
  EXPECT_EQ(FALSE, v.bHardwareAcceleration);
  EXPECT_EQ(4u, v.dwVideoEncoderType);

  // An audio record of version 1 after version 2 keeps the rate it had,
  // which the version-2 getter still shows.
  Mpeg2AudioEncoderInfo a2 = {2, 4, 48000};
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetMpeg2AudioEncoderInfo(&a2));
  Mpeg2AudioEncoderInfo a1 = {1, 12, 32000};
  // The 32000 in this record is ignored because of its version: code 12 replaces 4, while the rate
  // stays 48000.
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetMpeg2AudioEncoderInfo(&a1));
  Mpeg2AudioEncoderInfo a = {2};
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetMpeg2AudioEncoderInfo(&a));
  EXPECT_EQ(12u, a.dwBitrate);
  EXPECT_EQ(48000u, a.dwSamplingRate);
}

TEST_F(CapEncSettings, RotationAndUpscaleRectangleForTheNextPreview) {
  struct SizeCase {
    // The given size, then the size expected after turning. Width and height change places and
    // only the new width is rounded up: 1920 x 1080 gives 1088 x 1920 and 1000 x 600 gives 608 x
    // 1000. The new height is kept as it is, as 1000 and 1080 show.
    DWORD w, h, rw, rh;
  } sizes[] = {{1920, 1080, 1088, 1920}, {720, 480, 480, 720}, {1080, 1920, 1920, 1080}, {1000, 600, 608, 1000}, {0, 0, 0, 0}};
  for (const SizeCase& c : sizes) {
    // The function overwrites its arguments, so it works on copies and the row keeps the original
    // size for the message.
    DWORD w = c.w, h = c.h;
    CCaptureDeviceGraph::RotateVideoSize(&w, &h);
    EXPECT_EQ(c.rw, w) << c.w << "x" << c.h;
    EXPECT_EQ(c.rh, h) << c.w << "x" << c.h;
  }

  Graph g;
  g.SetFinalSize(720, 480);
  RECT rc = {};
  // With no rectangle set the getter answers the whole picture. Right and bottom are inclusive,
  // hence 719 and 479 for 720 x 480.
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoUpscaleBlackRect(&rc));
  EXPECT_EQ((RECT{0, 0, 719, 479}), rc);
  struct RectCase {
    // Edges are inclusive, so a width is right - left + 1: from -24 to 743 is 768, and from 0 to
    // 2015 is 2016, over the limit of 2000.
    RECT rc;
    LONG expected;
  } rects[] = {
      {{-24, -8, 743, 487}, CAP_EC_SUCCESS},  // 768 x 496 around the picture
      {{0, 0, 720, 479}, CAP_EC_INVALID_PARAM},  // 721 wide
      {{0, 0, 767, 470}, CAP_EC_INVALID_PARAM},  // does not enclose it
      {{0, 0, 2015, 479}, CAP_EC_INVALID_PARAM},  // wider than 2000
      {{0, 0, 767, 1079}, CAP_EC_SUCCESS},  // 1080 high
  };
  // The rows run in order on one object. The last one is accepted although it does not contain the
  // first, so a rectangle has to enclose the picture itself and not the rectangle stored before
  // it.
  for (const RectCase& c : rects) {
    EXPECT_EQ(c.expected, g.SetVideoUpscaleBlackRect(c.rc)) << c.rc.right << "," << c.rc.bottom;
  }
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoUpscaleBlackRect(&rc));
  EXPECT_EQ((RECT{0, 0, 767, 1079}), rc);
  DWORD fw = 0, fh = 0;
  // The final size is now that of the rectangle, 767 + 1 by 1079 + 1, and no longer 720 x 480.
  g.GetFinalResolution(&fw, &fh);
  EXPECT_EQ(768u, fw);
  EXPECT_EQ(1080u, fh);
  // All zeros empties it again.
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetVideoUpscaleBlackRect(RECT{0, 0, 0, 0}));
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoUpscaleBlackRect(&rc));
  EXPECT_EQ((RECT{0, 0, 719, 479}), rc);

  // The rotate mode: 0 to 2, only while no graph runs.
  for (DWORD mode : {1u, 2u, 0u}) {
    // Mode 0 comes last in the list, which leaves the picture unturned for the steps that follow.
    EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoRotateMode(mode));
    DWORD got = 9;
    EXPECT_EQ(CAP_EC_SUCCESS, g.GetVideoRotateMode(&got));
    EXPECT_EQ(mode, got);
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetVideoRotateMode(3));
  ASSERT_EQ(CAP_EC_SUCCESS, g.SetVideoRotateMode(1));
  // With no rectangle stored, the answer follows the rotate mode at once: 720 x 480 turned is 480
  // x 720, so the edges are 479 and 719.
  ASSERT_EQ(CAP_EC_SUCCESS, g.GetVideoUpscaleBlackRect(&rc));
  EXPECT_EQ((RECT{0, 0, 479, 719}), rc);  // the turned picture
  g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
  // The same four zeros were accepted above, so the run mode alone causes this refusal.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.SetVideoUpscaleBlackRect(RECT{0, 0, 0, 0}));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.SetVideoRotateMode(0));
  g.SetRunMode(VelkCapAPI::RUNMODE_NULL);
}

TEST_F(CapEncSettings, PauseAsksTheRecordingObject) {
  Graph g;
  g.SetRunMode(VelkCapAPI::RUNMODE_PREVIEW);
  // An object that was never started refuses both: the capture object
  // turns that into CAP_EC_UNKNOWN_ERROR.
  VLQ_REC_HANDLE recorder = nullptr;
  // The recorder belongs to the test, which deletes it at the end.
  ASSERT_EQ(VLQ_REC_EC_SUCCESS, VelkRECCreateObject(&recorder));
  g.SetRecording(VelkCapAPI::RECORDMODE_TS, recorder);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g.CaptureVideoSequencePause(1));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g.CaptureVideoSequencePause(0));
  // The same recorder is in place, but a status other than 0 or 1 is refused before the recorder
  // is asked, hence a different code from the two calls above.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.CaptureVideoSequencePause(0xFFFFFFFF));
  // A record mode without its object.
  g.SetRecording(VelkCapAPI::RECORDMODE_MP4, nullptr);
  // Status 1 is valid, so what is refused is the state: the mode says recording, but there is no
  // object to pass the pause to.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.CaptureVideoSequencePause(1));
  g.SetRecording(VelkCapAPI::RECORDMODE_NONE, nullptr);
  // Comes after the capture object has been given a null recorder, so that it never holds a
  // pointer to a deleted one.
  VelkRECDeleteObject(recorder);
  g.SetRunMode(VelkCapAPI::RUNMODE_NULL);
}

TEST_F(CapEncSettings, OnBoardEncoderOperationsAreUnsupported) {
  Graph g;
  DWORD a = 0, b = 0, c = 0;
  // Null records get the same answer as real arguments: these operations are refused as a whole,
  // and a null is not reported as CAP_EC_INVALID_PARAM as it is by the software encoder settings.
  const LONG results[] = {g.HwSetVideoEncoderInfo(nullptr), g.HwGetVideoEncoderInfo(nullptr),
                          g.HwSetAudioEncoderInfo(nullptr), g.HwGetAudioEncoderInfo(nullptr),
                          g.HwCaptureStreamStart(nullptr),  g.HwCaptureStreamStop(),
                          g.HwSetEncoderValue(1),           g.HwGetEncoderValue(&a),
                          g.HwGetEncoderValueRange(&a, &b, &c)};
  for (LONG r : results) EXPECT_EQ(CAP_EC_UNSUPPORTED, r);
}

}  // namespace
