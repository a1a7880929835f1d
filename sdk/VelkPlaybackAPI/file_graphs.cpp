// The AVI and program-stream graphs: the platform's splitter behind the
// file reader; the MJPEG decompressor or the MPEG video and audio decoders
// before the processors; their information queries.
#include "playback_graph.h"
#include "velk_codec_control.h"
#include "velk_mpeg_video_decoder.h"
#include "velk_videoproc.h"
#include "vlqadec.h"

namespace VelkPlaybackAPI {
namespace {

// The subtype of a pin's first media type; false when it enumerates none.
bool FirstSubtype(IPin* pin, GUID* subtype) {
  CFirstMediaType first(pin);
  if (!first.Get()) return false;
  *subtype = first.Get()->subtype;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CPlaybackAVIGraph

HRESULT CPlaybackAVIGraph::LoadMjpegDecompressor() {
  return AddFilter(CLSID_MjpegDec, u"MJPEG Decompressor", &m_pMjpegDec.p);
}

HRESULT CPlaybackAVIGraph::BuildGraph() {
  HRESULT hr = AddFilter(CLSID_AviSplitter, u"Avi Spliter", &m_pAviSplitter.p);
  if (FAILED(hr)) return hr;
  hr = ConnectFilters(m_pFileReader, m_pAviSplitter);
  if (FAILED(hr)) return hr;

  CComPtr<IPin> videoPin = FindOutputPinByMajorType(m_pAviSplitter, MEDIATYPE_Video);
  if (!videoPin) return E_POINTER;
  GUID subtype;
  if (!FirstSubtype(videoPin, &subtype)) return E_FAIL;
  if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) {
    m_videoType = VLQ_PB_VIDEO_YUY2;
  } else if (IsEqualGUID(subtype, MEDIASUBTYPE_MJPG)) {
    m_videoType = VLQ_PB_VIDEO_MJPEG;
    hr = LoadMjpegDecompressor();
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(videoPin, m_pMjpegDec);
    if (FAILED(hr)) return hr;
    videoPin = GetOutputPin(m_pMjpegDec, 0);
    if (!videoPin) return E_POINTER;
  } else {
    return VLQ_PB_EC_UNSUPPORTED;
  }
  hr = LoadVideoProcessor(&m_pVideoProcessor.p);
  if (FAILED(hr)) return hr;
  if (m_videoType == VLQ_PB_VIDEO_MJPEG) {
    CComPtr<IVelkCodecControl> control;
    if (FAILED(m_pVideoProcessor->QueryInterface(IID_IVelkCodecControl, (void**)&control)) || !control)
      return E_POINTER;
    // The decompressor's frames are upright (YUY2, or RGB as bottom-up
    // DIBs that the processor reads as such): the processor turns nothing.
    int32_t orientation = 0;
    if (control->SetParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &orientation) != 0) return E_FAIL;
  }
  hr = ConnectPinToFilter(videoPin, m_pVideoProcessor);
  if (FAILED(hr)) return hr;
  videoPin = nullptr;

