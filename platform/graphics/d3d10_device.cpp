// The platform's device, answering Direct3D 11 and Direct3D 10, and its
// DXGI swap chain: resources in system memory, draws run at once on the
// calling thread through the applied effect pass and the rules of
// d3d10_raster.h. Creation and adapters are d3d_devices.cpp's.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "graphics/d3d10_internal.h"
#include "windows.h"

namespace velk::d3d10 {
namespace {

// A pixel shader is called for every pixel; UBSan's check of the call's
// function type takes its slow path for a shader of another module (type
// names compared as strings), so this one call goes unchecked.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void run_shader(VELK_FX_PIXEL_SHADER ps, const VelkFxPixelContext& c, const float* v, float out[4]) {
  ps(c, v, out);
}

template <class I>
class Counted : public I {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = ULONG(--m_refs);
    if (n == 0) delete this;
    return n;
  }
  virtual ~Counted() = default;

 protected:
  HRESULT Answer(void* itf, void** ppv) {
    *ppv = itf;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<long> m_refs{1};
};

class Device;

template <class I>
class Child : public Counted<I> {
 public:
  explicit Child(ID3D10Device* device) : m_device(device) { m_device->AddRef(); }
  ~Child() override { m_device->Release(); }
  STDMETHODIMP_(void) GetDevice(ID3D10Device** device) override {
    if (!device) return;
    m_device->AddRef();
    *device = m_device;
  }

 protected:
  ID3D10Device* m_device;
};

enum class Kind { kBuffer, kTexture };

// The storage behind buffers and textures.
struct Storage {
  Kind kind = Kind::kBuffer;
  D3D10_USAGE usage = D3D10_USAGE_DEFAULT;
  UINT bind = 0, cpu = 0;
  int width = 0, height = 0, pitch = 0;  // textures
  std::shared_ptr<std::vector<uint8_t>> bytes;
  bool mapped = false;
};

HRESULT check_map(Storage& s, D3D10_MAP type) {
  if (s.mapped) return E_INVALIDARG;
  const bool read = type == D3D10_MAP_READ || type == D3D10_MAP_READ_WRITE;
  const bool write = type != D3D10_MAP_READ;
  if (read && !(s.cpu & D3D10_CPU_ACCESS_READ)) return E_INVALIDARG;
  if (write && !(s.cpu & D3D10_CPU_ACCESS_WRITE)) return E_INVALIDARG;
  if (s.usage == D3D10_USAGE_DYNAMIC && type != D3D10_MAP_WRITE_DISCARD && type != D3D10_MAP_WRITE_NO_OVERWRITE)
    return E_INVALIDARG;
  if (s.usage != D3D10_USAGE_DYNAMIC && s.usage != D3D10_USAGE_STAGING) return E_INVALIDARG;
  // Discarding: the old contents may still be read by earlier draws, which
  // have finished (draws run at once), so the same storage is handed out.
  s.mapped = true;
  return S_OK;
}

class Buffer final : public Child<ID3D10Buffer> {
 public:
  Buffer(ID3D10Device* d, const D3D10_BUFFER_DESC& desc) : Child(d), m_desc(desc) {
    m_storage.kind = Kind::kBuffer;
    m_storage.usage = desc.Usage;
    m_storage.bind = desc.BindFlags;
    m_storage.cpu = desc.CPUAccessFlags;
    m_storage.bytes = std::make_shared<std::vector<uint8_t>>(desc.ByteWidth);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D10Resource || riid == IID_ID3D10Buffer)
      return Answer(static_cast<ID3D10Buffer*>(this), ppv);
    return E_NOINTERFACE;
  }
  STDMETHODIMP Map(D3D10_MAP type, UINT, void** data) override {
    if (!data) return E_INVALIDARG;
    *data = nullptr;
    const HRESULT hr = check_map(m_storage, type);
    if (FAILED(hr)) return hr;
    *data = m_storage.bytes->data();
    return S_OK;
  }
  STDMETHODIMP_(void) Unmap() override { m_storage.mapped = false; }
  STDMETHODIMP_(void) GetDesc(D3D10_BUFFER_DESC* desc) override {
    if (desc) *desc = m_desc;
  }
  Storage& storage() { return m_storage; }

