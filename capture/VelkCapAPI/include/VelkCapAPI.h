// The capture library VelkCapAPI: capture-card enumeration into a device
// table shared by every process, capture handles, capture objects and their
// exported functions, and the audio resampler's four functions (C++ linkage,
// COM result codes).
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// Result codes of every export.
#define CAP_EC_SUCCESS 0
#define CAP_EC_DEVICE_IN_USE (-2)
#define CAP_EC_UNSUPPORTED (-3)
#define CAP_EC_INVALID_PARAM (-4)
#define CAP_EC_OUT_OF_RESOURCE (-6)
#define CAP_EC_UNKNOWN_ERROR (-7)
#define CAP_EC_ERROR_STATE (-8)

typedef DWORD CaptureHandle;

// Records: every field 32-bit (pointers native), in this order.
typedef struct VideoResolutionInfo {
  DWORD dwVersion;          // 1
  DWORD dwVideoResolution;  // resolution index
  BOOL bCustom;             // non-zero: dwWidth x dwHeight instead of the index
  DWORD dwWidth;
  DWORD dwHeight;
} VideoResolutionInfo;

// Records the video processor's header shares (same layouts); whichever
// header comes first defines them.
#ifndef VELK_CAPTURE_RECORDS_DEFINED
#define VELK_CAPTURE_RECORDS_DEFINED
typedef struct WindowPosition {
  DWORD dwXPos;
  DWORD dwYPos;
  DWORD dwAlignment;
} WindowPosition;

typedef struct OverlayInfo {
  BOOL bEnableOverlay;
  DWORD dwFontSize;
  DWORD dwFontColor;
  DWORD dwTransparency;
  WindowPosition Position;
} OverlayInfo;

typedef struct VideoCaptureInfo {
  DWORD dwCaptureType;
  DWORD dwSaveType;  // 0 to 3 and 6 to 13
  BOOL bOverlayMix;
  DWORD dwDurationMode;
  DWORD dwDuration;
  LPCWSTR lpFileName;
  void* lpCallback;
  void* lCallbackUserData;
} VideoCaptureInfo;

// One pushed stream mixed into the picture (44 bytes).
typedef struct VideoStreamInfo {
  BOOL bEnableMix;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwPixelFormat;
  RECT rcMixPosition;  // inclusive
  DWORD dwTransparency;
  DWORD dwReserved1;
  DWORD dwReserved2;
} VideoStreamInfo;
#endif  // VELK_CAPTURE_RECORDS_DEFINED

typedef struct CapOverlayTextInfo {
  DWORD dwVersion;
  DWORD dwID;
  BOOL bEnableOverlay;
  LPCWSTR lpText;
  WindowPosition Position;
  DWORD dwFontSize;
  DWORD dwFontColor;
  DWORD dwTransparency;
  DWORD dwDuration;
} CapOverlayTextInfo;

typedef struct OverlayImageInfo {
  LPCWSTR lpFileName;
  DWORD dwImageType;
} OverlayImageInfo;

// A scrolling text; colours 0x00RRGGBB.
typedef struct CapMarqueeInfo {
  DWORD dwVersion;  // 1
  DWORD dwID;
  BOOL bEnableMarquee;
  LPCWSTR wszMarquee;  // null: keep the text, only show or hide
  DWORD dwXPos;        // start point inside the final picture
  DWORD dwYPos;
  DWORD dwDirection;
  HFONT hFont;
  DWORD dwFontColor;
  DWORD dwEdgeColor;
  DWORD dwBKColor;
  DWORD dwEdgeWeight;
  DWORD dwTransparency;
  DWORD dwStartTime;
  DWORD dwDuration;
  DWORD dwSpeedByPixels;
} CapMarqueeInfo;

// A media-content overlay. lpContent: type 0 a wide text; 1 a 32-bit value;
// 2 a record whose first member points to a wide text; 6 six 32-bit values.
typedef struct OverlayContentInfo {
  DWORD dwVersion;  // 1
  DWORD dwContentType;
  const void* lpContent;
  DWORD dwDuration;  // seconds; 0xFFFFFFFF no end
  DWORD dwID;
  DWORD dwPriority;
  OverlayInfo Overlay;
} OverlayContentInfo;

// The picture of an application's device context.
typedef struct OverlayDCInfo {
  DWORD dwVersion;  // 1
  BOOL bClear;
  HDC hDC;
  DWORD dwDCWidth;
  DWORD dwDCHeight;
  DWORD dwBkColor;
  DWORD dwBkTransparency;  // 0 to 100
  WindowPosition Position;
} OverlayDCInfo;

// Still images to files: one, or a timed series.
typedef struct CaptureImageInfo {
  DWORD dwVersion;       // 1
  DWORD dwImageType;     // 1 to 4
  DWORD dwCaptureType;   // 0 one image, 1 a series
  BOOL bOverlayMix;
  DWORD dwDurationMode;  // 1 seconds, 2 images
  DWORD dwDuration;
  DWORD dwCapNumPerSec;  // series: images per second, at most the output rate
  RECT rcCapRect;        // inclusive; all zero the whole picture
  LPCWSTR lpFileName;
} CaptureImageInfo;

