/*
 * Turns H.265 settings, held as GUID-keyed integers, into a stream description and x265 parameters
 * for the base class. Settings live in two copies guarded by m_csSettings: SetValue and GetValue
 * work on the pending copy, and the encoder reads the applied one. A changed value therefore has
 * no effect until ValidateAndApply copies the whole pending set across. When the encoder opens,
 * the base class first asks DescribeOutput for codec, rate and bit rate, then lets ConfigureCodec
 * add the GOP, rate control and preset.
 */
#include "h265_encoder.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

namespace velkoutenc {

namespace {

// Indexed by the preset setting. x265's "faster" is not in the list, so from index 3 on the
// numbers differ from x265's own, and 8 and 9 both give placebo.
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "fast",     "medium",
                                "slow",      "slower",    "veryslow", "placebo", "placebo"};
constexpr INT kPresetCount = 10;

// ConfigureCodec indexes kPresets without a check of its own, so the preset bound here is what
// keeps that access inside the table. An unknown key is out of range.
bool InRange(const GUID& key, INT v) {
  if (key == H265_RCMode) return v >= 0 && v <= 2;
  if (key == H265_Bitrate) return v >= 0 && v <= 80000000;
  if (key == H265_GOPBCount) return v >= -1 && v <= 16;
  if (key == H265_GOPLength) return v >= 0 && v <= 250;
  if (key == CLSID_H265_TargetFrameRate) return v >= 0 && v <= 24000;
  if (key == H265_Preset) return v >= 0 && v < kPresetCount;
  return false;
}

}  // namespace

CUnknown* CALLBACK CH265Encoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CH265Encoder>(pUnk, phr);
}

CH265Encoder::CH265Encoder(LPUNKNOWN pUnk)
    : CVideoEncoderFilter(NAME("H.265 encoder"), pUnk, CLSID_VelkH265Encoder) {}

STDMETHODIMP CH265Encoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkH265EncoderConfig) return GetInterface(static_cast<IVelkH265EncoderConfig*>(this), ppv);
  return CVideoEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CH265Encoder::GetPin(int n) {
  return PinOf<CTransformInputPin, CTransformOutputPin>(this, n, u"Input", u"Output");
}

// Maps a key to its member in the given set, or null for an unknown key. The pointer goes into the
// live settings, so callers hold m_csSettings while they use it.
INT* CH265Encoder::Field(H265Settings& s, const GUID& key) {
  if (key == H265_RCMode) return &s.rcMode;
  if (key == H265_Bitrate) return &s.bitrate;
  if (key == H265_GOPBCount) return &s.bFrames;
  if (key == H265_GOPLength) return &s.gopLength;
  if (key == CLSID_H265_TargetFrameRate) return &s.frameRate;
  if (key == H265_Preset) return &s.preset;
  return nullptr;
}

STDMETHODIMP CH265Encoder::SetValue(const GUID* pKey, VARIANT* pValue) {
  if (!pKey || !pValue) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  INT* field = Field(m_pending, *pKey);
  if (!field) return E_INVALIDARG;
  if (pValue->vt != VT_INT) return DISP_E_TYPEMISMATCH;
  // The value is written after the key, type and range have passed, so a refused call leaves the
  // pending set as it was.
  if (!InRange(*pKey, pValue->intVal)) return E_INVALIDARG;
  *field = pValue->intVal;
  return S_OK;
}

STDMETHODIMP CH265Encoder::GetValue(const GUID* pKey, VARIANT* pValue) {
  if (!pKey || !pValue) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  // Reads the pending copy, so a value that has been set but not yet applied is what comes back.
  INT* field = Field(m_pending, *pKey);
  if (!field) return E_INVALIDARG;
  pValue->vt = VT_INT;
  pValue->intVal = *field;
  return S_OK;
}

STDMETHODIMP CH265Encoder::SetAllDefaults() {
  CAutoLock lock(&m_csSettings);
  // Both copies are reset, so the defaults count without a call to ValidateAndApply.
  m_pending = H265Settings();
  m_applied = H265Settings();
  return S_OK;
}

