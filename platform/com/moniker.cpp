// Bind contexts, item monikers and the process's running object table.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/comobj.h"
#include "core/text.h"

namespace {

using velk::com::Enumerator;
using velk::com::hand_out;
using velk::com::RefCounted;

// Asked of a moniker to learn that it is one of our item monikers.
DEFINE_GUID(IID_VelkItemMoniker, 0x5E1C2A7B, 0x0D4F, 0x4C61, 0x9B, 0x3A, 0x72, 0x10, 0xE4, 0x8C, 0x55, 0x02);

// --- the running object table -------------------------------------------

class RunningObjectTable final : public IRunningObjectTable {
 public:
  // Answers only for the two interfaces the table implements. An unknown riid nulls *ppv before
  // the error, so a caller that ignores the result does not go on with a stale pointer.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable)
      return hand_out(static_cast<IRunningObjectTable*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One table per process, never destroyed.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // Both counts are constants because nothing is counted. Callers still pair AddRef with Release
  // as for other COM objects, but no number of Release calls can free the table.
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // Registers even when an equal moniker is already there, and then says
  // so with MK_S_MONIKERALREADYREGISTERED.
  STDMETHODIMP Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) override {
    // The cookie is zeroed before the other checks, so a failing call leaves 0 in the caller's
    // variable whenever there is one.
    if (pdwRegister) *pdwRegister = 0;
    if (!punkObject || !pmkObjectName || !pdwRegister) return E_INVALIDARG;
    if (grfFlags & ~DWORD(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)) return E_INVALIDARG;
    bool dup = false;
    // find hands back counted references, and only the fact of a match matters here, so they are
    // given back at once.
    if (Found f = find(pmkObjectName); f.obj) {
      dup = true;
      f.release();
    }
    Entry e{0, punkObject, pmkObjectName, {}};
    CoFileTimeNow(&e.changed);
    try {
      std::lock_guard<std::mutex> lock(mu_);
      e.cookie = next_cookie_++;
      entries_.push_back(e);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The references are taken only once push_back has succeeded, so the failure path above has
    // nothing to undo. Until then the caller's own references keep both pointers valid.
    punkObject->AddRef();
    pmkObjectName->AddRef();
    *pdwRegister = e.cookie;
    return dup ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  STDMETHODIMP Revoke(DWORD dwRegister) override {
    // The entry is copied out and erased under the lock but released after it. Release may run the
    // object's destructor, and if that called back into this table it would block on mu_, which is
    // not recursive.
    Entry gone{};
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.cookie == dwRegister; });
      if (it == entries_.end()) return E_INVALIDARG;
      gone = *it;
      entries_.erase(it);
    }
    gone.obj->Release();
    gone.mk->Release();
    return S_OK;
  }

  STDMETHODIMP IsRunning(IMoniker* pmkObjectName) override {
    if (!pmkObjectName) return E_INVALIDARG;
    Found f = find(pmkObjectName);
    if (!f.obj) return S_FALSE;
    f.release();
    return S_OK;
  }

