// Velk3DAPI: 3D video objects behind handles. An application describes its
// stereo input (one frame-compatible stream or separate eye pictures), the
// output frame layout and the display mode, previews into its window,
// pushes frames, eye pictures and audio blocks, and captures: recordings
// through the recording library, the video processor's own captures, or
// processed frames handed to a callback.
#pragma once

#include <windows.h>

#include "velk_push_source.h"  // VLQ_VIDEO_SAMPLE_INFO, VLQ_AUDIO_SAMPLE_INFO, VLQ_3D_VIDEO_LAYOUT

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifndef VLQ_3D_API
#define VLQ_3D_API EXTERN_C VELK_EXPORT
#endif

// ---------------------------------------------------------------------------
// Result codes. Besides these, the data-property exports answer 1 for an
// unknown data type, and some steps pass a failed HRESULT on unchanged:
// treat every non-zero result as a failure.

#define VLQ_3D_EC_SUCCESS 0
#define VLQ_3D_EC_STEREO_DISPLAY (-1)  // stereo display mode: the video rectangle cannot move
#define VLQ_3D_EC_INVALID_PARAM (-2)   // bad handle, null pointer, value outside its set, no preview graph
#define VLQ_3D_EC_ERROR_STATE (-3)     // COM init failed; the object runs; no running capture graph
#define VLQ_3D_EC_OUT_OF_RESOURCE (-4) // all object slots taken; no recording object
#define VLQ_3D_EC_UNKNOWN_ERROR (-5)   // allocation failed; a preview, capture or recording step failed

// Opaque object handle; its low 32 bits are what the library checks.
typedef void* VLQ_3D_HANDLE;

// Number of objects the library holds at once.
#define VLQ_3D_MAX_OBJECTS 256

// ---------------------------------------------------------------------------
// Input modes.
typedef enum {
  VLQ_3D_INPUT_MODE_FRAME = 1,   // one stream, both views in the input layout (data type 2)
  VLQ_3D_INPUT_MODE_IMAGES = 2,  // separate left and right pictures (data types 3, 4), input layout 0
} VLQ_3D_INPUT_MODE;

// Frame layouts: VLQ_3D_VIDEO_LAYOUT of velk_push_source.h, values
// VLQ_3D_LAYOUT_2D (0) to VLQ_3D_LAYOUT_LINE_RL (8). As an input layout,
// 0, 1 and 2 all take the frame whole.

// Display modes, tested bit by bit in this order: 0 shows the output
// layout as set; else bit 0 the left view alone, else bit 1 the right view
// alone, else bit 2 stereo over the desktop, bit 3 stereo full screen.
typedef enum {
  VLQ_3D_DISPLAY_OUTPUT_LAYOUT = 0,
  VLQ_3D_DISPLAY_LEFT = 0x1,
  VLQ_3D_DISPLAY_RIGHT = 0x2,
  VLQ_3D_DISPLAY_STEREO_DESKTOP = 0x4,
  VLQ_3D_DISPLAY_STEREO_FULLSCREEN = 0x8,
} VLQ_3D_DISPLAY_MODE;

// Data types: the format record of the data-property exports and the kind
// of a pushed sample.
#define VLQ_3D_INPUTTYPE_RAWAUDIO 1              // VLQ_AUDIO_SAMPLE_INFO; PCM block
#define VLQ_3D_INPUTTYPE_RAWVIDEO 2              // VLQ_VIDEO_SAMPLE_INFO; frame (input mode 1)
#define VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE 3  // VLQ_VIDEO_SAMPLE_INFO; left picture (input mode 2)
#define VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE 4  // VLQ_VIDEO_SAMPLE_INFO; right picture (input mode 2)

// One pushed sample (the field order and widths of VLQ_PUSH_SAMPLE).
typedef struct VLQ_3D_INPUT_DATA {
  DWORD dwVersion;   // 1; not checked
  DWORD dwDataType;  // a data type above
  int64_t llTimeStamp;  // 100-ns units
  DWORD dwDataLength;   // bytes at pbData
  DWORD dwStride;       // bytes per row of a frame or picture
  BYTE* pbData;         // read during the call only
} VLQ_3D_INPUT_DATA;

