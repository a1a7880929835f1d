// Senders: per track, send groups of at most 1000 clients, each served by
// its own thread that paces the packets against the stream's time stamps,
// sends each to every playing client, sends RTCP sender reports and takes
// an RTCP packet from a client's own address and RTCP port as a keep-alive
// of its session.
//
// A group thread never waits on one client: a send that would block loses
// that packet for that client only, and a client that is not playing (or
// has not started) is passed over. Pacing waits hold no lock: a group
// sleeps until its next packet is due or, with none queued, until one is.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "rtsp_internal.h"

namespace velkrtsp {

namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kSenderReport = 28;
constexpr size_t kRtcpReceive = 8192;
// Datagrams taken off a client's RTCP socket per packet sent: others'
// datagrams do not hold the client's own back for long.
constexpr int kRtcpReadsPerPacket = 4;
constexpr int64_t kReportInterval = 5;  // seconds
constexpr uint32_t kNtpOffset = 2208988800u;

int CountClients(RtpSendGroup* g) {
  CGiveWayAutoLock lock(&g->clients_mutex);
  return int(g->clients.size());
}

enum class Due { Now, Later, Stopped };

// Whether the packet's media time (plus 50 ms) has passed on the stream's
// clock; with `wait`, waits until it has (Stopped when the thread is asked
// to stop meanwhile).
Due Pace(RtpSendGroup* g, const RtpPacket* packet, bool wait) {
  RtspStreamer* s = g->sender->streamer;
  const uint32_t ts = packet->timestamp_ms;
  const int64_t now = NowMs1601();
  uint32_t base_ts;
  int64_t base_wall;
  {
    CAutoLock lock(&s->pacing_mutex);
    if (s->base_wall_ms == 0 || s->base_timestamp_ms == 0) {
      s->base_wall_ms = now;
      s->base_timestamp_ms = ts;
      return Due::Now;
    }
    base_ts = s->base_timestamp_ms;
    base_wall = s->base_wall_ms;
  }
  const uint32_t last = g->last_timestamp_ms;
  if (!(ts > last && ts > base_ts && ts - last < 1000)) return Due::Now;
  const int64_t media = int64_t(ts - base_ts);
  if (media - (now - base_wall) >= 3000) return Due::Now;
  for (int64_t late = now - base_wall - (media + 50); late <= 0; late = NowMs1601() - base_wall - (media + 50)) {
    if (!wait) return Due::Later;
    // Due once `late` turns positive; the clock is read again after each
    // sleep (a sleep of at most a second, in case it steps).
    if (!g->worker.Sleep(DWORD(std::min<int64_t>(1 - late, 1000)))) return Due::Stopped;
  }
  return Due::Now;
}

void BuildSenderReport(uint8_t* r, uint32_t ssrc, int64_t created, uint32_t timestamp_ms, uint32_t rtp_timestamp,
                       uint32_t packets, uint32_t octets) {
  const uint32_t seconds = uint32_t(uint64_t(created) + kNtpOffset + timestamp_ms / 1000);
  const uint32_t fraction = uint32_t(double(timestamp_ms % 1000) * 4294967.296);
  const uint32_t words[6] = {ssrc, seconds, fraction, rtp_timestamp, packets, octets};
  r[0] = 0x80;
  r[1] = 200;
  r[2] = 0;
  r[3] = 6;
  for (int i = 0; i < 6; ++i) {
    r[4 + 4 * i] = uint8_t(words[i] >> 24);
    r[5 + 4 * i] = uint8_t(words[i] >> 16);
    r[6 + 4 * i] = uint8_t(words[i] >> 8);
    r[7 + 4 * i] = uint8_t(words[i]);
  }
}

// Reads what waits on the client's RTCP socket (a few datagrams at most);
// true when one came from the client's own address and RTCP port.
// `drained` is set when the socket had no more.
bool FromClient(RtpClient* c, uint8_t* rtcp_in, bool* drained) {
  bool own = false;
  for (int i = 0; i < kRtcpReadsPerPacket; ++i) {
    sockaddr_in from{};
    int length = sizeof from;
    if (recvfrom(c->rtcp_socket, reinterpret_cast<char*>(rtcp_in), int(kRtcpReceive), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), &length) < 1) {
      *drained = true;
      break;
    }
    own = own || (from.sin_family == AF_INET && from.sin_addr.s_addr == c->rtcp_destination.sin_addr.s_addr &&
                  from.sin_port == c->rtcp_destination.sin_port);
  }
  return own;
}

