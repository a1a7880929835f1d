// Many HTTP clients of one long body (a live stream, or a rate-limited
// file), counting what each receives over a common window:
//
//   httpsink_fanout_client PORT PATH CLIENTS SECONDS [THREADS [HEAD_TIMEOUT_S]]
//
// Every client connects to 127.0.0.1:PORT and sends one GET of PATH; once
// every client has its response head (or the head time-out passed) it
// prints "START", counts body bytes for SECONDS, prints "END", then one
// line
//
//   RESULT clients=N joined=J failed=F closed=C seconds=S min=B median=B max=B total=B
//
// (joined: a 200 head came; failed: no connection, another status or no
// head in time; closed: the server closed a joined client in the window;
// bytes per client in the window, failed clients counted as 0). The
// clients are shared among THREADS epoll loops.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Phase { kJoining, kCounting, kDone };
std::atomic<int> g_phase{kJoining};

struct Client {
  int fd = -1;
  bool sent = false;
  bool joined = false;
  bool failed = false;
  bool closed = false;
  std::string head;  // until the blank line
  uint64_t counted = 0;
};

struct Shared {
  int port = 0;
  std::string request;
  std::atomic<int> settled{0};  // clients joined or failed
};

void Fail(Client& c, Shared& s, int ep) {
  if (c.fd >= 0) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
  }
  if (!c.joined && !c.failed) {
    c.failed = true;
    ++s.settled;
  }
}

// The head is whole: joined when it says 200; body bytes after it are
// counted when the window is open.
void TakeHead(Client& c, Shared& s, int ep, size_t end) {
  const std::string rest = c.head.substr(end + 4);
  const size_t space = c.head.find(' ');
  const int status = c.head.compare(0, 5, "HTTP/") == 0 && space != std::string::npos
                         ? std::atoi(c.head.c_str() + space + 1)
                         : 0;
  if (status != 200) {
    Fail(c, s, ep);
    return;
  }
  c.joined = true;
  ++s.settled;
  if (g_phase.load() == kCounting) c.counted += rest.size();
  c.head.clear();
}

void Loop(std::vector<Client>* clients, Shared* s) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(s->port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (size_t i = 0; i < clients->size(); ++i) {
    Client& c = (*clients)[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      Fail(c, *s, ep);
      continue;
    }
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      Fail(c, *s, ep);
      continue;
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    e.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
  }
  std::vector<char> buf(1 << 18);
  std::vector<epoll_event> events(256);
  while (g_phase.load() != kDone) {
    const int n = epoll_wait(ep, events.data(), int(events.size()), 20);
    const bool counting = g_phase.load() == kCounting;
    for (int k = 0; k < n; ++k) {
      Client& c = (*clients)[events[k].data.u64];
      if (c.fd < 0) continue;
      if (!c.sent && (events[k].events & EPOLLOUT)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || send(c.fd, s->request.data(), s->request.size(), MSG_NOSIGNAL) != ssize_t(s->request.size())) {
          Fail(c, *s, ep);
          continue;
        }
        c.sent = true;
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.u64 = events[k].data.u64;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
      }
      if (!(events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
      for (;;) {
        const ssize_t got = recv(c.fd, buf.data(), buf.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
          if (c.joined) {
            c.closed = c.closed || counting;
            epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
          } else {
            Fail(c, *s, ep);
          }
          break;
        }
        if (!c.joined) {
          c.head.append(buf.data(), size_t(got));
          const size_t end = c.head.find("\r\n\r\n");
          if (end != std::string::npos) TakeHead(c, *s, ep, end);
          else if (c.head.size() > 65536) Fail(c, *s, ep);
          if (c.fd < 0) break;
          continue;
        }
        if (counting) c.counted += uint64_t(got);
      }
    }
  }
  for (Client& c : *clients)
    if (c.fd >= 0) close(c.fd);
  close(ep);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PORT PATH CLIENTS SECONDS [THREADS [HEAD_TIMEOUT_S]]\n", argv[0]);
    return 2;
  }
  Shared s;
  s.port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int count = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  const int threads = std::max(1, std::min(count, argc > 5 ? std::atoi(argv[5]) : 1));
  const double headTimeout = argc > 6 ? std::atof(argv[6]) : 30;
  if (s.port <= 0 || count <= 0 || seconds <= 0) return 2;
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  s.request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n";

  std::vector<std::vector<Client>> shares(static_cast<size_t>(threads));
  for (int i = 0; i < count; ++i) shares[size_t(i % threads)].emplace_back();
  std::vector<std::thread> loops;
  for (auto& share : shares) loops.emplace_back(Loop, &share, &s);

  const auto joinBy = Clock::now() + std::chrono::duration<double>(headTimeout);
  while (s.settled.load() < count && Clock::now() < joinBy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = Clock::now();
  g_phase = kCounting;
  std::printf("START\n");
  std::fflush(stdout);
  std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
  g_phase = kDone;
  const double window = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("END\n");
  std::fflush(stdout);
  for (auto& t : loops) t.join();

  std::vector<uint64_t> bytes;
  int joined = 0, failed = 0, closed = 0;
  uint64_t total = 0;
  for (const auto& share : shares)
    for (const Client& c : share) {
      joined += c.joined;
      failed += c.failed || !c.joined;
      closed += c.closed;
      bytes.push_back(c.joined ? c.counted : 0);
      total += c.joined ? c.counted : 0;
    }
  std::sort(bytes.begin(), bytes.end());
  std::printf("RESULT clients=%d joined=%d failed=%d closed=%d seconds=%.4f min=%llu median=%llu max=%llu total=%llu\n",
              count, joined, failed, closed, window, static_cast<unsigned long long>(bytes.front()),
              static_cast<unsigned long long>(bytes[bytes.size() / 2]), static_cast<unsigned long long>(bytes.back()),
              static_cast<unsigned long long>(total));
  std::fflush(stdout);
  return 0;
}
