// VelkEncoderAPI: recording objects behind handles. An application creates
// an object, configures its inputs, container, encoders and output, starts
// it, pushes raw video frames, raw audio blocks or an encoded transport
// stream into it, and stops it.
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifndef VLQ_REC_API
#define VLQ_REC_API EXTERN_C VELK_EXPORT
#endif

// ---------------------------------------------------------------------------
// Result codes

#define VLQ_REC_EC_SUCCESS 0
#define VLQ_REC_EC_NOT_SUPPORTED (-1)   // table full; an encoder type for a container without a choice
#define VLQ_REC_EC_INVALID_PARAM (-2)   // bad handle, null record, refused value, unknown container
#define VLQ_REC_EC_ERROR_STATE (-3)     // the request needs a running recording
#define VLQ_REC_EC_OUTOFMEMORY (-4)
#define VLQ_REC_EC_UNKNOWN_ERROR (-5)   // COM refused; the recording graph could not be built or run (a filter
                                        // module not registered: the log names its class and the command)

// ---------------------------------------------------------------------------
// Input types: bits of the input mask and the type of an input record or
// sample.

#define VLQ_REC_INPUTTYPE_RAWAUDIO 0x1
#define VLQ_REC_INPUTTYPE_RAWVIDEO 0x2
#define VLQ_REC_INPUTTYPE_HWSTREAM 0x4  // an encoded MPEG-2 TS; alone, MP4 or TS output only

// Output containers.
typedef enum {
  VLQ_REC_OUTPUTTYPE_AVI = 0,
  VLQ_REC_OUTPUTTYPE_MPG = 1,
  VLQ_REC_OUTPUTTYPE_MP4 = 2,
  VLQ_REC_OUTPUTTYPE_TS = 3,
  VLQ_REC_OUTPUTTYPE_WMV = 4,
} VLQ_REC_OUTPUTTYPE;

// Encoder mask (MP4 and TS only).
#define VLQ_REC_ENCODER_H264 0x00000001
#define VLQ_REC_ENCODER_H265 0x00000002
#define VLQ_REC_ENCODER_AAC 0x00010000

// Capability mask of the hardware and optional encoders.
#define VLQ_REC_CAPS_QSV_H264 0x00000001
#define VLQ_REC_CAPS_NVENC_H264 0x00000002
#define VLQ_REC_CAPS_AMD_H264 0x00000004
#define VLQ_REC_CAPS_QSV_H265 0x00000100
#define VLQ_REC_CAPS_NVENC_H265 0x00000200
#define VLQ_REC_CAPS_AMD_H265 0x00000400
#define VLQ_REC_CAPS_SW_H265 0x0F000000

// ---------------------------------------------------------------------------
// Records

// Input format. Raw video: width, height, pixel format (0 or 1 YUY2,
// 2 RGB24, 3 P010), frame rate x 100, buffering. Raw audio: sampling rate,
// channels, bits per sample, asynchronous source (AVI), buffering.
typedef struct {
  DWORD dwReserved;
  union {
    DWORD dwWidth;
    DWORD dwSamplingRate;
  };
  union {
    DWORD dwHeight;
    DWORD dwChannels;
  };
  union {
    DWORD dwPixelFormat;
    DWORD dwBitsPerSample;
  };
  union {
    DWORD dwFramerate;
    DWORD bAsyncSource;
  };
  DWORD bBuffering;
} VLQ_REC_INPUT_INFO;

// One sample for VelkRECProcessInput; the data is read during the call only.
typedef struct {
  DWORD dwVersion;       // 1
  DWORD dwMediaType;     // VLQ_REC_INPUTTYPE_...
  LONGLONG llTimeStamp;  // 100-ns units
  DWORD dwLength;        // bytes
  DWORD dwStride;        // bytes per line (video)
  BYTE* lpData;
} VLQ_REC_SAMPLE;

// Event 0: the UTF-16 name of an output file about to be opened.
#define VLQ_REC_EVENT_FILE_OPEN 0
typedef LONG(CALLBACK* VLQ_REC_EVENT_CALLBACK)(DWORD dwEventId, void* lpEventData, void* lpUserData);

typedef struct {
  ULONG_PTR dwVersion;  // low 32 bits must be 1
  VLQ_REC_EVENT_CALLBACK lpCallback;
  void* lpUserData;
} VLQ_REC_EVENT_CALLBACK_INFO;

// Elementary-stream outputs of MP4 and TS recordings.
typedef struct {
  BYTE* lpData;
  DWORD dwDataLength;
  LONGLONG tRefTime;  // 100-ns units
  void* lpCallbackUserData;
} VLQ_REC_ES_CALLBACK_DATA;
typedef void(CALLBACK* VLQ_REC_ES_CALLBACK)(VLQ_REC_ES_CALLBACK_DATA* pData);

typedef struct {
  DWORD dwVersion;  // 1
  VLQ_REC_ES_CALLBACK lpVideoCallback;
  VLQ_REC_ES_CALLBACK lpAudioCallback;
  void* lpVideoCallbackUserData;
  void* lpAudioCallbackUserData;
} VLQ_REC_ES_CALLBACK_INFO;

// ---------------------------------------------------------------------------
// Encoder properties: codec group in the high byte. Values are DWORDs
// passed by pointer, except the compressor names (wide strings).

