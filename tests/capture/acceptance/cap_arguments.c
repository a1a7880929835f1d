/* The exports' own checks, one row per export, from a program that knows
 * only the public header. Each row calls its export with valid arguments,
 * with a null pointer or with a value outside its set; the modes below
 * print one line per call, "<export> <case> <result> <row kinds>", in the
 * order of the calls, so that the test can match them to the log.
 *
 *   cap_arguments refusals   null pointers and refused values, with a
 *                            handle that maps to nothing
 *   cap_arguments handles    valid arguments with a zero handle, one of
 *                            another mask, one past the device count, a
 *                            never-used slot and a deleted object's handle
 *   cap_arguments random N   N calls of random rows and cases with random
 *                            handles beside a live object; prints the
 *                            results outside the result codes
 */
#include <VelkCapAPI.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Call kinds. */
enum { VALID = 0, NULL_PTR = 1, REFUSED = 2 };

/* Row kinds: what the export logs. */
enum {
  /* Call prints this number as the last field of its line, so the test that reads the output
     depends on the values: renumbering them changes what it sees. */
  LOGS = 0,        /* the frame's lines */
  /* Random also reads this one: together with NO_HANDLE it marks the rows whose valid calls are
     left out there. */
  SILENT = 1,      /* no lines at all */
  QUIET_HANDLE = 2 /* a refused handle writes no lines of its own */
};

/* What the row offers: a null case, a refused value (logged with the exit
 * line or without), and whether it takes a capture handle. */
enum { HAS_NULL = 1, HAS_REFUSED = 2, REFUSED_SILENTLY = 4, NO_HANDLE = 8 };

/* One signature for every export, so that the table can hold them all. The wrapper turns the call
   kind into real arguments; a kind that it has no case for gives the same call as VALID. */
typedef LONG (*CallFn)(CaptureHandle h, int kind);
/* One export under test: how to call it and what its calls may show. The modes walk or index an
   array of these and know nothing else about an export. */
typedef struct Row {
  /* Printed first on each line; ROW makes it from the export's identifier, so it cannot drift from
     the function called. */
  const char* name;
  CallFn call;
  /* A mask of the HAS_ and other flags above. Refusals picks its cases from it and Handles its
     rows; it is also printed as a decimal, which is the only way REFUSED_SILENTLY leaves this
     program. HAS_REFUSED | REFUSED_SILENTLY prints as 6, HAS_NULL | NO_HANDLE as 9. */
  unsigned offers;
  /* One of the row kinds, not a mask: it is compared with == and printed as it is. */
  int logs;
} Row;

/* Edges are inclusive, as the mixing rectangle further down shows (bottom 89 is a height of 90),
   so this is 640 x 480. It goes to the exports by value, so no call can change it for the next
   one. */
static RECT g_rect = {0, 0, 639, 479};

/* Null for NULL_PTR only; REFUSED gets the real address, so that a refused value is not mixed up
   with a null pointer. v has to be a variable, as its address is taken. */
#define PTR(kind, v) ((kind) == NULL_PTR ? NULL : &(v))
/* Defines the wrapper for an export that takes the handle alone. The c_ prefix is what ROW pastes
   as well, so the two have to agree. */
#define NOARG(fn) \
  static LONG c_##fn(CaptureHandle h, int k) { (void)k; return fn(h); }
/* Passes bad for REFUSED and ok for the other two kinds. Where both are the same number there is
   no refused value to offer, and the row in the table leaves out HAS_REFUSED. */
#define VALUE(fn, ok, bad) \
  static LONG c_##fn(CaptureHandle h, int k) { return fn(h, k == REFUSED ? (bad) : (ok)); }
/* For exports with a single pointer argument, setters as well as getters. The variable is cleared
   first, so a setter called with VALID gets an all-zero structure rather than stack contents. It
   lives in the wrapper's frame, so its address holds good only until the export returns. */
#define OUTPTR(fn, T)                            \
  static LONG c_##fn(CaptureHandle h, int k) { \
    T v;                                      \
    memset(&v, 0, sizeof v);                  \
    return fn(h, PTR(k, v));                  \
  }

/* ---- preview and input ---- */
NOARG(VelkStartStreaming)
NOARG(VelkStopStreaming)
VALUE(VelkSetVideoSource, 3, 8)
OUTPTR(VelkGetVideoSource, DWORD)
VALUE(VelkSetVideoFormat, 0xFFFFFFFFu, 2)
OUTPTR(VelkGetVideoFormat, DWORD)
OUTPTR(VelkSetVideoResolutionEx, VideoResolutionInfo)
OUTPTR(VelkGetVideoResolutionEx, VideoResolutionInfo)
VALUE(VelkSetAudioSamplingRate, 0, 22050)
OUTPTR(VelkGetAudioSamplingRate, DWORD)
static LONG c_VelkSetVideoWindowPosition(CaptureHandle h, int k) { (void)k; return VelkSetVideoWindowPosition(h, g_rect); }
/* Both pointers are null for every kind, and the row offers no null case: here null is part of the
   valid call. */
static LONG c_VelkCaptureAudioSampleStart(CaptureHandle h, int k) { (void)k; return VelkCaptureAudioSampleStart(h, NULL, NULL); }
NOARG(VelkCaptureAudioSampleStop)
static LONG c_VelkCaptureVideoSequenceStart(CaptureHandle h, int k) {
  VideoCaptureInfo info;
  /* Clears the fields that are not set below, so that the save type is the only difference between
     the valid and the refused call. */
  memset(&info, 0, sizeof info);
  /* The structure goes by value, so there is no pointer to make null; the refusal has to come from
     a field, 4 against the accepted 8. */
  info.dwSaveType = k == REFUSED ? 4 : 8;
  info.lpFileName = u"x.mp4";
  return VelkCaptureVideoSequenceStart(h, info);
}
NOARG(VelkCaptureVideoSequenceStop)

