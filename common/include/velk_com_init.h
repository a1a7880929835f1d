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

// The calling thread in the multithreaded apartment for the object's life;
// left again only when joining succeeded.
class CThreadComMTA {
 public:
  CThreadComMTA() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~CThreadComMTA() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CThreadComMTA(const CThreadComMTA&) = delete;
  CThreadComMTA& operator=(const CThreadComMTA&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

}  // namespace velk
#endif  // __cplusplus
