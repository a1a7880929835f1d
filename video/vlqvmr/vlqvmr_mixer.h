// The renderer's overlay mixer: a table of up to 304 layers (16 video,
// 32 label, 256 text) with ids, z-orders, rectangles and flags, composed in
// z-order by the presenter onto a canvas of the video's size. Results are
// the mixer codes below.
#pragma once

#include <cstdint>

#include "strmif.h"
#include "vlqvmr.h"
#include "windows.h"

struct ID3D10Device;
struct ID3D10Texture2D;

namespace vlqvmr {

// Mixer result codes.
enum : int32_t {
  VMR_OK = 0,
  VMR_E_ARG = -1,  // bad argument, or not for this kind of layer
  VMR_E_NO_LAYER = -2,  // id 0 or no such layer
  VMR_E_SHORT = -3,  // buffer too short
  VMR_E_FULL = -4,  // no free slot; for pushes: no entry free or refused by the frame grid
  VMR_E_ID_USED = -6,
  VMR_E_ZORDER_USED = -7,
  VMR_E_FILLED = -8,  // single-buffer layer already has its frame
  VMR_E_DEVICE = -32,  // no presenter, or device objects could not be made
  VMR_E_MEMORY = -100,
  VMR_E_NOTHING = -200,  // nothing to draw, or no object
  VMR_E_EXPIRED = -1000,  // the layer expired and was removed while composing
};

// Slots of each kind.
constexpr int kVideoSlots = 16, kLabelSlots = 32, kTextSlots = 256;
constexpr int kFirstLabelSlot = 16, kFirstTextSlot = 48, kSlotCount = 304;

// `Initialize`'s record.
struct VMR_CANVAS {
  int32_t ignored = 0;
  int32_t width = 0, height = 0;
  int32_t frameRate = 0;  // hundredths of a frame per second
  int32_t studioRange = 0;
};

// Operations in slot order; `Destroy` deletes the object.
class CVelkD3dOverlayMixer {
 public:
  virtual int32_t Destroy() = 0;
  virtual int32_t SetWindow(HWND window) = 0;
  virtual int32_t Initialize(const VMR_CANVAS* canvas) = 0;
  virtual int32_t SetLayer(int32_t type, const void* record) = 0;
  virtual int32_t SetLayerZOrder(int32_t id, uint32_t zOrder) = 0;
  virtual int32_t SetLayerRect(int32_t id, const RECT* dest, const RECT* source) = 0;
  virtual int32_t SetLayerRectFlags(int32_t id, const RECT* rect, int32_t flags) = 0;
  virtual int32_t SetLayerAlpha(int32_t id, int32_t transparency, int32_t extra) = 0;
  virtual int32_t SetLayerColorMode(int32_t id, int32_t mode, uint32_t keyColor, uint32_t tolerance) = 0;
  virtual int32_t SetLayerHdrToSdr(int32_t id, const VLQ_VMR_HDR_PARAM* param) = 0;
  virtual int32_t SetLayerParam(int32_t id, int32_t type, const VLQ_VMR_LAYER_PARAM* param) = 0;
  virtual int32_t PushFramePlanes(int32_t id, const uint8_t* plane0, const uint8_t* plane1, int32_t length,
                                  int64_t* time, int64_t streamTime) = 0;
  virtual int32_t PushFrameTexture(int32_t id, IMediaSample* sample, ID3D10Texture2D* texture, int64_t* time,
                                   int64_t streamTime) = 0;
  virtual int32_t PushFrame(int32_t id, const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime) = 0;
  virtual int32_t Compose(int64_t time, int32_t queued) = 0;
  virtual int32_t ClearTarget() = 0;
  virtual int32_t ReadBack(uint8_t* buffer, int32_t length, int32_t stride, int32_t format) = 0;
  virtual int32_t MapCanvas(void** data, uint32_t* pitch) = 0;
  virtual int32_t UnmapCanvas() = 0;
  virtual int32_t Present() = 0;
  virtual int32_t FlushVideoLayers() = 0;
  virtual int32_t SetTargetRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t windowWidth,
                                int32_t windowHeight) = 0;
  virtual int32_t SetVSync(int32_t value) = 0;
  virtual int32_t SetSampler(int32_t index) = 0;
  virtual int32_t DrawCanvasToTarget() = 0;
  virtual int32_t SelectRenderTarget(int32_t capture) = 0;
  // S_OK with an AddRef'd device; E_FAIL when there is none.
  virtual HRESULT GetDevice(ID3D10Device** device) = 0;
  virtual int32_t SetLayerBeautyFace(int32_t id, int32_t value) = 0;
  virtual int32_t SetLayerBeautyLevel(int32_t id, int32_t which, int32_t value) = 0;
  virtual int32_t PushFrameKeyed(int32_t id, int32_t key, const uint8_t* data, int32_t length) = 0;
  virtual int32_t ClearAndPresent() = 0;
  virtual ~CVelkD3dOverlayMixer() = default;
};

// A new `CVelkD3dOverlayMixerImp` with its presenter; null without memory.
CVelkD3dOverlayMixer* NewOverlayMixer();

}  // namespace vlqvmr
