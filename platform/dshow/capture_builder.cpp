// The capture graph builder: finds pins by category and interfaces around a
// filter, and renders capture and preview streams.
#include <mutex>

#include "combaseapi.h"
#include "com/comobj.h"
#include "dshow/pin_util.h"
#include "uuids.h"
#include "velk_com.h"
#include "vfwmsgs.h"

namespace velk::dshow {

namespace {

// Reads the category from the pin's property set. A pin without that interface, or one that
// returns another size than a GUID, counts as having no category.
bool pin_category(IPin* pin, GUID* category) {
  com::Ref<IKsPropertySet> props;
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, props.put_void())) || !props) return false;
  DWORD got = 0;
  return SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, category, sizeof(GUID), &got)) &&
         got == sizeof(GUID);
}

// A null `category` or `type` accepts any pin. When a category is asked for, a pin that reports
// none is refused.
bool pin_matches(IPin* pin, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected) {
  PIN_DIRECTION d;
  if (!pin_direction(pin, &d) || d != dir) return false;
  if (unconnected && peer_of(pin)) return false;
  if (category) {
    GUID c{};
    if (!pin_category(pin, &c) || c != *category) return false;
  }
  return !type || pin_has_major_type(pin, *type);
}

// `source` may be a pin or a filter. A pin can only be its own match number 0; a filter's pins are
// counted from `num` down. The caller owns the reference in `out`, which is null on failure once
// the pointer checks have passed.
HRESULT find_pin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected,
                 int num, IPin** out) {
  if (!source || !out) return E_POINTER;
  *out = nullptr;
  com::Ref<IPin> pin;
  if (SUCCEEDED(source->QueryInterface(IID_IPin, pin.put_void())) && pin) {
    if (num != 0 || !pin_matches(pin.get(), dir, category, type, unconnected)) return E_FAIL;
    *out = pin.detach();
    return S_OK;
  }
  com::Ref<IBaseFilter> filter;
  if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.put_void())) || !filter) return E_NOINTERFACE;
  for (com::Ref<IPin>& p : pins_of(filter.get())) {
    // `num` is lowered only for pins that match, since the test before it ends the expression for
    // others. With num = 1 the first match is skipped and the second returned.
    if (!pin_matches(p.get(), dir, category, type, unconnected) || num-- > 0) continue;
    *out = p.detach();
    return S_OK;
  }
  return E_FAIL;
}

// Success needs both a good result and a non-null pointer. Failure leaves *ppv null, so a search
// can go on to the next object with the same slot.
bool query(IUnknown* obj, REFIID riid, void** ppv) {
  if (!obj || FAILED(obj->QueryInterface(riid, ppv)) || !*ppv) {
    *ppv = nullptr;
    return false;
  }
  return true;
}

// Looks at the filters reached from `pins` in one direction, nearest first:
// each peer pin, its filter and that filter's pins, then further along.
bool search_along(std::vector<com::Ref<IPin>> pins, bool downstream, REFIID riid, void** ppv) {
  // `pins` serves as the queue of a breadth-first search: new pins are added at the end while the
  // index moves on. `seen` stops loops and filters reached by two routes from being searched
  // twice, and its limit of 4096 bounds the walk.
  std::vector<com::Ref<IBaseFilter>> seen;
  for (size_t next_pin = 0; next_pin < pins.size() && seen.size() < 4096; ++next_pin) {
    // A copy, not a reference, because the push_back further down may move the vector's elements.
    com::Ref<IPin> pin = pins[next_pin];
    com::Ref<IPin> peer = peer_of(pin.get());
    if (!peer) continue;
    if (query(peer.get(), riid, ppv)) return true;
    com::Ref<IBaseFilter> next = owner_of(peer.get());
    // A peer whose owner cannot be found has nothing beyond it to search, so it is treated like a
    // visited one.
    bool visited = !next;
    for (com::Ref<IBaseFilter>& f : seen)
      if (next && f.get() == next.get()) visited = true;
    if (visited) continue;
    seen.push_back(next);
    if (query(next.get(), riid, ppv)) return true;
    // The peer pin was already asked above and is left out here.
    for (com::Ref<IPin>& p : pins_of(next.get()))
      if (!com::same_object(p.get(), peer.get()) && query(p.get(), riid, ppv)) return true;
    // Continues from the far side only, outputs when going downstream and inputs when going
    // upstream, so the search never turns back.
    for (com::Ref<IPin>& p : pins_of(next.get(), downstream ? PINDIR_OUTPUT : PINDIR_INPUT, false)) pins.push_back(p);
  }
  return false;
}

