// A filter module made with factory templates: registration with
// velk-regsvr, activation, unload check, exported symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "streams.h"
#include "graph_runner.h"
#include "velk_comptr.h"
#include "test_module.h"
#include "testing.h"

namespace {

std::string module_path() { return velktest::bin_dir() + "/dsbase_test_module.so"; }
std::string regsvr() { return velktest::bin_dir() + "/velk-regsvr"; }

std::u16string clsid_key(REFCLSID clsid) {
  // The braced text form of a GUID is 38 characters plus the terminator, 39 in all, so 40 elements
  // are enough.
  OLECHAR id[40];
  StringFromGUID2(clsid, id, 40);
  return std::u16string(u"CLSID\\") + id;
}

// Reads a string value under HKEY_CLASSES_ROOT; a null value name reads the key's default value.
// Every failure, whether the key or value is absent, is not REG_SZ or does not fit the buffer,
// comes back as the text <missing>, which the tests compare against after unregistering.
std::u16string reg_string(const std::u16string& key, LPCWSTR value) {
  WCHAR buf[1024];
  // The size is given in bytes, not characters: 1024 two-byte units make 2048.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return u"<missing>";
  return buf;
}

class DsModule : public velktest::RootTest {};

}  // namespace

TEST_F(DsModule, RegistersEveryClassAsAnInProcessServer) {
  ASSERT_EQ(velktest::run_program(regsvr(), {"/s", module_path()}), 0);
  for (const CLSID* clsid : {&CLSID_DsTestFilter, &CLSID_DsTestHelper}) {
    std::u16string key = clsid_key(*clsid);
    EXPECT_EQ(velk::to_utf8(reg_string(key + u"\\InprocServer32", nullptr)), module_path());
    EXPECT_EQ(reg_string(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  }
  EXPECT_EQ(reg_string(clsid_key(CLSID_DsTestFilter), nullptr), DS_TEST_FILTER_NAME);

  // With /u the same program has to take away what the first run added, so the values read above
  // must now be missing.
  ASSERT_EQ(velktest::run_program(regsvr(), {"/s", "/u", module_path()}), 0);
  EXPECT_EQ(reg_string(clsid_key(CLSID_DsTestFilter) + u"\\InprocServer32", nullptr), u"<missing>");
  EXPECT_EQ(reg_string(clsid_key(CLSID_DsTestHelper), nullptr), u"<missing>");
}

TEST_F(DsModule, RegisteredFilterIsCreatedAndFoundThroughTheMapper) {
  ASSERT_EQ(velktest::run_program(regsvr(), {"/s", module_path()}), 0);
  CComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_DsTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DsTestFilter);
  CComPtr<IPin> in;
  EXPECT_EQ(filter->FindPin(u"In", &in), S_OK);
  CComPtr<IPersist> persist;
  EXPECT_EQ(filter->QueryInterface(IID_PPV_ARGS(&persist)), S_OK);
  // Aggregation hands out the inner unknown only.
  CComPtr<IUnknown> unk;
  EXPECT_EQ(CoCreateInstance(CLSID_DsTestHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&unk), S_OK);

  CComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             (void**)&mapper),
            S_OK);
  // One pair, major type then subtype, which is why the call passes a count of 1 with an array of
  // two GUIDs.
  GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_YUY2};
  CComPtr<IEnumMoniker> e;
  // The merit threshold lies one below MERIT_DO_NOT_USE, so a filter registered with that merit is
  // not left out because of it.
  ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE - 1, TRUE, 1, types, nullptr, nullptr, FALSE,
                                        FALSE, 0, nullptr, nullptr, nullptr),
            S_OK);
  bool found = false;
  IMoniker* m = nullptr;
  // The loop runs to the end of the list instead of stopping at the match, and each moniker brings
  // a reference of its own that is released at the end of its pass.
  while (e && e->Next(1, &m, nullptr) == S_OK) {
    CComPtr<IPropertyBag> bag;
    if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag))) {
      VARIANT v;
      // Read takes the incoming vt as the type wanted, so the variant must be initialised;
      // VT_EMPTY accepts whatever type is stored.
      VariantInit(&v);
      if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
        found = found || std::u16string(v.bstrVal) == DS_TEST_FILTER_NAME;
      // Frees the string that Read allocated, so it has to come after the comparison.
      VariantClear(&v);
    }
    m->Release();
  }
  EXPECT_TRUE(found);
}

TEST_F(DsModule, RegisteredFilterIsListedInItsCategoryUntilUnregistered) {
  ASSERT_EQ(velktest::run_program(regsvr(), {"/s", module_path()}), 0);
  CComPtr<IMoniker> moniker = velk::dstest::FindInCategory(CLSID_LegacyAmFilterCategory, DS_TEST_FILTER_NAME);
  ASSERT_TRUE(moniker) << "not listed by the device enumerator";
  CComPtr<IBaseFilter> filter;
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&filter), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DsTestFilter);
  // Both pointers are dropped before the module is unregistered, so nothing obtained through the
  // registration is still held at that point.
  filter.Release();
  moniker.Release();

  ASSERT_EQ(velktest::run_program(regsvr(), {"/s", "/u", module_path()}), 0);
  EXPECT_FALSE(velk::dstest::FindInCategory(CLSID_LegacyAmFilterCategory, DS_TEST_FILTER_NAME));
}

TEST_F(DsModule, ExportsOnlyTheEntryPointsAndTracksItsObjects) {
  // Loaded by path, so no registration is needed. RTLD_NOW resolves undefined functions at once,
  // and a missing one fails here instead of at a later call.
  void* h = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // The base classes and the template table stay inside the module.
  EXPECT_EQ(dlsym(h, "g_Templates"), nullptr);
  EXPECT_EQ(dlsym(h, "g_hInst"), nullptr);

  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(h, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(h, "DllCanUnloadNow"));
  ASSERT_TRUE(getClassObject && canUnload);
  // The starting point: no factory or object exists yet. The same answer must come back after the
  // last release below.
  EXPECT_EQ(canUnload(), S_OK);
  IClassFactory* factory = nullptr;
  EXPECT_EQ(getClassObject(GUID_NULL, IID_IClassFactory, (void**)&factory), CLASS_E_CLASSNOTAVAILABLE);
  // The class is known this time, so the refusal concerns the interface: a class object does not
  // offer IBaseFilter.
  EXPECT_EQ(getClassObject(CLSID_DsTestFilter, IID_IBaseFilter, (void**)&factory), E_NOINTERFACE);
  ASSERT_EQ(getClassObject(CLSID_DsTestFilter, IID_IClassFactory, (void**)&factory), S_OK);
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, (void**)&filter), S_OK);
  IUnknown* inner = nullptr;
  // With an outer object, only IUnknown may be requested, because the outer needs the inner
  // unknown to control the aggregate. Asking for IBaseFilter must therefore fail; the filter just
  // created serves as the outer.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(filter), IID_IBaseFilter, (void**)&inner),
            E_NOINTERFACE);
  EXPECT_EQ(canUnload(), S_FALSE);
  factory->Release();
  filter->Release();
  EXPECT_EQ(canUnload(), S_OK);
  // The code behind both Release calls lives in the module, so it may be closed only after them.
  dlclose(h);
}
