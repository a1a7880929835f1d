// The server library's private records and the operations its two sides
// call of each other: the control side (listener, requests, sessions,
// monitor: server.cpp, listener.cpp, request.cpp, monitor.cpp) and the
// media side (streamer, rings, packetisers, description, senders:
// streamer.cpp, unit_ring.cpp, h264_packetizer.cpp, aac_packetizer.cpp,
// description.cpp, sender.cpp).
//
// Lock order, outermost first: the server's streamer list, a streamer's
// sender list, a sender's group list, a group's client list or packet
// queue; the server's session list comes last of all and nothing else is
// taken while it is held.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VelkRtspServer.h"
#include "velk_give_way_lock.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"

namespace velkrtsp {

// ---------------------------------------------------------------------------
// Threads: the platform's worker threads (state word 1 starting, 2
// running, 3 stop requested, 4 stopped). Their owner stops them (3, then
// join); a thread that leaves on its own sets 4 and is joined by its owner
// later.

// A wake-up a worker sleeps on (the platform's auto-reset event): a
// Signal before or during the sleep ends it, and the sleep takes it.
// Without an event (none could be made) sleeps give up after 1 ms, so the
// sleeper still sees its work, only later.
class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();
  // Makes the event when there is none; false when it cannot be made.
  bool Open();
  void Signal() const;
  HANDLE handle() const { return event_; }

 private:
  HANDLE event_ = nullptr;
};

// The worker's own sleep until `work` is signalled (the sleep takes the
// signal), `ms` pass (INFINITE: none) or a stop; true while it is still
// running.
bool WaitFor(const CWorkerThread& worker, const Wakeup& work, DWORD ms);

