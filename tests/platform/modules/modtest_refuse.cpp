// A module whose DllMain refuses to attach while MODTEST_REFUSE_ATTACH is
// set (registration of the build tree loads it without).
#include <cstdlib>

#include "modtest.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID) {
  return fdwReason != DLL_PROCESS_ATTACH || !getenv("MODTEST_REFUSE_ATTACH");
}

EXTERN_C VELK_EXPORT int RefuseValue() { return 7; }

MODTEST_REGISTRATION
