// SSSE3 rows. Each takes any width: vector steps over whole groups that lie
// inside the row, then the plain row for the rest.
#include <emmintrin.h>
#include <tmmintrin.h>

#include "kernel_math.h"
#include "velk_yuv_rows.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {

namespace {

void Nv12ToYuy2Row_SSSE3(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width) {
  const int pairs = width & ~1;
  velkyuv::Ssse3Rows()->NV12ToYUY2(y, uv, dst, pairs);
  PlainKernelRows().Nv12ToYuy2(y + pairs, uv + pairs, dst + 2 * pairs, width - pairs);
}

}  // namespace

void UseSsse3KernelRows(KernelRows* rows) {
  rows->Nv12ToYuy2 = Nv12ToYuy2Row_SSSE3;
  rows->P016ToYuy2 = velkyuv::P016ToYUY2Row_SSSE3;
  rows->Rgb24ToRgba = velkyuv::Ssse3Rows()->RGB24ToRGBA;
  rows->SwapRedBlue = velkyuv::SwapRB32Row_SSSE3;
}

}  // namespace vlqvmr