  CComPtr<IPin> audioPin = FindOutputPinByMajorType(m_pAviSplitter, MEDIATYPE_Audio);
  if (!audioPin) {
    m_hasAudio = 0;
    return S_OK;
  }
  if (!FirstSubtype(audioPin, &subtype)) return E_FAIL;
  if (!IsEqualGUID(subtype, MEDIASUBTYPE_PCM)) return VLQ_PB_EC_UNSUPPORTED;
  m_audioType = VLQ_PB_AUDIO_PCM;
  hr = LoadAudioProcessor(&m_pAudioProcessor.p);
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(audioPin, m_pAudioProcessor);
  return hr;
}

int32_t CPlaybackAVIGraph::GetVideoInfo(int32_t item, int32_t* value) {
  IPin* pin = nullptr;
  CComPtr<IPin> found;
  if (m_videoType == VLQ_PB_VIDEO_MJPEG) {
    pin = m_pMjpegDec ? GetOutputPin(m_pMjpegDec, 0) : nullptr;
  } else if (m_pAviSplitter) {
    found = FindOutputPinByMajorType(m_pAviSplitter, MEDIATYPE_Video);
    pin = found;
  }
  return ReadVideoInfo1(pin, item, value);
}

int32_t CPlaybackAVIGraph::GetAudioInfo(int32_t item, int32_t* value) {
  if (!m_hasAudio) return VLQ_PB_EC_UNSUPPORTED;
  CComPtr<IPin> pin;
  if (m_pAviSplitter) pin = FindOutputPinByMajorType(m_pAviSplitter, MEDIATYPE_Audio);
  return ReadAudioInfo(pin, item, value);
}

void CPlaybackAVIGraph::ReleaseFilters() {
  m_pMjpegDec = nullptr;
  m_pAviSplitter = nullptr;
  m_pVideoProcessor = nullptr;
  m_pAudioProcessor = nullptr;
}

// ---------------------------------------------------------------------------
// CPlaybackMPGGraph

HRESULT CPlaybackMPGGraph::LoadMpegVideoDecoder() {
  return AddFilter(CLSID_VelkMpegVideoDecoder, u"Velkora MPEG Video Decoder", &m_pMpegVideoDecoder.p);
}

HRESULT CPlaybackMPGGraph::LoadMpegAudioDecoder() {
  return AddFilter(CLSID_VelkAudioDecoder, u"Velkora MPEG Audio Decoder", &m_pMpegAudioDecoder.p);
}

HRESULT CPlaybackMPGGraph::BuildGraph() {
  HRESULT hr = AddFilter(CLSID_MMSPLITTER, u"Mpeg2 Demux", &m_pMpeg2Splitter.p);
  if (FAILED(hr)) return hr;
  hr = ConnectFilters(m_pFileReader, m_pMpeg2Splitter);
  if (FAILED(hr)) return hr;

  CComPtr<IPin> videoPin = FindOutputPinByMajorType(m_pMpeg2Splitter, MEDIATYPE_Video);
  if (!videoPin) return E_POINTER;
  GUID subtype;
  if (!FirstSubtype(videoPin, &subtype)) return E_FAIL;
  if (!IsEqualGUID(subtype, MEDIASUBTYPE_MPEG2_VIDEO)) return VLQ_PB_EC_UNSUPPORTED;
  m_videoType = VLQ_PB_VIDEO_MPEG2;
  hr = LoadMpegVideoDecoder();
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(videoPin, m_pMpegVideoDecoder);
  if (SUCCEEDED(hr)) hr = LoadVideoProcessor(&m_pVideoProcessor.p);
  if (SUCCEEDED(hr)) hr = ConnectFilters(m_pMpegVideoDecoder, m_pVideoProcessor);
  if (FAILED(hr)) return hr;
  videoPin = nullptr;

  CComPtr<IPin> audioPin = FindOutputPinByMajorType(m_pMpeg2Splitter, MEDIATYPE_Audio);
  if (!audioPin) {
    m_hasAudio = 0;
    return S_OK;
  }
  if (!FirstSubtype(audioPin, &subtype)) return E_FAIL;
  if (!IsEqualGUID(subtype, MEDIASUBTYPE_MPEG2_AUDIO)) return VLQ_PB_EC_UNSUPPORTED;
  m_audioType = VLQ_PB_AUDIO_MPEG;
  hr = LoadMpegAudioDecoder();
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(audioPin, m_pMpegAudioDecoder);
  if (SUCCEEDED(hr)) hr = LoadAudioProcessor(&m_pAudioProcessor.p);
  if (SUCCEEDED(hr)) hr = ConnectFilters(m_pMpegAudioDecoder, m_pAudioProcessor);
  return hr;
}

int32_t CPlaybackMPGGraph::GetVideoInfo(int32_t item, int32_t* value) {
  return ReadVideoInfo(m_pMpegVideoDecoder ? GetOutputPin(m_pMpegVideoDecoder, 0) : nullptr, item, value);
}

int32_t CPlaybackMPGGraph::GetAudioInfo(int32_t item, int32_t* value) {
  if (!m_hasAudio) return VLQ_PB_EC_UNSUPPORTED;
  return ReadAudioInfo(m_pMpegAudioDecoder ? GetOutputPin(m_pMpegAudioDecoder, 0) : nullptr, item, value);
}

void CPlaybackMPGGraph::ReleaseFilters() {
  m_pMpeg2Splitter = nullptr;
  m_pMpegVideoDecoder = nullptr;
  m_pMpegAudioDecoder = nullptr;
  m_pVideoProcessor = nullptr;
  m_pAudioProcessor = nullptr;
}

}  // namespace VelkPlaybackAPI
