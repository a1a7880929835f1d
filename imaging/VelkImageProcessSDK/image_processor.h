// CImageProcessor: the processor object behind VelkCreateImageProcessor.
// Its operations live in separate files: processor.cpp (object, history,
// lock, properties, frames), image_io.cpp (load and save), convert_*.cpp
// (IImageConvert), draw.cpp / overlay_*.cpp / measure.cpp (drawing,
// overlays, measuring).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "VelkImageProcessor.h"
#include "gdiplus.h"
#include "velk_locks.h"

struct VelkDicomFile;

namespace VelkImageProcessSDK {

class CTextOverlay;
class CImageOverlay;
class CDrawCanvas;

// GDI+ started for the length of one load, save or picture overlay.
class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    m_ok = Gdiplus::GdiplusStartup(&m_token, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusSession() {
    if (m_ok) Gdiplus::GdiplusShutdown(m_token);
  }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool ok() const { return m_ok; }

 private:
  ULONG_PTR m_token = 0;
  bool m_ok = false;
};

// An image the processor owns: format 0, top row first, stride width x 4.
struct OwnedImage {
  ImageBuffer buf{};
  std::unique_ptr<BYTE[]> pixels;
  // Allocates width x height BGRA pixels (uninitialised); false when the
  // size is not positive or the allocation fails.
  bool Allocate(LONG width, LONG height);
};

struct ImageState {
  int operation;  // history code
  std::unique_ptr<OwnedImage> image;
};

class CImageProcessor final : public CVelkBaseImageProcessor,
                              public IImageConvert,
                              public IImageOverlay,
                              public IImageDraw,
                              public IImageMeasure {
 public:
  CImageProcessor();
  ~CImageProcessor() override;

  // CVelkBaseImageProcessor
  int GetInterface(int number, void** out) override;
  int LoadImageFromFile(const WCHAR* path, int reserved) override;
  int LoadImage(const ImageBuffer* image, int reserved) override;
  int SaveToFile(const WCHAR* path, int fileFormat) override;
  int LockFrame(int reserved, int format, ImageBuffer* out) override;
  int UnlockFrame(ImageBuffer* buffer) override;
  int Reserved1() override { return 0; }
  int GetProperty(int id, void* value) override;
  int SetProperty(int id, void* value) override;
  int Reserved2() override { return 0; }
  int Undo() override;
  int Redo() override;
  int Release() override;

  // IImageConvert
  int Clip(ImageRect rect) override;
  int Scale(int width, int height) override;
  int Flip(WORD mode) override;
  int Rotate(int angle) override;
  int ConvertToGrayScale() override;
  int SetWindowLiving(int centre, int width) override;
  int Negative() override;
  int PseudoColor() override;
  int AdjustBrightness(int offset) override;
  int AdjustContrast(int value) override;
  int AdjustSaturation(int value) override;
  int Sharpen() override;
  int Soften() override;
  int GammaCorrect(float gamma) override;
  int Denoising(int type, int radius) override;

  // IImageOverlay
  int OverlayText(const WCHAR* text, POINT position, const LOGFONTW* font, COLORREF colour,
                  DWORD transparency) override;
  int OverlayImage(const WCHAR* path, POINT position, DWORD transparency) override;

  // IImageDraw
  int DrawLine(POINT p1, POINT p2, DWORD penWidth, COLORREF colour) override;
  int DrawRectangle(const RECT* rect, DWORD penWidth, COLORREF colour) override;
  int DrawEllipse(POINT centre, int radius, DWORD penWidth, COLORREF colour) override;
  int DrawBisector(POINT a, POINT b, DWORD penWidth, COLORREF colour) override;
  int DrawPerpendicular(POINT a, POINT b, POINT c, DWORD penWidth, COLORREF colour) override;
  int Reserved() override { return 0; }

  // IImageMeasure
  int MeasureDistance(POINT a, POINT b, double* distance) override;
  int MeasureAngle(POINT a, POINT b, POINT c, double* angle) override;

  // The common frame of every history operation, under the object's lock:
  // -7 without an image; empties the redo list; allocates nothing itself.
  // `compute` reads the current image and fills `out` (allocating it);
  // its non-zero result is returned and nothing is pushed, otherwise
  // `out` is pushed as a new state with `operation` and 0 is returned.
  template <class F>
  int RunOperation(int operation, F&& compute);

  // Replaces the DICOM file object by `file` (null for none), releasing
  // the old one; for tests that hand in a file object of their own.
  void AdoptDicomFile(VelkDicomFile* file);

 private:
  // The current image: the newest undo state, else the base image.
  const ImageBuffer& Current() const;
  void PushState(int operation, std::unique_ptr<OwnedImage> image);
  int SelectFrame(int index);
  // Load and save steps (image_io.cpp), each under the object's lock.
  void ReplaceBase(std::unique_ptr<OwnedImage> image);
  int LoadPictureFile(const WCHAR* path);
  int LoadDicomFile(const WCHAR* path);
  int SaveDicom(const WCHAR* path, const ImageBuffer& current);

  std::unique_ptr<OwnedImage> m_base;
  std::vector<ImageState> m_undo;  // oldest first
  std::vector<ImageState> m_redo;  // most recently undone last
  size_t m_depth = 10;
  std::atomic<bool> m_locked{false};  // read without the lock by LockFrame
  CCritSec m_lock;
  std::unique_ptr<CTextOverlay> m_textOverlay;
  std::unique_ptr<CImageOverlay> m_imageOverlay;
  std::unique_ptr<CDrawCanvas> m_canvas;
  VelkDicomFile* m_dicom = nullptr;
  bool m_isDicom = false;
  int m_frameCount = 0;
  int m_currentFrame = 0;
  std::vector<std::vector<ImageState>> m_frameHistories;
};

template <class F>
int CImageProcessor::RunOperation(int operation, F&& compute) {
  CAutoLock hold(&m_lock);
  if (!m_base) return -7;
  m_redo.clear();
  auto out = std::make_unique<OwnedImage>();
  const int rc = compute(Current(), *out);
  if (rc == 0) PushState(operation, std::move(out));
  return rc;
}

}  // namespace VelkImageProcessSDK
