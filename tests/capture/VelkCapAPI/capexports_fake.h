// A capture object that records every operation the exports call, with its
// arguments as bytes, and answers what the test tells it. Placed in a slot
// of the handle table, it shows what an export hands on and returns.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "capture_device_graph.h"
#include "device_table.h"

namespace capexports {

using VelkCapAPI::CCaptureDeviceGraph;

// One operation call: its name and its arguments packed in order.
struct Call {
  // The text of the operation's own identifier, made by the # in VELK_FAKE, so the name given to
  // Expect must match it letter for letter.
  std::string name;
  // Used as a byte buffer, not as text: it may hold zero bytes and its size counts. A pointer
  // argument is held as its address, so what it points at is not part of the comparison.
  std::string args;
  bool operator==(const Call&) const = default;
};

// Arguments as bytes. Records passed by value are packed field by field
// where they have padding.
inline void PackOne(std::string& out, const VideoCaptureInfo& v) {
  // Appends the bytes of one field alone. Padding between fields has unspecified contents, so
  // copying the record whole could make two equal records compare unequal.
  auto put = [&](const auto& f) { out.append(reinterpret_cast<const char*>(&f), sizeof f); };
  put(v.dwCaptureType), put(v.dwSaveType), put(v.bOverlayMix), put(v.dwDurationMode), put(v.dwDuration);
  // The name and the two callback values go in as addresses. A match therefore means the same
  // pointers arrived, not merely equal text behind them.
  put(v.lpFileName), put(v.lpCallback), put(v.lCallbackUserData);
}
// For this record type a plain overload is chosen over the template below, so the record never
// meets the template's static_assert.
inline void PackOne(std::string& out, const OverlayImageInfo& v) {
  auto put = [&](const auto& f) { out.append(reinterpret_cast<const char*>(&f), sizeof f); };
  put(v.lpFileName), put(v.dwImageType);
}
// Takes whatever has no overload of its own: numbers, pointers and records without padding. An
// array would bind here as an array and have its contents packed, which is why expectations write
// &a.list[0] or cast a literal to LPCWSTR to get the address that the operation receives.
template <class T>
void PackOne(std::string& out, const T& v) {
  // False for a type with padding bits, so such a record stops the build here instead of giving
  // comparisons that fail at random. The cure is another overload like the two above.
  static_assert(std::has_unique_object_representations_v<T>, "pack this record field by field");
  // Neither the type nor the length is stored. DWORD(7) and LONG(7) give the same four bytes,
  // while a 64-bit REFERENCE_TIME gives eight, so an expected value must have the width of the
  // operation's parameter.
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The comma fold runs from left to right, so the bytes stand in argument order and two swapped
// arguments show up as long as their values differ. Two DWORDs give eight bytes with no mark
// between them; no arguments give an empty string.
template <class... A>
std::string Pack(const A&... a) {
  std::string s;
  (PackOne(s, a), ...);
  return s;
}
// Builds the expected side through the same Pack that Record uses, so both sides follow one
// layout. Literals need a cast to the parameter's type, as in DWORD(5) or BOOL(1).
template <class... A>
Call Expect(const char* name, const A&... a) {
  return {name, Pack(a...)};
}

// Stands in for a real capture object behind the base class pointer that a slot holds. An
// operation listed below only notes its call and returns the preset answer; one that is not
// overridden here keeps the base class's behaviour.
class RecordingFake : public CCaptureDeviceGraph {
 public:
  // Index 0 and the primary type agree with the slot the test fixture puts the object in.
  RecordingFake() : CCaptureDeviceGraph(nullptr, 0, VelkCapAPI::CAPTURE_TYPE_PRIMARY) {}

  // Grows with each recorded call and is not emptied here; a test that counts calls must clear it
  // before the export runs.
  std::vector<Call> calls;
  // Shared by all the operations and kept until changed, so it has to be set before the export is
  // called.
  LONG answer = 0;

  // The arguments are packed at the moment of the call. Nothing is written through output
  // pointers, so the caller's variables keep the values they had.
  template <class... A>
  LONG Record(const char* name, const A&... a) {
    calls.push_back({name, Pack(a...)});
    return answer;
  }

// The parameter list comes in its own parentheses so that its commas do not split the macro's
// arguments; the names after it are what gets recorded. SetVideoSource with (DWORD a), a becomes
// an override returning Record("SetVideoSource", a). For StartStreaming, __VA_OPT__ drops the
// comma and Record gets the name alone. The override keyword makes a signature that no longer
// matches the base class a build error.
#define VELK_FAKE(name, params, ...) \
  LONG name params override { return Record(#name __VA_OPT__(, ) __VA_ARGS__); }

  // Object and device side.
  VELK_FAKE(StartStreaming, ())
  VELK_FAKE(StopStreaming, ())
  VELK_FAKE(SetVideoSource, (DWORD a), a)
  VELK_FAKE(GetVideoSource, (DWORD * a), a)
  VELK_FAKE(SetVideoFormat, (DWORD a), a)
  VELK_FAKE(GetVideoFormat, (DWORD * a), a)
  VELK_FAKE(SetVideoResolutionEx, (VideoResolutionInfo * a), a)
  VELK_FAKE(GetVideoResolutionEx, (VideoResolutionInfo * a), a)
  VELK_FAKE(SetAudioSamplingRate, (DWORD a), a)
  VELK_FAKE(GetAudioSamplingRate, (DWORD * a), a)
  VELK_FAKE(SetVideoInputFrameRate, (DWORD a), a)
  VELK_FAKE(GetVideoInputFrameRate, (DWORD * a), a)
  VELK_FAKE(GetVideoInfo, (VideoInfo * a), a)
  VELK_FAKE(GetSignalPresence, (BOOL * a), a)
  VELK_FAKE(GetEmbeddedAudioSamplingRate, (DWORD * a), a)
  VELK_FAKE(GetAudioInfo, (AudioInfo * a), a)
  VELK_FAKE(GetAudioSource, (DWORD * a), a)
  VELK_FAKE(GetVideoSourceSupported, (DWORD * a, DWORD* b), a, b)
  VELK_FAKE(GetAudioSourceSupportedEx, (DWORD a, DWORD* b), a, b)
  VELK_FAKE(GetVideoResolutionSupported, (DWORD a, DWORD b, DWORD* c, DWORD* d), a, b, c, d)
  VELK_FAKE(GetVideoInputFrameRateSupportedEx, (DWORD a, DWORD b, DWORD c, DWORD* d, DWORD* e), a, b, c, d, e)
  VELK_FAKE(GetAudioSamplingRateSupported, (DWORD a, DWORD* b, DWORD* c), a, b, c)
  VELK_FAKE(GetVideoResolutionRangeSupported, (DWORD a, DWORD b, ResolutionRangeInfo* c), a, b, c)
  VELK_FAKE(GetVideoInputFrameRateRangeSupported, (DWORD a, DWORD b, DWORD c, DWORD d, FrameRateRangeInfo* e), a, b,
            c, d, e)
  void InitCapabilityTable() override {}

  // Preview side.
  VELK_FAKE(SetVideoWindowPosition, (RECT a), a)
  VELK_FAKE(CaptureAudioSampleStartEx, (DWORD a, LPCWSTR b, void* c, void* d, DWORD e), a, b, c, d, e)
  VELK_FAKE(SetEventCallback, (void* a, DWORD b, void* c), a, b, c)
  VELK_FAKE(RepaintVideo, ())
  VELK_FAKE(SetVideoRenderer, (DWORD a), a)
  VELK_FAKE(GetVideoRenderer, (DWORD * a), a)
  VELK_FAKE(SetMaintainAspectRatioEnabled, (BOOL a), a)
  VELK_FAKE(GetMaintainAspectRatioEnabled, (BOOL * a), a)
  VELK_FAKE(GetAspectRatio, (DWORD * a, DWORD* b), a, b)
  VELK_FAKE(SetVideoWindowMultiple, (HWND * a, DWORD b), a, b)
  VELK_FAKE(SetVideoWindowPositionMultiple, (DWORD a, RECT b), a, b)

  // Recording side and encoders.
  VELK_FAKE(CaptureVideoSequenceStart, (VideoCaptureInfo a), a)
  VELK_FAKE(CaptureVideoSequenceStop, ())
  VELK_FAKE(CaptureAudioSampleStart, (void* a, void* b), a, b)
  VELK_FAKE(CaptureAudioSampleStop, ())
  VELK_FAKE(SetAudioCallbackInfo, (AudioCallbackInfo * a), a)
  VELK_FAKE(GetAudioCallbackInfo, (AudioCallbackInfo * a), a)
  VELK_FAKE(GetVideoAccelerationCapabilities, (DWORD a, DWORD* b), a, b)
  VELK_FAKE(GetHardwareVideoAccelerationCapabilities, (DWORD * a), a)
  VELK_FAKE(SetMpeg2VideoEncoderInfo, (Mpeg2VideoEncoderInfo * a), a)
  VELK_FAKE(GetMpeg2VideoEncoderInfo, (Mpeg2VideoEncoderInfo * a), a)
  VELK_FAKE(SetMpeg2AudioEncoderInfo, (Mpeg2AudioEncoderInfo * a), a)
  VELK_FAKE(GetMpeg2AudioEncoderInfo, (Mpeg2AudioEncoderInfo * a), a)
  VELK_FAKE(SetMpeg4VideoEncoderInfo, (Mpeg4VideoEncoderInfo * a), a)
  VELK_FAKE(GetMpeg4VideoEncoderInfo, (Mpeg4VideoEncoderInfo * a), a)
  VELK_FAKE(SetMpeg4AudioEncoderInfo, (Mpeg4AudioEncoderInfo * a), a)
  VELK_FAKE(GetMpeg4AudioEncoderInfo, (Mpeg4AudioEncoderInfo * a), a)
  VELK_FAKE(SetVideoRotateMode, (DWORD a), a)
  VELK_FAKE(GetVideoRotateMode, (DWORD * a), a)
  VELK_FAKE(SetVideoUpscaleBlackRect, (RECT a), a)
  VELK_FAKE(GetVideoUpscaleBlackRect, (RECT * a), a)
  VELK_FAKE(HwSetVideoEncoderInfo, (HwVideoEncoderInfo * a), a)
  VELK_FAKE(HwGetVideoEncoderInfo, (HwVideoEncoderInfo * a), a)
  VELK_FAKE(HwSetAudioEncoderInfo, (HwAudioEncoderInfo * a), a)
  VELK_FAKE(HwGetAudioEncoderInfo, (HwAudioEncoderInfo * a), a)
  VELK_FAKE(HwCaptureStreamStart, (HwCaptureInfo * a), a)
  VELK_FAKE(HwCaptureStreamStop, ())
  VELK_FAKE(SetH264VideoEncoderInfo, (H264VideoEncoderInfo * a), a)
  VELK_FAKE(GetH264VideoEncoderInfo, (H264VideoEncoderInfo * a), a)
  VELK_FAKE(SetH265VideoEncoderInfo, (H265VideoEncoderInfo * a), a)
  VELK_FAKE(GetH265VideoEncoderInfo, (H265VideoEncoderInfo * a), a)
  VELK_FAKE(SetAACAudioEncoderInfo, (AacAudioEncoderInfo * a), a)
  VELK_FAKE(GetAACAudioEncoderInfo, (AacAudioEncoderInfo * a), a)
  VELK_FAKE(SetEncoderTypeInfo, (EncoderTypeInfo * a), a)
  VELK_FAKE(GetEncoderTypeInfo, (EncoderTypeInfo * a), a)
  VELK_FAKE(SetEncoderFileInfo, (EncoderFileInfo * a), a)
  VELK_FAKE(GetEncoderFileInfo, (EncoderFileInfo * a), a)
  VELK_FAKE(CaptureVideoSequencePause, (DWORD a), a)
  VELK_FAKE(TsCaptureStreamStart, (TsCaptureInfo * a), a)
  VELK_FAKE(TsCaptureStreamStop, ())
  VELK_FAKE(TsSetStreamCallback, (TsStreamCallbackInfo * a), a)

  // Picture.
  VELK_FAKE(SetVideoProcAmp, (DWORD a, DWORD b), a, b)
  VELK_FAKE(GetVideoProcAmp, (DWORD a, DWORD* b), a, b)
  VELK_FAKE(SetDeinterlaceMode, (DWORD a), a)
  VELK_FAKE(GetDeinterlaceMode, (DWORD * a), a)
  VELK_FAKE(SetVideoDownscaleMode, (DWORD a, DWORD b, DWORD c), a, b, c)
  VELK_FAKE(GetVideoDownscaleMode, (DWORD * a, DWORD* b, DWORD* c), a, b, c)
  VELK_FAKE(SetNoiseReductionEnabled, (BOOL a), a)
  VELK_FAKE(GetNoiseReductionEnabled, (BOOL * a), a)
  VELK_FAKE(SetVideoOutputFrameRate, (DWORD a), a)
  VELK_FAKE(GetVideoOutputFrameRate, (DWORD * a), a)
  VELK_FAKE(SetVideoPreviewEnabled, (BOOL a), a)
  VELK_FAKE(GetVideoPreviewEnabled, (BOOL * a), a)
  VELK_FAKE(SetVideoEnhanceMode, (DWORD a), a)
  VELK_FAKE(GetVideoEnhanceMode, (DWORD * a), a)
  VELK_FAKE(SetVideoClippingRect, (RECT a), a)
  VELK_FAKE(GetVideoClippingRect, (RECT * a), a)
  VELK_FAKE(SetVideoMirrorMode, (DWORD a), a)
  VELK_FAKE(GetVideoMirrorMode, (DWORD * a), a)
  VELK_FAKE(PauseVideo, (BOOL a), a)
  VELK_FAKE(SetVideoColorAdjustment, (VideoColorAdjustment * a), a)
  VELK_FAKE(GetVideoColorAdjustment, (VideoColorAdjustment * a), a)

  // Overlays, mixing, stills and motion.
  VELK_FAKE(GetOverlayProperty, (DWORD a, OverlayInfo* b), a, b)
  VELK_FAKE(SetOverlayProperty, (DWORD a, OverlayInfo b), a, b)
  VELK_FAKE(OverlayText, (LPCWSTR a, DWORD b, BOOL c), a, b, c)
  VELK_FAKE(OverlayTime, (DWORD a, DWORD b, BOOL c), a, b, c)
  VELK_FAKE(OverlayImage, (LPCWSTR a, DWORD b, DWORD c, BOOL d), a, b, c, d)
  VELK_FAKE(OverlayTextEx, (CapOverlayTextInfo * a, BOOL b), a, b)
  VELK_FAKE(OverlayMarquee, (CapMarqueeInfo * a), a)
  VELK_FAKE(OverlayMediaContent, (OverlayContentInfo * a), a)
  VELK_FAKE(OverlayDC, (OverlayDCInfo * a), a)
  VELK_FAKE(SetVideoStreamMixingProperty, (DWORD a, VideoStreamInfo b), a, b)
  VELK_FAKE(GetVideoStreamMixingProperty, (DWORD a, VideoStreamInfo* b), a, b)
  VELK_FAKE(MixVideoStream, (DWORD a, const BYTE* b, DWORD c, LONG d, REFERENCE_TIME e, DWORD f), a, b, c, d, e, f)
  VELK_FAKE(CaptureSingleImageToBuffer, (BYTE * a, LONG* b, BOOL c, DWORD d), a, b, c, d)
  VELK_FAKE(CaptureImageStart, (CaptureImageInfo * a), a)
  VELK_FAKE(CaptureImageStop, (DWORD a), a)
  VELK_FAKE(MotionDetection, (MotionDetectInfo * a), a)

  // Audio.
  VELK_FAKE(SetAudioPreviewEnabled, (BOOL a), a)
  VELK_FAKE(GetAudioPreviewEnabled, (BOOL * a), a)
  VELK_FAKE(EnumThirdPartyAudioCapSource, (AudioCapSourceInfo * a, DWORD* b), a, b)
  VELK_FAKE(EnumThirdPartyAudioCapSourceInputType, (DWORD a, AudioCapSourceInfo* b, DWORD* c), a, b, c)
  VELK_FAKE(EnumThirdPartyAudioCapSourceSampleFormat, (DWORD a, AudioCapSourceInfo* b, DWORD* c), a, b, c)
  VELK_FAKE(SetThirdPartyAudioCapSource, (AudioCapSourceSetting * a), a)
  VELK_FAKE(GetThirdPartyAudioCapSource, (AudioCapSourceSetting * a), a)
  VELK_FAKE(SetAudioRecordEnabled, (BOOL a), a)
  VELK_FAKE(GetAudioRecordEnabled, (BOOL * a), a)
  VELK_FAKE(SetAudioSource, (DWORD a), a)
  VELK_FAKE(SetEmbeddedAudioChannel, (DWORD a), a)
  VELK_FAKE(GetEmbeddedAudioChannel, (DWORD * a), a)
  VELK_FAKE(SetVolume, (DWORD a, DWORD b), a, b)
  VELK_FAKE(GetVolume, (DWORD a, DWORD* b), a, b)
  VELK_FAKE(GetAudioSpectrumInfo, (SpectrumInfo * a), a)
  VELK_FAKE(GetAudioLoundnessInfo, (SpectrumInfo * a), a)

  // What the still from the series form carried.
  CaptureImageInfo lastImage = {};
  // Keeps the contents of the record, where the plain fake would keep only its address. It
  // overrides nothing by itself: a derived fake has to route CaptureImageStart here. The call is
  // not added to calls, and p must not be null.
  LONG CaptureImageStartRecorded(CaptureImageInfo* p) {
    // Copied during the call because the caller's record need not outlive it. The file name is
    // copied as a pointer, so it can be read later only while the caller's text still exists.
    lastImage = *p;
    return answer;
  }

#undef VELK_FAKE
};

}  // namespace capexports
