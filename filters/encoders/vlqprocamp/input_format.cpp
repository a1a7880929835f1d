/*
 * Turns a DirectShow media type into picture size, line width, frame rate and pixel layout.
 * ReadInputFormat checks the subtype and then the header, has FrameRateOf convert the frame
 * duration, and range-checks everything before it writes the result. DeliveryBytes works on its
 * own, and none of the functions keeps state.
 */
#include "input_format.h"

#include <algorithm>

#include "dvdmedia.h"

namespace vlqprocamp {

FrameRate FrameRateOf(int64_t t) {
  struct Row {
    int64_t t;
    FrameRate rate;
  };
  static constexpr Row kTable[] = {
      {166666, {60, 1}},    {166667, {60, 1}},    {166833, {60000, 1001}}, {200000, {50, 1}},
      {333333, {30, 1}},    {333666, {30000, 1001}}, {333667, {30000, 1001}}, {400000, {25, 1}},
      {416666, {24, 1}},    {416667, {24, 1}},    {417083, {24000, 1001}}, {666666, {15, 1}},
      {666667, {15, 1}},    {800000, {25, 2}},
  };
  // Only exact matches hit the table: 333667 gives 30000/1001, while 500000 falls through to 20/1.
  // A duration above 10000000 truncates to 0/1, which ReadInputFormat then refuses.
  for (const Row& r : kTable)
    if (r.t == t) return r.rate;
  if (t <= 0) return FrameRate{0, 1};
  return FrameRate{int32_t(std::min<int64_t>(10000000 / t, INT32_MAX)), 1};
}

int64_t DeliveryBytes(int32_t width, int32_t height) {
  const int64_t pixels = int64_t(width) * height;
  // For 1920x1080 this is 3110400 + 65536 = 3175936 bytes.
  return std::max(pixels, pixels * 3 / 2 + 65536);
}

HRESULT ReadInputFormat(const CMediaType* mt, InputFormat* out) {
  if (!mt) return E_POINTER;
  InputFormat f;
  if (mt->subtype == MEDIASUBTYPE_YUY2) {
    f.kind = 1;
  } else if (mt->subtype == MEDIASUBTYPE_NV12) {
    f.kind = 0;
  } else {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const BITMAPINFOHEADER* bmi = nullptr;
  const RECT* source = nullptr;
  REFERENCE_TIME frame = 0;
  if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    bmi = &vih->bmiHeader;
    source = &vih->rcSource;
    frame = vih->AvgTimePerFrame;
  } else if (mt->formattype == FORMAT_VideoInfo2 && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
    bmi = &vih->bmiHeader;
    source = &vih->rcSource;
    frame = vih->AvgTimePerFrame;
  } else {
    // Without a video header there is no size or frame duration to encode.
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  f.width = bmi->biWidth;
  f.height = bmi->biHeight;
  // A zero right edge means no source rectangle is set, so a line is as wide as the picture.
  f.lineWidth = source->right != 0 ? source->right - source->left : f.width;
  f.rate = FrameRateOf(frame);
  // The height may be negative, so only zero and sizes beyond 16384 either way are refused.
  if (frame <= 0 || f.rate.num <= 0 || f.width <= 0 || f.width > 16384 || f.height == 0 || f.height < -16384 ||
      f.height > 16384 || f.lineWidth < f.width || f.lineWidth > 16384)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // A null out makes the call a pure check.
  if (out) *out = f;
  return S_OK;
}

}  // namespace vlqprocamp
