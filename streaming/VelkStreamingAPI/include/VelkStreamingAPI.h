// VelkStreamingAPI: streaming objects behind handles. An application creates
// an object, configures its input (raw video, raw audio or a ready transport
// stream), its encoders and its network destination, starts it, pushes
// samples into it and reads its state and the URL a viewer opens.
#pragma once

#include <windows.h>

#include "velk_push_source.h"

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifndef VLQ_NS_API
#define VLQ_NS_API EXTERN_C VELK_EXPORT
#endif

// ---------------------------------------------------------------------------
// Result codes

#define VLQ_NS_EC_SUCCESS 0
#define VLQ_NS_EC_NOT_SUPPORTED (-1)  // table full; unknown id or type; kind not configured; item not available
#define VLQ_NS_EC_INVALID_PARAM (-2)  // bad handle; null pointer; refused combination or value
#define VLQ_NS_EC_INVALID_STATE (-3)  // a setter while streaming; status or sample while not
#define VLQ_NS_EC_OUTOFMEMORY (-4)
#define VLQ_NS_EC_UNKNOWN_ERROR (-5)  // COM refused; the graph could not be built or run

typedef void* VLQ_NS_HANDLE;

// ---------------------------------------------------------------------------
// Configuration triple

typedef enum {
  VLQ_NS_INPUTTYPE_RAWVIDEO = 0x1,
  VLQ_NS_INPUTTYPE_RAWAUDIO = 0x2,
  VLQ_NS_INPUTTYPE_TS = 0x4,  // only alone
} VLQ_NS_INPUTTYPE;

typedef enum {
  VLQ_NS_STREAMTYPE_TCP = 0,
  VLQ_NS_STREAMTYPE_UDP = 1,
  VLQ_NS_STREAMTYPE_UDP_MULTICAST = 2,
  VLQ_NS_STREAMTYPE_RTP = 3,
  VLQ_NS_STREAMTYPE_RTP_MULTICAST = 4,
  VLQ_NS_STREAMTYPE_HTTP_TS = 5,
  VLQ_NS_STREAMTYPE_HLS = 6,
  VLQ_NS_STREAMTYPE_RTSP = 7,
  VLQ_NS_STREAMTYPE_HTTP_FLV = 8,
  VLQ_NS_STREAMTYPE_RTMP = 9,
  VLQ_NS_STREAMTYPE_WMV = 10,
  VLQ_NS_STREAMTYPE_NDI = 11,
  VLQ_NS_STREAMTYPE_DASH = 12,
} VLQ_NS_STREAMTYPE;

typedef enum {
  VLQ_NS_ENCODER_H264 = 0x01,
  VLQ_NS_ENCODER_MPEG2 = 0x02,
  VLQ_NS_ENCODER_WMV = 0x04,
  VLQ_NS_ENCODER_AAC = 0x08,
  VLQ_NS_ENCODER_MPEGAUDIO = 0x10,
  VLQ_NS_ENCODER_WMA = 0x20,
  VLQ_NS_ENCODER_H265 = 0x40,
} VLQ_NS_ENCODER;

#define VLQ_NS_ENCODER_VIDEO_MASK 0x47
#define VLQ_NS_ENCODER_AUDIO_MASK 0x38

// Input property types of VelkNSSetInputProperty / VelkNSGetInputProperty.
#define VLQ_NS_INPUT_VIDEO 1  // VLQ_VIDEO_SAMPLE_INFO
#define VLQ_NS_INPUT_AUDIO 2  // VLQ_AUDIO_SAMPLE_INFO

// Capability mask bits (encoder properties 0x0009 and 0x0305 read it).
#define VLQ_NS_CAPS_QSV_H264 0x00000001
#define VLQ_NS_CAPS_NVENC_H264 0x00000002
#define VLQ_NS_CAPS_AMD_H264 0x00000004
#define VLQ_NS_CAPS_QSV_H265 0x00000100
#define VLQ_NS_CAPS_SW_H265 0x0F000000

// ---------------------------------------------------------------------------
// Encoder properties (VLQ_NS_ENCODER_PROPERTY): codec group | item; item 0
// resets the group. Values are 32-bit integers.

