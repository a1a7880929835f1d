// Activation: modules registered with velk-regsvr, process class objects,
// platform classes, and unloading unused modules.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/root.h"
#include "core/text.h"
#include "probe.h"
#include "test_module.h"
#include "testing.h"
#include "velk_com.h"
#include "velk_comptr.h"
#include "windows.h"

namespace {

// The same path is given to velk-regsvr, compared with the registry and looked up by
// module_loaded, so the three must agree on its spelling.
std::string module_path() { return velktest::bin_dir() + "/velk_test_com.so"; }
std::string regsvr() { return velktest::bin_dir() + "/velk-regsvr"; }

// Runs velk-regsvr with `args`, its stderr going to `err`.
int run_regsvr(const std::vector<std::string>& args, std::string* err = nullptr) {
  // Without err the arguments go straight to the program. With err they pass through a shell for
  // the redirection, each in single quotes, so an argument must not contain a single quote itself.
  if (!err) return velktest::run_program(regsvr(), args);
  std::string cmd = "'" + regsvr() + "'";
  for (auto& a : args) cmd += " '" + a + "'";
  // Each run truncates this file, so err holds the output of the latest run only.
  std::string file = velk::runtime_root() + "/regsvr.err";
  int rc = velktest::run_program("/bin/sh", {"-c", cmd + " 2>'" + file + "'"});
  *err = velktest::read_file(file);
  return rc;
}

bool module_loaded() {
  // RTLD_NOLOAD gives a handle only if the module is already in the process and does not load it.
  // The handle still counts as a reference, so without the dlclose below this check would itself
  // keep the module loaded and the unload tests would fail.
  void* h = dlopen(module_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

class ActivationTest : public velktest::RootTest {
 protected:
  // The ASSERT returns from this helper only. After a failed registration the calling test goes on
  // and fails at its next step.
  void register_module() { ASSERT_EQ(run_regsvr({"/s", module_path()}), 0); }
};

// Creates objects by both routes, CoCreateInstance and the class factory, then converts between
// CLSID and ProgID in both directions.
TEST_F(ActivationTest, RegisteredModuleCreatesWorkingObjects) {
  register_module();
  CComPtr<ICounter> counter;
  ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
  EXPECT_EQ(counter->Add(2), S_OK);
  EXPECT_EQ(counter->Add(3), S_OK);
  LONG v = 0;
  EXPECT_EQ(counter->Get(&v), S_OK);
  // The sum 2 + 3 shows that both Add calls reached one object that keeps its state.
  EXPECT_EQ(v, 5);

  // The class object comes from the same module; the ProgID resolves.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  CComPtr<ICounter> second;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&second)), S_OK);
  // Different pointers show that the factory makes a new counter for each request.
  EXPECT_NE(second.p, counter.p);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(TEST_COUNTER_PROGID, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCounter);
  // CLSIDFromString takes a ProgID as well as the text of a GUID.
  EXPECT_EQ(CLSIDFromString(TEST_COUNTER_PROGID, &clsid), S_OK);
  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progid), S_OK);
  EXPECT_EQ(std::u16string(progid), TEST_COUNTER_PROGID);
  // The ProgID string was allocated for the caller, who must free it with the task allocator.
  CoTaskMemFree(progid);
}

TEST_F(ActivationTest, RegistrationWritesTheDocumentedKeys) {
  register_module();
  // The text of a GUID has 38 characters with its braces, so 40 leaves room for the terminator.
  OLECHAR id[40];
  StringFromGUID2(CLSID_TestCounter, id, 40);
  std::u16string key = std::u16string(u"CLSID\\") + id;
  WCHAR buf[4096];
  DWORD size = sizeof buf;
  // A null value name reads the default value of the key, which holds the class name.
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buf), TEST_COUNTER_NAME);
  // RegGetValueW takes the buffer size in bytes and overwrites it with the size of the data. It
  // must be set again before each read, or the next buffer would seem only as large as the last
  // value.
  size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                         buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(velk::to_utf8(buf), module_path());
  size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), u"ThreadingModel", RRF_RT_REG_SZ,
                         nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"Both");
}

