// The AMF sample framework kit: runtime loader, parameter store,
// conversions, registrations, Direct3D 9Ex device and console log.
#include <cstdlib>
#include <cwctype>

#include "velk_amf_kit.h"
#include "windows.h"

namespace amf {

// Loads the AMF runtime by reference count, stores encoder parameters by name, converts their text
// to variants, and creates a Direct3D 9Ex device. A parameter must be described before it can be
// set: the Register functions enter names, groups and converters, SetParamAsString runs the
// converter, and PushParams hands one group to an AMF object. The store, the loader and the log
// each guard their state with a mutex of their own. Device setup reports its steps through the
// console log, which keeps them until they are taken.
AMFFactoryHelper g_AMFFactory;

// ---------------------------------------------------------------------------
// Console log

namespace {

// A function-local static is built on first use, so logging also works from the constructors of
// other files' globals. The same holds for LogLines, which must be touched only with this lock
// held.
std::mutex& LogLock() {
  static std::mutex m;
  return m;
}
std::vector<AMFLogLine>& LogLines() {
  static std::vector<AMFLogLine> lines;
  return lines;
}

}  // namespace

// The stored line has no prefix, since its severity is kept beside it; only the debugger output
// gets one. The inner block ends the lock before the call to the system.
void AMFConsoleLog(AMFLogSeverity severity, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(LogLock());
    LogLines().push_back({severity, line});
  }
  OutputDebugStringA((std::string(severity == AMF_LOG_ERROR ? "AMF error: " : "AMF: ") + line + "\n").c_str());
}

// The swap empties the shared list under the lock, so each line is handed out once. Until someone
// takes them, lines pile up.
std::vector<AMFLogLine> AMFConsoleLogTake() {
  std::lock_guard<std::mutex> lock(LogLock());
  std::vector<AMFLogLine> out;
  out.swap(LogLines());
  return out;
}

// ---------------------------------------------------------------------------
// Runtime loader

AMF_RESULT AMFFactoryHelper::Init() {
  // Held through the whole load, so that a second thread waits and then finds the count already
  // raised instead of loading again.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_refs > 0) {
    ++m_refs;
    return AMF_OK;
  }
  HMODULE module = LoadLibraryW(AMF_DLL_NAME);
  if (!module) return AMF_FAIL;
  auto init = reinterpret_cast<AMFInit_Fn>(GetProcAddress(module, AMF_INIT_FUNCTION_NAME));
  auto query = reinterpret_cast<AMFQueryVersion_Fn>(GetProcAddress(module, AMF_QUERY_VERSION_FUNCTION_NAME));
  // Both entry points are required; the module is released on each failure path, and as the count
  // stays 0 a later Init tries afresh.
  if (!init || !query) {
    FreeLibrary(module);
    return AMF_FAIL;
  }
  AMFFactory* factory = nullptr;
  AMF_RESULT res = init(AMF_FULL_VERSION, &factory);
  // Success without a factory counts as failure, so callers that get AMF_OK can rely on a non-null
  // factory.
  if (res == AMF_OK && !factory) res = AMF_FAIL;
  if (res == AMF_OK) res = query(&m_version);
  if (res != AMF_OK) {
    FreeLibrary(module);
    return res;
  }
  // The members are set only after every step has succeeded.
  m_module = module;
  m_factory = factory;
  ++m_refs;
  return AMF_OK;
}

// Pairs with one successful Init. Only the last call unloads: after two Inits the first Terminate
// merely takes the count from 2 to 1. Calls beyond that do nothing.
void AMFFactoryHelper::Terminate() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_refs <= 0) return;
  if (--m_refs > 0) return;
  // The factory came from the module, so its pointer must not outlive FreeLibrary. Pointers that
  // callers copied go stale here too.
  m_factory = nullptr;
  if (m_module) FreeLibrary(static_cast<HMODULE>(m_module));
  m_module = nullptr;
}

// ---------------------------------------------------------------------------
// Parameter store

std::wstring ParametersStorage::Upper(const std::wstring& s) {
  std::wstring u = s;
  for (wchar_t& c : u) c = wchar_t(std::towupper(wint_t(c)));
  return u;
}