typedef enum {
  VLQ_NS_H264_RESET = 0x0000,
  VLQ_NS_H264_BITRATE = 0x0001,  // kbit/s, 1..80000
  VLQ_NS_H264_GOP = 0x0002,      // frames; 0 derives it from the frame rate
  VLQ_NS_H264_BFRAMES = 0x0003,
  VLQ_NS_H264_SEARCHMODE = 0x0004,  // 0, 1 or 2 (Quick Sync path)
  VLQ_NS_H264_ITEM5 = 0x0005,
  VLQ_NS_H264_ITEM6 = 0x0006,
  VLQ_NS_H264_QSV = 0x0007,     // Quick Sync switch
  VLQ_NS_H264_DEVICE = 0x0008,  // 1 Quick Sync, 2 NVIDIA, 4 AMD, 0 none
  VLQ_NS_H264_CAPS = 0x0009,    // read-only: capability mask & 0xFF
  VLQ_NS_MPEG2_RESET = 0x0100,
  VLQ_NS_MPEG2_BITRATE = 0x0101,  // kbit/s
  VLQ_NS_WMV_RESET = 0x0200,
  VLQ_NS_WMV_KEYFRAME = 0x0202,
  VLQ_NS_WMV_RCMODE = 0x0203,
  VLQ_NS_WMV_BITRATE = 0x0204,  // kbit/s
  VLQ_NS_WMV_QUALITY = 0x0205,
  VLQ_NS_WMV_ITEM6 = 0x0206,
  VLQ_NS_WMV_ITEM7 = 0x0207,
  VLQ_NS_H265_RESET = 0x0300,
  VLQ_NS_H265_BITRATE = 0x0301,  // kbit/s
  VLQ_NS_H265_GOP = 0x0302,
  VLQ_NS_H265_BFRAMES = 0x0303,
  VLQ_NS_H265_DEVICE = 0x0304,  // 0 software encoder, 1 Quick Sync HEVC
  VLQ_NS_H265_CAPS = 0x0305,    // read-only: capability mask >> 8
  VLQ_NS_AAC_RESET = 0x8000,
  VLQ_NS_AAC_BITRATE = 0x8001,  // bit-rate index 2, 4, 6..13
  VLQ_NS_MPA_RESET = 0x8100,
  VLQ_NS_MPA_LAYER = 0x8101,
  VLQ_NS_MPA_BITRATE = 0x8102,  // bit-rate index, checked at start
  VLQ_NS_WMA_RESET = 0x8200,
  VLQ_NS_WMA_MODE = 0x8202,
  VLQ_NS_WMA_BITRATE = 0x8203,  // bit/s
  VLQ_NS_WMA_QUALITY = 0x8204,
} VLQ_NS_ENCODER_PROPERTY;

// ---------------------------------------------------------------------------
// Streaming properties (VLQ_NS_STREAMING_PROPERTY): (group << 16) | item;
// item 0 resets the group. Numbers are 32-bit integers; texts are UTF-16
// with their terminator, at most the size given (characters).

typedef enum {
  // Group 1: TCP, UDP and RTP (types 0 to 4).
  VLQ_NS_NET_RESET = 0x10000,
  VLQ_NS_NET_DEST_ADDRESS = 0x10001,   // text 150
  VLQ_NS_NET_LOCAL_ADDRESS = 0x10002,  // text 150
  VLQ_NS_NET_PORT = 0x10003,           // 1024..65535
  VLQ_NS_NET_TTL = 0x10004,            // 1..255
  VLQ_NS_NET_DUMP = 0x10006,
  VLQ_NS_NET_DUMP_PATH = 0x10007,  // text 260
  // Group 2: RTSP (type 7).
  VLQ_NS_RTSP_RESET = 0x20000,
  VLQ_NS_RTSP_ADDRESS = 0x20001,  // text 150
  VLQ_NS_RTSP_PORT = 0x20002,     // 1024..65535
  VLQ_NS_RTSP_STREAM = 0x20003,   // text 260
  VLQ_NS_RTSP_MAX_CLIENTS = 0x20004,
  VLQ_NS_RTSP_DUMP = 0x20005,
  VLQ_NS_RTSP_DUMP_PATH = 0x20006,  // text 260
  // Group 3: RTMP (type 9).
  VLQ_NS_RTMP_RESET = 0x30000,
  VLQ_NS_RTMP_ADDRESS = 0x30001,        // text 150
  VLQ_NS_RTMP_LOCAL_ADDRESS = 0x30002,  // text 64
  VLQ_NS_RTMP_PORT = 0x30003,           // the setter reads 16 bits; from 1024
  VLQ_NS_RTMP_STREAM = 0x30004,         // text 260
  VLQ_NS_RTMP_APP = 0x30005,            // text 260
  VLQ_NS_RTMP_DUMP = 0x30006,
  VLQ_NS_RTMP_DUMP_PATH = 0x30007,  // text 260
  // Group 4: Windows Media (type 10).
  VLQ_NS_WMV_NET_RESET = 0x40000,
  VLQ_NS_WMV_NET_PORT = 0x40001,
  VLQ_NS_WMV_NET_MAX_CLIENTS = 0x40002,  // at most 50
  VLQ_NS_WMV_NET_ITEM3 = 0x40003,
  VLQ_NS_WMV_NET_ITEM4 = 0x40004,
  // Group 5: HTTP server (types 5, 6, 8).
  VLQ_NS_HTTP_RESET = 0x50000,
  VLQ_NS_HTTP_PORT = 0x50001,  // the setter reads 16 bits; from 1024
  VLQ_NS_HTTP_URI = 0x50002,   // text 260
  VLQ_NS_HTTP_SEGMENTS = 0x50003,
  VLQ_NS_HTTP_SEGMENT_MS = 0x50004,
  VLQ_NS_HTTP_DUMP = 0x50005,
  VLQ_NS_HTTP_DUMP_PATH = 0x50006,  // text 260
  VLQ_NS_HTTP_HLS_FOLDER = 0x50007,  // text 260
  // Group 6: NDI (type 11); texts of any length.
  VLQ_NS_NDI_RESET = 0x60000,
  VLQ_NS_NDI_NAME = 0x60001,
  VLQ_NS_NDI_GROUPS = 0x60002,
  // Group 7: MPEG-DASH (type 12).
  VLQ_NS_DASH_RESET = 0x70000,
  VLQ_NS_DASH_HOST = 0x70001,  // text 260
  VLQ_NS_DASH_PORT = 0x70002,
  VLQ_NS_DASH_PATH = 0x70003,    // text 260
  VLQ_NS_DASH_STREAM = 0x70004,  // text 260
  VLQ_NS_DASH_FOLDER = 0x70005,  // text 260
  VLQ_NS_DASH_SEGMENTS = 0x70006,
  VLQ_NS_DASH_SEGMENT_MS = 0x70007,
  VLQ_NS_DASH_USER = 0x70008,      // text 260
  VLQ_NS_DASH_PASSWORD = 0x70009,  // text 260
  VLQ_NS_DASH_DUMP = 0x7000a,
  VLQ_NS_DASH_DUMP_PATH = 0x7000b,  // text 260
} VLQ_NS_STREAMING_PROPERTY;

