// The overlay mixer: layer table, compose order, keys, HDR, rebuild.
#include <algorithm>
#include <cstring>
#include <new>

#include "mixer_imp.h"

namespace vlqvmr {
namespace {

// The four fields every layer record starts with.
struct RecordHead {
  // Copied out of the caller's record before its kind is known, so these fields must keep the
  // order and sizes with which the records begin.
  int32_t kind, id, create;
  uint32_t zOrder;
};

bool IsVideoType(int32_t type) { return type == VMR_LAYER_VIDEO || type == VMR_LAYER_KEYED; }

}  // namespace

bool ClipToCanvas(int32_t dest[4], float tex[4], int32_t w, int32_t h, uint32_t flags) {
  if (w < 2 || h < 2) return false;
  // Sizes in 64 bits: x1 - x0 + 1 of far-apart corners overflows int32.
  const int64_t sizes[2] = {int64_t(dest[2]) - dest[0] + 1, int64_t(dest[3]) - dest[1] + 1};
  if (sizes[0] <= 0 || sizes[1] <= 0) return false;
  if (dest[0] > w - 1 || dest[2] < 0 || dest[1] > h - 1 || dest[3] < 0) return false;
  const int32_t limits[2] = {w - 1, h - 1};
  // With mirror or flip, the left or top edge of dest shows the end of the texture range, so a cut
  // there must shorten the last coordinate: the example above would end at 0.75 instead of
  // starting at 0.25.
  const bool swapped[2] = {(flags & CVelkD3dPresenter::kMirror) != 0, (flags & CVelkD3dPresenter::kFlip) != 0};
  for (int axis = 0; axis < 2; ++axis) {
    int32_t& lo = dest[axis];
    int32_t& hi = dest[axis + 2];
    float& first = tex[axis];
    float& last = tex[axis + 2];
    if (lo < 0) {
      // Widening before the negation matters, as the lowest int32 has no positive counterpart.
      const float d = float(-int64_t(lo)) / float(int64_t(hi) - lo + 1);
      (swapped[axis] ? last : first) += swapped[axis] ? -d : d;
      lo = 0;
    }
    if (hi > limits[axis]) {
      const float d = float(int64_t(hi) - limits[axis]) / float(int64_t(hi) - lo + 1);
      (swapped[axis] ? first : last) += swapped[axis] ? d : -d;
      hi = limits[axis];
    }
  }
  return true;
}

// Below 5 the low bit of the code is replaced by the target's range: 2 becomes 3 for a studio
// target, and 3 becomes 2 for a full one. From 5 up, the low bit is compared with the target:
// 0x102 if they agree, 0x101 for an even code on a studio target, 0x100 for an odd code on a full
// one.
int32_t ColourCode(int32_t c, int32_t studioRange) {
  const int32_t studio = studioRange ? 1 : 0;
  if (c < 5) return (c & ~1) + studio;
  const int32_t bit = c & 1;
  if (bit == studio) return 0x102;
  return bit == 0 ? 0x101 : 0x100;
}

CVelkD3dOverlayMixer* NewOverlayMixer() { return new (std::nothrow) CVelkD3dOverlayMixerImp(); }

// The allocation may give null and the constructor cannot report it, which is why the public calls
// test m_presenter first.
CVelkD3dOverlayMixerImp::CVelkD3dOverlayMixerImp() : m_presenter(new (std::nothrow) CVelkD3dPresenter()) {}

// Takes m_lock before m_pushLock, the order used wherever both are held; the reverse order could
// deadlock. Layers go before the device, since they hold textures made on it. Both locks are local
// objects, released before the members they refer to are destroyed.
CVelkD3dOverlayMixerImp::~CVelkD3dOverlayMixerImp() {
  CAutoLock lock(&m_lock);
  CAutoLock push(&m_pushLock);
  for (int32_t k = 0; k < kSlotCount; ++k) ClearSlot(k);
  m_count = 0;
  if (m_presenter) {
    m_presenter->WaitForGpu();
    m_presenter->ReleaseDevice();
  }
}

int32_t CVelkD3dOverlayMixerImp::Destroy() {
  // The object must come from new, as NewOverlayMixer does it, and the pointer is dead once this
  // returns.
  delete this;
  return VMR_OK;
}

// Id 0 marks a free slot, so it is refused before the search; otherwise it would match the first
// empty slot. m_ids is written with both locks held, so a caller holding either one can search it.
int32_t CVelkD3dOverlayMixerImp::Find(int32_t id) const {
  if (id == 0) return -1;
  for (int32_t k = 0; k < kSlotCount; ++k)
    if (m_ids[k] == id) return k;
  return -1;
}

// Runs inside Compose, which already holds m_lock. m_count is left alone here, and Compose takes
// the expired layers off after its loop.
void CVelkD3dOverlayMixerImp::ExpireSlot(int32_t k) {
  // Pushes look ids up under the push lock alone.
  CAutoLock push(&m_pushLock);
  ClearSlot(k);
}

// Callers hold both locks and adjust m_count themselves. The slot number alone tells which table
// owns the layer. Zeroing the z-order matters too, because the checks for used z-orders look at
// free slots as well.
void CVelkD3dOverlayMixerImp::ClearSlot(int32_t k) {
  m_ids[k] = 0;
  m_zOrders[k] = 0;
  m_flags[k] = 0;
  if (k < kFirstLabelSlot) {
    delete m_video[k];
    m_video[k] = nullptr;
    m_keys[k] = {};
    m_hdr[k] = {};
  } else if (k < kFirstTextSlot) {
    delete m_labels[k - kFirstLabelSlot];
    m_labels[k - kFirstLabelSlot] = nullptr;
  } else {
    delete m_texts[k - kFirstTextSlot];
    m_texts[k - kFirstTextSlot] = nullptr;
  }
}

int32_t CVelkD3dOverlayMixerImp::SetWindow(HWND window) {
  CAutoLock lock(&m_lock);
  CAutoLock push(&m_pushLock);
  if (!m_presenter) return VMR_E_DEVICE;
  // Compared before the new handle is stored. Until the mixer is initialised the window is just
  // remembered for CreateDevice; afterwards a different one means a new device. The push lock is
  // held because Rebuild takes away the textures of layers that pushes work on.
  const bool changed = window != m_window;
  m_window = window;
  if (m_initialised && changed) return Rebuild();
  return VMR_OK;
}

// VMR_OK is returned even when the device cannot be created. m_initialised then stays 0, and a
// later SetWindow just stores its handle without a rebuild.
int32_t CVelkD3dOverlayMixerImp::Initialize(const VMR_CANVAS* canvas) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (!canvas) return VMR_E_ARG;
  m_canvas = *canvas;
  m_studioRange = canvas->studioRange ? 1 : 0;
  if (m_presenter->CreateDevice(canvas->width, canvas->height, m_studioRange, m_window) == 0) {
    m_initialised = 1;
  } else {
    m_presenter->ReleaseDevice();
    m_initialised = 0;
  }
  return VMR_OK;
}

