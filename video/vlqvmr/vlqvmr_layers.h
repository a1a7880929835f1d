// The overlay mixer's text and label layers: strings rendered once by GDI
// into B,G,R,A texels that the presenter uploads into a layer texture; the
// text layer moves like a marquee within a region, the label stands at a
// point for a number of seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vlqvmr_presenter.h"
#include "windows.h"

namespace vlqvmr {

// Opacity of a transparency t (0..100): min(256 - floor(t × 256 ÷ 100), 255).
uint32_t OpacityOf(int32_t transparency);

// The fields of a text layer record that the layer reads, in their order.
struct TextLayerParams {
  const char16_t* text = nullptr;
  HFONT font = nullptr;
  uint32_t textColour = 0xFFFFFF, backgroundColour = 0, outlineColour = 0;
  int32_t outlineWidth = 0;
  int32_t mode = 0;
  int32_t speed = 0;
  int32_t slope = 0;
  int32_t backgroundTransparency = 0, textTransparency = 0;
  int32_t x0 = 0, y0 = 0;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  uint32_t startDelay = 0;
  uint32_t duration = 0;
};

class CVelkTextLayer {
 public:
  explicit CVelkTextLayer(CVelkD3dPresenter* presenter);
  ~CVelkTextLayer();
  CVelkTextLayer(const CVelkTextLayer&) = delete;
  CVelkTextLayer& operator=(const CVelkTextLayer&) = delete;

  // 0; -1 null text or a mode outside 0..3; -2 rendering failed.
  int32_t Create(const TextLayerParams& p, int32_t canvasWidth, int32_t canvasHeight, int32_t frameRate);
  int32_t SetTransparency(int32_t background, int32_t text);
  int32_t SetFont(HFONT font);
  void UpdatePosition(int64_t time, bool initial);
  // The clip region: 0 or past the canvas is its edge. True when it changed.
  bool SetRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t canvasWidth,
                 int32_t canvasHeight);
  // True when the start position changed.
  bool MoveTo(int32_t x, int32_t y);
  void RebuildTexture();
  void Destroy();

  int32_t m_id = 0;
  std::u16string m_text;
  HFONT m_font = nullptr;
  uint32_t m_textColour = 0, m_backgroundColour = 0, m_outlineColour = 0;
  int32_t m_outlineWidth = 0;
  int32_t m_mode = 0, m_speed = 0, m_slope = 0;
  int32_t m_backgroundTransparency = 0, m_textTransparency = 0;
  int32_t m_x = 0, m_y = 0;
  int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
  uint32_t m_startDelay = 0, m_duration = 0;
  int32_t m_canvasWidth = 0, m_canvasHeight = 0;
  int32_t m_frameRate = 0;
  int32_t m_bitmapWidth = 0, m_bitmapHeight = 0;
  std::vector<uint8_t> m_bitmap, m_outline;  // 24-bit rows, bottom-up
  int32_t m_stride = 0;
  std::vector<uint32_t> m_texels;
  int32_t m_visible = 0, m_started = 0;
  int32_t m_destX = 0, m_destY = 0, m_srcX = 0, m_srcY = 0, m_width = 0, m_height = 0;
  int64_t m_startTime = -1;
  int64_t m_frameDuration = 0;
  CVelkD3dPresenter* m_presenter;
  ID3D10Texture2D* m_texture = nullptr;
  int32_t m_outOfView = 0;

 private:
  bool Render();
  void Compose();
};

// The fields of a label layer record that the layer reads, in their order.
struct LabelLayerParams {
  const char16_t* text = nullptr;
  HFONT font = nullptr;
  uint32_t textColour = 0xFFFFFF, backgroundColour = 0;
  int32_t backgroundTransparency = 50;
  int32_t x0 = 0, y0 = 0;
  int32_t alignment = 1;
  int32_t duration = -1;  // seconds; -1 until removed
};

class CVelkLabelLayer {
 public:
  static constexpr size_t kMaxText = 259;

  explicit CVelkLabelLayer(CVelkD3dPresenter* presenter);
  ~CVelkLabelLayer();
  CVelkLabelLayer(const CVelkLabelLayer&) = delete;
  CVelkLabelLayer& operator=(const CVelkLabelLayer&) = delete;

  int32_t Create(const LabelLayerParams& p, int32_t canvasWidth, int32_t canvasHeight);
  int32_t SetPosition(const POINT* position);
  void SetTransparency(int32_t transparency);
  void RebuildTexture();
  void Destroy();
  // Drawn while forever or before its expiry second.
  bool Showing() const;

  int32_t m_forever = 0;
  std::vector<uint8_t> m_bitmap;  // 1-bit rows, bottom-up
  int32_t m_bitmapWidth = 0, m_bitmapHeight = 0;
  int32_t m_visibleWidth = 0, m_visibleHeight = 0;
  int32_t m_x = 0, m_y = 0;
  int32_t m_visible = 0;
  int32_t m_destX = 0, m_destY = 0, m_srcX = 0, m_srcY = 0;
  int32_t m_id = 0;
  std::u16string m_text;
  HFONT m_font = nullptr;
  uint32_t m_textColour = 0xFFFFFF, m_backgroundColour = 0;
  int32_t m_backgroundTransparency = 50;
  int32_t m_alignment = 1;
  int32_t m_duration = 0;
  uint32_t m_expiry = 0;
  int32_t m_canvasWidth = 0, m_canvasHeight = 0;
  std::vector<uint32_t> m_texels;  // rows bottom-up, bitmap width apart
  CVelkD3dPresenter* m_presenter;
  ID3D10Texture2D* m_texture = nullptr;
  uint32_t m_textTexel = 0, m_backgroundTexel = 0;

 private:
  bool Render();
  void Place();
  void Expand();
  void Hide();
};

}  // namespace vlqvmr
