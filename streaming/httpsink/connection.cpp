#include "connection.h"

#include <cstring>
#include <new>
#include <vector>

#include "data_center.h"
#include "mswsock.h"
#include "objbase.h"

namespace velkhttpsink {

namespace {

const char kPolicyRequest[] = "<policy-file-request/>";
constexpr uint32_t kPolicyRequestLength = sizeof kPolicyRequest - 1;  // 22
const char kBusyReply[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Deadlines are looked at no more often than this (they may so pass this
// much late: they are time-outs and rate windows of half a second or more).
constexpr DWORD kDeadlineStepMs = 100;

// COM for the thread's life.
struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComScope() { CoUninitialize(); }
};

void CloseEvent(HANDLE& event) {
  if (event) CloseHandle(event);
  event = nullptr;
}

// `a` is at or after `b` on the tick counter, which wraps.
bool Reached(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) >= 0; }

// A port key: the connection's number and what the packet is (0: an
// operation of its socket).
ULONG_PTR Key(uint64_t id, ULONG_PTR kind) { return static_cast<ULONG_PTR>(id << 3) | kind; }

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
  recv_.owner = this;
  send_.owner = this;
}

CDataExchanger::~CDataExchanger() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  CloseEvent(stopEvent_);
  CloseEvent(port_);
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
  port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!stopEvent_ || !port_) return E_FAIL;
  loopThread_.reset(new (std::nothrow) CWorkerThread);
  acceptThread_.reset(new (std::nothrow) CWorkerThread);
  if (!loopThread_ || !acceptThread_) return E_FAIL;
  if (!loopThread_->Start([this] {
        ComScope com;
        Loop();
      }))
    return E_FAIL;
  if (!acceptThread_->Start([this] {
        ComScope com;
        AcceptLoop();
      }))
    return E_FAIL;
  return S_OK;
}

void CDataExchanger::StopListener() {
  if (acceptThread_ && acceptThread_->Joinable()) {
    SetEvent(stopEvent_);
    acceptThread_->Join();
  }
  // No connection comes any more: the connection thread ends them all,
  // then itself.
  if (loopThread_ && loopThread_->Joinable()) {
    PostQueuedCompletionStatus(port_, 0, Key(0, kQuit), nullptr);
    loopThread_->Join();
  }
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
      NewConnection(s);
    }
  }
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  CloseEvent(ready);
}

void CDataExchanger::NewConnection(SOCKET socket) {
  CDataExchanger* c = new (std::nothrow) CDataExchanger(owner_, protocol_, socket);
  if (!c) {
    closesocket(socket);
    return;
  }
  c->server_ = this;
  c->id_ = nextId_.fetch_add(1, std::memory_order_relaxed);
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
  // Listed first: a stop may come at once, and the connection thread
  // removes it from the list when it ends.
  owner_->AddConnection(c);
  if (!PostQueuedCompletionStatus(port_, 0, Key(c->id_, kNew), &c->recv_.ov)) {
    owner_->RemoveConnection(c);
    delete c;
  }
}

// ---- connections ----

void CDataExchanger::Stop() {
  if (!server_) {
    if (stopEvent_) SetEvent(stopEvent_);
    return;
  }
  stopRequested_.store(true, std::memory_order_release);
  PostQueuedCompletionStatus(server_->port_, 0, Key(id_, kStop), nullptr);
}

void CDataExchanger::WakeBody() {
  if (!server_ || wakePosted_.exchange(true, std::memory_order_acq_rel)) return;
  if (!PostQueuedCompletionStatus(server_->port_, 0, Key(id_, kWake), nullptr))
    wakePosted_.store(false, std::memory_order_release);
}