typedef struct CaptureSingleImageInfo {
  DWORD dwVersion;  // 1
  DWORD dwImageType;
  BOOL bOverlayMix;
  RECT rcCapRect;
  LPCWSTR lpFileName;
} CaptureSingleImageInfo;

// Motion detection over blocks of the clipped picture. Map entries, one a
// block row by row: low byte sensitivity 0 to 39 or 255, high byte 0 to 20.
typedef struct MotionDetectInfo {
  DWORD dwVersion;  // 1
  DWORD dwDetectID;
  BOOL bEnableDetect;
  DWORD dwRefFrameDistance;        // 1 to 1000
  DWORD dwNoMotionTransitionTime;  // 1 to 30
  DWORD dwMotionBlockWidth;        // multiples of 16
  DWORD dwMotionBlockHeight;
  const WORD* pwMotionSensitivityMap;
  DWORD dwMapSize;  // entries
  void* lpNotifyMotion;
  void* lpCallbackUserData;
} MotionDetectInfo;

typedef struct AudioCaptureInfo {
  DWORD dwSaveType;  // 4: WAV file; otherwise the callback
  LPCWSTR lpFileName;
  void* lpCallback;
  void* lCallbackUserData;
  DWORD dwReserved;  // 0
} AudioCaptureInfo;

typedef struct AudioCallbackInfo {
  DWORD dwVersion;     // 1
  DWORD dwRecordType;  // 0, 32000, 44100 or 48000
} AudioCallbackInfo;

typedef struct VideoInfo {
  DWORD dwVersion;  // 1 or 2
  DWORD dwWidth;
  DWORD dwHeight;
  BOOL bProgressive;
  DWORD dwFormat;
  DWORD dwFramerate;
} VideoInfo;

typedef struct AudioInfo {
  DWORD dwVersion;
  DWORD dwSamplingRate;
} AudioInfo;

typedef struct ResolutionRangeInfo {
  DWORD dwVersion;
  BOOL bRange;
  DWORD dwWidthMin;
  DWORD dwWidthMax;
  DWORD dwHeightMin;
  DWORD dwHeightMax;
} ResolutionRangeInfo;

typedef struct FrameRateRangeInfo {
  DWORD dwVersion;
  BOOL bRange;
  DWORD dwFramerateMin;
  DWORD dwFramerateMax;
} FrameRateRangeInfo;

// Recording encoder settings (kbit/s unless an index).
typedef struct Mpeg2VideoEncoderInfo {
  DWORD dwVersion;  // 1
  DWORD dwBitrate;
} Mpeg2VideoEncoderInfo;

// Also the MPEG-4 and AAC audio records.
typedef struct Mpeg2AudioEncoderInfo {
  DWORD dwVersion;       // 1 or 2
  DWORD dwBitrate;       // bit-rate index
  DWORD dwSamplingRate;  // version 2: 0, 32000, 44100 or 48000
} Mpeg2AudioEncoderInfo;
typedef Mpeg2AudioEncoderInfo Mpeg4AudioEncoderInfo;
typedef Mpeg2AudioEncoderInfo AacAudioEncoderInfo;

typedef struct Mpeg4VideoEncoderInfo {
  DWORD dwVersion;  // 1, 2 or 3
  DWORD dwBitrate;
  DWORD dwGOPLength;
  BOOL bHardwareAcceleration;
  DWORD dwQuality;
  DWORD dwVideoEncoderType;  // 2 H.264, 4 H.265
  DWORD dwHWVADeviceType;    // 1 Quick Sync, 2 NVENC, 4 AMD, 0xF0000 software
  DWORD dwBCount;
} Mpeg4VideoEncoderInfo;

typedef struct H264VideoEncoderInfo {
  DWORD dwVersion;  // 1
  DWORD dwEncoderType;
  DWORD dwBitrate;
  DWORD dwGOPLength;
  DWORD dwQuality;
} H264VideoEncoderInfo;

typedef struct H265VideoEncoderInfo {
  DWORD dwVersion;  // 1
  DWORD dwEncoderType;
  DWORD dwBitrate;
  DWORD dwGOPLength;
  DWORD dwBCount;
} H265VideoEncoderInfo;

typedef struct EncoderTypeInfo {
  DWORD dwVersion;           // 1
  DWORD dwRecordType;        // 13
  DWORD dwVideoEncoderType;  // 2 H.264, 4 H.265
  DWORD dwAudioEncoderType;  // 0x20000 AAC
} EncoderTypeInfo;

typedef struct EncoderFileInfo {
  DWORD dwVersion;     // 1
  DWORD dwRecordType;  // save type 2, 7, 8 or 13
  DWORD dwFileSize;    // split size, MB; 0 none
} EncoderFileInfo;

// On-board encoder of the cards that encode in hardware.
typedef struct HwVideoEncoderInfo {
  DWORD dwVersion;
  DWORD dwEncoderType;
  DWORD dwRcMode;
  DWORD dwBitrate;
  DWORD dwMinBitrate;
  DWORD dwMaxBitrate;
} HwVideoEncoderInfo;

