// Every renderer kernel behind one calling shape, with the plane layout of
// its input and output, for the sweeps, the libyuv checks and the model
// runner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vlqvmr_kernels.h"

namespace vmrtest {

// Lets one loop drive conversions whose real signatures differ. Kernels builds a table once,
// wrapping each conversion in a lambda that picks the planes, strides and parameters it needs from
// Io and Params. A caller takes a Kernel from the table or from Find, sizes its buffers by passing
// the kernel's in and out formats to Planes, fills an Io and calls run. The row count given to run
// may be negative for a bottom-up source, but Planes needs the positive height.
enum class Fmt { kYuy2In, kYuy2Out, kNv12, kP010, kP210, kRgb32, kRgb24, kBgra };

// Tight sizes: rowBytes carries no padding, so it can serve directly as the stride.
struct PlaneShape {
  int rowBytes, rows;
};
// Planes of a format at width w and h rows (h > 0).
inline std::vector<PlaneShape> Planes(Fmt f, int w, int h) {
  // Rounded up so an odd last column or row still has chroma: 5x3 gives cw 3 and ch 2.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (f) {
    // Input rows hold whole pixel pairs, so width 5 takes 12 bytes. Output rows end with the last
    // pixel, 10 bytes for the same width, and a kernel must not write the missing half pair.
    case Fmt::kYuy2In: return {{4 * cw, h}};
    case Fmt::kYuy2Out: return {{2 * w, h}};
    case Fmt::kNv12: return {{w, h}, {2 * cw, ch}};
    // Samples take two bytes, so width 5 gives 10 luma bytes and 12 chroma bytes a row. P210
    // differs only in keeping a chroma row for every luma row.
    case Fmt::kP010: return {{2 * w, h}, {4 * cw, ch}};
    case Fmt::kP210: return {{2 * w, h}, {4 * cw, h}};
    case Fmt::kRgb32: return {{4 * w, h}};
    case Fmt::kRgb24: return {{3 * w, h}};
    case Fmt::kBgra: return {{4 * w, h}};
  }
  return {};
}

struct Params {
  // When set, it overrides both matrix and the kernel's studio flag. When null, the lookup happens
  // at each call, so one Params serves full-range and studio kernels alike.
  const vlqvmr::YuvKeyCoeffs* coeffs = nullptr;  // null: the kernel's own for matrix 2
  uint32_t matrix = 2;
  uint32_t key = 0, tolerance = 0;
  // Wider than a byte on purpose: the sweep also passes 0x1C3 and -1.
  int32_t alpha = 0xFF;
  // Reaches P010ToYuy2Dithered alone; the tests supply 32 entries for each row.
  const uint16_t* dither = nullptr;
};

// Strides count bytes, also for 16-bit planes. The pointers are borrowed, and single-plane formats
// use index 0 only. Members have no defaults, so create it with braces to null the unused ones.
struct Io {
  const uint8_t* in[2];
  int inStride[2];
  uint8_t* out[2];
  int outStride[2];
};

using Run = std::function<void(const Io& io, int w, int rows, const Params& p, const vlqvmr::KernelRows* k)>;

struct Kernel {
  std::string name;
  std::string family;  // keyed, repack, readback
  Fmt in, out;
  // Selects the coefficients for keyed YUV kernels; for the others it is only a label, since their
  // lambdas never read it.
  bool studio;
  Run run;
};

