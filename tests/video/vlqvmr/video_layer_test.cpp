// The video layer on a real presenter: initialisation and the canvas rates,
// frame lengths, the frame grid, the entry pool and the picking, keyed
// entries and their bound, the drawn picture of each path against a plain
// expected picture, vertex geometry, flush, the device rebuild and the
// colour-key set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "testing.h"
#include "vlqvmr_video_layer.h"

namespace {

using vlqvmr::CVelkD3dPresenter;
using vlqvmr::CVmrVideoLayer;
using vlqvmr::VMR_FRAME_ENTRY;

// Both sides are even, so each chroma sample of the subsampled formats serves whole pairs of
// pixels. A YUY2 row is 128 bytes and an NV12 frame has 9 chroma rows.
constexpr int kW = 64, kH = 18;

// Fields not set here stay zero, so a test that needs another one, such as dwTransparency, changes
// the returned record. Width, height, stride and format all 0 describe a pure colour layer.
VLQ_VMR_VIDEO_LAYER Record(int w, int h, int stride, int format, int matrix = 0, int flags = 0) {
  VLQ_VMR_VIDEO_LAYER r{};
  r.dwKind = 1;
  r.dwId = 7;
  r.dwCreate = 1;
  r.dwZOrder = 1;
  r.dwWidth = w;
  r.dwHeight = h;
  r.dwStride = stride;
  r.dwFormat = format;
  r.dwMatrix = matrix;
  r.dwFlags = flags;
  return r;
}

// The rate is in hundredths of a frame per second, so 2500 is 25 fps. A rate of 0 gives a layer
// without a time grid.
vlqvmr::VMR_CANVAS Canvas(int w, int h, int rate) {
  vlqvmr::VMR_CANVAS c;
  c.width = w;
  c.height = h;
  c.frameRate = rate;
  return c;
}

// A media sample that only counts its references.
class CountedSample : public IMediaSample {
 public:
  // The count starts at 1 for the test's own reference. Release never deletes, so samples can live
  // on the stack and the count can still be read afterwards: 2 means the layer holds the sample, 1
  // that it has let go.
  LONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
  STDMETHODIMP GetPointer(BYTE**) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetSize() override { return 0; }
  STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return 0; }
  STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// COM offers no way to read a count directly, so this takes a reference and returns what Release
// reports, which leaves the count as it was.
ULONG RefsOf(IUnknown* u) {
  u->AddRef();
  return u->Release();
}

// Plain BT.601 studio-swing YUV to full-range RGB.
void Bt601(int y, int u, int v, int rgb[3]) {
  // Luma 16 to 235 is stretched to 0 to 255 (1.1644 is about 255 / 219) and chroma is centred on
  // 128. So Y 16 with U and V at 128 gives black, and Y 235 gives 255.004, which the clamp below
  // brings to 255.
  const double l = 1.1644 * (y - 16), cu = u - 128, cv = v - 128;
  const double c[3] = {l + 1.596 * cv, l - 0.3917 * cu - 0.813 * cv, l + 2.0173 * cu};
  // The clamp comes before the rounding because strong chroma leaves the range: Y 235 with U 239
  // puts blue near 479.
  for (int i = 0; i < 3; ++i) rgb[i] = int(std::lround(std::min(std::max(c[i], 0.0), 255.0)));
}

// Test pictures: a 4:2:0 or 4:2:2 luma and chroma pattern, and B,G,R bytes.
int LumaAt(int x, int y) { return 16 + (x * 7 + y * 23) % 220; }
// UAt and VAt take chroma coordinates, not pixel coordinates, so the caller halves x, and y too
// where the format does. Their factors and offsets differ, 16 against 106 at the origin, so
// swapped U and V samples would show up as wrong colours.
int UAt(int cx, int cy) { return 16 + (cx * 29 + cy * 11) % 224; }
int VAt(int cx, int cy) { return 16 + (cx * 13 + cy * 37 + 90) % 224; }
// The cast wraps where the sum passes 255: at x 63, y 17 the value 269 becomes 13. MakePicture
// uses the wrapped value for both the frame and the expectation, so the two still agree.
uint8_t BlueAt(int x, int y) { return uint8_t(x * 4 + y); }
uint8_t GreenAt(int x, int y) { return uint8_t(y * 14 + 3 + x / 16); }
uint8_t RedAt(int x, int y) { return uint8_t(255 - x * 3 - y); }

// The frame and its expected picture are filled from the same pattern functions. A test that edits
// bytes afterwards can no longer compare against rgb.
struct Picture {
  std::vector<uint8_t> bytes;
  // Bytes from one row to the next, slack included. In the two-plane formats luma and chroma rows
  // share it.
  int stride = 0;
  std::vector<int> rgb;  // expected R, G, B of each pixel
};

// A frame of the format (stride with `slack` bytes beyond the row) and the
// picture the layer should draw of it.
Picture MakePicture(int format, int w, int h, int slack = 0) {
  Picture p;
  p.rgb.resize(size_t(w) * h * 3);
  auto yuvPixel = [&](int x, int y, int Y, int U, int V) { Bt601(Y, U, V, &p.rgb[(size_t(y) * w + x) * 3]); };
  switch (format) {
    case 1: {  // YUY2
      p.stride = w * 2 + slack;
      p.bytes.assign(size_t(p.stride) * h, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Each pixel has its own luma byte, followed by U at even x and V at odd x. Pixels 4 and
          // 5 therefore share the chroma of column 2, and both expected colours use that pair.
          // Chroma is not halved vertically.
          uint8_t* px = &p.bytes[size_t(y) * p.stride + x * 2];
          px[0] = uint8_t(LumaAt(x, y));
          px[1] = uint8_t(x % 2 ? VAt(x / 2, y) : UAt(x / 2, y));
          yuvPixel(x, y, LumaAt(x, y), UAt(x / 2, y), VAt(x / 2, y));
        }
      break;
    }
    case 4:  // NV12
    case 5:  // P010
    case 6: {  // P210
      const int bytes = format == 4 ? 1 : 2;
      // Format 6 has a chroma row for each luma row. The other two have one for every two, rounded
      // up so that the last row of an odd height has chroma as well: 17 rows need 9.
      const int chromaRows = format == 6 ? h : (h + 1) / 2;
      p.stride = w * bytes + slack;
      // Both planes lie in one buffer, the chroma rows directly after the h luma rows.
      p.bytes.assign(size_t(p.stride) * (h + chromaRows), 0);
      auto put = [&](size_t at, int v) {
        if (bytes == 1) {
          p.bytes[at] = uint8_t(v);
        } else {
          // The 8-bit value goes into the high byte, where 16-bit samples keep their significant
          // bits, so 235 becomes 0xEB00. The expected colours can then be worked out from the
          // 8-bit value. The copy below avoids writing a uint16_t through a byte pointer.
          const uint16_t s = uint16_t(v << 8);
          std::memcpy(&p.bytes[at], &s, 2);
        }
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          put(size_t(y) * p.stride + size_t(x) * bytes, LumaAt(x, y));
          // The expected colour takes the nearest chroma row without blending: in formats 4 and 5
          // luma rows 4 and 5 both use chroma row 2.
          const int cy = format == 6 ? y : y / 2;
          yuvPixel(x, y, LumaAt(x, y), UAt(x / 2, cy), VAt(x / 2, cy));
        }
      for (int cy = 0; cy < chromaRows; ++cy)
        for (int cx = 0; cx < (w + 1) / 2; ++cx) {
          // U and V are interleaved, so one pair takes 2 * bytes. With two-byte samples, pair 3
          // has U at offset 12 of its row and V at offset 14.
          const size_t at = size_t(h + cy) * p.stride + size_t(cx) * 2 * bytes;
          put(at, UAt(cx, cy));
          put(at + bytes, VAt(cx, cy));
        }
      break;
    }
    default: {  // RGB32, ARGB32, RGB24
      const int bytes = format == 7 ? 3 : 4;
      p.stride = w * bytes + slack;
      p.bytes.assign(size_t(p.stride) * h, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* px = &p.bytes[size_t(y) * p.stride + size_t(x) * bytes];
          px[0] = BlueAt(x, y);
          px[1] = GreenAt(x, y);
          px[2] = RedAt(x, y);
          // Full alpha keeps ARGB32 frames opaque, so the black canvas does not show through and
          // the expected colour is the frame's own.
          if (bytes == 4) px[3] = 255;
          // The frame stores B, G, R while the expectation is R, G, B, the order in which Draw
          // returns the canvas.
          int* e = &p.rgb[(size_t(y) * w + x) * 3];
          e[0] = RedAt(x, y);
          e[1] = GreenAt(x, y);
          e[2] = BlueAt(x, y);
        }
    }
  }
  return p;
}

// The layers of a test use the fixture's presenter through a plain pointer. They are locals of the
// test body, so they are destroyed before p_ is.
class VideoLayerTest : public velktest::RootTest {
 protected:
  // No window is passed; the tests look at the canvas by mapping it. If this assertion fails, the
  // test body is not run.
  void SetUp() override { ASSERT_EQ(p_.CreateDevice(kW, kH, 0, nullptr), 0); }

