// The live graph: the data relay in place of the file reader, the H.264 or
// HEVC decoder of the record's video type; the samples the application
// hands in, on a time base taken from the first of them.
#include "playback_graph.h"
#include "velk_hevc_decoder.h"
#include "vlqrelay.h"

namespace VelkPlaybackAPI {

HRESULT CPlaybackLiveGraph::LoadSource() {
  return AddFilter(CLSID_VelkDataRelay, u"Velkora Data Relay", &m_pDataRelay.p);
}

void CPlaybackLiveGraph::ReleaseSource() { m_pDataRelay = nullptr; }

HRESULT CPlaybackLiveGraph::BuildGraph() {
  HRESULT hr = S_OK;
  IPin* decoded = nullptr;
  if (m_source.dwVideoType == VLQ_PB_VIDEO_H264) {
    // The relay's one output pin.
    hr = BuildH264Branch(GetOutputPin(m_pDataRelay, 0), &decoded);
    if (FAILED(hr)) return hr;
  } else if (m_source.dwVideoType == VLQ_PB_VIDEO_HEVC) {
    m_videoType = VLQ_PB_VIDEO_HEVC;
    hr = AddFilter(CLSID_VelkHEVCDecoder, u"Velkora H265 Decoder", &m_pHevcDecoder.p);
    if (SUCCEEDED(hr)) hr = ConnectFilters(m_pDataRelay, m_pHevcDecoder);
    if (FAILED(hr)) return hr;
    decoded = GetOutputPin(m_pHevcDecoder, 0);
  } else {
    return VLQ_PB_EC_UNSUPPORTED;
  }
  if (!decoded) return E_POINTER;
  hr = LoadVideoProcessor(&m_pVideoProcessor.p);
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(decoded, m_pVideoProcessor);
  m_hasAudio = 0;
  return hr;
}

int32_t CPlaybackLiveGraph::GetVideoInfo(int32_t item, int32_t* value) {
  IBaseFilter* decoder = m_source.dwVideoType == VLQ_PB_VIDEO_HEVC ? m_pHevcDecoder.p : m_pH264Decoder.p;
  return ReadVideoInfo(decoder ? GetOutputPin(decoder, 0) : nullptr, item, value);
}

void CPlaybackLiveGraph::ReleaseFilters() {
  m_pH264Decoder = nullptr;
  m_pHevcDecoder = nullptr;
  m_pVideoProcessor = nullptr;
}

}  // namespace VelkPlaybackAPI
