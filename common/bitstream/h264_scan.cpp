#include "h264_scan.h"

#include <vector>

#include "h264_params.h"
#include "nal_units.h"

namespace velkbits {

namespace {

constexpr int kMaxParamSet = 1023;

struct ParamSet {
  const BYTE* data = nullptr;
  int32_t length = 0;
};

// Parses the SPS; throws CBitOverrun when it runs out before a value that
// rules it out.
bool ParseSps(H264ParseContext* ctx, const BYTE* nal, int32_t length) {
  std::vector<uint8_t> rbsp;
  RemoveEmulationPrevention(nal, size_t(length), &rbsp);
  H264Sps s;
  const H264SpsResult result = ReadH264Sps(rbsp.data(), rbsp.size(), &s);
  if (result == H264SpsResult::kInvalid) return false;
  // One macroblock or map unit across is refused too.
  if (s.size_read && (s.width_mbs_minus1 < 1 || s.height_map_units_minus1 < 1)) return false;
  if (s.timing_read && s.timing && (s.units_in_tick == 0 || s.time_scale == 0)) return false;
  if (result == H264SpsResult::kCutShort) CBitOverrun::Raise();
  // Held at the largest value rather than wrapped to a small picture:
  // callers bound what they accept.
  ctx->width = s.Width();
  ctx->height = s.Height();
  const int32_t unitsInTick = int32_t(s.units_in_tick), timeScale = int32_t(s.time_scale);
  if (s.timing && timeScale > 0)
    ctx->frameDuration = int32_t(int64_t(unitsInTick) * 20000000 / int64_t(timeScale));
  else
    ctx->frameDuration = 166666;
  return true;
}

// Keeps the unit that starts at `header` (its NAL header byte) and runs to
// the next start code, when its length is within [minLen, kMaxParamSet].
void KeepUnit(CBitReader& r, const BYTE* header, int32_t minLen, ParamSet* out) {
  *out = ParamSet{};
  SeekStartCode(r);
  const int32_t len = int32_t(r.GetCurPtr() - header);
  if (len >= minLen && len <= kMaxParamSet) *out = ParamSet{header, len};
}

}  // namespace

int H264ParseSps(H264ParseContext* ctx, const BYTE* nal, int32_t length) {
  if (!ctx || !nal || length <= 0) return 0;
  try {
    return ParseSps(ctx, nal, length) ? 1 : 0;
  } catch (const CBitOverrun&) {
    return 0;
  }
}

HRESULT H264ScanSample(H264ParseContext* ctx, const BYTE* data, int32_t length, H264SampleInfo* info) {
  if (!ctx || !data || length <= 0 || !info) return E_FAIL;
  CBitReader& r = ctx->reader;
  r.Init(data, length);
  info->key = 0;
  ParamSet sps, pps;
  bool decided = false;
  try {
    while (!decided) {
      SeekStartCode(r);
      r.SkipBits(24);
      const BYTE* header = r.GetCurPtr();
      const uint32_t type = r.GetBits(8) & 0x1F;
      if (type == 7) {
        KeepUnit(r, header, 5, &sps);
      } else if (type == 8) {
        KeepUnit(r, header, 1, &pps);
      } else if (type == 1 || type == 5) {
        const uint32_t firstMb = r.ReadUE();
        const uint32_t sliceType = r.ReadUE();
        info->key = type == 5 ? 1 : 0;
        if (firstMb == 0) {
          if (sliceType == 7 || sliceType == 9) {
            info->key = 1;
            decided = true;
          } else if (type == 1 && (sliceType == 5 || sliceType == 8)) {
            decided = true;
          }
        }
      }
    }
    if (!info->key || !sps.data || !pps.data) return S_OK;
    if (!ParseSps(ctx, sps.data, sps.length)) return S_OK;
  } catch (const CBitOverrun&) {
    info->key = 0;
    return 1;
  }
  const int64_t d = ctx->frameDuration;
  if (d > 0) {
    const int64_t fps100 = 1000000000 / d;
    // The rate is cut to hundredths of a frame per second first.
    if (fps100 > 0) info->framePeriod = uint32_t(100000000 / fps100);
  }
  info->width = ctx->width;
  info->height = ctx->height;
  return S_OK;
}

}  // namespace velkbits
