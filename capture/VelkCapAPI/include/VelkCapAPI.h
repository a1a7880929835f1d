// The capture library VelkCapAPI: capture-card enumeration into a device
// table shared by every process, capture handles, and the audio
// resampler's four functions (C++ linkage, COM result codes).
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include "velk_resampler.h"
#endif
