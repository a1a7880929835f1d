/*
 * Looks up pins and registered filters, then builds, runs and dismantles a filter graph. The
 * category look-ups share one enumeration loop that hands each named moniker to a callback, and
 * binding builds on the search by name. Graph control goes through the single graph manager made
 * at construction; without it the HRESULT methods return E_UNEXPECTED. A full run drains the event
 * queue, starts the graph, waits on that same queue and stops, and both the drain and the wait add
 * to the completion count.
 */
#include "graph_runner.h"

#include <vector>

namespace velk::dstest {

CComPtr<IPin> FindFreePin(IBaseFilter* filter, PIN_DIRECTION dir) {
  CComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    CComPtr<IPin> held;
    // Attach takes over the reference that Next handed out without adding one, so each path out of
    // the loop body releases it.
    held.Attach(pin);
    PIN_DIRECTION d;
    if (FAILED(held->QueryDirection(&d)) || d != dir) continue;
    CComPtr<IPin> peer;
    // Only this exact code marks a pin as free; a pin whose query fails in another way is passed
    // over.
    if (held->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) return held;
  }
  return nullptr;
}

namespace {

// Calls `visit(moniker, friendly name)` for each filter listed in
// `category` until it returns false.
template <class Visit>
void ForEachInCategory(REFCLSID category, Visit visit) {
  CComPtr<ICreateDevEnum> devenum;
  if (FAILED(devenum.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER))) return;
  CComPtr<IEnumMoniker> e;
  // An empty category yields S_FALSE, a success code with no enumerator, hence the comparison with
  // S_OK.
  if (devenum->CreateClassEnumerator(category, &e, 0) != S_OK || !e) return;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    CComPtr<IMoniker> held;
    held.Attach(m);
    CComPtr<IPropertyBag> bag;
    if (FAILED(held->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag))) continue;
    CComVariant v;
    if (FAILED(bag->Read(u"FriendlyName", &v, nullptr)) || v.vt != VT_BSTR) continue;
    if (!visit(held, std::u16string(v.bstrVal))) return;
  }
}

}  // namespace

std::vector<std::u16string> CategoryNames(REFCLSID category) {
  std::vector<std::u16string> names;
  ForEachInCategory(category, [&](IMoniker*, const std::u16string& name) {
    names.push_back(name);
    return true;
  });
  return names;
}

CComPtr<IMoniker> FindInCategory(REFCLSID category, const std::u16string& name) {
  CComPtr<IMoniker> found;
  ForEachInCategory(category, [&](IMoniker* m, const std::u16string& n) {
    if (n != name) return true;
    // The assignment adds a reference that outlives the loop's own. Matching is case-sensitive,
    // and the first of several equal names wins.
    found = m;
    return false;
  });
  return found;
}

CComPtr<IBaseFilter> BindInCategory(REFCLSID category, const std::u16string& name) {
  CComPtr<IBaseFilter> filter;
  CComPtr<IMoniker> m = FindInCategory(category, name);
  if (m && FAILED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&filter))) filter.Release();
  return filter;
}

GraphRunner::GraphRunner() {
  graph_.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
}

GraphRunner::~GraphRunner() {
  if (!graph_) return;
  Stop();
  // Filters are gathered first because removing one during the enumeration would put the
  // enumerator out of sync.
  std::vector<CComPtr<IBaseFilter>> filters;
  CComPtr<IEnumFilters> e;
  if (SUCCEEDED(graph_->EnumFilters(&e)) && e) {
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
      CComPtr<IBaseFilter> held;
      held.Attach(f);
      filters.push_back(held);
    }
  }
  for (auto& f : filters) graph_->RemoveFilter(f);
}

HRESULT GraphRunner::Add(IBaseFilter* filter, LPCWSTR name) {
  if (!graph_) return E_UNEXPECTED;
  return graph_->AddFilter(filter, name);
}

HRESULT GraphRunner::Connect(IBaseFilter* from, IBaseFilter* to) {
  if (!graph_) return E_UNEXPECTED;
  CComPtr<IPin> out = FindFreePin(from, PINDIR_OUTPUT);
  CComPtr<IPin> in = FindFreePin(to, PINDIR_INPUT);
  if (!out || !in) return VFW_E_NOT_FOUND;
  return graph_->Connect(out, in);
}

HRESULT GraphRunner::Chain(std::initializer_list<IBaseFilter*> filters) {
  if (!graph_) return E_UNEXPECTED;
  for (IBaseFilter* f : filters) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info)) && info.pGraph) {
      // QueryFilterInfo adds a reference to the graph it reports, which has to be given back here.
      info.pGraph->Release();
      continue;
    }
    HRESULT hr = graph_->AddFilter(f, nullptr);
    if (FAILED(hr)) return hr;
  }
  // Filters A, B, C give the links A-B and B-C. A failure returns at once and leaves earlier
  // additions and links in place.
  IBaseFilter* prev = nullptr;
  for (IBaseFilter* f : filters) {
    if (prev) {
      HRESULT hr = Connect(prev, f);
      if (FAILED(hr)) return hr;
    }
    prev = f;
  }
  return S_OK;
}

HRESULT GraphRunner::Run() {
  CComQIPtr<IMediaControl> mc(graph_);
  return mc ? mc->Run() : E_UNEXPECTED;
}

HRESULT GraphRunner::Pause() {
  CComQIPtr<IMediaControl> mc(graph_);
  return mc ? mc->Pause() : E_UNEXPECTED;
}

HRESULT GraphRunner::Stop() {
  CComQIPtr<IMediaControl> mc(graph_);
  return mc ? mc->Stop() : E_UNEXPECTED;
}

LONG GraphRunner::WaitForEnd(DWORD timeout_ms) {
  CComQIPtr<IMediaEvent> ev(graph_);
  if (!ev) return 0;
  DWORD start = GetTickCount();
  for (;;) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // Other events don't extend the wait: with 5000 allowed and 1200 spent, the next one lasts
    // 3800.
    DWORD spent = GetTickCount() - start;
    if (spent >= timeout_ms) return 0;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (ev->GetEvent(&code, &p1, &p2, LONG(timeout_ms - spent)) != S_OK) return 0;
    ev->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) ++completions_;
    if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) return code;
  }
}

HRESULT GraphRunner::RunToEnd(DWORD timeout_ms) {
  // An end that an earlier run left in the queue is not this run's.
  if (CComQIPtr<IMediaEvent> ev(graph_); ev) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A zero time-out takes only what is already queued. Draining after Run could swallow the new
    // run's own end.
    while (ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      ev->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) ++completions_;
    }
  }
  HRESULT hr = Run();
  if (FAILED(hr)) return hr;
  LONG code = WaitForEnd(timeout_ms);
  // Stopping before the code is judged halts the graph after a time-out or abort too.
  Stop();
  if (code == EC_COMPLETE) return S_OK;
  return code == 0 ? VFW_E_TIMEOUT : E_FAIL;
}

}  // namespace velk::dstest