  STDMETHODIMP GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) override {
    if (!ppunkObject) return E_INVALIDARG;
    *ppunkObject = nullptr;
    if (!pmkObjectName) return E_INVALIDARG;
    Found f = find(pmkObjectName);
    if (!f.obj) return MK_E_UNAVAILABLE;
    // Only the moniker's reference is dropped. The object's reference, taken in find, passes to
    // the caller.
    f.mk->Release();
    *ppunkObject = f.obj;
    return S_OK;
  }

  // Works on one registration by cookie, whereas GetTimeOfLastChange goes by moniker and reports
  // the first equal entry. With equal monikers under cookies 1 and 2, a time noted for 2 stays
  // hidden until 1 is revoked.
  STDMETHODIMP NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) override {
    if (!pfiletime) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mu_);
    for (Entry& e : entries_)
      if (e.cookie == dwRegister) {
        e.changed = *pfiletime;
        return S_OK;
      }
    return E_INVALIDARG;
  }

  STDMETHODIMP GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) override {
    if (!pmkObjectName || !pfiletime) return E_INVALIDARG;
    Found f = find(pmkObjectName);
    if (!f.obj) return MK_E_UNAVAILABLE;
    *pfiletime = f.changed;
    f.release();
    return S_OK;
  }

  STDMETHODIMP EnumRunning(IEnumMoniker** ppenumMoniker) override {
    if (!ppenumMoniker) return E_INVALIDARG;
    *ppenumMoniker = nullptr;
    try {
      std::vector<IMoniker*> names;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Reserving first means push_back cannot throw after an AddRef, which would leak the
        // references already collected.
        names.reserve(entries_.size());
        for (const Entry& e : entries_) {
          e.mk->AddRef();
          names.push_back(e.mk);
        }
      }
      // The snapshot's references keep the monikers alive until the
      // enumerator holds its own.
      auto* en = new (std::nothrow) Enumerator<IEnumMoniker, IMoniker*>(names);
      // Runs whether or not the enumerator was created, since the snapshot's references have to be
      // given back in both cases.
      for (IMoniker* m : names) m->Release();
      *ppenumMoniker = en;
      return en ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  // Holds one reference on obj and one on mk while it sits in entries_. The pointers are raw, so
  // copying an Entry counts nothing; code that keeps a copy beyond the lock must AddRef both
  // itself, as find does.
  struct Entry {
    DWORD cookie;
    IUnknown* obj;
    IMoniker* mk;
    FILETIME changed;
  };
  // A matching entry with its object and moniker AddRef'd, or all null.
  struct Found {
    IUnknown* obj = nullptr;
    IMoniker* mk = nullptr;
    FILETIME changed{};
    // For callers that want only the answer, not the pointers. GetObject does not use it, because
    // it keeps the object.
    void release() {
      if (obj) obj->Release();
      if (mk) mk->Release();
    }
  };

  // Compares outside the lock, since IsEqual is the moniker's own code.
  Found find(IMoniker* name) {
    std::vector<Entry> snapshot;
    // If the copy runs out of memory, no reference has been taken yet, and the empty result reads
    // the same as no match.
    try {
      std::lock_guard<std::mutex> lock(mu_);
      snapshot = entries_;
      // The AddRefs must happen before the lock is released. Otherwise a Revoke on another thread
      // could drop the last reference while the snapshot still points at the object.
      for (Entry& e : snapshot) {
        e.obj->AddRef();
        e.mk->AddRef();
      }
    } catch (...) {
      return {};
    }
    Found found;
    for (Entry& e : snapshot) {
      // The first match in registration order wins and keeps its two references for the caller.
      // The test of found.obj comes first, so IsEqual is not called again after a match, and the
      // remaining entries are simply released.
      if (!found.obj && name->IsEqual(e.mk) == S_OK) {
        found = Found{e.obj, e.mk, e.changed};
        continue;
      }
      e.obj->Release();
      e.mk->Release();
    }
    return found;
  }

  // Guards entries_ and next_cookie_.
  std::mutex mu_;
  std::vector<Entry> entries_;
  // Numbering starts at 1 because 0 is what Register leaves behind when it fails.
  DWORD next_cookie_ = 1;
};

// Built on the first call; the language makes that initialisation run once even if threads race
// for it. Since the static is a plain pointer, no destructor runs at exit, and code running late
// in shutdown can still reach the table.
RunningObjectTable& rot() {
  static RunningObjectTable* t = new RunningObjectTable;
  return *t;
}

// --- bind contexts --------------------------------------------------------

