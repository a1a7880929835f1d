// The network sink's sender (CTsUdpMulticaster, driven directly as the
// filter's DeliverSample drives it: one IMediaSample after another into
// QueueSample, then QueueEndOfStream) sending 60 s of an 8 Mbit/s H.264 +
// AAC transport stream to a UDP receiver on loopback, plain TS (1316-byte
// datagrams) and RTP (1328), beside ffmpeg sending the same file with
// `-c copy -f mpegts udp://...?pkt_size=1316` and `-c copy -f rtp_mpegts
// rtp://...`, without -re; and the sender's TCP server writing a part of
// the stream into 100 client connections, aggregate MB/s. The sender is
// used without its filter (which adds one lock and a state check per
// sample before QueueSample) so that no graph or module is needed.
//
// MB/s is the input file's size (MB = 10^6 bytes) over the time from the
// start to the last datagram drained: for the sender from its creation,
// Start and the first sample to the last byte received, and its Stop; for
// ffmpeg from its start (reading the file, demultiplexing and
// multiplexing again) to its exit and the last datagram drained. ffmpeg
// thus pays its start-up and a remux that the sender does not do; the
// sender pays a copy of every sample into its queue.
//
// The receivers are threads of this process that count what arrives. The
// sender is kept within a window of the receiver's count, below the
// receive buffer and the sender's queue bounds, so that nothing is
// dropped on the way; ffmpeg sends unpaced into a receive buffer as large
// as the kernel lets this process make it. The kernel's drop count of the
// receiving socket is printed for both ("drops"). TCP: the time runs from
// the first sample, once all 100 clients are accepted, to the last byte at
// the slowest client; the sender is kept 1 MB ahead of that client at most.
// Also the server idle (its threads' CPU per second) and the time from
// four connects to the four clients listed.
// The server's CPU over that time is the run time of this process's threads
// (/proc/self/task/*/schedstat) less the feeding thread and the receivers'
// threads: the send, accept and client threads and WinSock's I/O thread;
// printed per MB of what all the clients received ("srv_cpu_ms_per_MB").
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Before the POSIX headers of loopback_http.h: <fcntl.h> defines names
// that the platform's COM headers declare.
#include "ts_sender.h"

#include "av_clip.h"
#include "loopback_http.h"
#include "ratio_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClipSeconds = 10;
constexpr int kLoops = 6;                            // the clip six times: 60 s
constexpr long kSampleBytes = 188 * 7 * 50;          // 65,800 bytes per sample
constexpr int kTcpClients = 100;
constexpr size_t kTcpStreamBytes = 188 * 7 * 4500;  // 5.9 MB to each client
constexpr int kTcpDrainThreads = 4;
constexpr int64_t kTcpWindow = 1 << 20;  // below a client's queue of 1500 datagrams
constexpr int kIterations = 3;
constexpr auto kStall = std::chrono::seconds(3);  // no progress for this long: a failed run

