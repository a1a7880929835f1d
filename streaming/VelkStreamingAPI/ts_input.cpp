// Transport-stream input: the pushed stream goes unchanged to the network
// or HTTP sink (types 0 to 6), or through the demultiplexer into the RTSP
// sink, the FLV multiplexer or the DASH sink (types 7, 8, 9, 12). Which
// PIDs carry the video and audio is known only when the program tables
// come, so a worker thread woken by the PSI parser connects the
// demultiplexer's outputs and maps their PIDs.
#include <bdaiface.h>
#include <bdatypes.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <velk_demux_pin_types.h>
#include <velk_mpeg2demux.h>

#include "mpeg_stream_types.h"

#include "stream_steps.h"
#include "streaming_graph.h"

namespace VelkStreamingAPI {
namespace {

using velkbits::kStreamTypeAacAdts;
using velkbits::kStreamTypeH264;

// Demultiplexer output pin made with `mt` under `name`.
HRESULT CreateDemuxPin(IBaseFilter* demux, AM_MEDIA_TYPE* mt, LPCWSTR name, IPin** ppPin) {
  if (!demux) return E_POINTER;
  CComQIPtr<IMpeg2Demultiplexer> control(demux);
  if (!control) return E_NOINTERFACE;
  return control->CreateOutputPin(mt, const_cast<LPWSTR>(name), ppPin);
}

HRESULT CreatePsiPin(IBaseFilter* demux, IPin** ppPin) {
  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_MPEG2_SECTIONS;
  mt.subtype = GUID_NULL;
  mt.formattype = GUID_NULL;
  return CreateDemuxPin(demux, &mt, u"PSI", ppPin);
}

// ADTS frames. The format says AAC-LC, 48 kHz, stereo whatever the stream
// carries: the sinks take the real values from the ADTS headers.
HRESULT CreateAudioPin(IBaseFilter* demux, IPin** ppPin) {
  BYTE format[velk::kAacDemuxFormatBytes];
  AM_MEDIA_TYPE mt = velk::AacDemuxPinType(format);
  return CreateDemuxPin(demux, &mt, u"audio", ppPin);
}

// H.264 access units. The format block holds no sequence header: the
// parameter sets come in the stream, and bytes here could be taken for
// them.
HRESULT CreateVideoPin(IBaseFilter* demux, IPin** ppPin) {
  MPEG2VIDEOINFO info = {};
  velk::FillH264DemuxInfo(info);
  info.cbSequenceHeader = 0;
  AM_MEDIA_TYPE mt = velk::H264DemuxPinType(reinterpret_cast<BYTE*>(&info), ULONG(SIZE_MPEG2VIDEOINFO(&info)));
  return CreateDemuxPin(demux, &mt, u"video", ppPin);
}

}  // namespace

HRESULT CStreamingGraph::BuildTsInputGraph() {
  CComPtr<IPin> pin = GetOutputPin(m_pPushSource, 0);
  if (!pin) return E_FAIL;
  HRESULT hr = S_OK;
  const DWORD type = m_config.type;

  switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      if (m_config.net.dump) InsertStreamDump(pin, m_config.net.dumpPath.text);
      if (FAILED(hr = CreateNetworkSink())) return hr;
      if (FAILED(hr = ConnectFilters(pin, m_pNetSink))) return hr;
      m_state = kStateNetwork;
      return S_OK;
    case 5:
    case 6:
      if (m_config.http.dump) InsertStreamDump(pin, m_config.http.dumpPath.text);
      if (FAILED(hr = CreateHttpSink())) return hr;
      if (FAILED(hr = ConnectFilters(pin, m_pHttpSink))) return hr;
      m_state = kStateHttp;
      return S_OK;
    case 7:
    case 8:
    case 9:
    case 12:
      break;
    default:
      // Nothing is built for the Windows Media and NDI sinks.
      return E_NOTIMPL;
  }

