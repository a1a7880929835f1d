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

#ifdef __cplusplus
#include "velk_resampler.h"
#endif