/* ---- picture ---- */
VALUE(VelkSetVideoRotateMode, 2, 3)
OUTPTR(VelkGetVideoRotateMode, DWORD)
static LONG c_VelkSetVideoUpscaleBlackRect(CaptureHandle h, int k) { (void)k; return VelkSetVideoUpscaleBlackRect(h, g_rect); }
OUTPTR(VelkGetVideoUpscaleBlackRect, RECT)
VALUE(VelkSetVideoInputFrameRate, 3000, 3000)
OUTPTR(VelkGetVideoInputFrameRate, DWORD)
VALUE(VelkSetVideoRenderer, 3, 4)
OUTPTR(VelkGetVideoRenderer, DWORD)
VALUE(VelkSetMaintainAspectRatioEnabled, 1, 1)
OUTPTR(VelkGetMaintainAspectRatioEnabled, BOOL)
static LONG c_VelkGetAspectRatio(CaptureHandle h, int k) {
  DWORD x = 0, y = 0;
  /* One null pointer is enough. */
  return VelkGetAspectRatio(h, &x, PTR(k, y));
}
NOARG(VelkRepaintVideo)
static LONG c_VelkSetVideoWindowMultiple(CaptureHandle h, int k) {
  /* The null case replaces the array, not its element: the valid call already holds a null window.
     The count stays 1 in both, to match the array. */
  HWND windows[1] = {NULL};
  return VelkSetVideoWindowMultiple(h, k == NULL_PTR ? NULL : windows, 1);
}
static LONG c_VelkSetVideoWindowPositionMultiple(CaptureHandle h, int k) {
  (void)k;
  return VelkSetVideoWindowPositionMultiple(h, 0, g_rect);
}

/* The refused value is the second argument, 4 instead of 0; the 128 is the same in both, so it
   cannot be the cause of a difference. */
static LONG c_VelkSetVideoProcAmp(CaptureHandle h, int k) { return VelkSetVideoProcAmp(h, k == REFUSED ? 4 : 0, 128); }
/* Two cases kept apart: NULL_PTR keeps the good selector 0, and REFUSED keeps a good pointer
   beside the selector 4. Each call then has one bad argument besides the handle, and the row
   carries both flags. */
static LONG c_VelkGetVideoProcAmp(CaptureHandle h, int k) {
  DWORD v = 0;
  return VelkGetVideoProcAmp(h, k == REFUSED ? 4 : 0, PTR(k, v));
}
VALUE(VelkSetDeinterlaceMode, 3, 4)
OUTPTR(VelkGetDeinterlaceMode, DWORD)
static LONG c_VelkSetVideoDownscaleMode(CaptureHandle h, int k) {
  /* 720 x 486: not a multiple of 16. */
  return VelkSetVideoDownscaleMode(h, 5, 720, k == REFUSED ? 486 : 480);
}
/* Only the first pointer follows the kind. The other two are null in the valid call too, so they
   are no part of the null case. */
static LONG c_VelkGetVideoDownscaleMode(CaptureHandle h, int k) {
  DWORD mode = 0;
  return VelkGetVideoDownscaleMode(h, PTR(k, mode), NULL, NULL);
}
VALUE(VelkSetNoiseReductionEnabled, 1, 1)
OUTPTR(VelkGetNoiseReductionEnabled, BOOL)
VALUE(VelkSetVideoOutputFrameRate, 1500, 1500)
OUTPTR(VelkGetVideoOutputFrameRate, DWORD)
VALUE(VelkSetVideoPreviewEnabled, 1, 1)
OUTPTR(VelkGetVideoPreviewEnabled, BOOL)
VALUE(VelkSetVideoEnhanceMode, 3, 4)
OUTPTR(VelkGetVideoEnhanceMode, DWORD)
static LONG c_VelkSetVideoClippingRect(CaptureHandle h, int k) { (void)k; return VelkSetVideoClippingRect(h, g_rect); }
OUTPTR(VelkGetVideoClippingRect, RECT)
VALUE(VelkSetVideoMirrorMode, 3, 4)
OUTPTR(VelkGetVideoMirrorMode, DWORD)
static LONG c_VelkPauseVideo(CaptureHandle h, int k) { (void)k; return VelkPauseVideo(h, 1, 7); }
OUTPTR(VelkSetVideoColorAdjustment, VideoColorAdjustment)
OUTPTR(VelkGetVideoColorAdjustment, VideoColorAdjustment)