// Status items of VelkNSGetStatus.
#define VLQ_NS_STATUS_STATE 1
#define VLQ_NS_STATUS_CLIENTS 2
#define VLQ_NS_STATUS_BITRATE 3
#define VLQ_NS_STATUS_INTERNET 4

// One sample for VelkNSProcessInput; the data is read during the call only.
typedef struct VLQ_NS_INPUT_SAMPLE {
  uint32_t dwVersion;  // must be 1
  uint32_t dwType;     // one VLQ_NS_INPUTTYPE bit
  int64_t llTimeStamp;  // 100-ns units
  uint32_t dwLength;    // bytes at lpData
  uint32_t dwStride;    // bytes per line (video only)
  BYTE* lpData;
} VLQ_NS_INPUT_SAMPLE;

// ---------------------------------------------------------------------------
// Exports

VLQ_NS_API LONG WINAPI VelkNSInitialize(void);
VLQ_NS_API LONG WINAPI VelkNSUninitialize(void);
VLQ_NS_API LONG WINAPI VelkNSCreateObject(VLQ_NS_HANDLE* phObject);
VLQ_NS_API LONG WINAPI VelkNSDeleteObject(VLQ_NS_HANDLE hObject);
VLQ_NS_API LONG WINAPI VelkNSSetConfiguration(VLQ_NS_HANDLE hObject, DWORD dwInput, DWORD dwStreamType,
                                              DWORD dwEncoder);
VLQ_NS_API LONG WINAPI VelkNSGetConfiguration(VLQ_NS_HANDLE hObject, DWORD* pdwInput, DWORD* pdwStreamType,
                                              DWORD* pdwEncoder);
VLQ_NS_API LONG WINAPI VelkNSSetInputProperty(VLQ_NS_HANDLE hObject, DWORD dwType, void* pInfo);
VLQ_NS_API LONG WINAPI VelkNSGetInputProperty(VLQ_NS_HANDLE hObject, DWORD dwType, void* pInfo);
VLQ_NS_API LONG WINAPI VelkNSSetEncoderProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue);
VLQ_NS_API LONG WINAPI VelkNSGetEncoderProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue);
VLQ_NS_API LONG WINAPI VelkNSSetStreamingProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue);
VLQ_NS_API LONG WINAPI VelkNSGetStreamingProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue);
VLQ_NS_API LONG WINAPI VelkNSSetStreamingPID(VLQ_NS_HANDLE hObject, DWORD dwIndex, DWORD dwPid);
VLQ_NS_API LONG WINAPI VelkNSGetStreamingPID(VLQ_NS_HANDLE hObject, DWORD dwIndex, DWORD* pdwPid);
VLQ_NS_API LONG WINAPI VelkNSStartStreaming(VLQ_NS_HANDLE hObject);
VLQ_NS_API LONG WINAPI VelkNSStopStreaming(VLQ_NS_HANDLE hObject);
VLQ_NS_API LONG WINAPI VelkNSProcessInput(VLQ_NS_HANDLE hObject, VLQ_NS_INPUT_SAMPLE* pSample);
VLQ_NS_API LONG WINAPI VelkNSGetStatus(VLQ_NS_HANDLE hObject, DWORD dwItem, int64_t* pllValue);
// With a null buffer writes the URL's length plus one (characters) to
// *pdwLength; else copies at most *pdwLength characters, terminator included.
VLQ_NS_API LONG WINAPI VelkNSGetURL(VLQ_NS_HANDLE hObject, WCHAR* pBuffer, DWORD* pdwLength);
// Answers the Windows Media sink's own COM result code.
VLQ_NS_API LONG WINAPI VelkNSEnumWMVAudioSupportedBOrQ(VLQ_NS_HANDLE hObject, VLQ_AUDIO_SAMPLE_INFO* pFormat,
                                                       DWORD dwKind, DWORD* pdwValues, DWORD* pdwCount);
