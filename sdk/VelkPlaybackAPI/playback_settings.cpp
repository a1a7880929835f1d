// Settings of a playback object and what they do to its graph; the H.264
// decoder with its hardware-decoding probe; still images.
#include <limits>

#include "playback_graph.h"
#include "velk_aacdec.h"
#include "velk_codec_control.h"
#include "velk_h264dec.h"
#include "velk_videoproc.h"
#include "vlqaprcs.h"
#include "vlqrelay.h"

namespace VelkPlaybackAPI {

int32_t CPlaybackCtrlGraph::SetVolume(int32_t value) {
  if (uint32_t(value) > 1000u) return VLQ_PB_EC_INVALID_PARAM;
  if (!m_pAudioProcessor) return VLQ_PB_EC_UNKNOWN_ERROR;
  CComPtr<IVelkCodecControl> control;
  if (FAILED(m_pAudioProcessor->QueryInterface(IID_IVelkCodecControl, (void**)&control)))
    return VLQ_PB_EC_UNKNOWN_ERROR;
  double gain = double(value) / 100.0;
  return control->SetParameter(VLQ_AUDIO_PARAM_VOLUME, &gain) != 0 ? VLQ_PB_EC_UNKNOWN_ERROR : VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::SetAspectRatio(int32_t value, int32_t rendererType) {
  if (value != 1 && value != 2) return VLQ_PB_EC_INVALID_PARAM;
  if (FAILED(SetAspectRatioMode(rendererType, m_pVideoRenderer, value == 1 ? TRUE : FALSE)))
    return VLQ_PB_EC_UNKNOWN_ERROR;
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::SetPlaybackRate(int32_t value) {
  static const double kRates[] = {0.5, 1.0, 1.5, 2.0};
  if (value < 1 || value > 4) return VLQ_PB_EC_UNSUPPORTED;
  if (!m_pMediaSeeking || FAILED(m_pMediaSeeking->SetRate(kRates[value - 1]))) return VLQ_PB_EC_UNKNOWN_ERROR;
  return VLQ_PB_EC_SUCCESS;
}

namespace {

bool KnownSetting(int32_t id) {
  switch (id) {
    case VLQ_PB_SETTING_VIDEO_RENDERER:
    case VLQ_PB_SETTING_DXVA:
    case VLQ_PB_SETTING_VOLUME:
    case VLQ_PB_SETTING_POSITION:
    case VLQ_PB_SETTING_ASPECT_RATIO:
    case VLQ_PB_SETTING_PLAYBACK_RATE:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t CPlaybackCtrlGraph::SetCurrSettings(int32_t id, const void* value) {
  if (!KnownSetting(id) || !value) return VLQ_PB_EC_INVALID_PARAM;
  const int32_t v = id == VLQ_PB_SETTING_POSITION ? 0 : *static_cast<const int32_t*>(value);
  switch (id) {
    case VLQ_PB_SETTING_VIDEO_RENDERER: {
      if (RunStateNow() != kStopped) return VLQ_PB_EC_ERROR_STATE;
      // A branch that an earlier failure could not put back is rebuilt
      // first, so that the stored type plays again.
      if (m_branchBroken && FAILED(RestoreVideoBranch(m_branchProcessor, m_branchHardware, m_rendererType)))
        return VLQ_PB_EC_UNKNOWN_ERROR;
      if (v == m_rendererType) return VLQ_PB_EC_SUCCESS;
      const int32_t rc = ChangeVideoRenderer(v);
      if (rc == VLQ_PB_EC_SUCCESS) m_rendererType = v;
      return rc;
    }
    case VLQ_PB_SETTING_DXVA: {
      if (RunStateNow() != kStopped) return VLQ_PB_EC_ERROR_STATE;
      if (m_branchBroken && FAILED(RestoreVideoBranch(m_branchProcessor, m_branchHardware, m_rendererType)))
        return VLQ_PB_EC_UNKNOWN_ERROR;
      const int32_t rc = SetDxvaMode(v);
      if (rc == VLQ_PB_EC_SUCCESS) m_dxva = v;
      return rc;
    }
    case VLQ_PB_SETTING_VOLUME: {
      if (!m_hasAudio) return VLQ_PB_EC_UNSUPPORTED;
      if (v == m_volume) return VLQ_PB_EC_SUCCESS;
      const int32_t rc = SetVolume(v);
      if (rc == VLQ_PB_EC_SUCCESS) m_volume = v;
      return rc;
    }
    case VLQ_PB_SETTING_POSITION: {
      if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
      if (RunStateNow() == kStopped) return VLQ_PB_EC_ERROR_STATE;
      const int64_t ms = *static_cast<const int64_t*>(value);
      constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10000;
      if (ms > kMax || ms < -kMax) return VLQ_PB_EC_INVALID_PARAM;
      LONGLONG position = ms * 10000;
      // The stop is not positioned; a stop value is passed all the same
      // for sources that want the pointer whatever the flags say.
      LONGLONG stop = 0;
      if (!m_pMediaSeeking ||
          FAILED(m_pMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop,
                                               AM_SEEKING_NoPositioning)))
        return VLQ_PB_EC_UNKNOWN_ERROR;
      return VLQ_PB_EC_SUCCESS;
    }
    case VLQ_PB_SETTING_ASPECT_RATIO: {
      if (v == m_aspect) return VLQ_PB_EC_SUCCESS;
      const int32_t rc = SetAspectRatio(v, m_rendererType);
      if (rc == VLQ_PB_EC_SUCCESS) m_aspect = v;
      return rc;
    }
    case VLQ_PB_SETTING_PLAYBACK_RATE: {
      if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
      if (v == m_rate) return VLQ_PB_EC_SUCCESS;
      const int32_t rc = SetPlaybackRate(v);
      if (rc == VLQ_PB_EC_SUCCESS) m_rate = v;
      return rc;
    }
    default:
      return VLQ_PB_EC_INVALID_PARAM;
  }
}

int32_t CPlaybackCtrlGraph::GetCurrSettings(int32_t id, void* value) {
  if (!KnownSetting(id) || !value) return VLQ_PB_EC_INVALID_PARAM;
  int32_t* out = static_cast<int32_t*>(value);
  switch (id) {
    case VLQ_PB_SETTING_VIDEO_RENDERER:
      *out = m_rendererType;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_SETTING_DXVA: {
      int32_t flag = 0;
      if (m_videoType != VLQ_PB_VIDEO_H264 || FAILED(GetDxvaSupported(m_rendererType, &flag)) || !flag)
        return VLQ_PB_EC_UNSUPPORTED;
      *out = m_dxva;
      return VLQ_PB_EC_SUCCESS;
    }
    case VLQ_PB_SETTING_VOLUME:
      if (!m_hasAudio) return VLQ_PB_EC_UNSUPPORTED;
      *out = m_volume;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_SETTING_POSITION: {
      if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
      if (RunStateNow() == kStopped) return VLQ_PB_EC_ERROR_STATE;
      CComPtr<IMediaSeeking> seeking;
      LONGLONG current = 0;
      if (!m_pGraphBuilder || FAILED(m_pGraphBuilder->QueryInterface(IID_IMediaSeeking, (void**)&seeking)) ||
          FAILED(seeking->GetPositions(&current, nullptr)))
        return VLQ_PB_EC_UNKNOWN_ERROR;
      *static_cast<int64_t*>(value) = current / 10000;
      return VLQ_PB_EC_SUCCESS;
    }
    case VLQ_PB_SETTING_ASPECT_RATIO:
      *out = m_aspect;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_SETTING_PLAYBACK_RATE:
      if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
      *out = m_rate;
      return VLQ_PB_EC_SUCCESS;
    default:
      return VLQ_PB_EC_INVALID_PARAM;
  }
}

HRESULT CPlaybackCtrlGraph::GetDxvaSupported(int32_t rendererType, int32_t* flag) const {
  for (const ProbePair& pair : m_probe) {
    if (pair.type == rendererType) {
      *flag = pair.supported;
      return S_OK;
    }
  }
  return E_FAIL;
}

int32_t CPlaybackCtrlGraph::GetDxvaSupported(int32_t* supported) {
  if (m_videoType != VLQ_PB_VIDEO_H264) return VLQ_PB_EC_UNSUPPORTED;
  int32_t flag = 0;
  if (FAILED(GetDxvaSupported(m_rendererType, &flag))) return VLQ_PB_EC_UNKNOWN_ERROR;
  *supported = flag ? 1 : 0;
  return VLQ_PB_EC_SUCCESS;
}

HRESULT CPlaybackCtrlGraph::LoadH264Decoder() {
  HRESULT hr = AddFilter(CLSID_VelkH264Decoder, u"Velkora H264 Decoder", &m_pH264Decoder.p);
  if (FAILED(hr)) return hr;
  hr = SetDecoderHardware(1);
  if (FAILED(hr)) return hr;
  m_dxva = 1;
  return S_OK;
}

HRESULT CPlaybackCtrlGraph::BuildH264Branch(IPin* from, IPin** decoded) {
  m_videoType = VLQ_PB_VIDEO_H264;
  HRESULT hr = LoadH264Decoder();
  if (SUCCEEDED(hr)) hr = ConnectPinToFilter(from, m_pH264Decoder);
  if (SUCCEEDED(hr)) hr = ProbeDxvaSupport();
  if (FAILED(hr)) return hr;
  // Its result is not examined.
  SetDecoderHardware(0);
  m_dxva = 0;
  *decoded = GetOutputPin(m_pH264Decoder, 0);
  return S_OK;
}

HRESULT CPlaybackCtrlGraph::SetDecoderHardware(int32_t on) {
  CComPtr<IVelkH264DecoderSetting> setting;
  if (!m_pH264Decoder || FAILED(m_pH264Decoder->QueryInterface(IID_IVelkH264DecoderSetting, (void**)&setting)) ||
      !setting)
    return E_POINTER;
  const HRESULT hr = setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, on);
  if (SUCCEEDED(hr)) m_decoderHardware = on;
  return hr;
}

HRESULT CPlaybackCtrlGraph::LoadAacDecoder() {
  return AddFilter(CLSID_VelkAACDecoder, u"Velkora AAC Decoder", &m_pAacDecoder.p);
}

HRESULT CPlaybackCtrlGraph::ProbeDxvaSupport() {
  m_probe.clear();
  IPin* out = m_pH264Decoder ? GetOutputPin(m_pH264Decoder, 0) : nullptr;
  if (!out) return E_POINTER;
  struct Candidate {
    int32_t type;
    const CLSID* clsid;
    LPCWSTR name;
  };
  static const Candidate kCandidates[] = {
      {VLQ_PB_RENDERER_EVR, &CLSID_EnhancedVideoRenderer, u"EVR"},
      {VLQ_PB_RENDERER_VMR9, &CLSID_VideoMixingRenderer9, u"VMR9"},
      {VLQ_PB_RENDERER_VMR7, &CLSID_VideoRendererDefault, u"VMR7"},
  };
  for (const Candidate& c : kCandidates) {
    CComPtr<IBaseFilter> renderer;
    if (FAILED(CoCreateInstance(*c.clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, (void**)&renderer))) continue;
    if (SUCCEEDED(m_pGraphBuilder->AddFilter(renderer, c.name))) {
      if (SUCCEEDED(ConnectFilters(m_pH264Decoder, renderer))) {
        CFirstMediaType first(out);
        if (first.Get())
          m_probe.push_back({c.type, IsEqualGUID(first.Get()->subtype, MEDIASUBTYPE_YUY2) ? 0 : 1});
      }
      // Whatever happened, the renderer leaves the graph (and its
      // connection with it).
      m_pGraphBuilder->RemoveFilter(renderer);
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// The video branch: renderer change and hardware decoding

void CPlaybackCtrlGraph::RemoveMember(CComPtr<IBaseFilter>& member) {
  if (!member) return;
  if (m_pGraphBuilder) m_pGraphBuilder->RemoveFilter(member);
  member = nullptr;
}

HRESULT CPlaybackCtrlGraph::AttachVideoRenderer(int32_t type, IBaseFilter* feeder) {
  if (!feeder || !m_pVideoRenderer) return E_POINTER;
  HRESULT hr = ConnectFilters(feeder, m_pVideoRenderer);
  if (FAILED(hr)) return hr;
  if (SetAspectRatio(m_aspect, type) != VLQ_PB_EC_SUCCESS) return E_FAIL;
  hr = SetVideoWindow(type, m_pVideoRenderer, m_hwnd);
  if (SUCCEEDED(hr)) hr = SetVideoPosition(type, m_pVideoRenderer, m_rect);
  if (SUCCEEDED(hr) && type != VLQ_PB_RENDERER_EVR) hr = ShowVideoWindow(type, m_pVideoRenderer);
  return hr;
}

HRESULT CPlaybackCtrlGraph::RestoreVideoBranch(bool processor, int32_t decoderHardware, int32_t type) {
  RemoveMember(m_pVideoRenderer);
  if (!processor) RemoveMember(m_pVideoProcessor);
  HRESULT hr = S_OK;
  if (m_pH264Decoder && decoderHardware != m_decoderHardware) hr = SetDecoderHardware(decoderHardware);
  // Only the H.264 branch runs without a processor, so only there is one
  // to put back.
  if (SUCCEEDED(hr) && processor && !m_pVideoProcessor) {
    hr = m_pH264Decoder ? LoadVideoProcessor(&m_pVideoProcessor.p) : E_POINTER;
    if (SUCCEEDED(hr)) hr = ConnectFilters(m_pH264Decoder, m_pVideoProcessor);
  }
  if (SUCCEEDED(hr)) hr = LoadVideoRenderer(type);
  if (SUCCEEDED(hr)) hr = AttachVideoRenderer(type, processor ? m_pVideoProcessor.p : m_pH264Decoder.p);
  if (FAILED(hr)) RemoveMember(m_pVideoRenderer);
  m_branchBroken = FAILED(hr);
  m_branchProcessor = processor;
  m_branchHardware = decoderHardware;
  return hr;
}

int32_t CPlaybackCtrlGraph::ChangeVideoRenderer(int32_t type) {
  const int32_t oldType = m_rendererType;
  const bool hadProcessor = m_pVideoProcessor != nullptr;
  const int32_t hardware = m_decoderHardware;
  RemoveMember(m_pVideoRenderer);
  HRESULT hr = LoadVideoRenderer(type);
  IBaseFilter* feeder = m_pVideoProcessor;
  if (SUCCEEDED(hr) && !feeder) {
    // Hardware decoding on: the decoder feeds a renderer that takes its
    // frames, a new processor behind it feeds one that does not.
    int32_t oldFlag = 0, newFlag = 0;
    GetDxvaSupported(oldType, &oldFlag);
    GetDxvaSupported(type, &newFlag);
    if (oldFlag && newFlag) {
      feeder = m_pH264Decoder;
    } else if (oldFlag) {
      hr = LoadVideoProcessor(&m_pVideoProcessor.p);
      if (SUCCEEDED(hr)) ConnectFilters(m_pH264Decoder, m_pVideoProcessor);
      feeder = m_pVideoProcessor;
    }
  }
  if (SUCCEEDED(hr)) hr = AttachVideoRenderer(type, feeder);
  if (SUCCEEDED(hr)) return VLQ_PB_EC_SUCCESS;
  // The old renderer (and branch) come back where they can.
  RemoveMember(m_pVideoRenderer);
  RestoreVideoBranch(hadProcessor, hardware, oldType);
  return VLQ_PB_EC_UNKNOWN_ERROR;
}

int32_t CPlaybackCtrlGraph::SetDxvaMode(int32_t value) {
  if (m_videoType != VLQ_PB_VIDEO_H264) return VLQ_PB_EC_UNSUPPORTED;
  int32_t flag = 0;
  if (FAILED(GetDxvaSupported(m_rendererType, &flag)) || !flag) return VLQ_PB_EC_UNSUPPORTED;
  CComPtr<IVelkH264DecoderSetting> setting;
  if (!m_pH264Decoder || FAILED(m_pH264Decoder->QueryInterface(IID_IVelkH264DecoderSetting, (void**)&setting)) ||
      !setting)
    return VLQ_PB_EC_UNKNOWN_ERROR;
  const int32_t hardware = m_decoderHardware;
  if (m_pVideoProcessor) {
    if (value == 1) {
      RemoveMember(m_pVideoProcessor);
      HRESULT hr = SetDecoderHardware(1);
      if (SUCCEEDED(hr)) hr = ConnectFilters(m_pH264Decoder, m_pVideoRenderer);
      if (FAILED(hr)) {
        RestoreVideoBranch(true, hardware, m_rendererType);
        return VLQ_PB_EC_UNKNOWN_ERROR;
      }
    }
  } else if (value == 0) {
    RemoveMember(m_pVideoRenderer);
    HRESULT hr = SetDecoderHardware(0);
    if (SUCCEEDED(hr)) hr = LoadVideoProcessor(&m_pVideoProcessor.p);
    if (SUCCEEDED(hr)) hr = ConnectFilters(m_pH264Decoder, m_pVideoProcessor);
    int32_t rc = FAILED(hr) ? VLQ_PB_EC_UNKNOWN_ERROR : VLQ_PB_EC_SUCCESS;
    if (rc == VLQ_PB_EC_SUCCESS) {
      hr = LoadVideoRenderer(m_rendererType);
      if (FAILED(hr)) rc = hr;
    }
    if (rc == VLQ_PB_EC_SUCCESS && FAILED(ConnectFilters(m_pVideoProcessor, m_pVideoRenderer)))
      rc = VLQ_PB_EC_UNKNOWN_ERROR;
    if (rc == VLQ_PB_EC_SUCCESS) {
      hr = SetVideoWindow(m_rendererType, m_pVideoRenderer, m_hwnd);
      if (SUCCEEDED(hr)) hr = SetVideoPosition(m_rendererType, m_pVideoRenderer, m_rect);
      if (SUCCEEDED(hr) && m_rendererType != VLQ_PB_RENDERER_EVR)
        hr = ShowVideoWindow(m_rendererType, m_pVideoRenderer);
      if (FAILED(hr)) rc = hr;
    }
    if (rc != VLQ_PB_EC_SUCCESS) {
      // Back to the decoder feeding the renderer.
      RestoreVideoBranch(false, hardware, m_rendererType);
      return rc;
    }
  }
  if (SetAspectRatio(m_aspect, m_rendererType) != VLQ_PB_EC_SUCCESS) return VLQ_PB_EC_UNKNOWN_ERROR;
  return VLQ_PB_EC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Still images and live samples

int32_t CPlaybackCtrlGraph::CaptureImage(const VLQ_PB_CAPTURE_IMAGE_INFO* info) {
  if (!m_pVideoProcessor) return VLQ_PB_EC_UNSUPPORTED;
  if (RunStateNow() == kStopped) return VLQ_PB_EC_ERROR_STATE;
  if (!info || info->dwVersion != 1) return VLQ_PB_EC_INVALID_PARAM;
  CComPtr<IVelkCapture> capture;
  if (FAILED(m_pVideoProcessor->QueryInterface(IID_IVelkCapture, (void**)&capture)) || !capture)
    return VLQ_PB_EC_UNKNOWN_ERROR;
  static const DWORD kFormats[] = {0, 1, 4, 5};
  if (info->dwImageType < 1 || info->dwImageType > 4) return VLQ_PB_EC_INVALID_PARAM;
  VideoCaptureInfo request = {};
  request.dwCaptureType = 1;
  request.dwSaveType = kFormats[info->dwImageType - 1];
  request.bOverlayMix = 1;
  request.dwDurationMode = 2;
  request.dwDuration = 1;
  request.lpFileName = info->lpFileName;
  return FAILED(capture->CaptureVideoSequenceStart(request, nullptr)) ? VLQ_PB_EC_UNKNOWN_ERROR
                                                                       : VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::PlaybackVideoSample(const VLQ_PB_VIDEO_SAMPLE* sample) {
  CComPtr<IVelkCodecControl> control;
  if (!m_pDataRelay || FAILED(m_pDataRelay->QueryInterface(IID_IVelkCodecControl, (void**)&control)) || !control)
    return VLQ_PB_EC_UNKNOWN_ERROR;
  int64_t base;
  {
    CAutoLock lock(&m_csState);
    if (m_liveArmed) {
      m_liveBase = sample->llTimeStamp;
      m_liveArmed = 0;
    }
    base = m_liveBase;
  }
  VLQ_RELAY_SAMPLE record;
  // Two's-complement difference: time stamps on any base of the caller's.
  record.llStartTime = int64_t(uint64_t(sample->llTimeStamp) - uint64_t(base));
  // A length beyond the relay's range turns negative, which it refuses.
  record.dwLength = int32_t(sample->dwLength);
  record.lpData = const_cast<BYTE*>(sample->lpData);
  return FAILED(HRESULT(control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, &record))) ? VLQ_PB_EC_UNKNOWN_ERROR
                                                                               : VLQ_PB_EC_SUCCESS;
}

}  // namespace VelkPlaybackAPI
