// Streams the application pushes, mixed into the picture by the video
// processor, and remembered for a rebuild.
#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

LONG CCaptureDeviceGraph::SetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo info) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spVideoMixing) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spVideoMixing->SetVideoStreamMixingProperty(dwStreamID, info);
  if (FAILED(hr)) return hr;
  std::erase_if(m_StreamMixingList, [&](const StreamMixing& m) { return m.dwStreamID == dwStreamID; });
  if (info.bEnableMix) m_StreamMixingList.push_back({dwStreamID, info});
  return hr;
}

LONG CCaptureDeviceGraph::GetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spVideoMixing) return CAP_EC_UNKNOWN_ERROR;
  return m_spVideoMixing->GetVideoStreamMixingProperty(dwStreamID, pInfo);
}

LONG CCaptureDeviceGraph::MixVideoStream(DWORD dwStreamID, const BYTE* pData, DWORD dwStride, LONG lLength,
                                         REFERENCE_TIME tRefTime, DWORD dwOptions) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [MixVideoStream] [Enter]");
  // A frame that comes while a start, stop or rebuild holds the object is
  // refused rather than kept waiting.
  velk::CMutexLock lock(m_hMutex, 0);
  if (!lock.IsLocked()) return CAP_EC_ERROR_STATE;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spVideoMixing) return CAP_EC_UNKNOWN_ERROR;
  // A frame must hold every line of the stream it is pushed for.
  for (const StreamMixing& m : m_StreamMixingList) {
    if (m.dwStreamID != dwStreamID) continue;
    const uint64_t line = dwStride ? dwStride : uint64_t(m.info.dwWidth) * 2;
    if (!pData || lLength < 0 || uint64_t(lLength) < line * m.info.dwHeight) return CAP_EC_INVALID_PARAM;
  }
  const HRESULT hr = m_spVideoMixing->MixVideoStream(dwStreamID, pData, dwStride, lLength, tRefTime, dwOptions);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [MixVideoStream] [Exit]");
  return hr;
}

HRESULT CCaptureDeviceGraph::ReapplyMixing() {
  if (!m_spVideoMixing) return E_POINTER;
  for (const StreamMixing& m : m_StreamMixingList) {
    HRESULT hr = m_spVideoMixing->SetVideoStreamMixingProperty(m.dwStreamID, m.info);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace VelkCapAPI
