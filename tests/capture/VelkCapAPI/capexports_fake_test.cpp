// The exports over a recording capture object placed in a slot: each calls
// its one operation with its arguments unchanged and returns the answer
// unchanged; random handles and records give result codes only.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "VelkCapAPI.h"
#include "capexports_fake.h"
#include "device_table.h"
#include "exports_records.h"
#include "library_start.h"
#include "testing.h"

namespace capexports {
namespace {

using namespace VelkCapAPI;

// Gives each test a library with one device whose primary object is the fake, and a handle that
// leads to it. The exports thus go through their real handle lookup, and only the object at the
// end of it is replaced.
class CapExportsFake : public velktest::RootTest {
 protected:
  void SetUp() override {
    // Comes before the device table and the slots are touched, and is paired with ProcessDetach in
    // TearDown.
    ASSERT_TRUE(ProcessAttach(nullptr));
    // One device, with the fake in the primary slot of device 0.
    SharedDeviceTable()->lDeviceNum = 1;
    // The fixture owns this object; the slot below only holds a pointer to it, and TearDown does
    // the deleting.
    fake_ = new RecordingFake;
    CaptureObjectSlot(0) = fake_;
    // The handle comes back through the last argument. Of the return value only the low byte is
    // checked, and it must be zero.
    ASSERT_EQ(MakeCaptureHandle(0, CAPTURE_TYPE_PRIMARY, &handle_) & 0xFF, 0u);
  }
  void TearDown() override {
    // The slot is emptied before the object is deleted, and both happen before ProcessDetach, so
    // the library's shutdown cannot meet a dangling pointer.
    CaptureObjectSlot(0) = nullptr;
    delete fake_;
    // The count of one device set up for this test does not stay behind in the shared table.
    SharedDeviceTable()->lDeviceNum = -1;
    ProcessDetach();
  }
  // Points at whatever object is in the slot. A test that swaps the fake must update this member
  // too, since TearDown deletes through it.
  RecordingFake* fake_ = nullptr;
  // Names the slot rather than the object, so it still works after a test has put another fake
  // there.
  CaptureHandle handle_ = 0;
};

// Arguments the exports are given, each recognisable.
struct Args {
  // Mostly lent out as an output address: the fixed cases compare &a.dw, not its value. In the
  // random test it also serves as the entry count for the list getters.
  DWORD dw = 0;
  DWORD dw2 = 0;
  DWORD dw3 = 0;
  BOOL b = 0;
  LONG l = 0;
  RECT rc = {};
  // Passed by value, so its four sides are compared as bytes. All four differ, which makes a
  // swapped or dropped side visible. The empty rc above is only used for its address.
  RECT rcIn = {11, 22, 33, 44};
  // Made-up handles that belong to no window. The fake notes only the address of the array and
  // never uses the entries.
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
  // Eight entries; the random test keeps dw between 0 and 8 to match.
  DWORD list[8] = {};
  VideoColorAdjustment color = {1, 1, 2, 200};
  TsCaptureInfo ts = {1, u"x.ts"};
  TsStreamCallbackInfo tsCallback = {1, nullptr, nullptr};
  // Goes by value into the setter, where its whole contents are compared, and by address into the
  // getter, where only the address counts.
  OverlayInfo overlay = {1, 24, 0xFF00FF, 50, {10, 20, 1}};
  CapOverlayTextInfo text = {1, 3, 1, u"text", {1, 2, 3}, 4, 5, 6, 7};
  OverlayContentInfo content = {1, 0, u"content", 5, 9, 1, {1, 24, 0xFF, 0, {0, 0, 0}}};
  OverlayDCInfo dc = {1, 0, nullptr, 64, 32, 0, 50, {0, 0, 0}};
  CapMarqueeInfo marquee = {1, 2, 1, u"marquee", 0, 0, 0, nullptr, 0xFF0000, 0, 0, 1, 0, 0, 10, 4};
  // Also used both ways: by value when the mixing property is set, by address when it is read.
  VideoStreamInfo stream = {1, 160, 96, 0x59555932, {0, 0, 159, 95}, 0, 0, 0};
  CaptureImageInfo image = {1, 2, 1, 0, 2, 3, 1, {0, 0, 99, 99}, u"i.jpg"};
  MotionDetectInfo motion = {1, 1, 1, 10, 5, 32, 16, nullptr, 4080, nullptr, nullptr};
  AudioCapSourceInfo sources[2] = {};
  AudioCapSourceSetting source = {1, 0, 0, 1};
  SpectrumInfo spectrum = {1, nullptr, 0, 0};
  // The fake notes the address of this buffer and of the frame below without reading or filling
  // them, so the sizes given in the cases need not fit these 64 bytes.
  BYTE buffer[64] = {};
  BYTE frame[64] = {};
  // Passed by value and packed field by field. The two callback values are plain markers,
  // different from each other so that an exchange shows; the fake never calls or follows them.
  VideoCaptureInfo capture = {1, 8, 1, 0, 5, u"a.mp4", reinterpret_cast<void*>(0x55), reinterpret_cast<void*>(0x66)};
  // Differs from user below, so handing the two on in the wrong order changes the recorded bytes.
  void* callback = reinterpret_cast<void*>(0x77);
  void* user = reinterpret_cast<void*>(0x88);
};

// One export with the operation it should reach. Both functions must be given the same Args
// object, because most expectations consist of addresses inside it.
struct Case {
  // Used only in traces and failure messages; no lookup depends on it.
  const char* name;
  std::function<LONG(CaptureHandle, Args&)> call;
  // Run after the export and more than once for each check, so it must not change the Args it is
  // given.
  std::function<Call(Args&)> expected;
  // The export answers 0 for a positive result.
  bool positiveIsZero = false;
};

// The second argument is a whole parenthesised argument list, pasted straight after the export's
// name, and can use h and a because they are the lambda's parameters. CASE(VelkSetVideoSource, (h,
// 5), "SetVideoSource", DWORD(5)) calls VelkSetVideoSource(h, 5) and expects SetVideoSource with
// the four bytes of 5. An export that takes only a handle leaves a untouched, hence maybe_unused.
// positiveIsZero stays false, so a row that needs it is written out by hand.
#define CASE(name, call, ...) \
  Case { #name, [](CaptureHandle h, [[maybe_unused]] Args& a) { return name call; }, \
      [] ([[maybe_unused]] Args& a) { return Expect(__VA_ARGS__); } }

// The table is built on the first call and then shared by the tests. Its lambdas capture nothing,
// so no handle or Args from one test can leak into another.
const std::vector<Case>& Cases() {
  // The random test picks rows by index, so adding, removing or moving a row changes which calls
  // its fixed seed produces.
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
      CASE(VelkTsCaptureStreamStart, (h, &a.ts), "TsCaptureStreamStart", &a.ts),
      CASE(VelkTsCaptureStreamStop, (h), "TsCaptureStreamStop"),
      CASE(VelkTsSetStreamCallback, (h, &a.tsCallback), "TsSetStreamCallback", &a.tsCallback),
      // Picture.
      CASE(VelkSetVideoProcAmp, (h, 2, 77), "SetVideoProcAmp", DWORD(2), DWORD(77)),
      CASE(VelkGetVideoProcAmp, (h, 3, &a.dw), "GetVideoProcAmp", DWORD(3), &a.dw),
      CASE(VelkSetDeinterlaceMode, (h, 3), "SetDeinterlaceMode", DWORD(3)),
      CASE(VelkGetDeinterlaceMode, (h, &a.dw), "GetDeinterlaceMode", &a.dw),
      CASE(VelkSetVideoDownscaleMode, (h, 5, 720, 480), "SetVideoDownscaleMode", DWORD(5), DWORD(720), DWORD(480)),
      // A null width is handed on.
      CASE(VelkGetVideoDownscaleMode, (h, &a.dw, nullptr, &a.dw3), "GetVideoDownscaleMode", &a.dw,
           static_cast<DWORD*>(nullptr), &a.dw3),
      CASE(VelkSetNoiseReductionEnabled, (h, 1), "SetNoiseReductionEnabled", BOOL(1)),
      CASE(VelkGetNoiseReductionEnabled, (h, &a.b), "GetNoiseReductionEnabled", &a.b),
      CASE(VelkSetVideoOutputFrameRate, (h, 1500), "SetVideoOutputFrameRate", DWORD(1500)),
      CASE(VelkGetVideoOutputFrameRate, (h, &a.dw), "GetVideoOutputFrameRate", &a.dw),
      CASE(VelkSetVideoPreviewEnabled, (h, 0), "SetVideoPreviewEnabled", BOOL(0)),
      CASE(VelkGetVideoPreviewEnabled, (h, &a.b), "GetVideoPreviewEnabled", &a.b),
      CASE(VelkSetVideoEnhanceMode, (h, 3), "SetVideoEnhanceMode", DWORD(3)),
      CASE(VelkGetVideoEnhanceMode, (h, &a.dw), "GetVideoEnhanceMode", &a.dw),
      CASE(VelkSetVideoClippingRect, (h, a.rcIn), "SetVideoClippingRect", a.rcIn),
      CASE(VelkGetVideoClippingRect, (h, &a.rc), "GetVideoClippingRect", &a.rc),
      CASE(VelkSetVideoMirrorMode, (h, 3), "SetVideoMirrorMode", DWORD(3)),
      CASE(VelkGetVideoMirrorMode, (h, &a.dw), "GetVideoMirrorMode", &a.dw),
      // dwOptions stays behind.
      CASE(VelkPauseVideo, (h, 1, 0xABCD), "PauseVideo", BOOL(1)),
      CASE(VelkSetVideoColorAdjustment, (h, &a.color), "SetVideoColorAdjustment", &a.color),
      CASE(VelkGetVideoColorAdjustment, (h, &a.color), "GetVideoColorAdjustment", &a.color),
      // Overlays pass 1: remember them.
      CASE(VelkSetOverlayProperty, (h, 2, a.overlay), "SetOverlayProperty", DWORD(2), a.overlay),
      CASE(VelkGetOverlayProperty, (h, 1, &a.overlay), "GetOverlayProperty", DWORD(1), &a.overlay),
      CASE(VelkOverlayText, (h, u"hello", 10), "OverlayText", static_cast<LPCWSTR>(u"hello"), DWORD(10), BOOL(1)),
      CASE(VelkOverlayTextEx, (h, &a.text), "OverlayTextEx", &a.text, BOOL(1)),
      CASE(VelkOverlayTime, (h, 2, 0xFFFFFFFF), "OverlayTime", DWORD(2), DWORD(0xFFFFFFFF), BOOL(1)),
      CASE(VelkOverlayImage, (h, OverlayImageInfo{u"i.png", 3}, 8), "OverlayImage", static_cast<LPCWSTR>(u"i.png"),
           DWORD(3), DWORD(8), BOOL(1)),
      CASE(VelkCaptureSingleImageToBuffer, (h, a.buffer, &a.l, 1, 500), "CaptureSingleImageToBuffer", &a.buffer[0],
           &a.l, BOOL(1), DWORD(500)),
      CASE(VelkOverlayMediaContent, (h, &a.content), "OverlayMediaContent", &a.content),
      CASE(VelkOverlayDC, (h, &a.dc), "OverlayDC", &a.dc),
      CASE(VelkOverlayMarquee, (h, &a.marquee), "OverlayMarquee", &a.marquee),
      CASE(VelkSetVideoStreamMixingProperty, (h, 4, a.stream), "SetVideoStreamMixingProperty", DWORD(4), a.stream),
      CASE(VelkGetVideoStreamMixingProperty, (h, 4, &a.stream), "GetVideoStreamMixingProperty", DWORD(4), &a.stream),
      CASE(VelkMixVideoStream, (h, 4, a.frame, 320, 64, 123456789012LL, 0), "MixVideoStream", DWORD(4),
           static_cast<const BYTE*>(a.frame), DWORD(320), LONG(64), REFERENCE_TIME(123456789012LL), DWORD(0)),
      CASE(VelkCaptureImageStart, (h, &a.image), "CaptureImageStart", &a.image),
      CASE(VelkCaptureImageStop, (h, 0), "CaptureImageStop", DWORD(0)),
      CASE(VelkMotionDetection, (h, &a.motion), "MotionDetection", &a.motion),
      // Audio.
      CASE(VelkSetAudioPreviewEnabled, (h, 1), "SetAudioPreviewEnabled", BOOL(1)),
      CASE(VelkGetAudioPreviewEnabled, (h, &a.b), "GetAudioPreviewEnabled", &a.b),
      CASE(VelkEnumThirdPartyAudioCapSource, (h, a.sources, &a.dw), "EnumThirdPartyAudioCapSource", &a.sources[0],
           &a.dw),
      CASE(VelkEnumThirdPartyAudioCapSourceInputType, (h, 1, nullptr, &a.dw), "EnumThirdPartyAudioCapSourceInputType",
           DWORD(1), static_cast<AudioCapSourceInfo*>(nullptr), &a.dw),
      CASE(VelkEnumThirdPartyAudioCapSourceSampleFormat, (h, 0, a.sources, &a.dw),
           "EnumThirdPartyAudioCapSourceSampleFormat", DWORD(0), &a.sources[0], &a.dw),
      // A null setting is handed on: back to the card's own audio.
      CASE(VelkSetThirdPartyAudioCapSource, (h, nullptr), "SetThirdPartyAudioCapSource",
           static_cast<AudioCapSourceSetting*>(nullptr)),
      CASE(VelkGetThirdPartyAudioCapSource, (h, &a.source), "GetThirdPartyAudioCapSource", &a.source),
      CASE(VelkSetAudioRecordEnabled, (h, 0), "SetAudioRecordEnabled", BOOL(0)),
      CASE(VelkGetAudioRecordEnabled, (h, &a.b), "GetAudioRecordEnabled", &a.b),
      CASE(VelkSetAudioSource, (h, 0xFFFFFFFF), "SetAudioSource", DWORD(0xFFFFFFFF)),
      CASE(VelkSetEmbeddedAudioChannel, (h, 0x0C), "SetEmbeddedAudioChannel", DWORD(0x0C)),
      CASE(VelkGetEmbeddedAudioChannel, (h, &a.dw), "GetEmbeddedAudioChannel", &a.dw),
      CASE(VelkSetVolume, (h, 0, 250), "SetVolume", DWORD(0), DWORD(250)),
      // The operation refuses a null pointer itself.
      CASE(VelkGetVolume, (h, 0, nullptr), "GetVolume", DWORD(0), static_cast<DWORD*>(nullptr)),
      CASE(VelkGetAudioSpectrumInfo, (h, &a.spectrum), "GetAudioSpectrumInfo", &a.spectrum),
      CASE(VelkGetAudioLoundnessInfo, (h, &a.spectrum), "GetAudioLoundnessInfo", &a.spectrum),
      // The window list answers 0 for a positive result.
      Case{"VelkSetVideoWindowMultiple", [](CaptureHandle h, Args& a) { return VelkSetVideoWindowMultiple(h, a.windows, 2); },
           [](Args& a) { return Expect("SetVideoWindowMultiple", &a.windows[0], DWORD(2)); }, true},
  };
  return cases;
}

#undef CASE

// Runs each row with the fake's own handle and checks three things: the result, that exactly one
// operation ran, and that it was the right one with the right bytes.
TEST_F(CapExportsFake, EachExportCallsItsOneOperationAndReturnsItsAnswer) {
  for (const Case& c : Cases()) {
    // One positive and one negative answer, so an export that clamps, negates or replaces either
    // kind is noticed.
    for (LONG answer : {7, -3}) {
      SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(answer));
      // Fresh for each run, and used for both the call and the expectation so that the addresses
      // agree.
      Args args;
      // Drops the call left by the previous run; otherwise the count of one below would fail from
      // the second run on.
      fake_->calls.clear();
      fake_->answer = answer;
      const LONG result = c.call(handle_, args);
      // The condition groups as (positiveIsZero and answer > 0). For the window list 7 becomes 0
      // and -3 stays -3; for the other rows both come back as they were.
      EXPECT_EQ(result, c.positiveIsZero && answer > 0 ? 0 : answer);
      // An ASSERT because the next lines read calls[0], which does not exist if no operation ran.
      // It also ends the whole test, so later rows are not tried after such a failure.
      ASSERT_EQ(fake_->calls.size(), 1u);
      // Checked apart from the bytes, since many operations take the same arguments, for instance
      // a single &a.dw, and only the name tells them apart.
      EXPECT_EQ(fake_->calls[0].name, c.expected(args).name);
      // Compared inside EXPECT_TRUE so that a mismatch prints this message and not two strings of
      // raw bytes.
      EXPECT_TRUE(fake_->calls[0].args == c.expected(args).args) << "arguments changed on the way";
    }
  }
}

