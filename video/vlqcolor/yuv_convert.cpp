// Converters that repack YUV samples without a change of colour space.
#include <algorithm>
#include <cstring>

#include "convert_kinds.h"
#include "v210.h"

namespace vlqcolor {

namespace {

// Y410 and v210 words are taken apart or put together a sample at a time:
// about twice the work of a byte repack.
constexpr int32_t kPackedTenBitCost = 2 * kRepackCost;

// ---------------------------------------------------------------------------
// Row copy at two strides.

class CStrideSizeConvert : public CPackedConvert {
 public:
  using CPackedConvert::CPackedConvert;
  int32_t SetConvertParam(int32_t id, int32_t value) override {
    switch (id) {
      case VLQ_CONVERT_PARAM_INPUT_STRIDE: m_nInStride = value; return 0;
      case VLQ_CONVERT_PARAM_OUTPUT_STRIDE: m_nOutStride = value; return 0;
      case VLQ_CONVERT_PARAM_ROW_BYTES: m_nRowBytes = value; return 0;
      default: return 1;
    }
  }
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    if (m_nRowBytes <= 0) return;
    for (int32_t r = first; r < end; ++r)
      std::memcpy(Row(dst, m_nOutStride, r), Row(src, m_nInStride, r), size_t(m_nRowBytes));
  }

 private:
  int32_t m_nRowBytes = m_nWidth;
};

// ---------------------------------------------------------------------------
// YUY2 sources.

// I420 at the output stride: U at stride * h, V at stride * h * 5 / 4,
// chroma pitch stride / 2; chroma of each row pair from its upper row.
class CYUY2FormatConvert : public CPlanarOutConvert {
 public:
  using CPlanarOutConvert::CPlanarOutConvert;
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitI420(buf, m_nOutStride, m_nHeight, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v) override {
    const ptrdiff_t cp = m_nOutStride / 2;
    for (int32_t r = first; r < end; r += 2) {
      const uint8_t* s0 = Row(src, m_nInStride, r);
      m_rows.YUY2ToY(s0, Row(y, m_nOutStride, r), m_nWidth);
      if (r + 1 >= end) break;
      m_rows.YUY2ToY(Row(src, m_nInStride, r + 1), Row(y, m_nOutStride, r + 1), m_nWidth);
      m_rows.YUY2ToUV(s0, Row(u, cp, r / 2), Row(v, cp, r / 2), m_nWidth);
    }
  }
};

// Y plane and a full-height U, V plane at one pitch (the output stride,
// changed by VLQ_CONVERT_PARAM_OUTPUT_STRIDE).
class CYUY2toNV12422Convert : public CPlanarOutConvert {
 public:
  using CPlanarOutConvert::CPlanarOutConvert;
  int32_t SetConvertParam(int32_t id, int32_t value) override {
    if (id != VLQ_CONVERT_PARAM_OUTPUT_STRIDE) return 1;
    m_nOutStride = value;
    return 0;
  }
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, ptrdiff_t(m_nOutStride) * m_nHeight, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* uv, uint8_t*) override {
    // Pairs of pixels: tight rows of an even width join up into one row.
    const int64_t pixels = int64_t(m_nWidth) * (end - first);
    if (m_nWidth % 2 == 0 && m_nOutStride == m_nWidth && pixels <= INT32_MAX) {
      if (pixels > 0)
        m_rows.YUY2ToNV12422(Row(src, 2 * m_nWidth, first), Row(y, m_nOutStride, first), Row(uv, m_nOutStride, first),
                             int32_t(pixels));
      return;
    }
    for (int32_t r = first; r < end; ++r)
      m_rows.YUY2ToNV12422(Row(src, 2 * m_nWidth, r), Row(y, m_nOutStride, r), Row(uv, m_nOutStride, r), m_nWidth);
  }
};

// Half size: output row k from input row 2k, the first pixel pair of every
// four pixels.
class CYUY2Downscaler : public CPackedConvert {
 public:
  using CPackedConvert::CPackedConvert;
  int32_t CostPerPixel() const override { return kRepackCost / 2; }
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    for (int32_t r = first + (first & 1); r < end; r += 2) {
      const uint8_t* s = Row(src, 2 * m_nWidth, r);
      uint8_t* d = Row(dst, m_nOutStride, r / 2);
      m_rows.KeepEven32(s, d, m_nWidth / 4);
    }
  }
};