typedef struct HwAudioEncoderInfo {
  DWORD dwVersion;
  DWORD dwEncoderType;
  DWORD dwBitrate;
  DWORD dwSamplingRate;
} HwAudioEncoderInfo;

typedef struct HwCaptureInfo {
  DWORD dwVersion;
  DWORD dwCaptureType;
  void* lpMainCallback;
  void* lpSecondaryCallback;
  LPCWSTR lpFileName;
  void* lpMainCallbackUserData;
  void* lpSecondaryCallbackUserData;
} HwCaptureInfo;

// Callbacks. Data and records are valid only during the call.
// Frames of the callback captures: {width, height, stride, FOURCC}.
typedef struct CapVideoFormat {
  int32_t dwWidth;
  int32_t dwHeight;
  int32_t dwStride;
  uint32_t dwPixelFormat;
} CapVideoFormat;
typedef int32_t(CALLBACK* CAP_VIDEO_SAMPLE_CALLBACK)(CapVideoFormat format, BYTE* pbData, int32_t lLength,
                                                     int64_t llTime, void* lpUserData);
// Audio blocks of the audio callback (16-bit PCM).
typedef struct CapAudioSampleData {
  int32_t nLineID;
  DWORD dwDataSize;
  BYTE* pbData;
  BYTE bFixVideoLatency;
  int64_t llRefTime;  // 100-ns units
  int64_t llStartTime;
  int64_t llVideoLatency;
  void* pNewFormat;
  DWORD dwReserved;  // 0
} CapAudioSampleData;
typedef void(CALLBACK* CAP_AUDIO_SAMPLE_CALLBACK)(CapAudioSampleData data, void* lpUserData);
// Events: 0 the UTF-16 name of a recording file about to be opened.
typedef LONG(CALLBACK* CAP_EVENT_CALLBACK)(DWORD dwEventId, void* lpEventData, void* lpUserData);

// A separate audio capture device: its number among the machine's other
// audio inputs (-1 none), input line and sample format.
typedef struct AudioCapSourceSetting {
  DWORD dwVersion;  // 1
  DWORD dwCapSourceIndex;
  DWORD dwInputTypeIndex;
  DWORD dwFormatIndex;
} AudioCapSourceSetting;
// One entry of the separate audio device lists (devices, input lines,
// sample formats).
typedef struct AudioCapSourceInfo {
  DWORD dwVersion;     // 1
  WCHAR szName[256];   // zero-terminated, zero-padded
  DWORD dwIndex;       // the entry's number in its list
} AudioCapSourceInfo;
// The spectrum and loudness queries: with bQueryChannelsOnly 0 the values
// go into piSpectrumData (spectrum: 256 per channel; loudness: the mean,
// then one per channel).
typedef struct SpectrumInfo {
  DWORD bQueryChannelsOnly;
  int32_t* piSpectrumData;
  DWORD dwChannels;  // out
  DWORD dwUnit;      // 0 dBFS, 1 dB of RMS, 2 0..100
} SpectrumInfo;

// Picture colour: 0 brightness, 1 contrast, 2 hue, 3 saturation, each 0..255,
// through the card's proc-amp (MODE_HW) or the colour-control filter
// (MODE_SW).
#define STRUCTVERSION_1 1
#define MODE_HW 0
#define MODE_SW 1
#define VIDEOPROCAMPPROPERTY_BRIGHTNESS 0
#define VIDEOPROCAMPPROPERTY_CONTRAST 1
#define VIDEOPROCAMPPROPERTY_HUE 2
#define VIDEOPROCAMPPROPERTY_SATURATION 3
typedef struct VideoColorAdjustment {
  DWORD dwVersion;  // STRUCTVERSION_1
  DWORD dwMode;     // 0 (MODE_HW) the card's proc-amp, 1 (MODE_SW) the colour-control filter
  DWORD dwProperty;
  DWORD dwPropertyValue;  // set, or read back
} VideoColorAdjustment;

// Transport-stream output of the cards that have one.
typedef struct TsCaptureInfo {
  DWORD dwVersion;  // 1
  LPCWSTR lpFileName;
} TsCaptureInfo;
typedef struct TsStreamCallbackInfo {
  DWORD dwVersion;  // 1
  void* lpCallback;
  void* lpCallbackUserData;
} TsStreamCallbackInfo;

// ---------------------------------------------------------------------------
// Exports. Each returns a CAP_EC_ result; those that take a capture handle
// refuse a bad one with CAP_EC_INVALID_PARAM and otherwise return the
// capture object's answer unchanged.

#ifndef VELK_CAP_API
#define VELK_CAP_API EXTERN_C VELK_EXPORT
#endif