 private:
  D3D10_BUFFER_DESC m_desc;
  Storage m_storage;
};

class Texture final : public Child<ID3D10Texture2D> {
 public:
  Texture(ID3D10Device* d, const D3D10_TEXTURE2D_DESC& desc) : Child(d), m_desc(desc) {
    m_storage.kind = Kind::kTexture;
    m_storage.usage = desc.Usage;
    m_storage.bind = desc.BindFlags;
    m_storage.cpu = desc.CPUAccessFlags;
    m_storage.width = int(desc.Width);
    m_storage.height = int(desc.Height);
    // Rows 64-byte aligned, as a GPU lays them out: callers must use the
    // mapped row pitch.
    m_storage.pitch = int((desc.Width * 4 + 63) & ~63u);
    m_storage.bytes = std::make_shared<std::vector<uint8_t>>(size_t(m_storage.pitch) * desc.Height);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D10Resource || riid == IID_ID3D10Texture2D)
      return Answer(static_cast<ID3D10Texture2D*>(this), ppv);
    return E_NOINTERFACE;
  }
  STDMETHODIMP Map(UINT sub, D3D10_MAP type, UINT, D3D10_MAPPED_TEXTURE2D* mapped) override {
    if (!mapped || sub != 0) return E_INVALIDARG;
    mapped->pData = nullptr;
    mapped->RowPitch = 0;
    const HRESULT hr = check_map(m_storage, type);
    if (FAILED(hr)) return hr;
    mapped->pData = m_storage.bytes->data();
    mapped->RowPitch = UINT(m_storage.pitch);
    return S_OK;
  }
  STDMETHODIMP_(void) Unmap(UINT) override { m_storage.mapped = false; }
  STDMETHODIMP_(void) GetDesc(D3D10_TEXTURE2D_DESC* desc) override {
    if (desc) *desc = m_desc;
  }
  Storage& storage() { return m_storage; }
  Surface surface() {
    Surface s;
    s.data = m_storage.bytes->data();
    s.width = m_storage.width;
    s.height = m_storage.height;
    s.pitch = m_storage.pitch;
    return s;
  }
  const std::shared_ptr<std::vector<uint8_t>>& bytes() const { return m_storage.bytes; }

 private:
  D3D10_TEXTURE2D_DESC m_desc;
  Storage m_storage;
};

Texture* as_texture(ID3D10Resource* r) {
  if (!r) return nullptr;
  ID3D10Texture2D* t = nullptr;
  if (FAILED(r->QueryInterface(IID_ID3D10Texture2D, reinterpret_cast<void**>(&t))) || !t) return nullptr;
  t->Release();  // the caller holds `r`
  return static_cast<Texture*>(t);
}
Buffer* as_buffer(ID3D10Resource* r) {
  if (!r) return nullptr;
  ID3D10Buffer* b = nullptr;
  if (FAILED(r->QueryInterface(IID_ID3D10Buffer, reinterpret_cast<void**>(&b))) || !b) return nullptr;
  b->Release();
  return static_cast<Buffer*>(b);
}

template <class I, const GUID& kIid>
class View final : public Child<I> {
 public:
  View(ID3D10Device* d, Texture* t) : Child<I>(d), m_texture(t) { m_texture->AddRef(); }
  ~View() override { m_texture->Release(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == kIid) return this->Answer(static_cast<I*>(this), ppv);
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(void) GetResource(ID3D10Resource** resource) override {
    if (!resource) return;
    m_texture->AddRef();
    *resource = m_texture;
  }
  Texture* texture() const { return m_texture; }

 private:
  Texture* m_texture;
};
using TargetView = View<ID3D10RenderTargetView, IID_ID3D10RenderTargetView>;
using ResourceView = View<ID3D10ShaderResourceView, IID_ID3D10ShaderResourceView>;

int float_count(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32_FLOAT:
      return 2;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return 3;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Input elements in the order of the shader signature that they feed.
class InputLayout final : public Child<ID3D10InputLayout> {
 public:
  struct Element {
    UINT slot, offset;
    int floats;     // in the buffer
    int wanted;     // by the signature
  };
  InputLayout(ID3D10Device* d, std::vector<Element> e)
      : Child(d), m_elements(std::make_shared<const std::vector<Element>>(std::move(e))) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D10InputLayout)
      return Answer(static_cast<ID3D10InputLayout*>(this), ppv);
    return E_NOINTERFACE;
  }
  const std::shared_ptr<const std::vector<Element>>& elements() const { return m_elements; }

