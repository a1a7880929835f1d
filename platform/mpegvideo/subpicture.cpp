// DVD subpicture units: assembly, control sequences, 2-bit run-length
// bitmaps, palette, contrast, highlight and mixing into YUY2 and YV12.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "mpeg_subpicture.h"
#include "mpeg_video_engine.h"
#include "velk_locks.h"

namespace {

// Bounds the memory held for decoded units; Add drops the oldest to make room.
constexpr size_t kMaxUnits = 8;
constexpr int kMaxSequences = 64;

unsigned Be16(const BYTE* p) { return unsigned(p[0]) << 8 | p[1]; }

// A decoded unit: its rectangle's 2-bit pixels and when it shows.
struct Unit {
  // The default hide time keeps a unit without a stop command eligible for good, until a later
  // unit covers the same time or it is dropped.
  REFERENCE_TIME show = 0;
  REFERENCE_TIME hide = INT64_MAX;
  bool shown = false;
  BYTE colour[4] = {};    // palette index of pixel values 0..3
  BYTE contrast[4] = {};  // 0..15
  LONG x = 0, y = 0, w = 0, h = 0;
  std::vector<BYTE> pixels;  // w x h
};

// Nibbles of [begin, end) from a byte offset.
struct Nibbles {
  const BYTE* d;
  size_t end;
  size_t pos;  // in nibbles
  // The position counts nibbles but the end counts bytes, hence the halving.
  bool More() const { return pos / 2 < end; }
  unsigned Take() {
    // Past the end it yields zeros and still advances, so a code cut off by the end of the data
    // finishes without reading beyond it.
    if (pos / 2 >= end) {
      ++pos;
      return 0;
    }
    const unsigned v = (pos & 1) ? d[pos / 2] & 0xF : d[pos / 2] >> 4;
    ++pos;
    return v;
  }
  void Align() { pos = (pos + 1) & ~size_t(1); }
};

// One field's lines (every other row from `first`) of the rectangle.
void DecodeField(const BYTE* d, size_t data_end, size_t offset, Unit* u, LONG first) {
  if (offset >= data_end) return;
  Nibbles n{d, data_end, offset * 2};
  // Lines alternate between the two fields, so first = 0 fills the even rows and first = 1 the odd
  // ones.
  for (LONG row = first; row < u->h && n.More(); row += 2) {
    LONG x = 0;
    while (x < u->w && n.More()) {
      // A code is one to four nibbles long, and its leading zeros tell how many more to read. The
      // low two bits are the pixel value, the rest the run. Nibble D is a run of 3 of value 1;
      // nibbles 1 A make 0x1A, a run of 6 of value 2; nibbles 0 0 0 3 make run 0, which fills the
      // line with value 3.
      unsigned v = n.Take();
      if (v < 0x4) {
        v = v << 4 | n.Take();
        if (v < 0x10) {
          v = v << 4 | n.Take();
          if (v < 0x40) v = v << 4 | n.Take();
        }
      }
      const BYTE value = BYTE(v & 3);
      LONG run = LONG(v >> 2);
      // Cutting the run at the line's end also keeps the memset inside the row.
      if (run == 0 || run > u->w - x) run = u->w - x;  // 0: to the end of the line
      std::memset(&u->pixels[size_t(row) * size_t(u->w) + size_t(x)], value, size_t(run));
      x += run;
    }
    // Each line starts on a byte boundary, so a leftover nibble is skipped.
    n.Align();
  }
}

// 1024 / 90000 s units in 100 ns.
REFERENCE_TIME Delay(unsigned d) { return REFERENCE_TIME(d) * 1024 * 10000000 / 90000; }

// Reads a whole unit: two bytes of size, two bytes giving the offset of the control sequences,
// pixel data, then the sequences. On false, u may be partly filled, so the caller must discard it.
bool ParseUnit(const BYTE* d, size_t size, REFERENCE_TIME start, LONG pic_w, LONG pic_h, Unit* u) {
  if (size < 4) return false;
  const size_t ctrl = Be16(d + 2);
  if (ctrl < 4 || ctrl + 4 > size) return false;
  size_t top = 0, bottom = 0;
  bool have_rect = false, have_offsets = false;
  LONG x1 = 0, x2 = -1, y1 = 0, y2 = -1;
  size_t at = ctrl;
  for (int seq = 0; seq < kMaxSequences && at + 4 <= size; ++seq) {
    // Delays count from the unit's own start time: a delay of 90 is 90 * 1024 / 90000 s, or
    // 10240000 units of 100 ns.
    const REFERENCE_TIME when = start + Delay(Be16(d + at));
    const size_t next = Be16(d + at + 2);
    size_t p = at + 4;
    bool end = false;
    while (!end && p < size) {
      const BYTE cmd = d[p++];
      switch (cmd) {
        // Both start commands are treated alike, so a forced unit is shown like an ordinary one.
        case 0x00:
        case 0x01:
          u->show = when;
          u->shown = true;
          break;
        case 0x02:
          u->hide = when;
          break;
        case 0x03:
        case 0x04: {
          if (p + 2 > size) return false;
          BYTE* out = cmd == 0x03 ? u->colour : u->contrast;
          // The first nibble belongs to pixel value 3 and the last to value 0, so bytes 32 10 map
          // every value to its own number.
          out[3] = d[p] >> 4, out[2] = d[p] & 0xF, out[1] = d[p + 1] >> 4, out[0] = d[p + 1] & 0xF;
          p += 2;
          break;
        }
        case 0x05:
          if (p + 6 > size) return false;
          // Four 12-bit coordinates are packed into six bytes, with both ends inclusive. Bytes 02
          // D2 CF give x1 = 0x02D = 45 and x2 = 0x2CF = 719, a width of 675.
          x1 = LONG(d[p] << 4 | d[p + 1] >> 4);
          x2 = LONG((d[p + 1] & 0xF) << 8 | d[p + 2]);
          y1 = LONG(d[p + 3] << 4 | d[p + 4] >> 4);
          y2 = LONG((d[p + 4] & 0xF) << 8 | d[p + 5]);
          have_rect = true;
          p += 6;
          break;
        case 0x06:
          if (p + 4 > size) return false;
          top = Be16(d + p);
          bottom = Be16(d + p + 2);
          have_offsets = true;
          p += 4;
          break;
        case 0xFF:
          end = true;
          break;
        default:
          end = true;  // unknown: the rest of the sequence is not understood
          break;
      }
    }
    // The chain must move forward, so a sequence that points to itself or backwards ends it. That
    // keeps the walk from looping.
    if (next <= at || next + 4 > size) break;
    at = next;
  }
  // A unit needs a start command, a rectangle and pixel offsets, gathered from any of its
  // sequences. A missing stop is accepted.
  if (!u->shown || !have_rect || !have_offsets || x2 < x1 || y2 < y1) return false;
  // The rectangle within the picture.
  if (x1 >= pic_w || y1 >= pic_h) return false;
  u->x = x1;
  u->y = y1;
  // With x1 = 700, x2 = 739 and a picture 720 wide, w becomes 20 while full_w stays 40. Decoding
  // with the cut width would misplace the runs.
  u->w = (x2 < pic_w ? x2 : pic_w - 1) - x1 + 1;
  u->h = (y2 < pic_h ? y2 : pic_h - 1) - y1 + 1;
  const LONG full_w = x2 - x1 + 1;
  // Runs are decoded on the unit's own width, then cut to the picture's.
  Unit whole = *u;
  whole.w = full_w;
  whole.h = u->h;
  // Pixels that the data does not reach keep value 0.
  whole.pixels.assign(size_t(full_w) * size_t(u->h), 0);
  // The control offset is passed as the end of the data, so run codes are not read from the
  // control sequences. Rows below the picture are not decoded, as the height is already cut.
  DecodeField(d, ctrl, top, &whole, 0);
  DecodeField(d, ctrl, bottom, &whole, 1);
  u->pixels.resize(size_t(u->w) * size_t(u->h));
  for (LONG r = 0; r < u->h; ++r)
    std::memcpy(&u->pixels[size_t(r) * size_t(u->w)], &whole.pixels[size_t(r) * size_t(full_w)], size_t(u->w));
  return true;
}

// Mixes in fifteenths, rounded: under 16, over 235 and a = 8 give (112 + 1880 + 7) / 15 = 133. The
// weight must be 0..15 or 15 - a wraps; the callers pass nibbles.
BYTE Blend(BYTE under, BYTE over, unsigned a) { return BYTE((unsigned(under) * (15 - a) + unsigned(over) * a + 7) / 15); }

// TakeData assembles and decodes units, SetMixInterval picks the moment, and Mix draws the unit
// showing then. Each public method takes m_lock, so feeding and drawing may come from different
// threads.
class SubpictureDecoder final : public EMPEGSubpictureDecoder {
 public:
  void SetSize(LONG width, LONG height) override {
    CAutoLock lock(&m_lock);
    // Each dimension falls back on its own when out of range. The size is used when a unit is
    // parsed, so units already held keep their old clipping.
    m_w = width > 0 && width <= EMPEG_MAX_WIDTH ? width : 720;
    m_h = height > 0 && height <= EMPEG_MAX_HEIGHT ? height : 576;
  }
  void SetColorKey(DWORD key) override {
    CAutoLock lock(&m_lock);
    m_key = key;
  }
  HRESULT SetPalette(const BYTE* p, DWORD cb) override {
    // Sixteen entries of four bytes; the first byte of each is ignored.
    if (!p || cb != 16 * 4) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    for (int i = 0; i < 16; ++i) {
      m_pal[i][0] = p[4 * i + 1];
      m_pal[i][1] = p[4 * i + 2];
      m_pal[i][2] = p[4 * i + 3];
    }
    return S_OK;
  }
  HRESULT SetHighlight(const BYTE* p, DWORD cb) override {
    if (!p || cb < 24) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    // The first word switches the highlight on or off, and its rectangle and colours are stored
    // either way. Mix applies them while drawing, so a change also affects units decoded earlier.
    m_hlOn = Be16le(p) != 0;
    m_hlX1 = LONG(Be16le(p + 12)), m_hlY1 = LONG(Be16le(p + 14));
    m_hlX2 = LONG(Be16le(p + 16)), m_hlY2 = LONG(Be16le(p + 18));
    // Colour and contrast nibbles: emphasis 1, emphasis 2, background, pattern.
    const BYTE* c = p + 20;
    m_hlColour[2] = c[0] & 0xF, m_hlColour[3] = c[0] >> 4, m_hlColour[0] = c[1] & 0xF, m_hlColour[1] = c[1] >> 4;
    m_hlContrast[2] = c[2] & 0xF, m_hlContrast[3] = c[2] >> 4, m_hlContrast[0] = c[3] & 0xF,
    m_hlContrast[1] = c[3] >> 4;
    return S_OK;
  }
  void SetComposition(BOOL on) override {
    CAutoLock lock(&m_lock);
    m_compose = on != FALSE;
  }
  // Input may split a unit anywhere or hold several in one call. The loop moves bytes into
  // m_partial and decodes each unit as soon as its stated size is reached.
  HRESULT TakeData(const BYTE* d, DWORD cb, REFERENCE_TIME start, REFERENCE_TIME) override {
    if (!d && cb) return E_POINTER;
    CAutoLock lock(&m_lock);
    try {
      size_t at = 0;
      while (at < cb) {
        if (m_partial.empty()) {
          // A unit keeps the start time of the call that brought its first byte, even if later
          // calls complete it.
          m_partialStart = start;
          m_expected = 0;
        }
        // With a single byte to hand the size is still unknown, so the byte is held and the next
        // call supplies the second half.
        if (m_expected == 0 && m_partial.size() + (cb - at) >= 2) {
          // The unit's size: its first two bytes (one may be held already).
          const BYTE hi = m_partial.empty() ? d[at] : m_partial[0];
          const BYTE lo = m_partial.empty() ? d[at + 1] : d[at];
          m_expected = size_t(hi) << 8 | lo;
          // A size smaller than the four-byte header cannot be followed to the next unit, so the
          // rest of this input is dropped.
          if (m_expected < 4) {
            m_partial.clear();
            return E_INVALIDARG;
          }
        }
        const size_t want = m_expected ? m_expected - m_partial.size() : cb - at;
        const size_t take = want < cb - at ? want : cb - at;
        m_partial.insert(m_partial.end(), d + at, d + at + take);
        at += take;
        if (m_expected && m_partial.size() == m_expected) {
          Unit u;
          // A unit that does not parse is skipped without an error, and assembly goes on with the
          // next.
          if (ParseUnit(m_partial.data(), m_partial.size(), m_partialStart, m_w, m_h, &u)) Add(std::move(u));
          m_partial.clear();
          m_expected = 0;
        }
      }
      return S_OK;
    } catch (...) {
      // Running out of memory drops the unit in progress, while the units decoded before stay.
      m_partial.clear();
      m_expected = 0;
      return E_OUTOFMEMORY;
    }
  }
  void SetMixInterval(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    CAutoLock lock(&m_lock);
    m_mixStart = start;
    m_mixStop = stop;
  }
  void Reset() override {
    CAutoLock lock(&m_lock);
    // Palette, highlight, picture size and mix interval are kept across a reset.
    m_units.clear();
    m_partial.clear();
    m_expected = 0;
  }
  // Draws into the caller's picture in place. S_FALSE means nothing was drawn, whether for want of
  // a showing unit or because the picture cannot be used.
  HRESULT Mix(BYTE* pic, DWORD cb, DWORD format, LONG width, LONG height, LONG stride) override {
    CAutoLock lock(&m_lock);
    if (!pic || !m_compose || width <= 0 || height <= 0 || stride <= 0) return S_FALSE;
    if (format != EMPEG_FORMAT_YUY2 && format != EMPEG_FORMAT_YV12) return S_FALSE;
    const Unit* u = Showing();
    if (!u) return S_FALSE;
    // Computed in 64 bits so that a large stride and height cannot wrap before the comparison with
    // cb.
    const uint64_t luma = uint64_t(stride) * uint64_t(height);
    const uint64_t need = format == EMPEG_FORMAT_YV12 ? luma + 2 * uint64_t(stride / 2) * uint64_t(height / 2) : luma;
    if (format == EMPEG_FORMAT_YUY2 && uint64_t(width) * 2 > uint64_t(stride)) return S_FALSE;
    if (format == EMPEG_FORMAT_YV12 && uint64_t(width) > uint64_t(stride)) return S_FALSE;
    if (need > cb) return S_FALSE;
    for (LONG r = 0; r < u->h; ++r) {
      const LONG y = u->y + r;
      // Units were clipped to the size from SetSize, which may differ from the picture passed
      // here, so the bounds are tested again.
      if (y >= height) break;
      for (LONG c = 0; c < u->w; ++c) {
        const LONG x = u->x + c;
        if (x >= width) break;
        const BYTE v = u->pixels[size_t(r) * size_t(u->w) + size_t(c)];
        BYTE colour = u->colour[v], a = u->contrast[v];
        // Both edges of the highlight are inclusive. Inside it the unit's own colour and contrast
        // are replaced, not mixed.
        if (m_hlOn && x >= m_hlX1 && x <= m_hlX2 && y >= m_hlY1 && y <= m_hlY2) {
          colour = m_hlColour[v];
          a = m_hlContrast[v];
        }
        if (a == 0) continue;
        const BYTE* yuv = m_pal[colour & 15];
        if (format == EMPEG_FORMAT_YUY2) {
          BYTE* px = pic + size_t(y) * size_t(stride) + size_t(x) * 2;
          px[0] = Blend(px[0], yuv[0], a);
          // The pair's chroma from its left pixel.
          if ((x & 1) == 0) {
            px[1] = Blend(px[1], yuv[1], a);
            if (size_t(x) * 2 + 3 < size_t(stride)) px[3] = Blend(px[3], yuv[2], a);
          }
        } else {
          BYTE* py = pic + size_t(y) * size_t(stride) + size_t(x);
          *py = Blend(*py, yuv[0], a);
          if ((x & 1) == 0 && (y & 1) == 0) {
            const size_t cs = size_t(stride / 2);
            const size_t ci = size_t(y / 2) * cs + size_t(x / 2);
            BYTE* v_plane = pic + luma;
            BYTE* u_plane = v_plane + cs * size_t(height / 2);
            // Chroma rows round down: with height 5, luma row 4 would need chroma row 2, but the
            // planes hold just rows 0 and 1, so it is skipped.
            if (ci < cs * size_t(height / 2)) {
              v_plane[ci] = Blend(v_plane[ci], yuv[2], a);
              u_plane[ci] = Blend(u_plane[ci], yuv[1], a);
            }
          }
        }
      }
    }
    return S_OK;
  }

