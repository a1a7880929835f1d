// Multiplexer and sink set-up: each filter is created, added and handed its
// part of the configuration before anything is connected to it.
#include <string>

#include "setting_tables.h"
#include "stream_steps.h"
#include "streaming_graph.h"
#include "velk_dash_sink.h"
#include "velk_flv_mux.h"
#include "velk_hls_ts_muxer.h"
#include "velk_http_sink.h"
#include "velk_rtmpsink.h"
#include "velk_stream_status.h"
#include "VelkRtspSink.h"
#include "vlqndisink.h"
#include "vlqnetsink.h"
#include "vlqwmvstrm.h"

namespace VelkStreamingAPI {

namespace {

std::string Narrow(const WCHAR* text) { return NarrowText(std::u16string(text)); }

// Transport mode and plain-TS switch of the network sink by streaming type.
int TransportMode(DWORD type) { return type == 0 ? VLQ_NETSINK_TCP_SERVER : type == 1 || type == 3 ? 1 : 2; }
// Types 0 to 2 carry the transport stream as it is; the RTP types 3 and 4 get FALSE.
BOOL PlainTs(DWORD type) { return type <= 2 ? TRUE : FALSE; }

// Type 5 has no test of its own and falls through to the HTTP TS value, as would any type other
// than 6 and 8.
int HttpStreamType(DWORD type) {
  return type == 6 ? VLQ_HTTP_SINK_HLS : type == 8 ? VLQ_HTTP_SINK_HTTP_FLV : VLQ_HTTP_SINK_HTTP_TS;
}

}  // namespace

// Adds the transport stream multiplexer to the graph and sets it up for pin output. On failure
// m_pTsMux may already be filled, so the caller has to deal with a half-built graph.
HRESULT CStreamingGraph::CreateTsMux() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_HlsTsMuxer, u"Stravona Pro TS Mux", m_pTsMux);
  if (FAILED(hr)) return hr;
  CComPtr<IHlsTsMuxer> muxer;
  hr = m_pTsMux->QueryInterface(IID_IHlsTsMuxer, (void**)&muxer);
  if (FAILED(hr)) return hr;
  // No HLS files: only the TS output pin is fed.
  hr = muxer->SetFileOutput(2);
  if (FAILED(hr)) return hr;
  CComPtr<IHlsTsMuxer3> muxer3;
  // A muxer without this newer interface is accepted as it is; one that has it but refuses the
  // mode fails the build.
  if (SUCCEEDED(m_pTsMux->QueryInterface(IID_IHlsTsMuxer3, (void**)&muxer3))) {
    hr = muxer3->SetTranscodingMode(VARIANT_FALSE);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Adds the FLV multiplexer and sets its stream parameter to 0; the result of that last call is the
// result of the method.
HRESULT CStreamingGraph::CreateFlvMux() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkFlvMux, u"FLV Mux", m_pFlvMux);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkFlvMux> mux;
  hr = m_pFlvMux->QueryInterface(IID_IVelkFlvMux, (void**)&mux);
  if (FAILED(hr)) return hr;
  LONG streams = 0;
  return mux->SetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &streams);
}

// Builds the sink for types 0 to 4. The status interface goes into m_pStatus, which GetStatus
// reads for these types, and is fetched first, so a sink without it fails before it is configured.
HRESULT CStreamingGraph::CreateNetworkSink() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_NetworkSinkFilter, u"Velkora TCPUDPRTP Sink Filter", m_pNetSink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pNetSink->QueryInterface(IID_IVelkStreamStatus, (void**)&m_pStatus))) return hr;
  CComPtr<ITsUdpMulticastStreaming4> cfg;
  if (FAILED(hr = m_pNetSink->QueryInterface(IID_ITsUdpMulticastStreaming4, (void**)&cfg))) return hr;
  m_pNetSinkCfg = cfg.p;
  const NetGroup& net = m_config.net;
  const DWORD type = m_config.type;
  CComBSTR local(net.localAddress.text);
  if (FAILED(hr = m_pNetSinkCfg->SetLocalInterface(local))) return hr;
  // Type 1 (UDP) and type 3 (RTP) both give mode 1 and their multicast forms mode 2; PlainTs below
  // is what tells UDP from RTP.
  if (FAILED(hr = m_pNetSinkCfg->SetTransportMode(TransportMode(type)))) return hr;
  // Interface and transport mode are handed over before this call, which takes the destination,
  // port and TTL.
  hr = m_pNetSinkCfg->StartStreaming(net.destAddress.text, static_cast<UINT>(net.port), net.ttl);
  if (FAILED(hr)) return hr;
  // The result of this call is not looked at; hr still holds the success of StartStreaming.
  m_pNetSinkCfg->SetRawTsMode(PlainTs(type));
  return hr;
}