 private:
  std::shared_ptr<const std::vector<Element>> m_elements;
};

class Query final : public Child<ID3D10Query> {
 public:
  using Child::Child;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D10Query) return Answer(static_cast<ID3D10Query*>(this), ppv);
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(void) Begin() override {}
  STDMETHODIMP_(void) End() override { m_ended = true; }
  // Draws run at once: once ended the event has happened.
  STDMETHODIMP GetData(void* data, UINT size, UINT) override {
    if (!m_ended) return S_FALSE;
    if (data && size >= sizeof(BOOL)) *static_cast<BOOL*>(data) = TRUE;
    return S_OK;
  }

 private:
  bool m_ended = false;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset(T* p = nullptr) {
    if (p) p->AddRef();
    if (m_p) m_p->Release();
    m_p = p;
  }
  T* get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

class Context11 final : public Counted<ID3D11DeviceContext> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceContext)
      return Answer(static_cast<ID3D11DeviceContext*>(this), ppv);
    return E_NOINTERFACE;
  }
};

class Device final : public Counted<ID3D10Device>, public ID3D11Device, public ID3D10Multithread,
                     public ISoftDevice10, public IVelkGpuAdapterOf {
 public:
  Device(int adapter, D3D_FEATURE_LEVEL level) : m_adapter(adapter), m_level(level) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D10Device) return Answer(static_cast<ID3D10Device*>(this), ppv);
    if (riid == IID_ID3D11Device) return Answer(static_cast<ID3D11Device*>(this), ppv);
    if (riid == IID_ID3D10Multithread) return Answer(static_cast<ID3D10Multithread*>(this), ppv);
    if (riid == IID_ISoftDevice10) return Answer(static_cast<ISoftDevice10*>(this), ppv);
    if (riid == IID_IVelkGpuAdapterOf) return Answer(static_cast<IVelkGpuAdapterOf*>(this), ppv);
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return Counted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Counted::Release(); }

  STDMETHODIMP_(BOOL) SetMultithreadProtected(BOOL on) override {
    const BOOL was = m_protected;
    m_protected = on;
    return was;
  }
  STDMETHODIMP_(BOOL) GetMultithreadProtected() override { return m_protected; }
  STDMETHODIMP_(INT) AdapterNumber() override { return m_adapter; }
  STDMETHODIMP_(D3D_FEATURE_LEVEL) GetFeatureLevel() override { return m_level; }
  STDMETHODIMP_(void) GetImmediateContext(ID3D11DeviceContext** context) override {
    if (context) *context = new (std::nothrow) Context11();
  }

  STDMETHODIMP CreateBuffer(const D3D10_BUFFER_DESC* desc, const D3D10_SUBRESOURCE_DATA* init,
                            ID3D10Buffer** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!desc || desc->ByteWidth == 0 || desc->ByteWidth > (128u << 20)) return E_INVALIDARG;
    if (desc->Usage == D3D10_USAGE_DYNAMIC && desc->CPUAccessFlags != D3D10_CPU_ACCESS_WRITE) return E_INVALIDARG;
    auto* b = new (std::nothrow) Buffer(this, *desc);
    if (!b) return E_OUTOFMEMORY;
    if (init && init->pSysMem) std::memcpy(b->storage().bytes->data(), init->pSysMem, desc->ByteWidth);
    *out = b;
    return S_OK;
  }
  STDMETHODIMP CreateTexture2D(const D3D10_TEXTURE2D_DESC* desc, const D3D10_SUBRESOURCE_DATA* init,
                               ID3D10Texture2D** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!desc || desc->Format != DXGI_FORMAT_R8G8B8A8_UNORM || desc->Width == 0 || desc->Height == 0 ||
        desc->Width > D3D10_REQ_TEXTURE2D_U_OR_V_DIMENSION || desc->Height > D3D10_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        desc->MipLevels > 1 || desc->ArraySize != 1 || desc->SampleDesc.Count > 1)
      return E_INVALIDARG;
    switch (desc->Usage) {
      case D3D10_USAGE_DYNAMIC:
        if (desc->CPUAccessFlags != D3D10_CPU_ACCESS_WRITE || (desc->BindFlags & D3D10_BIND_RENDER_TARGET))
          return E_INVALIDARG;
        break;
      case D3D10_USAGE_STAGING:
        if (desc->BindFlags != 0 || desc->CPUAccessFlags == 0) return E_INVALIDARG;
        break;
      case D3D10_USAGE_DEFAULT:
        if (desc->CPUAccessFlags != 0) return E_INVALIDARG;
        break;
      default:
        if (!init) return E_INVALIDARG;
    }
    auto* t = new (std::nothrow) Texture(this, *desc);
    if (!t) return E_OUTOFMEMORY;
    if (init && init->pSysMem) {
      const auto* src = static_cast<const uint8_t*>(init->pSysMem);
      for (UINT y = 0; y < desc->Height; ++y)
        std::memcpy(t->storage().bytes->data() + size_t(y) * size_t(t->storage().pitch),
                    src + size_t(y) * init->SysMemPitch, size_t(desc->Width) * 4);
    }
    *out = t;
    return S_OK;
  }
  STDMETHODIMP CreateShaderResourceView(ID3D10Resource* resource, const D3D10_SHADER_RESOURCE_VIEW_DESC* desc,
                                        ID3D10ShaderResourceView** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    Texture* t = as_texture(resource);
    if (!t || !(t->storage().bind & D3D10_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    if (desc && ((desc->Format != DXGI_FORMAT_R8G8B8A8_UNORM && desc->Format != DXGI_FORMAT_UNKNOWN) ||
                 desc->ViewDimension != D3D10_SRV_DIMENSION_TEXTURE2D || desc->Texture2D.MostDetailedMip != 0))
      return E_INVALIDARG;
    *out = new (std::nothrow) ResourceView(this, t);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreateRenderTargetView(ID3D10Resource* resource, const void*, ID3D10RenderTargetView** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    Texture* t = as_texture(resource);
    if (!t || !(t->storage().bind & D3D10_BIND_RENDER_TARGET)) return E_INVALIDARG;
    *out = new (std::nothrow) TargetView(this, t);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreateInputLayout(const D3D10_INPUT_ELEMENT_DESC* elements, UINT count, const void* signature,
                                 SIZE_T size, ID3D10InputLayout** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!elements || count == 0 || !signature || size == 0 || size % sizeof(D3D10_INPUT_ELEMENT_DESC) != 0)
      return E_INVALIDARG;
    const auto* sig = static_cast<const D3D10_INPUT_ELEMENT_DESC*>(signature);
    std::vector<InputLayout::Element> mapped;
    for (size_t s = 0; s < size / sizeof *sig; ++s) {
      const D3D10_INPUT_ELEMENT_DESC* found = nullptr;
      for (UINT i = 0; i < count; ++i)
        if (elements[i].SemanticName && sig[s].SemanticName &&
            strcasecmp(elements[i].SemanticName, sig[s].SemanticName) == 0 &&
            elements[i].SemanticIndex == sig[s].SemanticIndex)
          found = &elements[i];
      if (!found || float_count(found->Format) == 0 || found->InputSlot != 0) return E_INVALIDARG;
      mapped.push_back({found->InputSlot, found->AlignedByteOffset, float_count(found->Format),
                        float_count(sig[s].Format)});
    }
    *out = new (std::nothrow) InputLayout(this, std::move(mapped));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreateQuery(const D3D10_QUERY_DESC* desc, ID3D10Query** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!desc || desc->Query != D3D10_QUERY_EVENT) return E_INVALIDARG;
    *out = new (std::nothrow) Query(this);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP_(void) IASetInputLayout(ID3D10InputLayout* layout) override {
    m_layout = layout ? static_cast<InputLayout*>(layout)->elements() : nullptr;
  }
  STDMETHODIMP_(void) IASetVertexBuffers(UINT start, UINT count, ID3D10Buffer* const* buffers, const UINT* strides,
                                         const UINT* offsets) override {
    if (start != 0 || count == 0 || !buffers) return;
    m_vertices = buffers[0] ? static_cast<Buffer*>(buffers[0])->storage().bytes : nullptr;
    m_stride = strides ? strides[0] : 0;
    m_offset = offsets ? offsets[0] : 0;
  }
  STDMETHODIMP_(void) IASetIndexBuffer(ID3D10Buffer* buffer, DXGI_FORMAT format, UINT offset) override {
    m_indices = buffer && format == DXGI_FORMAT_R16_UINT ? static_cast<Buffer*>(buffer)->storage().bytes : nullptr;
    m_indexOffset = offset;
  }
  STDMETHODIMP_(void) IASetPrimitiveTopology(D3D10_PRIMITIVE_TOPOLOGY t) override { m_topology = t; }
  STDMETHODIMP_(void) OMSetRenderTargets(UINT count, ID3D10RenderTargetView* const* views, void*) override {
    m_target = nullptr;
    m_surface = Surface{};
    if (count && views && views[0]) {
      Texture* t = static_cast<TargetView*>(views[0])->texture();
      m_target = t->bytes();
      m_surface = t->surface();
    }
  }
  STDMETHODIMP_(void) RSSetViewports(UINT count, const D3D10_VIEWPORT* v) override {
    m_viewport = count && v ? *v : D3D10_VIEWPORT{};
  }
  STDMETHODIMP_(void) ClearRenderTargetView(ID3D10RenderTargetView* view, const FLOAT colour[4]) override {
    if (!view || !colour) return;
    Surface s = static_cast<TargetView*>(view)->texture()->surface();
    uint8_t px[4];
    for (int c = 0; c < 4; ++c) px[c] = to_unorm(colour[c]);
    if (s.height <= 0 || s.width <= 0) return;
    // One row filled, the others copied from it.
    for (int x = 0; x < s.width; ++x) std::memcpy(s.data + x * 4, px, 4);
    for (int y = 1; y < s.height; ++y) std::memcpy(s.data + size_t(y) * size_t(s.pitch), s.data, size_t(s.width) * 4);
  }
  STDMETHODIMP_(void) Draw(UINT count, UINT start) override {
    std::vector<UINT> order(count);
    for (UINT i = 0; i < count; ++i) order[i] = start + i;
    Run(order);
  }
  STDMETHODIMP_(void) DrawIndexed(UINT count, UINT start, INT base) override {
    if (!m_indices) return;
    const std::vector<uint8_t>& ib = *m_indices;
    std::vector<UINT> order;
    for (UINT i = 0; i < count; ++i) {
      const size_t at = size_t(m_indexOffset) + (size_t(start) + i) * 2;
      if (at + 2 > ib.size()) break;
      order.push_back(UINT(int(ib[at] | (ib[at + 1] << 8)) + base));
    }
    Run(order);
  }
  STDMETHODIMP_(void) CopyResource(ID3D10Resource* dst, ID3D10Resource* src) override {
    Texture* d = as_texture(dst);
    Texture* s = as_texture(src);
    if (d && s) {
      if (d->storage().width != s->storage().width || d->storage().height != s->storage().height) return;
      *d->storage().bytes = *s->storage().bytes;
      return;
    }
    Buffer* bd = as_buffer(dst);
    Buffer* bs = as_buffer(src);
    if (bd && bs && bd->storage().bytes->size() == bs->storage().bytes->size())
      *bd->storage().bytes = *bs->storage().bytes;
  }
  STDMETHODIMP_(void) Flush() override {}
  STDMETHODIMP_(void) ClearState() override {
    m_layout.reset();
    m_vertices.reset();
    m_indices.reset();
    m_target.reset();
    m_surface = Surface{};
    m_topology = D3D10_PRIMITIVE_TOPOLOGY_UNDEFINED;
    m_viewport = D3D10_VIEWPORT{};
    m_pass.reset();
  }

  void ApplyPass(std::shared_ptr<const PassBinding> pass) override { m_pass = std::move(pass); }
  bool ViewTexture(ID3D10ShaderResourceView* view, BoundTexture* out) override {
    if (!view || !out) return false;
    ID3D10Device* owner = nullptr;
    view->GetDevice(&owner);
    if (owner) owner->Release();
    if (owner != static_cast<ID3D10Device*>(this)) return false;
    Texture* t = static_cast<ResourceView*>(view)->texture();
    out->pixels = t->bytes();
    out->surface = t->surface();
    return true;
  }

 private:
  // What the pass's shader samples: its textures and samplers.
  struct Context final : VelkFxPixelContext {
    explicit Context(const PassBinding& p) {
      views.reserve(p.textures.size());
      for (const BoundTexture& t : p.textures)
        views.push_back({t.surface.data, t.surface.width, t.surface.height, t.surface.pitch});
      constants = p.constants.data();
      textures = views.data();
      textureCount = uint32_t(views.size());
      samplers = p.samplers.data();
      samplerCount = uint32_t(p.samplers.size());
    }
    std::vector<fx::Texture> views;
  };

  static constexpr int kMaxOut = 20;

  // Vertex shader outputs of one vertex: position then varyings.
  bool Shade(UINT index, float* out) const {
    const std::vector<uint8_t>& vb = *m_vertices;
    float in[16] = {};
    int n = 0;
    for (const InputLayout::Element& e : *m_layout) {
      const size_t at = size_t(m_offset) + size_t(index) * m_stride + e.offset;
      if (at + size_t(e.floats) * 4 > vb.size()) return false;
      for (int i = 0; i < e.wanted && n < 16; ++i, ++n) {
        if (i < e.floats)
          std::memcpy(&in[n], vb.data() + at + size_t(i) * 4, 4);
        else
          in[n] = i == 3 ? 1.f : 0.f;
      }
    }
    m_pass->vs(in, out);
    return true;
  }

  void Run(const std::vector<UINT>& order) {
    if (!m_pass || !m_pass->vs || !m_pass->ps || !m_layout || !m_vertices || !m_target) return;
    if (m_topology != D3D10_PRIMITIVE_TOPOLOGY_TRIANGLELIST && m_topology != D3D10_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP)
      return;
    const PassBinding& pass = *m_pass;
    const int varyings = int(std::min<unsigned>(pass.varyings, kMaxOut - 4));
    std::vector<float> shaded(order.size() * kMaxOut);
    std::vector<char> ok(order.size());
    for (size_t i = 0; i < order.size(); ++i) ok[i] = Shade(order[i], &shaded[i * kMaxOut]);
    Surface target = m_surface;
    const int x0 = std::max(0, m_viewport.TopLeftX), y0 = std::max(0, m_viewport.TopLeftY);
    const int x1 = int(std::min<int64_t>(target.width, int64_t(m_viewport.TopLeftX) + m_viewport.Width));
    const int y1 = int(std::min<int64_t>(target.height, int64_t(m_viewport.TopLeftY) + m_viewport.Height));
    if (x1 <= x0 || y1 <= y0) return;
    Context context(pass);
    for (const fx::Texture& t : context.views)
      if (t.data == target.data) context.remember = false;
    const Blender blend(pass.blend ? &pass.blendState : nullptr);
    auto screen = [&](size_t i) {
      const float* o = &shaded[i * kMaxOut];
      const float w = o[3] != 0.f ? o[3] : 1.f;
      ScreenVertex v;
      v.x = (double(o[0] / w) + 1.0) * 0.5 * m_viewport.Width + m_viewport.TopLeftX;
      v.y = (1.0 - double(o[1] / w)) * 0.5 * m_viewport.Height + m_viewport.TopLeftY;
      v.varyings = o + 4;
      return v;
    };
    // Out of the pixel loop: a sanitizer marks a local array in and out of
    // scope for every pixel.
    float colour[4];
    auto triangle = [&](size_t a, size_t b, size_t c) {
      if (!ok[a] || !ok[b] || !ok[c]) return;
      TriangleRaster::run(screen(a), screen(b), screen(c), varyings, x0, y0, x1, y1,
                          [&](int x, int y, const float* v) {
                            colour[0] = colour[1] = colour[2] = colour[3] = 0.f;
                            run_shader(pass.ps, context, v, colour);
                            blend(colour, target.data + size_t(y) * size_t(target.pitch) + x * 4);
                          });
    };
    if (m_topology == D3D10_PRIMITIVE_TOPOLOGY_TRIANGLELIST) {
      for (size_t i = 0; i + 2 < order.size(); i += 3) triangle(i, i + 1, i + 2);
    } else {
      for (size_t i = 0; i + 2 < order.size(); ++i) {
        if (i % 2 == 0)
          triangle(i, i + 1, i + 2);
        else
          triangle(i + 1, i, i + 2);
      }
    }
  }

  const int m_adapter;
  const D3D_FEATURE_LEVEL m_level;
  // Bound state keeps the storage alive, not the objects: they hold the
  // device.
  BOOL m_protected = FALSE;
  std::shared_ptr<const std::vector<InputLayout::Element>> m_layout;
  std::shared_ptr<std::vector<uint8_t>> m_vertices, m_indices;
  UINT m_stride = 0, m_offset = 0, m_indexOffset = 0;
  D3D10_PRIMITIVE_TOPOLOGY m_topology = D3D10_PRIMITIVE_TOPOLOGY_UNDEFINED;
  std::shared_ptr<std::vector<uint8_t>> m_target;
  Surface m_surface;
  D3D10_VIEWPORT m_viewport{};
  std::shared_ptr<const PassBinding> m_pass;
};

// The last image presented per window (the test probe).
struct Presented {
  std::mutex lock;
  std::map<HWND, std::pair<std::pair<UINT, UINT>, std::vector<uint8_t>>> images;
};
Presented& presented() {
  static Presented* p = new Presented;  // outlives every swap chain
  return *p;
}

class SwapChain final : public Counted<IDXGISwapChain> {
 public:
  SwapChain(ID3D10Device* d, const DXGI_SWAP_CHAIN_DESC& desc) : m_desc(desc) { m_device.reset(d); }
  ~SwapChain() override {
    if (m_buffer) m_buffer->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDXGISwapChain) return Answer(static_cast<IDXGISwapChain*>(this), ppv);
    return E_NOINTERFACE;
  }
  HRESULT MakeBuffer() {
    if (m_buffer) m_buffer->Release();
    m_buffer = nullptr;
    D3D10_TEXTURE2D_DESC t{};
    t.Width = m_desc.BufferDesc.Width;
    t.Height = m_desc.BufferDesc.Height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.SampleDesc.Count = 1;
    t.BindFlags = D3D10_BIND_RENDER_TARGET | D3D10_BIND_SHADER_RESOURCE;
    return m_device.get()->CreateTexture2D(&t, nullptr, &m_buffer);
  }
  STDMETHODIMP Present(UINT, UINT) override {
    if (!m_buffer) return E_FAIL;
    Texture* t = static_cast<Texture*>(m_buffer);
    const Surface s = t->surface();
    std::vector<uint8_t> rgba(size_t(s.width) * s.height * 4), bgra(rgba.size());
    for (int y = 0; y < s.height; ++y) {
      const uint8_t* row = s.data + size_t(y) * size_t(s.pitch);
      uint8_t* o = rgba.data() + size_t(y) * s.width * 4;
      uint8_t* b = bgra.data() + size_t(y) * s.width * 4;
      std::memcpy(o, row, size_t(s.width) * 4);
      // R,G,B,A words (little-endian) to B,G,R,255.
      for (int x = 0; x < s.width; ++x) {
        uint32_t w;
        std::memcpy(&w, row + x * 4, 4);
        w = (w & 0x0000FF00u) | (w & 0xFFu) << 16 | (w >> 16 & 0xFFu) | 0xFF000000u;
        std::memcpy(b + x * 4, &w, 4);
      }
    }
    HWND hwnd = m_desc.OutputWindow;
    {
      Presented& p = presented();
      std::lock_guard<std::mutex> lock(p.lock);
      p.images[hwnd] = {{UINT(s.width), UINT(s.height)}, std::move(rgba)};
    }
    if (hwnd && IsWindow(hwnd)) {
      RECT rc{};
      GetClientRect(hwnd, &rc);
      BITMAPINFO bmi{};
      bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
      bmi.bmiHeader.biWidth = s.width;
      bmi.bmiHeader.biHeight = -s.height;
      bmi.bmiHeader.biPlanes = 1;
      bmi.bmiHeader.biBitCount = 32;
      bmi.bmiHeader.biCompression = BI_RGB;
      if (HDC dc = GetDC(hwnd)) {
        StretchDIBits(dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top, 0, 0, s.width, s.height, bgra.data(), &bmi,
                      DIB_RGB_COLORS, SRCCOPY);
        ReleaseDC(hwnd, dc);
      }
    }
    return S_OK;
  }
  STDMETHODIMP GetBuffer(UINT buffer, REFIID riid, void** surface) override {
    if (!surface) return E_INVALIDARG;
    *surface = nullptr;
    if (buffer != 0 || !m_buffer) return DXGI_ERROR_NOT_FOUND;
    return m_buffer->QueryInterface(riid, surface);
  }
  STDMETHODIMP ResizeBuffers(UINT, UINT width, UINT height, DXGI_FORMAT format, UINT) override {
    if (format != DXGI_FORMAT_UNKNOWN && format != DXGI_FORMAT_R8G8B8A8_UNORM) return E_INVALIDARG;
    if (m_buffer) {
      // The runtime refuses while the application holds the buffer.
      m_buffer->AddRef();
      const ULONG refs = m_buffer->Release();
      if (refs > 1) return E_INVALIDARG;
    }
    const DXGI_SWAP_CHAIN_DESC was = m_desc;
    if (width == 0 || height == 0) {
      RECT rc{};
      if (m_desc.OutputWindow) GetClientRect(m_desc.OutputWindow, &rc);
      width = UINT(std::max<LONG>(1, rc.right - rc.left));
      height = UINT(std::max<LONG>(1, rc.bottom - rc.top));
    }
    m_desc.BufferDesc.Width = width;
    m_desc.BufferDesc.Height = height;
    const HRESULT hr = MakeBuffer();
    if (FAILED(hr)) {
      m_desc = was;
      MakeBuffer();
    }
    return hr;
  }
  STDMETHODIMP GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = m_desc;
    return S_OK;
  }

 private:
  DXGI_SWAP_CHAIN_DESC m_desc;
  Ref<ID3D10Device> m_device;
  ID3D10Texture2D* m_buffer = nullptr;
};

}  // namespace
}  // namespace velk::d3d10

