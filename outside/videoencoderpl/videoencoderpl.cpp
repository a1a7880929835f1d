// The stand-in of the alternative encoder library: one encoder object per
// CreateVideoEncoder, encoding H.264 with x264 and HEVC with x265. The
// object calls back on the caller's thread, inside Encode and Drain, one
// buffer request and one delivery per access unit.
//
// Platform settings ($VELK_ROOT/platform.ini):
//   [QuickSync] Available=1  H264_HDAvailable answers 1 (default 0: no
//                            Quick Sync on this machine; the object still
//                            encodes when asked to)
//   [QuickSync] Library=0    the library offers no encoder object, as if it
//                            were not installed
#include <algorithm>
#include <new>
#include <numeric>
#include <string>

#include "picture.h"
#include "session.h"
#include "velk_locks.h"
#include "velk_platform.h"
#include "velk_videoencoderpl.h"
#include "windows.h"

namespace VideoEncoderPL {

namespace {

static_assert(HW_INPUT_NV12 == velk::gpuenc::kInputNV12 && HW_INPUT_YUY2 == velk::gpuenc::kInputYUY2 &&
              HW_INPUT_P010 == velk::gpuenc::kInputP010);

// The HDR record in the sessions' own terms.
velk::gpuenc::HdrInfo HdrOf(const HdrSetting& h) {
  velk::gpuenc::HdrInfo o;
  o.enable = h.enable;
  o.fullRange = h.fullRange;
  o.colourPrimaries = h.colourPrimaries;
  o.transferCharacteristics = h.transferCharacteristics;
  o.matrixCoefficients = h.matrixCoefficients;
  o.masteringDisplayPresent = h.masteringDisplayPresent;
  for (int i = 0; i < 3; ++i) {
    o.displayPrimariesX[i] = h.displayPrimariesX[i];
    o.displayPrimariesY[i] = h.displayPrimariesY[i];
  }
  o.whitePointX = h.whitePointX;
  o.whitePointY = h.whitePointY;
  o.maxDisplayMasteringLuminance = h.maxDisplayMasteringLuminance;
  o.minDisplayMasteringLuminance = h.minDisplayMasteringLuminance;
  o.contentLightLevelPresent = h.contentLightLevelPresent;
  o.maxContentLightLevel = h.maxContentLightLevel;
  o.maxFrameAverageLightLevel = h.maxFrameAverageLightLevel;
  return o;
}

int QuickSyncSetting(const char* key, int def) {
  char root[4096];
  VelkGetRuntimeRoot(root, sizeof root);
  const std::string ini = std::string(root) + "/platform.ini";
  return int(GetPrivateProfileIntA("QuickSync", key, def, ini.c_str()));
}

bool IsH264Level(int32_t v) {
  return (v >= 10 && v <= 13) || (v >= 20 && v <= 22) || (v >= 30 && v <= 32) || (v >= 40 && v <= 42) ||
         (v >= 50 && v <= 52);
}

// The keys the object takes, their ranges and defaults.
struct Keys {
  int32_t codec = HW_CODEC_H264;
  int32_t profile = 89;
  int32_t level = 52;
  int32_t gop = 30;
  int32_t bFrames = 2;
  int32_t rcMode = 1;
  int32_t avgKbps = 3000;
  int32_t maxKbps = 6000;
  int32_t scanType = 0;
  int32_t aspectX = 4;
  int32_t aspectY = 3;
  int32_t searchMode = 0;
  int32_t ioPattern = 1;
  int32_t refFrames = 2;
};

struct KeyRule {
  const GUID* key;
  int32_t Keys::*field;
  int32_t min, max;
  bool (*check)(int32_t);
};

const KeyRule kRules[] = {
    {&CLSID_HW_CODEC_TYPE, &Keys::codec, HW_CODEC_H264, HW_CODEC_HEVC, nullptr},
    {&CLSID_H264_Profile, &Keys::profile, 66, 89, [](int32_t v) { return v == 66 || v == 77 || v == 88 || v == 89; }},
    {&CLSID_H264_Level, &Keys::level, 10, 52, IsH264Level},
    {&CLSID_H264_GOPLength, &Keys::gop, 0, 1000000, nullptr},
    {&CLSID_H264_GOPBCount, &Keys::bFrames, 0, 16, nullptr},
    {&CLSID_H264_RCMode, &Keys::rcMode, 1, 3, nullptr},
    {&CLSID_H264_RCAvrBR, &Keys::avgKbps, 1, 65535, nullptr},
    {&CLSID_H264_RCMaxBR, &Keys::maxKbps, 1, 65535, nullptr},
    {&CLSID_H264_ScanType, &Keys::scanType, 0, 1, nullptr},
    {&CLSID_H264_AspectRatioX, &Keys::aspectX, 1, 65535, nullptr},
    {&CLSID_H264_AspectRatioY, &Keys::aspectY, 1, 65535, nullptr},
    // Target usage: 0 best quality, 1 best speed, 2 balanced; other values
    // count as balanced.
    {&CLSID_H264_SearchMode, &Keys::searchMode, INT32_MIN, INT32_MAX, nullptr},
    {&CLSID_H264_IOPattern, &Keys::ioPattern, 1, 2, nullptr},
    {&CLSID_H264_RefFrames, &Keys::refFrames, 1, 16, nullptr},
};

const KeyRule* RuleOf(const GUID& key) {
  for (const KeyRule& r : kRules)
    if (*r.key == key) return &r;
  return nullptr;
}

// A hardware encoder's quality levels stay real-time: the software stand-in
// picks fast presets.
const char* PresetOf(int32_t searchMode) {
  if (searchMode == 0) return "fast";
  if (searchMode == 1) return "ultrafast";
  return "veryfast";
}

void FrameRateOf(int32_t hundredths, int* num, int* den) {
  switch (hundredths) {
    case 2397: *num = 24000, *den = 1001; return;
    case 2997: *num = 30000, *den = 1001; return;
    case 5994: *num = 60000, *den = 1001; return;
  }
  if (hundredths <= 0) hundredths = 3000;
  const int g = std::gcd(hundredths, 100);
  *num = hundredths / g;
  *den = 100 / g;
}

class CHwEncoder final : public HwEncoder {
 public:
  void Reserved0() override {}
  void Reserved2() override {}
  void Reserved5() override {}
  void Reserved7() override {}
  void Reserved15() override {}

