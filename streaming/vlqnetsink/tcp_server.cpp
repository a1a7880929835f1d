// The TS sender as a TCP server: IPv4 and IPv6 listeners, an accept thread,
// and one thread with a bounded queue of shared packets per client.
#include <velk_stream_status.h>

#include <cstring>
#include <vector>

#include "ts_sender.h"

namespace vlqnetsink {

// One datagram shared by every client queue that holds it.
struct SharedPacket {
  std::unique_ptr<BYTE[]> bytes;
  int length = 0;
  std::atomic<LONG> refs{0};

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// One accepted connection. The owner creates it and its thread, and alone
// joins the thread and frees it; the thread owns the socket while it runs
// and closes it as it ends, then sets `ended`.
struct TcpClient {
  SOCKET socket = INVALID_SOCKET;
  HANDLE thread = nullptr;
  HANDLE stopEvent = nullptr;  // ends the thread, also out of a pending send
  HANDLE sendEvent = nullptr;  // completion of the overlapped send
  HANDLE wakeEvent = nullptr;  // packets were queued
  std::atomic<bool> ended{false};
  CCritSec lock;
  std::vector<SharedPacket*> queue;  // guarded by lock
  std::atomic<int> rate{0};
  int64_t byteCount = 0;
  int64_t rateTime = 0;
  int64_t (*clock)() = nullptr;
  int (*rateOf)(int64_t, int64_t) = nullptr;
  DWORD sendTimeoutMs = CTsUdpMulticaster::kSendTimeoutMs;

  ~TcpClient() {
    for (SharedPacket* p : queue) p->Release();
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (thread) CloseHandle(thread);
    if (stopEvent) WSACloseEvent(stopEvent);
    if (sendEvent) WSACloseEvent(sendEvent);
    if (wakeEvent) CloseHandle(wakeEvent);
  }

  static DWORD WINAPI ThreadProc(LPVOID param) {
    static_cast<TcpClient*>(param)->SendLoop();
    return 0;
  }

  void SendLoop() {
    const HANDLE events[2] = {stopEvent, wakeEvent};
    bool run = true;
    // The two vectors trade places, so their storage is kept.
    std::vector<SharedPacket*> batch;
    while (run) {
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (r != WAIT_OBJECT_0 + 1) break;
      {
        CAutoLock l(&lock);
        ResetEvent(wakeEvent);
        batch.swap(queue);
      }
      for (SharedPacket* p : batch) {
        if (run && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) run = false;
        if (run) run = Send(p);
        p->Release();
      }
      batch.clear();
    }
    if (socket != INVALID_SOCKET) closesocket(socket);
    socket = INVALID_SOCKET;
    ended = true;
  }

  bool Send(SharedPacket* p) {
    WSAResetEvent(sendEvent);
    WSAOVERLAPPED ov{};
    ov.hEvent = sendEvent;
    WSABUF buf;
    buf.len = static_cast<ULONG>(p->length);
    buf.buf = reinterpret_cast<CHAR*>(p->bytes.get());
    DWORD sent = 0;
    bool ok = false;
    if (WSASend(socket, &buf, 1, &sent, 0, &ov, nullptr) == 0) {
      ok = true;
    } else if (WSAGetLastError() == WSA_IO_PENDING) {
      // A packet is far smaller than the socket's buffer: a send still
      // pending after the time-out means the peer has stopped reading.
      const HANDLE events[2] = {stopEvent, sendEvent};
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, sendTimeoutMs);
      if (r == WAIT_OBJECT_0 + 1) {
        DWORD flags = 0;
        ok = WSAGetOverlappedResult(socket, &ov, &sent, FALSE, &flags) != FALSE;
      } else {
        // Stopped, timed out (or a failed wait) with the send pending:
        // closing the socket ends the operation before its record leaves
        // this frame.
        closesocket(socket);
        socket = INVALID_SOCKET;
      }
    }
    byteCount += p->length;
    UpdateRate();
    return ok;
  }

