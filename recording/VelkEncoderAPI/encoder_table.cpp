// The encoder table and the probes of the encoders this machine may offer:
// each candidate filter is created and asked, never added to a graph.
#include "encoder_table.h"

#include <enclib23.h>
#include <velk_outside_encoders.h>

#include "VelkEncoderAPI.h"
#include "debug_trace.h"
#include "encoder_graph.h"
#include "velk_gpu_check.h"

namespace VelkEncoderAPI {
namespace {

// On success the caller owns the reference handed back. COM must already be initialised on the
// calling thread, and CoCreateInstance nulls `*ppFilter` when it fails, so a caller may test the
// pointer instead of the result.
HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** ppFilter) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, (void**)ppFilter);
}

// The Quick Sync library of the software H.264 encoder filter in `mode`.
int QsvAvailable(int mode, const char* modeLine, const char* applyLine, const char* answerLine) {
  // Both interfaces are held by local smart pointers, so each early return below releases whatever
  // the probe had created.
  CComPtr<IBaseFilter> filter;
  if (FAILED(CreateFilter(CLSID_VelkH264Encoder, &filter))) return 0;
  CComPtr<IVelkH264EncoderConfig> config;
  if (FAILED(filter->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&config)) || !config) return 0;
  // One filter class serves three encoders and this key selects among them: the parameter rows
  // further down send 0 for software H.264, 1 for Quick Sync H.264 and 3 for Quick Sync HEVC. A
  // probe has to pass the same number as the rows of its encoder.
  HRESULT hr = velk::SetIntSetting(config.p, CLSID_H264_ENCODE_MODE, mode);
  if (FAILED(hr)) {
    // The three texts passed in serve as format strings with a single int argument, so each must
    // hold exactly one %d.
    Trace().Raw(modeLine, int(hr));
    return 0;
  }
  // The mode is set and applied before H264_HDAvailable is read, so the question is put with
  // `mode` in force.
  hr = config->ValidateAndApply(0);
  if (FAILED(hr)) {
    Trace().Raw(applyLine, int(hr));
    return 0;
  }
  VARIANT value;
  VariantInit(&value);
  // The type is preset to VT_INT because the answer is taken from `intVal`.
  value.vt = VT_INT;
  hr = config->GetValue(&H264_HDAvailable, &value);
  if (FAILED(hr)) {
    Trace().Raw("! Get H264_HDAvailable failed, hr = 0x%08x\r\n", unsigned(hr));
    return 0;
  }
  Trace().Raw(answerLine, int(value.intVal));
  return value.intVal != 0 ? 1 : 0;
}

int IsSupportIntelQsvHWVA() {
  return QsvAvailable(1, "! Set CLSID_H264_ENCODE_MODE failed, hr=%d\n", "! Set H264 ValidateAndApply failed, hr=%d\n",
                      "H264_HDAvailable = %d\r\n");
}

// Only the mode and the trace texts differ from the H.264 probe: the answer is still read from
// H264_HDAvailable, though its trace line says H265.
int IsSupportH265IntelQsvHWVA() {
  return QsvAvailable(3, "! Set CLSID_H264_ENCODE_MODE QSVHEVC failed, hr=%d\n",
                      "! Set H264_QSVHEVC ValidateAndApply failed, hr=%d\n", "H265_HDAvailable = %d\r\n");
}

int IsSupportNVHWVA() {
  Trace().Time("CoCreateInstance() NVidiaEnc\n");
  CComPtr<IBaseFilter> filter;
  // The result is dropped on purpose of the order here: the next trace line is written even when
  // creation failed, and the null test after it decides.
  CreateFilter(CLSID_VelkNVEncoder, &filter);
  Trace().Time("QueryInterface NVidiaEnc interface \n");
  if (!filter) return 0;
  CComPtr<INVGPUCheck> check;
  if (filter->QueryInterface(IID_INVGPUCheck, (void**)&check) != S_OK || !check) return 0;
  Trace().Time("NVidiaEnc support GPUCheck() \n");
  // Creating the filter is not enough; the GPU check has the last word, and any success code from
  // it counts as support.
  return SUCCEEDED(check->GPUCheck(0)) ? 1 : 0;
}

