// Encoder choice and set-up of the raw-input chains: the capability probe,
// the pause filter, the H.264 lists (NVIDIA, AMD, Quick Sync), MPEG-2
// video, H.265, AAC and MPEG audio.
#include <numeric>

#include "enclib23.h"
#include "stream_steps.h"
#include "setting_tables.h"
#include "streaming_graph.h"
#include "velk_encoder_config.h"
#include "velk_gpu_check.h"
#include "velk_outside_encoders.h"
#include "vlqpauseflt.h"

namespace VelkStreamingAPI {

// ---------------------------------------------------------------------------
// Derived values

uint32_t EncoderFrameRate(uint32_t rate) { return rate != 0 ? rate : 3000; }

// The recording library's rule, with 30 also for 56, 70, 72, 75 and 85 fps
// (the AMD path keeps the plain rule).
int32_t DerivedGop(uint32_t rate) {
  switch (rate) {
    // Rates are frames per second times 100, so 5600 stands for 56 fps.
    case 5600: case 7000: case 7200: case 7500: case 8500:
      return 30;
    default:
      return static_cast<int32_t>(velk::DefaultGopLength(rate));
  }
}

int32_t DerivedAmdGop(uint32_t rate) { return static_cast<int32_t>(velk::DefaultGopLength(rate)); }

// Reduces the frame size to its smallest whole ratio: 1920 by 1080 has the divisor 120 and gives
// 16 by 9. The result describes the frame's dimensions, not the shape of a pixel.
void AspectRatio(uint32_t width, uint32_t height, int32_t* x, int32_t* y) {
  uint32_t g = std::gcd(width, height);  // H for W 0, W for H 0
  // The divisor is 0 only when both sides are 0; returning here avoids dividing by it. With one
  // side 0 the division still works: 0 by 1080 gives 0 by 1.
  if (g == 0) {
    *x = 0;
    *y = 0;
    return;
  }
  *x = static_cast<int32_t>(width / g);
  *y = static_cast<int32_t>(height / g);
}

// Swaps 1 and 2 between the configuration's numbering and the encoder's; other values pass through
// unchanged.
int32_t QuickSyncSearchMode(int32_t mode) {
  switch (mode) {
    case 1: return 2;
    case 2: return 1;
    default: return mode;
  }
}

// Sorts a rate in hundredths of a frame per second into bands, so 2997 gives 3 while 2996 still
// gives 2. Rates below 2400, 0 included, and rates from 6000 up share index 7.
DWORD Mpeg2FrameRateIndex(uint32_t rate) {
  if (rate >= 2400 && rate <= 2499) return 1;
  if (rate >= 2500 && rate <= 2996) return 2;
  if (rate >= 2997 && rate <= 2999) return 3;
  if (rate >= 3000 && rate <= 4999) return 4;
  if (rate >= 5000 && rate <= 5993) return 5;
  if (rate >= 5994 && rate <= 5999) return 6;
  return 7;
}

// Gives the total rate in bits per second for all channels together; SetupAacEncoder divides it.
// Index 9 reads kHigh[3], 128000. Indices 0 and 1 and those out of range fall back to 64000.
DWORD AacEncoderBitrate(int32_t index) {
  static const DWORD kHigh[] = {80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000};
  if (index == 2) return 48000;
  if (index >= 3 && index <= 5) return 64000;
  if (index >= 6 && index <= 13) return kHigh[index - 6];
  return 64000;
}

// Gives kilobits per second, with 128 for an index outside the table; index 5 gives 144 here,
// while MpegAudioLayer3Kbps gives 128 for it.
int RtspAudioBitrate(int32_t index) {
  static const int kRates[] = {32, 64, 96, 112, 128, 144, 160, 192, 224, 256, 288, 320, 352, 384};
  if (index < 0 || index > 13 || index == 4) return 128;
  return kRates[index];
}

// Each layer has a mask with one bit per allowed index. Index 13 is bit 0x2000, which is set for
// layers 1 and 2 but not in the last mask, so layer 3 refuses it.
bool MpegAudioIndexAllowed(int32_t layer, int32_t index) {
  // Must come before the shift: shifting by a negative count or by the full width of the type is
  // undefined.
  if (index < 0 || index > 13) return false;
  const unsigned bit = 1u << index;
  if (layer == 1) return (bit & 0x3FD7u) != 0;  // 0, 1, 2, 4, 6..13
  if (layer == 2) return (bit & 0x2BDFu) != 0;  // 0..4, 6..9, 11, 13
  return (bit & 0x0BDFu) != 0;                  // 0..4, 6..9, 11
}

// Indices 5 and 10, which MpegAudioIndexAllowed refuses for layer 3, hold the same 128 that serves
// as the fallback.
DWORD MpegAudioLayer3Kbps(int32_t index) {
  static const DWORD kRates[] = {32, 64, 96, 112, 128, 128, 160, 192, 224, 256, 128, 320};
  if (index < 0 || index > 11) return 128;
  return kRates[index];
}

// Layers 1 and 2 take a code rather than a rate: index 6 gives code 9, whereas layer 3 gets 160
// for the same index.
DWORD MpegAudioLayer12Code(int32_t index) {
  static const DWORD kCodes[] = {1, 4, 6, 7, 8, 11, 9, 10, 11, 12, 11, 14, 11, 16};
  if (index < 0 || index > 13) return 11;
  return kCodes[index];
}

// The unsigned casts let one comparison refuse negative values too: -1 becomes 4294967295. A
// B-frame count of -1 is let through explicitly. The bitrate limit also keeps the later
// multiplication by 1000 at 20000000 or less, well within 32 bits.
bool OutsideH265SettingsAllowed(int32_t bitrate, int32_t gop, int32_t bframes) {
  if (static_cast<uint32_t>(bitrate) > 20000) return false;
  if (static_cast<uint32_t>(gop) > 250) return false;
  return bframes == -1 || static_cast<uint32_t>(bframes) <= 16;
}

// The device value is a set of bits tested in a fixed order, so 6 picks NVIDIA although the AMD
// bit is set as well. The switch matters only when neither of those bits is set: device 0 with the
// switch on gives Quick Sync.
H264Path ChooseH264Path(int32_t device, int32_t qsvSwitch) {
  if (device & 0x2) return H264Path::kNvidia;
  if (device & 0x4) return H264Path::kAmd;
  if ((device & 0x1) || qsvSwitch != 0) return H264Path::kQuickSync;
  return H264Path::kNone;
}

// ---------------------------------------------------------------------------
// Capability probe

namespace {

using velk::SetIntSetting;

// Asks a temporary encoder instance, which is released on return. The mode has to be set and
// applied before the value is read, since the answer is wanted for that mode; a failure at any
// step counts as not available.
bool HdAvailable(int32_t mode) {
  CComPtr<IVelkH264EncoderConfig> config;
  if (FAILED(CreateFilterInterface(CLSID_VelkH264Encoder, IID_IVelkH264EncoderConfig, (void**)&config))) return false;
  if (FAILED(SetIntSetting(config.p, CLSID_H264_ENCODE_MODE, mode))) return false;
  if (FAILED(config->ValidateAndApply(0))) return false;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_INT;
  if (FAILED(config->GetValue(&H264_HDAvailable, &v))) return false;
  return v.intVal != 0;
}

// Check must be the interface that iid names, because the pointer is filled in through a void**
// cast that the compiler cannot verify.
template <typename Check>
bool GpuCheckPasses(REFCLSID clsid, REFIID iid) {
  CComPtr<Check> check;
  if (FAILED(CreateFilterInterface(clsid, iid, (void**)&check))) return false;
  return SUCCEEDED(check->GPUCheck(0));
}

}  // namespace

// The probes are independent: one that fails leaves its bit clear and the rest still run. Both
// Quick Sync bits come from the same encoder class, asked in two modes.
DWORD ProbeCapabilities() {
  DWORD caps = 0;
  if (HdAvailable(ENCLIB23_MODE_HW_H264)) caps |= VLQ_NS_CAPS_QSV_H264;
  if (GpuCheckPasses<INVGPUCheck>(CLSID_VelkNVEncoder, IID_INVGPUCheck)) caps |= VLQ_NS_CAPS_NVENC_H264;
  if (GpuCheckPasses<IAMDGPUCheck>(CLSID_VelkAMDEncoder, IID_IAMDGPUCheck)) caps |= VLQ_NS_CAPS_AMD_H264;
  if (HdAvailable(ENCLIB23_MODE_HW_HEVC)) caps |= VLQ_NS_CAPS_QSV_H265;
  CComPtr<IBaseFilter> h265;
  // For the software encoder, being able to create the filter is the whole test; no settings are
  // tried.
  if (SUCCEEDED(CreateFilterInterface(CLSID_VelkH265Encoder, IID_IBaseFilter, (void**)&h265)))
    caps |= VLQ_NS_CAPS_SW_H265;
  return caps;
}

// ---------------------------------------------------------------------------
// Set-up steps

HRESULT CStreamingGraph::SetupPauseFilter(CComPtr<IPin>& videoPin) {
  // Links the pause filter directly behind m_pPushSource; the pin passed in is not used as a
  // source, only replaced by the pause filter's output.
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkPauseFilter, VLQ_PAUSE_FILTER_NAME, m_pPause);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkFrameRateAdjustment> rate;
  hr = m_pPause->QueryInterface(IID_IVelkFrameRateAdjustment, (void**)&rate);
  if (FAILED(hr)) return hr;
  const uint32_t r = m_config.video.dwFramerate;
  uint32_t first = 0, second = 0;
  hr = rate->GetFrameRate(&first, &second);
  if (FAILED(hr)) return hr;
  // With r at 3000, a filter that reports 3000 as its first value gets (3000, 3000), and one that
  // reports 2500 gets (0, 3000).
  hr = first == r ? rate->SetFrameRate(r, r) : rate->SetFrameRate(0, r);
  if (FAILED(hr)) return hr;
  hr = ConnectFilters(m_pPushSource, m_pPause);
  if (FAILED(hr)) return hr;
  // The old pin is released before its address is passed on, because CComPtr expects to be empty
  // when its address is taken.
  videoPin = nullptr;
  return GetPin(m_pPause, PINDIR_OUTPUT, 0, &videoPin);
}

