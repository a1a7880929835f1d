// The application's event callback and the callbacks brought back after a
// graph rebuild.
#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

LONG CCaptureDeviceGraph::SetEventCallback(void* lpCallback, DWORD dwOptions, void* lpUserData) {
  if (dwOptions != 0) return CAP_EC_INVALID_PARAM;
  velk::CMutexLock lock(m_hEventMutex, INFINITE);
  m_lpEventCallback = lpCallback;
  m_lpEventUserData = lpUserData;
  return CAP_EC_SUCCESS;
}

// The rebuilt graph has a new audio processor: the audio delivery is
// registered on it again.
void CCaptureDeviceGraph::RestoreApplicationCallbacks() {
  if (FAILED(ReattachAudioDelivery()))
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [RestoreApplicationCallbacks] ReattachAudioDelivery failed");
}

}  // namespace VelkCapAPI