  std::unique_ptr<CVmrVideoLayer> Layer(const VLQ_VMR_VIDEO_LAYER& r, int rate = 2500, bool keyed = false) {
    auto l = std::make_unique<CVmrVideoLayer>(keyed, &p_);
    // EXPECT_EQ is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a layer.
    EXPECT_EQ(l->Initialize(r, Canvas(kW, kH, rate)), 0);
    return l;
  }
  // A YUY2 layer of the canvas size.
  std::unique_ptr<CVmrVideoLayer> Plain(int rate = 0) { return Layer(Record(kW, kH, kW * 2, 1), rate); }

  // The canvas cleared to black, the frame drawn as the mixer draws it,
  // read back as R, G, B, A.
  std::vector<uint8_t> Draw(const CVmrVideoLayer& l, VMR_FRAME_ENTRY* frame) {
    uint32_t black = 0;
    // With kClear the texture argument is not a texture: it carries the address of a 32-bit
    // colour, hence the cast.
    p_.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&black), nullptr, nullptr, CVelkD3dPresenter::kClear);
    if (frame) {
      // DrawVideoFrame works with the presenter's source settings, so they are set for each frame.
      // The width and format come from the layer, but the colour matrix comes from the frame,
      // which carries its own.
      p_.m_sourceWidth = l.m_width;
      p_.m_sourceFormat = l.m_drawFormat;
      const int c = frame->colourMatrix;
      // Matrices below 5 lose their lowest bit, so 2 and 3 both give 2. From 5 up, odd ones give
      // 0x100 and even ones 0x102: matrix 6 becomes 0x102 and 7 becomes 0x100.
      p_.m_colourSpace = c < 5 ? (c & ~1) : (c & 1) ? 0x100 : 0x102;
      p_.DrawVideoFrame(frame, 0);
    }
    void* data = nullptr;
    uint32_t pitch = 0;
    std::vector<uint8_t> out;
    if (p_.MapCanvas(&data, &pitch) != 0) return out;
    for (int y = 0; y < kH; ++y) {
      // The pitch can exceed kW * 4, so only the visible part of each row is copied and the result
      // is tightly packed.
      const uint8_t* row = static_cast<uint8_t*>(data) + size_t(y) * pitch;
      out.insert(out.end(), row, row + kW * 4);
    }
    // The mapped pointer is valid only until Unmap, so the rows are copied out first.
    p_.m_readBack->Unmap(0);
    return out;
  }
  // Returns the largest difference of any colour channel. The canvas has four bytes a pixel and
  // the expectation three values, so the two are indexed differently and alpha is left out.
  static int Worst(const std::vector<uint8_t>& canvas, const std::vector<int>& rgb) {
    int worst = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(canvas[i * 4 + c]) - rgb[i * 3 + c]));
    return worst;
  }
  // This tells drawn from undrawn only because Draw clears to black first; a black frame pixel
  // would count as not lit.
  static bool Lit(const std::vector<uint8_t>& canvas, int x, int y) {
    const uint8_t* px = &canvas[(size_t(y) * kW + x) * 4];
    return px[0] || px[1] || px[2];
  }
  // The right and bottom are the last pixel, not one beyond it: {0, 0, 63, 17} covers all 64
  // columns and 18 rows.
  static constexpr int32_t kWhole[4] = {0, 0, kW - 1, kH - 1};

  CVelkD3dPresenter p_;
};

// t works both ways: the frame's time goes in, and after a result of 0 it holds the time the layer
// gave the frame. stream is the time used for a frame with time 0 when there is no grid, and sync
// 1 asks for a CPU copy of the frame.
int32_t Push(CVmrVideoLayer& l, const std::vector<uint8_t>& f, int64_t* t, int64_t stream = 0, int32_t sync = 0) {
  return l.PushFrame(f.data(), int32_t(f.size()), t, stream, sync);
}

TEST_F(VideoLayerTest, InitialisationRefusals) {
  CVmrVideoLayer none(false, nullptr);
  // A layer without a presenter answers -32, and so does a push to it.
  EXPECT_EQ(none.Initialize(Record(kW, kH, kW * 2, 1), Canvas(kW, kH, 2500)), -32);
  int64_t t = 0;
  std::vector<uint8_t> f(size_t(kW) * kH * 2);
  EXPECT_EQ(Push(none, f, &t), -32) << "not initialised";

  auto l = Plain();
  // The first Initialize made the five pool entries, so a second one is refused; the count below
  // shows that the pool was neither emptied nor doubled.
  EXPECT_EQ(l->Initialize(Record(kW, kH, kW * 2, 1), Canvas(kW, kH, 2500)), -8) << "pool not empty";
  EXPECT_EQ(l->KeyedEntryCount(), 5u);

  // Mended: a stride below the row is refused when the layer is added.
  struct Case {
    int format, w, stride, expect;
  } cases[] = {{1, 64, 127, -1}, {1, 64, 128, 0},  {2, 10, 39, -1}, {3, 10, 40, 0},  {4, 64, 63, -1},
               {4, 64, 64, 0},   {5, 64, 127, -1}, {6, 64, 128, 0}, {7, 10, 29, -1}, {7, 10, 30, 0},
               {0, 8, 64, -1},   {8, 8, 64, -1},   {1, -4, 64, -1}};
  // The stride must hold one row of pixels: 64 YUY2 pixels need 128 bytes, so 127 is refused, and
  // 10 RGB24 pixels need 30. Formats 0 and 8 are refused for a layer that has a size, whatever the
  // stride, and so is a negative width.
  for (const Case& c : cases) {
    CVmrVideoLayer layer(false, &p_);
    EXPECT_EQ(layer.Initialize(Record(c.w, 8, c.stride, c.format), Canvas(kW, kH, 2500)), c.expect)
        << "format " << c.format << " width " << c.w << " stride " << c.stride;
  }
  CVmrVideoLayer half(false, &p_);
  EXPECT_EQ(half.Initialize(Record(8, 0, 16, 1), Canvas(kW, kH, 2500)), -1) << "only one side 0";

  CVmrVideoLayer pure(false, &p_);
  // Both sides 0 is a valid layer that has only a colour. It needs no textures, hence no pool
  // entries.
  EXPECT_EQ(pure.Initialize(Record(0, 0, 0, 0), Canvas(kW, kH, 2500)), 0);
  EXPECT_TRUE(pure.m_flags & CVmrVideoLayer::kPureColour);
  EXPECT_EQ(pure.KeyedEntryCount(), 0u);
  CVmrVideoLayer single(false, &p_);
  EXPECT_EQ(single.Initialize(Record(kW, kH, kW * 4, 2, 6, CVmrVideoLayer::kSingleBuffer), Canvas(kW, kH, 0)), 0);
  EXPECT_EQ(single.KeyedEntryCount(), 1u);

  // Transparency above 100 counts as 100; formats converted from the start.
  VLQ_VMR_VIDEO_LAYER r = Record(kW, kH, kW, 4);
  r.dwTransparency = 250;
  auto nv12 = Layer(r);
  EXPECT_EQ(nv12->m_transparency, 100);
  EXPECT_EQ(nv12->m_drawFormat, 1);
  // The row bytes spread the chroma over the luma rows: NV12 has 64 of luma and on average 32 of
  // chroma, 96 in all. P210 in the next check has 128 of each, which makes 256.
  EXPECT_EQ(nv12->m_frameRowBytes, kW * 3 / 2);
  EXPECT_EQ(Layer(Record(kW, kH, kW * 2, 6))->m_frameRowBytes, kW * 4);
  auto rgb24 = Layer(Record(kW, kH, kW * 3, 7, 6));
  EXPECT_EQ(rgb24->m_drawFormat, 8);
  EXPECT_TRUE(rgb24->m_flags & CVmrVideoLayer::kLibraryRgb24);
}

