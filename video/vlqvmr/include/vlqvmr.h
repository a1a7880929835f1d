// "Velkora Video Mixing Renderer": uncompressed video composed with further
// video, label and text layers, presented on the graph clock into a window
// and handed to a frame callback. Class ids, records and the control and
// overlay interfaces.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "strmif.h"

// {58868C76-6BB0-4BDE-BD05-0358217B49F9}
DEFINE_GUID(CLSID_VelkMixingRenderer, 0x58868c76, 0x6bb0, 0x4bde, 0xbd, 0x05, 0x03, 0x58, 0x21, 0x7b, 0x49, 0xf9);
// The renderer's property page. {567341B6-9AC8-4761-8E4D-096562CBEDD9}
DEFINE_GUID(CLSID_VmrProperty, 0x567341b6, 0x9ac8, 0x4761, 0x8e, 0x4d, 0x09, 0x65, 0x62, 0xcb, 0xed, 0xd9);

VELK_DSHOW_IID(IVelkVmrControl, 0x71b65c8e, 0x78bd, 0x40dc, 0x85, 0x81, 0x0e, 0x3c, 0xee, 0x57, 0x8d, 0x97);
VELK_DSHOW_IID(IVelkVmrControl2, 0x742d025a, 0xacff, 0x4470, 0x83, 0x3e, 0x66, 0xde, 0xa2, 0x17, 0x54, 0x20);
VELK_DSHOW_IID(IVelkD3dOverlay, 0x863afe36, 0xe503, 0x47a7, 0xba, 0x59, 0x50, 0xcc, 0x60, 0x34, 0xd3, 0xe3);
VELK_DSHOW_IID(IVelkD3dOverlay2, 0xa5eb0f68, 0xa747, 0x4260, 0x99, 0x12, 0x1c, 0x76, 0xdf, 0xf5, 0x8e, 0x6e);
VELK_DSHOW_IID(IVelkD3dOverlay3, 0x33c16953, 0x8aca, 0x4e4d, 0xb8, 0xec, 0x79, 0x41, 0xd2, 0x31, 0x3a, 0xc4);
VELK_DSHOW_IID(IVelkD3dOverlay4, 0xa2efacd7, 0x83db, 0x4002, 0x84, 0x2b, 0x14, 0xf1, 0xea, 0x3f, 0x77, 0xc8);
// Offered by upstream components that hand frames as textures.
VELK_DSHOW_IID(IVelkD3dSample, 0x7b0d926c, 0x93c1, 0x4362, 0x9b, 0xec, 0xa4, 0xd9, 0xc8, 0xcb, 0x07, 0x3d);
VELK_DSHOW_IID(IVelkD3dAllocator, 0xd8a8a2d1, 0xc05c, 0x4367, 0x81, 0x98, 0xb1, 0x3e, 0x81, 0x61, 0xc6, 0xe8);

// Input formats (`VMR_INPUT_FORMAT`), from the connection subtype.
enum {
  VMR_INPUT_YUY2 = 1,
  VMR_INPUT_RGB32 = 2,
  VMR_INPUT_ARGB32 = 3,
  VMR_INPUT_NV12 = 4,
  VMR_INPUT_P010 = 5,
  VMR_INPUT_P210 = 6,
  VMR_INPUT_RGB24 = 7,
};

// Layer types of `SetLayer`.
enum {
  VMR_LAYER_VIDEO = 1,
  VMR_LAYER_LABEL = 2,
  VMR_LAYER_TEXT = 3,
  VMR_LAYER_KEYED = 4,
};

// Renderer flags (`SetFlags`).
enum {
  VMR_FLAG_PURE_COLOR = 0x1,
  VMR_FLAG_NO_EFFECT = 0x2,
  VMR_FLAG_SYNC_PRESENT = 0x4,
};

// Capture formats of the frame callback.
enum {
  VMR_CAPTURE_YUY2_601 = 1,
  VMR_CAPTURE_YUY2_709 = 2,
  VMR_CAPTURE_BGRA = 3,
  VMR_CAPTURE_MAPPED = 4,
  VMR_CAPTURE_NV12_601 = 5,
  VMR_CAPTURE_NV12_709 = 6,
};

// Numbered parameters of `IVelkVmrControl2`.
enum {
  VMR_PARAM_RESIZER = 1,
  VMR_PARAM_PRESENT_EACH_FRAME = 2,
  VMR_PARAM_CLEAR_AT_END = 3,
};

