#include "connection.h"

#include <cstring>
#include <new>

#include "data_center.h"
#include "objbase.h"

namespace velkhttpsink {

namespace {

const char kPolicyRequest[] = "<policy-file-request/>";
constexpr uint32_t kPolicyRequestLength = sizeof kPolicyRequest - 1;  // 22
const char kBusyReply[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// COM for the thread's life.
struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComScope() { CoUninitialize(); }
};

}  // namespace

void RateMeter::Update(int64_t now) {
  if (now < last) {
    Reset(now);
    return;
  }
  if (now - last > 5000000) {
    const uint64_t ms = static_cast<uint64_t>(now - last) / 10000;
    uint64_t kbps = ms ? (bytes * 1000 / ms) * 8 / 1000 : 0;
    if (kbps > 0x7fffffff) kbps = 0x7fffffff;
    rate.store(static_cast<int32_t>(kbps), std::memory_order_relaxed);
    Reset(now);
  }
}

CDataExchanger::CDataExchanger(CDataCenter* owner, ProtocolType protocol, SOCKET socket)
    : owner_(owner), socket_(socket), protocol_(protocol) {
  sendEvent_ = WSACreateEvent();
}

namespace {

void CloseEvent(HANDLE& event) {
  if (event) CloseHandle(event);
  event = nullptr;
}

}  // namespace

CDataExchanger::~CDataExchanger() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  if (sendEvent_) WSACloseEvent(sendEvent_);
  CloseEvent(wakeEvent_);
  CloseEvent(closeEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  if (thread_) CloseHandle(thread_);
}

bool CDataExchanger::Stopped() const { return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0; }

void CDataExchanger::Stop() {
  if (stopEvent_) SetEvent(stopEvent_);
}

// ---- listener ----

HRESULT CDataExchanger::OpenListener(ProtocolType protocol, uint16_t port) {
  socket_ = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (socket_ == INVALID_SOCKET) return E_FAIL;
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&addr), static_cast<int>(sizeof addr)) == SOCKET_ERROR)
    return E_FAIL;
  if (listen(socket_, SOMAXCONN) == SOCKET_ERROR) return E_FAIL;
  localPort = port;
  protocol_ = protocol;
  u_long nonBlocking = 1;
  if (ioctlsocket(socket_, FIONBIO, &nonBlocking) == SOCKET_ERROR) return E_FAIL;
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent_) return E_FAIL;
  thread_ = CreateThread(nullptr, 0, AcceptThread, this, CREATE_SUSPENDED, &threadId_);
  if (!thread_) return E_FAIL;
  ResumeThread(thread_);
  return S_OK;
}

void CDataExchanger::StopListener() {
  if (!thread_) return;
  SetEvent(stopEvent_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD WINAPI CDataExchanger::AcceptThread(void* self) {
  ComScope com;
  static_cast<CDataExchanger*>(self)->AcceptLoop();
  return 0;
}

void CDataExchanger::AcceptLoop() {
  // Sleeps until connections wait, then takes every one.
  HANDLE ready = WSACreateEvent();
  if (!ready || WSAEventSelect(socket_, ready, FD_ACCEPT) != 0) {
    CloseEvent(ready);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return;
  }
  HANDLE events[2] = {ready, stopEvent_};
  DWORD wait = INFINITE;
  for (;;) {
    const DWORD w = WSAWaitForMultipleEvents(2, events, FALSE, wait, FALSE);
    if (w != WSA_WAIT_EVENT_0 && w != WSA_WAIT_TIMEOUT) break;
    wait = INFINITE;
    WSANETWORKEVENTS happened;
    WSAEnumNetworkEvents(socket_, ready, &happened);
    for (;;) {
      SOCKET s = accept(socket_, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        if (error == WSAECONNABORTED || error == WSAECONNRESET) continue;  // gone before it was taken
        // A connection left waiting (no descriptor free, say) sets the
        // event no more: it is tried again a little later.
        if (error != WSAEWOULDBLOCK) wait = 100;
        break;
      }
      if (static_cast<uint32_t>(owner_->ClientCount()) >= owner_->Settings().maxConnections) {
        // Past the cap: a clear answer, then the door.
        send(s, kBusyReply, static_cast<int>(sizeof kBusyReply - 1), 0);
        closesocket(s);
        continue;
      }
      NewConnection(owner_, protocol_, s);
    }
  }
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  CloseEvent(ready);
}

// ---- connections ----

HRESULT CDataExchanger::NewConnection(CDataCenter* owner, ProtocolType protocol, SOCKET socket) {
  CDataExchanger* c = new (std::nothrow) CDataExchanger(owner, protocol, socket);
  if (!c) {
    closesocket(socket);
    return E_FAIL;
  }
  c->stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  c->wakeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  c->closeEvent_ = WSACreateEvent();
  c->wakeEvent = c->wakeEvent_;
  if (!c->stopEvent_ || !c->sendEvent_ || !c->wakeEvent_ || !c->closeEvent_) {
    delete c;
    return E_FAIL;
  }
  c->thread_ = CreateThread(nullptr, 0, WorkerThread, c, CREATE_SUSPENDED, &c->threadId_);
  if (!c->thread_) {
    delete c;
    return E_FAIL;
  }
  u_long nonBlocking = 1;
  ioctlsocket(socket, FIONBIO, &nonBlocking);
  sockaddr_in addr;
  int len = static_cast<int>(sizeof addr);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET) {
    const char* text = inet_ntoa(addr.sin_addr);
    c->localAddress.assign(text, text + std::strlen(text));
    c->localPort = ntohs(addr.sin_port);
  }
  len = static_cast<int>(sizeof addr);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET) {
    const char* text = inet_ntoa(addr.sin_addr);
    c->peerAddress.assign(text, text + std::strlen(text));
    c->peerPort = ntohs(addr.sin_port);
  }
  // The centre joins the thread at shutdown; the connection closes its own
  // handle when it ends.
  HANDLE keep = nullptr;
  DuplicateHandle(GetCurrentProcess(), c->thread_, GetCurrentProcess(), &keep, 0, FALSE, DUPLICATE_SAME_ACCESS);
  if (keep) owner->KeepThread(keep);
  owner->AddConnection(c);
  ResumeThread(c->thread_);
  return S_OK;
}

