// VelkPlaybackAPI: playback objects behind handles. An application opens a
// file (AVI with YUY2 or Motion JPEG video and PCM audio, MP4 or MPEG-2
// transport stream with H.264 or HEVC video and AAC audio, MPEG program
// stream with MPEG-2 video and MPEG audio) or a live source whose H.264 or
// HEVC access units it hands in, gets a handle, starts, pauses, seeks and
// stops playback in its window, changes renderer, hardware decoding,
// volume, aspect-ratio mode and rate, asks for the stream's properties,
// takes still images and is told once when a file has played to its end.
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifndef VLQ_PB_API
#define VLQ_PB_API EXTERN_C VELK_EXPORT
#endif

// ---------------------------------------------------------------------------
// Result codes (signed 32-bit). A few settings pass a failed HRESULT on.
#define VLQ_PB_EC_SUCCESS 0
#define VLQ_PB_EC_INIT_FAILED (-1)      // building or configuring the new object's graph failed
#define VLQ_PB_EC_OUT_OF_RESOURCE (-2)  // all object slots are taken
#define VLQ_PB_EC_UNSUPPORTED (-3)      // not available for this source, file type or stream
#define VLQ_PB_EC_INVALID_PARAM (-4)    // bad handle, null pointer, version, id, item or value
#define VLQ_PB_EC_UNKNOWN_ERROR (-7)    // a graph, filter or renderer call failed
#define VLQ_PB_EC_ERROR_STATE (-8)      // not allowed in the object's run state

typedef uint32_t VLQ_PB_HANDLE;

#define VLQ_PB_MAX_OBJECTS 32

// Source types.
#define VLQ_PB_SOURCE_LIVE 1
#define VLQ_PB_SOURCE_FILE 2

// Video types (stream item 1, dwVideoType).
#define VLQ_PB_VIDEO_YUY2 0
#define VLQ_PB_VIDEO_MJPEG 1
#define VLQ_PB_VIDEO_H264 2
#define VLQ_PB_VIDEO_MPEG2 3
#define VLQ_PB_VIDEO_HEVC 4

// Audio types (stream item 2).
#define VLQ_PB_AUDIO_PCM 0
#define VLQ_PB_AUDIO_AAC 1
#define VLQ_PB_AUDIO_MPEG 2

// Renderer types, also the bits of VelkPBGetSystemSupported.
#define VLQ_PB_RENDERER_VMR7 1
#define VLQ_PB_RENDERER_VMR9 2
#define VLQ_PB_RENDERER_EVR 4

// Setting ids. The value is a signed 32-bit number, except the position, a
// signed 64-bit count of milliseconds.
#define VLQ_PB_SETTING_VIDEO_RENDERER 1       // renderer type; set while stopped
#define VLQ_PB_SETTING_DXVA 0x10001           // 1 hardware H.264 decoding, 0 off; set while stopped
#define VLQ_PB_SETTING_VOLUME 0x20001         // 0..1000, 100 unity gain; sources with audio
#define VLQ_PB_SETTING_POSITION 0x20002       // ms (int64); running or paused files
#define VLQ_PB_SETTING_ASPECT_RATIO 0x20003   // 1 keep the picture's aspect ratio, 2 stretch
#define VLQ_PB_SETTING_PLAYBACK_RATE 0x20004  // 1 half, 2 normal, 3 1.5 times, 4 double speed; files

// Stream, video and audio information items.
#define VLQ_PB_STREAM_VIDEO_TYPE 1
#define VLQ_PB_STREAM_AUDIO_TYPE 2
#define VLQ_PB_VIDEO_WIDTH 1
#define VLQ_PB_VIDEO_HEIGHT 2
#define VLQ_PB_VIDEO_FRAME_RATE 3  // hundredths of a frame per second
#define VLQ_PB_AUDIO_CHANNELS 1
#define VLQ_PB_AUDIO_BITS_PER_SAMPLE 2
#define VLQ_PB_AUDIO_SAMPLES_PER_SEC 3

// Events: the file has played to its end; the data points to a 32-bit 1.
#define VLQ_PB_EVENT_PLAYBACK_COMPLETE 0

#define VLQ_PB_MAX_PATH 260

