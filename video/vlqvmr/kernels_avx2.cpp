// AVX2 rows: the SSSE3 set with wider repacks.
#include <immintrin.h>

#include "velk_yuv_rows.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {

void UseAvx2KernelRows(KernelRows* rows) {
  rows->P016ToYuy2 = velkyuv::P016ToYUY2Row_AVX2;
  rows->Rgb24ToRgba = velkyuv::Avx2Rows()->RGB24ToRGBA;
  rows->SwapRedBlue = velkyuv::SwapRB32Row_AVX2;
}

}  // namespace vlqvmr
