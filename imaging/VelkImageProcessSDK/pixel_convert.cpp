// Pixel conversions of loading and saving.
#include "pixel_convert.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VelkImageProcessSDK {

namespace {

// Bytes skipped to reach the first row. ParseDib compares the rows with `size` without adding
// this, since `size` counts the rows alone.
constexpr int kDibHeader = 40;

// Luma plus chroma runs past a byte at both ends: Y 235 with V 255 gives 255 + 203 = 458 for red,
// which must become 255 rather than wrap to 202.
inline BYTE Clamp255(int v) { return BYTE(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Built from single bytes, so `p` needs no alignment. The bytes are widened to unsigned first
// because a top byte of 0x80 or more shifted left by 24 would not fit a signed int.
inline int32_t ReadLe32(const BYTE* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// BT.601 studio-range luma scaled by 1.1640625, rounded.
inline int LumaTerm(int y) {
  // This is twice the luma, cut to an integer, and the next line halves it with rounding. Y 126
  // gives 110 * 64 * 2384 / 65536 = 256, then 257 / 2 = 128. Y of 16 or less gives 0. The division
  // by 65536 matches the high multiply of the SSE2 row, so changing one formula means changing the
  // other.
  const int t = std::max(y - 16, 0) * 64 * 2384 / 65536;
  return (t + 1) / 2;
}

}  // namespace

void Yuy2RowToBgra_C(const BYTE* src, BYTE* dst, int width) {
  // Stops before an unpaired last pixel: width 5 writes four pixels and leaves the fifth in `dst`
  // as it was. ImageFromBuffer fills that one itself.
  for (int x = 0; x + 1 < width; x += 2, src += 4, dst += 8) {
    const int u = src[1] - 128, v = src[3] - 128;
    // Chroma factors are scaled by 8192, so 13074 stands for about 1.596, and 4096 is the half
    // that rounds. The shift rounds negative sums downward: v = -128 gives -1669376 >> 13 = -204,
    // where a division would give -203 and differ from the SSE2 row.
    const int rt = (13074 * v + 4096) >> 13;
    const int gt = (-3203 * u - 6660 * v + 4096) >> 13;
    const int bt = (16531 * u + 4096) >> 13;
    for (int k = 0; k < 2; ++k) {
      const int y = LumaTerm(src[k * 2]);
      BYTE* px = dst + k * 4;
      px[0] = Clamp255(y + bt);
      px[1] = Clamp255(y + gt);
      px[2] = Clamp255(y + rt);
      px[3] = 0;
    }
  }
}

#if defined(__SSE2__)
// Eight pixels (sixteen bytes of 4:2:2) a step in 16-bit lanes.
static void Yuy2RowToBgra_SSE2(const BYTE* src, BYTE* dst, int width) {
  // Only whole groups of eight go through the vector loop, so its 16-byte loads and 32-byte stores
  // stay within the row.
  const int vec = width & ~7;
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i c16 = _mm_set1_epi16(16);
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i one = _mm_set1_epi16(1);
  for (int x = 0; x < vec; x += 8, src += 16, dst += 32) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // Y of the eight pixels, and U, V of the four pairs.
    __m128i y = _mm_and_si128(in, lowByte);
    const __m128i uv = _mm_srli_epi16(in, 8);  // U0 V0 U1 V1 ...
    // max(Y-16,0) * 64 * 2384 >> 16 as a high multiply of (d << 6) by 2384.
    y = _mm_max_epi16(_mm_sub_epi16(y, c16), zero);
    // The high multiply keeps the top 16 bits of each product, which is the division by 65536 in
    // LumaTerm. The largest input, 239 << 6 = 15296, still fits its lane.
    y = _mm_mulhi_epu16(_mm_slli_epi16(y, 6), _mm_set1_epi16(2384));
    y = _mm_srli_epi16(_mm_add_epi16(y, one), 1);
    const __m128i uvs = _mm_sub_epi16(uv, c128);
    // Spread each pair's U and V to both of its pixels.
    __m128i u = _mm_shufflelo_epi16(uvs, _MM_SHUFFLE(2, 2, 0, 0));
    // Each shuffle moves only its own half of the register, so both are needed to cover all eight
    // pixels.
    u = _mm_shufflehi_epi16(u, _MM_SHUFFLE(2, 2, 0, 0));
    __m128i v = _mm_shufflelo_epi16(uvs, _MM_SHUFFLE(3, 3, 1, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 1, 1));
    // 32-bit products for the 13-bit shifts (coefficients exceed 16 bits'
    // headroom when multiplied by 127).
    auto term = [&](__m128i a, int ca, __m128i b, int cb) {
      // Interleaving a with b lets the multiply-add form a * ca + b * cb in one 32-bit lane per
      // pixel. Terms with a single coefficient pass zero for b.
      const __m128i pa = _mm_unpacklo_epi16(a, b), pb = _mm_unpackhi_epi16(a, b);
      // ca goes in the low half of each lane and cb in the high half, matching the interleaved
      // order. The cast through uint16_t keeps the sign bits of a negative ca such as -3203 from
      // overwriting cb.
      const __m128i k = _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(ca))) | uint32_t(uint16_t(int16_t(cb))) << 16));
      const __m128i r = _mm_set1_epi32(4096);
      const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pa, k), r), 13);
      const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pb, k), r), 13);
      return _mm_packs_epi32(lo, hi);
    };
    const __m128i rt = term(v, 13074, zero, 0);
    const __m128i gt = term(u, -3203, v, -6660);
    const __m128i bt = term(u, 16531, zero, 0);
    const __m128i b = _mm_adds_epi16(y, bt), g = _mm_adds_epi16(y, gt), r = _mm_adds_epi16(y, rt);
    // Packing with unsigned saturation does the work of Clamp255: negative lanes become 0 and
    // those above 255 become 255.
    const __m128i b8 = _mm_packus_epi16(b, b), g8 = _mm_packus_epi16(g, g), r8 = _mm_packus_epi16(r, r);
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);    // B G B G ...
    const __m128i ra = _mm_unpacklo_epi8(r8, zero);  // R 0 R 0 ...
    // Joining the B G pairs with the R 0 pairs gives B G R 0 per pixel, four pixels in each of the
    // two stores.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, ra));
  }
  // The loop has moved src and dst past the vector part, so the C row finishes from there. Width
  // 13 does eight pixels above and four here, leaving the last one unwritten.
  Yuy2RowToBgra_C(src, dst, width - vec);
}
#endif

