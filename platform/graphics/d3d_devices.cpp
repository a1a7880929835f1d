// DXGI, the creation of the Direct3D 10 and 11 device (one device, see
// d3d10_device.cpp) and the Direct3D 9Ex device over the simulated adapters.
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "core/settings.h"
#include "core/text.h"
#include "d3d10.h"
#include "d3d9.h"
#include "graphics/d3d10_internal.h"
#include "velk_comptr.h"
#include "velk_gpu.h"

namespace {

// Answers the DXGI, Direct3D 9Ex, 10 and 11 entry points from a declared set of adapters, read
// when a factory or Direct3D 9 object is built and kept by that object. A caller lists adapters
// from a factory and hands one back to a device call, which checks the driver type, then lets
// CreateDevice pick the adapter number and feature level and velk::d3d10 build the device.
// Direct3D 9 runs apart, from D3D9 to Device9. Objects start with one reference, which passes to
// the caller or a smart pointer. A file that fails to load means no adapters.
velk::gpu::AdapterSet Declared() {
  velk::gpu::AdapterSet set;
  if (!velk::gpu::load_adapter_file(&set, nullptr)) set = velk::gpu::AdapterSet{};
  return set;
}

// Empty base used as J when a class has one interface; QueryInterface compares J with it to drop
// the second branch at compile time.
struct NoSecond {};

// IUnknown for one interface (and IUnknown) plus an optional second.
template <class I, class J = NoSecond>
class Object : public I, public J {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == __uuidof(I)) {
      *ppv = static_cast<I*>(this);
    } else if constexpr (!std::is_same_v<J, NoSecond>) {
      if (riid != __uuidof(J)) return Extra(riid, ppv);
      *ppv = static_cast<J*>(this);
    } else {
      return Extra(riid, ppv);
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    // Uses the value of the decrement itself: with a separate read of m_refs two threads could
    // both find zero.
    const ULONG n = ULONG(--m_refs);
    if (n == 0) delete this;
    return n;
  }
  virtual ~Object() = default;

 protected:
  // Hook for a further interface id. An override must set *ppv and call AddRef() before it returns
  // S_OK, since QueryInterface returns its result directly.
  virtual HRESULT Extra(REFIID, void**) { return E_NOINTERFACE; }

 private:
  // Starts at 1: the code that calls new already owns a reference and must hand it on or release
  // it.
  std::atomic<long> m_refs{1};
};

class Factory;

class Adapter final : public Object<IDXGIAdapter, IVelkGpuAdapterOf> {
 public:
  // Holds the factory that listed it.
  Adapter(const velk::gpu::Adapter& a, int number, IDXGIFactory* parent)
      : m_adapter(a), m_number(number), m_parent(parent) {}
  STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    std::memset(desc, 0, sizeof *desc);
    const std::u16string name = velk::to_utf16(m_adapter.description);
    // Stops at 127 units; Description has 128, so the zero from the memset stays as terminator.
    for (size_t i = 0; i < name.size() && i < 127; ++i) desc->Description[i] = name[i];
    desc->VendorId = m_adapter.vendor;
    desc->DeviceId = 0x7300 + UINT(m_number);
    desc->DedicatedVideoMemory = size_t(6) << 30;
    return S_OK;
  }
  STDMETHODIMP_(INT) AdapterNumber() override { return m_number; }
  const velk::gpu::Adapter& adapter() const { return m_adapter; }
  Factory* parent() const;

 private:
  velk::gpu::Adapter m_adapter;
  int m_number;
  CComPtr<IDXGIFactory> m_parent;
};

class Factory final : public Object<IDXGIFactory1> {
 public:
  Factory() : m_set(Declared()) {}
  STDMETHODIMP EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    if (!adapter) return E_INVALIDARG;
    *adapter = nullptr;
    if (index >= m_set.adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new (std::nothrow) Adapter(m_set.adapters[index], int(index), this);
    return *adapter ? S_OK : E_OUTOFMEMORY;
  }
  // The first adapter: the one a hardware device without an adapter takes.
  const velk::gpu::Adapter* first() const { return m_set.adapters.empty() ? nullptr : &m_set.adapters[0]; }
  HRESULT CreateSwapChain(IUnknown* device, const DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
    return velk::d3d10::NewSwapChain(device, desc, swapChain);
  }

 protected:
  HRESULT Extra(REFIID riid, void** ppv) override {
    if (riid != IID_IDXGIFactory) return E_NOINTERFACE;
    *ppv = static_cast<IDXGIFactory*>(this);
    AddRef();
    return S_OK;
  }

