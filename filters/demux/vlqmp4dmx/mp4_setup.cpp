// Track facts for set-up: picture size, aspect and frame duration from the
// parameter sets, the AVC parameter-set prefix, and the rewrite of
// length-prefixed samples into start-code form.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "h264_params.h"
#include "hevc_params.h"
#include "mp4_core.h"
#include "nal_units.h"

namespace vlqmp4dmx {
namespace {

// Sample aspect ratios by aspect_ratio_idc (1..16); 0 counts as 1:1.
constexpr uint32_t kSar[17][2] = {{1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33},
                                  {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11},  {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// A value past INT32_MAX stops there and a negative one becomes 0, which also covers a uint64_t
// too large for the callers' int64_t cast.
uint32_t Clamp32(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// The first unit of an array of 16-bit length-prefixed units, without its
// emulation-prevention bytes.
std::vector<uint8_t> FirstUnit(const std::vector<uint8_t>& array) {
  std::vector<uint8_t> rbsp;
  // An empty result tells AvcFormat and HevcFormat that there is no parameter set to read, so they
  // fall back on the sample entry's size. A length larger than the array is cut to the bytes
  // present.
  if (array.size() < 2) return rbsp;
  const size_t len = std::min<size_t>((size_t(array[0]) << 8) | array[1], array.size() - 2);
  velkbits::RemoveEmulationPrevention(array.data() + 2, len, &rbsp);
  return rbsp;
}

// The floor at 0 matters because a negative difference would turn into a huge width in the
// unsigned cast.
uint64_t CroppedWidth(const VideoFormatInfo& v) { return uint64_t(std::max(v.right - v.left, 0)); }
uint64_t CroppedHeight(const VideoFormatInfo& v) { return uint64_t(std::max(v.bottom - v.top, 0)); }

// Reduces (x, y) into the picture aspect; false for an empty picture.
bool ReduceAspect(VideoFormatInfo* v, uint64_t x, uint64_t y) {
  // Zero can also come from rounding: a picture 1 pixel wide with samples of 10:11 gives 1 * 10 /
  // 11 = 0. Returning early leaves the aspect for the caller to fill with its fixed one.
  if (!x || !y) return false;
  const uint64_t g = std::gcd(x, y);
  v->aspect_x = Clamp32(int64_t(x / g));
  v->aspect_y = Clamp32(int64_t(y / g));
  return true;
}

void FixedAspect(VideoFormatInfo* v, uint32_t x, uint32_t y) {
  v->aspect_x = x;
  v->aspect_y = y;
  v->pels_x = 2868;
  v->pels_y = 3128;
}

// AVC: the sample aspects 0 to 13 and 255 stretch the width; anything
// else, or no aspect at all, is 4:3.
void AvcAspect(VideoFormatInfo* v, bool info, uint32_t idc, uint32_t sar_w, uint32_t sar_h) {
  const uint64_t cw = CroppedWidth(*v), ch = CroppedHeight(*v);
  uint64_t w = 0, h = 0;
  bool made = false;
  if (info && idc <= 13) {
    w = kSar[idc][0];
    h = kSar[idc][1];
    // The division truncates before the fraction is reduced. A 720x480 picture with idc 3 (10:11)
    // gives 720 * 10 / 11 = 654, and 654:480 reduces to 109:80.
    made = ReduceAspect(v, cw * w / h, ch);
  } else if (info && idc == 255) {
    // An explicit ratio counts only if both halves are nonzero, otherwise it is 1:1. It scales the
    // height instead of the width: 1440x1080 with 4:3 samples gives 1080 * 3 / 4 = 810, and
    // 1440:810 reduces to 16:9.
    w = sar_w && sar_h ? sar_w : 1;
    h = sar_w && sar_h ? sar_h : 1;
    made = ReduceAspect(v, cw, ch * h / w);
  }
  if (!made) return FixedAspect(v, 4, 3);
  v->pels_x = 2868;
  // Here w and h are still the sample aspect, not the picture's. For 12:11 this is 12 * 2868 / 11
  // = 3128, the same pair that FixedAspect stores.
  v->pels_y = Clamp32(int64_t(w * 2868 / h));
}

// HEVC: the sample aspects 0 to 16 and 255; anything else is 16:9.
void HevcAspect(VideoFormatInfo* v, bool info, uint32_t idc, uint32_t sar_w, uint32_t sar_h) {
  const uint64_t cw = CroppedWidth(*v), ch = CroppedHeight(*v);
  uint64_t w = 0, h = 0;
  if (info && idc <= 16) {
    w = kSar[idc][0];
    h = kSar[idc][1];
  } else if (info && idc == 255) {
    w = sar_w ? sar_w : 1;
    h = sar_h ? sar_h : 1;
  }
  // A w still at 0 means that no sample aspect was chosen above. Both sides are multiplied, so
  // nothing is lost to rounding: 1440x1080 with idc 14 (4:3) gives 5760:3240, which reduces to
  // 16:9.
  if (!w || !ReduceAspect(v, cw * w, ch * h)) return FixedAspect(v, 16, 9);
  v->pels_x = 2868;
  v->pels_y = Clamp32(int64_t(w * 2868 / h));
}

void AvcFormat(DemuxTrack* t) {
  VideoFormatInfo& v = t->video;
  v = VideoFormatInfo();
  // Durations are in units of 100 ns, so this default is 30 frames a second. It stays when the SPS
  // has no usable timing.
  v.frame_duration = 333333;
  const std::vector<uint8_t> rbsp = FirstUnit(t->avc_sps);
  velkbits::H264Sps sps;
  // A result other than kInvalid is accepted as long as the size was read, so an SPS that yields
  // its size but not its later fields still sets the picture size.
  if (rbsp.empty() || velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &sps) == velkbits::H264SpsResult::kInvalid ||
      !sps.size_read) {
    v.width = std::min<uint32_t>(t->entry_width, kMaxPictureSide);
    v.height = std::min<uint32_t>(t->entry_height, kMaxPictureSide);
    v.right = int32_t(v.width);
    v.bottom = int32_t(v.height);
    FixedAspect(&v, 4, 3);
    return;
  }
  v.width = std::min(sps.Width(), kMaxPictureSide);
  v.height = std::min(sps.Height(), kMaxPictureSide);
  v.right = int32_t(v.width);
  v.bottom = int32_t(v.height);
  if (sps.cropping && sps.crop_read) {
    // Vertical crop units are twice as large when the stream may hold field macroblocks. A coded
    // height of 1088 becomes 1080 with crop_bottom 4 for frames only (4 * 2 = 8) and with
    // crop_bottom 2 otherwise (2 * 4 = 8).
    const int64_t u = sps.frame_mbs_only ? 2 : 4;
    v.left = int32_t(std::min<int64_t>(int64_t(sps.crop_left) * 2, v.width));
    // Clamping against the left edge just set keeps left <= right <= width even when the crop
    // exceeds the picture. The vertical pair works the same way.
    v.right = int32_t(std::max<int64_t>(int64_t(v.width) - int64_t(sps.crop_right) * 2, v.left));
    v.top = int32_t(std::min<int64_t>(int64_t(sps.crop_top) * u, v.height));
    v.bottom = int32_t(std::max<int64_t>(int64_t(v.height) - int64_t(sps.crop_bottom) * u, v.top));
  }
  AvcAspect(&v, sps.aspect_info, sps.aspect_idc, sps.sar_width, sps.sar_height);
  // H.264 counts two ticks for a frame, hence 20000000 and not 10000000. With 1001 units and a
  // scale of 60000 the result is 333666.
  if (sps.timing && sps.time_scale > 0)
    v.frame_duration = Clamp32(int64_t(uint64_t(sps.units_in_tick) * 20000000 / sps.time_scale));
}

uint32_t HevcDuration(uint32_t units, uint32_t scale, bool fields) {
  // The scale must not be 0, which both callers check: it keeps the divisor g nonzero, and t as
  // well. With 1001 units at 60000 the result is 166833, or 333666 when pictures are single
  // fields.
  const uint64_t g = std::gcd(uint64_t(units), uint64_t(scale));
  const uint64_t n = units / g, t = scale / g;
  return Clamp32(int64_t(n * 10000000 * (fields ? 2 : 1) / t));
}

void HevcFormat(DemuxTrack* t) {
  VideoFormatInfo& v = t->video;
  v = VideoFormatInfo();
  v.frame_duration = 166666;
  const std::vector<uint8_t> sps_rbsp = FirstUnit(t->hevc_sps);
  velkbits::HevcSps sps;
  // A record without a VPS takes the sample entry's size.
  const bool have_sps = !t->hevc_vps.empty() && !sps_rbsp.empty() &&
                        velkbits::ReadHevcSps(sps_rbsp.data(), sps_rbsp.size(), &sps) !=
                            velkbits::HevcSpsResult::kInvalid &&
                        sps.size_read;
  if (!have_sps) {
    v.width = std::min<uint32_t>(t->entry_width, kMaxPictureSide);
    v.height = std::min<uint32_t>(t->entry_height, kMaxPictureSide);
    v.right = int32_t(v.width);
    v.bottom = int32_t(v.height);
    FixedAspect(&v, 16, 9);
    return;
  }
  v.width = std::min(sps.width, kMaxPictureSide);
  v.height = std::min(sps.height, kMaxPictureSide);
  // The cropped size is held to the clamped picture size first, so that v.width - cw and v.height
  // - ch below cannot wrap. The offsets are then limited to that remainder, which keeps the
  // rectangle inside the picture.
  const uint32_t cw = std::min(sps.CroppedWidth(), v.width), ch = std::min(sps.CroppedHeight(), v.height);
  // Conformance offsets count chroma samples: formats 1 (4:2:0) and 2 (4:2:2) halve the width, but
  // only format 1 halves the height.
  const uint32_t sub_w = (sps.chroma_format == 1 || sps.chroma_format == 2) ? 2 : 1;
  const uint32_t sub_h = sps.chroma_format == 1 ? 2 : 1;
  v.left = int32_t(std::min<uint64_t>(uint64_t(sps.conf_left) * sub_w, v.width - cw));
  v.top = int32_t(std::min<uint64_t>(uint64_t(sps.conf_top) * sub_h, v.height - ch));
  v.right = v.left + int32_t(cw);
  v.bottom = v.top + int32_t(ch);
  HevcAspect(&v, sps.aspect_info, sps.aspect_idc, sps.sar_width, sps.sar_height);
  const bool fields = sps.field_seq && !sps.ptl.frame_only_constraint;
  const std::vector<uint8_t> vps_rbsp = FirstUnit(t->hevc_vps);
  uint32_t units = 0, scale = 0;
  // Timing in the VPS takes precedence; the SPS timing is looked at only when the VPS gives none.
  // With neither, the default set at the top remains.
  if (!vps_rbsp.empty() && velkbits::ReadHevcVpsTiming(vps_rbsp.data(), vps_rbsp.size(), &units, &scale) &&
      scale > 0) {
    v.frame_duration = HevcDuration(units, scale, fields);
  } else if (sps.timing && sps.units_in_tick && sps.time_scale) {
    v.frame_duration = HevcDuration(sps.units_in_tick, sps.time_scale, fields);
  }
}

}  // namespace

bool DemuxTrack::IsAvc() const { return entry_type == Fourcc("avc1"); }

bool DemuxTrack::IsHevc() const {
  return entry_type == Fourcc("hev1") || entry_type == Fourcc("hvc1") || entry_type == Fourcc("hvcC");
}

int64_t ScaleTime(int64_t t, uint32_t timescale) {
  // Converts to 100 ns units, so 45000 at a timescale of 90000 becomes 5000000. The product needs
  // 128 bits, since t * 10000000 leaves the 64-bit range once t passes about 9.2e11. Clamping to a
  // quarter of the range leaves room to add a few results without overflow. A timescale of 0 gives
  // 0.
  if (!timescale) return 0;
  const __int128 v = __int128(t) * 10000000 / timescale;
  if (v > INT64_MAX / 4) return INT64_MAX / 4;
  if (v < -(INT64_MAX / 4)) return -(INT64_MAX / 4);
  return int64_t(v);
}

int64_t DemuxTrack::ToTime(int64_t t) const { return ScaleTime(t, timescale); }

int64_t DemuxTrack::Duration100(bool fragmented) const {
  // The limit is applied while the value is still unsigned, so a duration of all one bits does not
  // turn negative in the cast. A fragmented movie uses the end of its last listed sample instead.
  if (!fragmented) return ToTime(int64_t(std::min<uint64_t>(duration, INT64_MAX / 4)));
  return samples.empty() ? 0 : ToTime(samples.back().dts + samples.back().duration);
}

void SetupVideoFormats(Mp4Movie* movie) {
  for (auto& t : movie->tracks) {
    if (t.IsAvc()) AvcFormat(&t);
    if (t.IsHevc()) HevcFormat(&t);
  }
}

// Turns the stored sets into start-code form, SPS before PPS because a PPS refers to an SPS.
// Stored bytes 00 02 67 42 come out as 00 00 00 01 67 42. A length that overruns the array is cut,
// and a single leftover byte is ignored.
std::vector<uint8_t> AvcParamSetPrefix(const DemuxTrack& track) {
  std::vector<uint8_t> out;
  for (const auto* sets : {&track.avc_sps, &track.avc_pps}) {
    size_t p = 0;
    while (p + 2 <= sets->size()) {
      const size_t len = std::min<size_t>((size_t((*sets)[p]) << 8) | (*sets)[p + 1], sets->size() - p - 2);
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), sets->begin() + ptrdiff_t(p + 2), sets->begin() + ptrdiff_t(p + 2 + len));
      p += 2 + len;
    }
  }
  return out;
}

// Lengths are tried first and win only if they chain exactly to the end of the sample. With 4-byte
// lengths, 00 00 00 01 40 01 0C 01 reads as a unit of 1 byte and then leaves 3 bytes, too few for
// another length, so the start code decides. If neither form fits, lengths are assumed.
HevcFraming DecideHevcFraming(const uint8_t* data, size_t size, int length_size) {
  size_t p = 0;
  bool lengths = size > 0 && length_size >= 1 && length_size <= 4;
  while (lengths && p < size) {
    if (size - p < size_t(length_size)) {
      lengths = false;
      break;
    }
    size_t len = 0;
    for (int i = 0; i < length_size; ++i) len = (len << 8) | data[p + size_t(i)];
    p += size_t(length_size);
    if (len == 0 || len > size - p) lengths = false;
    p += len;
  }
  if (lengths) return HevcFraming::kLengths;
  const bool start4 = size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
  const bool start3 = size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1;
  return start4 || start3 ? HevcFraming::kStartCodes : HevcFraming::kLengths;
}

// Returns the new size, or -1 when a length does not fit or the result exceeds the capacity.
// Four-byte lengths are overwritten in place, so the size stays the same, but a -1 can leave
// earlier units already rewritten. Shorter length fields have no room for a four-byte start code
// and go through scratch.
int64_t RewriteToAnnexB(uint8_t* data, size_t size, size_t capacity, int length_size,
                        std::vector<uint8_t>* scratch) {
  if (size > capacity) return -1;
  if (length_size == 4) {
    size_t p = 0;
    while (size - p >= 4) {
      const size_t len = (size_t(data[p]) << 24) | (size_t(data[p + 1]) << 16) | (size_t(data[p + 2]) << 8) |
                         data[p + 3];
      if (len > size - p - 4) return -1;
      data[p] = data[p + 1] = data[p + 2] = 0;
      data[p + 3] = 1;
      p += 4 + len;
    }
    return int64_t(size);
  }
  if (length_size < 1 || length_size > 3) return -1;
  scratch->clear();
  if (!velkbits::AppendLengthPrefixedAsAnnexB(data, size, length_size, false, scratch)) return -1;
  if (scratch->size() > capacity) return -1;
  if (!scratch->empty()) memcpy(data, scratch->data(), scratch->size());
  return int64_t(scratch->size());
}

// Parses the data with the detected header mode and then with each mode forced, and takes the
// samples through the rewrite. The return value counts samples over all three passes, including
// those later skipped as too large, not video or unreadable.
size_t ParseAndPrepareAll(const uint8_t* data, size_t size) {
  constexpr size_t kMaxPrepared = 4096;
  constexpr uint32_t kMaxSample = 1u << 20;
  size_t prepared = 0;
  MemorySource src(data, size);
  const HeaderMode plain = HeaderMode::kPlain, scrambled = HeaderMode::kScrambled;
  const HeaderMode* modes[] = {nullptr, &plain, &scrambled};
  std::vector<uint8_t> buf, scratch;
  for (const HeaderMode* mode : modes) {
    Mp4Movie movie;
    if (!BuildBoxTreeMode(src, &movie, nullptr, mode)) continue;
    SetupVideoFormats(&movie);
    for (auto& t : movie.tracks) {
      const std::vector<uint8_t> prefix = t.IsAvc() ? AvcParamSetPrefix(t) : std::vector<uint8_t>();
      const int ls = int(t.nal_length_size_minus1) + 1;
      (void)t.Duration100(movie.fragmented);
      size_t n = 0;
      for (const Sample& s : t.samples) {
        if (++n > kMaxPrepared) break;
        (void)t.Start(s);
        (void)t.Stop(s);
        ++prepared;
        if (s.size > kMaxSample || !t.IsVideo()) continue;
        const size_t cap = prefix.size() + size_t(s.size) * 2 + 16;
        buf.resize(cap);
        if (!prefix.empty()) memcpy(buf.data(), prefix.data(), prefix.size());
        uint8_t* at = buf.data() + prefix.size();
        if (!src.Read(s.offset, s.size, at)) continue;
        // The first sample read while the framing is undecided settles it for the rest of the
        // track.
        if (t.IsHevc() && t.hevc_framing == HevcFraming::kUndecided) t.hevc_framing = DecideHevcFraming(at, s.size, ls);
        if (t.IsHevc() && t.hevc_framing == HevcFraming::kStartCodes) continue;
        (void)RewriteToAnnexB(at, s.size, cap - prefix.size(), ls, &scratch);
      }
    }
  }
  return prepared;
}

}  // namespace vlqmp4dmx
