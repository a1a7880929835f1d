// Configuration shared by the video encoder filters: IVelkH264EncoderConfig
// with its setting keys (values travel as VT_INT VARIANTs), and IHdrSetting
// with the HDR colour record.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#include "objbase.h"
#include "unknwn.h"

// The interfaces, their IIDs and the setting keys are C++ only; C sees the
// HDR record.
#ifdef __cplusplus
#define VELK_ENCODER_KEY(name, text) inline constexpr GUID name = ::velk::guid_from_string(text)

// ---------------------------------------------------------------------------
// Interfaces

VELK_ENCODER_KEY(IID_IVelkH264EncoderConfig, "{2550D7D5-CB23-4CBD-A35A-7305E130E6A6}");
struct IVelkH264EncoderConfig : public IUnknown {
  STDMETHOD(SetValue)(const GUID* pKey, VARIANT* pValue) = 0;
  // The caller sets pValue->vt to VT_INT; the filter writes intVal only.
  STDMETHOD(GetValue)(const GUID* pKey, VARIANT* pValue) = 0;
  // E_NOTIMPL in every filter.
  STDMETHOD(ReservedSlot5)() = 0;
  STDMETHOD(SetAllDefaults)() = 0;
  // Takes the written settings over into the set the encoder uses; every
  // caller passes 0.
  STDMETHOD(ValidateAndApply)(INT reserved) = 0;
};
VELK_DECLARE_IID(IVelkH264EncoderConfig, IID_IVelkH264EncoderConfig);

namespace velk {
// Sends one setting as a VT_INT VARIANT through any configuration interface
// of this shape (SetValue(const GUID*, VARIANT*)).
template <class Config>
HRESULT SetIntSetting(Config* config, const GUID& key, INT value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_INT;
  v.intVal = value;
  return config->SetValue(&key, &v);
}

// Reads one setting as a VT_INT VARIANT; false when the filter refuses.
template <class Config>
bool GetIntSetting(Config* config, const GUID& key, INT* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_INT;
  v.intVal = 0;
  if (FAILED(config->GetValue(&key, &v))) return false;
  *value = v.intVal;
  return true;
}

// The GOP length the libraries derive from a frame rate (frames per second
// x 100) when none is set: 24 for 24, 25 and 50 fps, 30 for 29.97, 35 and
// 59.94, else a fifth of the rate in frames, kept within 10..30.
inline uint32_t DefaultGopLength(uint32_t framerate) {
  switch (framerate) {
    case 2400: case 2500: case 5000:
      return 24;
    case 2997: case 3500: case 5994:
      return 30;
    default: {
      const uint32_t gop = framerate / 200;
      return gop < 10 ? 10 : gop > 30 ? 30 : gop;
    }
  }
}
}  // namespace velk
#endif  // __cplusplus

// HDR colour metadata, stored as the SEI messages carry it. Every integer is
// unsigned; the record has no gaps.
typedef struct HdrSetting {
  uint32_t enable;                   // 0: the rest is ignored
  uint32_t fullRange;                // video_full_range_flag
  uint32_t colourPrimaries;          // 9 = BT.2020
  uint32_t transferCharacteristics;  // 16 = SMPTE ST 2084
  uint32_t matrixCoefficients;       // 9 = BT.2020 non-constant luminance
  uint32_t masteringDisplayPresent;  // nonzero: payload type 137 from the next six fields
  uint16_t displayPrimariesX[3];     // green, blue, red; units of 0.00002
  uint16_t displayPrimariesY[3];
  uint16_t whitePointX;
  uint16_t whitePointY;
  uint32_t maxDisplayMasteringLuminance;  // units of 0.0001 cd/m2
  uint32_t minDisplayMasteringLuminance;
  uint32_t contentLightLevelPresent;   // nonzero: payload type 144 from the next two fields
  uint16_t maxContentLightLevel;       // MaxCLL, cd/m2
  uint16_t maxFrameAverageLightLevel;  // MaxFALL, cd/m2
} HdrSetting;
static_assert(sizeof(HdrSetting) == 56, "HdrSetting has no gaps");

