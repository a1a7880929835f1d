// Effects on the software Direct3D 10 device. A compiled effect is a
// VELK_FX_EFFECT in memory (below): its variables in the "$Globals" block,
// textures, samplers, blend states and techniques whose passes carry a C++
// vertex and pixel shader. D3DX10CreateEffectFromMemory takes it for the
// profile "fx_4_0"; Apply puts the pass's shaders, states, constants and
// textures on the device for the following draws.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__cplusplus) && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "d3d10.h"

// ---- The compiled effect ---------------------------------------------------
#define VELK_FX_MAGIC 0x30584656u  // "VFX0"
#define VELK_FX_VERSION 1u

typedef enum VELK_FX_TYPE {
  VELK_FX_FLOAT = 0,
  VELK_FX_INT = 1,
  VELK_FX_FLOAT4 = 2,
  VELK_FX_TEXTURE = 3,
} VELK_FX_TYPE;
typedef enum VELK_FX_FILTER {
  VELK_FX_POINT = 0,
  VELK_FX_LINEAR = 1,
  VELK_FX_ANISOTROPIC = 2,
} VELK_FX_FILTER;
typedef enum VELK_FX_ADDRESS {
  VELK_FX_CLAMP = 0,
  VELK_FX_WRAP = 1,
} VELK_FX_ADDRESS;
typedef enum VELK_FX_BLEND {
  VELK_FX_ZERO = 0,
  VELK_FX_ONE = 1,
  VELK_FX_SRC_ALPHA = 2,
  VELK_FX_INV_SRC_ALPHA = 3,
} VELK_FX_BLEND;

#ifdef __cplusplus
struct VelkFxPixelContext;
// Vertex shader: the input signature's floats in, clip position (x, y, z, w)
// followed by the pass's varyings out.
typedef void (*VELK_FX_VERTEX_SHADER)(const float* in, float* out);
typedef void (*VELK_FX_PIXEL_SHADER)(const VelkFxPixelContext& c, const float* varyings, float out[4]);
#else
typedef void* VELK_FX_VERTEX_SHADER;
typedef void* VELK_FX_PIXEL_SHADER;
#endif

typedef struct VELK_FX_VARIABLE {
  const char* Name;
  VELK_FX_TYPE Type;
  UINT Offset;  // bytes into "$Globals"; textures: unused
  FLOAT Default[4];
} VELK_FX_VARIABLE;
typedef struct VELK_FX_SAMPLER {
  const char* Name;
  VELK_FX_FILTER Filter;
  VELK_FX_ADDRESS Address;  // u and v alike
  UINT MaxAnisotropy;
} VELK_FX_SAMPLER;
typedef struct VELK_FX_BLEND_STATE {
  const char* Name;
  BOOL Enable;
  VELK_FX_BLEND SrcColour, DestColour, SrcAlpha, DestAlpha;
  UINT8 WriteMask;
} VELK_FX_BLEND_STATE;
#ifdef __cplusplus
// The software device's sampling rules, inline so that shaders sample
// without a call:
// - texel bytes / 255; point takes texel floor(u * w); linear mixes the
//   four texels around u * w - .5 (fractions in float); the anisotropic
//   filter acts as linear; clamp and wrap addressing; NaN coordinates are 0.
namespace velk::fx {

// Rows of R,G,B,A bytes.
struct Texture {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  int pitch = 0;
};

// byte / 255 for every byte (the same values as the division).
struct UnitTable {
  float v[256];
  constexpr UnitTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.f;
  }
};
inline constexpr UnitTable kUnit;

