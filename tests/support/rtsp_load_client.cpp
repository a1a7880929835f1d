/*
 * Opens many RTSP sessions against a server and counts the RTP and RTCP datagrams that come back.
 * AddSessions runs SetUp on worker threads, and each SETUP puts a pair of UDP sockets into one
 * shared epoll set. A single receiver thread drains those sockets, passes the datagrams to
 * OnDatagram and sends the keep-alives. The statistics are guarded by mutex_, so they can be
 * copied while packets arrive. Teardown stops the receiver before it closes the sockets, and
 * nothing here starts it again.
 */
#include "rtsp_load_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace rtspload {

namespace {

// Uses the steady clock, so deadlines do not shift when the system time is set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each track holds two UDP sockets, so 500 sessions of two tracks need 2000 descriptors besides
// their control connections. Lifts the soft limit to the hard one; a failure leaves the limit as
// it was.
void RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The status stays 0 unless the whole reply arrived, even when some headers were already filled
// in.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
  }
};

// One RTSP control connection, blocking calls with bounded waits.
class Control {
 public:
  ~Control() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Drops leftover bytes, so that they are not parsed as a reply on the next connection.
    buf_.clear();
  }
  bool open() const { return fd_ >= 0; }

  // Takes a numeric IPv4 address only, as inet_pton resolves no names. The socket is non-blocking
  // so that poll can bound the wait for the connection.
  bool Connect(const std::string& host, int port, int timeout_ms) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return Fail();
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (errno != EINPROGRESS) return Fail();
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, timeout_ms) != 1) return Fail();
      // poll also wakes for a failed connection; SO_ERROR tells which way it ended.
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Fail();
    }
    return true;
  }

  // Sends one request in one write and reads its reply; status 0 when none
  // came within the time.
  Reply Request(const std::string& text, int timeout_ms) {
    Reply r;
    if (fd_ < 0) return r;
    // One deadline covers the sending, the head and the body together, not each of them.
    const int64_t deadline = NowMs() + timeout_ms;
    size_t sent = 0;
    while (sent < text.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the process.
      ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!Wait(POLLOUT, deadline)) return r;
        continue;
      }
      return r;
    }
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(deadline)) return r;
    }
    const std::string head = buf_.substr(0, head_end);
    size_t pos = head.find("\r\n");
    const std::string status_line = head.substr(0, pos);
    if (status_line.compare(0, 9, "RTSP/1.0 ") != 0) return r;
    int status = std::atoi(status_line.c_str() + 9);
    // pos stands on the line end before the next header, hence the + 2. When a header repeats,
    // emplace keeps the first value.
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) r.headers.emplace(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
      pos = next;
    }
    size_t body_len = 0;
    std::string cl = r.Header("Content-Length");
    // A negative length counts as 0, and one above 1 MiB gives the reply up before its body is
    // read.
    if (!cl.empty()) body_len = static_cast<size_t>(std::max(0L, std::atol(cl.c_str())));
    if (body_len > (1u << 20)) return r;
    while (buf_.size() < head_end + 4 + body_len) {
      if (!ReadMore(deadline)) return r;
    }
    r.body = buf_.substr(head_end + 4, body_len);
    // Removes just this reply, so bytes after it stay for the next request. The status is set
    // last, which is how callers tell a whole reply from a cut one.
    buf_.erase(0, head_end + 4 + body_len);
    r.status = status;
    return r;
  }

 private:
  bool Fail() {
    Close();
    return false;
  }
  // Polls in slices of at most a second and works out the time left again after each, so an
  // interrupted call does not lengthen the wait.
  bool Wait(short events, int64_t deadline) {
    for (;;) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
  // Returns after one successful read, so that the caller can look at the buffer again. It tries
  // recv first and waits only when nothing is there.
  bool ReadMore(int64_t deadline) {
    for (;;) {
      char tmp[8192];
      ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        // The cap of 2 MiB ends the reading when a peer sends a head without an end.
        return buf_.size() < (2u << 20);
      }
      if (n == 0) return false;
      if (errno != EAGAIN && errno != EINTR) return false;
      if (!Wait(POLLIN, deadline)) return false;
    }
  }

  int fd_ = -1;
  std::string buf_;
};

