// The library's eight exports. No exception leaves them.
#include <cstring>
#include <ctime>
#include <new>

#include "VelkRtspServer.h"
#include "rtsp_control.h"
#include "velk_rand.h"

using namespace velkrtsp;

extern "C" {

// Wraps the C++ server in a C interface whose handles are plain pointers to RtspServer and
// RtspStreamer. Init comes first and yields the server handle; AddUri yields streamer handles,
// which the payload, push and status calls take. The server's list owns the streamers, so a
// streamer handle must not be used after RemoveUri. That list is changed under streamers_mutex,
// while streamers are created and destroyed outside it.
VELK_RTSP_API int32_t VelkRtspServerInit(void** server, const char* address, int port, int maxClients) {
  if (!server) return VLQ_RTSP_EC_INVALID_PARAM;
  if (!address || maxClients < 0 || maxClients > VLQ_RTSP_MAX_CLIENTS) return VLQ_RTSP_EC_CREATE_FAILED;
  try {
    RtspServer* s = new (std::nothrow) RtspServer;
    if (!s) return VLQ_RTSP_EC_CREATE_FAILED;
    s->port = static_cast<uint16_t>(port);
    s->max_clients = maxClients;
    strncpy(s->address, address, sizeof s->address - 1);
    srand(static_cast<unsigned>(time(nullptr)));
    const int result = VelkRtspServerStart(s);
    if (result != VLQ_RTSP_EC_SUCCESS) {
      // A failed start may leave parts running, so the server is stopped before it is deleted.
      // *server is written on success only.
      StopServer(s);
      delete s;
      return result;
    }
    *server = s;
    return VLQ_RTSP_EC_SUCCESS;
  } catch (...) {
    return VLQ_RTSP_EC_CREATE_FAILED;
  }
}

VELK_RTSP_API int32_t VelkRtspServerUninit(void* server) {
  if (!server) return VLQ_RTSP_EC_INVALID_PARAM;
  auto* s = static_cast<RtspServer*>(server);
  try {
    StopServer(s);
  } catch (...) {
  }
  // Runs even when StopServer throws, so the handle is dead after this call in every case.
  delete s;
  return VLQ_RTSP_EC_SUCCESS;
}

VELK_RTSP_API void* VelkRtspServerAddUri(void* server, const char* name) {
  if (!server || !name) return nullptr;
  auto* s = static_cast<RtspServer*>(server);
  try {
    std::unique_ptr<RtspStreamer> streamer(VelkRtspStreamerCreate(s, name));
    if (!streamer) return nullptr;
    // Taken before the move below, which leaves streamer null. The pointer stays good because the
    // list holds the owner, not the object itself.
    RtspStreamer* raw = streamer.get();
    {
      CAutoLock lock(&s->streamers_mutex);
      // Another caller may have registered the name meanwhile.
      bool taken = false;
      // Check and insertion share one lock, so of two callers adding the same name just one
      // succeeds; the other's streamer is destroyed after the lock is released.
      for (auto& x : s->streamers) taken = taken || x->name == raw->name;
      if (!taken) {
        s->streamers.push_back(std::move(streamer));
        return raw;
      }
    }
    Print("%s, The Uri is existed !!!\n", "VelkRtspStreamerCreate");
    DestroyStreamer(std::move(streamer));
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

VELK_RTSP_API int32_t VelkRtspServerRemoveUri(void* server, const char* name) {
  if (!server || !name) return VLQ_RTSP_EC_INVALID_PARAM;
  auto* s = static_cast<RtspServer*>(server);
  try {
    std::unique_ptr<RtspStreamer> streamer;
    {
      CAutoLock lock(&s->streamers_mutex);
      for (auto it = s->streamers.begin(); it != s->streamers.end(); ++it) {
        if ((*it)->name == name) {
          // Only the unlinking happens under the lock. DestroyStreamer runs after it is released,
          // so other users of the list don't wait for the teardown.
          streamer = std::move(*it);
          s->streamers.erase(it);
          break;
        }
      }
    }
    if (!streamer) return VLQ_RTSP_EC_FAILED;
    DestroyStreamer(std::move(streamer));
    return VLQ_RTSP_EC_SUCCESS;
  } catch (...) {
    return VLQ_RTSP_EC_FAILED;
  }
}

VELK_RTSP_API int32_t VelkRtspServerAddPayloadType(void* streamer, int kind, int* payload,
                                                   const VLQ_RTSP_PAYLOAD_INFO* info) {
  if (!streamer || !payload || !info) return VLQ_RTSP_EC_INVALID_PARAM;
  try {
    return AddTrack(static_cast<RtspStreamer*>(streamer), kind, payload, info);
  } catch (...) {
    return VLQ_RTSP_EC_FAILED;
  }
}

VELK_RTSP_API int32_t VelkRtspServerRemovePayloadType(void* streamer, int payload) {
  if (!streamer) return VLQ_RTSP_EC_INVALID_PARAM;
  try {
    RemoveTrack(static_cast<RtspStreamer*>(streamer), payload);
  } catch (...) {
  }
  // Success is reported even when RemoveTrack throws; only a null streamer gives an error.
  return VLQ_RTSP_EC_SUCCESS;
}

VELK_RTSP_API int32_t VelkRtspServerPushData(void* streamer, int payload, const unsigned char* data, int length,
                                             unsigned int timestampMs) {
  // The results here are -1 and 0, not the VLQ_RTSP_EC codes. A length of 0 is passed on, and 0 is
  // returned even if PushUnit throws.
  if (!streamer || !data || length < 0) return -1;
  try {
    PushUnit(static_cast<RtspStreamer*>(streamer), payload, data, static_cast<uint32_t>(length), timestampMs);
  } catch (...) {
  }
  return 0;
}

VELK_RTSP_API int32_t VelkRtspServerGetStatus(void* streamer, VLQ_RTSP_STATUS* status) {
  if (!streamer || !status) return VLQ_RTSP_EC_INVALID_PARAM;
  auto* s = static_cast<RtspStreamer*>(streamer);
  // Client count and state replace only the low 32 bits: 0x500000000 with 3 clients becomes
  // 0x500000003. The bitrate overwrites the whole value, and an unknown item leaves it untouched.
  const uint64_t high = status->ullValue & 0xFFFFFFFF00000000ull;
  switch (status->dwItem) {
    case VLQ_RTSP_STATUS_CLIENTS:
      status->ullValue = high | static_cast<uint32_t>(s->playing.load());
      return VLQ_RTSP_EC_SUCCESS;
    case VLQ_RTSP_STATUS_BITRATE:
      status->ullValue = s->rate.load();
      return VLQ_RTSP_EC_SUCCESS;
    case VLQ_RTSP_STATUS_STATE:
      status->ullValue = high | static_cast<uint32_t>(s->state.load());
      return VLQ_RTSP_EC_SUCCESS;
    default:
      return VLQ_RTSP_EC_INVALID_PARAM;
  }
}

}  // extern "C"
