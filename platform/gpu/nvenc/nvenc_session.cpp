/*
 * Runs one encode session behind the function list: it answers capability queries from the
 * adapter's declaration, then turns pictures into HEVC or H.264 access units through a software
 * encoder. Initialize must succeed before buffers can be made or pictures encoded. A picture
 * travels from a locked input surface through Encode into the encoder, and each finished access
 * unit comes back through Complete into the bitstream that has waited longest. The methods that
 * touch the encoder, the buffers or the waiting queue hold one mutex, while the query methods only
 * read the adapter and take no lock.
 */
#include "nvenc_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "windows.h"

namespace velk::nvenc {

namespace {

// Surface rows start at multiples of this many bytes. Clients learn the resulting pitch from
// LockInput and must step by it, not by the width.
constexpr uint32_t kPitchAlign = 256;

// Ties a profile GUID to the name the adapter declaration uses for it and to the number the
// encoder settings take.
struct ProfileName {
  const GUID* guid;
  const char* name;
  bool hevc;
  int session_profile;  // the session's profile number
};
// ProfileGuids reports profiles in this order. Several H.264 GUIDs share the number 100, so they
// are listed and allowed separately but open with the same profile setting.
const ProfileName kProfiles[] = {
    {&NV_ENC_H264_PROFILE_BASELINE_GUID, "baseline", false, 66},
    {&NV_ENC_H264_PROFILE_MAIN_GUID, "main", false, 77},
    {&NV_ENC_H264_PROFILE_HIGH_GUID, "high", false, 100},
    {&NV_ENC_H264_PROFILE_HIGH_444_GUID, "high444", false, 244},
    {&NV_ENC_H264_PROFILE_STEREO_GUID, "stereo", false, 100},
    {&NV_ENC_H264_PROFILE_SVC_TEMPORAL_SCALABILTY, "svc", false, 100},
    {&NV_ENC_H264_PROFILE_PROGRESSIVE_HIGH_GUID, "progressive", false, 100},
    {&NV_ENC_H264_PROFILE_CONSTRAINED_HIGH_GUID, "constrained", false, 100},
    {&NV_ENC_HEVC_PROFILE_MAIN_GUID, "hevcmain", true, 1},
    {&NV_ENC_HEVC_PROFILE_MAIN10_GUID, "main10", true, 2},
    {&NV_ENC_HEVC_PROFILE_FREXT_GUID, "frext", true, 4},
};

// Anything not matched counts as the default preset. Initialize has already turned unknown GUIDs
// away with KnownPreset, so only the default one gets that far.
gpuenc::Preset PresetOf(const GUID& g) {
  if (g == NV_ENC_PRESET_HP_GUID) return gpuenc::Preset::HighPerformance;
  if (g == NV_ENC_PRESET_HQ_GUID) return gpuenc::Preset::HighQuality;
  if (g == NV_ENC_PRESET_LOSSLESS_HP_GUID) return gpuenc::Preset::Lossless;
  return gpuenc::Preset::Default;
}

bool KnownPreset(const GUID& g) {
  return g == NV_ENC_PRESET_DEFAULT_GUID || g == NV_ENC_PRESET_HP_GUID || g == NV_ENC_PRESET_HQ_GUID ||
         g == NV_ENC_PRESET_LOSSLESS_HP_GUID;
}

// Bytes per row of the first plane and rows of all planes together.
bool SurfaceShape(uint32_t format, uint32_t width, uint32_t height, uint32_t* row, uint32_t* rows) {
  // For 1920x1080, NV12 gives 1920 bytes and 1620 rows, 10-bit 4:2:0 gives 3840 and 1620, 4:4:4
  // gives 1920 and 3240, and ARGB gives 7680 and 1080. An unknown format returns false and leaves
  // both outputs untouched.
  switch (format) {
    case NV_ENC_BUFFER_FORMAT_NV12: *row = width, *rows = height * 3 / 2; return true;
    case NV_ENC_BUFFER_FORMAT_YUV420_10BIT: *row = width * 2, *rows = height * 3 / 2; return true;
    case NV_ENC_BUFFER_FORMAT_YUV444: *row = width, *rows = height * 3; return true;
    case NV_ENC_BUFFER_FORMAT_ARGB: *row = width * 4, *rows = height; return true;
    default: return false;
  }
}

// The default case stands for ARGB. CreateInput accepts only formats that SurfaceShape knows, so
// no other format reaches it.
int32_t InputKindOf(uint32_t format) {
  switch (format) {
    case NV_ENC_BUFFER_FORMAT_NV12: return gpuenc::kInputNV12;
    case NV_ENC_BUFFER_FORMAT_YUV420_10BIT: return gpuenc::kInputP010;
    case NV_ENC_BUFFER_FORMAT_YUV444: return gpuenc::kInputYUV444;
    default: return gpuenc::kInputARGB;
  }
}

void Log(const std::string& line) { gpu::log_call("nvEncodeAPI", line); }

std::string CodecName(bool hevc) { return hevc ? "hevc" : "h264"; }

}  // namespace

// The GUID must be known and the adapter must declare that codec. Every query that takes a codec,
// and Initialize too, goes through this.
bool EncodeSession::Offers(const GUID& codec) const {
  return (codec == NV_ENC_CODEC_H264_GUID && m_adapter.h264) || (codec == NV_ENC_CODEC_HEVC_GUID && m_adapter.hevc);
}

std::vector<GUID> EncodeSession::CodecGuids() const {
  std::vector<GUID> out;
  if (m_adapter.h264) out.push_back(NV_ENC_CODEC_H264_GUID);
  if (m_adapter.hevc) out.push_back(NV_ENC_CODEC_HEVC_GUID);
  return out;
}

std::vector<GUID> EncodeSession::ProfileGuids(const GUID& codec) const {
  std::vector<GUID> out;
  // Any GUID other than HEVC is treated as H.264 here, so callers must have passed Offers first.
  const bool hevc = codec == NV_ENC_CODEC_HEVC_GUID;
  for (const ProfileName& p : kProfiles)
    if (p.hevc == hevc && m_adapter.has_profile(p.name)) out.push_back(*p.guid);
  return out;
}

// NV12 and ARGB are there for every adapter. 4:4:4 depends on the adapter alone, while the 10-bit
// format needs HEVC as well.
std::vector<uint32_t> EncodeSession::FormatList(const GUID& codec) const {
  std::vector<uint32_t> out = {NV_ENC_BUFFER_FORMAT_NV12, NV_ENC_BUFFER_FORMAT_ARGB};
  if (m_adapter.yuv444) out.push_back(NV_ENC_BUFFER_FORMAT_YUV444);
  if (m_adapter.ten_bit && codec == NV_ENC_CODEC_HEVC_GUID) out.push_back(NV_ENC_BUFFER_FORMAT_YUV420_10BIT);
  return out;
}

// Shared end of the list queries. A short array is no error: a list of 3 with room for 2 copies 2,
// sets the count to 2 and succeeds. Clients get the full length from the matching count call.
template <class T>
static NVENCSTATUS CopyList(const std::vector<T>& list, T* out, uint32_t size, uint32_t* count) {
  if (!out || !count) return NV_ENC_ERR_INVALID_PTR;
  const uint32_t n = std::min<uint32_t>(size, uint32_t(list.size()));
  std::copy(list.begin(), list.begin() + n, out);
  *count = n;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::GuidCount(uint32_t* count) {
  if (!count) return NV_ENC_ERR_INVALID_PTR;
  *count = uint32_t(CodecGuids().size());
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::Guids(GUID* guids, uint32_t size, uint32_t* count) {
  return CopyList(CodecGuids(), guids, size, count);
}

NVENCSTATUS EncodeSession::ProfileCount(const GUID& codec, uint32_t* count) {
  if (!count) return NV_ENC_ERR_INVALID_PTR;
  // An unoffered codec is an error and not a count of zero.
  if (!Offers(codec)) return NV_ENC_ERR_INVALID_PARAM;
  *count = uint32_t(ProfileGuids(codec).size());
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::Profiles(const GUID& codec, GUID* guids, uint32_t size, uint32_t* count) {
  if (!Offers(codec)) return NV_ENC_ERR_INVALID_PARAM;
  return CopyList(ProfileGuids(codec), guids, size, count);
}

NVENCSTATUS EncodeSession::FormatCount(const GUID& codec, uint32_t* count) {
  if (!count) return NV_ENC_ERR_INVALID_PTR;
  if (!Offers(codec)) return NV_ENC_ERR_INVALID_PARAM;
  *count = uint32_t(FormatList(codec).size());
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::Formats(const GUID& codec, uint32_t* formats, uint32_t size, uint32_t* count) {
  if (!Offers(codec)) return NV_ENC_ERR_INVALID_PARAM;
  return CopyList(FormatList(codec), formats, size, count);
}

NVENCSTATUS EncodeSession::Caps(const GUID& codec, NV_ENC_CAPS_PARAM* caps, int* value) {
  // Checks go pointer, version, codec, and the value is written only after all three pass.
  if (!caps || !value) return NV_ENC_ERR_INVALID_PTR;
  if (caps->version != NV_ENC_CAPS_PARAM_VER) return NV_ENC_ERR_INVALID_VERSION;
  if (!Offers(codec)) return NV_ENC_ERR_INVALID_PARAM;
  const bool hevc = codec == NV_ENC_CODEC_HEVC_GUID;
  const gpu::Adapter& a = m_adapter;
  switch (caps->capsToQuery) {
    // Has to agree with the limit in Initialize, which also allows HEVC no B pictures.
    case NV_ENC_CAPS_NUM_MAX_BFRAMES: *value = hevc ? 0 : a.max_b_frames; break;
    case NV_ENC_CAPS_SUPPORT_CABAC: *value = 1; break;
    case NV_ENC_CAPS_LEVEL_MAX: *value = hevc ? 186 : a.level_max; break;
    case NV_ENC_CAPS_LEVEL_MIN: *value = hevc ? 30 : a.level_min; break;
    case NV_ENC_CAPS_WIDTH_MAX: *value = a.max_width; break;
    case NV_ENC_CAPS_HEIGHT_MAX: *value = a.max_height; break;
    // Clients are told to work synchronously, yet an event passed with a picture is still
    // signalled by Complete.
    case NV_ENC_CAPS_ASYNC_ENCODE_SUPPORT: *value = 0; break;
    case NV_ENC_CAPS_SUPPORT_YUV444_ENCODE: *value = a.yuv444 ? 1 : 0; break;
    case NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE: *value = a.lossless ? 1 : 0; break;
    case NV_ENC_CAPS_SUPPORT_MEONLY_MODE: *value = 0; break;
    case NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ: *value = 1; break;
    case NV_ENC_CAPS_SUPPORT_10BIT_ENCODE: *value = a.ten_bit ? 1 : 0; break;
    case NV_ENC_CAPS_NUM_MAX_LTR_FRAMES: *value = 8; break;
    // A capability not listed reads as 0 with success, so clients take it as unsupported.
    default: *value = 0; break;
  }
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::PresetConfig(const GUID& codec, const GUID& preset, NV_ENC_PRESET_CONFIG* config) {
  if (!config) return NV_ENC_ERR_INVALID_PTR;
  // Both the outer structure and the configuration inside it carry a version, and the caller must
  // set the two.
  if (config->version != NV_ENC_PRESET_CONFIG_VER || config->presetCfg.version != NV_ENC_CONFIG_VER)
    return NV_ENC_ERR_INVALID_VERSION;
  if (!Offers(codec) || !KnownPreset(preset)) return NV_ENC_ERR_INVALID_PARAM;
  NV_ENC_CONFIG& c = config->presetCfg;
  std::memset(&c, 0, sizeof c);
  // The memset has just wiped the version the caller set. Initialize checks it again when the
  // client hands this configuration back, so it must be restored.
  c.version = NV_ENC_CONFIG_VER;
  c.profileGUID = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
  c.gopLength = 30;
  // The distance from one P picture to the next: 1 means no B pictures, which any codec and
  // adapter here accepts.
  c.frameIntervalP = 1;
  c.frameFieldMode = NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;
  c.mvPrecision = NV_ENC_MV_PRECISION_QUARTER_PEL;
  c.rcParams.version = NV_ENC_RC_PARAMS_VER;
  c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
  // The order is P, B, intra. Initialize takes only the P value, so an unchanged preset encodes at
  // quantiser 28.
  c.rcParams.constQP = {28, 31, 25};
  c.encodeCodecConfig.h264Config.chromaFormatIDC = 1;
  c.encodeCodecConfig.h264Config.idrPeriod = 30;
  c.encodeCodecConfig.hevcConfig.chromaFormatIDC = 1;
  c.encodeCodecConfig.hevcConfig.idrPeriod = 30;
  return NV_ENC_SUCCESS;
}

// Checks the request, translates it into encoder settings and opens the encoder. The session's
// members change only at the end, so a refused call leaves it uninitialised and the client may try
// again with other parameters.
NVENCSTATUS EncodeSession::Initialize(NV_ENC_INITIALIZE_PARAMS* p) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p || !p->encodeConfig) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_INITIALIZE_PARAMS_VER || p->encodeConfig->version != NV_ENC_CONFIG_VER)
    return NV_ENC_ERR_INVALID_VERSION;
  // A session is set up once; a second call after a success is refused and leaves the running
  // encoder alone.
  if (m_initialized) return NV_ENC_ERR_INVALID_CALL;
  if (!Offers(p->encodeGUID) || !KnownPreset(p->presetGUID)) return NV_ENC_ERR_INVALID_PARAM;
  const NV_ENC_CONFIG& c = *p->encodeConfig;
  const bool hevc = p->encodeGUID == NV_ENC_CODEC_HEVC_GUID;
  const uint32_t w = p->encodeWidth, h = p->encodeHeight;
  // The maximum size must be at least the encode size, so leaving it at 0 is refused. Zero in
  // either part of the frame rate is refused too.
  if (w == 0 || h == 0 || w > uint32_t(m_adapter.max_width) || h > uint32_t(m_adapter.max_height) ||
      p->maxEncodeWidth < w || p->maxEncodeHeight < h || p->frameRateNum == 0 || p->frameRateDen == 0)
    return NV_ENC_ERR_INVALID_PARAM;

  gpuenc::SessionSettings s;
  s.width = int(w);
  s.height = int(h);
  s.fpsNum = int(p->frameRateNum);
  s.fpsDen = int(p->frameRateDen);
  s.profile = gpuenc::kProfileAuto;
  // An explicit profile has to be in the table for the same codec and be declared by the adapter.
  // The H.264 main GUID on an HEVC session therefore fails.
  if (!(c.profileGUID == NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID)) {
    const ProfileName* found = nullptr;
    for (const ProfileName& pr : kProfiles)
      if (*pr.guid == c.profileGUID && pr.hevc == hevc) found = &pr;
    if (!found || !m_adapter.has_profile(found->name)) return NV_ENC_ERR_UNSUPPORTED_PARAM;
    s.profile = found->session_profile;
  }
  const uint32_t chroma = hevc ? c.encodeCodecConfig.hevcConfig.chromaFormatIDC : c.encodeCodecConfig.h264Config.chromaFormatIDC;
  s.chroma444 = chroma == 3;
  if (s.chroma444 && !m_adapter.yuv444) return NV_ENC_ERR_UNSUPPORTED_PARAM;
  // Only an HEVC request with exactly 2 extra bits gives 10-bit coding; everything else is coded
  // with 8.
  s.bitDepth = hevc && c.encodeCodecConfig.hevcConfig.pixelBitDepthMinus8 == 2 ? 10 : 8;
  if (s.bitDepth > 8 && !m_adapter.ten_bit) return NV_ENC_ERR_UNSUPPORTED_PARAM;
  // HEVC sessions code no B pictures (x265 holds a live session's B runs
  // back without bound).
  const int maxB = hevc ? 0 : m_adapter.max_b_frames;
  // An interval of 3 means two B pictures between P pictures, so it needs an adapter limit of at
  // least 2. Values below 1 are refused, which rules out intra-only coding.
  if (c.frameIntervalP < 1 || c.frameIntervalP - 1 > maxB) return NV_ENC_ERR_UNSUPPORTED_PARAM;
  s.bFrames = c.frameIntervalP - 1;
  const uint32_t idr = hevc ? c.encodeCodecConfig.hevcConfig.idrPeriod : c.encodeCodecConfig.h264Config.idrPeriod;
  // The IDR period wins when it is set, otherwise the GOP length counts. An infinite length of
  // 0xffffffff becomes -1 here, which OpenX265 takes as no value and replaces with 250.
  s.gop = int(idr ? idr : c.gopLength);
  s.refFrames = 2;
  const NV_ENC_RC_PARAMS& rc = c.rcParams;
  // The numbers stored in rcMode are the ones OpenX265 branches on, so the two places must change
  // together.
  switch (rc.rateControlMode) {
    case NV_ENC_PARAMS_RC_CONSTQP:
      s.rcMode = 4;
      // The B and intra quantisers from the client are not passed on.
      s.qp = int(rc.constQP.qpInterP);
      break;
    case NV_ENC_PARAMS_RC_CBR:
      s.rcMode = 3;
      break;
    case NV_ENC_PARAMS_RC_VBR: case NV_ENC_PARAMS_RC_VBR_MINQP: case NV_ENC_PARAMS_RC_2_PASS_VBR:
      s.rcMode = 2;
      break;
    default:
      return NV_ENC_ERR_UNSUPPORTED_PARAM;
  }
  // Constant quantiser needs no bit rate; the other modes must name an average.
  if (s.rcMode != 4) {
    if (rc.averageBitRate == 0) return NV_ENC_ERR_INVALID_PARAM;
    // The API counts bits per second and the encoders kilobits: 4500000 becomes 4500, and 800
    // becomes 1 instead of 0. An unset maximum also becomes 1, which OpenX265 lifts to the
    // average. The buffer size may stay 0, which tells it to pick one.
    s.avgKbps = int(std::max<uint32_t>(1, rc.averageBitRate / 1000));
    s.maxKbps = int(std::max<uint32_t>(1, rc.maxBitRate / 1000));
    s.vbvKbits = int(rc.vbvBufferSize / 1000);
  }
  s.interlaced = c.frameFieldMode == NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD;
  const gpuenc::Preset preset = PresetOf(p->presetGUID);
  s.preset = hevc ? gpuenc::X265PresetOf(preset) : gpuenc::X264PresetOf(preset);
  s.accessUnitDelimiter = false;
  s.headersEveryPicture = true;
  // For HEVC this selects the zerolatency tune, so that x265 doesn't hold pictures back for
  // lookahead.
  s.lowLatency = true;
  if (hevc) {
    const NV_ENC_CONFIG_HEVC_VUI_PARAMETERS& v = c.encodeCodecConfig.hevcConfig.hevcVUIParameters;
    // The colour fields mean something only when both flags are set. Otherwise the stream carries
    // no colour description.
    if (v.videoSignalTypePresentFlag && v.colourDescriptionPresentFlag) {
      s.hdr.enable = 1;
      s.hdr.fullRange = v.videoFullRangeFlag;
      s.hdr.colourPrimaries = v.colourPrimaries;
      s.hdr.transferCharacteristics = v.transferCharacteristics;
      s.hdr.matrixCoefficients = v.colourMatrix;
    }
    if (v.chromaSampleLocationFlag) s.chromaLocation = int(v.chromaSampleLocationTop);
  }
  m_session = hevc ? gpuenc::OpenX265(s) : gpuenc::OpenX264(s);
  // The line is logged before the failure return, so a refused setup shows up with its parameters.
  char line[256];
  std::snprintf(line, sizeof line,
                "nvEncInitializeEncoder device=%d codec=%s %ux%u fps=%u/%u rc=%u bitrate=%u maxbitrate=%u gop=%d "
                "bframes=%d profile=%d chroma=%u depth=%d %s",
                m_device, CodecName(hevc).c_str(), w, h, p->frameRateNum, p->frameRateDen, rc.rateControlMode,
                rc.averageBitRate, rc.maxBitRate, s.gop, s.bFrames, s.profile, chroma, s.bitDepth,
                m_session ? "ok" : "refused");
  Log(line);
  if (!m_session) return NV_ENC_ERR_UNSUPPORTED_PARAM;
  // Encode depends on these: the size check, the picture layout and the choice between wrapping
  // and converting all use them.
  m_hevc = hevc;
  m_chroma444 = s.chroma444;
  m_bitDepth = s.bitDepth;
  m_width = w;
  m_height = h;
  m_initialized = true;
  return NV_ENC_SUCCESS;
}

// Looks a handle up by comparing addresses and never reads through it, so an unknown or destroyed
// handle simply gives null. The caller must hold m_lock, and the result is good only while it
// does.
Surface* EncodeSession::SurfaceOf(NV_ENC_INPUT_PTR p) {
  for (auto& s : m_surfaces)
    if (s.get() == p) return s.get();
  return nullptr;
}

Bitstream* EncodeSession::BitstreamOf(NV_ENC_OUTPUT_PTR p) {
  for (auto& b : m_bitstreams)
    if (b.get() == p) return b.get();
  return nullptr;
}

NVENCSTATUS EncodeSession::CreateInput(NV_ENC_CREATE_INPUT_BUFFER* p) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_CREATE_INPUT_BUFFER_VER) return NV_ENC_ERR_INVALID_VERSION;
  if (!m_initialized) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
  uint32_t row = 0, rows = 0;
  // A surface may be smaller than the encode size but not larger. Both limits come from
  // Initialize, which is why it has to run first.
  if (p->width == 0 || p->height == 0 || p->width > m_width || p->height > m_height ||
      !SurfaceShape(p->bufferFmt, p->width, p->height, &row, &rows))
    return NV_ENC_ERR_INVALID_PARAM;
  auto s = std::make_unique<Surface>();
  s->width = p->width;
  s->height = p->height;
  s->format = p->bufferFmt;
  // Rounds up to the next multiple: a row of 1920 bytes gets a pitch of 2048, and one of 2048
  // stays as it is.
  s->pitch = (row + kPitchAlign - 1) / kPitchAlign * kPitchAlign;
  // The cast makes the product a size_t before multiplying, so it isn't limited to 32 bits on a
  // 64-bit build. The pixels start at zero.
  s->bytes.assign(size_t(s->pitch) * rows, 0);
  // The handle is the surface's own address. It stays valid while the list grows, because the list
  // holds owning pointers and not the surfaces themselves.
  p->inputBuffer = s.get();
  m_surfaces.push_back(std::move(s));
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::DestroyInput(NV_ENC_INPUT_PTR buffer) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = std::find_if(m_surfaces.begin(), m_surfaces.end(), [&](auto& s) { return s.get() == buffer; });
  if (it == m_surfaces.end()) return NV_ENC_ERR_INVALID_PTR;
  // Frees the pixel memory as well, so a pointer obtained from LockInput ends here.
  m_surfaces.erase(it);
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::CreateBitstream(NV_ENC_CREATE_BITSTREAM_BUFFER* p) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_CREATE_BITSTREAM_BUFFER_VER) return NV_ENC_ERR_INVALID_VERSION;
  if (!m_initialized) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
  if (p->size == 0) return NV_ENC_ERR_INVALID_PARAM;
  auto b = std::make_unique<Bitstream>();
  // Only the limit is noted. Memory for the data comes when Complete stores an access unit.
  b->capacity = p->size;
  p->bitstreamBuffer = b.get();
  m_bitstreams.push_back(std::move(b));
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::DestroyBitstream(NV_ENC_OUTPUT_PTR buffer) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = std::find_if(m_bitstreams.begin(), m_bitstreams.end(), [&](auto& b) { return b.get() == buffer; });
  if (it == m_bitstreams.end()) return NV_ENC_ERR_INVALID_PTR;
  // Must happen before the erase: the queue holds plain pointers, and Complete would otherwise
  // write into a freed bitstream. The next access unit then goes to the bitstream that follows in
  // the queue.
  m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), it->get()), m_waiting.end());
  m_bitstreams.erase(it);
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::RegisterEvent(NV_ENC_EVENT_PARAMS* p, bool add) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_EVENT_PARAMS_VER) return NV_ENC_ERR_INVALID_VERSION;
  if (!p->completionEvent) return NV_ENC_ERR_INVALID_EVENT;
  if (add) {
    // Adding the same event twice still succeeds and keeps one entry, so a single removal clears
    // it. Complete signals the event given with the picture and does not consult this set.
    m_events.insert(p->completionEvent);
    return NV_ENC_SUCCESS;
  }
  return m_events.erase(p->completionEvent) ? NV_ENC_SUCCESS : NV_ENC_ERR_EVENT_NOT_REGISTERD;
}

