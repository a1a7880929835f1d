// The RTSP server's request framing and handler over arbitrary bytes. The
// input is the byte stream of one connection, then one setting byte: the
// largest piece the stream is cut into (0 for one piece) and whether the
// connection's peer is a second address. Every reply is a whole RTSP
// reply within its size, what stays buffered is bounded, and the sessions
// and clients a run makes are all taken down after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "rtsp_control.h"

using namespace velkrtsp;

namespace {

// Sockets of no port for the pairs a SETUP binds.
class FuzzIo : public RequestIo {
 public:
  bool BindPortPair(SOCKET* rtp, SOCKET* rtcp, uint16_t* port) override {
    *rtp = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    *rtcp = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    *port = 6970;
    if (*rtp != INVALID_SOCKET && *rtcp != INVALID_SOCKET) return true;
    CloseSocket(rtp);
    CloseSocket(rtcp);
    return false;
  }
};

RtspServer* MakeServer() {
  // The handler's diagnostic lines would only slow the run down.
  if (!freopen("/dev/null", "w", stdout)) std::abort();
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  auto* server = new RtspServer;
  server->max_clients = 2;
  const char* names[] = {"live", ""};
  for (const char* name : names) {
    RtspStreamer* s = VelkRtspStreamerCreate(server, name);
    if (!s) std::abort();
    server->streamers.emplace_back(s);
    int payload = 0;
    VLQ_RTSP_PAYLOAD_INFO video{1000, 0, 0}, audio{128, 48000, 2};
    if (AddTrack(s, VLQ_RTSP_MEDIA_VIDEO, &payload, &video) != 0) std::abort();
    if (*name && AddTrack(s, VLQ_RTSP_MEDIA_AUDIO, &payload, &audio) != 0) std::abort();
  }
  return server;
}

bool CheckReply(const std::string& r) {
  if (r.compare(0, 9, "RTSP/1.0 ") != 0) std::abort();
  const size_t head = r.find("\r\n\r\n");
  if (head == std::string::npos) std::abort();
  const size_t at = r.find("\r\nContent-Length: ");
  const size_t body = at != std::string::npos && at < head ? strtoul(r.c_str() + at + 18, nullptr, 10) : 0;
  if (r.size() != head + 4 + body) std::abort();
  if (r.size() > 8192) std::abort();
  return true;
}

// Takes every session down with its clients and counts.
void Reset(RtspServer* server) {
  std::vector<std::unique_ptr<RtspSession>> sessions;
  {
    CAutoLock lock(&server->sessions_mutex);
    sessions.swap(server->sessions);
  }
  for (auto& s : sessions) VelkRtspServerRemoveRtpClient(server, *s);
  CAutoLock lock(&server->streamers_mutex);
  for (auto& s : server->streamers) {
    if (s->playing.load() != 0) std::abort();  // every count was taken back
    CAutoLock senders(&s->senders_mutex);
    for (auto& sender : s->senders)
      for (auto& group : sender->groups) {
        CGiveWayAutoLock clients(&group->clients_mutex);
        if (!group->clients.empty()) std::abort();
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RtspServer* server = MakeServer();
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  RtspConnection connection;
  connection.server = server;
  strcpy(connection.local_address, "192.168.1.10");
  connection.local_port = 8554;
  connection.peer.sin_family = AF_INET;
  connection.peer.sin_addr.s_addr = htonl((in.knob & 0x80) ? 0x7F000002 : 0x7F000001);
  strcpy(connection.peer_address, "127.0.0.1");
  FuzzIo io;
  const size_t largest = in.knob & 0x7F;
  const char* bytes = reinterpret_cast<const char*>(in.bytes.data());
  size_t at = 0;
  bool open = true;
  while (open && at < in.bytes.size()) {
    const size_t piece = largest ? std::min(largest, in.bytes.size() - at) : in.bytes.size() - at;
    // Each piece in a buffer of its own size, so a read past it is seen.
    std::vector<char> chunk(bytes + at, bytes + at + piece);
    open = ConsumeReceived(server, &connection, chunk.data(), chunk.size(), &io, CheckReply);
    at += piece;
    if (connection.pending.size() > kMaxRequestHead + kMaxRequestBody + 8192) std::abort();
  }
  Reset(server);
  return 0;
}
