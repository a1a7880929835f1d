// Activation: class id -> class object -> instance.
//
// A class id is looked up in the class objects the process registered
// (CoRegisterClassObject), then in the platform's own classes
// (VelkRegisterPlatformClass), then under the InprocServer32 key of
// HKEY_CLASSES_ROOT\CLSID\{clsid}, whose module is loaded once and asked for
// the class object through DllGetClassObject. Modules stay loaded until CoFreeUnusedLibraries
// finds that DllCanUnloadNow allows it.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "com/comobj.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "libloaderapi.h"
#include "velk_com.h"

namespace {

using Clock = std::chrono::steady_clock;

// One CoRegisterClassObject call. The entry owns one reference to object, which
// CoRevokeClassObject gives back.
struct ClassReg {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
  DWORD context;
  DWORD flags;
  bool suspended;
  bool used;
};

// A loaded library, holding one LoadLibraryW reference. While pins is above zero
// CoFreeUnusedLibrariesEx leaves it in the list, so a Module pointer stays valid for whoever
// pinned it.
struct Module {
  std::u16string path;  // as registered, folded
  HMODULE handle = nullptr;
  LPFNGETCLASSOBJECT get_class_object = nullptr;
  LPFNCANUNLOADNOW can_unload_now = nullptr;
  int pins = 0;  // calls into the module in progress
  HRESULT answer = S_FALSE;  // the last DllCanUnloadNow
  // Set when DllCanUnloadNow first agrees; a use through pin_module or a later refusal clears it.
  std::optional<Clock::time_point> idle_since;
};

// mu guards the lists and the pin counts. It is not re-entrant, so DllGetClassObject and
// DllCanUnloadNow are called without it.
struct Runtime {
  std::mutex mu;
  std::vector<ClassReg> registered;
  DWORD next_cookie = 1;
  std::map<CLSID, VelkCreateInstanceFn> platform;
  std::vector<Module*> modules;
};

// Never destroyed: modules are not unloaded from a static destructor while
// objects of theirs may still be alive.
Runtime& runtime() {
  static Runtime* r = new Runtime;
  return *r;
}

constexpr DWORD kDefaultUnloadDelayMs = 10 * 60 * 1000;

// The class object for a platform class.
class PlatformFactory final : public IClassFactory, public velk::com::RefCounted {
 public:
  explicit PlatformFactory(VelkCreateInstanceFn create) : create_(create) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory)
      return velk::com::hand_out(static_cast<IClassFactory*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VELK_COM_REFCOUNT
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object must first hand out its inner IUnknown, so any other interface is
    // refused when there is an outer object.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    try {
      return create_(outer, riid, ppv);
    } catch (...) {
      // No C++ exception may leave a COM method, so whatever create_ throws becomes an HRESULT.
      return E_OUTOFMEMORY;
    }
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  VelkCreateInstanceFn create_;
};

// A registered class object that matches, AddRef'd, or null.
IUnknown* find_registered(Runtime& rt, REFCLSID clsid, DWORD context) {
  std::lock_guard<std::mutex> lock(rt.mu);
  for (ClassReg& r : rt.registered) {
    if (r.clsid != clsid || r.suspended || !(r.context & context)) continue;
    // REGCLS_SINGLEUSE is zero, so it can only be tested by equality; CoRegisterClassObject strips
    // REGCLS_SUSPENDED from flags to make that work.
    if (r.flags == REGCLS_SINGLEUSE && r.used) continue;
    r.used = true;
    // The reference is taken under the lock, before a concurrent CoRevokeClassObject can release
    // the entry's own.
    r.object->AddRef();
    return r.object;
  }
  return nullptr;
}

VelkCreateInstanceFn find_platform(Runtime& rt, REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(rt.mu);
  auto it = rt.platform.find(clsid);
  return it == rt.platform.end() ? nullptr : it->second;
}

// The caller must hold rt.mu. A module matches by folded path or by handle; an empty key or null
// handle matches nothing.
Module* find_module(Runtime& rt, const std::u16string& key, HMODULE handle) {
  for (Module* m : rt.modules)
    if ((!key.empty() && m->path == key) || (handle && m->handle == handle)) return m;
  return nullptr;
}

