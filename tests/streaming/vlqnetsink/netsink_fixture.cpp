/*
 * Gives the sink tests a ready-made sender and receivers to observe it with. Sink builds a graph
 * around the filter and pushes samples straight into its input pin, while UdpReceiver and
 * TcpReader each collect what arrives on a thread of their own. Tests read those collections under
 * a lock, usually after a Wait call, because delivery is asynchronous to Push. The rest makes
 * transport stream bytes, checks their 188-byte packet grid and maps files between the emulated
 * drive and the host.
 */
#include "netsink_fixture.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "graph_runner.h"
#include "probe.h"
#include "ts_test_streams.h"
#include "velk_platform.h"

namespace netsinktest {

namespace {

using Clock = std::chrono::steady_clock;

// The mkdir result is ignored, so a folder left by an earlier run is simply used again.
std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../netsink_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// One byte in the pipe makes the poll in a receiver's Loop return. Nothing reads it back, so the
// wake-up stays pending even if Loop is busy when it is sent.
void Wake(int fd) {
  const char c = 1;
  if (::write(fd, &c, 1) < 0) {
  }
}

// Ones' complement sum over big-endian 16-bit words; n must be even and the checksum field still
// zero. For the header WritePcap builds around a 188-byte datagram the words add up to 0x183eb,
// the carry folds to 0x83ec, and the inverse 0x7c13 is returned.
uint16_t IpChecksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t(p[i]) << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

bool RegisterNetSink() { return velktest::register_module("vlqnetsink"); }

// ---- Sink ----

Sink::Sink() {
  // Each failing step returns early, so ok_ is assigned only once everything before it has worked.
  if (!graph_.ok()) return;
  if (FAILED(CoCreateInstance(CLSID_NetworkSinkFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&filter_))))
    return;
  cfg_ = filter_;
  status_ = filter_;
  if (!cfg_ || !status_) return;

  // A source offering what the TS multiplexer offers; samples go straight
  // into the pin.
  CMediaType mt = vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt);
  source_ = src;
  // Both filters must be in the graph before ConnectDirect may join their pins.
  if (FAILED(graph_.Add(source_, u"source")) || FAILED(graph_.Add(filter_, u"Velkora TCPUDPRTP Sink Filter"))) return;
  pin_ = vt::FindFreePin(filter_, PINDIR_INPUT);
  if (!pin_ || FAILED(graph_.graph()->ConnectDirect(src->OutputPin(), pin_, &mt))) return;
  // RTP time stamps follow the stream time, which needs a clock.
  if (FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                              reinterpret_cast<void**>(&clock_))) ||
      FAILED(filter_->SetSyncSource(clock_)))
    return;

  ok_ = pusher_.Open(pin_);
}

// Stops the filter before its sender is taken down. The null checks cover a constructor that
// returned early.
Sink::~Sink() {
  if (filter_) {
    filter_->Stop();
    if (cfg_) cfg_->StopStreaming();
  }
}

// Passing the clock's current time as the start makes stream time begin near zero. Call it only on
// a sink whose setup succeeded, since filter_ is not checked here.
HRESULT Sink::Run() {
  REFERENCE_TIME now = 0;
  if (clock_) clock_->GetTime(&now);
  return filter_->Run(now);
}

HRESULT Sink::Push(const uint8_t* data, size_t size) { return ok_ ? pusher_.Push(data, size) : E_INVALIDARG; }

// Cuts the bytes into samples of chunk bytes, which must be above zero; 5640 bytes by 1000 give
// five full samples and one of 640. A rate of zero or less pushes without waiting. Any result but
// S_OK ends the push, including the S_FALSE of a flushing pin.
bool Sink::PushPaced(const Bytes& bytes, size_t chunk, double bytes_per_second,
                     const std::function<void(size_t)>& each) {
  // Due times count from this one start, so a slow push shortens the next wait and the delay does
  // not add up. At 500000 bytes per second the sample at offset 1000 is due after 2000
  // microseconds.
  const auto start = Clock::now();
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    if (bytes_per_second > 0) {
      // The source's own rate: sample n leaves when its first byte is due.
      const auto due = start + std::chrono::microseconds(static_cast<int64_t>(double(at) * 1e6 / bytes_per_second));
      std::this_thread::sleep_until(due);
    }
    const size_t n = std::min(chunk, bytes.size() - at);
    if (Push(bytes.data() + at, n) != S_OK) return false;
    // The callback gets the running total of bytes pushed, not the size of this sample.
    if (each) each(at + n);
  }
  return true;
}

// Gives -1 when the status call fails, as it does without a sender, so a failed call can't pass
// for a real state.
int Sink::State() {
  int v = -1;
  return status_ && status_->GetStatus(&v) == S_OK ? v : -1;
}

int Sink::Clients() {
  int v = -1;
  return status_ && status_->GetClientCount(&v) == S_OK ? v : -1;
}

int Sink::Bitrate() {
  int v = -1;
  return status_ && status_->GetBitrate(&v) == S_OK ? v : -1;
}

