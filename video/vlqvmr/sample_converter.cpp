// Choosing a layer's conversion callbacks, the callbacks themselves and the
// dither table of the P010 repack.
#include <cstdlib>
#include <ctime>

#include "velk_locks.h"
#include "vlqcolor.h"
#include "vlqvmr_convert.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {

namespace {

// aligned_alloc wants a size that is a multiple of the alignment, so the count is rounded up to
// the next 16: 100 bytes become 112, 64 stay 64.
void* DefaultAlloc(size_t bytes) { return std::aligned_alloc(16, (bytes + 15) & ~size_t(15)); }
void DefaultRelease(void* p) { std::free(p); }
// Halving the seconds gives the same seed for two consecutive seconds, so tables built within such
// a pair are identical.
uint32_t DefaultSeed() { return uint32_t(uint64_t(std::time(nullptr)) >> 1); }

using Factory = int32_t (*)(CColorSpaceCfg&, CVideoColorFormatConverter**);
Factory& ConverterFactory() {
  static Factory f = CreateColorFormatConverter;
  return f;
}

// One instance serves all converters. The lanes are scratch space for BuildDitherTable, seeded
// afresh at each build, so nothing carries over from one table to the next.
struct DitherState {
  CCritSec lock;
  uint32_t lanes[4] = {};
  void* (*alloc)(size_t) = DefaultAlloc;
  void (*release)(void*) = DefaultRelease;
  uint32_t (*seed)() = DefaultSeed;
};
DitherState& Dither() {
  static DitherState s;
  return s;
}

// The release function in force now is used, not the one that was set when the table was
// allocated. Swap the allocator pair only while no converter holds a table.
void FreeTable(SampleConverter* c) {
  if (c->pDitherTable) Dither().release(c->pDitherTable);
  c->pDitherTable = nullptr;
}

void FreeConverter(SampleConverter* c) {
  if (c->pConverter) FreeColorFormatConverter(c->pConverter);
  c->pConverter = nullptr;
}

// Replaces the converter held in `c`. When the factory fails, pConverter stays null, which
// ConvertRgb24 and ConvertNv12 take as the sign to use their own kernels.
void MakeConverter(SampleConverter* c, int32_t in, int32_t out, int32_t w, int32_t h, int32_t inStride,
                   int32_t outStride) {
  FreeConverter(c);
  CColorSpaceCfg cfg;
  cfg.nWidth = w;
  cfg.nHeight = h;
  cfg.eInputType = in;
  cfg.eOutputType = out;
  cfg.nInputStride = inStride;
  cfg.nOutputStride = outStride;
  CVideoColorFormatConverter* p = nullptr;
  if (ConverterFactory()(cfg, &p) != VLQ_COLOR_EC_SUCCESS) p = nullptr;
  c->pConverter = p;
}

const uint8_t* B(const void* p) { return static_cast<const uint8_t*>(p); }
const uint16_t* W(const void* p) { return static_cast<const uint16_t*>(p); }
// The chroma plane follows `height` rows of luma directly. The stride counts bytes for 16-bit
// samples too: 3840 * 1080 puts it 4147200 bytes in. The product is formed in ptrdiff_t so that
// large frames don't overflow 32 bits, and a null source stays null for the callers' checks.
const void* ChromaOf(const void* src, int32_t stride, int32_t height) {
  return src ? B(src) + ptrdiff_t(stride) * height : nullptr;
}

// The keyed YUV kernel of a format by key space and range; -1: none.
int KernelIndex(const SampleConverter* c) {
  // The result indexes the four-entry kernel tables, so their order is fixed: RGB key, RGB key
  // studio, YUV key, YUV key studio.
  if (c->dwKeySpace == VMR_KEY_RGB) return c->bStudioRange ? 1 : 0;
  if (c->dwKeySpace == VMR_KEY_YUV) return c->bStudioRange ? 3 : 2;
  return -1;
}

// Without a kernel for the key space or coefficients for the matrix, `fn` is not called. The
// destination is then left as it was, and the keyed callbacks still return 0.
template <class Fn>
void WithKeyed(const SampleConverter* c, Fn fn) {
  const int idx = KernelIndex(c);
  const YuvKeyCoeffs* k = KeyCoeffs(c->dwMatrix, c->bStudioRange != 0);
  if (idx >= 0 && k) fn(idx, k);
}

using PlanesKernel = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int, int, int, int,
                              const YuvKeyCoeffs*, uint32_t, uint32_t, int32_t, const KernelRows*);