// The canvas rate gives the grid: a frame with time 0 after a timed one
// gets the next slot.
TEST_F(VideoLayerTest, CanvasRatesAndTheNextSlot) {
  // Times are in units of 100 ns, so this is one second and a 25 fps slot is 400000.
  constexpr int64_t kT = 10000000;
  struct Case {
    int rate;
    int64_t slot;  // time of the next slot after kT; -1: no grid
  } cases[] = {
      {2500, 400000},  {2397, 417083}, {2997, 333666}, {5994, 166833}, {6000, 166666}, {1001, 999000},
      {500, 2000000},  // mended: hundredths below 1000 too (5 fps, not 500)
      {750, 1333333},  {0, -1},
  };
  // A slot is 1000000000 / rate with the fraction dropped, so 6000 gives 166666. Rates 2397, 2997
  // and 5994 count as the 1000/1001 rates: 24000 / 1001 fps gives 417083, where a plain division
  // by 2397 would give 417188.
  for (const Case& c : cases) {
    auto l = Layer(Record(kW, kH, kW * 2, 1), c.rate);
    std::vector<uint8_t> f(size_t(kW) * kH * 2);
    int64_t t = kT;
    ASSERT_EQ(Push(*l, f, &t), 0);
    EXPECT_EQ(t, kT + 2) << "the first frame's time moves by two";
    t = 0;
    // The stream time lies far from the next slot, so the answer shows which of the two was used.
    // The slot is counted from kT itself, not from the kT + 2 handed back for the first frame.
    ASSERT_EQ(Push(*l, f, &t, 3 * kT), 0);
    EXPECT_EQ(t, c.slot < 0 ? 3 * kT : kT + c.slot) << "rate " << c.rate;
  }
}

TEST_F(VideoLayerTest, FrameLengths) {
  struct Case {
    int format, w, h, stride, length, expect;
  } cases[] = {
      {4, 1920, 1080, 1920, 3110399, -3},
      {4, 1920, 1080, 1920, 3110400, 0},
      // Mended: an odd height has (h + 1) / 2 chroma rows.
      {4, 64, 17, 64, 64 * 17 * 3 / 2, -3},
      {4, 64, 17, 64, 64 * 26 - 1, -3},
      {4, 64, 17, 64, 64 * 26, 0},
      {5, 64, 17, 130, 130 * 26 - 1, -3},
      {5, 64, 17, 130, 130 * 26, 0},
      {6, 64, 17, 128, 128 * 34 - 1, -3},
      {6, 64, 17, 128, 128 * 34, 0},
      {1, 64, 17, 136, 136 * 17 - 1, -3},
      {2, 64, 17, 256, 256 * 17, 0},
      {7, 64, 17, 192, 192 * 17 - 1, -3},
      {7, 64, 17, 192, 192 * 17, 0},
      {1, 64, 17, 128, -5, -3},
  };
  // The least length is the stride times all rows, luma and chroma: 1920 * (1080 + 540) = 3110400,
  // and 64 * (17 + 9) = 1664. The last row counts in full too, so 136 * 17 - 1 is too short
  // although the pixels fill only 128 bytes of a row.
  for (const Case& c : cases) {
    CVelkD3dPresenter p;
    ASSERT_EQ(p.CreateDevice(c.w, c.h, 0, nullptr), 0);
    CVmrVideoLayer l(false, &p);
    ASSERT_EQ(l.Initialize(Record(c.w, c.h, c.stride, c.format), Canvas(c.w, c.h, 2500)), 0);
    // A negative length cannot size a vector, so one byte stands behind it. The pointer is then
    // valid and the refusal can only come from the length.
    std::vector<uint8_t> f(size_t(std::max(c.length, 1)), 0x80);
    int64_t t = 1000;
    EXPECT_EQ(l.PushFrame(f.data(), c.length, &t, 0, 0), c.expect)
        << "format " << c.format << " " << c.w << "x" << c.h << " length " << c.length;
  }
}

TEST_F(VideoLayerTest, FourBytesMakeAPureColourLayer) {
  auto l = Plain(2500);
  uint32_t got = 0;
  EXPECT_FALSE(l->PureColour(&got));
  const uint8_t colour[4] = {0x11, 0x22, 0x33, 0x44};
  int64_t t = 5;
  // A length of exactly 4 is taken as a colour, not refused as too short a frame, and it turns an
  // ordinary layer into a pure colour one.
  EXPECT_EQ(l->PushFrame(colour, 4, &t, 0, 0), 0);
  ASSERT_TRUE(l->PureColour(&got));
  uint32_t expect;
  std::memcpy(&expect, colour, 4);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(l->PickFrame(1), nullptr) << "a pure colour layer hands its colour instead";
  // With 4 bytes there is no chroma to read, so the missing second plane is accepted here, while a
  // missing first pointer is still refused below.
  EXPECT_EQ(l->PushFramePlanes(colour, nullptr, 4, &t, 0), 0);
  EXPECT_EQ(l->PushFrame(nullptr, 4, &t, 0, 0), -1);
}

