// Shared pieces of the MPEG video decoder's graph tests: ffmpeg-made
// streams (made once per test binary) cut into pictures with ffprobe's
// times, the reference decodes of mpeg2dec and ffmpeg, and the decoder in a
// graph between a scripted source and a collecting sink.
#pragma once

#include <streams.h>

#include <functional>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "vdec_filter.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace vdectest {

namespace vt = velk::dstest;
using Bytes = std::vector<uint8_t>;

struct Unit {
  Bytes data;
  REFERENCE_TIME pts = 0;  // 100 ns
  bool timed = true;
};

struct Clip {
  std::string name;
  std::string es;  // the elementary stream's path ("" when ffmpeg failed)
  int width = 0, height = 0;
  int chroma = 1;  // 1 4:2:0, 2 4:2:2
  std::vector<Unit> units;
  int frames = 0;  // ffprobe's count
  size_t MaxUnit() const;
  // The type a demultiplexer gives it: MPEG1VIDEOINFO or MPEG2VIDEOINFO
  // with the first sequence header.
  CMediaType Type() const;
};

const Clip& Mpeg1Cif();      // 352x288 MPEG-1, 250 pictures with B
const Clip& Mpeg2Sd();       // 720x576 interlaced top field first, B pictures, 250
const Clip& Mpeg2Yuv422();   // 720x576 4:2:2, 50
const Clip& Mpeg2Film();     // 352x288 progressive 24p, 48 pictures
const Clip& SizeChange();    // 720x576 then 720x480, 25 pictures each
const Clip& Mpeg2Hd();       // 1920x1080 interlaced, 50

// The stream with repeat_first_field (and top_field_first) set in every
// picture coding extension.
Clip WithRepeatFirstField(const Clip& c, bool top_field_first);

// mpeg2dec's pictures as YV12 (4:2:0) or YUY2 (4:2:2).
std::vector<Bytes> Mpeg2decPictures(const Clip& c);
// ffmpeg's decode as raw pictures of `pix_fmt` (with `filters`, e.g. "vflip").
std::vector<Bytes> FfmpegPictures(const Clip& c, const std::string& pix_fmt, size_t picture_bytes,
                                  const std::string& filters = "");
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

// A sink whose input pin takes a new type while connected (as a renderer
// that renegotiates would).
class ReconnectingSink;

// The sink is a test sink that takes a new type while connected (unless
// told to refuse), or with `hold` the platform's collecting sink holding
// that many samples.
struct GraphOptions {
  GUID subtype = MEDIASUBTYPE_YV12;  // what the sink accepts
  bool accept_reconnect = true;
  bool manual_clock = false;
  int hold = 0;
  int deinterlace = -1;  // SoftwareDeinterlace (-1: the filter's own)
  CMediaType input;  // empty: MEDIATYPE_Stream / MPEG2_VIDEO
  // Called on the streaming thread with the decoder's output pin and the
  // sample's index, after the sample is kept.
  std::function<void(IPin*, int)> on_sample;
  // With a hook, an in-place filter between the source and the decoder
  // runs it on each sample on its way in.
  std::function<HRESULT(IMediaSample*)> upstream_hook;
  // A registered filter to be the sink instead (a platform renderer).
  CLSID sink_class = CLSID_NULL;
};

class DecoderGraph {
 public:
  // The input type is the clip's unless the options give one; source
  // buffers hold its largest unit.
  DecoderGraph(const GraphOptions& o, const Clip& c);
  ~DecoderGraph();
  bool ok() const { return ok_; }
  // A setting through the decoder's configuration.
  HRESULT SetSetting(const GUID& id, DWORD value);

  vlqvdec::CMpegVideoDecoder* decoder() { return decoder_; }
  vt::ScriptedSource* source() { return source_; }
  vt::ManualClock* clock() { return clock_; }
  IBaseFilter* sink_filter() { return sink_; }
  IPin* sink_pin() { return sink_pin_; }
  vt::GraphRunner& runner() { return graph_; }

  // One item per unit, PTS as start time, the first a discontinuity;
  // `each` may change items.
  void Script(const Clip& c, size_t count = SIZE_MAX,
              const std::function<void(size_t, vt::ScriptItem&)>& each = nullptr);
  // Runs to the end of stream (S_OK), keeping every event code on the way.
  HRESULT RunToEnd(DWORD timeout_ms = 120000);
  const std::vector<LONG>& events() const { return events_; }
  int EventCount(LONG code) const;
  std::vector<vt::ReceivedSample> Samples();
  int EndOfStreams();
  // Samples the sink had when the end of stream came (-1 unknown).
  int SamplesAtEndOfStream();
  vt::CollectingSink* collecting() { return collecting_; }
  // The rate of the last new segment the sink was given.
  double SinkRate();

 private:
  vt::GraphRunner graph_;
  CComPtr<IBaseFilter> decoder_filter_;
  vlqvdec::CMpegVideoDecoder* decoder_ = nullptr;
  vt::ScriptedSource* source_ = nullptr;
  CComPtr<IBaseFilter> source_filter_;
  CComPtr<IBaseFilter> pass_filter_;
  CComPtr<IBaseFilter> sink_;
  CComPtr<IPin> sink_pin_;
  vt::CollectingSink* collecting_ = nullptr;
  ReconnectingSink* reconnecting_ = nullptr;
  vt::ManualClock* clock_ = nullptr;
  CComPtr<IReferenceClock> clock_ref_;
  std::vector<LONG> events_;
  bool ok_ = false;
};

// The pictures of a whole run of `c` with `subtype` output.
std::vector<vt::ReceivedSample> Decode(const Clip& c, const GUID& subtype, GraphOptions o = GraphOptions(),
                                       HRESULT* hr = nullptr);
// Each picture equals mpeg2dec's and is within 45 dB of ffmpeg's (fields
// woven, as both give them): YV12, or YUY2 for 4:2:2.
void ExpectSameAsReferences(const Clip& c);

// The type of a sample or pin as (width, height).
std::pair<LONG, LONG> SizeOf(const AM_MEDIA_TYPE& mt);

}  // namespace vdectest
