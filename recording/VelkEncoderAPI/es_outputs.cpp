// Elementary-stream outputs of the MP4 and TS graphs: the transport-stream
// demultiplexer of a card's stream, the infinite tee, the callback branch
// (callback filter and null renderer) and the two callbacks.
#include <bdatypes.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <velk_demux_pin_types.h>
#include <velk_mpeg2demux.h>
#include <velk_outside_renderers.h>
#include <vlqcallback.h>

#include <vector>

#include "class_create.h"
#include "debug_trace.h"
#include "encoder_graph.h"
#include "graph_steps.h"
#include "mpeg2_video.h"

namespace VelkEncoderAPI {
namespace {

// The packet ids the demultiplexer's two output pins are mapped to: a card's transport stream has
// to carry its video on 68 and its audio on 69 (decimal) to reach them.
constexpr ULONG kVideoPid = 68;
constexpr ULONG kAudioPid = 69;

// Size of the whole format block handed over with the video pin's media type: the fixed
// MPEG2VIDEOINFO fields and, from dwSequenceHeader on, room for the sequence header.
constexpr ULONG kVideoFormatBytes = 222;

// Makes one elementary-stream output pin on the demultiplexer, then maps the packet id to it. The
// three lines differ by caller, so a trace shows which pin failed and at which step. When only the
// mapping fails, *ppPin already holds the new pin although an error is returned.
HRESULT CreateDemuxPin(CEncoderGraph& g, IBaseFilter* demux, AM_MEDIA_TYPE* mt, LPCWSTR name, ULONG pid,
                       const char* queryLine, const char* createLine, const char* mapLine, IPin** ppPin) {
  CComPtr<IMpeg2Demultiplexer> control;
  HRESULT hr = demux->QueryInterface(IID_IMpeg2Demultiplexer, (void**)&control);
  if (FAILED(hr)) {
    Trace().Raw("%s", queryLine);
    return hr;
  }
  hr = control->CreateOutputPin(mt, const_cast<LPWSTR>(name), ppPin);
  if (FAILED(hr)) {
    Trace().Raw("%s", createLine);
    return hr;
  }
  hr = g.RemapPid(*ppPin, pid, MEDIA_ELEMENTARY_STREAM);
  // Written whether or not the mapping worked; the trace shows the id tried, and the outcome is
  // only in the returned result.
  Trace().Raw(mapLine, int(pid));
  return hr;
}

}  // namespace

// Describes the video pin as H.264 with a format block built here. The block is zeroed first, so
// bytes that no step fills go out as 0, and it lives until CreateDemuxPin has made the pin.
HRESULT CEncoderGraph::CreateVideoOutputPin(IPin** ppPin) {
  std::vector<BYTE> format(kVideoFormatBytes, 0);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(format.data());
  velk::FillH264DemuxInfo(*info);
  // The cards' sequence header at 640 x 480.
  const size_t at = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // The header is written over dwSequenceHeader and the bytes behind it, and its length goes into
  // cbSequenceHeader. The field lies at offset 132, so the writer is told it has 222 - 132 = 90
  // bytes; a longer header needs a larger kVideoFormatBytes.
  info->cbSequenceHeader =
      DWORD(velkbits::WriteCardMpeg2SequenceHeader(640, 480, format.data() + at, format.size() - at));
  AM_MEDIA_TYPE mt = velk::H264DemuxPinType(format.data(), kVideoFormatBytes);
  return CreateDemuxPin(*this, m_spMPEG2TSDemux, &mt, u"video", kVideoPid,
                        "! Could not query ts demux interface in CreateVideoOutputPin()\n",
                        "! Create video output pin of ts demux failed\n", "Map Video Pid = %d\r\n", ppPin);
}

HRESULT CEncoderGraph::CreateAudioOutputPin(IPin** ppPin) {
  BYTE format[velk::kAacDemuxFormatBytes];
  AM_MEDIA_TYPE mt = velk::AacDemuxPinType(format);
  return CreateDemuxPin(*this, m_spMPEG2TSDemux, &mt, u"audio", kAudioPid, "! Could not query ts demux interface\n",
                        "! Create audio output pin of ts demux failed\n", "Map Audio Pid = %d\r\n", ppPin);
}

// Creates the demultiplexer, adds it to the graph and makes both output pins, before
// ConnectToMpeg2TSDemux connects its input. The pins are kept in members, as the later branches
// start from them and not from the pin the card's stream came in on.
HRESULT CEncoderGraph::LoadMpeg2TSDumx() {
  HRESULT hr = CreateComponent(CLSID_VelkMpeg2Demux, IID_IBaseFilter, (void**)&m_spMPEG2TSDemux);
  if (FAILED(hr)) {
    Trace().Raw("! LoadMpeg2TSDumx CoCreateInstance failed.\r\n");
    return hr;
  }
  hr = m_pGraphBuilder ? m_pGraphBuilder->AddFilter(m_spMPEG2TSDemux, u"Velkora Mpeg2 TS Demux Filter") : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("! Add mpeg2 TS demux failed.\r\n");
    return hr;
  }
  if (FAILED(hr = CreateVideoOutputPin(&m_spDemuxVideoPin))) {
    Trace().Raw("! CreateVideoOutputPin failed.\r\n");
    return hr;
  }
  if (FAILED(hr = CreateAudioOutputPin(&m_spDemuxAudioPin))) {
    Trace().Raw("! CreateAudioOutputPin failed.\r\n");
    return hr;
  }
  return S_OK;
}