// Objects and devices. dwType of the Ex form (two-channel cards): 1 primary
// stream, 2 secondary, 3 both; the plain form takes both.
VELK_CAP_API LONG WINAPI VelkCreateCaptureObject(DWORD dwDeviceIndex, HWND hWnd, CaptureHandle* phCaptureObject);
VELK_CAP_API LONG WINAPI VelkCreateCaptureObjectEx(DWORD dwDeviceIndex, DWORD dwType, HWND hWnd,
                                                   CaptureHandle* phCaptureObject);
VELK_CAP_API LONG WINAPI VelkDeleteCaptureObject(CaptureHandle hCaptureObject);
VELK_CAP_API LONG WINAPI VelkGetDeviceNum(DWORD* pdwDeviceNum);
// szDeviceName: room for 256 characters, "<index>:<model name>".
VELK_CAP_API LONG WINAPI VelkGetDeviceName(DWORD dwDeviceIndex, WCHAR* szDeviceName);

// Preview.
VELK_CAP_API LONG WINAPI VelkStartStreaming(CaptureHandle hCaptureObject);
VELK_CAP_API LONG WINAPI VelkStopStreaming(CaptureHandle hCaptureObject);

// Video input: source 0 to 7, format 0, 1 or -1, resolution by index or
// custom size; audio sampling rate 0, 32000, 44100 or 48000.
VELK_CAP_API LONG WINAPI VelkSetVideoSource(CaptureHandle hCaptureObject, DWORD dwVideoSource);
VELK_CAP_API LONG WINAPI VelkGetVideoSource(CaptureHandle hCaptureObject, DWORD* pdwVideoSource);
VELK_CAP_API LONG WINAPI VelkSetVideoFormat(CaptureHandle hCaptureObject, DWORD dwVideoFormat);
VELK_CAP_API LONG WINAPI VelkGetVideoFormat(CaptureHandle hCaptureObject, DWORD* pdwVideoFormat);
VELK_CAP_API LONG WINAPI VelkSetVideoResolutionEx(CaptureHandle hCaptureObject, VideoResolutionInfo* pVideoResolution);
VELK_CAP_API LONG WINAPI VelkGetVideoResolutionEx(CaptureHandle hCaptureObject, VideoResolutionInfo* pVideoResolution);
VELK_CAP_API LONG WINAPI VelkSetAudioSamplingRate(CaptureHandle hCaptureObject, DWORD dwSamplingRate);
VELK_CAP_API LONG WINAPI VelkGetAudioSamplingRate(CaptureHandle hCaptureObject, DWORD* pdwSamplingRate);

// Recording (save types 0 to 3 and 6 to 13) and frame callbacks.
VELK_CAP_API LONG WINAPI VelkCaptureVideoSequenceStart(CaptureHandle hCaptureObject, VideoCaptureInfo CaptureInfo);
VELK_CAP_API LONG WINAPI VelkCaptureVideoSequenceStop(CaptureHandle hCaptureObject);

// Audio to a callback, or with AudioCaptureInfo also to a WAV file (save
// type 4); AudioCallbackInfo picks the rate the callback gets.
VELK_CAP_API LONG WINAPI VelkCaptureAudioSampleStart(CaptureHandle hCaptureObject, void* lpCallback,
                                                     void* lCallbackUserData);
VELK_CAP_API LONG WINAPI VelkCaptureAudioSampleStop(CaptureHandle hCaptureObject);
VELK_CAP_API LONG WINAPI VelkCaptureAudioSampleStartEx(CaptureHandle hCaptureObject, AudioCaptureInfo Info);
VELK_CAP_API LONG WINAPI VelkSetAudioCallbackInfo(CaptureHandle hCaptureObject, AudioCallbackInfo* pInfo);
VELK_CAP_API LONG WINAPI VelkGetAudioCallbackInfo(CaptureHandle hCaptureObject, AudioCallbackInfo* pInfo);

// The application's event callback (dwOptions 0): event 0 names each file
// a recording is about to open.
VELK_CAP_API LONG WINAPI VelkSetEventCallback(CaptureHandle hCaptureObject, void* lpCallback, DWORD dwOptions,
                                              void* lpUserData);

// Video input, continued: colour controls of the card (property 0
// brightness, 1 contrast, 2 hue, 3 saturation), deinterlacing (0 to 3),
// downscaling (mode 0 to 3, or 5 with a width and height that are
// multiples of 16 from 128 to 2000) and the preview window's rectangle.
VELK_CAP_API LONG WINAPI VelkSetVideoProcAmp(CaptureHandle hCaptureObject, DWORD dwVideoProcAmpProperty,
                                             DWORD dwPropertyValue);
VELK_CAP_API LONG WINAPI VelkGetVideoProcAmp(CaptureHandle hCaptureObject, DWORD dwVideoProcAmpProperty,
                                             DWORD* pdwPropertyValue);
VELK_CAP_API LONG WINAPI VelkSetVideoWindowPosition(CaptureHandle hCaptureObject, RECT rectVideoWnd);
VELK_CAP_API LONG WINAPI VelkSetDeinterlaceMode(CaptureHandle hCaptureObject, DWORD dwMode);
VELK_CAP_API LONG WINAPI VelkGetDeinterlaceMode(CaptureHandle hCaptureObject, DWORD* pdwMode);
VELK_CAP_API LONG WINAPI VelkSetVideoDownscaleMode(CaptureHandle hCaptureObject, DWORD dwMode, DWORD dwWidth,
                                                   DWORD dwHeight);
