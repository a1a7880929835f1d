// The filter's settings: the set of 32 integers (pending and applied copies
// of it), the key rules of SetValue and GetValue for the plain keys, and the
// frame-rate and sample-aspect tables the encoder set-up uses.
#pragma once

#include <cstdint>

#include "velk_encoder_config.h"
#include "yuv_convert.h"

namespace enclib23 {

struct EncoderSettings {
  int32_t profile = 89;
  int32_t level = 52;
  int32_t entropy = 0;
  int32_t rcMode = 1;
  int32_t avgBitrateKbps = 3000;
  int32_t gopLength = 30;
  int32_t spare = 0;
  int32_t fpsNum = 30;
  int32_t fpsDen = 1;
  int32_t fastEncode = 1;
  int32_t bFrames = 2;
  int32_t preset = 0;
  int32_t quality = 80;
  int32_t visualOptimization = 0;
  int32_t progressive = 1;
  int32_t minQP = 0;
  int32_t maxQP = 40;
  int32_t aspectMode = 0;
  int32_t fixedGop = 1;
  int32_t slices = 2;
  int32_t nalHrd = 0;
  int32_t cropWidth = -1;
  int32_t cropHeight = -1;
  int32_t aspectX = 1;
  int32_t aspectY = 1;
  int32_t encodeMode = 1;
  int32_t refFrames = 2;
  int32_t searchMode = 0;
  int32_t bitDepth = 8;
  int32_t chromaFormat = 1;
  int32_t hwParam = 2;
  int32_t ioPattern = 1;
};

// The connected input picture.
struct InputFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t imageSize = 0;
  int64_t avgTimePerFrame = 0;
  InputKind kind = kInputYUY2;
};

// SetValue of a plain key into `pending`: S_OK, E_INVALIDARG for a value
// out of range or a VARIANT that is not VT_INT, S_FALSE when `key` is not
// a plain key (the filter handles it or refuses it).
HRESULT StorePlainSetting(EncoderSettings* pending, const GUID& key, const VARIANT& value);
// GetValue of a plain key from `applied`: S_OK with *out set, S_FALSE when
// `key` is not a plain readable key.
HRESULT ReadPlainSetting(const EncoderSettings& applied, const GUID& key, INT* out);
// The level_idc values the filter takes (52: the encoder chooses).
bool IsKnownLevel(int32_t level);
// Keys SetValue accepts and ignores.
bool IsIgnoredKey(const GUID& key);

// TargetFrameRate in hundredths to a fraction; false for a rate of 0 or
// below.
bool FrameRateFromHundredths(int32_t hundredths, int32_t* num, int32_t* den);
// The rate of a frame duration (100-ns units); false for a duration of 0 or
// below.
bool FrameRateFromDuration(int64_t duration, int32_t* num, int32_t* den);
// numerator x 100 / denominator.
int32_t FrameRateHundredths(int32_t num, int32_t den);

// The VUI sample aspect ratio of a w x h picture for aspect-ratio mode
// `mode` (X and Y are the mode-3 terms).
void SampleAspectRatio(int32_t mode, int32_t w, int32_t h, int32_t x, int32_t y, int* sar_w, int* sar_h);

}  // namespace enclib23
