// The audio decoder's test fixtures: ffmpeg-made streams (once per test
// binary), their packets as ffprobe lists them, and a graph of a scripted
// source, the registered decoder and a collecting sink.
#pragma once

#include <mmreg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "velk_dshow_testing.h"
#include "vlqadec.h"

namespace adectest {

using Bytes = std::vector<uint8_t>;

// A packet ffprobe lists: its bytes and presentation time (90 kHz ticks in
// a program stream; -1 without one).
struct Packet {
  Bytes data;
  int64_t pts = -1;
};
// `-show_packets -show_data` of the stream, in file order.
std::vector<Packet> ProbePacketData(const std::string& path, const std::string& stream = "a:0");

// A fixture file made by ffmpeg from `args` (format options included),
// once for all test processes; empty when ffmpeg fails.
std::string Fixture(const std::string& name, const std::string& ext, const std::string& args);
// Raw 16-bit little-endian samples of ffmpeg's own decode of `path`.
Bytes FfmpegPcm(const std::string& path, const std::string& input_options = "");

// 90 kHz ticks to 100 ns units.
inline int64_t Ticks(int64_t pts90k) { return pts90k * 1000 / 9; }

// The decoder's input type: major type, subtype and a wave format block of
// `format_bytes` bytes (an MPEG1WAVEFORMAT's size for MPEG-1 types).
CMediaType InputType(const GUID& major, const GUID& subtype, DWORD rate = 48000, WORD channels = 2,
                     WORD head_layer = ACM_MPEG_LAYER2, ULONG format_bytes = sizeof(MPEG1WAVEFORMAT));

// Script items from packets: one sample each, stamped sync points.
std::vector<velk::dstest::ScriptItem> ItemsOf(const std::vector<Packet>& packets);

// ScriptedSource -> decoder (created by class id) -> CollectingSink.
class DecoderGraph {
 public:
  explicit DecoderGraph(const CMediaType& input);
  ~DecoderGraph();
  DecoderGraph(const DecoderGraph&) = delete;
  DecoderGraph& operator=(const DecoderGraph&) = delete;

  // S_OK when the three filters connected.
  HRESULT Connect();
  // Plays the script once to its end of stream; false on a time-out.
  bool Play(std::vector<velk::dstest::ScriptItem> items);
  std::vector<velk::dstest::ReceivedSample> Samples() { return sink_->Samples(); }
  IBaseFilter* Decoder() { return decoder_; }
  template <class T>
  CComPtr<T> Query() {
    CComPtr<T> p;
    if (decoder_) decoder_->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&p));
    return p;
  }
  velk::dstest::GraphRunner& Runner();
  velk::dstest::ScriptedSource* Source() { return source_; }
  velk::dstest::CollectingSink* Sink() { return sink_; }
  // The connection type of the decoder's output.
  CMediaType OutputType();

 private:
  struct Impl;
  Impl* impl_;
  velk::dstest::ScriptedSource* source_ = nullptr;
  velk::dstest::CollectingSink* sink_ = nullptr;
  CComPtr<IBaseFilter> decoder_;
};

// The wave format a received sample or connection carries; null without.
const WAVEFORMATEX* WaveOf(const CMediaType& mt);

}  // namespace adectest
