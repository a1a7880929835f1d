// The filter mapper: registers filters into categories and finds the
// registered filters that match media types, mediums and pin categories.
#include <algorithm>

#include "dshow/device_moniker.h"
#include "dshow/filter_registry.h"
#include "oleauto.h"
#include "uuids.h"
#include "velk_com.h"
#include "vfwmsgs.h"

namespace velk::dshow {

namespace {

// Stores a value through a moniker's property bag.
HRESULT write_bag(IPropertyBag* bag, const char16_t* name, VARIANT* v) {
  // VariantClear runs whether or not the write succeeds, releasing the string or array that v
  // holds and leaving v empty. That lets a caller fill the same VARIANT again for its next value
  // without leaking the last one.
  HRESULT hr = bag->Write(name, v);
  VariantClear(v);
  return hr;
}

// Serves RegisterFilter when its caller supplies a moniker: the name, class and record go through
// that moniker's property bag instead of a registry path built here. The writes stop at the first
// failure, and values already written stay in place.
HRESULT register_through_moniker(IMoniker* moniker, REFCLSID clsid, LPCWSTR name, const std::vector<BYTE>& blob) {
  com::Ref<IPropertyBag> bag;
  HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void());
  if (FAILED(hr)) return hr;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(name ? name : u"");
  if (FAILED(hr = write_bag(bag.get(), u"FriendlyName", &v))) return hr;
  std::u16string text = guid_text(clsid);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text.c_str());
  if (FAILED(hr = write_bag(bag.get(), u"CLSID", &v))) return hr;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(blob.size()));
  if (!v.parray) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
    std::copy(blob.begin(), blob.end(), static_cast<BYTE*>(data));
    SafeArrayUnaccessData(v.parray);
  }
  return write_bag(bag.get(), u"FilterData", &v);
}

// ntypes counts pairs, and types holds them flat as major, minor, major, minor. With ntypes 2,
// elements 0 and 1 form the first pair, 2 and 3 the second. The medium and category pointers are
// kept rather than copied, so what they point to must outlive the query.
void fill_side(PinQuery* side, BOOL needed, DWORD ntypes, const GUID* types, const REGPINMEDIUM* medium,
               const CLSID* category) {
  side->needed = needed != FALSE;
  for (DWORD i = 0; types && i < ntypes; ++i) side->types.emplace_back(types[2 * i], types[2 * i + 1]);
  side->medium = medium;
  side->category = category;
}

// Declares no fields of its own: what one call registers, a later call finds again only through
// the registry, so separate instances see the same filters.
class FilterMapper final : public IFilterMapper3, public com::RefCounted {
 public:
  VELK_COM_IUNKNOWN(IFilterMapper3, IFilterMapper2)

  STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
    // A category needs two keys: an entry among the instances of CLSID_ActiveMovieCategories,
    // which find_matching_filters walks to learn the category and its merit, and its own Instance
    // key, under which its filters are registered.
    RegKey entry, instances;
    if (!entry.create(instance_path(CLSID_ActiveMovieCategories, guid_text(category))) ||
        !instances.create(instance_root(category)))
      return E_FAIL;
    bool ok = entry.write_string(u"FriendlyName", description ? description : u"") &&
              entry.write_string(u"CLSID", guid_text(category)) && entry.write_dword(u"Merit", merit);
    return ok ? S_OK : E_FAIL;
  }

  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    const CLSID& cat = category ? *category : CLSID_LegacyAmFilterCategory;
    // Without an instance name the key is the filter's CLSID text. RegisterFilter uses the same
    // default, so the two must change together or such filters could no longer be removed.
    std::u16string key = instance_path(cat, instance ? std::u16string(instance) : guid_text(filter));
    LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
  }

  STDMETHODIMP RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                              LPCOLESTR instance, const REGFILTER2* rf) override {
    FilterData fd;
    // The description is checked and encoded before anything is written, so a malformed one leaves
    // the registry untouched.
    HRESULT hr = filter_data_from_reg(rf, &fd);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> blob = encode_filter_data(fd);
    if (moniker && *moniker) return register_through_moniker(*moniker, clsid, name, blob);

    const CLSID& cat = category ? *category : CLSID_LegacyAmFilterCategory;
    std::u16string inst = instance ? std::u16string(instance) : guid_text(clsid);
    RegKey key;
    if (!key.create(instance_path(cat, inst))) return E_FAIL;
    if (!key.write_string(u"FriendlyName", name ? name : u"") || !key.write_string(u"CLSID", guid_text(clsid)) ||
        !key.write_binary(u"FilterData", blob))
      return E_FAIL;
    // Reached only when *moniker was null on entry, which asks for a moniker to the new instance
    // in return.
    if (moniker) return create_device_moniker(cat, inst, moniker);
    return S_OK;
  }

  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** out, DWORD /*flags*/, BOOL exact, DWORD merit, BOOL inNeeded,
                                   DWORD inTypes, const GUID* inTypeList, const REGPINMEDIUM* inMedium,
                                   const CLSID* inCategory, BOOL render, BOOL outNeeded, DWORD outTypes,
                                   const GUID* outTypeList, const REGPINMEDIUM* outMedium,
                                   const CLSID* outCategory) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if ((inTypes && !inTypeList) || (outTypes && !outTypeList)) return E_POINTER;
    MatchQuery q;
    q.exact = exact != FALSE;
    q.merit = merit;
    fill_side(&q.in, inNeeded, inTypes, inTypeList, inMedium, inCategory);
    q.in.render = render != FALSE;
    fill_side(&q.out, outNeeded, outTypes, outTypeList, outMedium, outCategory);
    std::vector<com::Ref<IMoniker>> items;
    for (const RegisteredFilter& f : find_matching_filters(q)) {
      IMoniker* m = nullptr;
      // An instance whose moniker cannot be created is left out instead of failing the whole
      // enumeration.
      if (SUCCEEDED(create_device_moniker(f.category, f.instance, &m))) items.push_back(com::Ref<IMoniker>::adopt(m));
    }
    return create_moniker_enum(items, out);
  }

  STDMETHODIMP GetICreateDevEnum(ICreateDevEnum** out) override { return create_system_device_enum(out); }

 private:
};

const VelkPlatformClass registrar(CLSID_FilterMapper2, &com::create_object<FilterMapper>);

}  // namespace

}  // namespace velk::dshow
