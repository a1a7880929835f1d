// Plain rows, the reference of every SIMD row, and the frame kernels that
// walk rows and planes.
#include <algorithm>
#include <cstddef>

#include "kernel_math.h"
#include "velk_yuv_rows.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {

namespace {

using velkyuv::Ld;

// Keyed YUV rows. Fetch gives a pair's Y0, Y1, U, V; for a lone last pixel
// Y1 is not used.
struct Yuy2Fetch {
  const uint8_t* s;
  // i counts pairs, not pixels. A lone last pixel still reads V at p[3], so a source row of odd
  // width must hold its last pair in full.
  void operator()(int i, int& y0, int& y1, int& u, int& v, bool lone) const {
    const uint8_t* p = s + 4 * i;
    y0 = p[0];
    u = p[1];
    y1 = lone ? 0 : p[2];
    v = p[3];
  }
};
// Both planes are indexed by 2 * i, because one U, V pair serves two luma samples. For a lone
// pixel the luma sample past the row is not read, but both chroma bytes are.
struct Nv12Fetch {
  const uint8_t *y, *uv;
  void operator()(int i, int& y0, int& y1, int& u, int& v, bool lone) const {
    y0 = y[2 * i];
    y1 = lone ? 0 : y[2 * i + 1];
    u = uv[2 * i];
    v = uv[2 * i + 1];
  }
};
struct P016Fetch {
  const uint16_t *y, *uv;
  void operator()(int i, int& y0, int& y1, int& u, int& v, bool lone) const {
    // Keeps the top 8 bits of each 16-bit sample, so the rest of the row works on the same 0 to
    // 255 range as the 8-bit formats.
    y0 = Ld(y + 2 * i) >> 8;
    y1 = lone ? 0 : Ld(y + 2 * i + 1) >> 8;
    u = Ld(uv + 2 * i) >> 8;
    v = Ld(uv + 2 * i + 1) >> 8;
  }
};

// One body for the three YUV layouts: the fetch object hides the layout, and chroma terms are
// worked out once per pair and added to each luma. Studio and KeyYuv are template arguments, so
// every combination becomes its own row function for the tables.
template <bool Studio, bool KeyYuv, class Fetch>
void KeyedYuvRow(const Fetch& f, uint8_t* dst, int width, const KeyArgs& a) {
  const uint8_t keyA = uint8_t(a.key >> 24), constA = uint8_t(a.alpha);
  for (int i = 0, x = 0; x < width; ++i, x += 2) {
    const bool lone = x + 1 >= width;
    int y0, y1, u, v;
    f(i, y0, y1, u, v, lone);
    int bc, gc, rc;
    ChromaTerms(a.c, u, v, bc, gc, rc);
    bool pairMatch = false;
    // The YUV key is judged before conversion and for the pair as a whole: both lumas must be near
    // the key, or neither pixel matches. A lone pixel stands in for its missing neighbour, since
    // the 0 fetched as y1 could spoil the match.
    if (KeyYuv)
      pairMatch = YuvKeyMatch(y0, lone ? y0 : y1, u, v, a.key, a.tolerance);
    for (int j = 0; j < (lone ? 1 : 2); ++j) {
      // Studio rows add the chroma terms to the luma as it is; the others first stretch 16..235 to
      // 0..255. Y 16 with U and V at 128 thus gives 0, 0, 0 in a plain row and 16, 16, 16 in a
      // studio row.
      const int l = Studio ? (j ? y1 : y0) : ExpandLuma(j ? y1 : y0);
      uint8_t* o = dst + 4 * (x + j);
      o[0] = Clamp255(l + bc);
      o[1] = Clamp255(l + gc);
      o[2] = Clamp255(l + rc);
      // The RGB key looks at the bytes just written, after clamping, so key and tolerance are in
      // terms of the output colour and two pixels of a pair can differ.
      const bool m = KeyYuv ? pairMatch : RgbKeyMatch(o[0], o[1], o[2], a.key, a.tolerance);
      o[3] = m ? keyA : constA;
    }
  }
}

template <bool Studio, bool KeyYuv>
void Yuy2KeyRow_C(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  KeyedYuvRow<Studio, KeyYuv>(Yuy2Fetch{src}, dst, width, a);
}
template <bool Studio, bool KeyYuv>
void Nv12KeyRow_C(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const KeyArgs& a) {
  KeyedYuvRow<Studio, KeyYuv>(Nv12Fetch{y, uv}, dst, width, a);
}
template <bool Studio, bool KeyYuv>
void P016KeyRow_C(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const KeyArgs& a) {
  KeyedYuvRow<Studio, KeyYuv>(P016Fetch{y, uv}, dst, width, a);
}

// Keyed rows of RGB input, Bpp 4 (B, G, R, X/A) or 3 (B, G, R).
template <int Bpp, bool KeyYuv>
void RgbKeyRow_C(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const uint8_t keyA = uint8_t(a.key >> 24);
  // Alpha -1 means "keep the source's own", which only four-byte pixels can do. With three-byte
  // input the cast turns -1 into 255, so the pixel becomes opaque.
  auto alphaOf = [&](const uint8_t* p) -> uint8_t {
    if (Bpp == 4 && a.alpha == -1) return p[3];
    return uint8_t(a.alpha);
  };
  for (int x = 0; x < width; x += KeyYuv ? 2 : 1) {
    const uint8_t* p0 = src + Bpp * x;
    // With an RGB key every pixel counts as lone and the loop advances by one; with a YUV key
    // pixels are judged in twos, as in the YUV rows.
    const bool lone = !KeyYuv || x + 1 >= width;
    bool m;
    if (KeyYuv) {
      const uint8_t* p1 = lone ? p0 : p0 + Bpp;
      // RGB input has chroma for each pixel, so the pair's U and V are rounded means. When p1 is
      // p0 the mean is the pixel's own value, as (2u + 1) >> 1 is u.
      const int u = (ReadU709(p0) + ReadU709(p1) + 1) >> 1, v = (ReadV709(p0) + ReadV709(p1) + 1) >> 1;
      m = YuvKeyMatch(ReadY709(p0), ReadY709(p1), u, v, a.key, a.tolerance);
    } else {
      m = RgbKeyMatch(p0[0], p0[1], p0[2], a.key, a.tolerance);
    }
    for (int j = 0; j < (lone ? 1 : 2); ++j) {
      const uint8_t* p = p0 + Bpp * j;
      uint8_t* o = dst + 4 * (x + j);
      // The colour is passed on unchanged; the key decides the alpha byte and nothing else.
      o[0] = p[0];
      o[1] = p[1];
      o[2] = p[2];
      o[3] = m ? keyA : alphaOf(p);
    }
  }
}

void Nv12ToYuy2Row(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width) {
  velkyuv::NV12ToYUY2Row_C(y, uv, dst, width);
  // The last pixel of an odd row gets only its Y and U, as there is no room for a V. With width 5,
  // bytes 8 and 9 come from y[4] and uv[4], and uv[4] is a U because width - 1 is even.
  if (width & 1) {
    dst[2 * width - 2] = y[width - 1];
    dst[2 * width - 1] = uv[width - 1];
  }
}

void P016ToYuy2DitherRow_C(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const uint16_t* d) {
  for (int x = 0; x < width; ++x) {
    // The 32 dither entries repeat along the row, and the Y and the chroma sample at the same x
    // share one entry.
    const int dv = Ld(d + (x & 31));
    // The sum is capped before the shift. Without the cap 65500 + 100 would shift down to 256, and
    // the cast would turn a near-white sample into 0.
    dst[2 * x] = uint8_t(std::min(Ld(y + x) + dv, 65535) >> 8);
    dst[2 * x + 1] = uint8_t(std::min(Ld(uv + x) + dv, 65535) >> 8);
  }
}

template <int M>
void RgbaToYuy2Row_C(const uint8_t* src, uint8_t* dst, int width) {
  const ReadbackCoeffs& c = kReadback[M];
  for (int x = 0; x < width; x += 2, src += 8, dst += 4) {
    const bool lone = x + 1 >= width;
    const uint8_t* p1 = lone ? src : src + 4;
    dst[0] = ReadbackY(c, src);
    dst[1] = uint8_t((ReadbackU(c, src) + ReadbackU(c, p1) + 1) >> 1);
    // A lone last pixel ends after Y and U, so exactly 2 * width bytes are written. With width 3
    // the second pass writes bytes 4 and 5 and stops.
    if (lone) break;
    dst[2] = ReadbackY(c, p1);
    dst[3] = uint8_t((ReadbackV(c, src) + ReadbackV(c, p1) + 1) >> 1);
  }
}

template <int M>
void RgbaToNv12Row_C(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int width) {
  const ReadbackCoeffs& c = kReadback[M];
  for (int x = 0; x < width; x += 2) {
    const int n = x + 1 < width ? 2 : 1;
    const uint8_t *a0 = s0 + 4 * x, *b0 = s1 + 4 * x;
    // With a single column left, n - 1 is 0 and a1 and b1 fall back on a0 and b0, so the means
    // below repeat the pixel instead of reading past the row.
    const uint8_t *a1 = a0 + 4 * (n - 1), *b1 = b0 + 4 * (n - 1);
    for (int j = 0; j < n; ++j) {
      y0[x + j] = ReadbackY(c, s0 + 4 * (x + j));
      // y1 is null when the frame has no second row for this pair. s1 must still be readable,
      // because the chroma means below use it in any case.
      if (y1) y1[x + j] = ReadbackY(c, s1 + 4 * (x + j));
    }
    // Each row's pair is averaged first and the two results after that, with rounding up at both
    // stages. SIMD rows have to keep this order to give the same bytes.
    const int ua = (ReadbackU(c, a0) + ReadbackU(c, a1) + 1) >> 1, ub = (ReadbackU(c, b0) + ReadbackU(c, b1) + 1) >> 1;
    const int va = (ReadbackV(c, a0) + ReadbackV(c, a1) + 1) >> 1, vb = (ReadbackV(c, b0) + ReadbackV(c, b1) + 1) >> 1;
    uv[x] = uint8_t((ua + ub + 1) >> 1);
    // U and V are both written even for a lone column, so the chroma row needs width rounded up to
    // even: 6 bytes for width 5.
    uv[x + 1] = uint8_t((va + vb + 1) >> 1);
  }
}

void SwapRedBlueRow_C(const uint8_t* src, uint8_t* dst, int width) { velkyuv::SwapRB32Row_C(src, dst, width); }

}  // namespace

