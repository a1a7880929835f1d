// What the library's entry point does when a process loads and unloads it:
// COM, the DLL mutex, the shared table and its mask, the leak report, the
// crash-dump filter and the library's own path.
#pragma once

#include <windows.h>

namespace VelkCapAPI {

BOOL ProcessAttach(HMODULE module);
void ProcessDetach();

// The unhandled-exception filter: writes
// "C:\DebugLog\DumpFile<h>_<m>_<s>_<ms>.dmp" when the folder exists and
// returns 1.
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers);

// Full path of the loaded library file.
LPCWSTR DllFilePath();

// The folder of the leak report and the crash dumps; both spellings of
// the original ("C:\debuglog", "C:\DebugLog") name this one folder.
inline constexpr WCHAR kDebugLogFolder[] = u"C:\\DebugLog";

}  // namespace VelkCapAPI
