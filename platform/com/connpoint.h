// Connection points for the platform's own source objects: one point per
// outgoing interface, owned by the source. A point's reference count is its
// owner's, so a sink holding a point keeps the source alive.
#pragma once

#include <vector>

#include "com/comobj.h"
#include "ocidl.h"
#include "velk_locks.h"

namespace velk::com {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // `owner` is the source object's IUnknown and `container` its container
  // face; neither is referenced by the point.
  ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetConnectionInterface(IID* pIID) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // The sink is asked for the point's interface; the cookies start at 1
  // and are not reused.
  STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHODIMP Unadvise(DWORD dwCookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

  REFIID iid() const { return iid_; }
  // The subscribed sinks (as the point's interface), referenced, taken
  // under the point's lock so that a sink may unsubscribe while called.
  std::vector<Ref<IUnknown>> sinks();
  // Calls IDispatch::Invoke on every sink of a dispatch interface with a
  // method call of `dispid`; the arguments are in DISPPARAMS order (last
  // first). Returns the first failure, the other sinks still called.
  HRESULT fire(DISPID dispid, VARIANTARG* args, UINT count);
  // Drops every subscription (the source is going away).
  void clear();

 private:
  struct Sink {
    DWORD cookie;
    IUnknown* itf;
  };
  IUnknown* owner_;
  IConnectionPointContainer* container_;
  IID iid_;
  CCritSec lock_;
  std::vector<Sink> sinks_;
  DWORD next_cookie_ = 1;
};

// The container face over a fixed set of points; a source object derives
// from IConnectionPointContainer and forwards to this.
class ConnectionPoints {
 public:
  void add(ConnectionPoint* point) { points_.push_back(point); }
  HRESULT find(REFIID riid, IConnectionPoint** ppCP);
  HRESULT enumerate(IEnumConnectionPoints** ppEnum);

 private:
  std::vector<ConnectionPoint*> points_;  // owned by the source
};

}  // namespace velk::com
