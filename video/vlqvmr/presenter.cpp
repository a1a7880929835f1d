// The renderer's Direct3D 10 presenter.
#include "vlqvmr_presenter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vlqvmr_effects.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {
namespace {

// Draws layers into an off-screen canvas of the video's size, then stretches that canvas over a
// swap chain's back buffer or copies it to memory. CreateDevice has to succeed first; the drawing
// calls then share the selected target, the quad buffer and the effect cache. DrawTexture and
// DrawVideoFrame meet in Draw, which takes its pass and shader settings from Prepare, while
// DrawCanvasToTarget uses an effect of its own and leaves the back buffer selected. A Direct3D
// call that fails during set-up comes back as its HRESULT with one of these stage codes OR-ed in.
constexpr int32_t kDeviceStage = 0x100000, kBufferStage = 0x200000, kCanvasStage = 0x300000,
                  kVertexStage = 0x700000, kQuadMapStage = 0x1000000;
// Equals E_FAIL (0x80004005) | kDeviceStage, so a missing technique reads like the other
// device-stage failures although no call returned an HRESULT for it.
constexpr HRESULT kNoRender = HRESULT(0x80104005);

// Twenty bytes without padding: kLayout reads u at byte 12, and the buffer sizes 80 and 120 in
// CreateDevice stand for four and six vertices. A change here has to be carried into both.
struct Vertex {
  float x, y, z, u, v;
};

const D3D10_INPUT_ELEMENT_DESC kLayout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D10_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D10_INPUT_PER_VERTEX_DATA, 0},
};

// The canvas and its read-back copy both come from here with the same size, format, mip count and
// sample count, which CopyResource demands of its two textures.
D3D10_TEXTURE2D_DESC TextureDesc(int32_t w, int32_t h, D3D10_USAGE usage, UINT bind, UINT cpu) {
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

// The buffer starts without contents; it has to be filled through a Map with WRITE_DISCARD before
// a draw reads it.
HRESULT DynamicBuffer(ID3D10Device* d, UINT bytes, UINT bind, ID3D10Buffer** out) {
  D3D10_BUFFER_DESC b{bytes, D3D10_USAGE_DYNAMIC, bind, D3D10_CPU_ACCESS_WRITE, 0};
  return d->CreateBuffer(&b, nullptr, out);
}

// Texture coordinates of the corners bottom-left, top-left, bottom-right,
// top-right after the flip, mirror and rotation flags.
void Corners(const float rect[4], uint32_t flags, float uv[4][2]) {
  float l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  if (flags & CVelkD3dPresenter::kFlip) std::swap(t, b);
  if (flags & CVelkD3dPresenter::kMirror) std::swap(l, r);
  const float base[4][2] = {{l, b}, {l, t}, {r, b}, {r, t}};
  enum { BL, TL, BR, TR };
  std::memcpy(uv, base, sizeof base);
  const bool right = flags & CVelkD3dPresenter::kRotateRight, left = flags & CVelkD3dPresenter::kRotateLeft;
  // Rotation comes after flip and mirror and reads from base, so no corner is taken from a pair
  // already overwritten. With right, the top-right corner shows the texture's top-left, a
  // clockwise quarter turn. Both flags together leave the corners as they are. Each copy of 8
  // bytes is one u, v pair.
  if (right && !left) {
    std::memcpy(uv[BL], base[BR], 8);
    std::memcpy(uv[BR], base[TR], 8);
    std::memcpy(uv[TR], base[TL], 8);
    std::memcpy(uv[TL], base[BL], 8);
  } else if (left && !right) {
    std::memcpy(uv[BL], base[TL], 8);
    std::memcpy(uv[TL], base[TR], 8);
    std::memcpy(uv[TR], base[BR], 8);
    std::memcpy(uv[BR], base[BL], 8);
  }
}

// Canvas pixel to clip space; a one-pixel side spans the whole axis.
float ClipX(int32_t p, int32_t w, bool right) {
  if (w <= 1) return right ? 1.f : -1.f;
  // Dividing by w - 1 puts the inclusive edges exactly on the border: with w = 1920, pixel 0 gives
  // -1 and pixel 1919 gives 1.
  return float(p) * 2.f / float(w - 1) - 1.f;
}
float ClipY(int32_t p, int32_t h, bool bottom) {
  if (h <= 1) return bottom ? -1.f : 1.f;
  // Clip space points up while canvas rows count down, hence h - p - 1: with h = 1080, row 0 gives
  // 1 and row 1079 gives -1.
  return float(h - p - 1) * 2.f / float(h - 1) - 1.f;
}

}  // namespace

CVelkD3dPresenter::CVelkD3dPresenter() = default;
CVelkD3dPresenter::~CVelkD3dPresenter() { ReleaseDevice(); }

