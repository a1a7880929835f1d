// The writer network sink (WMCreateWriterNetworkSink): the live ASF stream
// served over HTTP. Windows Media players (ffmpeg's mmsh:// among them)
// get the streaming framing: the header in a "$H" chunk, each data packet
// in a "$D" chunk; other clients get a plain ASF body. A client gets the
// header, then data from the next clean point. Every request gets the
// stream and nothing else. One thread serves every client without blocking
// on any: a client whose backlog passes its bound is dropped, a request
// head must come whole within the head timeout, clients over the maximum
// get 503.
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "wm_core.h"
#include "wm_writer.h"

// After the platform's headers: <fcntl.h> defines names they use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velk::wmvcore {

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
using Clock = std::chrono::steady_clock;

// Put16 stores the low byte first, so 0x4824 goes out as 0x24 '$' followed by 0x48 'H'.
constexpr uint16_t kChunkHeader = 0x4824;  // "$H"
constexpr uint16_t kChunkData = 0x4424;    // "$D"
constexpr uint16_t kChunkEnd = 0x4524;     // "$E"
constexpr DWORD kMostClients = 50;
// Connections beyond the playing clients (heads being read, answers going out).
constexpr size_t kSpareConnections = 16;

// Queued buffers are shared and immutable, so one data packet can sit in many clients' queues
// without a copy for each.
Bytes Share(std::vector<uint8_t>&& v) { return std::make_shared<const std::vector<uint8_t>>(std::move(v)); }

Bytes Text(const std::string& s) { return Share(std::vector<uint8_t>(s.begin(), s.end())); }

