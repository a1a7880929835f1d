/*
 * Converts packed YUY2 frames between side-by-side, top-bottom, line-interleaved and single-view
 * layouts. ConvertFrame takes a frame that holds both views and PlaceEye takes the full picture of
 * one eye; both walk the lines and leave width changes and line means to the row functions of a
 * StereoRows table, which Rows picks by CPU. The vector rows work in blocks and give the rest of a
 * line to the C rows, so a change of rounding in one has to be made in the other too. Source and
 * destination must not overlap, because lines are moved with memcpy.
 */
#include "stereo_layout.h"

#include <immintrin.h>

#include <cstring>
#include <initializer_list>

namespace vlq3dpush {

// --- Rows ---------------------------------------------------------------------

void HalfWidthRow_C(const uint8_t* src, uint8_t* dst, int outPixels) {
  // Each step joins two source macropixels into one: the luma of even pixels is kept, that of odd
  // pixels is dropped, and the chroma is averaged with halves rounded up. The bytes 10 100 20 50
  // 30 103 40 60 become 10 102 30 55.
  for (int k = 0; k < outPixels / 2; ++k, src += 8, dst += 4) {
    dst[0] = src[0];
    dst[1] = uint8_t((src[1] + src[5] + 1) >> 1);
    dst[2] = src[4];
    dst[3] = uint8_t((src[3] + src[7] + 1) >> 1);
  }
}

void DoubleWidthRow_C(const uint8_t* src, uint8_t* dst, int srcPixels) {
  const int mps = srcPixels / 2;
  for (int k = 0; k < mps; ++k, src += 4, dst += 8) {
    dst[0] = src[0];
    dst[1] = src[1];
    // This mean rounds up, while the one across macropixels at dst[6] rounds down: lumas 10 and 13
    // followed by 20 give 12 here and 16 there. The vector row keeps both roundings.
    dst[2] = uint8_t((src[0] + src[2] + 1) >> 1);
    dst[3] = src[3];
    dst[4] = src[2];
    if (k + 1 < mps) {
      // The second chroma pair leans three to one towards its own macropixel: 100 followed by 104
      // gives (300 + 104 + 2) >> 2 = 101.
      dst[5] = uint8_t((3 * src[1] + src[5] + 2) >> 2);
      dst[6] = uint8_t((src[2] + src[4]) >> 1);
      dst[7] = uint8_t((3 * src[3] + src[7] + 2) >> 2);
    } else {
      // The last macropixel has no right neighbour, so its own values are repeated instead of
      // reading past the line.
      dst[5] = src[1];
      dst[6] = src[2];
      dst[7] = src[3];
    }
  }
}

void MeanRow_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes) {
  for (int i = 0; i < bytes; ++i) dst[i] = uint8_t((a[i] + b[i] + 1) >> 1);
}

__attribute__((target("ssse3"))) void HalfWidthRow_SSSE3(const uint8_t* src, uint8_t* dst, int outPixels) {
  // Per output macropixel the mean of (Y0a Ua Y0b Va) and (Y0a Ub Y0b Vb).
  const __m128i p = _mm_setr_epi8(0, 1, 4, 3, 8, 9, 12, 11, -1, -1, -1, -1, -1, -1, -1, -1);
  // Both masks pick the same two lumas, so the average leaves those unchanged and mixes only the
  // chroma.
  const __m128i q = _mm_setr_epi8(0, 5, 4, 7, 8, 13, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  int done = 0;
  // A block of 8 output pixels takes 32 source bytes. With 20 output pixels, 16 are made here and
  // 4 by the C row.
  for (; done + 8 <= outPixels; done += 8, src += 32, dst += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i a = _mm_unpacklo_epi64(_mm_shuffle_epi8(v0, p), _mm_shuffle_epi8(v1, p));
    const __m128i b = _mm_unpacklo_epi64(_mm_shuffle_epi8(v0, q), _mm_shuffle_epi8(v1, q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(a, b));
  }
  HalfWidthRow_C(src, dst, outPixels - done);
}

__attribute__((target("ssse3"))) void DoubleWidthRow_SSSE3(const uint8_t* src, uint8_t* dst, int srcPixels) {
  const int mps = srcPixels / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  // Per macropixel lane: (Y0 U Y0 V) to average with (Y0 U Y1 V).
  const __m128i y0y0 = _mm_setr_epi8(0, 1, 0, 3, 4, 5, 4, 7, 8, 9, 8, 11, 12, 13, 12, 15);
  // (Y1 U Y1 V) of this macropixel, (- U' Y0' V') of the next.
  const __m128i y1y1 = _mm_setr_epi8(2, 1, 2, 3, 6, 5, 6, 7, 10, 9, 10, 11, 14, 13, 14, 15);
  const __m128i next = _mm_setr_epi8(-1, 1, 0, 3, -1, 5, 4, 7, -1, 9, 8, 11, -1, 13, 12, 15);
  // The masks select bytes within a four-byte macropixel, lowest byte first: byte0 and byte2 are
  // the lumas, chroma covers U and V.
  const __m128i byte0 = _mm_set1_epi32(0x000000FF);
  const __m128i byte2 = _mm_set1_epi32(0x00FF0000);
  const __m128i chroma = _mm_set1_epi32(int(0xFF00FF00u));
  int k = 0;
  // Blocks of four macropixels with the one after them in the line.
  for (; k + 4 < mps; k += 4, src += 16, dst += 32) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // This load reads macropixels k + 1 to k + 4, which is why the loop needs k + 4 < mps. With 8
    // macropixels one block runs and four go to the C row, which thus gets the last one with its
    // edge rule.
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4));
    const __m128i first = _mm_avg_epu8(s, _mm_shuffle_epi8(s, y0y0));
    const __m128i a = _mm_shuffle_epi8(s, y1y1);
    const __m128i b = _mm_shuffle_epi8(n, next);
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    // The sum is at most 3 * 255 + 255 + 2 = 1022, so the 16-bit lanes cannot overflow.
    auto weighted = [&](__m128i x, __m128i y) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x, x), _mm_add_epi16(x, y)), two), 2);
    };
    const __m128i w = _mm_packus_epi16(weighted(alo, blo), weighted(ahi, bhi));
    // Add and shift, since _mm_avg_epu8 would round up where the C row rounds down.
    const __m128i m = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(alo, blo), 1), _mm_srli_epi16(_mm_add_epi16(ahi, bhi), 1));
    const __m128i second = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, byte0), _mm_and_si128(m, byte2)),
                                        _mm_and_si128(w, chroma));
    // The two output macropixels of each source one sit in separate registers; interleaving 32-bit
    // lanes brings them into line order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi32(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi32(first, second));
  }
  DoubleWidthRow_C(src, dst, (mps - k) * 2);
}