// Steps on a 25 fps grid: the time given, the answer and the time handed
// back.
TEST_F(VideoLayerTest, FrameTimesOnTheGrid) {
  constexpr int64_t kT = 50000000, kL = 400000;
  auto l = Plain(2500);
  std::vector<uint8_t> f(size_t(kW) * kH * 2);
  struct Step {
    int64_t in;
    int32_t result;
    int64_t out;
    const char* what;
  } steps[] = {
      {kT, 0, kT + 2, "first frame: grid starts at its time"},
      {kT, 0, kT + 3, "equal times strictly increase"},
      {kT + 100, -4, 0, "earlier than the current slot by less than 1 s"},
      {0, 0, kT + 2 * kL, "no time: the next slot"},
      {0, 0, kT + 3 * kL, "and the one after"},
      {kT + 5 * kL, 0, kT + 5 * kL, "on the grid"},
      {kT + 5 * kL + 9000000, 0, kT + 5 * kL + 9000000, "up to 1 s ahead"},
      {kT + 3 * kL, -4, 0, "behind again"},
      {kT - 20000000, 0, kT + 5 * kL + 9000001, "more than 1 s behind: the grid restarts"},
      {kT - 20000000 + kL, 0, kT + 5 * kL + 9000002, "on the new grid, after the last time"},
      {kT + 90000000, 0, kT + 90000000, "more than 1 s ahead: restarts"},
      {kT + 90000000 - 10000000, -4, 0, "1 s behind the new grid"},
  };
  // The steps build on each other, so their order matters. Two frames are accepted before the
  // first time of 0, which therefore gets kT + 2 * kL. A restart with an older time does not hand
  // back that time but the last one plus 1, so accepted times still rise: 9000000 is followed by
  // 9000001.
  for (const Step& s : steps) {
    int64_t t = s.in;
    const int32_t r = Push(*l, f, &t);
    EXPECT_EQ(r, s.result) << s.what;
    // A refused frame has no time to check; the 0 in its row is only a filler.
    if (r == 0) {
      EXPECT_EQ(t, s.out) << s.what;
    }
    // Keep the pool from filling: each composition takes one.
    l->PickFrame(2);
  }
}

// Times at the ends of the range neither overflow nor stall the grid, on
// the slowest and the fastest rates that have one.
TEST_F(VideoLayerTest, HostileTimes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  // The slot lengths are 1000000000, 400000 and 1 unit, so both very long and very short steps
  // meet the extreme times.
  for (int rate : {1, 2500, 1000000000}) {
    auto l = Plain(rate);
    std::vector<uint8_t> f(size_t(kW) * kH * 2);
    int64_t previous = kMin;
    // Neighbouring values lie so far apart that some differences, such as kMin minus kMax - 5, do
    // not fit in 64 bits. A grid that simply subtracted them would overflow.
    for (int64_t in : {kMax - 5, kMin, int64_t(0), kMax, int64_t(-1), kMin + 3, kMax / 2, int64_t(0), kMax}) {
      int64_t t = in;
      const int32_t r = Push(*l, f, &t, kMax / 3);
      EXPECT_TRUE(r == 0 || r == -4) << rate << " " << in;
      if (r == 0) {
        // Equal times are allowed here, unlike on the ordinary grid, because nothing greater can
        // follow the largest value.
        EXPECT_GE(t, previous) << rate << " " << in;
        previous = t;
      }
      l->PickFrame(2);
    }
  }
}

TEST_F(VideoLayerTest, SixPushesTakeTheOldestReadyEntry) {
  auto l = Plain();
  std::vector<uint8_t> f(size_t(kW) * kH * 2);
  // The pool has five entries and nothing is picked meanwhile, so the sixth push finds none free.
  // It succeeds by taking the entry of the oldest waiting frame, which is lost.
  for (int i = 1; i <= 6; ++i) {
    int64_t t = i * 1000000;
    ASSERT_EQ(Push(*l, f, &t), 0) << i;
  }
  EXPECT_EQ(l->KeyedEntryCount(), 5u);
  for (int i = 2; i <= 6; ++i) {
    // The argument is the number of frames queued at the renderer. With 2 the picks go through the
    // queue in order, without jumping ahead.
    VMR_FRAME_ENTRY* e = l->PickFrame(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->time, i * 1000000) << "the first frame's entry went to the sixth";
  }
  VMR_FRAME_ENTRY* last = l->PickFrame(2);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->time, 6000000) << "an empty queue keeps the current frame";
}

// Times of the frames picked by successive compositions, with q frames
// queued at the renderer each time.
TEST_F(VideoLayerTest, FallingBehindJumpsToTheNewest) {
  struct Case {
    int queued;
    std::vector<int64_t> picked;
  } cases[] = {
      {1, {1, 2, 5}},  // the third composition with more than one ready
      {2, {1, 2, 3}},
      {0, {1, 2, 3}},
  };
  // With one frame queued at the renderer the first two picks go in order; the third, still with
  // several ready, jumps from 2 to 5. With 0 or 2 queued the same three picks stay in order.
  for (const Case& c : cases) {
    auto l = Plain();
    std::vector<uint8_t> f(size_t(kW) * kH * 2);
    for (int i = 1; i <= 5; ++i) {
      int64_t t = i * 1000000;
      ASSERT_EQ(Push(*l, f, &t), 0);
    }
    for (int64_t expect : c.picked) {
      VMR_FRAME_ENTRY* e = l->PickFrame(c.queued);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->time / 1000000, expect) << "q " << c.queued;
    }
  }
  // Starved: once the queue ran empty while a frame was shown, the next
  // composition with several ready shows the newest.
  auto l = Plain();
  std::vector<uint8_t> f(size_t(kW) * kH * 2);
  int64_t t = 1000000;
  ASSERT_EQ(Push(*l, f, &t), 0);
  ASSERT_NE(l->PickFrame(2), nullptr);
  // This second pick finds the queue empty and shows frame 1 again, which marks the layer as
  // starved. The next pick that finds 2, 3 and 4 ready therefore goes straight to 4.
  ASSERT_NE(l->PickFrame(2), nullptr);
  for (int i = 2; i <= 4; ++i) {
    t = i * 1000000;
    ASSERT_EQ(Push(*l, f, &t), 0);
  }
  VMR_FRAME_ENTRY* e = l->PickFrame(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->time, 4000000);
  EXPECT_EQ(l->KeyedEntryCount(), 5u) << "dropped frames went back to the pool";
}

TEST_F(VideoLayerTest, TexturePushesHoldTheSampleUntilShown) {
  auto l = Layer(Record(kW, kH, kW * 4, 2, 6), 0);
  ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
  Picture pic = MakePicture(2, kW, kH);
  ID3D10Texture2D* tex = nullptr;
  ASSERT_EQ(p_.CreateLayerTexture(kW, kH, &tex), S_OK);
  ASSERT_EQ(p_.UploadTexture(tex, pic.bytes.data(), kW, kH, pic.stride, 0), 0);
  CountedSample a, b;
  int64_t t = 1000000;
  // The layer takes one reference to the sample and one to the texture, so each count goes from 1
  // to 2. It draws from the texture itself and makes no copy, as the check on e->texture shows.
  ASSERT_EQ(l->PushFrameTexture(&a, tex, &t, 0), 0);
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(RefsOf(tex), 2u);
  VMR_FRAME_ENTRY* e = l->PickFrame(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->textureEntry, 1);
  EXPECT_EQ(e->texture, tex);
  EXPECT_LE(Worst(Draw(*l, e), pic.rgb), 1);
  t = 2000000;
  ASSERT_EQ(l->PushFrameTexture(&b, tex, &t, 0), 0);
  ASSERT_NE(l->PickFrame(2), nullptr);
  EXPECT_EQ(a.refs, 1) << "released once the next frame is shown";
  EXPECT_EQ(b.refs, 2);
  // Flush lets go of the frame being shown as well as the waiting ones, so only the test's own
  // references remain.
  l->Flush();
  EXPECT_EQ(b.refs, 1);
  EXPECT_EQ(RefsOf(tex), 1u);
  EXPECT_EQ(l->PushFrameTexture(nullptr, tex, &t, 0), -1);
  tex->Release();
}

