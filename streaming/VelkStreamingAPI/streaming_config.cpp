// The streaming object's configuration: defaults, group resets, the
// property tables with their refusals, the triple's validation and the
// viewer's URL.
#include "streaming_config.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace VelkStreamingAPI {

namespace {

// Counts 16-bit units up to the terminator; the text must be non-null and terminated.
size_t TextLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Folder and file name with one backslash between them.
std::u16string JoinPath(const std::u16string& folder, const char16_t* name) {
  // An empty folder, as a failed folder lookup leaves it, gives the bare file name, which is then
  // a relative path.
  if (folder.empty()) return name;
  std::u16string path = folder;
  // Either kind of slash counts as a separator, so "d:\out" and "d:\out\" give the same path.
  if (path.back() != u'\\' && path.back() != u'/') path += u'\\';
  return path + name;
}

// Makes sure a folder ends in a separator, so that a file name can be appended directly; the
// fallback is returned as it is.
std::u16string FolderWithSlash(const std::u16string& folder, const char16_t* fallback) {
  if (folder.empty()) return fallback;
  if (folder.back() == u'\\' || folder.back() == u'/') return folder;
  return folder + u'\\';
}

// Digits and the minus sign are ASCII, so widening them one by one gives correct UTF-16.
std::u16string Decimal(int64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Only the text is folded to lower case, and only for A to Z; the suffix must be passed in lower
// case.
bool EndsWithNoCase(const std::u16string& text, const char16_t* suffix) {
  const size_t n = TextLength(suffix);
  // Also keeps the index below from wrapping around when the text is shorter than the suffix.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // For "dump.TS" and ".ts" the sizes are 7 and 3, so the comparison starts at index 4.
    char16_t a = text[text.size() - n + i];
    if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// Copies byte by byte, so the caller's pointer needs no particular alignment, but four bytes must
// be readable.
int32_t ReadInt(const void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The setters of ports that read only 16 bits.
int32_t ReadPort16(const void* value) {
  // The upper half of a 32-bit value is ignored on this little-endian platform: 67471 (65536 +
  // 1935) is read as 1935. The result is 0 to 65535, never negative.
  uint16_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

void WriteInt(void* out, int32_t value) { std::memcpy(out, &value, sizeof value); }

// Copies only the used part of the field with its terminator. No size is passed in, so the
// caller's buffer must have room for the longest text the field can hold.
template <size_t N>
void WriteText(void* out, const FixedText<N>& field) {
  std::memcpy(out, field.text, (TextLength(field.text) + 1) * sizeof(WCHAR));
}

// NDI texts are handed out cut to 259 characters, terminator included.
void WriteHeapText(void* out, const std::u16string& text) {
  constexpr size_t kMax = 259;
  // One place is kept for the terminator: a name of 300 characters is handed out as 258 characters
  // and a zero.
  const size_t n = std::min(text.size(), kMax - 1);
  auto* dst = static_cast<WCHAR*>(out);
  std::memcpy(dst, text.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

bool InRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

constexpr DWORD kGroupResets[] = {VLQ_NS_H264_RESET, VLQ_NS_MPEG2_RESET, VLQ_NS_WMV_RESET, VLQ_NS_H265_RESET,
                                  VLQ_NS_AAC_RESET,  VLQ_NS_MPA_RESET,   VLQ_NS_WMA_RESET};
// Streaming property ids that take a null value pointer.
constexpr DWORD kNullAllowed[] = {VLQ_NS_NET_RESET,  VLQ_NS_RTSP_RESET, VLQ_NS_RTMP_RESET, VLQ_NS_WMV_NET_RESET,
                                  VLQ_NS_HTTP_RESET, VLQ_NS_DASH_RESET, VLQ_NS_NDI_GROUPS};

template <size_t N>
bool Contains(const DWORD (&list)[N], DWORD id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

}  // namespace

// Stores the text only if it fits together with its terminator; otherwise the old text stays and
// false is returned. With N = 64, 63 characters fit and 64 do not. Nothing is ever cut short.
template <size_t N>
bool FixedText<N>::Set(const WCHAR* value) {
  if (!value) return false;
  const size_t n = TextLength(value);
  if (n + 1 > N) return false;
  std::memcpy(text, value, (n + 1) * sizeof(WCHAR));
  return true;
}

// The body of Set is in this file only, so other files can link to it just for the sizes named
// here; a new size needs its own line.
template struct FixedText<kText150>;
template struct FixedText<kText64>;
template struct FixedText<kText260>;

// ---------------------------------------------------------------------------
// Group resets

namespace {

// Puts the group back to its defaults except for the Quick Sync switch, and picks the device anew
// from the capability mask.
void ResetH264(StreamingConfig& c) {
  const int32_t qsv = c.h264.qsvSwitch;  // not reset
  c.h264 = H264Props{};
  c.h264.qsvSwitch = qsv;
  // Only the Quick Sync bit is looked at: a mask of 0x2 gives device 0.
  c.h264.device = (c.caps & VLQ_NS_CAPS_QSV_H264) ? 1 : 0;
}

// The key-frame value of 1000 is set here and not by the constructor, which leaves the group as
// WmvProps declares it.
void ResetWmv(StreamingConfig& c) {
  c.wmv = WmvProps{};
  c.wmv.keyFrame = 1000;
}

// The device was chosen from the capability mask at construction or by the application, so it is
// carried over the reset.
void ResetH265(StreamingConfig& c) {
  const int32_t device = c.h265.device;  // not reset
  c.h265 = H265Props{};
  c.h265.device = device;
}

// The bit rate returns to the first one found in the environment, while the quality keeps its
// current value.
void ResetWma(StreamingConfig& c) {
  const int32_t quality = c.wma.quality;  // not reset
  c.wma = WmaProps{};
  c.wma.bitrate = c.env.wmaFirstBitrate;
  c.wma.quality = quality;
}

// Destination and local address both start as this machine's own address. The TTL after a reset is
// 128; a new object gets 64 from the constructor.
void ResetNet(StreamingConfig& c) {
  c.net = NetGroup{};
  c.net.destAddress.Assign(c.env.localAddress);
  c.net.localAddress.Assign(c.env.localAddress);
  c.net.ttl = 128;
  c.net.dumpPath.Assign(JoinPath(c.env.documentsFolder, u"velkdump.ts"));
}

// Replacing the whole group also puts addressGiven back to its default, so the address filled in
// next does not count as one the application chose.
void ResetRtsp(StreamingConfig& c) {
  c.rtsp = RtspGroup{};
  c.rtsp.address.Assign(c.env.localAddress);
  c.rtsp.stream.Set(u"test");
  c.rtsp.dumpPath.Assign(JoinPath(c.env.documentsFolder, u"velkdump.ts"));
}

// The port after a reset is 1024; the constructor sets 1935 for a new object.
void ResetRtmp(StreamingConfig& c) {
  c.rtmp = RtmpGroup{};
  c.rtmp.address.Assign(c.env.localAddress);
  c.rtmp.localAddress.Assign(c.env.localAddress);
  c.rtmp.port = 1024;
  c.rtmp.stream.Set(u"test");
  c.rtmp.app.Set(u"live");
  c.rtmp.dumpPath.Assign(JoinPath(c.env.documentsFolder, u"velkdump.flv"));
}

// The dump path gets no ending here; SetConfiguration adds ".ts" or ".flv" once the type is known.
void ResetHttp(StreamingConfig& c) {
  c.http = HttpGroup{};
  c.http.uri.Set(u"test");
  c.http.dumpPath.Assign(JoinPath(c.env.documentsFolder, u"velkdump"));
  c.http.hlsFolder.Assign(FolderWithSlash(c.env.appDataFolder, u"c:\\"));
}

// hasGroups false makes the sink set-up pass null for the groups.
void ResetNdi(StreamingConfig& c) {
  c.ndi.name = u"Velk NDI Streaming";
  c.ndi.groups.clear();
  c.ndi.hasGroups = false;
}

// User and password go back to the defaults of the group as well, so an application that resets
// the group has to set them again.
void ResetDash(StreamingConfig& c) {
  c.dash = DashGroup{};
  c.dash.host.Assign(c.env.localAddress);
  c.dash.path.Set(u"upload");
  c.dash.stream.Set(u"index");
  c.dash.folder.Assign(c.env.tempFolder);
  c.dash.dumpPath.Assign(JoinPath(c.env.documentsFolder, u"velkdump.ts"));
}

// Replaces a ".ts" or ".flv" ending by `suffix`, or appends it; the path
// stays as it is when the result does not fit.
void ApplyDumpSuffix(FixedText<kText260>& path, const char16_t* suffix) {
  // Stripping the old ending first keeps repeated calls from piling them up: "velkdump.ts" becomes
  // "velkdump.flv", not "velkdump.ts.flv".
  std::u16string text = path.Str();
  if (EndsWithNoCase(text, u".ts")) text.resize(text.size() - 3);
  else if (EndsWithNoCase(text, u".flv")) text.resize(text.size() - 4);
  path.Assign(text + suffix);
}

}  // namespace

// The resets read the environment, so it has to be stored before they run. What differs between a
// new object and a reset group is written after the reset concerned, which would otherwise
// overwrite it.
StreamingConfig::StreamingConfig(const ConfigEnvironment& environment, DWORD capabilities)
    : caps(capabilities), env(environment) {
  h265.device = (caps & VLQ_NS_CAPS_QSV_H265) ? 1 : 0;
  wma.bitrate = env.wmaFirstBitrate;
  wma.quality = env.wmaFirstQuality;
  ResetNet(*this);
  net.ttl = 64;
  ResetRtsp(*this);
  ResetRtmp(*this);
  rtmp.port = 1935;
  ResetHttp(*this);
  ResetNdi(*this);
  ResetDash(*this);
}

// ---------------------------------------------------------------------------
// Configuration triple

bool StreamingConfig::IsValidConfiguration(DWORD in, DWORD t, DWORD enc) {
  // Rules out every type above 12, so the switch further down need not deal with unknown ones.
  if (t > VLQ_NS_STREAMTYPE_DASH) return false;
  if ((in & VLQ_NS_INPUTTYPE_TS) && in != VLQ_NS_INPUTTYPE_TS) return false;
  // Below, v and a are compared with single bits, which allows exactly one encoder of a kind:
  // H.264 with H.265 gives v = 0x41, equals neither, and is refused.
  const DWORD v = enc & VLQ_NS_ENCODER_VIDEO_MASK;
  const DWORD a = enc & VLQ_NS_ENCODER_AUDIO_MASK;
  // Encoder bits are checked against the input kinds present. Where a kind is absent, its test
  // passes whatever its encoder bits are, except that NDI with any raw input wants no encoder bits
  // at all.
  const bool video = in & VLQ_NS_INPUTTYPE_RAWVIDEO;
  const bool audio = in & VLQ_NS_INPUTTYPE_RAWAUDIO;

  if (in == VLQ_NS_INPUTTYPE_TS) {
    // A ready transport stream is not encoded, and for these types leftover encoder bits are
    // accepted as well.
    if (t <= VLQ_NS_STREAMTYPE_HLS) return true;
    if (t == VLQ_NS_STREAMTYPE_WMV) return false;
    return enc == 0;  // 7, 8, 9, 11, 12
  }
  switch (t) {
    case VLQ_NS_STREAMTYPE_HLS:
      return (!video || v == VLQ_NS_ENCODER_H264) &&
             (!audio || a == VLQ_NS_ENCODER_AAC || a == VLQ_NS_ENCODER_MPEGAUDIO);
    case VLQ_NS_STREAMTYPE_RTSP:
    case VLQ_NS_STREAMTYPE_HTTP_FLV:
    case VLQ_NS_STREAMTYPE_DASH:
      return (!video || v == VLQ_NS_ENCODER_H264) && (!audio || a == VLQ_NS_ENCODER_AAC);
    case VLQ_NS_STREAMTYPE_RTMP:
      // The audio test asks for at least one of the two bits, where the other types want an exact
      // match.
      return (!video || v == VLQ_NS_ENCODER_H264) &&
             (!audio || (a & (VLQ_NS_ENCODER_AAC | VLQ_NS_ENCODER_MPEGAUDIO)) != 0);
    case VLQ_NS_STREAMTYPE_WMV:
      if (video) return v == VLQ_NS_ENCODER_WMV;  // the audio bits are then not looked at
      return !audio || a == VLQ_NS_ENCODER_WMA;
    case VLQ_NS_STREAMTYPE_NDI:
      return (!video && !audio) || enc == 0;
    default:  // 0 to 5
      return (!video || v == VLQ_NS_ENCODER_H264 || v == VLQ_NS_ENCODER_MPEG2 || v == VLQ_NS_ENCODER_H265) &&
             (!audio || a == VLQ_NS_ENCODER_AAC || a == VLQ_NS_ENCODER_MPEGAUDIO);
  }
}

// Validates first and stores afterwards, so a refused triple leaves the earlier one in force.
LONG StreamingConfig::SetConfiguration(DWORD in, DWORD t, DWORD enc) {
  if (!IsValidConfiguration(in, t, enc)) return VLQ_NS_EC_INVALID_PARAM;
  input = in;
  type = t;
  encoder = enc;
  // The dump file's ending follows the container. The type must be known for that, so a path set
  // before this call is adjusted and one set later stays as given.
  if (t == VLQ_NS_STREAMTYPE_HTTP_TS || t == VLQ_NS_STREAMTYPE_HLS) ApplyDumpSuffix(http.dumpPath, u".ts");
  else if (t == VLQ_NS_STREAMTYPE_HTTP_FLV) ApplyDumpSuffix(http.dumpPath, u".flv");
  return VLQ_NS_EC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Input formats and PIDs

LONG StreamingConfig::SetInputProperty(DWORD t, const void* info) {
  // Copies the whole structure without looking at its values. The pointer must be non-null and
  // lead to the structure that belongs to the type.
  if (t == VLQ_NS_INPUT_VIDEO) std::memcpy(&video, info, sizeof video);
  else if (t == VLQ_NS_INPUT_AUDIO) std::memcpy(&audio, info, sizeof audio);
  else return VLQ_NS_EC_NOT_SUPPORTED;
  return VLQ_NS_EC_SUCCESS;
}

// The counterpart of SetInputProperty with the same demands on the pointer; an unknown type leaves
// the buffer untouched.
LONG StreamingConfig::GetInputProperty(DWORD t, void* info) const {
  if (t == VLQ_NS_INPUT_VIDEO) std::memcpy(info, &video, sizeof video);
  else if (t == VLQ_NS_INPUT_AUDIO) std::memcpy(info, &audio, sizeof audio);
  else return VLQ_NS_EC_NOT_SUPPORTED;
  return VLQ_NS_EC_SUCCESS;
}

// Index 0 is the video PID and 1 the audio PID; the number is stored as given.
LONG StreamingConfig::SetPid(DWORD index, DWORD pid) {
  if (index == 0) videoPid = pid;
  else if (index == 1) audioPid = pid;
  else return VLQ_NS_EC_NOT_SUPPORTED;
  return VLQ_NS_EC_SUCCESS;
}

LONG StreamingConfig::GetPid(DWORD index, DWORD* out) const {
  if (index == 0) *out = videoPid;
  else if (index == 1) *out = audioPid;
  else return VLQ_NS_EC_NOT_SUPPORTED;
  return VLQ_NS_EC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Encoder properties

namespace {

// What the setter checks before it stores an encoder value.
enum class Check {
  // The value is stored as it comes, negative numbers included.
  kNone,
  kBitrate80000,  // 1..80000, unsigned
  kQsvSwitch,     // non-zero needs capability bit 0x1 (-2)
  kH264Device,    // non-zero must share a bit with the capability mask (-1)
  kMpeg2Bitrate,  // a range by the stored frame size
  kKeyFrame,      // at most 100000, unsigned
  kWmvBitrate,    // 1..24000, unsigned
  kQuality,       // at most 100, unsigned
  kH265Device,    // each device needs its capability bits (-1)
  kAacIndex,      // 2, 4, 6..13
};

// `visit(field, check)` for the stored field of an encoder property; -1 for
// ids without one.
template <class Config, class Visit>
LONG VisitEncoderField(Config& c, DWORD id, Visit&& visit) {
  // One table serves setter and getter. Config is deduced as const or not, so the visitor gets a
  // writable or a read-only reference, and its result is returned. A new property needs its line
  // here to be both settable and readable.
  switch (id) {
    case VLQ_NS_H264_BITRATE: return visit(c.h264.bitrate, Check::kBitrate80000);
    case VLQ_NS_H264_GOP: return visit(c.h264.gop, Check::kNone);
    case VLQ_NS_H264_BFRAMES: return visit(c.h264.bframes, Check::kNone);
    case VLQ_NS_H264_SEARCHMODE: return visit(c.h264.searchMode, Check::kNone);
    case VLQ_NS_H264_ITEM5: return visit(c.h264.item5, Check::kNone);
    case VLQ_NS_H264_ITEM6: return visit(c.h264.item6, Check::kNone);
    case VLQ_NS_H264_QSV: return visit(c.h264.qsvSwitch, Check::kQsvSwitch);
    case VLQ_NS_H264_DEVICE: return visit(c.h264.device, Check::kH264Device);
    case VLQ_NS_MPEG2_BITRATE: return visit(c.mpeg2.bitrate, Check::kMpeg2Bitrate);
    case VLQ_NS_WMV_KEYFRAME: return visit(c.wmv.keyFrame, Check::kKeyFrame);
    case VLQ_NS_WMV_RCMODE: return visit(c.wmv.rcMode, Check::kNone);
    case VLQ_NS_WMV_BITRATE: return visit(c.wmv.bitrate, Check::kWmvBitrate);
    case VLQ_NS_WMV_QUALITY: return visit(c.wmv.quality, Check::kQuality);
    case VLQ_NS_WMV_ITEM6: return visit(c.wmv.item6, Check::kNone);
    case VLQ_NS_WMV_ITEM7: return visit(c.wmv.item7, Check::kNone);
    case VLQ_NS_H265_BITRATE: return visit(c.h265.bitrate, Check::kBitrate80000);
    case VLQ_NS_H265_GOP: return visit(c.h265.gop, Check::kNone);
    case VLQ_NS_H265_BFRAMES: return visit(c.h265.bframes, Check::kNone);
    case VLQ_NS_H265_DEVICE: return visit(c.h265.device, Check::kH265Device);
    case VLQ_NS_AAC_BITRATE: return visit(c.aac.bitrateIndex, Check::kAacIndex);
    case VLQ_NS_MPA_LAYER: return visit(c.mpa.layer, Check::kNone);
    case VLQ_NS_MPA_BITRATE: return visit(c.mpa.bitrateIndex, Check::kNone);  // checked at start
    case VLQ_NS_WMA_MODE: return visit(c.wma.mode, Check::kNone);
    case VLQ_NS_WMA_BITRATE: return visit(c.wma.bitrate, Check::kNone);
    case VLQ_NS_WMA_QUALITY: return visit(c.wma.quality, Check::kNone);
    default: return VLQ_NS_EC_NOT_SUPPORTED;  // resets, read-only, reserved and unknown ids
  }
}

// Only judges the value and changes nothing. A device this machine lacks gives -1, any other
// refusal -2.
LONG CheckEncoderValue(const StreamingConfig& c, Check check, int32_t v) {
  // The unsigned view lets one upper bound refuse negative values too: -1 becomes 4294967295.
  const DWORD u = DWORD(v);
  bool ok = true;
  switch (check) {
    case Check::kNone: break;
    case Check::kBitrate80000: ok = u != 0 && u <= 80000; break;
    case Check::kQsvSwitch: ok = v == 0 || (c.caps & VLQ_NS_CAPS_QSV_H264); break;
    case Check::kH264Device:
      // The device numbers are the capability bits themselves: device 2 with a mask of 0x5 shares
      // no bit and is refused, device 4 is accepted.
      if (v != 0 && !(u & c.caps)) return VLQ_NS_EC_NOT_SUPPORTED;
      break;
    case Check::kMpeg2Bitrate: {
      // Uses the stored video format, so that has to be set before the bit rate; while the size is
      // 0 the lowest range applies. The 64-bit product cannot overflow.
      const uint64_t pixels = uint64_t(c.video.dwWidth) * c.video.dwHeight;
      // 720x576 is exactly 414720 and takes this range, 1024x768 is exactly 786432 and takes the
      // next, 1920x1080 takes the last.
      if (pixels <= 414720) ok = InRange(v, 2000, 15000);
      else if (pixels <= 786432) ok = InRange(v, 4000, 25000);
      else ok = InRange(v, 8000, 40000);
      break;
    }
    case Check::kKeyFrame: ok = u <= 100000; break;
    case Check::kWmvBitrate: ok = u != 0 && u <= 24000; break;
    case Check::kQuality: ok = u <= 100; break;
    case Check::kH265Device: {
      // Unlike H.264, device 0 needs a capability as well. One of the needed bits is enough.
      DWORD needed = 0;
      switch (v) {
        case 0: needed = VLQ_NS_CAPS_SW_H265; break;
        case 1: needed = VLQ_NS_CAPS_QSV_H265; break;
        case 2: needed = 0x200; break;
        case 4: needed = 0x400; break;
        default: return VLQ_NS_EC_NOT_SUPPORTED;
      }
      if (!(c.caps & needed)) return VLQ_NS_EC_NOT_SUPPORTED;
      break;
    }
    // Leaves out 5, which lies between the single values and the range.
    case Check::kAacIndex: ok = v == 2 || v == 4 || InRange(v, 6, 13); break;
  }
  return ok ? VLQ_NS_EC_SUCCESS : VLQ_NS_EC_INVALID_PARAM;
}

}  // namespace

// Resets are dealt with before the pointer is looked at, so they take a null value. For the rest a
// null pointer gives -2 even if the id is unknown.
LONG StreamingConfig::SetEncoderProperty(DWORD id, const void* value) {
  switch (id) {
    case VLQ_NS_H264_RESET: ResetH264(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_MPEG2_RESET: mpeg2 = Mpeg2Props{}; return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_WMV_RESET: ResetWmv(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_H265_RESET: ResetH265(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_AAC_RESET: aac = AacProps{}; return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_MPA_RESET: mpa = MpaProps{}; return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_WMA_RESET: ResetWma(*this); return VLQ_NS_EC_SUCCESS;
    default: break;
  }
  if (!value) return VLQ_NS_EC_INVALID_PARAM;
  const int32_t v = ReadInt(value);
  // The field is written only after the check has passed, so a refused value keeps the old one.
  return VisitEncoderField(*this, id, [&](int32_t& field, Check check) {
    const LONG result = CheckEncoderValue(*this, check, v);
    if (result == VLQ_NS_EC_SUCCESS) field = v;
    return result;
  });
}

LONG StreamingConfig::GetEncoderProperty(DWORD id, int32_t* out) const {
  // The two capability items have no stored field and are cut from the mask: 0x0F000103 reads as
  // 0x03 for H.264 and as 0x0F0001 for H.265.
  if (id == VLQ_NS_H264_CAPS || id == VLQ_NS_H265_CAPS) {
    *out = int32_t(id == VLQ_NS_H264_CAPS ? caps & 0xFF : caps >> 8);
    return VLQ_NS_EC_SUCCESS;
  }
  return VisitEncoderField(*this, id, [out](const int32_t& field, Check) {
    *out = field;
    return LONG(VLQ_NS_EC_SUCCESS);
  });
}

// ---------------------------------------------------------------------------
// Streaming properties

namespace {

// How the setter reads and checks a number.
struct NumberRule {
  // kPort16 uses only the lower bound, as 16 bits cannot exceed 65535; kAtMost uses only the upper
  // one.
  enum Kind { kAny, kRange, kPort16, kAtMost } kind;
  int32_t low, high;
};
// Also stands in for text fields, whose visitors ignore the rule.
constexpr NumberRule kAnyNumber{NumberRule::kAny, 0, 0};
constexpr NumberRule kPortRange{NumberRule::kRange, 1024, 65535};
constexpr NumberRule kTtlRange{NumberRule::kRange, 1, 255};
constexpr NumberRule kPort16{NumberRule::kPort16, 1024, 0};  // 16 bits read
constexpr NumberRule kAtMost50{NumberRule::kAtMost, 0, 50};   // unsigned

// `visit(field, rule)` for the fixed field (number or text) of a streaming
// property; -1 for ids without one. Resets and the NDI texts are not here.
template <class Config, class Visit>
LONG VisitStreamingField(Config& c, DWORD id, Visit&& visit) {
  // Works like the encoder table, but the fields are numbers or texts of several sizes, so the
  // visitor has to be generic and is compiled once for each field type.
  switch (id) {
    case VLQ_NS_NET_DEST_ADDRESS: return visit(c.net.destAddress, kAnyNumber);
    case VLQ_NS_NET_LOCAL_ADDRESS: return visit(c.net.localAddress, kAnyNumber);
    case VLQ_NS_NET_PORT: return visit(c.net.port, kPortRange);
    case VLQ_NS_NET_TTL: return visit(c.net.ttl, kTtlRange);
    case VLQ_NS_NET_DUMP: return visit(c.net.dump, kAnyNumber);
    case VLQ_NS_NET_DUMP_PATH: return visit(c.net.dumpPath, kAnyNumber);

    case VLQ_NS_RTSP_ADDRESS: return visit(c.rtsp.address, kAnyNumber);
    case VLQ_NS_RTSP_PORT: return visit(c.rtsp.port, kPortRange);
    case VLQ_NS_RTSP_STREAM: return visit(c.rtsp.stream, kAnyNumber);
    case VLQ_NS_RTSP_MAX_CLIENTS: return visit(c.rtsp.maxClients, kAnyNumber);
    case VLQ_NS_RTSP_DUMP: return visit(c.rtsp.dump, kAnyNumber);
    case VLQ_NS_RTSP_DUMP_PATH: return visit(c.rtsp.dumpPath, kAnyNumber);

    case VLQ_NS_RTMP_ADDRESS: return visit(c.rtmp.address, kAnyNumber);
    case VLQ_NS_RTMP_LOCAL_ADDRESS: return visit(c.rtmp.localAddress, kAnyNumber);
    case VLQ_NS_RTMP_PORT: return visit(c.rtmp.port, kPort16);
    case VLQ_NS_RTMP_STREAM: return visit(c.rtmp.stream, kAnyNumber);
    case VLQ_NS_RTMP_APP: return visit(c.rtmp.app, kAnyNumber);
    case VLQ_NS_RTMP_DUMP: return visit(c.rtmp.dump, kAnyNumber);
    case VLQ_NS_RTMP_DUMP_PATH: return visit(c.rtmp.dumpPath, kAnyNumber);

    // Read as a full 32-bit number, unlike the RTMP and HTTP ports, so the caller must supply four
    // bytes.
    case VLQ_NS_WMV_NET_PORT: return visit(c.wmvNet.port, kPortRange);
    case VLQ_NS_WMV_NET_MAX_CLIENTS: return visit(c.wmvNet.maxClients, kAtMost50);
    case VLQ_NS_WMV_NET_ITEM3: return visit(c.wmvNet.item3, kAnyNumber);
    case VLQ_NS_WMV_NET_ITEM4: return visit(c.wmvNet.item4, kAnyNumber);

    case VLQ_NS_HTTP_PORT: return visit(c.http.port, kPort16);
    case VLQ_NS_HTTP_URI: return visit(c.http.uri, kAnyNumber);
    case VLQ_NS_HTTP_SEGMENTS: return visit(c.http.segments, kAnyNumber);
    case VLQ_NS_HTTP_SEGMENT_MS: return visit(c.http.segmentMs, kAnyNumber);
    case VLQ_NS_HTTP_DUMP: return visit(c.http.dump, kAnyNumber);
    case VLQ_NS_HTTP_DUMP_PATH: return visit(c.http.dumpPath, kAnyNumber);
    case VLQ_NS_HTTP_HLS_FOLDER: return visit(c.http.hlsFolder, kAnyNumber);

    case VLQ_NS_DASH_HOST: return visit(c.dash.host, kAnyNumber);
    case VLQ_NS_DASH_PORT: return visit(c.dash.port, kAnyNumber);
    case VLQ_NS_DASH_PATH: return visit(c.dash.path, kAnyNumber);
    case VLQ_NS_DASH_STREAM: return visit(c.dash.stream, kAnyNumber);
    case VLQ_NS_DASH_FOLDER: return visit(c.dash.folder, kAnyNumber);
    case VLQ_NS_DASH_SEGMENTS: return visit(c.dash.segments, kAnyNumber);
    case VLQ_NS_DASH_SEGMENT_MS: return visit(c.dash.segmentMs, kAnyNumber);
    case VLQ_NS_DASH_USER: return visit(c.dash.user, kAnyNumber);
    case VLQ_NS_DASH_PASSWORD: return visit(c.dash.password, kAnyNumber);
    case VLQ_NS_DASH_DUMP: return visit(c.dash.dump, kAnyNumber);
    case VLQ_NS_DASH_DUMP_PATH: return visit(c.dash.dumpPath, kAnyNumber);
    default: return VLQ_NS_EC_NOT_SUPPORTED;  // 0x10005 and unknown ids
  }
}

// Reference and const are stripped first because decltype of a visitor's parameter is int32_t& or
// const int32_t&, which would not compare equal to int32_t.
template <class Field>
constexpr bool kIsNumber = std::is_same_v<std::remove_cvref_t<Field>, int32_t>;

LONG SetNumberField(int32_t& field, const NumberRule& rule, const void* value) {
  // The width has to be chosen before reading: for a 16-bit port the caller's variable may be just
  // two bytes long.
  const int32_t v = rule.kind == NumberRule::kPort16 ? ReadPort16(value) : ReadInt(value);
  bool ok = true;
  switch (rule.kind) {
    case NumberRule::kAny: break;
    case NumberRule::kRange: ok = InRange(v, rule.low, rule.high); break;
    case NumberRule::kPort16: ok = v >= rule.low; break;
    // The unsigned comparison refuses -1, which turns into 4294967295.
    case NumberRule::kAtMost: ok = DWORD(v) <= DWORD(rule.high); break;
  }
  if (!ok) return VLQ_NS_EC_INVALID_PARAM;
  field = v;
  return VLQ_NS_EC_SUCCESS;
}

}  // namespace

// Handles resets and the two NDI texts directly and sends the rest through the field table.
// Numbers follow their rule, texts must fit their field, and a refusal leaves the stored value as
// it was.
LONG StreamingConfig::SetStreamingProperty(DWORD id, const void* value) {
  if (!value && !Contains(kNullAllowed, id)) return VLQ_NS_EC_INVALID_PARAM;
  switch (id) {
    case VLQ_NS_NET_RESET: ResetNet(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_RTSP_RESET: ResetRtsp(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_RTMP_RESET: ResetRtmp(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_WMV_NET_RESET: wmvNet = WmvNetGroup{}; return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_HTTP_RESET: ResetHttp(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_NDI_RESET: ResetNdi(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_DASH_RESET: ResetDash(*this); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_NDI_NAME: ndi.name = static_cast<const WCHAR*>(value); return VLQ_NS_EC_SUCCESS;
    case VLQ_NS_NDI_GROUPS:
      // Null and an empty text both store an empty string; this flag is what keeps them apart.
      ndi.hasGroups = value != nullptr;
      ndi.groups = value ? static_cast<const WCHAR*>(value) : u"";
      return VLQ_NS_EC_SUCCESS;
    default: break;
  }
  const LONG result = VisitStreamingField(*this, id, [value](auto& field, const NumberRule& rule) -> LONG {
    // Decided at compile time, since a number has no Set and a text does not fit SetNumberField;
    // an ordinary if would not compile.
    if constexpr (kIsNumber<decltype(field)>) {
      return SetNumberField(field, rule, value);
    } else {
      return field.Set(static_cast<const WCHAR*>(value)) ? VLQ_NS_EC_SUCCESS : VLQ_NS_EC_INVALID_PARAM;
    }
  });
  // Set only after the text was accepted. The RTSP sink then gets this address and not the empty
  // one, even if it equals the default.
  if (id == VLQ_NS_RTSP_ADDRESS && result == VLQ_NS_EC_SUCCESS) rtsp.addressGiven = true;
  return result;
}

// No size is passed in, so `out` must be non-null and large enough for the property: four bytes
// for a number, up to 260 characters for the longer texts. An id without a field gives -1 and
// leaves it untouched.
LONG StreamingConfig::GetStreamingProperty(DWORD id, void* out) const {
  if (id == VLQ_NS_NDI_NAME) {
    WriteHeapText(out, ndi.name);
    return VLQ_NS_EC_SUCCESS;
  }
  if (id == VLQ_NS_NDI_GROUPS) {
    // Groups that were never set read back as an empty text, so a reader cannot tell the two cases
    // apart.
    WriteHeapText(out, ndi.hasGroups ? ndi.groups : std::u16string());
    return VLQ_NS_EC_SUCCESS;
  }
  return VisitStreamingField(*this, id, [out](const auto& field, const NumberRule&) -> LONG {
    if constexpr (kIsNumber<decltype(field)>) WriteInt(out, field);
    else WriteText(out, field);
    return VLQ_NS_EC_SUCCESS;
  });
}

// ---------------------------------------------------------------------------
// URL

std::u16string StreamingConfig::Url() const {
  const std::u16string colon = u":";
  const std::u16string slash = u"/";
  // Built from the stored settings on each call, so it can be asked for before streaming starts
  // and follows later changes.
  switch (type) {
    case VLQ_NS_STREAMTYPE_TCP:
      // In TCP mode the sink is the server, so the viewer needs the local address; UDP and RTP
      // viewers get the destination address instead.
      return u"tcp://" + net.localAddress.Str() + colon + Decimal(net.port);
    case VLQ_NS_STREAMTYPE_UDP:
    case VLQ_NS_STREAMTYPE_UDP_MULTICAST:
      return u"udp://@" + net.destAddress.Str() + colon + Decimal(net.port);
    case VLQ_NS_STREAMTYPE_RTP:
    case VLQ_NS_STREAMTYPE_RTP_MULTICAST:
      return u"rtp://@" + net.destAddress.Str() + colon + Decimal(net.port);
    case VLQ_NS_STREAMTYPE_HTTP_TS:
    case VLQ_NS_STREAMTYPE_HTTP_FLV:
      // The HTTP group has no address of its own, so the address discovered for this machine is
      // used, as for HLS and Windows Media.
      return u"http://" + env.localAddress + colon + Decimal(http.port) + slash + http.uri.Str();
    case VLQ_NS_STREAMTYPE_HLS:
      return u"http://" + env.localAddress + colon + Decimal(http.port) + slash + http.uri.Str() + u"/index.m3u8";
    case VLQ_NS_STREAMTYPE_RTSP:
      // Shows the stored address even if the sink listens on every one, because a viewer needs a
      // definite host.
      return u"rtsp://" + rtsp.address.Str() + colon + Decimal(rtsp.port) + slash + rtsp.stream.Str();
    case VLQ_NS_STREAMTYPE_RTMP:
      // With the defaults of a new object this ends in ":1935/live/test".
      return u"rtmp://" + rtmp.address.Str() + colon + Decimal(rtmp.port) + slash + rtmp.app.Str() + slash +
             rtmp.stream.Str();
    case VLQ_NS_STREAMTYPE_WMV:
      return u"mms://" + env.localAddress + colon + Decimal(wmvNet.port);
    case VLQ_NS_STREAMTYPE_DASH:
      // The host is the upload server and not this machine; the defaults end the URL with
      // "/upload/index.mpd".
      return u"http://" + dash.host.Str() + colon + Decimal(dash.port) + slash + dash.path.Str() + slash +
             dash.stream.Str() + u".mpd";
    default:  // NDI has no URL
      return std::u16string();
  }
}

}  // namespace VelkStreamingAPI