// Loads the demultiplexer on first use and connects `pin` to it. The caller's pin is released on
// every path, success included; a null pin gives E_POINTER.
HRESULT CEncoderGraph::ConnectToMpeg2TSDemux(CComPtr<IPin>& pin) {
  HRESULT hr = S_OK;
  if (!m_spMPEG2TSDemux) hr = LoadMpeg2TSDumx();
  if (SUCCEEDED(hr)) {
    hr = pin ? ConnectFilters(pin, m_spMPEG2TSDemux) : E_POINTER;
    if (FAILED(hr)) Trace().Raw("ConnectFilters(spIPin, m_spMPEG2TSDemux is Failed!\r\n");
  }
  pin = nullptr;
  return hr;
}

// Puts an infinite tee behind `pin`, so that one stream can feed several branches. `pin` is null
// afterwards whatever the result, and the caller goes on from `tee`.
HRESULT CEncoderGraph::InsertInfiniteTee(CComPtr<IPin>& pin, CComPtr<IBaseFilter>& tee) {
  HRESULT hr = CreateComponent(CLSID_InfTee, IID_IBaseFilter, (void**)&tee);
  if (FAILED(hr)) {
    Trace().Raw("CoCreateInstance infinite filter failed: hr=%d\n", int(hr));
    pin = nullptr;
    return hr;
  }
  hr = m_pGraphBuilder ? m_pGraphBuilder->AddFilter(tee, u"Velkora Infinite Filter") : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("Add infinite filter failed: hr=%d\n", int(hr));
    pin = nullptr;
    return hr;
  }
  hr = pin ? ConnectFilters(pin, tee) : E_POINTER;
  pin = nullptr;
  if (FAILED(hr)) Trace().Raw("Connect to infinite filter failed\n");
  return hr;
}

// Puts the callback filter behind `pin`. On success `pin` has moved on to the filter's output,
// ready for the next filter; on every failure it is null, so a caller cannot connect the old pin a
// second time.
HRESULT CEncoderGraph::LoadEsCallbackFilter(CComPtr<IPin>& pin, CComPtr<IBaseFilter>& callbackFilter) {
  HRESULT hr = CreateComponent(CLSID_VelkCallbackFilter, IID_IBaseFilter, (void**)&callbackFilter);
  if (FAILED(hr)) {
    Trace().Raw("CoCreateInstance callback filter failed: hr=%d\n", int(hr));
    pin = nullptr;
    return hr;
  }
  hr = m_pGraphBuilder ? m_pGraphBuilder->AddFilter(callbackFilter, u"Velkora Es Callback Filter") : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("Add callback filter failed: hr=%d\n", int(hr));
    pin = nullptr;
    return hr;
  }
  hr = pin ? ConnectFilters(pin, callbackFilter) : E_POINTER;
  pin = nullptr;
  if (FAILED(hr)) {
    Trace().Raw("Connect to callback filter failed\n");
    return hr;
  }
  IPin* out = GetOutputPin(callbackFilter, 0);
  if (!out) {
    Trace().Raw("Find callback filter's output pin failed\n");
    return E_FAIL;
  }
  pin = out;
  return S_OK;
}

// Ends a branch in a null renderer, which discards the samples once the callback filter has seen
// them. `pin` is released on every path.
HRESULT CEncoderGraph::ConnectNullRenderer(CComPtr<IPin>& pin) {
  CComPtr<IBaseFilter> renderer;
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkNullRender, renderer, VELK_OUTSIDE_NULL_RENDER_NAME,
                            nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    hr = pin ? ConnectFilters(pin, renderer) : E_POINTER;
    if (FAILED(hr)) Trace().Raw("Connect to NULL Render failed\n");
  }
  pin = nullptr;
  return hr;
}

