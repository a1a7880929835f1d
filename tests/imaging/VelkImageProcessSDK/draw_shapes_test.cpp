// IImageDraw through the public interfaces: exactly the pen's pixels take
// the colour (alpha kept), every call is one new state, degenerate shapes
// push an unchanged copy, and far-away or extreme coordinates are clipped.
#include <climits>
#include <functional>

#include "draw_fixture.h"

namespace {

using drawtest::Bgra;
using drawtest::FromColour;
using drawtest::Picture;
using drawtest::Processor;
using drawtest::Solid;

// Alpha is 77 rather than 255, so a shape that wrote opaque pixels would show up as a difference.
constexpr Bgra kGround{100, 100, 100, 77};
// Three different channel values, so swapped red and blue cannot pass.
constexpr COLORREF kInk = RGB(200, 10, 30);
// In memory order this is B 30, G 10, R 200, with the ground's alpha.
const Bgra kInkPixel = FromColour(kInk, 77);

// One drawing call and, stated apart from it, the rule for which pixels of a w x h image it must
// ink.
struct ShapeCase {
  const char* name;
  int w, h;
  std::function<int(IImageDraw*)> draw;
  std::function<bool(int x, int y)> inked;
};

TEST(DrawShapes, OnlyThePensPixelsTakeTheColour) {
  const ShapeCase cases[] = {
      {"line (0,0)-(10,0) leaves out its end", 16, 4,
       [](IImageDraw* d) { return d->DrawLine({0, 0}, {10, 0}, 1, kInk); },
       [](int x, int y) { return y == 0 && x <= 9; }},
      {"pen width from the low 16 bits", 24, 11,
       [](IImageDraw* d) { return d->DrawLine({4, 5}, {20, 5}, 0x10003, kInk); },
       // Three rows, round ends reaching past both end points.
       [](int x, int y) { return y >= 4 && y <= 6 && x >= 3 && x <= 21; }},
      {"rectangle {10,10,20,20}: outline 10..18, inside kept", 24, 24,
       [](IImageDraw* d) {
         RECT r{10, 10, 20, 20};
         return d->DrawRectangle(&r, 1, kInk);
       },
       [](int x, int y) {
         // The box spans 9 x 9 pixels, since the outline ends two short of the RECT's right and
         // bottom of 20. Only its border counts as ink, 32 pixels in all.
         bool in = x >= 10 && x <= 18 && y >= 10 && y <= 18;
         return in && (x == 10 || x == 18 || y == 10 || y == 18);
       }},
      {"bisector of (0,0),(10,0): column 5 from the top", 100, 50,
       [](IImageDraw* d) { return d->DrawBisector({0, 0}, {10, 0}, 1, kInk); },
       [](int x, int y) { return x == 5 && y < 49; }},
      {"bisector of (10,0),(10,20): row 10 across", 100, 50,
       [](IImageDraw* d) { return d->DrawBisector({10, 0}, {10, 20}, 1, kInk); },
       [](int x, int y) { return y == 10 && x < 99; }},
      {"bisector of (0,0),(10,10): left edge to top edge", 100, 50,
       [](IImageDraw* d) { return d->DrawBisector({0, 0}, {10, 10}, 1, kInk); },
       [](int x, int y) { return x + y == 10 && x < 10; }},
      {"bisector of (90,40),(99,49): right edge to bottom edge", 100, 50,
       // Midpoint (94, 44), slope -1: crossings (99, 39) and (89, 49).
       [](IImageDraw* d) { return d->DrawBisector({90, 40}, {99, 49}, 1, kInk); },
       [](int x, int y) { return x + y == 138 && x >= 90; }},
      {"perpendicular from (5,5) onto y = 0 ends at (5,0)", 12, 8,
       [](IImageDraw* d) { return d->DrawPerpendicular({5, 5}, {0, 0}, {10, 0}, 1, kInk); },
       [](int x, int y) { return x == 5 && y >= 1 && y <= 5; }},
      {"perpendicular onto a vertical line", 12, 8,
       [](IImageDraw* d) { return d->DrawPerpendicular({2, 3}, {7, 0}, {7, 9}, 1, kInk); },
       [](int x, int y) { return y == 3 && x >= 2 && x <= 6; }},
      {"perpendicular from (0,10) onto y = x ends at (5,5)", 12, 12,
       [](IImageDraw* d) { return d->DrawPerpendicular({0, 10}, {0, 0}, {10, 10}, 1, kInk); },
       [](int x, int y) { return x + y == 10 && x < 5; }},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new processor for each case, so no ink or undo state carries over from the one before.
    Processor p;
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.Load(Solid(c.w, c.h, kGround)), 0);
    ASSERT_EQ(c.draw(p.draw()), 0);
    Picture want = Solid(c.w, c.h, kGround);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        if (c.inked(x, y)) want.at(x, y) = kInkPixel;
    Picture got = p.Current();
    // The maps are compared as text so that a failure shows both shapes. They also catch a picture
    // of the wrong size, which changed() would miss: it loops over got's own pixels and finds 0
    // differences when got is empty.
    EXPECT_EQ(got.map(kInkPixel), want.map(kInkPixel));
    // Everything else is the image as it was.
    EXPECT_EQ(got.changed(want), 0);
  }
}

