// The processor's renderers: the drawing canvas (GDI shapes on a key-colour
// bitmap whose pen pixels are copied into the image), the text overlay (a
// GDI font rendered into a 1-bit mask, blended in the text colour) and the
// image overlay (a picture file decoded with GDI+, blended in). One of each
// per processor, each with its own critical section, always taken while the
// processor's lock is held.
#pragma once

#include <vector>

#include "image_processor.h"
#include "windows.h"

namespace VelkImageProcessSDK {

// Copies `src` (format 0, top row first) into a freshly allocated `out`;
// -6 when the allocation fails.
int CopyImage(const ImageBuffer& src, OwnedImage& out);

// Where an overlay of a mask or picture lands on the image: its first
// column and row in the image, the columns and rows skipped at its own
// left and top, and the visible size.
struct Placement {
  bool visible = false;
  int x0 = 0, y0 = 0;
  int skipX = 0, skipY = 0;
  int width = 0, height = 0;
};

// One channel of an overlay pixel: (fg x fgWeight >> 8) + (bg x bgWeight
// >> 8), the weights summing to 256. Transparencies above 100 make the
// overlay's weight negative; the sum is then held to 0..255.
inline BYTE BlendChannel(int fg, int fgWeight, int bg, int bgWeight) {
  int v = ((fg * fgWeight) >> 8) + ((bg * bgWeight) >> 8);
  return (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// x rounded down to an even value (-3 gives -4).
inline int EvenFloor(int x) { return x & ~1; }

// What every renderer keeps: its own lock and the size of the image it
// works for.
class CRenderer {
 public:
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;

 protected:
  CRenderer() = default;
  ~CRenderer() = default;
  // Under m_cs: takes the result's size as the target size.
  void TakeSize(const OwnedImage& result);

  CCritSec m_cs;
  int m_width = 0;
  int m_height = 0;
};

// The settings and placement of an overlay blended with a transparency.
class COverlayRenderer : public CRenderer {
 protected:
  // Position and transparency (low 16 bits, percent) of this call.
  void Settings(POINT position, DWORD transparency) {
    m_position = position;
    m_transparency = transparency & 0xFFFF;
  }
  // The image keeps weight transparency x 256 / 100, the overlay the rest.
  void Weights() {
    m_imageWeight = (int)(m_transparency * 256 / 100);
    m_overlayWeight = 256 - m_imageWeight;
  }

  POINT m_position{0, 0};
  DWORD m_transparency = 0;
  Placement m_place;
  int m_imageWeight = 0;
  int m_overlayWeight = 256;
};

// A DIB header of a bottom-up bitmap (positive height).
BITMAPINFOHEADER BottomUpHeader(int width, int height, int bits);

class CDrawCanvas : public CRenderer {
 public:
  CDrawCanvas() = default;

  enum class Shape { Line, Rectangle, Ellipse };

  // Draws one shape on a target of the source's size and copies its pen
  // pixels into `result` (already a copy of the source). The coordinates
  // are those of the GDI call: Line (a, b) from a to b, Rectangle and
  // Ellipse (a, b) the box's top-left and bottom-right. -6 when the GDI
  // objects cannot be had.
  int Draw(Shape shape, POINT a, POINT b, int penWidth, COLORREF colour, OwnedImage& result);

 private:
  bool Render(Shape shape, POINT a, POINT b, int penWidth);
  void Composite(OwnedImage& result) const;

  std::vector<BYTE> m_mask;  // 24-bit rows, bottom row first
  int m_maskStride = 0;
  COLORREF m_colour = 0xFFFFFF;
  COLORREF m_key = 0;
  BYTE m_red = 0xFF, m_green = 0xFF, m_blue = 0xFF;
};

class CTextOverlay : public COverlayRenderer {
 public:
  CTextOverlay() { m_colour = 0xFF0000; }
  ~CTextOverlay();

  static constexpr int kMaxText = 260;  // wide characters with the terminator

  // Takes the settings and makes the font (E_POINTER for a null text or
  // font description), renders the mask over the image's size and blends
  // it into `result` (a copy of the source). 1 when the text cannot be
  // rendered.
  int Overlay(const WCHAR* text, POINT position, const LOGFONTW* font, COLORREF colour, DWORD transparency,
              OwnedImage& result);

  // The placement of a mask mw x mh at (x, y) on a w x h image; may widen
  // the mask (mw) and move the text offset so that the blend starts at a
  // byte of the mask.
  static Placement Place(int x, int y, int w, int h, int& mw, int mh, int& textOffset);

 private:
  int Render();
  void Blend(OwnedImage& result) const;

  HFONT m_font = nullptr;
  WCHAR m_text[kMaxText] = {};
  COLORREF m_colour;
  std::vector<BYTE> m_mask;  // 1-bit rows, bottom row first
  int m_maskWidth = 0;
  int m_maskHeight = 0;
  int m_maskStride = 0;
};

class CImageOverlay : public COverlayRenderer {
 public:
  CImageOverlay() = default;

  static constexpr int kMaxPath = 260;  // wide characters with the terminator

  // Takes the settings, decodes the picture (E_POINTER for a null path, 1
  // when the file cannot be read or decoded) and blends it into `result`
  // (a copy of the source).
  int Overlay(const WCHAR* path, POINT position, DWORD transparency, OwnedImage& result);

  // The placement of a picture pw x ph at (x, y) on a w x h image.
  static Placement Place(int x, int y, int w, int h, int pw, int ph);

 private:
  int Decode();
  void Blend(OwnedImage& result) const;

  WCHAR m_path[kMaxPath] = {};
  std::vector<BYTE> m_picture;  // 32-bit rows, top row first
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
  int m_pictureStride = 0;
};

}  // namespace VelkImageProcessSDK
