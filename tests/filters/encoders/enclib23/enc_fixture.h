// Shared pieces of the x264 encoder filter tests: input types and pictures,
// the filter made through its registration, key helpers, graphs from a
// source through the encoder into a collecting sink, and the Annex B units
// and ffprobe's view of what came out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "enc_support.h"
#include "enclib23.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_encoder_config.h"

namespace enctest {

namespace vt = velk::dstest;

// A planar 8-bit 4:2:2 picture: the reference the layouts are made from.
struct Picture422 {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;  // u and v: width/2 x height
};
// Moving bars with grain, frame `index`; seed 0 gives pure noise.
Picture422 MakePicture(int width, int height, int index, unsigned seed = 1);
std::vector<uint8_t> ToYuy2(const Picture422& p);
// NV12 and P010 carry the 4:2:0 chroma of `p` (the rounded-up average of
// each pair of lines).
std::vector<uint8_t> ToNv12(const Picture422& p);
std::vector<uint8_t> ToP010(const Picture422& p);
std::vector<uint8_t> Chroma420(const std::vector<uint8_t>& c422, int cw, int height);

// Samples of `frames` pictures in `layout` (YUY2, NV12 or P010), time-stamped
// by `frame_time`.
std::vector<vt::ScriptItem> Script(const GUID& layout, int width, int height, int frames, REFERENCE_TIME frame_time,
                                   int first_index = 0, unsigned seed = 1);

// A filter from the registered module.
CComPtr<IBaseFilter> CreateEncoder();
// One NAL unit of an Annex B stream: its type and bytes after the start code.
struct Nal {
  int type;
  size_t offset;  // of the start code
  std::vector<uint8_t> data;
};
std::vector<Nal> SplitAnnexB(const std::vector<uint8_t>& stream);

std::vector<uint8_t> Concat(const std::vector<vt::ReceivedSample>& samples);

struct EncodeResult {
  HRESULT run = E_FAIL;
  bool ended = false;
  std::vector<vt::ReceivedSample> samples;
  int begin_flushes = 0, end_flushes = 0;
};
// source -> encoder -> sink, run to the end of the stream and stopped.
// `configure` runs after the connection, before the run.
EncodeResult Encode(IBaseFilter* encoder, vt::ScriptedSource* source,
                    const std::function<void(IBaseFilter*)>& configure = nullptr);

// Writes `data` into the test's root and returns the path.
std::string WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data);

// ffprobe's entries of a file: one map per stream or frame.
using Probe = velktest::ProbeFields;
// Key flag, picture type, size and time of each frame.
std::vector<Probe> ProbeFrames(const std::string& path);
// The decoded pictures as raw frames of `pix_fmt`.
std::vector<uint8_t> DecodeRaw(const std::string& path, const std::string& pix_fmt);

class EncoderTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  std::string Dir() const { return root_.path(); }
  // Marks a library as not installed in this test's root.
  void HideLibrary(const std::string& file);
  // Writes [section] key=value into the root's platform settings.
  void PlatformSetting(const std::string& section, const std::string& key, const std::string& value);
};

}  // namespace enctest
