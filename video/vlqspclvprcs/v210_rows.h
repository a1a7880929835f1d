// Rows of the v210 converter: one v210 row to YUY2 bytes or to Y210 words
// (10-bit samples in the low bits). Whole pixel pairs only.
#pragma once

#include <cstdint>

namespace vlqspclvprcs {

// Bytes of one v210 input row: ((2w + 2) / 3) * 4 rounded up to 128.
int32_t V210InputRowBytes(int32_t width);

void V210ToYuy2Row(const uint8_t* src, uint8_t* dst, int32_t width);
void V210ToY210Row(const uint8_t* src, uint16_t* dst, int32_t width);

// Plain rows (the SIMD rows' reference and tails).
void V210ToYuy2Row_C(const uint8_t* src, uint8_t* dst, int32_t width);
void V210ToY210Row_C(const uint8_t* src, uint16_t* dst, int32_t width);

}  // namespace vlqspclvprcs
