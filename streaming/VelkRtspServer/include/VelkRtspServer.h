// VelkRtspServer: live H.264 and AAC streams published over RTSP 1.0, the
// media carried as RTP over UDP unicast with RTCP sender reports.
//
// Calling order: VelkRtspServerInit, VelkRtspServerAddUri for each stream,
// VelkRtspServerAddPayloadType for each track, then VelkRtspServerPushData
// for every access unit; VelkRtspServerGetStatus at any time;
// VelkRtspServerUninit ends everything. The hosting process starts Windows
// Sockets 2.2 before VelkRtspServerInit.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELK_RTSP_SERVER_BUILD)
#define VELK_RTSP_API __attribute__((visibility("default")))
#else
#define VELK_RTSP_API
#endif

// Result codes.
#define VLQ_RTSP_EC_SUCCESS 0
#define VLQ_RTSP_EC_FAILED 1
#define VLQ_RTSP_EC_INVALID_PARAM 2
#define VLQ_RTSP_EC_CREATE_FAILED 4
#define VLQ_RTSP_EC_SOCKET_FAILED 7
#define VLQ_RTSP_EC_REUSEADDR_FAILED 8
#define VLQ_RTSP_EC_BIND_FAILED 9
#define VLQ_RTSP_EC_LISTEN_FAILED 10
#define VLQ_RTSP_EC_THREAD_FAILED 11

// Media kinds of VelkRtspServerAddPayloadType.
#define VLQ_RTSP_MEDIA_AUDIO 1  // AAC in ADTS frames
#define VLQ_RTSP_MEDIA_VIDEO 2  // H.264 Annex B

// Status items.
#define VLQ_RTSP_STATUS_CLIENTS 1  // low 32 bits: playing sessions (signed)
#define VLQ_RTSP_STATUS_BITRATE 2  // send rate, kbit/s (1 kbit = 1024 bits)
#define VLQ_RTSP_STATUS_STATE 3    // low 32 bits: VLQ_RTSP_SERVER_STATE

// VLQ_RTSP_SERVER_STATE, recomputed once a second.
#define VLQ_RTSP_STATE_NOT_READY 1  // a track still lacks its parameters
#define VLQ_RTSP_STATE_READY 2      // every track ready, nobody playing
#define VLQ_RTSP_STATE_SERVING 3    // playing sessions, data flowing
#define VLQ_RTSP_STATE_STALLED 4    // playing sessions, send rate 0

// Most clients a server takes.
#define VLQ_RTSP_MAX_CLIENTS 1024

typedef struct VLQ_RTSP_PAYLOAD_INFO {
  int32_t dwBandwidth;      // kbit/s, the track's "b=AS:" line
  int32_t dwClockRate;      // audio: RTP clock rate (the ADTS rate wins)
  int32_t dwAudioChannels;  // audio: the rtpmap's channel count (the ADTS count wins)
} VLQ_RTSP_PAYLOAD_INFO;

typedef struct VLQ_RTSP_STATUS {
  uint32_t dwItem;    // one of VLQ_RTSP_STATUS_*
  uint64_t ullValue;  // filled by the library
} VLQ_RTSP_STATUS;

// Makes a server listening on address:port (an empty address: every local
// address) for at most maxClients playing sessions (0 to 1024).
VELK_RTSP_API int32_t VelkRtspServerInit(void** server, const char* address, int port, int maxClients);
VELK_RTSP_API int32_t VelkRtspServerUninit(void* server);
// A stream named by the path of its RTSP URL; null when the name is longer
// than 1024 characters or already registered.
VELK_RTSP_API void* VelkRtspServerAddUri(void* server, const char* name);
VELK_RTSP_API int32_t VelkRtspServerRemoveUri(void* server, const char* name);
// Adds a track of kind to the stream; its payload number (96, then 97...)
// comes back through payload. A video track reads info->dwBandwidth alone.
VELK_RTSP_API int32_t VelkRtspServerAddPayloadType(void* streamer, int kind, int* payload,
                                                   const VLQ_RTSP_PAYLOAD_INFO* info);
VELK_RTSP_API int32_t VelkRtspServerRemovePayloadType(void* streamer, int payload);
// Queues one access unit (an H.264 access unit in Annex B form, or ADTS
// frames) for payload 96 or 97 with its time stamp in milliseconds. -1 for
// a null pointer or a negative length; 0 otherwise, also when the unit was
// dropped (another payload number, a full ring).
VELK_RTSP_API int32_t VelkRtspServerPushData(void* streamer, int payload, const unsigned char* data, int length,
                                             unsigned int timestampMs);
VELK_RTSP_API int32_t VelkRtspServerGetStatus(void* streamer, VLQ_RTSP_STATUS* status);

#ifdef __cplusplus
}
#endif