/* ---- overlays, mixing, stills, motion ---- */
static LONG c_VelkSetOverlayProperty(CaptureHandle h, int k) {
  OverlayInfo info;
  memset(&info, 0, sizeof info);
  /* As info is passed by value and stays zero, the second argument alone makes the refused case: 3
     instead of 0. */
  return VelkSetOverlayProperty(h, k == REFUSED ? 3 : 0, info);
}
static LONG c_VelkGetOverlayProperty(CaptureHandle h, int k) {
  OverlayInfo info;
  return VelkGetOverlayProperty(h, 0, PTR(k, info));
}
static LONG c_VelkOverlayText(CaptureHandle h, int k) { (void)k; return VelkOverlayText(h, u"text", 1); }
OUTPTR(VelkOverlayTextEx, CapOverlayTextInfo)
static LONG c_VelkOverlayTime(CaptureHandle h, int k) { (void)k; return VelkOverlayTime(h, 0, 1); }
static LONG c_VelkOverlayImage(CaptureHandle h, int k) {
  OverlayImageInfo image;
  (void)k;
  image.lpFileName = u"i.png";
  image.dwImageType = 1;
  return VelkOverlayImage(h, image, 1);
}
static LONG c_VelkCaptureSingleImageToBuffer(CaptureHandle h, int k) {
  /* Starts at the 16 bytes that data holds; change the two together. The null case takes away this
     size and leaves the buffer in place. */
  LONG size = 16;
  BYTE data[16];
  return VelkCaptureSingleImageToBuffer(h, data, PTR(k, size), 0, 100);
}
static LONG c_VelkSetVideoStreamMixingProperty(CaptureHandle h, int k) {
  VideoStreamInfo info;
  /* Left and top stay 0 from here on, so the size of the mixing rectangle follows from right and
     bottom alone. */
  memset(&info, 0, sizeof info);
  info.bEnableMix = 1;
  info.dwPixelFormat = 0x59555932u;
  /* With inclusive edges, 0 to 159 is a width of 160, ten times 16. A bottom of 95 gives 96, six
     times 16, so in the refused case the height is the one thing out of step. */
  info.rcMixPosition.right = 159;
  /* Height 90: not a multiple of 16. */
  info.rcMixPosition.bottom = k == REFUSED ? 89 : 95;
  return VelkSetVideoStreamMixingProperty(h, 1, info);
}
static LONG c_VelkGetVideoStreamMixingProperty(CaptureHandle h, int k) {
  VideoStreamInfo info;
  /* Stream 0 is the refused value and 1 the valid one; the pointer is null only for NULL_PTR, so
     the two cases do not overlap. */
  return VelkGetVideoStreamMixingProperty(h, k == REFUSED ? 0 : 1, PTR(k, info));
}
static LONG c_VelkMixVideoStream(CaptureHandle h, int k) {
  BYTE frame[32];
  (void)k;
  return VelkMixVideoStream(h, 1, frame, 16, 32, 0, 0);
}
OUTPTR(VelkOverlayMediaContent, OverlayContentInfo)
OUTPTR(VelkOverlayDC, OverlayDCInfo)
OUTPTR(VelkOverlayMarquee, CapMarqueeInfo)
OUTPTR(VelkCaptureImageStart, CaptureImageInfo)
VALUE(VelkCaptureImageStop, 0, 5)
OUTPTR(VelkCaptureSingleImage, CaptureSingleImageInfo)
OUTPTR(VelkMotionDetection, MotionDetectInfo)

/* ---- audio ---- */
VALUE(VelkSetAudioPreviewEnabled, 1, 1)
OUTPTR(VelkGetAudioPreviewEnabled, BOOL)
static LONG c_VelkEnumThirdPartyAudioCapSource(CaptureHandle h, int k) {
  DWORD n = 0;
  /* A null list with a count pointer is the first of the two calls that read a list. The list is
     null for every kind, so the null case is about the count. */
  return VelkEnumThirdPartyAudioCapSource(h, NULL, PTR(k, n));
}
static LONG c_VelkEnumThirdPartyAudioCapSourceInputType(CaptureHandle h, int k) {
  DWORD n = 0;
  /* The count-only call again, for index 0; just the count pointer follows the kind. */
  return VelkEnumThirdPartyAudioCapSourceInputType(h, 0, NULL, PTR(k, n));
}
static LONG c_VelkEnumThirdPartyAudioCapSourceSampleFormat(CaptureHandle h, int k) {
  DWORD n = 0;
  return VelkEnumThirdPartyAudioCapSourceSampleFormat(h, 0, NULL, PTR(k, n));
}
static LONG c_VelkSetThirdPartyAudioCapSource(CaptureHandle h, int k) {
  (void)k;
  return VelkSetThirdPartyAudioCapSource(h, NULL);
}
OUTPTR(VelkGetThirdPartyAudioCapSource, AudioCapSourceSetting)
VALUE(VelkSetAudioRecordEnabled, 0, 0)
OUTPTR(VelkGetAudioRecordEnabled, BOOL)
VALUE(VelkSetAudioSource, 1, 1)
VALUE(VelkSetEmbeddedAudioChannel, 3, 3)
OUTPTR(VelkGetEmbeddedAudioChannel, DWORD)
static LONG c_VelkSetVolume(CaptureHandle h, int k) { (void)k; return VelkSetVolume(h, 0, 100); }
/* The kind does not reach the pointer: &v is passed every time, and the row accordingly offers no
   null case. */
static LONG c_VelkGetVolume(CaptureHandle h, int k) {
  DWORD v = 0;
  (void)k;
  return VelkGetVolume(h, 0, &v);
}
OUTPTR(VelkGetAudioSpectrumInfo, SpectrumInfo)
OUTPTR(VelkGetAudioLoundnessInfo, SpectrumInfo)
static LONG c_VelkCaptureAudioSampleStartEx(CaptureHandle h, int k) {
  AudioCaptureInfo info;
  memset(&info, 0, sizeof info);
  /* The refused case is a reserved field that is not zero. It is the one row with
     REFUSED_SILENTLY, so its refused line ends in "6 0". */
  info.dwReserved = k == REFUSED ? 1 : 0;
  return VelkCaptureAudioSampleStartEx(h, info);
}
OUTPTR(VelkSetAudioCallbackInfo, AudioCallbackInfo)
OUTPTR(VelkGetAudioCallbackInfo, AudioCallbackInfo)
OUTPTR(VelkGetAudioSource, DWORD)

