/*
 * Keeps the decoder's settings as plain DWORDs in m_values and lets callers read and change them
 * as VARIANTs by GUID. Each parameter object points into that array, so a change through Set,
 * TakeDefault or Store shows at once in Get and Value. SetValue looks the id up, stores the
 * converted value, normalises it in place, marks the settings dirty and then tells the owner.
 */
#include "decoder_config.h"

#include <oleauto.h>
#include <vfwmsgs.h>

namespace vlqvdec {

HRESULT CTarvexConfigTypedValue::Get(VARIANT* v) const {
  v->vt = VT_UI4;
  v->ulVal = *m_value;
  return S_OK;
}

HRESULT CTarvexConfigTypedValue::GetDefault(VARIANT* v) const {
  v->vt = VT_UI4;
  v->ulVal = m_default;
  return S_OK;
}

// A VT_UI4 is taken as it is. Other types are converted into a temporary first, so a failed
// conversion leaves the old value standing.
HRESULT CTarvexConfigTypedValue::Set(const VARIANT* v) {
  if (v->vt == VT_UI4) {
    *m_value = v->ulVal;
    return S_OK;
  }
  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr = VariantChangeType(&converted, v, 0, VT_UI4);
  if (FAILED(hr)) return hr;
  *m_value = converted.ulVal;
  VariantClear(&converted);
  return S_FALSE;
}

namespace {

struct ParamInfo {
  const GUID* id;
  const char16_t* name;
  DWORD declared_default;
};

const ParamInfo kParams[kParamCount] = {
    {&CLSID_MPEG2Param_Quality, u"Quality", 0},
    {&CLSID_MPEG2Param_Resolution, u"Resolution", 0},
    {&CLSID_MPEG2Param_SoftwareDeinterlace, u"SoftwareDeinterlace", 1},
    {&CLSID_MPEG2Param_DoublePrecisionIDCT, u"DoublePrecisionIDCT", 0},
    {&CLSID_MPEG2Param_DoPostprocess, u"DoPostprocess", 0},
    {&CLSID_MPEG2Param_EnableVideoInfo, u"EnableVideoInfo", 1},
    {&CLSID_MPEG2Param_Brightness, u"Brightness", 128},
    {&CLSID_MPEG2Param_Contrast, u"Contrast", 128},
    {&CLSID_MPEG2Param_CCubeCCDecodeOrder, u"CCubeCCDecodeOrder", 0},
    {&CLSID_MPEG2Param_DoubleRate, u"DoubleRate", 0},
};

// Compares as signed, so a negative number held in a DWORD clamps correctly: with the limits -128
// and 128, 0xFFFFFF00 (-256) comes back as 0xFFFFFF80 (-128).
DWORD ClampSigned(DWORD v, int32_t lo, int32_t hi) {
  const int32_t s = int32_t(v);
  return DWORD(s < lo ? lo : s > hi ? hi : s);
}

}  // namespace

DWORD NormaliseSetting(ParamIndex which, DWORD v) {
  switch (which) {
    case kQuality:
      // The result is 0, 1, 3 or 7: 2 rises to 3, and 4 or more becomes 7.
      return v <= 1 ? v : v <= 3 ? 3 : 7;
    case kResolution:
      return v > 3 ? 3 : v;
    case kSoftwareDeinterlace:
      return v > 8 ? 8 : v;
    case kDoublePrecisionIDCT:
    case kDoPostprocess:
      return v ? 1 : 0;
    case kBrightness:
    case kContrast:
      return ClampSigned(v, -128, 128);
    default:
      return v;
  }
}

#define VLQ_PARAM(i) CTarvexConfigTypedValue(kParams[i].id, kParams[i].name, &m_values[i], kParams[i].declared_default)

MMPEG2DecoderConfig::MMPEG2DecoderConfig(IDecoderConfigOwner* owner)
    : m_owner(owner),
      m_params{VLQ_PARAM(0), VLQ_PARAM(1), VLQ_PARAM(2), VLQ_PARAM(3), VLQ_PARAM(4),
               VLQ_PARAM(5), VLQ_PARAM(6), VLQ_PARAM(7), VLQ_PARAM(8), VLQ_PARAM(9)} {
  for (auto& p : m_params) p.TakeDefault();
  // The filter's own starting values.
  m_values[kQuality] = 0;
  m_values[kResolution] = 0;
  m_values[kSoftwareDeinterlace] = NormaliseSetting(kSoftwareDeinterlace, 8);
  m_values[kDoublePrecisionIDCT] = 0;
  m_values[kDoPostprocess] = 0;
  m_values[kEnableVideoInfo] = 1;
  // The starting values can differ from the declared defaults: Brightness and Contrast start at 0
  // but declare 128, which is what GetDefaultValue reports and SetDefaults writes.
  m_values[kBrightness] = 0;
  m_values[kContrast] = 0;
  m_values[kCCubeCCDecodeOrder] = 0;
  m_values[kDoubleRate] = m_values[kSoftwareDeinterlace] == 3 ? 1 : 0;
}

#undef VLQ_PARAM

int MMPEG2DecoderConfig::Find(const GUID* id) const {
  for (int i = 0; i < kParamCount; ++i) {
    if (m_params[i].Id() == *id) return i;
  }
  return -1;
}

HRESULT MMPEG2DecoderConfig::GetDefaultValue(const GUID* id, VARIANT* v) {
  if (!id || !v) return E_POINTER;
  // Clearing comes before the lookup, so an unknown id leaves v empty. The caller must pass an
  // initialised VARIANT.
  VariantClear(v);
  const int i = Find(id);
  return i < 0 ? E_INVALIDARG : m_params[i].GetDefault(v);
}

HRESULT MMPEG2DecoderConfig::GetValue(const GUID* id, VARIANT* v) {
  if (!id || !v) return E_POINTER;
  VariantClear(v);
  if (*id == CLSID_MPEG2Param_Version) {
    v->vt = VT_UI4;
    v->ulVal = 4101;
    return S_OK;
  }
  // These two leave the VARIANT's type as cleared.
  if (*id == CLSID_MPEG2Param_IsMpeg1) {
    v->ulVal = m_owner ? m_owner->Mpeg1Flag() : 0;
    return S_OK;
  }
  if (*id == CLSID_MPEG2Param_ControlFlags) {
    v->ulVal = m_owner ? m_owner->ControlFlags() : 0;
    return S_OK;
  }
  const int i = Find(id);
  return i < 0 ? E_INVALIDARG : m_params[i].Get(v);
}

// The result tells whether the setting can be written: S_OK if so, S_FALSE if not. Writable() is
// true for all ten, so a known id gives S_OK.
HRESULT MMPEG2DecoderConfig::IsReadOnly(const GUID* id) {
  if (!id) return E_POINTER;
  const int i = Find(id);
  if (i < 0) return E_INVALIDARG;
  return m_params[i].Writable() ? S_OK : S_FALSE;
}

HRESULT MMPEG2DecoderConfig::IsSupported(const GUID* id) {
  if (!id) return E_POINTER;
  if (*id == CLSID_MPEG2Param_Version) return S_OK;
  return Find(id) >= 0 ? S_OK : S_FALSE;
}

// Writes the declared values straight into m_values, without normalising them or calling the
// owner.
HRESULT MMPEG2DecoderConfig::SetDefaults() {
  for (auto& p : m_params) {
    if (p.Writable()) p.TakeDefault();
  }
  m_dirty = true;
  return S_OK;
}

HRESULT MMPEG2DecoderConfig::SetValue(const GUID* id, const VARIANT* v) {
  if (!id || !v) return E_POINTER;
  // Owner callbacks run inside this call. An exception from one becomes an HRESULT, but a value
  // already stored stays.
  try {
    return SetValueInner(id, v);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT MMPEG2DecoderConfig::SetValueInner(const GUID* id, const VARIANT* v) {
  if (*id == CLSID_MPEG2Param_Version) return S_OK;
  const int i = Find(id);
  if (i < 0) return E_INVALIDARG;
  if (!m_params[i].Writable()) return S_FALSE;
  const ParamIndex which = ParamIndex(i);
  if (which == kResolution) {
    // Tested before Set, so a refused change leaves the old resolution in place.
    if (m_owner && !m_owner->IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = m_params[i].Set(v);
    if (FAILED(hr)) return hr;
    m_values[i] = NormaliseSetting(which, m_values[i]);
    m_dirty = true;
    if (m_owner) m_owner->ReconnectForResolution();
    // S_OK even when Set had to convert; the other settings pass its S_FALSE on to the caller.
    return S_OK;
  }
  HRESULT hr = m_params[i].Set(v);
  if (FAILED(hr)) return hr;
  m_dirty = true;
  m_values[i] = NormaliseSetting(which, m_values[i]);
  // DoubleRate follows the value 3 and is updated before ApplySetting, so an owner that reads both
  // finds them in step.
  if (which == kSoftwareDeinterlace) m_values[kDoubleRate] = m_values[i] == 3 ? 1 : 0;
  if (m_owner) m_owner->ApplySetting(which, m_values[i]);
  return hr;
}

}  // namespace vlqvdec