int IsSupportAMDHWVA() {
  CComPtr<IBaseFilter> filter;
  if (FAILED(CreateFilter(CLSID_VelkAMDEncoder, &filter)) || !filter) return 0;
  CComPtr<IAMDGPUCheck> check;
  if (filter->QueryInterface(IID_IAMDGPUCheck, (void**)&check) != S_OK || !check) return 0;
  return SUCCEEDED(check->GPUCheck(0)) ? 1 : 0;
}

// Being able to create the filter is the whole test. `&&` evaluates CreateFilter first, so
// `filter` is already filled in when its right side reads it.
int IsSupportX265VideoEncoder() {
  CComPtr<IBaseFilter> filter;
  return SUCCEEDED(CreateFilter(CLSID_VelkH265Encoder, &filter)) && filter ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Parameter rows

using V = ParamValue;

// The key stays null, so the row only traces; `shown` supplies the number for a %d in the text.
constexpr ParamRow Line(const char* text, ParamValue shown = V::kNone) { return {.line = text, .value = shown}; }

// Only a pointer and a length are kept, so the rows must outlive the block; the arrays used here
// all have static lifetime.
constexpr ParamRow Block(std::span<const ParamRow> rows) { return {.block = rows}; }

// The mode goes out before the two numbers. An "Enter" line without its "Exit" line in the trace
// points to the value that was refused, since `after` is written only once a value was taken.
const ParamRow kAspectRatio[] = {
    {.key = &CLSID_H264_AspectRatioMode, .value = V::kConstant, .constant = 3},
    Line("dwAspectRatioX = %d\n", V::kAspectX),
    Line("dwAspectRatioY = %d\n", V::kAspectY),
    {.line = "Enter Set CLSID_H264_AspectRatioX\n", .key = &CLSID_H264_AspectRatioX, .value = V::kAspectX,
     .after = "Exit Set CLSID_H264_AspectRatioX\n"},
    {.line = "Enter Set CLSID_H264_AspectRatioY\n", .key = &CLSID_H264_AspectRatioY, .value = V::kAspectY,
     .after = "Exit Set CLSID_H264_AspectRatioY\n"},
    Line("Exit set aspect ratio\n"),
};

// The value is the frame rate times 100, so 25 frames a second goes out as 2500.
const ParamRow kTargetFrameRate[] = {
    Line("Enter set target frame rate\n"),
    {.key = &CLSID_H264_TargetFrameRate, .value = V::kFrameRate, .after = "Exit set target frame rate\n"},
};

const ParamRow kGopLength[] = {
    Line("Enter set GOP length\n"),
    {.line = "GOP Length = %d\n", .key = &CLSID_H264_GOPLength, .value = V::kGopLength,
     .after = "Exit set GOP length\n"},
};

// A single row rather than an array, because it is copied into the lists that use it. It therefore
// has to be defined above them.
const ParamRow kBFrameCount = {.line = "Enter CLSID_H264_GOPBCount, GOPBCount=%d\n", .key = &CLSID_H264_GOPBCount,
                               .value = V::kBFrameCount};

// Frame rate to GOP length; with the aspect ratio first, as the hardware
// encoders take them.
const ParamRow kRateAndGop[] = {Block(kTargetFrameRate), kBFrameCount, Block(kGopLength)};
// Blocks nest: kQsvH264Rows reaches kTargetFrameRate through kQsvRows, this array and kRateAndGop.
// Whatever runs the rows must follow blocks to any depth.
const ParamRow kPictureRows[] = {Block(kAspectRatio), Block(kRateAndGop)};

// Average bit rate in rate-control mode `kMode`.
template <LONG kMode>
const ParamRow kBitrate[] = {
    Line("Enter set bit rate\n"),
    {.key = &CLSID_H264_RCMode, .value = V::kConstant, .constant = kMode},
    {.line = "dwAvgBitrate = %d\n", .key = &CLSID_H264_RCAvrBR, .value = V::kBitrate},
    Line("Exit set bit rate\n"),
};

// The opening aspect-ratio line stands here and its closing line in kAspectRatio, so the software
// encoder, which uses that block directly, traces only the closing one.
const ParamRow kQsvRows[] = {Line("Enter set aspect ratio\n"), Block(kPictureRows), Block(kBitrate<1>)};

const ParamRow kLevel52 = {.line = "Set CLSID_H264_Level = %d\n", .key = &CLSID_H264_Level, .value = V::kConstant,
                           .constant = 52};
const ParamRow kProfileAndLevel[] = {
    {.line = "Set CLSID_H264_Profile = %d\n", .key = &CLSID_H264_Profile, .value = V::kConstant, .constant = 89},
    kLevel52,
};

const ParamRow kX264Head[] = {Line("~~~Enter SetX264EncoderParametes()~~~\n")};
// The mode row is needed even though it sends 0, because the same filter class also runs as either
// Quick Sync encoder.
const ParamRow kX264Rows[] = {
    {.key = &CLSID_H264_ENCODE_MODE, .value = V::kConstant, .constant = 0},
    kBFrameCount,
    Block(kAspectRatio),
    {.line = "Enter CLSID_H264_TargetFrameRate, dwFrameRate=%d\n", .key = &CLSID_H264_TargetFrameRate,
     .value = V::kFrameRate},
    {.line = "Enter CLSID_H264_GOPLength, GOPLength = %d\n", .key = &CLSID_H264_GOPLength, .value = V::kGopLength},
    {.line = "Enter set CLSID_H264_RCMode, RCMode=%d\n", .key = &CLSID_H264_RCMode, .value = V::kConstant,
     .constant = 3},
    {.line = "Enter Set CLSID_H264_RCAvrBR, dwAvgBitrate = %d\n", .key = &CLSID_H264_RCAvrBR, .value = V::kBitrate},
    kLevel52,
};

const ParamRow kQsvH264Head[] = {Line("~~~Enter SetIntelQsvH264EncoderParameters()~~~\n")};
const ParamRow kQsvH264Rows[] = {
    {.key = &CLSID_H264_ENCODE_MODE, .value = V::kConstant, .constant = 1},
    Block(kQsvRows),
    Line("Enter set Search Mode\n"),
    {.key = &CLSID_H264_SearchMode, .value = V::kSearchMode, .after = "Exit set Search Mode\n"},
    Block(kProfileAndLevel),
};

const ParamRow kNvencHead[] = {Line("~~~Enter SetNVEncoderParameters()~~~\n")};
// The NVENC filter has no aspect-ratio keys (it refuses them).
const ParamRow kNvencRows[] = {Block(kRateAndGop), Block(kBitrate<3>)};

// The AMD encoder's profile, bit rate and usage are offered, not required.
// Its codec is HEVC until told otherwise: H.264 is asked for first.
const ParamRow kAmdHead[] = {Line("~~~Enter SetAMDEncoderParameters()~~~\n")};
// The codec type, frame rate and GOP length are not optional, so a refusal of any of them ends the
// set-up. No aspect ratio, B-frame count, rate-control mode or level is sent.
const ParamRow kAmdRows[] = {
    {.key = &CLSID_CODEC_TYPE, .value = V::kConstant, .constant = 0},
    {.key = &CLSID_H264_Profile, .value = V::kConstant, .constant = 66, .optional = true},
    Line("Enter set bitrate\n"),
    {.line = "dwAvgBitrate = %d\n", .key = &CLSID_H264_RCAvrBR, .value = V::kBitrate, .optional = true},
    Line("Exit set bitrate\n"),
    Block(kTargetFrameRate),
    Block(kGopLength),
    {.key = &CLSID_H264_Usage, .value = V::kConstant, .constant = 1, .optional = true},
};

// These show the stored numbers, before defaults. With a stored GOP length of 0 the trace says 0
// here, while the Quick Sync rows go on to send the default.
const ParamRow kH265Values[] = {
    Line("\t\t\t\t\tdwBitrate=%d,\n", V::kStoredBitrate),
    Line("\t\t\t\t\tdwBFrameCount=%d,\n", V::kBFrameCount),
    Line("\t\t\t\t\tGOPLength=%d\n", V::kStoredGopLength),
};

const ParamRow kQsvH265Head[] = {Line("~~~Enter SetIntelQsvHEVCEncoderParameters()~~~\n"), Block(kH265Values)};
const ParamRow kQsvH265Rows[] = {
    {.key = &CLSID_H264_ENCODE_MODE, .value = V::kConstant, .constant = 3},
    Block(kQsvRows),
    Block(kProfileAndLevel),
};

const ParamRow kX265Head[] = {Line("~~~Enter SetSoftwareHEVCEncoderParameters()~~~\n"), Block(kH265Values),
                              Line("\t\t\t\t\tFramerate=%d\n", V::kFrameRate)};
// Unlike the Quick Sync HEVC rows, these send the stored bit rate and GOP length as they are, so a
// stored 0 goes out as 0. The rows have no line of their own; the head has already traced all but
// the preset.
const ParamRow kX265Rows[] = {
    {.key = &H265_Bitrate, .value = V::kStoredBitrate, .refused = "! Set H265_Bitrate(kbps) failed\n"},
    {.key = &H265_GOPBCount, .value = V::kBFrameCount, .refused = "! Set H265_GOPBCount failed\n"},
    {.key = &H265_GOPLength, .value = V::kStoredGopLength, .refused = "! Set H265_GOPLength failed\n"},
    {.key = &CLSID_H265_TargetFrameRate, .value = V::kFrameRate,
     .refused = "! Set CLSID_H265_TargetFrameRate failed\n"},
    {.key = &H265_Preset, .value = V::kConstant, .constant = 0, .refused = "! Set H265_Preset failed\n"},
};

// ---------------------------------------------------------------------------
// The table, in the order of the probes. Columns: capability bit, codec,
// device-type bit, preference, filter, probe line, probe, interface, head
// lines, parameter rows, exit line, apply-failure line. NVENC wins over
// AMD, and both over Quick Sync.

using C = VideoCodec;

const EncoderEntry kEncoders[] = {
    {VLQ_REC_CAPS_QSV_H264, C::kH264, VLQ_REC_CAPS_QSV_H264, 2, &CLSID_VelkH264Encoder,
     "Enter IsSupportIntelQsvHWVA()\n", IsSupportIntelQsvHWVA, nullptr, kQsvH264Head, kQsvH264Rows,
     "~~~Exit SetIntelQsvH264EncoderParameters()~~~\n", nullptr},
    {VLQ_REC_CAPS_NVENC_H264, C::kH264, VLQ_REC_CAPS_NVENC_H264, 0, &CLSID_VelkNVEncoder, "Enter IsSupportNVHWVA()\n",
     IsSupportNVHWVA, nullptr, kNvencHead, kNvencRows, "~~~Exit SetNVEncoderParameters()~~~\n", nullptr},
    {VLQ_REC_CAPS_AMD_H264, C::kH264, VLQ_REC_CAPS_AMD_H264, 1, &CLSID_VelkAMDEncoder, "Enter IsSupportAMDHWVA()\n",
     IsSupportAMDHWVA, nullptr, kAmdHead, kAmdRows, "~~~Exit SetAMDEncoderParameters()~~~\n", nullptr},
    {0, C::kH264, 0, 0, &CLSID_VelkH264Encoder, nullptr, nullptr, nullptr, kX264Head, kX264Rows,
     "~~~Exit SetX264EncoderParametes()~~~\n", nullptr},
    {VLQ_REC_CAPS_QSV_H265, C::kH265, 1, 0, &CLSID_VelkH264Encoder, "Enter IsSupportH265IntelQsvHWVA()\n",
     IsSupportH265IntelQsvHWVA, &IID_IVelkH264EncoderConfig, kQsvH265Head, kQsvH265Rows,
     "~~~Exit SetIntelQsvHEVCEncoderParameters()~~~\n", nullptr},
    // No NVENC or AMD H.265 encoder filter yet: not probed, never offered.
    {VLQ_REC_CAPS_NVENC_H265, C::kH265, 2, 0, nullptr, "Enter IsSupportH265NVHWVA()\n", nullptr, nullptr, {}, {},
     nullptr, nullptr},
    {VLQ_REC_CAPS_AMD_H265, C::kH265, 4, 0, nullptr, "Enter IsSupportH265AMDHWVA()\n", nullptr, nullptr, {}, {},
     nullptr, nullptr},
    {VLQ_REC_CAPS_SW_H265, C::kH265, 0, 0, &CLSID_VelkH265Encoder, "Enter IsSupportX265VideoEncoder()\n",
     IsSupportX265VideoEncoder, &IID_IVelkH265EncoderConfig, kX265Head, kX265Rows, nullptr,
     "H265->ValidateAndApply() failed, hr=%d\n"},
};

}  // namespace