/* ---- encoders ---- */
OUTPTR(VelkSetMpeg2VideoEncoderInfo, Mpeg2VideoEncoderInfo)
OUTPTR(VelkGetMpeg2VideoEncoderInfo, Mpeg2VideoEncoderInfo)
OUTPTR(VelkSetMpeg2AudioEncoderInfo, Mpeg2AudioEncoderInfo)
OUTPTR(VelkGetMpeg2AudioEncoderInfo, Mpeg2AudioEncoderInfo)
OUTPTR(VelkSetMpeg4VideoEncoderInfo, Mpeg4VideoEncoderInfo)
OUTPTR(VelkGetMpeg4VideoEncoderInfo, Mpeg4VideoEncoderInfo)
OUTPTR(VelkSetMpeg4AudioEncoderInfo, Mpeg4AudioEncoderInfo)
OUTPTR(VelkGetMpeg4AudioEncoderInfo, Mpeg4AudioEncoderInfo)
OUTPTR(VelkSetH264VideoEncoderInfo, H264VideoEncoderInfo)
OUTPTR(VelkGetH264VideoEncoderInfo, H264VideoEncoderInfo)
OUTPTR(VelkSetH265VideoEncoderInfo, H265VideoEncoderInfo)
OUTPTR(VelkGetH265VideoEncoderInfo, H265VideoEncoderInfo)
OUTPTR(VelkSetAACAudioEncoderInfo, AacAudioEncoderInfo)
OUTPTR(VelkGetAACAudioEncoderInfo, AacAudioEncoderInfo)
OUTPTR(VelkSetEncoderTypeInfo, EncoderTypeInfo)
OUTPTR(VelkGetEncoderTypeInfo, EncoderTypeInfo)
OUTPTR(VelkSetEncoderFileInfo, EncoderFileInfo)
OUTPTR(VelkGetEncoderFileInfo, EncoderFileInfo)
static LONG c_VelkGetVideoAccelerationCapabilities(CaptureHandle h, int k) {
  DWORD caps = 0;
  return VelkGetVideoAccelerationCapabilities(h, 2, PTR(k, caps));
}
OUTPTR(VelkGetHardwareVideoAccelerationCapabilities, DWORD)
VALUE(VelkCaptureVideoSequencePause, 1, 1)
OUTPTR(VelkHwSetVideoEncoderInfo, HwVideoEncoderInfo)
OUTPTR(VelkHwGetVideoEncoderInfo, HwVideoEncoderInfo)
OUTPTR(VelkHwSetAudioEncoderInfo, HwAudioEncoderInfo)
OUTPTR(VelkHwGetAudioEncoderInfo, HwAudioEncoderInfo)
OUTPTR(VelkHwCaptureStreamStart, HwCaptureInfo)
NOARG(VelkHwCaptureStreamStop)
OUTPTR(VelkTsCaptureStreamStart, TsCaptureInfo)
NOARG(VelkTsCaptureStreamStop)
OUTPTR(VelkTsSetStreamCallback, TsStreamCallbackInfo)

/* ---- signal and lists ---- */
OUTPTR(VelkGetVideoInfo, VideoInfo)
OUTPTR(VelkGetAudioInfo, AudioInfo)
OUTPTR(VelkGetSignalPresence, BOOL)
static LONG c_VelkGetVideoSourceSupported(CaptureHandle h, int k) {
  DWORD n = 0;
  return VelkGetVideoSourceSupported(h, NULL, PTR(k, n));
}
static LONG c_VelkGetAudioSourceSupportedEx(CaptureHandle h, int k) {
  DWORD mask = 0;
  /* One mask comes back instead of a list, so there is no array argument and no second call. */
  return VelkGetAudioSourceSupportedEx(h, 3, PTR(k, mask));
}
static LONG c_VelkGetVideoResolutionSupported(CaptureHandle h, int k) {
  DWORD n = 0;
  return VelkGetVideoResolutionSupported(h, 3, 1, NULL, PTR(k, n));
}
static LONG c_VelkGetVideoInputFrameRateSupportedEx(CaptureHandle h, int k) {
  DWORD n = 0;
  return VelkGetVideoInputFrameRateSupportedEx(h, 3, 1, 7, NULL, PTR(k, n));
}
static LONG c_VelkGetAudioSamplingRateSupported(CaptureHandle h, int k) {
  DWORD n = 0;
  return VelkGetAudioSamplingRateSupported(h, 1, NULL, PTR(k, n));
}
static LONG c_VelkGetVideoResolutionRangeSupported(CaptureHandle h, int k) {
  /* Filled by position, so the 1 lands in whichever field the header declares first; a change of
     the field order there moves it without a compile error if the types still fit. */
  ResolutionRangeInfo info = {1, 0, 0, 0, 0, 0};
  return VelkGetVideoResolutionRangeSupported(h, 3, 1, PTR(k, info));
}
static LONG c_VelkGetVideoInputFrameRateRangeSupported(CaptureHandle h, int k) {
  FrameRateRangeInfo info = {1, 0, 0, 0};
  return VelkGetVideoInputFrameRateRangeSupported(h, 3, 1, 1920, 1080, PTR(k, info));
}
static LONG c_VelkSetEventCallback(CaptureHandle h, int k) { (void)k; return VelkSetEventCallback(h, NULL, 0, NULL); }

