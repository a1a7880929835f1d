// The graph builds of the containers. Each begins with LoadSourceFilter and
// ends in its multiplexer or writer. The first failing step stops a build;
// StartRecord removes what it added.
#include <enclib23.h>
#include <velk_avi_mux.h>
#include <velk_filewriter.h>
#include <velk_mp4mux.h>
#include <velk_mpeg2_mux.h>
#include <velk_outside_encoders.h>
#include <velk_ts_mux.h>

#include "class_create.h"
#include "debug_trace.h"
#include "encoder_graph.h"
#include "encoder_table.h"
#include "graph_steps.h"

namespace VelkEncoderAPI {

// A null graph gives E_POINTER and is traced with addLine, like a refused AddFilter. When only the
// adding fails, the holder still keeps the created filter, so a filled holder does not prove that
// the filter is in the graph. Success codes other than S_OK, such as VFW_S_DUPLICATE_NAME, are
// passed on, so callers must test with FAILED.
HRESULT CreateAndAdd(IGraphBuilder* graph, REFCLSID clsid, CComPtr<IBaseFilter>& holder, LPCWSTR name,
                     const char* createLine, const char* addLine) {
  HRESULT hr = CreateComponent(clsid, IID_IBaseFilter, (void**)&holder);
  if (FAILED(hr)) {
    if (createLine) Trace().Raw("%s", createLine);
    return hr;
  }
  hr = graph ? graph->AddFilter(holder, name) : E_POINTER;
  if (FAILED(hr) && addLine) Trace().Raw("%s", addLine);
  return hr;
}

// ---------------------------------------------------------------------------
// AVI

HRESULT CEncoderGraph::BuildRecordAVIGraph() {
  // Entry lines are written before a step and Exit lines after its success, so the last Entry
  // without an Exit marks where this build stopped.
  Trace().Step("Entry BuildRecordAVIGraph()\n");
  Trace().Step("Entry LoadSourceFilter()\n");
  HRESULT hr = LoadSourceFilter();
  if (FAILED(hr)) return hr;
  Trace().Step("Exit LoadSourceFilter()\n");

  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWVIDEO) {
    CComPtr<IPin> pin;
    // A missing pin is only traced here. Without a compressor the empty holder reaches
    // ConnectToAviMux, which turns it into E_POINTER and so ends the build.
    if (FAILED(GetPin(m_spSourceFilter, PINDIR_OUTPUT, 0, &pin))) Trace().Step("! Find source video pin failed\n");
    // An empty compressor name means uncompressed video: the source pin goes straight to the
    // multiplexer.
    if (m_AviVideoCompressor.wszName[0]) {
      Trace().Step("Entry Source->VideoCompressor\n");
      hr = ConnectVideoCompressor(pin);
      if (FAILED(hr)) return hr;
      Trace().Step("Exit Source->VideoCompressor\n");
    }
    Trace().Step("Entry Video->AVI Mux\n");
    hr = ConnectToAviMux(pin, TRUE);
    if (FAILED(hr)) return hr;
    Trace().Step("Exit Video->AVI Mux\n");
  }
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWAUDIO) {
    CComPtr<IPin> pin;
    // Audio is output 1 of the source even when no video is recorded, so the pin numbers must not
    // shift with the input mask.
    if (FAILED(GetPin(m_spSourceFilter, PINDIR_OUTPUT, 1, &pin))) Trace().Step("! Find source audio pin failed\n");
    if (m_AviAudioCompressor.wszName[0]) {
      Trace().Step("Entry Source->AudioCompressor\n");
      hr = ConnectAudioCompressor(pin);
      if (FAILED(hr)) return hr;
      // The compressor step can succeed and still leave the holder empty. ConnectToAviMux then
      // stops the build.
      if (!pin) Trace().Step("! Find audio compressor output pin failed\n");
      Trace().Step("Exit Source->AudioCompressor\n");
    }
    Trace().Step("Entry Audio->AVI Mux\n");
    hr = ConnectToAviMux(pin, FALSE);
    if (FAILED(hr)) return hr;
    Trace().Step("Exit Audio->AVI Mux\n");
  }
  Trace().Step("Exit BuildRecordAVIGraph()\n");
  return S_OK;
}

