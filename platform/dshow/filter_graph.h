// The filter graph manager: holds the filters, connects and renders pins,
// runs the graph against a reference clock, queues events and passes
// seeking and renderer-window calls to the filters.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control.h"
#include "com/comobj.h"
#include "dshow/graph_events.h"
#include "strmif.h"

namespace velk::dshow {

// Declares the graph as one COM object that implements the building, control, event, seeking and
// clock interfaces over a single filter list. Public calls arrive through these interfaces and
// work on the shared state at the end of the class, with mu_ guarding the list and its order.
// Helpers named _locked, like the structure helpers, expect the caller to hold mu_. A few values
// are atomic so that they can be read without the lock. Interfaces the graph lacks itself are
// offered through the forwarder, which is a friend and works on the graph's private state.
class RendererForwarder;

// The event code parameter as IMediaEventSink::Notify declares it.
template <class>
struct first_param;
// Matches a pointer to member function and picks out its first parameter type. Notify can then be
// overridden with exactly the type the interface header uses, whichever integer type that is; a
// different one would not override it.
template <class C, class R, class A, class... Rest>
struct first_param<R (STDMETHODCALLTYPE C::*)(A, Rest...)> {
  using type = A;
};
using EventCodeParam = first_param<decltype(&IMediaEventSink::Notify)>::type;

// Several bases lead to IUnknown and IDispatch separately. One override here serves the same
// method in all of them, so every interface pointer shares the one count in refs_.
class FilterGraph final : public IFilterGraph2,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IMediaFilter,
                          public IAMGraphStreams {
 public:
  // The object starts with a count of 1, owned by its creator. create_object releases that after
  // its query, so a failed query also destroys the graph.
  explicit FilterGraph(REFCLSID clsid);
  // Need not be virtual: the class is final and Release deletes it through its own type. It is
  // defined in the source file because forwarder_ can only be destroyed where RendererForwarder is
  // a complete type.
  ~FilterGraph();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.add(); }
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  // IGraphBuilder
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHODIMP Render(IPin* ppinOut) override;
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
  STDMETHODIMP Abort() override;
  STDMETHODIMP ShouldOperationContinue() override;
  // IFilterGraph2
  STDMETHODIMP AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                         IBaseFilter** ppFilter) override;
  STDMETHODIMP ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) override;

  // IDispatch (every automation interface of the graph)
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IMediaControl (Stop and Pause also serve IMediaFilter)
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  // Overloads the IGraphBuilder method of the same name; the number of arguments tells the two
  // apart, as it does for AddSourceFilter.
  STDMETHODIMP RenderFile(BSTR strFilename) override;
  STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
  STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;
  STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent / IMediaEventEx
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink
  STDMETHODIMP Notify(EventCodeParam EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // IMediaPosition
  STDMETHODIMP get_Duration(REFTIME* plength) override;
  // Times in this interface are seconds as floating point, while IMediaSeeking uses integers in
  // the current time format. 2.5 here equals 25,000,000 in media time, which counts units of 100
  // ns.
  STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
  STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
  STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
  STDMETHODIMP put_StopTime(REFTIME llTime) override;
  STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
  STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
  STDMETHODIMP put_Rate(double dRate) override;
  STDMETHODIMP get_Rate(double* pdRate) override;
  STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
  STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

  // IMediaFilter
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  // IMediaFilter's version of GetState. It differs from the IMediaControl one only in its
  // parameter types, so a call needs a pointer of the right type to select it.
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IAMGraphStreams (graph_streams.cpp)
  STDMETHODIMP FindUpstreamInterface(IPin* pPin, REFIID riid, void** ppvInterface, DWORD dwFlags) override;
  STDMETHODIMP SyncUsingStreamOffset(BOOL bUseStreamOffset) override;
  STDMETHODIMP SetMaxGraphLatency(REFERENCE_TIME rtMaxGraphLatency) override;

  // The first filter (renderers first) that offers `riid`; E_NOINTERFACE
  // when none does.
  HRESULT find_filter_interface(REFIID riid, void** ppv);

 private:
  // One filter of the graph. The reference keeps it alive while it is listed.
  struct Entry {
    com::Ref<IBaseFilter> filter;
    // The name given to JoinFilterGraph, as unique_name made it, so possibly not the one the
    // caller asked for.
    std::u16string name;
  };

  // Returned without a reference added. EnumFilters, which needs the graph to stay alive, wraps it
  // in a Ref.
  IFilterGraph* graph_itf() { return static_cast<IFilterGraph2*>(this); }
  // The same pointer QueryInterface returns for IUnknown, so it can be compared as the graph's
  // identity.
  IUnknown* unknown() { return static_cast<IFilterGraph2*>(this); }

  // Structure (under mu_).
  int index_of(IBaseFilter* filter) const;
  // False also for a pin whose owner cannot be found.
  bool in_graph(IPin* pin) const;
  std::u16string unique_name(const std::u16string& base) const;
  // Filters ordered downstream before upstream (renderers first).
  std::vector<com::Ref<IBaseFilter>> downstream_first() const;
  // In the order the filters were added, unlike downstream_first. The copied references keep the
  // filters alive after the lock is released.
  std::vector<com::Ref<IBaseFilter>> snapshot() const;
  std::vector<com::Ref<IMediaSeeking>> seekers() const;
  // Expects a stopped graph: it disconnects pins without stopping any filter. The destructor calls
  // stop_locked first.
  void remove_all();

  // Building (graph_build.cpp).
  HRESULT check_pair(IPin* out, IPin* in) const;
  HRESULT connect_via(IPin* out, IPin* in, int depth);
  HRESULT render_pin(IPin* out, int depth, bool existing_only);
  // Filters to try after `out`: those in the graph with a free input pin,
  // then (unless existing_only) registered ones that accept its types.
  struct Candidate {
    com::Ref<IBaseFilter> filter;  // set for filters already in the graph
    CLSID clsid{};
    std::u16string name;
  };
  std::vector<Candidate> candidates_for(IPin* out, bool existing_only, bool need_output) const;
  HRESULT add_candidate(const Candidate& c, com::Ref<IBaseFilter>* filter, bool* added);
  HRESULT source_filter_class(LPCWSTR file, CLSID* clsid) const;

  // State (graph_control.cpp).
  HRESULT pause_locked();
  HRESULT run_locked(REFERENCE_TIME start, bool explicit_start);
  HRESULT stop_locked();
  void prepare_stream_locked();
  // Null is accepted and leaves the graph without a clock; RemoveFilter does this when the clock
  // belongs to the leaving filter.
  void apply_clock_locked(IReferenceClock* clock);
  void choose_default_clock_locked();
  REFERENCE_TIME clock_now_locked() const;
  HRESULT wait_state(DWORD ms, FILTER_STATE* state);
  HRESULT run_filters_locked(REFERENCE_TIME start);

  // Seeking (graph_seeking.cpp).
  LONGLONG stream_position_locked() const;

  com::RefCount refs_;
  CLSID clsid_;
  // Recursive because filters are called with it held, for example in JoinFilterGraph, and may
  // call back into the graph on the same thread. Mutable so that const methods can lock it.
  mutable std::recursive_mutex mu_;
  // An index from index_of holds only until this list next changes.
  std::vector<Entry> filters_;
  // Raised by AddFilter, RemoveFilter and remove_all. Atomic because the filter enumerator's
  // version check reads it without mu_.
  std::atomic<uint64_t> version_{0};
  // Holds a FILTER_STATE value. RemoveFilter reads it to decide whether the leaving filter must be
  // stopped first.
  std::atomic<int> state_{State_Stopped};
  std::atomic<bool> aborted_{false};
  GraphEvents events_;
  // Built with a plain pointer back to the graph, which is sound because the graph owns it and
  // outlives it.
  std::unique_ptr<RendererForwarder> forwarder_;

  // Empty when the graph has no clock; AddFilter then skips SetSyncSource on the new filter.
  com::Ref<IReferenceClock> clock_;
  // Cleared together with system_clock_ when the clock leaves with its filter, so neither flag
  // describes a clock that is gone.
  bool clock_from_app_ = false;
  bool system_clock_ = false;  // clock_ is a system clock the graph made
  bool have_start_ = false;  // start_ holds the stream time base
  // In units of 100 ns, so 10,000,000 is one second. Zero is a possible time, which is why
  // have_start_ marks whether the value counts.
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME paused_at_ = 0;

  // Has no initialiser here, so the constructor must set it; it starts as media time.
  GUID time_format_;
  double rate_ = 1.0;
  LONGLONG position_base_ = 0;
  DWORD_PTR log_file_ = 0;
  std::atomic<bool> use_stream_offset_{false};
  std::atomic<REFERENCE_TIME> max_latency_{0};

  friend class RendererForwarder;
};

}  // namespace velk::dshow
