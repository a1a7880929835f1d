// The n-th device of the video input category (0-based), bound to its
// capture filter; empty when there is none.
#pragma once

#include "strmif.h"
#include "uuids.h"
#include "velk_comptr.h"

namespace velk::bench {

inline CComPtr<IBaseFilter> BindVideoInput(ULONG n) {
  CComPtr<ICreateDevEnum> devenum;
  CComPtr<IEnumMoniker> monikers;
  CComPtr<IMoniker> m;
  CComPtr<IBaseFilter> filter;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, (void**)&devenum);
  if (!devenum || devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK ||
      (n > 0 && monikers->Skip(n) != S_OK) || monikers->Next(1, &m, nullptr) != S_OK ||
      FAILED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&filter)))
    return nullptr;
  return filter;
}

}  // namespace velk::bench