 private:
  velk::gpu::AdapterSet m_set;
};

// Defined after Factory because the cast needs the complete type. It holds since EnumAdapters, the
// one place that builds an Adapter, passes its own Factory as parent.
Factory* Adapter::parent() const { return static_cast<Factory*>(m_parent.p); }

// The one creation path of the Direct3D 10 and 11 device: on `adapter`,
// on the factory's first adapter for a hardware device asked for without
// one, else (no adapter declared, or a software driver type) the software
// device. [Direct3D] Fail=<HRESULT> in platform.ini fails it.
HRESULT CreateDevice(const char* runtime, const char* call, Factory& factory, Adapter* adapter, bool hardware,
                     const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* level, ID3D11Device** device) {
  // Read as 64 bits, then cut to 32: a setting of 2147500037 becomes 0x80004005, E_FAIL. Zero
  // means that no failure is asked for.
  const int64_t fail = velk::platform_setting_int("Direct3D", "Fail", 0);
  if (fail != 0) return HRESULT(uint32_t(fail));
  // An adapter passed in wins over `hardware`, which D3D11CreateDevice passes as false when the
  // type is D3D_DRIVER_TYPE_UNKNOWN.
  const velk::gpu::Adapter* chosen = adapter ? &adapter->adapter() : hardware ? factory.first() : nullptr;
  // -1 marks the software device. Without an adapter object the chosen one is the factory's first,
  // hence 0.
  const int number = adapter ? adapter->AdapterNumber() : chosen ? 0 : -1;
  if (chosen && !chosen->openable) return DXGI_ERROR_NOT_FOUND;
  const int highest = chosen ? chosen->feature_level : D3D_FEATURE_LEVEL_11_1;
  // A machine whose highest level is below 11.1 knows no 11.1: a list
  // naming it is refused as a whole.
  for (UINT i = 0; i < count; ++i)
    if (levels[i] == D3D_FEATURE_LEVEL_11_1 && highest < D3D_FEATURE_LEVEL_11_1) return E_INVALIDARG;
  // Takes the first usable level in the caller's order, not the highest of the list. With 11.0,
  // 10.1, 10.0 and an adapter of 10.1, the loop skips 11.0 and stops at 10.1; if no entry fits,
  // the call ends in E_INVALIDARG.
  for (UINT i = 0; i < count; ++i) {
    if (int(levels[i]) > highest) continue;
    // A level holds its major number from bit 12 and its minor in bits 8 to 11: 0xa100 is logged
    // as 10.1.
    velk::gpu::log_call(runtime, std::string(call) + " adapter=" + std::to_string(number) + " level=" +
                                     std::to_string(levels[i] >> 12) + "." + std::to_string((levels[i] >> 8) & 15));
    if (level) *level = levels[i];
    return velk::d3d10::NewDevice(number, levels[i], device);
  }
  return E_INVALIDARG;
}

class Device9 final : public Object<IDirect3DDevice9Ex, IVelkGpuAdapterOf> {
 public:
  explicit Device9(int adapter) : m_adapter(adapter) {}
  STDMETHODIMP_(INT) AdapterNumber() override { return m_adapter; }

 private:
  int m_adapter;
};

class D3D9 final : public Object<IDirect3D9Ex> {
 public:
  D3D9() : m_set(Declared()) {}
  STDMETHODIMP_(UINT) GetAdapterCount() override { return UINT(m_set.adapters.size()); }
  STDMETHODIMP GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (!id || adapter >= m_set.adapters.size()) return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof *id);
    const velk::gpu::Adapter& a = m_set.adapters[adapter];
    std::strncpy(id->Description, a.description.c_str(), sizeof id->Description - 1);
    std::strncpy(id->Driver, "velk-d3d9", sizeof id->Driver - 1);
    id->VendorId = a.vendor;
    id->DeviceId = 0x7300 + adapter;
    return S_OK;
  }
  STDMETHODIMP CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND, DWORD, D3DPRESENT_PARAMETERS* params, void*,
                              IDirect3DDevice9Ex** device) override {
    if (!device || !params) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // The index is checked before it is used on the set. Types other than HAL are refused, so
    // there is no software device here as in CreateDevice.
    if (adapter >= m_set.adapters.size() || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (!m_set.adapters[adapter].openable) return D3DERR_NOTAVAILABLE;
    velk::gpu::log_call("d3d9", "CreateDeviceEx adapter=" + std::to_string(adapter) + " " +
                                    std::to_string(params->BackBufferWidth) + "x" +
                                    std::to_string(params->BackBufferHeight));
    *device = new (std::nothrow) Device9(int(adapter));
    return *device ? S_OK : E_OUTOFMEMORY;
  }

 private:
  velk::gpu::AdapterSet m_set;
};

