// Converters to RGB24 and between the RGB layouts.
#include <algorithm>
#include <cstring>

#include "convert_kinds.h"
#include "v210.h"

namespace vlqcolor {

namespace {

// A YUV to RGB pixel costs about four of a repacked one.
constexpr int32_t kRgbCost = 4 * kRepackCost;

// Converts one output row through 8-bit planar chunks: `fetch(x, n, y, u,
// v)` fills n pixels from column x (chroma at half width).
template <class Fetch>
void ToRgbRow(const RowSet& rows, const YuvCoeffs& k, int32_t width, uint8_t* dst, Fetch&& fetch) {
  constexpr int32_t kChunk = 384;  // a multiple of six for v210
  uint8_t y[kChunk], u[kChunk / 2], v[kChunk / 2];
  for (int32_t x = 0; x < width; x += kChunk) {
    const int32_t n = std::min(kChunk, width - x);
    fetch(x, n, y, u, v);
    rows.I422ToRGB24(y, u, v, dst + 3 * ptrdiff_t(x), n, k);
  }
}

class CToRgbConvert : public CPackedConvert {
 public:
  CToRgbConvert(const CColorSpaceCfg& cfg, const RowSet& rows)
      : CPackedConvert(cfg, rows), m_k(CoeffsForHeight(cfg.nHeight)) {}

 protected:
  int32_t CostPerPixel() const override { return kRgbCost; }
  const YuvCoeffs& m_k;
};

// YUY2, tight rows. Half size takes input rows 0, 2, 4, ... and in each
// row every second pixel, with the chroma of its pair.
class CYUY2toRGB24Convert : public CToRgbConvert {
 public:
  CYUY2toRGB24Convert(const CColorSpaceCfg& cfg, const RowSet& rows) : CToRgbConvert(cfg, rows), m_nScale(cfg.nScale) {}
  int32_t CostPerPixel() const override { return m_nScale == 1 ? kRgbCost : kRgbCost / 2; }
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    const ptrdiff_t ip = 2 * m_nWidth;
    if (m_nScale == 1) {
      // Pairs of pixels: the rows join up only at an even width.
      auto row = [&](const uint8_t* in, uint8_t* out, int n) { m_rows.YUY2ToRGB24(in, out, n, m_k); };
      if (m_nWidth % 2 == 0)
        RunRows(src, ip, 2, dst, 3 * m_nWidth, 3, m_nWidth, first, end, row);
      else
        for (int32_t r = first; r < end; ++r) row(Row(src, ip, r), Row(dst, 3 * m_nWidth, r), m_nWidth);
      return;
    }
    const int32_t ow = m_nWidth / 2;
    for (int32_t r = first + (first & 1); r < end; r += 2)
      m_rows.YUY2ToRGB24Half(Row(src, ip, r), Row(dst, 3 * ow, r / 2), ow, m_k);
  }

 private:
  int32_t m_nScale;
};

// Y410, tight rows: every nScale-th pixel of every nScale-th row.
class CY410toRGB24Convert : public CToRgbConvert {
 public:
  CY410toRGB24Convert(const CColorSpaceCfg& cfg, const RowSet& rows) : CToRgbConvert(cfg, rows), m_nStep(cfg.nScale) {}
  int32_t CostPerPixel() const override { return std::max(1, kRgbCost / (m_nStep * m_nStep)); }
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    const int32_t ow = m_nWidth / m_nStep;
    if (m_nStep == 1) {
      RunRows(src, 4 * m_nWidth, 4, dst, 3 * m_nWidth, 3, m_nWidth, first, end, [&](const uint8_t* in, uint8_t* out, int n) {
        m_rows.Y410ToRGB24(reinterpret_cast<const uint32_t*>(in), out, n, m_k);
      });
      return;
    }
    for (int32_t r = (first + m_nStep - 1) / m_nStep * m_nStep; r < end; r += m_nStep) {
      const uint32_t* s = Row32(src, 4 * m_nWidth, r);
      uint8_t* d = Row(dst, 3 * ow, r / m_nStep);
      for (int32_t i = 0; i < ow; ++i, d += 3) {
        const uint32_t w = Ld(s + i * m_nStep);
        YuvPixel(int32_t((w >> 12) & 0xFF), int32_t((w >> 2) & 0xFF), int32_t((w >> 22) & 0xFF), m_k, d);
      }
    }
  }

 private:
  int32_t m_nStep;
};

// v210 at its stride to tight RGB24.
class Cv210toRGB24Convert : public CToRgbConvert {
 public:
  using CToRgbConvert::CToRgbConvert;
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    const int32_t stride = V210RowBytes(m_nWidth);
    for (int32_t r = first; r < end; ++r) {
      const uint8_t* s = Row(src, stride, r);
      ToRgbRow(m_rows, m_k, m_nWidth, Row(dst, 3 * m_nWidth, r),
               [s](int32_t x, int32_t n, uint8_t* y, uint8_t* u, uint8_t* v) {
                 UnpackV210Row<uint8_t, 2>(s + x / 6 * 16, n, y, u, v);
               });
    }
  }
};