// Video layer (types 1 and 4). Fields at byte offsets 0..44 are the plain
// record; the crop rectangle sits at 48..60, the colour correction at 64..76.
typedef struct VLQ_VMR_VIDEO_LAYER {
  int32_t dwKind;  // 1 plain, 2 the crop gives the size, 3 crop and colour correction
  int32_t dwId;
  int32_t dwCreate;  // 1 add; anything else removes the layer with this id
  uint32_t dwZOrder;
  int32_t dwWidth;  // 0 with dwHeight 0: a pure colour layer
  int32_t dwHeight;
  int32_t dwStride;
  int32_t dwFormat;  // VMR_INPUT_FORMAT 1..7
  int32_t dwMatrix;  // 0 BT.601, 2 BT.709, 4 BT.2020; 6 RGB
  int32_t dwTransparency;  // 0 opaque .. 100
  int32_t dwReserved;
  int32_t dwFlags;
  int32_t rcCrop[4];  // x0, y0, x1, y1, inclusive
  int32_t dwColorCorrection[4];  // brightness, contrast, saturation, hue
} VLQ_VMR_VIDEO_LAYER;

// Label layer (type 2).
typedef struct VLQ_VMR_LABEL_LAYER {
  int32_t dwKind;
  int32_t dwId;
  int32_t dwCreate;
  uint32_t dwZOrder;
  const WCHAR* pText;  // UTF-16, shorter than 260 characters
  HFONT hFont;  // null: the default font
  uint32_t dwTextColor;
  uint32_t dwBackgroundColor;
  int32_t dwBackgroundTransparency;  // 0..100
  int32_t x0, y0, x1, y1;
  int32_t dwAlignment;
  int32_t dwDuration;  // seconds; -1 until removed
  int32_t dwFlags;
} VLQ_VMR_LABEL_LAYER;

// Text layer (type 3).
typedef struct VLQ_VMR_TEXT_LAYER {
  int32_t dwKind;
  int32_t dwId;
  int32_t dwCreate;
  uint32_t dwZOrder;
  const WCHAR* pText;
  HFONT hFont;
  uint32_t dwTextColor;
  uint32_t dwBackgroundColor;
  uint32_t dwOutlineColor;
  int32_t dwOutlineWidth;
  int32_t dwMode;
  int32_t dwSpeed;
  int32_t dwSlope;
  int32_t dwBackgroundTransparency;
  int32_t dwTextTransparency;
  int32_t x0, y0, x1, y1;
  int32_t dwClipLeft, dwClipTop, dwClipRight, dwClipBottom;
  uint32_t dwStartDelay;
  uint32_t dwDuration;
  int32_t dwFlags;
} VLQ_VMR_TEXT_LAYER;

// `SetLayerHdrToSdr`: kind 1, 2 or 3; 128, 128 and 64 are neutral.
typedef struct VLQ_VMR_HDR_PARAM {
  int32_t dwKind;
  int32_t dwMaxLuminance;  // percent gain
  int32_t dwContrast;
  int32_t dwBrightness;
  int32_t dwSaturation;
  int32_t dwToneMapping;  // kind 3: 1 Hable, 2 ACES, other none
} VLQ_VMR_HDR_PARAM;

// One quad of a keyed layer's quad list.
typedef struct VLQ_VMR_QUAD {
  int32_t x0, y0, x1, y1;
  int32_t nAngle;  // degrees
  int32_t nCenterX, nCenterY;
} VLQ_VMR_QUAD;

// `SetLayerParam`: one layout per type, all from the record's start.
typedef struct VLQ_VMR_LAYER_PARAM {
  union {
    HFONT hFont;  // type 1: text layers
    struct {
      int32_t dwUnused;
      int32_t dwKey;
      int32_t dwQuadCount;
      const VLQ_VMR_QUAD* pQuads;
    } quads;  // type 4: keyed layers
    struct {
      int32_t dwUnused[16];
      int32_t dwColorCorrection[4];
    } color;  // type 2: video layers
    struct {
      int32_t dwUnused[20];
      int32_t dwKey;
      int32_t nAngle;
      int32_t nCenterX, nCenterY;
    } rotation;  // type 3: keyed layers
  } u;
} VLQ_VMR_LAYER_PARAM;

// Runs on the render thread; the pixels are valid only during the call.
typedef void (*VLQ_VMR_FRAME_PROC)(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t time,
                                   void* context);

