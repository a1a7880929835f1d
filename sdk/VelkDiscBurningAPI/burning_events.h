// The two event sinks of the jobs: each turns the platform's Update events
// into a percentage that the progress interface reads.
#pragma once

#include <atomic>

#include "imapi2.h"
#include "velk_locks.h"

namespace VelkDiscBurningAPI {

DEFINE_GUID(IID_IVelkBNErasingProgress, 0xA0C181F1, 0x1653, 0x4D07, 0x91, 0x2F, 0x53, 0x36, 0xE8, 0xDD, 0xF6, 0x6D);
DEFINE_GUID(IID_IVelkBNWritingProgress, 0x1348600D, 0xD48B, 0x442B, 0xA1, 0x3C, 0x45, 0x37, 0xA0, 0x8C, 0x23, 0x02);

struct IVelkBNErasingProgress : public IUnknown {
  STDMETHOD(GetProgress)(LONG* percent) = 0;
  STDMETHOD(Update)(IDispatch* object, LONG elapsedSeconds, LONG estimatedTotalSeconds) = 0;
};

struct IVelkBNWritingProgress : public IUnknown {
  STDMETHOD(GetProgress)(LONG* percent) = 0;
  STDMETHOD(Update)(IDispatch* object, IDispatch* progress) = 0;
};

}  // namespace VelkDiscBurningAPI

VELK_DECLARE_IID(VelkDiscBurningAPI::IVelkBNErasingProgress, VelkDiscBurningAPI::IID_IVelkBNErasingProgress);
VELK_DECLARE_IID(VelkDiscBurningAPI::IVelkBNWritingProgress, VelkDiscBurningAPI::IID_IVelkBNWritingProgress);

namespace VelkDiscBurningAPI {

// elapsed × 100 ÷ total (a total of 0 counts as 1), held to 0..100.
LONG PercentOf(LONG elapsed, LONG total);

// What both sinks share: the reference count, the percentage under its
// lock, and the subscription to one event interface of a format object.
template <class Progress>
class CVelkBNEventSink : public IDispatch, public Progress {
 public:
  CVelkBNEventSink(const CVelkBNEventSink&) = delete;
  CVelkBNEventSink& operator=(const CVelkBNEventSink&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;

  STDMETHODIMP GetProgress(LONG* percent) override;

  // Subscribes to `source`'s connection point of the event interface.
  HRESULT Advise(IUnknown* source);
  // Ends the subscription, when there is one.
  void Unadvise();

 protected:
  explicit CVelkBNEventSink(REFIID events) : m_events(events) {}
  virtual ~CVelkBNEventSink();
  void Store(LONG percent) {
    CAutoLock lock(&m_lock);
    m_percent = percent;
  }

 private:
  const IID m_events;
  std::atomic<ULONG> m_refs{1};
  CCritSec m_lock;  // m_percent
  LONG m_percent = 0;
  IConnectionPoint* m_point = nullptr;
  DWORD m_cookie = 0;
};

class CVelkBNErasingEvent final : public CVelkBNEventSink<IVelkBNErasingProgress> {
 public:
  // A new sink with one reference; null without memory.
  static CVelkBNErasingEvent* Create();

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;
  STDMETHODIMP Update(IDispatch* object, LONG elapsedSeconds, LONG estimatedTotalSeconds) override;

 private:
  CVelkBNErasingEvent() : CVelkBNEventSink(DIID_DDiscFormat2EraseEvents) {}
};

class CVelkBNWritingEvent final : public CVelkBNEventSink<IVelkBNWritingProgress> {
 public:
  static CVelkBNWritingEvent* Create();

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;
  STDMETHODIMP Update(IDispatch* object, IDispatch* progress) override;

 private:
  CVelkBNWritingEvent() : CVelkBNEventSink(DIID_DDiscFormat2DataEvents) {}
};

}  // namespace VelkDiscBurningAPI
