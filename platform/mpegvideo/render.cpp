/*
 * Turns one planar YUV picture into rows of an output buffer in the layout the target asks for.
 * RequiredBytes checks the target and sizes it, and RenderPicture refuses a buffer that is smaller
 * before it writes anything. For each output row RenderPicture asks RowSource which source row to
 * read, gets luma and chroma back at output resolution with filtering and adjustment applied, then
 * copies, interleaves or packs them. RGB output goes through lookup tables that are built on first
 * use and then shared by later calls. RGB8 also uses a fixed palette and a nearest-colour map made
 * from it.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mpegvideo {
namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 studio-range YUV to full-range RGB, 16.16 fixed point.
struct RgbTables {
  // Each entry is a coefficient times 65536, so 76309 is about 1.164. The 32768 that rounds the
  // final shift sits in y alone, so each sum gets it once. Luma 235 with neutral chroma gives 219
  // * 76309 + 32768, which shifts down to 255; luma 16 gives 0.
  int y[256], rv[256], gu[256], gv[256], bu[256];
  RgbTables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = (i - 16) * 76309 + 32768;
      rv[i] = (i - 128) * 104597;
      gu[i] = -(i - 128) * 25675;
      gv[i] = -(i - 128) * 53279;
      bu[i] = (i - 128) * 132201;
    }
  }
};
const RgbTables& Tables() {
  // A function-local static is built by the first caller and its initialisation is thread-safe, so
  // later rows just read it.
  static const RgbTables t;
  return t;
}

inline void ToRgb(const RgbTables& t, int y, int u, int v, int* r, int* g, int* b) {
  // The sums can fall below 0 or pass 255 for legal bytes, such as luma 0, so each component is
  // clamped after the shift and not before.
  int yy = t.y[y];
  *r = Clamp255((yy + t.rv[v]) >> 16);
  *g = Clamp255((yy + t.gu[u] + t.gv[v]) >> 16);
  *b = Clamp255((yy + t.bu[u]) >> 16);
}

// The colour table: nine ramps of 26 at entries 10..243 (the fifth grey),
// black at 244 and 245.
struct Palette {
  // Zeroed first, so the entries the ramps leave out, and the fourth byte of each entry, stay 0.
  uint8_t bgrx[256 * 4] = {};
  Palette() {
    // Red, yellow, green, cyan, grey, blue, magenta, orange, violet.
    static const double kHue[9][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0},   {0, 1, 1},  {1, 1, 1},
                                      {0, 0, 1}, {1, 0, 1}, {1, 0.5, 0}, {0.5, 0, 1}};
    for (int ramp = 0; ramp < 9; ++ramp)
      for (int k = 0; k < 26; ++k) {
        // Levels run from 15 to 240 in steps of 9. True black is not on any ramp, which is why
        // entries 244 and 245 matter to the search in Rgb8Map.
        double g = 15 + 9 * k;
        uint8_t* e = bgrx + 4 * (10 + 26 * ramp + k);
        e[0] = Clamp255(static_cast<int>(std::lround(g * kHue[ramp][2])));
        e[1] = Clamp255(static_cast<int>(std::lround(g * kHue[ramp][1])));
        e[2] = Clamp255(static_cast<int>(std::lround(g * kHue[ramp][0])));
      }
  }
};
const Palette& ThePalette() {
  static const Palette p;
  return p;
}

// Nearest table entry for each 5-bit-per-component colour.
struct Rgb8Map {
  // Indexed by red, green and blue cut to five bits, red highest. PackRgbRow builds its index the
  // same way, so the two must change together.
  uint8_t index[32 * 32 * 32];
  Rgb8Map() {
    const uint8_t* pal = ThePalette().bgrx;
    for (int r = 0; r < 32; ++r)
      for (int g = 0; g < 32; ++g)
        for (int b = 0; b < 32; ++b) {
          // The middle of the cell of eight levels stands for the whole cell: r = 31 covers 248 to
          // 255 and is compared as 252.
          int R = r * 8 + 4, G = g * 8 + 4, B = b * 8 + 4;
          int best = 10, bestD = 1 << 30;
          // The zero entries outside 10..245 are left out of the search. A strict comparison keeps
          // the lowest index on a tie, so black maps to 244 and not 245: cell 0,0,0 is at distance
          // 9 * 16 = 144 from it, nearer than the darkest step of any ramp.
          for (int i = 10; i < 246; ++i) {
            const uint8_t* e = pal + 4 * i;
            int dr = R - e[2], dg = G - e[1], db = B - e[0];
            // Squared distance weighted towards green, then red. Its largest value is far below
            // the starting 1 << 30, so the first entry tested is always taken.
            int dd = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (dd < bestD) bestD = dd, best = i;
          }
          index[(r << 10) | (g << 5) | b] = static_cast<uint8_t>(best);
        }
  }
};
const Rgb8Map& TheRgb8Map() {
  static const Rgb8Map m;
  return m;
}

struct AdjustTables {
  uint8_t y[256], u[256], v[256];
  explicit AdjustTables(const Adjustment& a) {
    for (int i = 0; i < 256; ++i) {
      // Contrast is a gain of (128 + contrast) / 128 about black level 16, and brightness is added
      // afterwards. With contrast 64 and brightness 0, luma 116 becomes (100 * 192 + 64) / 128 +
      // 16 = 166. Contrast -128 flattens the picture to 16 plus brightness.
      y[i] = Clamp255(((i - 16) * (128 + a.contrast) + 64) / 128 + 16 + a.brightness);
      // Saturation scales about the neutral value 128, so -128 removes colour and leaves just the
      // cb and cr offsets.
      u[i] = Clamp255(((i - 128) * (128 + a.saturation)) / 128 + 128 + a.cb);
      v[i] = Clamp255(((i - 128) * (128 + a.saturation)) / 128 + 128 + a.cr);
    }
  }
};

// Bits per pixel of one output row. The 0 for an unsupported format makes RequiredBytes return 0,
// and RenderPicture then refuses the target.
int BytesPerPixelTimes8(DWORD format) {
  switch (format) {
    case EMPEG_FORMAT_YUY2: return 16;
    case EMPEG_FORMAT_YV12: return 8;  // the luma plane's rows
    case EMPEG_FORMAT_RGB24: case EMPEG_FORMAT_RGB24_TOPDOWN: return 24;
    case EMPEG_FORMAT_RGB32: case EMPEG_FORMAT_RGB32_TOPDOWN: return 32;
    case EMPEG_FORMAT_RGB565: case EMPEG_FORMAT_RGB565_TOPDOWN:
    case EMPEG_FORMAT_RGB555: case EMPEG_FORMAT_RGB555_TOPDOWN:
    case EMPEG_FORMAT_RGB444: case EMPEG_FORMAT_RGB444_TOPDOWN: return 16;
    case EMPEG_FORMAT_RGB8: case EMPEG_FORMAT_RGB8_TOPDOWN: return 8;
    default: return 0;  // UYVY and the rest: no conversion
  }
}

// Fetches output rows of the three planes at the output's resolution.
class RowSource {
 public:
  // Keeps references to the picture and the target, so both must outlive this object. The
  // adjustment is turned into tables here and is not kept.
  RowSource(const SourcePicture& s, const RenderTarget& t, const Adjustment& a)
      : m_s(s), m_t(t), m_cw((t.width + 1) / 2) {
    m_frameMode = t.field == EMPEG_FIELD_FRAME && !t.halfHeight;
    // The vertical filter needs neighbouring rows of a whole frame, so it is ignored for a single
    // field or half height.
    m_deint = m_frameMode && t.deinterlace;
    // Wide enough for the output even when it is wider than the source, since Luma pads the row in
    // this buffer.
    m_y.resize(static_cast<size_t>(std::max(t.width, s.width)) + 1);
    if (m_deint) {
      m_tmpY.resize(static_cast<size_t>(s.width) + 1);
      m_tmpU.resize(static_cast<size_t>(s.cWidth) + 1);
      m_tmpV.resize(static_cast<size_t>(s.cWidth) + 1);
    }
    m_u.resize(static_cast<size_t>(m_cw) + 1);
    m_v.resize(static_cast<size_t>(m_cw) + 1);
    // Left null for a neutral adjustment, which lets unscaled rows be handed out straight from the
    // source without a copy.
    if (!a.Neutral()) m_adj = new AdjustTables(a);
    int lf = t.halfWidth ? 2 : 1;
    // Source chroma samples averaged into one output sample. Output chroma is at half the output
    // width, so 4:2:0 at full width gives 1, 4:4:4 at full width 2, and 4:4:4 at half width 4.
    m_cFactor = lf * (s.cWidth >= s.width ? 2 : 1);
  }
  ~RowSource() { delete m_adj; }
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  // Source luma row of output row y.
  int LumaRowOf(int y) const {
    // A single field at full height shows each of its lines twice: for the bottom field, output
    // rows 0 to 3 read source rows 1, 1, 3, 3. At half height they read 1, 3, 5, 7.
    int sy;
    if (m_t.field != EMPEG_FIELD_FRAME) {
      int k = m_t.halfHeight ? y : y >> 1;
      sy = 2 * k + (m_t.field == EMPEG_FIELD_BOTTOM ? 1 : 0);
    } else {
      sy = m_t.halfHeight ? 2 * y : y;
    }
    return std::clamp(sy, 0, m_s.height - 1);
  }
  int ChromaRowOfLuma(int sy) const {
    int cy = sy;
    // In interlaced 4:2:0 a chroma row belongs to the field of its luma row, so parity is kept:
    // luma rows 0 to 7 use chroma rows 0, 1, 0, 1, 2, 3, 2, 3. Other chroma formats have one
    // chroma row per luma row.
    if (m_s.chromaFormat == 1) cy = m_s.interlaced ? (((sy >> 2) << 1) | (sy & 1)) : sy >> 1;
    return std::clamp(cy, 0, m_s.cHeight - 1);
  }
  // Source chroma row of chroma row r of a 4:2:0 output (YV12).
  int ChromaRowOf420(int r) const {
    if (m_frameMode) {
      if (m_s.chromaFormat == 1) return std::clamp(r, 0, m_s.cHeight - 1);
      // Picks which rows to keep when 4:2:2 or 4:4:4 is thinned to 4:2:0. Interlaced rows are
      // taken in pairs to hold field parity, so r = 0 to 3 reads 0, 1, 4, 5; progressive rows read
      // 0, 2, 4, 6.
      int sy = m_s.interlaced ? (((r >> 1) << 2) | (r & 1)) : 2 * r;
      return ChromaRowOfLuma(std::clamp(sy, 0, m_s.height - 1));
    }
    return ChromaRowOfLuma(LumaRowOf(2 * r));
  }

  // The result may point into the source, m_tmpY or m_y, so use it before the next call to Luma
  // and do not write through it.
  const uint8_t* Luma(int sy) {
    const uint8_t* r = Filtered(m_s.y, m_s.yStride, m_s.width, m_s.height, sy, m_tmpY);
    const uint8_t* out;
    if (m_t.halfWidth) {
      int last = m_s.width - 1;
      for (int x = 0; x < m_t.width; ++x)
        m_y[x] = static_cast<uint8_t>((r[std::min(2 * x, last)] + r[std::min(2 * x + 1, last)] + 1) >> 1);
      out = m_y.data();
    } else if (m_t.width <= m_s.width) {
      out = r;
    } else {
      for (int x = 0; x < m_t.width; ++x) m_y[x] = r[std::min(x, m_s.width - 1)];
      out = m_y.data();
    }
    if (m_adj) {
      // Written to m_y because out may still be the source picture. When out is already m_y this
      // works in place, as each sample depends on itself alone.
      for (int x = 0; x < m_t.width; ++x) m_y[x] = m_adj->y[out[x]];
      out = m_y.data();
    }
    return out;
  }

  // U and V have separate buffers, so both pointers are valid together until the next call.
  void Chroma(int cy, const uint8_t** u, const uint8_t** v) {
    *u = Scale(Filtered(m_s.u, m_s.cStride, m_s.cWidth, m_s.cHeight, cy, m_tmpU), m_u.data(), m_adj ? m_adj->u : nullptr);
    *v = Scale(Filtered(m_s.v, m_s.cStride, m_s.cWidth, m_s.cHeight, cy, m_tmpV), m_v.data(), m_adj ? m_adj->v : nullptr);
  }

 private:
  // Row y of a plane, through the vertical [1 2 1] filter when deinterlacing.
  const uint8_t* Filtered(const uint8_t* plane, int stride, int w, int h, int y, std::vector<uint8_t>& tmp) {
    // Rows beyond the top or bottom are replaced by the edge row itself. Samples 10, 20 and 50
    // above one another give (10 + 40 + 50 + 2) >> 2 = 25.
    const uint8_t* b = plane + static_cast<ptrdiff_t>(y) * stride;
    if (!m_deint) return b;
    const uint8_t* a = plane + static_cast<ptrdiff_t>(std::max(y - 1, 0)) * stride;
    const uint8_t* c = plane + static_cast<ptrdiff_t>(std::min(y + 1, h - 1)) * stride;
    for (int x = 0; x < w; ++x) tmp[x] = static_cast<uint8_t>((a[x] + 2 * b[x] + c[x] + 2) >> 2);
    return tmp.data();
  }

  const uint8_t* Scale(const uint8_t* r, uint8_t* out, const uint8_t* lut) {
    int last = m_s.cWidth - 1;
    if (m_cFactor == 1) {
      // The source row can be returned as it is when it is wide enough and needs no table;
      // otherwise it is copied, repeating its last sample to fill the width.
      if (m_cw <= m_s.cWidth && !lut) return r;
      for (int x = 0; x < m_cw; ++x) out[x] = r[std::min(x, last)];
    } else if (m_cFactor == 2) {
      for (int x = 0; x < m_cw; ++x)
        out[x] = static_cast<uint8_t>((r[std::min(2 * x, last)] + r[std::min(2 * x + 1, last)] + 1) >> 1);
    } else {
      for (int x = 0; x < m_cw; ++x) {
        int s = 0;
        for (int i = 0; i < 4; ++i) s += r[std::min(4 * x + i, last)];
        out[x] = static_cast<uint8_t>((s + 2) >> 2);
      }
    }
    // The table is applied after averaging, on a private buffer, so the source stays untouched.
    if (lut)
      for (int x = 0; x < m_cw; ++x) out[x] = lut[out[x]];
    return out;
  }

  const SourcePicture& m_s;
  const RenderTarget& m_t;
  int m_cw;
  int m_cFactor = 1;
  bool m_frameMode = true;
  bool m_deint = false;
  AdjustTables* m_adj = nullptr;
  std::vector<uint8_t> m_y, m_tmpY, m_tmpU, m_tmpV, m_u, m_v;
};

// Two neighbouring pixels share one chroma sample through x >> 1. Sixteen-bit pixels are stored
// low byte first by hand, so the result does not depend on the host's byte order.
void PackRgbRow(DWORD format, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, uint8_t* d) {
  const RgbTables& t = Tables();
  int r, g, b;
  switch (format) {
    case EMPEG_FORMAT_RGB24: case EMPEG_FORMAT_RGB24_TOPDOWN:
      for (int x = 0; x < w; ++x, d += 3) {
        ToRgb(t, y[x], u[x >> 1], v[x >> 1], &r, &g, &b);
        d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r);
      }
      break;
    case EMPEG_FORMAT_RGB32: case EMPEG_FORMAT_RGB32_TOPDOWN:
      for (int x = 0; x < w; ++x, d += 4) {
        ToRgb(t, y[x], u[x >> 1], v[x >> 1], &r, &g, &b);
        d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r), d[3] = 0;
      }
      break;
    case EMPEG_FORMAT_RGB565: case EMPEG_FORMAT_RGB565_TOPDOWN:
      for (int x = 0; x < w; ++x, d += 2) {
        ToRgb(t, y[x], u[x >> 1], v[x >> 1], &r, &g, &b);
        // Red 255, green 128, blue 0 packs to 31 << 11 | 32 << 5 = 0xFC00, stored as 00 FC.
        unsigned p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        d[0] = static_cast<uint8_t>(p), d[1] = static_cast<uint8_t>(p >> 8);
      }
      break;
    case EMPEG_FORMAT_RGB555: case EMPEG_FORMAT_RGB555_TOPDOWN:
      for (int x = 0; x < w; ++x, d += 2) {
        ToRgb(t, y[x], u[x >> 1], v[x >> 1], &r, &g, &b);
        unsigned p = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        d[0] = static_cast<uint8_t>(p), d[1] = static_cast<uint8_t>(p >> 8);
      }
      break;
    case EMPEG_FORMAT_RGB444: case EMPEG_FORMAT_RGB444_TOPDOWN:
      for (int x = 0; x < w; ++x, d += 2) {
        ToRgb(t, y[x], u[x >> 1], v[x >> 1], &r, &g, &b);
        unsigned p = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        d[0] = static_cast<uint8_t>(p), d[1] = static_cast<uint8_t>(p >> 8);
      }
      break;
    case EMPEG_FORMAT_RGB8: case EMPEG_FORMAT_RGB8_TOPDOWN: {
      const uint8_t* map = TheRgb8Map().index;
      for (int x = 0; x < w; ++x) {
        ToRgb(t, y[x], u[x >> 1], v[x >> 1], &r, &g, &b);
        d[x] = map[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
      }
      break;
    }
    default: break;
  }
}

}  // namespace

uint64_t RequiredBytes(const RenderTarget& t) {
  int bits = BytesPerPixelTimes8(t.format);
  // An odd width is refused because YUY2 and YV12 output share chroma between pixel pairs; the
  // rule holds for RGB too.
  if (!bits || t.width <= 0 || t.height <= 0 || t.stride <= 0 || (t.width & 1)) return 0;
  uint64_t rowBytes = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(bits) / 8;
  uint64_t stride = static_cast<uint64_t>(t.stride);
  if (stride < rowBytes) return 0;
  // Luma at full stride, then two chroma planes at half the stride and half the height: 720 by 576
  // with stride 720 needs 414720 + 2 * 360 * 288 = 622080 bytes plus the offset.
  if (t.format == EMPEG_FORMAT_YV12) {
    uint64_t h = static_cast<uint64_t>(t.height);
    return t.offset + stride * h + 2 * (stride / 2) * (h / 2);
  }
  // The last row counts its pixels alone, so a buffer may end before that row's padding.
  return t.offset + stride * (static_cast<uint64_t>(t.height) - 1) + rowBytes;
}

int RenderPicture(const SourcePicture& src, const RenderTarget& t, const Adjustment& adj, uint8_t* buf, size_t cb) {
  uint64_t need = RequiredBytes(t);
  if (!need || need > cb || !buf || !src.y || src.width <= 0 || src.height <= 0 || src.cWidth <= 0 ||
      src.cHeight <= 0)
    return EMPEG_RENDER_BAD_GEOMETRY;
  RowSource rows(src, t, adj);
  const size_t stride = static_cast<size_t>(t.stride);
  uint8_t* base = buf + t.offset;
  const int w = t.width, h = t.height;
  switch (t.format) {
    case EMPEG_FORMAT_YV12: {
      for (int y = 0; y < h; ++y) std::memcpy(base + y * stride, rows.Luma(rows.LumaRowOf(y)), static_cast<size_t>(w));
      size_t cs = stride / 2;
      // V comes before U in YV12, directly after the luma rows.
      uint8_t* vp = buf + t.offset + stride * static_cast<size_t>(h);
      uint8_t* up = vp + cs * static_cast<size_t>(h / 2);
      int cw = w / 2;
      for (int r = 0; r < h / 2; ++r) {
        const uint8_t *u, *v;
        rows.Chroma(rows.ChromaRowOf420(r), &u, &v);
        std::memcpy(vp + r * cs, v, static_cast<size_t>(cw));
        std::memcpy(up + r * cs, u, static_cast<size_t>(cw));
      }
      break;
    }
    case EMPEG_FORMAT_YUY2:
      for (int y = 0; y < h; ++y) {
        int sy = rows.LumaRowOf(y);
        const uint8_t* l = rows.Luma(sy);
        const uint8_t *u, *v;
        // Chroma follows the source luma row and not the output row, so field select and half
        // height pick both from the same place.
        rows.Chroma(rows.ChromaRowOfLuma(sy), &u, &v);
        uint8_t* d = base + y * stride;
        for (int x = 0; x < w / 2; ++x, d += 4) {
          d[0] = l[2 * x];
          d[1] = u[x];
          d[2] = l[2 * x + 1];
          d[3] = v[x];
        }
      }
      break;
    default: {
      // The lowest bit of the format value selects the row order. When it is clear, output row 0
      // goes to the last row in memory, h - 1, so new RGB format values must keep to this bit.
      bool bottomUp = (t.format & 1) == 0;
      for (int y = 0; y < h; ++y) {
        int sy = rows.LumaRowOf(y);
        const uint8_t* l = rows.Luma(sy);
        const uint8_t *u, *v;
        rows.Chroma(rows.ChromaRowOfLuma(sy), &u, &v);
        uint8_t* d = base + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride;
        PackRgbRow(t.format, l, u, v, w, d);
      }
      break;
    }
  }
  return EMPEG_RENDER_OK;
}

// Points into a static table that lives until the program ends, so the caller does not free it.
const uint8_t* Rgb8Palette() { return ThePalette().bgrx; }

}  // namespace mpegvideo