// One entry point for adding and removing: create equal to 1 adds a layer, any other value removes
// the one with that id. Both locks are held since either path changes the slot tables.
int32_t CVelkD3dOverlayMixerImp::SetLayer(int32_t type, const void* record) {
  CAutoLock lock(&m_lock);
  CAutoLock push(&m_pushLock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (!record) return VMR_E_ARG;
  RecordHead head;
  std::memcpy(&head, record, sizeof head);
  if (head.id == 0) return VMR_E_NO_LAYER;
  if (head.create == 1) return Add(type, record);
  const int32_t k = Find(head.id);
  if (k < 0) return VMR_E_NO_LAYER;
  ClearSlot(k);
  --m_count;
  return VMR_OK;
}

// Checks run from cheap to costly: format, id, free slot, z-order, then the layer itself. The id
// is stored after the last step that can fail, so a refused record leaves its slot free. The
// caller holds both locks.
int32_t CVelkD3dOverlayMixerImp::Add(int32_t type, const void* record) {
  RecordHead head;
  std::memcpy(&head, record, sizeof head);
  if (IsVideoType(type)) {
    const auto* v = static_cast<const VLQ_VMR_VIDEO_LAYER*>(record);
    if (v->dwFormat < VMR_INPUT_YUY2 || v->dwFormat > VMR_INPUT_RGB24) return VMR_E_ARG;
  }
  if (Find(head.id) >= 0) return VMR_E_ID_USED;
  int32_t first, end;
  if (IsVideoType(type)) {
    first = 0, end = kFirstLabelSlot;
  } else if (type == VMR_LAYER_LABEL) {
    first = kFirstLabelSlot, end = kFirstTextSlot;
  } else if (type == VMR_LAYER_TEXT) {
    first = kFirstTextSlot, end = kSlotCount;
  } else {
    // An unknown type has no slot range, so it gets the same answer as a full one.
    return VMR_E_FULL;
  }
  int32_t k = first;
  while (k < end && m_ids[k] != 0) ++k;
  if (k == end) return VMR_E_FULL;
  // Free slots hold z-order 0, so 0 is taken while any other slot is free.
  for (int32_t j = 0; j < kSlotCount; ++j)
    if (j != k && m_zOrders[j] == head.zOrder) return VMR_E_ZORDER_USED;
  CVelkD3dPresenter* presenter = m_presenter.get();
  const int32_t w = m_canvas.width, h = m_canvas.height;
  int32_t rect[4], flags;
  if (IsVideoType(type)) {
    const auto& v = *static_cast<const VLQ_VMR_VIDEO_LAYER*>(record);
    auto* layer = new (std::nothrow) CVmrVideoLayer(type == VMR_LAYER_KEYED, presenter);
    if (!layer) return VMR_E_MEMORY;
    const int32_t r = layer->Initialize(v, m_canvas);
    if (r != 0) {
      delete layer;
      // An argument error from the layer is passed on; its other failures are reported as a device
      // error.
      return r == VMR_E_ARG ? VMR_E_ARG : VMR_E_DEVICE;
    }
    m_video[k] = layer;
    // Inclusive corners: the layer's own size from the canvas origin.
    rect[0] = 0, rect[1] = 0, rect[2] = v.dwWidth - 1, rect[3] = v.dwHeight - 1;
    // The shader key and HDR bits are set by their own calls only.
    flags = v.dwFlags & ~(kSlotShaderKey | kSlotHdr | kSlotGeometry);
  } else if (type == VMR_LAYER_LABEL) {
    const auto& r = *static_cast<const VLQ_VMR_LABEL_LAYER*>(record);
    auto* label = new (std::nothrow) CVelkLabelLayer(presenter);
    if (!label) return VMR_E_MEMORY;
    LabelLayerParams p;
    p.text = reinterpret_cast<const char16_t*>(r.pText);
    p.font = r.hFont;
    p.textColour = r.dwTextColor;
    p.backgroundColour = r.dwBackgroundColor;
    p.backgroundTransparency = r.dwBackgroundTransparency;
    p.x0 = r.x0, p.y0 = r.y0;
    p.alignment = r.dwAlignment;
    p.duration = r.dwDuration;
    // Create's separate codes for bad text and for a failed font or bitmap both end up as
    // VMR_E_DEVICE.
    if (label->Create(p, w, h) != 0) {
      delete label;
      return VMR_E_DEVICE;
    }
    label->m_id = head.id;
    m_labels[k - kFirstLabelSlot] = label;
    // Kept so that StoreDest can tell a change. The label is drawn from the placement it works out
    // itself, not from this rectangle.
    rect[0] = r.x0, rect[1] = r.y0, rect[2] = r.x1, rect[3] = r.y1;
    flags = r.dwFlags & kSlotOrientation;
  } else {
    const auto& r = *static_cast<const VLQ_VMR_TEXT_LAYER*>(record);
    auto* text = new (std::nothrow) CVelkTextLayer(presenter);
    if (!text) return VMR_E_MEMORY;
    TextLayerParams p;
    p.text = reinterpret_cast<const char16_t*>(r.pText);
    p.font = r.hFont;
    p.textColour = r.dwTextColor;
    p.backgroundColour = r.dwBackgroundColor;
    p.outlineColour = r.dwOutlineColor;
    p.outlineWidth = r.dwOutlineWidth;
    p.mode = r.dwMode;
    p.speed = r.dwSpeed;
    p.slope = r.dwSlope;
    p.backgroundTransparency = r.dwBackgroundTransparency;
    p.textTransparency = r.dwTextTransparency;
    p.x0 = r.x0, p.y0 = r.y0;
    p.clipLeft = r.dwClipLeft, p.clipTop = r.dwClipTop, p.clipRight = r.dwClipRight, p.clipBottom = r.dwClipBottom;
    p.startDelay = r.dwStartDelay;
    p.duration = r.dwDuration;
    // The text layer also gets the canvas frame rate, which the label does not need.
    if (text->Create(p, w, h, m_canvas.frameRate) != 0) {
      delete text;
      return VMR_E_DEVICE;
    }
    text->m_id = head.id;
    m_texts[k - kFirstTextSlot] = text;
    rect[0] = r.x0, rect[1] = r.y0, rect[2] = r.x1, rect[3] = r.y1;
    flags = r.dwFlags & kSlotOrientation;
  }
  // From here nothing fails. Storing a non-zero id is what marks the slot as used.
  m_ids[k] = head.id;
  std::memcpy(m_rects[k], rect, sizeof rect);
  m_flags[k] = flags;
  m_zOrders[k] = head.zOrder;
  // Videos need their vertices before the first draw. Labels and texts pass their corners with
  // each DrawTexture call.
  if (k < kFirstLabelSlot) m_video[k]->BuildVertexBuffer(m_rects[k], w, h);
  ++m_count;
  return VMR_OK;
}

// The search includes the layer's own slot, so setting the z-order it already has returns
// VMR_E_ZORDER_USED. Free slots hold 0, which keeps 0 refused while there are any. Compose relies
// on z-orders being unique among layers: of two equal ones it would draw just one.
int32_t CVelkD3dOverlayMixerImp::SetLayerZOrder(int32_t id, uint32_t zOrder) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (id == 0) return VMR_E_NO_LAYER;
  for (int32_t j = 0; j < kSlotCount; ++j)
    if (m_zOrders[j] == zOrder) return VMR_E_ZORDER_USED;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  m_zOrders[k] = zOrder;
  return VMR_OK;
}

