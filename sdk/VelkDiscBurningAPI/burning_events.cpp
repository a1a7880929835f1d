// The erase and write event sinks.
#include "burning_events.h"

#include <new>

#include "oleauto.h"
#include "velk_comptr.h"

namespace VelkDiscBurningAPI {

LONG PercentOf(LONG elapsed, LONG total) {
  const int64_t percent = int64_t(elapsed) * 100 / (total == 0 ? 1 : int64_t(total));
  return percent > 100 ? 100 : percent < 0 ? 0 : LONG(percent);
}

template <class Progress>
CVelkBNEventSink<Progress>::~CVelkBNEventSink() {
  Unadvise();
}

template <class Progress>
STDMETHODIMP CVelkBNEventSink<Progress>::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_events) {
    *ppv = static_cast<IDispatch*>(this);
  } else if (riid == __uuidof(Progress)) {
    *ppv = static_cast<Progress*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

template <class Progress>
STDMETHODIMP_(ULONG) CVelkBNEventSink<Progress>::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

template <class Progress>
STDMETHODIMP CVelkBNEventSink<Progress>::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

template <class Progress>
STDMETHODIMP CVelkBNEventSink<Progress>::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  CComPtr<ITypeLib> library;
  const HRESULT hr = LoadRegTypeLib(LIBID_IMAPILib2, 1, 0, 0, &library);
  return FAILED(hr) ? hr : library->GetTypeInfoOfGuid(m_events, info);
}

template <class Progress>
STDMETHODIMP CVelkBNEventSink<Progress>::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  CComPtr<ITypeInfo> info;
  const HRESULT hr = GetTypeInfo(0, 0, &info);
  return FAILED(hr) ? hr : info->GetIDsOfNames(names, count, ids);
}

template <class Progress>
STDMETHODIMP CVelkBNEventSink<Progress>::GetProgress(LONG* percent) {
  if (!percent) return E_POINTER;
  CAutoLock lock(&m_lock);
  *percent = m_percent;
  return S_OK;
}

template <class Progress>
HRESULT CVelkBNEventSink<Progress>::Advise(IUnknown* source) {
  if (!source) return E_POINTER;
  if (m_point) return E_UNEXPECTED;
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  CComPtr<IConnectionPoint> point;
  if (FAILED(hr = container->FindConnectionPoint(m_events, &point))) return hr;
  if (FAILED(hr = point->Advise(static_cast<IDispatch*>(this), &m_cookie))) return hr;
  m_point = point.Detach();
  return S_OK;
}

template <class Progress>
void CVelkBNEventSink<Progress>::Unadvise() {
  IConnectionPoint* point = m_point;
  m_point = nullptr;
  if (!point) return;
  point->Unadvise(m_cookie);
  point->Release();
}

template class CVelkBNEventSink<IVelkBNErasingProgress>;
template class CVelkBNEventSink<IVelkBNWritingProgress>;

CVelkBNErasingEvent* CVelkBNErasingEvent::Create() { return new (std::nothrow) CVelkBNErasingEvent; }

STDMETHODIMP CVelkBNErasingEvent::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                         UINT*) {
  if (id != DISPID_IDISCFORMAT2ERASEEVENTS_UPDATE) return DISP_E_MEMBERNOTFOUND;
  if (!params || !params->rgvarg) return E_POINTER;
  // The arguments come last first.
  if (params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
  const VARIANTARG* a = params->rgvarg;
  if (a[2].vt != VT_DISPATCH || a[1].vt != VT_I4 || a[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
  return Update(a[2].pdispVal, a[1].lVal, a[0].lVal);
}

STDMETHODIMP CVelkBNErasingEvent::Update(IDispatch*, LONG elapsedSeconds, LONG estimatedTotalSeconds) {
  Store(PercentOf(elapsedSeconds, estimatedTotalSeconds));
  return S_OK;
}

CVelkBNWritingEvent* CVelkBNWritingEvent::Create() { return new (std::nothrow) CVelkBNWritingEvent; }

STDMETHODIMP CVelkBNWritingEvent::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                         UINT*) {
  if (id != DISPID_IDISCFORMAT2DATAEVENTS_UPDATE) return DISP_E_MEMBERNOTFOUND;
  if (!params || !params->rgvarg) return E_POINTER;
  if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
  const VARIANTARG* a = params->rgvarg;
  if (a[1].vt != VT_DISPATCH || a[0].vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  return Update(a[1].pdispVal, a[0].pdispVal);
}

STDMETHODIMP CVelkBNWritingEvent::Update(IDispatch*, IDispatch* progress) {
  if (!progress) return E_POINTER;
  CComPtr<IDiscFormat2DataEventArgs> args;
  HRESULT hr = progress->QueryInterface(IID_IDiscFormat2DataEventArgs, reinterpret_cast<void**>(&args));
  if (FAILED(hr)) return hr;
  IMAPI_FORMAT2_DATA_WRITE_ACTION action = IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA;
  LONG elapsed = 0, total = 0;
  if (FAILED(hr = args->get_CurrentAction(&action)) || FAILED(hr = args->get_ElapsedTime(&elapsed)) ||
      FAILED(hr = args->get_TotalTime(&total)))
    return hr;
  if (action == IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA)
    Store(PercentOf(elapsed, total));
  else if (action == IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED)
    Store(100);
  return S_OK;
}

}  // namespace VelkDiscBurningAPI
