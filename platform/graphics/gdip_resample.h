// Scaling ARGB pictures for Graphics::DrawImage: a separable filter whose
// kernel widens with the reduction (so a 1080p to 720p bicubic takes six
// taps a side), on premultiplied pixels, and source-over compositing.
#pragma once

#include <cstdint>
#include <vector>

namespace velk::gdip {

enum class Filter { Nearest, Bilinear, Bicubic };

// Scales sw x sh pixels (0xAARRGGBB, rows sw apart) to dw x dh; false when
// the sizes are not positive or too large.
bool resample(const uint32_t* src, int sw, int sh, int dw, int dh, Filter filter, std::vector<uint32_t>& out);

// The row sets of the two passes: Best is the widest the processor has; a
// set it lacks runs the C rows. The output is the same with every set.
enum class Rows { Best, C, Sse2, Avx2 };
bool have_rows(Rows rows);
bool resample(const uint32_t* src, int sw, int sh, int dw, int dh, Filter filter, std::vector<uint32_t>& out,
              Rows rows);

// `src` over `dst`, both straight (not premultiplied) ARGB.
uint32_t over(uint32_t src, uint32_t dst);

}  // namespace velk::gdip