template <class Fn>
Fn proc(HMODULE h, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(h, name)));
}

// The loaded module for `path`, pinned; loads it on first use.
HRESULT pin_module(Runtime& rt, const std::u16string& path, Module** out) {
  std::u16string key = velk::lower(path);
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    if (Module* m = find_module(rt, key, nullptr)) {
      // Pinned under the same lock as the lookup, so the module cannot be unloaded in between.
      ++m->pins;
      m->idle_since.reset();
      *out = m;
      return S_OK;
    }
  }
  // Loaded without the lock, because the library's initialisers may call back into these functions
  // and would then deadlock.
  HMODULE h = LoadLibraryW(path.c_str());
  if (!h) {
    DWORD err = GetLastError();
    bool missing = err == ERROR_MOD_NOT_FOUND || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return missing ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
  }
  auto get = proc<LPFNGETCLASSOBJECT>(h, "DllGetClassObject");
  if (!get) {
    FreeLibrary(h);
    return CO_E_ERRORINDLL;
  }
  // Optional: a module without DllCanUnloadNow is never asked and so never unloaded.
  auto can_unload = proc<LPFNCANUNLOADNOW>(h, "DllCanUnloadNow");
  std::lock_guard<std::mutex> lock(rt.mu);
  // Another thread may have loaded it meanwhile, or under another spelling.
  if (Module* m = find_module(rt, key, h)) {
    // Each LoadLibraryW adds a reference; this returns the extra one so that the single
    // FreeLibrary at unload suffices.
    FreeLibrary(h);
    ++m->pins;
    m->idle_since.reset();
    *out = m;
    return S_OK;
  }
  auto* m = new (std::nothrow) Module;
  if (!m) {
    FreeLibrary(h);
    return E_OUTOFMEMORY;
  }
  m->path = key;
  m->handle = h;
  m->get_class_object = get;
  m->can_unload_now = can_unload;
  rt.modules.push_back(m);
  m->pins = 1;
  *out = m;
  return S_OK;
}

// Does not start the idle time: that begins when a later CoFreeUnusedLibrariesEx gets S_OK from
// the module.
void unpin_module(Runtime& rt, Module* m) {
  std::lock_guard<std::mutex> lock(rt.mu);
  --m->pins;
}

HRESULT class_object_from_registry(Runtime& rt, REFCLSID clsid, REFIID riid, void** ppv) {
  std::u16string key = u"CLSID\\" + velk::com::guid_text(clsid);
  std::u16string path;
  if (!velk::com::read_class_default(key + u"\\InprocServer32", path) || path.empty()) return REGDB_E_CLASSNOTREG;
  Module* m = nullptr;
  HRESULT hr = pin_module(rt, path, &m);
  if (FAILED(hr)) return hr;
  try {
    // The pin covers only this call. Afterwards it is up to the module's DllCanUnloadNow to refuse
    // while its objects live.
    hr = m->get_class_object(clsid, riid, ppv);
  } catch (...) {
    hr = CO_E_ERRORINDLL;
  }
  unpin_module(rt, m);
  return hr;
}

}  // namespace