namespace detail {

inline int address_of(int i, int n, VELK_FX_ADDRESS address) {
  if (address == VELK_FX_WRAP) {
    i %= n;
    return i < 0 ? i + n : i;
  }
  return i < 0 ? 0 : i > n - 1 ? n - 1 : i;
}

// floor() of a value within ±1e9.
inline int floor_int(float x) {
  const int i = int(x);
  return x < float(i) ? i - 1 : i;
}

inline float clamp_coord(float x) { return x > 1e9f ? 1e9f : x < -1e9f ? -1e9f : x; }

#if defined(__SSE2__)
// Four channels at once: the same operations lane by lane, so the same
// values as one channel at a time.
// (A correctly rounded division by 255 is the table's value.)
[[gnu::always_inline]] inline __m128 texel4(const uint8_t* p) {
  int32_t bytes;
  memcpy(&bytes, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  return _mm_div_ps(_mm_cvtepi32_ps(b), _mm_set1_ps(255.f));
}
[[gnu::always_inline]] inline __m128 lerp4(__m128 a, __m128 b, float f) {
  return _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(1.f - f)), _mm_mul_ps(b, _mm_set1_ps(f)));
}
#endif

}  // namespace detail

inline void sample(const Texture& s, VELK_FX_FILTER filter, VELK_FX_ADDRESS address, float u, float v, float out[4]) {
  using namespace detail;
  if (!s.data || s.width <= 0 || s.height <= 0) {
    for (int c = 0; c < 4; ++c) out[c] = 0.f;
    return;
  }
  if (!(u == u)) u = 0.f;
  if (!(v == v)) v = 0.f;
  const float fx = u * float(s.width), fy = v * float(s.height);
  const size_t pitch = size_t(s.pitch);
  if (filter == VELK_FX_POINT) {
    const int x = address_of(floor_int(clamp_coord(fx)), s.width, address);
    const int y = address_of(floor_int(clamp_coord(fy)), s.height, address);
    const uint8_t* p = s.data + size_t(y) * pitch + size_t(x) * 4;
    for (int c = 0; c < 4; ++c) out[c] = kUnit.v[p[c]];
    return;
  }
  const float sx = clamp_coord(fx - 0.5f), sy = clamp_coord(fy - 0.5f);
  // The floor of a float is a float: ix and iy are exact.
  const int ix = floor_int(sx), iy = floor_int(sy);
  const float ax = sx - float(ix), ay = sy - float(iy);
  int x0 = ix, x1 = ix + 1, y0 = iy, y1 = iy + 1;
  if (ix < 0 || ix >= s.width - 1) {
    x0 = address_of(ix, s.width, address);
    x1 = address_of(ix + 1, s.width, address);
  }
  if (iy < 0 || iy >= s.height - 1) {
    y0 = address_of(iy, s.height, address);
    y1 = address_of(iy + 1, s.height, address);
  }
  const uint8_t* r0 = s.data + size_t(y0) * pitch;
  const uint8_t* r1 = s.data + size_t(y1) * pitch;
  const uint8_t *p00 = r0 + size_t(x0) * 4, *p10 = r0 + size_t(x1) * 4;
  const uint8_t *p01 = r1 + size_t(x0) * 4, *p11 = r1 + size_t(x1) * 4;
#if defined(__SSE2__)
  // A zero fraction weighs its texel by 1 and the next by +0: the mix is
  // that texel, read alone (most samples of a 1:1 draw hit texel centres).
  if (ax == 0.f) {
    _mm_storeu_ps(out, ay == 0.f ? texel4(p00) : lerp4(texel4(p00), texel4(p01), ay));
    return;
  }
  if (ay == 0.f) {
    _mm_storeu_ps(out, lerp4(texel4(p00), texel4(p10), ax));
    return;
  }
  _mm_storeu_ps(out, lerp4(lerp4(texel4(p00), texel4(p10), ax), lerp4(texel4(p01), texel4(p11), ax), ay));
#else
  for (int c = 0; c < 4; ++c) {
    const float top = kUnit.v[p00[c]] * (1.f - ax) + kUnit.v[p10[c]] * ax;
    const float bottom = kUnit.v[p01[c]] * (1.f - ax) + kUnit.v[p11[c]] * ax;
    out[c] = top * (1.f - ay) + bottom * ay;
  }
#endif
}

}  // namespace velk::fx

