// In-memory type libraries: the descriptions platform modules register,
// answered by LoadRegTypeLib as ITypeLib and ITypeInfo.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "com/comobj.h"
#include "core/text.h"
#include "oleauto.h"
#include "velk_com.h"
#include "velk_locks.h"
#include "libloaderapi.h"
#include "winreg.h"

namespace {

using velk::com::RefCounted;

struct Member {
  DISPID memid;
  std::u16string name;
  std::vector<std::u16string> params;
};

struct Type {
  GUID guid;
  std::u16string name;
  TYPEKIND kind;
  std::vector<Member> members;
};

struct Library {
  GUID libid;
  WORD major, minor;
  std::u16string name;
  std::vector<Type> types;
};

CCritSec& table_lock() {
  static CCritSec* cs = new CCritSec;
  return *cs;
}
std::vector<std::shared_ptr<const Library>>& table() {
  static auto* t = new std::vector<std::shared_ptr<const Library>>;
  return *t;
}

std::shared_ptr<const Library> find_library(REFGUID libid, WORD major, WORD minor) {
  CAutoLock l(&table_lock());
  std::shared_ptr<const Library> best;
  for (const auto& lib : table())
    if (lib->libid == libid && lib->major == major && lib->minor >= minor && (!best || lib->minor > best->minor))
      best = lib;
  return best;
}

BSTR alloc(const std::u16string& s) { return SysAllocStringLen(s.data(), UINT(s.size())); }

class TypeLib;

class TypeInfo final : public ITypeInfo, public RefCounted {
 public:
  TypeInfo(std::shared_ptr<const Library> lib, UINT index) : lib_(std::move(lib)), index_(index) {}
  VELK_COM_IUNKNOWN(ITypeInfo)

  STDMETHODIMP GetTypeAttr(TYPEATTR** pp) override {
    if (!pp) return E_POINTER;
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a) return E_OUTOFMEMORY;
    a->guid = type().guid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = type().kind;
    a->cFuncs = WORD(type().members.size());
    a->cbSizeVft = WORD(sizeof(void*) * 7);
    a->wMajorVerNum = lib_->major;
    a->wMinorVerNum = lib_->minor;
    *pp = a;
    return S_OK;
  }
  STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR* a) override { delete a; }

  STDMETHODIMP GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_POINTER;
    *count = 0;
    const Member* m = member(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    if (max > 0) names[(*count)++] = alloc(m->name);
    for (size_t i = 0; i < m->params.size() && *count < max; ++i) names[(*count)++] = alloc(m->params[i]);
    return S_OK;
  }

  STDMETHODIMP GetIDsOfNames(LPOLESTR* names, UINT n, MEMBERID* ids) override {
    if (!names || !ids) return E_POINTER;
    if (n == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    const Member* found = nullptr;
    for (const Member& m : type().members)
      if (names[0] && velk::iequals(m.name, names[0])) found = &m;
    ids[0] = found ? found->memid : DISPID_UNKNOWN;
    if (!found) hr = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < n; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (found)
        for (size_t k = 0; k < found->params.size(); ++k)
          if (names[i] && velk::iequals(found->params[k], names[i])) ids[i] = DISPID(k);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* help, BSTR* file) override {
    const std::u16string* text = nullptr;
    if (memid == MEMBERID_NIL) {
      text = &type().name;
    } else if (const Member* m = member(memid)) {
      text = &m->name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = alloc(*text);
    if (doc) *doc = nullptr;
    if (help) *help = 0;
    if (file) *file = nullptr;
    return S_OK;
  }

  STDMETHODIMP GetContainingTypeLib(ITypeLib** pp, UINT* index) override;

 private:
  const Type& type() const { return lib_->types[index_]; }
  const Member* member(MEMBERID memid) const {
    for (const Member& m : type().members)
      if (m.memid == memid) return &m;
    return nullptr;
  }
  std::shared_ptr<const Library> lib_;
  UINT index_;
};

class TypeLib final : public ITypeLib, public RefCounted {
 public:
  explicit TypeLib(std::shared_ptr<const Library> lib) : lib_(std::move(lib)) {}
  VELK_COM_IUNKNOWN(ITypeLib)

  STDMETHODIMP_(UINT) GetTypeInfoCount() override { return UINT(lib_->types.size()); }
  STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (index >= lib_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = new (std::nothrow) TypeInfo(lib_, index);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_POINTER;
    if (index >= lib_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = lib_->types[index].kind;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    for (UINT i = 0; i < lib_->types.size(); ++i)
      if (lib_->types[i].guid == guid) return GetTypeInfo(i, pp);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  STDMETHODIMP GetLibAttr(TLIBATTR** pp) override {
    if (!pp) return E_POINTER;
    auto* a = new (std::nothrow) TLIBATTR{};
    if (!a) return E_OUTOFMEMORY;
    a->guid = lib_->libid;
    a->syskind = SYS_WIN64;
    a->wMajorVerNum = lib_->major;
    a->wMinorVerNum = lib_->minor;
    *pp = a;
    return S_OK;
  }
  STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR* a) override { delete a; }

 private:
  std::shared_ptr<const Library> lib_;
};

STDMETHODIMP TypeInfo::GetContainingTypeLib(ITypeLib** pp, UINT* index) {
  if (!pp) return E_POINTER;
  *pp = new (std::nothrow) TypeLib(lib_);
  if (!*pp) return E_OUTOFMEMORY;
  if (index) *index = index_;
  return S_OK;
}

// TypeLib\{id}\<major>.<minor>\0\win64 names the module that describes the
// library; loading it registers the description.
void load_registered_module(REFGUID libid, WORD major, WORD minor) {
  WCHAR id[40];
  if (StringFromGUID2(libid, id, 40) == 0) return;
  std::u16string key = u"TypeLib\\" + std::u16string(id) + u"\\" + velk::to_utf16(std::to_string(major)) + u"." +
                       velk::to_utf16(std::to_string(minor)) + u"\\0\\win64";
  WCHAR path[1024];
  DWORD cb = sizeof(path);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &cb) != ERROR_SUCCESS) return;
  // Kept loaded: the description lives as long as the process.
  LoadLibraryW(path);
}

}  // namespace