  void SetInputFormat(const HwInputFormat* format) override {
    if (!format) return;
    CAutoLock g(&m_settingsLock);
    m_input = *format;
    m_haveInput = true;
  }

  int32_t SetValue(const GUID* key, const int32_t* value) override {
    if (!key || !value) return E_POINTER;
    const KeyRule* r = RuleOf(*key);
    if (!r) return E_INVALIDARG;
    const int32_t v = *value;
    if (v < r->min || v > r->max || (r->check && !r->check(v))) return E_INVALIDARG;
    CAutoLock g(&m_settingsLock);
    m_keys.*(r->field) = v;
    return 0;
  }

  HRESULT GetValue(const GUID* key, int32_t* value) override {
    if (!key || !value) return E_POINTER;
    if (*key == H264_HDAvailable) {
      *value = QuickSyncSetting("Available", 0) != 0 ? 1 : 0;
      return S_OK;
    }
    CAutoLock g(&m_settingsLock);
    // The query answers the codec the object is set to.
    if (*key == CLSID_H264_HwQuery) {
      *value = m_keys.codec;
      return S_OK;
    }
    const KeyRule* r = RuleOf(*key);
    if (!r) return E_INVALIDARG;
    *value = m_keys.*(r->field);
    return S_OK;
  }

  void Initialize() override {
    CAutoLock g(&m_settingsLock);
    m_keys = Keys();
    m_configured = false;
  }