typedef struct VLQ_VMR_FRAME_CALLBACK {
  int32_t dwTag;  // kept, not used
  VLQ_VMR_FRAME_PROC lpCallback;
  void* lpCallbackUserData;
  int32_t dwFormat;  // capture format
} VLQ_VMR_FRAME_CALLBACK;

#ifdef __cplusplus

struct ID3D10Device;
struct ID3D10Texture2D;

struct IVelkVmrControl : public IUnknown {
  // -1 is E_INVALIDARG; null: draw without a visible window.
  STDMETHOD(SetVideoWindow)(HWND window) = 0;
  // 0 source aspect, 1 4:3, 2 16:9, 3 fill the window.
  STDMETHOD(SetAspectRatioMode)(int32_t mode) = 0;
  STDMETHOD(SetFlags)(int32_t flags) = 0;
  STDMETHOD(Repaint)() = 0;
  // A count of 0 or a null record stops delivery.
  STDMETHOD(SetFrameCallback)(int32_t count, const VLQ_VMR_FRAME_CALLBACK* callback) = 0;
};
VELK_DSHOW_TIE(IVelkVmrControl);

struct IVelkVmrControl2 : public IVelkVmrControl {
  STDMETHOD(SetParameter)(int32_t id, int32_t value) = 0;
  STDMETHOD(GetParameter)(int32_t id, int32_t* value) = 0;
};
VELK_DSHOW_TIE(IVelkVmrControl2);

// Results other than E_FAIL and E_INVALIDARG are the mixer's codes (0 or
// negative) passed on as they are.
struct IVelkD3dOverlay : public IUnknown {
  STDMETHOD(SetLayer)(int32_t type, const void* record) = 0;
  STDMETHOD(SetLayerZOrder)(int32_t id, uint32_t zOrder) = 0;
  STDMETHOD(SetLayerRect)(int32_t id, const RECT* dest, const RECT* source) = 0;
  STDMETHOD(SetLayerRectFlags)(int32_t id, const RECT* rect, int32_t flags) = 0;
  STDMETHOD(SetLayerAlpha)(int32_t id, int32_t transparency, int32_t extra) = 0;
  STDMETHOD(SetLayerColorMode)(int32_t id, int32_t mode, uint32_t keyColor, uint32_t tolerance) = 0;
  STDMETHOD(SetLayerParam)(int32_t id, int32_t type, const VLQ_VMR_LAYER_PARAM* param) = 0;
  // A negative time takes the graph clock's current time.
  STDMETHOD(PushFrame)(int32_t id, const uint8_t* data, int32_t length, int64_t time) = 0;
  STDMETHOD(SetLayerHdrToSdr)(int32_t id, const VLQ_VMR_HDR_PARAM* param) = 0;
  STDMETHOD(PushFramePlanes)(int32_t id, const uint8_t* plane0, const uint8_t* plane1, int32_t length,
                             int64_t time) = 0;
};
VELK_DSHOW_TIE(IVelkD3dOverlay);

struct IVelkD3dOverlay2 : public IVelkD3dOverlay {
  STDMETHOD(PushFrameKeyed)(int32_t id, int32_t key, const uint8_t* data, int32_t length) = 0;
};
VELK_DSHOW_TIE(IVelkD3dOverlay2);

struct IVelkD3dOverlay3 : public IVelkD3dOverlay2 {
  STDMETHOD(SetLayerBeautyFace)(int32_t id, VARIANT_BOOL on) = 0;
};
VELK_DSHOW_TIE(IVelkD3dOverlay3);

struct IVelkD3dOverlay4 : public IVelkD3dOverlay3 {
  // which: 1 soften skin, 2 white level.
  STDMETHOD(SetLayerBeautyLevel)(int32_t id, int32_t which, int32_t value) = 0;
};
VELK_DSHOW_TIE(IVelkD3dOverlay4);

// Asked of each media sample.
struct IVelkD3dSample : public IUnknown {
  STDMETHOD(Complete)() = 0;
  // An AddRef'd texture on the renderer's device.
  STDMETHOD(GetTexture)(ID3D10Texture2D** texture) = 0;
};
VELK_DSHOW_TIE(IVelkD3dSample);

// Asked of the allocator the input pin was notified of.
struct IVelkD3dAllocator : public IUnknown {
  STDMETHOD(SetDevice)(ID3D10Device* device) = 0;
  // Fills a type the caller frees.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE* type) = 0;
  STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* type) = 0;
};
VELK_DSHOW_TIE(IVelkD3dAllocator);

#endif
