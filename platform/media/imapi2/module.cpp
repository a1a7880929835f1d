// The module's classes, their class factory and self-registration, and the
// IMAPI2 type library that describes the two event interfaces.
#include <string>

#include "imapi_impl.h"
#include "libloaderapi.h"
#include "velk_com.h"
#include "winreg.h"

namespace velkimapi2 {

namespace {

struct ClassEntry {
  const CLSID* clsid;
  const char16_t* name;
  HRESULT (*create)(IUnknown*, REFIID, void**);
};

const ClassEntry kClasses[] = {
    {&CLSID_MsftDiscMaster2, u"Microsoft IMAPIv2 Disc Master", CreateDiscMaster},
    {&CLSID_MsftDiscRecorder2, u"Microsoft IMAPIv2 Disc Recorder", CreateDiscRecorder},
    {&CLSID_MsftDiscFormat2Data, u"Microsoft IMAPIv2 Data Writer", CreateDataWriter},
    {&CLSID_MsftDiscFormat2Erase, u"Microsoft IMAPIv2 Media Erase/Blank", CreateEraser},
    {&CLSID_MsftFileSystemImage, u"Microsoft IMAPIv2 File System Image", CreateFileSystemImage},
};

// The class objects are static: they keep the module loaded while held.
class Factory final : public IClassFactory {
 public:
  explicit Factory(const ClassEntry* e) : entry_(e) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    try {
      return entry_->create(outer, riid, ppv);
    } catch (...) {
      if (ppv) *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  const ClassEntry* entry_;
};

const OLECHAR* const kEraseParams[] = {u"object", u"elapsedSeconds", u"estimatedTotalSeconds"};
const OLECHAR* const kDataParams[] = {u"object", u"progress"};
const VelkTypeMember kEraseMembers[] = {{0x200, u"Update", 3, kEraseParams}};
const VelkTypeMember kDataMembers[] = {{0x200, u"Update", 2, kDataParams}};
const VelkTypeDesc kTypes[] = {
    {&DIID_DDiscFormat2EraseEvents, u"DDiscFormat2EraseEvents", TKIND_DISPATCH, 1, kEraseMembers},
    {&DIID_DDiscFormat2DataEvents, u"DDiscFormat2DataEvents", TKIND_DISPATCH, 1, kDataMembers},
};
const VelkTypeLibDesc kTypeLib = {&LIBID_IMAPILib2, 1, 0, u"IMAPI2", 2, kTypes};

struct TypeLibRegistration {
  TypeLibRegistration() { VelkRegisterTypeLib(&kTypeLib); }
  ~TypeLibRegistration() { VelkRevokeTypeLib(LIBID_IMAPILib2, 1, 0); }
} g_typelib;

std::u16string guid_text(REFGUID g) {
  OLECHAR id[40];
  StringFromGUID2(g, id, 40);
  return id;
}

LSTATUS set_text(HKEY key, LPCWSTR name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(WCHAR)));
}

bool write_key(const std::u16string& sub, LPCWSTR name, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const bool ok = set_text(key, name, value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

const std::u16string kTypeLibKey = u"TypeLib\\" + guid_text(LIBID_IMAPILib2);

}  // namespace

}  // namespace velkimapi2

using namespace velkimapi2;

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static Factory* factories[std::size(kClasses)] = {};
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    if (*kClasses[i].clsid != rclsid) continue;
    static CCritSec* cs = new CCritSec;
    CAutoLock l(cs);
    if (!factories[i]) factories[i] = new (std::nothrow) Factory(&kClasses[i]);
    if (!factories[i]) return E_OUTOFMEMORY;
    return factories[i]->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The recorders' job state and the type library live with the module.
STDAPI DllCanUnloadNow(void) { return S_FALSE; }

STDAPI DllRegisterServer(void) {
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(VelkThisModule(), path, 4096);
  if (n == 0 || n >= 4096) return SELFREG_E_CLASS;
  for (const ClassEntry& c : kClasses) {
    const std::u16string key = u"CLSID\\" + guid_text(*c.clsid);
    if (!write_key(key, nullptr, c.name) || !write_key(key + u"\\InprocServer32", nullptr, path) ||
        !write_key(key + u"\\InprocServer32", u"ThreadingModel", u"Both"))
      return SELFREG_E_CLASS;
  }
  if (!write_key(kTypeLibKey + u"\\1.0", nullptr, u"Microsoft IMAPI2 Base Functionality") ||
      !write_key(kTypeLibKey + u"\\1.0\\0\\win64", nullptr, path))
    return SELFREG_E_TYPELIB;
  return S_OK;
}

STDAPI DllUnregisterServer(void) {
  for (const ClassEntry& c : kClasses) RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + guid_text(*c.clsid)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kTypeLibKey.c_str());
  return S_OK;
}
