// The settings block, its parameter texts, the GPU probe and the check
// interfaces.
#include <string>

#include "amd_params.h"
#include "gpu_enc_filter.h"

namespace velkamdvce {

namespace {

// Discards its text; the calls mark the points where a probe fails.
void Trace(const char*) {}

std::wstring Dec(int64_t v) { return std::to_wstring(v); }

// H.264 level x 10 as "4.2", "4", "5.1"; empty outside the tables.
std::wstring AvcLevelText(int32_t level) {
  // The gaps between the ranges matter: 14 or 23 is no H.264 level and gives an empty text, which
  // SettingsToParams turns into result 4.
  const bool known = (level >= 10 && level <= 13) || (level >= 20 && level <= 22) || (level >= 30 && level <= 32) ||
                     (level >= 40 && level <= 42) || (level >= 50 && level <= 52);
  if (!known) return L"";
  return level % 10 ? Dec(level / 10) + L"." + Dec(level % 10) : Dec(level / 10);
}

// Starts at 153 because the caller raises lower levels to that value before asking. Values are
// thirty times the level, so 186 is 6.2.
std::wstring HevcLevelText(int32_t level) {
  switch (level) {
    case 153: return L"5.1";
    case 156: return L"5.2";
    case 180: return L"6";
    case 183: return L"6.1";
    case 186: return L"6.2";
    default: return L"";
  }
}

}  // namespace

// Writes to f only when the subtype is known; on false the structure is unchanged. The helper
// returns true so that each case can fill it and return in one statement.
bool FormatOf(const GUID& s, bool argbInput, InputFormat* f) {
  auto set = [&](const wchar_t* name, int32_t init, int32_t conv) {
    f->name = name;
    f->initFormat = init;
    f->conversion = conv;
    return true;
  };
  if (s == MEDIASUBTYPE_NV12) return set(L"nv12", 0, kConvNV12);
  if (s == MEDIASUBTYPE_YUY2) return set(L"nv12", 0, kConvYUY2);
  if (s == MEDIASUBTYPE_P010) return set(L"p010", 3, kConvP010);
  if (s == MEDIASUBTYPE_IYUV) return set(L"nv12", 0, kConvIYUVNV12);
  if (s == MEDIASUBTYPE_YV12) return set(L"nv12", 0, kConvYV12NV12);
  // RGB layouts go as ARGB when the encoder takes it, else as NV12.
  if (s == MEDIASUBTYPE_RGB24) return argbInput ? set(L"argb", 2, kConvRGB24Argb) : set(L"nv12", 0, kConvRGB24NV12);
  if (s == MEDIASUBTYPE_RGB32) return argbInput ? set(L"argb", 2, kConvRGB32Argb) : set(L"nv12", 0, kConvRGB32NV12);
  if (s == MEDIASUBTYPE_ARGB32)
    return argbInput ? set(L"argb", 2, kConvARGB32Argb) : set(L"nv12", 0, kConvARGB32NV12);
  return false;
}

// Translates the settings into the store's parameter texts. It returns 0 on success, 1 when the
// store refuses a tested parameter and 4 when a setting has no translation. Parameters written
// before a failure stay in the store. GOP, IDR and peak rate values are written without a test, so
// a refusal there does not end the call.
int SettingsToParams(const EncodeSetting& s, int32_t width, int32_t height, amf::ParametersStorage* p) {
  auto tested = [&](const wchar_t* name, const std::wstring& text) {
    return p->SetParamAsString(name, text) == amf::AMF_OK;
  };
  // Both sides must be larger: 2560x1440 counts, 3840x1080 does not.
  const bool above1080 = width > 1920 && height > 1080;
  // Null marks an unknown mode; it is checked only later, after profile and level have been
  // written.
  const wchar_t* rc = s.rcMode == 2 ? L"VBR" : s.rcMode == 3 ? L"CBR" : nullptr;
  const std::wstring rate = Dec(s.fpsNum) + L"," + Dec(s.fpsDen);
  if (s.codec == 0) {
    const wchar_t* profile = s.profile == 66 ? L"BASELINE" : s.profile == 77 ? L"MAIN" : s.profile == 88 ? L"HIGH" : nullptr;
    if (!profile) return 4;
    if (!tested(L"Profile", profile)) return 1;
    int32_t level = s.level;
    // 2560x1440 at level 42 is raised to 51, while 52 stays as it is.
    if (above1080 && level < 51) level = 51;
    const std::wstring levelText = AvcLevelText(level);
    if (levelText.empty()) return 4;
    if (!tested(L"ProfileLevel", levelText)) return 1;
    p->SetParamAsString(L"GOPSize", Dec(s.gop));
    // The same length as the GOP, so each GOP begins with an IDR picture.
    p->SetParamAsString(L"IDRPeriod", Dec(s.gop));
    if (!rc) return 4;
    if (!tested(L"RateControlMethod", rc)) return 1;
    if (!tested(L"TargetBitrate", Dec(s.bitrate))) return 1;
    p->SetParamAsString(L"PeakBitrate", Dec(s.maxBitrate));
    // A buffer as large as the target rate holds one second of video.
    if (!tested(L"VBVBufferSize", Dec(s.bitrate))) return 1;
    if (!tested(L"FrameRate", rate)) return 1;
    // The cast turns negative values into very large ones, so one comparison refuses both ends.
    if (uint32_t(s.scanType) > 1) return 4;
    if (!tested(L"ScanType", s.scanType ? L"INTERLACED" : L"PROGRESSIVE")) return 1;
    // Both accepted usages lead to the same TRANSCODING text.
    if (uint32_t(s.usage) > 1) return 4;
    if (!tested(L"Usage", L"TRANSCODING")) return 1;
    return 0;
  }
  // Main 10 at ten bits: the profile must match the samples.
  if (!tested(L"HevcProfile", s.bitDepth == 2 ? L"MAIN_10" : L"Main")) return 1;
  if (!tested(L"HevcColorBitDepth", s.bitDepth == 2 ? L"BIT_ENCODE_10BIT" : L"BIT_ENCODE_8BIT")) return 1;
  if (!tested(L"HevcTier", above1080 ? L"High" : L"Main")) return 1;
  // Level 120 is raised to 153 and 156 is kept; a number between the known levels, such as 160,
  // gives an empty text and result 4.
  const std::wstring levelText = HevcLevelText(s.level < 153 ? 153 : s.level);
  if (levelText.empty()) return 4;
  if (!tested(L"HevcProfileLevel", levelText)) return 1;
  p->SetParamAsString(L"HevcGOPSize", Dec(s.gop));
  // GOPs per IDR: one second of frames per GOP, at least one GOP.
  const int32_t fps = s.fps100 / 100;
  // A rate of 2997 gives 29 whole frames, so a GOP of 60 yields 60 / 29 = 2 and a GOP of 20 yields
  // 0, raised to 1 below. Rates under 100 give 0 whole frames, hence the divisor of 1 in that
  // case.
  int32_t perIdr = s.gop / (fps > 0 ? fps : 1);
  if (perIdr < 1) perIdr = 1;
  p->SetParamAsString(L"HevcGOPSPerIDR", Dec(perIdr));
  if (!rc) return 4;
  if (!tested(L"HevcRateControlMethod", rc)) return 1;
  if (!tested(L"HevcTargetBitrate", Dec(s.bitrate))) return 1;
  p->SetParamAsString(L"HevcPeakBitrate", Dec(s.maxBitrate));
  if (!tested(L"HevcVBVBufferSize", Dec(s.bitrate))) return 1;
  if (!tested(L"HevcFrameRate", rate)) return 1;
  if (uint32_t(s.usage) > 1) return 4;
  if (!tested(L"HevcUsage", L"TRANSCODING")) return 1;
  return 0;
}

// Stores one setting in m_setting, which SettingsToParams translates. Only VT_INT is taken; other
// integer variants are refused. Set the codec before profile and level, because their limits come
// from the codec held at that time. A later codec change does not check them again.
STDMETHODIMP CGpuEncFilter::SetValue(const GUID* key, VARIANT* value) {
  if (!key || !value) return E_POINTER;
  if (value->vt != VT_INT) return E_INVALIDARG;
  const INT v = value->intVal;
  EncodeSetting& s = m_setting;
  const GUID& k = *key;
  if (k == CLSID_CODEC_TYPE) {
    s.codec = v;
  } else if (k == CLSID_H264_Profile) {
    // The codec key is stored unchecked, so an unknown codec is caught here, where a limit has to
    // be chosen.
    if (s.codec != 0 && s.codec != 1) return E_INVALIDARG;
    if (uint32_t(v) > (s.codec == 0 ? m_caps.dwAvcMaxProfile : m_caps.dwHevcMaxProfile)) return E_INVALIDARG;
    s.profile = v;
  } else if (k == CLSID_H264_Level) {
    const uint32_t max = s.codec == 0 ? m_caps.dwAvcMaxLevel : m_caps.dwHevcMaxLevel;
    // 53 stands for the highest level the GPU reports for the codec: with a maximum of 52, the
    // stored level becomes 52.
    if (v == 53) {
      s.level = INT(max);
    } else {
      if (s.codec != 0 && s.codec != 1) return E_INVALIDARG;
      if (v > INT(max)) return E_INVALIDARG;
      s.level = v;
    }
  } else if (k == CLSID_H264_GOPLength) {
    s.gop = v;
  } else if (k == CLSID_H264_RCMode) {
    if (v != 2 && v != 3) return E_INVALIDARG;
    s.rcMode = v;
  } else if (k == CLSID_H264_RCAvrBR) {
    s.bitrate = v;
  } else if (k == CLSID_H264_RCMaxBR) {
    s.maxBitrate = v;
  } else if (k == CLSID_H264_TargetFrameRate) {
    // Below half a frame per second the rate would be 0/1.
    if (v < 50) return E_INVALIDARG;
    // The rate is in hundredths of a frame per second and is kept beside the fraction, because
    // GetValue returns it and the HEVC GOP calculation uses it.
    s.fps100 = v;
    // The three NTSC rates get their exact fractions, as 2397 / 100 is only an approximation of
    // 24000/1001.
    if (v == 2397) {
      s.fpsNum = 24000, s.fpsDen = 1001;
    } else if (v == 2997) {
      s.fpsNum = 30000, s.fpsDen = 1001;
    } else if (v == 5994) {
      s.fpsNum = 60000, s.fpsDen = 1001;
    } else {
      // Rounds to the nearest whole rate: 2500 gives 25/1 and 2398 gives 24/1. The smallest
      // accepted value, 50, gives 1/1.
      s.fpsNum = (v + 50) / 100, s.fpsDen = 1;
    }
  } else if (k == CLSID_H264_ScanType) {
    if (uint32_t(v) > 1) return E_INVALIDARG;
    s.scanType = v;
  } else if (k == CLSID_H264_Usage) {
    if (uint32_t(v) > 1) return E_INVALIDARG;
    s.usage = v;
  } else if (k == CLSID_ENCODE_BITDEPTH) {
    // Ten is stored as 2 and every other value as 1; GetValue returns this stored form.
    s.bitDepth = v == 10 ? 2 : 1;
  } else if (k == CLSID_ADAPTER_ID) {
    s.adapterId = v;
  } else if (k == CLSID_DROP_WHEN_FULL) {
    s.dropWhenFull = v ? 1 : 0;
  } else if (k == CLSID_INPUT_QUEUE_DEPTH) {
    s.queueDepth = v;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

// The caller must set the variant's type to VT_INT beforehand, as only its number is filled in.
// For an unknown key the variant is left untouched.
STDMETHODIMP CGpuEncFilter::GetValue(const GUID* key, VARIANT* value) {
  if (!key || !value) return E_POINTER;
  if (value->vt != VT_INT) return E_INVALIDARG;
  const EncodeSetting& s = m_setting;
  const GUID& k = *key;
  INT v = 0;
  if (k == CLSID_CODEC_TYPE) v = s.codec;
  else if (k == CLSID_H264_Profile) v = s.profile;
  else if (k == CLSID_H264_Level) v = s.level;
  else if (k == CLSID_H264_GOPLength) v = s.gop;
  else if (k == CLSID_H264_RCMode) v = s.rcMode;
  else if (k == CLSID_H264_RCAvrBR) v = s.bitrate;
  else if (k == CLSID_H264_RCMaxBR) v = s.maxBitrate;
  else if (k == CLSID_H264_TargetFrameRate) v = s.fps100;
  else if (k == CLSID_H264_ScanType) v = s.scanType;
  else if (k == CLSID_H264_Usage) v = s.usage;
  else if (k == CLSID_ENCODE_BITDEPTH) v = s.bitDepth;
  else if (k == CLSID_DROP_WHEN_FULL) v = s.dropWhenFull;
  else if (k == CLSID_INPUT_QUEUE_DEPTH) v = s.queueDepth;
  else if (k == CLSID_H264_RCExtra) v = s.rcExtra;
  else return E_INVALIDARG;
  value->intVal = v;
  return S_OK;
}

// Opens a device and a short-lived AMF context to fill m_caps for one codec, then closes
// everything again. S_OK means that the probe ran, not that the codec is supported; GPUCheck and
// GPUCheckHEVC answer that from the caps.
HRESULT CGpuEncFilter::GpuProbe(uint32_t adapter, const wchar_t* component) {
  amf::DeviceDX9 dx9;
  DeviceDX11 dx11;
  const bool useDx11 = m_osVersion >= 10;
  // Direct3D 11 is used from system version 10 on, Direct3D 9 below. A failure here leaves before
  // the AMF factory is started, so there is nothing to shut down.
  if (useDx11 ? dx11.InitDX11(adapter) != 0 : dx9.Init(true, adapter, false, 64, 64) != amf::AMF_OK) return E_FAIL;
  if (amf::g_AMFFactory.Init() != amf::AMF_OK) {
    Trace("[CGpuEncFilter][GPUCheck]g_AMFFactory Init fail");
    return E_FAIL;
  }
  amf::AMFRef<amf::AMFContext> context;
  if (amf::g_AMFFactory.GetFactory()->CreateContext(&context) != amf::AMF_OK || !context) {
    Trace("[CGpuEncFilter][GPUCheck]CreateContext pContext fail");
    // From here on the factory is running, so this early exit has to stop it as well.
    amf::g_AMFFactory.Terminate();
    return E_FAIL;
  }
  if (useDx11) {
    ID3D11Device* d = dx11.GetDevice();
    context->InitDX11(d, 110);
    // Gives back the reference that GetDevice returned; the device object declared above outlives
    // the context.
    if (d) d->Release();
  } else {
    IDirect3DDevice9Ex* d = dx9.GetDevice();
    context->InitDX9(d);
    if (d) d->Release();
  }
  if (std::wstring(component) == AMF_VIDEO_ENCODER_VCE_AVC) {
    if (!CVCEEncoder::QueryEncoderForCodecAVC(component, context.get(), &m_caps))
      Trace("[CGpuEncFilter][GPUCheck]QueryEncoderForCodecAVC fail");
  } else {
    if (!CVCEEncoder::QueryEncoderForCodecHEVC(component, context.get(), &m_caps))
      Trace("[CGpuEncFilter][GPUCheck]QueryEncoderForCodecHEVC fail");
    // Ten-bit input needs the adapter's support in addition to what the encoder reports.
    if (!dx11.bHevc10BitAdapter) m_caps.bHevc10BitInput = 0;
  }
  context->Terminate();
  // Dropped by hand because the reference would otherwise be released at the end of the function,
  // after the factory that created the context has been terminated.
  context.Reset();
  amf::g_AMFFactory.Terminate();
  return S_OK;
}

// Answers from the caps of an earlier probe and ignores its argument, so it costs no device
// access.
STDMETHODIMP CGpuEncFilter::GPUCheck(INT) { return m_caps.bAvcSupported == 1 ? S_OK : E_FAIL; }
STDMETHODIMP CGpuEncFilter::GPUCheckHEVC(int) { return m_caps.bHevcSupported == 1 ? S_OK : E_FAIL; }

STDMETHODIMP CGpuEncFilter::GetSupportedBitDepth(int codec, int* depths) {
  // The result is a bit mask: 1 for eight bits alone, 3 for eight and ten. Ten needs a codec other
  // than 0, the GPU's support and system version 10.
  if (!depths) return E_POINTER;
  *depths = codec && m_caps.bHevc10BitInput && m_osVersion >= 10 ? 3 : 1;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetMaxResolution(int codec, int* width, int* height) {
  if (!width || !height) return E_POINTER;
  *width = codec ? m_caps.dwHevcMaxWidth : m_caps.dwAvcMaxWidth;
  *height = codec ? m_caps.dwHevcMaxHeight : m_caps.dwAvcMaxHeight;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetSupportedProfiles(int codec, int* mask) {
  if (!mask) return E_POINTER;
  // Each H.264 profile includes the lower ones: a maximum of 66 gives 1, 77 gives 3 and anything
  // else 7. HEVC uses bit 16, with bit 17 added for ten-bit support.
  if (codec)
    *mask = m_caps.bHevc10BitInput && m_osVersion >= 10 ? 0x30000 : 0x10000;
  else
    *mask = m_caps.dwAvcMaxProfile == 66 ? 1 : m_caps.dwAvcMaxProfile == 77 ? 3 : 7;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetEncoderCaps(AMDEncoderCaps* caps) {
  if (!caps) return E_POINTER;
  // These two flags are saved and put back around the copy, so the caller sees its own values in
  // them and must initialise the structure before the call.
  const uint8_t tenBit = caps->bHevc10BitInput, argb = caps->bArgbInput;
  *caps = m_caps;
  caps->bHevc10BitInput = tenBit;
  caps->bArgbInput = argb;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::SetHdrSetting(const HdrSetting* setting) {
  if (!setting) return E_POINTER;
  // Keeps a copy, so the caller's structure need not outlive the call; the fields are stored
  // unchecked.
  m_setting.hdr = *setting;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetHdrSetting(HdrSetting* setting) {
  if (!setting) return E_POINTER;
  *setting = m_setting.hdr;
  return S_OK;
}

}  // namespace velkamdvce