void Put16(std::vector<uint8_t>& v, unsigned x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// The chunk head before `length` payload bytes.
Bytes ChunkHead(uint16_t type, size_t length, uint32_t seq, uint16_t flags) {
  // The length field counts what follows the first four bytes: sequence, flags and repeated length
  // (8 bytes) plus the payload. A 1000-byte packet gives 1008, stored twice in a 12-byte head. An
  // end chunk carries only the sequence, so its length is 4 and it takes 8 bytes.
  std::vector<uint8_t> v;
  const bool end = type == kChunkEnd;
  const unsigned total = unsigned(length + (end ? 4 : 8));
  Put16(v, type);
  Put16(v, total);
  Put32(v, seq);
  if (!end) {
    Put16(v, flags);
    Put16(v, total);
  }
  return Share(std::move(v));
}

// Head is still sending its request. Waiting has been given the stream header and needs a clean
// point to start. Streaming gets every data unit. Closing accepts nothing more and is removed once
// its queue is empty.
enum class State { Head, Waiting, Streaming, Closing };

// One connection. The destructor closes the socket, so removing a Client from clients_ is what
// hangs up.
struct Client {
  int fd = -1;
  sockaddr_in peer{};
  State state = State::Head;
  // Collects the request head, which may arrive in several pieces.
  std::string in;
  Clock::time_point deadline;
  bool framed = false;
  // Counts this client's chunks: the header chunk takes 0 and its first data chunk 1, wherever in
  // the stream it joined.
  uint32_t seq = 0;
  std::deque<Bytes> out;
  size_t offset = 0;  // into out.front()
  // Bytes in out that are not sent yet. Queue adds to it, Flush subtracts what the socket took,
  // and whoever clears out must reset this and offset too.
  size_t queued = 0;
  ~Client() {
    if (fd >= 0) close(fd);
  }
  bool Playing() const { return state == State::Waiting || state == State::Streaming; }
};

// OnHeader, OnDataUnit and OnEndWriting only change client states and queue buffers under m_, then
// call Wake; the sending is done by the thread running Serve. Data reaches nobody until OnHeader
// has supplied a header, because Answer turns requests away without one.
class NetworkSink final : public IWMWriterNetworkSink, public IWMClientConnections, public RefCounted, Live {
 public:
  VELK_COM_IUNKNOWN(IWMWriterNetworkSink, IWMWriterSink, IWMClientConnections)
  ~NetworkSink() override { Close(); }

  // IWMWriterSink
  STDMETHODIMP OnHeader(INSSBuffer* header) override;
  STDMETHODIMP IsRealTime(BOOL* p) override { return p ? (*p = TRUE, S_OK) : E_POINTER; }
  STDMETHODIMP AllocateDataUnit(DWORD size, INSSBuffer** pp) override {
    if (!pp) return E_POINTER;
    *pp = new_buffer(size);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP OnDataUnit(INSSBuffer* unit) override;
  STDMETHODIMP OnEndWriting() override;

  // IWMWriterNetworkSink
  STDMETHODIMP SetMaximumClients(DWORD n) override {
    if (n > kMostClients) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_);
    // Applies to later requests only; clients already playing stay even if the new limit is lower.
    // With 0, every request to play gets a 503.
    max_ = n;
    return S_OK;
  }
  STDMETHODIMP GetMaximumClients(DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    *p = max_;
    return S_OK;
  }
  STDMETHODIMP SetNetworkProtocol(WMT_NET_PROTOCOL protocol) override {
    return raw_value(protocol) == WMT_PROTOCOL_HTTP ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP GetNetworkProtocol(WMT_NET_PROTOCOL* p) override {
    return p ? (*p = WMT_PROTOCOL_HTTP, S_OK) : E_POINTER;
  }
  STDMETHODIMP GetHostURL(WCHAR* url, DWORD* pcch) override;
  STDMETHODIMP Open(DWORD* port) override;
  STDMETHODIMP Disconnect() override {
    std::lock_guard<std::mutex> lock(m_);
    clients_.clear();
    return S_OK;
  }
  STDMETHODIMP Close() override;

  // IWMClientConnections
  STDMETHODIMP GetClientCount(DWORD* p) override {
    // Connections still sending their request, or on their way out, are not counted.
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    *p = DWORD(PlayingCount());
    return S_OK;
  }
  STDMETHODIMP GetClientProperties(DWORD n, WM_CLIENT_PROPERTIES* p) override {
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    // n indexes the playing clients only, in the order they connected: with clients in Head,
    // Streaming and Waiting, n = 1 finds the last. An index shifts down when an earlier client
    // leaves.
    for (const auto& c : clients_)
      if (c->Playing() && n-- == 0) {
        // The address stays in network byte order, while the port is converted to host order.
        p->dwIPAddress = c->peer.sin_addr.s_addr;
        p->dwPort = ntohs(c->peer.sin_port);
        return S_OK;
      }
    return E_INVALIDARG;
  }

 private:
  size_t PlayingCount() const {
    size_t n = 0;
    for (const auto& c : clients_) n += c->Playing();
    return n;
  }
  // Interrupts the poll in Serve so that it sees new data or stop_ at once. The pipe does not
  // block; if it is full the write fails, but then unread bytes are already there to wake the
  // poll.
  void Wake() {
    if (wake_[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] ssize_t r = write(wake_[1], &b, 1);
    }
  }
  // Under m_.
  void Queue(Client& c, const Bytes& b) {
    if (c.state == State::Closing) return;  // dropped, or its answer is complete
    c.out.push_back(b);
    c.queued += b->size();
  }
  void Answer(Client& c, const RequestHead& head);
  void Serve();
  bool Flush(Client& c);

  std::mutex m_;
  DWORD max_ = 5;
  DWORD port_ = 0;
  // Doubles as the open flag: Open, Close and GetHostURL test it for -1.
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  std::thread thread_;
  // Null while no stream is running, that is before OnHeader and after OnEndWriting or Close.
  Bytes header_;
  std::vector<std::unique_ptr<Client>> clients_;
  size_t backlog_ = 4u << 20;
  int headTimeoutMs_ = 10000;
  unsigned nextId_ = 1;
};

HRESULT NetworkSink::Open(DWORD* port) {
  WM_CALL("IWMWriterNetworkSink::Open");
  if (!port) return E_POINTER;
  // The port goes both ways: the caller asks for one and gets back the one bound.
  if (*port > 65535) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_);
  if (listen_ >= 0) return NS_E_INVALID_REQUEST;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return NS_E_NETWORK_RESOURCE_FAILURE;
  const int one = 1;
  // Lets a restarted server bind its port while connections of the previous run linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(*port));
  socklen_t len = sizeof a;
  // With port 0 the system picks a free one, so getsockname is needed to learn the actual number.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return NS_E_PORT_IN_USE_HTTP;
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    wake_[0] = wake_[1] = -1;
    return NS_E_NETWORK_RESOURCE_FAILURE;
  }
  // The floor of 65536 exceeds the largest unit OnDataUnit accepts, 65000 bytes, so a client with
  // an empty queue can always take one.
  backlog_ = size_t(std::max<int64_t>(velk::platform_setting_int("WMNetwork", "Backlog", 4 << 20), 65536));
  headTimeoutMs_ = int(std::max<int64_t>(velk::platform_setting_int("WMNetwork", "HeadTimeout", 10000), 1));
  listen_ = fd;
  port_ = ntohs(a.sin_port);
  *port = port_;
  stop_ = false;
  try {
    // The thread starts while m_ is held and Serve locks it first, so it sees nothing until Open
    // has returned.
    thread_ = std::thread([this] { Serve(); });
  } catch (...) {
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
    listen_ = wake_[0] = wake_[1] = -1;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT NetworkSink::Close() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (listen_ < 0) return S_OK;
    stop_ = true;
    Wake();
    // The thread is moved out and joined without the lock. Serve needs m_ to notice stop_, so
    // joining while holding it would deadlock.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(m_);
  clients_.clear();
  // Serve polls these descriptors, so they are closed only after its thread has ended. Anything
  // still queued is discarded along with the clients.
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
  listen_ = wake_[0] = wake_[1] = -1;
  port_ = 0;
  header_.reset();
  return S_OK;
}

HRESULT NetworkSink::GetHostURL(WCHAR* url, DWORD* pcch) {
  char host[256] = {};
  // The buffer starts zeroed and its last byte is withheld, so a truncated host name is still
  // terminated.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) strcpy(host, "localhost");
  DWORD port;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (listen_ < 0) return NS_E_NOT_CONFIGURED;
    port = port_;
  }
  return give_text(velk::to_utf16("http://" + std::string(host) + ":" + std::to_string(port)), url, pcch);
}