class BindCtx final : public IBindCtx, public RefCounted {
 public:
  BindCtx() {
    // The remaining fields start at zero from the member's initialiser. cbStruct stays at this
    // full size for the life of the context, because SetBindOptions restores it.
    opts_.cbStruct = sizeof(BIND_OPTS2);
    opts_.grfMode = STGM_READWRITE;
    opts_.dwClassContext = CLSCTX_SERVER;
  }
  ~BindCtx() override {
    // Gives back the references held for bound objects, then those held for named parameters. The
    // parameters are walked without the lock, as the last reference to the context is already
    // gone.
    ReleaseBoundObjects();
    for (auto& [key, obj] : params_) obj->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBindCtx) return hand_out(static_cast<IBindCtx*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VELK_COM_REFCOUNT

  STDMETHODIMP RegisterObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    // Each call adds its own entry and its own reference, so an object registered twice must be
    // revoked twice or dropped by ReleaseBoundObjects.
    try {
      std::lock_guard<std::mutex> lock(mu_);
      bound_.push_back(punk);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    punk->AddRef();
    return S_OK;
  }
  STDMETHODIMP RevokeObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Compares raw interface pointers, so the caller must pass the same pointer it registered.
      // Only the first matching entry goes.
      auto it = std::find(bound_.begin(), bound_.end(), punk);
      if (it == bound_.end()) return MK_E_NOTBOUND;
      bound_.erase(it);
    }
    punk->Release();
    return S_OK;
  }
  STDMETHODIMP ReleaseBoundObjects() override {
    std::vector<IUnknown*> gone;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Swapping empties the list in one step, so the objects are released outside the lock and
      // one that calls back into this context finds an empty list rather than a held mutex.
      gone.swap(bound_);
    }
    for (IUnknown* p : gone) p->Release();
    return S_OK;
  }
  STDMETHODIMP SetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mu_);
    DWORD keep = opts_.cbStruct;
    // Callers may pass the short BIND_OPTS or a longer struct, and cbStruct tells which. A 16-byte
    // BIND_OPTS replaces the first 16 bytes and leaves later fields such as dwClassContext alone;
    // a struct longer than opts_ is cut to its size. The copy also overwrites cbStruct, hence the
    // save and restore around it.
    std::memcpy(&opts_, pbindopts, std::min<size_t>(pbindopts->cbStruct, sizeof opts_));
    opts_.cbStruct = keep;
    return S_OK;
  }
  STDMETHODIMP GetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mu_);
    // The caller's size is remembered because the copy overwrites it with the stored one. Bytes of
    // a longer struct beyond sizeof opts_ are left untouched.
    DWORD size = pbindopts->cbStruct;
    std::memcpy(pbindopts, &opts_, std::min<size_t>(size, sizeof opts_));
    pbindopts->cbStruct = size;
    return S_OK;
  }
  STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** pprot) override {
    // The leading :: is needed: without it the name would find this member function instead of the
    // global one.
    return ::GetRunningObjectTable(0, pprot);
  }
  STDMETHODIMP RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) override {
    if (!pszKey || !punk) return E_INVALIDARG;
    IUnknown* old = nullptr;
    try {
      std::lock_guard<std::mutex> lock(mu_);
      // A new key gets a null slot, so old stays null and nothing is released below. An existing
      // key has its object replaced.
      IUnknown*& slot = params_[pszKey];
      old = slot;
      slot = punk;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The new reference is taken before the old one is dropped, so registering the same object
    // again under its key cannot bring its count to zero in between.
    punk->AddRef();
    if (old) old->Release();
    return S_OK;
  }
  STDMETHODIMP GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) override {
    if (!ppunk) return E_INVALIDARG;
    *ppunk = nullptr;
    if (!pszKey) return E_INVALIDARG;
    // The AddRef is made under the lock, so a concurrent revoke cannot release the object between
    // the lookup and the new reference.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = params_.find(pszKey);
    if (it == params_.end()) return E_FAIL;
    it->second->AddRef();
    *ppunk = it->second;
    return S_OK;
  }
  STDMETHODIMP EnumObjectParam(IEnumString** ppenum) override {
    if (!ppenum) return E_INVALIDARG;
    *ppenum = nullptr;
    try {
      std::vector<std::u16string> keys;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Copies the keys only, in the map's sorted order. The enumerator works on this copy, so
        // later changes to the parameters do not affect it.
        for (auto& [key, obj] : params_) keys.push_back(key);
      }
      *ppenum = new Enumerator<IEnumString, LPOLESTR>(std::move(keys));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  STDMETHODIMP RevokeObjectParam(LPOLESTR pszKey) override {
    if (!pszKey) return E_INVALIDARG;
    IUnknown* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = params_.find(pszKey);
      // An unknown key is S_FALSE here, a success code, while GetObjectParam answers E_FAIL for
      // the same case.
      if (it == params_.end()) return S_FALSE;
      old = it->second;
      params_.erase(it);
    }
    old->Release();
    return S_OK;
  }

 private:
  std::mutex mu_;
  std::vector<IUnknown*> bound_;
  std::map<std::u16string, IUnknown*> params_;
  BIND_OPTS2 opts_{};
};