NVENCSTATUS EncodeSession::LockInput(NV_ENC_LOCK_INPUT_BUFFER* p) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_LOCK_INPUT_BUFFER_VER) return NV_ENC_ERR_INVALID_VERSION;
  Surface* s = SurfaceOf(p->inputBuffer);
  if (!s) return NV_ENC_ERR_INVALID_PTR;
  // One lock at a time. While it is held Encode refuses the surface, so a picture isn't read while
  // the client is still filling it.
  if (s->locked) return NV_ENC_ERR_LOCK_BUSY;
  s->locked = true;
  // The client writes through this pointer without m_lock; the locked flag is what keeps Encode
  // away from it.
  p->bufferDataPtr = s->bytes.data();
  p->pitch = s->pitch;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::UnlockInput(NV_ENC_INPUT_PTR buffer) {
  std::lock_guard<std::mutex> lock(m_lock);
  Surface* s = SurfaceOf(buffer);
  if (!s) return NV_ENC_ERR_INVALID_PTR;
  if (!s->locked) return NV_ENC_ERR_INVALID_CALL;
  s->locked = false;
  return NV_ENC_SUCCESS;
}

// The oldest waiting bitstream takes the access unit.
void EncodeSession::Complete(const uint8_t* data, size_t size, int64_t pts) {
  // Runs inside Encode with m_lock already held. It must not take the mutex itself, which is not
  // recursive. An access unit with no bitstream waiting is dropped.
  if (m_waiting.empty()) return;
  Bitstream* b = m_waiting.front();
  m_waiting.pop_front();
  // Data beyond the size given at creation is cut off: 1500 bytes into a capacity of 1000 keeps
  // the first 1000.
  const size_t n = std::min<size_t>(size, b->capacity);
  b->data.assign(data, data + n);
  b->timestamp = uint64_t(pts);
  // Only IDR pictures are told apart; everything else is reported as P.
  b->pictureType = m_session->LastWasIdr() ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P;
  b->ready = true;
  // Signalled after the data is in place. A thread woken by it still waits in LockBitstream until
  // Encode lets go of the mutex.
  if (b->event) SetEvent(b->event);
}