std::span<const EncoderEntry> Encoders() { return kEncoders; }

// No probe runs here; the mask alone decides. For H.264 with mask 5, Quick Sync (preference 2) is
// taken first and then replaced by AMD (1). For H.265 with mask 6, both rows lack a filter, so the
// software encoder is returned.
const EncoderEntry& ChooseEncoder(VideoCodec codec, DWORD dwDeviceType) {
  const EncoderEntry* chosen = nullptr;
  for (const EncoderEntry& e : kEncoders) {
    // Default rows have device type 0, which no mask can match, so they are reached only through
    // the fallback below.
    if (e.codec != codec || !e.clsid || !(dwDeviceType & e.dwDeviceType)) continue;
    // The strict comparison keeps the earlier row when preferences are equal.
    if (!chosen || e.preference < chosen->preference) chosen = &e;
  }
  return chosen ? *chosen : *EncoderOfDeviceType(codec, 0);  // each codec has a default
}

const EncoderEntry* EncoderOfDeviceType(VideoCodec codec, DWORD dwDeviceType) {
  for (const EncoderEntry& e : kEncoders) {
    // An exact match, not a mask test: 3 finds nothing and gives null. The row found may have a
    // null `clsid`, as for H.265 with 2.
    if (e.codec == codec && e.dwDeviceType == dwDeviceType) return &e;
  }
  return nullptr;
}

const EncoderEntry* EncoderOfCapability(DWORD dwCapBit) {
  for (const EncoderEntry& e : kEncoders) {
    // The whole value must match. The software H.265 capability spans four bits, so 0x0F000000
    // finds it and 0x01000000 does not.
    if (e.dwCapBit == dwCapBit) return &e;
  }
  return nullptr;
}

// Every call probes afresh, creating the filters again. A failed probe just leaves its bits clear
// and the result is still S_OK; `pdwCaps` must not be null.
HRESULT CEncoderGraph::GetHardwareVideoAccelerationCapabilities(DWORD* pdwCaps) {
  DWORD caps = 0;
  for (const EncoderEntry& e : kEncoders) {
    // This skips the software H.264 row, which has no capability bit to report.
    if (!e.probeLine) continue;
    Trace().Time("%s", e.probeLine);
    // Rows without a probe have still traced their line above, but add nothing. Quick Sync H.264
    // with software H.265 gives 0x0F000001, traced in decimal as 251658241.
    if (e.probe && e.probe()) caps |= e.dwCapBit;
  }
  Trace().Raw("dwCapabilities=%d\n", int(caps));
  *pdwCaps = caps;
  return S_OK;
}

}  // namespace VelkEncoderAPI