// Takes matrix 0, 2 or 4 and returns null for anything else, upon which the keyed YUV kernels draw
// nothing. The first set of each row is about 1.16 times the second, in step with the luma stretch
// that studio rows leave out. The result points into static storage and must not be freed.
const YuvKeyCoeffs* KeyCoeffs(uint32_t matrix, bool studio) {
  static const YuvKeyCoeffs tables[3][2] = {
      {{16531, -3203, -6660, 13074}, {14189, -2753, -5718, 11231}},
      {{17306, -1747, -4366, 14687}, {14877, -1499, -3760, 12616}},
      {{17546, -1534, -5328, 13752}, {15069, -1317, -4576, 11810}},
  };
  if (matrix > 4 || (matrix & 1)) return nullptr;
  return &tables[matrix / 2][studio ? 1 : 0];
}

const KernelRows& PlainKernelRows() {
  // The groups follow the member order of KernelRows. Within a keyed YUV group the index is Studio
  // + 2 * KeyYuv, for RGB keys it is KeyYuv, and for read-backs it is the position in kReadback.
  // The public functions below pass bare numbers that depend on this order.
  static const KernelRows rows = {
      {Yuy2KeyRow_C<false, false>, Yuy2KeyRow_C<true, false>, Yuy2KeyRow_C<false, true>, Yuy2KeyRow_C<true, true>},
      {Nv12KeyRow_C<false, false>, Nv12KeyRow_C<true, false>, Nv12KeyRow_C<false, true>, Nv12KeyRow_C<true, true>},
      {P016KeyRow_C<false, false>, P016KeyRow_C<true, false>, P016KeyRow_C<false, true>, P016KeyRow_C<true, true>},
      {RgbKeyRow_C<4, false>, RgbKeyRow_C<4, true>},
      {RgbKeyRow_C<3, false>, RgbKeyRow_C<3, true>},
      Nv12ToYuy2Row,
      velkyuv::P016ToYUY2Row_C,
      P016ToYuy2DitherRow_C,
      velkyuv::RGB24ToRGBARow_C,
      {RgbaToYuy2Row_C<0>, RgbaToYuy2Row_C<1>, RgbaToYuy2Row_C<2>, RgbaToYuy2Row_C<3>},
      {RgbaToNv12Row_C<0>, RgbaToNv12Row_C<1>, RgbaToNv12Row_C<2>, RgbaToNv12Row_C<3>},
      SwapRedBlueRow_C,
  };
  return rows;
}