// Under clients_mutex: marks the watched RTCP sockets that have a
// datagram waiting, in one look (room for every client: the watch is
// level-triggered, and a waiting client's socket is never read). False
// when there is no watch (every socket is read).
bool PollRtcp(RtpSendGroup* g, std::vector<epoll_event>* events, std::vector<int>* marked) {
  if (g->rtcp_watch < 0 && !g->clients.empty()) g->rtcp_watch = epoll_create1(EPOLL_CLOEXEC);
  if (g->rtcp_watch < 0) return false;
  if (events->size() < g->clients.size() + 1) events->resize(g->clients.size() + 64);
  int n;
  do {
    n = epoll_wait(g->rtcp_watch, events->data(), int(events->size()), 0);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < n; ++i) {
    const int fd = (*events)[size_t(i)].data.fd;
    if (fd < 0) continue;
    if (size_t(fd) >= g->rtcp_ready.size()) g->rtcp_ready.resize(size_t(fd) + 1024, 0);
    if (!g->rtcp_ready[size_t(fd)]) {
      g->rtcp_ready[size_t(fd)] = 1;
      marked->push_back(fd);
    }
  }
  return true;
}

// Under clients_mutex: whether the client's RTCP socket may hold a
// datagram. A socket not watched yet joins the watch and is read once.
bool RtcpWaiting(RtpSendGroup* g, RtpClient* c, bool watching) {
  if (!watching) return true;
  const int fd = int(c->rtcp_socket);
  if (!c->rtcp_watched) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (epoll_ctl(g->rtcp_watch, EPOLL_CTL_ADD, fd, &e) == 0 ||
        (errno == EEXIST && epoll_ctl(g->rtcp_watch, EPOLL_CTL_MOD, fd, &e) == 0))
      c->rtcp_watched = true;
    return true;
  }
  return size_t(fd) < g->rtcp_ready.size() && g->rtcp_ready[size_t(fd)];
}

// Packets handed to the clients together: those due at once (the slices
// and fragments of one picture).
constexpr size_t kBatch = 16;

// The RTP datagrams of a batch for one client, sent with one call.
struct Outgoing {
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  size_t count = 0;
};

// Sends what is gathered for the client, in order. A datagram that would
// block (a full socket buffer) is lost for this client only, and the
// next is tried.
void SendRtp(RtpClient* c, Outgoing* out) {
  const int fd = int(c->rtp_socket);
  size_t at = 0;
  while (at < out->count) {
    const int n = sendmmsg(fd, out->messages + at, unsigned(out->count - at), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      for (size_t i = at; i < at + size_t(n); ++i) {
        const size_t length = out->parts[i].iov_len;
        c->window_bytes += length;
        c->octets_sent += uint32_t(length - kRtpHeader);
        c->packets_sent += 1;
      }
      at += size_t(n);
      continue;
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR) continue;
    if (error != 0 && error != EAGAIN && error != EWOULDBLOCK)
      Trace("%s, Send RTP Packet fail, Error: %d(%s)\n", "pSenderProc", error, ErrorText(error));
    ++at;
  }
  out->count = 0;
}

