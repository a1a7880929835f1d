// The software Direct3D 10 device: creation and its fault setting, one
// device behind Direct3D 10 and 11 on the declared adapters, texture
// limits and maps, staging read-back, queries, the swap chain and its probe,
// and the effect loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scene.h"
#include "testing.h"
#include "windows.h"

namespace {

using d3d10test::Scene;

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

class D3d10Test : public velktest::RootTest {};

TEST_F(D3d10Test, BothDriverTypesGiveTheSoftwareDeviceAndTheSettingFailsThem) {
  for (D3D10_DRIVER_TYPE type : {D3D10_DRIVER_TYPE_HARDWARE, D3D10_DRIVER_TYPE_REFERENCE}) {
    Released<ID3D10Device> d;
    ASSERT_EQ(D3D10CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, D3D10_SDK_VERSION, nullptr, nullptr, &d.p),
              S_OK);
    Released<IVelkGpuAdapterOf> of;
    ASSERT_EQ(d.p->QueryInterface(IID_IVelkGpuAdapterOf, reinterpret_cast<void**>(&of.p)), S_OK);
    EXPECT_EQ(of.p->AdapterNumber(), -1);
  }
  Released<ID3D10Device> d;
  EXPECT_EQ(D3D10CreateDeviceAndSwapChain(nullptr, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, 28, nullptr, nullptr, &d.p),
            E_INVALIDARG);
  velktest::write_file(root_.path() + "/platform.ini", "[Direct3D]\nFail=0x887A0004\n");
  EXPECT_EQ(D3D10CreateDeviceAndSwapChain(nullptr, D3D10_DRIVER_TYPE_REFERENCE, nullptr, 0, D3D10_SDK_VERSION,
                                          nullptr, nullptr, &d.p),
            HRESULT(0x887A0004));
  EXPECT_EQ(d.p, nullptr);
}

