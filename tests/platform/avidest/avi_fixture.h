// Shared pieces of the AVI tests: scripted video and audio, the modules
// registered into each test's root, the compressor found in its category,
// and ffprobe's view of a file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"

namespace avitest {

namespace vt = velk::dstest;

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
constexpr REFERENCE_TIME kFrameTime = UNITS / 25;

// Uncompressed video of the size above at 25 fps.
CMediaType VideoType(const GUID& subtype = MEDIASUBTYPE_YUY2);
// `frames` test-pattern pictures of `mt`, time-stamped at 25 fps.
std::vector<vt::ScriptItem> VideoScript(const CMediaType& mt, int frames);
// 16-bit stereo PCM at 44100 Hz.
CMediaType AudioType();
// `blocks` tone blocks of one frame time each.
std::vector<vt::ScriptItem> AudioScript(int blocks);

// Video samples fit these buffers.
vt::ScriptedSource* MakeVideoSource(const CMediaType& mt, int frames);
vt::ScriptedSource* MakeAudioSource(int blocks);

// One stream of `ffprobe -show_streams`: key=value.
using Probe = velktest::ProbeFields;

class AviTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  // The MJPEG compressor, found by name in the video compressor category
  // and bound from its moniker.
  CComPtr<IBaseFilter> BindCompressor();
  // A File Writer set to write `path`; null when the module is missing.
  CComPtr<IBaseFilter> MakeWriter(const std::string& path);
  std::string Path(const char* name) const { return root_.path() + "/" + name; }
};

}  // namespace avitest