using Planes16Kernel = void (*)(const uint16_t*, const uint16_t*, uint8_t*, int, int, int, int, int,
                                const YuvKeyCoeffs*, uint32_t, uint32_t, int32_t, const KernelRows*);
constexpr PlanesKernel kNv12Keyed[4] = {Nv12ToBgraKeyRgb, Nv12ToBgraKeyRgbStudio, Nv12ToBgraKeyYuv,
                                        Nv12ToBgraKeyYuvStudio};
constexpr Planes16Kernel kP010Keyed[4] = {P010ToBgraKeyRgb, P010ToBgraKeyRgbStudio, P010ToBgraKeyYuv,
                                          P010ToBgraKeyYuvStudio};
constexpr Planes16Kernel kP210Keyed[4] = {P210ToBgraKeyRgb, P210ToBgraKeyRgbStudio, P210ToBgraKeyYuv,
                                          P210ToBgraKeyYuvStudio};

// S is the type of one sample, 8 or 16 bits wide, and must match the kernels in the table. Both
// source planes share one stride; `pitch` belongs to the destination. A null plane or destination
// draws nothing, and 0 is returned in every case.
template <class K, class S>
int32_t KeyedPlanes(SampleConverter* c, const K (&table)[4], void* dst, const void* y, const void* uv, int32_t w,
                    int32_t h, int32_t pitch, int32_t stride) {
  if (!dst || !y || !uv) return 0;
  WithKeyed(c, [&](int idx, const YuvKeyCoeffs* k) {
    table[idx](static_cast<const S*>(y), static_cast<const S*>(uv), static_cast<uint8_t*>(dst), w, h, stride, stride,
               pitch, k, c->dwKeyColor, c->dwKeyTolerance, c->nAlpha, nullptr);
  });
  return 0;
}

}  // namespace

// Fills rows * 32 entries from four interleaved linear congruential generators, with uint32_t
// wraparound as the modulus. Lanes 0 and 2 start equal and part through their different
// increments. With s = 0 the first four entries are 41, 158, 212 and 0: lane 0 becomes 1 * 214013
// + 2531011 = 2745024, and 2745024 >> 16 is 41.
void BuildDitherTable(uint16_t* table, int32_t rows, uint32_t s) {
  static constexpr uint32_t kMul[4] = {214013, 17405, 214013, 69069};
  static constexpr uint32_t kAdd[4] = {2531011, 10395331, 13737667, 1};
  DitherState& d = Dither();
  // Held for the whole build, because the lanes are shared: two builds running at once would mix
  // their sequences.
  CAutoLock hold(&d.lock);
  d.lanes[0] = s + 1;
  d.lanes[1] = s;
  d.lanes[2] = s + 1;
  d.lanes[3] = s;
  for (int32_t i = 0; i < rows * 32; i += 4)
    for (int l = 0; l < 4; ++l) {
      d.lanes[l] = d.lanes[l] * kMul[l] + kAdd[l];
      // Only bits 16 to 23 of the lane survive, so an entry lies in 0 to 255 although it is stored
      // in 16 bits.
      table[i + l] = uint16_t(((d.lanes[l] >> 16) & 0x7FFF) & 0xFF);
    }
}

// Each null restores its own default separately, so pass both functions or neither; otherwise
// memory would be released by a function that doesn't match its allocator.
void SetDitherAllocator(void* (*alloc)(size_t), void (*release)(void*)) {
  DitherState& d = Dither();
  CAutoLock hold(&d.lock);
  d.alloc = alloc ? alloc : DefaultAlloc;
  d.release = release ? release : DefaultRelease;
}

// Takes effect at the next MakeConverter; converters that already exist are kept as they are.
void SetConverterFactory(int32_t (*create)(CColorSpaceCfg&, CVideoColorFormatConverter**)) {
  ConverterFactory() = create ? create : CreateColorFormatConverter;
}

// The function is called when a table is made, not here, and runs while the dither lock is held.
void SetDitherSeedSource(uint32_t (*seed)()) {
  DitherState& d = Dither();
  CAutoLock hold(&d.lock);
  d.seed = seed ? seed : DefaultSeed;
}