TEST_F(VideoLayerTest, KeyedEntriesAndTheirBound) {
  auto l = Layer(Record(kW, kH, kW * 4, 2, 6), 0, true);
  ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
  // All bytes of a frame are equal, so any channel of a single canvas pixel tells which push is
  // drawn. The vector is a temporary that ends with the statement, so the layer must have taken
  // the pixels before the push returns.
  auto frameOf = [](uint8_t value) { return std::vector<uint8_t>(size_t(kW) * kH * 4, value); };
  for (int key = 1; key <= 5; ++key) ASSERT_EQ(l->PushFrameKeyed(key, frameOf(uint8_t(key)).data(), kW * kH * 4), 0);
  EXPECT_EQ(l->KeyedEntryCount(), 5u);
  ASSERT_EQ(l->PushFrameKeyed(6, frameOf(6).data(), kW * kH * 4), 0);
  EXPECT_EQ(l->KeyedEntryCount(), 6u) << "a new key with no entry free makes one";
  ASSERT_EQ(l->PushFrameKeyed(3, frameOf(0x33).data(), kW * kH * 4), 0);
  EXPECT_EQ(l->KeyedEntryCount(), 6u) << "a known key reuses its entry";
  EXPECT_EQ(l->PushFrameKeyed(9, frameOf(9).data(), kW * kH * 4 - 1), -3);

  // This chooses the key that PickKeyedFrame looks for; the angle of 0 leaves the quad unturned.
  l->SetKeyRotation(3, 0, 0, 0);
  VMR_FRAME_ENTRY* e = l->PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->key, 3);
  EXPECT_EQ(Draw(*l, e)[0], 0x33);
  EXPECT_EQ(l->PickKeyedFrame(), e) << "the keyed frame stays in the queue";
  // Mended: a push of the key drawn goes to another entry, never into the
  // texture being drawn; the next pick takes the newer frame.
  ASSERT_EQ(l->PushFrameKeyed(3, frameOf(0x44).data(), kW * kH * 4), 0);
  EXPECT_EQ(Draw(*l, e)[0], 0x33) << "the drawn entry was rewritten";
  VMR_FRAME_ENTRY* newer = l->PickKeyedFrame();
  ASSERT_NE(newer, nullptr);
  EXPECT_NE(newer, e);
  EXPECT_EQ(Draw(*l, newer)[0], 0x44);
  EXPECT_EQ(l->KeyedEntryCount(), 7u);
  // The pick of the newer frame freed e, the older entry of key 3, so this push finds a free one
  // and the count stays at 7.
  ASSERT_EQ(l->PushFrameKeyed(3, frameOf(0x33).data(), kW * kH * 4), 0);
  EXPECT_EQ(l->KeyedEntryCount(), 7u) << "the older frame of the key went back to the pool";
  e = l->PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Draw(*l, e)[0], 0x33);

  // Mended: ever-new keys reuse the oldest entry that is not drawn.
  for (int key = 100; key < 1100; ++key) {
    ASSERT_EQ(l->PushFrameKeyed(key, frameOf(uint8_t(key)).data(), kW * kH * 4), 0) << key;
    ASSERT_LE(l->KeyedEntryCount(), CVmrVideoLayer::kMaxKeyedEntries);
  }
  EXPECT_EQ(l->KeyedEntryCount(), CVmrVideoLayer::kMaxKeyedEntries);
  e = l->PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->key, 3);
  EXPECT_EQ(Draw(*l, e)[0], 0x33) << "the drawn key kept its frame";
  l->SetKeyRotation(1099, 0, 0, 0);
  e = l->PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Draw(*l, e)[0], uint8_t(1099));
  // Key 100 was the first of the thousand and its entry has been taken over, so no frame is found
  // for it.
  l->SetKeyRotation(100, 0, 0, 0);
  EXPECT_EQ(l->PickKeyedFrame(), nullptr) << "the oldest key was reused";

  // Keyed frames of a converted format go through the conversion.
  Picture pic = MakePicture(4, kW, kH);
  auto nv12 = Layer(Record(kW, kH, pic.stride, 4), 0, true);
  ASSERT_EQ(nv12->BuildVertexBuffer(kWhole, kW, kH), 0);
  ASSERT_EQ(nv12->PushFrameKeyed(8, pic.bytes.data(), int32_t(pic.bytes.size())), 0);
  nv12->SetKeyRotation(8, 0, 0, 0);
  e = nv12->PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  EXPECT_LE(Worst(Draw(*nv12, e), pic.rgb), 1);
}

// Each push path draws the expected picture over the whole canvas with the
// main layer's rectangle {0, 0, w - 1, h - 1}.
TEST_F(VideoLayerTest, DrawnPicturesCoverTheWholeCanvas) {
  struct Case {
    int format, matrix, sync, slack;
    const char* what;
  } cases[] = {
      {1, 0, 0, 0, "YUY2 uploaded"},        {1, 0, 1, 6, "YUY2 copied for the render thread"},
      {2, 6, 0, 8, "RGB32 uploaded"},       {2, 6, 1, 0, "RGB32 copied"},
      {3, 6, 0, 0, "ARGB32"},               {4, 0, 0, 0, "NV12 converted into the texture"},
      {4, 0, 1, 2, "NV12 converted, copy"}, {5, 0, 0, 0, "P010 dithered"},
      {6, 0, 0, 4, "P210"},
      {7, 6, 0, 0, "RGB24 through the library converter"},
  };
  // The slack varies between the cases so that a path using the width in place of the stride would
  // draw a skewed picture. The sync value is 0 or 1 and comes back as cpuCopyValid, which shows
  // that the intended path was taken.
  for (const Case& c : cases) {
    Picture pic = MakePicture(c.format, kW, kH, c.slack);
    auto l = Layer(Record(kW, kH, pic.stride, c.format, c.matrix), 0);
    ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
    int64_t t = 1000;
    ASSERT_EQ(l->PushFrame(pic.bytes.data(), int32_t(pic.bytes.size()), &t, 0, c.sync), 0) << c.what;
    VMR_FRAME_ENTRY* e = l->PickFrame(2);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->cpuCopyValid, c.sync) << c.what;
    // vertexCount counts quads: a layer without a quad list has one.
    EXPECT_EQ(e->vertexCount, 1);
    EXPECT_NE(e->vertexBuffer, nullptr);
    // Every pixel, the last column and row too.
    EXPECT_LE(Worst(Draw(*l, e), pic.rgb), 1) << c.what;
  }
}

// NV12 frames of more than 1080 lines go through the library converter.
TEST_F(VideoLayerTest, TallNv12ThroughTheLibraryConverter) {
  constexpr int W = 48, H = 1090;
  // The fixture's canvas is only 18 rows high, so this test needs a presenter of its own and
  // cannot use Draw.
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(W, H, 0, nullptr), 0);
  CVmrVideoLayer l(false, &p);
  Picture pic = MakePicture(4, W, H);
  ASSERT_EQ(l.Initialize(Record(W, H, pic.stride, 4), Canvas(W, H, 0)), 0);
  const int32_t whole[4] = {0, 0, W - 1, H - 1};
  ASSERT_EQ(l.BuildVertexBuffer(whole, W, H), 0);
  int64_t t = 1000;
  ASSERT_EQ(l.PushFrame(pic.bytes.data(), int32_t(pic.bytes.size()), &t, 0, 0), 0);
  VMR_FRAME_ENTRY* e = l.PickFrame(2);
  ASSERT_NE(e, nullptr);
  p.m_sourceWidth = W;
  // The converter leaves YUY2 in the texture, so the draw is told format 1 although the layer
  // takes NV12.
  p.m_sourceFormat = 1;
  p.m_colourSpace = 0;
  p.DrawVideoFrame(e, 0);
  std::vector<uint8_t> c(size_t(W) * H * 4);
  ASSERT_EQ(p.ReadBack(c.data(), W, H, W * 4, 3), 0);  // B, G, R, A
  int worst = 0;
  // This read-back has blue first, so 2 - k picks the channel: k 0 is red, at byte 2.
  for (size_t i = 0; i < size_t(W) * H; ++i)
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(c[i * 4 + 2 - k]) - pic.rgb[i * 3 + k]));
  EXPECT_LE(worst, 1);
}

