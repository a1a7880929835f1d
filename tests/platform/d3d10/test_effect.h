// A small effect for the device's tests: one pass per pixel rule, a
// pass-through vertex shader and one texture "tex" sampled by "Sampler"
// (point/linear × clamp/wrap by index).
#pragma once

#include <cstring>

#include "d3dx10.h"

namespace d3d10test {

// Reads five floats laid out as kSignature states: position at 0-2, texture coordinate from byte
// 12, which is in[3]. The incoming z is dropped for 0 and w is fixed at 1, so x and y are already
// clip coordinates.
inline void PassThrough(const float* in, float* out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = 0.f;
  out[3] = 1.f;
  out[4] = in[3];
  out[5] = in[4];
}
// The offset is in bytes and must match kVariables. The memcpy avoids reading a float through a
// pointer of another type or alignment.
inline float Constant(const VelkFxPixelContext& c, int offset) {
  float f;
  std::memcpy(&f, c.constants + offset, 4);
  return f;
}
// Byte 16 is the "Sampler" variable; its value indexes kSamplers, so 2 picks pointWrap.
inline int Sampler(const VelkFxPixelContext& c) {
  int n;
  std::memcpy(&n, c.constants + 16, 4);
  return n;
}
// Adds "Colour" (additive blend counts coverage).
inline void Fill(const VelkFxPixelContext& c, const float*, float out[4]) {
  // "Colour" starts at byte 0, so its components sit at 0, 4, 8 and 12.
  for (int i = 0; i < 4; ++i) out[i] = Constant(c, i * 4);
}
inline void Sample(const VelkFxPixelContext& c, const float* v, float out[4]) {
  c.Sample(0, uint32_t(Sampler(c)), v[0], v[1], out);
}

inline const D3D10_INPUT_ELEMENT_DESC kSignature[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D10_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D10_INPUT_PER_VERTEX_DATA, 0},
};
// The pixel rules use these offsets as literals; moving a variable means changing them too.
inline const VELK_FX_VARIABLE kVariables[] = {
    {"Colour", VELK_FX_FLOAT4, 0, {0, 0, 0, 0}},
    {"Sampler", VELK_FX_INT, 16, {0, 0, 0, 0}},
    {"Gain", VELK_FX_FLOAT, 20, {0.5f, 0, 0, 0}},
    {"tex", VELK_FX_TEXTURE, 0, {0, 0, 0, 0}},
};
inline const VELK_FX_SAMPLER kSamplers[] = {
    {"pointClamp", VELK_FX_POINT, VELK_FX_CLAMP, 1},
    {"linearClamp", VELK_FX_LINEAR, VELK_FX_CLAMP, 1},
    {"pointWrap", VELK_FX_POINT, VELK_FX_WRAP, 1},
    {"linearWrap", VELK_FX_LINEAR, VELK_FX_WRAP, 1},
    {"anisotropicWrap", VELK_FX_ANISOTROPIC, VELK_FX_WRAP, 8},
};
inline const VELK_FX_BLEND_STATE kBlends[] = {
    {"DoBlend", TRUE, VELK_FX_SRC_ALPHA, VELK_FX_INV_SRC_ALPHA, VELK_FX_ONE, VELK_FX_ZERO, 0xF},
    {"Add", TRUE, VELK_FX_ONE, VELK_FX_ONE, VELK_FX_ONE, VELK_FX_ONE, 0xF},
};
// The number after the pixel rule indexes kBlends: 1 here is "Add", 0 in kBlend is "DoBlend", and
// -1 in kSample names no entry.
inline const VELK_FX_PASS kCount[] = {{"P0", PassThrough, Fill, 1, {0, 0, 0, 0}, 0xFFFFFFFF, kSignature, 2, 2}};
inline const VELK_FX_PASS kSample[] = {{"P0", PassThrough, Sample, -1, {0, 0, 0, 0}, 0xFFFFFFFF, kSignature, 2, 2}};
inline const VELK_FX_PASS kBlend[] = {{"P0", PassThrough, Sample, 0, {0, 0, 0, 0}, 0xFFFFFFFF, kSignature, 2, 2}};
inline const VELK_FX_TECHNIQUE kTechniques[] = {
    {"count", kCount, 1},
    {"sample", kSample, 1},
    {"blend", kBlend, 1},
};
// The counts 4, 5, 2 and 3 are written by hand and must follow the table lengths.
inline const VELK_FX_EFFECT kEffect = {VELK_FX_MAGIC, VELK_FX_VERSION, 32, kVariables, 4, kSamplers, 5,
                                       kBlends, 2, kTechniques, 3};

}  // namespace d3d10test