AMF_RESULT ParametersStorage::SetParamDescription(const std::wstring& name, ParamGroup group, const std::wstring& text,
                                                  ParamConverter converter) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Describing a name again replaces its group and converter but leaves a value already stored as
  // it is. The original spelling is kept for PushParams.
  m_descriptions[Upper(name)] = {name, group, text, converter};
  return AMF_OK;
}

// A name without a description gives AMF_NOT_FOUND. If the conversion fails, the earlier value
// stays.
AMF_RESULT ParametersStorage::SetParamAsString(const std::wstring& name, const std::wstring& value) {
  std::lock_guard<std::mutex> lock(m_lock);
  const std::wstring key = Upper(name);
  auto d = m_descriptions.find(key);
  if (d == m_descriptions.end()) return AMF_NOT_FOUND;
  AMFVariant v;
  // A description without a converter is read as a whole number. The converter runs with m_lock
  // held, so it must not call back into this store: the mutex is not recursive.
  const AMF_RESULT res = d->second.converter ? d->second.converter(value, &v) : ParamConverterInt64(value, &v);
  if (res != AMF_OK) return res;
  m_values[key] = v;
  return AMF_OK;
}

// The value's type is not compared with what the description's converter would produce; only
// interface values are refused.
AMF_RESULT ParametersStorage::SetParam(const std::wstring& name, const AMFVariant& value) {
  std::lock_guard<std::mutex> lock(m_lock);
  const std::wstring key = Upper(name);
  if (!m_descriptions.count(key)) return AMF_NOT_FOUND;
  if (value.type == AMF_VARIANT_INTERFACE) return AMF_INVALID_DATA_TYPE;
  m_values[key] = value;
  return AMF_OK;
}

// Finds only values that were set: a name that is merely described gives AMF_NOT_FOUND, and *value
// is untouched then.
AMF_RESULT ParametersStorage::GetParam(const std::wstring& name, AMFVariant* value) const {
  if (!value) return AMF_INVALID_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_values.find(Upper(name));
  if (it == m_values.end()) return AMF_NOT_FOUND;
  *value = it->second;
  return AMF_OK;
}

// Takes no lock itself, because GetParam does and the mutex can't be locked twice. A bool reads as
// 0 or 1; other types, such as a rate or a size, are refused.
AMF_RESULT ParametersStorage::GetParamInt64(const std::wstring& name, int64_t* value) const {
  AMFVariant v;
  const AMF_RESULT res = GetParam(name, &v);
  if (res != AMF_OK) return res;
  if (v.type == AMF_VARIANT_INT64) {
    *value = v.int64Value;
  } else if (v.type == AMF_VARIANT_BOOL) {
    *value = v.boolValue ? 1 : 0;
  } else {
    return AMF_INVALID_DATA_TYPE;
  }
  return AMF_OK;
}

// Goes through the integer form, so a stored number works as well: 0 is false, anything else true.
// *value is left alone on failure.
AMF_RESULT ParametersStorage::GetParamBool(const std::wstring& name, bool* value) const {
  int64_t i = 0;
  const AMF_RESULT res = GetParamInt64(name, &i);
  if (res == AMF_OK) *value = i != 0;
  return res;
}

bool ParametersStorage::IsDescribed(const std::wstring& name) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_descriptions.count(Upper(name)) != 0;
}

// A copy taken under the lock, so the caller may walk it while others set values. The names in it
// are the upper-case keys, not the registered spellings.
std::vector<std::pair<std::wstring, AMFVariant>> ParametersStorage::Entries() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return {m_values.begin(), m_values.end()};
}

AMF_RESULT ParametersStorage::PushParams(AMFPropertyStorage* dest, ParamGroup group) const {
  if (!dest) return AMF_INVALID_POINTER;
  // Collected under the lock and sent after it is released, so that dest's code never runs while
  // the store is locked.
  std::vector<std::pair<std::wstring, AMFVariant>> push;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [key, value] : m_values) {
      auto d = m_descriptions.find(key);
      // The property gets the registered spelling: a value set as "TARGETBITRATE" is pushed as
      // "TargetBitrate".
      if (d != m_descriptions.end() && d->second.group == group) push.emplace_back(d->second.name, value);
    }
  }
  for (const auto& [name, value] : push) dest->SetProperty(name.c_str(), value);
  return AMF_OK;
}