// Packets to every client of the group: for each client, packet by
// packet, its start at a key packet, its sender report when one is due
// and the datagrams waiting on its RTCP socket; then its RTP datagrams.
void Deliver(RtpSendGroup* g, RtpPacket* const* batch, size_t count, uint32_t ssrc, uint8_t* rtcp_in,
             std::vector<epoll_event>* events, std::vector<int>* marked, Outgoing* out) {
  RtpSender* sender = g->sender;
  RtspStreamer* s = sender->streamer;
  const int64_t now_ms = NowMs1601();
  const int64_t now_s = NowSeconds();
  CGiveWayAutoLock lock(&g->clients_mutex, CGiveWayAutoLock::kAfterWaiters);
  marked->clear();
  const bool watching = PollRtcp(g, events, marked);
  for (auto& owned : g->clients) {
    RtpClient* c = owned.get();
    bool rtcp_checked = false, rtcp_maybe = false;
    for (size_t k = 0; k < count; ++k) {
      const RtpPacket* packet = batch[k];
      if (!c->started && packet->key != 0) {
        c->started = 1;
        c->window_start = now_ms;
      }
      if (!(c->playing.load(std::memory_order_acquire) && c->started)) {
        if (!c->waiting_told) {
          Print("Client Waiting !!!\n");
          c->waiting_told = true;
        }
        continue;
      }
      // Due at most once a batch, before any of its RTP datagrams.
      if (now_s - c->last_report > kReportInterval) {
        uint8_t report[kSenderReport];
        BuildSenderReport(report, ssrc, s->created, packet->timestamp_ms, packet->rtp_timestamp, c->packets_sent,
                          c->octets_sent);
        if (sendto(c->rtcp_socket, reinterpret_cast<const char*>(report), int(sizeof report), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&c->rtcp_destination), int(sizeof c->rtcp_destination)) < 0) {
          const int error = WSAGetLastError();
          Trace("%s, Send RTCP Packet fail, Error: %d(%s)\n", "pSenderProc", error, ErrorText(error));
        }
        c->last_report = now_s;
      }
      if (!rtcp_checked) {
        rtcp_maybe = RtcpWaiting(g, c, watching);
        rtcp_checked = true;
      }
      bool drained = false;
      if (rtcp_maybe && FromClient(c, rtcp_in, &drained)) {
        if (s->server) RefreshSession(s->server, c->session);
        Trace("%s, UpdateSession: %s\n", "pSenderProc", c->session);
      }
      if (drained) rtcp_maybe = false;
      const size_t i = out->count++;
      out->parts[i].iov_base = const_cast<uint8_t*>(packet->data.data());
      out->parts[i].iov_len = packet->data.size();
      msghdr& m = out->messages[i].msg_hdr;
      m = msghdr{};
      m.msg_name = &c->rtp_destination;
      m.msg_namelen = sizeof c->rtp_destination;
      m.msg_iov = &out->parts[i];
      m.msg_iovlen = 1;
    }
    SendRtp(c, out);
  }
  for (int fd : *marked) g->rtcp_ready[size_t(fd)] = 0;
}

void pSenderProc(RtpSendGroup* g) {
  RtpSender* sender = g->sender;
  uint32_t ssrc = 0;
  if (!StreamerSsrc(sender->streamer, sender->payload, &ssrc)) return;
  std::unique_ptr<uint8_t[]> rtcp_in(new (std::nothrow) uint8_t[kRtcpReceive]);
  if (!rtcp_in) return;
  std::vector<epoll_event> events;
  std::vector<int> marked;
  std::unique_ptr<Outgoing> out(new (std::nothrow) Outgoing);
  if (!out) return;
  RtpPacket* batch[kBatch];
  while (g->worker.Running()) {
    // The first packet queued, waited for until due; then those after it
    // that are due as well.
    size_t count = 0;
    {
      CAutoLock lock(&g->queue_mutex);
      if (g->queue_head < g->queue.size()) batch[count++] = g->queue[g->queue_head];
    }
    if (count == 0) {
      WaitFor(g->worker, g->queued, INFINITE);
      continue;
    }
    sender->last_sequence.store(batch[0]->sequence, std::memory_order_relaxed);
    sender->last_rtp_timestamp.store(batch[0]->rtp_timestamp, std::memory_order_relaxed);
    if (Pace(g, batch[0], true) == Due::Stopped) break;
    g->last_timestamp_ms = batch[0]->timestamp_ms;
    while (count < kBatch) {
      RtpPacket* next = nullptr;
      {
        CAutoLock lock(&g->queue_mutex);
        if (g->queue_head + count < g->queue.size()) next = g->queue[g->queue_head + count];
      }
      if (next == nullptr || Pace(g, next, false) != Due::Now) break;
      sender->last_sequence.store(next->sequence, std::memory_order_relaxed);
      sender->last_rtp_timestamp.store(next->rtp_timestamp, std::memory_order_relaxed);
      g->last_timestamp_ms = next->timestamp_ms;
      batch[count++] = next;
    }
    try {
      Deliver(g, batch, count, ssrc, rtcp_in.get(), &events, &marked, out.get());
    } catch (const std::bad_alloc&) {
      // No room for the ready flags: these packets are lost for the group.
      out->count = 0;
    }
    {
      CAutoLock lock(&g->queue_mutex);
      g->queue_head += count;
      if (g->queue_head == g->queue.size()) {
        g->queue.clear();
        g->queue_head = 0;
      } else if (g->queue_head >= 4096) {
        g->queue.erase(g->queue.begin(), g->queue.begin() + ptrdiff_t(g->queue_head));
        g->queue_head = 0;
      }
    }
    for (size_t i = 0; i < count; ++i) batch[i]->Release();
  }
}