  void SetBufferCallback(void* context, HwGetBufferCallback callback) override {
    CAutoLock g(&m_sessionLock);
    m_bufferContext = context;
    m_getBuffer = callback;
  }

  void SetDeliverCallback(void* context, HwDeliverCallback callback) override {
    CAutoLock g(&m_sessionLock);
    m_deliverContext = context;
    m_deliver = callback;
  }

  int32_t Configure(const HwEncoderConfig* config) override {
    if (!config) return E_POINTER;
    const HwEncoderConfig& c = *config;
    if (c.codec != HW_CODEC_H264 && c.codec != HW_CODEC_HEVC) return E_INVALIDARG;
    if (c.width <= 0 || c.height <= 0 || (c.width & 1) || (c.height & 1)) return E_INVALIDARG;
    if (c.bitDepth != 8 && c.bitDepth != 10) return E_INVALIDARG;
    if (c.chromaFormat != 1 && c.chromaFormat != 2) return E_INVALIDARG;
    if (c.progressive != 0 && c.progressive != 1) return E_INVALIDARG;
    CAutoLock g(&m_settingsLock);
    m_config = c;
    m_configured = true;
    return 0;
  }

  void SetHdr(const HdrSetting* hdr) override {
    if (!hdr) return;
    CAutoLock g(&m_settingsLock);
    m_hdr = *hdr;
  }

  void Start() override {
    SessionSettings s;
    PlanarFormat f;
    if (!Settings(&s, &f)) {
      OutputDebugStringA("VideoEncoderPL: Start without an input format\n");
      return;
    }
    CAutoLock g(&m_sessionLock);
    m_session.reset();
    m_format = f;
    if (!m_picture.Allocate(f)) {
      OutputDebugStringA("VideoEncoderPL: input format not supported\n");
      return;
    }
    m_session = s.codec == HW_CODEC_HEVC ? OpenX265(s) : OpenX264(s);
    if (!m_session) OutputDebugStringA("VideoEncoderPL: the codec refused the settings\n");
    m_capacity = size_t(f.width) * size_t(f.height) * 2;
    m_discontinuity = true;
  }

  void Stop() override {
    CAutoLock g(&m_sessionLock);
    m_session.reset();
  }

  HRESULT Encode(const uint8_t* frame, void*, int32_t length, int64_t time, int32_t) override {
    if (!frame) return E_POINTER;
    CAutoLock g(&m_sessionLock);
    if (!m_session) return E_FAIL;
    if (length < 0 || size_t(length) < InputPictureBytes(m_format.kind, m_format.width, m_format.height))
      return E_INVALIDARG;
    m_picture.Convert(frame);
    return m_session->Encode(&m_picture, time, Emitter()) < 0 ? E_FAIL : S_OK;
  }

  void Drain() override {
    CAutoLock g(&m_sessionLock);
    if (!m_session) return;
    // Bounded, so a codec that keeps answering "held" cannot hold the stop.
    for (int guard = 0; guard < 4096; ++guard) {
      const int got = m_session->Encode(nullptr, 0, Emitter());
      if (got < 0 || (got == 0 && m_session->Delayed() <= 0)) break;
    }
  }

