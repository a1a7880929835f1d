// DXGI, Direct3D 11 and Direct3D 9Ex devices over the simulated adapters.
// Devices draw nothing yet; they know their adapter and feature level.
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "core/text.h"
#include "d3d11.h"
#include "d3d9.h"
#include "velk_gpu.h"

namespace {

velk::gpu::AdapterSet Declared() {
  velk::gpu::AdapterSet set;
  if (!velk::gpu::load_adapter_file(&set, nullptr)) set = velk::gpu::AdapterSet{};
  return set;
}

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
    const ULONG n = ULONG(--m_refs);
    if (n == 0) delete this;
    return n;
  }
  virtual ~Object() = default;

 protected:
  virtual HRESULT Extra(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<long> m_refs{1};
};

class Adapter final : public Object<IDXGIAdapter, IVelkGpuAdapterOf> {
 public:
  Adapter(const velk::gpu::Adapter& a, int number) : m_adapter(a), m_number(number) {}
  STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    std::memset(desc, 0, sizeof *desc);
    const std::u16string name = velk::to_utf16(m_adapter.description);
    for (size_t i = 0; i < name.size() && i < 127; ++i) desc->Description[i] = name[i];
    desc->VendorId = m_adapter.vendor;
    desc->DeviceId = 0x7300 + UINT(m_number);
    desc->DedicatedVideoMemory = size_t(6) << 30;
    return S_OK;
  }
  STDMETHODIMP_(INT) AdapterNumber() override { return m_number; }
  const velk::gpu::Adapter& adapter() const { return m_adapter; }

 private:
  velk::gpu::Adapter m_adapter;
  int m_number;
};

class Factory final : public Object<IDXGIFactory1> {
 public:
  Factory() : m_set(Declared()) {}
  STDMETHODIMP EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    if (!adapter) return E_INVALIDARG;
    *adapter = nullptr;
    if (index >= m_set.adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new (std::nothrow) Adapter(m_set.adapters[index], int(index));
    return *adapter ? S_OK : E_OUTOFMEMORY;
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

class Context11 final : public Object<ID3D11DeviceContext> {};

class Device11 final : public Object<ID3D11Device, ID3D10Multithread> {
 public:
  Device11(int adapter, D3D_FEATURE_LEVEL level) : m_adapter(adapter), m_level(level) {}
  STDMETHODIMP_(D3D_FEATURE_LEVEL) GetFeatureLevel() override { return m_level; }
  STDMETHODIMP_(void) GetImmediateContext(ID3D11DeviceContext** context) override {
    if (context) *context = new (std::nothrow) Context11();
  }
  STDMETHODIMP_(BOOL) SetMultithreadProtected(BOOL on) override {
    const BOOL was = m_protected;
    m_protected = on;
    return was;
  }
  STDMETHODIMP_(BOOL) GetMultithreadProtected() override { return m_protected; }

 protected:
  HRESULT Extra(REFIID riid, void** ppv) override;

 private:
  int m_adapter;
  D3D_FEATURE_LEVEL m_level;
  BOOL m_protected = FALSE;
};

// The adapter number answer shared by both device kinds.
class AdapterOf final : public Object<IVelkGpuAdapterOf> {
 public:
  explicit AdapterOf(int n) : m_n(n) {}
  STDMETHODIMP_(INT) AdapterNumber() override { return m_n; }

 private:
  int m_n;
};

HRESULT Device11::Extra(REFIID riid, void** ppv) {
  if (riid != IID_IVelkGpuAdapterOf) return E_NOINTERFACE;
  *ppv = static_cast<IVelkGpuAdapterOf*>(new (std::nothrow) AdapterOf(m_adapter));
  return *ppv ? S_OK : E_OUTOFMEMORY;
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
  int number = -1;
  int highest = D3D_FEATURE_LEVEL_11_1;
  if (adapter) {
    if (type != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    auto* a = static_cast<Adapter*>(adapter);
    if (!a->adapter().openable) return DXGI_ERROR_NOT_FOUND;
    number = a->AdapterNumber();
    highest = a->adapter().feature_level;
  } else if (type != D3D_DRIVER_TYPE_SOFTWARE && type != D3D_DRIVER_TYPE_WARP &&
             type != D3D_DRIVER_TYPE_REFERENCE) {
    return E_INVALIDARG;
  }
  // A machine whose highest level is below 11.1 knows no 11.1: a list
  // naming it is refused as a whole.
  for (UINT i = 0; i < count; ++i)
    if (levels[i] == D3D_FEATURE_LEVEL_11_1 && highest < D3D_FEATURE_LEVEL_11_1) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) {
    if (int(levels[i]) > highest) continue;
    velk::gpu::log_call("d3d11", "D3D11CreateDevice adapter=" + std::to_string(number) + " level=" +
                                     std::to_string(levels[i] >> 12) + "." + std::to_string((levels[i] >> 8) & 15));
    if (level) *level = levels[i];
    if (device) {
      *device = new (std::nothrow) Device11(number, levels[i]);
      if (!*device) return E_OUTOFMEMORY;
    }
    if (context) (*context = new (std::nothrow) Context11());
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT WINAPI Direct3DCreate9Ex(UINT, IDirect3D9Ex** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = new (std::nothrow) D3D9();
  return *d3d ? S_OK : E_OUTOFMEMORY;
}
