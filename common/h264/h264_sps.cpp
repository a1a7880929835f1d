#include "h264_sps.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kMaxParamSet = 1023;

struct ParamSet {
  const BYTE* data = nullptr;
  int32_t length = 0;
};

// Skips bytes until the reader stands at a 00 00 01 start code. A slice
// header read leaves the reader inside a byte: align first, or no start
// code after it would ever be seen.
void SeekStartCode(CBitReader& r) {
  r.ByteAlign();
  while (r.PeekBits(24) != 0x000001) r.SkipBits(8);
}

void SkipScalingList(CBitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // delta_scale is read as coded, up to 2^31 in size: wrap in 64 bits.
      const int64_t delta = r.ReadSE();
      next = int((last + delta) & 0xFF);
    }
    if (next != 0) last = next;
  }
}

void SkipHrd(CBitReader& r) {
  const uint32_t cpbCnt = r.ReadUE() + 1;
  r.SkipBits(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbCnt; ++i) {
    r.ReadUE();
    r.ReadUE();
    r.SkipBits(1);
  }
  r.SkipBits(20);  // four 5-bit lengths
}

// Parses the unescaped SPS; throws CBitOverrun when it runs out.
bool ParseSps(H264ParseContext* ctx, const BYTE* nal, int32_t length) {
  std::vector<BYTE> rbsp;
  rbsp.reserve(size_t(length));
  BYTE prev1 = 0xFF, prev2 = 0xFF;  // the two bytes seen last, dropped ones included
  for (int32_t i = 0; i < length; ++i) {
    const BYTE b = nal[i];
    if (!(b == 0x03 && prev1 == 0 && prev2 == 0)) rbsp.push_back(b);
    prev2 = prev1;
    prev1 = b;
  }
  CBitReader r(rbsp.data(), int32_t(rbsp.size()));
  r.SkipBits(8);
  const uint32_t profile = r.GetBits(8);
  r.SkipBits(16);  // constraint flags, level_idc
  r.ReadUE();      // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144 || profile == 44 || profile == 244) {
    const uint32_t chroma = r.ReadUE();
    if (chroma == 3) r.SkipBits(1);
    r.ReadUE();
    r.ReadUE();
    r.SkipBits(1);
    if (r.GetBits(1)) {
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i)
        if (r.GetBits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  if (r.ReadUE() >= 13) return false;  // log2_max_frame_num_minus4
  const uint32_t pocType = r.ReadUE();
  if (pocType == 0) {
    if (r.ReadUE() >= 13) return false;
  } else if (pocType == 1) {
    r.SkipBits(1);
    r.ReadSE();
    r.ReadSE();
    const uint32_t cycle = r.ReadUE();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.ReadSE();
  }
  r.ReadUE();      // max_num_ref_frames
  r.SkipBits(1);   // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = r.ReadUE();
  const uint32_t heightMapUnits = r.ReadUE();
  if (widthMbs < 1 || heightMapUnits < 1) return false;
  const uint32_t frameMbsOnly = r.GetBits(1);
  if (!frameMbsOnly) r.SkipBits(1);
  r.SkipBits(1);  // direct_8x8_inference_flag
  if (r.GetBits(1)) {
    for (int i = 0; i < 4; ++i) r.ReadUE();
  }
  bool timing = false;
  int32_t unitsInTick = 0, timeScale = 0;
  if (r.GetBits(1)) {
    if (r.GetBits(1)) {
      if (r.GetBits(8) == 255) r.SkipBits(32);
    }
    if (r.GetBits(1)) r.SkipBits(1);
    if (r.GetBits(1)) {
      r.SkipBits(4);
      if (r.GetBits(1)) r.SkipBits(24);
    }
    if (r.GetBits(1)) {
      r.ReadUE();
      r.ReadUE();
    }
    if (r.GetBits(1)) {
      unitsInTick = int32_t(r.GetBits(32));
      timeScale = int32_t(r.GetBits(32));
      r.SkipBits(1);
      if (unitsInTick == 0 || timeScale == 0) return false;
      timing = true;
    }
    const uint32_t nalHrd = r.GetBits(1);
    if (nalHrd) SkipHrd(r);
    const uint32_t vclHrd = r.GetBits(1);
    if (vclHrd) SkipHrd(r);
    if (nalHrd || vclHrd) r.SkipBits(1);
    r.SkipBits(1);  // pic_struct_present_flag
  }
  // In 64 bits, held at the largest value rather than wrapped to a small
  // picture: callers bound what they accept.
  auto size = [](uint64_t units, uint64_t unit) { return uint32_t(std::min<uint64_t>((units + 1) * unit, UINT32_MAX)); };
  ctx->width = size(widthMbs, 16);
  ctx->height = size(heightMapUnits, frameMbsOnly ? 16 : 32);
  if (timing && timeScale > 0)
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
