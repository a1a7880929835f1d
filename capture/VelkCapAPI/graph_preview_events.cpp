// The application's event callback, the callbacks brought back after a
// graph rebuild, and the overlays and mixed streams brought back after a
// graph rebuild.
#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

}  // namespace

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

// ---- overlays and mixed streams after a rebuild -----------------------------

const void* CCaptureDeviceGraph::MediaContentItem::Content() const {
  switch (dwContentType) {
    case 0: return text.c_str();
    case 2: return &image;
    default: return values;
  }
}

void CCaptureDeviceGraph::ClearOverlayState() {
  for (LONGLONG& t : m_llOverlayRemain) t = 0;
  m_StreamMixingList.clear();
  m_MediaContentList.clear();
}

HRESULT CCaptureDeviceGraph::ReapplyOverlays() {
  const LONGLONG freq = m_liCounterFrequency.QuadPart > 0 ? m_liCounterFrequency.QuadPart : 1;
  for (int kind = 0; kind < kOverlayKinds; ++kind) {
    LONGLONG& remain = m_llOverlayRemain[kind];
    if (remain != -1 && remain != 0) {
      LONGLONG now = Now(), elapsed = now - m_llOverlayMeasured[kind];
      remain = elapsed >= remain ? 0 : remain - elapsed;
      m_llOverlayMeasured[kind] = now;
    }
    if (remain == 0) continue;
    if (!m_spOverlay) return E_POINTER;
    DWORD seconds = remain == -1 ? 0xFFFFFFFFu : static_cast<DWORD>(remain / freq);
    HRESULT hr = m_spOverlay->SetOverlayProperty(kind, m_OverlayInfo[kind]);
    if (FAILED(hr)) return hr;
    if (kind == 0)
      hr = m_spOverlay->OverlayText(m_strOverlayText.c_str(), seconds);
    else if (kind == 1)
      hr = m_spOverlay->OverlayTime(m_dwOverlayTimeFormat, seconds);
    else
      hr = m_spOverlay->OverlayImage(m_strOverlayImage.c_str(), m_dwOverlayImageType, seconds);
    if (FAILED(hr)) return hr;
  }

  if (!m_spOverlayMediaContent) return E_POINTER;
  for (size_t i = 0; i < m_MediaContentList.size();) {
    MediaContentItem& item = m_MediaContentList[i];
    LONGLONG now = Now();
    if (item.lDuration != -1) {
      double elapsed = static_cast<double>(now - item.llMeasured) / static_cast<double>(freq);
      if (static_cast<double>(item.lDuration) <= elapsed) {
        m_MediaContentList.erase(m_MediaContentList.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      item.lDuration = static_cast<LONG>(static_cast<double>(item.lDuration) - elapsed);
    }
    item.llMeasured = now;
    if (item.dwContentType == 2) item.image.lpFileName = item.text.c_str();
    if (FAILED(m_spOverlayMediaContent->OverlayMediaContent(item.dwContentType, item.Content(),
                                                            static_cast<DWORD>(item.lDuration), item.dwID,
                                                            item.dwPriority, item.info)))
      return E_FAIL;
    ++i;
  }
  return S_OK;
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