std::string g_dir;
std::string g_tsPath;
std::vector<uint8_t> g_ts;
double g_tcpCpuMsPerMB = 0;  // the TCP server's CPU ms per MB received, all iterations
double g_idleCpuUsPerS = -1;  // the idle TCP server's CPU us per second

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Two UDP sockets on 127.0.0.1, ports P and P + 1 (RTP and RTCP), drained
// by a thread that counts the datagrams and bytes arriving on the first and
// throws away what comes to the second.
class UdpDrain {
 public:
  // `header`: bytes of each datagram that are not stream (12 for RTP).
  explicit UdpDrain(int header) : header_(header) {}
  ~UdpDrain() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (rtcp_ >= 0) close(rtcp_);
  }

  bool Open() {
    for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
      const int a = Bind(0);
      if (a < 0) return false;
      sockaddr_in addr{};
      socklen_t len = sizeof(addr);
      getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
      const int port = ntohs(addr.sin_port);
      const int b = port < 65535 ? Bind(port + 1) : -1;
      if (b < 0) {
        close(a);
        continue;
      }
      fd_ = a;
      rtcp_ = b;
      port_ = port;
    }
    if (port_ == 0) return false;
    // As large as allowed: past net.core.rmem_max where the process may.
    const int want = 64 << 20;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof(want)) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want));
    socklen_t len = sizeof(rcvbuf_);
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf_, &len);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  int port() const { return port_; }
  // Stream bytes that a sender may have in flight without the receive
  // buffer overflowing: a quarter of it (the kernel counts a datagram of
  // 1316 bytes as about 2.3 KB), at most 8 MB.
  int64_t Window() const { return std::clamp<int64_t>(rcvbuf_ / 4, 256 << 10, 8 << 20); }
  int64_t datagrams() const { return datagrams_; }
  int64_t bytes() const { return bytes_; }
  int64_t stream() const { return bytes_ - int64_t(header_) * datagrams_; }
  uint32_t drops() const { return drops_; }

  // Until the thread has found the socket empty twice after this call: all
  // that was sent before it has been counted (loopback delivers in sendto).
  bool WaitEmpty(std::chrono::milliseconds limit) {
    const uint64_t from = empties_;
    const auto deadline = Clock::now() + limit;
    while (empties_ < from + 2) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 private:
  static int Bind(int port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  void Loop() {
    constexpr int kBatch = 64;
    constexpr int kSize = 2048;
    std::vector<char> buf(size_t(kBatch) * kSize);
    std::vector<char> ctl(size_t(kBatch) * CMSG_SPACE(sizeof(uint32_t)));
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    char junk[2048];
    while (!stop_) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {rtcp_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) {
        empties_++;
        continue;
      }
      if (p[1].revents & POLLIN)
        while (recv(rtcp_, junk, sizeof(junk), MSG_DONTWAIT) > 0) {
        }
      for (;;) {
        std::memset(msgs, 0, sizeof(msgs));
        for (int i = 0; i < kBatch; ++i) {
          iov[i] = {buf.data() + size_t(i) * kSize, kSize};
          msgs[i].msg_hdr.msg_iov = &iov[i];
          msgs[i].msg_hdr.msg_iovlen = 1;
          msgs[i].msg_hdr.msg_control = ctl.data() + size_t(i) * CMSG_SPACE(sizeof(uint32_t));
          msgs[i].msg_hdr.msg_controllen = CMSG_SPACE(sizeof(uint32_t));
        }
        const int n = recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
          empties_++;
          break;
        }
        int64_t bytes = 0;
        for (int i = 0; i < n; ++i) {
          bytes += msgs[i].msg_len;
          for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
              uint32_t d;
              std::memcpy(&d, CMSG_DATA(c), sizeof(d));
              drops_ = d;
            }
        }
        bytes_ += bytes;
        datagrams_ += n;
      }
    }
  }

  const int header_;
  int fd_ = -1, rtcp_ = -1, port_ = 0, rcvbuf_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> datagrams_{0}, bytes_{0};
  std::atomic<uint32_t> drops_{0};
  std::atomic<uint64_t> empties_{0};
  std::thread thread_;
};

// The run time in ns of every thread of this process, by thread id.
std::map<int, int64_t> ThreadCpuNs() {
  std::map<int, int64_t> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      long long ns = 0;
      if (std::fscanf(f, "%lld", &ns) == 1) out[std::atoi(e->d_name)] = ns;
      std::fclose(f);
    }
  }
  closedir(d);
  return out;
}

// CPU ns from `from` to `to` of the threads not in `skip` (a thread that
// began meanwhile counts from 0).
int64_t CpuNsBesides(const std::map<int, int64_t>& from, const std::map<int, int64_t>& to, const std::set<int>& skip) {
  int64_t sum = 0;
  for (const auto& [tid, ns] : to) {
    if (skip.count(tid)) continue;
    auto it = from.find(tid);
    sum += ns - (it == from.end() ? 0 : it->second);
  }
  return sum;
}

