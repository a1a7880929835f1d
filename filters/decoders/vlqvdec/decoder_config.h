// The decoder's ten settings: parameter objects named by GUID and text,
// each an unsigned 32-bit value, read and changed inside the filter.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <cstdint>

namespace vlqvdec {

// GUIDs {9CF1A330..339-E72B-4A6D-BBE8-199595944546}, in this order.
enum ParamIndex : int {
  kQuality,
  kResolution,
  kSoftwareDeinterlace,
  kDoublePrecisionIDCT,
  kDoPostprocess,
  kEnableVideoInfo,
  kBrightness,
  kContrast,
  kCCubeCCDecodeOrder,
  kDoubleRate,
  kParamCount,
};

DEFINE_GUID(CLSID_MPEG2Param_Quality, 0x9cf1a330, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_Resolution, 0x9cf1a331, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_SoftwareDeinterlace, 0x9cf1a332, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94,
            0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_DoublePrecisionIDCT, 0x9cf1a333, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94,
            0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_DoPostprocess, 0x9cf1a334, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45,
            0x46);
DEFINE_GUID(CLSID_MPEG2Param_EnableVideoInfo, 0x9cf1a335, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45,
            0x46);
DEFINE_GUID(CLSID_MPEG2Param_Brightness, 0x9cf1a336, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_Contrast, 0x9cf1a337, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_CCubeCCDecodeOrder, 0x9cf1a338, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94,
            0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_DoubleRate, 0x9cf1a339, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45, 0x46);
// Answered by the filter beside the ten.
DEFINE_GUID(CLSID_MPEG2Param_Version, 0x9cf1a430, 0xe72b, 0x4a6d, 0xbb, 0xe8, 0x19, 0x95, 0x95, 0x94, 0x45, 0x46);
DEFINE_GUID(CLSID_MPEG2Param_IsMpeg1, 0x70b8db4d, 0xfab5, 0x4819, 0xa0, 0xac, 0x53, 0x52, 0xf5, 0x95, 0xa2, 0xd8);
DEFINE_GUID(CLSID_MPEG2Param_ControlFlags, 0xebe24ecc, 0xf647, 0x46e7, 0xb0, 0x39, 0x86, 0x2d, 0x65, 0xc7, 0x73,
            0x34);

// One setting: a typed value behind a GUID and a name.
class CTarvexConfigTypedValue {
 public:
  CTarvexConfigTypedValue(const GUID* id, const char16_t* name, DWORD* value, DWORD declared_default)
      : m_id(id), m_name(name), m_value(value), m_default(declared_default) {}
  const GUID& Id() const { return *m_id; }
  const char16_t* Name() const { return m_name; }
  bool Writable() const { return true; }
  HRESULT Get(VARIANT* v) const;
  // S_FALSE when the VARIANT had to be converted.
  HRESULT Set(const VARIANT* v);
  HRESULT GetDefault(VARIANT* v) const;
  void TakeDefault() { *m_value = m_default; }
  static constexpr ULONG kSerialisedSize = 40;

 private:
  const GUID* m_id;
  const char16_t* m_name;
  DWORD* m_value;
  DWORD m_default;
};

// What the settings reach in the filter.
class IDecoderConfigOwner {
 public:
  virtual bool IsStopped() = 0;
  // After Resolution changed: the graph reconnects the output.
  virtual void ReconnectForResolution() = 0;
  // A normalised value to pass on (engine controls, masks).
  virtual void ApplySetting(ParamIndex which, DWORD value) = 0;
  virtual DWORD Mpeg1Flag() = 0;
  virtual DWORD ControlFlags() = 0;

 protected:
  ~IDecoderConfigOwner() = default;
};

class MMPEG2DecoderConfig {
 public:
  explicit MMPEG2DecoderConfig(IDecoderConfigOwner* owner);

  HRESULT GetDefaultValue(const GUID* id, VARIANT* v);
  HRESULT Reserved() { return E_NOTIMPL; }
  HRESULT GetValue(const GUID* id, VARIANT* v);
  HRESULT IsReadOnly(const GUID* id);
  HRESULT IsSupported(const GUID* id);
  HRESULT SetDefaults();
  HRESULT SetValue(const GUID* id, const VARIANT* v);

  DWORD Value(ParamIndex i) const { return m_values[i]; }
  // Sets a value without the normalisation (the filter's own changes).
  void Store(ParamIndex i, DWORD v) { m_values[i] = v; }
  static constexpr DWORD kVersion = 1;

 private:
  int Find(const GUID* id) const;
  HRESULT SetValueInner(const GUID* id, const VARIANT* v);

  IDecoderConfigOwner* m_owner;
  DWORD m_values[kParamCount] = {};
  CTarvexConfigTypedValue m_params[kParamCount];
  bool m_dirty = false;
};

// The normalisation of a stored value (Resolution included).
DWORD NormaliseSetting(ParamIndex which, DWORD value);

}  // namespace vlqvdec