// Two UDP sockets on ports p and p + 1.
bool BindPair(int rcvbuf, int* rtp, int* rtcp, int* port) {
  // The kernel picks the first port, and the second must be its neighbour. When that one is taken,
  // or the first is 65535 and has none, both are given up and another pair is tried. On success
  // the caller owns both descriptors.
  for (int attempt = 0; attempt < 200; ++attempt) {
    int a = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (a < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof sa;
    if (bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      close(a);
      return false;
    }
    const int p = ntohs(sa.sin_port);
    if (p >= 65535) {
      close(a);
      continue;
    }
    int b = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (b < 0) {
      close(a);
      return false;
    }
    sa.sin_port = htons(static_cast<uint16_t>(p + 1));
    if (bind(b, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(a);
      close(b);
      continue;
    }
    // Sized for the RTP socket alone; the RTCP one keeps the default buffer.
    if (rcvbuf > 0) setsockopt(a, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    *rtp = a;
    *rtcp = b;
    *port = p;
    return true;
  }
  return false;
}

// True when an H.264 RTP payload carries (the start of) an IDR slice.
bool CarriesIdr(const uint8_t* p, size_t n) {
  if (n < 1) return false;
  // The low five bits give the NAL unit type: 5 is an IDR slice, 28 a fragment (FU-A) and 24 an
  // aggregate (STAP-A).
  const int type = p[0] & 0x1f;
  if (type == 5) return true;
  // A fragment's second byte holds the start bit and the real type. So 0x85 counts, while 0x45,
  // the last fragment of an IDR slice, does not.
  if (type == 28) return n >= 2 && (p[1] & 0x80) && (p[1] & 0x1f) == 5;
  if (type == 24) {
    // Each unit in an aggregate follows a two-byte length. With 0x78, 0, 2, 0x67, x, 0, 1, 0x65
    // the first unit (type 7) is skipped, i moves from 3 to 5, and the second (type 5) at index 7
    // gives true. A zero or overlong length ends the walk.
    size_t i = 1;
    while (i + 2 < n) {
      const size_t len = (size_t(p[i]) << 8) | p[i + 1];
      i += 2;
      if (len == 0 || i + len > n) break;
      if ((p[i] & 0x1f) == 5) return true;
      i += len;
    }
  }
  return false;
}

}  // namespace

// Binds port 0 on loopback, so the kernel chooses, and reads the choice back. The port is released
// before returning, so a caller should bind it soon; 0 means failure.
int FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Uses a connection of its own, apart from any session; 0 when it could not connect or no whole
// reply came.
int DescribeStatus(const std::string& host, int port, const std::string& name, int timeout_ms) {
  Control control;
  if (!control.Connect(host, port, timeout_ms)) return 0;
  const std::string url = "rtsp://" + host + ":" + std::to_string(port) + "/" + name;
  return control.Request("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", timeout_ms)
      .status;
}

// The pointer leads into this object, so it must not outlive it: keep a copy from Session() in a
// variable before calling this.
const TrackStats* SessionStats::Track(const std::string& media) const {
  for (const TrackStats& t : tracks)
    if (t.media == media) return &t;
  return nullptr;
}

// The epoll events carry a pointer to this, so it must stay at one address for as long as its
// descriptor is registered.
struct LoadClient::Sock {
  int fd = -1;
  Sess* sess = nullptr;
  size_t track = 0;
  bool rtcp = false;
};

// Held through a unique_ptr, so growth of sessions_ does not move it while workers and sockets
// point to it. The control connection has no lock: one worker at a time uses it.
struct LoadClient::Sess {
  SessionStats stats;  // written under the client's mutex
  std::string url;
  std::string host;
  int port = 0;
  int cseq = 0;
  Control control;
  std::vector<std::unique_ptr<Sock>> socks;
  bool torn = false;
  int keepalive_ms = 0;
  int64_t next_keepalive = 0;
  uint32_t ssrc = 0;
};

LoadClient::LoadClient() {
  RaiseDescriptorLimit();
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ >= 0 && wake_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    // A null pointer marks the wake-up descriptor; the UDP sockets carry their Sock.
    ev.data.ptr = nullptr;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    receiver_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "rtspload-rx");
      ReceiveLoop();
    });
  } else {
    // Without a receiver the client counts as stopped already, so RunFor returns false at once.
    stop_ = true;
  }
}

