// Building the graph: direct and intelligent connection, rendering, source
// filters for files.
#include <cwchar>

#include "combaseapi.h"
#include "dshow/filter_graph.h"
#include "dshow/filter_registry.h"
#include "dshow/pin_util.h"
#include "oleauto.h"
#include "uuids.h"
#include "vfwmsgs.h"

namespace velk::dshow {

namespace {

// How many filters intelligent connection and rendering may chain.
constexpr int kMaxConnectDepth = 3;
// Depth starts at 0, so levels 0 to 5 may each add a filter and a call at depth 6 gives up.
constexpr int kMaxRenderDepth = 6;

// By DirectShow convention a leading tilde marks an output that should not be rendered
// automatically. render_pin leaves such pins unconnected and does not count them as failures.
bool starts_with_tilde(IPin* pin) {
  std::u16string name = pin_name(pin);
  return !name.empty() && name[0] == u'~';
}

}  // namespace

// Shared precondition of the two connecting calls. Pins outside the graph are refused before their
// direction is asked for, and swapped arguments give VFW_E_INVALID_DIRECTION instead of being put
// right.
HRESULT FilterGraph::check_pair(IPin* out, IPin* in) const {
  if (!out || !in) return E_POINTER;
  if (!in_graph(out) || !in_graph(in)) return VFW_E_NOT_IN_GRAPH;
  PIN_DIRECTION dout, din;
  if (!pin_direction(out, &dout) || !pin_direction(in, &din) || dout != PINDIR_OUTPUT || din != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  HRESULT hr = check_pair(ppinOut, ppinIn);
  if (FAILED(hr)) return hr;
  // Only this one connection is tried. No filter is inserted between the pins, unlike in Connect.
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return ppin->Disconnect();
}

STDMETHODIMP FilterGraph::Reconnect(IPin* ppin) { return ReconnectEx(ppin, nullptr); }

STDMETHODIMP FilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // The peer has to be fetched before anything is disconnected, since afterwards neither pin knows
  // the other. Holding it in a Ref also keeps it alive in between.
  com::Ref<IPin> peer = peer_of(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir;
  if (!pin_direction(ppin, &dir)) return E_FAIL;
  com::Ref<IPin> out = dir == PINDIR_OUTPUT ? com::Ref<IPin>(ppin) : peer;
  com::Ref<IPin> in = dir == PINDIR_OUTPUT ? peer : com::Ref<IPin>(ppin);
  // Each pin keeps its own side of the connection, so both are told to disconnect. If the new
  // connection then fails, the two pins stay disconnected; the old media type is not restored.
  out->Disconnect();
  in->Disconnect();
  return out->Connect(in.get(), pmt);
}

// ---------------------------------------------------------------------------
// Intelligent connection

std::vector<FilterGraph::Candidate> FilterGraph::candidates_for(IPin* out, bool existing_only,
                                                                bool need_output) const {
  std::vector<Candidate> list;
  com::Ref<IBaseFilter> own = owner_of(out);
  // Filters already in the graph go to the front of the list, so they are tried before new ones
  // are created.
  for (const Entry& e : filters_) {
    if (own && reaches_downstream(e.filter.get(), own.get())) continue;  // itself or upstream: a loop
    if (!pins_of(e.filter.get(), PINDIR_INPUT, true).empty()) list.push_back({e.filter, CLSID{}, e.name});
  }
  if (existing_only) return list;
  MatchQuery q;
  // The lowest merit accepted is one above MERIT_DO_NOT_USE, so filters registered at that merit
  // or below are never picked automatically.
  q.merit = MERIT_DO_NOT_USE + 1;
  q.in.needed = true;
  q.in.types = offered_types(out);
  // connect_via needs a way onward to the target and asks for an output pin. render_pin does not,
  // because a renderer without outputs is a good end of the chain.
  q.out.needed = need_output;
  CLSID own_class{};
  if (own) own->GetClassID(&own_class);
  for (RegisteredFilter& f : find_matching_filters(q)) {
    if (f.clsid == own_class) continue;  // never chain a filter to a copy of itself
    list.push_back({com::Ref<IBaseFilter>(), f.clsid, f.name});
  }
  return list;
}

// added tells the caller whether the filter was put into the graph here. The callers remove only
// such filters after a failed attempt, so filters that were in the graph before stay there.
HRESULT FilterGraph::add_candidate(const Candidate& c, com::Ref<IBaseFilter>* filter, bool* added) {
  *added = false;
  if (c.filter) {
    *filter = c.filter;
    return S_OK;
  }
  HRESULT hr = CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->put_void());
  if (FAILED(hr)) return hr;
  hr = AddFilter(filter->get(), c.name.empty() ? nullptr : c.name.c_str());
  if (FAILED(hr)) return hr;
  *added = true;
  return S_OK;
}

// Depth-first search for a chain from out to in. Each level connects one candidate to out, then
// tries to reach in from its outputs, directly first and through a further filter second. With a
// limit of 3, depths 0, 1 and 2 run, so at most three filters are inserted. On success the whole
// chain stays in the graph.
HRESULT FilterGraph::connect_via(IPin* out, IPin* in, int depth) {
  if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_CONNECT;
  com::Ref<IBaseFilter> target = owner_of(in);
  for (const Candidate& c : candidates_for(out, false, true)) {
    if (aborted_) return E_ABORT;
    // Neither the target nor anything after it: that would be a loop.
    if (c.filter && target && reaches_downstream(target.get(), c.filter.get())) continue;
    com::Ref<IBaseFilter> filter;
    bool added = false;
    if (FAILED(add_candidate(c, &filter, &added))) continue;
    for (com::Ref<IPin>& fin : pins_of(filter.get(), PINDIR_INPUT, true)) {
      if (FAILED(out->Connect(fin.get(), nullptr))) continue;
      // The outputs are listed only after the input has connected, because filters such as
      // splitters may create their output pins at that point.
      for (com::Ref<IPin>& fout : pins_of(filter.get(), PINDIR_OUTPUT, true)) {
        if (SUCCEEDED(fout->Connect(in, nullptr)) || SUCCEEDED(connect_via(fout.get(), in, depth + 1))) return S_OK;
      }
      // Frees out again for the next candidate. The break gives up on this filter once one of its
      // inputs has accepted the connection but led nowhere.
      disconnect_both(out);
      break;
    }
    if (added) RemoveFilter(filter.get());
  }
  return VFW_E_CANNOT_CONNECT;
}

STDMETHODIMP FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  HRESULT hr = check_pair(ppinOut, ppinIn);
  if (FAILED(hr)) return hr;
  if (peer_of(ppinOut) || peer_of(ppinIn)) return VFW_E_ALREADY_CONNECTED;
  // Clears an abort left from an earlier operation, which would otherwise stop this search at its
  // first candidate.
  aborted_ = false;
  if (SUCCEEDED(ppinOut->Connect(ppinIn, nullptr))) return S_OK;
  return connect_via(ppinOut, ppinIn, 0);
}