// One sink filter serves types 5, 6 and 8; the stream type set first tells it which of them to
// serve. m_pStatus is filled for HLS too, although GetStatus turns that type away before using it.
HRESULT CStreamingGraph::CreateHttpSink() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkHttpSink, u"HTTP Streaming Filter", m_pHttpSink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pHttpSink->QueryInterface(IID_IVelkStreamStatus, (void**)&m_pStatus))) return hr;
  CComPtr<IVelkHttpSinkCfg> cfg;
  if (FAILED(hr = m_pHttpSink->QueryInterface(IID_IVelkHttpSinkCfg, (void**)&cfg))) return hr;
  const HttpGroup& http = m_config.http;
  if (FAILED(hr = cfg->SetStreamType(HttpStreamType(m_config.type)))) return hr;
  // Segment count, duration and folder mean something for HLS only, so the other two types leave
  // the sink's own values alone.
  if (m_config.type == 6) {
    if (FAILED(hr = cfg->SetSegmentFileNumber(http.segments))) return hr;
    if (FAILED(hr = cfg->SetSegmentDuration(http.segmentMs))) return hr;
    cfg->SetOutputFolder(http.hlsFolder.text);  // a refused folder leaves the sink's own
  }
  // The cast keeps the 16 bits of the port but not its sign: 50000 is handed over as -15536.
  if (FAILED(hr = cfg->SetPort(static_cast<short>(http.port)))) return hr;
  return cfg->SetUri(http.uri.text);
}

// Builds the sink for type 7 and keeps both its status and its configuration interface in members,
// the first for GetStatus.
HRESULT CStreamingGraph::CreateRtspSink() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkRtspSink, u"Velkora RTSP Sink Filter", m_pRtspSink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pRtspSink->QueryInterface(IID_IVelkStreamStatus, (void**)&m_pStatus))) return hr;
  if (FAILED(hr = m_pRtspSink->QueryInterface(IID_IVelkRtspSinkCfg, (void**)&m_pRtspSinkCfg))) return hr;
  const RtspGroup& rtsp = m_config.rtsp;
  IVelkRtspSinkCfg* cfg = m_pRtspSinkCfg;
  // Every address, as the HTTP server listens, unless one was given.
  if (FAILED(hr = cfg->SetServerAddress(rtsp.addressGiven ? Narrow(rtsp.address.text).c_str() : ""))) return hr;
  if (FAILED(hr = cfg->SetServerPort(rtsp.port))) return hr;
  // The temporary string lives until the call has returned, so the pointer is good for the length
  // of the call only.
  if (FAILED(hr = cfg->SetStreamName(Narrow(rtsp.stream.text).c_str()))) return hr;
  // The bit rates are told to the sink only for encoders that are configured; with transport
  // stream input the encoder bits are 0 and both calls are skipped.
  if ((m_config.encoder & VLQ_NS_ENCODER_H264) && FAILED(hr = cfg->SetVideoBitrate(m_config.h264.bitrate))) return hr;
  // The AAC setting is an index, not a rate, so it is converted to kbit/s first.
  if ((m_config.encoder & VLQ_NS_ENCODER_AAC) &&
      FAILED(hr = cfg->SetAudioBitrate(RtspAudioBitrate(m_config.aac.bitrateIndex))))
    return hr;
  return cfg->SetMaxClients(rtsp.maxClients);
}

