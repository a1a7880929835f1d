// Strides, aligned widths and frame sizes of the colour types.
#include "v210.h"
#include "vlqcolor.h"

namespace {

// A plain range test works because the enumerators run from 1 to 19 without gaps; a new type must
// extend the upper bound.
bool Valid(int32_t t) { return t >= VLQ_COLOR_YUY2 && t <= VLQ_COLOR_I210_TFF; }

// 1900 becomes 1920, while 1920 stays as it is.
int32_t RoundUp32(int32_t width) { return (width + 31) / 32 * 32; }

}  // namespace

extern "C" {

// The height plays no part in the stride. An unknown type leaves *pnStride untouched.
int32_t GetColorFormatStrideSize(VLQ_COLOR_TYPE eType, int32_t nWidth, int32_t, int32_t* pnStride) {
  int32_t stride;
  switch (eType) {
    case VLQ_COLOR_IYUV:
    case VLQ_COLOR_YV12:
    case VLQ_COLOR_I420:
    case VLQ_COLOR_NV12_422:
    case VLQ_COLOR_I420_TFF:
      stride = nWidth;
      break;
    case VLQ_COLOR_Y410:
    case VLQ_COLOR_RGB32:
    case VLQ_COLOR_R8G8B8A8:
      stride = 4 * nWidth;
      break;
    case VLQ_COLOR_V210:
      stride = vlqcolor::V210RowBytes(nWidth);
      break;
    case VLQ_COLOR_NV12:
      stride = RoundUp32(nWidth);
      break;
    case VLQ_COLOR_RGB24:
      stride = 3 * nWidth;
      break;
    case VLQ_COLOR_YUY2:
    case VLQ_COLOR_I010:
    case VLQ_COLOR_I210:
    case VLQ_COLOR_I410:
    case VLQ_COLOR_P010:
    case VLQ_COLOR_P210:
    case VLQ_COLOR_I010_TFF:
    case VLQ_COLOR_I210_TFF:
      stride = 2 * nWidth;
      break;
    default:
      return VLQ_COLOR_EC_INVALID_TYPE;
  }
  *pnStride = stride;
  return VLQ_COLOR_EC_SUCCESS;
}

int32_t GetColorFormatBufStrideSize(VLQ_COLOR_TYPE eType, int32_t nWidth, int32_t nHeight, int32_t* pnAlignedWidth,
                                    int32_t* pnStride) {
  if (!Valid(eType)) return VLQ_COLOR_EC_INVALID_TYPE;
  if (eType == VLQ_COLOR_V210) {
    // Widths go up to a multiple of 48, with 48 as the minimum, and every 48 pixels take 128
    // bytes: 1280 becomes 1296, giving a stride of 27 * 128 = 3456.
    const int32_t aligned = nWidth < 48 ? 48 : nWidth % 48 == 0 ? nWidth : nWidth / 48 * 48 + 48;
    *pnAlignedWidth = aligned;
    *pnStride = aligned / 48 * 128;
    return VLQ_COLOR_EC_SUCCESS;
  }
  if (eType == VLQ_COLOR_NV12) {
    *pnAlignedWidth = *pnStride = RoundUp32(nWidth);
    return VLQ_COLOR_EC_SUCCESS;
  }
  int32_t stride = 0;
  // The result needs no check, because every type that passes Valid has a case in that switch.
  GetColorFormatStrideSize(eType, nWidth, nHeight, &stride);
  *pnAlignedWidth = nWidth;
  *pnStride = stride;
  return VLQ_COLOR_EC_SUCCESS;
}

int32_t GetColorFormatBufferSize(VLQ_COLOR_TYPE eType, int32_t nWidth, int32_t nHeight, int32_t nStride,
                                 int32_t* pnSize) {
  // These two types have a stride but no buffer size here, so they are refused although Valid
  // accepts them.
  if (!Valid(eType) || eType == VLQ_COLOR_R8G8B8A8 || eType == VLQ_COLOR_I010_TFF) return VLQ_COLOR_EC_INVALID_TYPE;
  int32_t stride = nStride;
  // -1 asks for the default stride, so NV12 at width 1900 is sized with 1920. Other values are
  // used unchecked, and a failure leaves *pnSize untouched.
  if (stride == -1) {
    int32_t r = GetColorFormatStrideSize(eType, nWidth, nHeight, &stride);
    if (r != VLQ_COLOR_EC_SUCCESS) return r;
  }
  // 32-bit products as the sizes are defined; computed wide so that huge
  // frames wrap instead of overflowing.
  const int64_t sh = int64_t(stride) * nHeight;
  int64_t size;
  switch (eType) {
    case VLQ_COLOR_YUY2:
    case VLQ_COLOR_Y410:
    case VLQ_COLOR_V210:
    case VLQ_COLOR_RGB24:
    case VLQ_COLOR_RGB32:
      size = sh;
      break;
    case VLQ_COLOR_I210:
    case VLQ_COLOR_P210:
    case VLQ_COLOR_NV12_422:
    case VLQ_COLOR_I210_TFF:
      // The chroma of these 4:2:2 types takes as many bytes as the luma.
      size = 2 * sh;
      break;
    case VLQ_COLOR_I410:
      // Three planes of full size.
      size = 3 * sh;
      break;
    default:  // 2, 3, 6, 9, 10, 12, 17: the product wraps before the halving
      // One and a half times the luma: stride 1920 and height 1080 give 6220800 / 2 = 3110400. The
      // cast to 32 bits comes before the division, so a tripled product above INT32_MAX is halved
      // as its wrapped, possibly negative value; halving first would give another result.
      size = int64_t(int32_t(uint32_t(3 * sh))) / 2;
      break;
  }
  *pnSize = int32_t(uint32_t(size));
  return VLQ_COLOR_EC_SUCCESS;
}

}  // extern "C"
