// The filter graph manager: identity, the filter list and its enumeration.
// Building, state and seeking live in graph_build.cpp, graph_control.cpp
// and graph_seeking.cpp.
#include "dshow/filter_graph.h"

#include <functional>
#include <set>

#include "dshow/enumerator.h"
#include "dshow/filter_registry.h"
#include "dshow/pin_util.h"
#include "dshow/renderer_forwarder.h"
#include "uuids.h"
#include "velk_com.h"
#include "vfwmsgs.h"

namespace velk::dshow {

// Keeps the graph's list of filters and gives the graph its COM identity. AddFilter joins a filter
// under a unique name and hands it the current clock; RemoveFilter and the destructor disconnect
// the pins before a filter leaves. Changes to the list raise version_, which the filter enumerator
// reads along with a snapshot. The private list helpers take no lock themselves and rely on the
// caller holding mu_. Two class ids, registered at the end, create the same class.
FilterGraph::FilterGraph(REFCLSID clsid)
    : clsid_(clsid), forwarder_(std::make_unique<RendererForwarder>(this)), time_format_(TIME_FORMAT_MEDIA_TIME) {}

// Streaming ends before the pins are disconnected, and remove_all takes the clock away from the
// filters before the graph drops its own reference. The lock guard ends with this body, so mu_ is
// released before the members are destroyed.
FilterGraph::~FilterGraph() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  stop_locked();
  remove_all();
  clock_.reset();
}

STDMETHODIMP FilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown, IFilterGraph, IDispatch and IPersist are reached through one fixed base, because a
  // direct cast would be ambiguous or, for IUnknown, could break the rule that an object answers
  // with one identity pointer. The forwarder comes last, so it is asked only for interfaces the
  // graph does not implement.
  if (com::offer_via<IUnknown, IFilterGraph2>(this, riid, ppv) || com::offer_via<IFilterGraph, IFilterGraph2>(this, riid, ppv) ||
      com::offer<IGraphBuilder>(this, riid, ppv) || com::offer<IFilterGraph2>(this, riid, ppv) ||
      com::offer<IMediaControl>(this, riid, ppv) || com::offer_via<IDispatch, IMediaControl>(this, riid, ppv) ||
      com::offer<IMediaEvent>(this, riid, ppv) || com::offer<IMediaEventEx>(this, riid, ppv) ||
      com::offer<IMediaEventSink>(this, riid, ppv) || com::offer<IMediaSeeking>(this, riid, ppv) ||
      com::offer<IMediaPosition>(this, riid, ppv) || com::offer<IMediaFilter>(this, riid, ppv) ||
      com::offer_via<IPersist, IMediaFilter>(this, riid, ppv) || com::offer<IAMGraphStreams>(this, riid, ppv) ||
      forwarder_->offer_interface(riid, ppv))
    return S_OK;
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FilterGraph::Release() {
  ULONG n = refs_.release();
  if (n == 0) {
    // Filters may touch the graph's count while it is torn down.
    refs_.add();
    // With the count back at 1, an AddRef and Release pair made during destruction goes 1, 2, 1.
    // From 0 it would go 0, 1, 0 and delete the object twice.
    delete this;
  }
  return n;
}

// ---------------------------------------------------------------------------
// The filter list

int FilterGraph::index_of(IBaseFilter* filter) const {
  if (!filter) return -1;
  for (size_t i = 0; i < filters_.size(); ++i)
    if (filters_[i].filter.get() == filter) return static_cast<int>(i);
  // A filter may arrive through a different interface pointer, so when no stored pointer matches,
  // COM identity is compared. This costs QueryInterface calls, hence the plain comparison first.
  for (size_t i = 0; i < filters_.size(); ++i)
    if (com::same_object(filters_[i].filter.get(), filter)) return static_cast<int>(i);
  return -1;
}

bool FilterGraph::in_graph(IPin* pin) const {
  com::Ref<IBaseFilter> owner = owner_of(pin);
  return owner && index_of(owner.get()) >= 0;
}

std::u16string FilterGraph::unique_name(const std::u16string& base) const {
  auto used = [this](const std::u16string& n) {
    for (const Entry& e : filters_)
      if (e.name == n) return true;
    return false;
  };
  std::u16string stem = base.substr(0, MAX_FILTER_NAME - 1);
  if (!used(stem)) return stem;
  // Leaves room for a space, four digits and the terminator, six characters in all. If "Tee" is
  // taken the first try is "Tee 0001", then "Tee 0002".
  stem = stem.substr(0, MAX_FILTER_NAME - 6);
  for (unsigned n = 1; n < 100000; ++n) {
    char buf[8];
    snprintf(buf, sizeof buf, " %04u", n % 10000);
    std::u16string candidate = stem;
    for (const char* p = buf; *p; ++p) candidate.push_back(static_cast<char16_t>(*p));
    if (!used(candidate)) return candidate;
  }
  return stem;
}

std::vector<com::Ref<IBaseFilter>> FilterGraph::snapshot() const {
  std::vector<com::Ref<IBaseFilter>> out;
  for (const Entry& e : filters_) out.push_back(e.filter);
  return out;
}

