// A small in-process COM server: one class, one interface, self-registration.
#include "velkdemo.h"

#include <atomic>
#include <new>

#include "windows.h"

namespace velkdemo {

std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

class Demo final : public IVelkDemo {
 public:
  Demo() { ++g_objects; }
  ~Demo() { --g_objects; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IVelkDemo) {
      *ppv = static_cast<IVelkDemo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG r = --refs_;
    if (r == 0) delete this;
    return ULONG(r);
  }
  STDMETHODIMP GetModulePath(LPWSTR buf, DWORD cch) override {
    if (!buf || !cch) return E_POINTER;
    DWORD n = GetModuleFileNameW(VelkThisModule(), buf, cch);
    return n && n < cch ? S_OK : E_FAIL;
  }
  STDMETHODIMP_(LONG) Ping() override { return ++pings_; }

 private:
  std::atomic<LONG> refs_{1};
  LONG pings_ = 0;
};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static; the module lock keeps the module loaded.
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++g_locks); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--g_locks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Demo* d = new (std::nothrow) Demo;
    if (!d) return E_OUTOFMEMORY;
    HRESULT hr = d->QueryInterface(riid, ppv);
    d->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ++g_locks;
    else --g_locks;
    return S_OK;
  }
};

Factory g_factory;

std::u16string clsid_key() {
  WCHAR text[40];
  StringFromGUID2(CLSID_VelkDemo, text, 40);
  return std::u16string(u"CLSID\\") + text;
}

}  // namespace velkdemo

using namespace velkdemo;

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_VelkDemo) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  WCHAR path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(VelkThisModule(), path, DWORD(ARRAYSIZE(path)));
  if (!n || n >= ARRAYSIZE(path)) return SELFREG_E_CLASS;
  std::u16string key = clsid_key();
  static const WCHAR kName[] = u"Velkora Demo Component";
  static const WCHAR kModel[] = u"Both";
  LSTATUS s = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, kName, sizeof kName);
  std::u16string inproc = key + u"\\InprocServer32";
  if (s == ERROR_SUCCESS)
    s = RegSetKeyValueW(HKEY_CLASSES_ROOT, inproc.c_str(), nullptr, REG_SZ, path, DWORD((n + 1) * sizeof(WCHAR)));
  if (s == ERROR_SUCCESS)
    s = RegSetKeyValueW(HKEY_CLASSES_ROOT, inproc.c_str(), u"ThreadingModel", REG_SZ, kModel, sizeof kModel);
  return s == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
  LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid_key().c_str());
  return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