void CDataExchanger::Loop() {
  for (;;) {
    DWORD wait = INFINITE;
    const DWORD now = GetTickCount();
    if (checkDue_) wait = Reached(now, nextCheck_) ? 0 : nextCheck_ - now;
    if (!woken_.empty()) {
      const DWORD flush = Reached(now, flushAt_) ? 0 : flushAt_ - now;
      if (flush < wait) wait = flush;
    }
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED ov = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &ov, wait);
    if (!ok && !ov && GetLastError() != WAIT_TIMEOUT) break;  // the port is gone
    if (ov && (key & 7) == 0) {
      // An operation of a connection's socket: its record is the
      // connection's, which lives until its last operation is back.
      Operation* op = reinterpret_cast<Operation*>(ov);
      CDataExchanger* c = op->owner;
      op->pending = false;
      if (c->phase_ == Phase::Closing) {
        Reap(c);
      } else if (op == &c->send_) {
        Sent(c, ok != FALSE, bytes);
      } else if (c->probing_) {
        c->probing_ = false;
        Probed(c);
      } else {
        Received(c, ok != FALSE, bytes);
      }
    } else if (ov || ok) {
      const ULONG_PTR kind = key & 7;
      const uint64_t id = static_cast<uint64_t>(key >> 3);
      if (kind == kNew) {
        Begin(reinterpret_cast<Operation*>(ov)->owner);
      } else if (kind == kQuit) {
        quitting_ = true;
        std::vector<CDataExchanger*> all;
        for (auto& entry : live_) all.push_back(entry.second);
        for (CDataExchanger* c : all) Close(c);
      } else {
        auto it = live_.find(id);
        if (it != live_.end()) {
          CDataExchanger* c = it->second;
          if (kind == kStop) {
            Close(c);
          } else if (kind == kWake) {
            c->wakePosted_.store(false, std::memory_order_release);
            // Bodies that caught up are sent to together, a batch's worth
            // of the stream each.
            if (c->phase_ == Phase::Idle && !c->flushQueued_) {
              if (woken_.empty()) flushAt_ = GetTickCount() + kLiveBatchMs;
              try {
                woken_.push_back(c->id_);
                c->flushQueued_ = true;
              } catch (const std::bad_alloc&) {
                Produce(c);
              }
            }
          }
        }
      }
    }
    if (!woken_.empty() || checkDue_) {
      const DWORD after = GetTickCount();
      if (!woken_.empty() && Reached(after, flushAt_)) Flush();
      if (checkDue_ && Reached(after, nextCheck_)) CheckDeadlines();
    }
    if (quitting_ && live_.empty()) break;
  }
}

void CDataExchanger::Begin(CDataExchanger* c) {
  try {
    live_.emplace(c->id_, c);
  } catch (const std::bad_alloc&) {
    closesocket(c->socket_);
    c->socket_ = INVALID_SOCKET;
    owner_->RemoveConnection(c);
    delete c;
    return;
  }
  c->recvBuffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  c->sendBuffer_.reset(new (std::nothrow) uint8_t[kGatherBytes]);
  CProtocolFactory factory;
  if (c->recvBuffer_ && c->sendBuffer_)
    c->handler_ = factory.CreateHandler(protocol_, &owner_->Translator(), c);
  if (!c->handler_ || quitting_ || c->stopRequested_.load(std::memory_order_acquire) ||
      CreateIoCompletionPort(reinterpret_cast<HANDLE>(c->socket_), port_, Key(c->id_, 0), 0) != port_) {
    Close(c);
    return;
  }
  BOOL on = TRUE;
  setsockopt(c->socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), static_cast<int>(sizeof on));
  int size = 65536;
  setsockopt(c->socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), static_cast<int>(sizeof size));
  setsockopt(c->socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), static_cast<int>(sizeof size));
  c->handler_->SetEventSink(owner_);
  c->headTimeoutMs_ = owner_->Settings().headTimeoutMs;
  // RTSP clients keep a session alive with a request per session time-out
  // (60 s announced); idle time shorter than that is no abuse.
  if (protocol_ == PROTOCOL_RTSP && c->headTimeoutMs_ < kRtspIdleMs) c->headTimeoutMs_ = kRtspIdleMs;
  c->waitingSince_ = GetTickCount();
  if (!PostReceive(c)) Close(c);
}

bool CDataExchanger::PostReceive(CDataExchanger* c) {
  c->phase_ = Phase::Receiving;
  // A request must be whole within the head time-out of the wait's start.
  const DWORD elapsed = GetTickCount() - c->waitingSince_;
  Deadline(c, elapsed >= c->headTimeoutMs_ ? 0 : c->headTimeoutMs_ - elapsed);
  if (c->recv_.pending) return true;  // a probe still out: the receive follows it
  return StartReceive(c, c->recvBuffer_.get() + c->kept_, kBufferBytes - c->kept_);
}

bool CDataExchanger::PostProbe(CDataExchanger* c) {
  c->probing_ = true;
  if (StartReceive(c, nullptr, 0)) return true;
  c->probing_ = false;
  return false;
}

bool CDataExchanger::StartReceive(CDataExchanger* c, uint8_t* into, uint32_t count) {
  WSABUF buf;
  buf.buf = reinterpret_cast<CHAR*>(into);
  buf.len = count;
  std::memset(&c->recv_.ov, 0, sizeof c->recv_.ov);
  DWORD got = 0, flags = 0;
  c->recv_.pending = true;
  if (WSARecv(c->socket_, &buf, 1, &got, &flags, &c->recv_.ov, nullptr) == SOCKET_ERROR &&
      WSAGetLastError() != WSA_IO_PENDING) {
    c->recv_.pending = false;
    return false;
  }
  return true;
}