namespace {

// Builds one callback branch: LoadEsCallbackFilter leaves the filter's output in `pin`, and
// ConnectNullRenderer uses it up. The callback is registered last, so a branch that could not be
// completed never has one.
HRESULT ConnectEsCallback(CEncoderGraph& g, CComPtr<IPin>& pin, VLQ_MEDIA_SAMPLE_CALLBACK callback) {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = g.LoadEsCallbackFilter(pin, filter);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = g.ConnectNullRenderer(pin))) return hr;
  CComPtr<IVelkCodecControl> control;
  hr = filter->QueryInterface(IID_IVelkCodecControl, (void**)&control);
  if (FAILED(hr)) {
    Trace().Raw("Query callback filter's interface failed: hr=%d\n", int(hr));
    return hr;
  }
  // The graph object goes along as a plain pointer without a reference and comes back as `context`
  // in the callbacks, so it has to outlive the filter's last call.
  int32_t result = control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, reinterpret_cast<void*>(callback), &g);
  if (result != 0) {
    Trace().Raw("Set callback filter's parameters failed: hr=%d\n", int(result));
    // A positive result would pass a FAILED() test as success, so it is turned into E_FAIL: 1
    // becomes E_FAIL, while a negative value is handed on as it is.
    return result < 0 ? HRESULT(result) : E_FAIL;
  }
  return S_OK;
}

}  // namespace

HRESULT CEncoderGraph::ConnectVideoEsCallback(CComPtr<IPin>& pin) { return ConnectEsCallback(*this, pin, VideoEsCallback); }

HRESULT CEncoderGraph::ConnectAudioEsCallback(CComPtr<IPin>& pin) { return ConnectEsCallback(*this, pin, AudioEsCallback); }

namespace {

// Calls the application's callback of one stream with its own context,
// under that stream's lock so that a change of the record never pairs a
// callback with another's context or calls one that was cleared.
int32_t CallEs(CCritSec* lock, VLQ_REC_ES_CALLBACK const& callback, void* const& userData, BYTE* data,
               int32_t length, int64_t time, const char* enter, const char* exit) {
  // `callback` and `userData` are references to the record's fields, so they are read only here,
  // with the lock held; passed by value they would be read before it. The lock is kept through the
  // application's callback, so SetEsCallbacks on another thread waits for it to return.
  CAutoLock hold(lock);
  if (!callback) return 1;
  Trace().Raw("%s", enter);
  // The record is on the stack and `data` is the filter's own buffer, not a copy: the application
  // has to take what it needs before its callback returns.
  VLQ_REC_ES_CALLBACK_DATA record = {data, DWORD(length), time, userData};
  callback(&record);
  Trace().Raw("%s", exit);
  return 1;
}

}  // namespace

// `context` is the graph that ConnectEsCallback registered. Video and audio have a lock each, so a
// slow callback of one stream does not hold up the other.
int32_t CALLBACK CEncoderGraph::VideoEsCallback(VLQ_CALLBACK_MEDIA_FORMAT, BYTE* data, int32_t length, int64_t time,
                                                void* context) {
  auto* g = static_cast<CEncoderGraph*>(context);
  return CallEs(&g->m_VideoEsLock, g->m_EsCallbackInfo.lpVideoCallback, g->m_EsCallbackInfo.lpVideoCallbackUserData,
                data, length, time, "Enter VideoEsCallback\n", "Exit VideoEsCallback\n");
}

int32_t CALLBACK CEncoderGraph::AudioEsCallback(VLQ_CALLBACK_MEDIA_FORMAT, BYTE* data, int32_t length, int64_t time,
                                                void* context) {
  auto* g = static_cast<CEncoderGraph*>(context);
  return CallEs(&g->m_AudioEsLock, g->m_EsCallbackInfo.lpAudioCallback, g->m_EsCallbackInfo.lpAudioCallbackUserData,
                data, length, time, "Enter AudioEsCallback\n", "Exit AudioEsCallback\n");
}

// Replaces the record with both locks held, so neither stream sees it half changed. Null clears
// the two callbacks and the output flag but leaves the user data, which CallEs does not use
// without a callback.
void CEncoderGraph::SetEsCallbacks(const VLQ_REC_ES_CALLBACK_INFO* info) {
  CAutoLock video(&m_VideoEsLock);
  CAutoLock audio(&m_AudioEsLock);
  if (info) {
    m_EsCallbackInfo = *info;
    m_dwOutputFlags |= REC_OUTPUT_ES_CALLBACKS;
  } else {
    m_EsCallbackInfo.lpVideoCallback = nullptr;
    m_EsCallbackInfo.lpAudioCallback = nullptr;
    m_dwOutputFlags &= ~DWORD(REC_OUTPUT_ES_CALLBACKS);
  }
}

}  // namespace VelkEncoderAPI
