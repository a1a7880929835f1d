// Loading modules by name and binding their entry points.
#pragma once

#include "minwindef.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// A name ending in ".dll" loads the ".so" of the same stem, a name without
// an extension gets ".so"; a name with a path (either separator, or a drive
// letter) is loaded from there; a bare name is looked up among the loaded
// modules, beside the calling module, beside the program, then on the
// loader path. The HMODULE is the loader's handle.
// A file name marked "[Modules] <name>=Missing" in the runtime root's
// platform.ini fails to load as not found (a library not installed).
EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
EXTERN_C HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
EXTERN_C HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
EXTERN_C BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Null gives the program's path.
EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
EXTERN_C DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
EXTERN_C HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
EXTERN_C BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
EXTERN_C BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// Ordinals: a module that others bind by ordinal exports this table, ended by
// an entry with a null name, e.g.
//   EXTERN_C VELK_EXPORT const VELK_ORDINAL_ENTRY VelkOrdinalTable[] = {{1, "Open"}, {0, nullptr}};
// GetProcAddress(h, (LPCSTR)(ULONG_PTR)1) then gives the export "Open".
typedef struct VELK_ORDINAL_ENTRY {
  WORD ordinal;
  const char* name;
} VELK_ORDINAL_ENTRY;

// Names a module answers through GetProcAddress without defining them as
// symbols of its own (a name another library of the process defines, such
// as libcurl's, would otherwise stand in for that library's function):
//   EXTERN_C VELK_EXPORT const VELK_NAMED_EXPORT VelkNamedExportTable[] = {
//       {"curl_easy_init", (FARPROC)&Forward_curl_easy_init}, {nullptr, nullptr}};
typedef struct VELK_NAMED_EXPORT {
  const char* name;
  FARPROC proc;
} VELK_NAMED_EXPORT;

// The loader's message for the calling thread's last failed LoadLibrary
// (UTF-8, always terminated); returns its full length.
EXTERN_C size_t VelkGetLoadError(char* buf, size_t size);
// Called from a module's constructors with the function that runs its
// DllMain(DLL_PROCESS_ATTACH). Inside LoadLibrary the call waits until the
// loader has run all of the module's constructors (as on Windows, the
// module's statics are ready before DllMain); a FALSE result then fails the
// load with ERROR_DLL_INIT_FAILED. Outside LoadLibrary (a library the
// program is linked with) it runs at once.
typedef BOOL(WINAPI* VELK_MODULE_ATTACH)(HMODULE hModule);
EXTERN_C void VelkModuleLoaded(HMODULE hModule, VELK_MODULE_ATTACH attach);

// The lookup beside the calling module from an address inside that module.
// The three exports above take their own return address, which names the
// caller only while the caller's call is not its last act: `return
// LoadLibraryW(name);` compiled as a jump hands them the caller's caller,
// perhaps in another module. Code that includes this header passes an
// address of its own module instead (each translation unit has its own
// anchor).
EXTERN_C HMODULE WINAPI VelkLoadLibraryFromW(LPCWSTR lpLibFileName, const void* caller);
EXTERN_C HMODULE WINAPI VelkLoadLibraryFromA(LPCSTR lpLibFileName, const void* caller);
EXTERN_C HMODULE WINAPI VelkLoadLibraryExFromW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags,
                                               const void* caller);
static const char VelkModuleAnchor __attribute__((unused)) = 0;
#define LoadLibraryW(name) VelkLoadLibraryFromW((name), &VelkModuleAnchor)
#define LoadLibraryA(name) VelkLoadLibraryFromA((name), &VelkModuleAnchor)
#define LoadLibraryExW(name, file, flags) VelkLoadLibraryExFromW((name), (file), (flags), &VelkModuleAnchor)

#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleFileName GetModuleFileNameW
#define GetModuleHandle GetModuleHandleW

// A module's optional entry point, run as it loads and unloads. Each module
// keeps its own (hidden, C linkage).
EXTERN_C __attribute__((visibility("hidden"))) BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason,
                                                                  LPVOID lpvReserved);

#ifdef __cplusplus
// The module that contains the calling code (each module has its own copy
// of this function, so its address names the module).
static inline HMODULE VelkThisModule() {
  HMODULE h = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&VelkThisModule)), &h);
  return h;
}
#endif
