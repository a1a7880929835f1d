// The HTTP sink as its users meet it: the filter made from its registered
// module, its input connected to a scripted source offering a byte-stream
// type, samples pushed straight into its pin as fast as it takes them, and
// clients on loopback (plain sockets, curl, ffmpeg). ffmpeg-made media are
// made once in the build tree and shared by the test processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "raw_http.h"
#include "sample_pusher.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_http_sink.h"
#include "velk_stream_status.h"

namespace sinktest {

namespace vt = velk::dstest;
using Bytes = std::vector<uint8_t>;

// Registers VelkHttpSink into the current runtime root.
bool RegisterSink();

// One filter. The constructor creates and configures it (a port of 0 keeps
// the default, an empty folder leaves the folder unset) and connects its
// pin; the destructor stops it.
class Sink {
 public:
  Sink(int type, int port, const std::u16string& uri = u"test", const std::u16string& folder = u"");
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // The filter was made, configured and connected.
  bool ok() const { return ok_; }
  IBaseFilter* filter() const { return filter_; }
  IVelkHttpSinkCfg* cfg() const { return cfg_; }
  IVelkStreamStatus* status() const { return status_; }
  int port() const { return port_; }

  HRESULT Run() { return filter_->Run(0); }
  HRESULT Pause() { return filter_->Pause(); }
  HRESULT Stop() { return filter_->Stop(); }

  // One sample of `size` bytes (at most 1 MiB); the pin's answer.
  HRESULT Push(const uint8_t* data, size_t size);
  // bytes[from, to) in samples of `chunk` bytes (the last one shorter).
  bool PushRange(const Bytes& bytes, size_t chunk, size_t from = 0, size_t to = SIZE_MAX);
  // The whole of `bytes`, cut after each of `cuts` (ascending offsets).
  bool PushCut(const Bytes& bytes, const std::vector<size_t>& cuts);

  // Open client connections; -1 when the status is refused.
  int Clients();
  bool WaitClients(int n, int timeout_ms);

 private:
  bool ok_ = false;
  int port_ = 8990;
  vt::GraphRunner graph_;
  CComPtr<IBaseFilter> filter_;
  CComQIPtr<IVelkHttpSinkCfg> cfg_;
  CComQIPtr<IVelkStreamStatus> status_;
  CComPtr<IBaseFilter> source_;
  CComPtr<IPin> pin_;
  vt::SamplePusher pusher_;
};

// ---- media ----

// 20 s of 320x240 25 fps H.264 (an IDR every 2 s) and 48 kHz AAC in TS.
const Bytes& AvTs();
std::string AvTsPath();
// 8 s of the same as FLV (a key frame every second), and 4 s of AAC only.
const Bytes& AvFlv();
const Bytes& AudioFlv();
// `packets` TS packets of the null PID, each numbered in its payload.
Bytes SyntheticTs(size_t packets, uint32_t first = 0);
// Offsets of TS packets that hold a PAT directly before a video packet
// starting a key frame (a clean place to join).
std::vector<size_t> CleanTsJoins(const Bytes& ts);

// FLV tags: where each starts, its whole size (header, data, trailer
// size), type and whether it starts an AVC key frame.
struct FlvTag {
  size_t offset = 0;
  size_t size = 0;
  uint8_t type = 0;
  bool key = false;
};
std::vector<FlvTag> FlvTags(const Bytes& flv);
// What a client attached after the first `joined` bytes were pushed gets:
// the header block (file header, first script, video and audio tags in
// file order), then the tags completed after it joined from the first
// key-frame video tag on (from the first tag at all for audio only).
std::string FlvBodyAfter(const Bytes& flv, size_t joined);
// Random cut offsets in [1, size) with gaps of 1 to `max_gap` bytes
// (fixed seed).
std::vector<size_t> RandomCuts(size_t size, size_t max_gap, uint32_t seed);

// ---- places and settings ----

// The POSIX path a Windows path of the platform maps to.
std::string HostPath(const std::u16string& windows_path);
// The platform's temporary folder (GetTempPathW), as a POSIX path.
std::string HostTempFolder();
// Names of the HLS files (index.m3u8, vlq<n>.ts) below `folder` (whole
// tree), as paths relative to it.
std::vector<std::string> HlsFilesBelow(const std::string& folder);
// Segment names listed in a playlist, in order.
std::vector<std::string> PlaylistSegments(const std::string& playlist);

// Values of HKCU\Software\Velkora\VelkHttpSink in the current root.
bool SetSinkDword(const std::u16string& name, uint32_t value);
bool SetSinkString(const std::u16string& name, const std::u16string& value);

std::string Url(int port, const std::string& path);
// "GET <path> HTTP/1.1" with Host and `extra` header lines.
std::string GetRequest(const std::string& path, const std::string& extra = "", const std::string& method = "GET",
                       const std::string& version = "HTTP/1.1");
// A GET on a fresh connection; the response (status 0 when none came).
rawhttp::Response Fetch(int port, const std::string& path, int timeout_ms = 5000);

// A folder of the test's own below the root, made; as a POSIX path.
std::string ScratchFolder(const std::string& name);

}  // namespace sinktest