void MeanRow_SSE2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes) {
  int i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(x, y));
  }
  MeanRow_C(a + i, b + i, dst + i, bytes - i);
}

// The tables are built once, on first use, so the returned reference can be kept. Without SSSE3
// the mean still uses SSE2 and the other two rows fall back to C.
const StereoRows& Rows(bool plain) {
  static const StereoRows c{HalfWidthRow_C, DoubleWidthRow_C, MeanRow_C};
  static const StereoRows simd = __builtin_cpu_supports("ssse3")
                                     ? StereoRows{HalfWidthRow_SSSE3, DoubleWidthRow_SSSE3, MeanRow_SSE2}
                                     : StereoRows{HalfWidthRow_C, DoubleWidthRow_C, MeanRow_SSE2};
  return plain ? c : simd;
}

// --- Frames -------------------------------------------------------------------

namespace {

// Among codes 3 to 8 the odd ones put the left view first (left half, top or even lines) and the
// even ones the right view.
bool IsSideBySide(int32_t l) { return l == 3 || l == 4; }
bool IsTopBottomOrLine(int32_t l) { return l >= 5 && l <= 8; }

void CopyLines(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int lines, size_t bytes) {
  for (int i = 0; i < lines; ++i) std::memcpy(dst + i * ds, src + i * ss, bytes);
}

}  // namespace

