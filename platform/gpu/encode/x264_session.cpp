// H.264 sessions over libx264.
#include <stdint.h>

#include <cstring>

extern "C" {
#include <x264.h>
}

#include "gpu_session.h"

namespace velk::gpuenc {

namespace {

// Owns the encoder handle and closes it on destruction, which also ends the NAL buffers it lent
// out.
class X264Session final : public Session {
 public:
  X264Session(const SessionSettings& s, x264_t* h, int csp) : Session(s, false), m_handle(h), m_csp(csp) {}
  ~X264Session() override { x264_encoder_close(m_handle); }

  int Delayed() override { return x264_encoder_delayed_frames(m_handle); }

 protected:
  // The units point into x264's own memory, valid only until the next encode call; the base class
  // copies them before that can happen.
  int EncodeUnits(PlanarPicture* picture, int64_t pts, std::vector<Unit>* units, int64_t* out_pts) override {
    x264_picture_t in, out;
    x264_picture_init(&in);
    if (picture) {
      // x264 takes NV12 for its 8-bit 4:2:0 encodes (its own layout).
      const bool nv12 = picture->IsWrappedNV12() && m_csp == X264_CSP_I420;
      // m_csp equals plain I420 only for 8-bit 4:2:0, since the high-depth flag is part of the
      // value. The two-plane count also keeps the null third plane out of the loop.
      in.img.i_csp = nv12 ? X264_CSP_NV12 : m_csp;
      in.img.i_plane = nv12 ? 2 : 3;
      for (int i = 0; i < in.img.i_plane; ++i) {
        in.img.plane[i] = picture->plane(i);
        in.img.i_stride[i] = picture->stride(i);
      }
      in.i_pts = pts;
      in.i_type = X264_TYPE_AUTO;
    }
    x264_nal_t* nal = nullptr;
    int count = 0;
    // A null picture makes x264 release one it has held back.
    const int size = x264_encoder_encode(m_handle, &nal, &count, picture ? &in : nullptr, &out);
    if (size < 0) return -1;
    // Zero bytes means the picture was taken in but nothing is ready.
    if (size == 0 || count <= 0) return 0;
    for (int i = 0; i < count; ++i) units->push_back({nal[i].p_payload, size_t(nal[i].i_payload)});
    *out_pts = out.i_pts;
    return 1;
  }