  // The first dump switch that is on, with its own path.
  if (m_config.rtmp.dump)
    InsertStreamDump(pin, m_config.rtmp.dumpPath.text);
  else if (m_config.rtsp.dump)
    InsertStreamDump(pin, m_config.rtsp.dumpPath.text);
  else if (m_config.http.dump)
    InsertStreamDump(pin, m_config.http.dumpPath.text);
  else if (m_config.dash.dump)
    InsertStreamDump(pin, m_config.dash.dumpPath.text);

  // Demultiplexer with its PSI pin, fed by the push source.
  if (FAILED(hr = AddNewFilter(m_pGraphBuilder, CLSID_VelkMpeg2Demux, u"Velkora Mpeg2 Demux Filter", m_pDemux)))
    return hr;
  if (FAILED(hr = CreatePsiPin(m_pDemux, &m_pPsiPin))) return hr;
  if (FAILED(hr = RemapPid(m_pPsiPin, 0, MEDIA_MPEG2_PSI))) return hr;
  {
    CComPtr<IPin> demuxIn;
    if (FAILED(hr = GetUnconnectedPin(m_pDemux, &demuxIn))) return hr;
    if (FAILED(hr = m_pGraphBuilder->Connect(pin, demuxIn))) return hr;
  }

  // The PSI parser wakes the worker whenever new tables come.
  if (FAILED(hr = AddNewFilter(m_pGraphBuilder, CLSID_VelkPsiParser, u"PSI Parser", m_pPsiParser))) return hr;
  if (FAILED(hr = m_pPsiParser->QueryInterface(IID_IVelkPsiParser, reinterpret_cast<void**>(&m_pPsi)))) return hr;
  const VELK_PSI_CALLBACK_INFO callback = {this, &CStreamingGraph::OnPsiTables};
  if (FAILED(hr = m_pPsi->SetCallback(&callback))) return hr;
  if (FAILED(hr = ConnectFilters(m_pPsiPin, m_pPsiParser))) return hr;

  // The sink side, connected by the worker.
  switch (type) {
    case 7:
      hr = CreateRtspSink();
      break;
    case 12:
      hr = CreateDashSink();
      break;
    default:
      if (FAILED(hr = CreateFlvMux())) break;
      hr = type == 9 ? CreateRtmpSink() : CreateHttpSink();
      break;
  }
  if (FAILED(hr)) return hr;

  if (FAILED(hr = StartWorker())) return hr;
  m_state = type == 7 ? kStateRtsp : type == 9 ? kStateRtmp : type == 8 ? kStateHttp : kStateDash;
  return S_OK;
}

HRESULT CStreamingGraph::StartWorker() {
  m_stop = false;
  m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_hEvent) return E_FAIL;
  return m_worker.Start([this] { WorkerLoop(); }) ? S_OK : E_FAIL;
}

// Ends the worker (flag and event, then joined), stops the graph it may have
// run again meanwhile, clears the PSI callback and lets go of the
// transport-stream input's filters and pins. Safe when none of them exist.
void CStreamingGraph::StopWorker() {
  m_stop = true;
  if (m_hEvent) SetEvent(m_hEvent);
  if (m_worker.Joinable()) {
    m_worker.Stop();
    Stop();
  }
  if (m_pPsi) {
    const VELK_PSI_CALLBACK_INFO none = {nullptr, nullptr};
    m_pPsi->SetCallback(&none);
  }
  if (m_hEvent) {
    CloseHandle(m_hEvent);
    m_hEvent = nullptr;
  }
  m_pVideoPin = nullptr;
  m_pAudioPin = nullptr;
  m_pPsiPin = nullptr;
  m_pPsi = nullptr;
  m_pPsiParser = nullptr;
  m_pDemux = nullptr;
}

void CStreamingGraph::WorkerLoop() {
  while (!m_stop) {
    WaitForSingleObject(m_hEvent, INFINITE);
    if (m_stop) break;
    HRESULT hr = S_OK;
    if (!m_pAudioPin && !m_pVideoPin) hr = ConnectDemuxOutputs();
    if (SUCCEEDED(hr)) hr = MapPids();
    // Not reported: the graph stays as it is until the stream is stopped.
    if (FAILED(hr)) break;
  }
}

