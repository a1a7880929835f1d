// Apartments: each thread's COM initialisation count and model.
//
// Apartments are tracked, not enforced. Calls are never marshalled, and a
// thread that never initialised (a platform worker, say) is served as part
// of the process's implicit multithreaded apartment.
#include "com/comobj.h"
#include "ole2.h"

namespace {

struct ThreadState {
  unsigned com_inits = 0;
  bool sta = false;
  unsigned ole_inits = 0;
};

thread_local ThreadState t_state;

}  // namespace

namespace velk::com {
bool current_thread_is_sta() { return t_state.com_inits > 0 && t_state.sta; }
}  // namespace velk::com

EXTERN_C HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  bool sta = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  ThreadState& s = t_state;
  if (s.com_inits == 0) {
    s.sta = sta;
    s.com_inits = 1;
    return S_OK;
  }
  if (s.sta != sta) return RPC_E_CHANGED_MODE;
  ++s.com_inits;
  return S_FALSE;
}

EXTERN_C HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

EXTERN_C void WINAPI CoUninitialize(void) {
  ThreadState& s = t_state;
  if (s.com_inits > 0) --s.com_inits;
}

EXTERN_C HRESULT WINAPI OleInitialize(LPVOID pvReserved) {
  if (pvReserved) return E_INVALIDARG;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  ++t_state.ole_inits;
  return hr;
}

EXTERN_C void WINAPI OleUninitialize(void) {
  ThreadState& s = t_state;
  if (s.ole_inits == 0) return;
  --s.ole_inits;
  CoUninitialize();
}