void CDataExchanger::Received(CDataExchanger* c, bool ok, DWORD got) {
  if (!ok || got == 0) {  // failed, or the peer closed
    Close(c);
    return;
  }
  const uint32_t count = c->kept_ + got;
  if (c->firstBytes_) {
    // A Flash policy request comes as the connection's first bytes.
    const uint32_t n = count < kPolicyRequestLength ? count : kPolicyRequestLength;
    if (std::memcmp(c->recvBuffer_.get(), kPolicyRequest, n) == 0) {
      if (count < kPolicyRequestLength) {
        c->kept_ = count;
        if (!PostReceive(c)) Close(c);
        return;
      }
      const std::string reply = PolicyReply(owner_->Settings());
      send(c->socket_, reply.data(), static_cast<int>(reply.size()), 0);
      Close(c);
      return;
    }
    c->firstBytes_ = false;
  }
  c->kept_ = 0;
  bool waiting = false;
  if (!c->handler_->OnReceive(c->recvBuffer_.get(), count, nullptr, &waiting)) {
    Close(c);
    return;
  }
  if (waiting) {
    if (!PostReceive(c)) Close(c);
    return;
  }
  c->meter_.Reset(FileTimeNow());
  Produce(c);
}

void CDataExchanger::Produce(CDataExchanger* c) {
  // Whatever the handler has ready now goes out in one write; each call is
  // given the whole 8192 bytes.
  // A file body goes out behind its head by the system, its bytes never
  // copied here, in pieces of a few socket buffers, each under the send
  // time-out.
  if (c->fileLeft_ > 0) {
    SendFilePiece(c, 0);
    return;
  }
  bool complete = false, close = false, upgraded = false;
  uint32_t used = 0;
  void* file = nullptr;
  uint32_t fileBytes = 0;
  while (kGatherBytes - used >= kBufferBytes) {
    const uint32_t n = c->handler_->OnSend(c->sendBuffer_.get() + used, kBufferBytes, &complete, &close, &upgraded);
    used += n;
    if (n == 0 || complete) break;
    if (c->handler_->TakeFileBody(&file, &fileBytes)) break;
  }
  if (file) {
    c->file_ = file;
    c->fileLeft_ = fileBytes;
    c->sendComplete_ = false;
    SendFilePiece(c, used);
    return;
  }
  if (used > 0) {
    c->phase_ = Phase::Sending;
    c->sendCount_ = used;
    c->sendComplete_ = complete;
    c->sendClose_ = close;
    // A client that stops reading holds the send until the send time-out
    // (a send is no larger than the socket's buffer, so one still pending
    // then means the peer took less than that in all that time).
    Deadline(c, owner_->Settings().sendTimeoutMs);
    WSABUF buf;
    buf.buf = reinterpret_cast<CHAR*>(c->sendBuffer_.get());
    buf.len = used;
    std::memset(&c->send_.ov, 0, sizeof c->send_.ov);
    DWORD sent = 0;
    c->send_.pending = true;
    if (WSASend(c->socket_, &buf, 1, &sent, 0, &c->send_.ov, nullptr) == SOCKET_ERROR &&
        WSAGetLastError() != WSA_IO_PENDING) {
      c->send_.pending = false;
      Close(c);
    }
    return;
  }
  if (complete) {
    ResponseDone(c, close);
    return;
  }
  // A live body with nothing queued: its packer wakes the connection when
  // bytes come; a pending probe tells the peer's close; the rate meter's
  // window bounds the sleep.
  c->phase_ = Phase::Idle;
  Deadline(c, kIdleWaitMs);
  if (!c->noProbe_ && !c->recv_.pending && !PostProbe(c)) Close(c);
}

void CDataExchanger::SendFilePiece(CDataExchanger* c, uint32_t head) {
  const uint32_t piece = c->fileLeft_ < kFilePieceBytes ? c->fileLeft_ : kFilePieceBytes;
  c->fileLeft_ -= piece;
  c->phase_ = Phase::Sending;
  c->sendCount_ = head + piece;
  Deadline(c, owner_->Settings().sendTimeoutMs);
  std::memset(&c->send_.ov, 0, sizeof c->send_.ov);
  c->send_.pending = true;
  TRANSMIT_FILE_BUFFERS around{c->sendBuffer_.get(), head, nullptr, 0};
  if (!TransmitFile(c->socket_, static_cast<HANDLE>(c->file_), piece, 0, &c->send_.ov, head ? &around : nullptr, 0) &&
      WSAGetLastError() != WSA_IO_PENDING) {
    c->send_.pending = false;
    Close(c);
  }
}

