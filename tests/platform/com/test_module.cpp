// A small in-process COM server: one class (a counter), self-registration,
// and DllCanUnloadNow that reports live objects and server locks.
#include <atomic>
#include <cstdlib>
#include <string>

#include "objbase.h"
#include "olectl.h"
#include "test_module.h"
#include "windows.h"

namespace {

// Serves Counter objects to COM clients and writes the registry entries that let them be found.
// DllGetClassObject hands out the static g_factory, whose CreateInstance builds each Counter on
// the heap. Two atomics decide whether the module may go: a Counter's lifetime moves g_objects,
// while factory references and LockServer calls move g_locks. Registration writes the class key
// first and then the ProgID key that points back to it; unregistration deletes both trees.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class Counter final : public ICounter {
 public:
  Counter() { ++g_objects; }
  ~Counter() { --g_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICounter) {
      *ppv = static_cast<ICounter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Add(LONG n) override {
    value_ += n;
    return S_OK;
  }
  STDMETHODIMP Get(LONG* value) override {
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }

 private:
  // Starts at 1, the reference of whoever called new; CreateInstance gives that one up.
  std::atomic<ULONG> refs_{1};
  LONG value_ = 0;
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
  // A static object: its references count as server locks so that a held
  // class object keeps the module loaded.
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++g_locks); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--g_locks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* c = new Counter;
    HRESULT hr = c->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful QueryInterface the count goes 2 to 1 and
    // the caller owns the object; after a failed one it goes 1 to 0, which deletes the Counter and
    // lowers g_objects again.
    c->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

std::u16string clsid_key() {
  OLECHAR id[40];
  StringFromGUID2(CLSID_TestCounter, id, 40);
  return std::u16string(u"CLSID\\") + id;
}

LSTATUS set_text(HKEY key, LPCWSTR name, const std::u16string& text) {
  // The size is in bytes and includes the terminating null: "Both" is stored as (4 + 1) * 2 = 10
  // bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(WCHAR)));
}

// Creates `sub` under `parent` with `value` as its default value.
bool write_key(HKEY parent, const std::u16string& sub, const std::u16string& value, HKEY* out = nullptr) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = set_text(key, nullptr, value) == ERROR_SUCCESS;
  // On success with `out` given, the caller owns the open key and must close it. In the other
  // cases it is closed here and `out` stays untouched, so a handle that began as null can be
  // tested afterwards.
  if (out && ok) *out = key;
  else RegCloseKey(key);
  return ok;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow(void) { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void) {
  if (getenv(TEST_FAIL_REGISTER_ENV)) return SELFREG_E_CLASS;
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(VelkThisModule(), path, 4096);
  // A return equal to the buffer size means the path was cut off, and a truncated path must not be
  // registered.
  if (n == 0 || n >= 4096) return SELFREG_E_CLASS;
  std::u16string key = clsid_key();
  HKEY clsid = nullptr, server = nullptr;
  if (!write_key(HKEY_CLASSES_ROOT, key, TEST_COUNTER_NAME, &clsid)) return SELFREG_E_CLASS;
  bool ok = write_key(clsid, u"InprocServer32", path, &server) && write_key(clsid, u"ProgID", TEST_COUNTER_PROGID);
  if (server) {
    ok = ok && set_text(server, u"ThreadingModel", u"Both") == ERROR_SUCCESS;
    RegCloseKey(server);
  }
  RegCloseKey(clsid);
  HKEY progid = nullptr;
  ok = ok && write_key(HKEY_CLASSES_ROOT, TEST_COUNTER_PROGID, TEST_COUNTER_NAME, &progid);
  if (progid) {
    // progid is set only if everything before succeeded, so overwriting ok loses no earlier
    // failure. substr(6) skips the six characters of "CLSID\" and leaves the braced GUID.
    ok = write_key(progid, u"CLSID", key.substr(6));
    RegCloseKey(progid);
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer(void) {
  LSTATUS a = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid_key().c_str());
  LSTATUS b = RegDeleteTreeW(HKEY_CLASSES_ROOT, TEST_COUNTER_PROGID);
  // A key that is already missing counts as removed, so unregistering twice succeeds. Both
  // deletions have run by now, whatever the first one returned.
  bool ok = (a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND) && (b == ERROR_SUCCESS || b == ERROR_FILE_NOT_FOUND);
  return ok ? S_OK : SELFREG_E_CLASS;
}