// A wake-up for a thread that sleeps in poll() beside sockets (an
// eventfd); it stays signalled until Clear.
class PollWakeup {
 public:
  PollWakeup() = default;
  PollWakeup(const PollWakeup&) = delete;
  PollWakeup& operator=(const PollWakeup&) = delete;
  ~PollWakeup();
  bool Open();
  void Signal() const;
  void Clear() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Diagnostics: Print writes the library's lines to standard output (one
// write each); Trace is the hook for the other events and writes nothing.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The runtime's text for a socket error number.
const char* ErrorText(int error);

// Clocks: seconds since 1970; milliseconds since 1601 (local time);
// milliseconds of a clock that never steps.
int64_t NowSeconds();
int64_t NowMs1601();
int64_t SteadyMs();
void SleepMs(int ms);

// Cryptographic random bytes from the platform's source.
void RandomBytes(void* out, size_t count);

// Switches a socket to non-blocking mode.
bool SetNonBlocking(SOCKET s);
// Closes and forgets a socket.
void CloseSocket(SOCKET* s);

// ---------------------------------------------------------------------------
// Control side records.
struct RtspServer;
struct RtspStreamer;

// Session ids are 20 decimal digits drawn from the cryptographic source
// (more than 64 bits), bound to the peer address that made them.
constexpr size_t kSessionIdLength = 20;
constexpr int kSessionTimeout = 60;
// Sessions one connection may hold at once: one per track of a stream.
constexpr size_t kSessionsPerConnection = 2;
// A connection that holds no session and sends no complete request for
// this long is closed.
constexpr int kIdleConnectionMs = 15000;

struct RtspSession {
  char id[kSessionIdLength + 1] = {};
  int timeout = kSessionTimeout;
  std::atomic<int64_t> expiry{0};  // seconds since 1970
  uint32_t peer = 0;               // IPv4 address, network order
  uint64_t connection = 0;         // serial of the connection that made it
  // Serial numbers of the streamers on which this session counts as
  // playing (once each, however many PLAYs it sends).
  std::vector<uint64_t> playing_streams;
};

// A connection's standing: silent until its first complete request;
// a silent one may be dropped to make room for a new connection.
enum : int { kConnectionSilent = 0, kConnectionHeard = 1, kConnectionDropped = 2 };

struct RtspConnection {
  RtspServer* server = nullptr;
  uint64_t serial = 0;  // unique on its server
  char local_address[16] = {};
  uint16_t local_port = 0;
  SOCKET socket = INVALID_SOCKET;
  sockaddr_in peer{};
  char peer_address[16] = {};
  uint16_t peer_port = 0;
  CWorkerThread worker;
  std::atomic<bool> finished{false};  // the request thread has left
  std::atomic<int> standing{kConnectionSilent};
  std::atomic<bool> has_session{false};  // made or named a session
  // SteadyMs of the last complete request (the request thread's own).
  int64_t last_heard_ms = 0;
  std::string pending;  // received bytes of unanswered requests
  CCritSec request_mutex;
};

struct RtspServer {
  SOCKET listen_socket = INVALID_SOCKET;
  char address[16] = {};
  uint16_t port = 0;
  int max_clients = 0;
  int idle_connection_ms = kIdleConnectionMs;
  std::atomic<uint64_t> next_connection_serial{1};
  std::atomic<uint32_t> next_server_port{6970};  // where the next port-pair search starts
  CWorkerThread listener;
  CWorkerThread monitor;
  // Wakes the listener from its poll: a request thread left (to be
  // reaped) or the server stops.
  PollWakeup listener_wake;
  CCritSec connections_mutex;
  std::vector<std::unique_ptr<RtspConnection>> connections;
  CCritSec sessions_mutex;
  std::vector<std::unique_ptr<RtspSession>> sessions;
  CCritSec streamers_mutex;
  std::vector<std::unique_ptr<RtspStreamer>> streamers;
};

// Refreshes a session's expiry (now + time-out + 30 s); an unknown id is
// ignored. Takes the session list alone.
void RefreshSession(RtspServer* server, const char* id);

// ---------------------------------------------------------------------------
// Media side records.

// A byte ring with one writer and one reader.
class UnitRing {
 public:
  static constexpr uint32_t kSize = 16u * 1024 * 1024;
  static constexpr size_t kHeader = 12;
  bool Allocate();
  uint32_t Used() const;
  uint32_t Free() const;  // whole size when empty
  // Writes header + unit; false (nothing written) when it does not fit.
  bool Push(int payload, const uint8_t* data, uint32_t length, uint32_t timestamp_ms);
  // Copies count bytes from the read index on (count <= Used()).
  void Peek(uint8_t* out, uint32_t count) const;
  void Skip(uint32_t count);

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  std::atomic<uint32_t> read_{0};
  std::atomic<uint32_t> write_{0};
};

struct RtpPacket {
  std::vector<uint8_t> data;
  std::atomic<int> refs{1};
  int key = 0;  // 0 none, 1 audio, 2 video with (the start of) an IDR slice
  uint32_t timestamp_ms = 0;
  uint16_t sequence = 0;
  uint32_t rtp_timestamp = 0;
  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// Parameter updates towards the description: 1 AAC config (2 bytes), 2 SPS
// NAL, 3 PPS NAL, 4 sample rate as decimal text, 5 channel count as
// decimal text.
enum : int {
  kParamAacConfig = 1,
  kParamSps = 2,
  kParamPps = 3,
  kParamSampleRate = 4,
  kParamChannels = 5,
};
using ParamCallback = std::function<void(int payload, int what, const uint8_t* data, size_t length)>;

class RtpPacketizer {
 public:
  RtpPacketizer(int payload, int kind, uint32_t ssrc, ParamCallback params)
      : payload_(payload), kind_(kind), ssrc_(ssrc), params_(std::move(params)) {}
  virtual ~RtpPacketizer() = default;
  int payload() const { return payload_; }
  int kind() const { return kind_; }
  uint32_t ssrc() const { return ssrc_; }
  // Takes one unit; false when it is refused (nothing will be sent for it).
  virtual bool Packetize(const uint8_t* data, size_t length, uint32_t timestamp_ms) = 0;
  // The next RTP packet of the unit, or null when there is none left.
  virtual RtpPacket* Next() = 0;