void CVelkD3dOverlayMixerImp::StoreDest(int32_t k, const RECT& dest) {
  const int32_t d[4] = {int32_t(dest.left), int32_t(dest.top), int32_t(dest.right), int32_t(dest.bottom)};
  // Has to be compared before the copy. A rectangle that did not change leaves the flag as it was,
  // which spares DrawVideo a new vertex buffer.
  if (std::memcmp(d, m_rects[k], sizeof d) != 0) m_flags[k] |= kSlotGeometry;
  std::memcpy(m_rects[k], d, sizeof d);
  if (k >= kFirstLabelSlot && k < kFirstTextSlot) {
    const POINT at{dest.left, dest.top};
    // Labels follow the left and top of the rectangle at once. Texts are moved by the callers,
    // which also need to know whether the move had an effect.
    m_labels[k - kFirstLabelSlot]->SetPosition(&at);
  }
}

// At least one rectangle is required. dest places a layer of any kind, while source is used for
// texts alone, as their clip region; for videos and labels it is accepted without effect.
int32_t CVelkD3dOverlayMixerImp::SetLayerRect(int32_t id, const RECT* dest, const RECT* source) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (!dest && !source) return VMR_E_ARG;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  if (dest) StoreDest(k, *dest);
  if (k >= kFirstTextSlot) {
    CVelkTextLayer* text = m_texts[k - kFirstTextSlot];
    // Both results are stored before they are combined. Calling the two inside one || would skip
    // SetRegion whenever MoveTo returned true.
    const bool moved = dest && text->MoveTo(int32_t(dest->left), int32_t(dest->top));
    const bool clipped = source && text->SetRegion(int32_t(source->left), int32_t(source->top), int32_t(source->right),
                                                   int32_t(source->bottom), m_canvas.width, m_canvas.height);
    if ((moved || clipped) && text->m_texture) text->UpdatePosition(0, true);
  }
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetLayerRectFlags(int32_t id, const RECT* rect, int32_t flags) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  // Just the orientation bits are replaced, so the shader key, HDR and geometry bits survive.
  m_flags[k] = (m_flags[k] & ~kSlotOrientation) | (flags & kSlotOrientation);
  if (rect) StoreDest(k, *rect);
  if (k < kFirstLabelSlot) {
    m_video[k]->SetOrientation(flags & kSlotOrientation);
    // Set even if the rectangle is the same, since a new orientation calls for new vertices too.
    m_flags[k] |= kSlotGeometry;
  } else if (k >= kFirstTextSlot && rect) {
    CVelkTextLayer* text = m_texts[k - kFirstTextSlot];
    if (text->MoveTo(int32_t(rect->left), int32_t(rect->top)) && text->m_texture) text->UpdatePosition(0, true);
  }
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetLayerAlpha(int32_t id, int32_t transparency, int32_t extra) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  // Transparency is a percentage: 0 is opaque and 100 invisible, so -5 becomes 0 and 130 becomes
  // 100.
  transparency = transparency > 100 ? 100 : transparency < 0 ? 0 : transparency;
  if (k < kFirstLabelSlot) {
    m_video[k]->SetTransparency(transparency);
  } else if (k < kFirstTextSlot) {
    CVelkLabelLayer* label = m_labels[k - kFirstLabelSlot];
    // Skipped when nothing changes, because the label would rebuild every texel and upload its
    // texture again. What changes is the label's background; its text stays opaque.
    if (label->m_texture && label->m_backgroundTransparency != transparency) label->SetTransparency(transparency);
  } else {
    return m_texts[k - kFirstTextSlot]->SetTransparency(transparency, extra);
  }
  return VMR_OK;
}