// Keeps a table that has enough rows, so it only grows: after 1080 rows a 720-row frame reuses it,
// while a 2160-row frame gets a new one. With no rows or no memory, pDitherTable ends up null.
void PrepareDitherTable(SampleConverter* c, int32_t rows) {
  if (c->pDitherTable && c->nDitherVectors >= 4 && rows <= c->nDitherRows && c->nDitherVectorLength == 8) return;
  FreeTable(c);
  // Recording the size before the allocation is harmless when that fails: the test above asks for
  // a table first, so the next call tries again.
  c->nDitherRows = rows;
  c->nDitherVectors = 4;
  c->nDitherVectorLength = 8;
  if (rows < 1) return;
  DitherState& d = Dither();
  void* (*alloc)(size_t);
  uint32_t seed;
  {
    // The allocator is only copied here and called after the lock is let go; BuildDitherTable
    // takes the lock again for itself.
    CAutoLock hold(&d.lock);
    alloc = d.alloc;
    seed = d.seed();
  }
  // 64 bytes a row are 4 vectors of 8 uint16_t, the 32 entries BuildDitherTable writes per row.
  // 1080 rows take 69120 bytes.
  c->pDitherTable = static_cast<uint16_t*>(alloc(size_t(rows) * 64));
  if (c->pDitherTable) BuildDitherTable(c->pDitherTable, rows, seed);
}

// Chooses the callbacks from the format code and returns -1 when there is none, which includes
// codes 0, 2, 4, 6, 7, 0x108 and 0x109 without keying. In the planar codes the low byte is the
// matrix: 0x202 selects the P010 callbacks with matrix 2.
int32_t SetupSampleConverter(SampleConverter* c, uint32_t code, int32_t range, uint32_t flags,
                             const VMR_COLOR_KEY* key, int32_t width, int32_t height, int32_t inStride,
                             int32_t outStride) {
  const bool keyed = (flags & VMR_CONVERT_KEYED) != 0;
  // Keying without a key record keeps the key stored by an earlier call.
  if (keyed && key) {
    c->dwKeyColor = key->dwKeyColor;
    c->dwKeyTolerance = key->dwKeyTolerance;
    c->dwKeySpace = key->dwKeySpace;
    c->nAlpha = key->nAlpha;
  }
  // Any other range value leaves bStudioRange as it was.
  if (range == VMR_RANGE_FULL) c->bStudioRange = 0;
  if (range == VMR_RANGE_STUDIO) c->bStudioRange = 1;
  // Cleared first, so a refused code can't leave callbacks of an earlier format behind.
  c->pfnConvert = nullptr;
  c->pfnConvertPlanes = nullptr;
  c->bDither = 0;
  // A converter made for an earlier format or size would read past this
  // one's frames: only the codes below that make one keep one.
  FreeConverter(c);
  switch (code) {
    case 0:
    case 2:
    case 4:
      c->dwMatrix = code;
      if (keyed) c->pfnConvert = ConvertYuy2Keyed;
      break;
    case 0x108:
    case 0x109:
      // Overrides the alpha just copied from the key, so it has to come after that copy.
      c->nAlpha = -1;
      [[fallthrough]];
    case 6:
    case 7:
      c->dwMatrix = code;
      if (keyed) c->pfnConvert = ConvertRgb32Keyed;
      break;
    case 8:
    case 9:
      MakeConverter(c, VLQ_COLOR_RGB24, VLQ_COLOR_R8G8B8A8, width, height, inStride, outStride);
      c->dwMatrix = code;
      c->pfnConvert = keyed ? ConvertRgb24Keyed : ConvertRgb24;
      break;
    case 0x100:
    case 0x102:
    case 0x104:
      c->dwMatrix = code & 0xFF;
      if (keyed) {
        c->pfnConvert = ConvertNv12Keyed;
        c->pfnConvertPlanes = ConvertNv12KeyedPlanes;
      } else {
        // Frames of up to 1080 rows use the kernel. The input stride of -1 is only provisional:
        // ConvertNv12 sets the real one before each conversion.
        if (height > 1080) MakeConverter(c, VLQ_COLOR_NV12, VLQ_COLOR_YUY2, width, height, -1, outStride);
        c->pfnConvert = ConvertNv12;
        c->pfnConvertPlanes = ConvertNv12Planes;
      }
      break;
    case 0x200:
    case 0x202:
    case 0x204:
      c->bDither = 1;
      c->dwMatrix = code & 0xFF;
      c->pfnConvert = keyed ? ConvertP010Keyed : ConvertP010;
      c->pfnConvertPlanes = keyed ? ConvertP010KeyedPlanes : ConvertP010Planes;
      break;
    case 0x400:
    case 0x402:
    case 0x404:
      c->bDither = 1;
      c->dwMatrix = code & 0xFF;
      c->pfnConvert = keyed ? ConvertP210Keyed : ConvertP210;
      c->pfnConvertPlanes = keyed ? ConvertP210KeyedPlanes : ConvertP210Planes;
      break;
    default:
      break;
  }
  return c->pfnConvert ? 0 : -1;
}