EXTERN_C HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                         LPVOID* ppv) {
  (void)pvReserved;
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  Runtime& rt = runtime();
  try {
    if (IUnknown* obj = find_registered(rt, rclsid, dwClsContext)) {
      HRESULT hr = obj->QueryInterface(riid, ppv);
      obj->Release();
      return hr;
    }
    // Registered objects can match any context bits; the sources below serve in-process requests
    // only.
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    if (VelkCreateInstanceFn create = find_platform(rt, rclsid)) {
      auto* f = new (std::nothrow) PlatformFactory(create);
      if (!f) return E_OUTOFMEMORY;
      HRESULT hr = f->QueryInterface(riid, ppv);
      f->Release();
      return hr;
    }
    // A request for CLSCTX_INPROC_HANDLER alone can be met by a platform class but stops here, as
    // the registry path reads only InprocServer32.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return class_object_from_registry(rt, rclsid, riid, ppv);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

EXTERN_C HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

EXTERN_C HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                              LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  // A multiple-use local server is also available in-process.
  if ((flags & REGCLS_MULTIPLEUSE) && (dwClsContext & CLSCTX_LOCAL_SERVER)) dwClsContext |= CLSCTX_INPROC_SERVER;
  Runtime& rt = runtime();
  try {
    std::lock_guard<std::mutex> lock(rt.mu);
    DWORD cookie = rt.next_cookie++;
    rt.registered.push_back(ClassReg{cookie, rclsid, pUnk, dwClsContext, DWORD(flags & ~REGCLS_SUSPENDED),
                                     (flags & REGCLS_SUSPENDED) != 0, false});
    // Comes after push_back, so that a failed allocation leaves no stray reference.
    pUnk->AddRef();
    *lpdwRegister = cookie;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

EXTERN_C HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister) {
  Runtime& rt = runtime();
  IUnknown* obj = nullptr;
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    for (auto it = rt.registered.begin(); it != rt.registered.end(); ++it) {
      if (it->cookie == dwRegister) {
        obj = it->object;
        rt.registered.erase(it);
        break;
      }
    }
  }
  if (!obj) return E_INVALIDARG;
  // Released outside the lock, since a last Release may run a destructor that calls back into
  // these functions.
  obj->Release();
  return S_OK;
}

EXTERN_C HRESULT WINAPI CoResumeClassObjects(void) {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lock(rt.mu);
  for (ClassReg& r : rt.registered) r.suspended = false;
  return S_OK;
}

EXTERN_C void WINAPI CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved) {
  (void)dwReserved;
  Runtime& rt = runtime();
  // INFINITE selects the default of 10 * 60 * 1000 = 600000 ms; a delay of 0 allows unloading on
  // the first S_OK.
  auto delay = std::chrono::milliseconds(dwUnloadDelay == INFINITE ? kDefaultUnloadDelayMs : dwUnloadDelay);
  std::vector<Module*> asked;
  std::vector<Module*> unload;
  try {
    std::lock_guard<std::mutex> lock(rt.mu);
    // Reserved up front, so no later push_back can throw and leave modules pinned.
    asked.reserve(rt.modules.size());
    unload.reserve(rt.modules.size());
    for (Module* m : rt.modules)
      if (m->pins == 0 && m->can_unload_now) {
        // The pin keeps the entry alive while the lock is released, and makes a concurrent call
        // skip this module, so answer has one writer.
        ++m->pins;
        asked.push_back(m);
      }
  } catch (...) {
    return;
  }
  // Ask outside the lock: a module may call back into COM.
  for (Module* m : asked) {
    try {
      m->answer = m->can_unload_now();
    } catch (...) {
      m->answer = S_FALSE;
    }
  }
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    auto now = Clock::now();
    for (Module* m : asked) {
      --m->pins;
      if (m->answer != S_OK) {
        m->idle_since.reset();
        continue;
      }
      // With a delay of 600000 ms, a first S_OK only starts the time; S_OK again 600 s later, with
      // no use or refusal between, unloads the module.
      if (!m->idle_since) m->idle_since = now;
      if (m->pins == 0 && now - *m->idle_since >= delay) {
        std::erase(rt.modules, m);
        unload.push_back(m);
      }
    }
  }
  // Already out of the list, these can be unloaded without the lock, which their shutdown code
  // might otherwise need.
  for (Module* m : unload) {
    FreeLibrary(m->handle);
    delete m;
  }
}

EXTERN_C void WINAPI CoFreeUnusedLibraries(void) {
  // Outside a single-threaded apartment another thread may still be returning from module code
  // after its last object went, so the default delay applies.
  CoFreeUnusedLibrariesEx(velk::com::current_thread_is_sta() ? 0 : INFINITE, 0);
}

EXTERN_C HRESULT WINAPI VelkRegisterPlatformClass(REFCLSID rclsid, VelkCreateInstanceFn create) {
  if (!create) return E_INVALIDARG;
  Runtime& rt = runtime();
  try {
    std::lock_guard<std::mutex> lock(rt.mu);
    rt.platform[rclsid] = create;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

EXTERN_C HRESULT WINAPI VelkRevokePlatformClass(REFCLSID rclsid) {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lock(rt.mu);
  // Factories already handed out keep their own copy of the function and go on working.
  return rt.platform.erase(rclsid) ? S_OK : CO_E_OBJNOTREG;
}