// The one-image form builds the series record: capture type 1, duration
// mode 2, duration 1, no rate; the rest copied.
TEST_F(CapExportsFake, SingleImageStartsASeriesOfOne) {
  // The export passes on a record of its own making, whose address the test cannot predict. This
  // fake therefore copies the record's contents instead of logging a pointer.
  struct ImageFake : RecordingFake {
    LONG CaptureImageStart(CaptureImageInfo* p) override { return CaptureImageStartRecorded(p); }
  };
  // Emptied first so that the slot never holds the deleted object. The handle stays the same, and
  // TearDown later deletes the new fake through fake_.
  CaptureObjectSlot(0) = nullptr;
  delete fake_;
  fake_ = new ImageFake;
  CaptureObjectSlot(0) = fake_;
  fake_->answer = 7;
  // The rectangle's four values all differ, and the image type 3 differs from the neighbouring
  // ones, so a field copied to the wrong place is seen.
  CaptureSingleImageInfo single = {1, 3, 1, {2, 4, 101, 203}, u"one.png"};
  EXPECT_EQ(VelkCaptureSingleImage(handle_, &single), 7);
  // A reference into the fake, not a copy: the next image call overwrites it, so these checks come
  // before the second call below.
  const CaptureImageInfo& got = fake_->lastImage;
  EXPECT_EQ(got.dwVersion, 1u);
  EXPECT_EQ(got.dwImageType, 3u);
  EXPECT_EQ(got.bOverlayMix, 1);
  // This value and the next three have no counterpart in the single-image record; the export
  // supplies them.
  EXPECT_EQ(got.dwCaptureType, 1u);
  EXPECT_EQ(got.dwDurationMode, 2u);
  EXPECT_EQ(got.dwDuration, 1u);
  EXPECT_EQ(got.dwCapNumPerSec, 0u);
  // The first and last sides are checked, which is enough to notice a rectangle that has been
  // shifted or cut short.
  EXPECT_EQ(got.rcCapRect.left, 2);
  EXPECT_EQ(got.rcCapRect.bottom, 203);
  // Compares pointers, not text: the export must hand on the caller's own name and not a copy of
  // it.
  EXPECT_EQ(got.lpFileName, single.lpFileName);
  // The second call shows that a failure from the series operation also comes back as it is.
  fake_->answer = -3;
  EXPECT_EQ(VelkCaptureSingleImage(handle_, &single), -3);
}