TEST_F(ActivationTest, UnregisterRemovesTheClass) {
  register_module();
  std::string err;
  // Leaving out /s makes the tool report its success, which the next check looks for.
  ASSERT_EQ(run_regsvr({"/u", module_path()}, &err), 0);
  EXPECT_NE(err.find("DllUnregisterServer"), std::string::npos) << err;
  // A non-null start value makes the later check meaningful: a failed CoCreateInstance must set
  // the pointer to null itself.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ICounter, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(TEST_COUNTER_PROGID, &clsid), CO_E_CLASSSTRING);
}

// The exit status tells the stages apart: 1 for wrong usage, 2 for a module that does not load, 3
// for a missing entry point and 4 for an entry point that returned an error.
TEST_F(ActivationTest, RegsvrReportsEachFailure) {
  std::string err;
  EXPECT_EQ(run_regsvr({}, &err), 1);
  EXPECT_NE(err.find("usage"), std::string::npos) << err;
  EXPECT_EQ(run_regsvr({"/s", velk::runtime_root() + "/missing.so"}, &err), 2);
  EXPECT_NE(err.find("cannot load"), std::string::npos) << err;
  // The platform library loads but has no registration entry point.
  EXPECT_EQ(run_regsvr({velktest::bin_dir() + "/libvelkplatform.so"}, &err), 3);
  EXPECT_NE(err.find("DllRegisterServer"), std::string::npos) << err;

  // The variable must be set before the tool starts and is removed before the checks, so that
  // later registrations in this process are not made to fail too.
  setenv(TEST_FAIL_REGISTER_ENV, "1", 1);
  int rc = run_regsvr({"/s", module_path()}, &err);
  unsetenv(TEST_FAIL_REGISTER_ENV);
  EXPECT_EQ(rc, 4);
  // The error code returned by the module is printed in hexadecimal.
  EXPECT_NE(err.find("0x80040201"), std::string::npos) << err;
}

TEST_F(ActivationTest, RegsvrAllRegistersEveryModuleOfAFolder) {
  const std::string dir = velk::runtime_root() + "/modules";
  std::filesystem::create_directories(dir);
  const std::string copy = dir + "/velk_test_com.so";
  // A copy has its own path, so the registry can show that the module in the folder was registered
  // and not the original.
  std::filesystem::copy_file(module_path(), copy);
  velktest::write_file(dir + "/notes.txt", "not a module");

  std::string err;
  ASSERT_EQ(run_regsvr({"--all", dir}, &err), 0) << err;
  EXPECT_NE(err.find("DllRegisterServer in " + copy + " succeeded"), std::string::npos) << err;
  // A file that is not a module is passed over without a message.
  EXPECT_EQ(err.find("notes.txt"), std::string::npos) << err;
  WCHAR server[4096];
  DWORD size = sizeof server;
  OLECHAR id[40];
  StringFromGUID2(CLSID_TestCounter, id, 40);
  std::u16string key = std::u16string(u"CLSID\\") + id + u"\\InprocServer32";
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, server, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(velk::to_utf8(server), copy);

  // One switch combines with the other: /u with --all unregisters the whole folder, and the class
  // is gone afterwards.
  ASSERT_EQ(run_regsvr({"/u", "/s", "--all", dir}, &err), 0) << err;
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ICounter, &p), REGDB_E_CLASSNOTREG);

  // A broken module and one without entry points are each named; the good
  // one is still registered and the status is that of the first failure.
  velktest::write_file(dir + "/a_broken.so", "not an ELF file");
  // A link, so the process does not load a second platform library.
  std::filesystem::create_symlink(velktest::bin_dir() + "/libvelkplatform.so", dir + "/b_plain.so");
  // The load failure gives 2 and the missing entry point would give 3. The a_ and b_ prefixes put
  // the load failure first by name, so 2 is expected.
  EXPECT_EQ(run_regsvr({"/s", "--all", dir}, &err), 2);
  EXPECT_NE(err.find("cannot load " + dir + "/a_broken.so"), std::string::npos) << err;
  EXPECT_NE(err.find(dir + "/b_plain.so has no entry point"), std::string::npos) << err;
  // The good module makes the third; notes.txt is not counted.
  EXPECT_NE(err.find("2 of 3 modules"), std::string::npos) << err;
  CComPtr<ICounter> counter;
  EXPECT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);

  // A folder argument that --all cannot use gives the same status as a failed load, and the
  // message names the path.
  for (const std::string& missing : {dir + "/none", velk::runtime_root() + "/registry"}) {
    EXPECT_EQ(run_regsvr({"--all", missing}, &err), 2) << missing;
    EXPECT_NE(err.find(missing), std::string::npos) << err;
  }
}