 private:
  // The session's settings from the keys, the configuration and the input
  // format; false before an input format is known.
  bool Settings(SessionSettings* s, PlanarFormat* f) {
    CAutoLock g(&m_settingsLock);
    if (!m_haveInput) return false;
    const Keys& k = m_keys;
    s->codec = m_configured ? m_config.codec : k.codec;
    s->width = m_input.width;
    s->height = m_input.height;
    FrameRateOf(m_input.frameRate, &s->fpsNum, &s->fpsDen);
    s->profile = k.profile;
    s->level = k.level;
    s->gop = k.gop;
    s->bFrames = k.bFrames;
    s->rcMode = k.rcMode;
    s->avgKbps = k.avgKbps;
    s->maxKbps = k.maxKbps;
    s->interlaced = m_configured ? m_config.progressive == 0 : k.scanType == 1;
    // The display aspect ratio of the input format, else of the keys, as a
    // sample aspect ratio.
    const int ax = m_input.aspectX > 0 ? m_input.aspectX : k.aspectX;
    const int ay = m_input.aspectY > 0 ? m_input.aspectY : k.aspectY;
    if (m_input.width > 0 && m_input.height > 0) {
      const int64_t sw = int64_t(ax) * m_input.height, sh = int64_t(ay) * m_input.width;
      const int64_t gcd = std::gcd(sw, sh);
      s->sarWidth = int(sw / gcd);
      s->sarHeight = int(sh / gcd);
      // The VUI holds 16 bits each.
      while (s->sarWidth > 65535 || s->sarHeight > 65535) {
        s->sarWidth = std::max(1, s->sarWidth / 2);
        s->sarHeight = std::max(1, s->sarHeight / 2);
      }
    }
    s->preset = PresetOf(k.searchMode);
    s->refFrames = k.refFrames;
    s->bitDepth = m_configured ? m_config.bitDepth : 8;
    s->chroma422 = m_configured && m_config.chromaFormat == 2;
    s->hdr = HdrOf(m_hdr);
    f->kind = m_input.kind;
    f->width = m_input.width;
    f->height = m_input.height;
    f->chroma422 = s->chroma422;
    f->bitDepth = s->bitDepth;
    return true;
  }

  // Hands one access unit to the caller's buffer and delivers it; a unit
  // larger than the buffer (width x height x 2 bytes) is given back unsent.
  EmitFn Emitter() {
    return [this](const uint8_t* data, size_t size, int64_t pts) {
      if (!m_getBuffer || !m_deliver) return;
      uint8_t* buffer = nullptr;
      if (m_getBuffer(m_bufferContext, &buffer) != 0 || !buffer) return;
      if (size > m_capacity) {
        OutputDebugStringA("VideoEncoderPL: picture larger than the buffer, dropped\n");
        m_deliver(m_deliverContext, nullptr, nullptr, 0, pts, 0);
        return;
      }
      std::copy(data, data + size, buffer);
      m_deliver(m_deliverContext, buffer, nullptr, int32_t(size), pts, m_discontinuity ? 1 : 0);
      m_discontinuity = false;
    };
  }

  // Keys, configuration, input format and HDR record.
  CCritSec m_settingsLock;
  Keys m_keys;
  HwEncoderConfig m_config{};
  bool m_configured = false;
  HwInputFormat m_input{};
  bool m_haveInput = false;
  HdrSetting m_hdr{};

  // The session and the callbacks; held while the callbacks run.
  CCritSec m_sessionLock;
  void* m_bufferContext = nullptr;
  HwGetBufferCallback m_getBuffer = nullptr;
  void* m_deliverContext = nullptr;
  HwDeliverCallback m_deliver = nullptr;
  std::unique_ptr<Session> m_session;
  PlanarFormat m_format;
  PlanarPicture m_picture;
  size_t m_capacity = 0;
  bool m_discontinuity = true;
};

}  // namespace

}  // namespace VideoEncoderPL

EXTERN_C VELK_EXPORT HwEncoder* CreateVideoEncoder(void*, void*) {
  if (VideoEncoderPL::QuickSyncSetting("Library", 1) == 0) return nullptr;
  return new (std::nothrow) VideoEncoderPL::CHwEncoder;
}

EXTERN_C VELK_EXPORT void DeleteVideoEncoder(HwEncoder* encoder) {
  delete static_cast<VideoEncoderPL::CHwEncoder*>(encoder);
}

// The library lies among the filter modules, whose folder velk-regsvr
// --all registers whole; it has no classes, so there is nothing to record.
EXTERN_C VELK_EXPORT HRESULT DllRegisterServer(void) { return S_OK; }
EXTERN_C VELK_EXPORT HRESULT DllUnregisterServer(void) { return S_OK; }
