/*
 * Loads default encoder parameters into a parameter store and copies the HEVC ones from the store
 * to the encoder component. LoadEncoderDefaults writes every value as text, and
 * PushHevcEncoderParams later reads them back typed, so values changed in the store between the
 * two calls are the ones the component receives. A few HEVC properties are constants that bypass
 * the store.
 */
#include "amd_params.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velkamdvce {

namespace {

using amf::AMFVariant;

// Numbers are kept as integers here and turned into decimal text only when stored.
struct IntDefault {
  const char* name;
  int64_t value;
};
struct TextDefault {
  const char* name;
  const char* value;
};

// The buffer of 20000000 is four times the target rate of 5000000, and an IDR period of 120 frames
// lasts four seconds at the default 30 frames per second.
const IntDefault kAvcInts[] = {
    {"width", 1920}, {"height", 1080}, {"setDynamicParamFreq", 0}, {"setFrameParamFreq", 1},
    {"MaxOfLTRFrames", 0}, {"TargetBitrate", 5000000}, {"PeakBitrate", 5000000}, {"MinQP", 18},
    {"MaxQP", 51}, {"QPI", 25}, {"QPP", 25}, {"QPB", 25}, {"VBVBufferSize", 20000000},
    {"InitialVBVBufferFullness", 64}, {"MaxAUSize", 0}, {"BPicturesDeltaQP", 4},
    {"ReferenceBPicturesDeltaQP", 2}, {"HeaderInsertionSpacing", 0}, {"IDRPeriod", 120},
    {"IntraRefreshMBsNumberPerSlot", 0}, {"SlicesPerFrame", 1}, {"BPicturesPattern", 0},
    {"NumOfTemporalEnhancmentLayers", 0}, {"MarkCurrentWithLTRIndex", -1}, {"ForceLTRReferenceBitfield", 0},
};
const TextDefault kAvcTexts[] = {
    {"Profile", "High"}, {"ProfileLevel", "4.2"}, {"ScanType", "PROGRESSIVE"}, {"QualityPreset", "BALANCED"},
    {"FrameRate", "30,1"}, {"RateControlMethod", "CBR"}, {"RateControlSkipFrameEnable", "FALSE"},
    {"EnforceHRD", "FALSE"}, {"FillerDataEnable", "TRUE"}, {"DeBlockingFilter", "TRUE"},
    {"BReferenceEnable", "TRUE"}, {"InsertSPS", "TRUE"}, {"InsertPPS", "TRUE"}, {"InsertAUD", "TRUE"},
    {"ForcePictureType", "NONE"},
};
// With a GOP of 20 frames and one GOP per IDR, an IDR picture comes every 20 frames.
const IntDefault kHevcInts[] = {
    {"width", 1920}, {"height", 1080}, {"HevcTargetBitrate", 5000000}, {"HevcPeakBitrate", 5000000},
    {"HevcVBVBufferSize", 20000000}, {"HevcGOPSize", 20}, {"HevcGOPSPerIDR", 1},
};
// Rates are written as numerator and denominator with a comma between them, so "30,1" is 30/1.
const TextDefault kHevcTexts[] = {
    {"HevcProfile", "Main"}, {"HevcTier", "Main"}, {"HevcProfileLevel", "6.2"}, {"HevcQualityPreset", "BALANCED"},
    {"HevcFrameRate", "30,1"}, {"HevcRateControlMethod", "CBR"}, {"HevcDeBlockingFilter", "TRUE"},
};

std::wstring Wide(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

// Returns pointers to the table's rows sorted by name, leaving the table untouched. They stay
// valid because the tables are static. The comparison goes by character code, so capitals come
// first and "height" and "width" end the list.
template <class T, size_t N>
std::vector<const T*> ByName(const T (&table)[N]) {
  std::vector<const T*> rows;
  for (const T& r : table) rows.push_back(&r);
  std::sort(rows.begin(), rows.end(), [](const T* a, const T* b) { return std::string(a->name) < b->name; });
  return rows;
}

}  // namespace

// Any codec other than 0 takes the HEVC tables. Integers go in first and texts second, each group
// in name order. The result is 1 even for a null store, and a refused parameter does not stop the
// ones after it.
int LoadEncoderDefaults(int codec, amf::ParametersStorage* params) {
  if (!params) return 1;
  const bool hevc = codec != 0;
  auto ints = hevc ? ByName(kHevcInts) : ByName(kAvcInts);
  auto texts = hevc ? ByName(kHevcTexts) : ByName(kAvcTexts);
  for (const IntDefault* d : ints) params->SetParamAsString(Wide(d->name), std::to_wstring(d->value));
  for (const TextDefault* d : texts) params->SetParamAsString(Wide(d->name), Wide(d->value));
  return 1;
}

// Does nothing when either pointer is null. Results of SetProperty are not checked, so one refused
// property does not hold back the rest.
int PushHevcEncoderParams(amf::ParametersStorage* params, amf::AMFPropertyStorage* component) {
  if (!params || !component) return 0;
  // A parameter that the store cannot deliver as an integer is skipped, and the component keeps
  // its own value for it.
  auto integer = [&](const wchar_t* name) {
    int64_t v = 0;
    if (params->GetParamInt64(name, &v) == amf::AMF_OK) component->SetProperty(name, AMFVariant::Int(v));
  };
  auto boolean = [&](const wchar_t* name) {
    bool v = false;
    if (params->GetParamBool(name, &v) == amf::AMF_OK) component->SetProperty(name, AMFVariant::Bool(v));
  };
  // Meant for sizes and rates only: any type other than SIZE is converted as a rate. A value
  // already of the right type passes unchanged, while a frame rate stored as the integer 30
  // becomes 30/1.
  auto typed = [&](const wchar_t* name, amf::AMF_VARIANT_TYPE type) {
    AMFVariant v;
    if (params->GetParam(name, &v) != amf::AMF_OK) return;
    if (v.type != type) {
      // A size or rate stored as one integer.
      const int64_t i = v.type == amf::AMF_VARIANT_INT64 ? v.int64Value : 0;
      v = type == amf::AMF_VARIANT_SIZE ? AMFVariant::Size(int32_t(i), int32_t(i)) : AMFVariant::Rate(uint32_t(i), 1);
    }
    component->SetProperty(name, v);
  };
  integer(L"HevcQualityPreset");
  integer(L"HevcTargetBitrate");
  integer(L"HevcPeakBitrate");
  typed(L"HevcFrameSize", amf::AMF_VARIANT_SIZE);
  typed(L"HevcFrameRate", amf::AMF_VARIANT_RATE);
  integer(L"HevcProfile");
  integer(L"HevcProfileLevel");
  integer(L"HevcTier");
  integer(L"HevcColorBitDepth");
  integer(L"HevcRateControlMethod");
  integer(L"HevcVBVBufferSize");
  // This and the other direct SetProperty calls use constants, so changing the same names in the
  // store has no effect here.
  component->SetProperty(L"HevcInitialVBVBufferFullness", AMFVariant::Int(64));
  component->SetProperty(L"HevcRateControlPreAnalysisEnable", AMFVariant::Bool(false));
  component->SetProperty(L"HevcEnableVBAQ", AMFVariant::Bool(false));
  integer(L"HevcGOPSize");
  integer(L"HevcGOPSPerIDR");
  boolean(L"HevcDeBlockingFilter");
  component->SetProperty(L"HevcHalfPixel", AMFVariant::Bool(true));
  component->SetProperty(L"HevcQuarterPixel", AMFVariant::Bool(true));
  component->SetProperty(L"HevcFillerDataEnable", AMFVariant::Bool(true));
  component->SetProperty(L"HevcRateControlSkipFrameEnable", AMFVariant::Bool(false));
  return 0;
}

}  // namespace velkamdvce
