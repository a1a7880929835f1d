// The renderer's compiled effects: the YUV, RGBA and RGB video effects and
// the present effect, each a description with C++ shaders for
// D3DX10CreateEffectFromMemory ("fx_4_0").
#pragma once

#include "d3dx10.h"

namespace vlqvmr {

// Effect index 0 YUV, 1 RGBA, 2 RGB; others null.
const VELK_FX_EFFECT* VideoEffect(int index);
const VELK_FX_EFFECT& PresentEffect();

// "$Globals" offsets of the video effects.
namespace fx {
constexpr int kU2A = 0, kU2B = 4, kU2C = 8, kU2D = 12, kU2E = 16, kU2F = 20, kU2W = 24, kU2Exp = 28;
constexpr int kBt709Gamma = 32, kBt2020Gamma = 36;
constexpr int kSliderBrightnes = 40, kSliderContrast = 44, kSliderSaturation = 48, kSliderHue = 52;
constexpr int kAlpha = 56, kWidth = 60, kColorSpace = 64, kFormat = 68, kColorKey = 80, kDeviation = 96;
constexpr int kMaxLuminance = 112, kContrast = 116, kBrightness = 120, kSaturation = 124;
constexpr int kAdjustColor = 128, kBeautyFace = 132, kSoftenSkin = 136, kWhiteLevel = 140, kX1 = 144, kY1 = 148;
constexpr int kGlobalsSize = 160;
}  // namespace fx

}  // namespace vlqvmr
