// The overlay mixer's implementation: the 304-slot layer table, the two
// locks and the presenter it draws with.
#pragma once

#include <cstdint>
#include <memory>

#include "velk_locks.h"
#include "vlqvmr_layers.h"
#include "vlqvmr_mixer.h"
#include "vlqvmr_presenter.h"
#include "vlqvmr_video_layer.h"

namespace vlqvmr {

// Slot flags the mixer owns.
constexpr int32_t kSlotOrientation = 0x1E, kSlotGeometry = 0x80, kSlotShaderKey = 0x1000, kSlotHdr = 0x8000;

// Clips dest {x0, y0, x1, y1} (inclusive) to a canvas w x h and moves the
// texture rectangle {uLeft, vTop, uRight, vBottom} with it (bit 0x04 mirrors
// u, 0x02 flips v). False when nothing is left to draw: an empty or inverted
// rectangle, one wholly off the canvas, or a canvas under two pixels a side.
bool ClipToCanvas(int32_t dest[4], float tex[4], int32_t w, int32_t h, uint32_t flags);

// The presenter's colour code for a colour matrix c on a canvas of the
// studio range flag.
int32_t ColourCode(int32_t c, int32_t studioRange);

class CVelkD3dOverlayMixerImp final : public CVelkD3dOverlayMixer {
 public:
  CVelkD3dOverlayMixerImp();
  ~CVelkD3dOverlayMixerImp() override;
  CVelkD3dOverlayMixerImp(const CVelkD3dOverlayMixerImp&) = delete;
  CVelkD3dOverlayMixerImp& operator=(const CVelkD3dOverlayMixerImp&) = delete;

  int32_t Destroy() override;
  int32_t SetWindow(HWND window) override;
  int32_t Initialize(const VMR_CANVAS* canvas) override;
  int32_t SetLayer(int32_t type, const void* record) override;
  int32_t SetLayerZOrder(int32_t id, uint32_t zOrder) override;
  int32_t SetLayerRect(int32_t id, const RECT* dest, const RECT* source) override;
  int32_t SetLayerRectFlags(int32_t id, const RECT* rect, int32_t flags) override;
  int32_t SetLayerAlpha(int32_t id, int32_t transparency, int32_t extra) override;
  int32_t SetLayerColorMode(int32_t id, int32_t mode, uint32_t keyColor, uint32_t tolerance) override;
  int32_t SetLayerHdrToSdr(int32_t id, const VLQ_VMR_HDR_PARAM* param) override;
  int32_t SetLayerParam(int32_t id, int32_t type, const VLQ_VMR_LAYER_PARAM* param) override;
  int32_t PushFramePlanes(int32_t id, const uint8_t* plane0, const uint8_t* plane1, int32_t length, int64_t* time,
                          int64_t streamTime) override;
  int32_t PushFrameTexture(int32_t id, IMediaSample* sample, ID3D10Texture2D* texture, int64_t* time,
                           int64_t streamTime) override;
  int32_t PushFrame(int32_t id, const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime) override;
  int32_t Compose(int64_t time, int32_t queued) override;
  int32_t ClearTarget() override;
  int32_t ReadBack(uint8_t* buffer, int32_t length, int32_t stride, int32_t format) override;
  int32_t MapCanvas(void** data, uint32_t* pitch) override;
  int32_t UnmapCanvas() override;
  int32_t Present() override;
  int32_t FlushVideoLayers() override;
  int32_t SetTargetRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t windowWidth,
                        int32_t windowHeight) override;
  int32_t SetVSync(int32_t value) override;
  int32_t SetSampler(int32_t index) override;
  int32_t DrawCanvasToTarget() override;
  int32_t SelectRenderTarget(int32_t capture) override;
  HRESULT GetDevice(ID3D10Device** device) override;
  int32_t SetLayerBeautyFace(int32_t id, int32_t value) override;
  int32_t SetLayerBeautyLevel(int32_t id, int32_t which, int32_t value) override;
  int32_t PushFrameKeyed(int32_t id, int32_t key, const uint8_t* data, int32_t length) override;
  int32_t ClearAndPresent() override;

  // Read by the tests.
  int32_t LayerCount() const { return m_count; }
  int32_t SlotOf(int32_t id) const { return Find(id); }
  const int32_t* SlotRect(int32_t slot) const { return m_rects[slot]; }
  int32_t SlotFlags(int32_t slot) const { return m_flags[slot]; }
  uint8_t Rebuilt() const { return m_rebuilt; }
  CVelkD3dPresenter* Presenter() { return m_presenter.get(); }
  CVmrVideoLayer* VideoLayer(int32_t slot) { return slot >= 0 && slot < kVideoSlots ? m_video[slot] : nullptr; }

 private:
  struct KeyRecord {
    uint32_t colour = 0, tolerance = 0;
  };

  int32_t Find(int32_t id) const;
  int32_t Add(int32_t type, const void* record);
  // The video layer of a push (under the push lock); a mixer code.
  int32_t PushTarget(int32_t id, CVmrVideoLayer** layer) const;
  // Frees slot k and destroys its object.
  void ClearSlot(int32_t k);
  // The same for a layer that expired while composing.
  void ExpireSlot(int32_t k);
  int32_t DrawLayer(int32_t k, int64_t time, int32_t queued);
  int32_t DrawVideo(int32_t k, int32_t queued);
  int32_t DrawLabel(int32_t k);
  int32_t DrawText(int32_t k, int64_t time);
  // Draw parameters of label and text layers.
  void PlainParameters();
  int32_t Rebuild();
  void StoreDest(int32_t k, const RECT& dest);

  CVmrVideoLayer* m_video[kVideoSlots] = {};
  CVelkLabelLayer* m_labels[kLabelSlots] = {};
  CVelkTextLayer* m_texts[kTextSlots] = {};
  VMR_CANVAS m_canvas{};
  int32_t m_studioRange = 0;
  int32_t m_ids[kSlotCount] = {};
  uint32_t m_zOrders[kSlotCount] = {};
  int32_t m_rects[kSlotCount][4] = {};
  int32_t m_count = 0;
  int32_t m_flags[kSlotCount] = {};
  KeyRecord m_keys[kVideoSlots];
  VLQ_VMR_HDR_PARAM m_hdr[kVideoSlots] = {};
  CCritSec m_lock;
  std::unique_ptr<CVelkD3dPresenter> m_presenter;
  HWND m_window = nullptr;
  int32_t m_initialised = 0;
  CCritSec m_pushLock;
  uint8_t m_rebuilt = 0;
  int32_t m_vsync = 0;
};

}  // namespace vlqvmr