// Drops the descriptions too, so names must be registered again before a value can be set.
void ParametersStorage::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_descriptions.clear();
  m_values.clear();
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

std::wstring Trimmed(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::iswspace(wint_t(s[b]))) ++b;
  while (e > b && std::iswspace(wint_t(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The whole trimmed text must be a decimal number that fits: " 42 " gives 42, while "42k" and an
// overflowing number fail. *out is written only on success.
bool ToInt(const std::wstring& text, int64_t* out) {
  const std::wstring t = Trimmed(text);
  // Needed because wcstoll would read nothing, stop at the terminator and so look like a valid 0.
  if (t.empty()) return false;
  wchar_t* end = nullptr;
  // wcstoll reports overflow through errno but doesn't clear it on success, so an old error would
  // be taken for a new one.
  errno = 0;
  const long long v = std::wcstoll(t.c_str(), &end, 10);
  if (errno != 0 || !end || *end != 0) return false;
  *out = v;
  return true;
}

bool SameWord(const std::wstring& a, const wchar_t* b) {
  const std::wstring t = Trimmed(a);
  size_t i = 0;
  for (; i < t.size() && b[i]; ++i)
    if (std::towupper(wint_t(t[i])) != std::towupper(wint_t(b[i]))) return false;
  // Both must end together; otherwise "MAIN" would match "MAIN10" as a prefix.
  return i == t.size() && b[i] == 0;
}

struct Word {
  const wchar_t* text;
  int64_t value;
};

// A word of the table in any letter case, or its number.
template <size_t N>
AMF_RESULT Enumeration(const std::wstring& text, const Word (&words)[N], AMFVariant* value) {
  // Words go first, then numbers, and a number passes only if it is one of the table's values.
  // With the HEVC quality table "speed" and "10" both give 10, but "7" is refused.
  for (const Word& w : words)
    if (SameWord(text, w.text)) return *value = AMFVariant::Int(w.value), AMF_OK;
  int64_t n = 0;
  if (!ToInt(text, &n)) return AMF_INVALID_ARG;
  for (const Word& w : words)
    if (w.value == n) return *value = AMFVariant::Int(n), AMF_OK;
  return AMF_INVALID_ARG;
}

// "x.y" as x * 10 + y; a whole number as it stands.
bool DottedLevel(const std::wstring& text, int64_t* tenths, bool* dotted) {
  const std::wstring t = Trimmed(text);
  const size_t dot = t.find(L'.');
  *dotted = dot != std::wstring::npos;
  if (!*dotted) return ToInt(t, tenths);
  int64_t major = 0, minor = 0;
  // The minor part is one digit's worth: "4.1" gives 41, but "4.10" is refused, as it would
  // otherwise come out as 50. An empty half, as in "4.", fails in ToInt.
  if (!ToInt(t.substr(0, dot), &major) || !ToInt(t.substr(dot + 1), &minor) || minor < 0 || minor > 9) return false;
  *tenths = major * 10 + minor;
  return true;
}

}  // namespace

AMF_RESULT ParamConverterInt64(const std::wstring& text, AMFVariant* value) {
  int64_t v = 0;
  if (!ToInt(text, &v)) return AMF_INVALID_ARG;
  *value = AMFVariant::Int(v);
  return AMF_OK;
}

// Takes only these four spellings, in any letter case; numbers other than 0 and 1 are refused.
AMF_RESULT ParamConverterBoolean(const std::wstring& text, AMFVariant* value) {
  if (SameWord(text, L"TRUE") || SameWord(text, L"1")) return *value = AMFVariant::Bool(true), AMF_OK;
  if (SameWord(text, L"FALSE") || SameWord(text, L"0")) return *value = AMFVariant::Bool(false), AMF_OK;
  return AMF_INVALID_ARG;
}

// Text is "numerator,denominator": "30000,1001" gives the rate 30000/1001. A lone "30" is refused
// for want of a comma, and so is a denominator of 0. The upper limits keep the casts to 32 bits
// exact.
AMF_RESULT ParamConverterRate(const std::wstring& text, AMFVariant* value) {
  const size_t comma = text.find(L',');
  int64_t n = 0, d = 0;
  if (comma == std::wstring::npos || !ToInt(text.substr(0, comma), &n) || !ToInt(text.substr(comma + 1), &d) ||
      n < 0 || d <= 0 || n > 0xFFFFFFFFll || d > 0xFFFFFFFFll)
    return AMF_INVALID_ARG;
  *value = AMFVariant::Rate(uint32_t(n), uint32_t(d));
  return AMF_OK;
}

// Text is "width,height", as in "1920,1080". Zero is accepted; the upper limit is the largest
// int32_t.
AMF_RESULT ParamConverterSize(const std::wstring& text, AMFVariant* value) {
  const size_t comma = text.find(L',');
  int64_t w = 0, h = 0;
  if (comma == std::wstring::npos || !ToInt(text.substr(0, comma), &w) || !ToInt(text.substr(comma + 1), &h) ||
      w < 0 || h < 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
    return AMF_INVALID_ARG;
  *value = AMFVariant::Size(int32_t(w), int32_t(h));
  return AMF_OK;
}

AMF_RESULT ParamConverterFormat(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"NV12", AMF_SURFACE_NV12}, {L"ARGB", AMF_SURFACE_ARGB}, {L"P010", AMF_SURFACE_P010}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterProfileAVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"BASELINE", 66}, {L"MAIN", 77}, {L"HIGH", 100}};
  return Enumeration(text, kWords, value);
}

