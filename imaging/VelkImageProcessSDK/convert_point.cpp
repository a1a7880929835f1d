// Point kernels: each output pixel from the same input pixel (brightness
// also from its horizontal pair partner).
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image_kernels.h"
#include "pixel_convert.h"

namespace VelkImageProcessSDK {

namespace {

// Saturates before narrowing; a bare cast would wrap, turning 256 into 0.
inline BYTE Clamp255(int v) { return (BYTE)std::clamp(v, 0, 255); }

// Expects v already within 0..255, since the cast does not clamp.
inline void SetGrey(BYTE* d, const BYTE* s, int v) {
  d[0] = d[1] = d[2] = (BYTE)v;
  d[3] = s[3];
}

// BT.601 studio-range components of one pixel (before pairing).
inline void BgraToYuv(const BYTE* p, int& y, int& u, int& v) {
  const int b = p[0], g = p[1], r = p[2];
  // The weights are scaled by 16384. Black gives 16, and white gives (14070 * 255 >> 14) + 16 =
  // 234.
  y = Clamp255(((1604 * b + 8259 * g + 4207 * r) >> 14) + 16);
  // The three weights of u sum to zero, as do those of v, so a grey pixel gets exactly 128 for
  // both.
  u = Clamp255(((7196 * b - 4768 * g - 2428 * r) >> 14) + 128);
  v = Clamp255(((-1172 * b - 6024 * g + 7196 * r) >> 14) + 128);
}

}  // namespace

void GreyRow(const BYTE* src, BYTE* dst, int count) {
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time: (B, R) and (G, G) as 16-bit pairs multiplied and
  // added into 32 bits, 38469 split into two weights that fit 16 bits.
  const __m128i wBR = _mm_set1_epi32(19595 << 16 | 7472), wGG = _mm_set1_epi32(19234 << 16 | 19235);
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF), byte0 = _mm_set1_epi32(0xFF);
  const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
  // Whole groups of four only. The pointers advance with i, so the scalar loop below picks up at
  // the first pixel left over.
  for (; i + 4 <= count; i += 4, src += 16, dst += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i br = _mm_and_si128(px, lowBytes);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(px, 8), byte0);
    const __m128i gg = _mm_or_si128(g, _mm_slli_epi32(g, 16));
    // The weights total 65536, so the sum shifted down by 16 is at most 255 and the byte copies
    // made next cannot overlap.
    const __m128i y = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(br, wBR), _mm_madd_epi16(gg, wGG)), 16);
    const __m128i yyy = _mm_or_si128(_mm_or_si128(y, _mm_slli_epi32(y, 8)), _mm_slli_epi32(y, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(yyy, _mm_and_si128(px, alpha)));
  }
#endif
  for (; i < count; ++i, src += 4, dst += 4) SetGrey(dst, src, Luma(src));
}

void WindowLevelRow(const BYTE* src, BYTE* dst, int count, int centre, int width) {
  const int half = width / 2;
  // Both limits are inclusive, and luma between them is kept, not stretched. Centre 128 and width
  // 100 give 78..178: 77 becomes 0, 178 stays, 179 becomes 255.
  const int upper = std::min(centre + half, 255), lower = std::max(centre - half, 0);
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    const int y = Luma(src);
    SetGrey(dst, src, y > upper ? 255 : y < lower ? 0 : y);
  }
}

void NegativeRow(const BYTE* src, BYTE* dst, int count) {
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    dst[0] = (BYTE)(255 - src[0]);
    dst[1] = (BYTE)(255 - src[1]);
    dst[2] = (BYTE)(255 - src[2]);
    dst[3] = src[3];
  }
}

// Runs from blue through cyan, green and yellow to red as luma rises. Each ramp stays within a
// byte over its own range (at 64, b is 255; at 127, 3), so the casts need no clamp.
void PseudoColorRow(const BYTE* src, BYTE* dst, int count) {
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    const int y = Luma(src);
    int b, g, r;
    if (y < 64) {
      b = 255, g = 4 * y, r = 0;
    } else if (y < 128) {
      b = 511 - 4 * y, g = 255, r = 0;
    } else if (y < 192) {
      b = 0, g = 255, r = 4 * y - 511;
    } else {
      b = 0, g = 1023 - 4 * y, r = 255;
    }
    dst[0] = (BYTE)b;
    dst[1] = (BYTE)g;
    dst[2] = (BYTE)r;
    dst[3] = src[3];
  }
}

void BrightnessRow(const BYTE* src, BYTE* dst, int count, int offset) {
  // Packed 4:2:2 in chunks on the stack, converted back by the loader's row.
  constexpr int kChunk = 64;
  // Two bytes per pixel. The chunk length must stay even, so that no pair straddles two chunks and
  // only the last chunk can end in a single pixel.
  BYTE yuy2[kChunk * 2];
  for (int done = 0; done < count; done += kChunk) {
    const int n = std::min(kChunk, count - done);
    const BYTE* s = src + (size_t)done * 4;
    int i = 0;
    for (; i + 1 < n; i += 2) {
      int y0, u0, v0, y1, u1, v1;
      BgraToYuv(s + i * 4, y0, u0, v0);
      BgraToYuv(s + i * 4 + 4, y1, u1, v1);
      BYTE* q = yuy2 + i * 2;
      // The offset moves luma only. The pair then shares one averaged chroma, rounded up at a
      // half, so even offset 0 can alter colours.
      q[0] = Clamp255(y0 + offset);
      q[1] = (BYTE)((u0 + u1 + 1) >> 1);
      q[2] = Clamp255(y1 + offset);
      q[3] = (BYTE)((v0 + v1 + 1) >> 1);
    }
    Yuy2RowToBgra(yuy2, dst + (size_t)done * 4, i);
    if (i < n) {
      // A last odd pixel keeps its own chroma: converted as a pair of twins.
      int y, u, v;
      BgraToYuv(s + i * 4, y, u, v);
      const BYTE twins[4] = {Clamp255(y + offset), (BYTE)u, Clamp255(y + offset), (BYTE)v};
      // The row converter is asked for two pixels, but only the first belongs to the picture;
      // writing straight to dst would run past the end of the row.
      BYTE out[8];
      Yuy2RowToBgra(twins, out, 2);
      std::memcpy(dst + (size_t)(done + i) * 4, out, 4);
    }
  }
}