// ---------------------------------------------------------------------------
// Rendering

HRESULT FilterGraph::render_pin(IPin* out, int depth, bool existing_only) {
  // Like connect_via, but without a target: a branch is finished when it reaches a filter with no
  // outputs left to render. Candidates are tried in order, and the first that renders at least one
  // branch is kept.
  if (depth >= kMaxRenderDepth) return VFW_E_CANNOT_RENDER;
  for (const Candidate& c : candidates_for(out, existing_only, false)) {
    if (aborted_) return E_ABORT;
    com::Ref<IBaseFilter> filter;
    bool added = false;
    if (FAILED(add_candidate(c, &filter, &added))) continue;
    for (com::Ref<IPin>& fin : pins_of(filter.get(), PINDIR_INPUT, true)) {
      if (FAILED(out->Connect(fin.get(), nullptr))) continue;
      std::vector<com::Ref<IPin>> outs;
      for (com::Ref<IPin>& p : pins_of(filter.get(), PINDIR_OUTPUT, true))
        if (!starts_with_tilde(p.get())) outs.push_back(p);
      if (outs.empty()) return S_OK;  // a renderer, or a filter whose outputs are in use
      // Some outputs may fail without failing the filter. With three outputs of which the second
      // cannot be rendered, rendered is 2 and partial is true, so the result is
      // VFW_S_PARTIAL_RENDER. That is a success code, so the level above counts the branch as
      // rendered and passes the partial result on. With rendered at 0 the filter is undone and the
      // next candidate tried.
      int rendered = 0;
      bool partial = false;
      for (com::Ref<IPin>& p : outs) {
        HRESULT hr = render_pin(p.get(), depth + 1, existing_only);
        if (SUCCEEDED(hr)) {
          ++rendered;
          partial = partial || hr == VFW_S_PARTIAL_RENDER;
        } else {
          partial = true;
        }
      }
      if (rendered) return partial ? VFW_S_PARTIAL_RENDER : S_OK;
      disconnect_both(out);
      break;
    }
    if (added) RemoveFilter(filter.get());
  }
  return VFW_E_CANNOT_RENDER;
}

STDMETHODIMP FilterGraph::Render(IPin* ppinOut) { return RenderEx(ppinOut, 0, nullptr); }

