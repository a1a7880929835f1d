// Runs the module's DllMain, when it has one, as the module is loaded and
// unloaded. Linked into every module with hidden visibility, so each module
// sees only its own DllMain.
//
// The attach call is handed to the platform, which makes it once all of the
// module's constructors have run (under LoadLibrary). The detach call is
// registered with the module's exit handlers at attach time, so it runs
// before the destructors of the module's statics, as on Windows.
#include "windows.h"

#pragma weak DllMain

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
}

namespace {

void detach(void*) { DllMain(VelkThisModule(), DLL_PROCESS_DETACH, nullptr); }

BOOL WINAPI attach(HMODULE self) {
  if (!DllMain(self, DLL_PROCESS_ATTACH, nullptr)) {
    DllMain(self, DLL_PROCESS_DETACH, nullptr);
    return FALSE;
  }
  __cxa_atexit(detach, nullptr, &__dso_handle);
  return TRUE;
}

struct ModuleEntry {
  ModuleEntry() {
    if (DllMain) VelkModuleLoaded(VelkThisModule(), attach);
  }
};

ModuleEntry g_entry;

}  // namespace