// Both pointers are null afterwards, so a second call does nothing and `c` can be set up again.
void ReleaseSampleConverter(SampleConverter* c) {
  FreeConverter(c);
  FreeTable(c);
}

// Output pitch and alpha are passed on for each frame, but a converter keeps the size and input
// stride given at setup, so frames must match those.
int32_t ConvertRgb24(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                     int32_t stride) {
  if (c->pConverter) {
    c->pConverter->SetConvertParam(VLQ_CONVERT_PARAM_OUTPUT_STRIDE, pitch);
    c->pConverter->SetConvertParam(VLQ_CONVERT_PARAM_ALPHA, c->nAlpha);
    c->pConverter->Convert(const_cast<void*>(src), dst);
  } else {
    Rgb24ToRgba(B(src), static_cast<uint8_t*>(dst), w, h, stride, pitch, c->nAlpha);
  }
  return 0;
}

// The converter gets a single source pointer and the stride, while the kernel needs the chroma
// address worked out for it.
int32_t ConvertNv12(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                    int32_t stride) {
  if (c->pConverter) {
    c->pConverter->SetConvertParam(VLQ_CONVERT_PARAM_INPUT_STRIDE, stride);
    c->pConverter->SetConvertParam(VLQ_CONVERT_PARAM_OUTPUT_STRIDE, pitch);
    c->pConverter->Convert(const_cast<void*>(src), dst);
  } else {
    Nv12ToYuy2(B(src), B(ChromaOf(src, stride, h)), static_cast<uint8_t*>(dst), w, h, stride, stride, pitch);
  }
  return 0;
}

// Separate planes go to the kernel at any height, since the converter is only ever given one
// source pointer.
int32_t ConvertNv12Planes(SampleConverter*, void* dst, const void* y, const void* uv, int32_t w, int32_t h,
                          int32_t pitch, int32_t stride) {
  Nv12ToYuy2(B(y), B(uv), static_cast<uint8_t*>(dst), w, h, stride, stride, pitch);
  return 0;
}

// The table is sized by the frame's height before the dithered kernel reads it; a later frame of
// the same height or less costs no rebuild.
int32_t ConvertP010(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                    int32_t stride) {
  const uint16_t* uv = W(ChromaOf(src, stride, h));
  if (c->bDither & 1) {
    PrepareDitherTable(c, h);
    P010ToYuy2Dithered(W(src), uv, static_cast<uint8_t*>(dst), w, h, stride, stride, pitch, c->pDitherTable);
  } else {
    P010ToYuy2(W(src), uv, static_cast<uint8_t*>(dst), w, h, stride, stride, pitch);
  }
  return 0;
}

// Uses the undithered kernel whatever bDither holds; only ConvertP010 reads that field.
int32_t ConvertP010Planes(SampleConverter*, void* dst, const void* y, const void* uv, int32_t w, int32_t h,
                          int32_t pitch, int32_t stride) {
  P010ToYuy2(W(y), W(uv), static_cast<uint8_t*>(dst), w, h, stride, stride, pitch);
  return 0;
}

// P210 has as many chroma rows as luma rows, so the source must hold 2 * stride * h bytes.
int32_t ConvertP210(SampleConverter*, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                    int32_t stride) {
  P210ToYuy2(W(src), W(ChromaOf(src, stride, h)), static_cast<uint8_t*>(dst), w, h, stride, stride, pitch);
  return 0;
}

int32_t ConvertP210Planes(SampleConverter*, void* dst, const void* y, const void* uv, int32_t w, int32_t h,
                          int32_t pitch, int32_t stride) {
  P210ToYuy2(W(y), W(uv), static_cast<uint8_t*>(dst), w, h, stride, stride, pitch);
  return 0;
}