// From the SSSE3 and AVX2 files: each fills the rows it has over `rows`.
void UseSsse3KernelRows(KernelRows* rows);
void UseAvx2KernelRows(KernelRows* rows);

// Fills out with the sets this processor can run, slowest first, and returns how many there are,
// at most max. Ssse3() depends on the first place and SimdKernelRows on the last, so a new set has
// to keep the order.
int AvailableKernelRows(NamedKernelRows* out, int max) {
  static const KernelRows ssse3 = [] {
    KernelRows r = PlainKernelRows();
    UseSsse3KernelRows(&r);
    return r;
  }();
  static const KernelRows avx2 = [] {
    // Starts from the finished SSSE3 table, so every entry the AVX2 file leaves alone still holds
    // a working row. For this reason ssse3 must be initialised first.
    KernelRows r = ssse3;
    UseAvx2KernelRows(&r);
    return r;
  }();
  int n = 0;
  if (n < max && __builtin_cpu_supports("ssse3")) out[n++] = {"SSSE3", &ssse3};
  // SSSE3 is tested as well because the AVX2 rows hand their tails to that set.
  if (n < max && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2")) out[n++] = {"AVX2", &avx2};
  return n;
}

// The choice is made once, on first use. The pointer stays good because the tables it can lead to
// are static.
const KernelRows& SimdKernelRows() {
  static const KernelRows* best = [] {
    NamedKernelRows sets[2];
    const int n = AvailableKernelRows(sets, 2);
    return n ? sets[n - 1].rows : &PlainKernelRows();
  }();
  return *best;
}

namespace {

// A null set asks for the best one of this processor; passing a set makes the kernel use exactly
// that one.
const KernelRows& Pick(const KernelRows* k) { return k ? *k : SimdKernelRows(); }

// A plane walked from its first row, or from its last with a negative
// count; `planeRows` rows.
struct Walk {
  const uint8_t* p;
  ptrdiff_t stride;
  Walk(const void* base, int stride, int planeRows, bool up)
      : p(static_cast<const uint8_t*>(base)), stride(stride) {
    // Starts at the last row and negates the stride. With 4 rows of stride 100, p moves on by 300,
    // so Row(0) is at 300 and Row(3) at 0.
    if (up) {
      p += ptrdiff_t(planeRows - 1) * stride;
      this->stride = -ptrdiff_t(stride);
    }
  }
  // The product is formed in ptrdiff_t, since row times stride can exceed an int in a large frame.
  const uint8_t* Row(int r) const { return p + ptrdiff_t(r) * stride; }
};

// Splits a signed row count into size and direction: -480 becomes 480 with up set. INT32_MIN is
// turned away because its negation does not fit an int. On false, up is left unset, so callers
// must return before using it.
bool Count(int& rows, bool& up, int width) {
  if (width < 1 || rows == 0 || rows == INT32_MIN) return false;
  up = rows < 0;
  rows = up ? -rows : rows;
  return true;
}

// Only the source is ever walked upwards; the destination is filled from its first row down. A
// missing buffer or an empty size leaves the destination untouched. Stride and pitch are in bytes.
template <class Row>
void OneBuffer(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch, Row row) {
  bool up;
  if (!src || !dst || !Count(rows, up, width)) return;
  const Walk s(src, srcStride, rows, up);
  for (int r = 0; r < rows; ++r) row(s.Row(r), dst + ptrdiff_t(r) * dstPitch);
}

// Two planes; `halfChroma`: chroma row r / 2.
template <class Row>
void TwoPlanes(const void* y, const void* uv, uint8_t* dst, int width, int rows, int yStride, int uvStride,
               int dstPitch, bool halfChroma, Row row) {
  bool up;
  if (!y || !uv || !dst || !Count(rows, up, width)) return;
  const Walk ly(y, yStride, rows, up);
  // An odd number of luma rows has a chroma row for the last one too: 5 rows need 3.
  const Walk lc(uv, uvStride, halfChroma ? (rows + 1) / 2 : rows, up);
  // Chroma is counted from the same end as luma. For 4 rows walked upwards, luma rows 3, 2, 1, 0
  // go with chroma rows 1, 1, 0, 0.
  for (int r = 0; r < rows; ++r) row(ly.Row(r), lc.Row(halfChroma ? r / 2 : r), dst + ptrdiff_t(r) * dstPitch);
}

// Walk steps in bytes for all formats, so 16-bit rows are cast back here, and their strides are
// byte counts as well.
const uint16_t* W(const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); }

void Yuy2Keyed(int idx, const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch,
               const YuvKeyCoeffs* c, uint32_t key, uint32_t tol, int32_t alpha, const KernelRows* k) {
  if (!c) return;
  const KeyArgs a{*c, key, tol, alpha};
  // The row function is looked up once per frame, outside the row loop.
  auto fn = Pick(k).Yuy2Key[idx];
  OneBuffer(src, dst, width, rows, srcStride, dstPitch, [&](const uint8_t* s, uint8_t* d) { fn(s, d, width, a); });
}

void Nv12Keyed(int idx, const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, int rows, int ys, int uvs,
               int dp, const YuvKeyCoeffs* c, uint32_t key, uint32_t tol, int32_t alpha, const KernelRows* k) {
  if (!c) return;
  const KeyArgs a{*c, key, tol, alpha};
  auto fn = Pick(k).Nv12Key[idx];
  TwoPlanes(y, uv, dst, width, rows, ys, uvs, dp, true,
            [&](const uint8_t* l, const uint8_t* ch, uint8_t* d) { fn(l, ch, d, width, a); });
}

// half tells the two layouts apart: P010 callers pass true for one chroma row per two luma rows,
// P210 callers false for one per luma row. The row function is the same for both.
void P16Keyed(int idx, bool half, const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int ys,
              int uvs, int dp, const YuvKeyCoeffs* c, uint32_t key, uint32_t tol, int32_t alpha,
              const KernelRows* k) {
  if (!c) return;
  const KeyArgs a{*c, key, tol, alpha};
  auto fn = Pick(k).P016Key[idx];
  TwoPlanes(y, uv, dst, width, rows, ys, uvs, dp, half,
            [&](const uint8_t* l, const uint8_t* ch, uint8_t* d) { fn(W(l), W(ch), d, width, a); });
}

void RgbKeyed(bool rgb32, int idx, const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dp,
              uint32_t key, uint32_t tol, int32_t alpha, const KernelRows* k) {
  // The coefficients stay empty, as keying RGB input involves no YUV to RGB conversion.
  const KeyArgs a{{}, key, tol, alpha};
  auto fn = rgb32 ? Pick(k).Rgb32Key[idx] : Pick(k).Rgb24Key[idx];
  OneBuffer(src, dst, width, rows, srcStride, dp, [&](const uint8_t* s, uint8_t* d) { fn(s, d, width, a); });
}

}  // namespace

