/*
 * Checks and stores the encoder's integer settings, and works out the fractions for frame rate and
 * sample aspect ratio. One table ties a plain key to its field, the rule a new value must pass and
 * the way it reads back; storing and reading both look the key up there and follow its row. A key
 * without a row gives S_FALSE, which leaves the decision to the caller. The rate and aspect
 * functions do not use that table: they try well-known values first and compute a fraction when
 * none fits. Nothing here takes a lock, so the caller guards the settings it passes in.
 */
#include "encoder_settings.h"

#include <cmath>
#include <numeric>

namespace enclib23 {

namespace {

enum class Rule {
  Any,           // every value
  Range,         // lo..hi
  Profile,       // 66, 77, 88, 89
  Level,         // 10-13, 20-22, 30-32, 40-42, 50-52
  NonZeroIsOne,  // stores 1 for any nonzero value
  OneIsOne,      // stores 1 for 1, else 0
  OnlyOne,       // accepts 1 only and stores 0 (the field is the opposite flag)
  Kilo,          // stores value / 1000
  Untyped,       // every value, the VARIANT type is not looked at
};

// How a stored field reads back: No makes the key write-only, and OneIsOne reports 1 for a stored
// 1 and 0 for anything else.
enum class Read { No, Value, OneIsOne };

// One row of the key table. The bounds lo and hi are inclusive and count for Rule::Range alone;
// rows with another rule leave them 0.
struct KeyRule {
  const GUID* key;
  int32_t EncoderSettings::*field;
  Rule rule;
  int32_t lo, hi;
  Read read;
};

const KeyRule kRules[] = {
    {&CLSID_H264_Profile, &EncoderSettings::profile, Rule::Profile, 0, 0, Read::Value},
    {&CLSID_H264_Level, &EncoderSettings::level, Rule::Level, 0, 0, Read::Value},
    {&CLSID_H264_Entropy, &EncoderSettings::entropy, Rule::Range, 0, 1, Read::Value},
    {&CLSID_H264_RCMode, &EncoderSettings::rcMode, Rule::Range, 1, 3, Read::Value},
    {&CLSID_H264_RCAvrBR, &EncoderSettings::avgBitrateKbps, Rule::Kilo, 0, 0, Read::Value},
    {&CLSID_H264_GOPLength, &EncoderSettings::gopLength, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_Spare, &EncoderSettings::spare, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_FastEncode, &EncoderSettings::fastEncode, Rule::NonZeroIsOne, 0, 0, Read::OneIsOne},
    {&CLSID_H264_GOPBCount, &EncoderSettings::bFrames, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_Preset, &EncoderSettings::preset, Rule::Range, 0, 9, Read::Value},
    {&CLSID_H264_Quality, &EncoderSettings::quality, Rule::Range, 0, 100, Read::No},
    {&CLSID_H264_VisualOptimization, &EncoderSettings::visualOptimization, Rule::Range, 0, 2, Read::Value},
    {&CLSID_H264_Interlaced, &EncoderSettings::progressive, Rule::OnlyOne, 0, 0, Read::No},
    {&CLSID_H264_MinQP, &EncoderSettings::minQP, Rule::Range, 0, 51, Read::Value},
    {&CLSID_H264_MaxQP, &EncoderSettings::maxQP, Rule::Range, 0, 51, Read::Value},
    {&CLSID_H264_AspectRatioMode, &EncoderSettings::aspectMode, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_FixedGOP, &EncoderSettings::fixedGop, Rule::OneIsOne, 0, 0, Read::OneIsOne},
    {&CLSID_H264_SliceNumber, &EncoderSettings::slices, Rule::Range, 1, 4, Read::Value},
    {&CLSID_H264_NalHrd, &EncoderSettings::nalHrd, Rule::OneIsOne, 0, 0, Read::OneIsOne},
    {&CLSID_H264_CropWidth, &EncoderSettings::cropWidth, Rule::Any, 0, 0, Read::No},
    {&CLSID_H264_CropHeight, &EncoderSettings::cropHeight, Rule::Any, 0, 0, Read::No},
    {&CLSID_H264_AspectRatioX, &EncoderSettings::aspectX, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_AspectRatioY, &EncoderSettings::aspectY, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_RefFrames, &EncoderSettings::refFrames, Rule::Range, 1, 15, Read::Value},
    {&CLSID_H264_SearchMode, &EncoderSettings::searchMode, Rule::Untyped, 0, 0, Read::Value},
    {&CLSID_H264_ExtraParam, &EncoderSettings::bitDepth, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_ChromaFormat, &EncoderSettings::chromaFormat, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_HwParam, &EncoderSettings::hwParam, Rule::Any, 0, 0, Read::Value},
    {&CLSID_H264_IOPattern, &EncoderSettings::ioPattern, Rule::Any, 0, 0, Read::Value},
};

// A linear search where the first match wins, so a second row for the same key would never be
// reached.
const KeyRule* FindRule(const GUID& key) {
  for (const KeyRule& r : kRules)
    if (*r.key == key) return &r;
  return nullptr;
}


// Sizes with a fixed sample aspect ratio for 4:3 and 16:9 display.
struct SizeRatio {
  int32_t w, h, sar_w, sar_h;
};
// The ratios fit the picture without 16 of its columns: for 720x576, (720 - 16) * 12 / 11 = 768,
// which is 4:3 at 576 lines.
const SizeRatio k4x3[] = {
    {640, 480, 1, 1},   {720, 576, 12, 11}, {352, 288, 12, 11}, {720, 480, 10, 11},
    {352, 240, 10, 11}, {540, 576, 16, 11}, {540, 480, 40, 33}, {352, 576, 24, 11},
    {352, 480, 20, 11}, {480, 576, 18, 11}, {480, 480, 15, 11},
};
const SizeRatio k16x9[] = {
    {1280, 720, 1, 1},  {1920, 1080, 1, 1}, {720, 576, 16, 11}, {720, 480, 40, 33}, {480, 576, 24, 11},
    {480, 480, 20, 11}, {352, 576, 32, 11}, {352, 480, 80, 33}, {540, 576, 64, 33}, {540, 480, 160, 99},
};

// Leaves the outputs untouched on a miss, so the caller can go on to the formula.
template <size_t N>
bool FromTable(const SizeRatio (&table)[N], int32_t w, int32_t h, int* sar_w, int* sar_h) {
  for (const SizeRatio& e : table) {
    if (e.w == w && e.h == h) {
      *sar_w = e.sar_w;
      *sar_h = e.sar_h;
      return true;
    }
  }
  return false;
}

// Other sizes: x = (display width for height h) / (w - 16), in tenths or
// hundredths. A picture 16 or fewer pixels wide has no such ratio: 1:1.
void FromFormula(double display_w, int32_t w, int* sar_w, int* sar_h) {
  if (w <= 16) {
    *sar_w = *sar_h = 1;
    return;
  }
  // The ratio is cut off, not rounded: 1280x720 shown as 4:3 has a display width of 960, 960 /
  // 1264 is about 0.759, and the result is 7:10. Small ratios use hundredths to keep a digit that
  // tenths would lose.
  double x = display_w / double(w - 16);
  if (x > 0.09999) {
    *sar_w = int(10 * x);
    *sar_h = 10;
  } else {
    *sar_w = int(100 * x);
    *sar_h = 100;
  }
  // A ratio cut down to 0, or a height of 0 or below, would leave a term that is no ratio, so it
  // falls back to 1:1.
  if (*sar_w <= 0) *sar_w = *sar_h = 1;
}

}  // namespace

// Each check returns before the field is written, so a refused value leaves the pending settings
// as they were.
HRESULT StorePlainSetting(EncoderSettings* pending, const GUID& key, const VARIANT& value) {
  const KeyRule* r = FindRule(key);
  if (!r) return S_FALSE;
  if (r->rule != Rule::Untyped && value.vt != VT_INT) return E_INVALIDARG;
  const int32_t v = value.intVal;
  int32_t& field = pending->*(r->field);
  switch (r->rule) {
    case Rule::Any:
    case Rule::Untyped:
      field = v;
      break;
    case Rule::Range:
      if (v < r->lo || v > r->hi) return E_INVALIDARG;
      field = v;
      break;
    case Rule::Profile:
      if (v != 66 && v != 77 && v != 88 && v != 89) return E_INVALIDARG;
      field = v;
      break;
    case Rule::Level:
      if (!IsKnownLevel(v)) return E_INVALIDARG;
      field = v;
      break;
    case Rule::NonZeroIsOne:
      field = v != 0 ? 1 : 0;
      break;
    case Rule::OneIsOne:
      field = v == 1 ? 1 : 0;
      break;
    case Rule::OnlyOne:
      if (v != 1) return E_INVALIDARG;
      field = 0;
      break;
    // Bits become kilobits with the rest cut off: 3000000 is stored as 3000 and 999 as 0. Reading
    // the key gives the stored number, not the one passed in.
    case Rule::Kilo:
      field = v / 1000;
      break;
  }
  return S_OK;
}

HRESULT ReadPlainSetting(const EncoderSettings& applied, const GUID& key, INT* out) {
  const KeyRule* r = FindRule(key);
  // A write-only key gets the same answer as an unknown one.
  if (!r || r->read == Read::No) return S_FALSE;
  const int32_t v = applied.*(r->field);
  *out = r->read == Read::OneIsOne ? (v == 1 ? 1 : 0) : v;
  return S_OK;
}

bool IsKnownLevel(int32_t v) {
  return (v >= 10 && v <= 13) || (v >= 20 && v <= 22) || (v >= 30 && v <= 32) || (v >= 40 && v <= 42) ||
         (v >= 50 && v <= 52);
}

bool IsIgnoredKey(const GUID& key) {
  if (key == CLSID_H264_RCMaxBR || key == CLSID_H264_RCExtra || key == CLSID_H264_ScanType) return true;
  for (const GUID& g : kVelkIgnoredEncoderKeys)
    if (g == key) return true;
  return false;
}

// 2397, 2997 and 5994 are the cut-off hundredths of the 1001-based rates and get the exact
// fraction. Other values stay unreduced: 2500 becomes 2500/100.
bool FrameRateFromHundredths(int32_t hundredths, int32_t* num, int32_t* den) {
  if (hundredths <= 0) return false;
  switch (hundredths) {
    case 2397:
      *num = 24000, *den = 1001;
      break;
    case 2997:
      *num = 30000, *den = 1001;
      break;
    case 5994:
      *num = 60000, *den = 1001;
      break;
    default:
      *num = hundredths, *den = 100;
      break;
  }
  return true;
}

// The outputs are not touched when the result is false; TakeInputType relies on that to keep the
// rate it has.
bool FrameRateFromDuration(int64_t t, int32_t* num, int32_t* den) {
  if (t <= 0) return false;
  struct Known {
    int64_t duration;
    int32_t num, den;
  };
  // Rates whose duration is not a whole number are listed with both roundings: 10000000 / 60 is
  // 166666.67, so 166666 and 166667 both mean 60/1.
  static const Known kKnown[] = {
      {166666, 60, 1},       {166667, 60, 1},       {166833, 60000, 1001}, {200000, 50, 1}, {333333, 30, 1},
      {333666, 30000, 1001}, {333667, 30000, 1001}, {400000, 25, 1},       {416666, 24, 1}, {416667, 24, 1},
      {417083, 24000, 1001}, {666666, 15, 1},       {666667, 15, 1},       {800000, 25, 2},
  };
  for (const Known& k : kKnown) {
    if (k.duration == t) {
      *num = k.num;
      *den = k.den;
      return true;
    }
  }
  // An unlisted duration gives a whole rate, cut off: 350000 is 28.57 frames per second and
  // becomes 28/1.
  if (t <= 10000000) {
    *num = int32_t(10000000 / t);
    *den = 1;
    return true;
  }
  // Below one frame per second the whole-number rate would be 0.
  int64_t g = std::gcd(int64_t(10000000), t);
  int64_t n = 10000000 / g, d = t / g;
  // Halves both terms until the denominator fits 32 bits. The numerator rounds up, so it cannot
  // drop to 0.
  while (d > INT32_MAX) {
    n = (n + 1) / 2;
    d /= 2;
  }
  *num = int32_t(n);
  *den = int32_t(d);
  return true;
}

int32_t FrameRateHundredths(int32_t num, int32_t den) {
  if (den <= 0) return 0;
  // Multiplies in 64 bits before dividing. 24000/1001 gives 2397, which FrameRateFromHundredths
  // turns back into the same fraction.
  return int32_t(int64_t(num) * 100 / den);
}

void SampleAspectRatio(int32_t mode, int32_t w, int32_t h, int32_t x, int32_t y, int* sar_w, int* sar_h) {
  *sar_w = *sar_h = 1;
  // Mode 0 picks by shape: 1.55 lies between 4:3 (1.33) and 16:9 (1.78), so 720x576 at 1.25 counts
  // as 4:3.
  if (mode == 0) mode = (h > 0 && double(w) / double(h) > 1.55) ? 2 : 1;
  switch (mode) {
    case 1:
      if (!FromTable(k4x3, w, h, sar_w, sar_h)) FromFormula(4.0 * h / 3.0, w, sar_w, sar_h);
      break;
    case 2:
      if (!FromTable(k16x9, w, h, sar_w, sar_h)) FromFormula(16.0 * h / 9.0, w, sar_w, sar_h);
      break;
    case 3: {
      if (x <= 0 || y <= 0 || w <= 0 || h <= 0) break;
      // Here x:y is the shape of the whole picture, and the pixel shape is x * h : y * w. For 16:9
      // at 1440x1080 that is 17280:12960, reduced by 4320 to 4:3.
      int64_t a = int64_t(x) * h, b = int64_t(y) * w;
      int64_t g = std::gcd(a, b);
      a /= g;
      b /= g;
      // The VUI fields are 16 bits wide.
      while (a > 65535 || b > 65535) {
        // Rounding up keeps a term of 1 at 1; plain halving would turn it into 0. The ratio
        // becomes approximate in exchange.
        a = (a + 1) / 2;
        b = (b + 1) / 2;
      }
      *sar_w = int(a);
      *sar_h = int(b);
      break;
    }
    default:
      break;
  }
}

}  // namespace enclib23