// The first call loads the multiplexer and a second one reuses it, so video and audio end in the
// same file. The holder is emptied on every path; nothing follows this multiplexer, which gets the
// file name itself.
HRESULT CEncoderGraph::ConnectToAviMux(CComPtr<IPin>& pin, BOOL isVideo) {
  HRESULT hr;
  if (!m_spAviMux) {
    // LoadAviMux fills m_spAviMux before it sets the properties, so after a failure the null test
    // above would take a half-configured multiplexer for a ready one. The build must therefore
    // stop at the first error.
    hr = LoadAviMux(m_wszFileName, m_AudioInputInfo.bAsyncSource);
    if (FAILED(hr)) {
      Trace().Step("LoadAviMux() is Failed!\r\n");
      pin = nullptr;
      return hr;
    }
  }
  CComPtr<IPin> in;
  GetPin(m_spAviMux, PINDIR_INPUT, isVideo ? 0 : 1, &in);
  Trace().Step("...Begin Connect Pin...\n");
  // The result of GetPin is not looked at above; a missing pin on either side shows up here as
  // E_POINTER.
  hr = (pin && in) ? ConnectPins(pin, in) : E_POINTER;
  Trace().Step("...Exit Connect Pin...\n");
  pin = nullptr;
  if (FAILED(hr)) {
    Trace().Step("ConnectFilters(spIPin, m_spAviMux) is Failed!\r\n");
    return hr;
  }
  return S_OK;
}

namespace {

// Fits ForwardFileEvent to the multiplexer's callback type. The context is the CEncoderGraph that
// LoadAviMux registers.
void AviFileEvent(const WCHAR* fileName, void* context) { CEncoderGraph::ForwardFileEvent(fileName, context); }

// One framed property of the AVI multiplexer's set-up.
HRESULT SetAviParam(IVelkAVIMuxControl* control, const char* what, DWORD id, void* value) {
  Trace().Step("AVI Mux:Entry set %s\n", what);
  HRESULT hr = control->SetParam(id, value);
  if (SUCCEEDED(hr)) Trace().Step("AVI Mux:Exit set %s\n", what);
  return hr;
}

}  // namespace

HRESULT CEncoderGraph::LoadAviMux(LPCWSTR fileName, DWORD asyncSource) {
  Trace().Step("AVI Mux:Entry CoCreateInstance()\n");
  HRESULT hr = CreateComponent(CLSID_VelkAviMux, IID_IBaseFilter, (void**)&m_spAviMux);
  if (FAILED(hr)) return hr;
  Trace().Step("AVI Mux:Exit CoCreateInstance()\n");
  Trace().Step("AVI Mux:Entry AddFilter()\n");
  hr = m_pGraphBuilder ? m_pGraphBuilder->AddFilter(m_spAviMux, u"Velkora Avi Mux Filter") : E_POINTER;
  if (FAILED(hr)) return hr;
  Trace().Step("AVI Mux:Exit AddFilter()\n");
  Trace().Step("AVI Mux:Entry QueryInterface()\n");
  CComPtr<IVelkAVIMuxControl> control;
  hr = m_spAviMux->QueryInterface(IID_IVelkAVIMuxControl, (void**)&control);
  if (FAILED(hr)) return hr;
  Trace().Step("AVI Mux:Exit QueryInterface()\n");

  // SetParam takes an untyped, non-const pointer for every property, hence the cast. It also means
  // that the compiler cannot check the value's type: each variable below must keep the width its
  // property expects, DWORD, LONGLONG or BYTE.
  hr = SetAviParam(control, "VLQ_AVIMUX_PROPERTY_FILENAME_EX", VLQ_AVIMUX_PROPERTY_FILENAME_EX,
                   const_cast<WCHAR*>(fileName));
  if (FAILED(hr)) return hr;
  // The synchronous mode: the inputs wait while the multiplexer is full,
  // and video goes on alone while the audio is silent or gone.
  DWORD mode = VLQ_AVIMUX_MODE_SYNC;
  if (FAILED(hr = SetAviParam(control, "VLQ_AVIMUX_PROPERTY_MODE", VLQ_AVIMUX_PROPERTY_MODE, &mode))) return hr;
  DWORD options = 5;
  if (FAILED(hr = SetAviParam(control, "VLQ_AVIMUX_PROPERTY_OPTIONS", VLQ_AVIMUX_PROPERTY_OPTIONS, &options)))
    return hr;
  DWORD limit = m_dwFileSizeLimit;
  if (FAILED(hr = SetAviParam(control, "VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT", VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT,
                              &limit)))
    return hr;
  // This property takes 64 bits, while the file writer gets the same field as a DWORD. The
  // widening is unsigned: 0xFFFFFFFF becomes 4294967295, not -1.
  LONGLONG duration = LONGLONG(ULONGLONG(m_dwFileDuration));
  if (FAILED(hr = SetAviParam(control, "VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION",
                              VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &duration)))
    return hr;
  Trace().Step("AVI Mux:Entry set VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE\n");
  // Reduced to 0 or 1 before narrowing, since a plain cast to BYTE would turn a flag of 0x100 into
  // 0.
  BYTE async = asyncSource ? 1 : 0;
  hr = control->SetParam(VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE, &async);
  if (FAILED(hr)) return hr;
  // The multiplexer receives a bare pointer to this object, which must outlive any file event. The
  // result of the call is not checked, so a refused callback does not stop the build.
  VLQ_AVIMUX_CALLBACK_INFO callback = {AviFileEvent, this};
  control->SetParam(VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &callback);
  Trace().Step("AVI Mux:Exit set VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE\n");
  return S_OK;
}