bool Sink::WaitState(int state, int timeout_ms) {
  return vt::WaitUntil([&] { return State() == state; }, static_cast<DWORD>(timeout_ms));
}

bool Sink::WaitClients(int n, int timeout_ms) {
  return vt::WaitUntil([&] { return Clients() == n; }, static_cast<DWORD>(timeout_ms));
}

// ---- media ----

namespace {
// Made at most once per process. With 25 frames a second, a fixed group of 50 and scene cuts off,
// a key frame comes every two seconds.
std::string AvTsPath() {
  static const std::string path = velktest::FfmpegFixture(
      FixtureFolder(), "av10", "ts",
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
      "-x264-params log-level=error -c:a aac -b:a 64k -ac 2 -f mpegts");
  return path;
}
}  // namespace

const Bytes& AvTs() {
  static const Bytes bytes = ReadBytes(AvTsPath());
  return bytes;
}

// The average rate; the 10 must match the "-t 10" in AvTsPath.
double AvTsBytesPerSecond() { return double(AvTs().size()) / 10.0; }

// Passing the count already made as first continues the numbering, so separate calls can form one
// stream.
Bytes SyntheticTs(size_t packets, uint32_t first) { return tstest::NumberedTsPackets(packets, first, 0x100); }

// Looks only at multiples of 188, so a run starting inside a packet is not found. Returns the byte
// offset, or -1.
long FindRun(const Bytes& hay, const Bytes& needle) {
  if (needle.size() > hay.size()) return -1;
  for (size_t at = 0; at + needle.size() <= hay.size(); at += 188)
    if (std::equal(needle.begin(), needle.end(), hay.begin() + long(at))) return long(at);
  return -1;
}

Bytes Join(const std::vector<Bytes>& datagrams) {
  Bytes all;
  for (const Bytes& d : datagrams) all.insert(all.end(), d.begin(), d.end());
  return all;
}

::testing::AssertionResult WholePackets(const std::vector<Bytes>& datagrams) {
  // An empty list passes, so wait for bytes before relying on this check.
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const Bytes& d = datagrams[i];
    // The limit is 7 * 188 = 1316 bytes. This fits plain TS only: an RTP datagram of 1328 bytes
    // leaves a remainder of 12 and fails.
    if (d.empty() || d.size() % 188 || d.size() > 7 * 188)
      return ::testing::AssertionFailure() << "datagram " << i << " has " << d.size() << " bytes";
    for (size_t at = 0; at < d.size(); at += 188)
      if (d[at] != 0x47) return ::testing::AssertionFailure() << "datagram " << i << " lost sync at " << at;
  }
  return ::testing::AssertionSuccess();
}

// ---- UDP ----

int FreeUdpPort() {
  // The kernel picks a port, and it is accepted only if the next one can be bound too. Gives 0
  // after 50 failed attempts.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port = ntohs(sa.sin_port);
    bool pairFree = false;
    // Port 0 means the bind failed, and 65535 has no next port.
    if (port > 0 && port < 65535) {
      const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sb = sa;
      sb.sin_port = htons(static_cast<uint16_t>(port + 1));
      pairFree = ::bind(b, reinterpret_cast<sockaddr*>(&sb), sizeof sb) == 0;
      ::close(b);
    }
    ::close(a);
    // Asked after both probe sockets are closed, so they can't count as holders of the port.
    if (pairFree && !UdpPortBound(port)) return port;
  }
  return 0;
}

UdpReceiver::UdpReceiver(const std::string& group) : group_(group) {
  port_ = FreeUdpPort();
  if (!port_ || ::pipe(wake_) != 0) return;
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  // Asks for 8 MiB of receive buffer, which the kernel may cap, so that bursts survive until Loop
  // reads them.
  int on = 1, rcvbuf = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port_));
  // Binding to the group address itself keeps out datagrams sent to this port at other addresses.
  inet_pton(AF_INET, group.empty() ? "127.0.0.1" : group.c_str(), &sa.sin_addr);
  bool ok = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  if (ok && !group.empty()) {
    ip_mreq m{};
    inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
    ok = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Started last, because Loop uses both the socket and the pipe from its first poll.
  thread_ = std::thread([this] { Loop(); });
}

