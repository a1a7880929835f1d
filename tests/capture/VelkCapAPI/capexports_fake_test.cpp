// The exports over a recording capture object placed in a slot: each calls
// its one operation with its arguments unchanged and returns the answer
// unchanged; random handles and records give result codes only.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "VelkCapAPI.h"
#include "capexports_fake.h"
#include "device_table.h"
#include "library_start.h"
#include "testing.h"

namespace capexports {
namespace {

using namespace VelkCapAPI;

class CapExportsFake : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProcessAttach(nullptr));
    // One device, with the fake in the primary slot of device 0.
    SharedDeviceTable()->lDeviceNum = 1;
    fake_ = new RecordingFake;
    CaptureObjectSlot(0) = fake_;
    ASSERT_EQ(MakeCaptureHandle(0, CAPTURE_TYPE_PRIMARY, &handle_) & 0xFF, 0u);
  }
  void TearDown() override {
    CaptureObjectSlot(0) = nullptr;
    delete fake_;
    SharedDeviceTable()->lDeviceNum = -1;
    ProcessDetach();
  }
  RecordingFake* fake_ = nullptr;
  CaptureHandle handle_ = 0;
};

// Arguments the exports are given, each recognisable.
struct Args {
  DWORD dw = 0;
  DWORD dw2 = 0;
  DWORD dw3 = 0;
  BOOL b = 0;
  LONG l = 0;
  RECT rc = {};
  RECT rcIn = {11, 22, 33, 44};
  HWND windows[2] = {reinterpret_cast<HWND>(0x1000), reinterpret_cast<HWND>(0x2000)};
  VideoResolutionInfo resolution = {1, 3, 0, 0, 0};
  VideoInfo videoInfo = {2, 0, 0, 0, 0, 0};
  AudioInfo audioInfo = {1, 0};
  ResolutionRangeInfo resolutionRange = {1, 0, 0, 0, 0, 0};
  FrameRateRangeInfo frameRateRange = {1, 0, 0, 0};
  AudioCallbackInfo callbackInfo = {1, 44100};
  Mpeg2VideoEncoderInfo mpeg2Video = {1, 6000};
  Mpeg2AudioEncoderInfo mpeg2Audio = {2, 4, 48000};
  Mpeg4VideoEncoderInfo mpeg4Video = {3, 4000, 20, 0, 1, 2, 0xF0000, 2};
  Mpeg4AudioEncoderInfo mpeg4Audio = {1, 6, 0};
  H264VideoEncoderInfo h264 = {1, 0, 4000, 10, 1};
  H265VideoEncoderInfo h265 = {1, 0, 3000, 12, 3};
  AacAudioEncoderInfo aac = {2, 7, 44100};
  EncoderTypeInfo encoderType = {1, 13, 4, 0x20000};
  EncoderFileInfo encoderFile = {1, 8, 10};
  HwVideoEncoderInfo hwVideo = {1, 2, 3, 4, 5, 6};
  HwAudioEncoderInfo hwAudio = {1, 2, 3, 4};
  HwCaptureInfo hwCapture = {1, 2, nullptr, nullptr, u"x.ts", nullptr, nullptr};
  DWORD list[8] = {};
  VideoCaptureInfo capture = {1, 8, 1, 0, 5, u"a.mp4", reinterpret_cast<void*>(0x55), reinterpret_cast<void*>(0x66)};
  void* callback = reinterpret_cast<void*>(0x77);
  void* user = reinterpret_cast<void*>(0x88);
};

struct Case {
  const char* name;
  std::function<LONG(CaptureHandle, Args&)> call;
  std::function<Call(Args&)> expected;
  // The export answers 0 for a positive result.
  bool positiveIsZero = false;
};