#define YUY2_KEYED(Name, idx)                                                                               \
  void Name(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch,             \
            const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance, int32_t alpha, const KernelRows* k) { \
    Yuy2Keyed(idx, src, dst, width, rows, srcStride, dstPitch, coeffs, key, tolerance, alpha, k);          \
  }
// The numbers are the Studio + 2 * KeyYuv index: 1 is added for Studio names and 2 for a YUV key.
// The NV12 and P010/P210 lists below follow the same scheme.
YUY2_KEYED(Yuy2ToBgraKeyRgb, 0)
YUY2_KEYED(Yuy2ToBgraKeyRgbStudio, 1)
YUY2_KEYED(Yuy2ToBgraKeyYuv, 2)
YUY2_KEYED(Yuy2ToBgraKeyYuvStudio, 3)
#undef YUY2_KEYED

#define NV12_KEYED(Name, idx)                                                                            \
  void Name(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, int rows, int yStride,         \
            int uvStride, int dstPitch, const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance,    \
            int32_t alpha, const KernelRows* k) {                                                        \
    Nv12Keyed(idx, y, uv, dst, width, rows, yStride, uvStride, dstPitch, coeffs, key, tolerance, alpha, k); \
  }
NV12_KEYED(Nv12ToBgraKeyRgb, 0)
NV12_KEYED(Nv12ToBgraKeyRgbStudio, 1)
NV12_KEYED(Nv12ToBgraKeyYuv, 2)
NV12_KEYED(Nv12ToBgraKeyYuvStudio, 3)
#undef NV12_KEYED

