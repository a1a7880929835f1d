// Runs the module's DllMain, when it has one, as the module is loaded and
// unloaded. Linked into every module with hidden visibility, so each module
// sees only its own DllMain.
#include "windows.h"

#pragma weak DllMain

namespace {

struct ModuleEntry {
  ModuleEntry() {
    if (DllMain) DllMain(VelkThisModule(), DLL_PROCESS_ATTACH, nullptr);
  }
  ~ModuleEntry() {
    if (DllMain) DllMain(VelkThisModule(), DLL_PROCESS_DETACH, nullptr);
  }
};

ModuleEntry g_entry;

}  // namespace