int ContrastFactor(int value) {
  // 1..254 map to a steeply rising factor: 1 gives 1, 128 gives 65025 / 127 - 255 = 257, 254 gives
  // 64770. Other values pass through, which also keeps 255 from dividing by zero.
  return value >= 1 && value <= 254 ? 65025 / (255 - value) - 255 : value;
}

void ContrastRow(const BYTE* src, BYTE* dst, int count, int factor) {
  // A 64-bit product: any int factor is taken without overflow.
  const int64_t f = factor;
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    for (int c = 0; c < 3; ++c) {
      const int64_t v = src[c];
      // Levels move away from 128, or towards it for a negative factor. With 257, 100 becomes 100
      // - 28 = 72 and 200 reaches 272, clamped to 255; -255 flattens everything to 128.
      dst[c] = (BYTE)std::clamp<int64_t>(v + f * (v - 128) / 255, 0, 255);
    }
    dst[3] = src[3];
  }
}

void SaturationRow(const BYTE* src, BYTE* dst, int count, int value) {
  constexpr float kThird = 0.3333333f, kTwoThirds = 0.6666667f;
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    dst[3] = src[3];
    // Greys have no hue. Left to the code below they would count as hue 0, and a positive value
    // would tint them red.
    if (src[0] == src[1] && src[1] == src[2]) {
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
      continue;
    }
    const float r = src[2] / 255.0f, g = src[1] / 255.0f, b = src[0] / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float h = 0;
    if (mx != mn) {
      if (mx == r) {
        h = 60 * (g - b) / (mx - mn);
        // Hues between magenta and red come out negative: equal red and blue without green give
        // -60, stored as 300.
        if (g < b) h += 360;
      } else if (mx == g) {
        h = 60 * (b - r) / (mx - mn) + 120;
      } else {
        h = 60 * (r - g) / (mx - mn) + 240;
      }
    }
    float l = (mx + mn) / 2;
    float s = 0;
    if (l != 0 && mx != mn) s = l <= 0.5f ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
    h = std::clamp(h, 0.0f, 360.0f);
    s = std::clamp(s, 0.0f, 1.0f) * 100;
    l = std::clamp(l, 0.0f, 1.0f) * 100;

    // Value is in percentage points: 40 plus 30 gives 70, and -100 or less removes all colour.
    s = std::clamp(s + (float)value, 0.0f, 100.0f);

    s /= 100;
    l /= 100;
    float rgb[3];
    if (s == 0) {
      rgb[0] = rgb[1] = rgb[2] = l * 255;
    } else {
      // q and p are the highest and lowest channel levels for this lightness and saturation; l =
      // 0.5 with s = 1 gives 1 and 0.
      const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
      const float p = 2 * l - q;
      const float hue = h / 360;
      // Red, green and blue read the same curve a third of a turn apart. Hue is within 0..1, so a
      // single wrap brings each t back into range.
      const float ts[3] = {hue + kThird, hue, hue - kThird};
      for (int c = 0; c < 3; ++c) {
        float t = ts[c];
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        float x;
        if (6 * t < 1)
          x = p + (q - p) * 6 * t;
        else if (2 * t < 1)
          x = q;
        else if (3 * t < 2)
          x = p + (q - p) * (kTwoThirds - t) * 6;
        else
          x = p;
        rgb[c] = x * 255;
      }
    }
    dst[2] = (BYTE)std::clamp(rgb[0], 0.0f, 255.0f);
    dst[1] = (BYTE)std::clamp(rgb[1], 0.0f, 255.0f);
    dst[0] = (BYTE)std::clamp(rgb[2], 0.0f, 255.0f);
  }
}

void BuildGammaTable(float gamma, BYTE table[256]) {
  const float exponent = 1.0f / gamma;
  for (int i = 0; i < 256; ++i) {
    // Sampling at level centres makes gamma 1 return i itself and keeps the base above zero for
    // negative exponents. Gamma 2 lifts 64 to 127.
    const float v = powf((i + 0.5f) / 256.0f, exponent) * 256.0f - 0.5f;
    // The low byte of the integer part, also where it would not fit an int
    // (very small or negative gammas); nothing sensible for inf or NaN.
    if (!std::isfinite(v)) {
      table[i] = 0;
      continue;
    }
    // Reduced while still a float, because casting an out-of-range float to int is undefined.
    const int low = (int)std::fmod(std::trunc(v), 256.0f);
    table[i] = (BYTE)(low < 0 ? low + 256 : low);
  }
}

// One table serves all three colours; alpha bypasses it.
void TableRow(const BYTE* src, BYTE* dst, int count, const BYTE table[256]) {
  for (int i = 0; i < count; ++i, src += 4, dst += 4) {
    dst[0] = table[src[0]];
    dst[1] = table[src[1]];
    dst[2] = table[src[2]];
    dst[3] = src[3];
  }
}

}  // namespace VelkImageProcessSDK