// Two I420 fields, top field first, in one tight buffer at plane 0.
class CYUY2toI420TffConverter : public CPlanarOutConvert {
 public:
  CYUY2toI420TffConverter(const CColorSpaceCfg& cfg, const RowSet& rows) : CPlanarOutConvert(cfg, rows, true, 4) {}
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    *p0 = buf;
    *p1 = *p2 = nullptr;
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* out, uint8_t*, uint8_t*) override {
    const ptrdiff_t w = m_nWidth, h = m_nHeight, cp = w / 2;
    uint8_t* const topY = out;
    uint8_t* const topU = out + w * h / 2;
    uint8_t* const topV = out + w * h * 5 / 8;
    const ptrdiff_t bottom = w * h * 3 / 4;
    for (int32_t r = first; r + 1 < end; r += 4) {
      const uint8_t* s0 = Row(src, m_nInStride, r);
      const uint8_t* s1 = Row(src, m_nInStride, r + 1);
      m_rows.YUY2ToY(s0, Row(topY, w, r / 2), m_nWidth);
      m_rows.YUY2ToY(s1, Row(topY + bottom, w, r / 2), m_nWidth);
      // A frame whose height is not a multiple of 4 ends with two rows and
      // no chroma row of their own.
      if (r + 3 >= end) break;
      const uint8_t* s2 = Row(src, m_nInStride, r + 2);
      m_rows.YUY2ToY(s2, Row(topY, w, r / 2 + 1), m_nWidth);
      m_rows.YUY2ToY(Row(src, m_nInStride, r + 3), Row(topY + bottom, w, r / 2 + 1), m_nWidth);
      m_rows.YUY2ToUV(s1, Row(topU, cp, r / 4), Row(topV, cp, r / 4), m_nWidth);
      m_rows.YUY2ToUV(s2, Row(topU + bottom, cp, r / 4), Row(topV + bottom, cp, r / 4), m_nWidth);
    }
  }
};

// ---------------------------------------------------------------------------
// IYUV and YV12 to I420: whole-plane copies on the caller's thread.

class CPlaneCopyConvert : public CPlanarOutConvert {
 public:
  CPlaneCopyConvert(const CColorSpaceCfg& cfg, const RowSet& rows, bool swapUV)
      : CPlanarOutConvert(cfg, rows, false, 2), m_bSwap(swapUV) {}
  int32_t ConvertPlanes(void* pBuffer, void* pPlane0, void* pPlane1, void* pPlane2) override {
    const size_t wh = size_t(m_nWidth) * size_t(m_nHeight);
    const auto* src = static_cast<const uint8_t*>(pBuffer);
    std::memcpy(pPlane0, src, wh);
    std::memcpy(m_bSwap ? pPlane2 : pPlane1, src + wh, wh / 4);
    std::memcpy(m_bSwap ? pPlane1 : pPlane2, src + wh * 5 / 4, wh / 4);
    return 0;
  }
  int32_t Convert(void* pSrc, void* pDst) override {
    uint8_t *y, *u, *v;
    SplitI420(static_cast<uint8_t*>(pDst), m_nWidth, m_nHeight, &y, &u, &v);
    return ConvertPlanes(pSrc, y, u, v);
  }

 private:
  bool m_bSwap;
};

// ---------------------------------------------------------------------------
// Y410 sources: U bits 0-9, Y 10-19, V 20-29 of each word; tight rows.

inline uint32_t Y410Y(uint32_t w) { return (w >> 10) & 0x3FF; }
inline uint32_t Y410U(uint32_t w) { return w & 0x3FF; }
inline uint32_t Y410V(uint32_t w) { return (w >> 20) & 0x3FF; }

