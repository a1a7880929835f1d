// HEVC sessions over libx265 (its 8-bit or 10-bit encoder).
#include <x265.h>

#include <cstdio>

#include "gpu_session.h"

namespace velk::gpuenc {

namespace {

// Levels are written as ten times the level number, so 41 is level 4.1. A number outside the list
// makes OpenX265 pass 0 instead, which leaves the choice of level to x265.
bool IsHevcLevel(int level) {
  for (int l : {10, 20, 21, 30, 31, 40, 41, 50, 51, 60, 61, 62})
    if (l == level) return true;
  return false;
}

// Owns the encoder, picture and parameter set that OpenX265 made. The api table belongs to libx265
// and is only borrowed, but each release has to go through the same table that did the allocating.
class X265Session final : public Session {
 public:
  X265Session(const SessionSettings& s, const x265_api* api, x265_param* param, x265_encoder* encoder,
              x265_picture* picture)
      : Session(s, true), m_api(api), m_param(param), m_encoder(encoder), m_picture(picture), m_iPeriod(s.iPeriod) {}
  // The encoder goes first, while the picture and parameters it was used with still exist.
  ~X265Session() override {
    m_api->encoder_close(m_encoder);
    m_api->picture_free(m_picture);
    m_api->param_free(m_param);
  }

  // x265 does not count what it holds: a flush goes on until it gives
  // nothing more.
  int Delayed() override { return m_done ? 0 : 1; }

 protected:
  // Returns -1 on an encoder error, 0 when x265 took the picture but has no output yet, and 1 when
  // units and out_pts describe one access unit. A null picture asks for a flush. The units point
  // at memory x265 owns and reuses at its next encode call, so their bytes have to be used before
  // then.
  int EncodeUnits(PlanarPicture* picture, int64_t pts, std::vector<Unit>* units, int64_t* out_pts) override {
    if (picture) {
      for (int i = 0; i < 3; ++i) {
        m_picture->planes[i] = picture->plane(i);
        m_picture->stride[i] = picture->stride(i);
      }
      m_picture->pts = pts;
      m_picture->sliceType = X265_TYPE_AUTO;
      const int gop = m_param->keyframeMax, period = m_iPeriod;
      if (period > 0 && m_count % gop != 0 && m_count % gop % period == 0) m_picture->sliceType = X265_TYPE_I;
      ++m_count;
    }
    x265_nal* nal = nullptr;
    uint32_t count = 0;
    x265_picture out;
    m_api->picture_init(m_param, &out);
    const int got = m_api->encoder_encode(m_encoder, &nal, &count, picture ? m_picture : nullptr, &out);
    if (got < 0) return -1;
    // Only an empty flush ends the draining. Giving a picture sets this back to false, since x265
    // then may hold something again.
    m_done = !picture && got == 0;
    if (got == 0 || count == 0) return 0;
    for (uint32_t i = 0; i < count; ++i) units->push_back({nal[i].payload, size_t(nal[i].sizeBytes)});
    *out_pts = out.pts;
    return 1;
  }

