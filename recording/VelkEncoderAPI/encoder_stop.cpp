// Stop, pause, file split and key-frame request of a running recording.
#include <velk_avi_mux.h>
#include <velk_filewriter.h>
#include <velk_mp4mux.h>
#include <velk_mpeg2_mux.h>
#include <velk_ts_mux.h>

#include <memory>

#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {

HRESULT CEncoderGraph::StopRecord() {
  Trace().Time("Entry StopRecord()\n");
  CAutoLock lock(m_pStateLock);
  DWORD state = m_dwGraphState.load();
  if (state == REC_STATE_IDLE) return 1;

  HRESULT hr = S_OK;
  const ContainerSteps* steps = StepsForState(state);
  if (!steps) {
    hr = E_FAIL;
  } else if (steps->dwState == REC_STATE_TS) {
    Trace().Time("%s", steps->pszStopLine);
    hr = StopRecordTS();
  } else {
    Trace().Time("%s", steps->pszStopLine);
    hr = StopContainer(*steps);
  }
  m_dwGraphState = REC_STATE_IDLE;
  Trace().Time("Exit StopRecord()\n");
  return hr;
}

void CEncoderGraph::DrainStreams() {
  // Input stops reaching the push source before the graph stops and its
  // filters leave it: a push still on its way finishes first, later ones
  // find no push source.
  ReleasePushSource();
  EndStreams();  // the encoders and multiplexers write out what they hold
}

