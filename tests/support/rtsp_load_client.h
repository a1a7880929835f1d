// An RTSP load client for tests and benchmarks of RTSP servers: many
// sessions against rtsp://host:port/name, each OPTIONS, DESCRIBE, SETUP of
// every track (two UDP sockets of its own per track) and PLAY, set up in
// parallel batches; then one epoll thread receives the RTP and RTCP of all
// of them and counts per session and track. Sessions end with TEARDOWN.
// Built without the platform's headers, so it can sit beside them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtspload {

// What one track of one session received.
struct TrackStats {
  std::string media;    // "video" or "audio" (the SDP's m= line)
  std::string control;  // the a=control value, e.g. "trackID=96"
  int payload = -1;     // from the m= line
  int setup_status = 0; // 0 when no SETUP was sent for it
  int client_rtp_port = 0;
  int server_rtp_port = 0, server_rtcp_port = 0;

  // Counted from the first key packet on: for video the first packet that
  // carries an IDR slice (NAL type 5 alone, the start of an FU-A of type 5
  // or a STAP-A holding one), for audio the first packet.
  bool started = false;
  uint64_t packets = 0;
  uint64_t bytes = 0;         // whole RTP datagrams
  uint64_t marked = 0;        // packets with the marker bit
  uint64_t gaps = 0;          // sequence numbers missing between received ones
  uint64_t out_of_order = 0;  // duplicates and late packets
  uint64_t before_key = 0;    // packets received before the first key packet
  uint16_t first_seq = 0, last_seq = 0;
  uint32_t first_rtp_time = 0, last_rtp_time = 0;
  uint32_t ssrc = 0;
  int last_payload_type = -1;

  uint64_t rtcp_sr = 0;     // sender reports (packet type 200) on the RTCP socket
  uint64_t rtcp_other = 0;  // other datagrams there
  uint64_t bad = 0;         // datagrams that are no RTP version 2 packet
};

// One session: its replies and its tracks.
struct SessionStats {
  int options_status = 0, describe_status = 0, play_status = 0, teardown_status = 0;
  std::string session_id;
  std::string error;  // the first step that failed, empty when none did
  bool playing = false;
  std::vector<TrackStats> tracks;  // in SDP order

  // The first track of `media`, or null.
  const TrackStats* Track(const std::string& media) const;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string name;          // the URL's path
  bool play = true;          // false: stop after SETUP
  int parallel = 32;         // sessions being set up at once
  int timeout_ms = 15000;    // per request
  int rcvbuf = 1 << 19;      // SO_RCVBUF of each RTP socket
  int keepalive_ms = 10000;  // RTCP receiver reports of playing sessions, 0: none
  bool keep_connection = false;  // hold the TCP connection until TEARDOWN
                                 // (else it is closed after PLAY and a new
                                 // one carries the TEARDOWN)
};

// A TCP port free on 127.0.0.1 just now; 0 when none could be had.
int FreeTcpPort();

// One DESCRIBE of rtsp://host:port/name on a connection of its own: the
// reply's status, 0 when none came within the time.
int DescribeStatus(const std::string& host, int port, const std::string& name, int timeout_ms);

class LoadClient {
 public:
  // Raises the descriptor limit to the hard limit and starts the receiving
  // thread.
  LoadClient();
  // Stop(), then TEARDOWN of every session and everything closed.
  ~LoadClient();
  LoadClient(const LoadClient&) = delete;
  LoadClient& operator=(const LoadClient&) = delete;

  // Sets up `count` new sessions, `o.parallel` at a time; returns how many
  // reached their last step with 200 (PLAY, or SETUP of every track when
  // not playing). Their indexes follow those of earlier calls.
  int AddSessions(const Options& o, int count);

  // Receives for `ms` milliseconds or until Stop(); true when the whole
  // time passed.
  bool RunFor(int ms);
  // Ends RunFor and the receiving (counts stay as they are). Always
  // returns; may be called more than once.
  void Stop();
  bool stopped() const { return stop_.load(); }

  // Stops receiving, then TEARDOWN for every session not yet torn down,
  // newest first, in parallel; closes every socket of the sessions. The
  // number answered 200.
  int Teardown(int parallel = 32, int timeout_ms = 15000);

  size_t size() const;
  SessionStats Session(size_t i) const;
  std::vector<SessionStats> Snapshot() const;
  // Sums over every session: packets and bytes of RTP received.
  uint64_t TotalPackets() const;
  uint64_t TotalBytes() const;
  // CPU time the receiving thread has used so far, in seconds (what the
  // client itself costs, to take out of a process-wide measure).
  double ReceiverCpuSeconds() const;

 private:
  struct Sock;
  struct Sess;
  void ReceiveLoop();
  bool SetUp(Sess& s, const Options& o);
  void TearDownOne(Sess& s, int timeout_ms);
  void OnDatagram(Sock& k, const uint8_t* p, size_t n);
  void CloseSession(Sess& s);
  void SendKeepalives();

  int epoll_ = -1;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
  mutable std::mutex run_mutex_;
  std::atomic<double> receiver_cpu_{0};
  std::condition_variable run_cv_;

  mutable std::mutex mutex_;  // the sessions and their counts
  std::vector<std::unique_ptr<Sess>> sessions_;
};

}  // namespace rtspload
