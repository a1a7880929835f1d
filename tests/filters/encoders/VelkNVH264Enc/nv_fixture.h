// Shared pieces of the NVENC filter tests: the adapter declaration of the
// test's root, the filter from its registered module, input frames in
// every layout the filter takes, graphs through it and the decoded result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VelkNVH264Enc.h"
#include "enc_fixture.h"
#include "enc_support.h"
#include "velk_gpu.h"

namespace nvtest {

namespace vt = velk::dstest;

// One NVIDIA adapter offering everything.
inline constexpr char kNvidia[] =
    "[Adapter 1]\nVendor=NVIDIA\nDescription=NVIDIA GeForce GTX 1080\nCompute=6.1\n";

// The frame of `subtype` for picture `p`, in the row order the filter
// reads it with flip flag `flip` (bottom-up RGB24 with flag 0, RGB32
// always; ARGB32 and the YUV layouts top-down).
std::vector<uint8_t> Frame(const GUID& subtype, const enctest::Picture422& p, bool flip = false);
// The luma the encoder should see: BT.601 of the RGB pixels for the RGB
// layouts, else the picture's own (shifted down for 16-bit layouts).
std::vector<uint8_t> ExpectedLuma(const GUID& subtype, const enctest::Picture422& p);
// The picture's RGB pixels (B G R bytes) from its YUV samples.
std::vector<uint8_t> ToBgr(const enctest::Picture422& p);

std::vector<vt::ScriptItem> Script(const GUID& subtype, int width, int height, int frames, bool flip = false);

double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

// The SEI payloads (type, bytes) of one HEVC access unit.
std::vector<std::pair<int, std::vector<uint8_t>>> SeiPayloads(const std::vector<uint8_t>& unit);

struct Result {
  HRESULT run = E_FAIL;
  bool ended = false;
  std::vector<vt::ReceivedSample> samples;
  std::string path;  // the samples joined, written in the test's root
};

class NvEncTest : public velktest::RootTest {
 protected:
  // source -> pacer -> `encoder` -> sink, to the end of the stream, frames
  // of 29.97 fps. The source is unpaced; the pacer holds each frame until
  // the sink is less than 32 frames behind, so the filter's input queue
  // (50) never fills. `configure` runs once the graph is connected.
  Result RunPaced(IBaseFilter* encoder, const GUID& subtype, int width, int height, int frames,
                  const std::function<void(IBaseFilter*)>& configure = nullptr, bool flip = false,
                  const char* ext = "h264");
  void SetUp() override;
  // Writes the adapter declaration (empty: none).
  void Declare(const std::string& text);
  CComPtr<IBaseFilter> Create();
  std::string Log();
  std::string Dir() const { return root_.path(); }
};

template <class I>
CComPtr<I> As(IBaseFilter* f, REFIID iid) {
  CComPtr<I> p;
  f->QueryInterface(iid, reinterpret_cast<void**>(&p));
  return p;
}

HRESULT SetInt(IBaseFilter* f, const GUID& key, INT value);
// VT_INT answer of a key; -12345 when nothing was written.
INT GetInt(IBaseFilter* f, const GUID& key, HRESULT* hr = nullptr);

}  // namespace nvtest