// ---------------------------------------------------------------------------
// MPEG-2 program stream

HRESULT CEncoderGraph::BuildRecordMPGGraph() {
  // One holder walks the whole chain: source output, encoder output, then multiplexer output 0.
  // Each Connect step takes the pin it is given and leaves the next one in its place.
  HRESULT hr = LoadSourceFilter();
  if (FAILED(hr)) return hr;
  CComPtr<IPin> pin;
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWVIDEO) {
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 0, &pin);
    if (FAILED(hr = ConnectMpeg2VideoEncoder(pin))) return hr;
    if (FAILED(hr = ConnectToMpeg2Mux(pin, TRUE))) return hr;
  }
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWAUDIO) {
    // Drops the multiplexer output left by the video branch. Otherwise a failing GetPin could
    // leave that pin in place to be connected to the audio encoder as if it were the source.
    pin = nullptr;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 1, &pin);
    if (FAILED(hr = ConnectMpegAudioEncoder(pin))) return hr;
    if (FAILED(hr = ConnectToMpeg2Mux(pin, FALSE))) return hr;
  }
  // The writer is connected once, after all inputs. With both inputs the pin comes from the audio
  // step, but it is the same multiplexer output 0 that the video step found. With neither raw
  // input the holder is empty and no writer is loaded.
  if (pin && FAILED(hr = ConnectToFileWriter(pin, m_wszFileName))) return hr;
  return SetSystemReferenceClock();
}

HRESULT CEncoderGraph::LoadMpeg2VideoEncoder() {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkMpeg2VideoEncoder, m_spMpeg2VideoEncoder,
                            u"Velkora Mpeg2 Video Encoder Filter", "! Create mpeg2 video encoder filter failed\n",
                            "! Add mpeg2 video encoder filter failed\n");
  if (FAILED(hr)) return hr;
  // The parameters are set while the encoder is still unconnected; the H.264 and H.265 encoders
  // get theirs in ConnectEncoder, after their input is connected. A refused parameter fails the
  // load although the filter is already in the graph.
  hr = ActualSetMPEG2VideoEncoderParameters();
  if (FAILED(hr)) Trace().Raw("! Actual set mpeg2 video encoder parameter failed\n");
  return hr;
}

HRESULT CEncoderGraph::LoadMpegAudioEncoder() {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkMpegAudioEncoder, m_spMpegAudioEncoder,
                            u"Velkora MPEG Audio Encoder Filter", "! Create mpeg audio encoder filter failed\n",
                            "! Add mpeg audio encoder filter failed\n");
  if (FAILED(hr)) return hr;
  // As with the video encoder, the parameters go in before any pin is connected.
  hr = ActualSetMPEG2AudioEncoderParameters();
  if (FAILED(hr)) Trace().Raw("!Actual set mpg audio encoder parameter failed\n");
  return hr;
}

