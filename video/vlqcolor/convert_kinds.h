// The three shapes of concrete converters (packed, planar output, planar
// input) with the strides and rows they share, and row addressing helpers.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <new>
#include <utility>

#include "convert_base.h"
#include "rows.h"

namespace vlqcolor {

inline uint8_t* Row(uint8_t* base, ptrdiff_t pitch, ptrdiff_t r) { return base + pitch * r; }
inline uint16_t* Row16(uint8_t* base, ptrdiff_t pitch, ptrdiff_t r) {
  return reinterpret_cast<uint16_t*>(base + pitch * r);
}
inline uint32_t* Row32(uint8_t* base, ptrdiff_t pitch, ptrdiff_t r) {
  return reinterpret_cast<uint32_t*>(base + pitch * r);
}

// Rows [first, end) as one row when both strides are tight (rows follow
// each other in memory), so a per-pixel row runs without a break; else
// row by row. `row(in, out, pixels)`.
template <class RowFn>
void RunRows(uint8_t* src, ptrdiff_t inPitch, ptrdiff_t inBytesPerPixel, uint8_t* dst, ptrdiff_t outPitch,
             ptrdiff_t outBytesPerPixel, int32_t width, int32_t first, int32_t end, RowFn&& row) {
  const int64_t pixels = int64_t(width) * (end - first);
  if (inPitch == inBytesPerPixel * width && outPitch == outBytesPerPixel * width && pixels <= INT32_MAX) {
    if (pixels > 0) row(Row(src, inPitch, first), Row(dst, outPitch, first), int32_t(pixels));
    return;
  }
  for (int32_t r = first; r < end; ++r) row(Row(src, inPitch, r), Row(dst, outPitch, r), width);
}

// The chroma rows [c0, c1) whose `step` frame rows all lie in [first, end).
inline std::pair<int32_t, int32_t> ChromaRows(int32_t first, int32_t end, int32_t step) {
  return {(first + step - 1) / step, end / step};
}

// Chroma rows [c0, c1) as one row of (c1 - c0) * n units when `tight`
// (each plane's rows follow each other), else row by row: `row(c, count)`
// converts `count` units from chroma row c.
template <class RowFn>
void RunChromaRows(int32_t c0, int32_t c1, int32_t n, bool tight, RowFn&& row) {
  if (c1 <= c0) return;
  if (tight && int64_t(n) * (c1 - c0) <= INT32_MAX) {
    row(c0, n * (c1 - c0));
    return;
  }
  for (int32_t c = c0; c < c1; ++c) row(c, n);
}

// Fields every concrete converter keeps: both strides as the factory
// resolved them and the rows it calls.
class CConvertWithRows : public CMediaFormatConvert {
 public:
  CConvertWithRows(const CColorSpaceCfg& cfg, const RowSet& rows, KernelKind kind, PlanarSide side, bool threading,
                   int32_t granularity)
      : CMediaFormatConvert(cfg, kind, side, threading, granularity),
        m_rows(rows),
        m_nInStride(cfg.nInputStride),
        m_nOutStride(cfg.nOutputStride) {}

 protected:
  const RowSet& m_rows;
  int32_t m_nInStride;
  int32_t m_nOutStride;
};

class CPackedConvert : public CConvertWithRows {
 public:
  CPackedConvert(const CColorSpaceCfg& cfg, const RowSet& rows, bool threading = true, int32_t granularity = 2)
      : CConvertWithRows(cfg, rows, KernelKind::Packed, PlanarSide::Output, threading, granularity) {}
};

class CPlanarOutConvert : public CConvertWithRows {
 public:
  CPlanarOutConvert(const CColorSpaceCfg& cfg, const RowSet& rows, bool threading = true, int32_t granularity = 2)
      : CConvertWithRows(cfg, rows, KernelKind::Planar, PlanarSide::Output, threading, granularity) {}
};

class CPlanarInConvert : public CConvertWithRows {
 public:
  CPlanarInConvert(const CColorSpaceCfg& cfg, const RowSet& rows, bool threading = true, int32_t granularity = 2)
      : CConvertWithRows(cfg, rows, KernelKind::Planar, PlanarSide::Input, threading, granularity) {}
};

// Y at the start of the buffer, U and V at their offsets.
inline void SplitThreePlanes(uint8_t* buf, ptrdiff_t uOffset, ptrdiff_t vOffset, uint8_t** y, uint8_t** u,
                             uint8_t** v) {
  *y = buf;
  *u = buf + uOffset;
  *v = buf + vOffset;
}

// I420 planes at one luma pitch: U at pitch * h, V at pitch * h * 5 / 4.
inline void SplitI420(uint8_t* buf, ptrdiff_t pitch, ptrdiff_t h, uint8_t** y, uint8_t** u, uint8_t** v) {
  SplitThreePlanes(buf, pitch * h, pitch * h * 5 / 4, y, u, v);
}

// Y at the start of the buffer, the U, V plane at `uvOffset`.
inline void SplitTwoPlanes(uint8_t* buf, ptrdiff_t uvOffset, uint8_t** y, uint8_t** uv, uint8_t** unused) {
  *y = buf;
  *uv = buf + uvOffset;
  *unused = nullptr;
}

// Marks the pair as known and builds the converter (null without memory).
template <class T, class... A>
CMediaFormatConvert* Make(bool* matched, A&&... args) {
  *matched = true;
  return new (std::nothrow) T(std::forward<A>(args)...);
}

// The converter for a pair, or null: *matched says whether the pair is
// supported at all (null with *matched set means no memory).
CMediaFormatConvert* NewYuvConverter(int32_t in, int32_t out, const CColorSpaceCfg& cfg, const RowSet& rows,
                                     bool* matched);
CMediaFormatConvert* NewRgbConverter(int32_t in, int32_t out, const CColorSpaceCfg& cfg, const RowSet& rows,
                                     bool* matched);

// The factory with a choice of rows (exported factory: the best rows).
int32_t CreateConverter(CColorSpaceCfg& cfg, CVideoColorFormatConverter** pp, const RowSet& rows);

}  // namespace vlqcolor