// Starts at the filter's pins and does not ask `filter` itself; FindInterface does that before
// calling.
bool search_filter(IBaseFilter* filter, bool downstream, REFIID riid, void** ppv) {
  return search_along(pins_of(filter, downstream ? PINDIR_OUTPUT : PINDIR_INPUT, false), downstream, riid, ppv);
}

// A null filter is simply not of the class, so the result of owner_of can be passed in unchecked.
bool is_class(IBaseFilter* filter, REFCLSID clsid) {
  CLSID c{};
  return filter && SUCCEEDED(filter->GetClassID(&c)) && c == clsid;
}

// Works on one graph, held in graph_, which is either set by the caller or created by graph() when
// first needed. The methods take their own reference from graph() and call into the graph without
// holding the lock.
class CaptureGraphBuilder final : public ICaptureGraphBuilder2, public com::RefCounted {
 public:
  VELK_COM_IUNKNOWN(ICaptureGraphBuilder2)

  STDMETHODIMP SetFiltergraph(IGraphBuilder* pfg) override {
    if (!pfg) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    // The graph can be set only once, and not after a call to another method has already created
    // one.
    if (graph_) return E_UNEXPECTED;
    graph_ = com::Ref<IGraphBuilder>(pfg);
    return S_OK;
  }

  STDMETHODIMP GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg) return E_POINTER;
    *ppfg = nullptr;
    com::Ref<IGraphBuilder> g;
    HRESULT hr = graph(&g);
    if (SUCCEEDED(hr)) *ppfg = g.detach();
    return hr;
  }

  STDMETHODIMP SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                 IFileSinkFilter** ppSink) override {
    // Cleared before anything can fail, so the caller never sees stale pointers.
    if (ppf) *ppf = nullptr;
    if (ppSink) *ppSink = nullptr;
    if (!pType || !lpstrFile) return E_POINTER;
    com::Ref<IGraphBuilder> g;
    HRESULT hr = graph(&g);
    if (FAILED(hr)) return hr;
    // Only the AVI subtype is translated; any other GUID is taken as the class of the multiplexer
    // itself.
    const CLSID& mux_class = *pType == MEDIASUBTYPE_Avi ? CLSID_AviDest : *pType;
    com::Ref<IBaseFilter> mux, writer;
    if (FAILED(hr = create_in_graph(g.get(), mux_class, &mux))) return hr;
    // A multiplexer that is a file sink itself needs no writer, and `writer` then stays empty.
    com::Ref<IFileSinkFilter> sink = mux.as<IFileSinkFilter>();
    if (!sink) {
      // The multiplexer writes through the file writer.
      if (FAILED(hr = create_in_graph(g.get(), CLSID_FileWriter, &writer))) {
        g->RemoveFilter(mux.get());
        return hr;
      }
      sink = writer.as<IFileSinkFilter>();
      std::vector<com::Ref<IPin>> outs = pins_of(mux.get(), PINDIR_OUTPUT, true);
      std::vector<com::Ref<IPin>> ins = pins_of(writer.get(), PINDIR_INPUT, true);
      // Links the first free output of the multiplexer to the first free input of the writer. A
      // missing sink or pin ends in the clean-up below.
      hr = (!sink || outs.empty() || ins.empty()) ? E_FAIL : g->ConnectDirect(outs[0].get(), ins[0].get(), nullptr);
    }
    if (SUCCEEDED(hr)) hr = sink->SetFileName(lpstrFile, nullptr);
    // Takes out whatever was added, so a failed call leaves neither filter in the graph.
    if (FAILED(hr)) {
      if (writer) g->RemoveFilter(writer.get());
      g->RemoveFilter(mux.get());
      return hr;
    }
    // `ppf` receives the multiplexer even when a separate writer does the file work, as that is
    // where streams get connected.
    if (ppf) *ppf = mux.detach();
    if (ppSink) *ppSink = sink.detach();
    return S_OK;
  }

  // With a pin category: that pin of `pf`, the filters downstream of it,
  // then `pf` and the filters upstream. Otherwise `pf`, its pins, then
  // upstream and downstream (as the look-only categories allow).
  STDMETHODIMP FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                             void** ppint) override {
    if (!pf || !ppint) return E_POINTER;
    *ppint = nullptr;
    // The two look-only values are directions rather than pin categories, so they only switch off
    // one half of the search at the end.
    bool up = true, down = true;
    if (pCategory && *pCategory == LOOK_UPSTREAM_ONLY) {
      down = false;
    } else if (pCategory && *pCategory == LOOK_DOWNSTREAM_ONLY) {
      up = false;
    } else if (pCategory) {
      // Goes through all output pins that match, by index, until find_pin has no more. Each pin is
      // asked first, then everything downstream of it, before the next pin gets its turn.
      for (int i = 0;; ++i) {
        com::Ref<IPin> pin;
        if (FAILED(find_pin(pf, PINDIR_OUTPUT, pCategory, pType, false, i, pin.put()))) break;
        if (query(pin.get(), riid, ppint) || search_along({pin}, true, riid, ppint)) return S_OK;
      }
      if (query(pf, riid, ppint) || search_filter(pf, false, riid, ppint)) return S_OK;
      return E_NOINTERFACE;
    }
    if (query(pf, riid, ppint)) return S_OK;
    // `pType` limits only which of the filter's own pins are asked; filters further away are
    // searched whatever their type.
    for (com::Ref<IPin>& p : pins_of(pf))
      if ((!pType || pin_has_major_type(p.get(), *pType)) && query(p.get(), riid, ppint)) return S_OK;
    if (up && search_filter(pf, false, riid, ppint)) return S_OK;
    if (down && search_filter(pf, true, riid, ppint)) return S_OK;
    return E_NOINTERFACE;
  }

  STDMETHODIMP RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                            IBaseFilter* pfRenderer) override {
    if (!pSource) return E_POINTER;
    com::Ref<IGraphBuilder> g;
    HRESULT hr = graph(&g);
    if (FAILED(hr)) return hr;
    // The graph can only connect filters it holds, so both optional filters are added before any
    // pin is touched.
    if ((pfCompressor && FAILED(hr = ensure_in_graph(g.get(), pfCompressor))) ||
        (pfRenderer && FAILED(hr = ensure_in_graph(g.get(), pfRenderer))))
      return hr;

    com::Ref<IPin> pin;
    if (SUCCEEDED(pSource->QueryInterface(IID_IPin, pin.put_void())) && pin) {
      // A pin given directly is rendered as it is: category and type are not looked at, and no
      // inputs are completed upstream.
      if (peer_of(pin.get())) return VFW_E_ALREADY_CONNECTED;
      return render_from(g.get(), pin.get(), pfCompressor, pfRenderer);
    }
    com::Ref<IBaseFilter> source;
    if (FAILED(pSource->QueryInterface(IID_IBaseFilter, source.put_void())) || !source) return E_NOINTERFACE;
    if (FAILED(hr = ensure_in_graph(g.get(), source.get()))) return hr;
    // Done before the outputs are rendered. It reports nothing, because a source without analog
    // inputs, or with nothing to feed them, can still be rendered.
    complete_upstream(g.get(), source.get());

    if (!pCategory) {
      // Any free output pin of the type that renders.
      hr = E_FAIL;
      for (com::Ref<IPin>& p : pins_of(source.get(), PINDIR_OUTPUT, true)) {
        if (pType && !pin_has_major_type(p.get(), *pType)) continue;
        if (SUCCEEDED(hr = render_from(g.get(), p.get(), pfCompressor, pfRenderer))) return hr;
      }
      // The error of the last pin tried, or E_FAIL when there was no suitable pin.
      return hr;
    }
    // Keeps the success code apart from `hr`: a preview made through a tee returns
    // VFW_S_NOPREVIEWPIN, but only if rendering works too.
    HRESULT result = S_OK;
    hr = stream_pin(g.get(), source.get(), *pCategory, pType, &pin);
    if (FAILED(hr) && *pCategory == PIN_CATEGORY_PREVIEW) {
      // No preview pin: the capture pin is split by a smart tee.
      hr = preview_through_tee(g.get(), source.get(), pType, &pin);
      result = VFW_S_NOPREVIEWPIN;
    }
    if (FAILED(hr)) return hr;
    hr = render_from(g.get(), pin.get(), pfCompressor, pfRenderer);
    return FAILED(hr) ? hr : result;
  }

  // Applies the start and stop times to each matching output pin that offers IAMStreamControl, on
  // one filter or, with a null `pFilter`, on the whole graph.
  STDMETHODIMP ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                             REFERENCE_TIME* pstop, WORD wStartCookie, WORD wStopCookie) override {
    std::vector<com::Ref<IBaseFilter>> filters;
    if (pFilter) {
      filters.push_back(com::Ref<IBaseFilter>(pFilter));
    } else {
      com::Ref<IGraphBuilder> g;
      HRESULT hr = graph(&g);
      if (FAILED(hr)) return hr;
      com::Ref<IEnumFilters> e;
      if (FAILED(g->EnumFilters(e.put())) || !e) return E_FAIL;
      // Next returns a reference the caller owns; adopt takes it over without adding another.
      IBaseFilter* f = nullptr;
      ULONG got = 0;
      while (e->Next(1, &f, &got) == S_OK && f) filters.push_back(com::Ref<IBaseFilter>::adopt(f));
    }
    bool found = false;
    HRESULT result = S_OK;
    for (com::Ref<IBaseFilter>& f : filters) {
      for (int i = 0;; ++i) {
        com::Ref<IPin> pin;
        if (FAILED(find_pin(f.get(), PINDIR_OUTPUT, pCategory, pType, false, i, pin.put()))) break;
        com::Ref<IAMStreamControl> control = pin.as<IAMStreamControl>();
        // Pins without stream control are passed over and only matter if no pin has it, which
        // gives E_NOINTERFACE.
        if (!control) continue;
        found = true;
        HRESULT hr = control->StartAt(pstart, wStartCookie);
        if (SUCCEEDED(hr)) hr = control->StopAt(pstop, FALSE, wStopCookie);
        // Keeps the first failure but goes on, so the remaining pins still get their times.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
    return found ? result : E_NOINTERFACE;
  }

  STDMETHODIMP AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  STDMETHODIMP CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }

  STDMETHODIMP FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                       BOOL fUnconnected, int num, IPin** ppPin) override {
    return find_pin(pSource, pindir, pCategory, pType, fUnconnected != FALSE, num, ppPin);
  }

 private:
  // Creates the graph on first use. The lock is held during creation, so two threads cannot end up
  // with different graphs. After a failure graph_ stays empty and the next call tries again.
  HRESULT graph(com::Ref<IGraphBuilder>* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!graph_) {
      HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph_.put_void());
      if (FAILED(hr)) return hr;
    }
    *out = graph_;
    return S_OK;
  }

  static HRESULT ensure_in_graph(IGraphBuilder* g, IBaseFilter* f) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info)) && info.pGraph) {
      // QueryFilterInfo adds a reference to the graph it returns, which would leak without this.
      info.pGraph->Release();
      return S_OK;
    }
    return g->AddFilter(f, nullptr);
  }

  static HRESULT create_in_graph(IGraphBuilder* g, REFCLSID clsid, com::Ref<IBaseFilter>* out) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->put_void());
    if (SUCCEEDED(hr)) hr = g->AddFilter(out->get(), nullptr);
    // A filter that could not be added is let go, so the caller gets either one that is in the
    // graph or none.
    if (FAILED(hr)) out->reset();
    return hr;
  }

  // Connects `out` to the first free input pin of `to` that takes it.
  static HRESULT connect_to_filter(IGraphBuilder* g, IPin* out, IBaseFilter* to) {
    // This value remains when the filter has no free input pin; otherwise the last attempt
    // decides.
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    for (com::Ref<IPin>& in : pins_of(to, PINDIR_INPUT, true))
      if (SUCCEEDED(hr = g->Connect(out, in.get()))) return hr;
    return hr;
  }

  // Leads `out` through the compressor, if there is one, to the renderer. `pin` marks the point
  // reached so far and moves to the compressor's output. Without a renderer the graph chooses one
  // through Render.
  static HRESULT render_from(IGraphBuilder* g, IPin* out, IBaseFilter* compressor, IBaseFilter* renderer) {
    com::Ref<IPin> pin(out);
    if (compressor) {
      HRESULT hr = connect_to_filter(g, pin.get(), compressor);
      if (FAILED(hr)) return hr;
      std::vector<com::Ref<IPin>> outs = pins_of(compressor, PINDIR_OUTPUT, true);
      if (outs.empty()) {
        disconnect_both(out);
        return E_FAIL;
      }
      pin = outs[0];
    }
    HRESULT hr = renderer ? connect_to_filter(g, pin.get(), renderer) : g->Render(pin.get());
    // Frees `out` and the compressor's input again, so that RenderStream can try its next pin with
    // the same compressor.
    if (FAILED(hr) && compressor) disconnect_both(out);
    return hr;
  }

  // The free output pin of a category; a pin already feeding a smart tee
  // hands over the tee's matching output.
  static HRESULT stream_pin(IGraphBuilder* /*g*/, IBaseFilter* source, REFGUID category, const GUID* type,
                            com::Ref<IPin>* out) {
    // The only way out without a pin is that find_pin runs out of matches. A pin that is in use,
    // and is not led on by a tee, just moves the search to the next one.
    for (int i = 0;; ++i) {
      com::Ref<IPin> pin;
      if (FAILED(find_pin(source, PINDIR_OUTPUT, &category, type, false, i, pin.put()))) return E_FAIL;
      com::Ref<IPin> peer = peer_of(pin.get());
      if (!peer) {
        *out = pin;
        return S_OK;
      }
      com::Ref<IBaseFilter> tee = owner_of(peer.get());
      if (is_class(tee.get(), CLSID_SmartTee)) {
        std::vector<com::Ref<IPin>> outs = pins_of(tee.get(), PINDIR_OUTPUT, false);
        // Output 0 of the tee carries capture and output 1 preview, the same order
        // preview_through_tee relies on. After a preview was built that way, a request for the
        // capture stream can thus still get output 0.
        size_t which = category == PIN_CATEGORY_PREVIEW ? 1 : 0;
        if (which < outs.size() && !peer_of(outs[which].get())) {
          *out = outs[which];
          return S_OK;
        }
      }
    }
  }

  // Puts a smart tee after the capture pin (keeping what the capture pin
  // fed on the tee's capture output) and hands out the tee's preview pin.
  static HRESULT preview_through_tee(IGraphBuilder* g, IBaseFilter* source, const GUID* type, com::Ref<IPin>* out) {
    com::Ref<IPin> capture;
    if (FAILED(find_pin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, false, 0, capture.put())))
      return E_FAIL;
    // Remembers what the capture pin was feeding, since it has to be reconnected behind the tee,
    // or directly if something fails.
    com::Ref<IPin> downstream = peer_of(capture.get());
    // A capture pin that already feeds a smart tee does not get a second one.
    if (downstream && is_class(owner_of(downstream.get()).get(), CLSID_SmartTee)) return E_FAIL;
    com::Ref<IBaseFilter> tee;
    HRESULT hr = create_in_graph(g, CLSID_SmartTee, &tee);
    if (FAILED(hr)) return hr;
    // A connected pin cannot be connected again, so the old link is cut before the tee goes in.
    if (downstream) disconnect_both(capture.get());
    std::vector<com::Ref<IPin>> ins = pins_of(tee.get(), PINDIR_INPUT, true);
    hr = ins.empty() ? E_FAIL : g->Connect(capture.get(), ins[0].get());
    std::vector<com::Ref<IPin>> outs = pins_of(tee.get(), PINDIR_OUTPUT, false);
    // Both outputs are needed: 0 for the old connection, and 1 is handed out at the end.
    if (SUCCEEDED(hr) && outs.size() < 2) hr = E_FAIL;
    if (SUCCEEDED(hr) && downstream) hr = g->Connect(outs[0].get(), downstream.get());
    // Removing the tee also breaks its connections, which frees the capture pin for its old link.
    // The error returned is the first one, not the outcome of this repair.
    if (FAILED(hr)) {
      g->RemoveFilter(tee.get());
      if (downstream) g->Connect(capture.get(), downstream.get());
      return hr;
    }
    *out = outs[1];
    return S_OK;
  }

  // A filter whose analog inputs are free is connected to filters already
  // in the graph that can feed them (a crossbar); what cannot be connected
  // stays free.
  static void complete_upstream(IGraphBuilder* g, IBaseFilter* source) {
    for (com::Ref<IPin>& in : pins_of(source, PINDIR_INPUT, true)) {
      GUID cat{};
      // Either sign is enough, the pin's category or an analog media type, since a pin may offer
      // only one of them.
      bool analog = (pin_category(in.get(), &cat) && cat == PIN_CATEGORY_ANALOGVIDEOIN) ||
                    pin_has_major_type(in.get(), MEDIATYPE_AnalogVideo) ||
                    pin_has_major_type(in.get(), MEDIATYPE_AnalogAudio);
      if (!analog) continue;
      // A new enumerator for each input, so every search starts from the first filter again.
      com::Ref<IEnumFilters> e;
      if (FAILED(g->EnumFilters(e.put())) || !e) return;
      IBaseFilter* f = nullptr;
      ULONG got = 0;
      bool done = false;
      while (!done && e->Next(1, &f, &got) == S_OK && f) {
        com::Ref<IBaseFilter> filter = com::Ref<IBaseFilter>::adopt(f);
        // The source is in the graph as well and must not feed itself.
        if (com::same_object(filter.get(), source)) continue;
        for (com::Ref<IPin>& o : pins_of(filter.get(), PINDIR_OUTPUT, true))
          if (!done && SUCCEEDED(g->ConnectDirect(o.get(), in.get(), nullptr))) done = true;
      }
    }
  }

  // Guards graph_ only, not the calls made on the graph.
  std::mutex mu_;
  com::Ref<IGraphBuilder> graph_;
};

// A static object whose constructor ties the class identifier to the function that creates the
// builder; no other code here uses it by name.
const VelkPlatformClass registrar(CLSID_CaptureGraphBuilder2, &com::create_object<CaptureGraphBuilder>);

}  // namespace

}  // namespace velk::dshow
