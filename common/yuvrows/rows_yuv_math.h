// The 16-bit split of YuvPixel over a vector of any width, shared by the
// x86 row files: with 298 = 256 + 42 and each chroma coefficient split as
// 256 m + r,
//   (298c + K d + 128) >> 8 = c + m d + ((42c + r d + 128) >> 8),
// and for both coefficient sets the bracket stays inside 16 bits. `Ops`
// gives the 16-bit lane operations of one width; each file instantiates
// it with its own instruction set, so everything here has internal
// linkage.
#pragma once

#include <cstdint>

#include "velk_yuv_rows.h"

namespace velkyuv {
namespace {

template <class Ops>
class YuvToRgbMath {
 public:
  using V = typename Ops::V;

  explicit YuvToRgbMath(const YuvCoeffs& k)
      : k42_(Ops::Set(42)), rv_(Ops::Set(k.rv - 512)), gu_(Ops::Set(k.gu)), gv_(Ops::Set(k.gv + 256)),
        bu_(Ops::Set(k.bu - 512)) {}

  // Lanes of Y, U, V samples to unsaturated R, G, B lanes.
  void Compute(V y, V u, V v, V* r, V* g, V* b) const {
    const V c = Ops::Sub(y, Ops::Set(16));
    const V d = Ops::Sub(u, Ops::Set(128));
    const V e = Ops::Sub(v, Ops::Set(128));
    const V t = Ops::Add(Ops::Mul(c, k42_), Ops::Set(128));
    const V fr = Ops::Shr8(Ops::Add(t, Ops::Mul(e, rv_)));
    const V fg = Ops::Shr8(Ops::Add(Ops::Add(t, Ops::Mul(d, gu_)), Ops::Mul(e, gv_)));
    const V fb = Ops::Shr8(Ops::Add(t, Ops::Mul(d, bu_)));
    *r = Ops::Add(Ops::Add(c, Ops::Add(e, e)), fr);
    *g = Ops::Add(Ops::Sub(c, e), fg);
    *b = Ops::Add(Ops::Add(c, Ops::Add(d, d)), fb);
  }

 private:
  // Coefficients in registers for a whole row (stores to the row could
  // alias the caller's record, so it is read once).
  V k42_, rv_, gu_, gv_, bu_;
};

}  // namespace
}  // namespace velkyuv
