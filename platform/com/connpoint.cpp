// Connection points, their enumerators and the container's lookup.
#include "com/connpoint.h"

#include <new>

#include "oleauto.h"

namespace velk::com {

namespace {

// A snapshot enumerator of connections or of points, each item referenced
// while listed and when handed out.
template <class IEnum, class Item>
class SnapshotEnum final : public IEnum, public RefCounted {
 public:
  SnapshotEnum(std::vector<Item> items, size_t pos) : items_(std::move(items)), pos_(pos) {
    for (Item& i : items_) unknown(i)->AddRef();
  }
  ~SnapshotEnum() override {
    for (Item& i : items_) unknown(i)->Release();
  }
  VELK_COM_IUNKNOWN(IEnum)

  STDMETHODIMP Next(ULONG n, Item* out, ULONG* fetched) override {
    // The count may be left out for a single item, because S_OK or S_FALSE already tells whether
    // it was fetched.
    if (!out || (n > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < n && pos_ < items_.size()) {
      out[got] = items_[pos_++];
      unknown(out[got])->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG n) override {
    // With 5 items and pos_ at 3, Skip(2) ends at 5 with S_OK, while Skip(4) also stops at 5 but
    // returns S_FALSE.
    const size_t left = items_.size() - pos_;
    pos_ += n < left ? n : left;
    return n <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnum** pp) override {
    if (!pp) return E_POINTER;
    *pp = new (std::nothrow) SnapshotEnum(items_, pos_);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // These overloads let the template count references the same way for a CONNECTDATA, through its
  // pUnk, and for a plain point pointer.
  static IUnknown* unknown(const CONNECTDATA& c) { return c.pUnk; }
  static IUnknown* unknown(IConnectionPoint* p) { return p; }
  std::vector<Item> items_;
  size_t pos_;
};

using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA>;
using PointEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

// The owner is not referenced because the point's count is the owner's own: such a reference would
// keep the owner alive for good.
ConnectionPoint::ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid)
    : owner_(owner), container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() { clear(); }

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IID_IUnknown yields the point itself, not the owner, so same_object tells the two apart
  // although they share one count.
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return owner_->AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return owner_->Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  *ppCPC = container_;
  container_->AddRef();
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  // The reference from this query becomes the subscription's own and is released by Unadvise or
  // clear, or below when the sink cannot be stored.
  IUnknown* itf = nullptr;
  if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&itf))) || !itf) return CONNECT_E_CANNOTCONNECT;
  CAutoLock l(&lock_);
  // After cookie 0xFFFFFFFF the counter wraps to 0 and stays there, so further subscriptions are
  // refused rather than given a cookie already used.
  if (next_cookie_ == 0) {
    itf->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  try {
    sinks_.push_back(Sink{next_cookie_, itf});
  } catch (...) {
    itf->Release();
    return E_OUTOFMEMORY;
  }
  *pdwCookie = next_cookie_++;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD dwCookie) {
  // The reference is carried out of the locked block, since the last Release may run the sink's
  // destructor, which should not happen under the lock.
  IUnknown* gone = nullptr;
  {
    CAutoLock l(&lock_);
    for (size_t i = 0; i < sinks_.size(); ++i) {
      if (sinks_[i].cookie != dwCookie) continue;
      gone = sinks_[i].itf;
      sinks_.erase(sinks_.begin() + long(i));
      break;
    }
  }
  if (!gone) return CONNECT_E_NOCONNECTION;
  gone->Release();
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::vector<CONNECTDATA> items;
  {
    CAutoLock l(&lock_);
    for (const Sink& s : sinks_) items.push_back(CONNECTDATA{s.itf, s.cookie});
  }
  *ppEnum = new (std::nothrow) ConnectionEnum(std::move(items), 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

std::vector<Ref<IUnknown>> ConnectionPoint::sinks() {
  std::vector<Ref<IUnknown>> out;
  CAutoLock l(&lock_);
  for (const Sink& s : sinks_) out.emplace_back(s.itf);
  return out;
}

// Works on the snapshot from sinks(), so a sink that unsubscribes during the round stays alive and
// may still get this call. Use it only on a point whose interface derives from IDispatch, because
// the stored pointer is cast without another query.
HRESULT ConnectionPoint::fire(DISPID dispid, VARIANTARG* args, UINT count) {
  HRESULT first = S_OK;
  for (const Ref<IUnknown>& s : sinks()) {
    // The sink was asked for the point's interface, a dispatch interface.
    auto* disp = reinterpret_cast<IDispatch*>(s.get());
    DISPPARAMS params{args, nullptr, count, 0};
    HRESULT hr = disp->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    // Results of S_OK, E_FAIL and E_NOTIMPL return E_FAIL; success codes such as S_FALSE are
    // dropped.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

void ConnectionPoint::clear() {
  std::vector<Sink> gone;
  {
    CAutoLock l(&lock_);
    // Swapping empties the list under the lock and leaves the releases for after it. next_cookie_
    // is kept, so an old cookie cannot match a later subscription.
    gone.swap(sinks_);
  }
  for (Sink& s : gone) s.itf->Release();
}

HRESULT ConnectionPoints::find(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  // If two points share an interface, the one added first is found. The reference handed out
  // counts on the source object.
  for (ConnectionPoint* p : points_) {
    if (p->iid() != riid) continue;
    p->AddRef();
    *ppCP = p;
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

// The enumerator references each listed point and thus its owner, so the source stays alive until
// the enumerator is released. Points added later do not appear in it.
HRESULT ConnectionPoints::enumerate(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) PointEnum(std::vector<IConnectionPoint*>(points_.begin(), points_.end()), 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

}  // namespace velk::com