TEST_F(VideoLayerTest, TwoPlanePushesDrawTheSameAsOneBuffer) {
  for (int format : {4, 6, 1, 2}) {
    Picture pic = MakePicture(format, kW, kH);
    auto l = Layer(Record(kW, kH, pic.stride, format, format == 2 ? 6 : 0), 0);
    ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
    // The chroma rows begin right after the kH luma rows. YUY2 and RGB32 have no second plane, so
    // for them this is the end of the buffer and the layer must not read from it.
    const uint8_t* chroma = pic.bytes.data() + size_t(pic.stride) * kH;
    int64_t t = 1000;
    ASSERT_EQ(l->PushFramePlanes(pic.bytes.data(), chroma, int32_t(pic.bytes.size()), &t, 0), 0) << format;
    VMR_FRAME_ENTRY* e = l->PickFrame(2);
    ASSERT_NE(e, nullptr);
    EXPECT_LE(Worst(Draw(*l, e), pic.rgb), 1) << format;
  }
  auto nv12 = Layer(Record(kW, kH, kW, 4), 0);
  std::vector<uint8_t> f(size_t(kW) * kH * 3 / 2);
  int64_t t = 0;
  // The length is right for a whole NV12 frame, so the refusal comes from the missing chroma
  // pointer alone.
  EXPECT_EQ(nv12->PushFramePlanes(f.data(), nullptr, int32_t(f.size()), &t, 0), -1);
}

// Mended: empty or inverted rectangles and one-pixel canvases draw nothing;
// a part of the canvas covers the pixels the presenter's mapping puts there.
TEST_F(VideoLayerTest, VertexGeometry) {
  Picture pic = MakePicture(2, kW, kH);
  auto l = Layer(Record(kW, kH, pic.stride, 2, 6), 0);
  int64_t t = 1000;
  ASSERT_EQ(Push(*l, pic.bytes, &t), 0);
  struct Case {
    int32_t rect[4];
    int32_t w, h;
    bool drawn;
  } cases[] = {
      {{10, 4, 5, 12}, kW, kH, false}, {{10, 4, 20, 4}, kW, kH, false}, {{10, 4, 10, 12}, kW, kH, false},
      {{0, 0, 0, 0}, 1, 1, false},     {{0, 0, 5, 5}, 1, kH, false},     {{0, 0, 5, 5}, kW, 1, false},
      {{10, 4, 41, 13}, kW, kH, true},
  };
  for (const Case& c : cases) {
    // A rectangle with nothing to draw is no error: the call returns 0, and PickFrame then gives
    // no entry. The single pushed frame serves all the cases, since a pick from an empty queue
    // keeps the current one.
    EXPECT_EQ(l->BuildVertexBuffer(c.rect, c.w, c.h), 0);
    VMR_FRAME_ENTRY* e = l->PickFrame(2);
    EXPECT_EQ(e != nullptr, c.drawn) << c.rect[0] << "," << c.rect[1] << "," << c.rect[2] << "," << c.rect[3];
    if (!e) continue;
    const std::vector<uint8_t> canvas = Draw(*l, e);
    // A canvas of n pixels stretches coordinates by n / (n - 1), so that n - 1 lands on the far
    // edge. On 64 columns 10 becomes 10.16 and 41 becomes 41.65. A one-pixel canvas would divide
    // by 0, which is why it draws nothing.
    auto at = [](int p, int n) { return double(p) * n / (n - 1); };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A pixel is covered when its centre lies inside. Column 10 (centre 10.5) and column 41
        // (centre 41.5) are both in, so here the right edge counts; rows 4 to 13 are covered
        // likewise. Lit can tell them apart because the picture's green is at least 3 everywhere.
        const bool inside = x + 0.5 >= at(c.rect[0], kW) && x + 0.5 < at(c.rect[2], kW) &&
                            y + 0.5 >= at(c.rect[1], kH) && y + 0.5 < at(c.rect[3], kH);
        ASSERT_EQ(Lit(canvas, x, y), inside) << x << "," << y;
      }
  }
  EXPECT_EQ(l->BuildVertexBuffer(nullptr, kW, kH), -1);

  // The orientation bits turn the texture on the quad.
  struct Turn {
    int32_t flags;
    bool flipped, mirrored;
  } turns[] = {{0x2, true, false}, {0x4, false, true}, {0x6, true, true}, {0x18, false, false}};
  for (const Turn& o : turns) {
    // The geometry is built again after each change, because the turn lies in how the texture is
    // placed on the quad.
    l->SetOrientation(o.flags);
    ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
    const std::vector<uint8_t> canvas = Draw(*l, l->PickFrame(2));
    std::vector<int> expect(pic.rgb.size());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The expectation reads the source from the other end: when mirrored, column 0 shows
        // source column 63, and when flipped, row 0 shows source row 17. Bits 0x18 set neither and
        // must leave the picture alone.
        const int sx = o.mirrored ? kW - 1 - x : x, sy = o.flipped ? kH - 1 - y : y;
        std::memcpy(&expect[(size_t(y) * kW + x) * 3], &pic.rgb[(size_t(sy) * kW + sx) * 3], 3 * sizeof(int));
      }
    EXPECT_LE(Worst(canvas, expect), 1) << "flags " << o.flags;
  }
}

