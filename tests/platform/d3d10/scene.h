// A render target on the software device with the test effect, for the
// device's tests and the rules runner.
#pragma once

#include <cstdint>
#include <vector>

#include "test_effect.h"

namespace d3d10test {

class Scene {
 public:
  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() {
    for (IUnknown* p : {static_cast<IUnknown*>(layout_), static_cast<IUnknown*>(rtv_),
                        static_cast<IUnknown*>(target_), static_cast<IUnknown*>(fx_), static_cast<IUnknown*>(dev_)})
      if (p) p->Release();
  }
  // A w × h target holding `init` (R,G,B,A rows; null: zeros).
  bool Open(int w, int h, const uint8_t* init) {
    w_ = w;
    h_ = h;
    if (FAILED(D3D10CreateDeviceAndSwapChain(nullptr, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, D3D10_SDK_VERSION,
                                             nullptr, nullptr, &dev_)))
      return false;
    if (FAILED(D3DX10CreateEffectFromMemory(&kEffect, sizeof kEffect, "test", nullptr, nullptr, "fx_4_0",
                                            D3D10_SHADER_ENABLE_STRICTNESS, 0, dev_, nullptr, nullptr, &fx_,
                                            nullptr, nullptr)))
      return false;
    std::vector<uint8_t> zeros(size_t(w) * h * 4);
    D3D10_SUBRESOURCE_DATA data{init ? init : zeros.data(), UINT(w * 4), 0};
    D3D10_TEXTURE2D_DESC t = Desc(w, h, D3D10_USAGE_DEFAULT, D3D10_BIND_RENDER_TARGET | D3D10_BIND_SHADER_RESOURCE, 0);
    if (FAILED(dev_->CreateTexture2D(&t, &data, &target_))) return false;
    if (FAILED(dev_->CreateRenderTargetView(target_, nullptr, &rtv_))) return false;
    D3D10_PASS_DESC pass;
    fx_->GetTechniqueByIndex(0)->GetPassByIndex(0)->GetDesc(&pass);
    if (FAILED(dev_->CreateInputLayout(kSignature, 2, pass.pIAInputSignature, pass.IAInputSignatureSize, &layout_)))
      return false;
    dev_->OMSetRenderTargets(1, &rtv_, nullptr);
    D3D10_VIEWPORT vp{0, 0, UINT(w), UINT(h), 0.f, 1.f};
    dev_->RSSetViewports(1, &vp);
    return true;
  }
  static D3D10_TEXTURE2D_DESC Desc(int w, int h, D3D10_USAGE usage, UINT bind, UINT cpu) {
    D3D10_TEXTURE2D_DESC t{};
    t.Width = UINT(w);
    t.Height = UINT(h);
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.SampleDesc.Count = 1;
    t.Usage = usage;
    t.BindFlags = bind;
    t.CPUAccessFlags = cpu;
    return t;
  }
  // A shader texture holding R,G,B,A rows.
  ID3D10Texture2D* Texture(int w, int h, const uint8_t* rgba) {
    D3D10_SUBRESOURCE_DATA data{rgba, UINT(w * 4), 0};
    D3D10_TEXTURE2D_DESC t = Desc(w, h, D3D10_USAGE_DEFAULT, D3D10_BIND_SHADER_RESOURCE, 0);
    ID3D10Texture2D* tex = nullptr;
    dev_->CreateTexture2D(&t, &data, &tex);
    return tex;
  }
  // Vertices as x, y, z, u, v; `colour` for "count", `sampler` for the rest.
  bool Draw(const char* technique, const std::vector<float>& vertices, D3D10_PRIMITIVE_TOPOLOGY topology,
            ID3D10Texture2D* tex, const float colour[4], int sampler) {
    D3D10_BUFFER_DESC b{UINT(vertices.size() * 4), D3D10_USAGE_DEFAULT, D3D10_BIND_VERTEX_BUFFER, 0, 0};
    D3D10_SUBRESOURCE_DATA data{vertices.data(), 0, 0};
    ID3D10Buffer* vb = nullptr;
    if (FAILED(dev_->CreateBuffer(&b, &data, &vb))) return false;
    ID3D10ShaderResourceView* view = nullptr;
    if (tex && FAILED(dev_->CreateShaderResourceView(tex, nullptr, &view))) {
      vb->Release();
      return false;
    }
    fx_->GetVariableByName("tex")->AsShaderResource()->SetResource(view);
    if (colour) fx_->GetVariableByName("Colour")->AsVector()->SetFloatVector(colour);
    fx_->GetVariableByName("Sampler")->AsScalar()->SetInt(sampler);
    const UINT stride = 20, offset = 0;
    dev_->IASetInputLayout(layout_);
    dev_->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    dev_->IASetPrimitiveTopology(topology);
    const HRESULT hr = fx_->GetTechniqueByName(technique)->GetPassByIndex(0)->Apply(0);
    if (SUCCEEDED(hr)) dev_->Draw(UINT(vertices.size() / 5), 0);
    fx_->GetVariableByName("tex")->AsShaderResource()->SetResource(nullptr);
    if (view) view->Release();
    vb->Release();
    return SUCCEEDED(hr);
  }
  // The target's rows through a staging copy.
  std::vector<uint8_t> Read() {
    std::vector<uint8_t> out(size_t(w_) * h_ * 4);
    D3D10_TEXTURE2D_DESC t = Desc(w_, h_, D3D10_USAGE_STAGING, 0, D3D10_CPU_ACCESS_READ);
    ID3D10Texture2D* staging = nullptr;
    if (FAILED(dev_->CreateTexture2D(&t, nullptr, &staging))) return {};
    dev_->CopyResource(staging, target_);
    D3D10_MAPPED_TEXTURE2D m;
    if (SUCCEEDED(staging->Map(0, D3D10_MAP_READ, 0, &m))) {
      for (int y = 0; y < h_; ++y)
        std::memcpy(out.data() + size_t(y) * w_ * 4, static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch,
                    size_t(w_) * 4);
      staging->Unmap(0);
    }
    staging->Release();
    return out;
  }
  ID3D10Device* device() const { return dev_; }
  ID3D10Effect* effect() const { return fx_; }

 private:
  int w_ = 0, h_ = 0;
  ID3D10Device* dev_ = nullptr;
  ID3D10Effect* fx_ = nullptr;
  ID3D10Texture2D* target_ = nullptr;
  ID3D10RenderTargetView* rtv_ = nullptr;
  ID3D10InputLayout* layout_ = nullptr;
};

}  // namespace d3d10test