TEST_F(ActivationTest, UnknownOrBrokenClassesFail) {
  CLSID unknown;
  ASSERT_EQ(CoCreateGuid(&unknown), S_OK);
  // Starts non-null so that the check after the call can show it was cleared.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoGetClassObject(unknown, CLSCTX_ALL, nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
  // With no place to store the result the call reports E_POINTER, even though the class is unknown
  // too.
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);

  struct Case {
    std::string server;  // empty: no InprocServer32 key
    HRESULT expected;
  } cases[] = {
      {"", REGDB_E_CLASSNOTREG},
      {velk::runtime_root() + "/nowhere/missing.so", CO_E_DLLNOTFOUND},
      {velktest::bin_dir() + "/libvelkplatform.so", CO_E_ERRORINDLL},
  };
  for (auto& c : cases) {
    CLSID clsid;
    // A new CLSID for each case keeps the key of one case from affecting the next.
    ASSERT_EQ(CoCreateGuid(&clsid), S_OK);
    OLECHAR id[40];
    StringFromGUID2(clsid, id, 40);
    std::u16string key = std::u16string(u"CLSID\\") + id;
    HKEY hk;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hk, nullptr),
              ERROR_SUCCESS);
    if (!c.server.empty()) {
      std::u16string server = velk::to_utf16(c.server);
      // The size of a REG_SZ value is in bytes and includes the terminator, hence the + 1 before
      // the multiplication.
      ASSERT_EQ(RegSetKeyValueW(hk, u"InprocServer32", nullptr, REG_SZ, server.c_str(),
                                DWORD((server.size() + 1) * sizeof(WCHAR))),
                ERROR_SUCCESS);
    }
    RegCloseKey(hk);
    // A class key without a server counts as not registered. A server file that does not exist and
    // a library that loads but cannot serve classes each have their own error code.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected) << c.server;
  }
}

// A module may be unloaded only when it has neither live objects nor server locks. The test holds
// it by an object, then by a lock, and then by nothing.
TEST_F(ActivationTest, UnusedModulesUnloadOnlyWhenTheyAllowIt) {
  register_module();
  // The apartment matters: in a single-threaded one CoFreeUnusedLibraries unloads at once, while
  // without one a delay applies, as the next test shows.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    CComPtr<ICounter> counter;
    ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
    ASSERT_TRUE(module_loaded());
    CoFreeUnusedLibraries();
    EXPECT_TRUE(module_loaded());  // an object is alive
    LONG v = 0;
    EXPECT_EQ(counter->Get(&v), S_OK);
  }
  {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    // The lock outlives the factory pointer, which is released at the end of this block, so only
    // the lock keeps the module loaded.
    factory->LockServer(TRUE);
  }
  CoFreeUnusedLibraries();
  EXPECT_TRUE(module_loaded());  // the server is locked
  {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    // The lock count belongs to the module and not to one factory pointer, so a newly fetched
    // factory can undo the lock.
    factory->LockServer(FALSE);
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(module_loaded());

  // It comes back on the next request.
  CComPtr<ICounter> again;
  EXPECT_EQ(again.CoCreateInstance(CLSID_TestCounter), S_OK);
  // Released by hand before CoUninitialize, because the destructor would run after it, when the
  // code of the object may already be unloaded.
  again.Release();
  CoUninitialize();
}

TEST_F(ActivationTest, MultithreadedCallersWaitForTheUnloadDelay) {
  register_module();
  CComPtr<ICounter> counter;
  ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
  counter.Release();
  CoFreeUnusedLibraries();  // no apartment: the default delay applies
  EXPECT_TRUE(module_loaded());
  // The first argument is the delay in milliseconds. With 0 the module goes at once, which shows
  // that only the delay kept it.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(module_loaded());
}