namespace {

// Trace lines and parameter step of one encoder connection.
struct EncoderLines {
  // Traced when the source pin is missing or the encoder does not accept it.
  const char* connect;
  const EncoderEntry* encoder;  // the video encoder whose parameter rows follow; null: none
  // Read only when encoder is set, so it may be null whenever encoder is.
  const char* applyFailed;
  const char* output;
};

// Source pin to an encoder's first free input, its parameter step, then
// its output pin 0 into the holder.
HRESULT ConnectEncoder(CEncoderGraph& g, CComPtr<IPin>& pin, IBaseFilter* encoder,
                                     const EncoderLines& lines, HRESULT connectFailure, HRESULT noOutput) {
  HRESULT hr = pin ? g.ConnectFilters(pin, encoder) : E_POINTER;
  // The holder serves as input and result. It is emptied in between, so that after a failure the
  // caller does not go on with the source pin.
  pin = nullptr;
  if (FAILED(hr)) {
    Trace().Raw("%s", lines.connect);
    // The HRESULT of the connection is lost here; every caller passes E_FAIL, so only the trace
    // line tells which link broke.
    return connectFailure;
  }
  // Runs between the two connections: the encoder has already agreed its input format with the
  // source, and nothing is attached to its output yet.
  if (lines.encoder) {
    hr = g.SetEncoderParameters(*lines.encoder);
    if (FAILED(hr)) {
      Trace().Raw("%s", lines.applyFailed);
      return hr;
    }
  }
  if (FAILED(g.GetPin(encoder, PINDIR_OUTPUT, 0, &pin))) {
    Trace().Raw("%s", lines.output);
    return noOutput;
  }
  return S_OK;
}

}  // namespace

HRESULT CEncoderGraph::ConnectMpeg2VideoEncoder(CComPtr<IPin>& pin) {
  HRESULT hr;
  // A loaded encoder is reused. hr is assigned only when the load runs, and it is read only in
  // that case.
  if (!m_spMpeg2VideoEncoder && FAILED(hr = LoadMpeg2VideoEncoder())) return hr;
  static const EncoderLines lines = {"! source->mpeg video encoder failed\n", nullptr, nullptr,
                                     "! Find mpeg2 video encoder's output pin failed\n"};
  return ConnectEncoder(*this, pin, m_spMpeg2VideoEncoder, lines, E_FAIL, E_FAIL);
}

HRESULT CEncoderGraph::ConnectMpegAudioEncoder(CComPtr<IPin>& pin) {
  HRESULT hr;
  if (!m_spMpegAudioEncoder && FAILED(hr = LoadMpegAudioEncoder())) return hr;
  static const EncoderLines lines = {"! source->mpeg audio encoder failed\n", nullptr, nullptr,
                                     "! Find mpeg2 audio encoder's output pin failed\n"};
  return ConnectEncoder(*this, pin, m_spMpegAudioEncoder, lines, E_FAIL, E_FAIL);
}

HRESULT CEncoderGraph::LoadMpeg2Mux() {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkMpeg2Mux, m_spMpeg2Mux, u"Velkora Mpeg2 Multiplexer Filter",
                            "! Create MPEG2 Mux filter failed\n", "! Add MPEG2 Mux filter to graph failed\n");
  if (FAILED(hr)) return hr;
  // Set before the first input is connected, unlike the TS multiplexer, whose parameters follow
  // after its inputs.
  hr = ActualSetMPEG2MuxParamters();
  if (FAILED(hr)) Trace().Raw("! ActualSetMPEG2MuxParamters() failed\n");
  return hr;
}

namespace {

// Encoder output to multiplexer input 0 (video) or 1 (audio) through the
// graph builder; the holder is emptied.
HRESULT ConnectToMuxInput(CEncoderGraph& g, CComPtr<IPin>& pin, IBaseFilter* mux, BOOL isVideo,
                          const char* connectLine) {
  CComPtr<IPin> in;
  // The input numbers are fixed, so a recording without video uses input 1 and leaves input 0
  // open. A missing input returns E_POINTER without a trace line; connectLine covers only the
  // connection itself.
  if (FAILED(g.GetPin(mux, PINDIR_INPUT, isVideo ? 0 : 1, &in))) {
    pin = nullptr;
    return E_POINTER;
  }
  HRESULT hr = pin ? g.ConnectPins(pin, in) : E_POINTER;
  pin = nullptr;
  if (FAILED(hr)) Trace().Raw("%s", connectLine);
  return hr;
}

}  // namespace