// First tables: the graph is stopped, the elementary-stream pins are made
// and connected to the sink side, and the graph runs again.
HRESULT CStreamingGraph::ConnectDemuxOutputs() {
  const DWORD type = m_config.type;
  IBaseFilter* sinkSide = type == 7 ? m_pRtspSink.p : type == 12 ? m_pDashSink.p : m_pFlvMux.p;
  const int audioInput = type == 12 ? 0 : 1;
  const int videoInput = type == 12 ? 1 : 0;
  if (!sinkSide) return E_POINTER;

  HRESULT hr = Stop();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CreateAudioPin(m_pDemux, &m_pAudioPin))) return hr;
  IPin* in = GetInputPin(sinkSide, audioInput);
  if (!in) return E_FAIL;
  if (FAILED(hr = m_pGraphBuilder->Connect(m_pAudioPin, in))) return hr;
  if (FAILED(hr = CreateVideoPin(m_pDemux, &m_pVideoPin))) return hr;
  // The DASH sink's second input appears once its first is connected.
  in = GetInputPin(sinkSide, videoInput);
  if (!in) return E_FAIL;
  if (FAILED(hr = m_pGraphBuilder->Connect(m_pVideoPin, in))) return hr;
  if (type == 9 && FAILED(hr = ConnectFilters(m_pFlvMux, m_pRtmpSink))) return hr;
  if (type == 8 && FAILED(hr = ConnectFilters(m_pFlvMux, m_pHttpSink))) return hr;
  if (m_stop) return S_FALSE;  // the stream is being stopped: not run again
  return Run();
}

// On every wake-up: the first H.264 and the first AAC stream (on the
// configured PIDs, when set) go to the video and audio pins.
HRESULT CStreamingGraph::MapPids() {
  HRESULT hr = S_OK;
  if (m_pVideoPin && FAILED(hr = UnmapAllPids(m_pVideoPin))) return hr;
  if (m_pAudioPin && FAILED(hr = UnmapAllPids(m_pAudioPin))) return hr;

  DWORD programs = 0;
  if (FAILED(hr = m_pPsi->GetProgramCount(&programs))) return hr;
  bool audioMapped = false, videoMapped = false;
  for (DWORD p = 0; p < programs; ++p) {
    WORD program = 0;
    if (FAILED(hr = m_pPsi->GetProgramNumber(p, &program))) return hr;
    DWORD streams = 0;
    if (FAILED(hr = m_pPsi->GetStreamCount(program, &streams))) return hr;
    for (DWORD s = 0; s < streams && !(audioMapped && videoMapped); ++s) {
      BYTE streamType = 0;
      WORD pid = 0;
      if (FAILED(hr = m_pPsi->GetStreamType(program, s, &streamType))) return hr;
      if (FAILED(hr = m_pPsi->GetStreamPid(program, s, &pid))) return hr;
      if (streamType == kStreamTypeAacAdts && !audioMapped && (m_config.audioPid == 0 || m_config.audioPid == pid)) {
        if (FAILED(hr = RemapPid(m_pAudioPin, pid, MEDIA_ELEMENTARY_STREAM))) return hr;
        audioMapped = true;
      } else if (streamType == kStreamTypeH264 && !videoMapped &&
                 (m_config.videoPid == 0 || m_config.videoPid == pid)) {
        if (FAILED(hr = RemapPid(m_pVideoPin, pid, MEDIA_ELEMENTARY_STREAM))) return hr;
        videoMapped = true;
      }
    }
  }
  return S_OK;
}

void CALLBACK CStreamingGraph::OnPsiTables(LPVOID context) {
  auto* self = static_cast<CStreamingGraph*>(context);
  if (self && self->m_hEvent) SetEvent(self->m_hEvent);
}

}  // namespace VelkStreamingAPI
