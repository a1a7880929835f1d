// Stand-in for regsvr32: loads a module and calls DllRegisterServer, or
// DllUnregisterServer with /u, against the current runtime root.
//
//   velk-regsvr [/u] [/s] <module path>
//   velk-regsvr [/u] [/s] --all <folder>
//
// --all does so for every module (*.so) of a folder, in name order, with one
// line per module, and goes on past a failure. /s drops the success lines;
// failures are always reported. Exit status: 0 on success (and for --help),
// 1 for bad usage,
// 2 when a module cannot be loaded (or the folder read), 3 when it lacks the
// entry point, 4 when the entry point fails; with --all, that of the first
// module that failed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../core/root.h"
#include "../core/text.h"
#include "objbase.h"
#include "windows.h"

namespace {

enum Exit { kOk = 0, kUsage = 1, kLoad = 2, kEntry = 3, kFailed = 4 };

void print_usage(FILE* to) {
  fprintf(to,
          "usage: velk-regsvr [/u] [/s] <module path>\n"
          "       velk-regsvr [/u] [/s] --all <folder>\n"
          "Registers a filter module's classes (DllRegisterServer) into the runtime root\n"
          "($VELK_ROOT, default ~/.local/share/velk).\n"
          "  /u      unregister (DllUnregisterServer) instead\n"
          "  /s      silent: report failures only\n"
          "  --all   every module (*.so) of the folder, in name order\n"
          "Exit status: 0 done, 1 bad usage, 2 cannot load, 3 no entry point, 4 the entry point failed.\n");
}

int usage(const char* why = nullptr, const char* arg = nullptr) {
  if (why) fprintf(stderr, "velk-regsvr: %s%s%s\n", why, arg ? " " : "", arg ? arg : "");
  print_usage(stderr);
  return kUsage;
}

// An option-looking argument: "-x", "--xyz", or "/x" (a path has more after
// its slash).
bool looks_like_option(const char* a) {
  return (a[0] == '-' && a[1] != 0) || (a[0] == '/' && a[1] != 0 && a[2] == 0);
}

bool is_switch(const char* a, char c) {
  return (a[0] == '/' || a[0] == '-') && (a[1] == c || a[1] == c - 'a' + 'A') && a[2] == 0;
}

int run_entry(const std::string& path, bool unregister, bool silent) {
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::u16string wpath = velk::to_utf16(path);
  HMODULE module = LoadLibraryW(wpath.c_str());
  if (!module) {
    const DWORD error = GetLastError();
    char why[1024] = {};
    VelkGetLoadError(why, sizeof why);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      fprintf(stderr, "velk-regsvr: cannot load %s: no such file\n", path.c_str());
    else
      fprintf(stderr, "velk-regsvr: cannot load %s: %s (error %u)\n", path.c_str(),
              why[0] ? why : "not a loadable module", unsigned(error));
    return kLoad;
  }
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
  if (!fn) {
    fprintf(stderr, "velk-regsvr: %s has no entry point %s\n", path.c_str(), entry);
    FreeLibrary(module);
    return kEntry;
  }
  // Registration code may create objects (a filter mapper, say).
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = fn();
  if (SUCCEEDED(init)) CoUninitialize();
  FreeLibrary(module);
  if (FAILED(hr)) {
    fprintf(stderr, "velk-regsvr: %s in %s failed: 0x%08X\n", entry, path.c_str(), unsigned(hr));
    return kFailed;
  }
  if (!silent) fprintf(stderr, "velk-regsvr: %s in %s succeeded.\n", entry, path.c_str());
  return kOk;
}

int run_folder(const std::string& dir, bool unregister, bool silent) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> modules;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".so" && it->is_regular_file()) modules.push_back(fs::absolute(p).lexically_normal());
  }
  if (ec) {
    fprintf(stderr, "velk-regsvr: cannot read folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return kLoad;
  }
  if (modules.empty()) {
    fprintf(stderr, "velk-regsvr: no modules (*.so) in %s\n", dir.c_str());
    return kLoad;
  }
  std::sort(modules.begin(), modules.end());
  int first = kOk;
  size_t failed = 0;
  for (const std::string& m : modules) {
    int rc = run_entry(m, unregister, silent);
    if (rc != kOk) {
      ++failed;
      if (first == kOk) first = rc;
    }
  }
  const char* what = unregister ? "unregistered" : "registered";
  if (failed)
    fprintf(stderr, "velk-regsvr: %zu of %zu modules in %s failed; the others are %s in %s\n", failed,
            modules.size(), dir.c_str(), what, velk::runtime_root().c_str());
  else if (!silent)
    fprintf(stderr, "velk-regsvr: %zu modules %s in %s\n", modules.size(), what, velk::runtime_root().c_str());
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false, all = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      print_usage(stdout);
      return kOk;
    }
    if (is_switch(argv[i], 'u')) unregister = true;
    else if (is_switch(argv[i], 's')) silent = true;
    else if (a == "--all") all = true;
    else if (looks_like_option(argv[i])) return usage("unknown option", argv[i]);
    else if (!path) path = argv[i];
    else return usage("one module or folder at a time; also given:", argv[i]);
  }
  if (!path || !*path) return usage(all ? "--all needs a folder" : "no module named");
  return all ? run_folder(path, unregister, silent) : run_entry(path, unregister, silent);
}
