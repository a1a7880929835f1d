/*
 * Turns the registry keys of a filter category into monikers. category_monikers lists the subkeys
 * of the category's instance root and wraps them in DeviceMoniker objects, which keep just the
 * category and the key name and rebuild the registry path when a call needs it. Binding to an
 * object reads the CLSID value, creates the filter in process and, if the filter supports it,
 * loads it from a RegistryPropertyBag; binding to storage hands out such a bag directly. The bag
 * stores a path rather than an open key, so Read and Write open the key anew and work on its
 * current values.
 */
#include "dshow/device_moniker.h"

#include <cstring>

#include "combaseapi.h"
#include "dshow/enumerator.h"
#include "dshow/filter_registry.h"
#include "oleauto.h"
#include "uuids.h"

namespace velk::dshow {

namespace {

// The values of one category instance key, as a property bag.
class RegistryPropertyBag final : public IPropertyBag, public com::RefCounted {
 public:
  explicit RegistryPropertyBag(std::u16string path) : path_(std::move(path)) {}

  VELK_COM_IUNKNOWN(IPropertyBag)

  STDMETHODIMP Read(LPCOLESTR name, VARIANT* var, IErrorLog* /*log*/) override {
    if (!name || !var) return E_POINTER;
    RegKey key;
    if (!key.open(path_)) return E_INVALIDARG;
    DWORD type = 0, size = 0;
    // With no data buffer this fetches just the type and size. A missing value ends here with
    // E_INVALIDARG, and read_value gets the type it needs to pick its case.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = read_value(key, name, type, &value);
    if (FAILED(hr)) return hr;
    // The caller's vt is an input, so the VARIANT must be initialised before the call. VT_EMPTY
    // accepts the stored type as it is; a REG_DWORD of 5 read with vt set to VT_BSTR is converted
    // and comes back as the string 5.
    VARTYPE wanted = var->vt;
    if (wanted == VT_EMPTY || wanted == value.vt) {
      *var = value;
      return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    hr = VariantChangeType(&converted, &value, 0, wanted);
    // Cleared before hr is tested, so the source string or array is freed whether or not the
    // conversion worked.
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    *var = converted;
    return S_OK;
  }

  STDMETHODIMP Write(LPCOLESTR name, VARIANT* var) override {
    if (!name || !var) return E_POINTER;
    RegKey key;
    if (!key.create(path_)) return E_FAIL;
    bool ok = false;
    switch (var->vt) {
      case VT_BSTR:
        // A null BSTR is a legal empty string, and SysStringLen takes the stored length, so
        // embedded nulls are kept.
        ok = key.write_string(name, var->bstrVal ? std::u16string(var->bstrVal, SysStringLen(var->bstrVal))
                                                 : std::u16string());
        break;
      // The four 32-bit types share the same union storage, so lVal fits them all. A VT_I4 of -1
      // is stored as 0xFFFFFFFF, and read_value casts it back to -1.
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
        ok = key.write_dword(name, static_cast<DWORD>(var->lVal));
        break;
      case VT_I8:
      case VT_UI8:
        ok = RegSetValueExW(key.get(), name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&var->llVal),
                            sizeof(LONGLONG)) == ERROR_SUCCESS;
        break;
      case VT_ARRAY | VT_UI1: {
        std::vector<BYTE> bytes;
        if (!array_bytes(var->parray, &bytes)) return E_INVALIDARG;
        ok = key.write_binary(name, bytes);
        break;
      }
      default:
        return E_INVALIDARG;
    }
    return ok ? S_OK : E_FAIL;
  }