// --- item monikers --------------------------------------------------------

// Saved as two counted UTF-16 strings: a DWORD character count and the
// characters, for the delimiter and then the item.
constexpr DWORD kMaxSavedChars = 1u << 20;

// A name made of a delimiter and an item. Load can replace both on a live object, so the methods
// read them under mu_, and those that go on to call a stream or another moniker copy them out
// first.
class ItemMoniker final : public IMoniker, public RefCounted {
 public:
  ItemMoniker(std::u16string delim, std::u16string item) : delim_(std::move(delim)), item_(std::move(item)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The private IID gets the same IMoniker pointer as the public ones. as_item depends on that
    // when it casts the result back to ItemMoniker.
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream || riid == IID_IMoniker ||
        riid == IID_VelkItemMoniker)
      return hand_out(static_cast<IMoniker*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VELK_COM_REFCOUNT

  // IPersist / IPersistStream
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_ItemMoniker;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream* pStm) override {
    if (!pStm) return E_POINTER;
    try {
      // Both strings are read into locals before either member changes, so a stream that fails
      // halfway leaves the moniker as it was. The lock is taken only for the swap, not during
      // stream calls.
      std::u16string delim, item;
      HRESULT hr = read_text(pStm, delim);
      if (SUCCEEDED(hr)) hr = read_text(pStm, item);
      if (FAILED(hr)) return hr;
      std::lock_guard<std::mutex> lock(mu_);
      delim_ = std::move(delim);
      item_ = std::move(item);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  STDMETHODIMP Save(IStream* pStm, BOOL) override {
    if (!pStm) return E_POINTER;
    std::u16string delim, item;
    try {
      // Takes a matching pair of strings, then writes without the lock, because the stream is
      // foreign code that may block or call back.
      std::lock_guard<std::mutex> lock(mu_);
      delim = delim_;
      item = item_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = write_text(pStm, delim);
    return SUCCEEDED(hr) ? write_text(pStm, item) : hr;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override {
    if (!pcbSize) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    // This is the exact size Save writes, not just a limit. For delimiter "!" and item "abc" it is
    // 2 * 4 + (1 + 3) * 2 = 16 bytes.
    pcbSize->QuadPart = 2 * sizeof(DWORD) + (delim_.size() + item_.size()) * sizeof(OLECHAR);
    return S_OK;
  }

  // IMoniker
  // Binds by looking the moniker up in the running object table; an item
  // relative to a moniker on its left (an item container) is not supported.
  STDMETHODIMP BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    if (pmkToLeft) return MK_E_NOOBJECT;
    IRunningObjectTable* table = table_of(pbc);
    if (!table) return MK_E_NOOBJECT;
    IUnknown* obj = nullptr;
    // The table compares by calling IsEqual on this moniker, so any registered item moniker with
    // equal text will do, not just this very object. The lookup failures all become MK_E_NOOBJECT,
    // while a failing QueryInterface below is passed on as it is.
    HRESULT hr = table->GetObject(this, &obj);
    table->Release();
    if (hr != S_OK || !obj) return MK_E_NOOBJECT;
    hr = obj->QueryInterface(riidResult, ppvResult);
    obj->Release();
    return hr;
  }
  STDMETHODIMP BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override {
    return BindToObject(pbc, pmkToLeft, riid, ppvObj);
  }
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) override {
    (void)ppmkToLeft;
    if (!ppmkReduced) return E_POINTER;
    // The result is this same object, so the caller needs a reference of its own to release.
    AddRef();
    *ppmkReduced = this;
    return MK_S_REDUCED_TO_SELF;
  }
  // Generic composites are not provided.
  STDMETHODIMP ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) override {
    if (!ppmkComposite) return E_POINTER;
    *ppmkComposite = nullptr;
    if (!pmkRight) return E_INVALIDARG;
    return fOnlyIfNotGeneric ? MK_E_NEEDGENERIC : E_NOTIMPL;
  }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    if (!ppenumMoniker) return E_POINTER;
    *ppenumMoniker = nullptr;
    // Success with a null enumerator means there are no parts to list, so callers must check the
    // pointer as well as the result.
    return S_OK;
  }
  STDMETHODIMP IsEqual(IMoniker* pmkOtherMoniker) override {
    if (!pmkOtherMoniker) return E_INVALIDARG;
    ItemMoniker* other = as_item(pmkOtherMoniker);
    if (!other) return S_FALSE;
    // A shortcut that saves copying the strings when a moniker is compared with itself.
    if (other == this) return S_OK;
    std::u16string d1, i1, d2, i2;
    try {
      // Each text call locks and unlocks its own moniker, so the two mutexes are not held
      // together. Two threads comparing the same pair in opposite order therefore cannot deadlock.
      text(d1, i1);
      other->text(d2, i2);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The delimiter must match exactly, while the item goes through velk::iequals.
    return d1 == d2 && velk::iequals(i1, i2) ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD* pdwHash) override {
    if (!pdwHash) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    DWORD h = 2166136261u;
    // Only the item is hashed, so monikers that differ just in delimiter share a hash. Equal
    // monikers must hash alike, which requires velk::fold to agree with velk::iequals on which
    // characters match.
    for (char16_t c : item_) h = (h ^ velk::fold(c)) * 16777619u;
    *pdwHash = h;
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) override {
    // A match with the newly running moniker settles the question without asking the table, and
    // does so even when there is a moniker on the left.
    if (pmkNewlyRunning && IsEqual(pmkNewlyRunning) == S_OK) return S_OK;
    if (pmkToLeft) return S_FALSE;
    IRunningObjectTable* table = table_of(pbc);
    if (!table) return S_FALSE;
    HRESULT hr = table->IsRunning(this);
    table->Release();
    // Errors from the table count as not running.
    return hr == S_OK ? S_OK : S_FALSE;
  }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) override {
    if (!pFileTime) return E_INVALIDARG;
    if (pmkToLeft) return MK_E_UNAVAILABLE;
    IRunningObjectTable* table = table_of(pbc);
    if (!table) return MK_E_UNAVAILABLE;
    HRESULT hr = table->GetTimeOfLastChange(this, pFileTime);
    table->Release();
    return hr;
  }
  // Anti-monikers are not provided.
  STDMETHODIMP Inverse(IMoniker** ppmk) override {
    if (!ppmk) return E_POINTER;
    *ppmk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) override {
    if (!ppmkPrefix) return E_POINTER;
    *ppmkPrefix = nullptr;
    if (!pmkOther) return E_INVALIDARG;
    // An item has no smaller parts, so the common prefix is either the whole moniker or nothing.
    if (IsEqual(pmkOther) != S_OK) return MK_E_NOPREFIX;
    AddRef();
    *ppmkPrefix = this;
    return MK_S_US;
  }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) override {
    if (!ppmkRelPath) return E_POINTER;
    *ppmkRelPath = nullptr;
    return MK_E_NOTBINDABLE;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    try {
      std::u16string d, i;
      // The name is the two strings joined: "!" and "Book" give "!Book". The text comes from
      // velk::com::co_strdup, and a null from it is reported as out of memory.
      text(d, i);
      *ppszDisplayName = velk::com::co_strdup(d + i);
    } catch (...) {
      *ppszDisplayName = nullptr;
    }
    return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten, IMoniker** ppmkOut) override {
    if (pchEaten) *pchEaten = 0;
    if (ppmkOut) *ppmkOut = nullptr;
    return MK_E_SYNTAX;
  }
  STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override {
    if (!pdwMksys) return E_POINTER;
    *pdwMksys = MKSYS_ITEMMONIKER;
    return S_OK;
  }

 private:
  // The bind context's table, else the process's; null when neither answers.
  static IRunningObjectTable* table_of(IBindCtx* pbc) {
    // A table returned from here carries a reference that the caller must release.
    IRunningObjectTable* table = nullptr;
    HRESULT hr = pbc ? pbc->GetRunningObjectTable(&table) : GetRunningObjectTable(0, &table);
    return SUCCEEDED(hr) ? table : nullptr;
  }
  static ItemMoniker* as_item(IMoniker* mk) {
    IMoniker* p = nullptr;
    // Foreign monikers fail this query, which is what makes the downcast below valid. The query's
    // reference is dropped at once, so the result lives only as long as the caller's reference to
    // mk.
    if (FAILED(mk->QueryInterface(IID_VelkItemMoniker, reinterpret_cast<void**>(&p))) || !p) return nullptr;
    p->Release();
    return static_cast<ItemMoniker*>(p);
  }
  void text(std::u16string& delim, std::u16string& item) {
    // Copies both strings under one lock, so a concurrent Load cannot yield the old delimiter with
    // the new item.
    std::lock_guard<std::mutex> lock(mu_);
    delim = delim_;
    item = item_;
  }
  static HRESULT write_text(IStream* stm, const std::u16string& s) {
    DWORD n = DWORD(s.size());
    HRESULT hr = stm->Write(&n, sizeof n, nullptr);
    // Empty text is written as the count 0 alone, and read_text likewise skips the second read.
    if (SUCCEEDED(hr) && n) hr = stm->Write(s.data(), ULONG(n * sizeof(OLECHAR)), nullptr);
    return hr;
  }
  static HRESULT read_text(IStream* stm, std::u16string& s) {
    DWORD n = 0;
    ULONG got = 0;
    HRESULT hr = stm->Read(&n, sizeof n, &got);
    if (FAILED(hr)) return hr;
    // The count comes from the stream, so it is checked before it sizes the string. At the limit
    // of 1,048,576 characters the text takes 2 MiB, which also keeps the byte count below within a
    // ULONG.
    if (got != sizeof n || n > kMaxSavedChars) return STG_E_READFAULT;
    s.resize(n);
    if (n) {
      hr = stm->Read(s.data(), ULONG(n * sizeof(OLECHAR)), &got);
      if (FAILED(hr)) return hr;
      // A stream may succeed yet deliver fewer bytes at its end, so a short read is treated as an
      // error.
      if (got != n * sizeof(OLECHAR)) return STG_E_READFAULT;
    }
    return S_OK;
  }

  std::mutex mu_;
  std::u16string delim_;
  std::u16string item_;
};

}  // namespace

EXTERN_C HRESULT WINAPI GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot) {
  if (!pprot) return E_INVALIDARG;
  *pprot = nullptr;
  // The reserved argument must be zero; *pprot is already null by then.
  if (reserved) return E_INVALIDARG;
  *pprot = &rot();
  return S_OK;
}

EXTERN_C HRESULT WINAPI CreateBindCtx(DWORD reserved, LPBC* ppbc) {
  if (!ppbc) return E_INVALIDARG;
  *ppbc = nullptr;
  if (reserved) return E_INVALIDARG;
  *ppbc = new (std::nothrow) BindCtx;
  // No AddRef is made here: the caller's reference has to be the one a RefCounted object starts
  // with.
  return *ppbc ? S_OK : E_OUTOFMEMORY;
}

// A null delimiter or item is taken as empty text.
EXTERN_C HRESULT WINAPI CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  // Copying the strings can throw as well as the allocation, and no exception may cross the C
  // interface.
  try {
    *ppmk = new ItemMoniker(lpszDelim ? lpszDelim : u"", lpszItem ? lpszItem : u"");
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