STDMETHODIMP FilterGraph::RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) {
  if (!pPinOut) return E_POINTER;
  // Any flag other than the one handled here is refused, and so is a context pointer.
  if ((dwFlags & ~AM_RENDEREX_RENDERTOEXISTINGRENDERERS) || pvContext) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  PIN_DIRECTION dir;
  if (!in_graph(pPinOut)) return VFW_E_NOT_IN_GRAPH;
  if (!pin_direction(pPinOut, &dir) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (peer_of(pPinOut)) return VFW_E_ALREADY_CONNECTED;
  aborted_ = false;
  return render_pin(pPinOut, 0, (dwFlags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0);
}

// ---------------------------------------------------------------------------
// Files

HRESULT FilterGraph::source_filter_class(LPCWSTR file, CLSID* clsid) const {
  // A protocol ("http://...") or an extension may name its source filter;
  // anything else is read by the asynchronous file reader.
  std::u16string name(file);
  std::u16string key;
  size_t colon = name.find(u"://");
  if (colon != std::u16string::npos && colon > 1) {
    key = name.substr(0, colon);
  } else {
    size_t dot = name.find_last_of(u'.');
    size_t sep = name.find_last_of(u"\\/");
    // The dot must come after the last separator, or it belongs to a directory. "C:\clips\a.avi"
    // gives the extension ".avi", while "C:\my.dir\clip" has its dot at 5 and its separator at 9,
    // so the key stays empty and the file reader is used.
    if (dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep))
      key = u"Media Type\\Extensions\\" + name.substr(dot);
  }
  RegKey reg;
  std::u16string text;
  if (!key.empty() && reg.open(key) && reg.read_string(u"Source Filter", &text) && parse_guid(text, clsid))
    return S_OK;
  *clsid = CLSID_AsyncReader;
  return S_OK;
}

STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!lpcwstrFileName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  CLSID clsid{};
  // The result needs no check: both paths return S_OK and set clsid.
  source_filter_class(lpcwstrFileName, &clsid);
  com::Ref<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.put_void());
  if (FAILED(hr)) return hr;
  com::Ref<IFileSourceFilter> source = filter.as<IFileSourceFilter>();
  if (!source) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  // The file is loaded before the filter joins the graph, so a file that cannot be opened leaves
  // the graph as it was.
  hr = source->Load(lpcwstrFileName, nullptr);
  if (FAILED(hr)) return hr;
  hr = AddFilter(filter.get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
  if (FAILED(hr)) return hr;
  *ppFilter = filter.detach();
  return S_OK;
}

STDMETHODIMP FilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR /*lpcwstrPlayList*/) {
  if (!lpcwstrFile) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  com::Ref<IBaseFilter> source;
  HRESULT hr = AddSourceFilter(lpcwstrFile, nullptr, source.put());
  if (FAILED(hr)) return hr;
  int rendered = 0;
  bool partial = false;
  // mu_ is recursive, which lets Render take it again here while this call holds it. Each output
  // is rendered on its own, and one success is enough to keep the source filter.
  for (com::Ref<IPin>& pin : pins_of(source.get(), PINDIR_OUTPUT, true)) {
    HRESULT r = Render(pin.get());
    if (SUCCEEDED(r)) {
      ++rendered;
      partial = partial || r == VFW_S_PARTIAL_RENDER;
    } else {
      partial = true;
    }
  }
  if (!rendered) {
    // Nothing could be rendered, so the source added above is taken out again.
    RemoveFilter(source.get());
    return VFW_E_CANNOT_RENDER;
  }
  return partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

STDMETHODIMP FilterGraph::AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                                   IBaseFilter** ppFilter) {
  if (!pMoniker || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  com::Ref<IBaseFilter> filter;
  HRESULT hr = pMoniker->BindToObject(pCtx, nullptr, IID_IBaseFilter, filter.put_void());
  if (FAILED(hr)) return hr;
  hr = AddFilter(filter.get(), lpcwstrFilterName);
  if (FAILED(hr)) return hr;
  *ppFilter = filter.detach();
  return S_OK;
}

STDMETHODIMP FilterGraph::SetLogFile(DWORD_PTR hFile) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  log_file_ = hFile;
  return S_OK;
}

STDMETHODIMP FilterGraph::Abort() {
  // Does not take mu_, because a running Connect or Render holds it for the whole search and Abort
  // would wait until there was nothing left to stop. The search looks at the flag before each
  // candidate.
  aborted_ = true;
  return S_OK;
}

// S_FALSE is also a success code, so callers must compare with S_OK instead of using SUCCEEDED.
STDMETHODIMP FilterGraph::ShouldOperationContinue() { return aborted_ ? S_FALSE : S_OK; }

// IMediaControl's automation forms.
STDMETHODIMP FilterGraph::RenderFile(BSTR strFilename) { return RenderFile(strFilename, nullptr); }
// Not supported, like the two collection getters below. The out pointer is still cleared, so a
// caller that ignores the error does not use a stale value.
STDMETHODIMP FilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_FilterCollection(IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}

}  // namespace velk::dshow
