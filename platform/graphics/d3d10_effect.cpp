// Effects of the software Direct3D 10 device, loaded from compiled effect
// descriptions (VELK_FX_EFFECT, d3dx10.h).
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "graphics/d3d10_internal.h"

namespace velk::d3d10 {
namespace {

// Checks a compiled effect description and turns it into an object that answers the Direct3D 10
// effect interfaces. Setters write into a block of constants and a table of textures owned by the
// effect; Apply copies both, with the pass's shaders and states, into a new binding and hands that
// to the device. A value must therefore be set before Apply to be part of the binding. Variables,
// techniques and passes are not reference counted: they live inside the effect, point into it and
// end with it.
class Effect;

// Stores no value itself: numbers live in the effect's constants at the description's Offset,
// textures in its table at m_tex. A default-made variable has neither effect nor description, so
// m_desc must be checked before m_effect is used.
class Variable final : public ID3D10EffectScalarVariable,
                       public ID3D10EffectVectorVariable,
                       public ID3D10EffectShaderResourceVariable {
 public:
  Variable() = default;
  Variable(Effect* e, const VELK_FX_VARIABLE* d, uint32_t textureIndex) : m_effect(e), m_desc(d), m_tex(textureIndex) {}
  // Both bases share these, so one object answers AsScalar, AsVector and
  // AsShaderResource.
  STDMETHODIMP_(BOOL) IsValid() override { return m_desc != nullptr; }
  STDMETHODIMP_(ID3D10EffectScalarVariable*) AsScalar() override { return this; }
  STDMETHODIMP_(ID3D10EffectVectorVariable*) AsVector() override { return this; }
  STDMETHODIMP_(ID3D10EffectShaderResourceVariable*) AsShaderResource() override { return this; }
  STDMETHODIMP SetFloat(float value) override;
  STDMETHODIMP GetFloat(float* value) override;
  STDMETHODIMP SetInt(int value) override;
  STDMETHODIMP GetInt(int* value) override;
  STDMETHODIMP SetFloatVector(const float* value) override;
  STDMETHODIMP GetFloatVector(float* value) override;
  STDMETHODIMP SetResource(ID3D10ShaderResourceView* view) override;

 private:
  uint8_t* At(size_t bytes);
  Effect* m_effect = nullptr;
  const VELK_FX_VARIABLE* m_desc = nullptr;
  // Slot in the effect's texture table. It is 0 for number variables too, so the type has to be
  // checked before it is used.
  uint32_t m_tex = 0;
};

class Pass final : public ID3D10EffectPass {
 public:
  Pass() = default;
  Pass(Effect* e, const VELK_FX_PASS* d) : m_effect(e), m_desc(d) {}
  STDMETHODIMP_(BOOL) IsValid() override { return m_desc != nullptr; }
  STDMETHODIMP GetDesc(D3D10_PASS_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    // Cleared before the check, so a failed call still leaves a null Name and zero sizes.
    std::memset(desc, 0, sizeof *desc);
    if (!m_desc) return E_FAIL;
    desc->Name = m_desc->Name;
    desc->pIAInputSignature = reinterpret_cast<const BYTE*>(m_desc->Signature);
    // The signature is an array of input elements handed out as raw bytes, so its size is in
    // bytes: three elements give 3 * sizeof(D3D10_INPUT_ELEMENT_DESC). The pointer leads into the
    // description, not to a copy.
    desc->IAInputSignatureSize = sizeof(D3D10_INPUT_ELEMENT_DESC) * m_desc->SignatureCount;
    desc->SampleMask = m_desc->SampleMask;
    std::memcpy(desc->BlendFactor, m_desc->BlendFactor, sizeof desc->BlendFactor);
    return S_OK;
  }
  STDMETHODIMP Apply(UINT flags) override;

 private:
  Effect* m_effect = nullptr;
  const VELK_FX_PASS* m_desc = nullptr;
};

class Technique final : public ID3D10EffectTechnique {
 public:
  Technique() = default;
  Technique(Effect* e, const VELK_FX_TECHNIQUE* d) : m_desc(d) {
    for (UINT i = 0; i < d->PassCount; ++i) m_passes.emplace_back(e, &d->Passes[i]);
  }
  STDMETHODIMP_(BOOL) IsValid() override { return m_desc != nullptr; }
  STDMETHODIMP GetDesc(D3D10_TECHNIQUE_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    std::memset(desc, 0, sizeof *desc);
    if (!m_desc) return E_FAIL;
    desc->Name = m_desc->Name;
    desc->Passes = m_desc->PassCount;
    return S_OK;
  }
  STDMETHODIMP_(ID3D10EffectPass*) GetPassByIndex(UINT index) override;
  STDMETHODIMP_(ID3D10EffectPass*) GetPassByName(const char* name) override {
    for (Pass& p : m_passes) {
      D3D10_PASS_DESC d;
      if (SUCCEEDED(p.GetDesc(&d)) && name && d.Name && std::strcmp(d.Name, name) == 0) return &p;
    }
    // An index past the end, so an unknown or null name gets the same empty pass as a bad index.
    return GetPassByIndex(~0u);
  }