// Result is level x 10: "4.1" and "41" both give 41.
AMF_RESULT ParamConverterLevelAVC(const std::wstring& text, AMFVariant* value) {
  int64_t level = 0;
  bool dotted = false;
  if (!DottedLevel(text, &level, &dotted)) return AMF_INVALID_ARG;
  // Only for undotted text, so that "0.4", which also arrives as 4, is not turned into level 4.0
  // but fails the range test below.
  if (!dotted && level >= 1 && level <= 6) level *= 10;  // "4" is level 4.0
  if (level < 10 || level > 62) return AMF_INVALID_ARG;
  *value = AMFVariant::Int(level);
  return AMF_OK;
}

AMF_RESULT ParamConverterQualityAVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"BALANCED", 0}, {L"SPEED", 1}, {L"QUALITY", 2}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterRateControlAVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"CQP", 0}, {L"CBR", 1}, {L"VBR", 2}, {L"VBR_LAT", 3}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterScanType(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"PROGRESSIVE", 0}, {L"INTERLACED", 1}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterUsage(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"TRANSCODING", 0}, {L"ULTRALOWLATENCY", 1}, {L"LOWLATENCY", 2}, {L"WEBCAM", 3}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterPictureTypeAVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"NONE", 0}, {L"SKIP", 1}, {L"IDR", 2}, {L"I", 3}, {L"P", 4}, {L"B", 5}};
  return Enumeration(text, kWords, value);
}

// Two spellings share the value 2. The number forms are 1 and 2, so a plain "10" is refused.
AMF_RESULT ParamConverterProfileHEVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"MAIN", 1}, {L"MAIN_10", 2}, {L"MAIN10", 2}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterTierHEVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"MAIN", 0}, {L"HIGH", 1}};
  return Enumeration(text, kWords, value);
}

// "x.y", level x 10 or level x 30, into level x 30.
AMF_RESULT ParamConverterLevelHEVC(const std::wstring& text, AMFVariant* value) {
  int64_t level = 0;
  bool dotted = false;
  if (!DottedLevel(text, &level, &dotted)) return AMF_INVALID_ARG;
  // Levels accepted, times 10. Ascending order matters, because the first match below wins.
  static const int64_t kTenths[] = {10, 20, 21, 30, 31, 40, 41, 50, 51, 52, 60, 61, 62};
  for (int64_t t : kTenths) {
    // Undotted text is tried as level x 30 before level x 10, so "30" stays 30, which is level
    // 1.0, whereas "3.0" gives 90. "41" is no multiple from the table and is read as level 4.1,
    // giving 123.
    if (level == t * 3 && !dotted) return *value = AMFVariant::Int(level), AMF_OK;
    if (level == t) return *value = AMFVariant::Int(t * 3), AMF_OK;
  }
  // A single digit is a whole level: "5" matches 50 and gives 150.
  if (!dotted && level >= 1 && level <= 6)
    for (int64_t t : kTenths)
      if (t == level * 10) return *value = AMFVariant::Int(t * 3), AMF_OK;
  return AMF_INVALID_ARG;
}

