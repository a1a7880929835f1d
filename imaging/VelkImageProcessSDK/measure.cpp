// IImageMeasure: distances and angles between image points. Measuring
// reads no image and changes nothing, so it takes no lock.
#include <algorithm>
#include <cmath>

#include "image_processor.h"

namespace VelkImageProcessSDK {

namespace {

// Squared distance of two points, exact in doubles for 32-bit coordinates
// up to about 2^26 and close beyond.
double Square(POINT a, POINT b) {
  double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
  return dx * dx + dy * dy;
}

}  // namespace

int CImageProcessor::MeasureDistance(POINT a, POINT b, double* distance) {
  if (!distance) return -4;
  *distance = std::sqrt(Square(a, b));
  return 0;
}

int CImageProcessor::MeasureAngle(POINT a, POINT b, POINT c, double* angle) {
  if (!angle) return -4;
  // Law of cosines at a. A point equal to a gives 0 / 0, not a number.
  double p2 = Square(a, b), q2 = Square(a, c), s2 = Square(b, c);
  double cosine = (p2 + q2 - s2) / (2 * std::sqrt(p2) * std::sqrt(q2));
  // Rounding can take three points on one line just past +-1.
  if (!std::isnan(cosine)) cosine = std::clamp(cosine, -1.0, 1.0);
  *angle = std::acos(cosine);
  return 0;
}

}  // namespace VelkImageProcessSDK