void CDataExchanger::Sent(CDataExchanger* c, bool ok, DWORD sent) {
  if (!ok || sent != c->sendCount_) {
    Close(c);
    return;
  }
  c->meter_.bytes += sent;
  c->meter_.Update(FileTimeNow());
  if (c->sendComplete_) {
    ResponseDone(c, c->sendClose_);
    return;
  }
  Produce(c);
}

void CDataExchanger::ResponseDone(CDataExchanger* c, bool close) {
  if (close) {
    Close(c);
    return;
  }
  // A request already received (pipelined) is answered next.
  if (c->handler_->HasPendingInput()) {
    bool waiting = false;
    if (!c->handler_->OnReceive(nullptr, 0, nullptr, &waiting)) {
      Close(c);
      return;
    }
    if (!waiting) {
      c->meter_.Reset(FileTimeNow());
      Produce(c);
      return;
    }
  }
  c->waitingSince_ = GetTickCount();
  if (!PostReceive(c)) Close(c);
}

void CDataExchanger::Probed(CDataExchanger* c) {
  if (c->PeerGone()) {
    Close(c);
    return;
  }
  // The peer sent bytes: its close is looked for at each window from now
  // on, as a probe would end at once.
  c->noProbe_ = true;
  if (c->phase_ == Phase::Receiving && !PostReceive(c)) Close(c);
}

bool CDataExchanger::PeerGone() const {
  char b;
  const int r = recv(socket_, &b, 1, MSG_PEEK);
  return r == 0 || (r < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

void CDataExchanger::Deadline(CDataExchanger* c, DWORD ms) {
  const DWORD now = GetTickCount();
  DWORD at = now + ms;
  if (at == 0) at = 1;
  c->deadline_ = at;
  const DWORD soonest = now + kDeadlineStepMs;
  if (Reached(soonest, at)) at = soonest;
  if (!checkDue_ || !Reached(at, nextCheck_)) {
    nextCheck_ = at;
    checkDue_ = true;
  }
}

void CDataExchanger::Flush() {
  std::vector<uint64_t> due;
  due.swap(woken_);
  for (uint64_t id : due) {
    auto it = live_.find(id);
    if (it == live_.end()) continue;
    CDataExchanger* c = it->second;
    c->flushQueued_ = false;
    if (c->phase_ == Phase::Idle) Produce(c);
  }
  // The vector's storage is kept for the next batch.
  due.clear();
  if (woken_.empty()) woken_.swap(due);
}

void CDataExchanger::CheckDeadlines() {
  const DWORD now = GetTickCount();
  checkDue_ = false;
  std::vector<CDataExchanger*> due;
  for (auto& entry : live_) {
    CDataExchanger* c = entry.second;
    if (!c->deadline_ || c->phase_ == Phase::Closing) continue;
    if (Reached(now, c->deadline_)) {
      due.push_back(c);
    } else {
      const DWORD at = Reached(now + kDeadlineStepMs, c->deadline_) ? now + kDeadlineStepMs : c->deadline_;
      if (!checkDue_ || !Reached(at, nextCheck_)) {
        nextCheck_ = at;
        checkDue_ = true;
      }
    }
  }
  for (CDataExchanger* c : due) {
    c->deadline_ = 0;
    if (c->phase_ != Phase::Idle) {
      // No request in time, or a send the peer never took.
      Close(c);
      continue;
    }
    c->meter_.Update(FileTimeNow());
    // Without a probe out, the peek tells a peer that left.
    if (c->noProbe_ && c->PeerGone()) {
      Close(c);
      continue;
    }
    Deadline(c, kIdleWaitMs);
  }
}

void CDataExchanger::Close(CDataExchanger* c) {
  if (c->phase_ == Phase::Closing) return;
  c->phase_ = Phase::Closing;
  c->deadline_ = 0;
  // Closing aborts the pending operations; each comes back through the
  // port before the connection goes.
  if (c->socket_ != INVALID_SOCKET) {
    closesocket(c->socket_);
    c->socket_ = INVALID_SOCKET;
  }
  Reap(c);
}

void CDataExchanger::Reap(CDataExchanger* c) {
  if (c->recv_.pending || c->send_.pending) return;
  if (c->handler_) {
    CProtocolFactory factory;
    factory.DestroyHandler(c->handler_);
    c->handler_ = nullptr;
  }
  live_.erase(c->id_);
  owner_->RemoveConnection(c);
  delete c;
}

}  // namespace velkhttpsink