STDMETHODIMP CH265Encoder::ValidateAndApply(INT) {
  CAutoLock lock(&m_csSettings);
  // B pictures need references on both sides within the GOP.
  if (m_pending.gopLength > 0 && m_pending.bFrames >= m_pending.gopLength) return E_INVALIDARG;
  // Reached when the pair of values fits: a GOP of 3 takes 2 B pictures but not 3. A refusal keeps
  // the former applied set and leaves the pending one for correction.
  m_applied = m_pending;
  return S_OK;
}

int64_t CH265Encoder::DefaultBitrate(int width, int height) {
  int64_t area = int64_t(width) * height;
  // Limits are in pixels: 720x576 is exactly 414720 and gets 4 Mbit/s, while 1280x720 is 921600
  // and gets 15 Mbit/s.
  if (area <= 414720) return 4000000;
  if (area <= 786432) return 9000000;
  return 15000000;
}

AVRational CH265Encoder::FrameRate(const H265Settings& s, const VideoInput& in) {
  return s.frameRate > 0 ? FrameRateFromHundredths(DWORD(s.frameRate)) : InputFrameRate(in);
}

// An explicit length wins. Otherwise the rate is rounded to a whole number: 30000/1001 gives
// (30000 + 500) / 1001 = 30. The lower bound of 1 covers rates that round to zero.
int CH265Encoder::GopLength(const H265Settings& s, AVRational rate) {
  if (s.gopLength > 0) return s.gopLength;
  // One second of pictures.
  return std::max(1, int((rate.num + rate.den / 2) / rate.den));
}

CVideoEncoderFilter::OutputInfo CH265Encoder::DescribeOutput(const VideoInput& in) {
  OutputInfo out;
  out.codec = "libx265";
  out.pixelFormat = AV_PIX_FMT_YUV420P;
  out.subtype = MEDIASUBTYPE_HEVC;
  out.compression = MAKEFOURCC('H', 'E', 'V', 'C');
  // m_applied is read without a lock here because the base class calls this method with
  // m_csSettings held.
  out.frameRate = FrameRate(m_applied, in);
  out.bitrate = DWORD(m_applied.bitrate > 0 ? m_applied.bitrate : DefaultBitrate(in.width, in.height));
  out.profile = 1;  // general_profile_idc: Main
  out.level = 0;
  out.interlaced = false;
  return out;
}

HRESULT CH265Encoder::ConfigureCodec(AVCodecContext* ctx, const VideoInput&, AVDictionary** options) {
  H265Settings s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_applied;
  }
  int gop = GopLength(s, ctx->framerate);
  ctx->gop_size = gop;
  std::string params = "log-level=error:info=0:repeat-headers=1:annexb=1:scenecut=0:open-gop=0";
  // Equal upper and lower key frame distances, with scene cuts off, pin the GOP to one length.
  params += ":keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop);
  // A count of -1 adds no parameter, which leaves the number of B pictures to the preset.
  if (s.bFrames >= 0) params += ":bframes=" + std::to_string(s.bFrames);
  const std::string kbps = std::to_string(ctx->bit_rate / 1000);
  // Mode 0 codes for constant quality and drops the target rate. Mode 1 adds nothing, so
  // ctx->bit_rate stays as the average. Mode 2 caps the peak at the target with one second of
  // buffer: 4000000 bit/s gives 4000 for both VBV values.
  if (s.rcMode == 0) {
    ctx->bit_rate = 0;
    params += ":crf=28";
  } else if (s.rcMode == 2) {
    params += ":vbv-maxrate=" + kbps + ":vbv-bufsize=" + kbps + ":strict-cbr=1";
  }
  av_dict_set(options, "preset", kPresets[s.preset], 0);
  av_dict_set(options, "x265-params", params.c_str(), 0);
  return S_OK;
}

}  // namespace velkoutenc