// Teardown joins the receiver, so the two descriptors it waits on can be closed after it.
LoadClient::~LoadClient() {
  Teardown();
  if (wake_ >= 0) close(wake_);
  if (epoll_ >= 0) close(epoll_);
}

// The flag is set before the write, so the receiver sees it once epoll_wait wakes. Calling this
// again is harmless, as a joined thread is no longer joinable.
void LoadClient::Stop() {
  stop_ = true;
  if (wake_ >= 0) {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
  {
    // Notifying under the lock means RunFor cannot miss it between testing the flag and going to
    // sleep.
    std::lock_guard<std::mutex> lock(run_mutex_);
    run_cv_.notify_all();
    if (receiver_.joinable() && receiver_.get_id() != std::this_thread::get_id()) receiver_.join();
  }
}

// True when the full time passed, false when Stop came first. Either way the receiver has ended on
// return.
bool LoadClient::RunFor(int ms) {
  std::unique_lock<std::mutex> lock(run_mutex_);
  const bool stopped =
      run_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  // Stop takes the same mutex, so holding it here would deadlock.
  lock.unlock();
  Stop();
  return !stopped;
}

// Reads the running thread's own CPU clock, or the value it stored at its end. The lock keeps Stop
// from joining the thread between the check and the reading.
double LoadClient::ReceiverCpuSeconds() const {
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (!receiver_.joinable()) return receiver_cpu_;
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(const_cast<std::thread&>(receiver_).native_handle(), &id) != 0 ||
      clock_gettime(id, &ts) != 0)
    return receiver_cpu_;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

size_t LoadClient::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

// Gives a copy, and default statistics when the index is out of range.
SessionStats LoadClient::Session(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return i < sessions_.size() ? sessions_[i]->stats : SessionStats();
}

std::vector<SessionStats> LoadClient::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SessionStats> out;
  out.reserve(sessions_.size());
  for (const auto& s : sessions_) out.push_back(s->stats);
  return out;
}

uint64_t LoadClient::TotalPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = 0;
  // Packets that came before a video track's first key frame are included here, but not in
  // TotalBytes.
  for (const auto& s : sessions_)
    for (const TrackStats& t : s->stats.tracks) n += t.packets + t.before_key;
  return n;
}

uint64_t LoadClient::TotalBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = 0;
  for (const auto& s : sessions_)
    for (const TrackStats& t : s->stats.tracks) n += t.bytes;
  return n;
}

// Blocks until each new session has succeeded or failed, and returns how many succeeded. Failed
// ones stay in the list with their error, so size() grows by the full count.
int LoadClient::AddSessions(const Options& o, int count) {
  if (count <= 0) return 0;
  std::vector<Sess*> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) {
      sessions_.push_back(std::make_unique<Sess>());
      fresh.push_back(sessions_.back().get());
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<int> ok{0};
  // At least one worker and no more than there are sessions: parallel 16 with count 5 gives 5.
  const int workers = std::max(1, std::min(o.parallel, count));
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      pthread_setname_np(pthread_self(), "rtspload-setup");
      // The shared counter hands each index to exactly one worker.
      for (size_t i; (i = next++) < fresh.size();)
        if (SetUp(*fresh[i], o)) ++ok;
    });
  }
  for (std::thread& t : pool) t.join();
  return ok.load();
}

