// The shared pixel rows, reached under the colour library's namespace.
#pragma once

#include "velk_yuv_rows.h"

namespace vlqcolor {
using namespace velkyuv;
}  // namespace vlqcolor
