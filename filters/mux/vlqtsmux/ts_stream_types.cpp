/*
 * Finds the stream-type table row that carries a given media type.
 */
#include "ts_stream_types.h"

namespace vlqtsmux {

const TsStreamType* FindStreamType(TsMedia media, const GUID& major, const GUID& subtype) {
  for (const TsStreamType& t : kStreamTypes) {
    if (t.media != media || t.major != major) continue;
    for (const GUID& s : t.subtypes) {
      // GUID_NULL marks an unused slot, so a null subtype matches no row.
      if (!IsNullGuid(s) && s == subtype) return &t;
    }
  }
  return nullptr;
}

}  // namespace vlqtsmux