bool LoadClient::SetUp(Sess& s, const Options& o) {
  s.host = o.host;
  s.port = o.port;
  s.keepalive_ms = o.keepalive_ms;
  s.ssrc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&s) >> 4);
  s.url = "rtsp://" + o.host + ":" + std::to_string(o.port) + "/" + o.name;
  // Keeps the first error only. It takes mutex_, so it must not be called with that held.
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s.stats.error.empty()) s.stats.error = what;
    return false;
  };
  auto cseq = [&] { return "CSeq: " + std::to_string(++s.cseq) + "\r\n"; };
  if (!s.control.Connect(o.host, o.port, o.timeout_ms)) return fail("connect");

  Reply r = s.control.Request("OPTIONS " + s.url + " RTSP/1.0\r\n" + cseq() + "\r\n", o.timeout_ms);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.stats.options_status = r.status;
  }
  if (r.status != 200) return fail("OPTIONS");

  r = s.control.Request("DESCRIBE " + s.url + " RTSP/1.0\r\n" + cseq() + "Accept: application/sdp\r\n\r\n",
                        o.timeout_ms);
  std::vector<TrackStats> tracks;
  {
    size_t pos = 0;
    while (pos < r.body.size()) {
      size_t end = r.body.find('\n', pos);
      if (end == std::string::npos) end = r.body.size();
      std::string line = Trim(r.body.substr(pos, end - pos));
      pos = end + 1;
      if (line.compare(0, 2, "m=") == 0) {
        TrackStats t;
        // From "m=video 0 RTP/AVP 96" the media is "video" and the payload 96, the last number on
        // the line. An a=control line before the first m= belongs to the whole session and is
        // skipped.
        t.media = line.substr(2, line.find(' ') - 2);
        size_t sp = line.rfind(' ');
        if (sp != std::string::npos) t.payload = std::atoi(line.c_str() + sp + 1);
        tracks.push_back(t);
      } else if (line.compare(0, 10, "a=control:") == 0 && !tracks.empty()) {
        tracks.back().control = line.substr(10);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.stats.describe_status = r.status;
    s.stats.tracks = tracks;
  }
  if (r.status != 200) return fail("DESCRIBE");
  if (tracks.empty()) return fail("no tracks");

  std::string session;
  for (size_t i = 0; i < tracks.size(); ++i) {
    int rtp = -1, rtcp = -1, cport = 0;
    if (!BindPair(o.rcvbuf, &rtp, &rtcp, &cport)) return fail("udp ports");
    const std::string& c = tracks[i].control;
    // A full URL in the control attribute is used as it is; anything else is appended to the
    // session's URL.
    const std::string turl = c.compare(0, 7, "rtsp://") == 0 ? c : s.url + "/" + c;
    std::string req = "SETUP " + turl + " RTSP/1.0\r\n" + cseq() +
                      "Transport: RTP/AVP;unicast;client_port=" + std::to_string(cport) + "-" +
                      std::to_string(cport + 1) + "\r\n";
    // From the second track on, the id ties the SETUP to the session the first one opened.
    if (!session.empty()) req += "Session: " + session + "\r\n";
    r = s.control.Request(req + "\r\n", o.timeout_ms);
    int srtp = 0, srtcp = 0;
    const std::string transport = r.Header("Transport");
    size_t sp = transport.find("server_port=");
    // The 12 skips "server_port=" itself. The ports stay 0 when the server names none, and
    // SendKeepalives then skips the track.
    if (sp != std::string::npos) std::sscanf(transport.c_str() + sp + 12, "%d-%d", &srtp, &srtcp);
    if (r.status == 200 && session.empty()) {
      session = r.Header("Session");
      // Drops parameters: "ABC;timeout=60" becomes "ABC".
      session = session.substr(0, session.find(';'));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TrackStats& t = s.stats.tracks[i];
      t.setup_status = r.status;
      t.client_rtp_port = cport;
      t.server_rtp_port = srtp;
      t.server_rtcp_port = srtcp;
      s.stats.session_id = session;
    }
    // These two sockets are not yet in s.socks, so CloseSession would not find them.
    if (r.status != 200) {
      close(rtp);
      close(rtcp);
      return fail("SETUP");
    }
    for (int k = 0; k < 2; ++k) {
      auto sock = std::make_unique<Sock>();
      sock->fd = k == 0 ? rtp : rtcp;
      sock->sess = &s;
      sock->track = i;
      sock->rtcp = k == 1;
      epoll_event ev{};
      ev.events = EPOLLIN;
      // Moving the unique_ptr below leaves the Sock where it is, so this pointer stays valid.
      ev.data.ptr = sock.get();
      epoll_ctl(epoll_, EPOLL_CTL_ADD, sock->fd, &ev);
      std::lock_guard<std::mutex> lock(mutex_);
      s.socks.push_back(std::move(sock));
    }
  }
  if (!o.play) {
    // TearDownOne connects again when it finds the connection closed.
    if (!o.keep_connection) s.control.Close();
    return true;
  }
  r = s.control.Request("PLAY " + s.url + " RTSP/1.0\r\n" + cseq() + "Session: " + session +
                            "\r\nRange: npt=0.000-\r\n\r\n",
                        o.timeout_ms);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.stats.play_status = r.status;
    s.stats.playing = r.status == 200;
  }
  if (!o.keep_connection) s.control.Close();
  if (r.status != 200) return fail("PLAY");
  return true;
}