#define P16_KEYED(Name, idx, half)                                                                            \
  void Name(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,            \
            int uvStride, int dstPitch, const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance,         \
            int32_t alpha, const KernelRows* k) {                                                             \
    P16Keyed(idx, half, y, uv, dst, width, rows, yStride, uvStride, dstPitch, coeffs, key, tolerance, alpha, k); \
  }
P16_KEYED(P010ToBgraKeyRgb, 0, true)
P16_KEYED(P010ToBgraKeyRgbStudio, 1, true)
P16_KEYED(P010ToBgraKeyYuv, 2, true)
P16_KEYED(P010ToBgraKeyYuvStudio, 3, true)
P16_KEYED(P210ToBgraKeyRgb, 0, false)
P16_KEYED(P210ToBgraKeyRgbStudio, 1, false)
P16_KEYED(P210ToBgraKeyYuv, 2, false)
P16_KEYED(P210ToBgraKeyYuvStudio, 3, false)
#undef P16_KEYED

#define RGB_KEYED(Name, rgb32, idx)                                                                          \
  void Name(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch, uint32_t key, \
            uint32_t tolerance, int32_t alpha, const KernelRows* k) {                                        \
    RgbKeyed(rgb32, idx, src, dst, width, rows, srcStride, dstPitch, key, tolerance, alpha, k);             \
  }