// Sends every row through four kinds of bad handle and expects the same refusal from each, with
// nothing recorded by the fake that still sits in the primary slot.
TEST_F(CapExportsFake, RefusedHandlesReachNoOperation) {
  // The part of the valid handle above its low byte. Keeping it lets the last two handles below be
  // wrong in the low byte only.
  const DWORD mask = handle_ & ~0xFFu;
  // Zero, another mask, a device past the count, the empty secondary slot.
  for (CaptureHandle h : {CaptureHandle(0), (~mask & 0x7FFF00u) | 0u, mask | 0x10u, mask | 1u}) {
    SCOPED_TRACE(h);
    for (const Case& c : Cases()) {
      Args args;
      fake_->calls.clear();
      // The same code is expected whatever positiveIsZero says, because the refusal comes before
      // there is any answer to convert.
      EXPECT_EQ(c.call(h, args), CAP_EC_INVALID_PARAM) << c.name;
      // The result alone would not show an export that runs the operation and then reports an
      // error.
      EXPECT_TRUE(fake_->calls.empty()) << c.name;
    }
  }
}

// Every field the exports log, random: numbers drawn whole, pointers
// null, texts null or a short text.
template <class R>
void Scramble(R& record, const std::function<DWORD()>& random) {
  // Static because its address is stored in the records and used after this function has returned.
  static const char16_t kText[] = u"random";
  BYTE* base = reinterpret_cast<BYTE*>(&record);
  // Walks the table of offsets and kinds that belongs to the record type. A field without a row
  // keeps the value Args gave it, and a type without such a table does not compile.
  for (const FieldRow& row : RecordFields<R>::rows) {
    BYTE* at = base + row.offset;
    if (row.kind == FieldKind::Dec || row.kind == FieldKind::Hex) {
      // Four bytes are written whatever the field is called, so a Dec or Hex row must describe a
      // 32-bit field. The full range is used, including values that read as negative in a signed
      // field.
      const DWORD v = random();
      memcpy(at, &v, sizeof v);
    } else {
      // The condition groups as (Text and an odd draw), so a text is null about half the time,
      // while callbacks and other pointers are always null. No wild address can reach an export
      // that reads its record. Only a Text row uses up a random number here.
      const void* v = row.kind == FieldKind::Text && random() % 2 ? kText : nullptr;
      // Copied as bytes because the field's real pointer type is not known here; writing through a
      // guessed type would break the aliasing rules.
      memcpy(at, &v, sizeof v);
    }
  }
}

