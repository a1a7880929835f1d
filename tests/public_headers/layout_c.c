// The public records as a C compiler lays them out.
#include <stddef.h>

#include "layout_records.h"

static const VelkLayoutEntry kLayouts[] = {VELK_PUBLIC_RECORDS(VELK_LAYOUT_RECORD, VELK_LAYOUT_FIELD)};

const VelkLayoutEntry* velk_c_record_layouts(size_t* count) {
  *count = sizeof kLayouts / sizeof kLayouts[0];
  return kLayouts;
}