RGB_KEYED(Rgb32KeyRgb, true, 0)
RGB_KEYED(Rgb32KeyYuv, true, 1)
RGB_KEYED(Rgb24ToBgraKeyRgb, false, 0)
RGB_KEYED(Rgb24ToBgraKeyYuv, false, 1)
#undef RGB_KEYED

void Nv12ToYuy2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, int rows, int yStride, int uvStride,
                int dstPitch, const KernelRows* k) {
  auto fn = Pick(k).Nv12ToYuy2;
  TwoPlanes(y, uv, dst, width, rows, yStride, uvStride, dstPitch, true,
            [&](const uint8_t* l, const uint8_t* c, uint8_t* d) { fn(l, c, d, width); });
}

void P010ToYuy2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,
                int uvStride, int dstPitch, const KernelRows* k) {
  auto fn = Pick(k).P016ToYuy2;
  TwoPlanes(y, uv, dst, width, rows, yStride, uvStride, dstPitch, true,
            [&](const uint8_t* l, const uint8_t* c, uint8_t* d) { fn(W(l), W(c), d, width); });
}

void P210ToYuy2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,
                int uvStride, int dstPitch, const KernelRows* k) {
  // Shares the P016ToYuy2 row with P010ToYuy2; the false passed below gives every luma row its own
  // chroma row.
  auto fn = Pick(k).P016ToYuy2;
  TwoPlanes(y, uv, dst, width, rows, yStride, uvStride, dstPitch, false,
            [&](const uint8_t* l, const uint8_t* c, uint8_t* d) { fn(W(l), W(c), d, width); });
}

