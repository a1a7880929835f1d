// IImageOverlay through the public interfaces: where a text or picture
// lands (x rounded down to even, clipped at every edge), how it blends by
// transparency, and the refusals, which push no state.
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "draw_fixture.h"
#include "gdiplus.h"
#include "gdiplus_testing.h"

namespace {

using drawtest::Bgra;
using drawtest::Picture;
using drawtest::Processor;
using drawtest::Solid;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

LOGFONTW Font(int height) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  lf.lfWeight = FW_BOLD;
  const char16_t face[] = u"DejaVu Sans";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  return lf;
}

// Picture pixel (x, y): R = 5x, G = 7y, B = 200, opaque.
Bgra PicturePixel(int x, int y) { return Bgra{200, (BYTE)(7 * y), (BYTE)(5 * x), 255}; }

// The picture files, written once for the binary.
class OverlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new velktest::TempRoot();
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput in;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &in, nullptr), Gdiplus::Ok);
    CLSID png{};
    ASSERT_TRUE(velktest::EncoderFor(u"image/png", &png));
    auto write = [&](const std::string& name, int w, int h, BYTE alpha) {
      Gdiplus::Bitmap bm(w, h, PixelFormat32bppARGB);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          Bgra c = PicturePixel(x, y);
          bm.SetPixel(x, y, Gdiplus::Color(alpha, c.r, c.g, c.b));
        }
      ASSERT_EQ(bm.Save(Wide(Path(name)).c_str(), &png), Gdiplus::Ok);
    };
    write("pic.png", 40, 30, 255);
    write("odd.png", 41, 30, 255);
    write("half.png", 40, 30, 128);
    Gdiplus::GdiplusShutdown(token);
    std::string bytes = velktest::read_file(Path("pic.png"));
    velktest::write_file(Path("truncated.png"), bytes.substr(0, bytes.size() / 2));
    std::string damaged = bytes;
    for (size_t i = 40; i < damaged.size(); i += 7) damaged[i] = (char)(damaged[i] ^ 0x5A);
    velktest::write_file(Path("damaged.png"), damaged);
    velktest::write_file(Path("text.png"), "not a picture at all");
    velktest::write_file(Path("empty.png"), "");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static std::string Path(const std::string& name) { return root_->path() + "/" + name; }
  static std::u16string WPath(const std::string& name) { return Wide(Path(name)); }

  static velktest::TempRoot* root_;
};

velktest::TempRoot* OverlayTest::root_ = nullptr;

constexpr Bgra kGround{100, 100, 100, 64};
constexpr Bgra kBlack{0, 0, 0, 64};
constexpr COLORREF kWhiteText = RGB(255, 255, 255);

// The text on black in white, opaque, at a position.
Picture TextAt(POINT at, int w = 120, int h = 30) {
  Processor p;
  if (!p.ok() || p.Load(Solid(w, h, kBlack)) != 0) return {};
  LOGFONTW lf = Font(14);
  if (p.overlay()->OverlayText(u"Hello", at, &lf, kWhiteText, 0) != 0) return {};
  return p.Current();
}

TEST_F(OverlayTest, TextIsPlacedWithXRoundedDownToEven) {
  Picture at0 = TextAt({0, 0});
  ASSERT_EQ(at0.width, 120);
  const Bgra white{255, 255, 255, 64};
  int ink = 0;
  for (const Bgra& px : at0.pixels) {
    // Opaque white text on black: every changed pixel is the text colour.
    EXPECT_TRUE(px == kBlack || px == white);
    ink += px == white;
  }
  EXPECT_GT(ink, 30);
  // The mask keeps a margin: nothing within 4 columns of the left edge.
  for (int y = 0; y < at0.height; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at0.at(x, y), kBlack);

  Picture at3 = TextAt({-3, 0});
  EXPECT_EQ(at3, TextAt({-4, 0}));
  EXPECT_FALSE(at3 == TextAt({-2, 0}));
  for (int y = 0; y < at0.height; ++y)
    for (int x = 0; x + 4 < 28; ++x) EXPECT_EQ(at3.at(x, y), at0.at(x + 4, y)) << x << "," << y;
  // Rows follow y as given.
  Picture down = TextAt({0, 3});
  for (int y = 3; y < at0.height; ++y)
    for (int x = 0; x < at0.width; ++x) EXPECT_EQ(down.at(x, y), at0.at(x, y - 3)) << x << "," << y;
}

