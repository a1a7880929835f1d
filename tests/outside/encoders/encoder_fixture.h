// Helpers of the encoder tests: scripted video and audio, a graph
// from a scripted source through an encoder into a collecting sink, the
// collected stream written to a file, and ffprobe's and ffmpeg's view of
// that file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_outside_encoders.h"

namespace enctest {

namespace vt = velk::dstest;

// Uncompressed video in a VIDEOINFOHEADER.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime);
// `frames` pictures of moving bars with grain, stamped from `firstTime`.
std::vector<vt::ScriptItem> VideoScript(const CMediaType& mt, int frames, REFERENCE_TIME firstTime = 0);
// 16-bit PCM.
CMediaType AudioType(int rate, int channels);
// `seconds` of a tone with noise in blocks of 1/25 s, stamped from `firstTime`.
std::vector<vt::ScriptItem> AudioScript(int rate, int channels, double seconds, REFERENCE_TIME firstTime = 0);

// One stream of `ffprobe -show_streams`, key=value.
using Probe = velktest::ProbeFields;
// The first stream of a file, read with `format` (e.g. "mpegvideo").
Probe ProbeStream(const std::string& path, const std::string& format);
// Picture types ("I", "P", "B") in display order and key-frame flags.
struct ProbeFrame {
  bool key = false;
  std::string type;
};
std::vector<ProbeFrame> ProbeFrames(const std::string& path, const std::string& format);

struct RunResult {
  std::vector<vt::ReceivedSample> samples;
  CMediaType outputType;
  size_t bytes = 0;
};

class EncoderTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  // The encoder filter of that class, created through the registry.
  CComPtr<IBaseFilter> Create(REFCLSID clsid);
  // Runs the script through `encoder` into a sink that takes `output`;
  // `configure` runs once the input is connected, before the output is.
  RunResult Run(IBaseFilter* encoder, const CMediaType& input, std::vector<vt::ScriptItem> script,
                const CMediaType& output, LONG bufferSize, const std::function<void()>& configure = {});
  // Writes the samples one after another into a file of the root.
  std::string Write(const RunResult& r, const char* name);
  // Writes MPEG audio or ADTS samples with their times into a Matroska
  // file of the root (libavformat's muxer).
  std::string WriteMatroska(const RunResult& r, const char* name);
  // Connects a scripted source of `input` to the encoder; the connection's
  // result.
  HRESULT ConnectInput(vt::GraphRunner& runner, IBaseFilter* encoder, const CMediaType& input);
  std::string Path(const char* name) const { return root_.path() + "/" + name; }
};

double ToDouble(const std::string& s);

}  // namespace enctest
