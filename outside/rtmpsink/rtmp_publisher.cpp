#include "rtmp_publisher.h"

#include <fcntl.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "server_replies.h"
#include "winerror.h"

namespace velkrtmpsink {

namespace {

AVal Val(std::string& s) { return AVal{s.empty() ? nullptr : &s[0], int(s.size())}; }

void QuietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { RTMP_LogSetLevel(RTMP_LOGCRIT); });
}

// librtmp writes with plain send(), which raises SIGPIPE on a connection the
// server has closed. This thread holds SIGPIPE blocked while librtmp runs; a
// SIGPIPE raised meanwhile is taken before the mask comes back, unless one
// was already pending. The process's disposition is left alone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    m_wasPending = Pending();
    m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_saved) == 0;
  }
  ~SigpipeBlock() {
    if (!m_blocked) return;
    if (!m_wasPending && Pending()) {
      const timespec none = {0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static bool Pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t m_pipe, m_saved;
  bool m_wasPending = false;
  bool m_blocked = false;
};

const HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);
const HRESULT kRefused = HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
const HRESULT kHostileReply = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

}  // namespace

bool RtmpPublisher::Watch(int fd) {
  CAutoLock lock(&m_cancelLock);
  if (m_cancelled && fd >= 0) return false;
  m_watched = fd;
  return true;
}

bool RtmpPublisher::Cancelled() {
  CAutoLock lock(&m_cancelLock);
  return m_cancelled;
}

void RtmpPublisher::Cancel() {
  CAutoLock lock(&m_cancelLock);
  m_cancelled = true;
  if (m_watched >= 0) shutdown(m_watched, SHUT_RDWR);
}

void RtmpPublisher::Rearm() {
  CAutoLock lock(&m_cancelLock);
  m_cancelled = false;
}

// librtmp's own connect waits as long as the system lets it; this one gives
// up after the time-out, so an unreachable server cannot hold the stream.
// IPv4 only, as librtmp connects.
bool RtmpPublisher::Reachable(sockaddr_in* found) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(m_target.host.c_str(), std::to_string(m_target.port).c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* a = list; a && !ok; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    if (!Watch(s)) {
      close(s);
      break;
    }
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof(err);
      ok = poll(&p, 1, m_target.timeoutSeconds * 1000) == 1 &&
           getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    Watch(-1);
    close(s);
    if (ok) memcpy(found, a->ai_addr, sizeof(*found));
  }
  freeaddrinfo(list);
  return ok;
}

