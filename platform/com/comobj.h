// Building blocks for the platform's own COM objects (runtime and DirectShow
// system objects).
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "objbase.h"

namespace velk::com {

// A reference count that starts at one.
class RefCount {
 public:
  ULONG add() { return ++n_; }
  ULONG release() { return --n_; }

 private:
  std::atomic<ULONG> n_{1};
};

// Reference count for an object created with new, deleted by its last
// release.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG add_ref() { return refs_.add(); }
  ULONG release() {
    ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }

 private:
  RefCount refs_;
};

#define VELK_COM_REFCOUNT                                  \
  STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); } \
  STDMETHODIMP_(ULONG) Release() override { return release(); }


// Hands out `self` as interface I when `riid` names I.
template <class I, class T>
bool offer(T* self, REFIID riid, void** ppv) {
  if (riid != __uuidof(I)) return false;
  *ppv = static_cast<I*>(self);
  static_cast<I*>(self)->AddRef();
  return true;
}

// Same, going through interface `Via` where the path to I is ambiguous.
template <class I, class Via, class T>
bool offer_via(T* self, REFIID riid, void** ppv) {
  if (riid != __uuidof(I)) return false;
  *ppv = static_cast<I*>(static_cast<Via*>(self));
  static_cast<Via*>(self)->AddRef();
  return true;
}

// QueryInterface for an object offering IUnknown (through First), First and
// Rest.
template <class First, class... Rest, class T>
HRESULT query_interfaces(T* self, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (offer_via<IUnknown, First>(self, riid, ppv) || offer<First>(self, riid, ppv) ||
      (offer<Rest>(self, riid, ppv) || ...))
    return S_OK;
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The IUnknown of a RefCounted class offering these interfaces (the first
// also as IUnknown).
#define VELK_COM_IUNKNOWN(...)                                         \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {      \
    return ::velk::com::query_interfaces<__VA_ARGS__>(this, riid, ppv); \
  }                                                                    \
  VELK_COM_REFCOUNT

// An owning interface pointer for internal use.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: implicit from a raw pointer, adds a reference
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Ref() { reset(); }
  Ref& operator=(const Ref& o) {
    Ref tmp(o);
    swap(tmp);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref tmp(static_cast<Ref&&>(o));
    swap(tmp);
    return *this;
  }
  // Takes over a reference the caller already owns.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  void swap(Ref& o) noexcept {
    T* t = p_;
    p_ = o.p_;
    o.p_ = t;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held and returns the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller.
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Queries the held object for Q; empty on failure.
  template <class Q>
  Ref<Q> as() const {
    Ref<Q> q;
    if (p_) p_->QueryInterface(__uuidof(Q), q.put_void());
    return q;
  }
  bool operator==(const Ref& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

// Creates a T (not aggregatable) and queries it for riid; the creation
// function shape of the platform class table.
template <class T, class... A>
HRESULT create_object(IUnknown* outer, REFIID riid, void** ppv, A&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(std::forward<A>(args)...);
  if (!obj) return E_OUTOFMEMORY;
  HRESULT hr = obj->QueryInterface(riid, ppv);
  obj->Release();
  return hr;
}

// True when two interface pointers belong to the same COM object.
inline bool same_object(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  Ref<IUnknown> ua, ub;
  a->QueryInterface(IID_IUnknown, ua.put_void());
  b->QueryInterface(IID_IUnknown, ub.put_void());
  return ua.get() == ub.get();
}

// Hands out `itf` for any of `iids` (IID_IUnknown included by the caller).
template <class I>
HRESULT hand_out(I* itf, void** ppv) {
  itf->AddRef();
  *ppv = itf;
  return S_OK;
}

// A copy of `s` in task memory, or null.
LPOLESTR co_strdup(std::u16string_view s);

// A snapshot enumerator over a list of items: IEnumUnknown, IEnumMoniker
// (items AddRef'd) or IEnumString (items copied to task memory).
template <class IEnum, class Item>
class Enumerator final : public IEnum, public RefCounted {
 public:
  using Store = std::conditional_t<std::is_same_v<Item, LPOLESTR>, std::u16string, Item>;

  explicit Enumerator(std::vector<Store> items, size_t pos = 0) : items_(std::move(items)), pos_(pos) {
    if constexpr (!std::is_same_v<Item, LPOLESTR>)
      for (auto* p : items_)
        if (p) p->AddRef();
  }
  ~Enumerator() override {
    if constexpr (!std::is_same_v<Item, LPOLESTR>)
      for (auto* p : items_)
        if (p) p->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(IEnum)) return hand_out(static_cast<IEnum*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VELK_COM_REFCOUNT

  STDMETHODIMP Next(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
    if (!rgelt || (celt != 1 && !pceltFetched)) return E_INVALIDARG;
    ULONG n = 0;
    while (n < celt && pos_ < items_.size()) {
      if constexpr (std::is_same_v<Item, LPOLESTR>) {
        rgelt[n] = co_strdup(items_[pos_]);
        if (!rgelt[n]) {
          while (n > 0) CoTaskMemFree(rgelt[--n]);
          if (pceltFetched) *pceltFetched = 0;
          return E_OUTOFMEMORY;
        }
      } else {
        rgelt[n] = items_[pos_];
        if (rgelt[n]) rgelt[n]->AddRef();
      }
      ++n;
      ++pos_;
    }
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    size_t left = items_.size() - pos_;
    if (celt > left) {
      pos_ = items_.size();
      return S_FALSE;
    }
    pos_ += celt;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnum** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = new Enumerator(items_, pos_);
    return S_OK;
  }

 private:
  std::vector<Store> items_;
  size_t pos_;
};

// True when the calling thread entered a single-threaded apartment.
bool current_thread_is_sta();

// "{XXXXXXXX-...}" for `g`.
std::u16string guid_text(REFGUID g);
// The text default value of HKEY_CLASSES_ROOT\<key>; false when the key or
// the value is missing or not text.
bool read_class_default(const std::u16string& key, std::u16string& out);

}  // namespace velk::com