// TCP connections drained by a few threads (epoll), bytes counted per
// connection.
class TcpDrain {
 public:
  ~TcpDrain() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    for (int s : sockets_) close(s);
  }

  // `count` connections, a few at a time: `taken(n)` waits until the
  // server has accepted n of them (its listen backlog is 5).
  template <class Taken>
  bool Connect(int port, int count, Taken&& taken) {
    for (int i = 0; i < count; ++i) {
      const int s = velk::bench::ConnectLoopback(port);
      if (s < 0) return false;
      sockets_.push_back(s);
      if ((i + 1) % 4 == 0 || i + 1 == count)
        if (!taken(i + 1)) return false;
    }
    counts_ = std::make_unique<std::atomic<int64_t>[]>(size_t(count));
    for (int t = 0; t < kTcpDrainThreads; ++t) threads_.emplace_back([this, t] { Loop(t); });
    return true;
  }

  int64_t Least() const {
    int64_t least = INT64_MAX;
    for (size_t i = 0; i < sockets_.size(); ++i) least = std::min<int64_t>(least, counts_[i]);
    return least;
  }
  int64_t Total() const {
    int64_t total = 0;
    for (size_t i = 0; i < sockets_.size(); ++i) total += counts_[i];
    return total;
  }
  // The draining threads' ids, once they all run.
  std::set<int> ThreadIds() const {
    while (started_ < kTcpDrainThreads) std::this_thread::yield();
    std::set<int> out;
    for (const std::atomic<int>& t : tids_) out.insert(t);
    return out;
  }

 private:
  void Loop(int which) {
    tids_[which] = int(gettid());
    ++started_;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = size_t(which); i < sockets_.size(); i += kTcpDrainThreads) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      epoll_ctl(ep, EPOLL_CTL_ADD, sockets_[i], &e);
    }
    std::vector<char> buf(256 << 10);
    epoll_event events[32];
    while (!stop_) {
      const int n = epoll_wait(ep, events, 32, 10);
      for (int k = 0; k < n; ++k) Read(ep, size_t(events[k].data.u64), buf);
    }
    close(ep);
  }

  void Read(int ep, size_t i, std::vector<char>& buf) {
    const ssize_t got = recv(sockets_[i], buf.data(), buf.size(), MSG_DONTWAIT);
    if (got > 0)
      counts_[i] += got;
    else if (got == 0 || (errno != EAGAIN && errno != EINTR))
      epoll_ctl(ep, EPOLL_CTL_DEL, sockets_[i], nullptr);
  }

  std::vector<int> sockets_;
  std::unique_ptr<std::atomic<int64_t>[]> counts_;
  std::atomic<bool> stop_{false};
  std::atomic<int> tids_[kTcpDrainThreads] = {};
  std::atomic<int> started_{0};
  std::vector<std::thread> threads_;
};

