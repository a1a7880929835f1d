/*
 * Multiplies in 64 bits, then divides with halves rounded away from zero; -1 reports a zero
 * divisor or overflow.
 */
#include <cstdint>
#include <cstdlib>

#include "windows.h"

EXTERN_C int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  int64_t p = (int64_t)nNumber * nNumerator;
  int64_t d = nDenominator;
  if (d < 0) p = -p, d = -d;
  // 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4.
  int64_t q = (p >= 0 ? p + d / 2 : p - d / 2) / d;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return (int)q;
}