 private:
  // The cases set vt only after their read or allocation has succeeded. On failure out therefore
  // stays VT_EMPTY, which is why Read can return without clearing it.
  static HRESULT read_value(const RegKey& key, LPCOLESTR name, DWORD type, VARIANT* out) {
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        std::u16string s;
        if (!key.read_string(name, &s)) return E_FAIL;
        out->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
      }
      case REG_DWORD: {
        DWORD v = 0;
        if (!key.read_dword(name, &v)) return E_FAIL;
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(v);
        return S_OK;
      }
      case REG_QWORD: {
        LONGLONG v = 0;
        DWORD size = sizeof(v);
        if (RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) !=
            ERROR_SUCCESS)
          return E_FAIL;
        out->vt = VT_I8;
        out->llVal = v;
        return S_OK;
      }
      case REG_BINARY: {
        std::vector<BYTE> bytes;
        if (!key.read_binary(name, &bytes)) return E_FAIL;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!sa) return E_OUTOFMEMORY;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(sa, &data))) {
          // vt is not set yet, so no VariantClear would ever free this array.
          SafeArrayDestroy(sa);
          return E_FAIL;
        }
        // An empty value yields an array of zero elements; the test keeps memcpy away from
        // pointers that may be null.
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(sa);
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = sa;
        return S_OK;
      }
      default:
        return E_FAIL;
    }
  }

  // Accepts one-dimensional arrays of one-byte elements; a false result becomes E_INVALIDARG in
  // Write.
  static bool array_bytes(SAFEARRAY* sa, std::vector<BYTE>* out) {
    if (!sa || SafeArrayGetDim(sa) != 1 || SafeArrayGetElemsize(sa) != 1) return false;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) return false;
    // Both bounds are inclusive: 0 and 3 give 4 bytes, while 0 and -1 describe an empty array and
    // leave out untouched.
    if (hi >= lo) out->assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + (hi - lo + 1));
    SafeArrayUnaccessData(sa);
    return true;
  }

  std::u16string path_;
};

// Two objects made for the same category and instance build the same display name, so the base
// class treats them as equal.
class DeviceMoniker final : public MonikerBase {
 public:
  DeviceMoniker(REFCLSID category, std::u16string instance) : category_(category), instance_(std::move(instance)) {}

  // Creates the filter by its class id; a filter that keeps its settings in
  // a property bag is loaded from this instance's values.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    RegKey key;
    std::u16string text;
    CLSID clsid{};
    // A missing key, a missing CLSID value and text that is no GUID all give the same result.
    if (!key.open(path()) || !key.read_string(u"CLSID", &text) || !parse_guid(text, &clsid)) return MK_E_NOOBJECT;
    com::Ref<IUnknown> obj;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void());
    if (FAILED(hr)) return hr;
    if (com::Ref<IPersistPropertyBag> persist = obj.as<IPersistPropertyBag>()) {
      com::Ref<IPropertyBag> bag = com::Ref<IPropertyBag>::adopt(new (std::nothrow) RegistryPropertyBag(path()));
      if (!bag) return E_OUTOFMEMORY;
      hr = persist->Load(bag.get(), nullptr);
      // E_NOTIMPL from Load is tolerated and the filter is used with its own defaults; other
      // failures drop it, as obj releases it on return.
      if (FAILED(hr) && hr != E_NOTIMPL) return hr;
    }
    // This query takes the caller's reference; obj gives up its own on return.
    return obj->QueryInterface(riid, ppv);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Just the property bag is offered here, so even a request for IUnknown is refused.
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    auto* bag = new (std::nothrow) RegistryPropertyBag(path());
    if (!bag) return E_OUTOFMEMORY;
    *ppv = static_cast<IPropertyBag*>(bag);
    return S_OK;
  }

 private:
  std::u16string path() const { return instance_path(category_, instance_); }
  std::u16string display_name() const override { return u"@device:sw:" + guid_text(category_) + u"\\" + instance_; }

  CLSID category_;
  std::u16string instance_;
};

}  // namespace

HRESULT create_device_moniker(REFCLSID category, const std::u16string& instance, IMoniker** out) {
  if (!out) return E_POINTER;
  // The new object's first reference passes to the caller.
  auto* m = new (std::nothrow) DeviceMoniker(category, instance);
  *out = m;
  return m ? S_OK : E_OUTOFMEMORY;
}

HRESULT create_moniker_enum(const std::vector<com::Ref<IMoniker>>& items, IEnumMoniker** out) {
  return VectorEnum<IEnumMoniker, IMoniker>::create(items, out);
}

std::vector<com::Ref<IMoniker>> category_monikers(REFCLSID category) {
  std::vector<com::Ref<IMoniker>> items;
  RegKey root;
  // A category without a key is an empty list, not an error.
  if (!root.open(instance_root(category))) return items;
  for (const std::u16string& inst : root.subkeys()) {
    IMoniker* m = nullptr;
    // adopt takes over the reference that creation returned. An instance whose moniker can't be
    // allocated is left out and the loop goes on.
    if (SUCCEEDED(create_device_moniker(category, inst, &m))) items.push_back(com::Ref<IMoniker>::adopt(m));
  }
  return items;
}

}  // namespace velk::dshow
