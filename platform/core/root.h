// The runtime root ($VELK_ROOT) and the mapping of Windows paths onto it.
#pragma once

#include <string>
#include <string_view>

#include "minwindef.h"

namespace velk {

// Absolute path of the runtime root, created on first use. $VELK_ROOT, else
// ~/.local/share/velk.
std::string runtime_root();
// Bumped whenever the root changes, so caches keyed on it can reset.
unsigned runtime_root_generation();
// `sub` below the root, e.g. "registry"; the folder is created.
std::string root_subdir(std::string_view sub);

// Maps a Windows or POSIX path to a POSIX path: "\" and "/" are both
// separators, "C:\x" (either case) becomes "$VELK_ROOT/c/x", "\\srv\share\x"
// becomes "$VELK_ROOT/unc/srv/share/x"; anything else keeps its text with
// separators turned into "/".
std::string map_path(std::string_view utf8_path);
std::string map_path(const char16_t* path);

// mkdir -p; true when the folder exists afterwards.
bool make_dirs(const std::string& path);

}  // namespace velk