// A keyed layer's quad rotated by 180 degrees about the canvas centre shows
// the frame upside down and mirrored; a quad list draws each quad.
TEST_F(VideoLayerTest, RotatedQuadsAndQuadLists) {
  // Odd sides put the centre of the rectangle 0 to 64 by 0 to 16 on a whole coordinate, (32, 8),
  // so a half turn maps each pixel exactly onto another.
  constexpr int W = 65, H = 17;
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(W, H, 0, nullptr), 0);
  CVmrVideoLayer l(true, &p);
  ASSERT_EQ(l.Initialize(Record(W, H, W * 4, 2, 6), Canvas(W, H, 0)), 0);
  std::vector<uint8_t> f(size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* px = &f[(size_t(y) * W + x) * 4];
      // Blue rises by 3 a column to 192 and green by 15 a row to 240. Neither wraps, so each
      // pixel's position can be read from its colour.
      px[0] = uint8_t(x * 3);
      px[1] = uint8_t(y * 15);
      px[2] = 200;
      px[3] = 255;
    }
  ASSERT_EQ(l.PushFrameKeyed(4, f.data(), int32_t(f.size())), 0);
  auto canvas = [&](VMR_FRAME_ENTRY* e) {
    uint32_t black = 0;
    p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&black), nullptr, nullptr, CVelkD3dPresenter::kClear);
    p.m_sourceWidth = W;
    p.m_sourceFormat = 2;
    p.m_colourSpace = 0x102;
    p.DrawVideoFrame(e, 0);
    void* data = nullptr;
    uint32_t pitch = 0;
    std::vector<uint8_t> out;
    if (p.MapCanvas(&data, &pitch) != 0) return out;
    for (int y = 0; y < H; ++y)
      out.insert(out.end(), static_cast<uint8_t*>(data) + size_t(y) * pitch,
                 static_cast<uint8_t*>(data) + size_t(y) * pitch + W * 4);
    p.m_readBack->Unmap(0);
    return out;
  };
  const int32_t whole[4] = {0, 0, W - 1, H - 1};
  l.SetKeyRotation(4, 180, W / 2, H / 2);
  ASSERT_EQ(l.BuildVertexBuffer(whole, W, H), 0);
  VMR_FRAME_ENTRY* e = l.PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  std::vector<uint8_t> c = canvas(e);
  ASSERT_EQ(c.size(), size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // No tolerance is needed, because the turned pixels line up exactly: pixel (0, 0) must show
      // source (64, 16), blue 192 and green 240. Offsets 2 and 1 are blue and green in the R, G,
      // B, A canvas.
      ASSERT_EQ(c[(size_t(y) * W + x) * 4 + 2], (W - 1 - x) * 3) << x << "," << y;
      ASSERT_EQ(c[(size_t(y) * W + x) * 4 + 1], (H - 1 - y) * 15) << x << "," << y;
    }

  // Two quads, the second empty and skipped, the third at the right.
  const VLQ_VMR_QUAD quads[3] = {{0, 0, 16, 16, 0, 0, 0}, {20, 0, 20, 16, 0, 0, 0}, {40, 0, 64, 16, 0, 0, 0}};
  EXPECT_EQ(l.SetQuadList(4, -1, quads), -1);
  EXPECT_EQ(l.SetQuadList(4, 2, nullptr), -1);
  // The array holds three quads, so a count this large has to be refused before any quad is
  // copied.
  EXPECT_EQ(l.SetQuadList(4, 0x7FFFFFFF, quads), -100);
  ASSERT_EQ(l.SetQuadList(4, 3, quads), 0);
  ASSERT_EQ(l.BuildVertexBuffer(whole, W, H), 0);
  e = l.PickKeyedFrame();
  ASSERT_NE(e, nullptr);
  // The middle quad runs from x 20 to 20 and has no width, so it is left out of the count as well
  // as the drawing.
  EXPECT_EQ(e->vertexCount, 2);
  c = canvas(e);
  auto lit = [&](int x, int y) { return c[(size_t(y) * W + x) * 4 + 2] != 0; };
  // The probes lie in the first quad, in the gap between the two, in the third quad and in the
  // last pixel, which the third quad must reach.
  EXPECT_TRUE(lit(8, 8));
  EXPECT_FALSE(lit(25, 8));
  EXPECT_TRUE(lit(50, 8));
  EXPECT_TRUE(lit(W - 1, H - 1));
}

TEST_F(VideoLayerTest, FlushEmptiesTheQueueAndStopsTheGrid) {
  auto l = Plain(2500);
  std::vector<uint8_t> f(size_t(kW) * kH * 2);
  for (int i = 0; i < 3; ++i) {
    int64_t t = 50000000 + i * 400000;
    ASSERT_EQ(Push(*l, f, &t), 0);
  }
  ASSERT_NE(l->PickFrame(2), nullptr);
  // The newest frame is at 50800000, so this time is 0.58 s behind it. That is under the 1 s at
  // which the grid would restart by itself, so only Flush can make the same time acceptable below.
  int64_t t = 50000000 - 5000000;
  EXPECT_EQ(Push(*l, f, &t), -4) << "half a second behind";
  l->Flush();
  // An empty queue would normally repeat the current frame; after Flush that frame is gone too.
  EXPECT_EQ(l->PickFrame(2), nullptr);
  EXPECT_EQ(l->KeyedEntryCount(), 5u);
  t = 50000000 - 5000000;
  EXPECT_EQ(Push(*l, f, &t), 0) << "the grid restarted";
}

// A device rebuild: textures go and come back; a single-buffer layer shows
// its one frame again, also through its conversion.
TEST_F(VideoLayerTest, DeviceRebuildKeepsTheSingleFrame) {
  for (int format : {2, 4}) {
    Picture pic = MakePicture(format, kW, kH);
    auto l = Layer(Record(kW, kH, pic.stride, format, format == 2 ? 6 : 0, CVmrVideoLayer::kSingleBuffer), 0);
    ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
    int64_t t = 1000;
    ASSERT_EQ(Push(*l, pic.bytes, &t), 0);
    EXPECT_EQ(Push(*l, pic.bytes, &t), -8) << "single buffer already filled";
    ASSERT_NE(l->PickFrame(2), nullptr);
    // The textures belong to the device, so they are released before it and made again only once
    // the new one exists. Between the two calls the layer shows nothing and answers pushes with
    // -32.
    l->ReleaseTextures();
    EXPECT_EQ(l->PickFrame(2), nullptr);
    EXPECT_EQ(Push(*l, pic.bytes, &t), -32);
    p_.ReleaseDevice();
    ASSERT_EQ(p_.CreateDevice(kW, kH, 0, nullptr), 0);
    ASSERT_EQ(l->CreateTextures(), 0);
    // Nothing has been pushed since the rebuild, so this frame can only come from what the layer
    // kept. Its vertex buffer likewise comes back without another BuildVertexBuffer.
    VMR_FRAME_ENTRY* e = l->PickFrame(2);
    ASSERT_NE(e, nullptr) << format;
    EXPECT_NE(e->vertexBuffer, nullptr) << "geometry made again";
    EXPECT_LE(Worst(Draw(*l, e), pic.rgb), 1) << format;
  }
  // A pool layer: after the rebuild it takes frames again.
  auto l = Plain();
  ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
  l->ReleaseTextures();
  ASSERT_EQ(l->CreateTextures(), 0);
  EXPECT_EQ(l->KeyedEntryCount(), 5u);
  Picture pic = MakePicture(1, kW, kH);
  int64_t t = 1000;
  ASSERT_EQ(Push(*l, pic.bytes, &t), 0);
  VMR_FRAME_ENTRY* e = l->PickFrame(2);
  ASSERT_NE(e, nullptr);
  EXPECT_LE(Worst(Draw(*l, e), pic.rgb), 1);
}