// The box sits one pixel up and to the left of the centre, and its
// inside keeps the image.
TEST(DrawShapes, EllipseAroundItsShiftedBox) {
  Processor p;
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p.Load(Solid(40, 40, kGround)), 0);
  ASSERT_EQ(p.draw()->DrawEllipse({20, 20}, 5, 1, kInk), 0);
  Picture got = p.Current();
  // The limits start outside the 40 x 40 image, so the first inked pixel replaces them all, and a
  // drawing without ink fails the checks below.
  int minx = 99, maxx = -1, miny = 99, maxy = -1, inked = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // A pixel is either full ink or untouched ground; a blended edge pixel fails here.
      if (!(got.at(x, y) == kInkPixel)) {
        EXPECT_EQ(got.at(x, y), kGround) << x << "," << y;
        continue;
      }
      ++inked;
      minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
      // Symmetric about (18.5, 18.5) in both axes.
      EXPECT_EQ(got.at(37 - x, y), kInkPixel) << x << "," << y;
      // Mirrored positions add up to 37, twice 18.5: row 14 pairs with row 23.
      EXPECT_EQ(got.at(x, 37 - y), kInkPixel) << x << "," << y;
    }
  // Centre 20 and radius 5, moved by one: the first column is 20 - 5 - 1 = 14 and the last is 23,
  // ten pixels across. Rows are the same.
  EXPECT_EQ(minx, 14);
  EXPECT_EQ(maxx, 23);
  EXPECT_EQ(miny, 14);
  EXPECT_EQ(maxy, 23);
  EXPECT_GT(inked, 20);
  EXPECT_EQ(got.at(18, 18), kGround);
}

// Equal points draw nothing but are still an operation; colours whose key
// is black or white work like any other.
TEST(DrawShapes, EveryCallIsOneStateAndUndoes) {
  Processor p;
  ASSERT_TRUE(p.ok());
  const Picture ground = Solid(30, 20, kGround);
  ASSERT_EQ(p.Load(ground), 0);
  // Here the two points to bisect coincide; in the next call it is the target line that has no
  // direction, while the starting point lies elsewhere.
  EXPECT_EQ(p.draw()->DrawBisector({4, 4}, {4, 4}, 1, kInk), 0);
  EXPECT_EQ(p.draw()->DrawPerpendicular({1, 2}, {7, 7}, {7, 7}, 1, kInk), 0);
  // Loading is not counted, so two calls give 2. Depth redoes what it undid, which leaves the
  // newest state current for the comparison that follows.
  EXPECT_EQ(p.Depth(), 2);
  EXPECT_EQ(p.Current(), ground);

  // The end point x = 30 is one past the last column. As a line leaves out its end, this inks
  // columns 0 to 29, the full row.
  EXPECT_EQ(p.draw()->DrawLine({0, 1}, {30, 1}, 1, RGB(255, 255, 255)), 0);
  EXPECT_EQ(p.draw()->DrawLine({0, 2}, {30, 2}, 1, RGB(0, 0, 0)), 0);
  EXPECT_EQ(p.Depth(), 4);
  Picture two = p.Current();
  for (int x = 0; x < 30; ++x) {
    EXPECT_EQ(two.at(x, 1), (Bgra{255, 255, 255, 77})) << x;
    EXPECT_EQ(two.at(x, 2), (Bgra{0, 0, 0, 77})) << x;
  }
  // One step back removes only the black line in row 2; the white one in row 1 belongs to the
  // state before.
  ASSERT_EQ(p.base()->Undo(), 0);
  Picture one = p.Current();
  EXPECT_EQ(one.at(3, 1), (Bgra{255, 255, 255, 77}));
  EXPECT_EQ(one.at(3, 2), kGround);
  ASSERT_EQ(p.base()->Redo(), 0);
  EXPECT_EQ(p.Current(), two);
  // Reserved reports success but adds no state, so the depth stays at the 4 that Redo restored.
  EXPECT_EQ(p.draw()->Reserved(), 0);
  EXPECT_EQ(p.Depth(), 4);
}

