// Building blocks for the runtime's own COM objects.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "objbase.h"

namespace velk::com {

// Reference count for an object created with new; the count starts at one.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG add_ref() { return ++refs_; }
  ULONG release() {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

#define VELK_COM_REFCOUNT                                  \
  STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); } \
  STDMETHODIMP_(ULONG) Release() override { return release(); }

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
