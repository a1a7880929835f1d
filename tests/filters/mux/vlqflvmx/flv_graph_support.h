// Shared pieces of the FLV multiplexer's graph tests and benchmark inputs:
// ffmpeg-made elementary streams cut into samples, graphs from sources
// through the multiplexer into a file writer, a collecting sink or the RTMP
// sink, and a strict reader of the FLV bytes that come out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "interleaver.h"
#include "probe.h"
#include "testing.h"
#include "ts_test_streams.h"
#include "velk_dshow_testing.h"
#include "velk_flv_mux.h"

namespace flvtest {

namespace vt = velk::dstest;
using tstest::Frame;
using tstest::ReadBytes;
using tstest::Streams;

// ---------------------------------------------------------------------------
// FLV as written

struct FlvTag {
  uint8_t type = 0;
  uint32_t time = 0;  // with the extended byte, milliseconds
  size_t offset = 0;  // of the tag header in the file
  std::vector<uint8_t> body;
  // Video: frame type (1 key, 2 inter), AVC packet type, composition time.
  int frame_type() const { return body.empty() ? 0 : body[0] >> 4; }
  int packet_type() const { return body.size() < 2 ? -1 : body[1]; }
  int32_t composition() const;
  // NAL unit types of a video data tag (length-prefixed payload).
  std::vector<int> NalTypes() const;
};

struct FlvFile {
  bool ok = false;  // header, tag layout and every PreviousTagSize right
  std::string error;
  int flags = 0;
  std::vector<FlvTag> tags;
  std::vector<const FlvTag*> Of(uint8_t type, bool data_only = true) const;
};
FlvFile ParseFlv(const std::vector<uint8_t>& bytes);

// ---------------------------------------------------------------------------
// Elementary streams

// Frames of an Annex B stream split at its access-unit delimiters, with the
// delimiters left out when `strip_aud`.
std::vector<Frame> StripDelimiters(std::vector<Frame> frames);
std::vector<uint8_t> Join(const std::vector<Frame>& frames);
// MPEG audio frames by their headers (MPEG-1/2/2.5, layers I to III), each a
// sync point, stamped from 0.
std::vector<Frame> SplitMpegAudio(const std::vector<uint8_t>& es);
// LOAS/LATM frames (sync 0x2B7 and a 13-bit length), each a sync point.
std::vector<Frame> SplitLoas(const std::vector<uint8_t>& es, int64_t frame);
// An audio elementary stream made by ffmpeg from a tone: `codec_args`
// (e.g. "-c:a libmp3lame -ac 1 -ar 44100") and the muxer `format`.
std::vector<uint8_t> MakeAudio(const std::string& dir, const std::string& name, double seconds,
                               const std::string& codec_args, const std::string& format);

// ---------------------------------------------------------------------------
// Graphs

CMediaType H264Type();
// MEDIASUBTYPE_RAW_AAC1 (or MPEG1Payload) in a WAVEFORMATEX without extra
// bytes.
CMediaType AudioType(const GUID& subtype, int rate, int channels, WORD tag);

struct MuxRun {
  std::vector<Frame> video, audio;
  CMediaType video_type = H264Type();
  CMediaType audio_type;
  LONG video_buffer = 1 << 20;
  // Called once the multiplexer is in the graph and connected, before the
  // run.
  std::function<void(IBaseFilter*, IVelkFlvMux*)> configure;
  // Called with each video sample's number before the multiplexer sees it.
  std::function<void(IVelkFlvMux*, int)> per_video_sample;
  // Where the output pin goes: a file writer on this path, else a
  // collecting sink, else the filter given here.
  std::string out_path;
  CComPtr<IBaseFilter> downstream;
  bool wait_for_end = true;  // in file mode the graph ends on EC_COMPLETE
};

struct MuxResult {
  HRESULT hr = E_FAIL;
  std::vector<uint8_t> out;  // what the output pin delivered (sink only)
  int completions = 0;
};

// Runs the frames through the multiplexer. Each stream is held back while
// it is more than half a second ahead of the other, as live sources
// deliver; nothing is paced by the clock.
MuxResult Mux(const MuxRun& run);

// The multiplexer through its class id.
CComPtr<IBaseFilter> MakeFlvMux();

using velktest::Interleaver;

// ---------------------------------------------------------------------------
// ffprobe

struct Packet {
  int64_t pts = 0, dts = 0;  // milliseconds (FLV's time base)
  bool key = false;
};
std::vector<Packet> ProbeFlvPackets(const std::string& path, const char* stream, const std::string& options = "");

std::string U8(const std::u16string& s);
std::u16string U16(const std::string& s);

class FlvGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
};

}  // namespace flvtest