  void UpdateRate() {
    const int64_t now = clock();
    if (now < rateTime) {
      byteCount = 0;
      rateTime = now;
      return;
    }
    if (now - rateTime <= 5000000) return;
    rate = rateTime == 0 ? 0 : rateOf(byteCount, now - rateTime);
    byteCount = 0;
    rateTime = now;
  }
};

HRESULT CTsUdpMulticaster::StartListener() {
  const u_short port = htons(static_cast<u_short>(m_port & 0xFFFF));
  SOCKET s4 = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s4 == INVALID_SOCKET) return HRESULT_FROM_WIN32(WSAGetLastError());
  const int on = 1;
  // Lets a new Start bind again while connections of the last run linger;
  // a port that another listener holds still fails.
  setsockopt(s4, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
  SOCKADDR_IN a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = port;
  a4.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s4, reinterpret_cast<const SOCKADDR*>(&a4), sizeof(a4)) != 0 || listen(s4, 5) != 0) {
    const int err = WSAGetLastError();
    closesocket(s4);
    return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
  }

  SOCKET s6 = WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s6 != INVALID_SOCKET) {
    setsockopt(s6, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
    // The IPv4 listener has the port's IPv4 side.
    setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof(on));
    SOCKADDR_IN6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = port;
    a6.sin6_addr = in6addr_any;
    if (bind(s6, reinterpret_cast<const SOCKADDR*>(&a6), sizeof(a6)) != 0 || listen(s6, SOMAXCONN) != 0) {
      closesocket(s6);
      s6 = INVALID_SOCKET;
    }
  }

  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread =
      stop ? CreateThread(nullptr, 0, &CTsUdpMulticaster::AcceptThreadProc, this, CREATE_SUSPENDED, nullptr) : nullptr;
  if (!thread) {
    if (stop) CloseHandle(stop);
    closesocket(s4);
    if (s6 != INVALID_SOCKET) closesocket(s6);
    return E_FAIL;
  }
  u_long nb = 1;
  ioctlsocket(s4, FIONBIO, &nb);
  if (s6 != INVALID_SOCKET) ioctlsocket(s6, FIONBIO, &nb);
  SOCKADDR_IN bound{};
  int len = sizeof(bound);
  if (getsockname(s4, reinterpret_cast<SOCKADDR*>(&bound), &len) == 0) m_listeningPort = ntohs(bound.sin_port);
  m_listen4 = s4;
  m_listen6 = s6;
  m_acceptStop = stop;
  m_acceptThread = thread;
  ResumeThread(thread);
  m_state = VLQ_STREAM_STATE_WAITING;
  return S_OK;
}

void CTsUdpMulticaster::StopListener() {
  if (!m_acceptThread) return;
  SetEvent(m_acceptStop);
  WaitForSingleObject(m_acceptThread, INFINITE);
  CloseHandle(m_acceptThread);
  CloseHandle(m_acceptStop);
  m_acceptThread = m_acceptStop = nullptr;
  if (m_listen4 != INVALID_SOCKET) closesocket(m_listen4);
  if (m_listen6 != INVALID_SOCKET) closesocket(m_listen6);
  m_listen4 = m_listen6 = INVALID_SOCKET;
  m_listeningPort = 0;
}

UINT CTsUdpMulticaster::GetListeningPort() const { return m_listeningPort; }

DWORD WINAPI CTsUdpMulticaster::AcceptThreadProc(LPVOID param) {
  static_cast<CTsUdpMulticaster*>(param)->AcceptLoop();
  return 0;
}

void CTsUdpMulticaster::AcceptLoop() {
  while (WaitForSingleObject(m_acceptStop, 5) == WAIT_TIMEOUT) {
    for (SOCKET l : {m_listen4, m_listen6}) {
      if (l == INVALID_SOCKET) continue;
      for (;;) {
        SOCKADDR_STORAGE from{};
        int len = sizeof(from);
        SOCKET s = accept(l, reinterpret_cast<SOCKADDR*>(&from), &len);
        if (s == INVALID_SOCKET) break;
        AcceptClient(s);
      }
    }
  }
}