void ConvertFrame(int32_t in, int32_t out, const uint8_t* src, uint8_t* dst, const FrameGeometry& g,
                  const StereoRows& rows) {
  const int w = g.width, h = g.height, half = w / 2;
  const size_t rowBytes = size_t(w) * 2, halfBytes = size_t(w);
  const ptrdiff_t ss = g.srcStride, ds = g.dstStride;
  auto dline = [&](int i) { return dst + i * ds; };
  // Frames under two lines are copied as well, since each view would get h / 2 = 0 lines and the
  // repeat at the end would reach line -1.
  if ((!IsSideBySide(in) && !IsTopBottomOrLine(in)) || out < 1 || out > 8 || h < 2) {
    CopyLines(src, ss, dst, ds, h, rowBytes);
    return;
  }
  if (IsSideBySide(in)) {
    // The comparison is true when the wanted view is the first half: in layout 4 the left eye
    // gives false == true, so its rows start halfBytes in. A width of 8 puts that on a macropixel
    // border at byte 8; a width of 6 would cut a macropixel in two.
    auto view = [&](Eye e, int i) { return src + i * ss + (((in == 3) == (e == kLeftEye)) ? 0 : halfBytes); };
    switch (out) {
      case 1:
      case 2:
        for (int i = 0; i < h; ++i) rows.doubleWidth(view(out == 1 ? kLeftEye : kRightEye, i), dline(i), half);
        // All h lines are written by now, an odd last one included, so the repeat at the end is
        // skipped.
        return;
      case 3:
      case 4: {
        const Eye first = out == 3 ? kLeftEye : kRightEye, second = out == 3 ? kRightEye : kLeftEye;
        for (int i = 0; i < h; ++i) {
          std::memcpy(dline(i), view(first, i), halfBytes);
          std::memcpy(dline(i) + halfBytes, view(second, i), halfBytes);
        }
        return;
      }
      default: {
        // Each view from every other source line, stretched to full width.
        const Eye a = (out == 5 || out == 7) ? kLeftEye : kRightEye, b = a == kLeftEye ? kRightEye : kLeftEye;
        const int hv = h / 2;
        const bool stacked = out == 5 || out == 6;
        for (int j = 0; j < hv; ++j) {
          rows.doubleWidth(view(a, 2 * j), dline(stacked ? j : 2 * j), half);
          rows.doubleWidth(view(b, 2 * j), dline(stacked ? hv + j : 2 * j + 1), half);
        }
        break;
      }
    }
  } else {
    const int hv = h / 2;
    auto view = [&](Eye e, int i) {
      const bool left = e == kLeftEye;
      switch (in) {
        case 5:
          return src + (left ? i : hv + i) * ss;
        case 6:
          return src + (left ? hv + i : i) * ss;
        case 7:
          return src + (left ? 2 * i : 2 * i + 1) * ss;
        default:
          return src + (left ? 2 * i + 1 : 2 * i) * ss;
      }
    };
    switch (out) {
      case 1:
      case 2: {
        const Eye e = out == 1 ? kLeftEye : kRightEye;
        for (int i = 0; i < hv; ++i) {
          std::memcpy(dline(2 * i), view(e, i), rowBytes);
          if (i + 1 < hv)
            rows.mean(view(e, i), view(e, i + 1), dline(2 * i + 1), int(rowBytes));
          else
            std::memcpy(dline(2 * i + 1), view(e, i), rowBytes);
        }
        break;
      }
      case 3:
      case 4:
        for (Eye e : {kLeftEye, kRightEye}) {
          const size_t off = ((out == 3) == (e == kLeftEye)) ? 0 : halfBytes;
          for (int i = 0; i < hv; ++i) rows.halfWidth(view(e, i), dline(2 * i) + off, half);
          for (int i = 0; i < hv; ++i) {
            if (i + 1 < hv)
              rows.mean(dline(2 * i) + off, dline(2 * i + 2) + off, dline(2 * i + 1) + off, int(halfBytes));
            else
              std::memcpy(dline(2 * i + 1) + off, dline(2 * i) + off, halfBytes);
          }
        }
        break;
      default: {
        const Eye a = (out == 5 || out == 7) ? kLeftEye : kRightEye, b = a == kLeftEye ? kRightEye : kLeftEye;
        const bool stacked = out == 5 || out == 6;
        // Both kinds of layout hold full-width lines at half height, so the lines are only
        // reordered.
        for (int i = 0; i < hv; ++i) {
          std::memcpy(dline(stacked ? i : 2 * i), view(a, i), rowBytes);
          std::memcpy(dline(stacked ? hv + i : 2 * i + 1), view(b, i), rowBytes);
        }
        break;
      }
    }
  }
  // An odd height leaves the last line to repeat the one above.
  if (h & 1) std::memcpy(dline(h - 1), dline(h - 2), rowBytes);
}

void PlaceEye(Eye eye, int32_t out, const uint8_t* src, uint8_t* dst, const FrameGeometry& g, const StereoRows& rows) {
  const int w = g.width, h = g.height, half = w / 2;
  const size_t rowBytes = size_t(w) * 2, halfBytes = size_t(w);
  const ptrdiff_t ss = g.srcStride, ds = g.dstStride;
  const bool left = eye == kLeftEye;
  switch (out) {
    case 3:
    case 4: {
      const size_t off = ((out == 3) == left) ? 0 : halfBytes;
      for (int i = 0; i < h; ++i) rows.halfWidth(src + i * ss, dst + i * ds + off, half);
      return;
    }
    case 5:
    case 6: {
      // The top view takes h / 2 lines, the bottom one the rest.
      const bool top = (out == 5) == left;
      const int hv = h / 2, first = top ? 0 : hv, lines = top ? hv : h - hv;
      for (int j = 0; j < lines; ++j) std::memcpy(dst + (first + j) * ds, src + 2 * j * ss, rowBytes);
      return;
    }
    case 7:
    case 8: {
      const int parity = ((out == 7) == left) ? 0 : 1;
      for (int j = 0; 2 * j + parity < h; ++j) std::memcpy(dst + (2 * j + parity) * ds, src + 2 * j * ss, rowBytes);
      return;
    }
    // In single-view output the call for the other eye writes nothing, so the two eyes may come in
    // either order.
    case 2:
      if (!left) CopyLines(src, ss, dst, ds, h, rowBytes);
      return;
    default:
      if (left) CopyLines(src, ss, dst, ds, h, rowBytes);
      return;
  }
}

}  // namespace vlq3dpush
