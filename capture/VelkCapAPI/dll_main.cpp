// The library's entry point.
#include <windows.h>

#include "cap_log_file.h"
#include "library_start.h"

using namespace VelkCapAPI;

// The result of ProcessAttach goes back to the loader, where FALSE makes the load fail. The return
// value is ignored for the other reasons, and these calls run under the loader lock.
BOOL WINAPI DllMain(HMODULE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return ProcessAttach(module);
    case DLL_PROCESS_DETACH:
      ProcessDetach();
      return TRUE;
    case DLL_THREAD_ATTACH:
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [ENTER] DLL_THREAD_ATTACH");
      return TRUE;
    case DLL_THREAD_DETACH:
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [ENTER] DLL_THREAD_DETACH");
      return TRUE;
    default:
      return TRUE;
  }
}
