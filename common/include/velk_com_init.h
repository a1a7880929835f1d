// COM on the calling thread, as the libraries' Initialize exports make it
// (C++ only).
#pragma once

#include "objbase.h"
#include "winerror.h"

#ifdef __cplusplus
namespace velk {

// Joins the calling thread to a single-threaded apartment. Already
// initialised on this thread, in either model, is fine.
inline bool InitializeThreadCom() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
}

}  // namespace velk
#endif  // __cplusplus