#define CASE(name, call, ...) \
  Case { #name, [](CaptureHandle h, [[maybe_unused]] Args& a) { return name call; }, \
      [] ([[maybe_unused]] Args& a) { return Expect(__VA_ARGS__); } }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      CASE(VelkStartStreaming, (h), "StartStreaming"),
      CASE(VelkStopStreaming, (h), "StopStreaming"),
      CASE(VelkSetVideoSource, (h, 5), "SetVideoSource", DWORD(5)),
      CASE(VelkGetVideoSource, (h, &a.dw), "GetVideoSource", &a.dw),
      CASE(VelkSetVideoFormat, (h, 0xFFFFFFFF), "SetVideoFormat", DWORD(0xFFFFFFFF)),
      CASE(VelkGetVideoFormat, (h, &a.dw), "GetVideoFormat", &a.dw),
      CASE(VelkSetVideoResolutionEx, (h, &a.resolution), "SetVideoResolutionEx", &a.resolution),
      CASE(VelkGetVideoResolutionEx, (h, &a.resolution), "GetVideoResolutionEx", &a.resolution),
      CASE(VelkSetAudioSamplingRate, (h, 32000), "SetAudioSamplingRate", DWORD(32000)),
      CASE(VelkGetAudioSamplingRate, (h, &a.dw), "GetAudioSamplingRate", &a.dw),
      CASE(VelkSetVideoWindowPosition, (h, a.rcIn), "SetVideoWindowPosition", a.rcIn),
      CASE(VelkCaptureAudioSampleStart, (h, a.callback, a.user), "CaptureAudioSampleStart", a.callback, a.user),
      CASE(VelkCaptureAudioSampleStop, (h), "CaptureAudioSampleStop"),
      CASE(VelkCaptureVideoSequenceStart, (h, a.capture), "CaptureVideoSequenceStart", a.capture),
      CASE(VelkCaptureVideoSequenceStop, (h), "CaptureVideoSequenceStop"),
      // Picture and preview.
      CASE(VelkSetVideoRotateMode, (h, 2), "SetVideoRotateMode", DWORD(2)),
      CASE(VelkGetVideoRotateMode, (h, &a.dw), "GetVideoRotateMode", &a.dw),
      CASE(VelkSetVideoUpscaleBlackRect, (h, a.rcIn), "SetVideoUpscaleBlackRect", a.rcIn),
      CASE(VelkGetVideoUpscaleBlackRect, (h, &a.rc), "GetVideoUpscaleBlackRect", &a.rc),
      CASE(VelkSetVideoInputFrameRate, (h, 2997), "SetVideoInputFrameRate", DWORD(2997)),
      CASE(VelkGetVideoInputFrameRate, (h, &a.dw), "GetVideoInputFrameRate", &a.dw),
      CASE(VelkSetVideoRenderer, (h, 3), "SetVideoRenderer", DWORD(3)),
      CASE(VelkGetVideoRenderer, (h, &a.dw), "GetVideoRenderer", &a.dw),
      CASE(VelkSetMaintainAspectRatioEnabled, (h, 1), "SetMaintainAspectRatioEnabled", BOOL(1)),
      CASE(VelkGetMaintainAspectRatioEnabled, (h, &a.b), "GetMaintainAspectRatioEnabled", &a.b),
      CASE(VelkGetAspectRatio, (h, &a.dw, &a.dw2), "GetAspectRatio", &a.dw, &a.dw2),
      CASE(VelkRepaintVideo, (h), "RepaintVideo"),
      CASE(VelkSetVideoWindowPositionMultiple, (h, 1, a.rcIn), "SetVideoWindowPositionMultiple", DWORD(1), a.rcIn),
      // Audio.
      CASE(VelkCaptureAudioSampleStartEx, (h, AudioCaptureInfo{4, u"a.wav", a.callback, a.user, 0}),
           "CaptureAudioSampleStartEx", DWORD(4), static_cast<LPCWSTR>(u"a.wav"), a.callback, a.user, DWORD(0)),
      CASE(VelkSetAudioCallbackInfo, (h, &a.callbackInfo), "SetAudioCallbackInfo", &a.callbackInfo),
      CASE(VelkGetAudioCallbackInfo, (h, &a.callbackInfo), "GetAudioCallbackInfo", &a.callbackInfo),
      CASE(VelkGetAudioSource, (h, &a.dw), "GetAudioSource", &a.dw),
      // Encoders.
      CASE(VelkSetMpeg2VideoEncoderInfo, (h, &a.mpeg2Video), "SetMpeg2VideoEncoderInfo", &a.mpeg2Video),
      CASE(VelkGetMpeg2VideoEncoderInfo, (h, &a.mpeg2Video), "GetMpeg2VideoEncoderInfo", &a.mpeg2Video),
      CASE(VelkSetMpeg2AudioEncoderInfo, (h, &a.mpeg2Audio), "SetMpeg2AudioEncoderInfo", &a.mpeg2Audio),
      CASE(VelkGetMpeg2AudioEncoderInfo, (h, &a.mpeg2Audio), "GetMpeg2AudioEncoderInfo", &a.mpeg2Audio),
      CASE(VelkSetMpeg4VideoEncoderInfo, (h, &a.mpeg4Video), "SetMpeg4VideoEncoderInfo", &a.mpeg4Video),
      CASE(VelkGetMpeg4VideoEncoderInfo, (h, &a.mpeg4Video), "GetMpeg4VideoEncoderInfo", &a.mpeg4Video),
      CASE(VelkSetMpeg4AudioEncoderInfo, (h, &a.mpeg4Audio), "SetMpeg4AudioEncoderInfo", &a.mpeg4Audio),
      CASE(VelkGetMpeg4AudioEncoderInfo, (h, &a.mpeg4Audio), "GetMpeg4AudioEncoderInfo", &a.mpeg4Audio),
      CASE(VelkSetH264VideoEncoderInfo, (h, &a.h264), "SetH264VideoEncoderInfo", &a.h264),
      CASE(VelkGetH264VideoEncoderInfo, (h, &a.h264), "GetH264VideoEncoderInfo", &a.h264),
      CASE(VelkSetH265VideoEncoderInfo, (h, &a.h265), "SetH265VideoEncoderInfo", &a.h265),
      CASE(VelkGetH265VideoEncoderInfo, (h, &a.h265), "GetH265VideoEncoderInfo", &a.h265),
      CASE(VelkSetAACAudioEncoderInfo, (h, &a.aac), "SetAACAudioEncoderInfo", &a.aac),
      CASE(VelkGetAACAudioEncoderInfo, (h, &a.aac), "GetAACAudioEncoderInfo", &a.aac),
      CASE(VelkSetEncoderTypeInfo, (h, &a.encoderType), "SetEncoderTypeInfo", &a.encoderType),
      CASE(VelkGetEncoderTypeInfo, (h, &a.encoderType), "GetEncoderTypeInfo", &a.encoderType),
      CASE(VelkSetEncoderFileInfo, (h, &a.encoderFile), "SetEncoderFileInfo", &a.encoderFile),
      CASE(VelkGetEncoderFileInfo, (h, &a.encoderFile), "GetEncoderFileInfo", &a.encoderFile),
      CASE(VelkGetVideoAccelerationCapabilities, (h, 4, &a.dw), "GetVideoAccelerationCapabilities", DWORD(4), &a.dw),
      CASE(VelkGetHardwareVideoAccelerationCapabilities, (h, &a.dw), "GetHardwareVideoAccelerationCapabilities",
           &a.dw),
      CASE(VelkCaptureVideoSequencePause, (h, 1), "CaptureVideoSequencePause", DWORD(1)),
      CASE(VelkHwSetVideoEncoderInfo, (h, &a.hwVideo), "HwSetVideoEncoderInfo", &a.hwVideo),
      CASE(VelkHwGetVideoEncoderInfo, (h, &a.hwVideo), "HwGetVideoEncoderInfo", &a.hwVideo),
      CASE(VelkHwSetAudioEncoderInfo, (h, &a.hwAudio), "HwSetAudioEncoderInfo", &a.hwAudio),
      CASE(VelkHwGetAudioEncoderInfo, (h, &a.hwAudio), "HwGetAudioEncoderInfo", &a.hwAudio),
      CASE(VelkHwCaptureStreamStart, (h, &a.hwCapture), "HwCaptureStreamStart", &a.hwCapture),
      CASE(VelkHwCaptureStreamStop, (h), "HwCaptureStreamStop"),
      // Signal and lists.
      CASE(VelkGetVideoInfo, (h, &a.videoInfo), "GetVideoInfo", &a.videoInfo),
      CASE(VelkGetAudioInfo, (h, &a.audioInfo), "GetAudioInfo", &a.audioInfo),
      CASE(VelkGetSignalPresence, (h, &a.b), "GetSignalPresence", &a.b),
      CASE(VelkGetVideoSourceSupported, (h, a.list, &a.dw), "GetVideoSourceSupported", &a.list[0], &a.dw),
      CASE(VelkGetAudioSourceSupportedEx, (h, 3, &a.dw), "GetAudioSourceSupportedEx", DWORD(3), &a.dw),
      CASE(VelkGetVideoResolutionSupported, (h, 1, 2, a.list, &a.dw), "GetVideoResolutionSupported", DWORD(1),
           DWORD(2), &a.list[0], &a.dw),
      CASE(VelkGetVideoInputFrameRateSupportedEx, (h, 1, 2, 3, a.list, &a.dw), "GetVideoInputFrameRateSupportedEx",
           DWORD(1), DWORD(2), DWORD(3), &a.list[0], &a.dw),
      CASE(VelkGetAudioSamplingRateSupported, (h, 2, nullptr, &a.dw), "GetAudioSamplingRateSupported", DWORD(2),
           static_cast<DWORD*>(nullptr), &a.dw),
      CASE(VelkGetVideoResolutionRangeSupported, (h, 4, 1, &a.resolutionRange), "GetVideoResolutionRangeSupported",
           DWORD(4), DWORD(1), &a.resolutionRange),
      CASE(VelkGetVideoInputFrameRateRangeSupported, (h, 4, 1, 1920, 1080, &a.frameRateRange),
           "GetVideoInputFrameRateRangeSupported", DWORD(4), DWORD(1), DWORD(1920), DWORD(1080), &a.frameRateRange),
      CASE(VelkSetEventCallback, (h, a.callback, 0, a.user), "SetEventCallback", a.callback, DWORD(0), a.user),
      // The window list answers 0 for a positive result.
      Case{"VelkSetVideoWindowMultiple", [](CaptureHandle h, Args& a) { return VelkSetVideoWindowMultiple(h, a.windows, 2); },
           [](Args& a) { return Expect("SetVideoWindowMultiple", &a.windows[0], DWORD(2)); }, true},
  };
  return cases;
}