// The colour-key conversion set-up and switching it off: draw format and
// colour matrix by input format and range.
TEST_F(VideoLayerTest, ColourKeySetUpAndOff) {
  struct Case {
    int format, matrix, range;
    int keyedFormat, keyedMatrix, plainFormat;
  } cases[] = {
      {1, 0, 1, 3, 6, 1}, {1, 2, 2, 3, 7, 1}, {2, 6, 1, 3, 6, 2}, {3, 6, 1, 3, 6, 3},
      {4, 0, 1, 3, 6, 1}, {5, 4, 2, 3, 7, 1}, {6, 2, 1, 3, 6, 1}, {7, 6, 1, 3, 6, 8},
  };
  const vlqvmr::VMR_COLOR_KEY key{0x808080, 0x101010, vlqvmr::VMR_KEY_RGB, 255};
  // Whatever the input, keyed frames are drawn as format 3. For the YUV inputs the matrix becomes
  // 6 with range 1 and 7 with range 2, while RGB inputs keep the matrix they came with. Switching
  // the key off must bring back both earlier values.
  for (const Case& c : cases) {
    // Bytes of one pixel in a row of the first plane, indexed by format; entry 0 is not used.
    // Multiplied by kW it gives the smallest stride that Initialize accepts.
    const int bytes[8] = {0, 2, 4, 4, 1, 2, 2, 3};
    auto l = Layer(Record(kW, kH, kW * bytes[c.format], c.format, c.matrix), 0);
    EXPECT_EQ(l->SetupColourKey(c.range, key), 0) << c.format;
    EXPECT_EQ(l->m_drawFormat, c.keyedFormat) << c.format;
    EXPECT_EQ(l->m_colourMatrix, c.format == 2 || c.format == 3 || c.format == 7 ? c.matrix : c.keyedMatrix)
        << c.format;
    l->SwitchColourKeyOff();
    EXPECT_EQ(l->m_drawFormat, c.plainFormat) << c.format;
    EXPECT_EQ(l->m_colourMatrix, c.matrix) << c.format;
    l->RestorePlainConversion();
    EXPECT_EQ(l->m_drawFormat, c.plainFormat) << c.format;
  }
  auto l = Plain();
  EXPECT_EQ(l->SetupColourKey(3, key), -1);

  // Keyed YUY2 frames become B, G, R, A on the CPU; a key that no pixel has
  // leaves the picture as it was. A layer naming an RGB matrix converts as
  // BT.709 (the RGB32 kernel would read YUY2 as B, G, R, A).
  std::vector<uint8_t> canvases[3];
  const int matrices[3] = {0, 2, 6};
  const Picture yuy2 = MakePicture(1, kW, kH);
  for (int m = 0; m < 3; ++m) {
    auto keyed = Layer(Record(kW, kH, yuy2.stride, 1, matrices[m]), 0);
    ASSERT_EQ(keyed->BuildVertexBuffer(kWhole, kW, kH), 0);
    // The deviation is 0, so only an exact match with the key colour would be made transparent.
    ASSERT_EQ(keyed->SetupColourKey(1, {0x7F017F, 0, vlqvmr::VMR_KEY_RGB, 255}), 0);
    int64_t t = 1000;
    ASSERT_EQ(Push(*keyed, yuy2.bytes, &t), 0);
    VMR_FRAME_ENTRY* e = keyed->PickFrame(2);
    ASSERT_NE(e, nullptr);
    canvases[m] = Draw(*keyed, e);
  }
  EXPECT_LE(Worst(canvases[0], yuy2.rgb), 2);
  // The frame is the same, so the difference shows that the layer's matrix really reaches the CPU
  // conversion. The equality after it shows that matrix 6 is treated like matrix 2.
  EXPECT_NE(canvases[1], canvases[0]);
  EXPECT_EQ(canvases[2], canvases[1]);

  // A keyed RGB32 frame: pixels of the key colour lose their alpha and show
  // the black canvas, the others are drawn.
  Picture pic = MakePicture(2, kW, kH);
  // The left half becomes the key colour. pic.rgb still describes the frame before this change, so
  // the checks below use Lit in place of Worst.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW / 2; ++x) std::memcpy(&pic.bytes[size_t(y) * pic.stride + x * 4], "\x80\x80\x80\xFF", 4);
  auto rgb = Layer(Record(kW, kH, pic.stride, 2, 6), 0);
  ASSERT_EQ(rgb->BuildVertexBuffer(kWhole, kW, kH), 0);
  ASSERT_EQ(rgb->SetupColourKey(1, {0x808080, 0x040404, vlqvmr::VMR_KEY_RGB, 255}), 0);
  int64_t t = 1000;
  ASSERT_EQ(Push(*rgb, pic.bytes, &t), 0);
  VMR_FRAME_ENTRY* e = rgb->PickFrame(2);
  ASSERT_NE(e, nullptr);
  const std::vector<uint8_t> canvas = Draw(*rgb, e);
  EXPECT_FALSE(Lit(canvas, 3, 3));
  EXPECT_TRUE(Lit(canvas, kW - 3, 3));
}

// A pushing thread against a composing one: frames copied for the render
// thread, picks, flushes and setters at the same time. Picked times never
// go back; every push is answered.
TEST_F(VideoLayerTest, PushesBesideCompositions) {
  auto l = Plain(2500);
  ASSERT_EQ(l->BuildVertexBuffer(kWhole, kW, kH), 0);
  constexpr int kFrames = 400;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread pusher([&] {
    std::vector<uint8_t> f(size_t(kW) * kH * 2, 0x40);
    for (int i = 1; i <= kFrames; ++i) {
      int64_t t = i * 400000;
      // Sync 1 has the frame copied in memory for the render thread, so the composing thread can
      // pick while this one pushes.
      const int32_t r = Push(*l, f, &t, 0, 1);
      if (r == 0) ++accepted;
      EXPECT_TRUE(r == 0 || r == -4) << r;
    }
    done = true;
  });
  int64_t last = -1;
  // The loop ends only when the pusher is done and n is a multiple of 50, so a run of compositions
  // is not cut off before its Flush. The checks inside are EXPECT ones: an ASSERT would leave the
  // test with the thread still joinable, and its destructor would end the process.
  for (int n = 0; !done || n % 50 != 0; ++n) {
    // n % 3 feeds in queue lengths 0, 1 and 2, so the picks that go in order and those that jump
    // to the newest both meet the pushes.
    if (VMR_FRAME_ENTRY* e = l->PickFrame(n % 3)) {
      // Equal times are allowed, because a pick from an empty queue repeats the current frame.
      // last is not reset after a Flush, so times must not go back across one either.
      EXPECT_GE(e->time, last);
      last = e->time;
    }
    if (n % 50 == 49) l->Flush();
    l->SetTransparency(n % 101);
    l->SetOrientation(n & 0x1E);
    std::this_thread::yield();
  }
  // The join comes before the final checks, so no push can still be changing the pool or the count
  // of accepted frames.
  pusher.join();
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(l->KeyedEntryCount(), 5u) << "no entry lost";
}

TEST_F(VideoLayerTest, SettersKeepTheirValues) {
  auto l = Plain();
  l->SetTransparency(150);
  EXPECT_EQ(l->m_transparency, 100);
  l->SetTransparency(30);
  EXPECT_EQ(l->m_transparency, 30);
  const int32_t cc[4] = {1, 2, 3, 4};
  l->SetColourCorrection(cc);
  EXPECT_EQ(l->m_colourCorrection[3], 4);
  // All 15 low bits are asked for, but only the orientation bits may be set, so the setter cannot
  // switch on other flags of the layer.
  l->SetOrientation(0x7FFF);
  EXPECT_EQ(l->m_flags & 0x7FFF, CVmrVideoLayer::kOrientation);
  // The new value replaces the old orientation bits and is not added to them.
  l->SetOrientation(0x4);
  EXPECT_EQ(l->m_flags & CVmrVideoLayer::kOrientation, 0x4);
  l->SetBeautyFace(1);
  // Kind 1 sets the skin softening and kind 2 the white level; kind 3 must leave both as they are.
  l->SetBeautyLevel(1, 9);
  l->SetBeautyLevel(2, 7);
  l->SetBeautyLevel(3, 5);
  EXPECT_EQ(l->m_beautyFace, 1);
  EXPECT_EQ(l->m_softenSkin, 9);
  EXPECT_EQ(l->m_whiteLevel, 7);
  l->SetKeyRotation(12, 90, 3, 4);
  EXPECT_EQ(l->m_key, 12);
  EXPECT_EQ(l->m_rotation[0], 90);
}

}  // namespace
