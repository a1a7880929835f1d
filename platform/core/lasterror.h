// Win32 error numbers from errno values.
#pragma once

#include "minwindef.h"

namespace velk {
DWORD win32_error_from_errno(int err);
// Sets the last error from errno (or from `err`) and returns it.
DWORD set_last_error_from_errno(int err);
DWORD set_last_error_from_errno();
}  // namespace velk
