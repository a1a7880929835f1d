// The renderer's effects as C++ shaders: YUV (packed 4:2:2, matrices,
// HDR to SDR), RGBA, RGB (range, alpha, colour keys), colour correction,
// beauty face, and the present effect.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vlqvmr_effects.h"

namespace vlqvmr {
namespace {

using namespace fx;

// The steps every pixel takes, folded into its shader: one frame per pixel
// (a sanitizer's red zones are set up per call).
#define VELK_FX_INLINE [[gnu::always_inline]] inline

// The zero defaults matter: BeautyFace starts its sum and blur from a plain Rgb and only ever adds
// to them.
struct Rgb {
  float r = 0, g = 0, b = 0;
};

// memcpy reads the value whatever the alignment or declared type of the constant block. The offset
// has to belong to a float: reading an int through F, or a float through I, reinterprets its bits
// instead of converting.
VELK_FX_INLINE float F(const VelkFxPixelContext& c, int off) {
  float v;
  std::memcpy(&v, c.constants + off, 4);
  return v;
}
VELK_FX_INLINE int I(const VelkFxPixelContext& c, int off) {
  int v;
  std::memcpy(&v, c.constants + off, 4);
  return v;
}
// NaN passes through unchanged, because both comparisons are false and std::max and std::min then
// return their first argument.
float sat(float v) { return std::min(std::max(v, 0.f), 1.f); }

constexpr uint32_t kTex = 0;                 // "txDiffuse"
// Positions in kVideoSamplers, so the two must keep the same order.
constexpr uint32_t kPoint = 0, kLinear = 1;  // "ssPoint", "ssLinear"

// ---- shared steps ----------------------------------------------------------

VELK_FX_INLINE Rgb RangeStep(const VelkFxPixelContext& c, Rgb p) {
  // 256 stretches 16..235 to the full range: 235/255 becomes 219/255 * 1.16438, about 1. 257 does
  // the reverse: 1 becomes 0.9216, which is 235/255. Other values leave the colour alone. Nothing
  // is clamped, so an input below 16/255 goes negative under 256.
  const int cs = I(c, kColorSpace);
  auto f = [cs](float v) {
    if (cs == 256) return (v - 16.f / 255.f) * 1.16438f;
    if (cs == 257) return v * 0.858824f + 16.f / 255.f;
    return v;
  };
  return {f(p.r), f(p.g), f(p.b)};
}

VELK_FX_INLINE float RgbAlpha(const VelkFxPixelContext& c, float texelAlpha) {
  const int format = I(c, kFormat);
  // Format 2 ignores the texel's alpha, 3 scales it by "Alpha" (0.5 and 0.5 give 0.25), and other
  // formats use it as stored.
  if (format == 2) return F(c, kAlpha);
  if (format == 3) return texelAlpha * F(c, kAlpha);
  return texelAlpha;
}

// Values as stored in the texel, 0 to 1. Chroma is still centred on 128/255 here; YuvToRgb removes
// that offset.
struct Yuv {
  float y, u, v;
};

// Two pixels per texel (Y0, U, Y1, V), "Width" pixels.
VELK_FX_INLINE Yuv Fetch422(const VelkFxPixelContext& c, uint32_t sampler, float u, float v) {
  const float w = float(I(c, kWidth));
  if (w <= 0.f) return {0, 0, 0};
  // The floor of 0.5 keeps i and f from going negative at the left edge: u = 0 gives pixel 0 with
  // f = 0.
  const float x = std::max(w * u, 0.5f);
  const int i = int(x - 0.5f);
  const float f = x - 0.5f - float(i);
  const int k = i / 2;
  float t0[4], t1[4];
  // Dividing by w rather than w / 2 means the packed row is taken to fill the left half of a
  // texture that is w texels wide.
  c.SampleKept(kTex, sampler, (float(k) + 0.5f) / w, v, t0);
  // The min stops the second fetch at the last packed texel: with w = 8 it never passes 3.5 / 8,
  // the centre of texel 3.
  c.SampleKept(kTex, sampler, std::min(float(k) + 1.5f, (w - 1.f) * 0.5f) / w, v, t1);
  Yuv a, b;
  // An even pixel and its right neighbour share one texel, so only luma changes between them. An
  // odd pixel's neighbour is in the next texel, so chroma blends too.
  if (i % 2 == 0) {
    a = {t0[0], t0[1], t0[3]};
    b = {t0[2], t0[1], t0[3]};
  } else {
    a = {t0[2], t0[1], t0[3]};
    b = {t1[0], t1[1], t1[3]};
  }
  return {(1.f - f) * a.y + f * b.y, (1.f - f) * a.u + f * b.u, (1.f - f) * a.v + f * b.v};
}

struct Matrix {
  float ky, krv, kgu, kgv, kbu;
};
// Entries come in pairs. The even one expands luma and chroma to full range; the odd one is the
// same matrix divided by 1.1644, which leaves the result in studio range.
constexpr Matrix kMatrices[6] = {
    {1.1644f, 1.596f, -0.3917f, -0.813f, 2.0173f}, {1.f, 1.3707f, -0.3364f, -0.6982f, 1.7325f},
    {1.1644f, 1.7928f, -0.2133f, -0.5329f, 2.1125f}, {1.f, 1.5397f, -0.1831f, -0.4577f, 1.8142f},
    {1.1644f, 1.6787f, -0.1872f, -0.6504f, 2.1419f}, {1.f, 1.4417f, -0.1608f, -0.5586f, 1.8395f},
};

VELK_FX_INLINE Rgb YuvToRgb(const VelkFxPixelContext& c, Yuv p) {
  // "ColorSpace" is a table index here, unlike the 256 and 257 that RangeStep looks for. The clamp
  // keeps other values inside the table.
  const int cs = std::min(std::max(I(c, kColorSpace), 0), 5);
  const Matrix& m = kMatrices[cs];
  const bool studio = cs % 2 == 1;
  const float y = studio ? p.y : p.y - 16.f / 255.f;
  const float u = p.u - 128.f / 255.f, v = p.v - 128.f / 255.f;
  Rgb o{m.ky * y + m.krv * v, m.ky * y + m.kgu * u + m.kgv * v, m.ky * y + m.kbu * u};
  // The limits follow the matrix: white at y = 235/255 with neutral chroma comes out as 1 for
  // entry 0 and stays 235/255 for entry 1.
  const float lo = studio ? 16.f / 255.f : 0.f, hi = studio ? 235.f / 255.f : 1.f;
  o.r = std::min(std::max(o.r, lo), hi);
  o.g = std::min(std::max(o.g, lo), hi);
  o.b = std::min(std::max(o.b, lo), hi);
  return o;
}

// ---- colour correction and beauty face -------------------------------------

Rgb ColourCorrect(const VelkFxPixelContext& c, Rgb p) {
  // "sliderHue" is in degrees and a is half of it in radians, as the half-angle form of a rotation
  // about the grey axis needs. The three weights add up to 1, so greys keep their value. At 120
  // degrees m2 = 0, m0 = 0 and m1 = 1, which moves red to green, green to blue and blue to red.
  const float a = F(c, kSliderHue) * 3.14159265f / 360.f;
  const float s = std::sin(a) / std::sqrt(3.f), co = std::cos(a);
  const float m2 = 1.f - 4.f * s * s, m0 = 2.f * s * s - 2.f * s * co, m1 = 2.f * s * s + 2.f * s * co;
  Rgb h{m2 * p.r + m0 * p.g + m1 * p.b, m1 * p.r + m2 * p.g + m0 * p.b, m0 * p.r + m1 * p.g + m2 * p.b};
  const float l = 0.3f * h.r + 0.59f * h.g + 0.11f * h.b;
  const float ss = F(c, kSliderSaturation), ct = F(c, kSliderContrast), br = F(c, kSliderBrightnes);
  auto ch = [&](float v) {
    // Saturation is an offset from neutral: 0 keeps the colour and -1 leaves only the luma l.
    v = v + ss * (v - l);
    const float cs = sat(v);
    // An S-curve that fixes 0, 0.5 and 1: 0.25 drops to 0.125 and 0.75 rises to 0.875. Clamping
    // one factor is enough to hold the result within 0 to 1.
    v = v > 0.5f ? 1.f - (1.f - 2.f * (v - 0.5f)) * (1.f - cs) : 2.f * cs * v;
    // Contrast pivots on 0.5, so 1 is neutral, while brightness is neutral at 0. The result is not
    // clamped.
    return (v - 0.5f) * ct + br + 0.5f;
  };
  return {ch(h.r), ch(h.g), ch(h.b)};
}

bool Skin(Rgb p) {
  const float mx = std::max(p.r, std::max(p.g, p.b)), mn = std::min(p.r, std::min(p.g, p.b));
  return p.r > 50.f / 255.f && p.g > 40.f / 255.f && p.b > 20.f / 255.f && mx - mn > 10.f / 255.f &&
         p.r - p.g > 10.f / 255.f && p.r > p.g && p.r > p.b;
}

// `at(du, dv)` fetches a neighbour at whole-texel offsets as the technique
// converts it; `centre` is what the weights are measured against and
// `detailCentre` the centre of the detail step.
template <class At>
Rgb BeautyFace(const VelkFxPixelContext& c, Rgb pixel, Rgb centre, Rgb detailCentre, At&& at) {
  if (F(c, kBeautyFace) <= 0.f) return pixel;
  const float white = F(c, kWhiteLevel), soften = F(c, kSoftenSkin);
  const bool whiten = white > 1.f;
  // Either level above 1 starts the work. Smoothing and detail then run in both cases, but
  // whitening needs its own level above 1.
  if (!whiten && !(soften > 1.f)) return pixel;
  const float sigma = soften;
  float w[11];
  for (int k = -5; k <= 5; ++k)
    w[k + 5] = (0.39894f / sigma) * std::exp(-float(k * k) / (2.f * sigma * sigma));
  Rgb sum;
  float total = 0.f;
  for (int j = -5; j <= 5; ++j)
    for (int i = -5; i <= 5; ++i) {
      const Rgb s = at(i, j);
      const float dr = s.r - centre.r, dg = s.g - centre.g, db = s.b - centre.b;
      // Weight falls with distance and with colour difference, so edges survive the smoothing: a
      // neighbour that differs by 0.2 in one channel counts exp(-2), about 0.14, of an equal one.
      const float weight = w[i + 5] * w[j + 5] * std::exp(-50.f * (dr * dr + dg * dg + db * db));
      sum.r += weight * s.r;
      sum.g += weight * s.g;
      sum.b += weight * s.b;
      total += weight;
    }
  // Dividing by the total cancels the scale of the weights. If they all underflow to zero, the
  // centre colour stands in and there is no division by zero.
  Rgb out = total > 0.f ? Rgb{sum.r / total, sum.g / total, sum.b / total} : centre;
  if (whiten) {
    // Moves each channel towards 1 by 0.02 * l, so bright areas gain more. Grey 0.5 with a level
    // of 2 gives l = 1 and becomes 0.51.
    const float l = (0.2126f * out.r + 0.7152f * out.g + 0.0722f * out.b) * white;
    out = {out.r * (1.f - 0.02f * l) + 0.02f * l, out.g * (1.f - 0.02f * l) + 0.02f * l,
           out.b * (1.f - 0.02f * l) + 0.02f * l};
  }
  static constexpr float kBlur[3][3] = {{0.075f, 0.1238f, 0.075f}, {0.1238f, 0.2042f, 0.1238f},
                                        {0.0751f, 0.1238f, 0.0751f}};
  Rgb blur;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const Rgb s = at(i, j);
      blur.r += kBlur[j + 1][i + 1] * s.r;
      blur.g += kBlur[j + 1][i + 1] * s.g;
      blur.b += kBlur[j + 1][i + 1] * s.b;
    }
  // Puts back fine detail lost in the smoothing, as twice the difference between centre and blur.
  // The kernel sums to about 1, so flat areas barely change, provided detailCentre is converted
  // the same way as what `at` returns.
  out.r += 2.f * (detailCentre.r - blur.r);
  out.g += 2.f * (detailCentre.g - blur.g);
  out.b += 2.f * (detailCentre.b - blur.b);
  // The test is on the processed colour. When it fails, all the work above is dropped and the
  // caller's pixel comes back untouched.
  return Skin(out) ? out : pixel;
}

// An unknown size gives a step of 0, so neighbour fetches land on the centre instead of dividing
// by zero.
void TexelStep(const VelkFxPixelContext& c, float* du, float* dv) {
  int w = 0, h = 0;
  c.TextureSize(kTex, &w, &h);
  *du = w > 0 ? 1.f / float(w) : 0.f;
  *dv = h > 0 ? 1.f / float(h) : 0.f;
}

VELK_FX_INLINE void Out(float out[4], Rgb p, float a) {
  out[0] = p.r;
  out[1] = p.g;
  out[2] = p.b;
  out[3] = a;
}

// ---- the techniques' pixel shaders -----------------------------------------

// RGB sources: B, G, R, A texels. Keyed: the raw bytes against "ColorKey".
template <uint32_t kSampler, bool kKeyed, bool kCc>
void RgbShader(const VelkFxPixelContext& c, const float* v, float out[4]) {
  auto fetch = [&](float u, float vv, float* alpha) {
    float t[4];
    c.Sample(kTex, kSampler, u, vv, t);
    if (alpha) *alpha = t[3];
    return RangeStep(c, Rgb{t[2], t[1], t[0]});
  };
  float t[4];
  c.Sample(kTex, kSampler, v[0], v[1], t);
  Rgb p = RangeStep(c, Rgb{t[2], t[1], t[0]});
  float alpha = RgbAlpha(c, t[3]);
  if (kKeyed) {
    // The key and its tolerance are in texel order, B, G, R, and are compared before the range
    // step. The limits are inclusive, and key[3] is not compared: it is the alpha a matching texel
    // receives.
    float key[4], dev[4];
    std::memcpy(key, c.constants + kColorKey, 16);
    std::memcpy(dev, c.constants + kDeviation, 16);
    if (std::fabs(t[0] - key[0]) <= dev[0] && std::fabs(t[1] - key[1]) <= dev[1] && std::fabs(t[2] - key[2]) <= dev[2])
      alpha = key[3];
  }
  if (kCc) {
    // Keyed techniques take colour correction but not the beauty step.
    if (!kKeyed) {
      float du, dv;
      TexelStep(c, &du, &dv);
      p = BeautyFace(c, p, p, p, [&](int i, int j) { return fetch(v[0] + float(i) * du, v[1] + float(j) * dv, nullptr); });
    }
    if (F(c, kAdjustColor) > 0.f) {
      p = ColourCorrect(c, p);
      // Also replaces an alpha set by the key match.
      alpha = 1.f;
    }
  }
  Out(out, p, alpha);
}

// RGBA sources: R, G, B, A texels.
template <bool kCc>
void RgbaShader(const VelkFxPixelContext& c, const float* v, float out[4]) {
  float t[4];
  c.Sample(kTex, kLinear, v[0], v[1], t);
  // Kept from before the range step because the neighbour fetch below returns unconverted texels;
  // the detail step has to subtract like from like.
  const Rgb stored{t[0], t[1], t[2]};
  Rgb p = RangeStep(c, stored);
  float alpha = t[3];
  if (kCc) {
    float du, dv;
    TexelStep(c, &du, &dv);
    p = BeautyFace(c, p, p, stored, [&](int i, int j) {
      float s[4];
      c.Sample(kTex, kLinear, v[0] + float(i) * du, v[1] + float(j) * dv, s);
      return Rgb{s[0], s[1], s[2]};
    });
    if (F(c, kAdjustColor) > 0.f) {
      p = ColourCorrect(c, p);
      alpha = 1.f;
    }
  }
  Out(out, p, alpha);
}

template <bool kCc>
void YuvShader(const VelkFxPixelContext& c, const float* v, float out[4]) {
  // Each call takes two texture samples. BeautyFace asks for 121 + 9 neighbours, so one smoothed
  // pixel costs 260 samples on top of its own.
  auto fetch = [&](float u, float vv) { return YuvToRgb(c, Fetch422(c, kLinear, u, vv)); };
  Rgb p = fetch(v[0], v[1]);
  // The fourth channel of a packed texel holds V, so opacity can only come from the constant.
  float alpha = F(c, kAlpha);
  if (kCc) {
    float du, dv;
    TexelStep(c, &du, &dv);
    p = BeautyFace(c, p, p, p, [&](int i, int j) { return fetch(v[0] + float(i) * du, v[1] + float(j) * dv); });
    if (F(c, kAdjustColor) > 0.f) {
      p = ColourCorrect(c, p);
      alpha = 1.f;
    }
  }
  Out(out, p, alpha);
}

// Decodes the PQ curve of SMPTE ST 2084 to linear light, where 1 stands for 10000 cd/m2. Both max
// calls keep pow away from negative bases, which would give NaN; 0 maps to 0 and 1 to 1.
float Pq(float v) {
  const float p = std::pow(std::max(v, 0.f), 1.f / 78.84375f);
  return std::pow(std::max(p - 0.8359375f, 0.f) / (18.8515625f - 18.6875f * p), 1.f / 0.1593017578125f);
}

float Hable(const VelkFxPixelContext& c, float x) {
  const float a = F(c, kU2A), b = F(c, kU2B), cc = F(c, kU2C), d = F(c, kU2D), e = F(c, kU2E), f = F(c, kU2F);
  // Subtracting e / f cancels the curve's value at x = 0, so black stays black.
  return (x * (a * x + cc * b) + d * e) / (x * (a * x + b) + d * f) - e / f;
}

// kCurve: 0 none, 1 Hable, 2 ACES.
template <int kCurve, uint32_t kSampler, bool kCc>
void HdrShader(const VelkFxPixelContext& c, const float* v, float out[4]) {
  Yuv p = Fetch422(c, kSampler, v[0], v[1]);
  const float mid = 128.f / 255.f;
  // Neutral settings are 128 for contrast and brightness and 64 for saturation. A contrast of 256
  // doubles the distance from mid grey. The table defaults are 0, so these must be set before
  // drawing.
  p.y = (p.y - mid) * float(I(c, kContrast)) / 128.f + mid + float(I(c, kBrightness) - 128) / 255.f;
  p.u = (p.u - mid) * float(I(c, kSaturation)) / 64.f + mid;
  p.v = (p.v - mid) * float(I(c, kSaturation)) / 64.f + mid;
  p.y = std::min(std::max(p.y, 16.f / 255.f), 235.f / 255.f);
  p.u = std::min(std::max(p.u, 16.f / 255.f), 240.f / 255.f);
  p.v = std::min(std::max(p.v, 16.f / 255.f), 240.f / 255.f);
  const Rgb e = YuvToRgb(c, p);
  // With a "MaxLuminance" of 1000 the gain is 10, so a decoded 0.1 reaches 1 before the curve.
  const float gain = F(c, kMaxLuminance) / 100.f;
  float l[3] = {Pq(e.r) * gain, Pq(e.g) * gain, Pq(e.b) * gain};
  Rgb o;
  if (kCurve == 0) {
    // Without a curve, highlights above 1 are clipped and gamma is applied before the matrix,
    // which therefore works on encoded values. Its rows sum to about 1, so greys are kept.
    for (float& x : l) x = std::pow(sat(x), 1.f / 2.2f);
    o = {1.6605f * l[0] - 0.587657f * l[1] - 0.0728399f * l[2], -0.124547f * l[0] + 1.1329f * l[1] - 0.00834798f * l[2],
         -0.0181537f * l[0] - 0.100597f * l[1] + 1.11875f * l[2]};
  } else {
    for (float& x : l) {
      if (kCurve == 1) {
        const float h = x * F(c, kU2Exp) * 2.f;
        // Dividing by the curve at "U2_W" makes that level the white point: with the defaults 11.2
        // and 1, x = 5.6 comes out as 1.
        x = Hable(c, h) / Hable(c, F(c, kU2W));
      } else {
        x = x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f);
      }
    }
    // Here gamma comes after the matrix. The matrix can turn saturated colours negative, so sat
    // has to run before pow.
    const float g = 1.f / F(c, kBt709Gamma);
    o = {std::pow(sat(1.6605f * l[0] - 0.5876f * l[1] - 0.0728f * l[2]), g),
         std::pow(sat(-0.1246f * l[0] + 1.1329f * l[1] - 0.0083f * l[2]), g),
         std::pow(sat(-0.0182f * l[0] - 0.1006f * l[1] + 1.1187f * l[2]), g)};
  }
  float alpha = F(c, kAlpha);
  // Colour-corrected like the others: opaque while "adjustcolor" is on.
  if (kCc && F(c, kAdjustColor) > 0.f) {
    o = ColourCorrect(c, o);
    alpha = 1.f;
  }
  Out(out, o, alpha);
}

