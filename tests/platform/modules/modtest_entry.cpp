// A module that records its DllMain calls and reports on itself.
#include "modtest.h"

#include <cstdlib>

namespace {
int g_attach = 0;
int g_detach = 0;
HINSTANCE g_instance = nullptr;
int* g_detach_sink = nullptr;

// Statics with constructors and destructors: DllMain runs while they live.
int g_dynamic = std::atoi("17");
int g_dynamic_at_attach = 0;
struct Alive {
  bool alive = false;
  Alive() { alive = true; }
  ~Alive() { alive = false; }
} g_alive;
}  // namespace

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) {
    ++g_attach;
    g_instance = hinstDLL;
    g_dynamic_at_attach = g_alive.alive ? g_dynamic : -1;
  } else if (fdwReason == DLL_PROCESS_DETACH) {
    ++g_detach;
    // 1 per detach while the statics still live, 100 after they are gone.
    if (g_detach_sink) *g_detach_sink += g_alive.alive ? 1 : 100;
  }
  return TRUE;
}

// What DllMain saw of the module's statics at attach.
EXTERN_C VELK_EXPORT int ModStaticsAtAttach() { return g_dynamic_at_attach; }

EXTERN_C VELK_EXPORT int ModAttachCount() { return g_attach; }
EXTERN_C VELK_EXPORT int ModDetachCount() { return g_detach; }
EXTERN_C VELK_EXPORT HINSTANCE ModInstance() { return g_instance; }
// Counts DETACH calls into the caller's memory (the module's own counter
// goes away with it).
EXTERN_C VELK_EXPORT void ModSetDetachSink(int* sink) { g_detach_sink = sink; }
EXTERN_C VELK_EXPORT HMODULE ModSelf() { return VelkThisModule(); }
EXTERN_C VELK_EXPORT DWORD ModPath(LPWSTR buf, DWORD size) { return GetModuleFileNameW(VelkThisModule(), buf, size); }
// Loads by name as this module's own code would, the call its last act (a
// jump, as this file is always optimised).
EXTERN_C VELK_EXPORT HMODULE ModLoad(LPCWSTR name) { return LoadLibraryW(name); }

#ifdef MODTEST_ORDINALS
EXTERN_C VELK_EXPORT const VELK_ORDINAL_ENTRY VelkOrdinalTable[] = {
    {1, "ModAttachCount"},
    {5, "ModSelf"},
    {6, "NotExported"},
    {0, nullptr},
};
#endif

MODTEST_REGISTRATION