// On entry videoPin is the output to encode; on success it is the encoder's own output, ready for
// the next step. The other encoder steps use their pin argument the same way.
HRESULT CStreamingGraph::SetupH264Encoder(CComPtr<IPin>& videoPin) {
  const H264Props& p = m_config.h264;
  const H264Path path = ChooseH264Path(p.device, p.qsvSwitch);
  // No encoder for device 0 without the Quick Sync switch: refused before
  // anything is created or set.
  if (path == H264Path::kNone) return static_cast<HRESULT>(VLQ_NS_EC_UNKNOWN_ERROR);
  const CLSID& clsid = path == H264Path::kNvidia ? CLSID_VelkNVEncoder
                       : path == H264Path::kAmd  ? CLSID_VelkAMDEncoder
                                                 : CLSID_VelkH264Encoder;
  HRESULT hr = AddNewFilter(GraphBuilder(), clsid, u"Velkora H264 Video Encoder Filter", m_pH264Encoder);
  if (FAILED(hr)) return hr;
  hr = m_pH264Encoder->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&m_pH264Config);
  if (FAILED(hr)) return hr;
  // The connection is made before the settings below are sent, and its own error code is replaced
  // by E_FAIL.
  if (FAILED(ConnectPinToFilter(videoPin, m_pH264Encoder))) return E_FAIL;

  const CComPtr<IVelkH264EncoderConfig>& c = m_pH264Config;
  const uint32_t r = m_config.video.dwFramerate;
  // A configured rate of 0 reaches the encoder as 3000, but the GOP rules below are given the
  // unchanged r.
  const int32_t rate = static_cast<int32_t>(EncoderFrameRate(r));
  // The configured value counts thousands: 4000 becomes 4000000.
  const int32_t bitrate = p.bitrate * 1000;
  switch (path) {
    case H264Path::kNvidia:
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_TargetFrameRate, rate))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPBCount, p.bframes))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPLength, GopOrDerived(p.gop, DerivedGop(r))))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RCMode, 3))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RCAvrBR, bitrate))) return hr;
      if (FAILED(hr = c->ValidateAndApply(0))) return hr;
      break;
    case H264Path::kAmd:
      // The filter's own default codec is HEVC.
      if (FAILED(hr = SetIntSetting(c.p, CLSID_CODEC_TYPE, 0))) return hr;
      // The results for the profile, bitrate and usage are not checked, so a refusal of one of
      // them does not end the set-up as a refused codec type, frame rate or GOP length does.
      SetIntSetting(c.p, CLSID_H264_Profile, 66);
      SetIntSetting(c.p, CLSID_H264_RCAvrBR, bitrate);
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_TargetFrameRate, rate))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPLength, GopOrDerived(p.gop, DerivedAmdGop(r))))) return hr;
      SetIntSetting(c.p, CLSID_H264_Usage, 1);
      if (FAILED(hr = c->ValidateAndApply(0))) return hr;
      break;
    // Only Quick Sync gets here, since the path without an encoder has already returned.
    default: {
      int32_t x = 0, y = 0;
      AspectRatio(m_config.video.dwWidth, m_config.video.dwHeight, &x, &y);
      // The same filter class also encodes H.265 in SetupH265Encoder, so the mode has to be named.
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_ENCODE_MODE, ENCLIB23_MODE_HW_H264))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_ExtraParam, 8))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_AspectRatioMode, 3))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_AspectRatioX, x))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_AspectRatioY, y))) return hr;
      // The rate is capped at 60 fps: 12000 is sent as 6000. The GOP length below is still derived
      // from the uncapped rate.
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_TargetFrameRate, rate > 6000 ? 6000 : rate))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPBCount, p.bframes))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPLength, GopOrDerived(p.gop, DerivedGop(r))))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RCMode, 1))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RCAvrBR, bitrate))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_SearchMode, QuickSyncSearchMode(p.searchMode)))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_Profile, 89))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_Level, 52))) return hr;
      if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RefFrames, 2))) return hr;
      if (FAILED(hr = c->ValidateAndApply(0))) return hr;
      break;
    }
  }
  videoPin = nullptr;
  return GetPin(m_pH264Encoder, PINDIR_OUTPUT, 0, &videoPin);
}

