// A module whose DllMain refuses to attach.
#include "modtest.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID) { return fdwReason != DLL_PROCESS_ATTACH; }

EXTERN_C VELK_EXPORT int RefuseValue() { return 7; }

MODTEST_REGISTRATION