EXTERN_C HRESULT WINAPI VelkRegisterTypeLib(const VelkTypeLibDesc* desc) {
  if (!desc || !desc->libid || (desc->cTypes && !desc->types)) return E_INVALIDARG;
  try {
    auto lib = std::make_shared<Library>();
    lib->libid = *desc->libid;
    lib->major = desc->major;
    lib->minor = desc->minor;
    if (desc->name) lib->name = desc->name;
    for (UINT i = 0; i < desc->cTypes; ++i) {
      const VelkTypeDesc& t = desc->types[i];
      if (!t.guid || (t.cMembers && !t.members)) return E_INVALIDARG;
      Type type{*t.guid, t.name ? t.name : u"", t.kind, {}};
      for (UINT k = 0; k < t.cMembers; ++k) {
        const VelkTypeMember& m = t.members[k];
        Member mem{m.memid, m.name ? m.name : u"", {}};
        for (UINT p = 0; p < m.cParams && m.paramNames; ++p) mem.params.emplace_back(m.paramNames[p] ? m.paramNames[p] : u"");
        type.members.push_back(std::move(mem));
      }
      lib->types.push_back(std::move(type));
    }
    CAutoLock l(&table_lock());
    auto& t = table();
    for (auto& existing : t) {
      if (existing->libid == lib->libid && existing->major == lib->major && existing->minor == lib->minor) {
        existing = std::move(lib);
        return S_OK;
      }
    }
    t.push_back(std::move(lib));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

EXTERN_C HRESULT WINAPI VelkRevokeTypeLib(REFGUID libid, WORD major, WORD minor) {
  CAutoLock l(&table_lock());
  auto& t = table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i]->libid == libid && t[i]->major == major && t[i]->minor == minor) {
      t.erase(t.begin() + long(i));
      return S_OK;
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}

EXTERN_C HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  std::shared_ptr<const Library> lib = find_library(rguid, wVerMajor, wVerMinor);
  if (!lib) {
    load_registered_module(rguid, wVerMajor, wVerMinor);
    lib = find_library(rguid, wVerMajor, wVerMinor);
  }
  if (!lib) return TYPE_E_LIBNOTREGISTERED;
  *pptlib = new (std::nothrow) TypeLib(std::move(lib));
  return *pptlib ? S_OK : E_OUTOFMEMORY;
}
