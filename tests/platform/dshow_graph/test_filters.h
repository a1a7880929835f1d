// Small scriptable filters for the graph manager's tests: pins with given
// media types and categories, state changes written to a shared log,
// seeking roles, a clock, and class factories for registered test classes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dshow.h"
#include "com/comobj.h"

namespace dstest {

using velk::com::Ref;
using TypePair = std::pair<GUID, GUID>;

// Media subtypes used by the tests' pins.
DEFINE_GUID(SUBTYPE_A, 0x7e5a0001, 0x1111, 0x4a4a, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a);
DEFINE_GUID(SUBTYPE_B, 0x7e5a0002, 0x1111, 0x4a4a, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b);
DEFINE_GUID(SUBTYPE_C, 0x7e5a0003, 0x1111, 0x4a4a, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c);
inline const TypePair kVideoA{MEDIATYPE_Video, SUBTYPE_A};
inline const TypePair kVideoB{MEDIATYPE_Video, SUBTYPE_B};
inline const TypePair kVideoC{MEDIATYPE_Video, SUBTYPE_C};
inline const TypePair kAudioA{MEDIATYPE_Audio, SUBTYPE_A};

// A test-only interface that names the object offering it.
DEFINE_GUID(IID_ITestMarker, 0x7e5a1000, 0x2222, 0x4b4b, 0x90, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
struct ITestMarker : public IUnknown {
  virtual int STDMETHODCALLTYPE Id() = 0;
};

// Calls the filters of one test saw, in order ("sink:Pause", ...).
class Log {
 public:
  void add(const std::string& s);
  std::vector<std::string> take();
  // The entries that end with `suffix`, in order.
  std::vector<std::string> with_suffix(const std::string& suffix) const;
  size_t count(const std::string& entry) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

struct PinSpec {
  std::u16string name;
  PIN_DIRECTION dir = PINDIR_INPUT;
  // Offered by an output pin, accepted by an input pin (none: any type).
  std::vector<TypePair> types;
  const GUID* category = nullptr;  // reported through IKsPropertySet
  int marker = 0;                  // offers ITestMarker with this id
};

struct FilterSpec {
  std::string tag;  // the filter's name in the log
  CLSID clsid = GUID_NULL;
  std::vector<PinSpec> pins;
  bool misc = false;  // offers IAMFilterMiscFlags with misc_flags
  ULONG misc_flags = 0;
  bool clock = false;    // offers IReferenceClock
  bool seeking = false;  // a source answers seeking itself; others pass it upstream
  bool audio = false;    // offers IBasicAudio
  int marker = 0;
  std::shared_ptr<Log> log;
};

class TestFilter;

class TestPin final : public IPin, public IKsPropertySet, public ITestMarker {
 public:
  TestPin(TestFilter* filter, PinSpec spec) : filter_(filter), spec_(std::move(spec)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  int STDMETHODCALLTYPE Id() override { return spec_.marker; }

  const PinSpec& spec() const { return spec_; }
  bool connected() const;
  AM_MEDIA_TYPE connection_type() const;
  Ref<IPin> peer() const;

 private:
  bool accepts(const AM_MEDIA_TYPE* pmt) const;

  TestFilter* filter_;
  PinSpec spec_;
  mutable std::mutex mu_;
  Ref<IPin> peer_;
  AM_MEDIA_TYPE mt_{};
};

class TestFilter final : public IBaseFilter,
                         public IAMFilterMiscFlags,
                         public IMediaSeeking,
                         public IReferenceClock,
                         public IBasicAudio,
                         public ITestMarker {
 public:
  explicit TestFilter(FilterSpec spec);
  ~TestFilter();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  STDMETHODIMP_(ULONG) GetMiscFlags() override { return spec_.misc_flags; }

  // IMediaSeeking: answered by a source, passed upstream by the others.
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

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP put_Volume(LONG lVolume) override;
  STDMETHODIMP get_Volume(LONG* plVolume) override;
  STDMETHODIMP put_Balance(LONG) override { return S_OK; }
  STDMETHODIMP get_Balance(LONG* plBalance) override;

  int STDMETHODCALLTYPE Id() override { return spec_.marker; }

  // --- for the tests
  TestPin* pin(size_t i) { return pins_[i].get(); }
  TestPin* pin(const std::u16string& name);
  size_t pin_count() const { return pins_.size(); }
  const FilterSpec& spec() const { return spec_; }
  void log(const std::string& what);
  bool is_source() const;
  // Keeps a Pause from completing (GetState answers intermediate) until
  // finish_transition().
  void hold_transition();
  void finish_transition();
  // Sends an event to the graph the filter joined.
  HRESULT notify(long code, LONG_PTR p1, LONG_PTR p2);

  FILTER_STATE state() const;
  REFERENCE_TIME run_start() const;
  IFilterGraph* graph() const;
  std::u16string name() const;
  int joins() const;
  Ref<IReferenceClock> sync_source() const;
  LONGLONG last_seek() const;
  int seeks() const;

  // Source seeking parameters.
  LONGLONG duration = 10 * 10000000LL;

 private:
  Ref<IMediaSeeking> upstream_seeking();

  std::atomic<ULONG> refs_{1};
  FilterSpec spec_;
  std::vector<std::unique_ptr<TestPin>> pins_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  FILTER_STATE state_ = State_Stopped;
  bool holding_ = false;
  REFERENCE_TIME run_start_ = -1;
  IFilterGraph* graph_ = nullptr;
  IMediaEventSink* sink_ = nullptr;
  std::u16string name_;
  int joins_ = 0;
  Ref<IReferenceClock> sync_;
  Ref<IReferenceClock> own_clock_;
  LONGLONG position_ = 0, stop_ = 0, last_seek_ = -1;
  int seeks_ = 0;
  double rate_ = 1.0;
  LONG volume_ = 0;
};

Ref<TestFilter> make_filter(FilterSpec spec);
FilterSpec spec(std::string tag, CLSID clsid, std::vector<PinSpec> pins);
// The filter or pin as the IUnknown some calls take.
inline IUnknown* unk(IBaseFilter* f) { return f; }
inline IUnknown* unk(IPin* p) { return p; }

// Pins of common shapes.
PinSpec in_pin(std::u16string name, std::vector<TypePair> types = {});
PinSpec out_pin(std::u16string name, std::vector<TypePair> types);

// A test class creatable through CoCreateInstance while the registration
// lives; each instance is made by `make` and kept in `made`.
class ClassRegistration {
 public:
  ClassRegistration(REFCLSID clsid, std::function<Ref<TestFilter>()> make);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;
  const std::vector<Ref<TestFilter>>& made() const;

 private:
  struct Factory;
  Factory* factory_ = nullptr;
  DWORD cookie_ = 0;
};

// Registers a filter with the filter mapper (version 2, one pin per entry
// of `pins`: direction, types, category), into `category` (null: the
// legacy category).
HRESULT register_filter(REFCLSID clsid, const std::u16string& name, DWORD merit, const std::vector<PinSpec>& pins,
                        const CLSID* category = nullptr, DWORD pin_flags_renderer = 0);
HRESULT unregister_filter(REFCLSID clsid, const CLSID* category = nullptr);

// The names of the filters in a graph, in enumeration order.
std::vector<std::u16string> filter_names(IFilterGraph* graph);
// The filter connected downstream of a pin, or null.
Ref<IBaseFilter> downstream_filter(IPin* pin);
CLSID class_of(IBaseFilter* filter);

// Number of threads of this process.
size_t thread_count();
// Waits until thread_count() is n (a joined thread can stay listed a moment).
bool thread_count_reaches(size_t n, int timeout_ms);

// GUID helpers for readable failures.
std::string guid_str(REFGUID g);

}  // namespace dstest

VELK_DECLARE_IID(dstest::ITestMarker, dstest::IID_ITestMarker);