#define VLQ_REC_MPEG2VIDEOENC_BITRATE 0x0001
#define VLQ_REC_MPEG2AUDIOENC_BITRATE 0x0101
#define VLQ_REC_MPEG4VIDEOENC_BITRATE 0x0201
#define VLQ_REC_MPEG4VIDEOENC_GOPLENGTH 0x0202
#define VLQ_REC_MPEG4VIDEOENC_HWVA 0x0203
#define VLQ_REC_MPEG4VIDEOENC_QUALITY 0x0204
#define VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE 0x0205
#define VLQ_REC_MPEG4VIDEOENC_HWVACAPS 0x0206
#define VLQ_REC_MPEG4VIDEOENC_BFRAMECOUNT 0x0207
#define VLQ_REC_MPEG4VIDEOENC_KEYFRAME 0x0208
#define VLQ_REC_MPEG4AUDIOENC_BITRATE 0x0301
#define VLQ_REC_WMVVIDEOENC_CODEC 0x0401
#define VLQ_REC_WMVVIDEOENC_KEYFRAMESPACING 0x0402
#define VLQ_REC_WMVVIDEOENC_QUALITY 0x0403
#define VLQ_REC_WMVVIDEOENC_RATECONTROL 0x0404
#define VLQ_REC_WMVVIDEOENC_BITRATE 0x0405
#define VLQ_REC_WMVAUDIOENC_CODEC 0x0501
#define VLQ_REC_WMVAUDIOENC_MODE 0x0502
#define VLQ_REC_WMVAUDIOENC_FORMAT 0x0503
#define VLQ_REC_AVIVIDEOENC_COMPRESSOR 0x0601
#define VLQ_REC_AVIVIDEOENC_RESERVED1 0x0602
#define VLQ_REC_AVIVIDEOENC_RESERVED2 0x0603
#define VLQ_REC_AVIVIDEOENC_PROPERTYPAGE 0x0604
#define VLQ_REC_AVIVIDEOENC_QUALITY 0x0605
#define VLQ_REC_AVIAUDIOENC_COMPRESSOR 0x0701
#define VLQ_REC_AVIAUDIOENC_CHANNELS 0x0702
#define VLQ_REC_AVIAUDIOENC_BITSPERSAMPLE 0x0703
#define VLQ_REC_AVIAUDIOENC_SAMPLESPERSEC 0x0704
#define VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC 0x0705
#define VLQ_REC_H265VIDEOENC_BITRATE 0x0901
#define VLQ_REC_H265VIDEOENC_GOPLENGTH 0x0902
#define VLQ_REC_H265VIDEOENC_BFRAMECOUNT 0x0903
#define VLQ_REC_H265VIDEOENC_HWVADEVICETYPE 0x0904
#define VLQ_REC_H265VIDEOENC_HWVACAPS 0x0905

// Compressor names hold this many characters with the terminator; the
// output file name VLQ_REC_MAX_PATH.
#define VLQ_REC_COMPRESSOR_NAME_CHARS 128
#define VLQ_REC_MAX_PATH 260

// Output properties.
#define VLQ_REC_OUTPUTINFO_FILENAME 0x0801          // wide path; null stops writing a file
#define VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT 0x0802    // split size, MB
#define VLQ_REC_OUTPUTINFO_FILESIZE_DURATION 0x0804  // split duration
#define VLQ_REC_OUTPUTINFO_SPLIT 0x0808             // command: continue in a new file
#define VLQ_REC_OUTPUTINFO_CALLBACK_ES 0x0810       // VLQ_REC_ES_CALLBACK_INFO

// ---------------------------------------------------------------------------
// Exports

typedef void* VLQ_REC_HANDLE;

VLQ_REC_API LONG WINAPI VelkRECInitialize(void);
VLQ_REC_API LONG WINAPI VelkRECUninitialize(void);
VLQ_REC_API LONG WINAPI VelkRECCreateObject(VLQ_REC_HANDLE* phRecorder);
VLQ_REC_API LONG WINAPI VelkRECDeleteObject(VLQ_REC_HANDLE hRecorder);
VLQ_REC_API LONG WINAPI VelkRECSetConfiguration(VLQ_REC_HANDLE hRecorder, DWORD dwInputType, DWORD dwOutputType);
VLQ_REC_API LONG WINAPI VelkRECGetConfiguration(VLQ_REC_HANDLE hRecorder, DWORD* pdwInputType, DWORD* pdwOutputType);
VLQ_REC_API LONG WINAPI VelkRECSetEncoderType(VLQ_REC_HANDLE hRecorder, DWORD dwEncoderType);
VLQ_REC_API LONG WINAPI VelkRECGetEncoderType(VLQ_REC_HANDLE hRecorder, DWORD* pdwEncoderType);
VLQ_REC_API LONG WINAPI VelkRECSetInputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwInputType,
                                                 VLQ_REC_INPUT_INFO* pInfo);
VLQ_REC_API LONG WINAPI VelkRECGetInputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwInputType,
                                                 VLQ_REC_INPUT_INFO* pInfo);
VLQ_REC_API LONG WINAPI VelkRECSetEncoderProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue);
VLQ_REC_API LONG WINAPI VelkRECGetEncoderProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue);
VLQ_REC_API LONG WINAPI VelkRECSetOutputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue);
VLQ_REC_API LONG WINAPI VelkRECGetOutputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue);
VLQ_REC_API LONG WINAPI VelkRECStart(VLQ_REC_HANDLE hRecorder);
VLQ_REC_API LONG WINAPI VelkRECPause(VLQ_REC_HANDLE hRecorder, LONG iDoPause);
VLQ_REC_API LONG WINAPI VelkRECStop(VLQ_REC_HANDLE hRecorder);
VLQ_REC_API LONG WINAPI VelkRECProcessInput(VLQ_REC_HANDLE hRecorder, VLQ_REC_SAMPLE* pSample);
VLQ_REC_API LONG WINAPI VelkRECSetEventCallback(VLQ_REC_HANDLE hRecorder, VLQ_REC_EVENT_CALLBACK_INFO* pInfo);