 private:
  x264_t* m_handle;
  int m_csp;
};

// The input format outranks the requested profile: profile 77 with 10-bit 4:2:0 still gives
// "high10". Autoselect values fall through to "high".
const char* ProfileName(const SessionSettings& s) {
  if (s.chroma444) return "high444";
  if (s.chroma422) return "high422";
  if (s.bitDepth > 8) return "high10";
  switch (s.profile) {
    case 66: return "baseline";
    case 77: return "main";
    case 244: return "high444";
    default: return "high";
  }
}

}  // namespace

// The order matters: the preset fills the whole structure, the settings then override it, and the
// profile is applied last to restrict the result. An unknown preset name, a profile conflict or a
// failed open returns null.
std::unique_ptr<Session> OpenX264(const SessionSettings& s) {
  x264_param_t p;
  // Live encoding: sliced threads and no look-ahead, so that only the
  // B-pictures are held back whatever the processor count.
  if (x264_param_default_preset(&p, s.preset, "zerolatency") < 0) return nullptr;
  // Otherwise x264 picks the count itself.
  if (s.threads > 0) p.i_threads = s.threads;
  p.i_log_level = X264_LOG_NONE;
  p.i_bitdepth = s.bitDepth;
  int csp = s.chroma444 ? X264_CSP_I444 : s.chroma422 ? X264_CSP_I422 : X264_CSP_I420;
  if (s.bitDepth > 8) csp |= X264_CSP_HIGH_DEPTH;
  p.i_csp = csp;
  p.i_width = s.width;
  p.i_height = s.height;
  p.i_fps_num = uint32_t(s.fpsNum);
  p.i_fps_den = uint32_t(s.fpsDen);
  p.i_timebase_num = 1;
  p.i_timebase_den = 10000000;
  // Rate control goes by the frame rate, not by the time stamps.
  p.b_vfr_input = 0;

  // A fixed GOP: an IDR picture every `gop` pictures and no other.
  p.i_keyint_max = s.gop > 0 ? s.gop : 250;
  p.i_keyint_min = p.i_keyint_max;
  // Keeps a scene change from starting a new GOP early.
  p.i_scenecut_threshold = 0;
  p.b_open_gop = 0;
  // Must follow the preset call, because the zerolatency tuning sets the B-picture count to 0.
  p.i_bframe = s.bFrames;
  p.i_frame_reference = s.refFrames;

  // A peak below the average is raised to it: 3000 average with 2000 maximum gives 3000.
  const int peak = s.maxKbps > s.avgKbps ? s.maxKbps : s.avgKbps;
  p.rc.i_bitrate = s.avgKbps;
  p.rc.i_rc_method = X264_RC_ABR;
  // Mode 1 and unlisted modes keep plain average bitrate without a buffer limit.
  if (s.rcMode == 2) {
    p.rc.i_vbv_max_bitrate = peak;
    // A buffer in kbit equal to the rate in kbit/s holds one second.
    p.rc.i_vbv_buffer_size = s.vbvKbits > 0 ? s.vbvKbits : peak;
  } else if (s.rcMode == 3) {
    p.rc.i_vbv_max_bitrate = s.avgKbps;
    p.rc.i_vbv_buffer_size = s.vbvKbits > 0 ? s.vbvKbits : s.avgKbps;
    p.rc.f_rate_tolerance = 1.0f;
  } else if (s.rcMode == 4) {
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = s.qp;
  }
  // -1 lets x264 work out the level; others pass as they are, such as 41 for level 4.1.
  p.i_level_idc = s.level == 52 || s.level <= 0 ? -1 : s.level;
  p.b_interlaced = s.interlaced ? 1 : 0;
  p.b_tff = 1;
  p.vui.i_sar_width = s.sarWidth;
  p.vui.i_sar_height = s.sarHeight;
  if (s.chromaLocation >= 0) p.vui.i_chroma_loc = s.chromaLocation;

  if (s.hdr.enable) {
    p.vui.b_fullrange = s.hdr.fullRange ? 1 : 0;
    p.vui.i_colorprim = int(s.hdr.colourPrimaries);
    p.vui.i_transfer = int(s.hdr.transferCharacteristics);
    p.vui.i_colmatrix = int(s.hdr.matrixCoefficients);
    if (s.hdr.masteringDisplayPresent) {
      auto& m = p.mastering_display;
      m.b_mastering_display = 1;
      // Index 0 is green, 1 blue and 2 red.
      m.i_green_x = s.hdr.displayPrimariesX[0];
      m.i_green_y = s.hdr.displayPrimariesY[0];
      m.i_blue_x = s.hdr.displayPrimariesX[1];
      m.i_blue_y = s.hdr.displayPrimariesY[1];
      m.i_red_x = s.hdr.displayPrimariesX[2];
      m.i_red_y = s.hdr.displayPrimariesY[2];
      m.i_white_x = s.hdr.whitePointX;
      m.i_white_y = s.hdr.whitePointY;
      m.i_display_max = s.hdr.maxDisplayMasteringLuminance;
      m.i_display_min = s.hdr.minDisplayMasteringLuminance;
    }
    if (s.hdr.contentLightLevelPresent) {
      p.content_light_level.b_cll = 1;
      p.content_light_level.i_max_cll = s.hdr.maxContentLightLevel;
      p.content_light_level.i_max_fall = s.hdr.maxFrameAverageLightLevel;
    }
  }

  p.b_aud = s.accessUnitDelimiter ? 1 : 0;
  // The base class depends on this: it learns the parameter sets from the key frames' units, as
  // they are not asked for separately.
  p.b_repeat_headers = 1;
  // Start codes instead of length prefixes, which NalType needs to find the header.
  p.b_annexb = 1;

  // The High profiles' tools whatever the preset, so that autoselect
  // gives High.
  const char* profile = ProfileName(s);
  // Four characters match "high", "high10", "high422" and "high444". The ultrafast preset switches
  // both tools off.
  if (std::strncmp(profile, "high", 4) == 0) {
    p.b_cabac = 1;
    p.analyse.b_transform_8x8 = 1;
  }
  if (x264_param_apply_profile(&p, profile) < 0) return nullptr;

  x264_t* h = x264_encoder_open(&p);
  if (!h) return nullptr;
  // From here the session owns the handle.
  return std::make_unique<X264Session>(s, h, csp);
}

}  // namespace velk::gpuenc