class CY410toYuy2FormatConvert : public CPackedConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  using CPackedConvert::CPackedConvert;
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    for (int32_t r = first; r < end; ++r) {
      const uint32_t* s = Row32(src, 4 * m_nWidth, r);
      uint8_t* d = Row(dst, 2 * m_nWidth, r);
      for (int32_t x = 0; x + 1 < m_nWidth; x += 2, d += 4) {
        const uint32_t w0 = Ld(s + x), w1 = Ld(s + x + 1);
        d[0] = uint8_t(Y410Y(w0) >> 2);
        d[1] = uint8_t(Y410U(w0) >> 2);
        d[2] = uint8_t(Y410Y(w1) >> 2);
        d[3] = uint8_t(Y410V(w0) >> 2);
      }
    }
  }
};

// Luma of one row and, when `u` is set, the chroma of every `step`-th pixel.
inline void Y410ToPlanarRow(const uint32_t* s, int32_t width, int32_t step, uint16_t* y, uint16_t* u, uint16_t* v) {
  for (int32_t x = 0; x < width; ++x) St(y + x, uint16_t(Y410Y(Ld(s + x))));
  if (!u) return;
  for (int32_t x = 0, j = 0; x + step - 1 < width; x += step, ++j) {
    const uint32_t w = Ld(s + x);
    St(u + j, uint16_t(Y410U(w)));
    St(v + j, uint16_t(Y410V(w)));
  }
}

// Y410 to I010 (chroma of the top-left pixel of each 2x2 block), I210
// (first pixel of each pair) or I410 (every pixel); all tight.
class CY410toPlanarConvert : public CPlanarOutConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  // chromaStep: 1 for 4:4:4, 2 for 4:2:x; rowStep 2 for 4:2:0.
  CY410toPlanarConvert(const CColorSpaceCfg& cfg, const RowSet& rows, int32_t chromaStep, int32_t rowStep)
      : CPlanarOutConvert(cfg, rows, true, 2), m_nChromaStep(chromaStep), m_nRowStep(rowStep) {}
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    const ptrdiff_t plane = 2 * ptrdiff_t(m_nWidth) * m_nHeight;
    const ptrdiff_t chroma = plane / (m_nChromaStep * m_nRowStep);
    SplitThreePlanes(buf, plane, plane + chroma, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v) override {
    const ptrdiff_t cp = 2 * m_nWidth / m_nChromaStep;
    for (int32_t r = first; r < end; ++r) {
      const bool chroma = r % m_nRowStep == 0 && r + m_nRowStep - 1 < end;
      const int32_t cr = r / m_nRowStep;
      Y410ToPlanarRow(Row32(src, 4 * m_nWidth, r), m_nWidth, m_nChromaStep, Row16(y, 2 * m_nWidth, r),
                      chroma ? Row16(u, cp, cr) : nullptr, chroma ? Row16(v, cp, cr) : nullptr);
    }
  }

 private:
  int32_t m_nChromaStep;
  int32_t m_nRowStep;
};

// Two I010 fields, top first: for rows r..r+3, luma r, r+2 to the top field
// and r+1, r+3 to the bottom; chroma of row r+1 (top) and r+2 (bottom).
class CY410toI010TffConvert : public CPlanarOutConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  CY410toI010TffConvert(const CColorSpaceCfg& cfg, const RowSet& rows) : CPlanarOutConvert(cfg, rows, true, 4) {}
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    *p0 = buf;
    *p1 = *p2 = nullptr;
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* out, uint8_t*, uint8_t*) override {
    const ptrdiff_t w = m_nWidth, h = m_nHeight, yp = 2 * w, cp = w;
    uint8_t* const topY = out;
    uint8_t* const topU = out + w * h;
    uint8_t* const topV = out + w * h * 5 / 4;
    const ptrdiff_t bottom = w * h * 3 / 2;
    auto row = [&](int32_t r) { return Row32(src, 4 * w, r); };
    for (int32_t r = first; r + 1 < end; r += 4) {
      Y410ToPlanarRow(row(r), m_nWidth, 2, Row16(topY, yp, r / 2), nullptr, nullptr);
      Y410ToPlanarRow(row(r + 1), m_nWidth, 2, Row16(topY + bottom, yp, r / 2), nullptr, nullptr);
      if (r + 3 >= end) break;
      Y410ToPlanarRow(row(r + 2), m_nWidth, 2, Row16(topY, yp, r / 2 + 1), nullptr, nullptr);
      Y410ToPlanarRow(row(r + 3), m_nWidth, 2, Row16(topY + bottom, yp, r / 2 + 1), nullptr, nullptr);
      ChromaOnly(row(r + 1), Row16(topU, cp, r / 4), Row16(topV, cp, r / 4));
      ChromaOnly(row(r + 2), Row16(topU + bottom, cp, r / 4), Row16(topV + bottom, cp, r / 4));
    }
  }

 private:
  void ChromaOnly(const uint32_t* s, uint16_t* u, uint16_t* v) const {
    for (int32_t x = 0, j = 0; x + 1 < m_nWidth; x += 2, ++j) {
      const uint32_t w = Ld(s + x);
      St(u + j, uint16_t(Y410U(w)));
      St(v + j, uint16_t(Y410V(w)));
    }
  }
};

