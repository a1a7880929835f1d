// Samples into the push source, the sink's status, the viewer's URL and
// the Windows Media audio lists.
#include <algorithm>
#include <cstring>

#include "stream_steps.h"
#include "streaming_graph.h"
#include "velk_stream_status.h"
#include "vlqwmvstrm.h"

namespace VelkStreamingAPI {

// Checks the sample step by step and hands it to the push source in that filter's own layout. A
// null sample is refused before any lock is taken; the state and configuration tests run under the
// lock.
LONG CStreamingGraph::ProcessInput(const VLQ_NS_INPUT_SAMPLE* sample) {
  if (!sample) return VLQ_NS_EC_INVALID_PARAM;
  const DWORD kind = sample->dwType;
  // The first of video, audio, transport stream that the kind names; video
  // and transport stream share the video lock.
  int32_t pushKind = 0;
  // The order of the tests decides when several bits are set: a dwType of 0x3 goes out as video.
  if (kind & VLQ_NS_INPUTTYPE_RAWVIDEO)
    pushKind = VLQ_PUSH_TYPE_VIDEO;
  else if (kind & VLQ_NS_INPUTTYPE_RAWAUDIO)
    pushKind = VLQ_PUSH_TYPE_AUDIO;
  else if (kind & VLQ_NS_INPUTTYPE_TS)
    pushKind = VLQ_PUSH_TYPE_TS;
  // Audio has a lock of its own, so an audio push does not wait for a video push on another
  // thread.
  CAutoLock lock(pushKind == VLQ_PUSH_TYPE_AUDIO ? &m_audioLock : &m_videoLock);
  if (!m_pPushSrc) return E_POINTER;
  if (m_state.load() == kStateIdle) return VLQ_NS_EC_INVALID_STATE;
  if (sample->dwVersion != 1) return VLQ_NS_EC_INVALID_PARAM;
  if ((kind & m_config.input) == 0) return VLQ_NS_EC_NOT_SUPPORTED;
  // Reached only by a kind that has none of the three known bits but shares another bit with the
  // configured input; nothing is pushed then.
  if (pushKind == 0) return VLQ_NS_EC_SUCCESS;
  VLQ_PUSH_SAMPLE push = {};
  push.dwVersion = 1;
  push.dwType = pushKind;
  push.llTimeStamp = sample->llTimeStamp;
  push.dwLength = static_cast<int32_t>(sample->dwLength);
  push.dwStride = pushKind == VLQ_PUSH_TYPE_VIDEO ? static_cast<int32_t>(sample->dwStride) : 0;
  push.lpData = sample->lpData;
  const HRESULT hr = m_pPushSrc->PushSample(&push);
  return FAILED(hr) ? static_cast<LONG>(hr) : VLQ_NS_EC_SUCCESS;
}

LONG CStreamingGraph::GetStatus(DWORD item, int64_t* value) {
  if (!value) return VLQ_NS_EC_INVALID_PARAM;
  // Under the object lock, so that a stop on another thread waits for it.
  CAutoLock lock(&m_objectLock);
  // Refusals up to this one leave *value untouched; from here on it is set to 0 before the sink is
  // asked.
  if (m_state.load() == kStateIdle) return VLQ_NS_EC_INVALID_STATE;
  *value = 0;
  const DWORD type = m_config.type;
  if (type == VLQ_NS_STREAMTYPE_WMV) {
    if (item != VLQ_NS_STATUS_CLIENTS) return VLQ_NS_EC_NOT_SUPPORTED;
    if (!m_pWmvStreaming) return E_POINTER;
    DWORD count = 0;
    const HRESULT hr = m_pWmvStreaming->GetClientCount(&count);
    *value = count;
    return FAILED(hr) ? static_cast<LONG>(hr) : VLQ_NS_EC_SUCCESS;
  }
  if (type == VLQ_NS_STREAMTYPE_HLS || type == VLQ_NS_STREAMTYPE_NDI || type == VLQ_NS_STREAMTYPE_DASH)
    return VLQ_NS_EC_NOT_SUPPORTED;
  if (!m_pStatus) return E_POINTER;
  // Reaches *value through uint32_t, so a result of -1 would read as 4294967295 there.
  int result = 0;
  HRESULT hr = E_INVALIDARG;
  switch (item) {
    case VLQ_NS_STATUS_STATE: hr = m_pStatus->GetStatus(&result); break;
    case VLQ_NS_STATUS_CLIENTS: hr = m_pStatus->GetClientCount(&result); break;
    case VLQ_NS_STATUS_BITRATE: hr = m_pStatus->GetBitrate(&result); break;
    default: return VLQ_NS_EC_INVALID_PARAM;
  }
  *value = static_cast<uint32_t>(result);
  return FAILED(hr) ? static_cast<LONG>(hr) : VLQ_NS_EC_SUCCESS;
}

LONG CStreamingGraph::GetUrl(WCHAR* buffer, DWORD* length) const {
  if (!length) return VLQ_NS_EC_INVALID_PARAM;
  const std::u16string url = Config().Url();
  if (!buffer) {
    *length = static_cast<DWORD>(url.size() + 1);
    return VLQ_NS_EC_SUCCESS;
  }
  // With a length of 0 there is no room even for the terminator, and the subtraction below would
  // wrap around to a huge count.
  if (*length == 0) return VLQ_NS_EC_SUCCESS;
  // A 20-character URL and a length of 10 give n = 9: nine characters and the terminator. *length
  // is not changed by the copy.
  const size_t n = std::min<size_t>(url.size(), *length - 1);
  std::memcpy(buffer, url.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return VLQ_NS_EC_SUCCESS;
}

LONG CStreamingGraph::EnumWmvAudio(const VLQ_AUDIO_SAMPLE_INFO* format, DWORD kind, DWORD* values, DWORD* count) {
  if (!format || !count) return VLQ_NS_EC_INVALID_PARAM;
  CComPtr<IVelkWmvStreaming> wmv;
  {
    // The lock is held only while the pointer is copied. The reference taken keeps the interface
    // alive if the member is cleared while the sink is being asked.
    CAutoLock lock(&m_objectLock);
    wmv = m_pWmvStreaming;
  }
  if (!wmv) {
    // A sink of its own for the question, released again afterwards.
    CComPtr<IBaseFilter> sink;
    HRESULT hr = CreateFilterInterface(CLSID_VelkWmvStreamingFilter, IID_IBaseFilter, (void**)&sink);
    if (FAILED(hr)) return hr;
    // This reference outlives `sink`, which goes out of scope at the end of the block.
    hr = sink->QueryInterface(IID_IVelkWmvStreaming, (void**)&wmv);
    if (FAILED(hr)) return hr;
  }
  VLQ_WMV_AUDIO_FORMAT copy = {format->dwSamplingRate, format->dwChannels, format->dwBitsPerSample};
  return wmv->EnumAudioBitrateOrQuality(&copy, kind, values, count);
}

}  // namespace VelkStreamingAPI