HRESULT CStreamingGraph::SetupMpeg2Encoder(CComPtr<IPin>& videoPin) {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkMpeg2VideoEncoder, VELK_MPEG2_VIDEO_ENCODER_NAME,
                            m_pMpeg2Encoder);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkMpeg2VideoEncoder> config;
  hr = m_pMpeg2Encoder->QueryInterface(IID_IVelkMpeg2VideoEncoder2, (void**)&config);
  if (FAILED(hr)) return hr;
  // The third value is the bitrate as configured, without the factor of 1000 used for H.264 and
  // H.265; the sixth is the frame rate index.
  const DWORD values[8] = {0,  1, static_cast<DWORD>(m_config.mpeg2.bitrate), 15, 3,
                           Mpeg2FrameRateIndex(m_config.video.dwFramerate), 0, 2};
  // The call takes a separate address for each value, so the order in the array has to match the
  // order of the parameters. It comes before the connection here, unlike in the H.264 and H.265
  // steps.
  hr = config->SetParameters(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &values[6],
                             &values[7]);
  if (FAILED(hr)) return hr;
  if (FAILED(ConnectPinToFilter(videoPin, m_pMpeg2Encoder))) return E_FAIL;
  videoPin = nullptr;
  return GetPin(m_pMpeg2Encoder, PINDIR_OUTPUT, 0, &videoPin);
}

