// The runtime's objects: a reference-counted attribute store every object
// kind builds on, and the count of live objects.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <variant>

#include "mfapi.h"

namespace velk::mf {

// Gives the runtime's COM objects their common base: Counted holds the reference count and reports
// each birth and death to CountObject, and AttributeObject adds a typed key-value store on top.
// The public getters and setters funnel into the Get and Set templates, which work on one map
// under one lock. Objects start with a single reference that belongs to their creator.
void CountObject(int delta);
bool Started();

// A strict order over the numeric fields first, then the last eight bytes. The map treats two keys
// as equal when neither sorts before the other, so each field must take part.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3) ||
           (std::tie(a.Data1, a.Data2, a.Data3) == std::tie(b.Data1, b.Data2, b.Data3) &&
            std::memcmp(a.Data4, b.Data4, 8) < 0);
  }
};

// The reference count of a runtime object implementing I, counted among
// the live objects.
template <class I>
class Counted : public I {
 public:
  Counted() { CountObject(1); }
  virtual ~Counted() { CountObject(-1); }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the object may be gone by the return.
    const ULONG n = ULONG(--m_refs);
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<long> m_refs{1};
};

// IUnknown and IMFAttributes for an interface I derived from IMFAttributes.
template <class I>
class AttributeObject : public Counted<I> {
 public:

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == __uuidof(I)) {
      *ppv = static_cast<I*>(this);
    } else {
      return E_NOINTERFACE;
    }
    this->AddRef();
    return S_OK;
  }

  STDMETHODIMP GetUINT32(REFGUID key, UINT32* v) override { return Get(key, v); }
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* v) override { return Get(key, v); }
  STDMETHODIMP GetGUID(REFGUID key, GUID* v) override { return Get(key, v); }
  STDMETHODIMP SetUINT32(REFGUID key, UINT32 v) override { return Set(key, v); }
  STDMETHODIMP SetUINT64(REFGUID key, UINT64 v) override { return Set(key, v); }
  STDMETHODIMP SetGUID(REFGUID key, REFGUID v) override { return Set(key, GUID(v)); }
  STDMETHODIMP DeleteItem(REFGUID key) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.erase(key);
    return S_OK;
  }
  STDMETHODIMP DeleteAllItems() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.clear();
    return S_OK;
  }
  STDMETHODIMP GetCount(UINT32* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *count = UINT32(m_items.size());
    return S_OK;
  }

 private:
  template <class T>
  HRESULT Get(REFGUID key, T* v) {
    if (!v) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_items.find(key);
    // An absent key and a key stored with another type give different errors; in both cases *v is
    // left untouched.
    if (it == m_items.end()) return MF_E_ATTRIBUTENOTFOUND;
    const T* p = std::get_if<T>(&it->second);
    if (!p) return MF_E_INVALIDTYPE;
    *v = *p;
    return S_OK;
  }
  template <class T>
  HRESULT Set(REFGUID key, T v) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Setting an existing key replaces its value, even when the type differs.
    m_items[key] = v;
    return S_OK;
  }

  // Held for single operations only, so a sequence of calls is not atomic.
  std::mutex m_lock;
  std::map<GUID, std::variant<UINT32, UINT64, GUID>, GuidLess> m_items;
};

// The encoder transform of a list entry (one reference, or null).
struct TransformEntry;
IUnknown* CreateH264Transform(const TransformEntry& entry);

}  // namespace velk::mf