/* ---- objects, the device table and the bridges ---- */
static LONG c_VelkDeleteCaptureObject(CaptureHandle h, int k) { (void)k; return VelkDeleteCaptureObject(h); }
/* Every kind passes a null handle pointer, so this is the null case whatever k says. A valid
   pointer would bring back the handle of a new object, which the modes have no way to receive and
   delete. */
static LONG c_VelkCreateCaptureObject(CaptureHandle h, int k) {
  (void)h, (void)k;
  return VelkCreateCaptureObject(0, NULL, NULL);
}
/* Null for every kind, for the same reason as in the wrapper above. */
static LONG c_VelkCreateCaptureObjectEx(CaptureHandle h, int k) {
  (void)h, (void)k;
  return VelkCreateCaptureObjectEx(0, 1, NULL, NULL);
}
static LONG c_VelkGetDeviceNum(CaptureHandle h, int k) {
  (void)h, (void)k;
  return VelkGetDeviceNum(NULL);
}
static LONG c_VelkGetDeviceName(CaptureHandle h, int k) {
  /* The call passes no length, so the export cannot know the room it has: the 256 characters must
     cover the longest name it writes. */
  WCHAR name[256];
  (void)h;
  return VelkGetDeviceName(k == REFUSED ? 99 : 0, k == NULL_PTR ? NULL : name);
}
static LONG c_VelkGetDeviceType(CaptureHandle h, int k) {
  DWORD type = 0;
  (void)h;
  /* These device exports are picked by index and not by handle, hence the unused h: index 0 for
     the valid and null cases, 99 for the refused one. */
  return VelkGetDeviceType(k == REFUSED ? 99 : 0, PTR(k, type));
}
static LONG c_VelkGetDeviceSerialNum(CaptureHandle h, int k) {
  /* The export fills exactly twelve bytes, as effects_test.cpp checks with a byte behind them. A
     serial such as SN-K21-00042 takes all twelve, which leaves no room for a terminator: this is
     not a C string. */
  BYTE serial[12];
  (void)h;
  return VelkGetDeviceSerialNum(k == REFUSED ? 99 : 0, k == NULL_PTR ? NULL : serial);
}
static LONG c_VelkCaptureSingleImageToDICOM(CaptureHandle h, int k) {
  return VelkCaptureSingleImageToDICOM(h, k == NULL_PTR ? NULL : u"dicom.ini");
}
static LONG c_VelkStart3DPreview(CaptureHandle h, int k) {
  Capture3DHandle object = NULL;
  /* The null case is the pointer that would receive the 3D object; the other arguments are the
     same for every kind. */
  return VelkStart3DPreview(h, 0, NULL, PTR(k, object), u"3d.ini");
}
static LONG c_Velk3DWindowSetVideoWindowPosition(CaptureHandle h, int k) {
  (void)k;
  /* The number is made into a 3D handle as it stands, by way of size_t so that the cast to a
     pointer starts from an integer of suitable width. It names no 3D object. */
  return Velk3DWindowSetVideoWindowPosition((Capture3DHandle)(size_t)h, g_rect);
}
static LONG c_Velk3DWindowRepaintVideo(CaptureHandle h, int k) {
  (void)k;
  return Velk3DWindowRepaintVideo((Capture3DHandle)(size_t)h);
}
/* The row offers neither a null nor a refused case and takes no handle, so Refusals and Handles
   pass it by; only Random gets here. The same holds for the wrapper below. */
static LONG c_VelkInitialize(CaptureHandle h, int k) {
  (void)h, (void)k;
  return VelkInitialize();
}
static LONG c_VelkUninitialize(CaptureHandle h, int k) {
  (void)h, (void)k;
  return VelkUninitialize();
}
/* Refusals calls this one directly, through the last row of the table, with the number 0x1234 as
   the handle. */
static LONG c_VelkStop3DPreview(CaptureHandle h, int k) {
  (void)k;
  return VelkStop3DPreview((Capture3DHandle)(size_t)h);
}

/* Ties the printed name and the wrapper to one identifier: ROW(VelkRepaintVideo, 0, LOGS) becomes
   {"VelkRepaintVideo", c_VelkRepaintVideo, 0, LOGS}. A row without a wrapper of that name does not
   compile. */
#define ROW(fn, offers, logs) {#fn, c_##fn, offers, logs}
/* The order matters in three ways. Refusals and Handles print in it; VelkStop3DPreview has to stay
   last, because Refusals reaches it as ROWS - 1; and Random picks by index, so adding or moving a
   row changes which calls a run makes, even with the same seed. */