// Hands `bytes` to the sender in samples of kSampleBytes, as the filter
// does, keeping at most `window` bytes ahead of what `received()` reports;
// then the end of stream. False (with the reason) when the receiver made
// no progress for kStall.
template <class Received>
bool Feed(vlqnetsink::CTsUdpMulticaster& sender, const uint8_t* data, size_t bytes, int64_t window,
          Received&& received, const char** why) {
  HRESULT hr = S_OK;
  CMediaSample sample(NAME("bench sample"), nullptr, &hr, nullptr, 0);
  sample.AddRef();  // held for the whole feed; the sender copies the bytes
  int64_t last = -1;
  auto lastMove = Clock::now();
  // Waits while `ahead()` is true; false once the receiver stalls.
  auto waitWhile = [&](auto&& ahead) {
    while (ahead()) {
      const int64_t now = received();
      if (now != last) {
        last = now;
        lastMove = Clock::now();
      } else if (Clock::now() - lastMove > kStall) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  };
  for (size_t at = 0; at < bytes;) {
    const long n = long(std::min<size_t>(size_t(kSampleBytes), bytes - at));
    if (!waitWhile([&] { return int64_t(at) - received() > window; })) {
      *why = "the receiver stopped getting data: datagrams lost";
      return false;
    }
    sample.SetPointer(const_cast<BYTE*>(data + at), n);
    sample.SetActualDataLength(n);
    hr = sender.QueueSample(&sample);
    if (hr == S_FALSE) {  // a queue bound: the same sample again
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    if (hr != S_OK) {
      *why = "QueueSample failed";
      return false;
    }
    at += size_t(n);
  }
  sender.QueueEndOfStream();
  if (!waitWhile([&] { return received() < int64_t(bytes); })) {
    *why = "the last datagrams did not arrive";
    return false;
  }
  return true;
}

void SetUdpCounters(benchmark::State& state, const UdpDrain& drain) {
  state.counters["dgrams"] = double(drain.datagrams());
  state.counters["dgram_B"] = drain.datagrams() ? double(drain.bytes()) / double(drain.datagrams()) : 0.0;
  state.counters["out_MB"] = double(drain.bytes()) / 1e6;
  state.counters["drops"] = double(drain.drops());
}

// Arg 0: plain TS; 1: RTP.
void BM_NetSinkUdp(benchmark::State& state) {
  const bool rtp = state.range(0) == 1;
  for (auto _ : state) {
    UdpDrain drain(rtp ? 12 : 0);
    if (!drain.Open()) {
      state.SkipWithError("could not bind the receiver");
      return;
    }
    const char* why = nullptr;
    const auto t0 = Clock::now();
    {
      vlqnetsink::CTsUdpMulticaster sender(nullptr);
      sender.SetPayloadType(rtp ? vlqnetsink::kPayloadRtpMp2t : vlqnetsink::kPayloadRawTs);
      sender.SetTransportMode(vlqnetsink::kTransportUdpUnicast);
      if (FAILED(sender.SetTarget(u"127.0.0.1", UINT(drain.port()), 1)))
        why = "SetTarget failed";
      else if (FAILED(sender.Start()))
        why = "Start failed";
      else
        Feed(sender, g_ts.data(), g_ts.size(), drain.Window(), [&] { return drain.stream(); }, &why);
      sender.Stop();
    }
    const auto t1 = Clock::now();
    if (why) {
      state.SkipWithError(why);
      return;
    }
    state.SetIterationTime(Seconds(t0, t1));
    SetUdpCounters(state, drain);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ts.size()));
}
BENCHMARK(BM_NetSinkUdp)->Arg(0)->Arg(1)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: -f mpegts udp://...?pkt_size=1316; 1: -f rtp_mpegts rtp://...
void BM_FfmpegUdp(benchmark::State& state) {
  const bool rtp = state.range(0) == 1;
  for (auto _ : state) {
    UdpDrain drain(rtp ? 12 : 0);
    if (!drain.Open()) {
      state.SkipWithError("could not bind the receiver");
      return;
    }
    const std::string port = std::to_string(drain.port());
    const std::string out = rtp ? "-f rtp_mpegts 'rtp://127.0.0.1:" + port + "'"
                                : "-f mpegts 'udp://127.0.0.1:" + port + "?pkt_size=1316'";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + g_tsPath + "' -map 0 -c copy " + out;
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const bool drained = drain.WaitEmpty(std::chrono::milliseconds(5000));
    const auto t1 = Clock::now();
    if (rc != 0 || !drained || drain.datagrams() == 0) {
      state.SkipWithError("ffmpeg failed or sent nothing");
      return;
    }
    state.SetIterationTime(Seconds(t0, t1));
    SetUdpCounters(state, drain);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ts.size()));
}
BENCHMARK(BM_FfmpegUdp)->Arg(0)->Arg(1)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

// Starts `sender` as a TCP server of plain TS on a free loopback port: the
// port, or 0.
int StartTcpServer(vlqnetsink::CTsUdpMulticaster& sender) {
  const int port = velk::bench::FreeLoopbackPort();
  sender.SetPayloadType(vlqnetsink::kPayloadRawTs);
  sender.SetTransportMode(vlqnetsink::kTransportTcpServer);
  if (port == 0 || FAILED(sender.SetTarget(nullptr, UINT(port), 0)) || FAILED(sender.Start())) return 0;
  return port;
}

