// CImageProcessor's IImageConvert methods: each one history operation
// through RunOperation around a kernel of image_kernels.h.
#include "image_kernels.h"
#include "image_processor.h"

namespace VelkImageProcessSDK {

namespace {

enum : int {
  kOpClip = 1,
  kOpScale = 2,
  kOpFlip = 3,
  kOpRotate = 4,
  kOpGrey = 100,
  kOpWindowLevel = 101,
  kOpNegative = 102,
  kOpPseudoColor = 103,
  kOpBrightness = 104,
  kOpContrast = 105,
  kOpSaturation = 106,
  kOpSharpen = 107,
  kOpSoften = 108,
  kOpGamma = 109,
  kOpDenoise = 110,
};

constexpr int kOutOfMemory = -6;
constexpr int kBadArgument = -4;

// The result pixels: -6 when they cannot be had. An empty size (a clip of
// width or height 0) gives a record of that size without pixels.
int AllocateResult(OwnedImage& out, LONG width, LONG height) {
  if (width == 0 || height == 0) {
    out.pixels.reset();
    out.buf = ImageBuffer{width, height, width * 4, VELK_IMAGE_FORMAT_BGRA32, nullptr};
    return 0;
  }
  return out.Allocate(width, height) ? 0 : kOutOfMemory;
}

// A conversion of each row into a result of the source's size.
template <class Row>
int EachRow(const ImageBuffer& src, OwnedImage& out, Row row) {
  if (int rc = AllocateResult(out, src.width, src.height)) return rc;
  const size_t stride = (size_t)src.width * 4;
  for (LONG y = 0; y < src.height; ++y) row(src.pixels + stride * y, out.buf.pixels + stride * y, (int)src.width);
  return 0;
}

// A conversion of the whole picture into a result of the source's size.
template <class Plane>
int WholePlane(const ImageBuffer& src, OwnedImage& out, Plane plane) {
  if (int rc = AllocateResult(out, src.width, src.height)) return rc;
  plane(src.pixels, out.buf.pixels, (int)src.width, (int)src.height);
  return 0;
}

}  // namespace

int CImageProcessor::Clip(ImageRect rect) {
  return RunOperation(kOpClip, [&](const ImageBuffer& src, OwnedImage& out) {
    const ImageRect r = ClampClipRect(rect, src.width, src.height);
    if (int rc = AllocateResult(out, r.width, r.height)) return rc;
    ClipPlane(src.pixels, src.width, r, out.buf.pixels);
    return 0;
  });
}

int CImageProcessor::Scale(int width, int height) {
  if (width < 1 || height < 1) {
    // Refused before anything changes, yet -7 still comes first.
    CAutoLock lock(&m_lock);
    return m_base ? kBadArgument : -7;
  }
  return RunOperation(kOpScale, [&](const ImageBuffer& src, OwnedImage& out) {
    if (int rc = AllocateResult(out, width, height)) return rc;
    // GDI+ failing to make its bitmaps is reported, not taken for success.
    return ScalePlane(src.pixels, src.width, src.height, out.buf.pixels, width, height) ? 0 : kOutOfMemory;
  });
}

int CImageProcessor::Flip(WORD mode) {
  if (mode > 2) {
    // Refused before anything changes, yet -7 still comes first.
    CAutoLock lock(&m_lock);
    return m_base ? kBadArgument : -7;
  }
  return RunOperation(kOpFlip, [&](const ImageBuffer& src, OwnedImage& out) {
    return WholePlane(src, out, [&](const BYTE* s, BYTE* d, int w, int h) { FlipPlane(s, w, h, mode, d); });
  });
}

int CImageProcessor::Rotate(int angle) {
  if (angle != 90 && angle != 270) {
    // Refused before anything changes, yet -7 still comes first.
    CAutoLock lock(&m_lock);
    return m_base ? kBadArgument : -7;
  }
  return RunOperation(kOpRotate, [&](const ImageBuffer& src, OwnedImage& out) {
    if (int rc = AllocateResult(out, src.height, src.width)) return rc;
    RotatePlane(src.pixels, src.width, src.height, angle, out.buf.pixels);
    return 0;
  });
}

int CImageProcessor::ConvertToGrayScale() {
  return RunOperation(kOpGrey, [](const ImageBuffer& src, OwnedImage& out) { return EachRow(src, out, GreyRow); });
}

int CImageProcessor::SetWindowLiving(int centre, int width) {
  return RunOperation(kOpWindowLevel, [&](const ImageBuffer& src, OwnedImage& out) {
    return EachRow(src, out, [&](const BYTE* s, BYTE* d, int n) { WindowLevelRow(s, d, n, centre, width); });
  });
}

int CImageProcessor::Negative() {
  return RunOperation(kOpNegative, [](const ImageBuffer& src, OwnedImage& out) { return EachRow(src, out, NegativeRow); });
}

int CImageProcessor::PseudoColor() {
  return RunOperation(kOpPseudoColor,
                      [](const ImageBuffer& src, OwnedImage& out) { return EachRow(src, out, PseudoColorRow); });
}

int CImageProcessor::AdjustBrightness(int offset) {
  return RunOperation(kOpBrightness, [&](const ImageBuffer& src, OwnedImage& out) {
    return EachRow(src, out, [&](const BYTE* s, BYTE* d, int n) { BrightnessRow(s, d, n, offset); });
  });
}

int CImageProcessor::AdjustContrast(int value) {
  const int factor = ContrastFactor(value);
  return RunOperation(kOpContrast, [&](const ImageBuffer& src, OwnedImage& out) {
    return EachRow(src, out, [&](const BYTE* s, BYTE* d, int n) { ContrastRow(s, d, n, factor); });
  });
}

int CImageProcessor::AdjustSaturation(int value) {
  return RunOperation(kOpSaturation, [&](const ImageBuffer& src, OwnedImage& out) {
    return EachRow(src, out, [&](const BYTE* s, BYTE* d, int n) { SaturationRow(s, d, n, value); });
  });
}

int CImageProcessor::Sharpen() {
  return RunOperation(kOpSharpen, [](const ImageBuffer& src, OwnedImage& out) { return WholePlane(src, out, SharpenPlane); });
}

int CImageProcessor::Soften() {
  return RunOperation(kOpSoften, [](const ImageBuffer& src, OwnedImage& out) { return WholePlane(src, out, SoftenPlane); });
}

int CImageProcessor::GammaCorrect(float gamma) {
  return RunOperation(kOpGamma, [&](const ImageBuffer& src, OwnedImage& out) {
    // Each call builds its own table: processors on other threads never
    // see it half rebuilt for another gamma.
    BYTE table[256];
    BuildGammaTable(gamma, table);
    return EachRow(src, out, [&](const BYTE* s, BYTE* d, int n) { TableRow(s, d, n, table); });
  });
}

int CImageProcessor::Denoising(int type, int radius) {
  const WORD kind = (WORD)type;
  return RunOperation(kOpDenoise, [&](const ImageBuffer& src, OwnedImage& out) {
    if (kind != 1 && kind != 2) {
      // Refused once the result was allocated (and is given back).
      const int rc = AllocateResult(out, src.width, src.height);
      return rc ? rc : kBadArgument;
    }
    return WholePlane(src, out, [&](const BYTE* s, BYTE* d, int w, int h) {
      if (kind == 1)
        MeanPlane(s, d, w, h, radius);
      else
        MedianPlane(s, d, w, h, radius);
    });
  });
}

}  // namespace VelkImageProcessSDK
