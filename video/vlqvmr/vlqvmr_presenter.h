// The renderer's Direct3D 10 presenter: device and swap chain (or a hidden
// "D3DDummy" window), the video-sized canvas the mixer composes on, the
// effects that draw layer textures onto it, the copy onto the back buffer
// and the read-back. No thread or lock of its own: the mixer serialises
// every call.
#pragma once

#include <cstdint>
#include <vector>

#include "d3dx10.h"
#include "windows.h"

namespace vlqvmr {

// Releases a COM pointer and clears it.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A frame of a video layer as the presenter draws it.
struct VMR_FRAME_ENTRY {
  int32_t key = 0;
  int32_t textureEntry = 0;
  int64_t time = -1;
  ID3D10Texture2D* texture = nullptr;
  void* textureObject = nullptr;
  int32_t colourMatrix = 0;
  int32_t vertexCount = 1;  // quads
  ID3D10Buffer* vertexBuffer = nullptr;
  int32_t cpuCopyValid = 0;  // dirty: upload before drawing
  uint8_t* cpuCopy = nullptr;
  int32_t copyWidth = 0, copyRows = 0, copyRowBytes = 0, copyCapacity = 0, copyDrawFormat = 0;
};

struct VlqPoint {
  float x, y;
};

class CVelkD3dPresenter {
 public:
  // Draw flags.
  static constexpr uint32_t kFlip = 0x2, kMirror = 0x4, kRotateRight = 0x8, kRotateLeft = 0x10, kOwnRect = 0x80,
                            kClear = 0x100, kColourKey = 0x1000, kKeyPoint = 0x2000, kHdr = 0x8000;
  static constexpr int32_t kTextureFormat = 28;

  CVelkD3dPresenter();
  ~CVelkD3dPresenter();
  CVelkD3dPresenter(const CVelkD3dPresenter&) = delete;
  CVelkD3dPresenter& operator=(const CVelkD3dPresenter&) = delete;

  int32_t CreateDevice(int32_t videoWidth, int32_t videoHeight, int32_t studioRange, HWND window);
  void ReleaseDevice();
  int32_t WaitForGpu();
  int32_t SelectRenderTarget(uint8_t canvas);
  int32_t ClearTarget();
  void DrawTexture(ID3D10Texture2D* texture, const int32_t dest[4], const float texRect[4], uint32_t flags);
  void DrawVideoFrame(VMR_FRAME_ENTRY* frame, uint32_t flags);
  int32_t DrawCanvasToTarget();
  int32_t ClearAndPresent();
  void ResizeBackBuffer();
  int32_t MapCanvas(void** data, uint32_t* pitch);
  int32_t ReadBack(uint8_t* dst, int32_t width, int32_t height, int32_t pitch, int32_t format);
  HRESULT CreateLayerTexture(int32_t width, int32_t height, ID3D10Texture2D** texture);
  int32_t WriteQuad(const VlqPoint corners[4], const float rect[4], uint32_t flags, ID3D10Buffer* buffer);
  int32_t WriteQuadList(int32_t count, const VlqPoint (*quads)[4], ID3D10Buffer* buffer);
  int32_t UploadTexture(ID3D10Texture2D* texture, const uint8_t* src, int32_t width, int32_t rows, int32_t pitch,
                        int32_t mode);

  // Fields the mixer sets (draw parameters and the rest).
  int32_t m_targetWidth = 0, m_targetHeight = 0;
  int32_t m_pendingWidth = 0, m_pendingHeight = 0;
  int32_t m_videoWidth = 0, m_videoHeight = 0;
  D3D10_VIEWPORT m_canvasViewport{};
  int32_t m_textureFormat = kTextureFormat;
  int32_t m_vertexCount = 6;
  IDXGISwapChain* m_swapChain = nullptr;
  ID3D10Device* m_device = nullptr;
  ID3D10RenderTargetView* m_canvasView = nullptr;
  ID3D10RenderTargetView* m_backBufferView = nullptr;
  ID3D10Texture2D* m_readBack = nullptr;
  ID3D10Texture2D* m_canvas = nullptr;
  ID3D10Buffer* m_quadBuffer = nullptr;
  int32_t m_quadIndexCount = 5;
  ID3D10Buffer* m_indexBuffer = nullptr;
  // Draw parameters.
  float m_layerAlpha = 1.f;
  int32_t m_sourceWidth = 0;
  int32_t m_sourceFormat = 1;
  int32_t m_colourSpace = 0;
  float m_colourKey[4] = {0, 0, 0, 0};
  float m_keyDeviation[4] = {0, 0, 0, 0};
  int32_t m_maxLuminance = 0;
  int32_t m_hdrContrast = 128, m_hdrBrightness = 128, m_hdrSaturation = 64;
  int32_t m_toneMapping = 0;
  int32_t m_adjustBrightness = 0, m_adjustContrast = 0, m_adjustSaturation = 0, m_adjustHue = 0;
  uint8_t m_beautyFace = 0;
  int32_t m_softenSkin = 0, m_whiteLevel = 0;
  uint32_t m_background = 0x101010;
  int32_t m_studioRange = 0;
  int32_t m_resizePending = 0;
  ID3D10Buffer* m_presentBuffer = nullptr;
  D3D10_VIEWPORT m_outputViewport{};
  D3D10_VIEWPORT m_pendingViewport{};
  ID3D10Effect* m_presentEffect = nullptr;
  ID3D10EffectTechnique* m_render = nullptr;
  ID3D10InputLayout* m_presentLayout = nullptr;
  ID3D10EffectShaderResourceVariable* m_tex2D = nullptr;
  uint32_t m_samplerPass = 1;
  uint32_t m_syncInterval = 0;
  HWND m_hiddenWindow = nullptr;
  uint8_t m_canvasSelected = 0;

 private:
  struct CacheEntry {
    int index;
    ID3D10Effect* effect;
    ID3D10InputLayout* layout;
  };
  // A counted effect and layout for the index (false when they cannot be made).
  bool CachedEffect(int index, ID3D10Effect** effect, ID3D10InputLayout** layout);
  void EmptyCache();
  int32_t BuildPresentEffect();
  int32_t BuildIndexBuffer(int32_t quads);
  int32_t FillDefaultQuad();
  // Effect index, variables and technique for this draw; the pass to apply.
  ID3D10EffectPass* Prepare(ID3D10Effect* effect, uint32_t flags);
  void Draw(ID3D10Texture2D* texture, uint32_t flags, VMR_FRAME_ENTRY* frame);
  void ClearView(ID3D10RenderTargetView* view, bool studioClamp);

  std::vector<CacheEntry> m_cache;
  ID3D10Device* m_cacheDevice = nullptr;
};

}  // namespace vlqvmr