// Two I210 fields: row r to top field row r/2, r+1 to the bottom field,
// each with its own chroma; bottom field at 2 * w * h.
class CY410toI210TffConvert : public CPlanarOutConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  using CPlanarOutConvert::CPlanarOutConvert;
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    *p0 = buf;
    *p1 = *p2 = nullptr;
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* out, uint8_t*, uint8_t*) override {
    const ptrdiff_t w = m_nWidth, h = m_nHeight;
    const ptrdiff_t bottom = 2 * w * h;
    // Only whole row pairs: a last odd row has no field row of its own.
    for (int32_t r = first; r < std::min(end, m_nHeight & ~1); ++r) {
      uint8_t* f = out + (r & 1) * bottom;
      const int32_t fr = r / 2;
      Y410ToPlanarRow(Row32(src, 4 * w, r), m_nWidth, 2, Row16(f, 2 * w, fr), Row16(f + w * h, w, fr),
                      Row16(f + w * h * 3 / 2, w, fr));
    }
  }
};

// ---------------------------------------------------------------------------
// v210 sources, rows at the v210 stride.

// I210 (every row's chroma) or I010 (chroma of the upper row of each pair).
class Cv210toPlanarConvert : public CPlanarOutConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  Cv210toPlanarConvert(const CColorSpaceCfg& cfg, const RowSet& rows, int32_t rowStep)
      : CPlanarOutConvert(cfg, rows, true, 2), m_nRowStep(rowStep) {}
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    const ptrdiff_t plane = 2 * ptrdiff_t(m_nWidth) * m_nHeight;
    SplitThreePlanes(buf, plane, plane + plane / (2 * m_nRowStep), p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v) override {
    const int32_t stride = V210RowBytes(m_nWidth);
    for (int32_t r = first; r < end; ++r) {
      const bool chroma = r % m_nRowStep == 0 && r + m_nRowStep - 1 < end;
      const int32_t cr = r / m_nRowStep;
      m_rows.V210ToPlanar16(Row(src, stride, r), m_nWidth, Row16(y, 2 * m_nWidth, r),
                            chroma ? Row16(u, m_nWidth, cr) : nullptr, chroma ? Row16(v, m_nWidth, cr) : nullptr);
    }
  }

 private:
  int32_t m_nRowStep;
};

class Cv210toYuy2FormatConvert : public CPackedConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  using CPackedConvert::CPackedConvert;
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    const int32_t stride = V210RowBytes(m_nWidth);
    for (int32_t r = first; r < end; ++r) m_rows.V210ToYUY2(Row(src, stride, r), Row(dst, 2 * m_nWidth, r), m_nWidth);
  }
};

// ---------------------------------------------------------------------------
// 10-bit planar to high-aligned two-plane and v210.