// Save types of VLQ_3D_CAPTURE_INFO.
typedef enum {
  VLQ_3D_SAVE_VP_0 = 0,       // the video processor's own capture into lpFileName
  VLQ_3D_SAVE_VP_1 = 1,       // the same
  VLQ_3D_SAVE_AVI = 2,        // AVI file through the recording library
  VLQ_3D_SAVE_CALLBACK = 3,   // processed frames to lpCallback, no file
  VLQ_3D_SAVE_VP_6 = 6,       // the video processor's capture (handed on as 4)
  VLQ_3D_SAVE_MPG = 7,        // MPEG-2 program stream; frame heights above 1152 refused
  VLQ_3D_SAVE_MP4 = 8,        // MP4 file through the recording library
  VLQ_3D_SAVE_VP_9 = 9,       // the video processor's capture (handed on as 5)
} VLQ_3D_SAVE_TYPE;

// Stop types of Velk3DCaptureVideoSequenceStop.
typedef enum {
  VLQ_3D_STOP_RECORD = 1,    // save types 2, 7, 8
  VLQ_3D_STOP_VP = 2,        // save types 0, 1, 6, 9
  VLQ_3D_STOP_CALLBACK = 3,  // save type 3
} VLQ_3D_STOP_TYPE;

// The record of Velk3DCaptureVideoSequenceStart, copied at entry.
typedef struct VLQ_3D_CAPTURE_INFO {
  DWORD dwVideoLayout;   // layout of the captured video
  DWORD dwCaptureType;   // handed to the video processor (save types 0, 1, 3, 6, 9)
  DWORD dwSaveType;      // VLQ_3D_SAVE_TYPE
  DWORD dwDurationMode;  // handed to the video processor (save types 0, 1, 6, 9)
  DWORD dwDuration;      // the same
  LPCWSTR lpFileName;    // output file (save types 0, 1, 2, 6, 7, 8, 9)
  // Save type 3: VLQ_VIDEO_SAMPLE_CALLBACK (velk_codec_control.h), called
  // as callback(format, data, length, time, lCallbackUserData); also handed
  // to the video processor with save types 0, 1, 6, 9.
  void* lpCallback;
  void* lCallbackUserData;
} VLQ_3D_CAPTURE_INFO;

// The one event type of the event callback.
#define VLQ_3D_EVENT_CAPTURE 1

typedef struct VLQ_3D_CAPTURE_EVENT {
  DWORD dwVersion;    // 1
  DWORD dwEventCode;  // 1 save type 0, 2 save type 1, 3 save type 6, 4 save type 9
  DWORD dwStatus;     // non-zero: the capture has ended
  DWORD dwValue;      // from the video processor's event
  int64_t llValue;    // from the video processor's event
} VLQ_3D_CAPTURE_EVENT;

// (event type, event, context); the result goes back to the video processor.
typedef int32_t(CALLBACK* VLQ_3D_EVENT_CALLBACK)(DWORD dwEventType, VLQ_3D_CAPTURE_EVENT* pEvent, void* pContext);

// ---------------------------------------------------------------------------
// Ordinals of the exports; the capture library binds those marked "bound"
// by ordinal through GetProcAddress.
typedef enum {
  VLQ_3D_ORD_Initialize = 1,
  VLQ_3D_ORD_Uninitialize = 2,
  VLQ_3D_ORD_CreateObject = 3,       // bound
  VLQ_3D_ORD_DeleteObject = 4,       // bound
  VLQ_3D_ORD_SetInputType = 5,       // bound
  VLQ_3D_ORD_GetInputType = 6,
  VLQ_3D_ORD_SetInputVideoLayout = 7,  // bound
  VLQ_3D_ORD_GetInputVideoLayout = 8,
  VLQ_3D_ORD_SetOutputVideoLayout = 9,  // bound
  VLQ_3D_ORD_GetOutputVideoLayout = 10,
  VLQ_3D_ORD_SetDisplayMode = 11,  // bound
  VLQ_3D_ORD_GetDisplayMode = 12,
  VLQ_3D_ORD_SetVideoPreviewEnabled = 13,
  VLQ_3D_ORD_GetVideoPreviewEnabled = 14,
  VLQ_3D_ORD_StartStreaming = 15,   // bound
  VLQ_3D_ORD_StopStreaming = 16,    // bound
  VLQ_3D_ORD_SetDataProperty = 17,  // bound
  VLQ_3D_ORD_GetDataProperty = 18,
  VLQ_3D_ORD_ProcessInputData = 19,        // bound
  VLQ_3D_ORD_SetVideoWindowPosition = 20,  // bound
  VLQ_3D_ORD_RepaintVideo = 21,            // bound
  VLQ_3D_ORD_CaptureVideoSequenceStart = 22,
  VLQ_3D_ORD_CaptureVideoSequenceStop = 23,
  VLQ_3D_ORD_SetEventCallback = 24,
} VLQ_3D_ORDINAL;

