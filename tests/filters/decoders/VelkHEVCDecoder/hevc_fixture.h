// HEVC clips made once per test binary by ffmpeg with libx265, cut into
// access units with their presentation times; libde265-dec265's pictures
// of them; the test's own model of the four output layouts; and the
// decoder wired between a scripted source and a sink.
#pragma once

#include <streams.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "hevc_convert.h"
#include "velk_dshow_testing.h"

namespace hevctest {

using VelkHEVCDecoder::DecodedPicture;

struct Unit {
  std::vector<BYTE> data;
  REFERENCE_TIME pts = 0;
  bool irap = false;
};

struct Clip {
  std::string name;
  std::string es;  // Annex B file
  std::vector<Unit> units;
  int width = 0, height = 0;
  int chroma = 1;  // 0 4:0:0 .. 3 4:4:4
  int bits = 8;
  size_t MaxUnit() const;
};

// 1280x720 8-bit 4:2:0, 300 frames, 4 B frames in a pyramid.
const Clip& Clip720p();
// A few dozen frames each: Main 10, 4:2:2, 4:4:4, 4:0:0 (8-bit unless
// Main 10), and 8-bit 4:2:0 with an IRAP picture every 12 frames.
const Clip& ClipMain10();
const Clip& Clip422();
const Clip& Clip444();
const Clip& ClipGray();
const Clip& ClipKeyed();

// libde265-dec265's pictures of the clip in output order
// (-t 0 --disable-deblocking --disable-sao), planes at their own sample
// size; chroma planes stay empty for 4:0:0.
std::vector<DecodedPicture> Dec265Pictures(const Clip& clip);
// ffmpeg's hevc decoder: the first `bytes` of each luma plane, in output
// order.
std::vector<std::vector<uint8_t>> FfmpegLuma(const Clip& clip, size_t bytes);

// The expected bytes of a picture in a layout (0 YUY2, 1 NV12, 2 YV12,
// 3 RGB32), written from the conversion rules, not from the filter's code.
std::vector<uint8_t> Model(const DecodedPicture& ref, int layout);
const GUID& LayoutSubtype(int layout);

// A fixture folder beside the test binaries.
std::string FixtureFolder();

// What a sink saw of one sample.
struct Got {
  REFERENCE_TIME start = 0, stop = 0;
  DWORD flags = 0;
  bool has_type = false;
  CMediaType type;
  std::vector<uint8_t> data;  // the bytes the sink keeps
  uint64_t digest = 0;
};
uint64_t Digest(const uint8_t* p, size_t n);

// A sink that keeps the times, flags, in-band types and digests of what
// it receives (the bytes too when asked), and can run a check per sample.
class DigestSink : public CBaseFilter {
 public:
  // Keeps the first `keep_bytes` of each sample (0: none).
  static DigestSink* Create(const GUID& subtype, size_t keep_bytes = 0);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  std::vector<Got> Samples();
  int Count();
  int Ends();

 private:
  class Pin;
  DigestSink(const GUID& subtype, size_t keep_bytes);
  ~DigestSink() override;
  CCritSec m_lock;
  Pin* m_pin = nullptr;
  CMediaType m_accept;
  size_t m_keep;
  std::mutex m_mutex;
  std::vector<Got> m_got;
  int m_ends = 0;
};

// The decoder, made through its factory.
CComPtr<IBaseFilter> MakeDecoder();

// Script items for the clip's units from `first` to `last` (exclusive),
// PTS shifted by `shift`.
std::vector<velk::dstest::ScriptItem> Script(const Clip& clip, size_t first = 0, size_t last = SIZE_MAX,
                                             REFERENCE_TIME shift = 0);

// The decoder's output type in a sample or its format block.
const VIDEOINFOHEADER2* Vih2(const CMediaType& mt);

}  // namespace hevctest
