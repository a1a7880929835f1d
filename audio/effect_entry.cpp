// The effect libraries register nothing; the entries let the modules folder
// be registered as a whole (velk-regsvr --all).
#include <windows.h>

EXTERN_C VELK_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return S_OK; }
EXTERN_C VELK_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return S_OK; }
