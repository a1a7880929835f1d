/*
 * Brings the library up when a process loads it and takes it down again at unload. Attach starts
 * with the log, so that each later step can report, then sets up COM, the mutex and the device
 * table. Failing at the mutex or the table ends the attach with FALSE, before the leak report and
 * the crash filter are installed. Detach releases the log last, because its own exit line still
 * goes through it.
 */
#include "library_start.h"

#include <crtdbg.h>
#include <objbase.h>
#include <strsafe.h>

#include "cap_log_file.h"
#include "crash_dump.h"
#include "device_table.h"

namespace VelkCapAPI {

namespace {

WCHAR g_szDllFilePath[MAX_PATH] = {};
HANDLE g_hLeakFile = INVALID_HANDLE_VALUE;

// Without the folder the file can't be created; the CRT report target then stays as it was, but
// the debug heap flags are set all the same.
void OpenLeakReport() {
  WCHAR path[MAX_PATH];
  StringCchPrintfW(path, MAX_PATH, u"%s\\VelkCapAPI_leak.txt", kDebugLogFolder);
  g_hLeakFile = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_hLeakFile != INVALID_HANDLE_VALUE) {
    _CrtSetReportMode(_CRT_WARN, _CRTDBG_MODE_FILE);
    _CrtSetReportFile(_CRT_WARN, g_hLeakFile);
  }
  _CrtSetDbgFlag(_CRTDBG_ALLOC_MEM_DF | _CRTDBG_LEAK_CHECK_DF);
}

void CloseLeakReport() {
  if (g_hLeakFile == INVALID_HANDLE_VALUE) return;
  // The CRT has to let go of the handle before it is closed, or a later warning would be written
  // to a closed handle.
  _CrtSetReportFile(_CRT_WARN, _CRTDBG_INVALID_HFILE);
  CloseHandle(g_hLeakFile);
  g_hLeakFile = INVALID_HANDLE_VALUE;
}

}  // namespace

LPCWSTR DllFilePath() { return g_szDllFilePath; }

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  WCHAR path[1024];
  // The numbers aren't padded: a crash at 14:05:09.007 gives DumpFile14_5_9_7.dmp. The name holds
  // no date, so the same time on another day gives the same name.
  StringCchPrintfW(path, 1024, u"%s\\DumpFile%d_%d_%d_%d.dmp", kDebugLogFolder, int(st.wHour), int(st.wMinute),
                   int(st.wSecond), int(st.wMilliseconds));
  WriteCrashDumpFile(path, pointers);
  return EXCEPTION_EXECUTE_HANDLER;
}

BOOL ProcessAttach(HMODULE module) {
  InitCapLog();
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [ENTRY] DLL_PROCESS_ATTACH");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!CreateDllMutex()) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [VelkCapAPI] [DllMain] [EXIT] CreateDllMutex() is failed");
    return FALSE;
  }
  if (!AttachDeviceTable()) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [VelkCapAPI] [DllMain] [EXIT] the shared device table is not available");
    CloseDllMutex();
    return FALSE;
  }
  InitRandomMask();
  OpenLeakReport();
  SetUnhandledExceptionFilter(TopLevelExceptionFilter);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [VALUE] s_dwRandomMask = %x",
           unsigned(SharedDeviceTable()->dwRandomMask));
  if (!GetModuleFileNameW(module, g_szDllFilePath, MAX_PATH)) g_szDllFilePath[0] = 0;
  // A path too long for the buffer is cut; this keeps the string terminated in that case too.
  g_szDllFilePath[MAX_PATH - 1] = 0;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [VALUE] DllFilePath = %s", g_szDllFilePath);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [EXIT] DLL_PROCESS_ATTACH");
  return TRUE;
}

void ProcessDetach() {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [ENTER] DLL_PROCESS_DETACH");
  CoUninitialize();
  CloseDllMutex();
  CloseLeakReport();
  DetachDeviceTable();
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DllMain] [EXIT] DLL_PROCESS_DETACH");
  ReleaseCapLog();
}

}  // namespace VelkCapAPI
