// The network sink as the streaming library meets it: the filter made from
// its registered module, its pin connected to a scripted source offering a
// transport stream, samples pushed straight into the pin at a chosen rate,
// and receivers on loopback (own sockets writing a pcap, ffprobe, ffmpeg,
// tshark). The ffmpeg-made media are made once in the build tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graph_runner.h"
#include "raw_http.h"
#include "sample_pusher.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_stream_status.h"
#include "vlqnetsink.h"

// After the platform headers: its <fcntl.h> defines LOCK_WRITE, a name the
// platform's objidl.h declares.
#include "background_process.h"

namespace netsinktest {

namespace vt = velk::dstest;
using Bytes = std::vector<uint8_t>;

// The way out of every wait in these tests.
constexpr int kDeadlineMs = 15000;

// Registers vlqnetsink into the current runtime root.
bool RegisterNetSink();

// One filter, connected, with a reference clock; not configured.
class Sink {
 public:
  Sink();
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool ok() const { return ok_; }
  IBaseFilter* filter() const { return filter_; }
  ITsUdpMulticastStreaming4* cfg() const { return cfg_; }
  IVelkStreamStatus* status() const { return status_; }
  IPin* pin() const { return pin_; }
  IMemInputPin* input() const { return pusher_.input(); }

  // Run starts the stream time now.
  HRESULT Run();
  HRESULT Pause() { return filter_->Pause(); }
  HRESULT Stop() { return filter_->Stop(); }
  HRESULT EndOfStream() { return pin_->EndOfStream(); }

  // One sample of `size` bytes (at most 1 MiB, 0 allowed); the pin's answer.
  HRESULT Push(const uint8_t* data, size_t size);
  // `bytes` in samples of `chunk` bytes at `bytes_per_second` (0: as fast
  // as the pin takes them); `each` runs after every sample with the offset
  // pushed so far.
  bool PushPaced(const Bytes& bytes, size_t chunk, double bytes_per_second,
                 const std::function<void(size_t)>& each = {});

  // Status values; -1 when refused.
  int State();
  int Clients();
  int Bitrate();
  bool WaitState(int state, int timeout_ms = kDeadlineMs);
  bool WaitClients(int n, int timeout_ms = kDeadlineMs);

 private:
  bool ok_ = false;
  vt::GraphRunner graph_;
  CComPtr<IReferenceClock> clock_;
  CComPtr<IBaseFilter> filter_;
  CComQIPtr<ITsUdpMulticastStreaming4> cfg_;
  CComQIPtr<IVelkStreamStatus> status_;
  CComPtr<IBaseFilter> source_;
  CComPtr<IPin> pin_;
  vt::SamplePusher pusher_;
};

// ---- media ----

// 10 s of 320x240 25 fps H.264 and 48 kHz AAC in TS, made by ffmpeg.
const Bytes& AvTs();
// Its rate in bytes per second of stream time (size over 10 s).
double AvTsBytesPerSecond();
// `packets` TS packets of PID 0x100, each numbered in its payload.
Bytes SyntheticTs(size_t packets, uint32_t first = 0);
// `needle` found in `hay` at a multiple of 188 bytes; its offset, or -1.
long FindRun(const Bytes& hay, const Bytes& needle);
// The datagrams' bytes one after the other.
Bytes Join(const std::vector<Bytes>& datagrams);
// Every datagram holds whole packets, at most 7.
::testing::AssertionResult WholePackets(const std::vector<Bytes>& datagrams);

// ---- receivers ----

// A UDP port free on 127.0.0.1 just now, with the port above it free too
// (RTP receivers take both).
int FreeUdpPort();
// A UDP socket bound to the port of `group` (a multicast group joined on
// 127.0.0.1) or of 127.0.0.1, keeping every datagram on a thread of its own.
class UdpReceiver {
 public:
  explicit UdpReceiver(const std::string& group = "");
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::vector<Bytes> Datagrams();
  // The senders' address texts, each once, in order of arrival.
  std::vector<std::string> Senders();
  size_t ByteCount();
  size_t Count();
  // Waits until `bytes` bytes came; true when they did.
  bool WaitBytes(size_t bytes, int timeout_ms = kDeadlineMs);
  // Every datagram so far as a pcap file of raw IPv4/UDP frames to the port.
  bool WritePcap(const std::string& path);

 private:
  void Loop();
  int fd_ = -1;
  int port_ = 0;
  std::string group_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Bytes> datagrams_;
  std::vector<std::string> senders_;
  size_t bytes_ = 0;
};

// A plain TCP client reading everything on a thread of its own.
class TcpReader {
 public:
  TcpReader(const std::string& host, int port);
  ~TcpReader();
  bool ok() const { return fd_ >= 0; }
  Bytes Received();
  bool WaitBytes(size_t bytes, int timeout_ms = kDeadlineMs);
  // True once the peer closed.
  bool WaitClosed(int timeout_ms = kDeadlineMs);

 private:
  void Loop();
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  Bytes bytes_;
  bool closed_ = false;
};

// Programs in the background and UDP port checks (background_process.h).
using velktest::Background;
using velktest::UdpPortBound;
using velktest::WaitUdpPortBound;

// A folder of the test's own below the runtime root, made; as a POSIX path.
std::string ScratchFolder(const std::string& name);
// The POSIX path a Windows path of the platform maps to.
std::string HostPath(const std::u16string& windows_path);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

inline const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace netsinktest