// The low four bits of mode choose the key: 1 off, 2 done while frames are converted, 3 done in
// the shader. Bit 0x10 asks for a YUV key, so 0x12 is a YUV key in the conversion. Other values
// change nothing and return VMR_OK. The push lock keeps frames from being converted while the
// layer's key is switched.
int32_t CVelkD3dOverlayMixerImp::SetLayerColorMode(int32_t id, int32_t mode, uint32_t keyColor, uint32_t tolerance) {
  CAutoLock lock(&m_lock);
  CAutoLock push(&m_pushLock);
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  if (k >= kFirstLabelSlot) return VMR_E_ARG;
  CVmrVideoLayer* layer = m_video[k];
  const bool yuvKey = (mode & 0x10) != 0;
  switch (mode & 0xF) {
    case 1:
      m_flags[k] &= ~kSlotShaderKey;
      layer->SwitchColourKeyOff();
      break;
    case 2: {
      // Cleared first so that the frame is not keyed a second time in the shader.
      m_flags[k] &= ~kSlotShaderKey;
      const VMR_COLOR_KEY key{keyColor, tolerance, yuvKey ? 2u : 1u, layer->Alpha()};
      return layer->SetupColourKey(m_studioRange ? 2 : 1, key) == 0 ? VMR_OK : VMR_E_DEVICE;
    }
    case 3: {
      const int32_t f = layer->m_drawFormat;
      // All refusals come before the first change, so a refused call leaves the earlier key
      // working. The shader key cannot join HDR, is not offered for draw formats 1, 4, 5 and 6,
      // and takes no YUV key for 2, 3 and 7.
      if (m_flags[k] & kSlotHdr) return VMR_E_ARG;
      if (f == 1 || f == 4 || f == 5 || f == 6) return VMR_E_ARG;
      if (yuvKey && (f == 2 || f == 3 || f == 7)) return VMR_E_ARG;
      if (layer->m_flags & CVmrVideoLayer::kLibraryRgb24)
        layer->RestorePlainConversion();
      else
        layer->SwitchColourKeyOff();
      m_flags[k] |= kSlotShaderKey;
      // DrawVideo unpacks these into the presenter at each draw, so a new key works from the next
      // Compose without touching the frames.
      m_keys[k] = {keyColor, tolerance};
      break;
    }
    default:
      break;
  }
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetLayerHdrToSdr(int32_t id, const VLQ_VMR_HDR_PARAM* param) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  if (k >= kFirstLabelSlot) return VMR_E_ARG;
  // Null switches HDR handling off but leaves the stored values in place.
  if (!param) {
    m_flags[k] &= ~kSlotHdr;
    return VMR_OK;
  }
  VLQ_VMR_HDR_PARAM& h = m_hdr[k];
  // Kind 1 takes the luminance and fixed settings for the rest, kind 2 adds the caller's contrast,
  // brightness and saturation, and kind 3 copies the whole record with its tone mapping. An
  // unknown kind returns before anything is written, so earlier settings stay in force.
  switch (param->dwKind) {
    case 1:
      h = {1, param->dwMaxLuminance, 128, 128, 64, 0};
      break;
    case 2:
      h = {2, param->dwMaxLuminance, param->dwContrast, param->dwBrightness, param->dwSaturation, 0};
      break;
    case 3:
      h = *param;
      break;
    default:
      return VMR_E_ARG;
  }
  m_flags[k] |= kSlotHdr;
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetLayerParam(int32_t id, int32_t type, const VLQ_VMR_LAYER_PARAM* param) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (!param) return VMR_E_ARG;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  // Null for labels and texts, so the tests of layer below also check the kind of slot.
  CVmrVideoLayer* layer = k < kFirstLabelSlot ? m_video[k] : nullptr;
  switch (type) {
    case 1:
      if (k < kFirstTextSlot) return VMR_E_ARG;
      return m_texts[k - kFirstTextSlot]->SetFont(param->u.hFont);
    case 2:
      if (!layer) return VMR_E_ARG;
      layer->SetColourCorrection(param->u.color.dwColorCorrection);
      return VMR_OK;
    // Rotation and quad lists belong to keyed layers. Both change the vertices, so they set
    // kSlotGeometry and DrawVideo rebuilds the buffer at the next draw.
    case 3:
      if (!layer || !layer->m_keyed) return VMR_E_ARG;
      layer->SetKeyRotation(param->u.rotation.dwKey, param->u.rotation.nAngle, param->u.rotation.nCenterX,
                            param->u.rotation.nCenterY);
      m_flags[k] |= kSlotGeometry;
      return VMR_OK;
    case 4: {
      if (!layer || !layer->m_keyed) return VMR_E_ARG;
      const auto& q = param->u.quads;
      const int32_t r = layer->SetQuadList(q.dwKey, q.dwQuadCount, q.pQuads);
      // A list the layer refuses returns its own code and leaves the geometry flag alone.
      if (r != 0) return r;
      m_flags[k] |= kSlotGeometry;
      return VMR_OK;
    }
    default:
      return VMR_E_ARG;
  }
}