VELK_CAP_API LONG WINAPI VelkGetVideoDownscaleMode(CaptureHandle hCaptureObject, DWORD* pdwMode, DWORD* pdwWidth,
                                                   DWORD* pdwHeight);

// Overlays of text (content type 0), time (1) and an image (2); the
// overlay calls keep the overlay across a rebuild of the preview.
VELK_CAP_API LONG WINAPI VelkSetOverlayProperty(CaptureHandle hCaptureObject, DWORD dwContentType,
                                                OverlayInfo Info);
VELK_CAP_API LONG WINAPI VelkGetOverlayProperty(CaptureHandle hCaptureObject, DWORD dwContentType,
                                                OverlayInfo* pOverlayInfo);
VELK_CAP_API LONG WINAPI VelkOverlayText(CaptureHandle hCaptureObject, LPCWSTR lpText, DWORD dwDuration);
VELK_CAP_API LONG WINAPI VelkOverlayTextEx(CaptureHandle hCaptureObject, CapOverlayTextInfo* pCapOverlayTextInfo);
VELK_CAP_API LONG WINAPI VelkOverlayTime(CaptureHandle hCaptureObject, DWORD dwFormat, DWORD dwDuration);
VELK_CAP_API LONG WINAPI VelkOverlayImage(CaptureHandle hCaptureObject, OverlayImageInfo ImageInfo, DWORD dwDuration);

// One still into the caller's buffer; *plBufferSize in: its size, out: the
// bytes written.
VELK_CAP_API LONG WINAPI VelkCaptureSingleImageToBuffer(CaptureHandle hCaptureObject, BYTE* lpBmpData,
                                                        LONG* plBufferSize, BOOL bOverlayMix, DWORD dwTimeout);

// Picture processing and the preview. Frame rates in hundredths of a
// frame per second; modes: enhance, mirror and renderer 0 to 3, rotation
// 0 to 2. A rectangle of four zeros switches clipping or the black border
// off.
VELK_CAP_API LONG WINAPI VelkSetNoiseReductionEnabled(CaptureHandle hCaptureObject, BOOL bEnabled);
VELK_CAP_API LONG WINAPI VelkGetNoiseReductionEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled);
VELK_CAP_API LONG WINAPI VelkSetVideoOutputFrameRate(CaptureHandle hCaptureObject, DWORD dwFrameRate);
VELK_CAP_API LONG WINAPI VelkGetVideoOutputFrameRate(CaptureHandle hCaptureObject, DWORD* pdwFrameRate);
VELK_CAP_API LONG WINAPI VelkSetVideoPreviewEnabled(CaptureHandle hCaptureObject, BOOL bEnabled);
VELK_CAP_API LONG WINAPI VelkGetVideoPreviewEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled);
VELK_CAP_API LONG WINAPI VelkSetVideoEnhanceMode(CaptureHandle hCaptureObject, DWORD dwMode);
VELK_CAP_API LONG WINAPI VelkGetVideoEnhanceMode(CaptureHandle hCaptureObject, DWORD* pdwMode);
VELK_CAP_API LONG WINAPI VelkSetVideoClippingRect(CaptureHandle hCaptureObject, RECT rcClippingRect);
VELK_CAP_API LONG WINAPI VelkGetVideoClippingRect(CaptureHandle hCaptureObject, RECT* prcClippingRect);
VELK_CAP_API LONG WINAPI VelkSetVideoMirrorMode(CaptureHandle hCaptureObject, DWORD dwMode);
VELK_CAP_API LONG WINAPI VelkGetVideoMirrorMode(CaptureHandle hCaptureObject, DWORD* pdwMode);
VELK_CAP_API LONG WINAPI VelkSetVideoRotateMode(CaptureHandle hCaptureObject, DWORD dwMode);
VELK_CAP_API LONG WINAPI VelkGetVideoRotateMode(CaptureHandle hCaptureObject, DWORD* pdwMode);
VELK_CAP_API LONG WINAPI VelkSetVideoUpscaleBlackRect(CaptureHandle hCaptureObject, RECT rcUpscaleBlackRect);
VELK_CAP_API LONG WINAPI VelkGetVideoUpscaleBlackRect(CaptureHandle hCaptureObject, RECT* prcUpscaleBlackRect);
VELK_CAP_API LONG WINAPI VelkSetVideoInputFrameRate(CaptureHandle hCaptureObject, DWORD dwFrameRate);
VELK_CAP_API LONG WINAPI VelkGetVideoInputFrameRate(CaptureHandle hCaptureObject, DWORD* pdwFrameRate);
VELK_CAP_API LONG WINAPI VelkSetVideoRenderer(CaptureHandle hCaptureObject, DWORD dwVideoRenderer);
VELK_CAP_API LONG WINAPI VelkGetVideoRenderer(CaptureHandle hCaptureObject, DWORD* pdwVideoRenderer);
VELK_CAP_API LONG WINAPI VelkSetMaintainAspectRatioEnabled(CaptureHandle hCaptureObject, BOOL bEnabled);
VELK_CAP_API LONG WINAPI VelkGetMaintainAspectRatioEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled);
VELK_CAP_API LONG WINAPI VelkGetAspectRatio(CaptureHandle hCaptureObject, DWORD* pdwAspectRatioX,
                                            DWORD* pdwAspectRatioY);