// ---------------------------------------------------------------------------
// Exports. Every export but Velk3DInitialize, Velk3DUninitialize and
// Velk3DCreateObject checks its handle first (-2).

// COM on the calling thread: 0, or -3 when it cannot be initialised.
VLQ_3D_API LONG WINAPI Velk3DInitialize(void);
VLQ_3D_API LONG WINAPI Velk3DUninitialize(void);

// A new object previewing into hWnd. -4 (and a zero handle) when all slots
// are taken, -5 when it cannot be allocated.
VLQ_3D_API LONG WINAPI Velk3DCreateObject(HWND hWnd, VLQ_3D_HANDLE* phObject);
// Stops and deletes the object's graphs and recording.
VLQ_3D_API LONG WINAPI Velk3DDeleteObject(VLQ_3D_HANDLE hObject);

// Settings. Input mode, input layout and the preview flag need an idle
// object (-3); a new output layout or display mode restarts a running
// preview.
VLQ_3D_API LONG WINAPI Velk3DSetInputType(VLQ_3D_HANDLE hObject, DWORD dwInputMode);
VLQ_3D_API LONG WINAPI Velk3DGetInputType(VLQ_3D_HANDLE hObject, DWORD* pdwInputMode);
VLQ_3D_API LONG WINAPI Velk3DSetInputVideoLayout(VLQ_3D_HANDLE hObject, DWORD dwLayout);
VLQ_3D_API LONG WINAPI Velk3DGetInputVideoLayout(VLQ_3D_HANDLE hObject, DWORD* pdwLayout);
VLQ_3D_API LONG WINAPI Velk3DSetOutputVideoLayout(VLQ_3D_HANDLE hObject, DWORD dwLayout);
VLQ_3D_API LONG WINAPI Velk3DGetOutputVideoLayout(VLQ_3D_HANDLE hObject, DWORD* pdwLayout);
VLQ_3D_API LONG WINAPI Velk3DSetDisplayMode(VLQ_3D_HANDLE hObject, DWORD dwDisplayMode);
VLQ_3D_API LONG WINAPI Velk3DGetDisplayMode(VLQ_3D_HANDLE hObject, DWORD* pdwDisplayMode);
VLQ_3D_API LONG WINAPI Velk3DSetVideoPreviewEnabled(VLQ_3D_HANDLE hObject, DWORD bEnabled);
VLQ_3D_API LONG WINAPI Velk3DGetVideoPreviewEnabled(VLQ_3D_HANDLE hObject, DWORD* pbEnabled);

// Preview into the object's window.
VLQ_3D_API LONG WINAPI Velk3DStartStreaming(VLQ_3D_HANDLE hObject);
VLQ_3D_API LONG WINAPI Velk3DStopStreaming(VLQ_3D_HANDLE hObject);

// Sample formats by data type: a VLQ_AUDIO_SAMPLE_INFO for type 1, a
// VLQ_VIDEO_SAMPLE_INFO for types 2 to 4; 1 for any other type.
VLQ_3D_API LONG WINAPI Velk3DSetDataProperty(VLQ_3D_HANDLE hObject, DWORD dwDataType, void* pRecord);
VLQ_3D_API LONG WINAPI Velk3DGetDataProperty(VLQ_3D_HANDLE hObject, DWORD dwDataType, void* pRecord);

// One frame, picture or audio block, from any thread.
VLQ_3D_API LONG WINAPI Velk3DProcessInputData(VLQ_3D_HANDLE hObject, VLQ_3D_INPUT_DATA* pData);

// The video rectangle in the window (-1 in a stereo display mode) and
// repainting, from the window's message handling.
VLQ_3D_API LONG WINAPI Velk3DSetVideoWindowPosition(VLQ_3D_HANDLE hObject, RECT* pRect);
VLQ_3D_API LONG WINAPI Velk3DRepaintVideo(VLQ_3D_HANDLE hObject);

// Captures; an unknown save type or stop type does nothing (0).
VLQ_3D_API LONG WINAPI Velk3DCaptureVideoSequenceStart(VLQ_3D_HANDLE hObject, VLQ_3D_CAPTURE_INFO* pInfo);
VLQ_3D_API LONG WINAPI Velk3DCaptureVideoSequenceStop(VLQ_3D_HANDLE hObject, DWORD dwStopType);

// Capture events; dwValue must be 0 (-2 otherwise); a null callback clears
// the registration.
VLQ_3D_API LONG WINAPI Velk3DSetEventCallback(VLQ_3D_HANDLE hObject, VLQ_3D_EVENT_CALLBACK pfnCallback, DWORD dwValue,
                                              void* pContext);
