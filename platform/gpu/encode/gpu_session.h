// One encoding session over a codec library: x264 for H.264, x265 for
// HEVC. The GPU runtime stand-ins and the hardware encoder library stand-in
// encode through it. Every key frame is an IDR picture with its parameter
// sets in front; an access unit delimiter, parameter sets on every picture
// and SEI payloads per picture are options.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu_picture.h"

namespace velk::gpuenc {

// HDR colour metadata as plain numbers: the VUI colour description and the
// mastering-display and content-light-level SEI messages.
struct HdrInfo {
  uint32_t enable = 0;  // 0: the rest is ignored
  uint32_t fullRange = 0;
  uint32_t colourPrimaries = 2, transferCharacteristics = 2, matrixCoefficients = 2;
  uint32_t masteringDisplayPresent = 0;
  uint16_t displayPrimariesX[3] = {0, 0, 0};  // green, blue, red
  uint16_t displayPrimariesY[3] = {0, 0, 0};
  uint16_t whitePointX = 0, whitePointY = 0;
  uint32_t maxDisplayMasteringLuminance = 0, minDisplayMasteringLuminance = 0;
  uint32_t contentLightLevelPresent = 0;
  uint16_t maxContentLightLevel = 0, maxFrameAverageLightLevel = 0;
};

// Speed presets of the runtimes, one table for every stand-in and the
// benchmark.
enum class Preset { Default, HighPerformance, HighQuality, LowLatency, Lossless };
const char* X264PresetOf(Preset p);
const char* X265PresetOf(Preset p);

// Profiles: 0 (or 89) autoselect (High, or High 10 / High 4:2:2 / High
// 4:4:4 Predictive as the input needs; HEVC Main, Main 10 or the range
// extension profile), H.264 66 Baseline, 77 Main, 100 High, 244 High 4:4:4
// Predictive; HEVC 1 Main, 2 Main 10, 4 range extensions.
constexpr int kProfileAuto = 0;

struct SessionSettings {
  int codec = 1;  // kept for the hardware encoder library's own records
  int width = 0, height = 0;
  int fpsNum = 30, fpsDen = 1;
  int profile = 89;
  int level = 52;  // level_idc; 52 or 0: the lowest level that fits
  int gop = 30;    // frames from one IDR picture to the next
  int iPeriod = 0;  // HEVC: an I picture every iPeriod frames between IDR pictures (0: none)
  int bFrames = 2;
  int rcMode = 1;  // 1 average, 2 variable (peak bounded), 3 constant (peaks at the target), 4 constant QP
  int avgKbps = 3000;
  int maxKbps = 6000;
  int vbvKbits = 0;  // 0: one second at the peak rate
  int qp = 28;       // constant QP mode
  bool interlaced = false;
  int sarWidth = 1, sarHeight = 1;
  const char* preset = "veryfast";
  int refFrames = 2;
  int bitDepth = 8;
  bool chroma422 = false;
  bool chroma444 = false;
  HdrInfo hdr{};
  int chromaLocation = -1;  // -1: not written; else both fields' location
  bool accessUnitDelimiter = true;
  bool headersEveryPicture = false;  // parameter sets before every picture
  bool lowLatency = false;           // HEVC: hold back no more than the B pictures
  int threads = 0;                   // 0: as many as the machine's processors call for
};

// One SEI payload (type and bytes, without emulation prevention).
struct SeiPayload {
  int type = 0;
  std::vector<uint8_t> bytes;
};

// One encoded access unit (Annex B), its presentation time and whether it
// is an IDR picture.
using EmitFn = std::function<void(const uint8_t* data, size_t size, int64_t pts)>;

class Session {
 public:
  virtual ~Session() = default;
  // Encodes `picture` at `pts` (null: takes one held-back picture out).
  // Returns the number of access units given to `emit`, negative on failure.
  int Encode(PlanarPicture* picture, int64_t pts, const EmitFn& emit) { return Encode(picture, pts, nullptr, emit); }
  // The same with SEI payloads that go into this picture's access unit.
  int Encode(PlanarPicture* picture, int64_t pts, const std::vector<SeiPayload>* sei, const EmitFn& emit);
  // Pictures still held back.
  virtual int Delayed() = 0;
  // True when the last access unit given out was an IDR picture.
  bool LastWasIdr() const { return m_lastIdr; }

 protected:
  struct Unit {
    const uint8_t* data;  // from its start code
    size_t size;
  };
  explicit Session(const SessionSettings& s) : m_hevc(false), m_settings(s) {}
  Session(const SessionSettings& s, bool hevc) : m_hevc(hevc), m_settings(s) {}
  // The library's step: the units of one output access unit, its time.
  virtual int EncodeUnits(PlanarPicture* picture, int64_t pts, std::vector<Unit>* units, int64_t* out_pts) = 0;

 private:
  int NalType(const Unit& u) const;
  void Assemble(const std::vector<Unit>& units, int64_t pts);

  bool m_hevc;
  SessionSettings m_settings;
  std::vector<std::vector<uint8_t>> m_headers;  // the last parameter sets
  std::vector<std::pair<int64_t, std::vector<SeiPayload>>> m_pendingSei;
  std::vector<uint8_t> m_unit;
  bool m_lastIdr = false;
};

// Null when the codec library refuses the settings.
std::unique_ptr<Session> OpenX264(const SessionSettings& s);
std::unique_ptr<Session> OpenX265(const SessionSettings& s);

// The SEI payloads of an HDR record: 144 (content light level) when its
// flag is set, then 137 (mastering display colour volume); none when the
// record is not enabled.
std::vector<SeiPayload> HdrSeiPayloads(const HdrInfo& hdr);

}  // namespace velk::gpuenc