// Call with m_pushLock held and keep it until the layer is no longer used: removing a layer takes
// the same lock, so the pointer cannot be deleted meanwhile.
int32_t CVelkD3dOverlayMixerImp::PushTarget(int32_t id, CVmrVideoLayer** layer) const {
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  if (k >= kFirstLabelSlot) return VMR_E_ARG;
  *layer = m_video[k];
  return *layer ? VMR_OK : VMR_E_NOTHING;
}

int32_t CVelkD3dOverlayMixerImp::PushFramePlanes(int32_t id, const uint8_t* plane0, const uint8_t* plane1,
                                                 int32_t length, int64_t* time, int64_t streamTime) {
  // The four push calls take the push lock alone, not m_lock. A frame can therefore arrive while
  // Compose is drawing; the two meet at the layer's own lock.
  CAutoLock push(&m_pushLock);
  CVmrVideoLayer* layer = nullptr;
  const int32_t found = PushTarget(id, &layer);
  return found != VMR_OK ? found : layer->PushFramePlanes(plane0, plane1, length, time, streamTime);
}

int32_t CVelkD3dOverlayMixerImp::PushFrameTexture(int32_t id, IMediaSample* sample, ID3D10Texture2D* texture,
                                                  int64_t* time, int64_t streamTime) {
  CAutoLock push(&m_pushLock);
  CVmrVideoLayer* layer = nullptr;
  const int32_t found = PushTarget(id, &layer);
  return found != VMR_OK ? found : layer->PushFrameTexture(sample, texture, time, streamTime);
}

int32_t CVelkD3dOverlayMixerImp::PushFrame(int32_t id, const uint8_t* data, int32_t length, int64_t* time,
                                           int64_t streamTime) {
  CAutoLock push(&m_pushLock);
  CVmrVideoLayer* layer = nullptr;
  const int32_t found = PushTarget(id, &layer);
  // m_vsync is read here under the push lock, which is why SetVSync takes that lock as well.
  return found != VMR_OK ? found : layer->PushFrame(data, length, time, streamTime, m_vsync);
}

int32_t CVelkD3dOverlayMixerImp::PushFrameKeyed(int32_t id, int32_t key, const uint8_t* data, int32_t length) {
  CAutoLock push(&m_pushLock);
  CVmrVideoLayer* layer = nullptr;
  const int32_t found = PushTarget(id, &layer);
  return found != VMR_OK ? found : layer->PushFrameKeyed(key, data, length);
}

// Draws layers from the lowest z-order to the highest, so higher ones land on top. Each pass looks
// for the smallest z-order not below threshold: 5, 2 and 9 are drawn as 2, 5, 9. The result is
// that of the last layer drawn; earlier failures do not stop the loop and are not reported. With
// no layers it returns VMR_OK.
int32_t CVelkD3dOverlayMixerImp::Compose(int64_t time, int32_t queued) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  int32_t result = VMR_OK, expired = 0;
  // 64 bits wide because the step past z-order 0xFFFFFFFF would wrap to 0 in 32 bits and start
  // over from the lowest layer.
  uint64_t threshold = 0;
  for (int32_t n = 0; n < m_count; ++n) {
    int32_t best = -1;
    for (int32_t k = 0; k < kSlotCount; ++k) {
      if (m_ids[k] == 0 || m_zOrders[k] < threshold) continue;
      if (best < 0 || m_zOrders[k] <= m_zOrders[best]) best = k;
    }
    if (best < 0) break;
    threshold = uint64_t(m_zOrders[best]) + 1;
    result = DrawLayer(best, time, queued);
    if (result == VMR_E_EXPIRED) ++expired;
  }
  // Held back until here so that the loop bound does not shrink while layers expire, which would
  // cut off the topmost ones.
  m_count -= expired;
  return result;
}