// From the application's paint handling of the preview window.
VELK_CAP_API LONG WINAPI VelkRepaintVideo(CaptureHandle hCaptureObject);
VELK_CAP_API LONG WINAPI VelkPauseVideo(CaptureHandle hCaptureObject, BOOL bPause, DWORD dwOptions);
// Extra preview windows (up to 32); these two write no log lines.
VELK_CAP_API LONG WINAPI VelkSetVideoWindowMultiple(CaptureHandle hCaptureObject, HWND* phWnd, DWORD dwCount);
VELK_CAP_API LONG WINAPI VelkSetVideoWindowPositionMultiple(CaptureHandle hCaptureObject, DWORD dwIndex, RECT rc);
// Software or hardware colour: dwMode 0 adjusts through the card's
// proc-amp, 1 through the colour-control filter of the preview graph.
VELK_CAP_API LONG WINAPI VelkSetVideoColorAdjustment(CaptureHandle hCaptureObject,
                                                     VideoColorAdjustment* pVideoColorAdjustment);
VELK_CAP_API LONG WINAPI VelkGetVideoColorAdjustment(CaptureHandle hCaptureObject,
                                                     VideoColorAdjustment* pVideoColorAdjustment);

// Pushed streams mixed into the picture (stream ids from 1; when mixing is
// enabled the placed sizes are multiples of 16 from 80 to 2000 and the
// pixel format is 0x59555932).
VELK_CAP_API LONG WINAPI VelkSetVideoStreamMixingProperty(CaptureHandle hCaptureObject, DWORD dwStreamID,
                                                          VideoStreamInfo Info);
VELK_CAP_API LONG WINAPI VelkGetVideoStreamMixingProperty(CaptureHandle hCaptureObject, DWORD dwStreamID,
                                                          VideoStreamInfo* pVideoStreamInfo);
VELK_CAP_API LONG WINAPI VelkMixVideoStream(CaptureHandle hCaptureObject, DWORD dwStreamID, BYTE* pData,
                                            DWORD dwStride, LONG lLength, LONGLONG tRefTime, DWORD dwOptions);
// Media content (text, time, images, rectangles), the picture of an
// application's device context and a scrolling marquee.
VELK_CAP_API LONG WINAPI VelkOverlayMediaContent(CaptureHandle hCaptureObject, OverlayContentInfo* pContentInfo);
VELK_CAP_API LONG WINAPI VelkOverlayDC(CaptureHandle hCaptureObject, OverlayDCInfo* pOverlayDCInfo);
VELK_CAP_API LONG WINAPI VelkOverlayMarquee(CaptureHandle hCaptureObject, CapMarqueeInfo* pCapMarqueeInfo);

// Audio: preview, recordings with or without audio, the card's audio
// input and the channel pair embedded in a digital input.
VELK_CAP_API LONG WINAPI VelkSetAudioPreviewEnabled(CaptureHandle hCaptureObject, BOOL bEnabled);
VELK_CAP_API LONG WINAPI VelkGetAudioPreviewEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled);
// The machine's other audio capture devices, their input lines and their
// formats (16-bit stereo at 48000, 44100 or 32000 Hz). A null array gives
// the count only; otherwise *pdwNum in is the array's size, and a list
// longer than that is refused with CAP_EC_INVALID_PARAM and the needed
// count, nothing written.
VELK_CAP_API LONG WINAPI VelkEnumThirdPartyAudioCapSource(CaptureHandle hCaptureObject,
                                                          AudioCapSourceInfo* pAudioCapSourceInfo, DWORD* pdwNum);
VELK_CAP_API LONG WINAPI VelkEnumThirdPartyAudioCapSourceInputType(CaptureHandle hCaptureObject, DWORD dwCapIndex,
                                                                   AudioCapSourceInfo* pInputTypeInfo, DWORD* pdwNum);
VELK_CAP_API LONG WINAPI VelkEnumThirdPartyAudioCapSourceSampleFormat(CaptureHandle hCaptureObject, DWORD dwCapIndex,
                                                                      AudioCapSourceInfo* pFormatInfo, DWORD* pdwNum);
// A separate audio capture device of the machine; null returns to the
// card's own audio.
VELK_CAP_API LONG WINAPI VelkSetThirdPartyAudioCapSource(CaptureHandle hCaptureObject,
                                                         AudioCapSourceSetting* pAudioCapSourceSetting);
VELK_CAP_API LONG WINAPI VelkGetThirdPartyAudioCapSource(CaptureHandle hCaptureObject,
                                                         AudioCapSourceSetting* pAudioCapSourceSetting);