// The first kTcpStreamBytes of the stream, plain TS, to 100 connected
// clients; the time runs from the first sample to the last byte at the
// last client. Bytes processed: what all the clients received.
void BM_NetSinkTcp100(benchmark::State& state) {
  const size_t bytes = std::min(kTcpStreamBytes, g_ts.size());
  int64_t allCpuNs = 0, allBytes = 0;
  for (auto _ : state) {
    vlqnetsink::CTsUdpMulticaster sender(nullptr);
    const int port = StartTcpServer(sender);
    const char* why = nullptr;
    double seconds = 0;
    int64_t total = 0;
    int64_t serverCpuNs = 0;
    {
      TcpDrain clients;
      if (port == 0)
        why = "Start failed";
      else if (!clients.Connect(port, kTcpClients, [&](int n) {
                 const auto deadline = Clock::now() + std::chrono::seconds(5);
                 int count = 0;
                 while ((FAILED(sender.GetClientCount(&count)) || count < n) && Clock::now() < deadline)
                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 return count >= n;
               }))
        why = "the server did not take the clients";
      if (!why) {
        std::set<int> others = clients.ThreadIds();
        others.insert(int(gettid()));
        const std::map<int, int64_t> cpu0 = ThreadCpuNs();
        const auto t0 = Clock::now();
        if (Feed(sender, g_ts.data(), bytes, kTcpWindow, [&] { return clients.Least(); }, &why))
          seconds = Seconds(t0, Clock::now());
        // Before Stop, while the client threads still run.
        serverCpuNs = CpuNsBesides(cpu0, ThreadCpuNs(), others);
        total = clients.Total();
      }
      sender.Stop();
    }
    if (why) {
      state.SkipWithError(why);
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["clients"] = kTcpClients;
    state.counters["each_MB"] = double(bytes) / 1e6;
    state.counters["total_MB"] = double(total) / 1e6;
    allCpuNs += serverCpuNs;
    allBytes += total;
  }
  // Over every iteration; kept for the summary.
  g_tcpCpuMsPerMB = allBytes > 0 ? double(allCpuNs) / 1e6 / (double(allBytes) / 1e6) : 0.0;
  state.counters["srv_cpu_ms_per_MB"] = g_tcpCpuMsPerMB;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * kTcpClients);
}
BENCHMARK(BM_NetSinkTcp100)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

// The TCP server idle and taking connections: the CPU its threads spend in
// a second without clients ("idle_cpu_us_per_s"), then 100 clients
// connected four at a time (the IPv4 listener's backlog is 5), each group
// waited for in steps of 20 us; the time per group is the iteration time
// ("accept_us": connect to listed, four at once).
void BM_NetSinkTcpAcceptIdle(benchmark::State& state) {
  double idleNs = 0, idleSeconds = 0;
  for (auto _ : state) {
    vlqnetsink::CTsUdpMulticaster sender(nullptr);
    const int port = StartTcpServer(sender);
    if (port == 0) {
      state.SkipWithError("Start failed");
      return;
    }
    const std::set<int> self = {int(gettid())};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the threads settle
    const std::map<int, int64_t> cpu0 = ThreadCpuNs();
    const auto i0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idleNs += double(CpuNsBesides(cpu0, ThreadCpuNs(), self));
    idleSeconds += Seconds(i0, Clock::now());

    std::vector<int> sockets;
    double seconds = 0;
    bool taken = true;
    for (int i = 0; i < kTcpClients && taken; i += 4) {
      const auto t0 = Clock::now();
      for (int j = i; j < std::min(i + 4, kTcpClients); ++j) sockets.push_back(velk::bench::ConnectLoopback(port));
      const auto deadline = t0 + std::chrono::seconds(5);
      int count = 0;
      while ((FAILED(sender.GetClientCount(&count)) || count < int(sockets.size())) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      taken = count >= int(sockets.size());
      seconds += Seconds(t0, Clock::now());
    }
    sender.Stop();
    for (int fd : sockets)
      if (fd >= 0) close(fd);
    if (!taken) {
      state.SkipWithError("the server did not take the clients");
      return;
    }
    const int groups = (kTcpClients + 3) / 4;
    state.SetIterationTime(seconds / groups);
    state.counters["accept_us"] = seconds / groups * 1e6;
  }
  g_idleCpuUsPerS = idleSeconds > 0 ? idleNs / 1e3 / idleSeconds : 0.0;
  state.counters["idle_cpu_us_per_s"] = g_idleCpuUsPerS;
}
BENCHMARK(BM_NetSinkTcpAcceptIdle)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

bool Prepare() {
  char tmpl[] = "/tmp/bench_netsink.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string clip = g_dir + "/clip.ts";
  g_tsPath = g_dir + "/in.ts";
  velk::bench::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=440:r=48000 -t " +
      std::to_string(kClipSeconds) +
      " -c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M -g 50 -c:a aac -b:a 128k "
      "-f mpegts '" + clip + "'");
  velk::bench::RunCommand("ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(kLoops - 1) + " -i '" + clip +
                          "' -c copy -f mpegts '" + g_tsPath + "'");
  g_ts = velk::bench::ReadWhole(g_tsPath);
  g_ts.resize(g_ts.size() / 188 * 188);
  return g_ts.size() > kTcpStreamBytes && g_ts[0] == 0x47;
}

