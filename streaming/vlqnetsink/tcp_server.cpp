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

// Buffers one gathered send takes at most.
constexpr DWORD kMaxGather = 64;

// One accepted connection. The owner creates it and its thread, and alone
// joins the thread and frees it; the thread owns the socket while it runs
// and closes it as it ends, then sets `ended`.
struct TcpClient {
  SOCKET socket = INVALID_SOCKET;
  CWorkerThread thread;
  HANDLE stopEvent = nullptr;  // ends the thread, also out of a pending send
  HANDLE sendEvent = nullptr;  // completion of the overlapped send
  HANDLE wakeEvent = nullptr;  // packets were queued
  std::atomic<bool> ended{false};
  CCritSec lock;
  std::vector<SharedPacket*> queue;  // guarded by lock
  bool woken = false;  // guarded by lock: wakeEvent set since the thread last took the queue
  std::atomic<int> rate{0};
  int64_t byteCount = 0;
  int64_t rateTime = 0;
  int64_t (*clock)() = nullptr;
  int (*rateOf)(int64_t, int64_t) = nullptr;
  DWORD sendTimeoutMs = CTsUdpMulticaster::kSendTimeoutMs;

  ~TcpClient() {
    for (SharedPacket* p : queue) p->Release();
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (stopEvent) WSACloseEvent(stopEvent);
    if (sendEvent) WSACloseEvent(sendEvent);
    if (wakeEvent) CloseHandle(wakeEvent);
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
        woken = false;
        batch.swap(queue);
      }
      run = SendBatch(batch);
      for (SharedPacket* p : batch) p->Release();
      batch.clear();
    }
    if (socket != INVALID_SOCKET) closesocket(socket);
    socket = INVALID_SOCKET;
    ended = true;
  }

  // Sends the packets in order, as many per call as kMaxGather lets: a
  // non-blocking gathered send takes what the socket's buffer holds, and
  // when it is full the rest of one packet goes out as an overlapped send
  // waited on with the time-out. So the time-out still only ever covers a
  // send of at most one packet, far smaller than the socket's buffer, and
  // starts again with each one: it runs out only when the peer took no
  // packet's worth of bytes for that long, however many were gathered.
  // False when the client is done for (stopped, failed or timed out).
  bool SendBatch(const std::vector<SharedPacket*>& batch) {
    size_t next = 0;  // the first packet not wholly sent
    while (next < batch.size()) {
      if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return false;
      WSABUF bufs[kMaxGather];
      DWORD count = 0;
      ULONG total = 0;
      for (size_t i = next; i < batch.size() && count < kMaxGather; ++i, ++count) {
        bufs[count].buf = reinterpret_cast<CHAR*>(batch[i]->bytes.get());
        bufs[count].len = static_cast<ULONG>(batch[i]->length);
        total += bufs[count].len;
      }
      DWORD sent = 0;
      if (WSASend(socket, bufs, count, &sent, 0, nullptr, nullptr) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return Failed(batch[next]);
        sent = 0;
      }
      // The packets wholly sent, then the part sent of the next one.
      for (; total > 0 && sent >= static_cast<ULONG>(batch[next]->length); ++next) {
        sent -= static_cast<ULONG>(batch[next]->length);
        total -= static_cast<ULONG>(batch[next]->length);
        byteCount += batch[next]->length;
      }
      UpdateRate();
      if (total == 0) continue;
      // The socket's buffer is full.
      SharedPacket* p = batch[next];
      if (!SendPending(reinterpret_cast<CHAR*>(p->bytes.get()) + sent, static_cast<ULONG>(p->length) - sent))
        return Failed(p);
      byteCount += p->length;
      ++next;
      UpdateRate();
    }
    return true;
  }

  // The packet the client failed at counts as sent, as the others do.
  bool Failed(const SharedPacket* p) {
    byteCount += p->length;
    UpdateRate();
    return false;
  }

  // One overlapped send of `len` bytes, waited on with the stop event and
  // the time-out. True when every byte went.
  bool SendPending(CHAR* data, ULONG len) {
    WSAResetEvent(sendEvent);
    WSAOVERLAPPED ov{};
    ov.hEvent = sendEvent;
    WSABUF buf;
    buf.len = len;
    buf.buf = data;
    DWORD sent = 0;
    if (WSASend(socket, &buf, 1, &sent, 0, &ov, nullptr) == 0) return true;
    if (WSAGetLastError() != WSA_IO_PENDING) return false;
    const HANDLE events[2] = {stopEvent, sendEvent};
    if (WaitForMultipleObjects(2, events, FALSE, sendTimeoutMs) == WAIT_OBJECT_0 + 1) {
      DWORD flags = 0;
      return WSAGetOverlappedResult(socket, &ov, &sent, FALSE, &flags) != FALSE;
    }
    // Stopped, timed out (or a failed wait) with the send pending: closing
    // the socket ends the operation before its record leaves this frame.
    closesocket(socket);
    socket = INVALID_SOCKET;
    return false;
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
  WSAEVENT ev4 = WSACreateEvent();
  WSAEVENT ev6 = s6 != INVALID_SOCKET ? WSACreateEvent() : nullptr;
  // The listeners set their events (and turn non-blocking) before the
  // thread waits on them.
  bool ready = stop && ev4 && WSAEventSelect(s4, ev4, FD_ACCEPT) == 0;
  if (ready && s6 != INVALID_SOCKET) ready = ev6 && WSAEventSelect(s6, ev6, FD_ACCEPT) == 0;
  if (ready) {
    // The thread reads its listeners and events from the members.
    m_listen4 = s4;
    m_listen6 = s6;
    m_acceptStop = stop;
    m_acceptEvent4 = ev4;
    m_acceptEvent6 = ev6;
    ready = m_acceptThread.Start([this] { AcceptLoop(); });
  }
  if (!ready) {
    closesocket(s4);
    if (s6 != INVALID_SOCKET) closesocket(s6);
    if (stop) CloseHandle(stop);
    if (ev4) WSACloseEvent(ev4);
    if (ev6) WSACloseEvent(ev6);
    m_listen4 = m_listen6 = INVALID_SOCKET;
    m_acceptStop = nullptr;
    m_acceptEvent4 = m_acceptEvent6 = nullptr;
    return E_FAIL;
  }
  SOCKADDR_IN bound{};
  int len = sizeof(bound);
  if (getsockname(s4, reinterpret_cast<SOCKADDR*>(&bound), &len) == 0) m_listeningPort = ntohs(bound.sin_port);
  m_state = VLQ_STREAM_STATE_WAITING;
  return S_OK;
}

