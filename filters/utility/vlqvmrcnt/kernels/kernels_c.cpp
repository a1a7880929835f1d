// Plain rows and the frame kernels that walk rows and planes.
#include <algorithm>
#include <cstring>

#include "velk_yuv_rows.h"
#include "vmr_kernels.h"

namespace vlqvmrcnt {

namespace {

inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// U and V offsets of pixel x in a YUY2 row of `width` pixels; a lone last
// pixel takes the previous pair's V, or none (-1) in a row of one pixel.
inline int UOffset(int x) { return 4 * (x / 2) + 1; }
// In a row of 5 pixels, pixel 4 would find its V at byte 11, past the 10 bytes of the row, and
// takes byte 7 instead.
inline int VOffset(int x, int width) {
  const int v = 4 * (x / 2) + 3;
  if (v < 2 * width) return v;
  return x >= 2 ? v - 4 : -1;
}
inline int VByte(const uint8_t* src, int x, int width) {
  const int o = VOffset(x, width);
  return o < 0 ? 128 : src[o];
}

// Writing byte by byte gives little-endian order and needs no alignment of p.
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

template <int Bpp>
void Yuy2ToRgbRow(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, dst += Bpp) {
    // Both pixels of a pair read the same U and V; chroma is repeated, not interpolated.
    Yuy2PixelToBgr(src[2 * x], src[UOffset(x)], VByte(src, x, width), dst);
    if (Bpp == 4) dst[3] = 0;
  }
}

// The chroma means of the lone last pixel of an odd row.
void LoneChroma420(const uint8_t* s0, const uint8_t* s1, int width, uint8_t* u, uint8_t* v) {
  const int x = width - 1;
  *u = uint8_t((s0[UOffset(x)] + s1[UOffset(x)] + 1) >> 1);
  *v = uint8_t((VByte(s0, x, width) + VByte(s1, x, width) + 1) >> 1);
}

template <bool Simd>
void Yuy2ToUV420Row(const uint8_t* s0, const uint8_t* s1, uint8_t* u, uint8_t* v, int width) {
  // The shared row gets whole pairs only. For width 5 it writes chroma 0 and 1, and the lone pixel
  // fills index 2, which is width / 2.
  velkyuv::Rows(Simd).YUY2ToUV420(s0, s1, u, v, width & ~1);
  if (width & 1) LoneChroma420(s0, s1, width, u + width / 2, v + width / 2);
}

void Rgb24ToRgb32Row_C(const uint8_t* src, uint8_t* dst, int width) { velkyuv::RGB24ToRGB32Row_C(src, dst, width, 0); }

}  // namespace

// Fixed-point arithmetic that the vector rows repeat step by step; change both together or their
// bytes will differ. Luma is scaled by about 1.164, and the chroma factors are in units of 1/8192.
// Y 81, U 90, V 240 gives l = 76, cr = 179, cg = -76 and cb = -77, so B, G, R come out as 0, 0,
// 255 after clamping.
void Yuy2PixelToBgr(int y, int u, int v, uint8_t* bgr) {
  const int d = std::max(y - 16, 0);
  const int l = ((((d * 64) * 2384) >> 16) + 1) >> 1;
  const int cr = (13074 * (v - 128) + 4096) >> 13;
  const int cg = (-3203 * (u - 128) - 6660 * (v - 128) + 4096) >> 13;
  const int cb = (16531 * (u - 128) + 4096) >> 13;
  bgr[0] = Clamp255(l + cb);
  bgr[1] = Clamp255(l + cg);
  bgr[2] = Clamp255(l + cr);
}

void Yuy2ToUyvyRow_C(const uint8_t* src, uint8_t* dst, int width) {
  for (int i = 0; i < width; ++i, src += 2, dst += 2) {
    // Both bytes are read before either is written, so this row also works in place.
    const uint8_t a = src[0], b = src[1];
    dst[0] = b;
    dst[1] = a;
  }
}

void Yuy2ToY216Row_C(const uint8_t* src, uint8_t* dst, int width) {
  // Walks bytes, not pixels: each pixel's 2 bytes become 4.
  for (int i = 0; i < 2 * width; ++i) Put16(dst + 2 * i, uint16_t(src[i] << 8));
}

void Yuy2ToY410Row_C(const uint8_t* src, uint8_t* dst, int width) {
  // Each 8-bit sample lands in the top of a 10-bit field, and the two highest bits stay 0. Y 16, U
  // 128, V 128 gives 0x20010200.
  for (int x = 0; x < width; ++x)
    Put32(dst + 4 * x, uint32_t(VByte(src, x, width)) << 22 | uint32_t(src[2 * x]) << 12 |
                           uint32_t(src[UOffset(x)]) << 2);
}

void Yuy2ToRgb24Row_C(const uint8_t* src, uint8_t* dst, int width) { Yuy2ToRgbRow<3>(src, dst, width); }
void Yuy2ToRgb32Row_C(const uint8_t* src, uint8_t* dst, int width) { Yuy2ToRgbRow<4>(src, dst, width); }

