// The image processor of VelkImageProcessSDK: one working image with an
// undo/redo history (per frame for multi-frame DICOM files), reached
// through five interfaces. Created by VelkCreateImageProcessor, destroyed
// by its own Release. Every operation returns the processor's result code.
#pragma once

#include "windows.h"

// Pixel formats of an ImageBuffer.
#define VELK_IMAGE_FORMAT_BGRA32 0
#define VELK_IMAGE_FORMAT_BGR24 1
#define VELK_IMAGE_FORMAT_YUY2 2

// Save formats of SaveToFile.
#define VELK_SAVE_FORMAT_BMP 0
#define VELK_SAVE_FORMAT_JPEG 1
#define VELK_SAVE_FORMAT_PNG 2
#define VELK_SAVE_FORMAT_TIFF 3
#define VELK_SAVE_FORMAT_DICOM 4

// Property ids of GetProperty / SetProperty.
#define VELK_PROP_DICOM_ELEMENT 17
#define VELK_PROP_DICOM_REMOVE_ELEMENT 18
#define VELK_PROP_DICOM_FRAME_COUNT 19
#define VELK_PROP_DICOM_SELECT_FRAME 20

struct ImageBuffer {
  LONG width;
  LONG height;  // a caller's record may be negative (rows bottom first)
  LONG stride;
  LONG format;
  BYTE* pixels;  // top row first
};

// Clip rectangle.
struct ImageRect {
  LONG x;
  LONG y;
  LONG width;
  LONG height;
};

// Property 17: read (out length and text, owned by the DICOM file object)
// or add/replace (length and ANSI text). Property 18 reads only the tag.
struct DicomElementValue {
  int tag;  // (element << 16) | group
  int length;
  char* text;
};

#ifdef __cplusplus
// The processor's interfaces are C++ classes; C sees only the records.
class IImageConvert {
 public:
  virtual int Clip(ImageRect rect) = 0;
  virtual int Scale(int width, int height) = 0;
  virtual int Flip(WORD mode) = 0;  // 0 both axes, 1 horizontal mirror, 2 vertical flip
  virtual int Rotate(int angle) = 0;
  virtual int ConvertToGrayScale() = 0;
  virtual int SetWindowLiving(int centre, int width) = 0;
  virtual int Negative() = 0;
  virtual int PseudoColor() = 0;
  virtual int AdjustBrightness(int offset) = 0;
  virtual int AdjustContrast(int value) = 0;
  virtual int AdjustSaturation(int value) = 0;
  virtual int Sharpen() = 0;
  virtual int Soften() = 0;
  virtual int GammaCorrect(float gamma) = 0;
  virtual int Denoising(int type, int radius) = 0;

 protected:
  ~IImageConvert() = default;
};

class IImageOverlay {
 public:
  virtual int OverlayText(const WCHAR* text, POINT position, const LOGFONTW* font, COLORREF colour,
                          DWORD transparency) = 0;
  virtual int OverlayImage(const WCHAR* path, POINT position, DWORD transparency) = 0;

 protected:
  ~IImageOverlay() = default;
};

class IImageDraw {
 public:
  virtual int DrawLine(POINT p1, POINT p2, DWORD penWidth, COLORREF colour) = 0;
  virtual int DrawRectangle(const RECT* rect, DWORD penWidth, COLORREF colour) = 0;
  virtual int DrawEllipse(POINT centre, int radius, DWORD penWidth, COLORREF colour) = 0;
  virtual int DrawBisector(POINT a, POINT b, DWORD penWidth, COLORREF colour) = 0;
  virtual int DrawPerpendicular(POINT a, POINT b, POINT c, DWORD penWidth, COLORREF colour) = 0;
  virtual int Reserved() = 0;

 protected:
  ~IImageDraw() = default;
};

class IImageMeasure {
 public:
  virtual int MeasureDistance(POINT a, POINT b, double* distance) = 0;
  virtual int MeasureAngle(POINT a, POINT b, POINT c, double* angle) = 0;

 protected:
  ~IImageMeasure() = default;
};

class CVelkBaseImageProcessor {
 public:
  virtual ~CVelkBaseImageProcessor() = default;
  // 0 IImageConvert, 1 IImageOverlay, 2 IImageMeasure, 3 IImageDraw.
  virtual int GetInterface(int number, void** out) = 0;
  virtual int LoadImageFromFile(const WCHAR* path, int reserved) = 0;
  virtual int LoadImage(const ImageBuffer* image, int reserved) = 0;
  virtual int SaveToFile(const WCHAR* path, int fileFormat) = 0;
  virtual int LockFrame(int reserved, int format, ImageBuffer* out) = 0;
  virtual int UnlockFrame(ImageBuffer* buffer) = 0;
  virtual int Reserved1() = 0;
  virtual int GetProperty(int id, void* value) = 0;
  virtual int SetProperty(int id, void* value) = 0;
  virtual int Reserved2() = 0;
  virtual int Undo() = 0;
  virtual int Redo() = 0;
  virtual int Release() = 0;
};

extern "C" {
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
CVelkBaseImageProcessor* VelkCreateImageProcessor(void);
}
#endif  // __cplusplus