HRESULT MakeFactory(REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  Factory* f = new (std::nothrow) Factory();
  if (!f) return E_OUTOFMEMORY;
  const HRESULT hr = f->QueryInterface(riid, out);
  // Drops the creation reference. After a successful query the caller's reference is what remains;
  // after a failed one the count reaches zero and the factory is deleted.
  f->Release();
  return hr;
}

}  // namespace

HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** factory) { return MakeFactory(riid, factory); }
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) { return MakeFactory(riid, factory); }

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE, UINT,
                                 const D3D_FEATURE_LEVEL* levels, UINT count, UINT, ID3D11Device** device,
                                 D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  static const D3D_FEATURE_LEVEL kDefault[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                               D3D_FEATURE_LEVEL_10_0};
  if (!levels || count == 0) {
    levels = kDefault;
    count = 3;
  }
  // An adapter goes with D3D_DRIVER_TYPE_UNKNOWN and nothing else; without one a concrete driver
  // type is needed.
  if (adapter ? type != D3D_DRIVER_TYPE_UNKNOWN
              : type != D3D_DRIVER_TYPE_HARDWARE && type != D3D_DRIVER_TYPE_SOFTWARE &&
                    type != D3D_DRIVER_TYPE_WARP && type != D3D_DRIVER_TYPE_REFERENCE)
    return E_INVALIDARG;
  auto* a = static_cast<Adapter*>(adapter);
  CComPtr<Factory> factory;
  // Assigning to p takes over the reference that new gives, where the smart pointer's own
  // assignment would add a second. With an adapter its parent is used and this stays empty.
  factory.p = a ? nullptr : new (std::nothrow) Factory();
  if (!a && !factory) return E_OUTOFMEMORY;
  CComPtr<ID3D11Device> made;
  const HRESULT hr = CreateDevice("d3d11", "D3D11CreateDevice", a ? *a->parent() : *factory.p, a,
                                  type == D3D_DRIVER_TYPE_HARDWARE, levels, count, level, &made);
  if (FAILED(hr)) return hr;
  if (context) made->GetImmediateContext(context);
  if (device) *device = made.Detach();
  return S_OK;
}

HRESULT WINAPI D3D10CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D10_DRIVER_TYPE type, HMODULE, UINT, UINT sdk,
                                             DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain,
                                             ID3D10Device** device) {
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (sdk != D3D10_SDK_VERSION) return E_INVALIDARG;
  if (adapter ? type != D3D10_DRIVER_TYPE_HARDWARE
              : type != D3D10_DRIVER_TYPE_HARDWARE && type != D3D10_DRIVER_TYPE_REFERENCE)
    return E_INVALIDARG;
  // The swap chain comes from the factory that lists the device's adapter.
  auto* a = static_cast<Adapter*>(adapter);
  // Built from a pointer, CComPtr adds a reference to the adapter's factory; the new one below
  // goes into p without an extra count.
  CComPtr<Factory> factory(a ? a->parent() : nullptr);
  if (!a) factory.p = new (std::nothrow) Factory();
  if (!factory) return E_OUTOFMEMORY;
  // One level is offered, so an adapter whose highest level is below 10.0 gets E_INVALIDARG from
  // CreateDevice.
  static const D3D_FEATURE_LEVEL kLevel = D3D_FEATURE_LEVEL_10_0;
  CComPtr<ID3D11Device> made;
  HRESULT hr = CreateDevice("d3d10", "D3D10CreateDeviceAndSwapChain", *factory.p, a,
                            type == D3D10_DRIVER_TYPE_HARDWARE, &kLevel, 1, nullptr, &made);
  if (FAILED(hr)) return hr;
  if (swapChain) {
    hr = factory->CreateSwapChain(made, desc, swapChain);
    if (FAILED(hr)) return hr;
  }
  // The query adds the caller's reference before `made` drops its own on return.
  if (device) hr = made->QueryInterface(IID_ID3D10Device, reinterpret_cast<void**>(device));
  return hr;
}

HRESULT WINAPI Direct3DCreate9Ex(UINT, IDirect3D9Ex** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = new (std::nothrow) D3D9();
  return *d3d ? S_OK : E_OUTOFMEMORY;
}