HRESULT CStreamingGraph::SetupH265Encoder(CComPtr<IPin>& videoPin) {
  const H265Props& p = m_config.h265;
  // Compared as a whole number, not as bits: device 3 takes the software encoder here, while
  // ChooseH264Path would pick NVIDIA for it.
  const bool quickSync = p.device == 1;
  HRESULT hr = AddNewFilter(GraphBuilder(), quickSync ? CLSID_VelkH264Encoder : CLSID_VelkH265Encoder,
                            VELK_H265_ENCODER_NAME, m_pH265Encoder);
  if (FAILED(hr)) return hr;
  if (FAILED(ConnectPinToFilter(videoPin, m_pH265Encoder))) return E_FAIL;
  const uint32_t r = m_config.video.dwFramerate;
  if (quickSync) {
    CComPtr<IVelkH264EncoderConfig> c;
    hr = m_pH265Encoder->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&c);
    if (FAILED(hr)) return hr;
    int32_t x = 0, y = 0;
    AspectRatio(m_config.video.dwWidth, m_config.video.dwHeight, &x, &y);
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_ENCODE_MODE, ENCLIB23_MODE_HW_HEVC))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_AspectRatioMode, 3))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_AspectRatioX, x))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_AspectRatioY, y))) return hr;
    // No 60 fps cap here, unlike Quick Sync H.264: 12000 is sent as it is.
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_TargetFrameRate, static_cast<int32_t>(EncoderFrameRate(r))))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPBCount, p.bframes))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_GOPLength, GopOrDerived(p.gop, DerivedGop(r))))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RCMode, 1))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_RCAvrBR, p.bitrate * 1000))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_Profile, 89))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, CLSID_H264_Level, 52))) return hr;
    if (FAILED(hr = c->ValidateAndApply(0))) return hr;
  } else {
    // These limits apply to the software encoder only; the Quick Sync branch sends its values
    // without them.
    if (!OutsideH265SettingsAllowed(p.bitrate, p.gop, p.bframes))
      return static_cast<HRESULT>(VLQ_NS_EC_INVALID_PARAM);
    CComPtr<IVelkH265EncoderConfig> c;
    hr = m_pH265Encoder->QueryInterface(IID_IVelkH265EncoderConfig, (void**)&c);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = SetIntSetting(c.p, H265_RCMode, 1))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, H265_Bitrate, p.bitrate * 1000))) return hr;
    if (FAILED(hr = SetIntSetting(c.p, H265_GOPBCount, p.bframes))) return hr;
    // The GOP length goes out as configured, with no derived value in its place, so 0 is sent as
    // 0.
    if (FAILED(hr = SetIntSetting(c.p, H265_GOPLength, p.gop))) return hr;
    if (FAILED(hr = c->ValidateAndApply(0))) return hr;
  }
  videoPin = nullptr;
  return GetPin(m_pH265Encoder, PINDIR_OUTPUT, 0, &videoPin);
}