int32_t CVelkD3dOverlayMixerImp::DrawLayer(int32_t k, int64_t time, int32_t queued) {
  if (k < kFirstLabelSlot) return DrawVideo(k, queued);
  if (k < kFirstTextSlot) return DrawLabel(k);
  return DrawText(k, time);
}

int32_t CVelkD3dOverlayMixerImp::DrawVideo(int32_t k, int32_t queued) {
  CVmrVideoLayer* layer = m_video[k];
  if (!layer) return VMR_E_NOTHING;
  CVelkD3dPresenter& p = *m_presenter;
  if (!p.m_device) return VMR_E_DEVICE;
  const int32_t w = m_canvas.width, h = m_canvas.height;
  // Geometry changes are gathered in the flag and applied once here, however many setters ran
  // since the last draw.
  if (m_flags[k] & kSlotGeometry) {
    layer->BuildVertexBuffer(m_rects[k], w, h);
    m_flags[k] &= ~kSlotGeometry;
  }
  VMR_FRAME_ENTRY* frame = nullptr;
  uint32_t colour = 0;
  bool pure = false;
  if (layer->m_keyed) {
    frame = layer->PickKeyedFrame();
  } else {
    // A plain layer may stand for a single colour instead of frames, and that is asked first.
    // Keyed layers pick from their own set of frames.
    pure = layer->PureColour(&colour);
    if (!pure) frame = layer->PickFrame(queued);
  }
  if (!frame && !pure) return VMR_E_NOTHING;
  // Pushes change the layer's own flags under its lock.
  const int32_t layerFlags = layer->Flags();
  uint32_t flags = uint32_t(m_flags[k] & (kSlotOrientation | kSlotShaderKey | kSlotHdr)) | kSlotGeometry;
  p.m_sourceWidth = layer->m_width;
  // Transparency 25 gives an alpha of 0.75.
  p.m_layerAlpha = float(100 - layer->m_transparency) / 100.f;
  p.m_sourceFormat = layer->m_drawFormat;
  // The frame's own matrix wins over the layer's, so a stream may change it from frame to frame.
  p.m_colourSpace = ColourCode(frame ? frame->colourMatrix : layer->m_colourMatrix, p.m_studioRange);
  if (flags & kSlotShaderKey) {
    const KeyRecord& key = m_keys[k];
    // Colour bytes are unpacked from the lowest up and scaled to 0..1, so 128 becomes about 0.502.
    // The fourth deviation is set to zero since the tolerance has three parts in use.
    for (int i = 0; i < 4; ++i) p.m_colourKey[i] = float((key.colour >> (8 * i)) & 0xFF) / 255.f;
    for (int i = 0; i < 3; ++i) p.m_keyDeviation[i] = float((key.tolerance >> (8 * i)) & 0xFF) / 255.f;
    p.m_keyDeviation[3] = 0.f;
  }
  if (flags & kSlotHdr) {
    const VLQ_VMR_HDR_PARAM& hdr = m_hdr[k];
    p.m_maxLuminance = hdr.dwMaxLuminance;
    p.m_hdrContrast = hdr.dwContrast;
    p.m_hdrBrightness = hdr.dwBrightness;
    p.m_hdrSaturation = hdr.dwSaturation;
    p.m_toneMapping = hdr.dwToneMapping;
  }
  // The presenter is shared by all layers and keeps its fields between draws. These must be set
  // each time, or a layer would show the adjustments of the one drawn before it.
  p.m_adjustBrightness = layer->m_colourCorrection[0];
  p.m_adjustContrast = layer->m_colourCorrection[1];
  p.m_adjustSaturation = layer->m_colourCorrection[2];
  p.m_adjustHue = layer->m_colourCorrection[3];
  p.m_beautyFace = layer->m_beautyFace;
  p.m_softenSkin = layer->m_softenSkin;
  p.m_whiteLevel = layer->m_whiteLevel;
  const int32_t* r = m_rects[k];
  // Corners are inclusive, so 0..1919 is 1920 wide. When the rectangle has exactly the layer's
  // size, the flag marks a drawing without scaling. The 64-bit subtraction avoids overflow for
  // far-apart corners.
  if (int64_t(r[2]) - r[0] + 1 == layer->m_width && int64_t(r[3]) - r[1] + 1 == layer->m_height)
    flags |= CVelkD3dPresenter::kKeyPoint;
  // The key, HDR and point bits are the slot's: the record's copy does not count.
  flags |= uint32_t(layerFlags) & ~uint32_t(kSlotShaderKey | kSlotHdr | CVelkD3dPresenter::kKeyPoint);
  if (frame) {
    p.DrawVideoFrame(frame, flags);
    return VMR_OK;
  }
  // A pure colour clears the whole target to it.
  p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&colour), nullptr, nullptr, flags | CVelkD3dPresenter::kClear);
  return VMR_OK;
}

// Resets the shared presenter fields before a label or text is drawn, since the last video may
// have left its own values there. Layer alpha is 1 because the texels carry their own. The colour
// codes are those ColourCode gives an even code from 6 up: 0x101 for a studio target, 0x102
// otherwise.
void CVelkD3dOverlayMixerImp::PlainParameters() {
  CVelkD3dPresenter& p = *m_presenter;
  p.m_layerAlpha = 1.f;
  p.m_sourceFormat = 3;
  p.m_colourSpace = p.m_studioRange ? 0x101 : 0x102;
  p.m_adjustBrightness = p.m_adjustContrast = p.m_adjustSaturation = p.m_adjustHue = 0;
  p.m_beautyFace = 0;
}