HRESULT RtmpPublisher::Connect(const RtmpTarget& target) {
  Close();
  QuietLibrary();
  m_target = target;
  sockaddr_in server{};
  if (!Reachable(&server) || Cancelled()) return Cancelled() ? kCancelled : kRefused;
  m_tcUrl = "rtmp://" + m_target.host + ":" + std::to_string(m_target.port) + "/" + m_target.app;
  m_r = RTMP_Alloc();
  if (!m_r) return E_OUTOFMEMORY;
  RTMP_Init(m_r);
  AVal host = Val(m_target.host), app = Val(m_target.app), path = Val(m_target.stream), tc = Val(m_tcUrl);
  AVal empty = {nullptr, 0};
  RTMP_SetupStream(m_r, RTMP_PROTOCOL_RTMP, &host, unsigned(m_target.port), &empty, &path, &tc, &empty, &empty, &app,
                   &empty, &empty, 0, &empty, &empty, &empty, 0, 0, 1, m_target.timeoutSeconds);
  RTMP_EnableWrite(m_r);
  if (m_target.bufferMs > 0) RTMP_SetBufferMS(m_r, m_target.bufferMs);
  SigpipeBlock noSigpipe;
  // RTMP_Connect in its two steps, so that Cancel reaches the handshake.
  if (!RTMP_Connect0(m_r, reinterpret_cast<sockaddr*>(&server))) {
    Close();
    return kRefused;
  }
  // A descriptor of our own for Cancel: librtmp closes its own when a call
  // fails, and ours keeps the socket until Close.
  m_ownSocket = fcntl(RTMP_Socket(m_r), F_DUPFD_CLOEXEC, 0);
  if (m_ownSocket < 0 || !Watch(m_ownSocket)) {
    const bool cancelled = m_ownSocket >= 0;
    Close();
    return cancelled ? kCancelled : E_FAIL;
  }
  // librtmp sets a time-out on reads only; a server that stops reading must
  // not hold a send for longer.
  const timeval limit = {m_target.timeoutSeconds, 0};
  setsockopt(m_ownSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  m_r->m_bSendCounter = TRUE;
  if (!RTMP_Connect1(m_r, nullptr)) {
    Close();
    return Cancelled() ? kCancelled : kRefused;
  }
  // Larger chunks than the protocol's 128 bytes, announced before publishing.
  if (m_target.chunkSize > RTMP_DEFAULT_CHUNKSIZE) {
    char buf[RTMP_MAX_HEADER_SIZE + 4];
    RTMPPacket p;
    memset(&p, 0, sizeof(p));
    p.m_nChannel = 0x02;
    p.m_headerType = RTMP_PACKET_SIZE_LARGE;
    p.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
    p.m_body = buf + RTMP_MAX_HEADER_SIZE;
    p.m_nBodySize = 4;
    AMF_EncodeInt32(p.m_body, p.m_body + 4, m_target.chunkSize);
    if (!RTMP_SendPacket(m_r, &p, FALSE)) {
      Close();
      return E_FAIL;
    }
    m_r->m_outChunkSize = m_target.chunkSize;
  }
  const HRESULT hr = AwaitPublishing();
  if (FAILED(hr)) Close();
  return hr;
}

// What RTMP_ConnectStream does, with each of the server's messages checked
// before librtmp decodes it.
HRESULT RtmpPublisher::AwaitPublishing() {
  RTMPPacket packet;
  memset(&packet, 0, sizeof(packet));
  while (!m_r->m_bPlaying && RTMP_IsConnected(m_r) && RTMP_ReadPacket(m_r, &packet)) {
    // The size is known from the message's first chunk.
    if (packet.m_nBodySize > kMaxReplyBytes) {
      RTMPPacket_Free(&packet);
      return kHostileReply;
    }
    if (!RTMPPacket_IsReady(&packet)) continue;
    const ReplyVerdict verdict =
        CheckServerReply(packet.m_packetType, reinterpret_cast<const uint8_t*>(packet.m_body), packet.m_nBodySize);
    if (verdict == ReplyVerdict::kHandle && packet.m_nBodySize > 0) RTMP_ClientPacket(m_r, &packet);
    RTMPPacket_Free(&packet);
    if (verdict == ReplyVerdict::kRefuse) return kHostileReply;
  }
  if (m_r->m_bPlaying) return S_OK;
  return Cancelled() ? kCancelled : E_FAIL;
}

HRESULT RtmpPublisher::Send(const FlvTag& tag) {
  if (!m_r) return E_UNEXPECTED;
  static const char kSetDataFrame[] = "@setDataFrame";
  const uint32_t prefix = tag.type == kFlvScript ? 3 + sizeof(kSetDataFrame) - 1 : 0;
  RTMPPacket p;
  memset(&p, 0, sizeof(p));
  if (!RTMPPacket_Alloc(&p, tag.size + prefix)) return E_OUTOFMEMORY;
  p.m_packetType = tag.type;
  p.m_nChannel = tag.type == kFlvAudio ? 0x05 : tag.type == kFlvVideo ? 0x06 : 0x04;
  p.m_headerType = RTMP_PACKET_SIZE_LARGE;
  p.m_nTimeStamp = tag.timestamp;
  p.m_hasAbsTimestamp = 1;
  p.m_nInfoField2 = m_r->m_stream_id;
  p.m_nBodySize = tag.size + prefix;
  char* body = p.m_body;
  if (prefix) {
    AVal name = AVC(const_cast<char*>(kSetDataFrame));
    body = AMF_EncodeString(body, body + prefix, &name);
  }
  if (tag.size) memcpy(body, tag.body, tag.size);
  SigpipeBlock noSigpipe;
  const int ok = RTMP_SendPacket(m_r, &p, FALSE);
  RTMPPacket_Free(&p);
  return ok ? S_OK : kRefused;
}

void RtmpPublisher::Close() {
  if (m_r) {
    SigpipeBlock noSigpipe;
    RTMP_Close(m_r);
    RTMP_Free(m_r);
    m_r = nullptr;
  }
  if (m_ownSocket >= 0) {
    Watch(-1);
    close(m_ownSocket);
    m_ownSocket = -1;
  }
}

}  // namespace velkrtmpsink
