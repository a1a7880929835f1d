// Stand-in for regsvr32: loads a module and calls DllRegisterServer, or
// DllUnregisterServer with /u, against the current runtime root.
//
//   velk-regsvr [/u] [/s] <module path>
//
// /s drops the success line; failures are always reported. Exit status: 0 on
// success, 1 for bad usage, 2 when the module cannot be loaded, 3 when it
// lacks the entry point, 4 when the entry point fails.
#include <cstdio>
#include <string>

#include "../core/text.h"
#include "objbase.h"
#include "windows.h"

namespace {

enum Exit { kOk = 0, kUsage = 1, kLoad = 2, kEntry = 3, kFailed = 4 };

int usage() {
  fprintf(stderr, "usage: velk-regsvr [/u] [/s] <module path>\n");
  return kUsage;
}

bool is_switch(const char* a, char c) {
  return (a[0] == '/' || a[0] == '-') && (a[1] == c || a[1] == c - 'a' + 'A') && a[2] == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (is_switch(argv[i], 'u')) unregister = true;
    else if (is_switch(argv[i], 's')) silent = true;
    else if (!path) path = argv[i];
    else return usage();
  }
  if (!path || !*path) return usage();

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::u16string wpath = velk::to_utf16(path);
  HMODULE module = LoadLibraryW(wpath.c_str());
  if (!module) {
    fprintf(stderr, "velk-regsvr: cannot load %s (error %u)\n", path, unsigned(GetLastError()));
    return kLoad;
  }
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
  if (!fn) {
    fprintf(stderr, "velk-regsvr: %s has no entry point %s\n", path, entry);
    FreeLibrary(module);
    return kEntry;
  }
  // Registration code may create objects (a filter mapper, say).
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = fn();
  if (SUCCEEDED(init)) CoUninitialize();
  FreeLibrary(module);
  if (FAILED(hr)) {
    fprintf(stderr, "velk-regsvr: %s in %s failed: 0x%08X\n", entry, path, unsigned(hr));
    return kFailed;
  }
  if (!silent) fprintf(stderr, "velk-regsvr: %s in %s succeeded.\n", entry, path);
  return kOk;
}