template <typename Fn>
void ForEachClient(RtspStreamer* s, Fn fn) {
  CAutoLock senders(&s->senders_mutex);
  for (auto& sender : s->senders) {
    CAutoLock groups(&sender->groups_mutex);
    for (auto& g : sender->groups) {
      CGiveWayAutoLock clients(&g->clients_mutex);
      for (auto& c : g->clients) fn(sender.get(), c.get());
    }
  }
}

}  // namespace

RtpClient::~RtpClient() {
  CloseSocket(&rtp_socket);
  CloseSocket(&rtcp_socket);
}

void ClientsRemoved(RtpSendGroup* g) {
  if (!g->clients.empty() || g->rtcp_watch < 0) return;
  close(g->rtcp_watch);
  g->rtcp_watch = -1;
}

RtpSendGroup::~RtpSendGroup() {
  worker.Stop();
  if (rtcp_watch >= 0) close(rtcp_watch);
  CAutoLock lock(&queue_mutex);
  for (size_t i = queue_head; i < queue.size(); ++i) queue[i]->Release();
  queue.clear();
  queue_head = 0;
}

bool StartSendGroup(RtpSendGroup* group) {
  group->queued.Open();
  return group->worker.Start([group] { pSenderProc(group); });
}

bool VelkRtpSenderAddRtpClient(RtpSender* sender, const char* session, SOCKET rtp, SOCKET rtcp,
                               uint16_t client_rtp_port, uint16_t client_rtcp_port, const sockaddr_in& peer) {
  if (sender == nullptr || session == nullptr || rtp == INVALID_SOCKET || rtcp == INVALID_SOCKET) return false;
  std::unique_ptr<RtpClient> c(new (std::nothrow) RtpClient);
  if (!c) return false;
  strncpy(c->session, session, kSessionIdLength);
  c->session[kSessionIdLength] = 0;
  c->rtp_socket = rtp;
  c->rtcp_socket = rtcp;
  c->client_rtp_port = client_rtp_port;
  c->client_rtcp_port = client_rtcp_port;
  c->rtp_destination = peer;
  c->rtp_destination.sin_family = AF_INET;
  c->rtp_destination.sin_port = htons(client_rtp_port);
  c->rtcp_destination = c->rtp_destination;
  c->rtcp_destination.sin_port = htons(client_rtcp_port);
  // On failure the caller keeps its sockets.
  auto give_back = [&c] {
    c->rtp_socket = INVALID_SOCKET;
    c->rtcp_socket = INVALID_SOCKET;
    return false;
  };

  CAutoLock lock(&sender->groups_mutex);
  const char* fn = "VelkRtpSenderAddRtpClient";
  for (size_t i = 0; i < sender->groups.size(); ++i) {
    RtpSendGroup* g = sender->groups[i].get();
    if (g == nullptr) continue;
    const int count = CountClients(g);
    Print("%s, Now Client Count: %u\n", fn, unsigned(count));
    if (size_t(count) == kClientsPerGroup) continue;
    if (size_t(count) > kClientsPerGroup) {
      Print("%s, Error: too much client !!!\n", fn);
      continue;
    }
    bool join = i + 1 == sender->groups.size();
    if (!join && sender->groups[i + 1]) {
      const int next = CountClients(sender->groups[i + 1].get());
      Print("%s, Next Client Count: %u\n", fn, unsigned(next));
      if (next > count) join = true;
      else if (next < count) Print("%s, Now client count more than Next !!!\n", fn);
    }
    if (join) {
      CGiveWayAutoLock clients(&g->clients_mutex);
      try {
        g->clients.push_back(std::move(c));
      } catch (const std::bad_alloc&) {
        return give_back();
      }
      return true;
    }
  }
  Print("%s, create new sendgroup, then add client\n", fn);
  try {
    auto g = std::make_unique<RtpSendGroup>();
    g->sender = sender;
    g->clients.push_back(std::move(c));
    RtpSendGroup* raw = g.get();
    sender->groups.push_back(std::move(g));
    StartSendGroup(raw);
  } catch (const std::bad_alloc&) {
    if (c) return give_back();
    return false;
  }
  return true;
}

