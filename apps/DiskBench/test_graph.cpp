// The test graph: push source -> AVI Mux -> File Writer.
#include "diskbench.h"
#include "velk_disk_push_source.h"

namespace DiskBench {

namespace {

// The index-th output (or unconnected input) pin of a filter.
CComPtr<IPin> FindPin(IBaseFilter* f, PIN_DIRECTION want, int index, bool unconnected) {
  CComPtr<IEnumPins> pins;
  // A null filter or a failed enumeration gives a null pin, which Build turns into E_POINTER.
  if (!f || FAILED(f->EnumPins(&pins))) return nullptr;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    bool take = SUCCEEDED(pin->QueryDirection(&dir)) && dir == want;
    if (take && unconnected) {
      CComPtr<IPin> peer;
      take = pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED;
    }
    // The index counts down on matching pins only, so index 1 skips the first match and returns
    // the second.
    if (take && index-- == 0) return pin;
    // The pin is released before Next stores another pointer in the same variable.
    pin = nullptr;
  }
  return nullptr;
}

// Each unconnected mux output against each unconnected writer input; the
// first connection made ends the search.
HRESULT ConnectMuxToWriter(IGraphBuilder* g, IBaseFilter* mux, IBaseFilter* writer) {
  CComPtr<IEnumPins> outs;
  if (FAILED(mux->EnumPins(&outs))) return E_FAIL;
  CComPtr<IPin> out;
  while (outs->Next(1, &out, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    if (SUCCEEDED(out->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && out->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) {
      CComPtr<IEnumPins> ins;
      if (SUCCEEDED(writer->EnumPins(&ins))) {
        CComPtr<IPin> in;
        // A refused pair is not an error: the search goes on with the next writer input, then with
        // the next mux output.
        while (ins->Next(1, &in, nullptr) == S_OK) {
          CComPtr<IPin> inPeer;
          if (SUCCEEDED(in->QueryDirection(&dir)) && dir == PINDIR_INPUT &&
              in->ConnectedTo(&inPeer) == VFW_E_NOT_CONNECTED && SUCCEEDED(g->Connect(out, in)))
            return S_OK;
          in = nullptr;
        }
      }
    }
    out = nullptr;
  }
  return E_FAIL;
}

}  // namespace

// Returns at the first failure and leaves what was made so far in the members, so the caller has
// to call TearDown. Each filter joins the graph before its pins are connected, as the graph
// connects only pins of its own filters.
HRESULT DiskTestGraph::Build(const CString& file) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&builder);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = builder->QueryInterface(IID_IMediaControl, (void**)&control))) return hr;
  hr = CoCreateInstance(CLSID_VelkPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&source);
  if (FAILED(hr) || FAILED(hr = builder->AddFilter(source, u"Velkora Push Source Filter"))) return hr;
  if (FAILED(hr = source->QueryInterface(IID_IVelkCodecControl, (void**)&codec))) return hr;
  // Set before the pins connect, since the connection settles the media type. The size must agree
  // with the frame constants behind ComputeResults.
  int32_t size[2] = {640, 480};
  if (codec->SetParameter(VELK_PUSH_SOURCE_PARAM_FRAME_SIZE, size) != 0) return E_FAIL;
  CComPtr<IPin> video = FindPin(source, PINDIR_OUTPUT, 0, false);
  if (!video) return E_POINTER;
  hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
  if (FAILED(hr) || FAILED(hr = builder->AddFilter(mux, u"Avi Mux"))) return hr;
  if (!videoOnly) {
    CComPtr<IConfigAviMux> config;
    if (FAILED(hr = mux->QueryInterface(IID_IConfigAviMux, (void**)&config))) return hr;
    // Stream numbers start at 0, so 1 is the audio, which is connected to the mux second.
    if (FAILED(hr = config->SetOutputCompatibilityIndex(TRUE)) || FAILED(hr = config->SetMasterStream(1))) return hr;
  }
  CComPtr<IPin> muxIn = FindPin(mux, PINDIR_INPUT, 0, true);
  if (!muxIn) return E_POINTER;
  if (FAILED(hr = builder->Connect(video, muxIn))) return hr;
  if (!videoOnly) {
    CComPtr<IPin> audio = FindPin(source, PINDIR_OUTPUT, 1, false);
    if (!audio) return E_POINTER;
    // The AVI Mux offers a new input pin once its present ones are connected, so this search has
    // to follow the video connection.
    CComPtr<IPin> next = FindPin(mux, PINDIR_INPUT, 0, true);
    if (!next) return E_POINTER;
    if (FAILED(hr = builder->Connect(audio, next))) return hr;
  }
  hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer);
  if (FAILED(hr) || FAILED(hr = builder->AddFilter(writer, u"File Writer"))) return hr;
  CComPtr<IFileSinkFilter2> sink;
  if (FAILED(hr = writer->QueryInterface(IID_IFileSinkFilter2, (void**)&sink))) return hr;
  // Overwrite mode replaces a file left by an earlier test instead of writing into its old
  // contents.
  if (FAILED(hr = sink->SetMode(AM_FILE_OVERWRITE)) || FAILED(hr = sink->SetFileName(file, nullptr))) return hr;
  return ConnectMuxToWriter(builder, mux, writer);
}

// Works on a partly built graph and may be called again: with no builder left it only clears
// pointers that are already null. Filters are found by enumeration, so those the graph added by
// itself while connecting go too.
void DiskTestGraph::TearDown() {
  if (builder) {
    CComPtr<IEnumFilters> filters;
    if (SUCCEEDED(builder->EnumFilters(&filters))) {
      CComPtr<IBaseFilter> f;
      while (filters->Next(1, &f, nullptr) == S_OK) {
        builder->RemoveFilter(f);
        f = nullptr;
        // Removing a filter puts the enumerator out of step with the graph and Next would fail.
        // After Reset it starts over with the remaining filters until none is left.
        filters->Reset();
      }
    }
  }
  source = nullptr;
  codec = nullptr;
  mux = nullptr;
  writer = nullptr;
  builder = nullptr;
  control = nullptr;
}

}  // namespace DiskBench
