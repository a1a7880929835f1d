// Shared pieces of the demultiplexer tests: transport streams made by
// ffmpeg, the pin types the recording and capture graphs create, a graph of
// a scripted source pushing the stream into the demultiplexer, and what
// ffprobe makes of the elementary streams that come out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bdaiface.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_mpeg2demux.h"

namespace tsdemuxtest {

namespace vt = velk::dstest;

using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 50;  // 2 s at 25 fps
constexpr int kGop = 25;

// ffmpeg: 2 s of 160x120 H.264 at 25 fps (GOP 25) and stereo AAC at
// 48 kHz, as a transport stream with video on `video_pid` and audio on
// `audio_pid`.
Bytes MakeTs(const std::string& dir, int video_pid = 68, int audio_pid = 69);

// The "video" pin of the recording library: H.264 with the 222-byte
// MPEG2VIDEOINFO it sends, and the "audio" pin: RAW_AAC1 with its
// 20-byte WAVEFORMATEX; the "PSI" pin: sections.
CMediaType VideoPinType();
CMediaType AudioPinType();
CMediaType PsiPinType();

// The stream cut into pieces whose sizes cycle through `sizes`.
std::vector<vt::ScriptItem> Chunks(const Bytes& ts, const std::vector<size_t>& sizes = {1000, 3001, 188, 7});

// PIDs of the 188-byte packets of a clean stream, in order.
std::vector<int> PacketPids(const Bytes& ts);

Bytes Concat(const std::vector<vt::ReceivedSample>& samples);

// ffprobe on a raw elementary stream: one key=value map of the stream,
// with frames counted.
std::map<std::string, std::string> ProbeRaw(const std::string& path, const char* format);

// Maps one PID on a demultiplexer pin; the pin's map as it enumerates.
HRESULT Map(IPin* pin, ULONG pid, MEDIA_SAMPLE_CONTENT content);
std::vector<PID_MAP> MapOf(IPin* pin);

// A demultiplexer with output pins, each into a collecting sink, fed by a
// scripted source.
class DemuxGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  std::string Path(const char* name) const { return root_.path() + "/" + name; }

  // Makes an output pin and a sink behind it, connected.
  vt::CollectingSink* AddOutput(LPCWSTR name, const CMediaType& mt, CComPtr<IPin>& pin);
  // Sets the source's script and connects it (once) to the demultiplexer.
  void Feed(const std::vector<vt::ScriptItem>& items);
  // Runs until the end of stream reached every sink, then stops.
  void RunToEnd();
  VELK_DEMUX_STATISTICS Stats();

  CComPtr<IBaseFilter> demux;
  CComPtr<IMpeg2Demultiplexer> demuxer;
  CComPtr<vt::ScriptedSource> source;
  std::vector<CComPtr<vt::CollectingSink>> sinks;
  vt::GraphRunner runner;
  bool connected_ = false;
};

}  // namespace tsdemuxtest
