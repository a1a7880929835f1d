// The text and label layers: their edge cases, texel alphas and mended
// faults, on a presenter with a device (textures) or none (GDI only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing.h"
#include "vlqvmr_layers.h"

namespace {

using vlqvmr::CVelkLabelLayer;
using vlqvmr::CVelkTextLayer;

// Creates text and label layers on a presenter with a 640x360 device and compares their answers,
// public fields and texels with expected values. The fixture makes the device before a test body
// starts, and its reader copies a layer's texture back to main memory, so a test can check what
// was uploaded as well as the layer's own buffers. Parameter records are reused within a test, so
// a later case inherits what an earlier one set and moving a case can change its meaning.
class LayersTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(presenter_.CreateDevice(640, 360, 0, nullptr), 0); }
  // A layer texture's texels (B,G,R,A rows as uploaded).
  std::vector<uint32_t> Texels(ID3D10Texture2D* t) {
    D3D10_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    // A staging copy is what the CPU may map for reading. D3D10 refuses a staging texture with
    // bind flags, so they are cleared while size and format stay those of the source.
    d.Usage = D3D10_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D10_CPU_ACCESS_READ;
    ID3D10Texture2D* s = nullptr;
    std::vector<uint32_t> out;
    // A failure returns an empty vector, so callers must check the size before they index it.
    if (FAILED(presenter_.m_device->CreateTexture2D(&d, nullptr, &s))) return out;
    presenter_.m_device->CopyResource(s, t);
    D3D10_MAPPED_TEXTURE2D m;
    if (SUCCEEDED(s->Map(0, D3D10_MAP_READ, 0, &m))) {
      for (UINT y = 0; y < d.Height; ++y) {
        // RowPitch may exceed Width * 4, so rows are taken one by one and the padding is left out.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(m.pData) + y * m.RowPitch);
        out.insert(out.end(), row, row + d.Width);
      }
      s->Unmap(0);
    }
    s->Release();
    return out;
  }
  vlqvmr::CVelkD3dPresenter presenter_;
};

TEST_F(LayersTest, TextCreateRefusesAndMendsItsInput) {
  CVelkTextLayer layer(&presenter_);
  vlqvmr::TextLayerParams p;
  EXPECT_EQ(layer.Create(p, 640, 360, 2997), -1) << "null text";
  p.text = u"abc";
  p.mode = 4;
  EXPECT_EQ(layer.Create(p, 640, 360, 2997), -1) << "mode outside 0..3";
  p.mode = 2;
  // Out-of-range values are mended instead of refused: -1 and 250 both end as transparency 100,
  // and the clip edges -5 and 9999 as 0 and 639.
  p.backgroundTransparency = -1;
  p.textTransparency = 250;
  p.clipLeft = -5;
  p.clipRight = 9999;
  ASSERT_EQ(layer.Create(p, 640, 360, 0), 0);
  EXPECT_EQ(layer.m_frameRate, 2997) << "rate 0 taken as 29.97";
  // In 100 ns units: 10,000,000 * 100 / 2997 = 333667.
  EXPECT_EQ(layer.m_frameDuration, 333667);
  // Mode 2 puts one character on a line, with no line break after the last.
  EXPECT_EQ(layer.m_text, u"a\nb\nc");
  EXPECT_EQ(layer.m_backgroundTransparency, 100);
  EXPECT_EQ(layer.m_textTransparency, 100);
  EXPECT_EQ(layer.m_left, 0);
  EXPECT_EQ(layer.m_right, 639);
  EXPECT_EQ(layer.m_bottom, 359);
  EXPECT_EQ(layer.SetFont(nullptr), -1);
  CVelkTextLayer empty(&presenter_);
  // The handle is made up and must not reach GDI as a font. A layer that was not created answers
  // -9 here, while the null font above gives -1.
  EXPECT_EQ(empty.SetFont(reinterpret_cast<HFONT>(1)), -9);
  EXPECT_EQ(empty.SetTransparency(0, 0), -32);
}

