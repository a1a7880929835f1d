/*
 * Configures libavcodec's MPEG-2 encoder from one block of eight settings. SetParameters checks a
 * complete set and replaces the stored one in a single step under m_csSettings, so readers never
 * see a mix of old and new values. On opening, the base class calls DescribeOutput with that lock
 * held, fills the codec context from the result, and then calls ConfigureCodec, which takes its
 * own copy of the settings and derives the VBV, GOP and interlace fields. Picture size decides the
 * level, which in turn limits peak rate and buffer.
 */
#include "mpeg2_video_encoder.h"

#include <algorithm>
#include <array>
#include <new>

#include "mpeg2_video.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace velkoutenc {

namespace {

// The settings number the rates of frame_rate_code 1..8 from 0.
constexpr DWORD kFrameRateCodes = 8;
// Lies outside the codes 0 to 7, so it cannot be taken for a table index. It selects the rate from
// the input.
constexpr DWORD kInputFrameRate = 0xFFFFFFFF;

// The MPEG-2 rates in setting order, ended by {0, 0} for
// av_find_nearest_q_idx.
const AVRational* Mpeg2FrameRates() {
  // Built once, on the first call. The loop fills eight entries and value initialisation leaves
  // the ninth at zero as the end mark. Setting 0 maps to frame_rate_code 1, hence i + 1.
  static const std::array<AVRational, kFrameRateCodes + 1> rates = [] {
    std::array<AVRational, kFrameRateCodes + 1> r{};
    for (DWORD i = 0; i < kFrameRateCodes; ++i) {
      const velkbits::Mpeg2FrameRate f = velkbits::Mpeg2FrameRateOf(i + 1);
      r[i] = {int(f.num), int(f.den)};
    }
    return r;
  }();
  return rates.data();
}

// Largest VBV buffer (bits) and bit rate of Main profile at the level
// libavcodec picks for the picture size.
struct Mpeg2Level {
  DWORD level;  // AM_MPEG2Level_*
  int64_t maxBuffer;
  int64_t maxRate;
};

// Either dimension alone can raise the level, so the largest class is tested first: 1920x1080 is
// High, 1280x720 is High 1440 because of its width, and 720x576 is Main.
Mpeg2Level LevelFor(int width, int height) {
  if (width > 1440 || height > 1152) return {AM_MPEG2Level_High, 9781248, 80000000};
  if (width > 720 || height > 576) return {AM_MPEG2Level_High1440, 7340032, 60000000};
  return {AM_MPEG2Level_Main, 1835008, 15000000};
}

}  // namespace

CUnknown* CALLBACK CMpeg2VideoEncoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMpeg2VideoEncoder>(pUnk, phr);
}

CMpeg2VideoEncoder::CMpeg2VideoEncoder(LPUNKNOWN pUnk)
    : CVideoEncoderFilter(NAME("MPEG-2 video encoder"), pUnk, CLSID_VelkMpeg2VideoEncoder) {}

STDMETHODIMP CMpeg2VideoEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Both interface IDs lead to the same pointer and so to the same method table.
  if (riid == IID_IVelkMpeg2VideoEncoder || riid == IID_IVelkMpeg2VideoEncoder2)
    return GetInterface(static_cast<IVelkMpeg2VideoEncoder*>(this), ppv);
  return CVideoEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMpeg2VideoEncoder::GetPin(int n) {
  return PinOf<CTransformInputPin, CTransformOutputPin>(this, n, u"Input", u"Output");
}

DWORD CMpeg2VideoEncoder::DefaultBitrateKbps(int width, int height) {
  int64_t area = int64_t(width) * height;
  // The area is in pixels: 720x576 is 414720 and gets 6000 kbit/s, and 1920x1080 gets 25000.
  if (area <= 414720) return 6000;
  if (area <= 786432) return 13000;
  return 25000;
}

STDMETHODIMP CMpeg2VideoEncoder::GetParameters(DWORD* pStreamType, DWORD* pProfile, DWORD* pBitrateKbps,
                                               DWORD* pGopLength, DWORD* pAnchorDistance, DWORD* pFrameRateCode,
                                               DWORD* pInterlaced, DWORD* pRateControl) {
  if (!pStreamType || !pProfile || !pBitrateKbps || !pGopLength || !pAnchorDistance || !pFrameRateCode ||
      !pInterlaced || !pRateControl)
    return E_POINTER;
  // The lock spans the copying of the fields, so the caller gets values that belong to one
  // SetParameters call.
  CAutoLock lock(&m_csSettings);
  const Mpeg2VideoSettings& s = m_settings;
  *pStreamType = s.streamType;
  *pProfile = s.profile;
  *pBitrateKbps = s.bitrateKbps;
  *pGopLength = s.gopLength;
  *pAnchorDistance = s.anchorDistance;
  *pFrameRateCode = s.frameRateCode;
  *pInterlaced = s.interlaced;
  *pRateControl = s.rateControl;
  return S_OK;
}