DWORD WINAPI CDataExchanger::WorkerThread(void* self) {
  ComScope com;
  CDataExchanger* c = static_cast<CDataExchanger*>(self);
  c->Work();
  delete c;
  return 0;
}

void CDataExchanger::Work() {
  threadId_ = GetCurrentThreadId();
  recvBuffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  sendBuffer_.reset(new (std::nothrow) uint8_t[kGatherBytes]);
  if (recvBuffer_ && sendBuffer_) {
    CProtocolFactory factory;
    CProtocolHandler* handler = factory.CreateHandler(protocol_, &owner_->Translator(), this);
    if (handler) {
      BOOL on = TRUE;
      setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), static_cast<int>(sizeof on));
      int size = 65536;
      setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), static_cast<int>(sizeof size));
      setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), static_cast<int>(sizeof size));
      HANDLE recvEvent = WSACreateEvent();
      if (recvEvent != WSA_INVALID_EVENT) {
        handler->SetEventSink(owner_);
        Serve(handler, recvEvent);
      }
      // Pending operations end with the socket, before the handler and the
      // buffers they point into go.
      AbandonSocket();
      if (recvEvent != WSA_INVALID_EVENT) WSACloseEvent(recvEvent);
      factory.DestroyHandler(handler);
    }
  }
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  owner_->RemoveConnection(this);
}