void LoadClient::ReceiveLoop() {
  // Its destructor stores the CPU time however the loop ends. It must run on the receiver thread,
  // since the clock it reads is the calling thread's.
  struct Record {
    LoadClient* self;
    ~Record() {
      timespec ts{};
      if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) self->receiver_cpu_ = ts.tv_sec + ts.tv_nsec / 1e9;
    }
  } record{this};
  constexpr int kEvents = 256;
  constexpr unsigned kBatch = 32;
  constexpr size_t kSize = 2048;
  std::vector<epoll_event> events(kEvents);
  // One slot of 2048 bytes for each of 32 datagrams, 64 KiB in all; a longer datagram is cut to
  // its slot.
  std::vector<uint8_t> bufs(kBatch * kSize);
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  int64_t next_keepalive = NowMs() + 1000;
  while (!stop_) {
    if (NowMs() >= next_keepalive) {
      SendKeepalives();
      next_keepalive = NowMs() + 1000;
    }
    // The time-out of 100 ms brings the loop round to the keep-alive check even when no packets
    // come.
    const int n = epoll_wait(epoll_, events.data(), kEvents, 100);
    if (n < 0 && errno != EINTR) break;
    for (int e = 0; e < n && !stop_; ++e) {
      Sock* k = static_cast<Sock*>(events[e].data.ptr);
      if (!k) continue;
      // A bounded number of rounds per socket, so that none starves the rest.
      for (int round = 0; round < 8; ++round) {
        // recvmmsg writes into these headers, so they are built afresh for each round.
        std::memset(msgs, 0, sizeof msgs);
        for (unsigned i = 0; i < kBatch; ++i) {
          iovs[i].iov_base = bufs.data() + i * kSize;
          iovs[i].iov_len = kSize;
          msgs[i].msg_hdr.msg_iov = &iovs[i];
          msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(k->fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) break;
        {
          // Taken once per batch rather than per datagram, so readers of the statistics compete
          // less with the receiver.
          std::lock_guard<std::mutex> lock(mutex_);
          for (int i = 0; i < got; ++i) OnDatagram(*k, bufs.data() + i * kSize, msgs[i].msg_len);
        }
        // A short batch means the socket is drained for now. Up to 8 * 32 = 256 datagrams are read
        // per turn; epoll is level-triggered here and reports the socket again if more remain.
        if (got < static_cast<int>(kBatch)) break;
      }
    }
  }
}