HRESULT NetworkSink::OnHeader(INSSBuffer* header) {
  BYTE* data = nullptr;
  DWORD length = 0;
  if (!header || FAILED(header->GetBufferAndLength(&data, &length)) || (!data && length)) return E_POINTER;
  // The chunk length is a 16-bit field that also counts 8 bytes of head; 65000 + 8 = 65008 still
  // fits.
  if (length == 0 || length > 65000) return E_INVALIDARG;  // one chunk
  std::lock_guard<std::mutex> lock(m_);
  header_ = Share(std::vector<uint8_t>(data, data + length));
  // Clients of an earlier stream end with it.
  for (auto& c : clients_)
    if (c->Playing()) c->state = State::Closing;
  Wake();
  return S_OK;
}

HRESULT NetworkSink::OnDataUnit(INSSBuffer* unit) {
  BYTE* data = nullptr;
  DWORD length = 0;
  if (!unit || FAILED(unit->GetBufferAndLength(&data, &length)) || (!data && length)) return E_POINTER;
  if (length == 0 || length > 65000) return E_INVALIDARG;
  const bool clean = clean_point_of(unit);
  std::lock_guard<std::mutex> lock(m_);
  Bytes packet;
  for (auto& c : clients_) {
    // The clean unit that ends the wait is also the first one sent, so playback starts on it and
    // not on the unit after.
    if (c->state == State::Waiting && clean) c->state = State::Streaming;
    if (c->state != State::Streaming) continue;
    // With the default of 4194304 bytes, a client with 4190000 queued cannot take 8000 more.
    // Emptying its queue makes Flush report it finished in the next round, which removes it.
    if (c->queued + length > backlog_) {  // a reader that fell behind: dropped
      c->state = State::Closing;
      c->out.clear();
      c->queued = 0;
      c->offset = 0;
      continue;
    }
    // Copied at most once per unit, and not at all when no client takes it.
    if (!packet) packet = Share(std::vector<uint8_t>(data, data + length));
    if (c->framed) Queue(*c, ChunkHead(kChunkData, length, c->seq++, 0));
    Queue(*c, packet);
  }
  Wake();
  return S_OK;
}