// ---- descriptions ----------------------------------------------------------

void VideoVs(const float* in, float* out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = 0.f;
  out[3] = 1.f;
  out[4] = in[3];
  out[5] = in[4];
}
void PresentVs(const float* in, float* out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  out[3] = 1.f;
  out[4] = in[3];
  out[5] = in[4];
}

// A vertex is five floats: the coordinate starts at byte 12, after three position floats, which is
// in[3] in the vertex shaders.
const D3D10_INPUT_ELEMENT_DESC kSignature[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D10_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D10_INPUT_PER_VERTEX_DATA, 0},
};

const VELK_FX_VARIABLE kVideoVariables[] = {
    {"U2_A", VELK_FX_FLOAT, kU2A, {0.22f}},
    {"U2_B", VELK_FX_FLOAT, kU2B, {0.30f}},
    {"U2_C", VELK_FX_FLOAT, kU2C, {0.10f}},
    {"U2_D", VELK_FX_FLOAT, kU2D, {0.20f}},
    {"U2_E", VELK_FX_FLOAT, kU2E, {0.01f}},
    {"U2_F", VELK_FX_FLOAT, kU2F, {0.22f}},
    {"U2_W", VELK_FX_FLOAT, kU2W, {11.2f}},
    {"U2_Exp", VELK_FX_FLOAT, kU2Exp, {1.0f}},
    {"BT709_Gamma", VELK_FX_FLOAT, kBt709Gamma, {2.4f}},
    {"BT2020_Gamma", VELK_FX_FLOAT, kBt2020Gamma, {2.0f}},
    {"SliderBrightnes", VELK_FX_FLOAT, kSliderBrightnes, {0}},
    {"SliderContrast", VELK_FX_FLOAT, kSliderContrast, {0}},
    {"sliderSaturation", VELK_FX_FLOAT, kSliderSaturation, {0}},
    {"sliderHue", VELK_FX_FLOAT, kSliderHue, {0}},
    {"Alpha", VELK_FX_FLOAT, kAlpha, {0}},
    {"Width", VELK_FX_INT, kWidth, {0}},
    {"ColorSpace", VELK_FX_INT, kColorSpace, {0}},
    {"Format", VELK_FX_INT, kFormat, {0}},
    {"ColorKey", VELK_FX_FLOAT4, kColorKey, {0}},
    {"Deviation", VELK_FX_FLOAT4, kDeviation, {0}},
    {"MaxLuminance", VELK_FX_FLOAT, kMaxLuminance, {0}},
    {"Contrast", VELK_FX_INT, kContrast, {0}},
    {"Brightness", VELK_FX_INT, kBrightness, {0}},
    {"Saturation", VELK_FX_INT, kSaturation, {0}},
    {"adjustcolor", VELK_FX_FLOAT, kAdjustColor, {0}},
    {"beautyface", VELK_FX_FLOAT, kBeautyFace, {0}},
    {"softenskin", VELK_FX_FLOAT, kSoftenSkin, {0}},
    {"whitelevel", VELK_FX_FLOAT, kWhiteLevel, {0}},
    {"x1", VELK_FX_FLOAT, kX1, {0}},
    {"y1", VELK_FX_FLOAT, kY1, {0}},
    {"txDiffuse", VELK_FX_TEXTURE, 0, {0}},
};
constexpr UINT kVideoVariableCount = sizeof kVideoVariables / sizeof kVideoVariables[0];
const VELK_FX_SAMPLER kVideoSamplers[] = {
    {"ssPoint", VELK_FX_POINT, VELK_FX_CLAMP, 1},
    {"ssLinear", VELK_FX_LINEAR, VELK_FX_CLAMP, 1},
};
// DoBlend mixes by source alpha: 0.25 shows a quarter of the video over three quarters of what is
// already in the target.
const VELK_FX_BLEND_STATE kVideoBlends[] = {
    {"DoBlend", TRUE, VELK_FX_SRC_ALPHA, VELK_FX_INV_SRC_ALPHA, VELK_FX_ONE, VELK_FX_ZERO, 0xF},
    {"NoBlend", FALSE, VELK_FX_ONE, VELK_FX_ZERO, VELK_FX_ONE, VELK_FX_ZERO, 0xF},
};