static const Row kRows[] = {
    ROW(VelkStartStreaming, 0, LOGS),
    ROW(VelkStopStreaming, 0, LOGS),
    ROW(VelkSetVideoSource, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoSource, HAS_NULL, LOGS),
    ROW(VelkSetVideoFormat, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoFormat, HAS_NULL, LOGS),
    ROW(VelkSetVideoResolutionEx, HAS_NULL, LOGS),
    ROW(VelkGetVideoResolutionEx, HAS_NULL, LOGS),
    ROW(VelkSetAudioSamplingRate, HAS_REFUSED, LOGS),
    ROW(VelkGetAudioSamplingRate, HAS_NULL, LOGS),
    ROW(VelkSetVideoWindowPosition, 0, LOGS),
    ROW(VelkCaptureAudioSampleStart, 0, LOGS),
    ROW(VelkCaptureAudioSampleStop, 0, LOGS),
    ROW(VelkCaptureVideoSequenceStart, HAS_REFUSED, LOGS),
    ROW(VelkCaptureVideoSequenceStop, 0, LOGS),
    ROW(VelkSetVideoRotateMode, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoRotateMode, HAS_NULL, LOGS),
    ROW(VelkSetVideoUpscaleBlackRect, 0, LOGS),
    ROW(VelkGetVideoUpscaleBlackRect, HAS_NULL, LOGS),
    ROW(VelkSetVideoInputFrameRate, 0, LOGS),
    ROW(VelkGetVideoInputFrameRate, HAS_NULL, LOGS),
    ROW(VelkSetVideoRenderer, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoRenderer, HAS_NULL, LOGS),
    ROW(VelkSetMaintainAspectRatioEnabled, 0, LOGS),
    ROW(VelkGetMaintainAspectRatioEnabled, HAS_NULL, LOGS),
    ROW(VelkGetAspectRatio, HAS_NULL, LOGS),
    ROW(VelkRepaintVideo, 0, LOGS),
    ROW(VelkSetVideoWindowMultiple, HAS_NULL, SILENT),
    ROW(VelkSetVideoWindowPositionMultiple, 0, SILENT),
    ROW(VelkSetVideoProcAmp, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoProcAmp, HAS_NULL | HAS_REFUSED, LOGS),
    ROW(VelkSetDeinterlaceMode, HAS_REFUSED, LOGS),
    ROW(VelkGetDeinterlaceMode, HAS_NULL, LOGS),
    ROW(VelkSetVideoDownscaleMode, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoDownscaleMode, HAS_NULL, LOGS),
    ROW(VelkSetNoiseReductionEnabled, 0, LOGS),
    ROW(VelkGetNoiseReductionEnabled, HAS_NULL, LOGS),
    ROW(VelkSetVideoOutputFrameRate, 0, LOGS),
    ROW(VelkGetVideoOutputFrameRate, HAS_NULL, LOGS),
    ROW(VelkSetVideoPreviewEnabled, 0, LOGS),
    ROW(VelkGetVideoPreviewEnabled, HAS_NULL, LOGS),
    ROW(VelkSetVideoEnhanceMode, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoEnhanceMode, HAS_NULL, LOGS),
    ROW(VelkSetVideoClippingRect, 0, LOGS),
    ROW(VelkGetVideoClippingRect, HAS_NULL, LOGS),
    ROW(VelkSetVideoMirrorMode, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoMirrorMode, HAS_NULL, LOGS),
    ROW(VelkPauseVideo, 0, LOGS),
    ROW(VelkSetVideoColorAdjustment, HAS_NULL, LOGS),
    ROW(VelkGetVideoColorAdjustment, HAS_NULL, LOGS),
    ROW(VelkSetOverlayProperty, HAS_REFUSED, LOGS),
    ROW(VelkGetOverlayProperty, HAS_NULL, LOGS),
    ROW(VelkOverlayText, 0, LOGS),
    ROW(VelkOverlayTextEx, HAS_NULL, LOGS),
    ROW(VelkOverlayTime, 0, LOGS),
    ROW(VelkOverlayImage, 0, LOGS),
    ROW(VelkCaptureSingleImageToBuffer, HAS_NULL, LOGS),
    ROW(VelkSetVideoStreamMixingProperty, HAS_REFUSED, LOGS),
    ROW(VelkGetVideoStreamMixingProperty, HAS_NULL | HAS_REFUSED, LOGS),
    ROW(VelkMixVideoStream, 0, LOGS),
    ROW(VelkOverlayMediaContent, HAS_NULL, LOGS),
    ROW(VelkOverlayDC, HAS_NULL, LOGS),
    ROW(VelkOverlayMarquee, HAS_NULL, LOGS),
    ROW(VelkCaptureImageStart, HAS_NULL, LOGS),
    ROW(VelkCaptureImageStop, HAS_REFUSED, LOGS),
    ROW(VelkCaptureSingleImage, HAS_NULL, LOGS),
    ROW(VelkMotionDetection, HAS_NULL, LOGS),
    ROW(VelkSetAudioPreviewEnabled, 0, LOGS),
    ROW(VelkGetAudioPreviewEnabled, HAS_NULL, LOGS),
    ROW(VelkEnumThirdPartyAudioCapSource, HAS_NULL, LOGS),
    ROW(VelkEnumThirdPartyAudioCapSourceInputType, HAS_NULL, LOGS),
    ROW(VelkEnumThirdPartyAudioCapSourceSampleFormat, HAS_NULL, LOGS),
    ROW(VelkSetThirdPartyAudioCapSource, 0, LOGS),
    ROW(VelkGetThirdPartyAudioCapSource, HAS_NULL, LOGS),
    ROW(VelkSetAudioRecordEnabled, 0, LOGS),
    ROW(VelkGetAudioRecordEnabled, HAS_NULL, LOGS),
    ROW(VelkSetAudioSource, 0, LOGS),
    ROW(VelkSetEmbeddedAudioChannel, 0, LOGS),
    ROW(VelkGetEmbeddedAudioChannel, HAS_NULL, LOGS),
    ROW(VelkSetVolume, 0, QUIET_HANDLE),
    ROW(VelkGetVolume, 0, QUIET_HANDLE),
    ROW(VelkGetAudioSpectrumInfo, HAS_NULL, LOGS),
    ROW(VelkGetAudioLoundnessInfo, HAS_NULL, LOGS),
    ROW(VelkTsCaptureStreamStart, HAS_NULL, LOGS),
    ROW(VelkTsCaptureStreamStop, 0, LOGS),
    ROW(VelkTsSetStreamCallback, HAS_NULL, LOGS),
    ROW(VelkCaptureAudioSampleStartEx, HAS_REFUSED | REFUSED_SILENTLY, LOGS),
    ROW(VelkSetAudioCallbackInfo, HAS_NULL, LOGS),
    ROW(VelkGetAudioCallbackInfo, HAS_NULL, LOGS),
    ROW(VelkGetAudioSource, HAS_NULL, LOGS),
    ROW(VelkSetMpeg2VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetMpeg2VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetMpeg2AudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetMpeg2AudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetMpeg4VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetMpeg4VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetMpeg4AudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetMpeg4AudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetH264VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetH264VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetH265VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetH265VideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetAACAudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkGetAACAudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkSetEncoderTypeInfo, HAS_NULL, LOGS),
    ROW(VelkGetEncoderTypeInfo, HAS_NULL, LOGS),
    ROW(VelkSetEncoderFileInfo, HAS_NULL, LOGS),
    ROW(VelkGetEncoderFileInfo, HAS_NULL, LOGS),
    ROW(VelkGetVideoAccelerationCapabilities, HAS_NULL, LOGS),
    ROW(VelkGetHardwareVideoAccelerationCapabilities, HAS_NULL, LOGS),
    ROW(VelkCaptureVideoSequencePause, 0, LOGS),
    ROW(VelkHwSetVideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkHwGetVideoEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkHwSetAudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkHwGetAudioEncoderInfo, HAS_NULL, LOGS),
    ROW(VelkHwCaptureStreamStart, HAS_NULL, LOGS),
    ROW(VelkHwCaptureStreamStop, 0, LOGS),
    ROW(VelkGetVideoInfo, HAS_NULL, LOGS),
    ROW(VelkGetAudioInfo, HAS_NULL, LOGS),
    ROW(VelkGetSignalPresence, HAS_NULL, LOGS),
    ROW(VelkGetVideoSourceSupported, HAS_NULL, LOGS),
    ROW(VelkGetAudioSourceSupportedEx, HAS_NULL, LOGS),
    ROW(VelkGetVideoResolutionSupported, HAS_NULL, LOGS),
    ROW(VelkGetVideoInputFrameRateSupportedEx, HAS_NULL, LOGS),
    ROW(VelkGetAudioSamplingRateSupported, HAS_NULL, LOGS),
    ROW(VelkGetVideoResolutionRangeSupported, HAS_NULL, LOGS),
    ROW(VelkGetVideoInputFrameRateRangeSupported, HAS_NULL, LOGS),
    ROW(VelkSetEventCallback, 0, LOGS),
    ROW(VelkCaptureSingleImageToDICOM, HAS_NULL, LOGS),
    ROW(VelkDeleteCaptureObject, 0, LOGS),
    /* No capture handle. */
    ROW(VelkCreateCaptureObject, HAS_NULL | NO_HANDLE, LOGS),
    ROW(VelkCreateCaptureObjectEx, HAS_NULL | NO_HANDLE, LOGS),
    ROW(VelkGetDeviceNum, HAS_NULL | NO_HANDLE, LOGS),
    ROW(VelkGetDeviceName, HAS_NULL | HAS_REFUSED | NO_HANDLE, LOGS),
    ROW(VelkGetDeviceType, HAS_NULL | HAS_REFUSED | NO_HANDLE, LOGS),
    ROW(VelkGetDeviceSerialNum, HAS_NULL | HAS_REFUSED | NO_HANDLE, LOGS),
    ROW(VelkStart3DPreview, HAS_NULL | NO_HANDLE, SILENT),
    ROW(Velk3DWindowSetVideoWindowPosition, NO_HANDLE, SILENT),
    ROW(Velk3DWindowRepaintVideo, NO_HANDLE, SILENT),
    ROW(VelkInitialize, NO_HANDLE, LOGS),
    ROW(VelkUninitialize, NO_HANDLE, LOGS),
    ROW(VelkStop3DPreview, NO_HANDLE, SILENT),
};
/* Follows the initialiser, so a new row needs no count kept by hand. */
#define ROWS (sizeof kRows / sizeof kRows[0])