#undef CASE

TEST_F(CapExportsFake, EachExportCallsItsOneOperationAndReturnsItsAnswer) {
  for (const Case& c : Cases()) {
    for (LONG answer : {7, -3}) {
      SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(answer));
      Args args;
      fake_->calls.clear();
      fake_->answer = answer;
      const LONG result = c.call(handle_, args);
      EXPECT_EQ(result, c.positiveIsZero && answer > 0 ? 0 : answer);
      ASSERT_EQ(fake_->calls.size(), 1u);
      EXPECT_EQ(fake_->calls[0].name, c.expected(args).name);
      EXPECT_TRUE(fake_->calls[0].args == c.expected(args).args) << "arguments changed on the way";
    }
  }
}

TEST_F(CapExportsFake, RefusedHandlesReachNoOperation) {
  const DWORD mask = handle_ & ~0xFFu;
  // Zero, another mask, a device past the count, the empty secondary slot.
  for (CaptureHandle h : {CaptureHandle(0), (~mask & 0x7FFF00u) | 0u, mask | 0x10u, mask | 1u}) {
    SCOPED_TRACE(h);
    for (const Case& c : Cases()) {
      Args args;
      fake_->calls.clear();
      EXPECT_EQ(c.call(h, args), CAP_EC_INVALID_PARAM) << c.name;
      EXPECT_TRUE(fake_->calls.empty()) << c.name;
    }
  }
}