void CTsUdpMulticaster::StopListener() {
  if (!m_acceptThread.Joinable()) return;
  SetEvent(m_acceptStop);
  m_acceptThread.Stop();
  CloseHandle(m_acceptStop);
  m_acceptStop = nullptr;
  // The listeners go first: a connection coming meanwhile must find no
  // closed event to set.
  if (m_listen4 != INVALID_SOCKET) closesocket(m_listen4);
  if (m_listen6 != INVALID_SOCKET) closesocket(m_listen6);
  m_listen4 = m_listen6 = INVALID_SOCKET;
  if (m_acceptEvent4) WSACloseEvent(m_acceptEvent4);
  if (m_acceptEvent6) WSACloseEvent(m_acceptEvent6);
  m_acceptEvent4 = m_acceptEvent6 = nullptr;
  m_listeningPort = 0;
}

UINT CTsUdpMulticaster::GetListeningPort() const { return m_listeningPort; }

// Sleeps until a connection waits at a listener or Stop; then takes every
// waiting connection. Taking the recorded events resets a listener's event
// before its connections are taken, so one that comes after the last
// accept sets it again.
void CTsUdpMulticaster::AcceptLoop() {
  const SOCKET listeners[2] = {m_listen4, m_listen6};
  const HANDLE events[3] = {m_acceptStop, m_acceptEvent4, m_acceptEvent6};
  const DWORD count = m_acceptEvent6 ? 3 : 2;
  DWORD wait = INFINITE;
  for (;;) {
    const DWORD r = WaitForMultipleObjects(count, events, FALSE, wait);
    if (r == WAIT_OBJECT_0 || (r != WAIT_TIMEOUT && r >= WAIT_OBJECT_0 + count)) break;
    wait = INFINITE;
    for (int i = 0; i < 2; ++i) {
      if (listeners[i] == INVALID_SOCKET) continue;
      WSANETWORKEVENTS ne;
      WSAEnumNetworkEvents(listeners[i], events[i + 1], &ne);
      for (;;) {
        SOCKADDR_STORAGE from{};
        int len = sizeof(from);
        SOCKET s = accept(listeners[i], reinterpret_cast<SOCKADDR*>(&from), &len);
        if (s == INVALID_SOCKET) {
          const int error = WSAGetLastError();
          if (error == WSAECONNABORTED || error == WSAECONNRESET) continue;  // gone before it was taken
          // A connection left waiting (out of descriptors, say) sets no
          // event again: it is tried once more a little later.
          if (error != WSAEWOULDBLOCK) wait = 100;
          break;
        }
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
  // An accepted socket takes its listener's network events on Windows.
  WSAEventSelect(s, nullptr, 0);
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
  if (!c->stopEvent || !c->sendEvent || !c->wakeEvent || !c->thread.Start([c] { c->SendLoop(); })) {
    delete c;  // closes the socket
    return;
  }
  {
    CAutoLock lock(&m_clientLock);
    m_clients.push_back(c);
  }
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
    c->thread.Join();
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
    // A gathered send's worth wakes the thread at once; fewer wait for
    // WakeClients, so that one wake takes a sample's packets.
    if (!c->woken && c->queue.size() >= kMaxGather) {
      c->woken = true;
      SetEvent(c->wakeEvent);
    }
  }
  p->Release();
}

void CTsUdpMulticaster::WakeClients() {
  CAutoLock lock(&m_clientLock);
  for (TcpClient* c : m_clients) {
    CAutoLock cl(&c->lock);
    if (c->woken || c->queue.empty()) continue;
    c->woken = true;
    SetEvent(c->wakeEvent);
  }
}

void CTsUdpMulticaster::CloseAllClients() {
  CAutoLock lock(&m_clientLock);
  // All threads are told first, then joined, so a hundred clients end
  // together.
  for (TcpClient* c : m_clients) SetEvent(c->stopEvent);
  for (TcpClient* c : m_clients) {
    c->thread.Join();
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
  int n = (m_sendThread.Joinable() ? 1 : 0) + (m_acceptThread.Joinable() ? 1 : 0);
  CAutoLock lock(&m_clientLock);
  for (const TcpClient* c : m_clients)
    if (!c->ended) ++n;
  return n;
}

}  // namespace vlqnetsink