/* Makes one call and prints its line: name, case, result, offers, row kind. It passes no judgement
   on the result; that is left to whoever reads the output beside the log. */
static void Call(const Row* row, CaptureHandle h, int kind, const char* label) {
  const LONG rc = row->call(h, kind);
  /* LONG need not be as wide as long on each platform, hence the cast to match %ld. */
  printf("%s %s %ld %u %d\n", row->name, label, (long)rc, row->offers, row->logs);
  /* Output to a pipe is held back in a buffer. Flushing after each call keeps the lines already
     made if a later export brings the process down, and so shows how far the run got. */
  fflush(stdout);
}

/* Goes through the table once. A row with both flags gives two lines, null before refused; a row
   with neither gives none. It returns 0 whatever the exports answer, as the results are in the
   output. */
static int Refusals(void) {
  /* A handle that maps to nothing: no device table entry behind it. */
  const CaptureHandle stale = 0x7FFF0001u;
  size_t i;
  for (i = 0; i < ROWS; ++i) {
    if (kRows[i].offers & HAS_NULL) Call(&kRows[i], stale, NULL_PTR, "null");
    if (kRows[i].offers & HAS_REFUSED) Call(&kRows[i], stale, REFUSED, "refused");
  }
  /* The device-index rows with a stale handle have nothing more to show;
   * the stop of an unknown 3D handle is refused the same way twice. */
  Call(&kRows[ROWS - 1], 0x1234, VALID, "unknown");
  Call(&kRows[ROWS - 1], 0x1234, VALID, "unknown-again");
  return 0;
}

