/*
 * Finds an x264 library at run time, binds its entries into a function table, then opens, feeds
 * and closes one encoder through that table. X264Library owns the module, and X264Encoder keeps
 * only a reference to a table, so the library object has to outlive the encoders that use it. Open
 * maps the settings onto x264's parameter block step by step, later steps overriding earlier ones,
 * then opens the encoder, reads the parameters back and allocates the input picture. Close undoes
 * both and is what Open itself calls first.
 */
#include "x264_engine.h"

#include <cstring>

namespace enclib23 {

namespace {

struct KnownBuild {
  const char16_t* file;
  const char* open_entry;
  int build;
};

// The builds the filter knows, most preferred first; the last is the
// system's own x264.
const KnownBuild kBuilds[] = {
    {u"core148.dll", "x264_encoder_open_148", 148},
    {u"core.dll", "x264_encoder_open_144", 144},
    {u"core130.dll", "x264_encoder_open_130", 130},
    {u"libx264.so.164", "x264_encoder_open_164", 164},
};

const char* const kPresetNames[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};

template <class F>
bool Bind(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(GetProcAddress(module, name));
  return *out != nullptr;
}

// The chain stops at the first missing entry and leaves the rest of the table null; Load discards
// such a table. The open entry is passed in because x264 carries its build number in that name.
bool BindAll(HMODULE m, const char* open_entry, X264Api* api) {
  bool ok = Bind(m, "x264_param_default_preset", &api->param_default_preset) &&
            Bind(m, "x264_param_apply_fastfirstpass", &api->param_apply_fastfirstpass) &&
            Bind(m, "x264_param_apply_profile", &api->param_apply_profile) &&
            Bind(m, "x264_param_default", &api->param_default) && Bind(m, "x264_picture_init", &api->picture_init) &&
            Bind(m, "x264_picture_alloc", &api->picture_alloc) && Bind(m, "x264_picture_clean", &api->picture_clean) &&
            Bind(m, open_entry, &api->encoder_open) && Bind(m, "x264_encoder_parameters", &api->encoder_parameters) &&
            Bind(m, "x264_encoder_encode", &api->encoder_encode) && Bind(m, "x264_encoder_close", &api->encoder_close);
  // Outside the chain, so a library without this entry still binds and Delayed answers -1.
  if (ok) Bind(m, "x264_encoder_delayed_frames", &api->encoder_delayed_frames);
  return ok;
}

// Fills the picture x264 allocated with black, so the columns and lines a
// rounded size adds are defined.
void ClearPicture(x264_picture_t& pic, int height, bool chroma422) {
  // 1080 luma lines come with 540 chroma lines in 4:2:0 and 1080 in 4:2:2.
  const int chroma_lines = chroma422 ? height : height / 2;
  // Luma 16 and chroma 128 are black in limited-range video. Whole strides are filled, which
  // covers the padding beside the picture too.
  std::memset(pic.img.plane[0], 16, size_t(pic.img.i_stride[0]) * size_t(height));
  std::memset(pic.img.plane[1], 128, size_t(pic.img.i_stride[1]) * size_t(chroma_lines));
  std::memset(pic.img.plane[2], 128, size_t(pic.img.i_stride[2]) * size_t(chroma_lines));
}

}  // namespace

HMODULE LoadBeside(const std::u16string& folder, const std::u16string& file) {
  HMODULE h = nullptr;
  if (!folder.empty()) h = LoadLibraryW((folder + file).c_str());
  if (!h) h = LoadLibraryW(file.c_str());
  return h;
}

// The bound entries point into this module, so encoders must be closed before it is freed.
X264Library::~X264Library() {
  if (m_module) FreeLibrary(m_module);
}

HRESULT X264Library::Load(const std::u16string& folder) {
  if (m_module) return S_OK;
  for (const KnownBuild& b : kBuilds) {
    HMODULE h = LoadBeside(folder, b.file);
    if (!h) continue;
    // The parameter block and pictures are laid out as x264.h of X264_BUILD
    // has them; a library of another build would read and write them
    // differently.
    if (b.build != X264_BUILD) {
      FreeLibrary(h);
      continue;
    }
    X264Api api;
    // The build numbers in the list all differ, so at most one entry gets this far and no later
    // one could take its place.
    if (!BindAll(h, b.open_entry, &api)) {
      FreeLibrary(h);
      return E_FAIL;
    }
    m_module = h;
    m_api = api;
    m_name = b.file;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT X264Encoder::Open(const EncoderSettings& s, const InputFormat& in, bool chroma422) {
  Close();
  // The rate is divided by below, so zero and negative values are refused before the parameters
  // are touched.
  if (s.fpsNum <= 0 || s.fpsDen <= 0 || in.width <= 0 || in.height <= 0) return E_INVALIDARG;
  x264_param_t& p = m_param;
  m_api.param_default(&p);
  // A preset outside 0 to 9 falls back to ultrafast, but the overrides near the end of Open follow
  // only a preset of exactly 0.
  const char* preset = s.preset >= 0 && s.preset < 10 ? kPresetNames[s.preset] : kPresetNames[0];
  m_api.param_default_preset(&p, preset, nullptr);

  m_width = in.width;
  m_height = in.height;
  SampleAspectRatio(s.aspectMode, in.width, in.height, s.aspectX, s.aspectY, &p.vui.i_sar_width, &p.vui.i_sar_height);

  p.i_fps_num = uint32_t(s.fpsNum);
  p.i_fps_den = uint32_t(s.fpsDen);
  p.i_log_level = -1;
  m_chroma422 = chroma422;
  const int csp = chroma422 ? X264_CSP_I422 : X264_CSP_I420;
  p.i_csp = csp;
  p.i_keyint_min = 1;
  p.i_keyint_max = s.gopLength;
  // 25/1 gives 400000; 30000/1001 gives 333666, the fraction cut off.
  m_frameDuration = int64_t(10000000) * s.fpsDen / s.fpsNum;

  switch (s.rcMode) {
    case 1:
    case 3:
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = s.avgBitrateKbps;
      if (s.rcMode == 1) {
        p.rc.i_qp_min = s.minQP;
        p.rc.i_qp_max = s.maxQP;
      } else {
        p.rc.f_qcompress = 0.0f;
        p.rc.f_rate_tolerance = 1.0f;
        p.rc.i_vbv_max_bitrate = 8 * s.avgBitrateKbps;
        p.rc.i_vbv_buffer_size = 4 * s.avgBitrateKbps;
      }
      break;
    case 2:
      p.rc.i_rc_method = X264_RC_CQP;
      // A higher quality lowers the quantizer: 50 gives 26, 75 gives 13 and 100 gives 0.
      p.rc.i_qp_constant = (5200 - s.quality * 52) / 100;
      break;
    default:
      return E_NOTIMPL;
  }

  // Delimiters, parameter sets repeated at key frames and start codes let a reader join the stream
  // at a key frame.
  p.b_aud = 1;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  if (s.slices >= 2 && s.slices <= 4) {
    p.b_sliced_threads = 1;
    p.i_slice_count = s.slices;
    // One thread per slice: x264 otherwise runs a thread per CPU and cuts
    // as many slices, so the stream, its size and its cost would follow
    // the machine.
    p.i_threads = s.slices;
  } else {
    p.b_sliced_threads = 0;
    p.i_slice_count = 1;
  }
  if (s.fixedGop) {
    p.i_scenecut_threshold = -1;
    p.i_bframe_adaptive = 0;
  }
  if (s.progressive) {
    p.b_interlaced = 0;
  } else {
    p.b_interlaced = 1;
    // Rounds to the nearest multiple of 4, halves upward: 1080 stays, 1081 becomes 1080 and 1082
    // becomes 1084.
    m_width = (m_width + 2) / 4 * 4;
    m_height = (m_height + 2) / 4 * 4;
  }
  p.i_width = m_width;
  p.i_height = m_height;
  // A -1 in either field turns cropping off. The cut comes off the right and bottom: 1088 lines
  // with a cropHeight of 1080 lose the last 8.
  if (s.cropWidth != -1 && s.cropHeight != -1) {
    if (s.cropWidth < in.width) {
      p.crop_rect.i_left = 0;
      p.crop_rect.i_right = uint32_t(in.width - s.cropWidth);
    }
    if (s.cropHeight < in.height) {
      p.crop_rect.i_top = 0;
      p.crop_rect.i_bottom = uint32_t(in.height - s.cropHeight);
    }
  }
  if (s.fastEncode && s.profile != 88 && s.profile != 89) m_api.param_apply_fastfirstpass(&p);
  if (s.profile == 66) {
    // Baseline has neither CABAC nor B-frames, so those two settings are not copied in for it.
    m_api.param_apply_profile(&p, "baseline");
  } else if (s.profile == 77 || s.profile == 88 || s.profile == 89) {
    p.b_cabac = s.entropy == 1;
    p.i_bframe = s.bFrames;
    m_api.param_apply_profile(&p, s.profile == 77 ? "main" : "high");
  }
  // 52: x264 chooses.
  if (s.level == 52)
    p.i_level_idc = -1;
  else if (IsKnownLevel(s.level))
    p.i_level_idc = s.level;
  else
    return E_INVALIDARG;
  if (s.visualOptimization == 1) p.analyse.b_psy = 1;
  if (s.visualOptimization == 2) p.analyse.b_psy = 0;
  p.i_frame_reference = s.refFrames;
  // Comes after refFrames was applied, so preset 0 keeps a single reference frame whatever the
  // settings ask for.
  if (s.preset == 0) {
    p.i_frame_reference = 1;
    p.analyse.inter = 0;
    p.analyse.b_transform_8x8 = 0;
    p.analyse.i_me_method = X264_ME_DIA;
    if (p.analyse.i_subpel_refine > 2) p.analyse.i_subpel_refine = 2;
    p.analyse.i_trellis = 0;
    p.analyse.b_fast_pskip = 1;
    p.b_open_gop = 0;
  }
  p.b_vfr_input = 0;

  m_handle = m_api.encoder_open(&p);
  if (!m_handle) return E_FAIL;
  // Reads back what x264 settled on, so a level left to it now shows as a number.
  m_api.encoder_parameters(m_handle, &p);
  if (p.i_level_idc == 52) {
    p.i_level_idc = 51;
    m_api.encoder_close(m_handle);
    m_handle = m_api.encoder_open(&p);
    if (!m_handle) return E_FAIL;
    m_api.encoder_parameters(m_handle, &p);
  }

  m_api.picture_init(&m_picture);
  if (m_api.picture_alloc(&m_picture, csp, m_width, m_height) < 0) {
    Close();
    return E_FAIL;
  }
  // Set only once the allocation has worked, because Close cleans the picture on the strength of
  // this flag.
  m_pictureAllocated = true;
  ClearPicture(m_picture, m_height, chroma422);
  return S_OK;
}

// Each half checks and clears its own mark, so it may run twice or after an Open that got only
// part of the way.
void X264Encoder::Close() {
  if (m_pictureAllocated) {
    m_api.picture_clean(&m_picture);
    m_pictureAllocated = false;
  }
  if (m_handle) {
    m_api.encoder_close(m_handle);
    m_handle = nullptr;
  }
}

int X264Encoder::Encode(x264_picture_t* in, x264_nal_t** nal, int* count, x264_picture_t* out) {
  return m_api.encoder_encode(m_handle, nal, count, in, out);
}

int X264Encoder::Delayed() const {
  if (!m_handle || !m_api.encoder_delayed_frames) return -1;
  return m_api.encoder_delayed_frames(m_handle);
}

}  // namespace enclib23