// Two-plane sources to RGB24 at the output stride. For 4:2:0 each row
// takes the chroma row of its pair (the last row of an odd height the one
// above); a frame of one row has no chroma and is not converted.
template <typename T>
class CTwoPlaneToRgb : public CPlanarInConvert {
 public:
  CTwoPlaneToRgb(const CColorSpaceCfg& cfg, const RowSet& rows, bool is420, bool tight)
      : CPlanarInConvert(cfg, rows),
        m_k(CoeffsForHeight(cfg.nHeight)),
        m_b420(is420),
        m_nPitch(tight ? ptrdiff_t(sizeof(T)) * cfg.nWidth : cfg.nInputStride) {}
  void SplitInputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2) override {
    SplitTwoPlanes(buf, m_nPitch * m_nHeight, p0, p1, p2);
  }
  int32_t CostPerPixel() const override { return kRgbCost; }
  void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* dst, uint8_t* py, uint8_t* puv, uint8_t*) override {
    const int32_t chromaRows = m_b420 ? m_nHeight / 2 : m_nHeight;
    if (chromaRows <= 0) return;
    for (int32_t r = first; r < end; ++r) {
      const T* sy = reinterpret_cast<const T*>(Row(py, m_nPitch, r));
      const T* sc = reinterpret_cast<const T*>(Row(puv, m_nPitch, std::min(m_b420 ? r / 2 : r, chromaRows - 1)));
      if constexpr (sizeof(T) == 2)
        m_rows.P016ToRGB24(sy, sc, Row(dst, m_nOutStride, r), m_nWidth, m_k);
      else
        m_rows.NV12ToRGB24(sy, sc, Row(dst, m_nOutStride, r), m_nWidth, m_k);
    }
  }

 private:
  const YuvCoeffs& m_k;
  bool m_b420;
  ptrdiff_t m_nPitch;
};

// RGB24 at the input stride to four bytes a pixel at the output stride.
class CRGB24to32Convert : public CPackedConvert {
 public:
  CRGB24to32Convert(const CColorSpaceCfg& cfg, const RowSet& rows, bool swapRB)
      : CPackedConvert(cfg, rows), m_row(swapRB ? rows.RGB24ToRGBA : rows.RGB24ToRGB32) {}
  int32_t SetConvertParam(int32_t id, int32_t value) override {
    if (id == VLQ_CONVERT_PARAM_ALPHA) m_nAlpha = value;
    else if (id == VLQ_CONVERT_PARAM_OUTPUT_STRIDE) m_nOutStride = value;
    else return 1;
    return 0;
  }
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    const uint8_t alpha = uint8_t(m_nAlpha);
    RunRows(src, m_nInStride, 3, dst, m_nOutStride, 4, m_nWidth, first, end,
            [&](const uint8_t* in, uint8_t* out, int n) { m_row(in, out, n, alpha); });
  }

 private:
  void (*m_row)(const uint8_t*, uint8_t*, int, uint8_t);
  int32_t m_nAlpha = 255;
};

class CRGB32toRGB24Convert : public CPackedConvert {
 public:
  using CPackedConvert::CPackedConvert;
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    RunRows(src, 4 * m_nWidth, 4, dst, 3 * m_nWidth, 3, m_nWidth, first, end, m_rows.RGB32ToRGB24);
  }
};

// Half size: output row k from input row 2k, the first two pixels of every
// four.
class CRGB32Downscaler : public CPackedConvert {
 public:
  using CPackedConvert::CPackedConvert;
  int32_t CostPerPixel() const override { return kRepackCost / 2; }
  void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst) override {
    const int32_t ow = m_nWidth / 2;
    for (int32_t r = first + (first & 1); r < end; r += 2) {
      const uint8_t* s = Row(src, 4 * m_nWidth, r);
      uint8_t* d = Row(dst, m_nOutStride, r / 2);
      m_rows.KeepEven64(s, d, ow / 2);
      if (ow & 1) std::memcpy(d + 4 * (ow - 1), s + 16 * (ow / 2), 4);
    }
  }
};

}  // namespace

CMediaFormatConvert* NewRgbConverter(int32_t in, int32_t out, const CColorSpaceCfg& cfg, const RowSet& rows,
                                     bool* matched) {
  const int32_t s = cfg.nScale;
  if (out == VLQ_COLOR_RGB24) {
    switch (in) {
      case VLQ_COLOR_YUY2:
        if (s == 1 || s == 2) return Make<CYUY2toRGB24Convert>(matched, cfg, rows);
        return nullptr;
      case VLQ_COLOR_Y410:
        // nScale is the decimation step.
        if (s >= 1) return Make<CY410toRGB24Convert>(matched, cfg, rows);
        return nullptr;
      case VLQ_COLOR_V210: return Make<Cv210toRGB24Convert>(matched, cfg, rows);
      case VLQ_COLOR_P010: return Make<CTwoPlaneToRgb<uint16_t>>(matched, cfg, rows, true, true);
      case VLQ_COLOR_P210: return Make<CTwoPlaneToRgb<uint16_t>>(matched, cfg, rows, false, true);
      case VLQ_COLOR_NV12: return Make<CTwoPlaneToRgb<uint8_t>>(matched, cfg, rows, true, false);
      case VLQ_COLOR_RGB32: return Make<CRGB32toRGB24Convert>(matched, cfg, rows);
      default: return nullptr;
    }
  }
  if (in == VLQ_COLOR_RGB24 && out == VLQ_COLOR_RGB32) return Make<CRGB24to32Convert>(matched, cfg, rows, false);
  if (in == VLQ_COLOR_RGB24 && out == VLQ_COLOR_R8G8B8A8) return Make<CRGB24to32Convert>(matched, cfg, rows, true);
  if (in == VLQ_COLOR_RGB32 && out == VLQ_COLOR_RGB32 && s == 2) return Make<CRGB32Downscaler>(matched, cfg, rows);
  return nullptr;
}

}  // namespace vlqcolor