// Random handles (a quarter of them the fake's, so the calls get through)
// and random records and values: only result codes come back.
TEST_F(CapExportsFake, RandomHandlesAndRecordsGiveResultCodesOnly) {
  // A fixed seed, and the standard fixes this engine's output, so each run draws the same numbers
  // and a failure can be repeated.
  std::mt19937 engine(29);
  // Captures the engine by reference, so this body and Scramble draw from one sequence. Adding or
  // moving a single draw changes everything after it.
  const std::function<DWORD()> random = [&] { return DWORD(engine()); };
  const auto& cases = Cases();
  for (int i = 0; i < 100000; ++i) {
    const Case& c = cases[random() % cases.size()];
    Args a;
    // dw is also the room of the list array: it says no more than it has.
    a.dw = random() % 9;
    a.dw2 = random();
    a.dw3 = random();
    // All the records are filled whichever row was drawn, so this block needs no knowledge of
    // which record a row uses. A record newly added to Args needs its own line here to take part.
    Scramble(a.rcIn, random);
    Scramble(a.resolution, random);
    Scramble(a.videoInfo, random);
    Scramble(a.audioInfo, random);
    Scramble(a.resolutionRange, random);
    Scramble(a.frameRateRange, random);
    Scramble(a.callbackInfo, random);
    Scramble(a.mpeg2Video, random);
    Scramble(a.mpeg2Audio, random);
    Scramble(a.mpeg4Video, random);
    Scramble(a.mpeg4Audio, random);
    Scramble(a.h264, random);
    Scramble(a.h265, random);
    Scramble(a.aac, random);
    Scramble(a.encoderType, random);
    Scramble(a.encoderFile, random);
    Scramble(a.hwVideo, random);
    Scramble(a.hwAudio, random);
    Scramble(a.hwCapture, random);
    // This one reaches its export by value, with the callback fields null and the name either null
    // or the short text.
    Scramble(a.capture, random);
    Scramble(a.color, random);
    Scramble(a.ts, random);
    Scramble(a.tsCallback, random);
    Scramble(a.overlay, random);
    Scramble(a.text, random);
    Scramble(a.content, random);
    Scramble(a.dc, random);
    Scramble(a.marquee, random);
    Scramble(a.stream, random);
    Scramble(a.image, random);
    Scramble(a.motion, random);
    Scramble(a.source, random);
    Scramble(a.spectrum, random);
    // About one round in four uses the valid handle. The others draw a full random value; should
    // one happen to equal the valid handle, the check below still holds.
    const CaptureHandle h = random() % 4 == 0 ? handle_ : CaptureHandle(random());
    // Gives -8 to 0. The cast comes before the subtraction because the draw is unsigned: 3 - 8
    // would wrap to a huge number, while LONG(3) - 8 is -5.
    fake_->answer = LONG(random() % 9) - 8;
    const LONG result = c.call(h, a);
    // The answer already lies in this range, so a result outside it must have come from the export
    // itself. Refused handles have to stay within it too. Which operation ran is not checked here.
    EXPECT_TRUE(result <= 0 && result >= -8) << c.name << " gave " << result;
  }
}

}  // namespace
}  // namespace capexports