UdpReceiver::~UdpReceiver() {
  // The thread must end before the descriptors it polls are closed.
  if (thread_.joinable()) {
    Wake(wake_[1]);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void UdpReceiver::Loop() {
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Checked before the socket, so a wake-up ends the loop even while datagrams keep coming.
    if (p[1].revents) return;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    // Only errors are skipped. An empty datagram has n == 0 and is recorded, which WholePackets
    // then reports.
    if (n < 0) continue;
    char sender[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    std::lock_guard<std::mutex> l(lock_);
    // Keeps each sender address once, in order of first arrival and without its port.
    if (std::find(senders_.begin(), senders_.end(), sender) == senders_.end()) senders_.push_back(sender);
    datagrams_.emplace_back(buffer.begin(), buffer.begin() + n);
    bytes_ += size_t(n);
  }
}

// Returns a copy, since the thread may append to the list at any moment.
std::vector<Bytes> UdpReceiver::Datagrams() {
  std::lock_guard<std::mutex> l(lock_);
  return datagrams_;
}

std::vector<std::string> UdpReceiver::Senders() {
  std::lock_guard<std::mutex> l(lock_);
  return senders_;
}

size_t UdpReceiver::ByteCount() {
  std::lock_guard<std::mutex> l(lock_);
  return bytes_;
}

size_t UdpReceiver::Count() {
  std::lock_guard<std::mutex> l(lock_);
  return datagrams_.size();
}

// True once at least this many bytes came; surplus or wrong data needs a separate comparison.
bool UdpReceiver::WaitBytes(size_t bytes, int timeout_ms) {
  return vt::WaitUntil([&] { return ByteCount() >= bytes; }, static_cast<DWORD>(timeout_ms));
}

bool UdpReceiver::WritePcap(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // Written in host byte order; readers tell the order of the file's header fields from this magic
  // number.
  put32(0xa1b2c3d4);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(65535);
  put32(101);  // raw IP
  uint32_t usec = 0;
  for (const Bytes& d : Datagrams()) {
    uint8_t h[28] = {};
    // 20 bytes of IP header plus 8 of UDP. A datagram of 1316 bytes gives 1344, or 0x0540, stored
    // high byte first as 5 and 0x40.
    const size_t total = 28 + d.size();
    h[0] = 0x45;
    h[2] = uint8_t(total >> 8);
    h[3] = uint8_t(total);
    h[8] = 64;
    h[9] = 17;
    h[12] = 127, h[15] = 1;
    h[16] = 127, h[19] = 1;
    // Must follow the other IP fields and precede h[10] and h[11], which have to be zero while
    // summing.
    const uint16_t sum = IpChecksum(h, 20);
    h[10] = uint8_t(sum >> 8);
    h[11] = uint8_t(sum);
    h[20] = 0x9c, h[21] = 0x40;  // source port 40000
    h[22] = uint8_t(port_ >> 8);
    h[23] = uint8_t(port_);
    // The UDP length covers its own 8-byte header. The UDP checksum after it stays zero, which in
    // IPv4 means none was computed.
    h[24] = uint8_t((8 + d.size()) >> 8);
    h[25] = uint8_t(8 + d.size());
    put32(1);
    put32(usec += 100);
    put32(uint32_t(total));
    put32(uint32_t(total));
    out.write(reinterpret_cast<const char*>(h), sizeof h);
    out.write(reinterpret_cast<const char*>(d.data()), long(d.size()));
  }
  return bool(out);
}

// ---- TCP ----

TcpReader::TcpReader(const std::string& host, int port) {
  addrinfo hints{}, *list = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  // Takes a name or a numeric address of either family, but tries only the first result.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return;
  fd_ = ::socket(list->ai_family, SOCK_STREAM, 0);
  if (fd_ >= 0 && ::connect(fd_, list->ai_addr, list->ai_addrlen) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ::freeaddrinfo(list);
  if (fd_ < 0 || ::pipe(wake_) != 0) return;
  thread_ = std::thread([this] { Loop(); });
}

TcpReader::~TcpReader() {
  if (thread_.joinable()) {
    Wake(wake_[1]);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void TcpReader::Loop() {
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    std::lock_guard<std::mutex> l(lock_);
    // Zero is an orderly close by the peer and a negative value an error; both count as closed.
    // The ended thread stays joinable, so the destructor still wakes and joins it.
    if (n <= 0) {
      closed_ = true;
      return;
    }
    bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + n);
  }
}

Bytes TcpReader::Received() {
  std::lock_guard<std::mutex> l(lock_);
  return bytes_;
}

bool TcpReader::WaitBytes(size_t bytes, int timeout_ms) {
  return vt::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> l(lock_);
        return bytes_.size() >= bytes;
      },
      static_cast<DWORD>(timeout_ms));
}

// Bytes received before the close remain available from Received.
bool TcpReader::WaitClosed(int timeout_ms) {
  return vt::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> l(lock_);
        return closed_;
      },
      static_cast<DWORD>(timeout_ms));
}

// ---- places ----

std::string ScratchFolder(const std::string& name) {
  // VELK_ROOT must be set. The name is relative to it, so "c/netsink" is the folder the tests
  // address as C:\netsink. An existing folder keeps its contents.
  const std::string path = std::string(getenv("VELK_ROOT")) + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

std::string HostPath(const std::u16string& windows_path) {
  char buf[4096];
  VelkMapPath(reinterpret_cast<LPCWSTR>(windows_path.c_str()), buf, sizeof buf);
  return buf;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  velktest::write_file(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
  const std::string s = velktest::read_file(path);
  return Bytes(s.begin(), s.end());
}

}  // namespace netsinktest