typedef struct VLQ_PB_SOURCE_INFO {
  uint32_t dwVersion;     // 1
  uint32_t dwSourceType;  // VLQ_PB_SOURCE_LIVE or VLQ_PB_SOURCE_FILE
  uint32_t dwVideoType;   // live sources: VLQ_PB_VIDEO_H264 or VLQ_PB_VIDEO_HEVC
  WCHAR wszFileName[VLQ_PB_MAX_PATH];  // files: zero-terminated path
} VLQ_PB_SOURCE_INFO;

typedef struct VLQ_PB_CAPTURE_IMAGE_INFO {
  uint32_t dwVersion;    // 1
  uint32_t dwImageType;  // 1..4
  LPCWSTR lpFileName;
} VLQ_PB_CAPTURE_IMAGE_INFO;

typedef struct VLQ_PB_VIDEO_SAMPLE {
  uint32_t dwVersion;  // 1
  uint32_t dwReserved;
  int64_t llTimeStamp;  // 100-ns units
  uint32_t dwLength;
  const BYTE* lpData;
} VLQ_PB_VIDEO_SAMPLE;

// Runs on the object's watcher thread; it may replace the callback and stop
// its own object (the next stop or the deletion then joins the thread), but
// not delete it.
typedef void(WINAPI* VLQ_PB_EVENT_CALLBACK)(uint32_t dwEventId, void* pEventData, void* pUserData);

VLQ_PB_API int32_t WINAPI VelkPBCaptureImage(VLQ_PB_HANDLE hPlayback, const VLQ_PB_CAPTURE_IMAGE_INFO* pInfo);
VLQ_PB_API int32_t WINAPI VelkPBCreatePlaybackObject(VLQ_PB_HANDLE* phPlayback, const VLQ_PB_SOURCE_INFO* pSource,
                                                    HWND hWnd);
VLQ_PB_API int32_t WINAPI VelkPBDeletePlaybackObject(VLQ_PB_HANDLE hPlayback);
VLQ_PB_API int32_t WINAPI VelkPBGetAudioInfo(VLQ_PB_HANDLE hPlayback, int32_t nItem, int32_t* pnValue);
VLQ_PB_API int32_t WINAPI VelkPBGetCurrSettings(VLQ_PB_HANDLE hPlayback, int32_t nSettingId, void* pValue);
VLQ_PB_API int32_t WINAPI VelkPBGetDXVASupported(VLQ_PB_HANDLE hPlayback, int32_t* pbSupported);
VLQ_PB_API int32_t WINAPI VelkPBGetDuration(VLQ_PB_HANDLE hPlayback, int64_t* pllMilliseconds);
VLQ_PB_API int32_t WINAPI VelkPBGetStreamInfo(VLQ_PB_HANDLE hPlayback, int32_t nItem, int32_t* pnValue);
VLQ_PB_API int32_t WINAPI VelkPBGetSystemSupported(int32_t nQuery, int32_t* pnRendererMask);
VLQ_PB_API int32_t WINAPI VelkPBGetVideoInfo(VLQ_PB_HANDLE hPlayback, int32_t nItem, int32_t* pnValue);
VLQ_PB_API int32_t WINAPI VelkPBInitialize(void);
VLQ_PB_API int32_t WINAPI VelkPBNotifyEvent(VLQ_PB_HANDLE hPlayback, VLQ_PB_EVENT_CALLBACK pfnCallback,
                                           void* pUserData);
VLQ_PB_API int32_t WINAPI VelkPBPausePlayback(VLQ_PB_HANDLE hPlayback);
VLQ_PB_API int32_t WINAPI VelkPBPlaybackVideoSample(VLQ_PB_HANDLE hPlayback, const VLQ_PB_VIDEO_SAMPLE* pSample);
VLQ_PB_API int32_t WINAPI VelkPBRepaintVideo(VLQ_PB_HANDLE hPlayback);
VLQ_PB_API int32_t WINAPI VelkPBSetCurrSettings(VLQ_PB_HANDLE hPlayback, int32_t nSettingId, const void* pValue);
VLQ_PB_API int32_t WINAPI VelkPBSetVideoWindowPosition(VLQ_PB_HANDLE hPlayback, int32_t nLeft, int32_t nTop,
                                                      int32_t nRight, int32_t nBottom);
VLQ_PB_API int32_t WINAPI VelkPBStartPlayback(VLQ_PB_HANDLE hPlayback);
VLQ_PB_API int32_t WINAPI VelkPBStopPlayback(VLQ_PB_HANDLE hPlayback);
VLQ_PB_API int32_t WINAPI VelkPBUnInitialize(void);
