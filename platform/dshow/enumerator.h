// A COM enumerator (IEnumFilters, IEnumMoniker, ...) over a snapshot of
// interface pointers. With a source, Reset takes a fresh snapshot and the
// enumerator reports VFW_E_ENUM_OUT_OF_SYNC once the source's version
// moved on.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "com/comobj.h"
#include "vfwmsgs.h"

namespace velk::dshow {

template <class IEnum, class Item>
class VectorEnum final : public IEnum, public com::RefCounted {
 public:
  struct Snapshot {
    std::vector<com::Ref<Item>> items;
    // The source's version when items were copied; stale compares it with the current one.
    uint64_t version = 0;
  };
  using Source = std::function<Snapshot()>;
  using Version = std::function<uint64_t()>;

  // A fixed list: with no version function stale stays false, and with no source Reset just
  // rewinds.
  static HRESULT create(std::vector<com::Ref<Item>> items, IEnum** out) {
    return make(new (std::nothrow) VectorEnum(Snapshot{std::move(items), 0}, nullptr, nullptr), out);
  }
  static HRESULT create(Source source, Version version, IEnum** out) {
    // Taken before source is moved into the enumerator below.
    Snapshot snap = source();
    return make(new (std::nothrow) VectorEnum(std::move(snap), std::move(source), std::move(version)), out);
  }

  VELK_COM_IUNKNOWN(IEnum)

  STDMETHODIMP Next(ULONG count, Item** out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // fetched may be null only when count is 1, because a larger request could otherwise fall
    // short without the caller knowing by how much.
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    if (stale()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Each item handed out carries its own reference for the caller. Asking for 5 with 3 left
    // returns 3 items and S_FALSE.
    ULONG n = 0;
    while (n < count && pos_ < snap_.items.size()) out[n++] = com::Ref<Item>(snap_.items[pos_++]).detach();
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (stale()) return VFW_E_ENUM_OUT_OF_SYNC;
    // pos_ never passes the end, so this can't go below zero.
    size_t left = snap_.items.size() - pos_;
    if (count > left) {
      pos_ = snap_.items.size();
      return S_FALSE;
    }
    pos_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    // A new snapshot brings its own version, which ends the out-of-sync state.
    if (source_) snap_ = source_();
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (stale()) return VFW_E_ENUM_OUT_OF_SYNC;
    // The copy shares no position with this one, but takes the same items, version and source.
    auto* copy = new (std::nothrow) VectorEnum(snap_, source_, version_);
    if (!copy) return E_OUTOFMEMORY;
    copy->pos_ = pos_;
    *out = copy;
    return S_OK;
  }

 private:
  VectorEnum(Snapshot snap, Source source, Version version)
      : snap_(std::move(snap)), source_(std::move(source)), version_(std::move(version)) {}
  // Takes over e, which may be null after a failed allocation; with no out pointer the object is
  // released here instead of leaking.
  static HRESULT make(VectorEnum* e, IEnum** out) {
    if (!out) {
      if (e) e->Release();
      return E_POINTER;
    }
    *out = e;
    return e ? S_OK : E_OUTOFMEMORY;
  }
  bool stale() const { return version_ && version_() != snap_.version; }

  Snapshot snap_;
  Source source_;
  Version version_;
  size_t pos_ = 0;
};

}  // namespace velk::dshow