TEST_F(LayersTest, TextTexelAlphasAndOutlineSizes) {
  vlqvmr::TextLayerParams p;
  p.text = u"Hi";
  p.textColour = 0x0000FF;  // red
  p.backgroundColour = 0xFF0000;
  // Half transparency rounds up: 255 * 50 / 100 = 127.5 gives 128. Text and background then both
  // have 128, which is why the background test adds 1 to 255 - 128 in that case.
  for (auto [transparency, alpha] : {std::pair{0, 255u}, {50, 128u}, {100, 0u}}) {
    CVelkTextLayer layer(&presenter_);
    p.textTransparency = transparency;
    p.backgroundTransparency = 100 - transparency;
    ASSERT_EQ(layer.Create(p, 640, 360, 2997), 0);
    ASSERT_NE(layer.m_texture, nullptr);
    const std::vector<uint32_t> t = Texels(layer.m_texture);
    bool text = false, back = false;
    for (uint32_t v : t) {
      // Colours come in as 0x00BBGGRR and texels are 0xAARRGGBB, so red 0x0000FF is looked for as
      // 0x00FF0000 and the blue background as 0x000000FF.
      if (v == (0x00FF0000u | alpha << 24)) text = true;
      if (v == (0x000000FFu | (255u - alpha + (alpha == 128 ? 1 : 0)) << 24)) back = true;
    }
    EXPECT_TRUE(text) << "text alpha " << alpha;
    EXPECT_TRUE(back) << "background of transparency " << 100 - transparency;
  }
  p.textTransparency = p.backgroundTransparency = 0;
  int width[3] = {}, height[3] = {};
  int i = 0;
  for (int outline : {0, 1, 7}) {
    CVelkTextLayer layer(&presenter_);
    p.outlineWidth = outline;
    ASSERT_EQ(layer.Create(p, 640, 360, 2997), 0);
    width[i] = layer.m_bitmapWidth;
    height[i++] = layer.m_bitmapHeight;
    bool marked = false;
    // Outline marks are bytes of 0xFF. Width 1 sets marks although the bitmap keeps its size, so
    // the size alone does not tell whether there is an outline.
    for (uint8_t b : layer.m_outline) marked |= b == 0xFF;
    EXPECT_EQ(marked, outline > 0);
  }
  EXPECT_EQ(width[1], width[0]) << "width 1 does not enlarge";
  EXPECT_EQ(width[2], width[0] + 13);
  EXPECT_EQ(height[2], height[0] + 13);
}

TEST_F(LayersTest, TextStandsStillOrEntersFromTheLeft) {
  vlqvmr::TextLayerParams p;
  p.text = u"Still";
  // This duration makes the text stand still: the speed of 500 set below has no effect over 100
  // frames.
  p.duration = 0xFFFFFFFF;
  p.x0 = 100;
  p.y0 = 50;
  p.speed = 500;
  CVelkTextLayer still(&presenter_);
  ASSERT_EQ(still.Create(p, 640, 360, 2997), 0);
  for (int f = 0; f < 100; ++f) still.UpdatePosition(int64_t(f) * 333667, false);
  EXPECT_EQ(still.m_visible, 1);
  EXPECT_EQ(still.m_destX, 100);
  EXPECT_EQ(still.m_destY, 50);

  p.duration = 0;
  p.mode = 1;
  p.x0 = 0;
  p.speed = 200;
  CVelkTextLayer right(&presenter_);
  ASSERT_EQ(right.Create(p, 640, 360, 2997), 0);
  EXPECT_EQ(right.m_visible, 0) << "starts left of the canvas";
  // The call at time 0 comes first so that ten frame durations lie between it and the next one. At
  // speed 200 the text moves two pixels a frame, 20 in all.
  right.UpdatePosition(0, false);
  right.UpdatePosition(10 * 333667, false);
  EXPECT_EQ(right.m_visible, 1);
  EXPECT_EQ(right.m_destX, 0);
  // A bitmap 45 wide would give 20 - 45 = -25, rounded down to -26, so drawing starts at source
  // column 26.
  EXPECT_EQ(right.m_srcX, -((20 - right.m_bitmapWidth) & ~1)) << "20 pixels in, X rounded down to even";
}