// I010 / I210 (planes at the input stride) to P010 / P210 at the output
// stride; rowStep 2 for 4:2:0.
class CItoPConvert : public CPlanarOutConvert {
 public:
  CItoPConvert(const CColorSpaceCfg& cfg, const RowSet& rows, int32_t rowStep)
      : CPlanarOutConvert(cfg, rows, true, 2), m_nRowStep(rowStep) {}
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, ptrdiff_t(m_nOutStride) * m_nHeight, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* uv, uint8_t*) override {
    const ptrdiff_t is = m_nInStride, h = m_nHeight;
    uint8_t* const su = src + is * h;
    uint8_t* const sv = su + is * h / (2 * m_nRowStep);
    const int32_t cw = m_nWidth / 2;
    RunRows(src, is, 2, y, m_nOutStride, 2, m_nWidth, first, end, [&](const uint8_t* in, uint8_t* out, int n) {
      m_rows.ShiftLeft6(reinterpret_cast<const uint16_t*>(in), reinterpret_cast<uint16_t*>(out), n);
    });
    const auto [c0, c1] = ChromaRows(first, end, m_nRowStep);
    RunChromaRows(c0, c1, cw, is / 2 == 2 * cw && m_nOutStride == 4 * cw, [&](int32_t cr, int n) {
      m_rows.MergeUVShift6(Row16(su, is / 2, cr), Row16(sv, is / 2, cr), Row16(uv, m_nOutStride, cr), n);
    });
  }

 private:
  int32_t m_nRowStep;
};

// I210 planes (luma at the input stride, chroma at half of it) to v210 rows
// at the output stride.
class CI210tov210FormatConvert : public CPlanarInConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  using CPlanarInConvert::CPlanarInConvert;
  void SplitInputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    const ptrdiff_t plane = ptrdiff_t(m_nInStride) * m_nHeight;
    SplitThreePlanes(buf, plane, plane + plane / 2, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* dst, uint8_t* y, uint8_t* u, uint8_t* v) override {
    const ptrdiff_t is = m_nInStride;
    for (int32_t r = first; r < end; ++r)
      PackV210Row(Row16(y, is, r), Row16(u, is / 2, r), Row16(v, is / 2, r), m_nWidth, Row(dst, m_nOutStride, r));
  }
};

// I410 planes at the input stride to Y410 words at the output stride.
class CI410toY410FormatConvert : public CPlanarInConvert {
 public:
  int32_t CostPerPixel() const override { return kPackedTenBitCost; }
  using CPlanarInConvert::CPlanarInConvert;
  void SplitInputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    const ptrdiff_t plane = ptrdiff_t(m_nInStride) * m_nHeight;
    SplitThreePlanes(buf, plane, 2 * plane, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* dst, uint8_t* y, uint8_t* u, uint8_t* v) override {
    const ptrdiff_t is = m_nInStride;
    for (int32_t r = first; r < end; ++r) {
      const uint16_t *sy = Row16(y, is, r), *su = Row16(u, is, r), *sv = Row16(v, is, r);
      uint32_t* d = Row32(dst, m_nOutStride, r);
      for (int32_t x = 0; x < m_nWidth; ++x)
        St(d + x, uint32_t(Ld(su + x) & 0x3FF) | uint32_t(Ld(sy + x) & 0x3FF) << 10 | uint32_t(Ld(sv + x) & 0x3FF) << 20);
    }
  }
};

// ---------------------------------------------------------------------------
// P010 / P210 sources (tight, U, V plane at 2 * w * h).

