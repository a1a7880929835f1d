// The streaming object: construction, start (push source, then the raw or
// transport-stream input graph, then run), the dump branches and the stop
// that takes every filter out again.
#include "streaming_graph.h"

#include <uuids.h>

#include <vector>

#include "setting_tables.h"
#include "stream_steps.h"
#include "velk_encoder_config.h"
#include "velk_filewriter.h"
#include "velk_mpeg2demux.h"
#include "velk_rtmpsink.h"
#include "velk_stream_status.h"
#include "velk_ts_mux.h"
#include "VelkRtspSink.h"
#include "vlqnetsink.h"
#include "vlqnetstrmsrc.h"
#include "vlqndisink.h"
#include "vlqwmvstrm.h"

namespace VelkStreamingAPI {

// ---------------------------------------------------------------------------
// Shared steps

HRESULT CreateFilterInterface(REFCLSID clsid, REFIID iid, void** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

// Emptying the holder first releases any earlier filter and lets ATL's address-of operator write
// into a null pointer. Success is tested with FAILED, not against S_OK, because AddFilter answers
// a success code when it has to alter a duplicate name, as with the two tees of the elementary
// dump.
HRESULT AddNewFilter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, CComPtr<IBaseFilter>& holder) {
  if (!graph) return E_POINTER;
  holder = nullptr;
  HRESULT hr = CreateFilterInterface(clsid, IID_IBaseFilter, (void**)&holder);
  if (FAILED(hr)) return hr;
  return graph->AddFilter(holder, name);
}

std::string NarrowText(const std::u16string& text) {
  if (text.empty()) return std::string();
  // The first call only measures. The length is passed explicitly, so n leaves out the terminator:
  // three ASCII characters give n = 3 and a three-character string. Characters the ANSI code page
  // lacks come out as its default character.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// The first bit rate and the first quality the Windows Media sink lists for
// the default audio format; both stay 0 without the sink or with empty lists.
DWORD FirstWmaValue(IVelkWmvStreaming* wmv, const VLQ_AUDIO_SAMPLE_INFO& audio, DWORD kind) {
  VLQ_WMV_AUDIO_FORMAT format = {audio.dwSamplingRate, audio.dwChannels, audio.dwBitsPerSample};
  DWORD count = 0;
  // Asked twice: with a null buffer for the number of entries, then with a buffer of that size.
  // Failure and an empty list both give 0, so the caller cannot tell them apart.
  if (FAILED(wmv->EnumAudioBitrateOrQuality(&format, kind, nullptr, &count)) || count == 0) return 0;
  std::vector<DWORD> values(count);
  if (FAILED(wmv->EnumAudioBitrateOrQuality(&format, kind, values.data(), &count)) || count == 0) return 0;
  return values[0];
}

ConfigEnvironment ObjectEnvironment() {
  ConfigEnvironment env = DiscoverEnvironment();
  CComPtr<IVelkWmvStreaming> wmv;
  // This sink is created only to be asked for its lists. It joins no graph and is released on
  // return. When it cannot be created, construction goes on with both values at 0.
  if (SUCCEEDED(CreateFilterInterface(CLSID_VelkWmvStreamingFilter, IID_IVelkWmvStreaming, (void**)&wmv))) {
    const VLQ_AUDIO_SAMPLE_INFO audio = {48000, 2, 16};
    env.wmaFirstBitrate = static_cast<int32_t>(FirstWmaValue(wmv, audio, 1));
    env.wmaFirstQuality = static_cast<int32_t>(FirstWmaValue(wmv, audio, 2));
  }
  return env;
}

// The push source numbers its kinds the other way round (1 audio, 2
// video): an input mask of video alone handed over as it stands would make
// it drop every frame.
int32_t PushSourceType(DWORD input) {
  // Built bit by bit, so kinds combine: video alone gives 2, audio alone 1, and both give 3, the
  // one raw mask that reads the same in either numbering.
  int32_t mask = 0;
  if (input & VLQ_NS_INPUTTYPE_RAWVIDEO) mask |= VLQ_PUSH_TYPE_VIDEO;
  if (input & VLQ_NS_INPUTTYPE_RAWAUDIO) mask |= VLQ_PUSH_TYPE_AUDIO;
  if (input & VLQ_NS_INPUTTYPE_TS) mask |= VLQ_PUSH_TYPE_TS;
  return mask;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CStreamingGraph::CStreamingGraph() : m_config(ObjectEnvironment(), ProbeCapabilities()) {
  // A constructor has no result to return, so a failure is kept in m_hasGraph and shows up as
  // E_FAIL from StartStreaming.
  m_hasGraph = SUCCEEDED(CreateGraph());
  if (!m_hasGraph) ReleaseGraph();
}

CStreamingGraph::~CStreamingGraph() {
  m_stop = true;
  // Filters go before the graph, because ReleaseFilters needs the graph to stop it and to
  // enumerate what it holds.
  StopStreaming();
  ReleaseGraph();
}

// ---------------------------------------------------------------------------
// Start and stop

HRESULT CStreamingGraph::StartStreaming() {
  CAutoLock lock(&m_objectLock);
  // Starting an object that is already streaming is a restart: the old filters are taken out first
  // and a new chain is built from the current configuration.
  if (m_state.load() != kStateIdle || m_pPushSource) ReleaseFilters();
  if (!m_hasGraph) return E_FAIL;

  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkNetStreamingSource, u"Velkora DudIdodavozu Source Filter",
                            m_pPushSource);
  CComPtr<IVelkPushSrc> pushSrc;
  // From here each step runs only if the ones before it succeeded, so the first failing HRESULT
  // falls through to the single cleanup at the end.
  if (SUCCEEDED(hr)) hr = m_pPushSource->QueryInterface(IID_IVelkPushSrc, (void**)&pushSrc);
  if (SUCCEEDED(hr)) {
    // The data locks cover just the publishing of the pointer. They are taken video first, then
    // audio, as in ReleaseFilters; another order in one place could deadlock.
    CAutoLock video(&m_videoLock);
    CAutoLock audio(&m_audioLock);
    m_pPushSrc = pushSrc;
  }
  const DWORD input = m_config.input;
  if (SUCCEEDED(hr)) hr = pushSrc->SetSourceType(PushSourceType(input));
  if (SUCCEEDED(hr) && (input & VLQ_NS_INPUTTYPE_RAWVIDEO)) hr = pushSrc->SetVideoSampleInfo(&m_config.video);
  if (SUCCEEDED(hr) && (input & VLQ_NS_INPUTTYPE_RAWAUDIO)) hr = pushSrc->SetAudioSampleInfo(&m_config.audio);

  if (SUCCEEDED(hr)) {
    if (input == VLQ_NS_INPUTTYPE_TS) {
      hr = BuildTsInputGraph();
      // A type nothing is built for would leave an idle object behind.
      if (SUCCEEDED(hr) && m_state.load() == kStateIdle) hr = E_NOTIMPL;
    } else {
      hr = BuildRawInputGraph();
    }
  }
  // The builders set the state before the graph runs. If Run fails, ReleaseFilters puts it back to
  // idle.
  if (SUCCEEDED(hr)) hr = Run();
  // A failed build can leave some filters added and connected. Taking all of them out lets a later
  // start begin with an empty graph.
  if (FAILED(hr)) {
    ReleaseFilters();
    return hr;
  }
  return S_OK;
}

HRESULT CStreamingGraph::StopStreaming() {
  CAutoLock lock(&m_objectLock);
  // Harmless on an idle object: the enumeration finds no filter and the references are already
  // null, so stopping twice also gives S_OK.
  ReleaseFilters();
  return S_OK;
}

// The stop itself, under the object lock: the graph stops, the worker is
// joined before any filter goes, every filter leaves the graph and every
// reference is let go; the push source's interface under both data locks.
void CStreamingGraph::ReleaseFilters() {
  if (MediaControl()) Stop();
  StopWorker();

  if (IGraphBuilder* graph = GraphBuilder()) {
    // Removing a filter puts an enumerator out of sync, so each round makes a new one and takes
    // its first entry: three filters take three rounds, and a fourth finds none. Going through the
    // graph also reaches tees and the dump multiplexer, which no member holds. A failed removal
    // must end the loop, or the same filter would come up for ever.
    for (;;) {
      CComPtr<IEnumFilters> filters;
      if (FAILED(graph->EnumFilters(&filters)) || !filters) break;
      CComPtr<IBaseFilter> first;
      if (filters->Next(1, &first, nullptr) != S_OK || !first) break;
      if (FAILED(graph->RemoveFilter(first))) break;
    }
  }

  m_pPushSource = nullptr;
  CComPtr<IVelkPushSrc> pushSrc;
  CComPtr<IVelkStreamStatus> status;
  {
    CAutoLock video(&m_videoLock);
    CAutoLock audio(&m_audioLock);
    // Detach and Attach move the references without changing their counts. The members become null
    // under the locks, while the releases below run outside them, so a filter's teardown never
    // holds up a thread waiting for a data lock.
    pushSrc.Attach(m_pPushSrc.Detach());
    status.Attach(m_pStatus.Detach());
  }
  pushSrc = nullptr;
  status = nullptr;

  m_pPause = nullptr;
  m_pH264Config = nullptr;
  m_pH264Encoder = nullptr;
  m_pMpeg2Encoder = nullptr;
  m_pH265Encoder = nullptr;
  m_pAacEncoder = nullptr;
  m_pMpaEncoder = nullptr;
  m_pTsMux = nullptr;
  m_pFlvMux = nullptr;
  m_pNetSinkCfg = nullptr;
  m_pNetSink = nullptr;
  m_pHttpSink = nullptr;
  m_pRtspSinkCfg = nullptr;
  m_pRtspSink = nullptr;
  m_pRtmpSink = nullptr;
  m_pWmvStreaming = nullptr;
  m_pWmvSink = nullptr;
  m_pNdiNetworkSink = nullptr;
  m_pNdiSink = nullptr;
  m_pDashSink = nullptr;
  m_pFileWriter = nullptr;
  // Set last and unconditionally, even when the removal loop broke off early.
  m_state = kStateIdle;
}

// ---------------------------------------------------------------------------
// Raw input

HRESULT CStreamingGraph::BuildRawInputGraph() {
  // The two pins mark how far each chain has been built. A pin stays null when its input kind is
  // absent, and the later steps skip it. The state is set only once every connection of the chosen
  // type has succeeded.
  const DWORD input = m_config.input;
  const DWORD encoder = m_config.encoder;
  HRESULT hr = S_OK;
  CComPtr<IPin> video;
  CComPtr<IPin> audio;

  if (input & VLQ_NS_INPUTTYPE_RAWVIDEO) {
    if (FAILED(hr = SetupPauseFilter(video))) return hr;
    // One video encoder at most: the first matching bit wins. With none of the three set, the pin
    // from the pause filter goes on unencoded.
    if (encoder & VLQ_NS_ENCODER_H264)
      hr = SetupH264Encoder(video);
    else if (encoder & VLQ_NS_ENCODER_MPEG2)
      hr = SetupMpeg2Encoder(video);
    else if (encoder & VLQ_NS_ENCODER_H265)
      hr = SetupH265Encoder(video);
    if (FAILED(hr)) return hr;
  }
  if (input & VLQ_NS_INPUTTYPE_RAWAUDIO) {
    // Audio is output 1 of the push source even when there is no video input.
    if (FAILED(hr = GetPin(m_pPushSource, PINDIR_OUTPUT, 1, &audio))) return hr;
    if (encoder & VLQ_NS_ENCODER_AAC)
      hr = SetupAacEncoder(audio);
    else if (encoder & VLQ_NS_ENCODER_MPEGAUDIO)
      hr = SetupMpegAudioEncoder(audio);
    if (FAILED(hr)) return hr;
  }

  // Each present pin to the filter's first free input, in the order video, audio.
  auto feed = [&](IBaseFilter* filter) -> HRESULT {
    HRESULT r = S_OK;
    // Video goes first because the filter's free inputs are handed out in order. Audio alone
    // therefore takes the first free input here, whereas toInput sends it to input 1 with or
    // without video.
    if (video && FAILED(r = ConnectPinToFilter(video, filter))) return r;
    if (audio && FAILED(r = ConnectPinToFilter(audio, filter))) return r;
    return S_OK;
  };
  // A pin to the filter's input pin `index`.
  auto toInput = [&](IPin* pin, IBaseFilter* filter, int index) -> HRESULT {
    CComPtr<IPin> in;
    HRESULT r = GetPin(filter, PINDIR_INPUT, index, &in);
    if (FAILED(r)) return r;
    return ConnectPins(pin, in);
  };
  // The multiplexer's output, through the dump branch when it is on, to the sink.
  auto muxToSink = [&](IBaseFilter* mux, bool dump, const WCHAR* path, IBaseFilter* sink) -> HRESULT {
    CComPtr<IPin> out;
    HRESULT r = GetPin(mux, PINDIR_OUTPUT, 0, &out);
    if (FAILED(r)) return r;
    // The dump may replace `out` with a tee output, so the sink has to be connected afterwards. It
    // reports no result: trouble with the dump alone is not turned into an error here.
    if (dump) InsertStreamDump(out, path);
    return ConnectPinToFilter(out, sink);
  };

  switch (const DWORD type = m_config.type) {
    case 0: case 1: case 2: case 3: case 4:
    case 5: case 6: {
      // Types 0 to 4 end in the network sink, 5 and 6 in the HTTP sink. Type 5, for example, makes
      // network false, so the HTTP group's dump settings are used and the state becomes
      // kStateHttp.
      const bool network = type <= 4;
      if (FAILED(hr = CreateTsMux())) return hr;
      if (FAILED(hr = feed(m_pTsMux))) return hr;
      if (FAILED(hr = network ? CreateNetworkSink() : CreateHttpSink())) return hr;
      if (network)
        hr = muxToSink(m_pTsMux, m_config.net.dump != 0, m_config.net.dumpPath.text, m_pNetSink);
      else
        hr = muxToSink(m_pTsMux, m_config.http.dump != 0, m_config.http.dumpPath.text, m_pHttpSink);
      if (FAILED(hr)) return hr;
      m_state = network ? kStateNetwork : kStateHttp;
      return S_OK;
    }
    case 7:
      // The RTSP sink takes video and audio separately, so there is no multiplexed output to tee,
      // and the dump brings a multiplexer of its own. It must come before the sink is connected,
      // because it replaces both pins.
      if (m_config.rtsp.dump) InsertElementaryDump(video, audio, m_config.rtsp.dumpPath.text);
      if (FAILED(hr = CreateRtspSink())) return hr;
      if (video && FAILED(hr = toInput(video, m_pRtspSink, 0))) return hr;
      if (audio && FAILED(hr = toInput(audio, m_pRtspSink, 1))) return hr;
      m_state = kStateRtsp;
      return S_OK;
    case 8:
    case 9: {
      // Both types share the FLV multiplexer and differ in the sink behind it: type 8 goes out
      // over HTTP, type 9 over RTMP.
      const bool http = type == 8;
      if (FAILED(hr = CreateFlvMux())) return hr;
      if (video && FAILED(hr = toInput(video, m_pFlvMux, 0))) return hr;
      if (audio && FAILED(hr = toInput(audio, m_pFlvMux, 1))) return hr;
      if (FAILED(hr = http ? CreateHttpSink() : CreateRtmpSink())) return hr;
      if (http)
        hr = muxToSink(m_pFlvMux, m_config.http.dump != 0, m_config.http.dumpPath.text, m_pHttpSink);
      else
        hr = muxToSink(m_pFlvMux, m_config.rtmp.dump != 0, m_config.rtmp.dumpPath.text, m_pRtmpSink);
      if (FAILED(hr)) return hr;
      m_state = http ? kStateHttp : kStateRtmp;
      return S_OK;
    }
    case 10:
      if (FAILED(hr = CreateWmvSink())) return hr;
      if (video && FAILED(hr = toInput(video, m_pWmvSink, 0))) return hr;
      if (audio && FAILED(hr = toInput(audio, m_pWmvSink, 1))) return hr;
      m_state = kStateWmv;
      return S_OK;
    case 11:
      if (FAILED(hr = CreateNdiSink())) return hr;
      if (video && FAILED(hr = toInput(video, m_pNdiSink, 0))) return hr;
      if (audio && FAILED(hr = toInput(audio, m_pNdiSink, 1))) return hr;
      m_state = kStateNdi;
      return S_OK;
    case 12:
      // As with RTSP, the dump has to branch off before the pins are used up by the sink.
      if (m_config.dash.dump) InsertElementaryDump(video, audio, m_config.dash.dumpPath.text);
      if (FAILED(hr = CreateDashSink())) return hr;
      if (FAILED(hr = feed(m_pDashSink))) return hr;
      m_state = kStateDash;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// ---------------------------------------------------------------------------
// Dump branches

namespace {

// A file writer for `path`, added to the graph; null when any step fails.
CComPtr<IBaseFilter> NewDumpWriter(IGraphBuilder* graph, const WCHAR* path) {
  CComPtr<IBaseFilter> writer;
  if (FAILED(AddNewFilter(graph, CLSID_VelkFileWriter, u"Velkora FileWrite Filter", writer))) return nullptr;
  CComPtr<IVelkFileWriterControl> config;
  if (FAILED(writer->QueryInterface(IID_IVelkFileWriterConfig, (void**)&config)) ||
      FAILED(config->SetMode(3, 0)) || FAILED(config->SetFileName(path, nullptr))) {
    // A writer that could not be set up is taken out again, so it does not stay in the graph
    // unconnected.
    graph->RemoveFilter(writer);
    return nullptr;
  }
  return writer;
}

}  // namespace

void CStreamingGraph::InsertStreamDump(CComPtr<IPin>& pin, const WCHAR* path) {
  IGraphBuilder* graph = GraphBuilder();
  CComPtr<IBaseFilter> tee;
  if (!pin || FAILED(AddNewFilter(graph, CLSID_InfTee, u"Velkora Infinite Filter", tee))) return;
  // If the tee will not connect, it is removed and `pin` is left as it was, so the stream goes on
  // without a dump.
  if (FAILED(ConnectPinToFilter(pin, tee))) {
    graph->RemoveFilter(tee);
    return;
  }
  // From here on the stream goes through the tee whatever the writer does.
  CComPtr<IPin> first;
  if (FAILED(GetPin(tee, PINDIR_OUTPUT, 0, &first))) return;
  CComPtr<IBaseFilter> writer = NewDumpWriter(graph, path);
  if (writer) {
    if (SUCCEEDED(ConnectPinToFilter(first, writer))) {
      m_pFileWriter = writer;
      CComPtr<IPin> second;
      // The writer must be connected before this request, since an infinite tee offers a further
      // output only once its existing ones are in use. Output 0 then feeds the file, and output 1
      // becomes the caller's pin.
      if (SUCCEEDED(GetPin(tee, PINDIR_OUTPUT, 1, &second))) {
        pin = second;
        return;
      }
    } else {
      graph->RemoveFilter(writer);
    }
  }
  // Without a writer, or with one that refused the connection, the tee's free first output carries
  // the stream on and only the file is lost.
  pin = first;
}

void CStreamingGraph::InsertElementaryDump(CComPtr<IPin>& videoPin, CComPtr<IPin>& audioPin, const WCHAR* path) {
  IGraphBuilder* graph = GraphBuilder();
  // One tee behind each pin; the pin becomes the tee's first output.
  auto teeAfter = [&](CComPtr<IPin>& pin) -> CComPtr<IBaseFilter> {
    CComPtr<IBaseFilter> tee;
    if (!pin || FAILED(AddNewFilter(graph, CLSID_InfTee, u"Velkora Infinite Filter", tee))) return nullptr;
    CComPtr<IPin> first;
    // Removing the tee also breaks its connection, so the caller's pin is free again and still the
    // one to continue from. The null result leaves this stream out of the dump.
    if (FAILED(ConnectPinToFilter(pin, tee)) || FAILED(GetPin(tee, PINDIR_OUTPUT, 0, &first))) {
      graph->RemoveFilter(tee);
      return nullptr;
    }
    pin = first;
    return tee;
  };
  CComPtr<IBaseFilter> videoTee = teeAfter(videoPin);
  CComPtr<IBaseFilter> audioTee = teeAfter(audioPin);

  CComPtr<IBaseFilter> mux;
  if (SUCCEEDED(AddNewFilter(graph, CLSID_VelkTSMux, u"Velkora TS Multiplexer Filter", mux))) {
    bool ok = true;
    if (videoTee) {
      CComPtr<IPin> in;
      // videoPin is by now the tee's first output. If this connection fails, `ok` skips the audio
      // input and the writer as well, so no file is begun.
      ok = SUCCEEDED(GetPin(mux, PINDIR_INPUT, 0, &in)) && SUCCEEDED(ConnectPins(videoPin, in));
    }
    if (ok && audioTee) {
      CComPtr<IPin> in;
      ok = SUCCEEDED(GetPin(mux, PINDIR_INPUT, 1, &in)) && SUCCEEDED(ConnectPins(audioPin, in));
    }
    CComPtr<IPin> out;
    if (ok && SUCCEEDED(GetPin(mux, PINDIR_OUTPUT, 0, &out))) {
      CComPtr<IBaseFilter> writer = NewDumpWriter(graph, path);
      if (writer && SUCCEEDED(ConnectPinToFilter(out, writer)))
        m_pFileWriter = writer;
      else if (writer)
        graph->RemoveFilter(writer);
    }
  }

  // The chains go on from each tee's second output.
  auto second = [&](IBaseFilter* tee, CComPtr<IPin>& pin) {
    CComPtr<IPin> next;
    // This must follow the multiplexer connections, or it would hand out the output the
    // multiplexer needs. Asking for an unconnected pin instead of index 1 also covers a failed
    // dump, where the first output is still free and simply carries the stream.
    if (tee && SUCCEEDED(GetUnconnectedPin(tee, PINDIR_OUTPUT, &next))) pin = next;
  };
  second(videoTee, videoPin);
  second(audioTee, audioPin);
}

}  // namespace VelkStreamingAPI