inline const std::vector<Kernel>& Kernels() {
  using namespace vlqvmr;
  // Built on the first call and never changed, so references to its elements stay valid while the
  // program runs.
  static const std::vector<Kernel> all = [] {
    std::vector<Kernel> v;
    // With no coeffs, matrix 2 and a studio kernel, this asks for KeyCoeffs(2, true).
    auto coeffs = [](const Params& p, bool studio) { return p.coeffs ? p.coeffs : KeyCoeffs(p.matrix, studio); };
    // Only reinterprets the address, without copying. Frame starts its planes one byte into the
    // block, so the kernels have to cope with unaligned 16-bit data.
    auto u16 = [](const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); };
// The name is made from the function's own identifier, so the two cannot drift apart. S fills the
// studio field and also picks the coefficients, and [=] copies the helper lambda, which would
// otherwise dangle once the builder returns.
#define YUY2K(N, S)                                                                                      \
  v.push_back({#N, "keyed", Fmt::kYuy2In, Fmt::kBgra, S, [=](const Io& io, int w, int r, const Params& p, \
                                                              const KernelRows* k) {                     \
                 N(io.in[0], io.out[0], w, r, io.inStride[0], io.outStride[0], coeffs(p, S), p.key,      \
                   p.tolerance, p.alpha, k);                                                             \
               }})
    YUY2K(Yuy2ToBgraKeyRgb, false);
    YUY2K(Yuy2ToBgraKeyRgbStudio, true);
    YUY2K(Yuy2ToBgraKeyYuv, false);
    YUY2K(Yuy2ToBgraKeyYuvStudio, true);
#undef YUY2K
#define PLANESK(N, F, S, T)                                                                                  \
  v.push_back({#N, "keyed", F, Fmt::kBgra, S, [=](const Io& io, int w, int r, const Params& p,               \
                                                  const KernelRows* k) {                                     \
                 N(T(io.in[0]), T(io.in[1]), io.out[0], w, r, io.inStride[0], io.inStride[1], io.outStride[0], \
                   coeffs(p, S), p.key, p.tolerance, p.alpha, k);                                            \
               }})
// Leaves byte planes as they are, so that PLANESK can apply T to 8-bit and 16-bit sources alike.
#define U8(x) (x)
    PLANESK(Nv12ToBgraKeyRgb, Fmt::kNv12, false, U8);
    PLANESK(Nv12ToBgraKeyRgbStudio, Fmt::kNv12, true, U8);
    PLANESK(Nv12ToBgraKeyYuv, Fmt::kNv12, false, U8);
    PLANESK(Nv12ToBgraKeyYuvStudio, Fmt::kNv12, true, U8);
    PLANESK(P010ToBgraKeyRgb, Fmt::kP010, false, u16);
    PLANESK(P010ToBgraKeyRgbStudio, Fmt::kP010, true, u16);
    PLANESK(P010ToBgraKeyYuv, Fmt::kP010, false, u16);
    PLANESK(P010ToBgraKeyYuvStudio, Fmt::kP010, true, u16);
    PLANESK(P210ToBgraKeyRgb, Fmt::kP210, false, u16);
    PLANESK(P210ToBgraKeyRgbStudio, Fmt::kP210, true, u16);
    PLANESK(P210ToBgraKeyYuv, Fmt::kP210, false, u16);
    PLANESK(P210ToBgraKeyYuvStudio, Fmt::kP210, true, u16);
#undef PLANESK
#undef U8
// RGB sources need no conversion coefficients, so coeffs and matrix have no effect here.
#define RGBK(N, F)                                                                                             \
  v.push_back({#N, "keyed", F, Fmt::kBgra, false, [=](const Io& io, int w, int r, const Params& p,             \
                                                      const KernelRows* k) {                                   \
                 N(io.in[0], io.out[0], w, r, io.inStride[0], io.outStride[0], p.key, p.tolerance, p.alpha, k); \
               }})
    RGBK(Rgb32KeyRgb, Fmt::kRgb32);
    RGBK(Rgb32KeyYuv, Fmt::kRgb32);
    RGBK(Rgb24ToBgraKeyRgb, Fmt::kRgb24);
    RGBK(Rgb24ToBgraKeyYuv, Fmt::kRgb24);
