// A runtime root of the benchmark's own, with the modules it needs
// registered into it by velk-regsvr.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "velk_platform.h"

namespace velk::bench {

inline bool SetUpRoot(const char* regsvr, std::initializer_list<const char*> modules) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return false;
  setenv("VELK_ROOT", tmpl.c_str(), 1);
  VelkSetRuntimeRoot(tmpl.c_str());
  for (const char* m : modules) {
    const std::string cmd = std::string("'") + regsvr + "' /s '" + m + "'";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  return true;
}

// For programs whose libraries read the runtime root when they load: the
// first call makes a root of its own, sets VELK_ROOT and starts the program
// again in it; in the restarted program it gives that root ("" when none
// could be made). `marker` names the variable that carries the root over.
inline std::string RestartInOwnRoot(char** argv, const char* marker) {
  if (const char* dir = getenv(marker)) return dir;
  std::string tmpl = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return "";
  setenv(marker, tmpl.c_str(), 1);
  setenv("VELK_ROOT", tmpl.c_str(), 1);
  execv("/proc/self/exe", argv);
  return "";
}

}  // namespace velk::bench