AMF_RESULT ParamConverterQualityHEVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"QUALITY", 0}, {L"BALANCED", 5}, {L"SPEED", 10}};
  return Enumeration(text, kWords, value);
}

AMF_RESULT ParamConverterRateControlHEVC(const std::wstring& text, AMFVariant* value) {
  static const Word kWords[] = {{L"CQP", 0}, {L"VBR_LAT", 1}, {L"VBR", 2}, {L"CBR", 3}};
  return Enumeration(text, kWords, value);
}

// Has no failing case: the two 10-bit spellings give 10, other text gives 8.
AMF_RESULT ParamConverterColorBitDepthHEVC(const std::wstring& text, AMFVariant* value) {
  *value = AMFVariant::Int(SameWord(text, L"BIT_ENCODE_10BIT") || SameWord(text, L"10") ? 10 : 8);
  return AMF_OK;
}

// ---------------------------------------------------------------------------
// Registrations

namespace {

// One row of a registration table; the name also serves as the description text.
struct Reg {
  const wchar_t* name;
  ParamGroup group;
  ParamConverter converter;
};

// Shared by both encoder registrations. These rows carry the ParamCommon group, so a push of an
// encoder group leaves them out.
void RegisterCommon(ParametersStorage* p) {
  static const Reg kCommon[] = {
      {L"WIDTH", ParamCommon, ParamConverterInt64},
      {L"HEIGHT", ParamCommon, ParamConverterInt64},
      {L"FORMAT", ParamCommon, ParamConverterFormat},
      {L"ENGINE", ParamCommon, ParamConverterInt64},
      {L"ADAPTERID", ParamCommon, ParamConverterInt64},
      {L"SETFRAMEPARAMFREQ", ParamCommon, ParamConverterInt64},
      {L"SETDYNAMICPARAMFREQ", ParamCommon, ParamConverterInt64},
  };
  for (const Reg& r : kCommon) p->SetParamDescription(r.name, r.group, r.name, r.converter);
}

}  // namespace