 private:
  static unsigned Be16le(const BYTE* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

  void Add(Unit&& u) {
    // Units stay in order of arrival, which Showing relies on to find the latest.
    if (m_units.size() >= kMaxUnits) m_units.erase(m_units.begin());
    m_units.push_back(std::move(u));
  }
  // The latest unit whose interval holds the mix start.
  const Unit* Showing() const {
    // The last match wins. The pointer leads into m_units, so the caller must hold m_lock for as
    // long as it uses it.
    const Unit* best = nullptr;
    for (const Unit& u : m_units)
      if (u.show <= m_mixStart && m_mixStart < u.hide) best = &u;
    return best;
  }

  CCritSec m_lock;
  LONG m_w = 720, m_h = 576;
  DWORD m_key = 0;
  BYTE m_pal[16][3] = {};  // Y, U, V
  bool m_compose = true;
  bool m_hlOn = false;
  // The inclusive test in Mix matches no pixel while the right edge lies left of the left edge, so
  // this rectangle starts empty.
  LONG m_hlX1 = 0, m_hlY1 = 0, m_hlX2 = -1, m_hlY2 = -1;
  BYTE m_hlColour[4] = {}, m_hlContrast[4] = {};
  std::vector<Unit> m_units;
  std::vector<BYTE> m_partial;
  // 0 while the size of the unit in progress is not yet known.
  size_t m_expected = 0;
  REFERENCE_TIME m_partialStart = 0;
  REFERENCE_TIME m_mixStart = 0, m_mixStop = 0;
};

}  // namespace

// Returns null when the allocation fails; the caller releases the object with Destroy.
EMPEGSubpictureDecoder* EMPEGSubpictureDecoder::Create() { return new (std::nothrow) SubpictureDecoder(); }

void EMPEGSubpictureDecoder::Destroy(EMPEGSubpictureDecoder* d) { delete d; }