VELK_CAP_API LONG WINAPI VelkSetAudioRecordEnabled(CaptureHandle hCaptureObject, BOOL bEnabled);
VELK_CAP_API LONG WINAPI VelkGetAudioRecordEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled);
VELK_CAP_API LONG WINAPI VelkSetAudioSource(CaptureHandle hCaptureObject, DWORD dwAudioSource);
VELK_CAP_API LONG WINAPI VelkGetAudioSource(CaptureHandle hCaptureObject, DWORD* pdwAudioSource);
VELK_CAP_API LONG WINAPI VelkSetEmbeddedAudioChannel(CaptureHandle hCaptureObject, DWORD dwChannels);
VELK_CAP_API LONG WINAPI VelkGetEmbeddedAudioChannel(CaptureHandle hCaptureObject, DWORD* pdwChannels);
// Volume mode 0, volume 0 to 1000 per cent of the captured level.
VELK_CAP_API LONG WINAPI VelkSetVolume(CaptureHandle hCaptureObject, DWORD dwVolumeMode, DWORD dwVolume);
VELK_CAP_API LONG WINAPI VelkGetVolume(CaptureHandle hCaptureObject, DWORD dwVolumeMode, DWORD* pdwVolume);
// Spectrum (256 values per channel) and loudness of the audio of the
// moment.
VELK_CAP_API LONG WINAPI VelkGetAudioSpectrumInfo(CaptureHandle hCaptureObject, SpectrumInfo* pSpectrumInfo);
VELK_CAP_API LONG WINAPI VelkGetAudioLoundnessInfo(CaptureHandle hCaptureObject, SpectrumInfo* pLoundnessInfo);

