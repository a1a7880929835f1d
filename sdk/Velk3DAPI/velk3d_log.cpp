/*
 * Hands out the library's one logger, built on first call.
 */
#include "velk3d_log.h"

namespace Velk3DAPI {

velk::CLeveledLogger& Velk3DLog() {
  static velk::CLeveledLogger log(u"Velk3DAPI.log");
  return log;
}

}  // namespace Velk3DAPI
