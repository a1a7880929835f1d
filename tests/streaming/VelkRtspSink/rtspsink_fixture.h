// The RTSP sink as the streaming library meets it: the filter made from its
// registered module, its pins connected to scripted sources offering what
// the encoders offer, samples pushed straight into the pins, and RTSP
// requests over plain sockets on a port of the test's own.
#pragma once

#include <string>

#include "VelkRtspSink.h"
#include "graph_runner.h"
#include "raw_http.h"
#include "rtspsink_media.h"
#include "sample_pusher.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_stream_status.h"

namespace rtspsinktest {

namespace vt = velk::dstest;

// The way out of every wait.
constexpr int kDeadlineMs = 20000;

// Registers VelkRtspSink into the current runtime root.
bool RegisterSink();

// One filter with the chosen pins connected and a free port set.
class Sink {
 public:
  Sink(bool video, bool audio, int sample_rate = 48000, int channels = 2);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool ok() const { return ok_; }
  IBaseFilter* filter() const { return filter_; }
  IVelkRtspSinkCfg* cfg() const { return cfg_; }
  IVelkStreamStatus* status() const { return status_; }
  IPin* pin(int n) const { return inputs_[n].pin; }
  int port() const { return port_; }

  HRESULT Run() { return filter_->Run(0); }
  HRESULT Pause() { return filter_->Pause(); }
  HRESULT Stop() { return filter_->Stop(); }

  // One sample into pin 0 (video) or 1 (audio); the pin's answer. Each
  // pin has an allocator of its own, so two threads may push at once.
  HRESULT Push(int n, const Bytes& data, REFERENCE_TIME start, REFERENCE_TIME stop);

  // Hand-made parameters into each connected pin: an access unit with its
  // parameter sets and the next delimiter, and one ADTS frame announcing
  // the pin's rate and channels. A DESCRIBE waits for them.
  bool PushParameters();

  // IVelkStreamStatus::GetStatus, -1 when refused.
  int State();
  bool WaitState(int state, int timeout_ms = kDeadlineMs);

 private:
  struct Input {
    CComPtr<IBaseFilter> source;
    CComPtr<IPin> pin;
    vt::SamplePusher pusher;
  };
  bool Connect(int n, const CMediaType& mt);

  bool ok_ = false;
  int port_ = 0;
  bool video_ = false, audio_ = false;
  int sampleRate_ = 0, channels_ = 0;
  vt::GraphRunner graph_;
  CComPtr<IBaseFilter> filter_;
  CComQIPtr<IVelkRtspSinkCfg> cfg_;
  CComQIPtr<IVelkStreamStatus> status_;
  Input inputs_[2];
};

CMediaType AacType(int sample_rate, int channels);

// An ADTS frame of AAC-LC with `payload` bytes after its 7-byte header.
Bytes AdtsFrame(int sample_rate, int channels, size_t payload = 20);

// A DESCRIBE of rtsp://127.0.0.1:port/name on a fresh connection.
rawhttp::Response Describe(int port, const std::string& name, int timeout_ms = 5000);
// Lines of `text` starting with `prefix`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix);

}  // namespace rtspsinktest