// P010 / P210 to I010 / I210; at half size the output is a tight frame of
// w/2 x h/2 taking the first two luma samples of every four and every
// second chroma position.
class CPtoIConvert : public CPlanarOutConvert {
 public:
  CPtoIConvert(const CColorSpaceCfg& cfg, const RowSet& rows, int32_t rowStep, int32_t scale)
      : CPlanarOutConvert(cfg, rows, true, scale == 2 && rowStep == 2 ? 4 : 2), m_nRowStep(rowStep), m_nScale(scale) {}
  int32_t CostPerPixel() const override { return m_nScale == 1 ? kRepackCost : kRepackCost / 2; }
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    const ptrdiff_t a = ptrdiff_t(m_nWidth / m_nScale) * (m_nHeight / m_nScale);
    SplitThreePlanes(buf, 2 * a, 2 * a + a / m_nRowStep, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v) override {
    const ptrdiff_t ip = 2 * m_nWidth;
    uint8_t* const suv = src + ip * m_nHeight;
    if (m_nScale == 1) {
      RunRows(src, ip, 2, y, ip, 2, m_nWidth, first, end, [&](const uint8_t* in, uint8_t* out, int n) {
        m_rows.ShiftRight6(reinterpret_cast<const uint16_t*>(in), reinterpret_cast<uint16_t*>(out), n);
      });
      const auto [c0, c1] = ChromaRows(first, end, m_nRowStep);
      RunChromaRows(c0, c1, m_nWidth / 2, m_nWidth % 2 == 0, [&](int32_t cr, int n) {
        m_rows.SplitUVShift6(Row16(suv, ip, cr), Row16(u, m_nWidth, cr), Row16(v, m_nWidth, cr), n);
      });
      return;
    }
    const int32_t ow = m_nWidth / 2, oh = m_nHeight / 2;
    const ptrdiff_t op = 2 * ow, ocp = ow;  // bytes: luma ow samples, chroma ow / 2 samples
    auto luma = [&](int32_t in, int32_t out) {
      if (in < end && out < oh) m_rows.HalfShiftRight6(Row16(src, ip, in), Row16(y, op, out), ow);
    };
    auto chroma = [&](int32_t in, int32_t out) {
      if (out < (m_nRowStep == 2 ? oh / 2 : oh))
        m_rows.HalfSplitUVShift6(Row16(suv, ip, in), Row16(u, ocp, out), Row16(v, ocp, out), ow / 2);
    };
    if (m_nRowStep == 1) {
      for (int32_t r = first + (first & 1); r < end; r += 2) {
        luma(r, r / 2);
        chroma(r, r / 2);
      }
      return;
    }
    // 4:2:0: every four input rows give output luma rows 2j, 2j+1 (input
    // rows 4j, 4j+1) and chroma row j (input chroma row 2j).
    for (int32_t r = first; r < end; r += 4) {
      const int32_t j = r / 4;
      luma(r, 2 * j);
      luma(r + 1, 2 * j + 1);
      if (r + 3 < end) chroma(2 * j, j);
    }
  }

 private:
  int32_t m_nRowStep;
  int32_t m_nScale;
};

// P010 to NV12 at the output stride: the high byte of every sample.
class CP010toNv12Convert : public CPlanarOutConvert {
 public:
  using CPlanarOutConvert::CPlanarOutConvert;
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, ptrdiff_t(m_nOutStride) * m_nHeight, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* uv, uint8_t*) override {
    const ptrdiff_t ip = 2 * m_nWidth;
    uint8_t* const suv = src + ip * m_nHeight;
    const int32_t cn = m_nWidth / 2 * 2;
    RunRows(src, ip, 2, y, m_nOutStride, 1, m_nWidth, first, end, [&](const uint8_t* in, uint8_t* out, int n) {
      m_rows.HighBytes(reinterpret_cast<const uint16_t*>(in), out, n);
    });
    const auto [c0, c1] = ChromaRows(first, end, 2);
    RunChromaRows(c0, c1, cn, ip == 2 * cn && m_nOutStride == cn,
                  [&](int32_t cr, int n) { m_rows.HighBytes(Row16(suv, ip, cr), Row(uv, m_nOutStride, cr), n); });
  }
};

// Half size, same type (P010, P210, NV12): luma keeps the first two samples
// of every four, chroma the first U, V pair of every two; output at the
// output stride with its U, V plane at output stride * h / 2. For 4:2:0,
// each four input rows give luma rows 2j, 2j+1 (input 4j, 4j+2) and
// chroma row j (input chroma row 2j).
template <typename T>
class CHalfSizeTwoPlane : public CPlanarOutConvert {
 public:
  // inPitch: input luma pitch in bytes; inUVOffset: its U, V plane.
  CHalfSizeTwoPlane(const CColorSpaceCfg& cfg, const RowSet& rows, bool is420, ptrdiff_t inPitch,
                    ptrdiff_t inUVOffset)
      : CPlanarOutConvert(cfg, rows, true, is420 ? 4 : 2), m_b420(is420), m_nInPitch(inPitch), m_nInUV(inUVOffset) {}
  int32_t CostPerPixel() const override { return kRepackCost / 2; }
  void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, ptrdiff_t(m_nOutStride) * (m_nHeight / 2), p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* src, uint8_t* y, uint8_t* uv, uint8_t*) override {
    uint8_t* const suv = src + m_nInUV;
    const int32_t ow = m_nWidth / 2, oh = m_nHeight / 2;
    // Luma keeps sample pairs, chroma U, V pairs: both units of two samples.
    auto keep = sizeof(T) == 1 ? m_rows.KeepEven16 : m_rows.KeepEven32;
    auto luma = [&](int32_t in, int32_t out) {
      if (in >= end || out >= oh) return;
      const uint8_t* s = Row(src, m_nInPitch, in);
      uint8_t* d = Row(y, m_nOutStride, out);
      keep(s, d, ow / 2);
      // An odd output width ends with the first sample of a pair.
      if (ow & 1) std::memcpy(d + (ow - 1) * sizeof(T), s + (ow / 2) * 4 * sizeof(T), sizeof(T));
    };
    auto chroma = [&](int32_t in, int32_t out) { keep(Row(suv, m_nInPitch, in), Row(uv, m_nOutStride, out), ow / 2); };
    if (!m_b420) {
      for (int32_t r = first + (first & 1); r < end; r += 2) {
        luma(r, r / 2);
        if (r / 2 < oh) chroma(r, r / 2);
      }
      return;
    }
    for (int32_t r = first; r < end; r += 4) {
      const int32_t j = r / 4;
      luma(r, 2 * j);
      luma(r + 2, 2 * j + 1);
      if (r + 3 < end && j < oh / 2) chroma(2 * j, j);
    }
  }

 private:
  bool m_b420;
  ptrdiff_t m_nInPitch;
  ptrdiff_t m_nInUV;
};

