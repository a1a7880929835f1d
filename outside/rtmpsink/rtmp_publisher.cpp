#include "rtmp_publisher.h"

#include <fcntl.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "winerror.h"

namespace velkrtmpsink {

namespace {

AVal Val(std::string& s) { return AVal{s.empty() ? nullptr : &s[0], int(s.size())}; }

void QuietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { RTMP_LogSetLevel(RTMP_LOGCRIT); });
}

// librtmp's own connect waits as long as the system lets it; this one gives
// up after the time-out, so an unreachable server cannot hold the stream.
bool Reachable(const std::string& host, int port, int timeoutSeconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* a = list; a && !ok; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof(err);
      ok = poll(&p, 1, timeoutSeconds * 1000) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(s);
  }
  freeaddrinfo(list);
  return ok;
}

}  // namespace

HRESULT RtmpPublisher::Connect(const RtmpTarget& target) {
  Close();
  QuietLibrary();
  m_target = target;
  if (!Reachable(m_target.host, m_target.port, m_target.timeoutSeconds))
    return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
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
  if (!RTMP_Connect(m_r, nullptr)) {
    Close();
    return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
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
  if (!RTMP_ConnectStream(m_r, 0)) {
    Close();
    return E_FAIL;
  }
  return S_OK;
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
  const int ok = RTMP_SendPacket(m_r, &p, FALSE);
  RTMPPacket_Free(&p);
  return ok ? S_OK : HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
}

void RtmpPublisher::Close() {
  if (!m_r) return;
  RTMP_Close(m_r);
  RTMP_Free(m_r);
  m_r = nullptr;
}

}  // namespace velkrtmpsink