 protected:
  int payload_, kind_;
  uint32_t ssrc_;
  uint16_t sequence_ = 0;
  ParamCallback params_;
};

std::unique_ptr<RtpPacketizer> MakeH264Packetizer(int payload, uint32_t ssrc, ParamCallback params);
std::unique_ptr<RtpPacketizer> MakeAacPacketizer(int payload, uint32_t ssrc, ParamCallback params);

// A packet of `size` bytes with its 12-byte RTP header written (version 2,
// the marker on request, big-endian sequence, time stamp and SSRC) and
// one reference held by the caller.
RtpPacket* MakeRtpPacket(int payload, bool marker, uint16_t sequence, uint32_t rtp_timestamp, uint32_t ssrc,
                         size_t size, uint32_t timestamp_ms, int key);

// Standard base64 (RFC 4648) with padding and no line breaks.
std::string Base64(const uint8_t* data, size_t length);

struct TrackParams {
  int kind = 0;
  int payload = 0;
  std::string profile_level_id;  // video: 6 hex digits
  std::string sps, pps;          // video: base64 of the whole NAL units
  std::string config;            // audio: 4 hex digits
  VLQ_RTSP_PAYLOAD_INFO info{};
};

class MediaDescription {
 public:
  explicit MediaDescription(std::string name);
  ~MediaDescription();
  MediaDescription(const MediaDescription&) = delete;
  MediaDescription& operator=(const MediaDescription&) = delete;
  void AddTrack(int kind, int payload, const VLQ_RTSP_PAYLOAD_INFO& info);
  void RemoveTrack(int payload);
  void Update(int payload, int what, const uint8_t* data, size_t length);
  void StoreAddresses(const char* server_address, uint16_t server_port, const char* client_address);
  bool Ready() const;
  // Some track still lacks its parameters.
  bool Incomplete() const;
  // A handle of its own (the caller closes it) to an event that is set
  // while no track lacks its parameters and once the description is gone;
  // null when none can be made.
  HANDLE SettledEvent() const;
  // The SDP with the address and port of the connection that asks.
  std::string BuildSdp(const char* server_address, uint16_t server_port) const;

 private:
  std::string name_;
  std::string server_address_, client_address_;
  uint16_t server_port_ = 0;
  // Under mutex_: sets or resets settled_ as the tracks stand.
  void Settle();