HRESULT CEncoderGraph::ConnectToMpeg2Mux(CComPtr<IPin>& pin, BOOL isVideo) {
  HRESULT hr;
  if (!m_spMpeg2Mux && FAILED(hr = LoadMpeg2Mux())) return hr;
  hr = ConnectToMuxInput(*this, pin, m_spMpeg2Mux, isVideo, "! Connect mpgVideoencoder Mpeg2Mux failed.\r\n");
  if (FAILED(hr)) return hr;
  // The output is looked up again on each call, so whichever input comes last hands it to the
  // caller for the file writer.
  if (FAILED(GetPin(m_spMpeg2Mux, PINDIR_OUTPUT, 0, &pin))) {
    Trace().Raw("! Find mpeg2 mux filter's output pin failed\n");
    return E_FAIL;
  }
  return S_OK;
}

// Passes no trace lines to CreateAndAdd because ConnectToFileWriter writes one line for any
// failure in here.
HRESULT CEncoderGraph::LoadVelkFileWriter(LPCWSTR fileName) {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkFileWriter, m_spFileWriter, u"Velkora FileWrite Filter",
                            nullptr, nullptr);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkFileWriterControl> control;
  if (FAILED(hr = m_spFileWriter->QueryInterface(IID_IVelkFileWriterControl, (void**)&control))) return hr;
  if (FAILED(hr = control->SetMode(3, 0))) return hr;
  control->SetFileName(fileName, nullptr);
  ULONGLONG previous = 0;
  // Widened before the multiplication: a limit of 4194304 gives 4294967296, which would wrap to 0
  // in a DWORD. The AVI multiplexer takes the same field unscaled.
  if (FAILED(hr = control->SetFileSizeLimit(ULONGLONG(m_dwFileSizeLimit) * 1024, &previous))) return hr;
  DWORD duration = m_dwFileDuration;
  if (FAILED(hr = control->SetParam(VLQ_FILEWRITER_PARAM_DURATION, &duration))) return hr;
  // Here a refused callback fails the load, unlike in LoadAviMux. The writer also holds a bare
  // pointer to this object.
  return control->SetFileCallback(ForwardFileEvent, this);
}