void Rgb24ToYuy2Row_C(const uint8_t* src, uint8_t* dst, int width) {
  // The weights add up to 14070 / 16384 and the shift truncates, so Y runs from 16 for black to
  // 234 for white and needs no clamp.
  auto y = [](const uint8_t* p) { return uint8_t(((1604 * p[0] + 8259 * p[1] + 4207 * p[2]) >> 14) + 16); };
  // The weights of each chroma sum to 0, so any grey gives exactly 128. Results lie in -112..111,
  // which keeps 128 + c within a byte.
  auto cb = [](const uint8_t* p) { return (7196 * p[0] - 4768 * p[1] - 2428 * p[2]) >> 14; };
  auto cr = [](const uint8_t* p) { return (7196 * p[2] - 6024 * p[1] - 1172 * p[0]) >> 14; };
  int x = 0;
  for (; x + 1 < width; x += 2, src += 6, dst += 4) {
    dst[0] = y(src);
    dst[1] = uint8_t(128 + ((cb(src) + cb(src + 3) + 1) >> 1));
    dst[2] = y(src + 3);
    dst[3] = uint8_t(128 + ((cr(src) + cr(src + 3) + 1) >> 1));
  }
  if (width & 1) {
    // The lone last pixel, paired with itself; its row has no V byte.
    dst[0] = y(src);
    // Only two bytes are written, so the row ends at 2 * width. The expression equals cb(src), as
    // the pair formula would give for two equal pixels.
    dst[1] = uint8_t(128 + ((2 * cb(src) + 1) >> 1));
  }
}

const KernelRows& PlainKernelRows() {
  // Filled by position, so the order has to follow the fields of KernelRows; several share a
  // signature, and the compiler would not notice a swap.
  static const KernelRows rows = {
      velkyuv::YUY2ToYRow_C, Yuy2ToUV420Row<false>, velkyuv::YUY2ToUVInterleaved420Row_C, Yuy2ToUyvyRow_C, Yuy2ToY216Row_C,
      Yuy2ToY410Row_C,       Yuy2ToRgb24Row_C,      Yuy2ToRgb32Row_C,         Rgb24ToYuy2Row_C, Rgb24ToRgb32Row_C,
  };
  return rows;
}

// From the SSSE3 and AVX2 files.
const KernelRows* Ssse3KernelRows();
void UseAvx2KernelRows(KernelRows* rows);
const KernelRows& SimdKernelRows() {
  // Chosen once, on the first call, and kept for the life of the process.
  static const KernelRows* best = [] {
    if (!__builtin_cpu_supports("ssse3")) return &PlainKernelRows();
    // A copy, so the replacements below do not alter the set that Ssse3KernelRows() returns. The
    // AVX2 rows go in last and replace what was chosen before them.
    static KernelRows rows = *Ssse3KernelRows();
    rows.Yuy2ToY = velkyuv::SimdRows().YUY2ToY;
    rows.Yuy2ToUV420 = Yuy2ToUV420Row<true>;
    if (__builtin_cpu_supports("avx2")) UseAvx2KernelRows(&rows);
    return static_cast<const KernelRows*>(&rows);
  }();
  return *best;
}

namespace {

const KernelRows& Pick(const KernelRows* k) { return k ? *k : SimdKernelRows(); }

// Planes of the 4:2:0 kernels. `uFirst`: I420 order; NV12 has one plane.
enum class Planar { kYv12, kI420, kNv12 };

void Yuy2To420(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int lumaPitch, Planar kind,
               const KernelRows& k) {
  if (!src || !dst || width < 1 || rows < 1) return;
  // Rounded up so that an odd last row gets chroma too: 5 rows give 3.
  const int chromaRows = (rows + 1) / 2;
  uint8_t* luma = dst;
  // The 64-bit product keeps the offset from overflowing on large frames.
  uint8_t* c0 = dst + int64_t(rows) * lumaPitch;
  if (kind == Planar::kNv12) {
    velkyuv::YUY2ToNV12Frame(src, srcPitch, luma, lumaPitch, c0, lumaPitch, width, rows, k.Yuy2ToY,
                             k.Yuy2ToUVInterleaved);
    return;
  }
  const int chromaPitch = lumaPitch / 2;
  uint8_t* c1 = c0 + int64_t(chromaRows) * chromaPitch;
  // YV12 stores the V plane first, I420 the U plane; nothing else differs between them.
  uint8_t* u = kind == Planar::kI420 ? c0 : c1;
  uint8_t* v = kind == Planar::kI420 ? c1 : c0;
  for (int r = 0; r < chromaRows; ++r) {
    const uint8_t* s0 = src + int64_t(2 * r) * srcPitch;
    // An odd last row stands in for its missing partner, so its chroma is averaged with itself.
    const uint8_t* s1 = 2 * r + 1 < rows ? s0 + srcPitch : s0;
    k.Yuy2ToY(s0, luma + int64_t(2 * r) * lumaPitch, width);
    // Skipped for that last row: its luma is already written, and one row further is where the
    // first chroma plane begins.
    if (s1 != s0) k.Yuy2ToY(s1, luma + int64_t(2 * r + 1) * lumaPitch, width);
    k.Yuy2ToUV420(s0, s1, u + int64_t(r) * chromaPitch, v + int64_t(r) * chromaPitch, width);
  }
}

using RowFn = void (*)(const uint8_t*, uint8_t*, int);

void EachRow(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch, RowFn row) {
  if (!src || !dst || width < 1 || rows < 1) return;
  for (int r = 0; r < rows; ++r) row(src + int64_t(r) * srcPitch, dst + int64_t(r) * dstPitch, width);
}

// Signed height: positive walks the source from its last row (the RGB side
// is bottom row first, the YUY2 side top row first).
void EachRowSigned(const uint8_t* src, uint8_t* dst, int width, int height, int srcPitch, int dstPitch, RowFn row) {
  // INT32_MIN has no positive counterpart in int, so it is turned away before the negation.
  if (!src || !dst || width < 1 || height == 0 || height == INT32_MIN) return;
  const int rows = height < 0 ? -height : height;
  for (int r = 0; r < rows; ++r) {
    // With height 4 the source rows are taken as 3, 2, 1, 0; with height -4 as 0, 1, 2, 3. The
    // destination is filled from its first row either way.
    const int from = height > 0 ? rows - 1 - r : r;
    row(src + int64_t(from) * srcPitch, dst + int64_t(r) * dstPitch, width);
  }
}

}  // namespace