/* Builds five handles that should be turned away, beside one live object, and makes each handle
   row's valid call with each of them. The setup has its own exit codes, 2 to 4, so that a failure
   there is not taken for a result. */
static int Handles(void) {
  CaptureHandle live = 0, second = 0;
  size_t i, j;
  DWORD mask;
  CaptureHandle bad[5];
  const char* labels[5] = {"zero", "foreign", "range", "unused", "deleted"};
  if (VelkCreateCaptureObjectEx(0, 1, NULL, &live) != CAP_EC_SUCCESS) return 2;
  /* The low byte selects the slot and the bits above it are the mask shared by the handles of this
     process's objects. The other handles are built from the two parts. */
  mask = live & ~0xFFu;
  bad[0] = 0;
  /* Flips bits 8 to 22 of the mask, clears those above and keeps the slot. A live handle of
     0x00123402 would give 0x006DCB02: the same slot under a mask that differs in all fifteen bits,
     so it can never match by chance. */
  bad[1] = (~mask & 0x7FFF00u) | (live & 0xFFu);
  /* The right mask with slot 254, so that only the slot can be the reason for a refusal. */
  bad[2] = mask | 0xFEu;
  bad[3] = mask | 1u; /* the secondary slot, never used */
  if (VelkCreateCaptureObjectEx(0, 2, NULL, &second) != CAP_EC_SUCCESS) return 3;
  if (VelkDeleteCaptureObject(second) != CAP_EC_SUCCESS) return 4;
  /* The number outlives its object. The loops below skip the rows that create objects, as those
     carry NO_HANDLE, so nothing there makes a new object that could take its place. */
  bad[4] = second;
  /* Not a call line: it gives the reader the one good handle to tell from the others. */
  printf("live %lu\n", (unsigned long)live);
  /* Handles outside, rows inside: the whole table runs for "zero" before "foreign" begins.
     VelkDeleteCaptureObject is among the rows, so under "deleted" it is asked to delete the same
     object a second time. */
  for (j = 0; j < 5; ++j)
    for (i = 0; i < ROWS; ++i)
      if (!(kRows[i].offers & NO_HANDLE)) Call(&kRows[i], bad[j], VALID, labels[j]);
  /* Also a check: the live object must still be there to delete after all the refused calls. If it
     is not, the exit code is 5. */
  return VelkDeleteCaptureObject(live) == CAP_EC_SUCCESS ? 0 : 5;
}

/* A small generator of its own, so that runs repeat. */
static unsigned long g_seed = 29;
/* A linear congruential generator; the unsigned product wraps, which is well defined. The low bits
   of such a generator repeat after very few steps (the lowest just alternates), and the callers
   take remainders by 2 and 3, so the shift drops them. With a 64-bit unsigned long, 31 bits
   remain. */
static unsigned long Next(void) {
  g_seed = g_seed * 6364136223846793005ul + 1442695040888963407ul;
  return (unsigned long)(g_seed >> 33);
}

/* Throws n random calls at the table while one object is alive, and reports only the results that
   no export should give. With n of 0 or less the loop does not run and the summary still appears. */
static int Random(long n) {
  CaptureHandle live = 0;
  long i, odd = 0;
  if (VelkCreateCaptureObjectEx(0, 1, NULL, &live) != CAP_EC_SUCCESS) return 2;
  for (i = 0; i < n; ++i) {
    const Row* row = &kRows[Next() % ROWS];
    /* Drawn without a look at row->offers: for a case that the row does not have, its wrapper
       simply makes another call. */
    const int kind = (int)(Next() % 3);
    /* Never the live handle itself: valid calls would start previews and
     * recordings; handles next to it share its mask. */
    CaptureHandle h = (CaptureHandle)Next() ^ (CaptureHandle)(Next() << 16);
    LONG rc;
    /* About half of the handles get the live object's mask with a low byte from 1 to 255; 0 is
       never drawn. The others keep the fully random number, which would rarely hit the right mask. */
    if (Next() % 2) h = (live & ~0xFFu) | (CaptureHandle)(1 + Next() % 255);
    /* Skipped only after its draws are made, so the sequence for the later calls does not depend
       on the skip. */
    if (row->logs == SILENT && (row->offers & NO_HANDLE) && kind == VALID) continue; /* the 3D library's own */
    rc = row->call(h, kind);
    /* Result codes run from -8 to 0. The -4 for a short list passes, for example, while 1 or -9 is
       counted as odd. */
    if (rc > 0 || rc < -8) {
      printf("odd %s %d %ld\n", row->name, kind, (long)rc);
      ++odd;
    }
  }
  /* The first number is n itself, so iterations skipped above are counted in it too. */
  printf("calls %ld odd %ld\n", n, odd);
  return VelkDeleteCaptureObject(live) == CAP_EC_SUCCESS ? 0 : 5;
}

/* Exit code 1 means a missing or unknown mode; the modes use 0 and 2 to 5. "random" without a
   number also ends in the usage line, and a number that atol cannot read counts as 0 calls. */
int main(int argc, char** argv) {
  /* An empty string stands in for a missing argument, so that strcmp never gets a null pointer. */
  const char* cmd = argc > 1 ? argv[1] : "";
  if (!strcmp(cmd, "random") && argc > 2) return Random(atol(argv[2]));
  if (!strcmp(cmd, "refusals")) return Refusals();
  if (!strcmp(cmd, "handles")) return Handles();
  fprintf(stderr, "usage: cap_arguments refusals|handles\n");
  return 1;
}