// One device answers both Direct3D 10 and 11, whichever call made it, on
// the declared adapter it reports.
TEST_F(D3d10Test, OneDeviceAnswersBothInterfacesOnItsDeclaredAdapter) {
  velktest::write_file(root_.path() + "/gpu.ini",
                       "[Adapter 1]\nVendor=NVIDIA\nDescription=GeForce GTX 1080\n"
                       "[Adapter 2]\nVendor=AMD\nDescription=Radeon RX 5600 XT\nFeatureLevel=11.0\n"
                       "[Adapter 3]\nVendor=Intel\nOpen=0\n");
  Released<IDXGIFactory> factory;
  ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory.p)), S_OK);
  Released<IDXGIAdapter> second, closed;
  ASSERT_EQ(factory.p->EnumAdapters(1, &second.p), S_OK);
  ASSERT_EQ(factory.p->EnumAdapters(2, &closed.p), S_OK);
  const struct {
    const char* what;
    bool d3d11;
    IDXGIAdapter* adapter;
    int type;
    int number;
    D3D_FEATURE_LEVEL level;
  } cases[] = {
      {"10 on adapter 1", false, second.p, D3D10_DRIVER_TYPE_HARDWARE, 1, D3D_FEATURE_LEVEL_10_0},
      {"10 hardware, no adapter", false, nullptr, D3D10_DRIVER_TYPE_HARDWARE, 0, D3D_FEATURE_LEVEL_10_0},
      {"10 reference", false, nullptr, D3D10_DRIVER_TYPE_REFERENCE, -1, D3D_FEATURE_LEVEL_10_0},
      {"11 on adapter 1", true, second.p, D3D_DRIVER_TYPE_UNKNOWN, 1, D3D_FEATURE_LEVEL_11_0},
      {"11 hardware, no adapter", true, nullptr, D3D_DRIVER_TYPE_HARDWARE, 0, D3D_FEATURE_LEVEL_11_0},
      {"11 software", true, nullptr, D3D_DRIVER_TYPE_SOFTWARE, -1, D3D_FEATURE_LEVEL_11_0},
  };
  for (const auto& c : cases) {
    Released<ID3D10Device> d10;
    Released<ID3D11Device> d11;
    if (c.d3d11) {
      ASSERT_EQ(D3D11CreateDevice(c.adapter, D3D_DRIVER_TYPE(c.type), nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                  &d11.p, nullptr, nullptr),
                S_OK)
          << c.what;
      ASSERT_EQ(d11.p->QueryInterface(IID_ID3D10Device, reinterpret_cast<void**>(&d10.p)), S_OK) << c.what;
    } else {
      ASSERT_EQ(D3D10CreateDeviceAndSwapChain(c.adapter, D3D10_DRIVER_TYPE(c.type), nullptr, 0, D3D10_SDK_VERSION,
                                              nullptr, nullptr, &d10.p),
                S_OK)
          << c.what;
      ASSERT_EQ(d10.p->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d11.p)), S_OK) << c.what;
    }
    EXPECT_EQ(d11.p->GetFeatureLevel(), c.level) << c.what;
    // Both ways back, one identity.
    Released<ID3D10Device> back10;
    Released<ID3D11Device> back11;
    Released<IUnknown> u10, u11;
    ASSERT_EQ(d11.p->QueryInterface(IID_ID3D10Device, reinterpret_cast<void**>(&back10.p)), S_OK);
    ASSERT_EQ(d10.p->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&back11.p)), S_OK);
    EXPECT_EQ(back10.p, d10.p) << c.what;
    EXPECT_EQ(back11.p, d11.p) << c.what;
    ASSERT_EQ(d10.p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u10.p)), S_OK);
    ASSERT_EQ(d11.p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u11.p)), S_OK);
    EXPECT_EQ(u10.p, u11.p) << c.what;
    // One state: the multithread switch set through one is read through the other.
    Released<ID3D10Multithread> mt10, mt11;
    ASSERT_EQ(d10.p->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(&mt10.p)), S_OK);
    ASSERT_EQ(d11.p->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(&mt11.p)), S_OK);
    mt11.p->SetMultithreadProtected(TRUE);
    EXPECT_TRUE(mt10.p->GetMultithreadProtected()) << c.what;
    // A resource made through Direct3D 10 belongs to the Direct3D 11 device.
    D3D10_TEXTURE2D_DESC t = Scene::Desc(4, 4, D3D10_USAGE_DEFAULT, D3D10_BIND_RENDER_TARGET, 0);
    Released<ID3D10Texture2D> tex;
    ASSERT_EQ(d10.p->CreateTexture2D(&t, nullptr, &tex.p), S_OK) << c.what;
    Released<ID3D10Device> owner;
    tex.p->GetDevice(&owner.p);
    Released<ID3D11Device> owner11;
    ASSERT_EQ(owner.p->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&owner11.p)), S_OK);
    EXPECT_EQ(owner11.p, d11.p) << c.what;
    // The adapter reported is the declared one, through either interface.
    for (IUnknown* itf : {static_cast<IUnknown*>(d10.p), static_cast<IUnknown*>(d11.p)}) {
      Released<IVelkGpuAdapterOf> of;
      ASSERT_EQ(itf->QueryInterface(IID_IVelkGpuAdapterOf, reinterpret_cast<void**>(&of.p)), S_OK);
      EXPECT_EQ(of.p->AdapterNumber(), c.number) << c.what;
    }
    if (c.number >= 0) {
      Released<IDXGIAdapter> listed;
      ASSERT_EQ(factory.p->EnumAdapters(UINT(c.number), &listed.p), S_OK);
      DXGI_ADAPTER_DESC desc;
      ASSERT_EQ(listed.p->GetDesc(&desc), S_OK);
      EXPECT_EQ(desc.VendorId, c.number == 1 ? 0x1002u : 0x10DEu) << c.what;
    }
  }

  // The swap chain of a device on an adapter hands out that device's buffer.
  DXGI_SWAP_CHAIN_DESC sc{};
  sc.BufferDesc = {8, 6, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  sc.SampleDesc.Count = 1;
  sc.BufferCount = 1;
  Released<IDXGISwapChain> chain;
  Released<ID3D10Device> dev;
  ASSERT_EQ(D3D10CreateDeviceAndSwapChain(second.p, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, D3D10_SDK_VERSION, &sc,
                                          &chain.p, &dev.p),
            S_OK);
  Released<ID3D10Texture2D> buffer;
  ASSERT_EQ(chain.p->GetBuffer(0, IID_ID3D10Texture2D, reinterpret_cast<void**>(&buffer.p)), S_OK);
  Released<ID3D10Device> owner;
  buffer.p->GetDevice(&owner.p);
  EXPECT_EQ(owner.p, dev.p);

  // Refusals shared by both calls: an adapter that cannot be opened, a
  // driver type the adapter excludes, and the fault setting.
  Released<ID3D10Device> none10;
  Released<ID3D11Device> none11;
  EXPECT_EQ(D3D10CreateDeviceAndSwapChain(closed.p, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, D3D10_SDK_VERSION,
                                          nullptr, nullptr, &none10.p),
            DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(D3D11CreateDevice(closed.p, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              &none11.p, nullptr, nullptr),
            DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(D3D10CreateDeviceAndSwapChain(second.p, D3D10_DRIVER_TYPE_REFERENCE, nullptr, 0, D3D10_SDK_VERSION,
                                          nullptr, nullptr, &none10.p),
            E_INVALIDARG);
  velktest::write_file(root_.path() + "/platform.ini", "[Direct3D]\nFail=0x887A0004\n");
  EXPECT_EQ(D3D11CreateDevice(second.p, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              &none11.p, nullptr, nullptr),
            HRESULT(0x887A0004));
  EXPECT_EQ(D3D10CreateDeviceAndSwapChain(second.p, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, D3D10_SDK_VERSION,
                                          nullptr, nullptr, &none10.p),
            HRESULT(0x887A0004));
  EXPECT_EQ(none10.p, nullptr);
  EXPECT_EQ(none11.p, nullptr);
}

TEST_F(D3d10Test, TexturesMapsAndLimits) {
  Scene s;
  ASSERT_TRUE(s.Open(4, 4, nullptr));
  ID3D10Device* dev = s.device();
  struct Case {
    int w, h;
    D3D10_USAGE usage;
    UINT bind, cpu;
    HRESULT want;
  } cases[] = {
      {8192, 1, D3D10_USAGE_DEFAULT, D3D10_BIND_SHADER_RESOURCE, 0, S_OK},
      {1, 8192, D3D10_USAGE_DYNAMIC, D3D10_BIND_SHADER_RESOURCE, D3D10_CPU_ACCESS_WRITE, S_OK},
      {8193, 1, D3D10_USAGE_DEFAULT, D3D10_BIND_SHADER_RESOURCE, 0, E_INVALIDARG},
      {1, 8193, D3D10_USAGE_STAGING, 0, D3D10_CPU_ACCESS_READ, E_INVALIDARG},
      {0, 4, D3D10_USAGE_DEFAULT, D3D10_BIND_RENDER_TARGET, 0, E_INVALIDARG},
      {4, 4, D3D10_USAGE_DYNAMIC, D3D10_BIND_RENDER_TARGET, D3D10_CPU_ACCESS_WRITE, E_INVALIDARG},
      {4, 4, D3D10_USAGE_STAGING, D3D10_BIND_SHADER_RESOURCE, D3D10_CPU_ACCESS_READ, E_INVALIDARG},
      {4, 4, D3D10_USAGE_DEFAULT, D3D10_BIND_SHADER_RESOURCE, D3D10_CPU_ACCESS_READ, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    D3D10_TEXTURE2D_DESC t = Scene::Desc(c.w, c.h, c.usage, c.bind, c.cpu);
    Released<ID3D10Texture2D> tex;
    EXPECT_EQ(dev->CreateTexture2D(&t, nullptr, &tex.p), c.want) << c.w << "x" << c.h << " usage " << c.usage;
  }
  D3D10_TEXTURE2D_DESC wrong = Scene::Desc(4, 4, D3D10_USAGE_DEFAULT, D3D10_BIND_SHADER_RESOURCE, 0);
  wrong.Format = DXGI_FORMAT_R32G32_FLOAT;
  Released<ID3D10Texture2D> none;
  EXPECT_EQ(dev->CreateTexture2D(&wrong, nullptr, &none.p), E_INVALIDARG);

  // Dynamic: write-discard only, a row pitch of at least the row, kept.
  D3D10_TEXTURE2D_DESC t = Scene::Desc(37, 3, D3D10_USAGE_DYNAMIC, D3D10_BIND_SHADER_RESOURCE, D3D10_CPU_ACCESS_WRITE);
  Released<ID3D10Texture2D> dyn;
  ASSERT_EQ(dev->CreateTexture2D(&t, nullptr, &dyn.p), S_OK);
  D3D10_MAPPED_TEXTURE2D m;
  EXPECT_EQ(dyn.p->Map(0, D3D10_MAP_READ, 0, &m), E_INVALIDARG);
  EXPECT_EQ(m.pData, nullptr);
  ASSERT_EQ(dyn.p->Map(0, D3D10_MAP_WRITE_DISCARD, 0, &m), S_OK);
  EXPECT_GE(m.RowPitch, 37u * 4);
  EXPECT_EQ(m.RowPitch % 16, 0u);
  D3D10_MAPPED_TEXTURE2D again;
  EXPECT_EQ(dyn.p->Map(0, D3D10_MAP_WRITE_DISCARD, 0, &again), E_INVALIDARG) << "mapped twice";
  dyn.p->Unmap(0);
  EXPECT_EQ(dyn.p->Map(1, D3D10_MAP_WRITE_DISCARD, 0, &m), E_INVALIDARG);

  // A cleared default target reaches the CPU through a staging copy.
  D3D10_TEXTURE2D_DESC rt = Scene::Desc(5, 3, D3D10_USAGE_DEFAULT, D3D10_BIND_RENDER_TARGET, 0);
  Released<ID3D10Texture2D> target, staging;
  Released<ID3D10RenderTargetView> view;
  ASSERT_EQ(dev->CreateTexture2D(&rt, nullptr, &target.p), S_OK);
  EXPECT_EQ(target.p->Map(0, D3D10_MAP_READ, 0, &m), E_INVALIDARG);
  ASSERT_EQ(dev->CreateRenderTargetView(target.p, nullptr, &view.p), S_OK);
  const float colour[4] = {1.f, 0.5f, 16 / 255.f, std::nanf("")};
  dev->ClearRenderTargetView(view.p, colour);
  D3D10_TEXTURE2D_DESC sd = Scene::Desc(5, 3, D3D10_USAGE_STAGING, 0, D3D10_CPU_ACCESS_READ);
  ASSERT_EQ(dev->CreateTexture2D(&sd, nullptr, &staging.p), S_OK);
  dev->CopyResource(staging.p, target.p);
  ASSERT_EQ(staging.p->Map(0, D3D10_MAP_READ, 0, &m), S_OK);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t* p = static_cast<uint8_t*>(m.pData) + y * m.RowPitch + x * 4;
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[1], 128);
      EXPECT_EQ(p[2], 16);
      EXPECT_EQ(p[3], 0);
    }
  staging.p->Unmap(0);

  // Buffers: dynamic ones are CPU-write only; an event query ends.
  D3D10_BUFFER_DESC b{120, D3D10_USAGE_DYNAMIC, D3D10_BIND_VERTEX_BUFFER, D3D10_CPU_ACCESS_WRITE, 0};
  Released<ID3D10Buffer> vb;
  ASSERT_EQ(dev->CreateBuffer(&b, nullptr, &vb.p), S_OK);
  void* data = nullptr;
  EXPECT_EQ(vb.p->Map(D3D10_MAP_READ, 0, &data), E_INVALIDARG);
  EXPECT_EQ(vb.p->Map(D3D10_MAP_WRITE_DISCARD, 0, &data), S_OK);
  vb.p->Unmap();
  D3D10_QUERY_DESC q{D3D10_QUERY_EVENT, 0};
  Released<ID3D10Query> query;
  ASSERT_EQ(dev->CreateQuery(&q, &query.p), S_OK);
  dev->Flush();
  query.p->End();
  BOOL done = FALSE;
  EXPECT_EQ(query.p->GetData(&done, sizeof done, 0), S_OK);
  EXPECT_TRUE(done);
}

// Quads as the presenter writes its rectangles: pixel p at p × 2 ÷ (n - 1) - 1.
std::vector<float> PixelRect(int l, int t, int r, int b, int w, int h) {
  auto x = [&](int p) { return float(p) * 2.f / float(w - 1) - 1.f; };
  auto y = [&](int p) { return float(h - p - 1) * 2.f / float(h - 1) - 1.f; };
  return {x(l), y(t), 0, 0, 0, x(r), y(t), 0, 1, 0, x(l), y(b), 0, 0, 1,
          x(l), y(b), 0, 0, 1, x(r), y(t), 0, 1, 0, x(r), y(b), 0, 1, 1};
}

TEST_F(D3d10Test, FullCanvasRectangleCoversEveryPixelOnce) {
  for (auto [w, h] : {std::pair{64, 16}, {7, 5}, {2, 2}, {641, 361}}) {
    Scene s;
    ASSERT_TRUE(s.Open(w, h, nullptr));
    const float one[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f};
    ASSERT_TRUE(s.Draw("count", PixelRect(0, 0, w - 1, h - 1, w, h), D3D10_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr,
                       one, 0));
    const std::vector<uint8_t> px = s.Read();
    int wrong = 0;
    for (uint8_t v : px) wrong += v != 1;
    EXPECT_EQ(wrong, 0) << w << "x" << h;
  }
}

TEST_F(D3d10Test, SwapChainPresentsIntoTheProbeAndResizes) {
  HWND hwnd = CreateWindowExW(0, u"STATIC", u"d3d10", WS_OVERLAPPEDWINDOW, 0, 0, 40, 30, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(hwnd, nullptr);
  DXGI_SWAP_CHAIN_DESC sc{};
  sc.BufferDesc = {8, 6, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  sc.SampleDesc.Count = 1;
  sc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sc.BufferCount = 1;
  sc.OutputWindow = hwnd;
  sc.Windowed = TRUE;
  Released<IDXGISwapChain> chain;
  Released<ID3D10Device> dev;
  ASSERT_EQ(D3D10CreateDeviceAndSwapChain(nullptr, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, D3D10_SDK_VERSION, &sc,
                                          &chain.p, &dev.p),
            S_OK);
  UINT w = 0, h = 0;
  EXPECT_FALSE(VelkDxgiPresentedImage(hwnd, &w, &h, nullptr, 0));
  {
    Released<ID3D10Texture2D> buffer;
    ASSERT_EQ(chain.p->GetBuffer(0, IID_ID3D10Texture2D, reinterpret_cast<void**>(&buffer.p)), S_OK);
    Released<ID3D10RenderTargetView> view;
    ASSERT_EQ(dev.p->CreateRenderTargetView(buffer.p, nullptr, &view.p), S_OK);
    const float c[4] = {0.2f, 0.4f, 0.6f, 1.f};
    dev.p->ClearRenderTargetView(view.p, c);
    EXPECT_EQ(chain.p->ResizeBuffers(0, 4, 4, DXGI_FORMAT_UNKNOWN, 0), E_INVALIDARG) << "buffer still held";
  }
  ASSERT_EQ(chain.p->Present(0, 0), S_OK);
  std::vector<BYTE> img(8 * 6 * 4);
  ASSERT_TRUE(VelkDxgiPresentedImage(hwnd, &w, &h, img.data(), img.size()));
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 6u);
  EXPECT_EQ(img[0], 51);
  EXPECT_EQ(img[1], 102);
  EXPECT_EQ(img[2], 153);
  ASSERT_EQ(chain.p->ResizeBuffers(0, 16, 9, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  Released<ID3D10Texture2D> buffer;
  ASSERT_EQ(chain.p->GetBuffer(0, IID_ID3D10Texture2D, reinterpret_cast<void**>(&buffer.p)), S_OK);
  D3D10_TEXTURE2D_DESC d;
  buffer.p->GetDesc(&d);
  EXPECT_EQ(d.Width, 16u);
  EXPECT_EQ(d.Height, 9u);
  DestroyWindow(hwnd);
}

TEST_F(D3d10Test, EffectLoaderTechniquesPassesAndVariables) {
  Scene s;
  ASSERT_TRUE(s.Open(4, 4, nullptr));
  ID3D10Effect* fx = s.effect();
  D3D10_TECHNIQUE_DESC td;
  ASSERT_EQ(fx->GetTechniqueByName("blend")->GetDesc(&td), S_OK);
  EXPECT_EQ(td.Passes, 1u);
  EXPECT_FALSE(fx->GetTechniqueByName("none")->IsValid());
  EXPECT_FALSE(fx->GetTechniqueByName("blend")->GetPassByIndex(1)->IsValid());
  EXPECT_TRUE(fx->GetTechniqueByName("blend")->GetPassByName("P0")->IsValid());
  EXPECT_EQ(fx->GetTechniqueByName("none")->GetPassByIndex(0)->Apply(0), E_FAIL);
  D3D10_PASS_DESC pd;
  ASSERT_EQ(fx->GetTechniqueByIndex(2)->GetPassByIndex(0)->GetDesc(&pd), S_OK);
  EXPECT_EQ(pd.IAInputSignatureSize, 2 * sizeof(D3D10_INPUT_ELEMENT_DESC));
  float f = 0;
  ASSERT_EQ(fx->GetVariableByName("Gain")->AsScalar()->GetFloat(&f), S_OK);
  EXPECT_FLOAT_EQ(f, 0.5f);
  EXPECT_EQ(fx->GetVariableByName("Sampler")->AsScalar()->SetInt(3), S_OK);
  int n = 0;
  EXPECT_EQ(fx->GetVariableByName("Sampler")->AsScalar()->GetInt(&n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(fx->GetVariableByName("Missing")->IsValid());
  EXPECT_EQ(fx->GetVariableByName("Missing")->AsScalar()->SetFloat(1.f), E_FAIL);
  EXPECT_EQ(fx->GetVariableByName("Gain")->AsVector()->SetFloatVector(&f), E_FAIL);

  // Descriptions that do not hold together are refused.
  auto load = [&](const VELK_FX_EFFECT& e, const char* profile) {
    ID3D10Effect* out = nullptr;
    HRESULT result = S_OK;
    const HRESULT hr = D3DX10CreateEffectFromMemory(&e, sizeof e, nullptr, nullptr, nullptr, profile, 0, 0,
                                                    s.device(), nullptr, nullptr, &out, nullptr, &result);
    EXPECT_EQ(hr, result);
    if (out) out->Release();
    return hr;
  };
  EXPECT_EQ(load(d3d10test::kEffect, "fx_4_0"), S_OK);
  EXPECT_EQ(load(d3d10test::kEffect, "fx_5_0"), E_INVALIDARG);
  VELK_FX_EFFECT bad = d3d10test::kEffect;
  bad.Magic = 0;
  EXPECT_EQ(load(bad, "fx_4_0"), D3DX10_ERR_INVALID_EFFECT);
  bad = d3d10test::kEffect;
  bad.GlobalsSize = 16;  // "Sampler" at 16 falls outside
  EXPECT_EQ(load(bad, "fx_4_0"), D3DX10_ERR_INVALID_EFFECT);
  VELK_FX_PASS pass = d3d10test::kCount[0];
  pass.BlendState = 5;
  VELK_FX_TECHNIQUE tech = {"t", &pass, 1};
  bad = d3d10test::kEffect;
  bad.Techniques = &tech;
  bad.TechniqueCount = 1;
  EXPECT_EQ(load(bad, "fx_4_0"), D3DX10_ERR_INVALID_EFFECT);
}

}  // namespace