constexpr VELK_FX_PASS Pass(const char* name, VELK_FX_PIXEL_SHADER ps) {
  return {name, VideoVs, ps, 0, {0, 0, 0, 0}, 0xFFFFFFFF, kSignature, 2, 2};
}

const VELK_FX_PASS kYuv[] = {Pass("P0", YuvShader<false>)};
const VELK_FX_PASS kYuvCc[] = {Pass("P0", YuvShader<true>)};
const VELK_FX_PASS kHdr[] = {Pass("P0", HdrShader<0, kLinear, false>)};
const VELK_FX_PASS kHdrCc[] = {Pass("P0", HdrShader<0, kLinear, true>)};
// The pass picks the filter: P0 samples by point, P1 linearly.
const VELK_FX_PASS kHable[] = {Pass("P0", HdrShader<1, kPoint, false>), Pass("P1", HdrShader<1, kLinear, false>)};
const VELK_FX_PASS kAces[] = {Pass("P0", HdrShader<2, kPoint, false>), Pass("P1", HdrShader<2, kLinear, false>)};
const VELK_FX_TECHNIQUE kYuvTechniques[] = {
    {"fxYuvOverlay", kYuv, 1},
    {"fxYuvOverlayCC", kYuvCc, 1},
    {"fxYuvOverlayHdr2Sdr", kHdr, 1},
    {"fxYuvOverlayHdr2SdrCC", kHdrCc, 1},
    {"fxYuvOverlayHdr2SdrHable", kHable, 2},
    {"fxYuvOverlayHdr2SdrHableCC", kHable, 2},
    {"fxYuvOverlayHdr2SdrAces", kAces, 2},
    {"fxYuvOverlayHdr2SdrAcesCC", kAces, 2},
};
const VELK_FX_PASS kRgba[] = {Pass("P0", RgbaShader<false>)};
const VELK_FX_PASS kRgbaCc[] = {Pass("P0", RgbaShader<true>)};
const VELK_FX_TECHNIQUE kRgbaTechniques[] = {
    {"fxRgbaOverlay", kRgba, 1},
    {"fxRgbaOverlayCC", kRgbaCc, 1},
};
const VELK_FX_PASS kRgb[] = {Pass("P0", RgbShader<kLinear, false, false>)};
const VELK_FX_PASS kRgbCc[] = {Pass("P0", RgbShader<kLinear, false, true>)};
const VELK_FX_PASS kKeyPoint[] = {Pass("P0", RgbShader<kPoint, true, false>)};
const VELK_FX_PASS kKeyPointCc[] = {Pass("P0", RgbShader<kPoint, true, true>)};
const VELK_FX_PASS kKeyLinear[] = {Pass("P0", RgbShader<kLinear, true, false>)};
const VELK_FX_PASS kKeyLinearCc[] = {Pass("P0", RgbShader<kLinear, true, true>)};
const VELK_FX_TECHNIQUE kRgbTechniques[] = {
    {"fxRgbOverlay", kRgb, 1},
    {"fxRgbOverlayCC", kRgbCc, 1},
    {"fxRgbOverlayRbkPoint", kKeyPoint, 1},
    {"fxRgbOverlayRbkPointCC", kKeyPointCc, 1},
    {"fxRgbOverlayRbkLinear", kKeyLinear, 1},
    {"fxRgbOverlayRbkLinearCC", kKeyLinearCc, 1},
};

