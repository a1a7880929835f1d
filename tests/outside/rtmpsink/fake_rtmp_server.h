// An RTMP server of the test's own that misbehaves on purpose: it takes one
// connection, does the handshake and answers a publish as librtmp expects,
// then closes mid-stream, answers with a deeply nested AMF0 reply, or stops
// reading; or it never answers the handshake. Every wait of its own is
// bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace rtmptest {

using Bytes = std::vector<uint8_t>;

// AMF0 values, as a server writes them.
inline void AmfString(Bytes& b, const std::string& s) {
  b.insert(b.end(), {0x02, uint8_t(s.size() >> 8), uint8_t(s.size())});
  b.insert(b.end(), s.begin(), s.end());
}
inline void AmfNumber(Bytes& b, double v) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(v));
  memcpy(&bits, &v, sizeof(v));
  b.push_back(0x00);
  for (int i = 7; i >= 0; --i) b.push_back(uint8_t(bits >> (8 * i)));
}
inline void AmfNull(Bytes& b) { b.push_back(0x05); }
// An object of string properties.
inline void AmfObject(Bytes& b, const std::vector<std::pair<std::string, std::string>>& props) {
  b.push_back(0x03);
  for (const auto& [name, value] : props) {
    b.insert(b.end(), {uint8_t(name.size() >> 8), uint8_t(name.size())});
    b.insert(b.end(), name.begin(), name.end());
    AmfString(b, value);
  }
  b.insert(b.end(), {0x00, 0x00, 0x09});
}

// A command message on chunk stream 3, cut into chunks of the protocol's
// first 128 bytes.
inline Bytes CommandMessage(const Bytes& body, uint32_t streamId = 0) {
  Bytes out;
  for (size_t at = 0; at == 0 || at < body.size(); at += 128) {
    if (at == 0) {
      const size_t n = body.size();
      out.insert(out.end(), {0x03, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0x14, uint8_t(streamId),
                             uint8_t(streamId >> 8), uint8_t(streamId >> 16), uint8_t(streamId >> 24)});
    } else {
      out.push_back(0xC3);
    }
    out.insert(out.end(), body.begin() + long(at), body.begin() + long(std::min(body.size(), at + 128)));
  }
  return out;
}

// librtmp numbers its commands from 1: connect, releaseStream, FCPublish,
// createStream, publish.
inline Bytes ConnectResult() {
  Bytes b;
  AmfString(b, "_result");
  AmfNumber(b, 1);
  AmfObject(b, {{"fmsVer", "FMS/3,0,1,123"}});
  AmfObject(b, {{"level", "status"}, {"code", "NetConnection.Connect.Success"}, {"description", "ok"}});
  return CommandMessage(b);
}
inline Bytes CreateStreamResult() {
  Bytes b;
  AmfString(b, "_result");
  AmfNumber(b, 4);
  AmfNull(b);
  AmfNumber(b, 1);
  return CommandMessage(b);
}
inline Bytes PublishStart() {
  Bytes b;
  AmfString(b, "onStatus");
  AmfNumber(b, 0);
  AmfNull(b);
  AmfObject(b, {{"level", "status"}, {"code", "NetStream.Publish.Start"}, {"description", "go"}});
  return CommandMessage(b, 1);
}
// The connect result with `depth` objects nested in its first value;
// `closed` ends every one of them, otherwise the bytes just stop.
inline Bytes DeepConnectResult(int depth, bool closed) {
  Bytes b;
  AmfString(b, "_result");
  AmfNumber(b, 1);
  b.push_back(0x03);
  for (int i = 1; i < depth; ++i) b.insert(b.end(), {0x00, 0x00, 0x03});
  if (closed)
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00, 0x09});
  return CommandMessage(b);
}

class FakeRtmpServer {
 public:
  enum class Misbehaviour {
    kClosesMidStream,  // after `afterBytes` of the publication, a reset
    kDeepReply,        // the connect result is DeepConnectResult(depth, closed)
    kStopsReading,     // after `afterBytes` of the publication, nothing more is read
    kNeverAnswers,     // the client's handshake is read and not answered
  };
  struct Plan {
    Misbehaviour what;
    size_t afterBytes = 0;
    int depth = 0;
    bool closed = false;
  };

