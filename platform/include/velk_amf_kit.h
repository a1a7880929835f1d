// The AMF sample framework as a platform kit: the runtime loader
// (AMFFactoryHelper, one process-wide g_AMFFactory), the parameter store
// with its descriptions, groups and text conversions, the Direct3D 9Ex
// device, and a console log kept for tests and sent to the debugger
// output.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "d3d9.h"
#include "velk_amf.h"

namespace amf {

// ---------------------------------------------------------------------------
// Console log

enum AMFLogSeverity { AMF_LOG_INFO = 0, AMF_LOG_ERROR = 1 };
// Keeps the line and writes it to the debugger output (never stdout).
void AMFConsoleLog(AMFLogSeverity severity, const std::string& line);
struct AMFLogLine {
  AMFLogSeverity severity;
  std::string text;
};
// The lines logged since the last take, oldest first.
std::vector<AMFLogLine> AMFConsoleLogTake();

// ---------------------------------------------------------------------------
// Runtime loader

class AMFFactoryHelper {
 public:
  // Loads the runtime on the first call and counts the callers; 1 when the
  // library or one of its entry points is missing, else AMFInit's result.
  AMF_RESULT Init();
  // Gives one reference back; the last unloads the library.
  void Terminate();
  AMFFactory* GetFactory() const { return m_factory; }
  uint64_t AMFQueryVersion() const { return m_version; }
  long RefCount() const { return m_refs.load(); }

 private:
  std::mutex m_lock;
  std::atomic<long> m_refs{0};
  void* m_module = nullptr;
  AMFFactory* m_factory = nullptr;
  uint64_t m_version = 0;
};

extern AMFFactoryHelper g_AMFFactory;

// ---------------------------------------------------------------------------
// Parameter store

enum ParamGroup { ParamCommon = 0, ParamEncoderUsage, ParamEncoderStatic, ParamEncoderDynamic, ParamEncoderFrame };

// Text to typed value; AMF_OK or the reason for refusal.
using ParamConverter = AMF_RESULT (*)(const std::wstring& text, AMFVariant* value);

class ParametersStorage {
 public:
  struct Description {
    std::wstring name;  // as registered: the AMF property name
    ParamGroup group;
    std::wstring text;
    ParamConverter converter;
  };

  AMF_RESULT SetParamDescription(const std::wstring& name, ParamGroup group, const std::wstring& text,
                                 ParamConverter converter);
  // AMF_NOT_FOUND for an undescribed name, else the conversion's result.
  AMF_RESULT SetParamAsString(const std::wstring& name, const std::wstring& value);
  AMF_RESULT SetParam(const std::wstring& name, const AMFVariant& value);
  // AMF_NOT_FOUND when nothing is stored under the name.
  AMF_RESULT GetParam(const std::wstring& name, AMFVariant* value) const;
  // Typed reads: integers and booleans convert into each other.
  AMF_RESULT GetParamInt64(const std::wstring& name, int64_t* value) const;
  AMF_RESULT GetParamBool(const std::wstring& name, bool* value) const;
  bool IsDescribed(const std::wstring& name) const;
  // Stored entries in the store's order: (capitalised name, value).
  std::vector<std::pair<std::wstring, AMFVariant>> Entries() const;
  // Sets every stored entry of the group, in the store's order, on dest
  // under its registered name.
  AMF_RESULT PushParams(AMFPropertyStorage* dest, ParamGroup group) const;
  void Clear();

 private:
  static std::wstring Upper(const std::wstring& s);
  mutable std::mutex m_lock;
  std::map<std::wstring, Description> m_descriptions;
  std::map<std::wstring, AMFVariant> m_values;
};

// Conversions of the encoder parameters.
AMF_RESULT ParamConverterInt64(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterBoolean(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterRate(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterSize(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterFormat(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterProfileAVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterLevelAVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterQualityAVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterRateControlAVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterScanType(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterUsage(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterPictureTypeAVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterProfileHEVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterTierHEVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterLevelHEVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterQualityHEVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterRateControlHEVC(const std::wstring& text, AMFVariant* value);
AMF_RESULT ParamConverterColorBitDepthHEVC(const std::wstring& text, AMFVariant* value);

// The descriptions of the H.264 and HEVC encoder parameters.
AMF_RESULT RegisterEncoderParamsAVC(ParametersStorage* params);
AMF_RESULT RegisterEncoderParamsHEVC(ParametersStorage* params);

// ---------------------------------------------------------------------------
// Direct3D 9Ex device

class DeviceDX9 {
 public:
  DeviceDX9() = default;
  DeviceDX9(const DeviceDX9&) = delete;
  DeviceDX9& operator=(const DeviceDX9&) = delete;
  virtual ~DeviceDX9() { Terminate(); }
  // A device on the AMD adapter of that index (listing order).
  AMF_RESULT Init(bool dx9ex, uint32_t adapterID, bool fullscreen, int32_t width, int32_t height);
  // The device with one reference added (null when none).
  IDirect3DDevice9Ex* GetDevice() const;
  AMF_RESULT Terminate();

 private:
  IDirect3D9Ex* m_d3d = nullptr;
  IDirect3DDevice9Ex* m_device = nullptr;
};

}  // namespace amf