// What a pixel shader sees: the constants of the applied pass, its textures
// and samplers (the effect's tables), sampled by the rules above.
struct VelkFxPixelContext {
  const uint8_t* constants = nullptr;
  const velk::fx::Texture* textures = nullptr;
  uint32_t textureCount = 0;
  const VELK_FX_SAMPLER* samplers = nullptr;
  uint32_t samplerCount = 0;
  // Off while a bound texture is the target being drawn.
  bool remember = true;
  // RGBA 0..1 of texture variable `texture` through sampler `sampler`;
  // zero when nothing is bound.
  [[gnu::always_inline]] void Sample(uint32_t texture, uint32_t sampler, float u, float v, float out[4]) const {
    if (texture >= textureCount || sampler >= samplerCount) {
      out[0] = out[1] = out[2] = out[3] = 0.f;
      return;
    }
    velk::fx::sample(textures[texture], samplers[sampler].Filter, samplers[sampler].Address, u, v, out);
  }
  // Sample, for shaders whose neighbouring pixels sample the same places
  // (a packed 4:2:2 layer): the last two samples are kept, matched bit for
  // bit.
  [[gnu::always_inline]] void SampleKept(uint32_t texture, uint32_t sampler, float u, float v, float out[4]) const {
    if (texture >= textureCount || sampler >= samplerCount) {
      out[0] = out[1] = out[2] = out[3] = 0.f;
      return;
    }
    uint32_t bu, bv;
    memcpy(&bu, &u, 4);
    memcpy(&bv, &v, 4);
    for (const Memo& m : m_memo)
      if (m.valid && m.u == bu && m.v == bv && m.texture == texture && m.sampler == sampler) {
        for (int c = 0; c < 4; ++c) out[c] = m.out[c];
        return;
      }
    velk::fx::sample(textures[texture], samplers[sampler].Filter, samplers[sampler].Address, u, v, out);
    if (!remember) return;
    Memo& m = m_memo[m_next];
    m_next ^= 1;
    m.texture = texture;
    m.sampler = sampler;
    m.u = bu;
    m.v = bv;
    for (int c = 0; c < 4; ++c) m.out[c] = out[c];
    m.valid = true;
  }
  void TextureSize(uint32_t texture, int* width, int* height) const {
    const bool ok = texture < textureCount;
    if (width) *width = ok ? textures[texture].width : 0;
    if (height) *height = ok ? textures[texture].height : 0;
  }

 private:
  struct Memo {
    uint32_t texture, sampler, u, v;
    float out[4];
    bool valid;
  };
  mutable Memo m_memo[2] = {};
  mutable int m_next = 0;
};
#endif

typedef struct VELK_FX_PASS {
  const char* Name;
  VELK_FX_VERTEX_SHADER VertexShader;
  VELK_FX_PIXEL_SHADER PixelShader;
  INT BlendState;  // index into the blend states; -1: none (blending off)
  FLOAT BlendFactor[4];
  UINT SampleMask;
  const D3D10_INPUT_ELEMENT_DESC* Signature;  // the vertex shader's inputs
  UINT SignatureCount;
  UINT Varyings;  // floats after the position
} VELK_FX_PASS;
typedef struct VELK_FX_TECHNIQUE {
  const char* Name;
  const VELK_FX_PASS* Passes;
  UINT PassCount;
} VELK_FX_TECHNIQUE;
typedef struct VELK_FX_EFFECT {
  UINT Magic;    // VELK_FX_MAGIC
  UINT Version;  // VELK_FX_VERSION
  UINT GlobalsSize;
  const VELK_FX_VARIABLE* Variables;
  UINT VariableCount;
  const VELK_FX_SAMPLER* Samplers;
  UINT SamplerCount;
  const VELK_FX_BLEND_STATE* BlendStates;
  UINT BlendStateCount;
  const VELK_FX_TECHNIQUE* Techniques;
  UINT TechniqueCount;
} VELK_FX_EFFECT;

// ---- Effect interfaces -----------------------------------------------------
typedef struct D3D10_TECHNIQUE_DESC {
  const char* Name;
  UINT Passes;
  UINT Annotations;
} D3D10_TECHNIQUE_DESC;
typedef struct D3D10_PASS_DESC {
  const char* Name;
  UINT Annotations;
  const BYTE* pIAInputSignature;
  SIZE_T IAInputSignatureSize;
  UINT StencilRef;
  UINT SampleMask;
  FLOAT BlendFactor[4];
} D3D10_PASS_DESC;

