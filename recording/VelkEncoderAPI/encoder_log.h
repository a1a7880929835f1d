// The recording library's leveled log, "VelkEncoderAPI.log".
#pragma once

#include "velk_leveled_logger.h"

namespace VelkEncoderAPI {

velk::CLeveledLogger& EncoderLog();

}  // namespace VelkEncoderAPI