HRESULT CEncoderGraph::StopContainer(const ContainerSteps& steps) {
  // The streams end on a thread of their own: a push or an end of stream
  // held up downstream (a multiplexer waiting for a stream that stopped)
  // would otherwise keep the stop from returning. Past the bound the graph
  // stops under them, which lets every held-up call return.
  CWorkerThread drain;
  if (!drain.Start([this] { DrainStreams(); })) {
    DrainStreams();
  } else if (WaitForSingleObject(drain.ThreadHandle(), m_dwStreamEndTimeoutMs) != WAIT_OBJECT_0) {
    Trace().Time("! Streams did not end in time, stopping the graph under them\n");
  }
  // The multiplexers and the file writer finish their files here; one that
  // could not (a full disk, a failed write) answers the error.
  const HRESULT hr = Stop();
  drain.Join();
  if (FAILED(hr)) Trace().Time("! Output file not finished cleanly, hr=0x%08x\n", unsigned(hr));
  RemoveAllFilters();
  (this->*steps.release)();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CEncoderGraph::StopRecordTS() {
  Trace().Time("StopRecordTS() called\n");
  return StopContainer(*StepsForState(REC_STATE_TS));
}

void CEncoderGraph::ReleasePushSource() {
  CGiveWayAutoLock video(m_pVideoInputLock);
  CGiveWayAutoLock audio(m_pAudioInputLock);
  m_spPushSrc = nullptr;
}

void CEncoderGraph::ReleaseRecordAVIGraph() {
  ReleasePushSource();
  m_spSourceFilter = nullptr;
  m_spVideoCompressor = nullptr;
  m_spAudioCompressor = nullptr;
  m_spAviMux = nullptr;
  m_spACMWrapper = nullptr;
}

void CEncoderGraph::ReleaseRecordWMVGraph() {
  ReleasePushSource();
  m_spSourceFilter = nullptr;
  m_spWMASFWriter = nullptr;
}

void CEncoderGraph::ReleaseRecordMPGGraph() {
  ReleasePushSource();
  m_spSourceFilter = nullptr;
  m_spMpeg2VideoEncoder = nullptr;
  m_spMpegAudioEncoder = nullptr;
  m_spMpeg2Mux = nullptr;
  m_spFileWriter = nullptr;
}

// MP4 and TS: the source, the encoders, then the container's own filters,
// then the demultiplexer of a hardware stream.
void CEncoderGraph::ReleaseStreamGraph(CComPtr<IBaseFilter>& mux, CComPtr<IBaseFilter>* writer) {
  ReleasePushSource();
  m_spSourceFilter = nullptr;
  m_spH264VideoEncoder = nullptr;
  m_spH264EncoderConfig = nullptr;
  m_spH265VideoEncoder = nullptr;
  m_spAACAudioEncoder = nullptr;
  mux = nullptr;
  if (writer) *writer = nullptr;
  m_spMPEG2TSDemux = nullptr;
  m_spDemuxAudioPin = nullptr;
  m_spDemuxVideoPin = nullptr;
}

void CEncoderGraph::ReleaseRecordMP4Graph() {
  Trace().Time("Enter ReleaseRecordMP4Graph\n");
  ReleaseStreamGraph(m_spMP4Mux, nullptr);
  Trace().Time("Exit ReleaseRecordMP4Graph\n");
}

void CEncoderGraph::ReleaseRecordTSGraph() { ReleaseStreamGraph(m_spTSMux, std::addressof(m_spFileWriter)); }

HRESULT CEncoderGraph::PauseRecord(int iDoPause) {
  Trace().Time("Entry PauseRecord(), iDoPause=%d\n", iDoPause);
  CAutoLock lock(m_pStateLock);
  if (!(m_dwOutputFlags & REC_OUTPUT_FILE)) return VLQ_REC_EC_NOT_SUPPORTED;
  DWORD state = m_dwGraphState.load();
  if (state == REC_STATE_IDLE) return VLQ_REC_EC_ERROR_STATE;
  bool paused = (state & REC_STATE_PAUSED) != 0;
  if ((iDoPause && paused) || (!iDoPause && !paused)) return VLQ_REC_EC_NOT_SUPPORTED;

  const ContainerSteps* steps = StepsForState(state);
  HRESULT hr = (steps && steps->pause) ? (this->*steps->pause)(iDoPause) : E_FAIL;
  Trace().Time("Exit PauseRecord(), hr=%d\n", int(hr));
  return hr;
}

namespace {

// Queries `itf` on `filter` (a missing filter answers E_NOINTERFACE),
// sends the request and keeps the paused bit in step with a success.
template <class Itf>
HRESULT QueryOn(IBaseFilter* filter, REFIID iid, CComPtr<Itf>& out) {
  HRESULT hr = filter ? filter->QueryInterface(iid, (void**)&out) : E_NOINTERFACE;
  return SUCCEEDED(hr) && !out ? E_NOINTERFACE : hr;
}

template <class Itf, class Send>
HRESULT PauseStep(IBaseFilter* filter, REFIID iid, const char* queryLine, const char* requestLine, Send send) {
  CComPtr<Itf> control;
  HRESULT hr = QueryOn(filter, iid, control);
  if (FAILED(hr)) {
    Trace().Time("%s", queryLine);
    return hr;
  }
  hr = send(control.p);
  if (FAILED(hr)) Trace().Time("%s", requestLine);
  return hr;
}

}  // namespace

HRESULT CEncoderGraph::MarkPaused(HRESULT hr, int iDoPause) {
  if (SUCCEEDED(hr)) {
    if (iDoPause)
      m_dwGraphState |= REC_STATE_PAUSED;
    else
      m_dwGraphState &= ~DWORD(REC_STATE_PAUSED);
  }
  return hr;
}

HRESULT CEncoderGraph::PauseAviMux(int iDoPause) {
  return MarkPaused(PauseStep<IVelkAVIMuxControl2>(
                        m_spAviMux, IID_IVelkAVIMuxControl2, "! Query VelkAVIMuxControl2 interface failed!\n",
                        "! Pause AVI mux failed\n", [&](IVelkAVIMuxControl2* c) { return c->SetPause(iDoPause ? 1 : 0); }),
                    iDoPause);
}

HRESULT CEncoderGraph::PauseMpeg2Mux(int iDoPause) {
  LONG runState = iDoPause ? 2 : 1;
  return MarkPaused(PauseStep<IVelkMux>(m_spMpeg2Mux, IID_IVelkMux, "! Query IVelkMux interface failed!\n",
                                        "! Pause Mpeg mux failed\n",
                                        [&](IVelkMux* c) { return c->SetParam(VLQ_MUX_PROPERTY_RUN_STATE, &runState); }),
                    iDoPause);
}

HRESULT CEncoderGraph::PauseMp4Mux(int iDoPause) {
  DWORD runState = iDoPause ? 2 : 1;
  return MarkPaused(
      PauseStep<IVelkMP4Mux>(m_spMP4Mux, IID_IVelkMP4Mux, "! Query IVelkMP4Mux interface failed!\n",
                             "! Pause Mp4 mux failed\n",
                             [&](IVelkMP4Mux* c) { return c->SetParam(VLQ_MP4MUX_PROPERTY_RUN_STATE, &runState); }),
      iDoPause);
}

HRESULT CEncoderGraph::PauseTsMux(int iDoPause) {
  return MarkPaused(PauseStep<IVelkTSMux1>(m_spTSMux, IID_IVelkTSMux1, "! Query VelkTsMux1 interface failed!\n",
                                           "! Pause TS mux failed\n",
                                           [&](IVelkTSMux1* c) { return c->SetPause(iDoPause ? 1 : 0); }),
                    iDoPause);
}

HRESULT CEncoderGraph::SplitAviMux() {
  CComPtr<IVelkAVIMuxControl2> control;
  HRESULT hr = QueryOn(m_spAviMux, IID_IVelkAVIMuxControl2, control);
  if (FAILED(hr)) return hr;
  DWORD entry = 0;
  VLQ_AVIMUX_SPLIT_REQUEST_INFO request = {0, 1, &entry};
  return control->SetParam(VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST, &request);
}

HRESULT CEncoderGraph::SplitMp4Mux() {
  CComPtr<IVelkMP4Mux> mux;
  HRESULT hr = QueryOn(m_spMP4Mux, IID_IVelkMP4Mux, mux);
  if (FAILED(hr)) return hr;
  return mux->SetParam(VLQ_MP4MUX_PROPERTY_SPLIT, nullptr);
}

HRESULT CEncoderGraph::SplitFileWriter() {
  CComPtr<IVelkFileWriterControl> writer;
  HRESULT hr = QueryOn(m_spFileWriter, IID_IVelkFileWriterControl, writer);
  if (FAILED(hr)) return hr;
  DWORD entry = 1;
  VLQ_FILEWRITER_SPLIT_REQUEST request = {0, 1, &entry};
  return writer->SetParam(VLQ_FILEWRITER_PARAM_SPLIT_REQUEST, &request);
}

LONG CEncoderGraph::RequestKeyFrame(DWORD dwPropId) {
  if (dwPropId != VLQ_REC_MPEG4VIDEOENC_KEYFRAME) return REC_KEYFRAME_E_NOENCODER;
  // Under the state lock, so that a stop cannot release the encoder while
  // the request is on its way.
  CAutoLock lock(m_pStateLock);
  DWORD container = m_dwGraphState.load() & ~DWORD(REC_STATE_PAUSED);
  if (container != REC_STATE_MP4 && container != REC_STATE_TS) return REC_KEYFRAME_E_CONTAINER;
  DWORD codecs = m_dwEncoderType;
  if (codecs == 0 && (m_dwOutputType == VLQ_REC_OUTPUTTYPE_MP4 || m_dwOutputType == VLQ_REC_OUTPUTTYPE_TS))
    codecs = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
  if (!(codecs & VLQ_REC_ENCODER_H264)) return VLQ_REC_EC_ERROR_STATE;
  if (!(m_dwH264DeviceType & VLQ_REC_CAPS_QSV_H264) && m_dwH264Hwva == 0) return VLQ_REC_EC_ERROR_STATE;
  if (!m_spH264EncoderConfig) return REC_KEYFRAME_E_NOENCODER;
  // Bit 0 restarts the encoder, which begins again with a key frame; the
  // time base is kept.
  return velk::SetIntSetting(m_spH264EncoderConfig.p, CLSID_H264_ResetEncoder, 1);
}

}  // namespace VelkEncoderAPI
