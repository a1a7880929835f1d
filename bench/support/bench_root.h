// A runtime root of the benchmark's own, with the modules it needs
// registered into it by velk-regsvr.
#pragma once

#include <stdlib.h>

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

}  // namespace velk::bench
