// Monikers naming one registered filter (a category instance key), their
// property bags, and enumerators over them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "combaseapi.h"

#include "com/comobj.h"
#include "objidl.h"
#include "ocidl.h"
#include "strmif.h"
#include "uuids.h"

namespace velk::dshow {

// The parts of a device moniker that do not depend on what it names.
class MonikerBase : public IMoniker, public com::RefCounted {
 public:
  // IMoniker derives from IPersistStream, which derives from IPersist, so the one vtable serves
  // all three.
  VELK_COM_IUNKNOWN(IMoniker, IPersistStream, IPersist)

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_CDeviceMoniker;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  // Load, Save and GetSizeMax are refused, so a moniker can't be carried through a stream; its
  // display name is what identifies it.
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // The moniker is already in its simplest form, so it returns itself with an added reference that
  // the caller must release.
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** left, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    if (left) *left = nullptr;
    *reduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** out) override {
    // The out pointer is cleared even though the call fails, so a caller that skips the result
    // doesn't use a stale pointer.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Success with a null enumerator tells the caller that this moniker has no component parts.
    return S_OK;
  }
  // Equality rests on the display name alone, so it also works against monikers of another class.
  // A moniker that can't give its name counts as different rather than as an error.
  STDMETHODIMP IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    LPOLESTR name = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    bool same = display_name() == std::u16string(name);
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 2166136261u;
    // Hashes the same string that IsEqual compares, so equal monikers get equal hashes. The
    // product is meant to wrap at 32 bits.
    for (char16_t c : display_name()) h = (h ^ c) * 16777619u;
    *hash = h;
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
    if (!out) return E_POINTER;
    std::u16string name = display_name();
    // The extra element holds the terminator: a name of 10 characters takes 11 elements, or 22
    // bytes. The caller frees the string with CoTaskMemFree, as IsEqual does.
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
    *out = p;
    return S_OK;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    // Zero characters eaten and a null moniker leave the caller with defined outputs.
    if (eaten) *eaten = 0;
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP IsSystemMoniker(DWORD* mksys) override {
    if (!mksys) return E_POINTER;
    *mksys = MKSYS_NONE;
    return S_FALSE;
  }

 protected:
  // Must be stable and distinct for each thing named, since IsEqual, Hash and GetDisplayName are
  // all built on it.
  virtual std::u16string display_name() const = 0;
};

// On success the caller owns one reference; if allocation fails, out is set to null.
HRESULT create_device_moniker(REFCLSID category, const std::u16string& instance, IMoniker** out);
// An enumerator over a snapshot of monikers.
HRESULT create_moniker_enum(const std::vector<com::Ref<IMoniker>>& items, IEnumMoniker** out);
// The monikers of every instance registered in a category, in registry order.
std::vector<com::Ref<IMoniker>> category_monikers(REFCLSID category);
// The system device enumerator (also handed out by IFilterMapper3).
HRESULT create_system_device_enum(ICreateDevEnum** out);

}  // namespace velk::dshow
