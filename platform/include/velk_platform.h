// Platform services that have no Windows counterpart: the runtime root and
// the hooks tests use to observe and steer the platform.
#pragma once

#include <cstring>

#include "minwindef.h"

// Copies the runtime root's absolute path into `buf` (always terminated) and
// returns its full length.
EXTERN_C size_t VelkGetRuntimeRoot(char* buf, size_t size);
// Switches the runtime root (null or "" goes back to $VELK_ROOT or the
// default); caches keyed on the root start over.
EXTERN_C void VelkSetRuntimeRoot(const char* path);
// The POSIX path a Windows path maps to (UTF-8), with the full length returned.
EXTERN_C size_t VelkMapPath(LPCWSTR path, char* buf, size_t size);