#undef RGBK
    v.push_back({"Nv12ToYuy2", "repack", Fmt::kNv12, Fmt::kYuy2Out, false,
                 [](const Io& io, int w, int r, const Params&, const KernelRows* k) {
                   Nv12ToYuy2(io.in[0], io.in[1], io.out[0], w, r, io.inStride[0], io.inStride[1], io.outStride[0], k);
                 }});
    v.push_back({"P010ToYuy2", "repack", Fmt::kP010, Fmt::kYuy2Out, false,
                 [=](const Io& io, int w, int r, const Params&, const KernelRows* k) {
                   P010ToYuy2(u16(io.in[0]), u16(io.in[1]), io.out[0], w, r, io.inStride[0], io.inStride[1],
                              io.outStride[0], k);
                 }});
    v.push_back({"P010ToYuy2Dithered", "repack", Fmt::kP010, Fmt::kYuy2Out, false,
                 [=](const Io& io, int w, int r, const Params& p, const KernelRows* k) {
                   P010ToYuy2Dithered(u16(io.in[0]), u16(io.in[1]), io.out[0], w, r, io.inStride[0], io.inStride[1],
                                      io.outStride[0], p.dither, k);
                 }});
    v.push_back({"P210ToYuy2", "repack", Fmt::kP210, Fmt::kYuy2Out, false,
                 [=](const Io& io, int w, int r, const Params&, const KernelRows* k) {
                   P210ToYuy2(u16(io.in[0]), u16(io.in[1]), io.out[0], w, r, io.inStride[0], io.inStride[1],
                              io.outStride[0], k);
                 }});
    // The kBgra output format only describes the layout of four bytes a pixel; this kernel's
    // channel order differs.
    v.push_back({"Rgb24ToRgba", "repack", Fmt::kRgb24, Fmt::kBgra, false,
                 [](const Io& io, int w, int r, const Params& p, const KernelRows* k) {
                   Rgb24ToRgba(io.in[0], io.out[0], w, r, io.inStride[0], io.outStride[0], p.alpha, k);
                 }});
// The matrix is fixed by the chosen function, so Params is ignored throughout the readback
// kernels.
#define RBY(N, S)                                                                                  \
  v.push_back({#N, "readback", Fmt::kBgra, Fmt::kYuy2Out, S,                                       \
               [](const Io& io, int w, int r, const Params&, const KernelRows* k) {                \
                 N(io.in[0], io.out[0], w, r, io.inStride[0], io.outStride[0], k);                 \
               }})
    RBY(RgbaToYuy2Bt601, false);
    RBY(RgbaToYuy2Bt601Studio, true);
    RBY(RgbaToYuy2Bt709, false);
    RBY(RgbaToYuy2Bt709Studio, true);
#undef RBY
// The only kernels here that write a second output plane, so io.out[1] and its stride must be set.
#define RBN(N, S)                                                                                             \
  v.push_back({#N, "readback", Fmt::kBgra, Fmt::kNv12, S,                                                     \
               [](const Io& io, int w, int r, const Params&, const KernelRows* k) {                           \
                 N(io.in[0], io.out[0], io.out[1], w, r, io.inStride[0], io.outStride[0], io.outStride[1], k); \
               }})
    RBN(RgbaToNv12Bt601, false);
    RBN(RgbaToNv12Bt601Studio, true);
    RBN(RgbaToNv12Bt709, false);
    RBN(RgbaToNv12Bt709Studio, true);
#undef RBN
    v.push_back({"SwapRedBlue", "readback", Fmt::kBgra, Fmt::kBgra, false,
                 [](const Io& io, int w, int r, const Params&, const KernelRows* k) {
                   SwapRedBlue(io.in[0], io.out[0], w, r, io.inStride[0], io.outStride[0], k);
                 }});
    return v;
  }();
  return all;
}

// Needs the exact name. An unknown one throws, so a misspelt kernel fails the test instead of
// being skipped.
inline const Kernel& Find(const std::string& name) {
  for (const Kernel& k : Kernels())
    if (k.name == name) return k;
  throw std::runtime_error("no kernel " + name);
}

}  // namespace vmrtest
