/*
 * Gives the AVI, WMV, MPG, MP4 and TS builds of the encoder graph one common body, differing only
 * in the member that receives the fake multiplexer. A build takes failWith from the shared
 * g_harness, loads the source, joins its pins to sinks and leaves sinks and multiplexer in
 * g_harness for a test to inspect. Pause and split calls reaching the multiplexer go into one list
 * under a mutex, which keeps their relative order.
 */
#include "harness_graphs.h"

namespace rectest {

Harness g_harness;

FakeMux::FakeMux() : CBaseFilter(u"Fake multiplexer", nullptr, &m_lock, GUID_NULL) {}

// A new object has no reference yet; the caller must put it in a CComPtr, as BuildHarness does.
FakeMux* FakeMux::Create() { return new FakeMux; }

STDMETHODIMP FakeMux::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkAVIMuxControl || riid == IID_IVelkAVIMuxControl1 || riid == IID_IVelkAVIMuxControl2)
    return GetInterface(static_cast<IVelkAVIMuxControl2*>(this), ppv);
  if (riid == IID_IVelkTSMux || riid == IID_IVelkTSMux1) return GetInterface(static_cast<IVelkTSMux1*>(this), ppv);
  if (riid == IID_IVelkMux) return GetInterface(static_cast<IVelkMux*>(this), ppv);
  if (riid == IID_IVelkMP4Mux) return GetInterface(static_cast<IVelkMP4Mux*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP FakeMux::SetParam(DWORD dwId, void* pValue) {
  Call c = {dwId, 0, 0};
  if (dwId == VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST && pValue) {
    auto* r = static_cast<VLQ_AVIMUX_SPLIT_REQUEST_INFO*>(pValue);
    // A request with two entries, the first being 5, is stored as value 5, count 2; an empty one
    // as value -1, count 0.
    c.count = r->dwCount;
    c.value = r->dwCount ? LONG(r->lpEntries[0]) : -1;
  } else if (pValue) {
    c.value = *static_cast<LONG*>(pValue);
  } else {
    c.value = -1;
  }
  std::lock_guard<std::mutex> l(m_mutex);
  // Recorded whatever the result, so refused calls are listed too.
  m_calls.push_back(c);
  return refuse;
}

// The cast picks the void* overload; without it this method would call itself without end.
STDMETHODIMP FakeMux::SetParam(DWORD dwId, LONG* pValue) { return SetParam(dwId, static_cast<void*>(pValue)); }

STDMETHODIMP FakeMux::SetPause(LONG lPause) {
  std::lock_guard<std::mutex> l(m_mutex);
  m_calls.push_back({0xFFFF, lPause, 0});
  return refuse;
}

std::vector<FakeMux::Call> FakeMux::Calls() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_calls;
}

}  // namespace rectest

namespace VelkEncoderAPI {

using rectest::g_harness;

namespace {

HRESULT BuildHarness(CEncoderGraph* graph, CComPtr<IBaseFilter>& muxSlot) {
  // Counted ahead of the checks, so failed builds are included.
  ++g_harness.builds;
  IGraphBuilder* gb = graph->GraphBuilder();
  if (!gb) return E_POINTER;
  if (FAILED(g_harness.failWith)) {
    // Leave something behind for StartRecord to clear.
    auto* sink = velk::dstest::CollectingSink::Create();
    CComPtr<IBaseFilter> f(sink);
    gb->AddFilter(f, u"Left behind");
    return g_harness.failWith;
  }
  HRESULT hr = graph->LoadSourceFilter();
  if (FAILED(hr)) return hr;
  g_harness.video = velk::dstest::CollectingSink::Create();
  g_harness.audio = velk::dstest::CollectingSink::Create();
  // The CComPtr members hold the references; the raw pointers beside them only give typed access.
  g_harness.videoSink = g_harness.video;
  g_harness.audioSink = g_harness.audio;
  gb->AddFilter(g_harness.videoSink, u"Video sink");
  gb->AddFilter(g_harness.audioSink, u"Audio sink");
  // Pin 0 feeds the video sink and pin 1 the audio sink; without its input bit a sink stays in the
  // graph unconnected.
  if (graph->m_dwInputType & VLQ_REC_INPUTTYPE_RAWVIDEO) {
    hr = graph->ConnectFilters(graph->GetOutputPin(graph->m_spSourceFilter, 0), g_harness.videoSink);
    if (FAILED(hr)) return hr;
  }
  if (graph->m_dwInputType & VLQ_REC_INPUTTYPE_RAWAUDIO) {
    hr = graph->ConnectFilters(graph->GetOutputPin(graph->m_spSourceFilter, 1), g_harness.audioSink);
    if (FAILED(hr)) return hr;
  }
  g_harness.mux = rectest::FakeMux::Create();
  g_harness.muxFilter = g_harness.mux;
  gb->AddFilter(g_harness.muxFilter, u"Fake multiplexer");
  muxSlot = g_harness.muxFilter;
  return graph->SetSystemReferenceClock();
}

}  // namespace

HRESULT CEncoderGraph::BuildRecordAVIGraph() { return BuildHarness(this, m_spAviMux); }
HRESULT CEncoderGraph::BuildRecordWMVGraph() { return BuildHarness(this, m_spWMASFWriter); }
HRESULT CEncoderGraph::BuildRecordMPGGraph() { return BuildHarness(this, m_spMpeg2Mux); }
HRESULT CEncoderGraph::BuildRecordMP4Graph() { return BuildHarness(this, m_spMP4Mux); }
HRESULT CEncoderGraph::BuildRecordTSGraph() { return BuildHarness(this, m_spTSMux); }

}  // namespace VelkEncoderAPI

namespace VelkEncoderAPI {

// The graph library's hand-over of the elementary-stream callbacks; the
// stand-in graphs have no callback branch, so the record is only kept.
void CEncoderGraph::SetEsCallbacks(const VLQ_REC_ES_CALLBACK_INFO* info) {
  if (info) {
    m_EsCallbackInfo = *info;
    m_dwOutputFlags |= REC_OUTPUT_ES_CALLBACKS;
  } else {
    // Null clears only the flag; the stored record stays as it was.
    m_dwOutputFlags &= ~DWORD(REC_OUTPUT_ES_CALLBACKS);
  }
}

}  // namespace VelkEncoderAPI