  explicit FakeRtmpServer(Plan plan) : plan_(plan) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window, so a client that is not read from blocks soon.
    int small = 16 * 1024;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeRtmpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) close(conn_);
    if (listener_ >= 0) close(listener_);
  }
  FakeRtmpServer(const FakeRtmpServer&) = delete;
  FakeRtmpServer& operator=(const FakeRtmpServer&) = delete;

  int port() const { return port_; }
  // True once the misbehaviour has begun.
  bool misbehaving() const { return misbehaving_; }
  // True once the client closed its end (after the misbehaviour).
  bool clientLeft() const { return clientLeft_; }
  // The client's port, once its handshake began.
  int clientPort() const { return clientPort_; }

 private:
  // Waits for the socket, while not told to stop.
  bool Wait(int fd, short events) {
    while (!stop_) {
      pollfd p{fd, events, 0};
      const int n = poll(&p, 1, 100);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }
  bool ReadExactly(size_t n, Bytes* out = nullptr) {
    uint8_t buf[4096];
    while (n > 0) {
      if (!Wait(conn_, POLLIN)) return false;
      const ssize_t got = recv(conn_, buf, std::min(n, sizeof(buf)), 0);
      if (got <= 0) return false;
      if (out) out->insert(out->end(), buf, buf + got);
      n -= size_t(got);
    }
    return true;
  }
  bool WriteAll(const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      if (!Wait(conn_, POLLOUT)) return false;
      const ssize_t put = send(conn_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (put <= 0) return false;
      at += size_t(put);
    }
    return true;
  }
  // Reads and drops until the client closes; true when it did.
  bool DrainToEnd() {
    uint8_t buf[4096];
    while (Wait(conn_, POLLIN))
      if (recv(conn_, buf, sizeof(buf), 0) <= 0) return true;
    return false;
  }

  void Serve() {
    // The client may try the port first with a connection that sends
    // nothing; the first one that starts a handshake is served.
    Bytes c1;
    for (;;) {
      if (!Wait(listener_, POLLIN)) return;
      conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn_ < 0) return;
      c1.clear();
      if (ReadExactly(1537, &c1)) break;
      close(conn_);
      conn_ = -1;
      if (stop_) return;
    }
    close(listener_);  // later connections are refused
    listener_ = -1;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    if (getpeername(conn_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) clientPort_ = ntohs(peer.sin_port);
    if (plan_.what == Misbehaviour::kNeverAnswers) {
      misbehaving_ = true;
      Idle();
      return;
    }
    Bytes s012(1 + 1536, 0);
    s012[0] = 3;
    s012.insert(s012.end(), c1.begin() + 1, c1.end());
    if (!WriteAll(s012) || !ReadExactly(1536)) return;
    if (plan_.what == Misbehaviour::kDeepReply) {
      misbehaving_ = true;
      // What follows would let the publication start.
      if (!WriteAll(DeepConnectResult(plan_.depth, plan_.closed)) || !WriteAll(CreateStreamResult()) ||
          !WriteAll(PublishStart()))
        return;
      clientLeft_ = DrainToEnd();
      return;
    }
    if (!WriteAll(ConnectResult()) || !WriteAll(CreateStreamResult()) || !WriteAll(PublishStart())) return;
    if (!ReadExactly(plan_.afterBytes)) return;
    misbehaving_ = true;
    if (plan_.what == Misbehaviour::kClosesMidStream) {
      linger reset{1, 0};
      setsockopt(conn_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      close(conn_);
      conn_ = -1;
      return;
    }
    Idle();
  }
  void Idle() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  Plan plan_;
  int listener_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::atomic<int> clientPort_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> misbehaving_{false};
  std::atomic<bool> clientLeft_{false};
  std::thread thread_;
};

}  // namespace rtmptest
