// Small helpers for the COM objects of the DirectShow system objects.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "unknwn.h"

namespace velk::dshow {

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

// Reference count for a heap object deleted by its last Release.
class RefCount {
 public:
  ULONG add() { return ++n_; }
  ULONG release() { return --n_; }

 private:
  std::atomic<ULONG> n_{1};
};

// AddRef/Release for a class holding a RefCount `refs_`.
#define VELK_DSHOW_REFCOUNT                                  \
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.add(); } \
  STDMETHODIMP_(ULONG) Release() override {                  \
    ULONG n = refs_.release();                               \
    if (n == 0) delete this;                                 \
    return n;                                                \
  }

// The IUnknown of a class holding a RefCount `refs_` and offering these
// interfaces (the first also as IUnknown).
#define VELK_DSHOW_IUNKNOWN(...)                                         \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {        \
    return ::velk::dshow::query_interfaces<__VA_ARGS__>(this, riid, ppv); \
  }                                                                      \
  VELK_DSHOW_REFCOUNT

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

}  // namespace velk::dshow