TEST_F(LayersTest, LabelPlacesAlignsAndClips) {
  vlqvmr::LabelLayerParams p;
  p.text = u"Label";
  p.x0 = 100;
  p.y0 = 20;
  p.alignment = 2;
  CVelkLabelLayer centred(&presenter_);
  ASSERT_EQ(centred.Create(p, 640, 360), 0);
  const int bw = centred.m_bitmapWidth;
  EXPECT_EQ(centred.m_destX, 100 - bw / 2);
  // Both halves are counted as bw / 2, so an odd width loses a column: 45 shows 44.
  EXPECT_EQ(centred.m_visibleWidth, bw / 2 * 2);
  EXPECT_TRUE(centred.Showing()) << "duration -1 never expires";
  EXPECT_EQ(centred.m_forever, 1);

  struct Case {
    int align, x, y;
    int visible, destX, destY, srcX, width;
  } cases[] = {
      {1, 639, 0, 1, 639, 0, 0, 1},        // one column on the canvas shows
      {3, 1, 0, 1, 0, 0, bw - 1, 1},       // right column 0 shows
      {1, 640, 0, 0, 0, 0, 0, 0},          // just past the right edge
      {3, 0, 0, 0, 0, 0, 0, 0},            // just past the left edge
      {1, -7, 30, 1, 0, 30, 7, bw - 7},    // drawn from source column -left
      {4, 10, 10, 0, 0, 0, 0, 0},          // other alignments hide it
      {1, 10, 360, 0, 0, 0, 0, 0},         // below the canvas
  };
  // The text stays the same, so bw from the centred label holds here too. A label off the canvas
  // is still created with answer 0; it just has no texture.
  for (const Case& c : cases) {
    CVelkLabelLayer label(&presenter_);
    p.alignment = c.align;
    p.x0 = c.x;
    p.y0 = c.y;
    ASSERT_EQ(label.Create(p, 640, 360), 0);
    EXPECT_EQ(label.m_visible, c.visible) << c.align << " " << c.x;
    EXPECT_EQ(label.m_destX, c.destX) << c.align << " " << c.x;
    EXPECT_EQ(label.m_srcX, c.srcX) << c.align << " " << c.x;
    EXPECT_EQ(label.m_visibleWidth, c.width) << c.align << " " << c.x;
    EXPECT_EQ(label.m_texture != nullptr, c.visible == 1);
  }
  // Above the canvas: the rows on the canvas show, the label's lower rows
  // (first in the bottom-up buffer).
  CVelkLabelLayer high(&presenter_);
  p.alignment = 1;
  p.x0 = 5;
  p.y0 = -5;
  p.backgroundTransparency = 0;
  ASSERT_EQ(high.Create(p, 640, 360), 0);
  EXPECT_EQ(high.m_destY, 0);
  EXPECT_EQ(high.m_visibleHeight, high.m_bitmapHeight - 5);
  const std::vector<uint32_t> t = Texels(high.m_texture);
  // Must hold before the loop indexes t. The texture's rows are as wide as the visible part, those
  // of m_texels as wide as the whole bitmap, hence the two row lengths below.
  ASSERT_EQ(t.size(), size_t(high.m_visibleWidth) * high.m_visibleHeight);
  for (int y = 0; y < high.m_visibleHeight; ++y)
    for (int x = 0; x < high.m_visibleWidth; ++x)
      ASSERT_EQ(t[size_t(y) * high.m_visibleWidth + x], high.m_texels[size_t(y) * bw + x]) << x << "," << y;
  POINT at{5, -5};
  EXPECT_EQ(high.SetPosition(nullptr), -1);
  EXPECT_EQ(high.SetPosition(&at), 0);
}

TEST_F(LayersTest, LabelTextLengthTransparencyAndExpiry) {
  vlqvmr::LabelLayerParams p;
  std::u16string text(259, u'x');
  p.text = text.c_str();
  p.font = nullptr;
  CVelkLabelLayer longest(&presenter_);
  EXPECT_EQ(longest.Create(p, 640, 360), 0) << "259 characters";
  text += u'x';
  // Appending may move the string's buffer, so the pointer has to be taken again.
  p.text = text.c_str();
  CVelkLabelLayer tooLong(&presenter_);
  EXPECT_EQ(tooLong.Create(p, 640, 360), -1) << "260 characters";
  p.text = nullptr;
  EXPECT_EQ(tooLong.Create(p, 640, 360), -1);

  p.text = u"T";
  p.textColour = 0x00FF00;
  p.backgroundColour = 0x0000FF;
  for (auto [transparency, alpha] : {std::pair{0, 255u}, {100, 0u}}) {
    CVelkLabelLayer label(&presenter_);
    p.backgroundTransparency = transparency;
    ASSERT_EQ(label.Create(p, 640, 360), 0);
    EXPECT_EQ(label.m_backgroundTexel, 0x00FF0000u | alpha << 24);
    EXPECT_EQ(label.m_textTexel, 0xFF00FF00u) << "text always opaque";
    bool text = false;
    for (uint32_t v : label.m_texels) text |= v == label.m_textTexel;
    EXPECT_TRUE(text);
  }
  CVelkLabelLayer now(&presenter_);
  p.duration = 0;
  // Creation succeeds even though the label has already expired; expiry shows in Showing, not in
  // the answer of Create.
  ASSERT_EQ(now.Create(p, 640, 360), 0);
  EXPECT_FALSE(now.Showing()) << "0 seconds: expired at once";
}

}  // namespace