void P010ToYuy2Dithered(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,
                        int uvStride, int dstPitch, const uint16_t* table, const KernelRows* k) {
  if (!table) return;
  auto fn = Pick(k).P016ToYuy2Dither;
  // Counts destination rows, which works because TwoPlanes calls the lambda once per row, in order
  // from the top, whichever way the source is walked.
  int r = 0;
  // Rows 2k and 2k + 1 share table row 2k (destination order).
  TwoPlanes(y, uv, dst, width, rows, yStride, uvStride, dstPitch, true,
            [&](const uint8_t* l, const uint8_t* c, uint8_t* d) {
              // Row 5 uses the entries from 32 * 4 = 128 on. The offset never wraps, so the table
              // has to reach as far as the frame: with 480 rows the last one starts at 32 * 478.
              fn(W(l), W(c), d, width, table + 32 * ptrdiff_t(r & ~1));
              ++r;
            });
}

// Only the low byte of alpha is used, so -1 gives 255.
void Rgb24ToRgba(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch, int32_t alpha,
                 const KernelRows* k) {
  auto fn = Pick(k).Rgb24ToRgba;
  OneBuffer(src, dst, width, rows, srcStride, dstPitch,
            [&](const uint8_t* s, uint8_t* d) { fn(s, d, width, uint8_t(alpha)); });
}

// expr is expanded inside the function body, where it can use the parameter k.
#define READBACK(Name, expr)                                                                                  \
  void Name(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstStride,             \
            const KernelRows* k) {                                                                            \
    auto fn = expr;                                                                                           \
    OneBuffer(src, dst, width, rows, srcPitch, dstStride, [&](const uint8_t* s, uint8_t* d) { fn(s, d, width); }); \
  }
READBACK(RgbaToYuy2Bt601, Pick(k).RgbaToYuy2[0])
READBACK(RgbaToYuy2Bt601Studio, Pick(k).RgbaToYuy2[1])
READBACK(RgbaToYuy2Bt709, Pick(k).RgbaToYuy2[2])
READBACK(RgbaToYuy2Bt709Studio, Pick(k).RgbaToYuy2[3])
READBACK(SwapRedBlue, Pick(k).SwapRedBlue)
#undef READBACK

namespace {

// Takes source rows in twos, as each call makes two luma rows and the one chroma row they share. A
// negative row count flips the source only; both output planes are written from the top.
void ReadbackNv12(int m, const uint8_t* src, uint8_t* y, uint8_t* uv, int width, int rows, int srcPitch, int ys,
                  int uvs, const KernelRows* k) {
  bool up;
  if (!src || !y || !uv || !Count(rows, up, width)) return;
  auto fn = Pick(k).RgbaToNv12[m];
  const Walk s(src, srcPitch, rows, up);
  for (int r = 0; r < rows; r += 2) {
    const bool pair = r + 1 < rows;
    // The last row of an odd count is passed twice with no second luma row, so its chroma is
    // averaged with itself and nothing is written past the luma plane. With 5 rows, r = 4 fills
    // luma row 4 and chroma row 2.
    fn(s.Row(r), pair ? s.Row(r + 1) : s.Row(r), y + ptrdiff_t(r) * ys, pair ? y + ptrdiff_t(r + 1) * ys : nullptr,
       uv + ptrdiff_t(r / 2) * uvs, width);
  }
}

}  // namespace

#define READBACK_NV12(Name, m)                                                                             \
  void Name(const uint8_t* src, uint8_t* y, uint8_t* uv, int width, int rows, int srcPitch, int yStride,   \
            int uvStride, const KernelRows* k) {                                                           \
    ReadbackNv12(m, src, y, uv, width, rows, srcPitch, yStride, uvStride, k);                              \
  }
// The second argument selects the kReadback entry through the template instance stored at that
// index.
READBACK_NV12(RgbaToNv12Bt601, 0)
READBACK_NV12(RgbaToNv12Bt601Studio, 1)
READBACK_NV12(RgbaToNv12Bt709, 2)
READBACK_NV12(RgbaToNv12Bt709Studio, 3)
#undef READBACK_NV12

}  // namespace vlqvmr