STDMETHODIMP CMpeg2VideoEncoder::SetParameters(const DWORD* pStreamType, const DWORD* pProfile,
                                               const DWORD* pBitrateKbps, const DWORD* pGopLength,
                                               const DWORD* pAnchorDistance, const DWORD* pFrameRateCode,
                                               const DWORD* pInterlaced, const DWORD* pRateControl) {
  if (!pStreamType || !pProfile || !pBitrateKbps || !pGopLength || !pAnchorDistance || !pFrameRateCode ||
      !pInterlaced || !pRateControl)
    return E_POINTER;
  // Filled by position, so the order here has to match the member order of Mpeg2VideoSettings.
  Mpeg2VideoSettings s{*pStreamType, *pProfile,      *pBitrateKbps, *pGopLength,
                       *pAnchorDistance, *pFrameRateCode, *pInterlaced, *pRateControl};
  if (s.streamType != 0 || s.profile > 2 || s.bitrateKbps > 80000 || s.gopLength < 1 || s.gopLength > 300 ||
      s.anchorDistance < 1 || s.anchorDistance > 8 || s.anchorDistance > s.gopLength ||
      (s.frameRateCode >= kFrameRateCodes && s.frameRateCode != kInputFrameRate) || s.interlaced > 1 ||
      s.rateControl < 1 || s.rateControl > 2)
    return E_INVALIDARG;
  CAutoLock lock(&m_csSettings);
  m_settings = s;
  return S_OK;
}

bool CMpeg2VideoEncoder::AcceptsInput(const VideoInput& in) {
  // The sequence header holds 14-bit sizes.
  return in.width <= 4096 && in.height <= 4096;
}

AVRational CMpeg2VideoEncoder::FrameRate(const VideoInput& in) const {
  // Reads m_settings without locking; DescribeOutput calls it while the base class holds
  // m_csSettings.
  const AVRational* rates = Mpeg2FrameRates();
  if (m_settings.frameRateCode < kFrameRateCodes) return rates[m_settings.frameRateCode];
  // The input's rate, or the MPEG-2 rate nearest to it.
  AVRational want = InputFrameRate(in);
  // MPEG-2 can signal just the listed rates, so an input at 15 fps is announced at the closest
  // one, 24000/1001.
  return rates[av_find_nearest_q_idx(want, rates)];
}

CVideoEncoderFilter::OutputInfo CMpeg2VideoEncoder::DescribeOutput(const VideoInput& in) {
  OutputInfo out;
  out.codec = "mpeg2video";
  out.pixelFormat = m_settings.profile == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  out.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  out.compression = 0;
  out.frameRate = FrameRate(in);
  DWORD kbps = m_settings.bitrateKbps ? m_settings.bitrateKbps : DefaultBitrateKbps(in.width, in.height);
  // Cannot overflow a DWORD: the largest accepted setting, 80000, gives 80000000.
  out.bitrate = kbps * 1000;
  // The AM_MPEG2Profile constants have none for 4:2:2, so profile 2 is announced as Main here
  // while ConfigureCodec gives the codec the 4:2:2 profile.
  out.profile = m_settings.profile == 0 ? AM_MPEG2Profile_Simple : AM_MPEG2Profile_Main;
  out.level = LevelFor(in.width, in.height).level;
  out.interlaced = m_settings.interlaced != 0;
  return out;
}

HRESULT CMpeg2VideoEncoder::ConfigureCodec(AVCodecContext* ctx, const VideoInput& in, AVDictionary**) {
  Mpeg2VideoSettings s;
  {
    CAutoLock lock(&m_csSettings);
    s = m_settings;
  }
  ctx->profile = s.profile == 0 ? FF_PROFILE_MPEG2_SIMPLE : s.profile == 2 ? FF_PROFILE_MPEG2_422 : FF_PROFILE_MPEG2_MAIN;
  const int64_t rate = ctx->bit_rate;
  Mpeg2Level level = LevelFor(in.width, in.height);
  if (s.rateControl == 1) {
    // Equal minimum and maximum rates make the stream constant bit rate.
    ctx->rc_min_rate = ctx->rc_max_rate = rate;
  } else {
    // The peak is one and a half times the average, held to the level's limit but never below the
    // average. At Main level 6 Mbit/s gives 9, 13 gives 15 instead of 19.5, and 20 stays at 20.
    ctx->rc_max_rate = std::min(rate * 3 / 2, std::max(rate, level.maxRate));
  }
  // Half a second of the peak rate: the VBV delay field reaches 0.73 s.
  ctx->rc_buffer_size = int(std::min<int64_t>(ctx->rc_max_rate / 2, level.maxBuffer));
  // The model starts three quarters full. With a 9 Mbit/s peak at Main level, half a second would
  // be 4500000 bits, the level cuts it to 1835008, and the start is 1376256.
  ctx->rc_initial_buffer_occupancy = ctx->rc_buffer_size * 3 / 4;
  ctx->gop_size = int(s.gopLength);
  // A distance of 3 leaves two B pictures between anchors. Simple profile has no B pictures, so
  // the distance is ignored there.
  ctx->max_b_frames = s.profile == 0 ? 0 : int(s.anchorDistance) - 1;
  // libavcodec refuses closed GOPs while scene change detection is active, so this flag depends on
  // the sc_threshold option set further down.
  ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  if (s.interlaced) {
    // EncodeSample looks at the interlaced DCT flag to mark each frame as top field first, which
    // agrees with the field order set here.
    ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    ctx->field_order = AV_FIELD_TT;
  }
  // A fixed, closed GOP: no I pictures at scene cuts, and the GOP ends
  // where its length says even when that leaves no room for B pictures.
  av_opt_set_int(ctx, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  av_opt_set(ctx->priv_data, "mpv_flags", "+strict_gop", 0);
  return S_OK;
}

}  // namespace velkoutenc
