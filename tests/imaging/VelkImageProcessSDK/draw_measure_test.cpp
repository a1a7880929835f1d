// IImageMeasure: distances and angles, with or without an image.
#include <climits>
#include <cmath>

#include "draw_fixture.h"

namespace {

using drawtest::Processor;

TEST(DrawMeasure, Distances) {
  Processor p;
  ASSERT_TRUE(p.ok());
  struct Case {
    POINT a, b;
    double want;
  } cases[] = {
      {{0, 0}, {3, 4}, 5.0},
      {{-3, -4}, {0, 0}, 5.0},
      {{7, 7}, {7, 7}, 0.0},
      {{2, 9}, {2, -1}, 10.0},
      // No overflow at the ends of the range.
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, std::sqrt(2.0) * 4294967295.0},
  };
  for (const Case& c : cases) {
    double d = -1;
    EXPECT_EQ(p.measure()->MeasureDistance(c.a, c.b, &d), 0);
    EXPECT_DOUBLE_EQ(d, c.want) << c.a.x << "," << c.a.y << " - " << c.b.x << "," << c.b.y;
  }
  EXPECT_EQ(p.measure()->MeasureDistance({0, 0}, {1, 1}, nullptr), -4);
}

TEST(DrawMeasure, AnglesAtTheFirstPoint) {
  Processor p;
  ASSERT_TRUE(p.ok());
  struct Case {
    POINT a, b, c;
    double want;
  } cases[] = {
      {{0, 0}, {1, 0}, {0, 1}, M_PI / 2},
      {{0, 0}, {1, 0}, {1, 1}, M_PI / 4},
      {{5, 5}, {9, 5}, {1, 5}, M_PI},
      {{0, 0}, {2, 0}, {5, 0}, 0.0},
      // On one line, where rounding takes the cosine just past 1.
      {{0, 0}, {1, 5}, {2, 10}, 0.0},
      {{0, 0}, {1, 6}, {-3, -18}, M_PI},
  };
  for (const Case& c : cases) {
    double angle = -1;
    EXPECT_EQ(p.measure()->MeasureAngle(c.a, c.b, c.c, &angle), 0);
    EXPECT_NEAR(angle, c.want, 1e-12) << c.b.x << "," << c.b.y << " / " << c.c.x << "," << c.c.y;
  }
  // A ray of no length has no angle.
  double angle = 0;
  EXPECT_EQ(p.measure()->MeasureAngle({3, 3}, {3, 3}, {4, 4}, &angle), 0);
  EXPECT_TRUE(std::isnan(angle));
  EXPECT_EQ(p.measure()->MeasureAngle({3, 3}, {4, 4}, {3, 3}, &angle), 0);
  EXPECT_TRUE(std::isnan(angle));
  EXPECT_EQ(p.measure()->MeasureAngle({0, 0}, {1, 0}, {0, 1}, nullptr), -4);
  // Measuring pushes nothing.
  EXPECT_EQ(p.base()->Undo(), 1);
}

}  // namespace
