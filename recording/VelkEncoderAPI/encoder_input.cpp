// Sample input and the push source the graphs begin with.
#include "class_create.h"
#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {

// Hands the application's samples to the graph's push source, and creates and configures that
// source when a graph is built. ProcessInput checks the state and input type, copies the sample's
// fields into the source's own record and pushes it under the lock of its stream. LoadSourceFilter
// takes both of those locks, so samples and set-up never overlap. A separate step gives the graph
// its clock.
HRESULT CEncoderGraph::ProcessInput(const VLQ_REC_SAMPLE* pSample) {
  if (m_dwGraphState.load() == REC_STATE_IDLE) {
    Trace().Raw("! ProcessInput() in error state\n");
    return 1;
  }
  if (!(pSample->dwMediaType & m_dwInputType)) {
    Trace().Raw("ProcessInput not support mediatype: %d\n", int(pSample->dwMediaType));
    return 1;
  }
  VLQ_PUSH_SAMPLE sample = {};
  sample.dwVersion = 1;
  sample.llTimeStamp = pSample->llTimeStamp;
  sample.dwLength = int32_t(pSample->dwLength);
  sample.dwStride = int32_t(pSample->dwStride);
  sample.lpData = pSample->lpData;

  CGiveWayLock* lock;
  const char* endLine;
  switch (pSample->dwMediaType) {
    case VLQ_REC_INPUTTYPE_RAWVIDEO:
      Trace().Time("Begin deliver video smaple\n");
      lock = m_pVideoInputLock;
      endLine = "End deliver video smaple\n";
      break;
    case VLQ_REC_INPUTTYPE_RAWAUDIO:
      Trace().Time("Begin deliver audio sample\n");
      lock = m_pAudioInputLock;
      endLine = "End deliver audio sample\n";
      break;
    case VLQ_REC_INPUTTYPE_HWSTREAM:
      Trace().Time("Begin deliver hw stream sample\n");
      lock = m_pAudioInputLock;  // the hardware stream shares the audio lock
      endLine = "End deliver hw stream sample\n";
      break;
    default:
      return 0;
  }
  CGiveWayAutoLock hold(lock, CGiveWayAutoLock::kAfterWaiters);
  // The state test at the top runs without a lock, and a stop releases the push source before it
  // sets the state to idle. A sample arriving in between passes that test and is turned away here,
  // under the lock the release also takes.
  if (!m_spPushSrc) return E_POINTER;
  sample.dwType = int32_t(pSample->dwMediaType);
  m_spPushSrc->PushSample(&sample);  // a dropped sample still counts as taken
  Trace().Time("%s", endLine);
  return 0;
}

// Needs m_spPushSrc filled, which LoadSourceFilter does just before the call. Formats are sent
// only for the raw streams whose bit is set in m_dwInputType.
HRESULT CEncoderGraph::ActualSetSourceFilterParameters() {
  Trace().Raw("===Entry ActualSetSourceFilterParameters()===\n");
  HRESULT hr = m_spPushSrc->SetSourceType(int32_t(m_dwInputType));
  if (FAILED(hr)) {
    Trace().Raw("SetDudIdodavozuSrcType() failed, hr=%d\n", int(hr));
    return hr;
  }
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWVIDEO) {
    VLQ_VIDEO_SAMPLE_INFO info = {m_VideoInputInfo.dwWidth, m_VideoInputInfo.dwHeight,
                                  m_VideoInputInfo.dwPixelFormat, m_VideoInputInfo.dwFramerate};
    hr = m_spPushSrc->SetVideoSampleInfo(&info);
    if (FAILED(hr)) {
      Trace().Raw("SetVideoSampleInfo() failed, hr=%d\n", int(hr));
      return hr;
    }
    // The result is not checked, so a refused buffering mode does not fail the build, unlike a
    // refused format.
    m_spPushSrc->SetVideoBuffering(m_VideoInputInfo.bBuffering ? 1 : 0);
  }
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWAUDIO) {
    VLQ_AUDIO_SAMPLE_INFO info = {m_AudioInputInfo.dwSamplingRate, m_AudioInputInfo.dwChannels,
                                  m_AudioInputInfo.dwBitsPerSample};
    hr = m_spPushSrc->SetAudioSampleInfo(&info);
    if (FAILED(hr)) {
      Trace().Raw("SetAudioSampleInfo() failed, hr=%d\n", int(hr));
      return hr;
    }
    m_spPushSrc->SetAudioBuffering(m_AudioInputInfo.bBuffering ? 1 : 0);
  }
  Trace().Raw("===Exit ActualSetSourceFilterParameters()===\n");
  return S_OK;
}

// Takes video before audio, the same order as ReleasePushSource; opposite orders could deadlock.
// Both locks stay held through the last call, so no sample reaches the source before its type and
// formats are set. A failure leaves the members as they are for the caller to clean up.
HRESULT CEncoderGraph::LoadSourceFilter() {
  CGiveWayAutoLock video(m_pVideoInputLock);
  CGiveWayAutoLock audio(m_pAudioInputLock);
  HRESULT hr = CreateComponent(CLSID_VelkNetStreamingSource, IID_IBaseFilter, (void**)&m_spSourceFilter);
  if (FAILED(hr)) {
    Trace().Step("! Create source filter failed\n");
    return hr;
  }
  if (!m_pGraphBuilder) return E_POINTER;
  hr = m_pGraphBuilder->AddFilter(m_spSourceFilter, u"Velkora DudIdodavozu Source Filter");
  if (FAILED(hr)) {
    Trace().Step("! Add source filter failed\n");
    return hr;
  }
  hr = m_spSourceFilter->QueryInterface(vlqnetstrmsrc::IID_IVelkPushSrc2, (void**)&m_spPushSrc);
  if (FAILED(hr)) {
    Trace().Step("! Query source filter interface failed\n");
    return hr;
  }
  return ActualSetSourceFilterParameters();
}

HRESULT CEncoderGraph::SetSystemReferenceClock() {
  if (!m_pGraphBuilder) return E_POINTER;
  CComPtr<IMediaFilter> mediaFilter;
  HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IMediaFilter, (void**)&mediaFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IReferenceClock> clock;
  hr = CreateComponent(CLSID_SystemClock, IID_IReferenceClock, (void**)&clock);
  if (FAILED(hr)) return hr;
  // The graph passes this clock on to its filters and keeps its own reference, so the local
  // pointer may go.
  return mediaFilter->SetSyncSource(clock);
}

}  // namespace VelkEncoderAPI