std::vector<com::Ref<IBaseFilter>> FilterGraph::downstream_first() const {
  std::vector<com::Ref<IBaseFilter>> order;
  std::set<size_t> visited;
  std::function<void(size_t)> visit = [&](size_t i) {
    // Marking the filter before following its pins ends the recursion on a loop and lists a filter
    // reached by two paths once.
    if (!visited.insert(i).second) return;
    for (com::Ref<IPin>& pin : pins_of(filters_[i].filter.get(), PINDIR_OUTPUT, false)) {
      com::Ref<IPin> peer = peer_of(pin.get());
      if (!peer) continue;
      int next = index_of(owner_of(peer.get()).get());
      if (next >= 0) visit(static_cast<size_t>(next));
    }
    // Added only after everything downstream of it: for source 0, decoder 1 and renderer 2 in a
    // chain, the order is 2, 1, 0.
    order.push_back(filters_[i].filter);
  };
  for (size_t i = 0; i < filters_.size(); ++i) visit(i);
  return order;
}

void FilterGraph::remove_all() {
  for (Entry& e : filters_)
    for (com::Ref<IPin>& pin : pins_of(e.filter.get())) disconnect_both(pin.get());
  // A second pass, so that no filter leaves the graph while pins of another are still connected to
  // it.
  for (Entry& e : filters_) {
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  filters_.clear();
  ++version_;
}

HRESULT FilterGraph::find_filter_interface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::vector<com::Ref<IBaseFilter>> order;
  {
    // Only the ordering needs the lock. The references in `order` keep the filters alive while
    // they are queried after this block has released it.
    std::lock_guard<std::recursive_mutex> lock(mu_);
    order = downstream_first();
  }
  for (com::Ref<IBaseFilter>& f : order)
    if (SUCCEEDED(f->QueryInterface(riid, ppv)) && *ppv) return S_OK;
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (index_of(pFilter) >= 0) return E_INVALIDARG;
  std::u16string base = pName ? std::u16string(pName) : std::u16string();
  bool generated = base.empty();
  if (generated) {
    // A generated name starts from the class's registered name.
    CLSID clsid{};
    RegKey key;
    // Reads the default value of the class's CLSID key. A null or empty name from the caller leads
    // here, and "Filter" stands in when the registry gives nothing.
    if (SUCCEEDED(pFilter->GetClassID(&clsid)) && key.open(u"CLSID\\" + guid_text(clsid)))
      key.read_string(nullptr, &base);
    if (base.empty()) base = u"Filter";
  }
  std::u16string name = unique_name(base);
  // Joining comes before the list changes, so a filter that refuses leaves the list and version_
  // as they were.
  HRESULT hr = pFilter->JoinFilterGraph(graph_itf(), name.c_str());
  if (FAILED(hr)) return hr;
  if (clock_) pFilter->SetSyncSource(clock_.get());
  filters_.push_back({com::Ref<IBaseFilter>(pFilter), name});
  ++version_;
  // The caller learns that its name was altered, by a number or by shortening. A generated name
  // has nothing to compare with, so it reports plain success.
  return (!generated && name != base) ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  int i = index_of(pFilter);
  if (i < 0) return VFW_E_NOT_IN_GRAPH;
  // This reference keeps the filter alive after its entry is erased, for the calls further down.
  com::Ref<IBaseFilter> filter = filters_[static_cast<size_t>(i)].filter;
  if (state_ != State_Stopped) filter->Stop();
  for (com::Ref<IPin>& pin : pins_of(filter.get())) disconnect_both(pin.get());
  filters_.erase(filters_.begin() + i);
  ++version_;
  // The clock can be an interface of the filter itself, so the two pointers may differ and
  // identity has to be compared.
  if (clock_ && com::same_object(clock_.get(), filter.get())) {
    // The clock leaves with its filter; the next run picks another.
    apply_clock_locked(nullptr);
    clock_from_app_ = false;
    system_clock_ = false;
  }
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  using Enum = VectorEnum<IEnumFilters, IBaseFilter>;
  // Both lambdas capture this reference, so the graph lives as long as they do and their use of
  // `this` stays valid.
  com::Ref<IFilterGraph> keep(graph_itf());
  auto source = [this, keep]() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // List and version are taken under one lock and therefore belong together.
    return Enum::Snapshot{snapshot(), version_.load()};
  };
  auto version = [this, keep]() { return version_.load(); };
  return Enum::create(source, version, ppEnum);
}

// Compares with the name the graph stored, which can differ from the one passed to AddFilter. The
// result carries its own reference, which the caller releases.
STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (Entry& e : filters_) {
    if (e.name == pName) {
      *ppFilter = com::Ref<IBaseFilter>(e.filter).detach();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// IDispatch: the automation interfaces are called through their vtables
// only.

STDMETHODIMP FilterGraph::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
STDMETHODIMP FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

namespace {

// The class id passed on is all that differs between the two creation functions.
HRESULT create_graph(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_object<FilterGraph>(outer, riid, ppv, CLSID_FilterGraph);
}
HRESULT create_graph_no_thread(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_object<FilterGraph>(outer, riid, ppv, CLSID_FilterGraphNoThread);
}

const VelkPlatformClass registrar(CLSID_FilterGraph, &create_graph);
const VelkPlatformClass registrar_no_thread(CLSID_FilterGraphNoThread, &create_graph_no_thread);

}  // namespace

}  // namespace velk::dshow