// Builds the objects in order of dependence and returns at the first failure. What was made by
// then stays in the members until the next ReleaseDevice, from here or from the destructor. A size
// out of range is refused before anything is released, so an existing device survives that call.
int32_t CVelkD3dPresenter::CreateDevice(int32_t videoWidth, int32_t videoHeight, int32_t studioRange, HWND window) {
  if (videoWidth <= 0 || videoHeight <= 0 || videoWidth > 8192 || videoHeight > 8192) return -2;
  ReleaseDevice();  // a second call without ReleaseDevice leaks nothing
  m_videoWidth = videoWidth;
  m_videoHeight = videoHeight;
  m_studioRange = studioRange;
  if (window) {
    RECT rc{};
    GetClientRect(window, &rc);
    // A minimised window has an empty client area, so each side is raised to at least one pixel.
    m_targetWidth = std::max<int32_t>(1, rc.right - rc.left);
    m_targetHeight = std::max<int32_t>(1, rc.bottom - rc.top);
  } else {
    // A swap chain needs a window even when nothing is to be shown. A non-null m_hiddenWindow also
    // tells DrawCanvasToTarget and ClearAndPresent that there is no visible output.
    m_hiddenWindow = CreateWindowExW(0, u"STATIC", u"D3DDummy", 0, 0, 0, videoWidth, videoHeight, nullptr, nullptr,
                                     nullptr, nullptr);
    window = m_hiddenWindow;
    m_targetWidth = videoWidth;
    m_targetHeight = videoHeight;
  }
  DXGI_SWAP_CHAIN_DESC sc{};
  sc.BufferDesc = {UINT(m_targetWidth), UINT(m_targetHeight), {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  sc.SampleDesc.Count = 1;
  sc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sc.BufferCount = 1;
  sc.OutputWindow = window;
  sc.Windowed = TRUE;
  sc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  HRESULT hr = D3D10CreateDeviceAndSwapChain(nullptr, D3D10_DRIVER_TYPE_HARDWARE, nullptr, 0, D3D10_SDK_VERSION, &sc,
                                             &m_swapChain, &m_device);
  // The reference driver is a software rasteriser: slow, but it works where the hardware driver
  // cannot be created.
  if (FAILED(hr))
    hr = D3D10CreateDeviceAndSwapChain(nullptr, D3D10_DRIVER_TYPE_REFERENCE, nullptr, 0, D3D10_SDK_VERSION, &sc,
                                       &m_swapChain, &m_device);
  if (FAILED(hr)) return hr | kDeviceStage;
  ID3D10Texture2D* buffer = nullptr;
  hr = m_swapChain->GetBuffer(0, IID_ID3D10Texture2D, reinterpret_cast<void**>(&buffer));
  if (FAILED(hr)) return hr | kBufferStage;
  hr = m_device->CreateRenderTargetView(buffer, nullptr, &m_backBufferView);
  // The view keeps its own reference to the buffer. One left over here would make a later
  // ResizeBuffers fail.
  buffer->Release();
  if (FAILED(hr)) return hr | kBufferStage;
  m_outputViewport = {0, 0, UINT(m_targetWidth), UINT(m_targetHeight), 0.f, 1.f};
  hr = DynamicBuffer(m_device, 80, D3D10_BIND_VERTEX_BUFFER, &m_presentBuffer);
  if (FAILED(hr)) return hr | kVertexStage;
  // The CPU cannot map the canvas itself, so MapCanvas and ReadBack copy it into this staging
  // texture first.
  D3D10_TEXTURE2D_DESC t = TextureDesc(videoWidth, videoHeight, D3D10_USAGE_STAGING, 0, D3D10_CPU_ACCESS_READ);
  hr = m_device->CreateTexture2D(&t, nullptr, &m_readBack);
  if (FAILED(hr)) return hr | kCanvasStage;
  t = TextureDesc(videoWidth, videoHeight, D3D10_USAGE_DEFAULT, D3D10_BIND_RENDER_TARGET | D3D10_BIND_SHADER_RESOURCE,
                  0);
  hr = m_device->CreateTexture2D(&t, nullptr, &m_canvas);
  if (FAILED(hr)) return hr | kCanvasStage;
  hr = m_device->CreateRenderTargetView(m_canvas, nullptr, &m_canvasView);
  if (FAILED(hr)) return hr | kCanvasStage;
  // A viewport that already has a size is kept; one with a zero side is set to the whole canvas.
  if (m_canvasViewport.Width == 0 || m_canvasViewport.Height == 0)
    m_canvasViewport = {0, 0, UINT(videoWidth), UINT(videoHeight), 0.f, 1.f};
  SelectRenderTarget(1);
  // Effects belong to the device that made them, so the cache starts empty and notes the new
  // device for CachedEffect to compare with.
  EmptyCache();
  m_cacheDevice = m_device;
  const int32_t present = BuildPresentEffect();
  if (present != 0) return present;
  hr = DynamicBuffer(m_device, 120, D3D10_BIND_VERTEX_BUFFER, &m_quadBuffer);
  if (FAILED(hr)) return hr | kVertexStage;
  const int32_t quad = FillDefaultQuad();
  if (quad != 0) return quad;
  return BuildIndexBuffer(m_quadIndexCount);
}

int32_t CVelkD3dPresenter::BuildPresentEffect() {
  const VELK_FX_EFFECT& fx = PresentEffect();
  HRESULT hr = D3DX10CreateEffectFromMemory(&fx, sizeof fx, "present", nullptr, nullptr, "fx_4_0",
                                            D3D10_SHADER_ENABLE_STRICTNESS, 0, m_device, nullptr, nullptr,
                                            &m_presentEffect, nullptr, nullptr);
  if (FAILED(hr)) return hr | kDeviceStage;
  m_render = m_presentEffect->GetTechniqueByName("render");
  // GetTechniqueByName answers an unknown name with an invalid object rather than null, so IsValid
  // is the test that counts.
  if (!m_render || !m_render->IsValid()) {
    m_render = nullptr;
    return kNoRender;
  }
  m_tex2D = m_presentEffect->GetVariableByName("tex2D")->AsShaderResource();
  D3D10_PASS_DESC pass;
  hr = m_render->GetPassByIndex(0)->GetDesc(&pass);
  // The layout is matched against the vertex shader input of pass 0. DrawCanvasToTarget uses it
  // with the pass m_samplerPass selects, so the passes need the same vertex input.
  if (SUCCEEDED(hr))
    hr = m_device->CreateInputLayout(kLayout, 2, pass.pIAInputSignature, pass.IAInputSignatureSize, &m_presentLayout);
  return FAILED(hr) ? hr | kBufferStage : 0;
}

int32_t CVelkD3dPresenter::FillDefaultQuad() {
  void* p = nullptr;
  const HRESULT hr = m_quadBuffer->Map(D3D10_MAP_WRITE_DISCARD, 0, &p);
  if (FAILED(hr)) return hr | kQuadMapStage;
  // Two triangles over the whole of clip space showing the whole texture, with v = 0 at the top.
  // Draw reads them without indices, so two corners appear twice.
  const Vertex v[6] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1},
                       {-1, -1, 0, 0, 1}, {1, 1, 0, 1, 0}, {1, -1, 0, 1, 1}};
  std::memcpy(p, v, sizeof v);
  m_quadBuffer->Unmap();
  return 0;
}