int32_t ConvertYuy2Keyed(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                         int32_t stride) {
  // Same order as KernelIndex returns. YUY2 is packed, so these kernels take one source pointer
  // and need a table type of their own.
  static constexpr decltype(&Yuy2ToBgraKeyRgb) kKernels[4] = {Yuy2ToBgraKeyRgb, Yuy2ToBgraKeyRgbStudio,
                                                              Yuy2ToBgraKeyYuv, Yuy2ToBgraKeyYuvStudio};
  if (!dst || !src) return 0;
  WithKeyed(c, [&](int idx, const YuvKeyCoeffs* k) {
    kKernels[idx](B(src), static_cast<uint8_t*>(dst), w, h, stride, pitch, k, c->dwKeyColor, c->dwKeyTolerance,
                  c->nAlpha, nullptr);
  });
  return 0;
}

namespace {

// RGB sources need neither matrix coefficients nor the range, so the choice rests on the key space
// alone. Another key space draws nothing and still returns 0.
int32_t RgbKeyed(SampleConverter* c, decltype(&Rgb32KeyRgb) rgbKey, decltype(&Rgb32KeyRgb) yuvKey, void* dst,
                 const void* src, int32_t w, int32_t h, int32_t pitch, int32_t stride) {
  if (!dst || !src) return 0;
  auto fn = c->dwKeySpace == VMR_KEY_RGB ? rgbKey : c->dwKeySpace == VMR_KEY_YUV ? yuvKey : nullptr;
  if (fn) fn(B(src), static_cast<uint8_t*>(dst), w, h, stride, pitch, c->dwKeyColor, c->dwKeyTolerance, c->nAlpha, nullptr);
  return 0;
}

}  // namespace

int32_t ConvertRgb32Keyed(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                          int32_t stride) {
  return RgbKeyed(c, Rgb32KeyRgb, Rgb32KeyYuv, dst, src, w, h, pitch, stride);
}

// Goes straight to the keying kernels and doesn't touch pConverter.
int32_t ConvertRgb24Keyed(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                          int32_t stride) {
  return RgbKeyed(c, Rgb24ToBgraKeyRgb, Rgb24ToBgraKeyYuv, dst, src, w, h, pitch, stride);
}

// A null `src` gives a null chroma pointer as well, and KeyedPlanes then returns without drawing.
int32_t ConvertNv12Keyed(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                         int32_t stride) {
  return KeyedPlanes<PlanesKernel, uint8_t>(c, kNv12Keyed, dst, src, ChromaOf(src, stride, h), w, h, pitch, stride);
}
int32_t ConvertNv12KeyedPlanes(SampleConverter* c, void* dst, const void* y, const void* uv, int32_t w, int32_t h,
                               int32_t pitch, int32_t stride) {
  return KeyedPlanes<PlanesKernel, uint8_t>(c, kNv12Keyed, dst, y, uv, w, h, pitch, stride);
}
// `stride` stays in bytes although the samples are 16-bit; ChromaOf counts on that.
int32_t ConvertP010Keyed(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                         int32_t stride) {
  return KeyedPlanes<Planes16Kernel, uint16_t>(c, kP010Keyed, dst, src, ChromaOf(src, stride, h), w, h, pitch,
                                               stride);
}
int32_t ConvertP010KeyedPlanes(SampleConverter* c, void* dst, const void* y, const void* uv, int32_t w, int32_t h,
                               int32_t pitch, int32_t stride) {
  return KeyedPlanes<Planes16Kernel, uint16_t>(c, kP010Keyed, dst, y, uv, w, h, pitch, stride);
}
int32_t ConvertP210Keyed(SampleConverter* c, void* dst, const void* src, int32_t w, int32_t h, int32_t pitch,
                         int32_t stride) {
  return KeyedPlanes<Planes16Kernel, uint16_t>(c, kP210Keyed, dst, src, ChromaOf(src, stride, h), w, h, pitch,
                                               stride);
}
// The planes may lie anywhere in memory, but both must use the same stride.
int32_t ConvertP210KeyedPlanes(SampleConverter* c, void* dst, const void* y, const void* uv, int32_t w, int32_t h,
                               int32_t pitch, int32_t stride) {
  return KeyedPlanes<Planes16Kernel, uint16_t>(c, kP210Keyed, dst, y, uv, w, h, pitch, stride);
}

}  // namespace vlqvmr