  mutable CCritSec mutex_;
  std::vector<TrackParams> tracks_;
  HANDLE settled_ = nullptr;  // manual-reset
};

struct RtpClient {
  std::atomic<int> playing{0};
  char session[kSessionIdLength + 1] = {};
  SOCKET rtp_socket = INVALID_SOCKET, rtcp_socket = INVALID_SOCKET;
  uint16_t client_rtp_port = 0, client_rtcp_port = 0;
  sockaddr_in rtp_destination{}, rtcp_destination{};
  uint32_t packets_sent = 0, octets_sent = 0;
  uint64_t rate = 0;
  int64_t last_report = 0;
  int started = 0;
  int64_t window_start = 0;
  uint64_t window_bytes = 0;
  bool waiting_told = false;  // "Client Waiting !!!" written once
  bool rtcp_watched = false;  // its RTCP socket is in the group's watch
  ~RtpClient();               // closes both sockets
};

struct RtpSender;

struct RtpSendGroup {
  RtpSender* sender = nullptr;
  CWorkerThread worker;
  CCritSec queue_mutex;
  std::vector<RtpPacket*> queue;  // FIFO; the group holds one reference each
  size_t queue_head = 0;
  Wakeup queued;  // signalled when a packet goes on an empty queue
  // The send loop takes it once per batch with LockAfterWaiters: when it
  // is behind it takes it again at once, and a SETUP, PLAY or TEARDOWN or a
  // status read waiting for it meanwhile would rarely win it.
  CGiveWayLock clients_mutex;
  std::vector<std::unique_ptr<RtpClient>> clients;
  // Under clients_mutex: an epoll over the clients' RTCP sockets, so a
  // packet reads only those with a datagram waiting (-1: none open), and
  // the flags by descriptor of the ready ones.
  int rtcp_watch = -1;
  std::vector<uint8_t> rtcp_ready;
  uint32_t last_timestamp_ms = 0;
  ~RtpSendGroup();  // releases queued packets (thread already stopped)
};

constexpr size_t kClientsPerGroup = 1000;

struct RtpSender {
  RtspStreamer* streamer = nullptr;
  int payload = 0;
  CCritSec groups_mutex;
  std::vector<std::unique_ptr<RtpSendGroup>> groups;
  std::atomic<uint32_t> last_sequence{0};
  std::atomic<uint32_t> last_rtp_timestamp{0};
};

struct RtspStreamer {
  RtspServer* server = nullptr;
  std::string name;
  uint64_t serial = 0;  // unique in the process
  int last_payload = 0;
  std::unique_ptr<MediaDescription> description;
  CCritSec packetizers_mutex;
  std::vector<std::unique_ptr<RtpPacketizer>> packetizers;
  CCritSec senders_mutex;
  std::vector<std::unique_ptr<RtpSender>> senders;
  // Held by the reader thread while it packetises a unit and queues its
  // packets, and by RemoveTrack while it takes a track apart, so a track
  // is never freed under the reader. Outermost of the streamer's mutexes.
  CCritSec track_mutex;
  CCritSec pacing_mutex;
  uint32_t base_timestamp_ms = 0;
  int64_t base_wall_ms = 0;
  int64_t created = 0;  // seconds since 1970
  std::atomic<int32_t> playing{0};
  std::atomic<uint64_t> rate{0};
  std::atomic<int32_t> state{VLQ_RTSP_STATE_NOT_READY};
  UnitRing ring96, ring97;
  Wakeup pushed96, pushed97;  // signalled when a unit goes on the ring
  CWorkerThread reader96, reader97;
};

// Media side operations used by the exports and the control side.
RtspStreamer* VelkRtspStreamerCreate(RtspServer* server, const char* name);
void DestroyStreamer(std::unique_ptr<RtspStreamer> streamer);
int AddTrack(RtspStreamer* streamer, int kind, int* payload, const VLQ_RTSP_PAYLOAD_INFO* info);
void RemoveTrack(RtspStreamer* streamer, int payload);
void PushUnit(RtspStreamer* streamer, int payload, const uint8_t* data, uint32_t length, uint32_t timestamp_ms);
bool StreamerSsrc(RtspStreamer* streamer, int payload, uint32_t* ssrc);

struct RtpInfoEntry {
  int track = 0;
  uint32_t sequence = 0;
  uint32_t rtp_timestamp = 0;
};

// A client for the track of a SETUP; false (nothing kept, sockets left to
// the caller) when the stream has no sender for it or a socket is invalid.
bool AddRtpClient(RtspStreamer* streamer, int track, const char* session, SOCKET rtp, SOCKET rtcp,
                  uint16_t client_rtp_port, uint16_t client_rtcp_port, const sockaddr_in& peer);
// The client walk of SETUP over the sender's groups (a new group with its
// own thread when every group is full). False when no client was kept.
bool VelkRtpSenderAddRtpClient(RtpSender* sender, const char* session, SOCKET rtp, SOCKET rtcp,
                               uint16_t client_rtp_port, uint16_t client_rtcp_port, const sockaddr_in& peer);
// Starts a group's thread (pSenderProc); false when it cannot be made.
bool StartSendGroup(RtpSendGroup* group);
// Under the group's clients_mutex, after clients were taken out: a group
// left with none closes its RTCP watch.
void ClientsRemoved(RtpSendGroup* group);
// Marks the session's clients playing; returns how many.
int MarkPlaying(RtspStreamer* streamer, const char* session);
void CollectRtpInfo(RtspStreamer* streamer, const char* session, std::vector<RtpInfoEntry>* entries);
// Removes the session's clients (sockets closed); returns how many.
int RemoveSessionClients(RtspStreamer* streamer, const char* session);
// The monitor's rate pass for one streamer: each client's rate and the sum
// (kbit/s); windows older than 10 s start again.
uint64_t RatePass(RtspStreamer* streamer, int64_t now_ms1601);

}  // namespace velkrtsp