// A class factory made by the test, creating Probe references.
class ProbeFactory final : public IClassFactory {
 public:
  explicit ProbeFactory(Probe* probe) : probe_(probe) {}
  // Counts the requests that reach this factory, so the test can tell them from those served by
  // the platform class.
  int created = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      // COM requires a reference for each interface pointer handed out, which the caller then
      // releases.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Does not delete at zero, because the test keeps the factory on its stack. The count is there
  // to be checked.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    ++created;
    // Each request gets another reference to the same Probe, so its value tells which source
    // served the request and its count shows leaks.
    return probe_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  // The 1 stands for the test's own hold, so a registered factory shows 2.
  ULONG refs = 1;

 private:
  // Not owned and not counted, so the Probe must outlive the factory.
  Probe* probe_;
};

// The platform class is registered as a plain function, which cannot carry an object along. The
// test sets this pointer before the function can be called.
Probe* g_platform_probe = nullptr;
HRESULT create_platform_probe(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return g_platform_probe->QueryInterface(riid, ppv);
}

TEST_F(ActivationTest, ProcessClassObjectsComeFirstThenPlatformClasses) {
  CLSID clsid;
  ASSERT_EQ(CoCreateGuid(&clsid), S_OK);
  // The values 1 and 2 identify the source of an object: 1 is the platform class and 2 the factory
  // registered by the test.
  Probe platform_obj(1), registered_obj(2);
  g_platform_probe = &platform_obj;
  ASSERT_EQ(VelkRegisterPlatformClass(clsid, &create_platform_probe), S_OK);

  // Asks for a new object and returns its value as a number, or -1 if creation failed, with the
  // result code in hr. The conversion to VT_I4 reads the value property of the object and drops
  // the reference held by the variant.
  auto value_of_new = [&](HRESULT* hr) {
    CComVariant v;
    IDispatch* d = nullptr;
    *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
    if (FAILED(*hr)) return LONG(-1);
    v = d;
    // The variant took its own reference in the assignment, so the one from CoCreateInstance is
    // released here.
    d->Release();
    EXPECT_EQ(v.ChangeType(VT_I4), S_OK);
    return v.lVal;
  };
  HRESULT hr;
  EXPECT_EQ(value_of_new(&hr), 1);

  ProbeFactory factory(&registered_obj);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // Registration holds one reference besides the test's own, and revoking gives it back below.
  EXPECT_EQ(factory.refs, 2u);
  EXPECT_EQ(value_of_new(&hr), 2);
  EXPECT_EQ(value_of_new(&hr), 2);
  // Two requests made two CreateInstance calls, so objects are not cached.
  EXPECT_EQ(factory.created, 2);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  // A cookie is valid for one revocation only.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(value_of_new(&hr), 1);

  // Single use: served once. Suspended: hidden until resumed.
  ASSERT_EQ(CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
  EXPECT_EQ(value_of_new(&hr), 2);
  // The single use is spent, so the search goes on to the platform class. The registration itself
  // still exists, which is why revoking it below succeeds.
  EXPECT_EQ(value_of_new(&hr), 1);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  ASSERT_EQ(CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                  &cookie),
            S_OK);
  // A suspended factory is passed over rather than reported as an error, so the platform class
  // answers.
  EXPECT_EQ(value_of_new(&hr), 1);
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(value_of_new(&hr), 2);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

  // Aggregation is refused for an interface other than IUnknown.
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, &registered_obj, CLSCTX_INPROC_SERVER, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
  // Platform classes are in-process only.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);

  EXPECT_EQ(VelkRevokePlatformClass(clsid), S_OK);
  EXPECT_EQ(VelkRevokePlatformClass(clsid), CO_E_OBJNOTREG);
  // Only hr matters here; the returned value is the -1 of a failure.
  value_of_new(&hr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  // Each object is back to its starting count, so neither the activations nor the registrations
  // left a reference behind.
  EXPECT_EQ(platform_obj.refs(), 1u);
  EXPECT_EQ(registered_obj.refs(), 1u);
  EXPECT_EQ(factory.refs, 1u);
}

}  // namespace