// An empty receiver report from each RTCP socket of the playing sessions
// whose keep-alive time came (a session's time-out counts from the last).
void LoadClient::SendKeepalives() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = NowMs();
  for (auto& s : sessions_) {
    if (s->torn || !s->stats.playing || s->keepalive_ms <= 0) continue;
    if (now < s->next_keepalive) continue;
    // next_keepalive starts at 0, so the first report goes out on the first pass after PLAY
    // succeeds.
    s->next_keepalive = now + s->keepalive_ms;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (inet_pton(AF_INET, s->host.c_str(), &to.sin_addr) != 1) continue;
    // Version 2 with no report blocks, type 201, and a length of 1: the size in 32-bit words less
    // one, so 8 bytes.
    const uint8_t rr[8] = {0x80, 201, 0, 1, uint8_t(s->ssrc >> 24), uint8_t(s->ssrc >> 16), uint8_t(s->ssrc >> 8),
                           uint8_t(s->ssrc)};
    for (auto& k : s->socks) {
      if (!k->rtcp || k->fd < 0 || k->track >= s->stats.tracks.size()) continue;
      const int port = s->stats.tracks[k->track].server_rtcp_port;
      if (port <= 0) continue;
      to.sin_port = htons(static_cast<uint16_t>(port));
      sendto(k->fd, rr, sizeof rr, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
}

void LoadClient::OnDatagram(Sock& k, const uint8_t* p, size_t n) {
  if (k.track >= k.sess->stats.tracks.size()) return;
  TrackStats& t = k.sess->stats.tracks[k.track];
  if (k.rtcp) {
    // A compound packet: count the sender reports in it.
    bool any = false;
    size_t i = 0;
    while (i + 4 <= n) {
      if ((p[i] >> 6) != 2) break;
      if (p[i + 1] == 200) any = true;
      // The length field counts 32-bit words less one: 6 moves on by 28 bytes.
      i += (((size_t(p[i + 2]) << 8) | p[i + 3]) + 1) * 4;
    }
    // The datagram counts once, however many packets it holds.
    if (any)
      ++t.rtcp_sr;
    else
      ++t.rtcp_other;
    return;
  }
  if (n < 12 || (p[0] >> 6) != 2) {
    ++t.bad;
    return;
  }
  const bool marker = p[1] & 0x80;
  const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
  const uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
  // The fixed header is 12 bytes, plus 4 for each contributing source and an optional extension. A
  // first byte of 0x92 with an extension length of 1 gives 12 + 8 + 4 + 4 = 28.
  size_t head = 12 + 4 * size_t(p[0] & 0x0f);
  if ((p[0] & 0x10) && n >= head + 4) head += 4 + 4 * ((size_t(p[head + 2]) << 8) | p[head + 3]);
  if (head > n) {
    ++t.bad;
    return;
  }
  t.last_payload_type = p[1] & 0x7f;
  t.ssrc = (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
  if (!t.started) {
    // Video starts counting at its first IDR slice, other media at their first packet. Losses
    // before that do not show up as gaps.
    const bool key = t.media != "video" || CarriesIdr(p + head, n - head);
    if (!key) {
      ++t.before_key;
      return;
    }
    t.started = true;
    t.first_seq = t.last_seq = seq;
    t.first_rtp_time = ts;
  } else {
    // The 16-bit difference survives the wrap: after 65535, sequence 1 gives 2, so one packet is
    // missing. Zero is a duplicate and 0x8000 or more an older packet; neither moves last_seq, and
    // a late arrival does not lower gaps.
    const uint16_t delta = static_cast<uint16_t>(seq - t.last_seq);
    if (delta == 0 || delta >= 0x8000) {
      ++t.out_of_order;
    } else {
      t.gaps += delta - 1u;
      t.last_seq = seq;
    }
  }
  t.last_rtp_time = ts;
  ++t.packets;
  // Counts the whole datagram, RTP header included.
  t.bytes += n;
  if (marker) ++t.marked;
}

void LoadClient::TearDownOne(Sess& s, int timeout_ms) {
  if (s.torn) return;
  // Set before the request, so a session gets one attempt even if that fails.
  s.torn = true;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = s.stats.session_id;
  }
  int status = 0;
  if (!session.empty()) {
    // A failed connection needs no branch of its own: Request then returns status 0 and the
    // sockets are still closed below.
    if (!s.control.open()) s.control.Connect(s.host, s.port, timeout_ms);
    Reply r = s.control.Request("TEARDOWN " + s.url + " RTSP/1.0\r\nCSeq: " + std::to_string(++s.cseq) +
                                    "\r\nSession: " + session + "\r\n\r\n",
                                timeout_ms);
    status = r.status;
  }
  s.control.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  s.stats.teardown_status = status;
  s.stats.playing = false;
  CloseSession(s);
}

// The caller holds mutex_. Setting fd to -1 makes a second call do nothing.
void LoadClient::CloseSession(Sess& s) {
  for (auto& k : s.socks) {
    if (k->fd >= 0) {
      if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, k->fd, nullptr);
      close(k->fd);
      k->fd = -1;
    }
  }
}

// Returns how many sessions answered 200 in this call. Those already torn down are left out, so
// the destructor's call after an explicit one finds nothing to do.
int LoadClient::Teardown(int parallel, int timeout_ms) {
  Stop();  // the sockets close below: no receiving beside it
  std::vector<Sess*> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Newest first: sessions that only set up get no keep-alive, so they
    // are the nearest to their time-out.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
      if (!(*it)->torn) all.push_back(it->get());
  }
  std::atomic<size_t> next{0};
  std::atomic<int> ok{0};
  std::vector<std::thread> pool;
  const int workers = std::max(1, std::min<int>(parallel, static_cast<int>(all.size())));
  for (int w = 0; w < workers && !all.empty(); ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < all.size();) {
        TearDownOne(*all[i], timeout_ms);
        std::lock_guard<std::mutex> lock(mutex_);
        if (all[i]->stats.teardown_status == 200) ++ok;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  return ok.load();
}

}  // namespace rtspload
