// The 3D library's leveled log, "Velk3DAPI.log" in the current directory.
#pragma once

#include "velk_leveled_logger.h"

namespace Velk3DAPI {

velk::CLeveledLogger& Velk3DLog();

}  // namespace Velk3DAPI