double MBps(double bytes, double ms) { return ms > 0 ? bytes / ms / 1e3 : 0.0; }

void PrintSideBySide(const velk::bench::RatioReporter& r) {
  const double size = double(g_ts.size());
  std::printf("\nSender to UDP on loopback beside ffmpeg -c copy, %.1f MB of TS (%d s, 8 Mbit/s)\n", size / 1e6,
              kClipSeconds * kLoops);
  std::printf("%-34s %12s %12s %12s\n", "", "sender MB/s", "ffmpeg MB/s", "ours/ffmpeg");
  const char* rows[] = {"plain TS, 1316-byte datagrams", "RTP, payload type 33, 1328 bytes"};
  for (int i = 0; i < 2; ++i) {
    const double ours = r.Time("BM_NetSinkUdp/" + std::to_string(i));
    const double theirs = r.Time("BM_FfmpegUdp/" + std::to_string(i));
    if (ours <= 0 || theirs <= 0) continue;
    std::printf("%-34s %12.1f %12.1f %12.2f\n", rows[i], MBps(size, ours), MBps(size, theirs), theirs / ours);
  }
  const double tcp = r.Time("BM_NetSinkTcp100");
  if (tcp > 0) {
    const double each = double(std::min(kTcpStreamBytes, g_ts.size()));
    std::printf("%-34s %12.1f   (%.1f MB to each client, %.1f MB/s per client)\n", "TCP, 100 clients, aggregate",
                MBps(each * kTcpClients, tcp), each / 1e6, MBps(each, tcp));
    std::printf("%-34s %12.2f   (CPU ms per MB received: send, accept, client and I/O threads)\n",
                "TCP, 100 clients, server CPU", g_tcpCpuMsPerMB);
  }
  const double accept = r.Time("BM_NetSinkTcpAcceptIdle");
  if (accept > 0)
    std::printf("%-34s %12.0f   (us from four connects to four clients listed; idle CPU %.0f us/s)\n",
                "TCP accept", accept, g_idleCpuUsPerS);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::fprintf(stderr, "WSAStartup failed\n");
    return 1;
  }
  if (!Prepare()) {
    std::fprintf(stderr, "could not make the input stream with ffmpeg\n");
    return 1;
  }
  std::printf("input: %.1f MB, %d s; samples of %ld bytes\n", double(g_ts.size()) / 1e6, kClipSeconds * kLoops,
              kSampleBytes);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSideBySide(reporter);
  velk::bench::RunCommand("rm -rf '" + g_dir + "'");
  WSACleanup();
  benchmark::Shutdown();
  return 0;
}