#ifdef __cplusplus

// BT.2020 primaries, D65, 1200 and 0.1 cd/m2, MaxCLL 1200, MaxFALL 600.
inline constexpr HdrSetting kDefaultHdrSetting = {
    1, 0, 9, 16, 9, 1, {8500, 6550, 35400}, {39850, 2300, 14600}, 15635, 16450, 12000000, 1000, 1, 1200, 600};

VELK_ENCODER_KEY(IID_IHdrSetting, "{3FD30DBF-24E3-4588-AC2D-84D00E659F51}");
struct IHdrSetting : public IUnknown {
  STDMETHOD(SetHdrSetting)(const HdrSetting* pSetting) = 0;
  STDMETHOD(GetHdrSetting)(HdrSetting* pSetting) = 0;
};
VELK_DECLARE_IID(IHdrSetting, IID_IHdrSetting);

// ---------------------------------------------------------------------------
// Setting keys. Which filter takes which key, its range and its default are
// each filter's own.

// H.264 profile_idc (66, 77, 88 High; 89 automatic) or, on NVENC, a profile bit.
VELK_ENCODER_KEY(CLSID_H264_Profile, "{1DA359CA-AA1A-47C5-94B4-4EF82A2B4B6D}");
// level_idc: ten times the level (41 = 4.1); thirty times for HEVC on AMD.
VELK_ENCODER_KEY(CLSID_H264_Level, "{28AAC63C-2409-4B61-9287-7BD2C81D09BA}");
// Frames between key frames.
VELK_ENCODER_KEY(CLSID_H264_GOPLength, "{B3A53ED9-9633-4C69-B6AB-F44383E04154}");
// B frames between reference frames.
VELK_ENCODER_KEY(CLSID_H264_GOPBCount, "{1ACDC5E4-467B-4393-A57B-0DE0FAFA99E9}");
// 1 average bit rate, 2 variable (constant quality), 3 constant bit rate.
VELK_ENCODER_KEY(CLSID_H264_RCMode, "{E0B8E667-5BBA-4C20-8387-CFD5B9580323}");
// Target bit rate in bit/s.
VELK_ENCODER_KEY(CLSID_H264_RCAvrBR, "{0F92D786-B9AD-4B4A-BD11-4CF82CF19F6A}");
// Peak bit rate in bit/s.
VELK_ENCODER_KEY(CLSID_H264_RCMaxBR, "{C5124464-8E1E-42E9-AAB5-4A5FCF3F48A1}");
// Sub-pixel motion accuracy: 0 full, 1 half, 2 quarter pixel.
VELK_ENCODER_KEY(CLSID_H264_RCExtra, "{14526DE3-99E3-485E-9819-B361AE9FC6EF}");
// Frame rate in hundredths; 2397, 2997 and 5994 stand for the /1001 rates.
VELK_ENCODER_KEY(CLSID_H264_TargetFrameRate, "{FDA461A7-17CD-408D-A841-8C88DAAF9129}");
// 0 progressive, 1 interlaced.
VELK_ENCODER_KEY(CLSID_H264_ScanType, "{366D21E1-6574-4975-BA09-508D89BBED62}");
// Display aspect ratio: 0 from the size, 1 4:3, 2 16:9, 3 the X and Y terms.
VELK_ENCODER_KEY(CLSID_H264_AspectRatioMode, "{FD95B0C4-3F52-4EF2-8882-D7FC4B43414A}");
VELK_ENCODER_KEY(CLSID_H264_AspectRatioX, "{66CF6555-B2A0-463A-B7DA-1356990839E2}");
VELK_ENCODER_KEY(CLSID_H264_AspectRatioY, "{94F0A8FB-3131-4241-B705-A5EE103C23AF}");
VELK_ENCODER_KEY(CLSID_H264_RefFrames, "{C18C9701-158C-4673-830E-E97052BBD752}");
// 0 CAVLC, 1 CABAC.
VELK_ENCODER_KEY(CLSID_H264_Entropy, "{BC6EE63E-EAD5-4FC4-9F2B-64273D271306}");
// Speed preset, 0 fastest to 9 slowest.
VELK_ENCODER_KEY(CLSID_H264_Preset, "{4CA9ED67-02B8-4D5E-9236-FB3A1790271B}");
// 0..100 of the constant-quality mode.
VELK_ENCODER_KEY(CLSID_H264_Quality, "{F6F7DF9F-7DC1-429E-9F3A-8AA25C55752F}");
VELK_ENCODER_KEY(CLSID_H264_MinQP, "{F11B305C-3EB0-43D2-9FC1-B79592C140EE}");
VELK_ENCODER_KEY(CLSID_H264_MaxQP, "{099EE0F2-DF3F-4F15-95C5-C5B983A681F1}");
// Psychovisual optimisation: 0 encoder default, 1 on, 2 off.
VELK_ENCODER_KEY(CLSID_H264_VisualOptimization, "{189F2803-8AAA-4A9B-9039-0B3D779F4E76}");
// 1 applies the encoder's fast first-pass settings.
VELK_ENCODER_KEY(CLSID_H264_FastEncode, "{87D9B56B-E366-40D7-9F3A-BFB5ACD558BF}");
// 1: no scene-cut key frames, no adaptive B-frame placement.
VELK_ENCODER_KEY(CLSID_H264_FixedGOP, "{2E2655F6-FA3A-4371-9D3C-79CE18934BEB}");
// Slices per picture, 1 to 4.
VELK_ENCODER_KEY(CLSID_H264_SliceNumber, "{03EF201F-9788-4CE6-8555-D42479D7AF61}");
// Write-only: 1 selects interlaced coding.
VELK_ENCODER_KEY(CLSID_H264_Interlaced, "{53291294-FC6E-415B-8092-D3BBC7385CE2}");
VELK_ENCODER_KEY(CLSID_H264_NalHrd, "{AC8F20E6-3113-4316-8839-C48C0BD5D334}");
// Width and height kept of the input picture, -1 for all (write-only).
VELK_ENCODER_KEY(CLSID_H264_CropWidth, "{8FB88698-C94A-4CC5-A773-BFF34629085D}");
VELK_ENCODER_KEY(CLSID_H264_CropHeight, "{2906D87D-3BB1-40B8-9538-5780A79C7A51}");
// An integer kept and answered, with no effect.
VELK_ENCODER_KEY(CLSID_H264_Spare, "{1295189C-D76A-4374-AE66-E14D5712E5D6}");
// 1: the software encoder codes 4:2:2.
VELK_ENCODER_KEY(CLSID_H264_Chroma422, "{C02A1357-6019-4135-A5F8-82B38211C772}");
// Encoding engine: 0 software, 1 hardware H.264 library, 3 hardware HEVC library.
VELK_ENCODER_KEY(CLSID_H264_ENCODE_MODE, "{1D89945C-F329-4045-920F-3F1DBC28784C}");
VELK_ENCODER_KEY(CLSID_ENCODE_MODE, "{C5736D2D-D610-4A1C-8357-9E7699DDEF90}");
// Read-only: 1 when the hardware encoder library can encode here.
VELK_ENCODER_KEY(H264_HDAvailable, "{FE1503AF-7CAF-4A31-8CA7-6B4EAEE167FF}");
// Hardware library target usage: 0 best quality, 1 best speed, 2 balanced.
VELK_ENCODER_KEY(CLSID_H264_SearchMode, "{2735D176-E54E-40CF-97D6-1BA8144FEB91}");
// Hardware library bit depth, 8 or 10.
VELK_ENCODER_KEY(CLSID_H264_ExtraParam, "{110EA42F-2CFA-4412-A3C9-DD6EB496B811}");
// Hardware library chroma format: 1 4:2:0, 2 4:2:2.
VELK_ENCODER_KEY(CLSID_H264_ChromaFormat, "{D4B64331-4212-4E24-92FB-E0EA1C1079DA}");
// Hardware library memory: 1 Direct3D surfaces, 2 system memory.
VELK_ENCODER_KEY(CLSID_H264_IOPattern, "{5A18008A-4D55-431A-B0E7-3C2EFED5D80D}");
VELK_ENCODER_KEY(CLSID_H264_HwParam, "{0280CADC-0643-4029-9FC6-6EDA085D9025}");
// Read-only: a value the hardware library answers.
VELK_ENCODER_KEY(CLSID_H264_HwQuery, "{97115C10-4AEF-4019-8FD2-2BA7575D8749}");
// Write-only command: bit 0 must be set; bit 1 restarts the output times;
// bit 2 skips draining the delayed frames.
VELK_ENCODER_KEY(CLSID_H264_ResetEncoder, "{B2098372-71FB-4BA6-B5DC-755B0E9A0087}");
// 0 H.264, 1 HEVC.
VELK_ENCODER_KEY(CLSID_CODEC_TYPE, "{8AB539C6-605B-4BA1-931A-8A3E9248EC3B}");
// Bits per coded sample, 8 or 10.
VELK_ENCODER_KEY(CLSID_ENCODE_BITDEPTH, "{3FE9B87E-827B-479F-8961-6AE650C60D84}");
// Input chroma format as one bit: 1 4:2:0, 4 4:4:4.
VELK_ENCODER_KEY(CLSID_SUPPORT_FORMAT, "{8568F2EA-E850-4755-96EC-E264384C329E}");
// NVENC preset: 1 high performance, 2 high quality, else the default.
VELK_ENCODER_KEY(CLSID_PRESET_CONFIG, "{F4F9DD65-5AD5-43AB-88A1-FABFFA6A9CD2}");
// Graphics adapter index.
VELK_ENCODER_KEY(CLSID_ADAPTER_ID, "{27C8AC19-D2F4-4A96-B581-971243A3E555}");
// AMF encoder usage selector, 0 or 1.
VELK_ENCODER_KEY(CLSID_H264_Usage, "{95CAFDFD-02E4-451D-97A8-739142AC9B6C}");
// Nonzero: an input sample that finds the queue full is dropped.
VELK_ENCODER_KEY(CLSID_DROP_WHEN_FULL, "{4F6B33D1-1181-4D90-9C46-B00C43D24135}");
VELK_ENCODER_KEY(CLSID_INPUT_QUEUE_DEPTH, "{9145A34E-3C10-4486-A33C-E1F2617379CE}");

// Keys without names that the software filter accepts and ignores.
inline constexpr GUID kVelkIgnoredEncoderKeys[9] = {
    ::velk::guid_from_string("{7DC3349D-B5F1-4454-940D-41B6A1BEC4BB}"),
    ::velk::guid_from_string("{61790378-8157-457F-BD3C-F8D27072D2B6}"),
    ::velk::guid_from_string("{204DE52A-D76E-4DB3-A14D-D11AB9946C91}"),
    ::velk::guid_from_string("{D1DC5C8C-680A-47A0-96B4-162746D0AFD0}"),
    ::velk::guid_from_string("{05511B5D-1380-4A06-8441-3BBAD2D66801}"),
    ::velk::guid_from_string("{80882303-8585-498E-BC6B-8BC5EE32B00A}"),
    ::velk::guid_from_string("{4CD91D0D-0229-4F91-86D3-D5887138F59A}"),
    ::velk::guid_from_string("{CCADAC07-3A6C-41EB-A81C-E85434BA7E92}"),
    ::velk::guid_from_string("{50A075AF-1E83-4FCD-9F58-B9742844279A}"),
};

#endif  // __cplusplus