// Encoder settings of later recordings, the hardware encoders of the
// machine (bits: 0x1 Quick Sync, 0x2 NVIDIA, 0x4 AMD, 0xF0000 software
// H.265) and pausing a recording (1 pause, 0 resume).
VELK_CAP_API LONG WINAPI VelkSetMpeg2VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg2VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetMpeg2VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg2VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetMpeg2AudioEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg2AudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetMpeg2AudioEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg2AudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetMpeg4VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg4VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetMpeg4VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg4VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetMpeg4AudioEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg4AudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetMpeg4AudioEncoderInfo(CaptureHandle hCaptureObject,
                                                      Mpeg4AudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetH264VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                     H264VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetH264VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                     H264VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetH265VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                     H265VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetH265VideoEncoderInfo(CaptureHandle hCaptureObject,
                                                     H265VideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetAACAudioEncoderInfo(CaptureHandle hCaptureObject, AacAudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkGetAACAudioEncoderInfo(CaptureHandle hCaptureObject, AacAudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkSetEncoderTypeInfo(CaptureHandle hCaptureObject, EncoderTypeInfo* pInfo);
VELK_CAP_API LONG WINAPI VelkGetEncoderTypeInfo(CaptureHandle hCaptureObject, EncoderTypeInfo* pInfo);
VELK_CAP_API LONG WINAPI VelkSetEncoderFileInfo(CaptureHandle hCaptureObject, EncoderFileInfo* pInfo);
VELK_CAP_API LONG WINAPI VelkGetEncoderFileInfo(CaptureHandle hCaptureObject, EncoderFileInfo* pInfo);
// dwVideoEncoderType 2 H.264, 4 H.265.
VELK_CAP_API LONG WINAPI VelkGetVideoAccelerationCapabilities(CaptureHandle hCaptureObject, DWORD dwVideoEncoderType,
                                                              DWORD* pdwCapabilities);
VELK_CAP_API LONG WINAPI VelkGetHardwareVideoAccelerationCapabilities(CaptureHandle hCaptureObject,
                                                                      DWORD* pdwCapabilities);
VELK_CAP_API LONG WINAPI VelkCaptureVideoSequencePause(CaptureHandle hCaptureObject, DWORD dwstatus);
// The on-board encoder (CAP_EC_UNSUPPORTED on cards without one).
VELK_CAP_API LONG WINAPI VelkHwSetVideoEncoderInfo(CaptureHandle hCaptureObject, HwVideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkHwGetVideoEncoderInfo(CaptureHandle hCaptureObject, HwVideoEncoderInfo* pVideoEncoderInfo);
VELK_CAP_API LONG WINAPI VelkHwSetAudioEncoderInfo(CaptureHandle hCaptureObject, HwAudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkHwGetAudioEncoderInfo(CaptureHandle hCaptureObject, HwAudioEncoderInfo* pAudioEncoderInfo);
VELK_CAP_API LONG WINAPI VelkHwCaptureStreamStart(CaptureHandle hCaptureObject, HwCaptureInfo* pCaptureInfo);
VELK_CAP_API LONG WINAPI VelkHwCaptureStreamStop(CaptureHandle hCaptureObject);
// The transport stream of the cards that deliver one.
VELK_CAP_API LONG WINAPI VelkTsCaptureStreamStart(CaptureHandle hCaptureObject, TsCaptureInfo* pCaptureInfo);
VELK_CAP_API LONG WINAPI VelkTsCaptureStreamStop(CaptureHandle hCaptureObject);
VELK_CAP_API LONG WINAPI VelkTsSetStreamCallback(CaptureHandle hCaptureObject, TsStreamCallbackInfo* pCallbackInfo);

// What the card receives and offers. The lists: a null array gives the
// count only; otherwise *pdwNum in is the array's size, and a list longer
// than that is refused with CAP_EC_INVALID_PARAM and the needed count,
// nothing written.
VELK_CAP_API LONG WINAPI VelkGetVideoInfo(CaptureHandle hCaptureObject, VideoInfo* pVideoInfo);
VELK_CAP_API LONG WINAPI VelkGetAudioInfo(CaptureHandle hCaptureObject, AudioInfo* pAudioInfo);
VELK_CAP_API LONG WINAPI VelkGetSignalPresence(CaptureHandle hCaptureObject, BOOL* pbSignalPresence);
VELK_CAP_API LONG WINAPI VelkGetVideoSourceSupported(CaptureHandle hCaptureObject, DWORD* pdwSupported, DWORD* pdwNum);
VELK_CAP_API LONG WINAPI VelkGetAudioSourceSupportedEx(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                       DWORD* pdwSupported);
VELK_CAP_API LONG WINAPI VelkGetVideoResolutionSupported(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                         DWORD dwVideoFormat, DWORD* pdwSupported, DWORD* pdwNum);
VELK_CAP_API LONG WINAPI VelkGetVideoInputFrameRateSupportedEx(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                               DWORD dwVideoFormat, DWORD dwVideoResolution,
                                                               DWORD* pdwSupported, DWORD* pdwNum);
VELK_CAP_API LONG WINAPI VelkGetAudioSamplingRateSupported(CaptureHandle hCaptureObject, DWORD dwAudioSource,
                                                           DWORD* pdwSupported, DWORD* pdwNum);
VELK_CAP_API LONG WINAPI VelkGetVideoResolutionRangeSupported(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                              DWORD dwVideoFormat,
                                                              ResolutionRangeInfo* pResolutionRangeInfo);
VELK_CAP_API LONG WINAPI VelkGetVideoInputFrameRateRangeSupported(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                                  DWORD dwVideoFormat, DWORD dwWidth, DWORD dwHeight,
                                                                  FrameRateRangeInfo* pFrameRateRangeInfo);

// Stills to files (one, or a timed series; image types 1 to 4, 0 stops
// every type) and motion detection.
VELK_CAP_API LONG WINAPI VelkCaptureImageStart(CaptureHandle hCaptureObject, CaptureImageInfo* pCaptureImageInfo);
VELK_CAP_API LONG WINAPI VelkCaptureImageStop(CaptureHandle hCaptureObject, DWORD dwImageType);
VELK_CAP_API LONG WINAPI VelkCaptureSingleImage(CaptureHandle hCaptureObject,
                                                CaptureSingleImageInfo* pCaptureSingleImageInfo);
VELK_CAP_API LONG WINAPI VelkMotionDetection(CaptureHandle hCaptureObject, MotionDetectInfo* pMotionDetectInfo);

// The machine's device table by device index (no capture object needed):
// the type id, and the 12 bytes of the serial number (pbySerialNum: room
// for 12 bytes, no more are written).
VELK_CAP_API LONG WINAPI VelkGetDeviceType(DWORD dwDeviceIndex, DWORD* pdwDeviceType);
VELK_CAP_API LONG WINAPI VelkGetDeviceSerialNum(DWORD dwDeviceIndex, BYTE* pbySerialNum);
// COM for the calling thread; both return 0.
VELK_CAP_API LONG WINAPI VelkInitialize(void);
VELK_CAP_API LONG WINAPI VelkUninitialize(void);

// One still of a running capture object to the file a settings file names,
// through the medical-image library.
VELK_CAP_API LONG WINAPI VelkCaptureSingleImageToDICOM(CaptureHandle hCaptureObject, LPCWSTR szDICOMConfigFilePath);
// A stereoscopic preview of one or two capture objects through the 3D
// library (hCaptureObject2 0 for one source); *ph3DObject receives the 3D
// object's handle.
// Pointer-sized, as the 3D library writes it.
typedef void* Capture3DHandle;
VELK_CAP_API LONG WINAPI VelkStart3DPreview(CaptureHandle hCaptureObject, CaptureHandle hCaptureObject2, HWND hWnd,
                                            Capture3DHandle* ph3DObject, LPCWSTR lpConfigFile);
VELK_CAP_API LONG WINAPI VelkStop3DPreview(Capture3DHandle h3DObject);
VELK_CAP_API LONG WINAPI Velk3DWindowSetVideoWindowPosition(Capture3DHandle h3DObject, RECT rect);
VELK_CAP_API LONG WINAPI Velk3DWindowRepaintVideo(Capture3DHandle h3DObject);

#ifdef __cplusplus
#include "velk_resampler.h"
#endif