void CopyRows16(const uint8_t* src, uint8_t* dst, int rowBytes, int rows, int srcPitch, int dstPitch) {
  // A frame copied onto itself needs no work, and memcpy does not allow overlapping buffers. The
  // width here is in bytes, not pixels.
  if (!src || !dst || src == dst || rowBytes < 1 || rows < 1) return;
  for (int r = 0; r < rows; ++r) std::memcpy(dst + int64_t(r) * dstPitch, src + int64_t(r) * srcPitch, size_t(rowBytes));
}

void Yuy2ToYv12(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int lp, const KernelRows* k) {
  Yuy2To420(s, d, w, rows, sp, lp, Planar::kYv12, Pick(k));
}
void Yuy2ToI420(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int lp, const KernelRows* k) {
  Yuy2To420(s, d, w, rows, sp, lp, Planar::kI420, Pick(k));
}
void Yuy2ToNv12(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int lp, const KernelRows* k) {
  Yuy2To420(s, d, w, rows, sp, lp, Planar::kNv12, Pick(k));
}
void Yuy2ToUyvy(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int dp, const KernelRows* k) {
  EachRow(s, d, w, rows, sp, dp, Pick(k).Yuy2ToUyvy);
}
void Yuy2ToY210(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int dp, const KernelRows* k) {
  // Y210 shares the Y216 row: both store 16-bit words with the sample in the high bits, and the
  // low byte is 0 here.
  EachRow(s, d, w, rows, sp, dp, Pick(k).Yuy2ToY216);
}
void Yuy2ToY216(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int dp, const KernelRows* k) {
  EachRow(s, d, w, rows, sp, dp, Pick(k).Yuy2ToY216);
}
void Yuy2ToY410(const uint8_t* s, uint8_t* d, int w, int rows, int sp, int dp, const KernelRows* k) {
  EachRow(s, d, w, rows, sp, dp, Pick(k).Yuy2ToY410);
}
void Yuy2ToRgb24(const uint8_t* s, uint8_t* d, int w, int h, int sp, int dp, const KernelRows* k) {
  EachRowSigned(s, d, w, h, sp, dp, Pick(k).Yuy2ToRgb24);
}
void Yuy2ToRgb32(const uint8_t* s, uint8_t* d, int w, int h, int sp, int dp, const KernelRows* k) {
  EachRowSigned(s, d, w, h, sp, dp, Pick(k).Yuy2ToRgb32);
}
void Rgb24ToYuy2(const uint8_t* s, uint8_t* d, int w, int h, int sp, int dp, const KernelRows* k) {
  EachRowSigned(s, d, w, h, sp, dp, Pick(k).Rgb24ToYuy2);
}
void Rgb24ToRgb32(const uint8_t* s, uint8_t* d, int w, int h, int sp, int dp, const KernelRows* k) {
  EachRowSigned(s, d, w, h, sp, dp, Pick(k).Rgb24ToRgb32);
}

// Has to agree with the plane layout in Yuy2To420. At pitch 720 and 480 rows both layouts take
// 518400 bytes. They differ for an odd pitch, where the half pitch rounds down: 5 rows at pitch 7
// take 56 bytes as NV12 and 53 as two planes. No rows or no pitch gives 0.
int64_t PlanarBytes(int rows, int lumaPitch, bool nv12) {
  if (rows < 1 || lumaPitch < 1) return 0;
  const int64_t chromaRows = (rows + 1) / 2;
  return int64_t(rows) * lumaPitch + (nv12 ? chromaRows * lumaPitch : 2 * chromaRows * (lumaPitch / 2));
}

}  // namespace vlqvmrcnt