HRESULT NetworkSink::OnEndWriting() {
  std::lock_guard<std::mutex> lock(m_);
  for (auto& c : clients_) {
    if (!c->Playing()) continue;
    // Must come before the state change, because Queue ignores clients that are Closing. Unframed
    // clients get no end mark; their connection just closes.
    if (c->framed) Queue(*c, ChunkHead(kChunkEnd, 0, c->seq, 0));
    c->state = State::Closing;
  }
  // New requests get a 503 from here until the next OnHeader.
  header_.reset();
  Wake();
  return S_OK;
}

// Under m_: the reply to a whole request head.
void NetworkSink::Answer(Client& c, const RequestHead& head) {
  if (head.method != "GET") {
    Queue(c, Text("HTTP/1.0 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    c.state = State::Closing;
    return;
  }
  // A framed request that does not ask to play wants just the stream header. It is answered even
  // when all places are taken, and the connection then closes.
  const bool describe = head.framed && !head.play;
  // The asking client is still in Head and not part of the count: with a maximum of 5, the sixth
  // player is refused.
  if (!header_ || (!describe && PlayingCount() >= max_)) {
    Queue(c, Text("HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    c.state = State::Closing;
    return;
  }
  c.framed = head.framed;
  std::string reply = "HTTP/1.0 200 OK\r\nServer: Velkora Windows Media\r\nCache-Control: no-cache\r\n";
  if (c.framed)
    reply += std::string("Content-Type: ") +
             (describe ? "application/vnd.ms.wms-hdr.asfv1" : "application/x-mms-framed") +
             "\r\nPragma: no-cache\r\nPragma: client-id=" + std::to_string(nextId_++) +
             "\r\nPragma: features=\"broadcast\"\r\n";
  else
    reply += "Content-Type: video/x-ms-asf\r\n";
  reply += "Connection: close\r\n\r\n";
  Queue(c, Text(reply));
  if (c.framed) Queue(c, ChunkHead(kChunkHeader, header_->size(), c.seq++, 0x0C00));
  Queue(c, header_);
  // Set last, since Queue would drop the reply for a client already Closing. Waiting makes it
  // count as playing from now on.
  c.state = describe ? State::Closing : State::Waiting;
}

// Under m_: writes what the socket takes; false when the client is gone.
bool NetworkSink::Flush(Client& c) {
  while (!c.out.empty()) {
    const std::vector<uint8_t>& b = *c.out.front();
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the process. Not blocking matters because m_ is held and the writer's calls wait
    // for it.
    const ssize_t n = send(c.fd, b.data() + c.offset, b.size() - c.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket buffer is no failure: the client stays, and Serve polls for room to write.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // A send may take only part of a buffer. If 600 of 1000 bytes go out, the next call resumes at
    // byte 600.
    c.offset += size_t(n);
    c.queued -= size_t(n);
    if (c.offset == b.size()) {
      c.out.pop_front();
      c.offset = 0;
    }
  }
  return c.state != State::Closing;
}

// Each round sends what it can and builds the poll set under m_, polls without the lock so the
// writer can queue meanwhile, then locks again to read requests and accept connections.
void NetworkSink::Serve() {
  std::vector<pollfd> fds;
  std::vector<Client*> polled;
  for (;;) {
    fds.clear();
    polled.clear();
    int timeout = 1000;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stop_) return;
      const auto now = Clock::now();
      for (size_t i = 0; i < clients_.size();) {
        Client& c = *clients_[i];
        bool keep = Flush(c);
        if (c.state == State::Head && now >= c.deadline) keep = false;  // too slow a head
        if (!keep) {
          clients_.erase(clients_.begin() + ptrdiff_t(i));
          continue;
        }
        short events = POLLIN;
        // Asked for only while data is left over; an idle socket is nearly always writable and
        // would make poll return at once, over and over.
        if (!c.out.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        polled.push_back(&c);
        if (c.state == State::Head) {
          // The cast rounds down, so 250.7 ms left gives 250 and the added 1 makes poll wake after
          // the deadline, not just before it.
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
          timeout = int(std::max<int64_t>(1, std::min<int64_t>(timeout, left + 1)));
        }
        ++i;
      }
      // The listener and the wake pipe go last, in this order, so that fds[i] matches polled[i]
      // and the two are found from the end.
      fds.push_back({listen_, POLLIN, 0});
      fds.push_back({wake_[0], POLLIN, 0});
    }
    if (poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR) return;
    std::lock_guard<std::mutex> lock(m_);
    if (stop_) return;
    if (fds.back().revents & POLLIN) {
      char drain[64];
      // Empties the pipe, however many wakes piled up; a leftover byte would make the next poll
      // return immediately.
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      Client& c = *polled[i];
      // A socket that is merely writable needs nothing here, as Flush runs at the start of the
      // next round.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.state = State::Closing;  // gone: dropped at the next round
        c.out.clear();
        c.queued = 0;
        c.offset = 0;
        continue;
      }
      // The bytes are discarded, but recv had to take them or POLLIN would stay set and poll would
      // never sleep.
      if (n < 0 || c.state != State::Head) continue;  // what a playing client sends is not read
      c.in.append(buf, size_t(n));
      RequestHead head;
      size_t used = 0;
      // Parses from the start of the collected text each time. If the head is still incomplete the
      // client simply stays in Head until more arrives or its deadline passes.
      const HeadState s = parse_request_head(c.in.data(), c.in.size(), &head, &used);
      if (s == HeadState::Complete) {
        Answer(c, head);
      } else if (s == HeadState::Bad) {
        Queue(c, Text("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        c.state = State::Closing;
      }
    }
    if (fds[fds.size() - 2].revents & POLLIN) {
      for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        // Counts all connections, not just the playing ones: by default 5 + 16 = 21. The reply is
        // tried once without waiting, then the socket is closed.
        if (clients_.size() >= max_ + kSpareConnections) {
          static const char kBusy[] = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
          [[maybe_unused]] ssize_t r = send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          close(fd);
          continue;
        }
        auto c = std::unique_ptr<Client>(new (std::nothrow) Client());
        if (!c) {
          // No Client owns the socket yet, so it is closed by hand; after the assignment to c->fd
          // the destructor does that.
          close(fd);
          continue;
        }
        // A fixed send buffer: a reader that stops shows in the backlog soon.
        const int sndbuf = 64 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        c->fd = fd;
        c->peer = peer;
        c->deadline = Clock::now() + std::chrono::milliseconds(headTimeoutMs_);
        clients_.push_back(std::move(c));
      }
    }
  }
}

}  // namespace

}  // namespace velk::wmvcore

using namespace velk::wmvcore;

EXTERN_C VELK_EXPORT HRESULT STDMETHODCALLTYPE WMCreateWriterNetworkSink(IWMWriterNetworkSink** pp) {
  WM_CALL("WMCreateWriterNetworkSink");
  if (!pp) return E_POINTER;
  *pp = nullptr;
  // The nothrow new covers only the object's own memory; the catch turns any other bad_alloc into
  // an HRESULT, so it does not leave through the COM interface.
  try {
    return hand_over(new (std::nothrow) NetworkSink(), IID_IWMWriterNetworkSink, reinterpret_cast<void**>(pp));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