// Loads a new writer on every call, with no test for an existing one, so a build may call it only
// once.
HRESULT CEncoderGraph::ConnectToFileWriter(CComPtr<IPin>& pin, LPCWSTR fileName) {
  HRESULT hr = LoadVelkFileWriter(fileName);
  if (FAILED(hr)) {
    Trace().Raw("LoadVelkFileWriter failed.\r\n");
    pin = nullptr;
    return hr;
  }
  hr = pin ? ConnectFilters(pin, m_spFileWriter) : E_POINTER;
  pin = nullptr;
  if (FAILED(hr)) {
    Trace().Raw("Connect Mpeg2Mux VelkFileWriter failed.\r\n");
    return hr;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// MP4 and TS

namespace {

bool HasH265(DWORD encoderType) { return (encoderType & VLQ_REC_ENCODER_H265) != 0; }

}  // namespace

// Without a callback for this kind of stream the pin stays as it is. With one, the stream is
// split: one tee output feeds the callback, and the holder receives another for the multiplexer.
// Callers can go on with the pin in both cases.
HRESULT CEncoderGraph::EsBranch(CComPtr<IPin>& pin, bool video) {
  bool wanted;
  {
    // The lock covers only the reading of the settings. The answer is kept in a local, so no graph
    // work runs while the lock is held.
    CAutoLock lock(video ? &m_VideoEsLock : &m_AudioEsLock);
    wanted = (m_dwOutputFlags & REC_OUTPUT_ES_CALLBACKS) &&
             (video ? m_EsCallbackInfo.lpVideoCallback : m_EsCallbackInfo.lpAudioCallback) != nullptr;
  }
  if (!wanted) return S_OK;
  CComPtr<IBaseFilter> tee;
  HRESULT hr = InsertInfiniteTee(pin, tee);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> teeOut;
  if (FAILED(hr = GetPin(tee, PINDIR_OUTPUT, 0, &teeOut))) return hr;
  hr = video ? ConnectVideoEsCallback(teeOut) : ConnectAudioEsCallback(teeOut);
  if (FAILED(hr)) return hr;
  // Asked for only after output 0 is connected, as the tee offers a fresh output each time one is
  // taken. Asked earlier, it could return the callback's own pin.
  return GetUnconnectedPin(tee, PINDIR_OUTPUT, &pin);
}

// Serves MP4 and TS alike; toMux is the only difference. The last pin is what toMux leaves behind:
// the multiplexer's output for TS, nothing for MP4. With two inputs the audio step overwrites the
// video step's pin, which for TS is the same output.
HRESULT CEncoderGraph::RawBranches(HRESULT (CEncoderGraph::*toMux)(CComPtr<IPin>&, BOOL), CComPtr<IPin>& last) {
  HRESULT hr;
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWVIDEO) {
    CComPtr<IPin> pin;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 0, &pin);
    // H.265 wins when both bits are set, and H.264 is used when neither is.
    hr = HasH265(m_dwEncoderType) ? ConnectH265VideoEncoder(pin) : ConnectH264VideoEncoder(pin);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = EsBranch(pin, true))) return hr;
    // Without file output no multiplexer is loaded, and the branch ends at the callback, if there
    // is one.
    if (m_dwOutputFlags & REC_OUTPUT_FILE) {
      if (FAILED(hr = (this->*toMux)(pin, TRUE))) return hr;
      last = pin;
    }
  }
  if (m_dwInputType & VLQ_REC_INPUTTYPE_RAWAUDIO) {
    CComPtr<IPin> pin;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 1, &pin);
    if (FAILED(hr = ConnectAACAudioEncoder(pin))) return hr;
    if (FAILED(hr = EsBranch(pin, false))) return hr;
    if (m_dwOutputFlags & REC_OUTPUT_FILE) {
      if (FAILED(hr = (this->*toMux)(pin, FALSE))) return hr;
      last = pin;
    }
  }
  return S_OK;
}

HRESULT CEncoderGraph::BuildRecordMP4Graph() {
  HRESULT hr = LoadSourceFilter();
  if (FAILED(hr)) return hr;
  // Tests for equality, not for the bit: a transport stream combined with raw inputs takes the raw
  // path below, which looks only at the raw bits.
  if (m_dwInputType == VLQ_REC_INPUTTYPE_HWSTREAM) {
    CComPtr<IPin> pin;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 0, &pin);
    if (FAILED(hr = ConnectToMpeg2TSDemux(pin))) return hr;
    for (bool video : {true, false}) {
      // Works on a copy because EsBranch and ConnectToMP4Mux replace or empty the holder, while
      // the members keep the demultiplexer's pins. With file output both pins must exist, since an
      // empty one ends in E_POINTER.
      CComPtr<IPin> es = video ? m_spDemuxVideoPin : m_spDemuxAudioPin;
      if (FAILED(hr = EsBranch(es, video))) return hr;
      if ((m_dwOutputFlags & REC_OUTPUT_FILE) && FAILED(hr = ConnectToMP4Mux(es, video))) return hr;
    }
    return S_OK;
  }
  // Needed only for the call: the MP4 multiplexer leaves no output pin, and no file writer follows
  // it.
  CComPtr<IPin> last;
  if (FAILED(hr = RawBranches(&CEncoderGraph::ConnectToMP4Mux, last))) return hr;
  return SetSystemReferenceClock();
}