constexpr VELK_FX_EFFECT Video(const VELK_FX_TECHNIQUE* t, UINT n) {
  return {VELK_FX_MAGIC, VELK_FX_VERSION, kGlobalsSize, kVideoVariables, kVideoVariableCount, kVideoSamplers, 2,
          kVideoBlends, 2, t, n};
}
// The order is what VideoEffect's index means: 0 packed YUV, 1 RGBA, 2 RGB. The counts are written
// by hand and must match the technique tables.
const VELK_FX_EFFECT kVideoEffects[3] = {Video(kYuvTechniques, 8), Video(kRgbaTechniques, 2), Video(kRgbTechniques, 6)};

// The present effect: the canvas as it is, through one of three samplers.
template <uint32_t kSampler>
void PresentPs(const VelkFxPixelContext& c, const float* v, float out[4]) {
  c.Sample(0, kSampler, v[0], v[1], out);
}
const VELK_FX_VARIABLE kPresentVariables[] = {{"tex2D", VELK_FX_TEXTURE, 0, {0}}};
// The order must match PresentPs's template argument, so passes P0, P1 and P2 are point, linear
// and anisotropic.
const VELK_FX_SAMPLER kPresentSamplers[] = {
    {"pointSampler", VELK_FX_POINT, VELK_FX_WRAP, 1},
    {"linearSampler", VELK_FX_LINEAR, VELK_FX_WRAP, 1},
    {"anisotropicSampler", VELK_FX_ANISOTROPIC, VELK_FX_WRAP, 8},
};
constexpr VELK_FX_PASS PresentPass(const char* name, VELK_FX_PIXEL_SHADER ps) {
  // This effect has no blend states, hence -1 where the video passes give 0.
  return {name, PresentVs, ps, -1, {0, 0, 0, 0}, 0xFFFFFFFF, kSignature, 2, 2};
}
const VELK_FX_PASS kRender[] = {PresentPass("P0", PresentPs<0>), PresentPass("P1", PresentPs<1>),
                                PresentPass("P2", PresentPs<2>)};
const VELK_FX_TECHNIQUE kPresentTechniques[] = {{"render", kRender, 3}};
const VELK_FX_EFFECT kPresent = {VELK_FX_MAGIC, VELK_FX_VERSION, 16, kPresentVariables, 1, kPresentSamplers, 3,
                                 nullptr, 0, kPresentTechniques, 1};

}  // namespace

// An index outside 0 to 2 gives null, which callers must check. The effects are static tables, so
// the pointer stays valid and is not to be freed.
const VELK_FX_EFFECT* VideoEffect(int index) { return index >= 0 && index < 3 ? &kVideoEffects[index] : nullptr; }
const VELK_FX_EFFECT& PresentEffect() { return kPresent; }

}  // namespace vlqvmr
