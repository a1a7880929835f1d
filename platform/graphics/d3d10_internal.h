// Between the platform's device, its creation and its effects: the device
// and swap chain makers, and what an applied pass puts on the device.
#pragma once

#include <memory>
#include <vector>

#include "d3dx10.h"
#include "graphics/d3d10_raster.h"

namespace velk::d3d10 {

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A1F0}
DEFINE_GUID(IID_ISoftDevice10, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0xf0);

// A shader resource view's texture, kept alive while bound.
struct BoundTexture {
  std::shared_ptr<std::vector<uint8_t>> pixels;
  Surface surface;
};

struct PassBinding {
  VELK_FX_VERTEX_SHADER vs = nullptr;
  VELK_FX_PIXEL_SHADER ps = nullptr;
  unsigned varyings = 0;
  bool blend = false;
  VELK_FX_BLEND_STATE blendState{};
  std::vector<uint8_t> constants;
  std::vector<BoundTexture> textures;  // by texture variable index
  std::vector<VELK_FX_SAMPLER> samplers;
};

struct ISoftDevice10 : public IUnknown {
  virtual void ApplyPass(std::shared_ptr<const PassBinding> pass) = 0;
  // The texture of a view made by this device (false otherwise).
  virtual bool ViewTexture(ID3D10ShaderResourceView* view, BoundTexture* out) = 0;

 protected:
  ~ISoftDevice10() = default;
};

// The platform's one device: ID3D11Device, ID3D10Device, ID3D10Multithread
// and IVelkGpuAdapterOf on one object with one set of resources. `adapter`
// is its DXGI number, -1 for the software device.
HRESULT NewDevice(int adapter, D3D_FEATURE_LEVEL level, ID3D11Device** device);
// A swap chain on a device of NewDevice (E_INVALIDARG for any other).
HRESULT NewSwapChain(IUnknown* device, const DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain);

}  // namespace velk::d3d10

VELK_DECLARE_IID(velk::d3d10::ISoftDevice10, velk::d3d10::IID_ISoftDevice10);