namespace velk::d3d10 {

HRESULT NewDevice(int adapter, D3D_FEATURE_LEVEL level, ID3D11Device** device) {
  if (!device) return E_INVALIDARG;
  Device* d = new (std::nothrow) Device(adapter, level);
  *device = d;
  return d ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewSwapChain(IUnknown* device, const DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
  if (!swapChain) return E_INVALIDARG;
  *swapChain = nullptr;
  if (!device || !desc || desc->BufferCount < 1 || desc->SampleDesc.Count > 1 ||
      desc->BufferDesc.Format != DXGI_FORMAT_R8G8B8A8_UNORM || desc->BufferDesc.Width == 0 ||
      desc->BufferDesc.Height == 0)
    return E_INVALIDARG;
  ISoftDevice10* soft = nullptr;
  if (FAILED(device->QueryInterface(IID_ISoftDevice10, reinterpret_cast<void**>(&soft))) || !soft)
    return E_INVALIDARG;
  auto* d = static_cast<Device*>(soft);
  auto* s = new (std::nothrow) SwapChain(d, *desc);
  d->Release();
  const HRESULT hr = s ? s->MakeBuffer() : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    if (s) s->Release();
    return hr;
  }
  *swapChain = s;
  return S_OK;
}

}  // namespace velk::d3d10

BOOL WINAPI VelkDxgiPresentedImage(HWND window, UINT* width, UINT* height, BYTE* pixels, SIZE_T size) {
  auto& p = velk::d3d10::presented();
  std::lock_guard<std::mutex> lock(p.lock);
  auto it = p.images.find(window);
  if (it == p.images.end()) return FALSE;
  if (width) *width = it->second.first.first;
  if (height) *height = it->second.first.second;
  if (!pixels || size < it->second.second.size()) return FALSE;
  std::memcpy(pixels, it->second.second.data(), it->second.second.size());
  return TRUE;
}