// P210 planes (tight) to YUY2 at the output stride: high bytes.
class CP210toYuy2FormatConvert : public CPlanarInConvert {
 public:
  using CPlanarInConvert::CPlanarInConvert;
  void SplitInputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, 2 * ptrdiff_t(m_nWidth) * m_nHeight, p0, p1, p2);
  }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* dst, uint8_t* y, uint8_t* uv, uint8_t*) override {
    const ptrdiff_t ip = 2 * m_nWidth;
    for (int32_t r = first; r < end; ++r) {
      const uint16_t *sy = Row16(y, ip, r), *sc = Row16(uv, ip, r);
      uint8_t* d = Row(dst, m_nOutStride, r);
      for (int32_t x = 0; x + 1 < m_nWidth; x += 2, d += 4) {
        d[0] = uint8_t(Ld(sy + x) >> 8);
        d[1] = uint8_t(Ld(sc + x) >> 8);
        d[2] = uint8_t(Ld(sy + x + 1) >> 8);
        d[3] = uint8_t(Ld(sc + x + 1) >> 8);
      }
    }
  }
};

// ---------------------------------------------------------------------------
// NV12 to YUY2: both rows of a pair take their shared U, V row.

class CNv12toYuy2Convert : public CPlanarInConvert {
 public:
  using CPlanarInConvert::CPlanarInConvert;
  int32_t SetConvertParam(int32_t id, int32_t value) override {
    if (id == VLQ_CONVERT_PARAM_INPUT_STRIDE) m_nInStride = value;
    else if (id == VLQ_CONVERT_PARAM_OUTPUT_STRIDE) m_nOutStride = value;
    else return 1;
    return 0;
  }
  void SplitInputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, ptrdiff_t(m_nInStride) * m_nHeight, p0, p1, p2);
  }
  // The last row of an odd height takes the chroma row above; a frame of
  // one row has no chroma and is not converted.
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* dst, uint8_t* y, uint8_t* uv, uint8_t*) override {
    const int32_t chromaRows = m_nHeight / 2;
    if (chromaRows <= 0) return;
    for (int32_t r = first; r < end; ++r)
      m_rows.NV12ToYUY2(Row(y, m_nInStride, r), Row(uv, m_nInStride, std::min(r / 2, chromaRows - 1)),
                        Row(dst, m_nOutStride, r), m_nWidth);
  }
};

}  // namespace