int32_t CVelkD3dPresenter::BuildIndexBuffer(int32_t quads) {
  HRESULT hr = DynamicBuffer(m_device, UINT(quads * 6 * 2), D3D10_BIND_INDEX_BUFFER, &m_indexBuffer);
  if (FAILED(hr)) return hr | kVertexStage;
  void* p = nullptr;
  hr = m_indexBuffer->Map(D3D10_MAP_WRITE_DISCARD, 0, &p);
  if (FAILED(hr)) return hr | kDeviceStage;
  auto* idx = static_cast<uint16_t*>(p);
  for (int32_t k = 0; k < quads; ++k) {
    // Quad k owns vertices 4k to 4k + 3 in the order bottom-left, top-left, bottom-right,
    // top-right. Quad 1 becomes the triangles 4 5 6 and 6 5 7. Sixteen-bit indices reach up to
    // 16384 quads.
    const uint16_t b = uint16_t(4 * k);
    const uint16_t q[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
    std::memcpy(idx + 6 * k, q, sizeof q);
  }
  m_indexBuffer->Unmap();
  return 0;
}

// Each entry owns one reference to its layout and one to its effect, so both are released before
// the list is cleared.
void CVelkD3dPresenter::EmptyCache() {
  for (CacheEntry& e : m_cache) {
    SafeRelease(e.layout);
    SafeRelease(e.effect);
  }
  m_cache.clear();
  m_cacheDevice = nullptr;
}

// Finds the effect by index or builds it on first use. On true the caller holds a reference of its
// own to both objects and has to release them, as Draw does; on false both pointers are null.
bool CVelkD3dPresenter::CachedEffect(int index, ID3D10Effect** effect, ID3D10InputLayout** layout) {
  *effect = nullptr;
  *layout = nullptr;
  if (m_cacheDevice != m_device) {
    EmptyCache();
    m_cacheDevice = m_device;
  }
  for (CacheEntry& e : m_cache)
    if (e.index == index) {
      e.effect->AddRef();
      e.layout->AddRef();
      *effect = e.effect;
      *layout = e.layout;
      return true;
    }
  const VELK_FX_EFFECT* fx = VideoEffect(index);
  if (!fx) return false;
  CacheEntry e{index, nullptr, nullptr};
  if (FAILED(D3DX10CreateEffectFromMemory(fx, sizeof *fx, "video", nullptr, nullptr, "fx_4_0",
                                          D3D10_SHADER_ENABLE_STRICTNESS, 0, m_device, nullptr, nullptr, &e.effect,
                                          nullptr, nullptr)))
    return false;
  D3D10_PASS_DESC pass;
  if (FAILED(e.effect->GetTechniqueByIndex(0)->GetPassByIndex(0)->GetDesc(&pass)) ||
      FAILED(m_device->CreateInputLayout(kLayout, 2, pass.pIAInputSignature, pass.IAInputSignatureSize, &e.layout))) {
    // The entry is not in the cache yet, so nobody else would release this effect.
    SafeRelease(e.effect);
    return false;
  }
  m_cache.push_back(e);
  // The entry now exists, so this second call ends in the loop above and adds the caller's
  // references there.
  return CachedEffect(index, effect, layout);
}

void CVelkD3dPresenter::ReleaseDevice() {
  if (m_hiddenWindow) DestroyWindow(m_hiddenWindow);
  m_hiddenWindow = nullptr;
  SafeRelease(m_readBack);
  SafeRelease(m_canvas);
  SafeRelease(m_canvasView);
  SafeRelease(m_backBufferView);
  SafeRelease(m_quadBuffer);
  SafeRelease(m_indexBuffer);
  SafeRelease(m_presentBuffer);
  SafeRelease(m_presentLayout);
  SafeRelease(m_presentEffect);
  // The technique and the variable belong to the effect released just above, so they are cleared
  // and not released.
  m_render = nullptr;
  m_tex2D = nullptr;
  EmptyCache();
  // ClearState unbinds the views and buffers the pipeline still holds, so those references are
  // gone before the device is released.
  if (m_device) m_device->ClearState();
  SafeRelease(m_swapChain);
  SafeRelease(m_device);
}

// Puts an event marker behind the work issued so far and polls until the GPU has passed it. If the
// query cannot be created there is no wait, and the result is still 0. GetData with flags 0 may
// flush the marker to the GPU itself.
int32_t CVelkD3dPresenter::WaitForGpu() {
  if (!m_device) return -1;
  D3D10_QUERY_DESC q{D3D10_QUERY_EVENT, 0};
  ID3D10Query* query = nullptr;
  if (FAILED(m_device->CreateQuery(&q, &query))) return 0;
  m_device->Flush();
  query->End();
  BOOL done = FALSE;
  // Draws run at once on this device, so this ends on the first poll; a
  // query that never finishes is given up after ten seconds.
  for (int i = 0; i < 10000 && query->GetData(&done, sizeof done, 0) == S_FALSE; ++i) Sleep(1);
  query->Release();
  return 0;
}

// Binds the canvas or the back buffer together with its viewport, and records which, because
// ClearTarget picks its view by m_canvasSelected. Without a device the choice is just stored.
int32_t CVelkD3dPresenter::SelectRenderTarget(uint8_t canvas) {
  m_canvasSelected = canvas;
  if (!m_device) return 0;
  if (canvas) {
    m_device->OMSetRenderTargets(1, &m_canvasView, nullptr);
    m_device->RSSetViewports(1, &m_canvasViewport);
    return 0;
  }
  // A new size waits until the back buffer is wanted again, so drawing into the canvas is not
  // disturbed by it.
  if (m_resizePending) {
    ResizeBackBuffer();
    m_resizePending = 0;
  }
  m_device->OMSetRenderTargets(1, &m_backBufferView, nullptr);
  m_device->RSSetViewports(1, &m_outputViewport);
  return 0;
}

void CVelkD3dPresenter::ClearView(ID3D10RenderTargetView* view, bool studioClamp) {
  if (!view) return;
  float c[4] = {0, 0, 0, 0};
  const int bytes[3] = {int((m_background >> 16) & 0xFF), int((m_background >> 8) & 0xFF), int(m_background & 0xFF)};
  // The background holds red in bits 16 to 23, then green, then blue. With the clamp, black
  // becomes 16 / 255 and white 235 / 255 in each channel; alpha stays 0.
  for (int i = 0; i < 3; ++i) c[i] = float(studioClamp ? std::min(std::max(bytes[i], 16), 235) : bytes[i]) / 255.f;
  m_device->ClearRenderTargetView(view, c);
}

int32_t CVelkD3dPresenter::ClearTarget() {
  if (!m_device) return -1;
  ClearView(m_canvasSelected ? m_canvasView : m_backBufferView, m_studioRange != 0);
  return 0;
}

// Sets the effect's variables and then builds the name of the technique to draw with. The values
// reach the device at the pass's Apply, so this has to run before it. Null means the effect has no
// valid technique of that name, and Draw then draws nothing.
ID3D10EffectPass* CVelkD3dPresenter::Prepare(ID3D10Effect* fx, uint32_t flags) {
  // The names must match the effect's own spelling to the letter, SliderBrightnes included. An
  // unknown name gives an invalid variable whose setter fails, and the results are not checked
  // here.
  auto scalar = [fx](const char* n) { return fx->GetVariableByName(n)->AsScalar(); };
  scalar("Alpha")->SetFloat(m_layerAlpha);
  // The alpha holds for one draw: without this reset, a layer that sets none would inherit the
  // fade of the one before.
  m_layerAlpha = 1.f;
  scalar("ColorSpace")->SetInt(m_colourSpace);
  bool cc = false;
  if (m_adjustBrightness == 0 && m_adjustContrast == 0 && m_adjustSaturation == 0 && m_adjustHue == 0) {
    scalar("adjustcolor")->SetFloat(0.f);
  } else {
    scalar("adjustcolor")->SetFloat(1.f);
    // Zero is neutral for each slider: brightness 0 adds 0 and 255 gives 0.5, while contrast 0
    // gives 1 and 255 gives 3.
    scalar("SliderBrightnes")->SetFloat(float(m_adjustBrightness) / 255.f * 0.5f);
    scalar("SliderContrast")->SetFloat(float(m_adjustContrast) / 255.f * 2.f + 1.f);
    scalar("sliderSaturation")->SetFloat(float(m_adjustSaturation) / 255.f);
    scalar("sliderHue")->SetFloat(float(m_adjustHue));
    cc = true;
  }
  if (!m_beautyFace) {
    scalar("beautyface")->SetFloat(0.f);
  } else {
    scalar("beautyface")->SetFloat(1.f);
    // Both levels start at 1: a softenSkin of 25 or a whiteLevel of 10 gives 2.
    scalar("softenskin")->SetFloat(float(m_softenSkin) / 25.f + 1.f);
    scalar("whitelevel")->SetFloat(float(m_whiteLevel) / 10.f + 1.f);
    cc = true;
  }
  std::string name;
  // Draw splits at the same 256 when it picks the effect, so the two tests have to change together
  // or the technique is looked up in the wrong effect.
  if (m_colourSpace < 256) {
    scalar("Width")->SetInt(m_sourceWidth);
    if (flags & kHdr) {
      scalar("MaxLuminance")->SetFloat(float(m_maxLuminance));
      scalar("Contrast")->SetInt(m_hdrContrast);
      scalar("Brightness")->SetInt(m_hdrBrightness);
      scalar("Saturation")->SetInt(m_hdrSaturation);
      name = m_toneMapping == 1   ? "fxYuvOverlayHdr2SdrHable"
             : m_toneMapping == 2 ? "fxYuvOverlayHdr2SdrAces"
                                  : "fxYuvOverlayHdr2Sdr";
    } else {
      name = "fxYuvOverlay";
    }
  } else {
    scalar("Format")->SetInt(m_sourceFormat);
    if (flags & kColourKey) {
      fx->GetVariableByName("ColorKey")->AsVector()->SetFloatVector(m_colourKey);
      fx->GetVariableByName("Deviation")->AsVector()->SetFloatVector(m_keyDeviation);
      name = (flags & kKeyPoint) ? "fxRgbOverlayRbkPoint" : "fxRgbOverlayRbkLinear";
    } else {
      name = m_sourceFormat == 8 ? "fxRgbaOverlay" : "fxRgbOverlay";
    }
  }
  // HDR with tone mapping 1 and a changed hue ends up as fxYuvOverlayHdr2SdrHableCC, so each base
  // name needs a CC twin in its effect.
  if (cc) name += "CC";
  ID3D10EffectTechnique* t = fx->GetTechniqueByName(name.c_str());
  D3D10_TECHNIQUE_DESC d{};
  if (!t->IsValid() || FAILED(t->GetDesc(&d))) return nullptr;
  // The sampler choice counts for colour spaces below 256; the others, and a number past the last
  // pass, use pass 0.
  const UINT pass = m_colourSpace < 256 && m_samplerPass < d.Passes ? m_samplerPass : 0;
  return t->GetPassByIndex(pass);
}

void CVelkD3dPresenter::Draw(ID3D10Texture2D* texture, uint32_t flags, VMR_FRAME_ENTRY* frame) {
  // Effect 0 serves colour spaces below 256. Above that, format 8 without a colour key takes 1,
  // and a keyed layer or another format takes 2.
  const int index = m_colourSpace < 256 ? 0 : ((flags & kColourKey) || m_sourceFormat != 8) ? 2 : 1;
  ID3D10Effect* fx = nullptr;
  ID3D10InputLayout* layout = nullptr;
  if (!CachedEffect(index, &fx, &layout)) return;
  m_device->IASetInputLayout(layout);
  layout->Release();
  const UINT stride = sizeof(Vertex), offset = 0;
  ID3D10Buffer* vb = frame && frame->vertexBuffer ? frame->vertexBuffer : m_quadBuffer;
  m_device->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  m_device->IASetPrimitiveTopology(D3D10_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // A frame's own quads are indexed; the default quad is a plain list.
  const bool indexed = frame && frame->vertexBuffer;
  if (indexed) m_device->IASetIndexBuffer(m_indexBuffer, DXGI_FORMAT_R16_UINT, 0);
  D3D10_SHADER_RESOURCE_VIEW_DESC sv{};
  sv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sv.ViewDimension = D3D10_SRV_DIMENSION_TEXTURE2D;
  sv.Texture2D = {0, 1};
  ID3D10ShaderResourceView* view = nullptr;
  if (FAILED(m_device->CreateShaderResourceView(texture, &sv, &view))) {
    fx->Release();
    return;
  }
  ID3D10EffectShaderResourceVariable* tex = fx->GetVariableByName("txDiffuse")->AsShaderResource();
  tex->SetResource(view);
  ID3D10EffectPass* pass = Prepare(fx, flags);
  if (pass && SUCCEEDED(pass->Apply(0))) {
    if (indexed) {
      // vertexCount is used as a number of quads. It is held between one and the number
      // BuildIndexBuffer wrote, so the draw cannot read past the index buffer.
      const int32_t quads = std::min(std::max(frame->vertexCount, 1), m_quadIndexCount);
      m_device->DrawIndexed(UINT(6 * quads), 0, 0);
    } else {
      m_device->Draw(6, 0);
    }
  }
  // The cached effect outlives this draw and must not be left pointing at the view released next.
  tex->SetResource(nullptr);
  view->Release();
  fx->Release();
}

void CVelkD3dPresenter::DrawTexture(ID3D10Texture2D* texture, const int32_t dest[4], const float texRect[4],
                                    uint32_t flags) {
  if (flags & kClear) {
    // With kClear the pointer is not a texture but the address of a 32-bit background colour, so
    // this branch has to come before any use of it as an interface. Null keeps the current colour.
    if (texture) m_background = *reinterpret_cast<const uint32_t*>(texture);
    ClearTarget();
    return;
  }
  if (!m_device || !texture || !m_quadBuffer) return;
  // Without kOwnRect, or with a rectangle missing, the draw uses whatever the quad buffer last
  // held: the full canvas at first, later the previous rectangle written here.
  if ((flags & kOwnRect) && dest && texRect) {
    void* p = nullptr;
    if (FAILED(m_quadBuffer->Map(D3D10_MAP_WRITE_DISCARD, 0, &p))) return;
    float uv[4][2];
    Corners(texRect, flags, uv);
    const float l = ClipX(dest[0], m_videoWidth, false), r = ClipX(dest[2], m_videoWidth, true);
    const float t = ClipY(dest[1], m_videoHeight, false), b = ClipY(dest[3], m_videoHeight, true);
    enum { BL, TL, BR, TR };
    const Vertex lt{l, t, 0, uv[TL][0], uv[TL][1]}, rt{r, t, 0, uv[TR][0], uv[TR][1]};
    const Vertex lb{l, b, 0, uv[BL][0], uv[BL][1]}, rb{r, b, 0, uv[BR][0], uv[BR][1]};
    const Vertex v[6] = {lt, rt, lb, lb, rt, rb};
    std::memcpy(p, v, sizeof v);
    m_quadBuffer->Unmap();
  }
  Draw(texture, flags, nullptr);
}

void CVelkD3dPresenter::DrawVideoFrame(VMR_FRAME_ENTRY* frame, uint32_t flags) {
  if (!m_device || !frame || !frame->texture || !m_quadBuffer) return;
  // New pixels wait in cpuCopy until the frame is drawn. The flag is cleared after a successful
  // upload only, so a failed one is tried again at the next draw.
  if (frame->cpuCopyValid) {
    if (UploadTexture(frame->texture, frame->cpuCopy, frame->copyWidth, frame->copyRows, frame->copyRowBytes,
                      frame->copyDrawFormat) != 0)
      return;
    frame->cpuCopyValid = 0;
  }
  Draw(frame->texture, flags, frame);
}

int32_t CVelkD3dPresenter::DrawCanvasToTarget() {
  if (m_hiddenWindow) return 0;
  if (!m_device) return -1;
  if (m_resizePending) {
    ResizeBackBuffer();
    m_resizePending = 0;
  }
  m_canvasSelected = 0;
  // The canvas has to leave the output stage before it is read as a texture below, since Direct3D
  // 10 does not allow one resource to be bound for both at once.
  m_device->OMSetRenderTargets(1, &m_backBufferView, nullptr);
  m_device->RSSetViewports(1, &m_outputViewport);
  m_device->IASetInputLayout(m_presentLayout);
  void* p = nullptr;
  const HRESULT hr = m_presentBuffer->Map(D3D10_MAP_WRITE_DISCARD, 0, &p);
  if (FAILED(hr)) return hr | kDeviceStage;
  // These four corners go into a buffer of their own, which leaves the layers' quad untouched.
  // They fill the viewport, so the canvas is stretched to m_outputViewport whatever its own size.
  const Vertex strip[4] = {{-1, -1, 0, 0, 1}, {-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {1, 1, 0, 1, 0}};
  std::memcpy(p, strip, sizeof strip);
  m_presentBuffer->Unmap();
  const UINT stride = sizeof(Vertex), offset = 0;
  m_device->IASetVertexBuffers(0, 1, &m_presentBuffer, &stride, &offset);
  m_device->IASetPrimitiveTopology(D3D10_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // A clear ignores the viewport, so the borders around the picture get the background colour too.
  ClearView(m_backBufferView, false);
  ID3D10ShaderResourceView* view = nullptr;
  const HRESULT vr = m_device->CreateShaderResourceView(m_canvas, nullptr, &view);
  if (FAILED(vr)) return vr;
  m_tex2D->SetResource(view);
  D3D10_TECHNIQUE_DESC d{};
  if (m_render && SUCCEEDED(m_render->GetDesc(&d)) && m_samplerPass < d.Passes &&
      SUCCEEDED(m_render->GetPassByIndex(m_samplerPass)->Apply(0)))
    m_device->Draw(4, 0);
  m_tex2D->SetResource(nullptr);
  view->Release();
  return 0;
}

// Selecting the back buffer also carries out a pending resize, so the clear and the Present work
// at the new size.
int32_t CVelkD3dPresenter::ClearAndPresent() {
  SelectRenderTarget(0);
  ClearTarget();
  if (!m_hiddenWindow && m_swapChain) m_swapChain->Present(m_syncInterval, 0);
  return 0;
}

void CVelkD3dPresenter::ResizeBackBuffer() {
  m_targetWidth = m_pendingWidth;
  m_targetHeight = m_pendingHeight;
  m_outputViewport = m_pendingViewport;
  // ResizeBuffers fails while the old buffer is still referenced, so the view goes first. If a
  // later step fails the view stays null, which ClearView accepts.
  SafeRelease(m_backBufferView);
  if (!m_swapChain || !m_device) return;
  // The count 0 and DXGI_FORMAT_UNKNOWN keep the present buffer count and format. A side of 0
  // makes DXGI take the window's client size.
  if (FAILED(m_swapChain->ResizeBuffers(0, UINT(std::max(m_targetWidth, 0)), UINT(std::max(m_targetHeight, 0)),
                                        DXGI_FORMAT_UNKNOWN, 0)))
    return;
  ID3D10Texture2D* buffer = nullptr;
  if (FAILED(m_swapChain->GetBuffer(0, IID_ID3D10Texture2D, reinterpret_cast<void**>(&buffer)))) return;
  m_device->CreateRenderTargetView(buffer, nullptr, &m_backBufferView);
  buffer->Release();
}

// The staging texture is still mapped on return, so the caller has to unmap it before the next
// MapCanvas or ReadBack copies into it. Rows are RowPitch bytes apart, which can be more than four
// bytes times the width.
int32_t CVelkD3dPresenter::MapCanvas(void** data, uint32_t* pitch) {
  if (!m_device || !m_readBack) return -1;
  if (!data || !pitch) return -2;
  m_device->CopyResource(m_readBack, m_canvas);
  D3D10_MAPPED_TEXTURE2D m;
  const HRESULT hr = m_readBack->Map(0, D3D10_MAP_READ, 0, &m);
  if (FAILED(hr)) return hr | kDeviceStage;
  *data = m.pData;
  *pitch = m.RowPitch;
  return 0;
}

int32_t CVelkD3dPresenter::ReadBack(uint8_t* dst, int32_t width, int32_t height, int32_t pitch, int32_t format) {
  if (!m_device || !m_readBack) return -1;
  if (!dst || width <= 0 || height <= 0 || width > m_videoWidth || height > m_videoHeight) return -2;
  const bool nv12 = format == 5 || format == 6;
  // The smallest row allowed is two bytes a pixel for formats 1 and 2, one for 5 and 6, and four
  // for the rest: 2560, 1280 and 5120 bytes at a width of 1280.
  if (pitch < (format == 1 || format == 2 || nv12 ? (nv12 ? width : width * 2) : width * 4)) return -2;
  m_device->CopyResource(m_readBack, m_canvas);
  D3D10_MAPPED_TEXTURE2D m;
  const HRESULT hr = m_readBack->Map(0, D3D10_MAP_READ, 0, &m);
  if (FAILED(hr)) return hr | kDeviceStage;
  const auto* src = static_cast<const uint8_t*>(m.pData);
  const int sp = int(m.RowPitch);
  const bool studio = m_studioRange != 0;
  // Top row first: the kernels take the height as it is.
  switch (format) {
    case 1:
      (studio ? RgbaToYuy2Bt601Studio : RgbaToYuy2Bt601)(src, dst, width, height, sp, pitch, nullptr);
      break;
    case 2:
      (studio ? RgbaToYuy2Bt709Studio : RgbaToYuy2Bt709)(src, dst, width, height, sp, pitch, nullptr);
      break;
    // The chroma plane follows the luma plane directly with the same pitch. At 1280 x 720 and
    // pitch 1280 it starts at byte 921600, and dst needs 1382400 bytes in all.
    case 5:
      (studio ? RgbaToNv12Bt601Studio : RgbaToNv12Bt601)(src, dst, dst + size_t(pitch) * size_t(height), width,
                                                         height, sp, pitch, pitch, nullptr);
      break;
    case 6:
      (studio ? RgbaToNv12Bt709Studio : RgbaToNv12Bt709)(src, dst, dst + size_t(pitch) * size_t(height), width,
                                                         height, sp, pitch, pitch, nullptr);
      break;
    default:
      // The canvas stores red first; each format number not listed above gets four bytes a pixel
      // with blue first.
      SwapRedBlue(src, dst, width, height, sp, pitch, nullptr);
  }
  m_readBack->Unmap(0);
  return 0;
}

HRESULT CVelkD3dPresenter::CreateLayerTexture(int32_t width, int32_t height, ID3D10Texture2D** texture) {
  if (!texture) return E_POINTER;
  *texture = nullptr;
  if (!m_device) return E_FAIL;
  // Dynamic and writable by the CPU, as UploadTexture's WRITE_DISCARD map requires. Such a texture
  // can be sampled but not rendered to.
  D3D10_TEXTURE2D_DESC t = TextureDesc(width, height, D3D10_USAGE_DYNAMIC, D3D10_BIND_SHADER_RESOURCE,
                                       D3D10_CPU_ACCESS_WRITE);
  return m_device->CreateTexture2D(&t, nullptr, texture);
}

int32_t CVelkD3dPresenter::WriteQuad(const VlqPoint corners[4], const float rect[4], uint32_t flags,
                                     ID3D10Buffer* buffer) {
  if (!buffer || !corners || !rect) return -2;
  float uv[4][2];
  Corners(rect, flags, uv);
  void* p = nullptr;
  const HRESULT hr = buffer->Map(D3D10_MAP_WRITE_DISCARD, 0, &p);
  if (FAILED(hr)) return hr | kDeviceStage;
  Vertex v[4];
  // The corners are already in clip space and in the order Corners fills uv: bottom-left,
  // top-left, bottom-right, top-right. The index buffer relies on that order. The buffer needs
  // room for 80 bytes.
  for (int i = 0; i < 4; ++i) v[i] = {corners[i].x, corners[i].y, 0.f, uv[i][0], uv[i][1]};
  std::memcpy(p, v, sizeof v);
  buffer->Unmap();
  return 0;
}

int32_t CVelkD3dPresenter::WriteQuadList(int32_t count, const VlqPoint (*quads)[4], ID3D10Buffer* buffer) {
  if (!buffer || (count > 0 && !quads) || count < 0) return -2;
  D3D10_BUFFER_DESC d{};
  buffer->GetDesc(&d);
  // A quad takes 80 bytes, so three need 240. The check comes before the map, and a list too long
  // is refused whole rather than cut short.
  if (size_t(count) * 4 * sizeof(Vertex) > d.ByteWidth) return -2;
  void* p = nullptr;
  const HRESULT hr = buffer->Map(D3D10_MAP_WRITE_DISCARD, 0, &p);
  if (FAILED(hr)) return hr | kDeviceStage;
  static const float kUv[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  auto* v = static_cast<Vertex*>(p);
  for (int32_t q = 0; q < count; ++q)
    for (int i = 0; i < 4; ++i) v[q * 4 + i] = {quads[q][i].x, quads[q][i].y, 0.f, kUv[i][0], kUv[i][1]};
  buffer->Unmap();
  return 0;
}

int32_t CVelkD3dPresenter::UploadTexture(ID3D10Texture2D* texture, const uint8_t* src, int32_t width, int32_t rows,
                                         int32_t pitch, int32_t mode) {
  if (!texture || !src || width < 0 || rows < 0) return -1;
  D3D10_TEXTURE2D_DESC d{};
  texture->GetDesc(&d);
  const size_t row = size_t(width) * (mode == 1 ? 2 : 4);
  // The limit is in bytes, at four a texel, not in pixels: in mode 1 a row of 1920 pixels is 3840
  // bytes and fits a texture 960 wide.
  if (row > size_t(d.Width) * 4 || UINT(rows) > d.Height) return -2;
  D3D10_MAPPED_TEXTURE2D m;
  // A map that fails writes nothing: its failure is the answer.
  const HRESULT hr = texture->Map(0, D3D10_MAP_WRITE_DISCARD, 0, &m);
  if (FAILED(hr)) return hr | kDeviceStage;
  // Source and texture rows can lie at different distances, so each row is copied by itself.
  // WRITE_DISCARD drops the old contents, which leaves texels outside the copied area undefined.
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, src + size_t(y) * size_t(pitch), row);
  texture->Unmap(0);
  return 0;
}

}  // namespace vlqvmr
