// What the sessions share: access-unit assembly, the preset table and the
// HDR SEI payloads.
#include <algorithm>

#include "gpu_session.h"

namespace velk::gpuenc {

namespace {

// x264 and x265 preset names by runtime preset.
struct PresetRow {
  Preset preset;
  const char* x264;
  const char* x265;
};
// A GPU encoder keeps up with real time at any quality setting: the
// software stand-ins take the fast presets.
constexpr PresetRow kPresets[] = {
    {Preset::Default, "ultrafast", "ultrafast"},
    {Preset::HighPerformance, "ultrafast", "ultrafast"},
    {Preset::HighQuality, "superfast", "superfast"},
    {Preset::LowLatency, "ultrafast", "ultrafast"},
    {Preset::Lossless, "ultrafast", "ultrafast"},
};

// A preset without a row gets the first one, so that row has to stay a sensible default.
const PresetRow& RowOf(Preset p) {
  for (const PresetRow& r : kPresets)
    if (r.preset == p) return r;
  return kPresets[0];
}

// Big-endian, as SEI fields are written: 1000 becomes 03 E8. Bits above the low 16 are dropped.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// An SEI NAL unit holding `payloads`, start code first.
std::vector<uint8_t> SeiUnit(bool hevc, const std::vector<SeiPayload>& payloads) {
  std::vector<uint8_t> rbsp;
  for (const SeiPayload& p : payloads) {
    int t = p.type;
    // Type and size are coded as a run of 0xFF bytes plus a remainder below 255: a size of 300
    // becomes FF 2D, and exactly 255 becomes FF 00.
    for (; t >= 255; t -= 255) rbsp.push_back(0xFF);
    rbsp.push_back(uint8_t(t));
    size_t n = p.bytes.size();
    for (; n >= 255; n -= 255) rbsp.push_back(0xFF);
    rbsp.push_back(uint8_t(n));
    rbsp.insert(rbsp.end(), p.bytes.begin(), p.bytes.end());
  }
  // The stop bit and its alignment zeros. It also keeps the unit from ending in a zero byte.
  rbsp.push_back(0x80);
  std::vector<uint8_t> out = {0, 0, 0, 1};
  if (hevc) {
    out.push_back(39 << 1);  // prefix SEI
    // Second byte of the two-byte HEVC header: layer 0, temporal id plus one = 1.
    out.push_back(1);
  } else {
    out.push_back(6);
  }
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Emulation prevention: 00 00 01 in the payload goes out as 00 00 03 01, so no start code can
    // appear inside the unit. The count restarts after the inserted 3.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace

const char* X264PresetOf(Preset p) { return RowOf(p).x264; }
const char* X265PresetOf(Preset p) { return RowOf(p).x265; }

std::vector<SeiPayload> HdrSeiPayloads(const HdrInfo& hdr) {
  std::vector<SeiPayload> out;
  if (!hdr.enable) return out;
  if (hdr.contentLightLevelPresent) {
    SeiPayload p;
    p.type = 144;
    Put16(&p.bytes, hdr.maxContentLightLevel);
    Put16(&p.bytes, hdr.maxFrameAverageLightLevel);
    out.push_back(std::move(p));
  }
  if (hdr.masteringDisplayPresent) {
    SeiPayload p;
    p.type = 137;
    for (int i = 0; i < 3; ++i) {
      // x and y alternate per colour, green first, which makes this payload 24 bytes with the
      // white point and the two luminances.
      Put16(&p.bytes, hdr.displayPrimariesX[i]);
      Put16(&p.bytes, hdr.displayPrimariesY[i]);
    }
    Put16(&p.bytes, hdr.whitePointX);
    Put16(&p.bytes, hdr.whitePointY);
    Put32(&p.bytes, hdr.maxDisplayMasteringLuminance);
    Put32(&p.bytes, hdr.minDisplayMasteringLuminance);
    out.push_back(std::move(p));
  }
  return out;
}

// Skipping all leading zeros handles both 3-byte and 4-byte start codes. For H.264 a header of
// 0x65 gives 5; for HEVC 0x26 gives 19. A unit too short to hold a header gives -1, which matches
// no type.
int Session::NalType(const Unit& u) const {
  size_t i = 0;
  while (i < u.size && u.data[i] == 0) ++i;
  if (i + 1 >= u.size) return -1;
  const uint8_t h = u.data[i + 1];  // after the 01 of the start code
  return m_hevc ? (h >> 1) & 0x3F : h & 0x1F;
}

int Session::Encode(PlanarPicture* picture, int64_t pts, const std::vector<SeiPayload>* sei, const EmitFn& emit) {
  // Queued under its time because B pictures make output order differ from input order; Assemble
  // looks it up when that picture comes out. Times should be unique: with duplicates, the oldest
  // entry goes first.
  if (picture && sei && !sei->empty()) m_pendingSei.emplace_back(pts, *sei);
  std::vector<Unit> units;
  int64_t out_pts = 0;
  const int got = EncodeUnits(picture, pts, &units, &out_pts);
  // No output yet is 0, not an error: the library is holding the picture back.
  if (got <= 0 || units.empty()) return got < 0 ? -1 : 0;
  Assemble(units, out_pts);
  // The bytes live in m_unit, which the next access unit overwrites, so `emit` must use or copy
  // them before it returns.
  emit(m_unit.data(), m_unit.size(), out_pts);
  return 1;
}

// Builds the unit in the order delimiter, parameter sets, SEI, everything else. The library's
// units are copied here, so its buffers need not outlive the call.
void Session::Assemble(const std::vector<Unit>& units, int64_t pts) {
  const int aud = m_hevc ? 35 : 9;
  auto is_header = [&](int t) { return m_hevc ? t >= 32 && t <= 34 : t == 7 || t == 8; };
  bool has_headers = false;
  m_lastIdr = false;
  for (const Unit& u : units) {
    const int t = NalType(u);
    if (is_header(t)) {
      // The first parameter set of a unit drops the remembered ones; the rest of the same unit are
      // appended, so the set stays whole.
      if (!has_headers) m_headers.clear();
      has_headers = true;
      m_headers.emplace_back(u.data, u.data + u.size);
    }
    // HEVC has two IDR types, 19 and 20; H.264 has one, 5.
    if (m_hevc ? t == 19 || t == 20 : t == 5) m_lastIdr = true;
  }
  std::vector<SeiPayload> sei;
  auto pending = std::find_if(m_pendingSei.begin(), m_pendingSei.end(), [&](const auto& p) { return p.first == pts; });
  if (pending != m_pendingSei.end()) {
    sei = std::move(pending->second);
    m_pendingSei.erase(pending);
  }
  m_unit.clear();
  size_t i = 0;
  if (i < units.size() && NalType(units[i]) == aud) {
    m_unit.insert(m_unit.end(), units[i].data, units[i].data + units[i].size);
    ++i;
  }
  // Remembered sets go in only when this unit brought none, so they are not doubled. They follow
  // the delimiter, which must stay first.
  if (!has_headers && m_settings.headersEveryPicture)
    for (const auto& h : m_headers) m_unit.insert(m_unit.end(), h.begin(), h.end());
  for (; i < units.size() && is_header(NalType(units[i])); ++i)
    m_unit.insert(m_unit.end(), units[i].data, units[i].data + units[i].size);
  if (!sei.empty()) {
    const std::vector<uint8_t> unit = SeiUnit(m_hevc, sei);
    m_unit.insert(m_unit.end(), unit.begin(), unit.end());
  }
  for (; i < units.size(); ++i) m_unit.insert(m_unit.end(), units[i].data, units[i].data + units[i].size);
}

}  // namespace velk::gpuenc