bool AddRtpClient(RtspStreamer* s, int track, const char* session, SOCKET rtp, SOCKET rtcp, uint16_t client_rtp_port,
                  uint16_t client_rtcp_port, const sockaddr_in& peer) {
  if (s == nullptr || session == nullptr || rtp == INVALID_SOCKET || rtcp == INVALID_SOCKET) return false;
  CAutoLock lock(&s->senders_mutex);
  for (auto& sender : s->senders)
    if (sender->payload == track)
      return VelkRtpSenderAddRtpClient(sender.get(), session, rtp, rtcp, client_rtp_port, client_rtcp_port, peer);
  return false;
}

int MarkPlaying(RtspStreamer* s, const char* session) {
  if (s == nullptr || session == nullptr) return 0;
  int n = 0;
  ForEachClient(s, [&](RtpSender*, RtpClient* c) {
    if (strcmp(c->session, session) == 0) {
      c->playing.store(1, std::memory_order_release);
      ++n;
    }
  });
  return n;
}

void CollectRtpInfo(RtspStreamer* s, const char* session, std::vector<RtpInfoEntry>* entries) {
  if (s == nullptr || session == nullptr || entries == nullptr) return;
  ForEachClient(s, [&](RtpSender* sender, RtpClient* c) {
    if (strcmp(c->session, session) == 0)
      entries->push_back({sender->payload, sender->last_sequence.load(), sender->last_rtp_timestamp.load()});
  });
}

int RemoveSessionClients(RtspStreamer* s, const char* session) {
  if (s == nullptr || session == nullptr) return 0;
  int n = 0;
  CAutoLock senders(&s->senders_mutex);
  for (auto& sender : s->senders) {
    CAutoLock groups(&sender->groups_mutex);
    for (auto& g : sender->groups) {
      CGiveWayAutoLock clients(&g->clients_mutex);
      for (auto it = g->clients.begin(); it != g->clients.end();) {
        if (strcmp((*it)->session, session) == 0) {
          it = g->clients.erase(it);
          ++n;
        } else {
          ++it;
        }
      }
      ClientsRemoved(g.get());
    }
  }
  return n;
}

uint64_t RatePass(RtspStreamer* s, int64_t now_ms1601) {
  if (s == nullptr) return 0;
  uint64_t sum = 0;
  ForEachClient(s, [&](RtpSender*, RtpClient* c) {
    const int64_t elapsed = now_ms1601 - c->window_start;
    if (elapsed == 0) return;
    if (elapsed > 0) {
      c->rate = (c->window_bytes / 128) * 1000 / uint64_t(elapsed);
      sum += c->rate;
    }
    if (elapsed > 10000 || elapsed < 0) {
      c->window_start = now_ms1601;
      c->window_bytes = 0;
    }
  });
  return sum;
}

}  // namespace velkrtsp