HRESULT CEncoderGraph::BuildRecordTSGraph() {
  HRESULT hr = LoadSourceFilter();
  if (FAILED(hr)) return hr;
  if (m_dwInputType == VLQ_REC_INPUTTYPE_HWSTREAM) {
    CComPtr<IPin> pin;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 0, &pin);
    // The incoming data is already a transport stream, so it goes to the file writer without a
    // multiplexer. The demultiplexer is loaded only to feed the callbacks, from a tee beside that
    // path.
    if (m_dwOutputFlags & REC_OUTPUT_ES_CALLBACKS) {
      CComPtr<IBaseFilter> tee;
      if (FAILED(hr = InsertInfiniteTee(pin, tee))) return hr;
      CComPtr<IPin> teeOut;
      if (FAILED(hr = GetPin(tee, PINDIR_OUTPUT, 0, &teeOut))) return hr;
      if (FAILED(hr = ConnectToMpeg2TSDemux(teeOut))) return hr;
      VLQ_REC_ES_CALLBACK video, audio;
      {
        // Both locks are held at once, video first. Other code that takes both must keep this
        // order, or two threads could block each other.
        CAutoLock v(&m_VideoEsLock);
        CAutoLock a(&m_AudioEsLock);
        video = m_EsCallbackInfo.lpVideoCallback;
        audio = m_EsCallbackInfo.lpAudioCallback;
      }
      if (video) {
        CComPtr<IPin> es = m_spDemuxVideoPin;
        if (FAILED(hr = ConnectVideoEsCallback(es))) return hr;
      }
      if (audio) {
        CComPtr<IPin> es = m_spDemuxAudioPin;
        if (FAILED(hr = ConnectAudioEsCallback(es))) return hr;
      }
      // The tee's next free output carries the whole stream on to the writer and replaces the
      // source pin in the holder.
      if (FAILED(hr = GetUnconnectedPin(tee, PINDIR_OUTPUT, &pin))) return hr;
    }
    if (!(m_dwOutputFlags & REC_OUTPUT_FILE)) return S_OK;
    return ConnectToFileWriter(pin, m_wszFileName);
  }
  CComPtr<IPin> last;
  if (FAILED(hr = RawBranches(&CEncoderGraph::ConnectToTSMux, last))) return hr;
  if (m_dwOutputFlags & REC_OUTPUT_FILE) {
    // Follows the connection of all inputs, since LoadTSMux sets no parameters. A failure is only
    // traced and the build goes on.
    if (FAILED(ActualSetTSMuxParamters())) Trace().Raw("!ActualSetTSMuxParamters() failed\n");
    if (last && FAILED(hr = ConnectToFileWriter(last, m_wszFileName))) return hr;
  }
  return SetSystemReferenceClock();
}

HRESULT CEncoderGraph::LoadH264VideoEncoder(const EncoderEntry& encoder) {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, *encoder.clsid, m_spH264VideoEncoder, u"Velkora H264 Video Encoder Filter",
                            "! Create h264 video encoder filter failed\n", "! Add h264 video encoder filter failed\n");
  if (FAILED(hr)) return hr;
  // The configuration interface is kept in a member beside the filter. An encoder without it fails
  // the load, although the filter is already in the graph.
  hr = m_spH264VideoEncoder->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&m_spH264EncoderConfig);
  if (FAILED(hr)) Trace().Raw("!Query h264 video encoder interface failed\n");
  return hr;
}

HRESULT CEncoderGraph::ConnectH264VideoEncoder(CComPtr<IPin>& pin) {
  // The Quick Sync switch asks for the Quick Sync encoder as its device type does.
  const EncoderEntry& encoder =
      ChooseEncoder(VideoCodec::kH264, m_dwH264DeviceType | (m_dwH264Hwva ? VLQ_REC_CAPS_QSV_H264 : 0));
  // The switch adds to the device type and does not replace it: type 2 with the switch on asks
  // ChooseEncoder with mask 3, and the choice between the two is made there.
  HRESULT hr = LoadH264VideoEncoder(encoder);
  if (FAILED(hr)) return hr;
  // Built on each call, not static like those of the MPEG and AAC encoders, because it points to
  // the entry chosen this time.
  const EncoderLines lines = {"! source->h264 encoder failed\n", &encoder,
                              "!Actual set h264 video encoder parameter failed\n",
                              "! Find h264 video encoder's output pin failed\n"};
  return ConnectEncoder(*this, pin, m_spH264VideoEncoder, lines, E_FAIL, 1);
}

HRESULT CEncoderGraph::LoadH265VideoEncoder(const EncoderEntry& encoder) {
  // No configuration interface is fetched here, unlike for H.264; the parameters are set through
  // the entry in ConnectEncoder.
  return CreateAndAdd(m_pGraphBuilder, *encoder.clsid, m_spH265VideoEncoder, u"Velkora H265 Video Encoder Filter",
                      "! Create h265 video encoder filter failed\n", "! Add h265 video encoder filter failed\n");
}