void CTsUdpMulticaster::AcceptClient(SOCKET s) {
  {
    CAutoLock lock(&m_clientLock);
    if (m_clients.size() >= kMaxTcpClients) PurgeEndedClients();
    if (m_clients.size() >= kMaxTcpClients) {
      closesocket(s);
      return;
    }
  }
  u_long nb = 1;
  ioctlsocket(s, FIONBIO, &nb);
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
  const int size = 65536;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof(size));

  TcpClient* c = new (std::nothrow) TcpClient();
  if (!c) {
    closesocket(s);
    return;
  }
  c->socket = s;
  c->clock = &CTsUdpMulticaster::ReadLocalTime;
  c->rateOf = &CTsUdpMulticaster::RateKbps;
  c->sendTimeoutMs = m_sendTimeoutMs;
  c->stopEvent = WSACreateEvent();
  c->sendEvent = WSACreateEvent();
  c->wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (c->stopEvent && c->sendEvent && c->wakeEvent)
    c->thread = CreateThread(nullptr, 0, &TcpClient::ThreadProc, c, CREATE_SUSPENDED, nullptr);
  if (!c->thread) {
    delete c;  // closes the socket
    return;
  }
  {
    CAutoLock lock(&m_clientLock);
    m_clients.push_back(c);
  }
  ResumeThread(c->thread);
  m_state = VLQ_STREAM_STATE_SENDING;
}

// Removes the clients whose thread has ended. Under the client-list lock.
void CTsUdpMulticaster::PurgeEndedClients() {
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    TcpClient* c = *it;
    if (!c->ended) {
      ++it;
      continue;
    }
    WaitForSingleObject(c->thread, INFINITE);
    delete c;
    it = m_clients.erase(it);
  }
}

void CTsUdpMulticaster::HandOver(const BYTE* data, int length) {
  CAutoLock lock(&m_clientLock);
  if (m_clients.empty()) return;
  PurgeEndedClients();
  if (m_clients.empty()) {
    m_state = VLQ_STREAM_STATE_WAITING;
    return;
  }
  SharedPacket* p = new (std::nothrow) SharedPacket();
  if (!p) return;
  p->bytes.reset(new (std::nothrow) BYTE[static_cast<size_t>(length)]);
  if (!p->bytes) {
    delete p;
    return;
  }
  std::memcpy(p->bytes.get(), data, static_cast<size_t>(length));
  p->length = length;
  p->AddRef();
  for (TcpClient* c : m_clients) {
    CAutoLock cl(&c->lock);
    if (c->queue.size() >= kMaxClientPackets) continue;
    p->AddRef();
    c->queue.push_back(p);
    // The event is set while the queue holds packets.
    if (c->queue.size() == 1) SetEvent(c->wakeEvent);
  }
  p->Release();
}

void CTsUdpMulticaster::CloseAllClients() {
  CAutoLock lock(&m_clientLock);
  // All threads are told first, then joined, so a hundred clients end
  // together.
  for (TcpClient* c : m_clients) SetEvent(c->stopEvent);
  for (TcpClient* c : m_clients) {
    WaitForSingleObject(c->thread, INFINITE);
    delete c;
  }
  m_clients.clear();
}

int CTsUdpMulticaster::ClientRateSum() {
  CAutoLock lock(&m_clientLock);
  int sum = 0;
  for (const TcpClient* c : m_clients) sum += c->rate;
  return sum;
}

int CTsUdpMulticaster::GetThreadCount() {
  int n = (m_sendThread ? 1 : 0) + (m_acceptThread ? 1 : 0);
  CAutoLock lock(&m_clientLock);
  for (const TcpClient* c : m_clients)
    if (!c->ended) ++n;
  return n;
}

}  // namespace vlqnetsink