NVENCSTATUS EncodeSession::Encode(NV_ENC_PIC_PARAMS* p) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_PIC_PARAMS_VER) return NV_ENC_ERR_INVALID_VERSION;
  if (!m_initialized) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
  // A negative limit turns stalling off. With a limit of 3, the first three pictures are encoded
  // and from the fourth on nothing comes out, because the count is compared before it is raised.
  const bool stalled = m_stallAfter >= 0 && m_pictures >= m_stallAfter;
  auto emit = [&](const uint8_t* d, size_t n, int64_t pts) { Complete(d, n, pts); };
  // Handled before the buffer lookup, since an end of stream carries no picture or bitstream.
  if (p->encodePicFlags & NV_ENC_PIC_FLAG_EOS) {
    // Each pass can fill one more waiting bitstream. Delayed may answer 1 without knowing whether
    // anything is left, so the loop also stops as soon as a flush gives nothing or fails.
    if (!stalled)
      while (m_session->Delayed() > 0)
        if (m_session->Encode(nullptr, 0, emit) <= 0) break;
    Log("nvEncEncodePicture end of stream");
    if (!stalled && p->completionEvent) SetEvent(p->completionEvent);
    return NV_ENC_SUCCESS;
  }
  Surface* s = SurfaceOf(p->inputBuffer);
  Bitstream* b = BitstreamOf(p->outputBitstream);
  if (!s || !b) return NV_ENC_ERR_INVALID_PTR;
  if (s->locked || b->locked) return NV_ENC_ERR_LOCK_BUSY;
  // The picture must have exactly the encode size and the surface must cover it. As CreateInput
  // allows nothing larger, only a surface of exactly the encode size gets through.
  if (p->inputWidth != m_width || p->inputHeight != m_height || p->inputWidth > s->width ||
      p->inputHeight > s->height || p->bufferFmt != s->format)
    return NV_ENC_ERR_INVALID_PARAM;
  std::vector<gpuenc::SeiPayload> sei;
  for (uint32_t i = 0; i < p->seiPayloadArrayCnt; ++i) {
    const NV_ENC_SEI_PAYLOAD& in = p->seiPayloadArray[i];
    // A null payload is fine when its size is 0 and gives an empty message. The bytes are copied,
    // so the client's array isn't needed after the call.
    if (!in.payload && in.payloadSize) return NV_ENC_ERR_INVALID_PTR;
    sei.push_back({int(in.payloadType), std::vector<uint8_t>(in.payload, in.payload + in.payloadSize)});
  }
  // The working picture is kept from call to call and set up anew only when the surface format
  // changes. This comes before the bitstream is queued, so a failure here leaves the queue as it
  // was.
  if (m_pictureFormat != s->format) {
    gpuenc::PlanarFormat f;
    f.kind = InputKindOf(s->format);
    f.width = int32_t(m_width);
    f.height = int32_t(m_height);
    f.chroma444 = m_chroma444;
    f.bitDepth = m_bitDepth;
    if (!m_picture.Allocate(f)) return NV_ENC_ERR_INVALID_PARAM;
    m_pictureFormat = s->format;
  }
  // The bitstream is cleared and queued before the encoder runs, because emit may fill it during
  // the Encode call below.
  b->ready = false;
  b->data.clear();
  b->event = p->completionEvent;
  m_waiting.push_back(b);
  ++m_pictures;
  // A stalled session still reports success, but the bitstream stays queued and is never made
  // ready.
  if (stalled) return NV_ENC_SUCCESS;
  // 8-bit 4:2:0 H.264 from NV12 uses the surface's planes directly; other cases go through
  // Convert. The chroma rows follow the luma rows, so with a pitch of 2048 and a height of 1080
  // they begin at byte 2211840.
  if (s->format == NV_ENC_BUFFER_FORMAT_NV12 && !m_hevc && m_bitDepth == 8 && !m_chroma444)
    m_picture.WrapNV12(s->bytes.data(), s->bytes.data() + size_t(s->pitch) * s->height, int(s->pitch));
  else
    m_picture.Convert(s->bytes.data(), s->pitch);
  if (m_session->Encode(&m_picture, int64_t(p->inputTimeStamp), &sei, emit) < 0) return NV_ENC_ERR_GENERIC;
  // Asks about this picture's own bitstream. When the encoder holds the picture back, a later
  // Encode or the end of stream fills it, and this call may meanwhile have completed an older one.
  return b->ready ? NV_ENC_SUCCESS : NV_ENC_ERR_NEED_MORE_INPUT;
}