TEST(DrawShapes, RefusalsPushNothing) {
  Processor p;
  ASSERT_TRUE(p.ok());
  RECT r{1, 1, 5, 5};
  // The arguments are valid throughout; -7 comes from having no image loaded.
  EXPECT_EQ(p.draw()->DrawLine({0, 0}, {5, 5}, 1, kInk), -7);
  EXPECT_EQ(p.draw()->DrawRectangle(&r, 1, kInk), -7);
  EXPECT_EQ(p.draw()->DrawEllipse({5, 5}, 3, 1, kInk), -7);
  EXPECT_EQ(p.draw()->DrawBisector({0, 0}, {5, 5}, 1, kInk), -7);
  EXPECT_EQ(p.draw()->DrawPerpendicular({0, 0}, {5, 5}, {9, 0}, 1, kInk), -7);
  EXPECT_EQ(p.draw()->Reserved(), 0);

  ASSERT_EQ(p.Load(Solid(10, 10, kGround)), 0);
  // With an image loaded, the null rectangle is the only thing left to refuse, and it has its own
  // code, -4.
  EXPECT_EQ(p.draw()->DrawRectangle(nullptr, 1, kInk), -4);
  EXPECT_EQ(p.Depth(), 0);
}

// Coordinates at the ends of the 32-bit range: the visible part is drawn
// (at once: no walk along two billion pixels), nothing overflows.
TEST(DrawShapes, ExtremeCoordinatesAreClipped) {
  Processor p;
  ASSERT_TRUE(p.ok());
  const Picture ground = Solid(32, 16, kGround);
  ASSERT_EQ(p.Load(ground), 0);
  // The ends are 4000000000 apart, more than a 32-bit int holds. Both lie outside the image, so
  // all 32 columns of row 3 are inked, the last one included.
  ASSERT_EQ(p.draw()->DrawLine({-2000000000, 3}, {2000000000, 3}, 1, kInk), 0);
  Picture row = p.Current();
  for (int x = 0; x < 32; ++x) EXPECT_EQ(row.at(x, 3), kInkPixel) << x;
  EXPECT_EQ(row.changed(ground), 32);

  RECT all{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  // 0xFFFF is the widest pen the low 16 bits can carry.
  EXPECT_EQ(p.draw()->DrawRectangle(&all, 0xFFFF, kInk), 0);
  EXPECT_EQ(p.draw()->DrawEllipse({INT_MAX, INT_MIN}, INT_MAX, 7, kInk), 0);
  // A negative radius is accepted too and counts as a state.
  EXPECT_EQ(p.draw()->DrawEllipse({5, 5}, -3, 1, kInk), 0);
  EXPECT_EQ(p.draw()->DrawBisector({INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, 3, kInk), 0);
  EXPECT_EQ(p.draw()->DrawPerpendicular({INT_MAX, 0}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX - 1}, 2, kInk), 0);
  EXPECT_EQ(p.draw()->DrawLine({INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, 5, kInk), 0);
  // Seven calls since loading: two lines, the rectangle, two ellipses, the bisector and the
  // perpendicular.
  EXPECT_EQ(p.Depth(), 7);
  // The rectangle's edges lie far outside: its inside keeps the image.
  ASSERT_EQ(p.base()->Undo(), 0);
  ASSERT_EQ(p.base()->Undo(), 0);
  ASSERT_EQ(p.base()->Undo(), 0);
  ASSERT_EQ(p.base()->Undo(), 0);
  ASSERT_EQ(p.base()->Undo(), 0);
  // Five undos drop the last line, the perpendicular, the bisector and both ellipses. State 2, the
  // rectangle's, is now current and must equal the picture taken before it.
  EXPECT_EQ(p.Current(), row);
}

// The canvas covers every size the processor holds, also past 32768
// columns.
TEST(DrawShapes, WideImages) {
  Processor p;
  ASSERT_TRUE(p.ok());
  const int w = 40000;
  ASSERT_EQ(p.Load(Solid(w, 3, kGround)), 0);
  ASSERT_EQ(p.draw()->DrawLine({0, 1}, {w, 1}, 1, kInk), 0);
  Picture got = p.Current();
  // This must stop the test on failure: Current returns an empty picture if the frame cannot be
  // locked, and at() below would read outside it.
  ASSERT_EQ(got.width, w);
  EXPECT_EQ(got.at(0, 1), kInkPixel);
  EXPECT_EQ(got.at(w - 1, 1), kInkPixel);
  // Exactly w changed pixels means that row 1 is inked without a gap and rows 0 and 2 are
  // untouched, given that both ends are ink.
  EXPECT_EQ(got.changed(Solid(w, 3, kGround)), w);
}

}  // namespace