// Builds the sink for type 9. Up to the sink type each failure ends the build; the publishing
// settings after it are handed over without looking at their results.
HRESULT CStreamingGraph::CreateRtmpSink() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkRtmpSink, u"Velkora RTMP Sink Filter", m_pRtmpSink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pRtmpSink->QueryInterface(IID_IVelkStreamStatus, (void**)&m_pStatus))) return hr;
  const RtmpGroup& rtmp = m_config.rtmp;
  // The server address, application and stream name together make up the publishing target, so an
  // empty one is refused before the sink gets any of them.
  if (rtmp.address.Empty() || rtmp.app.Empty() || rtmp.stream.Empty()) return E_INVALIDARG;

  CComPtr<IVelkRtmpSinkType> sinkType;
  if (FAILED(hr = m_pRtmpSink->QueryInterface(IID_IVelkRtmpSinkType, (void**)&sinkType))) return hr;
  // Kept in a variable of its own because it is what the method answers, whatever the optional
  // interfaces below say.
  const HRESULT result = sinkType->SetSinkType(VLQ_RTMPSINK_TYPE_RTMP);
  if (FAILED(result)) return result;

  CComPtr<IVelkRtmpPublish> publish;
  if (FAILED(m_pRtmpSink->QueryInterface(IID_IVelkRtmpPublish, (void**)&publish))) return result;
  const DWORD encoder = m_config.encoder;
  publish->SetChunkSize(static_cast<DWORD>(rtmp.fixed1024));
  // An exact comparison: raw video together with raw audio is 0x3 and takes the other branch.
  if (m_config.input == VLQ_NS_INPUTTYPE_RAWAUDIO) {
    publish->SetAudioOnly(TRUE);
  } else {
    publish->SetAudioOnly(FALSE);
    publish->SetVideoCodecId(98);
  }
  // Without the MPEG audio bit the id is 100. With it, layer 3 gives 103 and any other layer 14;
  // the MPEG audio bit wins if the AAC bit is set as well.
  publish->SetAudioCodecId(!(encoder & VLQ_NS_ENCODER_MPEGAUDIO) ? 100 : m_config.mpa.layer == 3 ? 103 : 14);
  // Named strings, not temporaries, so that the three pointers stay valid through SetServer.
  const std::string address = Narrow(rtmp.address.text);
  const std::string app = Narrow(rtmp.app.text);
  const std::string stream = Narrow(rtmp.stream.text);
  publish->SetServer(address.c_str(), static_cast<DWORD>(rtmp.port), app.c_str(), stream.c_str(), nullptr,
                     static_cast<DWORD>(rtmp.fixed0), nullptr);
  // The group's reset fills this with the machine's own address; an empty text leaves the choice
  // of interface to the sink.
  if (!rtmp.localAddress.Empty()) {
    CComPtr<IVelkRtmpNetwork> network;
    if (SUCCEEDED(m_pRtmpSink->QueryInterface(IID_IVelkRtmpNetwork, (void**)&network)))
      network->SetLocalInterface(rtmp.localAddress.text);
  }
  CComPtr<IVelkRtmpVideo> video;
  if (SUCCEEDED(m_pRtmpSink->QueryInterface(IID_IVelkRtmpVideo, (void**)&video)))
    video->SetFrameRate(m_config.video.dwFramerate);
  return result;
}

// Builds the sink for type 10, which takes audio, video and network settings in three calls.
// m_pWmvStreaming stays set for GetStatus and EnumWmvAudio.
HRESULT CStreamingGraph::CreateWmvSink() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkWmvStreamingFilter, u"Velkora WMV Streaming Filter", m_pWmvSink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pWmvSink->QueryInterface(IID_IVelkWmvStreaming, (void**)&m_pWmvStreaming))) return hr;
  const WmvProps& v = m_config.wmv;
  // Only the value that the rate-control mode uses is checked: the bit rate for mode 1, the
  // quality for the others. The casts make a negative value large, so it is refused too. The
  // result code is negative and therefore counts as FAILED for the caller.
  if (v.rcMode == 1 ? static_cast<uint32_t>(v.bitrate) > 24000 : static_cast<uint32_t>(v.quality) > 100)
    return static_cast<HRESULT>(VLQ_NS_EC_INVALID_PARAM);
  const WmaProps& a = m_config.wma;
  // One member carries either the bit rate or the quality, depending on the mode: mode 1 with
  // 96000 passes 96000, mode 1 with 0 passes 0xFFFFFFFF, and any other mode passes the quality.
  VLQ_WMV_AUDIO_SETTINGS audio = {1,
                                  0,
                                  m_config.audio.dwSamplingRate,
                                  m_config.audio.dwBitsPerSample,
                                  m_config.audio.dwChannels,
                                  // bit rate 0: the sink's first format for the input
                                  a.mode == 1 && a.bitrate == 0 ? 0xFFFFFFFFu
                                                                : static_cast<DWORD>(a.mode == 1 ? a.bitrate : a.quality),
                                  static_cast<DWORD>(a.mode)};
  if (FAILED(hr = m_pWmvStreaming->SetAudioEncoderSettings(&audio))) return hr;
  // The stored bit rate is in kbit/s and the sink's in bit/s: 2000 becomes 2000000.
  VLQ_WMV_VIDEO_SETTINGS video = {1,
                                  0,
                                  0,
                                  m_config.video.dwWidth,
                                  m_config.video.dwHeight,
                                  static_cast<DWORD>(v.bitrate) * 1000,
                                  0.0f,
                                  static_cast<DWORD>(v.item6),
                                  static_cast<DWORD>(v.item7),
                                  static_cast<DWORD>(v.keyFrame),
                                  3000,
                                  static_cast<DWORD>(v.quality),
                                  static_cast<DWORD>(v.rcMode),
                                  95,
                                  0xFFFFFFFFu};
  if (FAILED(hr = m_pWmvStreaming->SetVideoEncoderSettings(&video))) return hr;
  const WmvNetGroup& n = m_config.wmvNet;
  VLQ_WMV_NETWORK_SETTINGS network = {1, static_cast<DWORD>(n.port), static_cast<DWORD>(n.maxClients),
                                      static_cast<DWORD>(n.item3), static_cast<DWORD>(n.item4)};
  return m_pWmvStreaming->SetNetworkSettings(&network);
}

