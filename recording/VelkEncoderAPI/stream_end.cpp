// The end of a recording's streams before its graph stops: the push
// source's queue is let out, its pins end, and the sinks are given time to
// write what the encoders and multiplexers still hold.
#include "encoder_graph.h"

namespace VelkEncoderAPI {

HRESULT CEncoderGraph::EndStreams() {
  if (!m_pGraphBuilder || !m_spSourceFilter) return S_FALSE;
  CComPtr<vlqnetstrmsrc::IVelkPushSrcStats> stats;
  if (SUCCEEDED(m_spSourceFilter->QueryInterface(vlqnetstrmsrc::IID_IVelkPushSrcStats, (void**)&stats)) && stats) {
    // Queued samples first (buffered input), for at most two seconds.
    auto queued = [](const vlqnetstrmsrc::VLQ_PUSH_STREAM_COUNTS& c) { return c.llPushed - c.llDropped > c.llDelivered; };
    for (int i = 0; i < 400; ++i) {
      vlqnetstrmsrc::VLQ_PUSH_SOURCE_STATS s = {};
      if (FAILED(stats->GetStatistics(&s)) || (!queued(s.video) && !queued(s.audio) && !queued(s.ts))) break;
      Sleep(5);
    }
  }
  {
    // No input may be on its way while the pins end.
    CGiveWayAutoLock video(m_pVideoInputLock);
    CGiveWayAutoLock audio(m_pAudioInputLock);
    CComPtr<IPin> pin;
    for (int i = 0; SUCCEEDED(GetPin(m_spSourceFilter, PINDIR_OUTPUT, i, &pin)); ++i) {
      CComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) peer->EndOfStream();
      pin = nullptr;
    }
  }
  // A graph without a sink (no file, no callbacks) has nothing to wait for.
  const bool sinks = m_spAviMux || m_spMP4Mux || m_spFileWriter || (m_dwOutputFlags & REC_OUTPUT_ES_CALLBACKS);
  CComPtr<IMediaEvent> events;
  if (!sinks || FAILED(m_pGraphBuilder->QueryInterface(IID_IMediaEvent, (void**)&events)) || !events) return S_FALSE;
  LONG code = 0;
  return events->WaitForCompletion(5000, &code);
}

}  // namespace VelkEncoderAPI