int32_t CVelkD3dOverlayMixerImp::DrawLabel(int32_t k) {
  CVelkLabelLayer* label = m_labels[k - kFirstLabelSlot];
  if (!label) return VMR_E_NOTHING;
  // Tested before the texture and visibility, so a label that is off the canvas still expires and
  // frees its slot.
  if (!label->Showing()) {
    ExpireSlot(k);
    return VMR_E_EXPIRED;
  }
  if (!label->m_texture || !label->m_visible || !m_presenter->m_device) return VMR_E_NOTHING;
  int32_t dest[4] = {label->m_destX, label->m_destY, label->m_destX + label->m_visibleWidth - 1,
                     label->m_destY + label->m_visibleHeight - 1};
  // The texture was uploaded with its bottom row first, so it is flipped to stand upright.
  const uint32_t flags = uint32_t(m_flags[k] & kSlotOrientation) | kSlotGeometry | CVelkD3dPresenter::kFlip;
  // The whole texture is shown, since the label uploads just its visible part.
  float tex[4] = {0.f, 0.f, 1.f, 1.f};
  if (!ClipToCanvas(dest, tex, m_canvas.width, m_canvas.height, flags)) return VMR_E_NOTHING;
  PlainParameters();
  m_presenter->DrawTexture(label->m_texture, dest, tex, flags);
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::DrawText(int32_t k, int64_t time) {
  CVelkTextLayer* text = m_texts[k - kFirstTextSlot];
  if (!text) return VMR_E_NOTHING;
  // Expiry is judged on the state left by the last update, before this frame's UpdatePosition
  // moves the text.
  if (!text->m_visible && text->m_outOfView > 30) {
    ExpireSlot(k);
    return VMR_E_EXPIRED;
  }
  text->UpdatePosition(time, false);
  if (!text->m_texture || !text->m_visible || !text->m_started || !m_presenter->m_device) return VMR_E_NOTHING;
  const int32_t tw = text->m_bitmapWidth, th = text->m_bitmapHeight;
  const int32_t sx = text->m_srcX, sy = text->m_srcY, vw = text->m_width, vh = text->m_height;
  // Sizes below 2 would make the divisors tw - 1 or th - 1 zero or negative.
  if (tw < 2 || th < 2 || vw <= 0 || vh <= 0) return VMR_E_NOTHING;
  int32_t dest[4] = {text->m_destX, text->m_destY, text->m_destX + vw - 1, text->m_destY + vh - 1};
  // Coordinates run from the first to the last texel, hence the division by size - 1: 51 columns
  // from 0 in a width of 101 span 0 to 0.5. Rows are counted from the bottom: height 41 with the
  // top 21 rows visible gives 20/40 = 0.5 up to 40/40 = 1.
  float tex[4] = {float(sx) / float(tw - 1), float(th - sy - vh) / float(th - 1), float(sx + vw - 1) / float(tw - 1),
                  float(th - sy - 1) / float(th - 1)};
  const uint32_t flags = uint32_t(m_flags[k] & kSlotOrientation) | kSlotGeometry | CVelkD3dPresenter::kFlip;
  if (!ClipToCanvas(dest, tex, m_canvas.width, m_canvas.height, flags)) return VMR_E_NOTHING;
  PlainParameters();
  m_presenter->DrawTexture(text->m_texture, dest, tex, flags);
  return VMR_OK;
}

// Replaces the device and keeps the layers. The order matters: textures belong to the old device,
// so they are released first, then the GPU is waited for, the device swapped and the textures made
// anew. The caller holds both locks, which keeps pushes and draws away from the gap.
int32_t CVelkD3dOverlayMixerImp::Rebuild() {
  m_rebuilt = 1;
  for (int32_t k = 0; k < kSlotCount; ++k) {
    if (m_ids[k] == 0) continue;
    if (k < kFirstLabelSlot) {
      m_video[k]->ReleaseTextures();
    } else {
      // A reference to the layer's own pointer, so the null written below reaches the layer and
      // the texture is not released twice.
      ID3D10Texture2D*& t =
          k < kFirstTextSlot ? m_labels[k - kFirstLabelSlot]->m_texture : m_texts[k - kFirstTextSlot]->m_texture;
      if (t) t->Release();
      t = nullptr;
    }
  }
  CVelkD3dPresenter& p = *m_presenter;
  p.WaitForGpu();
  p.ReleaseDevice();
  const int32_t r = p.CreateDevice(m_canvas.width, m_canvas.height, m_studioRange, m_window);
  if (r != 0) {
    // The slots keep their ids and layers, but without textures. With m_initialised at 0,
    // SetWindow no longer tries to rebuild.
    m_initialised = 0;
    return r;
  }
  for (int32_t k = 0; k < kSlotCount; ++k) {
    if (m_ids[k] == 0) continue;
    if (k < kFirstLabelSlot) {
      m_video[k]->CreateTextures();
      // DrawVideo then builds a vertex buffer on the new device before its first draw.
      m_flags[k] |= kSlotGeometry;
    } else if (k < kFirstTextSlot) {
      m_labels[k - kFirstLabelSlot]->RebuildTexture();
    } else {
      m_texts[k - kFirstTextSlot]->RebuildTexture();
    }
  }
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::ClearTarget() {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  m_presenter->ClearTarget();
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::ReadBack(uint8_t* buffer, int32_t length, int32_t stride, int32_t format) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (!buffer || stride <= 0) return VMR_E_ARG;
  // The NV12 formats add a half-height chroma plane below the luma rows.
  const int64_t rows = format == VMR_CAPTURE_NV12_601 || format == VMR_CAPTURE_NV12_709
                           ? int64_t(m_canvas.height) + (int64_t(m_canvas.height) + 1) / 2
                           : int64_t(m_canvas.height);
  // The product is formed in 64 bits so that a large stride cannot wrap past the test. A 1920x1080
  // NV12 picture with stride 1920 has 1080 + 540 = 1620 rows and needs 3110400 bytes; an odd
  // height rounds the chroma rows up.
  if (int64_t(length) < int64_t(stride) * rows) return VMR_E_SHORT;
  return m_presenter->ReadBack(buffer, m_canvas.width, m_canvas.height, stride, format);
}

// The lock is released on return while the mapping stays open, so each successful call must be
// followed by UnmapCanvas before the canvas is read again.
int32_t CVelkD3dOverlayMixerImp::MapCanvas(void** data, uint32_t* pitch) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (!data || !pitch) return VMR_E_ARG;
  return m_presenter->MapCanvas(data, pitch);
}

int32_t CVelkD3dOverlayMixerImp::UnmapCanvas() {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  // Without a device or read-back texture there is nothing mapped, for instance after a rebuild
  // that failed.
  if (!m_presenter->m_device || !m_presenter->m_readBack) return VMR_E_ARG;
  m_presenter->m_readBack->Unmap(0);
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::Present() {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  CVelkD3dPresenter& p = *m_presenter;
  // The first call after a rebuild shows nothing, as the new device's target has not been composed
  // for it yet. A hidden window or a missing swap chain also skips the call, and VMR_OK is
  // returned in each case.
  if (!m_rebuilt && !p.m_hiddenWindow && p.m_swapChain) p.m_swapChain->Present(m_vsync ? 1 : 0, 0);
  m_rebuilt = 0;
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::FlushVideoLayers() {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  // m_lock is enough to keep the layers alive here, because video slots are cleared with it held.
  for (CVmrVideoLayer* layer : m_video)
    if (layer) layer->Flush();
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetTargetRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t windowWidth,
                                               int32_t windowHeight) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  if (w < 0 || h < 0 || windowWidth <= 0 || windowHeight <= 0) return VMR_E_ARG;
  CVelkD3dPresenter& p = *m_presenter;
  const D3D10_VIEWPORT viewport{x, y, UINT(w), UINT(h), 0.f, 1.f};
  // With an unchanged window size the viewport takes effect at once. Otherwise size and viewport
  // are stored together as pending, so the new viewport is not used on a target of the old size. A
  // width or height of 0 is accepted for the viewport but not for the window.
  if (windowWidth == p.m_targetWidth && windowHeight == p.m_targetHeight) {
    p.m_outputViewport = viewport;
  } else {
    p.m_pendingWidth = windowWidth;
    p.m_pendingHeight = windowHeight;
    p.m_pendingViewport = viewport;
    p.m_resizePending = 1;
  }
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetVSync(int32_t value) {
  CAutoLock lock(&m_lock);
  CAutoLock push(&m_pushLock);  // pushes read it
  if (!m_presenter) return VMR_E_DEVICE;
  m_vsync = value;
  // The presenter gets 0 or 1, while m_vsync keeps the caller's value for the pushes.
  m_presenter->m_syncInterval = value ? 1 : 0;
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetSampler(int32_t index) {
  if (!m_presenter) return VMR_E_DEVICE;
  m_presenter->m_samplerPass = uint32_t(index);
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::DrawCanvasToTarget() {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  return m_presenter->DrawCanvasToTarget();
}

int32_t CVelkD3dOverlayMixerImp::SelectRenderTarget(int32_t capture) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  return m_presenter->SelectRenderTarget(capture != 0);
}

// The caller receives a reference of its own and must release it. Without a device, *device is set
// to null and E_FAIL returned.
HRESULT CVelkD3dOverlayMixerImp::GetDevice(ID3D10Device** device) {
  if (!device) return E_POINTER;
  CAutoLock lock(&m_lock);
  *device = m_presenter ? m_presenter->m_device : nullptr;
  if (!*device) return E_FAIL;
  (*device)->AddRef();
  return S_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetLayerBeautyFace(int32_t id, int32_t value) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  if (k >= kFirstLabelSlot) return VMR_E_ARG;
  // Any non-zero value counts as on.
  m_video[k]->SetBeautyFace(value ? 1 : 0);
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::SetLayerBeautyLevel(int32_t id, int32_t which, int32_t value) {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  const int32_t k = Find(id);
  if (k < 0) return VMR_E_NO_LAYER;
  // Just two levels exist, 1 and 2; other selectors are refused before the layer is touched.
  if (k >= kFirstLabelSlot || (which != 1 && which != 2)) return VMR_E_ARG;
  m_video[k]->SetBeautyLevel(which, value);
  return VMR_OK;
}

int32_t CVelkD3dOverlayMixerImp::ClearAndPresent() {
  CAutoLock lock(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  return m_presenter->ClearAndPresent();
}

}  // namespace vlqvmr
