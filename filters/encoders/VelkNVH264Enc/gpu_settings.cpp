// The filter's settings record through IVelkH264EncoderConfig and
// IHdrSetting, and the GPU state through the check interfaces, filled once
// by the probe at construction.
#include <cstring>
#include <vector>

#include "cuda_driver.h"
#include "gpu_enc_filter.h"

namespace VelkNVH264Enc {

namespace {

// With the limit of 32 buffers this allows 28 B frames.
constexpr int32_t kMaxBFrames = CNvEncoderH264::kMaxBuffers - 4;

bool IsKey(const GUID* key, const GUID& k) { return *key == k; }

// Gives -1 for a profile that is not in the table, so callers can tell it from a real bit.
int32_t ProfileBitOf(const GUID& g) {
  for (const ProfileBit& p : kProfileBits)
    if (*p.guid == g) return p.bit;
  return -1;
}

}  // namespace

// Opens a temporary encoder with the default settings, records what the GPU supports and closes it
// again. If it cannot be opened, both support flags stay false and the caps stay zero, so GPUCheck
// and StartEncoding fail.
void CGpuEncFilter::RunProbe() {
  m_abort.Reset();
  if (FAILED(m_encoder.Create(m_EncodeSetting))) {
    m_encoder.FreeEncoder();
    return;
  }
  std::vector<GUID> codecs;
  m_encoder.Codecs(&codecs);
  for (const GUID& c : codecs) {
    if (c == NV_ENC_CODEC_H264_GUID) m_bSupportH264 = true;
    if (c == NV_ENC_CODEC_HEVC_GUID) m_bSupportHEVC = true;
  }
  auto fill = [&](const GUID& codec, NVGPUCaps* caps) {
    // A query that fails counts as 0, so an unknown ability is treated as absent.
    auto ask = [&](uint32_t cap) {
      int v = 0;
      return m_encoder.Caps(codec, cap, &v) == NV_ENC_SUCCESS ? v : 0;
    };
    caps->nMaxBFrame = ask(NV_ENC_CAPS_NUM_MAX_BFRAMES);
    caps->bSupportCABAC = ask(NV_ENC_CAPS_SUPPORT_CABAC) ? 1 : 0;
    caps->nLevelMax = ask(NV_ENC_CAPS_LEVEL_MAX);
    caps->nLevelMin = ask(NV_ENC_CAPS_LEVEL_MIN);
    caps->nWidthMax = ask(NV_ENC_CAPS_WIDTH_MAX);
    caps->nHeightMax = ask(NV_ENC_CAPS_HEIGHT_MAX);
    caps->nLTRFrameMax = ask(NV_ENC_CAPS_NUM_MAX_LTR_FRAMES);
    caps->dwHWSupportBitEncode = ask(NV_ENC_CAPS_SUPPORT_10BIT_ENCODE) == 1 ? 3 : 1;
    // Starts from 1, adds 4 for 4:4:4 and 8 for lossless: both give 13, lossless alone gives 9.
    caps->dwHWSupportFormat = (ask(NV_ENC_CAPS_SUPPORT_YUV444_ENCODE) == 1 ? 5 : 1) +
                              (ask(NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE) == 1 ? 8 : 0);
    std::vector<GUID> profiles;
    m_encoder.Profiles(codec, &profiles);
    for (const GUID& p : profiles) {
      const int32_t bit = ProfileBitOf(p);
      // The profiles of both codecs collect in one mask; GetSupportedProfiles splits it again.
      if (bit > 0) m_profileMask |= uint32_t(bit);
    }
  };
  if (m_bSupportH264) fill(NV_ENC_CODEC_H264_GUID, &m_nvcCapH264);
  if (m_bSupportHEVC) fill(NV_ENC_CODEC_HEVC_GUID, &m_nvcCapHEVC);
  m_encoder.FreeEncoder();
}

STDMETHODIMP CGpuEncFilter::GPUCheck(INT) { return m_bSupportH264 ? S_OK : E_FAIL; }

STDMETHODIMP CGpuEncFilter::IsCapableGPUPresent(int* present) {
  CheckPointer(present, E_POINTER);
  *present = IsCapableGpuPresent();
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetGPUName(int index, const char** name) {
  CheckPointer(name, E_POINTER);
  char found[100];
  // An unusable driver or index answers S_OK with a null name, so callers must test the pointer.
  if (!GpuName(index, found)) {
    *name = nullptr;
    return S_OK;
  }
  // The caller gets a pointer into the filter, not a copy to free. The text changes at the next
  // successful call, while a failed one leaves it alone.
  std::memcpy(m_gpuName, found, sizeof m_gpuName);
  *name = m_gpuName;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GPUCheckHWCaps(int, int codec, NVGPUCaps* caps) {
  if (!caps) return E_FAIL;
  *caps = codec ? m_nvcCapHEVC : m_nvcCapH264;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::CheckGPUHEVC(int) { return m_bSupportHEVC ? S_OK : E_FAIL; }

STDMETHODIMP CGpuEncFilter::GetSupportedProfiles(int, int codec, int* mask) {
  CheckPointer(mask, E_POINTER);
  *mask = int(codec ? m_profileMask & 0xFFFF0000u : m_profileMask & 0xFFFFu);
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::SetAllDefaults() {
  WriteDefaults(&m_EncodeSetting);
  // Kept beside the settings because InitializeEncoder needs the requested depth even after the
  // input format has become ARGB.
  m_bitDepth = 8;
  return S_OK;
}

// Stores one setting for the next encoder start. Each value is checked before it is written, so a
// refused call changes nothing.
STDMETHODIMP CGpuEncFilter::SetValue(const GUID* key, VARIANT* value) {
  if (!key || !value) return E_POINTER;
  const GUID* const known[] = {&CLSID_H264_GOPLength, &CLSID_H264_GOPBCount,        &CLSID_H264_RCMode,
                               &CLSID_H264_RCAvrBR,   &CLSID_H264_RCMaxBR,          &CLSID_H264_TargetFrameRate,
                               &CLSID_CODEC_TYPE,     &CLSID_ENCODE_BITDEPTH,       &CLSID_H264_Profile,
                               &CLSID_SUPPORT_FORMAT, &CLSID_PRESET_CONFIG};
  bool ours = false;
  for (const GUID* k : known) ours = ours || *key == *k;
  // The type must be exactly VT_INT; VT_I4 is refused although it also holds a 32-bit integer. The
  // scan type key is absent from the list, so it can be read but not set.
  if (!ours || value->vt != VT_INT) return E_INVALIDARG;
  const int32_t v = value->intVal;
  EncodeConfig& s = m_EncodeSetting;
  if (IsKey(key, CLSID_H264_GOPLength)) {
    s.gopLength = v;
  } else if (IsKey(key, CLSID_H264_GOPBCount)) {
    // The encoder has a ring of B frames + 4 of at most 32 buffers.
    if (v < 0 || v > kMaxBFrames) return E_INVALIDARG;
    s.numB = v;
  } else if (IsKey(key, CLSID_H264_RCMode)) {
    if (v != 2 && v != 3) return E_INVALIDARG;
    s.rcMode = v == 2 ? NV_ENC_PARAMS_RC_VBR : NV_ENC_PARAMS_RC_CBR;
  } else if (IsKey(key, CLSID_H264_RCAvrBR)) {
    s.bitrate = v;
  } else if (IsKey(key, CLSID_H264_RCMaxBR)) {
    s.vbvMaxBitrate = v;
  } else if (IsKey(key, CLSID_H264_TargetFrameRate)) {
    // Lasts only until an input type with a frame time is set, since TakeInputType overwrites it.
    s.fp100s = v;
  } else if (IsKey(key, CLSID_CODEC_TYPE)) {
    if (v != 0 && v != 1) return E_INVALIDARG;
    s.codec = v;
  } else if (IsKey(key, CLSID_ENCODE_BITDEPTH)) {
    if (v != 8 && v != 10) return E_INVALIDARG;
    s.inputFormat = v == 8 ? NV_ENC_BUFFER_FORMAT_NV12 : NV_ENC_BUFFER_FORMAT_YUV420_10BIT;
    m_bitDepth = v;
  } else if (IsKey(key, CLSID_H264_Profile)) {
    if (v == 0) {
      s.profileGuid = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
      return S_OK;
    }
    for (const ProfileBit& p : kProfileBits) {
      if (p.bit != v) continue;
      // A known profile that the probe did not find becomes automatic choice and still succeeds; a
      // value outside the table is an error.
      s.profileGuid = (m_profileMask & uint32_t(v)) ? *p.guid : NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
      return S_OK;
    }
    return E_INVALIDARG;
  } else if (IsKey(key, CLSID_SUPPORT_FORMAT)) {
    // Two values are refused with E_FAIL and other unknown ones with E_INVALIDARG, so a caller can
    // tell them apart.
    if (v == 2 || v == 8) return E_FAIL;
    if (v != 1 && v != 4) return E_INVALIDARG;
    // Maps the key's value to the stream's chroma number: 1 stays 1 for 4:2:0, and 4 becomes 3 for
    // 4:4:4.
    s.chromaFormatIDC = v == 1 ? 1 : 3;
  } else if (IsKey(key, CLSID_PRESET_CONFIG)) {
    // Values other than 1 and 2 select the default preset instead of failing.
    s.presetGuid = v == 1 ? NV_ENC_PRESET_HP_GUID : v == 2 ? NV_ENC_PRESET_HQ_GUID : NV_ENC_PRESET_DEFAULT_GUID;
  }
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetValue(const GUID* key, VARIANT* value) {
  if (!key || !value) return E_POINTER;
  const EncodeConfig& s = m_EncodeSetting;
  int32_t answer = 0;
  bool write = true;
  if (IsKey(key, CLSID_H264_GOPLength)) {
    answer = s.gopLength;
  } else if (IsKey(key, CLSID_H264_GOPBCount)) {
    answer = s.numB;
  } else if (IsKey(key, CLSID_H264_RCMode)) {
    answer = s.rcMode == NV_ENC_PARAMS_RC_VBR ? 2 : 3;
  } else if (IsKey(key, CLSID_H264_RCAvrBR)) {
    answer = s.bitrate;
  } else if (IsKey(key, CLSID_H264_RCMaxBR)) {
    answer = s.vbvMaxBitrate;
  } else if (IsKey(key, CLSID_H264_TargetFrameRate)) {
    answer = s.fp100s;
  } else if (IsKey(key, CLSID_H264_ScanType)) {
    if (s.pictureStruct != 1) return E_INVALIDARG;
    answer = 0;
  } else if (IsKey(key, CLSID_CODEC_TYPE)) {
    answer = s.codec;
  } else if (IsKey(key, CLSID_ENCODE_BITDEPTH)) {
    // After an 8-bit RGB start the format is ARGB, which has no answer here: the call succeeds and
    // leaves the caller's value as it was.
    write = s.inputFormat == NV_ENC_BUFFER_FORMAT_NV12 || s.inputFormat == NV_ENC_BUFFER_FORMAT_YUV420_10BIT;
    answer = s.inputFormat == NV_ENC_BUFFER_FORMAT_NV12 ? 8 : 10;
  } else if (IsKey(key, CLSID_H264_Profile)) {
    answer = s.profileGuid == NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID ? 0 : ProfileBitOf(s.profileGuid);
    // A profile outside the table gives -1, which is not passed to the caller.
    write = answer >= 0;
  } else if (IsKey(key, CLSID_SUPPORT_FORMAT)) {
    if (s.chromaFormatIDC != 1 && s.chromaFormatIDC != 3) return E_INVALIDARG;
    answer = s.chromaFormatIDC == 1 ? 1 : 4;
  } else if (IsKey(key, CLSID_PRESET_CONFIG)) {
    if (s.presetGuid == NV_ENC_PRESET_DEFAULT_GUID)
      answer = 0;
    else if (s.presetGuid == NV_ENC_PRESET_HP_GUID)
      answer = 1;
    else if (s.presetGuid == NV_ENC_PRESET_HQ_GUID)
      answer = 2;
    else
      return E_INVALIDARG;
  } else {
    return E_INVALIDARG;
  }
  // The caller must set vt to VT_INT beforehand; with another type the call returns S_OK and
  // writes nothing.
  if (write && value->vt == VT_INT) value->intVal = answer;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::SetHdrSetting(const HdrSetting* setting) {
  CheckPointer(setting, E_POINTER);
  // Only stored here; the encoder is handed it at the next InitializeEncoder.
  m_EncodeSetting.hdr = *setting;
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::GetHdrSetting(HdrSetting* setting) {
  CheckPointer(setting, E_POINTER);
  *setting = m_EncodeSetting.hdr;
  return S_OK;
}

}  // namespace VelkNVH264Enc