// Differs from the other sinks in its order: the filter is created and configured first and joins
// the graph last, so a refused name or group list leaves the graph without it.
HRESULT CStreamingGraph::CreateNdiSink() {
  HRESULT hr = CreateFilterInterface(CLSID_VelkNdiStreamingFilter, IID_IBaseFilter, (void**)&m_pNdiSink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pNdiSink->QueryInterface(IID_IVelkNDINetworkSink, (void**)&m_pNdiNetworkSink))) return hr;
  const NdiGroup& ndi = m_config.ndi;
  std::string name, groups;
  // The NDI texts have no length limit, so running out of memory during the conversion is turned
  // into a result code here and not left to pass through the caller.
  try {
    name = NarrowText(ndi.name);
    groups = NarrowText(ndi.groups);
  } catch (const std::bad_alloc&) {
    return static_cast<HRESULT>(VLQ_NS_EC_OUTOFMEMORY);
  }
  if (FAILED(hr = m_pNdiNetworkSink->SetSourceName(name.c_str()))) return hr;
  // Null means that no groups were set, which is kept apart from a group text that is set but
  // empty.
  if (FAILED(hr = m_pNdiNetworkSink->SetGroups(ndi.hasGroups ? groups.c_str() : nullptr))) return hr;
  return GraphBuilder()->AddFilter(m_pNdiSink, u"Velkora NDI Streaming Filter");
}

// Builds the sink for type 12. It has no status interface in m_pStatus, which fits GetStatus
// refusing this type.
HRESULT CStreamingGraph::CreateDashSink() {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_DashUploaderFilter, u"MPEG-DASH Streaming Filter", m_pDashSink);
  if (FAILED(hr)) return hr;
  CComPtr<IMpegDashSetting2> cfg;
  if (FAILED(hr = m_pDashSink->QueryInterface(IID_IMpegDashSetting2, (void**)&cfg))) return hr;
  const DashGroup& dash = m_config.dash;
  std::string folder, stream, url, user, password;
  try {
    folder = Narrow(dash.folder.text);
    stream = Narrow(dash.stream.text);
    // The host text goes in as it stands, so it must not carry a scheme or a port. Port 8080 and
    // path "upload" end the address with ":8080/upload".
    url = "http://" + Narrow(dash.host.text) + ":" + std::to_string(dash.port) + "/" + Narrow(dash.path.text);
    user = Narrow(dash.user.text);
    password = Narrow(dash.password.text);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  if (FAILED(hr = cfg->SetOutputPath(folder.c_str()))) return hr;
  if (FAILED(hr = cfg->SetStreamName(stream.c_str()))) return hr;
  if (FAILED(hr = cfg->SetPushServer(url.c_str(), user.c_str(), password.c_str()))) return hr;
  if (FAILED(hr = cfg->SetPushMode(1))) return hr;
  if (FAILED(hr = cfg->SetSegmentLength(static_cast<unsigned>(dash.segmentMs)))) return hr;
  return cfg->SetPlaylistSegmentCount(static_cast<unsigned>(dash.segments));
}

}  // namespace VelkStreamingAPI