// Random handles (a quarter of them the fake's, so the calls get through)
// and random argument values: only result codes come back.
TEST_F(CapExportsFake, RandomHandlesAndRecordsGiveResultCodesOnly) {
  std::mt19937 engine(29);
  auto random = [&] { return DWORD(engine()); };
  const auto& cases = Cases();
  for (int i = 0; i < 100000; ++i) {
    const Case& c = cases[random() % cases.size()];
    Args args;
    // Scramble every scalar field of the records; pointers stay valid.
    // dw is also the room of the list array: it says no more than it has.
    args.dw = random() % 9;
    for (auto* v : {&args.dw2, &args.dw3}) *v = random();
    args.resolution = {random(), random(), BOOL(random()), random(), random()};
    args.videoInfo.dwVersion = random() % 4;
    args.mpeg4Video = {random() % 5, random(), random(), BOOL(random() % 2), random(), random(), random(), random()};
    args.h264 = {random() % 3, random(), random(), random(), random()};
    args.encoderType = {random() % 3, random(), random(), random()};
    args.capture.dwSaveType = random() % 16;
    const CaptureHandle h = random() % 4 == 0 ? handle_ : CaptureHandle(random());
    fake_->answer = LONG(random() % 9) - 8;
    const LONG result = c.call(h, args);
    EXPECT_TRUE(result <= 0 && result >= -8) << c.name << " gave " << result;
  }
}

}  // namespace
}  // namespace capexports