void Yuy2RowToBgra(const BYTE* src, BYTE* dst, int width) {
#if defined(__SSE2__)
  Yuy2RowToBgra_SSE2(src, dst, width);
#else
  Yuy2RowToBgra_C(src, dst, width);
#endif
}

// The rows must not overlap: four bytes are written for three read, so converting in place would
// overwrite pixels not yet read.
void BgrRowToBgra(const BYTE* src, BYTE* dst, int width) {
  for (int x = 0; x < width; ++x, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 255;
  }
}

// Not usable in place: dst[0] would replace the blue byte before dst[2] reads it. The same holds
// for BgrRowToRgb.
void BgraRowToRgb(const BYTE* src, BYTE* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

void BgrRowToRgb(const BYTE* src, BYTE* dst, int width) {
  for (int x = 0; x < width; ++x, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

// Every argument check comes before Allocate, so a -3 or -4 leaves `out` as it was, while a -6
// leaves it emptied.
int ImageFromBuffer(const ImageBuffer& src, OwnedImage& out) {
  if (!src.pixels) return -4;
  const int64_t width = src.width;
  // Widened before the sign is changed, because the most negative LONG has no positive counterpart
  // in its own type.
  const int64_t height = src.height < 0 ? -int64_t(src.height) : int64_t(src.height);
  int bits;
  switch (src.format) {
    case VELK_IMAGE_FORMAT_BGRA32: bits = 32; break;
    case VELK_IMAGE_FORMAT_BGR24: bits = 24; break;
    case VELK_IMAGE_FORMAT_YUY2: bits = 16; break;
    default: return -3;
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return -3;
  // The caller's rows must at least hold what is read of them.
  const int64_t readBytes = src.format == VELK_IMAGE_FORMAT_YUY2 ? (width & ~int64_t(1)) * 2 : width * bits / 8;
  const int64_t stride = src.stride;
  // Only the magnitude counts: with a negative stride, `pixels` names the first row and later rows
  // lie at lower addresses.
  if ((stride < 0 ? -stride : stride) < readBytes) return -3;
  if (!out.Allocate(LONG(width), LONG(height))) return -6;
  const int w = int(width);
  for (int64_t i = 0; i < height; ++i) {
    BYTE* dst = out.buf.pixels + i * out.buf.stride;
    switch (src.format) {
      case VELK_IMAGE_FORMAT_BGRA32:
        std::memcpy(dst, src.pixels + i * stride, size_t(w) * 4);
        break;
      case VELK_IMAGE_FORMAT_BGR24:
        BgrRowToBgra(src.pixels + i * stride, dst, w);
        break;
      // YUY2 is the one format left here, and the only one whose height sign changes the row
      // order. With height 4, output row 0 comes from memory row 3; with -4, from row 0.
      default: {
        // A positive height means the first row in memory is the bottom one.
        const int64_t row = src.height > 0 ? height - 1 - i : i;
        Yuy2RowToBgra(src.pixels + row * stride, dst, w);
        // Allocate does not clear the pixels, so without this the last column would show whatever
        // the memory held.
        if (w & 1) std::memset(dst + (w - 1) * 4, 0, 4);  // no pair for the last pixel
        break;
      }
    }
  }
  return 0;
}

// Assumes four bytes a pixel and a positive height. Stopping at half the height keeps pairs from
// being swapped back: of five rows, 0 and 4, then 1 and 3 change places, and row 2 stays.
void FlipRowsInPlace(ImageBuffer& image) {
  const size_t rowBytes = size_t(image.width) * 4;
  std::unique_ptr<BYTE[]> tmp(new (std::nothrow) BYTE[rowBytes]);
  if (!tmp) {
    // Byte by byte when not even a row can be had.
    for (LONG i = 0; i < image.height / 2; ++i) {
      BYTE* a = image.pixels + int64_t(i) * image.stride;
      BYTE* b = image.pixels + int64_t(image.height - 1 - i) * image.stride;
      std::swap_ranges(a, a + rowBytes, b);
    }
    return;
  }
  for (LONG i = 0; i < image.height / 2; ++i) {
    BYTE* a = image.pixels + int64_t(i) * image.stride;
    BYTE* b = image.pixels + int64_t(image.height - 1 - i) * image.stride;
    std::memcpy(tmp.get(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, tmp.get(), rowBytes);
  }
}

// The header fields are read before `size` is looked at, so the caller must supply the whole
// header. `out` is written only on success.
int ParseDib(const BYTE* dib, int64_t size, DibView* out) {
  if (!dib) return -7;
  const int32_t width = ReadLe32(dib + 4);
  const int32_t height = ReadLe32(dib + 8);
  const int bitCount = int(dib[14]) | int(dib[15]) << 8;
  if (bitCount != 24 && bitCount != 32) return -3;
  if (size <= 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      int64_t(width) * height > kMaxPixels)
    return -7;
  // 24-bit rows are padded to four bytes, so width 5 takes 16 bytes rather than 15. Three such
  // rows need 48 bytes of data, the last row's padding included.
  const int64_t stride = bitCount == 24 ? PaddedStride(width, 24) : int64_t(width) * 4;
  if (stride * height > size) return -7;
  out->width = width;
  out->height = height;
  out->bitCount = bitCount;
  out->stride = stride;
  out->rows = dib + kDibHeader;
  return 0;
}

// Relies on a view filled by ParseDib and repeats none of its checks on row data. Alpha becomes
// 255 for 24-bit rows and is copied as stored for 32-bit ones.
int ImageFromDib(const DibView& dib, OwnedImage& out) {
  if (!out.Allocate(dib.width, dib.height)) return -6;
  for (LONG i = 0; i < dib.height; ++i) {
    const BYTE* src = dib.rows + int64_t(dib.height - 1 - i) * dib.stride;  // bottom row first
    BYTE* dst = out.buf.pixels + int64_t(i) * out.buf.stride;
    if (dib.bitCount == 24)
      BgrRowToBgra(src, dst, dib.width);
    else
      std::memcpy(dst, src, size_t(dib.width) * 4);
  }
  return 0;
}

int RgbFromDib(const DibView& dib, std::vector<BYTE>& out) {
  // Output rows carry no padding, so a 24-bit DIB of width 5 shrinks from 16 to 15 bytes a row and
  // cannot be copied as one block.
  const size_t rowBytes = size_t(dib.width) * 3;
  try {
    out.resize(rowBytes * size_t(dib.height));
  } catch (const std::bad_alloc&) {
    return -6;
  }
  for (LONG i = 0; i < dib.height; ++i) {
    const BYTE* src = dib.rows + int64_t(dib.height - 1 - i) * dib.stride;
    BYTE* dst = out.data() + size_t(i) * rowBytes;
    if (dib.bitCount == 24)
      BgrRowToRgb(src, dst, dib.width);
    else
      BgraRowToRgb(src, dst, dib.width);
  }
  return 0;
}

int RgbFromImage(const ImageBuffer& image, std::vector<BYTE>& out) {
  const size_t rowBytes = size_t(image.width) * 3;
  // The sign is dropped only to count rows; they are taken in memory order either way, at four
  // bytes a pixel.
  const LONG height = image.height < 0 ? -image.height : image.height;
  try {
    out.resize(rowBytes * size_t(height));
  } catch (const std::bad_alloc&) {
    return -6;
  }
  for (LONG i = 0; i < height; ++i)
    BgraRowToRgb(image.pixels + int64_t(i) * image.stride, out.data() + size_t(i) * rowBytes, image.width);
  return 0;
}

}  // namespace VelkImageProcessSDK