// Only describes the parameters and sets no values, so what the caller doesn't set is never
// pushed. The group in each row decides which PushParams call carries it: usage, static, dynamic
// or frame.
AMF_RESULT RegisterEncoderParamsAVC(ParametersStorage* p) {
  if (!p) return AMF_INVALID_POINTER;
  RegisterCommon(p);
  static const Reg kAvc[] = {
      {L"Usage", ParamEncoderUsage, ParamConverterUsage},
      {L"Profile", ParamEncoderStatic, ParamConverterProfileAVC},
      {L"ProfileLevel", ParamEncoderStatic, ParamConverterLevelAVC},
      {L"QualityPreset", ParamEncoderStatic, ParamConverterQualityAVC},
      {L"ScanType", ParamEncoderStatic, ParamConverterScanType},
      {L"MaxOfLTRFrames", ParamEncoderStatic, ParamConverterInt64},
      {L"MaxNumRefFrames", ParamEncoderStatic, ParamConverterInt64},
      {L"EnableVBAQ", ParamEncoderStatic, ParamConverterBoolean},
      {L"HighMotionQualityBoostEnable", ParamEncoderStatic, ParamConverterBoolean},
      {L"RateControlPreanalysisEnable", ParamEncoderStatic, ParamConverterBoolean},
      {L"AspectRatio", ParamEncoderStatic, ParamConverterRate},
      {L"FullRangeColor", ParamEncoderStatic, ParamConverterBoolean},
      {L"BPicturesDeltaQP", ParamEncoderDynamic, ParamConverterInt64},
      {L"ReferenceBPicturesDeltaQP", ParamEncoderDynamic, ParamConverterInt64},
      {L"FrameRate", ParamEncoderDynamic, ParamConverterRate},
      {L"MaxAUSize", ParamEncoderDynamic, ParamConverterInt64},
      {L"TargetBitrate", ParamEncoderDynamic, ParamConverterInt64},
      {L"PeakBitrate", ParamEncoderDynamic, ParamConverterInt64},
      {L"BPicturesPattern", ParamEncoderDynamic, ParamConverterInt64},
      {L"IDRPeriod", ParamEncoderDynamic, ParamConverterInt64},
      {L"SlicesPerFrame", ParamEncoderDynamic, ParamConverterInt64},
      {L"IntraRefreshMBsNumberPerSlot", ParamEncoderDynamic, ParamConverterInt64},
      {L"InitialVBVBufferFullness", ParamEncoderDynamic, ParamConverterInt64},
      {L"VBVBufferSize", ParamEncoderDynamic, ParamConverterInt64},
      {L"MinQP", ParamEncoderDynamic, ParamConverterInt64},
      {L"MaxQP", ParamEncoderDynamic, ParamConverterInt64},
      {L"QPI", ParamEncoderDynamic, ParamConverterInt64},
      {L"QPP", ParamEncoderDynamic, ParamConverterInt64},
      {L"QPB", ParamEncoderDynamic, ParamConverterInt64},
      {L"HeaderInsertionSpacing", ParamEncoderDynamic, ParamConverterInt64},
      {L"EnforceHRD", ParamEncoderDynamic, ParamConverterBoolean},
      {L"FillerDataEnable", ParamEncoderDynamic, ParamConverterBoolean},
      {L"RateControlSkipFrameEnable", ParamEncoderDynamic, ParamConverterBoolean},
      {L"DeBlockingFilter", ParamEncoderDynamic, ParamConverterBoolean},
      {L"BReferenceEnable", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HalfPixel", ParamEncoderDynamic, ParamConverterBoolean},
      {L"QuarterPixel", ParamEncoderDynamic, ParamConverterBoolean},
      {L"NumOfTemporalEnhancmentLayers", ParamEncoderDynamic, ParamConverterInt64},
      {L"CABACEnable", ParamEncoderDynamic, ParamConverterBoolean},
      {L"RateControlMethod", ParamEncoderDynamic, ParamConverterRateControlAVC},
      {L"InsertSPS", ParamEncoderFrame, ParamConverterBoolean},
      {L"InsertPPS", ParamEncoderFrame, ParamConverterBoolean},
      {L"InsertAUD", ParamEncoderFrame, ParamConverterBoolean},
      {L"MarkCurrentWithLTRIndex", ParamEncoderFrame, ParamConverterInt64},
      {L"ForceLTRReferenceBitfield", ParamEncoderFrame, ParamConverterInt64},
      {L"ForcePictureType", ParamEncoderFrame, ParamConverterPictureTypeAVC},
  };
  for (const Reg& r : kAvc) p->SetParamDescription(r.name, r.group, r.name, r.converter);
  return AMF_OK;
}

// Apart from the common rows, the names start with "Hevc" and so don't collide with the AVC ones
// in a shared store. Value tables differ between the codecs: "CBR" is 3 here and 1 for AVC, so the
// matching converter must be used.
AMF_RESULT RegisterEncoderParamsHEVC(ParametersStorage* p) {
  if (!p) return AMF_INVALID_POINTER;
  RegisterCommon(p);
  static const Reg kHevc[] = {
      {L"HevcUsage", ParamEncoderUsage, ParamConverterUsage},
      {L"HevcProfile", ParamEncoderStatic, ParamConverterProfileHEVC},
      {L"HevcTier", ParamEncoderStatic, ParamConverterTierHEVC},
      {L"HevcProfileLevel", ParamEncoderStatic, ParamConverterLevelHEVC},
      {L"HevcQualityPreset", ParamEncoderStatic, ParamConverterQualityHEVC},
      {L"HevcColorBitDepth", ParamEncoderStatic, ParamConverterColorBitDepthHEVC},
      {L"HevcFrameSize", ParamEncoderStatic, ParamConverterSize},
      {L"HevcGOPSize", ParamEncoderStatic, ParamConverterInt64},
      {L"HevcGOPSPerIDR", ParamEncoderStatic, ParamConverterInt64},
      {L"HevcTargetBitrate", ParamEncoderDynamic, ParamConverterInt64},
      {L"HevcPeakBitrate", ParamEncoderDynamic, ParamConverterInt64},
      {L"HevcVBVBufferSize", ParamEncoderDynamic, ParamConverterInt64},
      {L"HevcInitialVBVBufferFullness", ParamEncoderDynamic, ParamConverterInt64},
      {L"HevcFrameRate", ParamEncoderDynamic, ParamConverterRate},
      {L"HevcRateControlMethod", ParamEncoderDynamic, ParamConverterRateControlHEVC},
      {L"HevcRateControlPreAnalysisEnable", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HevcEnableVBAQ", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HevcDeBlockingFilter", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HevcHalfPixel", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HevcQuarterPixel", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HevcFillerDataEnable", ParamEncoderDynamic, ParamConverterBoolean},
      {L"HevcRateControlSkipFrameEnable", ParamEncoderDynamic, ParamConverterBoolean},
  };
  for (const Reg& r : kHevc) p->SetParamDescription(r.name, r.group, r.name, r.converter);
  return AMF_OK;
}

// ---------------------------------------------------------------------------
// Direct3D 9Ex device

AMF_RESULT DeviceDX9::Init(bool dx9ex, uint32_t adapterID, bool fullscreen, int32_t width, int32_t height) {
  // Releases what an earlier Init created; otherwise its references would be overwritten and leak.
  Terminate();
  if (!dx9ex || FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &m_d3d)) || !m_d3d) {
    AMFConsoleLog(AMF_LOG_ERROR, "Direct3DCreate9Ex failed");
    return AMF_DIRECTX_FAILED;
  }
  AMFConsoleLog(AMF_LOG_INFO, "DX9: List of adapters:");
  // Maps adapterID to Direct3D's own index, because adapterID counts only adapters that pass the
  // vendor test. If Direct3D's adapters 0 and 2 pass, adapterID 1 means adapter 2.
  std::vector<UINT> amd;
  for (UINT i = 0; i < m_d3d->GetAdapterCount(); ++i) {
    D3DADAPTER_IDENTIFIER9 id{};
    if (FAILED(m_d3d->GetAdapterIdentifier(i, 0, &id)) || id.VendorId != 0x1002) continue;
    AMFConsoleLog(AMF_LOG_INFO, "          " + std::to_string(amd.size()) + ": " + id.Description);
    amd.push_back(i);
  }
  // Also catches an empty list, where even adapterID 0 is out of range.
  if (adapterID >= amd.size()) {
    Terminate();
    return AMF_INVALID_ARG;
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = UINT(width);
  pp.BackBufferHeight = UINT(height);
  pp.BackBufferCount = 1;
  pp.Windowed = fullscreen ? FALSE : TRUE;
  // The multithreaded flag makes Direct3D serialize calls on the device, so it can be used from
  // several threads.
  if (FAILED(m_d3d->CreateDeviceEx(amd[adapterID], D3DDEVTYPE_HAL, nullptr,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, nullptr,
                                   &m_device))) {
    AMFConsoleLog(AMF_LOG_ERROR, "CreateDeviceEx() failed");
    Terminate();
    return AMF_DIRECTX_FAILED;
  }
  AMFConsoleLog(AMF_LOG_INFO, "InitDX9() created HW DX9Ex device");
  return AMF_OK;
}

// The caller receives a reference of its own and must release it; the result is null before a
// successful Init or after Terminate.
IDirect3DDevice9Ex* DeviceDX9::GetDevice() const {
  if (m_device) m_device->AddRef();
  return m_device;
}

// Gives up only this object's references, so a device handed out by GetDevice lives on until its
// holder releases it. Clearing the pointers makes a repeated call harmless.
AMF_RESULT DeviceDX9::Terminate() {
  if (m_device) m_device->Release();
  if (m_d3d) m_d3d->Release();
  m_device = nullptr;
  m_d3d = nullptr;
  return AMF_OK;
}

}  // namespace amf