HRESULT CStreamingGraph::SetupAacEncoder(CComPtr<IPin>& audioPin) {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkAacEncoder, VELK_AAC_ENCODER_NAME, m_pAacEncoder);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkAacEncoder> config;
  hr = m_pAacEncoder->QueryInterface(IID_IVelkAacEncoder, (void**)&config);
  if (FAILED(hr)) return hr;
  // Zeroed first, so fields not set below, including the other reserved values, go out as 0.
  VLQ_AAC_ENCODER_SETTINGS s = {};
  s.dwInputFormat = 0;
  s.dwOutputFormat = 1;
  // The index names the stream's total rate; the encoder takes it per
  // channel and multiplies by the channel count itself.
  const DWORD channels = m_config.audio.dwChannels > 0 ? m_config.audio.dwChannels : 1;
  // Index 9 with two channels gives 128000 / 2 = 64000 for each. A channel count of 0 is treated
  // as 1, which keeps this division valid.
  s.dwBitratePerChannel = AacEncoderBitrate(m_config.aac.bitrateIndex) / channels;
  s.dwProfile = 1;
  s.dwRateControl = 1;
  s.dwCutoffHz = 16000;
  s.dwReserved[10] = 1;  // the record's seventeenth value
  hr = config->SetParameters(&s);
  if (FAILED(hr)) return hr;
  if (FAILED(ConnectPinToFilter(audioPin, m_pAacEncoder))) return E_FAIL;
  audioPin = nullptr;
  return GetPin(m_pAacEncoder, PINDIR_OUTPUT, 0, &audioPin);
}

HRESULT CStreamingGraph::SetupMpegAudioEncoder(CComPtr<IPin>& audioPin) {
  HRESULT hr = AddNewFilter(GraphBuilder(), CLSID_VelkMpegAudioEncoder, VELK_MPEG_AUDIO_ENCODER_NAME, m_pMpaEncoder);
  if (FAILED(hr)) return hr;
  const int32_t layer = m_config.mpa.layer;
  const int32_t index = m_config.mpa.bitrateIndex;
  // Refusing the index here means the fallback values in the two tables below are not reached for
  // an index out of range.
  if (!MpegAudioIndexAllowed(layer, index)) return static_cast<HRESULT>(VLQ_NS_EC_INVALID_PARAM);
  CComPtr<IVelkMpegAudioEncoder> config;
  hr = m_pMpaEncoder->QueryInterface(IID_IVelkMpegAudioEncoder2, (void**)&config);
  if (FAILED(hr)) return hr;
  const DWORD rate = m_config.audio.dwSamplingRate;
  if (layer == 3) {
    // Layer 3 has its own call, which takes one array with the sampling rate first and the bitrate
    // in kilobits second; in the other call the rate comes last and the bitrate is a code.
    DWORD values[VELK_MPEG_AUDIO_LAYER3_VALUES] = {rate, MpegAudioLayer3Kbps(index), 0, 80, 160, 5, 4, 3, 1};
    hr = config->SetLayer3Parameters(values);
  } else {
    hr = config->SetParameters(static_cast<DWORD>(layer), MpegAudioLayer12Code(index), 1, 2, rate);
  }
  if (FAILED(hr)) return hr;
  if (FAILED(ConnectPinToFilter(audioPin, m_pMpaEncoder))) return E_FAIL;
  audioPin = nullptr;
  return GetPin(m_pMpaEncoder, PINDIR_OUTPUT, 0, &audioPin);
}

}  // namespace VelkStreamingAPI