HRESULT CEncoderGraph::ConnectH265VideoEncoder(CComPtr<IPin>& pin) {
  const EncoderEntry& encoder = ChooseEncoder(VideoCodec::kH265, m_dwH265DeviceType);
  HRESULT hr = LoadH265VideoEncoder(encoder);
  if (FAILED(hr)) return hr;
  const EncoderLines lines = {"! source->h265 encoder failed\n", &encoder,
                              "!Actual set h265 video encoder parameter failed\n",
                              "! Find h265 video encoder's output pin failed\n"};
  return ConnectEncoder(*this, pin, m_spH265VideoEncoder, lines, E_FAIL, 1);
}

HRESULT CEncoderGraph::LoadAACAudioEncoder() {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkAacEncoder, m_spAACAudioEncoder,
                            u"Velkora AAC Audio Encoder Filter", "! Create AAC audio encoder filter failed\n",
                            "! Add AAC audio encoder filter failed\n");
  if (FAILED(hr)) return hr;
  // Set before the connection, so ConnectAACAudioEncoder passes no entry for a later parameter
  // step.
  hr = ActualSetAACAudioEncoderParameters();
  if (FAILED(hr)) Trace().Raw("!Actual set aac audio encoder parameter failed\n");
  return hr;
}

HRESULT CEncoderGraph::ConnectAACAudioEncoder(CComPtr<IPin>& pin) {
  HRESULT hr = LoadAACAudioEncoder();
  if (FAILED(hr)) return hr;
  static const EncoderLines lines = {"! source->AAC encoder failed\n", nullptr, nullptr,
                                     "! Find aac audio encoder's output pin failed\n"};
  return ConnectEncoder(*this, pin, m_spAACAudioEncoder, lines, E_FAIL, 1);
}

HRESULT CEncoderGraph::LoadMP4Mux() {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_VelkMP4Mux, m_spMP4Mux, u"Velkora MP4 Multiplexer Filter",
                            "! Create MP4 Mux filter failed\n", "! Add MP4 Mux filter to graph failed\n");
  if (FAILED(hr)) return hr;
  hr = ActualSetMP4MuxParamters();
  if (FAILED(hr)) Trace().Raw("! ActualSetMP4MuxParamters() failed\n");
  return hr;
}

HRESULT CEncoderGraph::ConnectToMP4Mux(CComPtr<IPin>& pin, BOOL isVideo) {
  HRESULT hr;
  // The first input to arrive loads the multiplexer. A failed load also empties the holder, as
  // ConnectToMuxInput does on its own failures.
  if (!m_spMP4Mux && FAILED(hr = LoadMP4Mux())) {
    pin = nullptr;
    return hr;
  }
  hr = ConnectToMuxInput(*this, pin, m_spMP4Mux, isVideo, "! Connect mpgVideoencoder Mp4Mux failed.\r\n");
  // Turns other success codes of the connection into S_OK. The holder stays empty, which
  // RawBranches passes on as an empty last pin.
  return FAILED(hr) ? hr : S_OK;
}

// Only creates and adds the filter; BuildRecordTSGraph sets its parameters once the inputs are
// connected.
HRESULT CEncoderGraph::LoadTSMux() {
  return CreateAndAdd(m_pGraphBuilder, CLSID_VelkTSMux, m_spTSMux, u"Velkora TS Multiplexer Filter",
                      "! Create TS Mux filter failed\n", "! Add TS Mux filter to graph failed\n");
}

HRESULT CEncoderGraph::ConnectToTSMux(CComPtr<IPin>& pin, BOOL isVideo) {
  HRESULT hr;
  if (!m_spTSMux && FAILED(hr = LoadTSMux())) return hr;
  hr = ConnectToMuxInput(*this, pin, m_spTSMux, isVideo, "! Connect encoder to TS Mux failed\n");
  if (FAILED(hr)) return hr;
  // Refills the holder that ConnectToMuxInput has emptied; RawBranches hands this pin on as the
  // one for the file writer.
  if (FAILED(GetPin(m_spTSMux, PINDIR_OUTPUT, 0, &pin))) {
    Trace().Raw("! Find TS mux filter's output pin failed\n");
    return 1;
  }
  return S_OK;
}

}  // namespace VelkEncoderAPI
