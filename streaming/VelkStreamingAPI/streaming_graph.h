// The streaming object behind a handle: one filter graph built on start
// from the object's configuration (push source, pause filter, encoders,
// multiplexer, sink, dump branches; or the transport-stream input graph)
// and removed again on stop.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>

#include "streaming_config.h"
#include "velk_base_graph.h"
#include "velk_comptr.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"

struct IVelkPushSrc;
struct IVelkStreamStatus;
struct IVelkH264EncoderConfig;
struct ITsUdpMulticastStreaming;
struct IVelkRtspSinkCfg;
struct IVelkPsiParser;
struct IVelkWmvStreaming;
struct IVelkNDINetworkSink;

namespace VelkStreamingAPI {

// Streaming states (0 idle).
enum StreamState : DWORD {
  kStateIdle = 0,
  kStateRtsp = 1,
  kStateRtmp = 2,
  kStateNetwork = 3,
  kStateHttp = 4,
  kStateWmv = 5,
  kStateNdi = 6,
  kStateDash = 7,
};

class CStreamingGraph : public velk::CBaseGraph {
 public:
  // Construction never fails outright: without a filter graph every start
  // gives -5.
  CStreamingGraph();
  ~CStreamingGraph() override;

  StreamingConfig& Config() { return m_config; }
  const StreamingConfig& Config() const { return m_config; }
  bool Streaming() const { return m_state.load() != kStateIdle; }
  DWORD State() const { return m_state.load(); }

  // 0, or a failure (the export turns it into -5); the graph is then empty.
  HRESULT StartStreaming();
  // Always 0; keeps the configuration.
  HRESULT StopStreaming();

  LONG ProcessInput(const VLQ_NS_INPUT_SAMPLE* sample);
  LONG GetStatus(DWORD item, int64_t* value);
  LONG GetUrl(WCHAR* buffer, DWORD* length) const;
  LONG EnumWmvAudio(const VLQ_AUDIO_SAMPLE_INFO* format, DWORD kind, DWORD* values, DWORD* count);

 private:
  HRESULT BuildRawInputGraph();
  HRESULT BuildTsInputGraph();
  // The stop itself; the caller holds the object lock.
  void ReleaseFilters();

  // Encoder and sink set-up (each replaces the pin it is given).
  HRESULT SetupPauseFilter(CComPtr<IPin>& videoPin);
  HRESULT SetupH264Encoder(CComPtr<IPin>& videoPin);
  HRESULT SetupMpeg2Encoder(CComPtr<IPin>& videoPin);
  HRESULT SetupH265Encoder(CComPtr<IPin>& videoPin);
  HRESULT SetupAacEncoder(CComPtr<IPin>& audioPin);
  HRESULT SetupMpegAudioEncoder(CComPtr<IPin>& audioPin);

  // Multiplexer and sink set-up: each creates its filter, adds it to the
  // graph and configures it (and takes the sink's status interface where
  // the sink has one); nothing is connected.
  HRESULT CreateTsMux();
  HRESULT CreateFlvMux();
  HRESULT CreateNetworkSink();
  HRESULT CreateHttpSink();
  HRESULT CreateRtspSink();
  HRESULT CreateRtmpSink();
  HRESULT CreateWmvSink();
  HRESULT CreateNdiSink();
  HRESULT CreateDashSink();

  // Dump branches; never fail the start.
  void InsertStreamDump(CComPtr<IPin>& pin, const WCHAR* path);
  void InsertElementaryDump(CComPtr<IPin>& videoPin, CComPtr<IPin>& audioPin, const WCHAR* path);

  // Transport-stream input worker (types 7, 8, 9, 12).
  HRESULT StartWorker();
  void StopWorker();
  void WorkerLoop();
  HRESULT ConnectDemuxOutputs();
  HRESULT MapPids();
  static void CALLBACK OnPsiTables(LPVOID context);

  StreamingConfig m_config;
  std::atomic<DWORD> m_state{kStateIdle};
  bool m_hasGraph = false;

  CCritSec m_objectLock;
  CCritSec m_videoLock;
  CCritSec m_audioLock;

  // Worker trio.
  std::atomic<bool> m_stop{false};
  HANDLE m_hEvent = nullptr;
  CWorkerThread m_worker;

  // Filters and interfaces of the current graph.
  CComPtr<IBaseFilter> m_pPushSource;
  CComPtr<IVelkPushSrc> m_pPushSrc;
  CComPtr<IBaseFilter> m_pPause;
  CComPtr<IBaseFilter> m_pH264Encoder;
  CComPtr<IVelkH264EncoderConfig> m_pH264Config;
  CComPtr<IBaseFilter> m_pMpeg2Encoder;
  CComPtr<IBaseFilter> m_pH265Encoder;
  CComPtr<IBaseFilter> m_pAacEncoder;
  CComPtr<IBaseFilter> m_pMpaEncoder;
  CComPtr<IBaseFilter> m_pTsMux;
  CComPtr<IBaseFilter> m_pFlvMux;
  CComPtr<IBaseFilter> m_pNetSink;
  CComPtr<ITsUdpMulticastStreaming> m_pNetSinkCfg;
  CComPtr<IBaseFilter> m_pHttpSink;
  CComPtr<IBaseFilter> m_pRtspSink;
  CComPtr<IVelkRtspSinkCfg> m_pRtspSinkCfg;
  CComPtr<IBaseFilter> m_pRtmpSink;
  CComPtr<IBaseFilter> m_pWmvSink;
  CComPtr<IVelkWmvStreaming> m_pWmvStreaming;
  CComPtr<IBaseFilter> m_pNdiSink;
  CComPtr<IVelkNDINetworkSink> m_pNdiNetworkSink;
  CComPtr<IBaseFilter> m_pDashSink;
  CComPtr<IVelkStreamStatus> m_pStatus;
  CComPtr<IBaseFilter> m_pFileWriter;
  // Transport-stream input.
  CComPtr<IBaseFilter> m_pDemux;
  CComPtr<IPin> m_pPsiPin;
  CComPtr<IPin> m_pAudioPin;
  CComPtr<IPin> m_pVideoPin;
  CComPtr<IBaseFilter> m_pPsiParser;
  CComPtr<IVelkPsiParser> m_pPsi;
};

}  // namespace VelkStreamingAPI