NVENCSTATUS EncodeSession::LockBitstream(NV_ENC_LOCK_BITSTREAM* p) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!p) return NV_ENC_ERR_INVALID_PTR;
  if (p->version != NV_ENC_LOCK_BITSTREAM_VER) return NV_ENC_ERR_INVALID_VERSION;
  Bitstream* b = BitstreamOf(p->outputBitstream);
  if (!b) return NV_ENC_ERR_INVALID_PTR;
  // There is no waiting here: a bitstream that isn't ready reports busy at once, and the client
  // tries again.
  if (!b->ready || b->locked) return NV_ENC_ERR_LOCK_BUSY;
  b->locked = true;
  // The pointer leads into the bitstream's own storage. The locked flag stops Encode from clearing
  // that storage until UnlockBitstream.
  p->bitstreamBufferPtr = b->data.data();
  p->bitstreamSizeInBytes = uint32_t(b->data.size());
  p->outputTimeStamp = b->timestamp;
  p->pictureType = b->pictureType;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodeSession::UnlockBitstream(NV_ENC_OUTPUT_PTR buffer) {
  std::lock_guard<std::mutex> lock(m_lock);
  Bitstream* b = BitstreamOf(buffer);
  if (!b) return NV_ENC_ERR_INVALID_PTR;
  if (!b->locked) return NV_ENC_ERR_INVALID_CALL;
  b->locked = false;
  // One access unit can be locked once. After this the bitstream reports busy until another Encode
  // has filled it.
  b->ready = false;
  return NV_ENC_SUCCESS;
}

}  // namespace velk::nvenc