 private:
  const x265_api* m_api;
  x265_param* m_param;
  x265_encoder* m_encoder;
  x265_picture* m_picture;
  int m_iPeriod;
  int64_t m_count = 0;  // pictures given to the encoder
  bool m_done = false;
};

// 4:4:4 is tested before 4:2:2, the same order as the internalCsp choice in OpenX265, so profile
// and chroma format agree when both flags are set. For 4:2:0, profile 2 selects main10 even at 8
// bits.
const char* ProfileName(const SessionSettings& s) {
  if (s.chroma444) return s.bitDepth > 8 ? "main444-10" : "main444-8";
  if (s.chroma422) return s.bitDepth > 8 ? "main422-10" : "main422-8";
  return s.bitDepth > 8 || s.profile == 2 ? "main10" : "main";
}

}  // namespace

std::unique_ptr<Session> OpenX265(const SessionSettings& s) {
  // Gives the function table of the build for this bit depth, or null when the library has none.
  const x265_api* api = x265_api_get(s.bitDepth);
  if (!api) return nullptr;
  x265_param* p = api->param_alloc();
  if (!p) return nullptr;
  // Covers the parameter set alone, so a later step that has made more must release that itself
  // before calling it.
  auto fail = [&]() -> std::unique_ptr<Session> {
    api->param_free(p);
    return nullptr;
  };
  // Has to come before the other settings, because the preset and tune write many of the same
  // fields. The bframes value set further down, for one, replaces the zero that zerolatency puts
  // there.
  if (api->param_default_preset(p, s.preset, s.lowLatency ? "zerolatency" : nullptr) < 0) return fail();
  p->logLevel = X265_LOG_NONE;
  p->internalCsp = s.chroma444 ? X265_CSP_I444 : s.chroma422 ? X265_CSP_I422 : X265_CSP_I420;
  p->sourceWidth = s.width;
  p->sourceHeight = s.height;
  p->fpsNum = uint32_t(s.fpsNum);
  p->fpsDenom = uint32_t(s.fpsDen);
  // Parameter sets go out with each keyframe, so a decoder can start at any of them.
  p->bRepeatHeaders = 1;
  p->bAnnexB = 1;
  p->bEnableAccessUnitDelimiters = s.accessUnitDelimiter ? 1 : 0;
  p->bEmitInfoSEI = 0;
  if (s.threads > 0) p->frameNumThreads = s.threads;

  p->keyframeMax = s.gop > 0 ? s.gop : 250;
  // Equal minimum and maximum, with scene cuts off, give keyframes at a fixed distance.
  // EncodeUnits relies on that when it counts pictures modulo keyframeMax.
  p->keyframeMin = p->keyframeMax;
  p->scenecutThreshold = 0;
  p->bOpenGOP = 0;
  p->bframes = s.bFrames;
  p->maxNumReferences = s.refFrames;

  // The peak is never below the average: 4000 kbps average with a maximum of 0 or 1 gives a peak
  // of 4000.
  const int peak = s.maxKbps > s.avgKbps ? s.maxKbps : s.avgKbps;
  p->rc.rateControlMode = X265_RC_ABR;
  p->rc.bitrate = s.avgKbps;
  // Mode 2 caps the rate at the peak, mode 3 caps it at the average itself, mode 4 fixes the
  // quantiser, and other modes stay plain average bit rate. With no buffer size given, the buffer
  // holds one second at the capped rate.
  if (s.rcMode == 2) {
    p->rc.vbvMaxBitrate = peak;
    p->rc.vbvBufferSize = s.vbvKbits > 0 ? s.vbvKbits : peak;
  } else if (s.rcMode == 3) {
    p->rc.vbvMaxBitrate = s.avgKbps;
    p->rc.vbvBufferSize = s.vbvKbits > 0 ? s.vbvKbits : s.avgKbps;
  } else if (s.rcMode == 4) {
    p->rc.rateControlMode = X265_RC_CQP;
    p->rc.qp = s.qp;
  }
  p->levelIdc = IsHevcLevel(s.level) ? s.level : 0;
  // The extended value makes x265 write the width and height below instead of a ratio from the
  // standard table.
  p->vui.aspectRatioIdc = X265_EXTENDED_SAR;
  p->vui.sarWidth = s.sarWidth;
  p->vui.sarHeight = s.sarHeight;
  if (s.chromaLocation >= 0) {
    p->vui.bEnableChromaLocInfoPresentFlag = 1;
    p->vui.chromaSampleLocTypeTopField = s.chromaLocation;
    p->vui.chromaSampleLocTypeBottomField = s.chromaLocation;
  }

  if (s.hdr.enable) {
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5;
    p->vui.bEnableVideoFullRangeFlag = s.hdr.fullRange ? 1 : 0;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = int(s.hdr.colourPrimaries);
    p->vui.transferCharacteristics = int(s.hdr.transferCharacteristics);
    p->vui.matrixCoeffs = int(s.hdr.matrixCoefficients);
    char text[160];
    if (s.hdr.masteringDisplayPresent) {
      const HdrInfo& h = s.hdr;
      // x265 wants the primaries in the order green, blue, red, so index 0 is written as green, 1
      // as blue and 2 as red. The maximum luminance comes before the minimum.
      std::snprintf(text, sizeof text, "G(%u,%u)B(%u,%u)R(%u,%u)WP(%u,%u)L(%u,%u)", h.displayPrimariesX[0],
                    h.displayPrimariesY[0], h.displayPrimariesX[1], h.displayPrimariesY[1], h.displayPrimariesX[2],
                    h.displayPrimariesY[2], h.whitePointX, h.whitePointY, h.maxDisplayMasteringLuminance,
                    h.minDisplayMasteringLuminance);
      if (api->param_parse(p, "master-display", text) != 0) return fail();
    }
    if (s.hdr.contentLightLevelPresent) {
      std::snprintf(text, sizeof text, "%u,%u", s.hdr.maxContentLightLevel, s.hdr.maxFrameAverageLightLevel);
      if (api->param_parse(p, "max-cll", text) != 0) return fail();
    }
  }

  // Runs after the fields are set, because it checks them against the profile and fails when they
  // don't fit.
  if (api->param_apply_profile(p, ProfileName(s)) < 0) return fail();
  x265_picture* pic = api->picture_alloc();
  if (!pic) return fail();
  api->picture_init(p, pic);
  pic->bitDepth = s.bitDepth;
  pic->colorSpace = p->internalCsp;
  x265_encoder* e = api->encoder_open(p);
  // The picture is outside what fail releases, so it is freed here first. On success all three
  // objects pass to the session.
  if (!e) {
    api->picture_free(pic);
    return fail();
  }
  return std::make_unique<X265Session>(s, api, p, e, pic);
}

}  // namespace velk::gpuenc
