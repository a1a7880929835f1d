// Effects on the software Direct3D 10 device. A compiled effect is a
// VELK_FX_EFFECT in memory (below): its variables in the "$Globals" block,
// textures, samplers, blend states and techniques whose passes carry a C++
// vertex and pixel shader. D3DX10CreateEffectFromMemory takes it for the
// profile "fx_4_0"; Apply puts the pass's shaders, states, constants and
// textures on the device for the following draws.
#pragma once

#include <stdint.h>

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
// What a pixel shader sees: the constants of the applied pass and its
// textures, sampled through the device's sampling rules.
struct VelkFxPixelContext {
  const uint8_t* constants;
  // RGBA 0..1 of texture variable `texture` through sampler `sampler`
  // (indexes into the effect's tables); zero when nothing is bound.
  virtual void Sample(uint32_t texture, uint32_t sampler, float u, float v, float out[4]) const = 0;
  virtual void TextureSize(uint32_t texture, int* width, int* height) const = 0;

 protected:
  ~VelkFxPixelContext() = default;
};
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