#define D3D10_SHADER_ENABLE_STRICTNESS 2048
#define D3DX10_ERR_INVALID_EFFECT ((HRESULT)0x88760B5BL)

// {C1C2A1E0-5D1B-4F76-9C51-3A77D0E1A131}
DEFINE_GUID(IID_ID3D10Effect, 0xc1c2a1e0, 0x5d1b, 0x4f76, 0x9c, 0x51, 0x3a, 0x77, 0xd0, 0xe1, 0xa1, 0x31);

#ifdef __cplusplus
struct ID3D10EffectScalarVariable;
struct ID3D10EffectVectorVariable;
struct ID3D10EffectShaderResourceVariable;
// Variables, techniques and passes belong to their effect (not counted);
// a name that is not there gives an object whose IsValid is FALSE and
// whose calls fail.
struct ID3D10EffectVariable {
  STDMETHOD_(BOOL, IsValid)() = 0;
  STDMETHOD_(ID3D10EffectScalarVariable*, AsScalar)() = 0;
  STDMETHOD_(ID3D10EffectVectorVariable*, AsVector)() = 0;
  STDMETHOD_(ID3D10EffectShaderResourceVariable*, AsShaderResource)() = 0;

 protected:
  ~ID3D10EffectVariable() = default;
};
struct ID3D10EffectScalarVariable : public ID3D10EffectVariable {
  STDMETHOD(SetFloat)(float value) = 0;
  STDMETHOD(GetFloat)(float* value) = 0;
  STDMETHOD(SetInt)(int value) = 0;
  STDMETHOD(GetInt)(int* value) = 0;

 protected:
  ~ID3D10EffectScalarVariable() = default;
};
struct ID3D10EffectVectorVariable : public ID3D10EffectVariable {
  STDMETHOD(SetFloatVector)(const float* value) = 0;
  STDMETHOD(GetFloatVector)(float* value) = 0;

 protected:
  ~ID3D10EffectVectorVariable() = default;
};
struct ID3D10EffectShaderResourceVariable : public ID3D10EffectVariable {
  STDMETHOD(SetResource)(ID3D10ShaderResourceView* view) = 0;

 protected:
  ~ID3D10EffectShaderResourceVariable() = default;
};
struct ID3D10EffectPass {
  STDMETHOD_(BOOL, IsValid)() = 0;
  STDMETHOD(GetDesc)(D3D10_PASS_DESC* desc) = 0;
  STDMETHOD(Apply)(UINT flags) = 0;

 protected:
  ~ID3D10EffectPass() = default;
};
struct ID3D10EffectTechnique {
  STDMETHOD_(BOOL, IsValid)() = 0;
  STDMETHOD(GetDesc)(D3D10_TECHNIQUE_DESC* desc) = 0;
  STDMETHOD_(ID3D10EffectPass*, GetPassByIndex)(UINT index) = 0;
  STDMETHOD_(ID3D10EffectPass*, GetPassByName)(const char* name) = 0;

 protected:
  ~ID3D10EffectTechnique() = default;
};
struct ID3D10Effect : public IUnknown {
  STDMETHOD_(BOOL, IsValid)() = 0;
  STDMETHOD_(ID3D10EffectTechnique*, GetTechniqueByIndex)(UINT index) = 0;
  STDMETHOD_(ID3D10EffectTechnique*, GetTechniqueByName)(const char* name) = 0;
  STDMETHOD_(ID3D10EffectVariable*, GetVariableByName)(const char* name) = 0;
};
VELK_DECLARE_IID(ID3D10Effect, IID_ID3D10Effect);
#endif

// `data` is a VELK_FX_EFFECT of `size` bytes; profile "fx_4_0". A
// description that does not hold together is D3DX10_ERR_INVALID_EFFECT.
// The tables it points to must outlive the effect (static data).
EXTERN_C HRESULT WINAPI D3DX10CreateEffectFromMemory(const void* data, SIZE_T size, const char* name,
                                                     const void* defines, void* include, const char* profile,
                                                     UINT hlslFlags, UINT fxFlags, ID3D10Device* device,
                                                     void* pool, void* pump, ID3D10Effect** effect,
                                                     IUnknown** errors, HRESULT* result);