 private:
  const VELK_FX_TECHNIQUE* m_desc = nullptr;
  std::vector<Pass> m_passes;
};

// Answers to failed lookups. Having no description, they report IsValid as FALSE, and calls such
// as SetFloat or Apply return E_FAIL, so a caller can chain lookups without testing for null. They
// carry no state of an effect, which lets effects share them.
Pass g_noPass;
Technique g_noTechnique;
Variable g_noVariable;

ID3D10EffectPass* Technique::GetPassByIndex(UINT index) {
  return index < m_passes.size() ? static_cast<ID3D10EffectPass*>(&m_passes[index]) : &g_noPass;
}

// The description is copied, but the arrays and names it points to are not: they must outlive the
// effect. The vectors of variables and techniques do not grow after the constructor, which keeps
// the pointers given out by the lookups valid until the effect is deleted.
class Effect final : public ID3D10Effect {
 public:
  // Needs a description that valid() has accepted, since offsets are used here without a check.
  Effect(const VELK_FX_EFFECT& d, ID3D10Device* device, ISoftDevice10* soft)
      : m_desc(d), m_device(device), m_soft(soft), m_constants(d.GlobalsSize) {
    // Released in the destructor. This one reference also keeps m_soft usable, which is not
    // counted separately.
    m_device->AddRef();
    uint32_t tex = 0;
    m_variables.reserve(d.VariableCount);
    for (UINT i = 0; i < d.VariableCount; ++i) {
      const VELK_FX_VARIABLE& v = d.Variables[i];
      // Only textures use up slots: for texture, float, texture the indices are 0, 0 and 1, and
      // the table gets two entries below.
      m_variables.emplace_back(this, &v, v.Type == VELK_FX_TEXTURE ? tex++ : 0);
      if (v.Type == VELK_FX_FLOAT) std::memcpy(&m_constants[v.Offset], &v.Default[0], 4);
      if (v.Type == VELK_FX_INT) {
        // Defaults are converted, not copied bit by bit, because the constants hold a real
        // integer: 3.0 is stored as the int 3.
        const int32_t n = int32_t(v.Default[0]);
        std::memcpy(&m_constants[v.Offset], &n, 4);
      }
      if (v.Type == VELK_FX_FLOAT4) std::memcpy(&m_constants[v.Offset], v.Default, 16);
    }
    m_textures.resize(tex);
    m_techniques.reserve(d.TechniqueCount);
    for (UINT i = 0; i < d.TechniqueCount; ++i) m_techniques.emplace_back(this, &d.Techniques[i]);
  }
  ~Effect() { m_device->Release(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ID3D10Effect) return E_NOINTERFACE;
    *ppv = static_cast<ID3D10Effect*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = ULONG(--m_refs);
    // The count starts at 1 for the creator, so the last Release ends the object and the device
    // reference with it.
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP_(BOOL) IsValid() override { return TRUE; }
  STDMETHODIMP_(ID3D10EffectTechnique*) GetTechniqueByIndex(UINT index) override {
    return index < m_techniques.size() ? static_cast<ID3D10EffectTechnique*>(&m_techniques[index]) : &g_noTechnique;
  }
  STDMETHODIMP_(ID3D10EffectTechnique*) GetTechniqueByName(const char* name) override {
    // Entry i of the description and element i of the vector belong together, as the constructor
    // fills them in the same order.
    for (UINT i = 0; name && i < m_desc.TechniqueCount; ++i)
      if (std::strcmp(m_desc.Techniques[i].Name, name) == 0) return &m_techniques[i];
    return &g_noTechnique;
  }
  STDMETHODIMP_(ID3D10EffectVariable*) GetVariableByName(const char* name) override {
    for (UINT i = 0; name && i < m_desc.VariableCount; ++i)
      if (std::strcmp(m_desc.Variables[i].Name, name) == 0) return static_cast<ID3D10EffectScalarVariable*>(&m_variables[i]);
    return static_cast<ID3D10EffectScalarVariable*>(&g_noVariable);
  }

  std::vector<uint8_t>& constants() { return m_constants; }
  std::vector<BoundTexture>& textures() { return m_textures; }
  ISoftDevice10* soft() const { return m_soft; }
  const VELK_FX_EFFECT& desc() const { return m_desc; }

 private:
  std::atomic<long> m_refs{1};
  VELK_FX_EFFECT m_desc;
  ID3D10Device* m_device;
  ISoftDevice10* m_soft;  // the device's, held through m_device
  std::vector<uint8_t> m_constants;
  std::vector<BoundTexture> m_textures;
  std::vector<Variable> m_variables;
  std::vector<Technique> m_techniques;
};

// Where the variable's value starts in the constants, or null for an empty variable, a texture, or
// a request larger than the type. A FLOAT4 has 16 bytes, so At(4) is its first component; At(16)
// on a FLOAT is null.
uint8_t* Variable::At(size_t bytes) {
  if (!m_desc || m_desc->Type == VELK_FX_TEXTURE) return nullptr;
  const size_t need = m_desc->Type == VELK_FX_FLOAT4 ? 16 : 4;
  if (bytes > need) return nullptr;
  return m_effect->constants().data() + m_desc->Offset;
}
// An int variable gets the value converted, dropping the fraction: 2.7 is stored as 2. SetInt
// passes on only types other than int, so the two cannot call each other in circles. On a FLOAT4
// just the first component changes.
HRESULT Variable::SetFloat(float value) {
  if (!m_desc) return E_FAIL;
  if (m_desc->Type == VELK_FX_INT) return SetInt(int(value));
  uint8_t* p = At(4);
  if (!p) return E_FAIL;
  std::memcpy(p, &value, 4);
  return S_OK;
}
HRESULT Variable::GetFloat(float* value) {
  if (!value || !m_desc) return E_FAIL;
  if (m_desc->Type == VELK_FX_INT) {
    int n = 0;
    GetInt(&n);
    *value = float(n);
    return S_OK;
  }
  uint8_t* p = At(4);
  if (!p) return E_FAIL;
  std::memcpy(value, p, 4);
  return S_OK;
}
HRESULT Variable::SetInt(int value) {
  if (!m_desc) return E_FAIL;
  if (m_desc->Type != VELK_FX_INT) return SetFloat(float(value));
  uint8_t* p = At(4);
  if (!p) return E_FAIL;
  std::memcpy(p, &value, 4);
  return S_OK;
}
HRESULT Variable::GetInt(int* value) {
  if (!value || !m_desc) return E_FAIL;
  // Float storage is read through GetFloat and cut towards zero: 2.7 gives 2 and -2.7 gives -2.
  if (m_desc->Type != VELK_FX_INT) {
    float f = 0;
    GetFloat(&f);
    *value = int(f);
    return S_OK;
  }
  uint8_t* p = At(4);
  if (!p) return E_FAIL;
  std::memcpy(value, p, 4);
  return S_OK;
}
HRESULT Variable::SetFloatVector(const float* value) {
  // The exact type test also guarantees that At(16) below is not null.
  if (!value || !m_desc || m_desc->Type != VELK_FX_FLOAT4) return E_FAIL;
  std::memcpy(At(16), value, 16);
  return S_OK;
}
HRESULT Variable::GetFloatVector(float* value) {
  if (!value || !m_desc || m_desc->Type != VELK_FX_FLOAT4) return E_FAIL;
  std::memcpy(value, At(16), 16);
  return S_OK;
}
HRESULT Variable::SetResource(ID3D10ShaderResourceView* view) {
  if (!m_desc || m_desc->Type != VELK_FX_TEXTURE) return E_FAIL;
  BoundTexture t;
  // A null view skips the lookup and leaves t empty, which unbinds the slot. A view the device
  // does not know fails before the table is touched, so the earlier texture stays bound.
  if (view && !m_effect->soft()->ViewTexture(view, &t)) return E_INVALIDARG;
  m_effect->textures()[m_tex] = std::move(t);
  return S_OK;
}

HRESULT Pass::Apply(UINT) {
  // The empty pass has no effect either, so this must come before m_effect is used.
  if (!m_desc) return E_FAIL;
  auto binding = std::make_shared<PassBinding>();
  binding->vs = m_desc->VertexShader;
  binding->ps = m_desc->PixelShader;
  binding->varyings = m_desc->Varyings;
  const VELK_FX_EFFECT& e = m_effect->desc();
  // -1 means no blend state, and blend then stays false; 0 and up index the effect's states.
  if (m_desc->BlendState >= 0) {
    binding->blend = true;
    binding->blendState = e.BlendStates[m_desc->BlendState];
  }
  // Copies, so later setters change the effect but not a binding already applied. For textures the
  // copy shares the pixels and keeps them alive.
  binding->constants = m_effect->constants();
  binding->textures = m_effect->textures();
  binding->samplers.assign(e.Samplers, e.Samplers + e.SamplerCount);
  m_effect->soft()->ApplyPass(std::move(binding));
  return S_OK;
}

bool valid_name(const char* n) { return n && *n && std::strlen(n) < 256; }

// The description holds together: names, offsets inside "$Globals",
// shaders and states present.
bool valid(const VELK_FX_EFFECT& d) {
  // The size must be a multiple of 16, up to 65536; 0 passes, but then only texture variables can
  // be valid.
  if (d.Magic != VELK_FX_MAGIC || d.Version != VELK_FX_VERSION || d.GlobalsSize > 65536 || d.GlobalsSize % 16)
    return false;
  if ((d.VariableCount && !d.Variables) || (d.SamplerCount && !d.Samplers) || (d.BlendStateCount && !d.BlendStates) ||
      !d.TechniqueCount || !d.Techniques)
    return false;
  for (UINT i = 0; i < d.VariableCount; ++i) {
    const VELK_FX_VARIABLE& v = d.Variables[i];
    if (!valid_name(v.Name) || v.Type > VELK_FX_TEXTURE) return false;
    const UINT size = v.Type == VELK_FX_FLOAT4 ? 16 : 4;
    // With GlobalsSize 32 a FLOAT4 at 16 ends at 32 and fits, while one at 20 would end at 36 and
    // is refused. Textures take no room in the constants, so their offset is ignored.
    if (v.Type != VELK_FX_TEXTURE && (v.Offset % 4 || v.Offset + size > d.GlobalsSize)) return false;
  }
  for (UINT i = 0; i < d.SamplerCount; ++i)
    if (!valid_name(d.Samplers[i].Name) || d.Samplers[i].Filter > VELK_FX_ANISOTROPIC ||
        d.Samplers[i].Address > VELK_FX_WRAP)
      return false;
  for (UINT i = 0; i < d.BlendStateCount; ++i)
    if (!valid_name(d.BlendStates[i].Name)) return false;
  for (UINT t = 0; t < d.TechniqueCount; ++t) {
    const VELK_FX_TECHNIQUE& tech = d.Techniques[t];
    if (!valid_name(tech.Name) || !tech.PassCount || !tech.Passes) return false;
    for (UINT p = 0; p < tech.PassCount; ++p) {
      const VELK_FX_PASS& pass = tech.Passes[p];
      // The count is cast to int so that -1 compares as a negative number. With no blend states,
      // -1 is the only index accepted.
      if (!valid_name(pass.Name) || !pass.VertexShader || !pass.PixelShader || !pass.Signature ||
          !pass.SignatureCount || pass.Varyings > 16 || pass.BlendState >= int(d.BlendStateCount) ||
          pass.BlendState < -1)
        return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace velk::d3d10

HRESULT WINAPI D3DX10CreateEffectFromMemory(const void* data, SIZE_T size, const char*, const void*, void*,
                                            const char* profile, UINT, UINT, ID3D10Device* device, void*, void*,
                                            ID3D10Effect** effect, IUnknown** errors, HRESULT* result) {
  using namespace velk::d3d10;
  if (errors) *errors = nullptr;
  // Reports one code both through the optional result and as the return value, so the two agree on
  // each path.
  auto answer = [&](HRESULT hr) {
    if (result) *result = hr;
    return hr;
  };
  if (!effect) return answer(E_INVALIDARG);
  *effect = nullptr;
  if (!data || !device || !profile || std::strcmp(profile, "fx_4_0") != 0) return answer(E_INVALIDARG);
  if (size != sizeof(VELK_FX_EFFECT)) return answer(D3DX10_ERR_INVALID_EFFECT);
  VELK_FX_EFFECT desc;
  // Works on a local copy, so data needs no particular alignment and what was checked is what the
  // effect keeps.
  std::memcpy(&desc, data, sizeof desc);
  if (!valid(desc)) return answer(D3DX10_ERR_INVALID_EFFECT);
  ISoftDevice10* soft = nullptr;
  // Only a device that offers the internal interface can take pass bindings; others are refused.
  if (FAILED(device->QueryInterface(IID_ISoftDevice10, reinterpret_cast<void**>(&soft))) || !soft)
    return answer(E_INVALIDARG);
  soft->Release();  // the effect holds the device
  *effect = new (std::nothrow) Effect(desc, device, soft);
  // On success the caller owns the effect's first reference.
  return answer(*effect ? S_OK : E_OUTOFMEMORY);
}
