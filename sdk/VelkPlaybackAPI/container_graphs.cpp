// The MP4 and TS graphs: the demultiplexer behind the file reader, the
// H.264 or HEVC decoder before the video processor and the AAC decoder
// before the audio processor; their information queries.
#include "playback_graph.h"
#include "velk_mp4_demux.h"
#include "velk_ts_demux.h"

namespace VelkPlaybackAPI {

// Builds and queries the playback graphs for MP4 and TS sources. The two derived constructors
// supply the demultiplexer's class and name; BuildGraph then connects reader, demultiplexer,
// decoders and processors, video before audio, choosing by the first media type each pin offers.
// What it finds goes into m_videoType and m_hasAudio, which the information queries use to pick a
// decoder or refuse.
CPlaybackContainerGraph::CPlaybackContainerGraph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd, REFCLSID demux,
                                                 LPCWSTR demuxName)
    : CPlaybackCtrlGraph(source, hwnd), m_demuxClsid(demux), m_demuxName(demuxName) {}

CPlaybackMP4Graph::CPlaybackMP4Graph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd)
    : CPlaybackContainerGraph(source, hwnd, CLSID_VelkMP4Demux, u"Velkora MP4 Demux") {}

CPlaybackTSGraph::CPlaybackTSGraph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd)
    : CPlaybackContainerGraph(source, hwnd, CLSID_VelkTsPlaybackDemux, u"Velkora TS Playback Demux") {}

HRESULT CPlaybackContainerGraph::BuildGraph() {
  CComPtr<IBaseFilter>& demux = Demux();
  HRESULT hr = AddFilter(m_demuxClsid, m_demuxName, &demux.p);
  if (FAILED(hr)) return hr;
  hr = ConnectFilters(m_pFileReader, demux);
  if (FAILED(hr)) return hr;

  CComPtr<IPin> videoPin = FindOutputPinByMajorType(demux, MEDIATYPE_Video);
  if (!videoPin) return E_POINTER;
  GUID videoSubtype;
  {
    CFirstMediaType first(videoPin);
    if (!first.Get()) return E_FAIL;
    // Copied out because the media type is held only for this block, while the choice of decoder
    // comes after it.
    videoSubtype = first.Get()->subtype;
  }
  IPin* decoded = nullptr;
  if (IsEqualGUID(videoSubtype, MEDIASUBTYPE_H264)) {
    hr = BuildH264Branch(videoPin, &decoded);
    if (FAILED(hr)) return hr;
  } else if (IsEqualGUID(videoSubtype, MEDIASUBTYPE_HEVC)) {
    // GetVideoInfo reads this to choose between the two decoders.
    m_videoType = VLQ_PB_VIDEO_HEVC;
    hr = LoadHevcDecoder();
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(videoPin, m_pHevcDecoder);
    if (FAILED(hr)) return hr;
    decoded = GetOutputPin(m_pHevcDecoder, 0);
  } else {
    return VLQ_PB_EC_UNSUPPORTED;
  }
  if (!decoded) return E_POINTER;
  hr = LoadVideoProcessor(&m_pVideoProcessor.p);
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(decoded, m_pVideoProcessor);
  if (FAILED(hr)) return hr;
  videoPin = nullptr;

  CComPtr<IPin> audioPin = FindOutputPinByMajorType(demux, MEDIATYPE_Audio);
  // A source without audio is still a valid graph: the build succeeds with video alone and
  // GetAudioInfo answers unsupported.
  if (!audioPin) {
    m_hasAudio = 0;
    return S_OK;
  }
  {
    CFirstMediaType first(audioPin);
    if (!first.Get()) return E_FAIL;
    // Audio in another format fails the whole build, although the video branch is already
    // connected.
    if (!IsEqualGUID(first.Get()->subtype, MEDIASUBTYPE_RAW_AAC1)) return VLQ_PB_EC_UNSUPPORTED;
  }
  m_audioType = VLQ_PB_AUDIO_AAC;
  hr = LoadAacDecoder();
  // Each step runs only if the one before succeeded, so the first failure is what the caller gets.
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(audioPin, m_pAacDecoder);
  if (SUCCEEDED(hr)) hr = LoadAudioProcessor(&m_pAudioProcessor.p);
  if (SUCCEEDED(hr)) hr = ConnectFilters(m_pAacDecoder, m_pAudioProcessor);
  return hr;
}

int32_t CPlaybackContainerGraph::GetVideoInfo(int32_t item, int32_t* value) {
  IBaseFilter* decoder = m_videoType == VLQ_PB_VIDEO_HEVC ? m_pHevcDecoder.p : m_pH264Decoder.p;
  // Without a decoder a null pin is passed on, and ReadVideoInfo decides the answer.
  return ReadVideoInfo(decoder ? GetOutputPin(decoder, 0) : nullptr, item, value);
}

int32_t CPlaybackContainerGraph::GetAudioInfo(int32_t item, int32_t* value) {
  if (!m_hasAudio) return VLQ_PB_EC_UNSUPPORTED;
  return ReadAudioInfo(m_pAacDecoder ? GetOutputPin(m_pAacDecoder, 0) : nullptr, item, value);
}

// Filters that were not loaded are null already, so a partly built graph can be released the same
// way.
void CPlaybackContainerGraph::ReleaseFilters() {
  Demux() = nullptr;
  m_pH264Decoder = nullptr;
  m_pHevcDecoder = nullptr;
  m_pAacDecoder = nullptr;
  m_pVideoProcessor = nullptr;
  m_pAudioProcessor = nullptr;
}

}  // namespace VelkPlaybackAPI