CMediaFormatConvert* NewYuvConverter(int32_t in, int32_t out, const CColorSpaceCfg& cfg, const RowSet& rows,
                                     bool* matched) {
  const int32_t s = cfg.nScale;
  switch (in) {
    case 0:
      return Make<CStrideSizeConvert>(matched, cfg, rows);
    case VLQ_COLOR_YUY2:
      if (out == VLQ_COLOR_I420) return Make<CYUY2FormatConvert>(matched, cfg, rows);
      if (out == VLQ_COLOR_NV12_422) return Make<CYUY2toNV12422Convert>(matched, cfg, rows);
      if (out == VLQ_COLOR_YUY2 && s == 2) return Make<CYUY2Downscaler>(matched, cfg, rows);
      if (out == VLQ_COLOR_I420_TFF) return Make<CYUY2toI420TffConverter>(matched, cfg, rows);
      break;
    case VLQ_COLOR_IYUV:
      if (out == VLQ_COLOR_I420) return Make<CPlaneCopyConvert>(matched, cfg, rows, false);
      break;
    case VLQ_COLOR_YV12:
      if (out == VLQ_COLOR_I420) return Make<CPlaneCopyConvert>(matched, cfg, rows, true);
      break;
    case VLQ_COLOR_Y410:
      if (out == VLQ_COLOR_YUY2) return Make<CY410toYuy2FormatConvert>(matched, cfg, rows);
      if (out == VLQ_COLOR_I010) return Make<CY410toPlanarConvert>(matched, cfg, rows, 2, 2);
      if (out == VLQ_COLOR_I210) return Make<CY410toPlanarConvert>(matched, cfg, rows, 2, 1);
      if (out == VLQ_COLOR_I410) return Make<CY410toPlanarConvert>(matched, cfg, rows, 1, 1);
      if (out == VLQ_COLOR_I010_TFF) return Make<CY410toI010TffConvert>(matched, cfg, rows);
      if (out == VLQ_COLOR_I210_TFF) return Make<CY410toI210TffConvert>(matched, cfg, rows);
      break;
    case VLQ_COLOR_V210:
      if (out == VLQ_COLOR_I210) return Make<Cv210toPlanarConvert>(matched, cfg, rows, 1);
      if (out == VLQ_COLOR_I010) return Make<Cv210toPlanarConvert>(matched, cfg, rows, 2);
      if (out == VLQ_COLOR_YUY2) return Make<Cv210toYuy2FormatConvert>(matched, cfg, rows);
      break;
    case VLQ_COLOR_I010:
      if (out == VLQ_COLOR_P010) return Make<CItoPConvert>(matched, cfg, rows, 2);
      break;
    case VLQ_COLOR_I210:
      if (out == VLQ_COLOR_V210) return Make<CI210tov210FormatConvert>(matched, cfg, rows);
      if (out == VLQ_COLOR_P210) return Make<CItoPConvert>(matched, cfg, rows, 1);
      break;
    case VLQ_COLOR_I410:
      if (out == VLQ_COLOR_Y410) return Make<CI410toY410FormatConvert>(matched, cfg, rows);
      break;
    case VLQ_COLOR_P010:
      if (out == VLQ_COLOR_I010 && (s == 1 || s == 2)) return Make<CPtoIConvert>(matched, cfg, rows, 2, s);
      if (out == VLQ_COLOR_NV12) return Make<CP010toNv12Convert>(matched, cfg, rows);
      if (out == VLQ_COLOR_P010 && s == 2)
        return Make<CHalfSizeTwoPlane<uint16_t>>(matched, cfg, rows, true, 2 * cfg.nWidth, 2 * ptrdiff_t(cfg.nWidth) * cfg.nHeight);
      break;
    case VLQ_COLOR_P210:
      if (out == VLQ_COLOR_I210 && (s == 1 || s == 2)) return Make<CPtoIConvert>(matched, cfg, rows, 1, s);
      if (out == VLQ_COLOR_YUY2) return Make<CP210toYuy2FormatConvert>(matched, cfg, rows);
      if (out == VLQ_COLOR_P210 && s == 2)
        return Make<CHalfSizeTwoPlane<uint16_t>>(matched, cfg, rows, false, 2 * cfg.nWidth, 2 * ptrdiff_t(cfg.nWidth) * cfg.nHeight);
      break;
    case VLQ_COLOR_NV12:
      if (out == VLQ_COLOR_YUY2) return Make<CNv12toYuy2Convert>(matched, cfg, rows);
      if (out == VLQ_COLOR_NV12 && s == 2)
        return Make<CHalfSizeTwoPlane<uint8_t>>(matched, cfg, rows, true, cfg.nInputStride, ptrdiff_t(cfg.nInputStride) * cfg.nHeight);
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace vlqcolor
