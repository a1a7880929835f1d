// The program-stream fixtures of the splitter's tests (made once per test
// binary), what ffmpeg reads from each, and the small graph the tests run:
// File Source (Async.) -> MPEG-2 splitter -> a SegmentSink per pin.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "streams.h"
#include "velk_comptr.h"

namespace velktest::mpeg2split {

std::vector<uint8_t> ReadBytes(const std::string& path);

struct Fixture {
  const char* name = "";
  std::string path;
  bool mpeg2 = true;
  int width = 0;
  int height = 0;
  double seconds = 0;
  // ffmpeg's `-map 0:v -c copy` and `-map 0:a -c copy` elementary streams.
  std::vector<uint8_t> video_es;
  std::vector<uint8_t> audio_es;
  // ffprobe's packet times less the file's start time, in seconds.
  std::vector<double> video_times;
  std::vector<double> audio_times;
};

// `-f vob`: 10 s of 720x576 MPEG-2 video and MP2 audio.
const Fixture& Vob();
// The program stream the recording library's multiplexer writes.
const Fixture& Recorded();
// `-f mpeg`: an MPEG-1 system stream with MPEG-1 video and MP2.
const Fixture& Mpeg1();

// A sink that records samples, new segments and ends; it can hold
// Receive until a flush or stop.
class SegmentSink : public CBaseFilter {
 public:
  struct Sample {
    std::vector<uint8_t> data;
    bool timed = false;
    REFERENCE_TIME start = 0;
    bool sync = false;
    bool discontinuity = false;
  };
  struct Segment {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    double rate = 0;
  };
  static SegmentSink* Create();
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* Input();

  std::vector<Sample> Samples();
  std::vector<Segment> Segments();
  int Count();
  int Ends();
  void Clear();
  void SetBlock(bool block);
  // Waits until a Receive is held by SetBlock (false after a minute).
  bool WaitBlocked();
  bool WaitForEnd(DWORD timeout_ms);

 private:
  class Pin;
  SegmentSink();
  ~SegmentSink() override;
  CCritSec m_lock;
  Pin* m_pin = nullptr;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<Sample> m_samples;
  std::vector<Segment> m_segments;
  int m_ends = 0;
  bool m_block = false;
  bool m_blocked = false;
  bool m_release = false;
};

struct SplitterGraph {
  SplitterGraph();
  ~SplitterGraph();
  // The Async reader over `path`, the splitter, and a sink on each output
  // pin unless `with_sinks` is false; the input connection's result.
  HRESULT Open(const std::string& path, bool with_sinks = true);
  // Runs until every sink had its end (false after the time-out), stops.
  bool RunToEnd(DWORD timeout_ms = 60000);
  CMediaType FirstType(size_t pin);
  std::u16string PinName(size_t pin);

  velk::dstest::GraphRunner runner;
  CComPtr<IBaseFilter> source;
  CComPtr<IBaseFilter> splitter;
  std::vector<CComPtr<IPin>> pins;
  std::vector<SegmentSink*> sinks;  // referenced
};

}  // namespace velktest::mpeg2split