// Positions at and past every edge: only pixels inside the image and
// right of the rounded position change, and nothing visible is still a
// new, unchanged state.
TEST_F(OverlayTest, TextClippedAtEveryEdge) {
  const int w = 64, h = 20;
  struct Case {
    POINT at;
    bool visible;
  } cases[] = {
      {{w, 0}, false},        {{w - 1, 0}, true},      {{w - 20, 5}, true}, {{-1000, 0}, false},
      {{0, h - 6}, true},     {{0, -10}, true},        {{5, h}, false},     {{0, -200}, false},
      {{INT_MIN, INT_MIN}, false}, {{INT_MAX, INT_MAX}, false}, {{-9, -5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    Processor p;
    ASSERT_TRUE(p.ok());
    const Picture ground = Solid(w, h, kBlack);
    ASSERT_EQ(p.Load(ground), 0);
    LOGFONTW lf = Font(14);
    ASSERT_EQ(p.overlay()->OverlayText(u"Wg|", c.at, &lf, kWhiteText, 0), 0);
    EXPECT_EQ(p.Depth(), 1);
    Picture got = p.Current();
    const int left = c.at.x & ~1;
    int ink = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!(got.at(x, y) == kBlack)) {
          ++ink;
          EXPECT_GE(x, left);
          EXPECT_GE(y, c.at.y);
        }
    if (!c.visible) {
      EXPECT_EQ(ink, 0);
    } else if (c.at.x != w - 1) {
      EXPECT_GT(ink, 0);
    }
  }
}

TEST_F(OverlayTest, TextBlendsByTransparency) {
  struct Case {
    DWORD transparency;
    BYTE red, other;  // a red text pixel over grey 100
  } cases[] = {
      {0, 255, 0},
      {50, 127 + 50, 50},  // e = 128
      {0x10032, 127 + 50, 50},  // the low 16 bits
      {25, 191 + 25, 25},  // e = 64: (255 x 192 >> 8) + (100 x 64 >> 8)
      {100, 100, 100},
      // Past 100 the text's weight turns negative (e = 512): held to 0..255.
      {200, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency);
    Processor p;
    ASSERT_TRUE(p.ok());
    const Picture ground = Solid(80, 24, kGround);
    ASSERT_EQ(p.Load(ground), 0);
    LOGFONTW lf = Font(16);
    ASSERT_EQ(p.overlay()->OverlayText(u"Mm", {0, 0}, &lf, RGB(255, 0, 0), c.transparency), 0);
    Picture got = p.Current();
    const Bgra want{c.other, c.other, c.red, 64};
    int ink = 0;
    for (const Bgra& px : got.pixels) {
      EXPECT_TRUE(px == kGround || px == want);
      ink += px == want && !(want == kGround);
    }
    if (c.transparency != 100) {
      EXPECT_GT(ink, 20);
    }
  }
}

TEST_F(OverlayTest, TextRefusalsAndOddTexts) {
  Processor p;
  ASSERT_TRUE(p.ok());
  LOGFONTW lf = Font(12);
  EXPECT_EQ(p.overlay()->OverlayText(u"x", {0, 0}, &lf, kWhiteText, 0), -7);
  const Picture ground = Solid(100, 20, kBlack);
  ASSERT_EQ(p.Load(ground), 0);
  EXPECT_EQ(p.overlay()->OverlayText(nullptr, {0, 0}, &lf, kWhiteText, 0), (int)E_POINTER);
  EXPECT_EQ(p.overlay()->OverlayText(u"x", {0, 0}, nullptr, kWhiteText, 0), (int)E_POINTER);
  EXPECT_EQ(p.Depth(), 0);
  // An empty text draws nothing; a text longer than the renderer holds is
  // cut; a font too large for any mask cannot be rendered.
  EXPECT_EQ(p.overlay()->OverlayText(u"", {0, 0}, &lf, kWhiteText, 0), 0);
  EXPECT_EQ(p.Current(), ground);
  std::u16string longText(600, u'W');
  EXPECT_EQ(p.overlay()->OverlayText(longText.c_str(), {0, 0}, &lf, kWhiteText, 0), 0);
  EXPECT_GT(p.Current().changed(ground), 100);
  LOGFONTW huge = Font(2000);
  EXPECT_EQ(p.overlay()->OverlayText(longText.c_str(), {0, 0}, &huge, kWhiteText, 0), 1);
  EXPECT_EQ(p.Depth(), 2);
}

// The picture at a position on a 100 x 80 image, opaque.
Picture PictureAt(const std::u16string& path, POINT at, DWORD transparency = 0, int* rc = nullptr) {
  Processor p;
  if (!p.ok() || p.Load(Solid(100, 80, kGround)) != 0) return {};
  int r = p.overlay()->OverlayImage(path.c_str(), at, transparency);
  if (rc) *rc = r;
  return p.Current();
}

// Where the picture lands: each case gives the image rectangle that shows
// it and the picture column and row at that rectangle's top-left.
TEST_F(OverlayTest, PicturePlacement) {
  struct Case {
    POINT at;
    int x0, y0, x1, y1;  // shown: x0 <= x < x1, y0 <= y < y1 (empty: nothing)
    int px, py;          // picture pixel at (x0, y0)
  } cases[] = {
      {{0, 0}, 0, 0, 40, 30, 0, 0},
      {{-10, -10}, 0, 0, 30, 20, 10, 10},
      {{3, 5}, 2, 5, 42, 35, 0, 0},       // x rounded down to 2
      {{-9, 0}, 0, 0, 30, 30, 10, 0},     // -9 is -10
      {{93, 0}, 92, 0, 100, 30, 0, 0},    // 8 columns fit
      {{97, 0}, 96, 0, 100, 30, 0, 0},    // 4 columns
      {{98, 0}, 0, 0, 0, 0, 0, 0},        // 2 columns: nothing
      {{99, 0}, 0, 0, 0, 0, 0, 0},
      {{-36, 0}, 0, 0, 4, 30, 36, 0},
      {{-38, 0}, 0, 0, 0, 0, 0, 0},       // 2 columns
      {{0, 79}, 0, 79, 40, 80, 0, 0},
      {{0, 80}, 0, 0, 0, 0, 0, 0},
      {{0, -29}, 0, 0, 40, 1, 0, 29},
      {{0, -30}, 0, 0, 0, 0, 0, 0},
      {{INT_MIN, INT_MIN}, 0, 0, 0, 0, 0, 0},
      {{INT_MAX, INT_MAX}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    int rc = -1;
    Picture got = PictureAt(WPath("pic.png"), c.at, 0, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(got.width, 100);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        bool shown = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        Bgra want = kGround;
        if (shown) {
          want = PicturePixel(c.px + x - c.x0, c.py + y - c.y0);
          want.a = kGround.a;  // the image keeps its alpha
        }
        ASSERT_EQ(got.at(x, y), want) << x << "," << y;
      }
  }
}

TEST_F(OverlayTest, PictureBlendsByTransparency) {
  Picture clear = PictureAt(WPath("pic.png"), {0, 0}, 100);
  EXPECT_EQ(clear, Solid(100, 80, kGround));
  Picture half = PictureAt(WPath("pic.png"), {0, 0}, 50);  // F = 128
  Picture high = PictureAt(WPath("pic.png"), {0, 0}, 0x10000 + 50);
  EXPECT_EQ(half, high);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      Bgra pic = PicturePixel(x, y);
      auto mix = [](int p, int i) { return (BYTE)(((p * 128) >> 8) + ((i * 128) >> 8)); };
      ASSERT_EQ(half.at(x, y), (Bgra{mix(pic.b, 100), mix(pic.g, 100), mix(pic.r, 100), 64})) << x << "," << y;
    }
  // The picture's own alpha plays no part once drawn.
  Picture seeThrough = PictureAt(WPath("half.png"), {0, 0});
  Picture opaque = PictureAt(WPath("pic.png"), {0, 0});
  EXPECT_EQ(seeThrough, opaque);
  // An odd width is drawn into the even width below it.
  Picture odd = PictureAt(WPath("odd.png"), {0, 0});
  for (int y = 0; y < 30; ++y) {
    EXPECT_FALSE(odd.at(39, y) == kGround) << y;
    EXPECT_EQ(odd.at(40, y), kGround) << y;
  }
}

TEST_F(OverlayTest, PictureRefusalsPushNothing) {
  Processor p;
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.overlay()->OverlayImage(WPath("pic.png").c_str(), {0, 0}, 0), -7);
  const Picture ground = Solid(50, 40, kGround);
  ASSERT_EQ(p.Load(ground), 0);
  EXPECT_EQ(p.overlay()->OverlayImage(nullptr, {0, 0}, 0), (int)E_POINTER);
  for (const char* name : {"missing.png", "truncated.png", "damaged.png", "text.png", "empty.png", ""}) {
    SCOPED_TRACE(name);
    std::u16string path = *name ? WPath(name) : u"";
    EXPECT_EQ(p.overlay()->OverlayImage(path.c_str(), {0, 0}, 0), 1);
  }
  // A path longer than the renderer holds names no file it could open.
  std::u16string longPath = WPath(std::string(300, 'a') + ".png");
  EXPECT_EQ(p.overlay()->OverlayImage(longPath.c_str(), {0, 0}, 0), 1);
  EXPECT_EQ(p.Depth(), 0);
  EXPECT_EQ(p.Current(), ground);
  // A failure after a good call leaves that call's state in place.
  ASSERT_EQ(p.overlay()->OverlayImage(WPath("pic.png").c_str(), {0, 0}, 0), 0);
  Picture shown = p.Current();
  EXPECT_EQ(p.overlay()->OverlayImage(WPath("damaged.png").c_str(), {0, 0}, 0), 1);
  EXPECT_EQ(p.Depth(), 1);
  EXPECT_EQ(p.Current(), shown);
}

// Each processor has its own renderers: overlays and shapes on several
// objects from several threads give what one thread alone gives.
TEST_F(OverlayTest, ProcessorsOnSeveralThreads) {
  auto work = [](const std::u16string& pic) {
    Processor p;
    Picture last;
    if (!p.ok() || p.Load(Solid(90, 40, kGround)) != 0) return last;
    LOGFONTW lf = Font(12);
    for (int i = 0; i < 12; ++i) {
      p.overlay()->OverlayText(u"Abc", {i, i % 7}, &lf, RGB(i * 20, 0, 255 - i * 20), (DWORD)(i * 8));
      p.overlay()->OverlayImage(pic.c_str(), {i * 3 - 10, i - 6}, (DWORD)(i * 9));
      p.draw()->DrawEllipse({45, 20}, i, 1 + i % 3, RGB(0, 255, i));
    }
    return p.Current();
  };
  const std::u16string pic = WPath("pic.png");
  const Picture alone = work(pic);
  ASSERT_EQ(alone.width, 90);
  Picture results[4];
  {
    std::thread threads[4];
    for (int t = 0; t < 4; ++t) threads[t] = std::thread([&, t] { results[t] = work(pic); });
    for (auto& t : threads) t.join();
  }
  for (const Picture& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