void CDataExchanger::Serve(CProtocolHandler* handler, HANDLE recvEvent) {
  uint32_t timeoutMs = owner_->Settings().headTimeoutMs;
  // RTSP clients keep a session alive with a request per session time-out
  // (60 s announced); idle time shorter than that is no abuse.
  if (protocol_ == PROTOCOL_RTSP && timeoutMs < kRtspIdleMs) timeoutMs = kRtspIdleMs;
  bool firstBytes = true;
  uint32_t kept = 0;  // bytes kept while the first ones may be a policy request
  DWORD waitingSince = GetTickCount();
  while (!Stopped()) {
    WSABUF buf;
    buf.buf = reinterpret_cast<CHAR*>(recvBuffer_.get() + kept);
    buf.len = kBufferBytes - kept;
    WSAOVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = recvEvent;
    DWORD got = 0, flags = 0;
    if (WSARecv(socket_, &buf, 1, &got, &flags, &ov, nullptr) == SOCKET_ERROR) {
      if (WSAGetLastError() != WSA_IO_PENDING) return;
      // Wait for the bytes, the stop event or the head time-out.
      HANDLE events[2] = {recvEvent, stopEvent_};
      for (;;) {
        const DWORD elapsed = GetTickCount() - waitingSince;
        const DWORD left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        const DWORD w = WSAWaitForMultipleEvents(2, events, FALSE, left, TRUE);
        if (w == WSA_WAIT_EVENT_0) break;
        // Stop, no request in time, or a failed wait: the pending receive
        // ends with the socket while `ov` is still alive.
        AbandonSocket();
        return;
      }
      if (!WSAGetOverlappedResult(socket_, &ov, &got, FALSE, &flags)) return;
    }
    WSAResetEvent(recvEvent);
    if (got == 0) return;  // the peer closed
    uint32_t count = kept + got;
    if (firstBytes) {
      // A Flash policy request comes as the connection's first bytes.
      const uint32_t n = count < kPolicyRequestLength ? count : kPolicyRequestLength;
      if (std::memcmp(recvBuffer_.get(), kPolicyRequest, n) == 0) {
        if (count < kPolicyRequestLength) {
          kept = count;
          continue;
        }
        const std::string reply = PolicyReply(owner_->Settings());
        SendAll(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
        Stop();
        return;
      }
      firstBytes = false;
    }
    kept = 0;
    bool waiting = false;
    if (!handler->OnReceive(recvBuffer_.get(), count, nullptr, &waiting)) return;
    if (waiting) continue;
    // Answer this request and any pipelined ones already received.
    for (;;) {
      if (!SendLoop(handler)) return;
      if (!handler->HasPendingInput()) break;
      if (!handler->OnReceive(nullptr, 0, nullptr, &waiting)) return;
      if (waiting) break;
    }
    waitingSince = GetTickCount();
  }
}

void CDataExchanger::AbandonSocket() {
  // Closing aborts the socket's pending operations, which write their
  // outcome into their overlapped records: those live on the caller's stack.
  if (socket_ == INVALID_SOCKET) return;
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

bool CDataExchanger::PeerGone() {
  char c;
  const int r = recv(socket_, &c, 1, MSG_PEEK);
  return r == 0 || (r < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

bool CDataExchanger::SendAll(const uint8_t* bytes, uint32_t count) {
  WSABUF buf;
  buf.buf = reinterpret_cast<CHAR*>(const_cast<uint8_t*>(bytes));
  buf.len = count;
  WSAOVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.hEvent = sendEvent_;
  WSAResetEvent(sendEvent_);
  DWORD sent = 0, flags = 0;
  if (WSASend(socket_, &buf, 1, &sent, 0, &ov, nullptr) == SOCKET_ERROR) {
    if (WSAGetLastError() != WSA_IO_PENDING) return false;
    // A client that stops reading holds the send until the stop event or
    // the send time-out (a send is no larger than the socket's buffer, so
    // one still pending then means the peer took less than that in all
    // that time).
    HANDLE events[2] = {sendEvent_, stopEvent_};
    const DWORD w = WSAWaitForMultipleEvents(2, events, FALSE, owner_->Settings().sendTimeoutMs, TRUE);
    if (w != WSA_WAIT_EVENT_0) {
      AbandonSocket();  // the pending send ends while `ov` is still alive
      return false;
    }
    if (!WSAGetOverlappedResult(socket_, &ov, &sent, FALSE, &flags)) return false;
  }
  return sent == count;
}

bool CDataExchanger::WaitForBody(bool* watching) {
  if (!*watching) {
    // The peer's close wakes the wait from now on; bytes it sends do not.
    WSAResetEvent(closeEvent_);
    if (WSAEventSelect(socket_, closeEvent_, FD_CLOSE) != 0) return false;
    *watching = true;
  }
  HANDLE events[3] = {wakeEvent_, stopEvent_, closeEvent_};
  const DWORD w = WSAWaitForMultipleEvents(3, events, FALSE, kIdleWaitMs, FALSE);
  if (w == WSA_WAIT_EVENT_0 + 1 || w == WSA_WAIT_FAILED) return false;
  if (w == WSA_WAIT_EVENT_0 + 2) {
    WSANETWORKEVENTS happened;
    WSAEnumNetworkEvents(socket_, closeEvent_, &happened);
  }
  // A close, or a window gone by: the peek tells a client that left.
  if (w != WSA_WAIT_EVENT_0 && PeerGone()) return false;
  meter_.Update(FileTimeNow());
  return true;
}

bool CDataExchanger::SendLoop(CProtocolHandler* handler) {
  meter_.Reset(FileTimeNow());
  bool watching = false;  // the peer's close is being watched
  bool go_on = false;
  while (!Stopped()) {
    // Whatever the handler has ready now goes out in one write; each call
    // is given the whole 8192 bytes.
    bool complete = false, close = false, upgraded = false;
    uint32_t used = 0;
    while (kGatherBytes - used >= kBufferBytes) {
      const uint32_t n = handler->OnSend(sendBuffer_.get() + used, kBufferBytes, &complete, &close, &upgraded);
      used += n;
      if (n == 0 || complete) break;
    }
    if (used == 0) {
      if (complete) {
        go_on = !close;
        break;
      }
      if (!WaitForBody(&watching)) break;
      continue;
    }
    if (!SendAll(sendBuffer_.get(), used)) break;
    meter_.bytes += used;
    meter_.Update(FileTimeNow());
    if (complete) {
      go_on = !close;
      break;
    }
  }
  // Receives go on as before (the socket stays non-blocking).
  if (watching && socket_ != INVALID_SOCKET) WSAEventSelect(socket_, nullptr, 0);
  return go_on;
}

}  // namespace velkhttpsink
