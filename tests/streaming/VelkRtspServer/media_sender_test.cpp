// Streamers and send groups end to end: units pushed into the rings come
// out as RTP and RTCP on real UDP sockets of 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rtsp_internal.h"

using namespace velkrtsp;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Keeps Winsock started for the whole run, since the tests and the library both open sockets.
class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  void TearDown() override { WSACleanup(); }
};
// Registered during static initialization, before the tests run. The framework owns the
// environment, so nothing here deletes it.
const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket bound to 127.0.0.1 on a port of the system's choice.
SOCKET Udp(uint16_t* port) {
  SOCKET s = SOCKET(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a = Loopback(0);
  EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t n = sizeof a;
  // Binding to port 0 lets the system choose, so the port is known only by asking the socket
  // afterwards.
  EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &n));
  *port = ntohs(a.sin_port);
  // UDP drops what does not fit the receive buffer. Some tests push hundreds of packets before
  // they read the first, so 4 MiB is asked for.
  int big = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof big);
  return s;
}

// One datagram within the deadline.
bool Receive(SOCKET s, Bytes* out, int timeout_ms = 10000) {
  pollfd p{int(s), POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  // Larger than any UDP datagram, so none is cut short. The vector shrinks to the received size
  // below.
  out->resize(65536);
  const int n = recv(s, reinterpret_cast<char*>(out->data()), int(out->size()), 0);
  if (n < 0) return false;
  out->resize(size_t(n));
  return true;
}

// Looks without waiting. A false result says something only once the sender is known to be past
// the point where it would have sent.
bool Pending(SOCKET s) {
  pollfd p{int(s), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The receiving end of one client and the server sockets it hands over.
struct Client {
  SOCKET rtp = INVALID_SOCKET, rtcp = INVALID_SOCKET;  // the client's own
  uint16_t rtp_port = 0, rtcp_port = 0;
  SOCKET server_rtp = INVALID_SOCKET, server_rtcp = INVALID_SOCKET;  // owned by the library once added
  uint16_t server_rtcp_port = 0;
  // All four sockets are bound to loopback. The server's RTCP port is kept because a test sends a
  // report to it, while its RTP port is not needed.
  Client() {
    rtp = Udp(&rtp_port);
    rtcp = Udp(&rtcp_port);
    uint16_t unused;
    server_rtp = Udp(&unused);
    server_rtcp = Udp(&server_rtcp_port);
  }
  ~Client() {
    CloseSocket(&rtp);
    CloseSocket(&rtcp);
    CloseSocket(&server_rtp);
    CloseSocket(&server_rtcp);
  }
  // Passes the server sockets to the streamer. Loopback(0) gives only the address, as the two
  // destination ports are passed separately.
  bool AddTo(RtspStreamer* s, int track, const char* session) {
    if (!AddRtpClient(s, track, session, server_rtp, server_rtcp, rtp_port, rtcp_port, Loopback(0))) return false;
    // The library owns both sockets now, and forgetting them keeps the destructor from closing
    // them a second time. After a failed add they stay with this object.
    server_rtp = server_rtcp = INVALID_SOCKET;
    return true;
  }
};

// Builds one ADTS frame: a 7-byte header without checksum and filler. The length counts the header
// and is a 13-bit field spread over three bytes. For 300, byte 3 gets 300 >> 11 = 0, byte 4 gets
// 300 >> 3 = 37 and byte 5 gets the low bits 4 << 5 with 0x1F, which is 0x9F. Rate index 3 means
// 48000 Hz. The length must be at least 7.
Bytes Adts(size_t length, int rate_index = 3, int channels = 2) {
  Bytes f(length, 0x21);
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = uint8_t(1 << 6 | rate_index << 2 | (channels >> 2));
  f[3] = uint8_t((channels & 3) << 6 | (length >> 11));
  f[4] = uint8_t(length >> 3);
  f[5] = uint8_t((length & 7) << 5 | 0x1F);
  f[6] = 0xFC;
  return f;
}

// A start code and one NAL unit of the given size, header byte included. The low five bits of the
// header are the type: 0x65 is an IDR slice (5), 0x41 a non-IDR slice (1). The filler cannot form
// another start code.
Bytes Slice(uint8_t header, size_t size) {
  Bytes b = {0, 0, 0, 1, header};
  b.resize(4 + size, 0x33);
  return b;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The streamer is not put in server_.streamers, so the fixture owns it and TearDown has to destroy
// it itself.
class RtspStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    streamer_ = VelkRtspStreamerCreate(&server_, "live");
    ASSERT_NE(nullptr, streamer_);
  }
  void TearDown() override { DestroyStreamer(std::unique_ptr<RtspStreamer>(streamer_)); }

  int Add(int kind) {
    int payload = 0;
    VLQ_RTSP_PAYLOAD_INFO info{128, 48000, 2};
    EXPECT_EQ(0, AddTrack(streamer_, kind, &payload, &info));
    return payload;
  }
  void Push(int payload, const Bytes& unit, uint32_t ms) {
    PushUnit(streamer_, payload, unit.data(), uint32_t(unit.size()), ms);
  }
  // The lock covers only the lookup. The pointer stays good as long as the test does not remove
  // that client or its track.
  RtpClient* FirstClient() {
    auto& g = streamer_->senders.at(0)->groups.at(0);
    CGiveWayAutoLock lock(&g->clients_mutex);
    return g->clients.at(0).get();
  }

  RtspServer server_;
  RtspStreamer* streamer_ = nullptr;
};

}  // namespace

TEST_F(RtspStreamerTest, PayloadNumbersCountUpAndAFailedKindUsesOne) {
  EXPECT_EQ(96, Add(VLQ_RTSP_MEDIA_VIDEO));
  int payload = 0;
  VLQ_RTSP_PAYLOAD_INFO info{1, 2, 3};
  // An unknown kind fails, yet the number 97 is used up and written back, so the next track gets
  // 98.
  EXPECT_EQ(1, AddTrack(streamer_, 3, &payload, &info));
  EXPECT_EQ(97, payload);
  EXPECT_EQ(98, Add(VLQ_RTSP_MEDIA_AUDIO));
  uint32_t ssrc = 0;
  EXPECT_TRUE(StreamerSsrc(streamer_, 96, &ssrc));
  EXPECT_FALSE(StreamerSsrc(streamer_, 97, &ssrc));
  EXPECT_TRUE(StreamerSsrc(streamer_, 98, &ssrc));
  RemoveTrack(streamer_, 96);
  EXPECT_FALSE(StreamerSsrc(streamer_, 96, &ssrc));
  RemoveTrack(streamer_, 42);  // nothing there
  // 96 is free again after the removal but is not given out a second time. Numbers only count up.
  EXPECT_EQ(99, Add(VLQ_RTSP_MEDIA_VIDEO));
}

TEST_F(RtspStreamerTest, DuplicateNameIsRefused) {
  server_.streamers.emplace_back(VelkRtspStreamerCreate(&server_, "cam"));
  ASSERT_NE(nullptr, server_.streamers.back());
  // Capture starts after the first "cam" was made, so the text compared below comes from the
  // refusal alone.
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, VelkRtspStreamerCreate(&server_, "cam"));
  fflush(stdout);
  EXPECT_EQ("VelkRtspStreamerCreate, The Uri is existed !!!\n", testing::internal::GetCapturedStdout());
  // A name of 1025 characters is refused as well.
  EXPECT_EQ(nullptr, VelkRtspStreamerCreate(&server_, std::string(1025, 'a').c_str()));
  // DestroyStreamer takes the streamer over, which leaves an empty entry in the list for clear to
  // drop.
  DestroyStreamer(std::move(server_.streamers.back()));
  server_.streamers.clear();
}

TEST_F(RtspStreamerTest, UnitBeforeItsTrackEndsThatReaderOnly) {
  Push(96, Slice(0x65, 10), 0);
  // A unit for 96 with no such track makes the reader of that ring stop. The reader for 97 is
  // separate and has to keep running.
  EXPECT_TRUE(WaitFor([&] { return streamer_->reader96.state() == CWorkerThread::kStopped; }));
  EXPECT_EQ(CWorkerThread::kRunning, streamer_->reader97.state());
  // Pushes for 98 go nowhere.
  Push(98, Slice(0x65, 10), 0);
  EXPECT_EQ(0u, streamer_->ring97.Used());
}

TEST_F(RtspStreamerTest, PlayingClientGetsPacketsAndASenderReportWithTheFirst) {
  const int payload = Add(VLQ_RTSP_MEDIA_AUDIO);
  Client c;
  ASSERT_TRUE(c.AddTo(streamer_, payload, "s1"));
  // The result is the number of clients that were set playing.
  EXPECT_EQ(1, MarkPlaying(streamer_, "s1"));
  uint32_t ssrc = 0;
  ASSERT_TRUE(StreamerSsrc(streamer_, payload, &ssrc));

  Push(payload, Adts(300), 2500);
  Bytes rtp, rtcp;
  ASSERT_TRUE(Receive(c.rtp, &rtp));
  // 12 bytes of RTP header, 4 bytes of AU header section and the frame without its 7-byte ADTS
  // header: 300 - 7 = 293, so 309 in all.
  ASSERT_EQ(12u + 4 + 293, rtp.size());
  EXPECT_EQ(ssrc, Be32(rtp, 8));
  ASSERT_TRUE(Receive(c.rtcp, &rtcp));
  ASSERT_EQ(28u, rtcp.size());
  // Version 2 without report blocks, type 200 for a sender report, and a length of 6, which is the
  // 28 bytes in 32-bit words less one.
  EXPECT_EQ(Bytes({0x80, 200, 0, 6}), Bytes(rtcp.begin(), rtcp.begin() + 4));
  EXPECT_EQ(ssrc, Be32(rtcp, 4));
  // NTP time counts from 1900, hence the 2208988800 seconds up to 1970. The unit's 2500 ms add 2
  // whole seconds here, and the other half second is the fraction 2147483648, half of 2^32.
  EXPECT_EQ(uint32_t(uint64_t(streamer_->created) + 2208988800u + 2), Be32(rtcp, 8));
  EXPECT_EQ(2147483648u, Be32(rtcp, 12));
  // The report carries the RTP timestamp of the very packet it goes out with, which lets a
  // receiver tie the two clocks together.
  EXPECT_EQ(Be32(rtp, 4), Be32(rtcp, 16));
  // Packet and byte counts are still zero because the report is made before the first packet is
  // counted.
  EXPECT_EQ(0u, Be32(rtcp, 20));
  EXPECT_EQ(0u, Be32(rtcp, 24));

  // The next packet within 5 s brings no report (it would come before it).
  Push(payload, Adts(300), 2500);
  ASSERT_TRUE(Receive(c.rtp, &rtp));
  EXPECT_FALSE(Pending(c.rtcp));
  std::vector<RtpInfoEntry> info;
  CollectRtpInfo(streamer_, "s1", &info);
  ASSERT_EQ(1u, info.size());
  EXPECT_EQ(payload, info[0].track);
  // Numbering starts at 0, so 1 is the second packet, the last one sent.
  EXPECT_EQ(1u, info[0].sequence);
  EXPECT_EQ(Be32(rtp, 4), info[0].rtp_timestamp);

  // Rate: bytes of the window over its time.
  RtpClient* client = FirstClient();
  // Two packets of 309 bytes are 618, and 618 / 128 gives 4 units of 1024 bits for one second.
  // Over 11 seconds the whole-number division gives 0.
  EXPECT_EQ(2u * rtp.size() / 128, RatePass(streamer_, client->window_start + 1000));
  EXPECT_EQ(2u * rtp.size() / 128 / 11, RatePass(streamer_, client->window_start + 11000));
  EXPECT_EQ(0u, client->window_bytes);  // the window started again

  EXPECT_EQ(1, RemoveSessionClients(streamer_, "s1"));
  EXPECT_EQ(0, RemoveSessionClients(streamer_, "s1"));
}

TEST_F(RtspStreamerTest, RtcpFromAClientRefreshesItsSession) {
  const int payload = Add(VLQ_RTSP_MEDIA_AUDIO);
  {
    // The session goes straight into the server's list with nothing but its id set, so a new
    // expiry can only come from the RTCP packet. The id must match the one given to AddTo, as that
    // text ties a client to its session.
    auto session = std::make_unique<RtspSession>();
    strcpy(session->id, "sess");
    server_.sessions.push_back(std::move(session));
  }
  Client c;
  ASSERT_TRUE(c.AddTo(streamer_, payload, "sess"));
  MarkPlaying(streamer_, "sess");
  const sockaddr_in to = Loopback(c.server_rtcp_port);
  // The smallest receiver report: version 2, type 201, length 1, which means two 32-bit words and
  // no report blocks.
  const char report[8] = {char(0x80), char(201), 0, 1};
  // Sent before the unit is pushed, so the report is already waiting at the server's socket when
  // the group handles that unit.
  ASSERT_EQ(8, sendto(c.rtcp, report, 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  const int64_t before = NowSeconds();
  Push(payload, Adts(100), 0);
  Bytes rtp;
  ASSERT_TRUE(Receive(c.rtp, &rtp));
  // Checked as soon as the RTP packet is here, so the report has to be read no later than that
  // packet is sent.
  EXPECT_GE(server_.sessions[0]->expiry.load(), before + 90);
}

TEST_F(RtspStreamerTest, WaitingClientGetsNothingAndIsToldOnce) {
  const int payload = Add(VLQ_RTSP_MEDIA_AUDIO);
  Client idle, playing;
  ASSERT_TRUE(idle.AddTo(streamer_, payload, "idle"));
  ASSERT_TRUE(playing.AddTo(streamer_, payload, "play"));
  MarkPlaying(streamer_, "play");
  // The message is printed by the library while it handles the units, so the capture has to start
  // before the first push.
  testing::internal::CaptureStdout();
  for (int i = 0; i < 50; ++i) Push(payload, Adts(200), 0);
  Bytes rtp;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Receive(playing.rtp, &rtp)) << i;
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Looked at only after the playing client has all 50 packets, so the group has been through
  // every unit by now.
  EXPECT_FALSE(Pending(idle.rtp));
  EXPECT_FALSE(Pending(idle.rtcp));
  size_t told = 0;
  // Each search starts one past the last hit, so a repeat would be counted. One line is expected
  // for 50 units.
  for (size_t at = out.find("Client Waiting !!!\n"); at != std::string::npos; at = out.find("Client Waiting", at + 1))
    ++told;
  EXPECT_EQ(1u, told);
}

TEST_F(RtspStreamerTest, VideoClientStartsAtTheNextIdrSlice) {
  const int payload = Add(VLQ_RTSP_MEDIA_VIDEO);
  Client c;
  ASSERT_TRUE(c.AddTo(streamer_, payload, "v"));
  MarkPlaying(streamer_, "v");
  // This slice comes before any IDR slice. It takes sequence number 0 but is not sent to the
  // client.
  Push(payload, Slice(0x41, 100), 0);
  Push(payload, Slice(0x65, 3000), 0);
  Push(payload, Slice(0x41, 100), 0);
  Bytes rtp;
  ASSERT_TRUE(Receive(c.rtp, &rtp));
  // Type 28 is a fragmentation unit (FU-A), as 3000 bytes do not fit one packet.
  EXPECT_EQ(28, rtp[12] & 0x1F);
  // 0x85 is the start bit 0x80 with the type 5 of the slice.
  EXPECT_EQ(0x85, rtp[13]);  // the first fragment of the IDR slice
  EXPECT_EQ(1, rtp[2] << 8 | rtp[3]);
  // The other two fragments. The last has the end bit 0x40 with type 5, which gives 0x45.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Receive(c.rtp, &rtp));
  EXPECT_EQ(0x45, rtp[13]);
  ASSERT_TRUE(Receive(c.rtp, &rtp));
  // The small slice goes out whole, so its own header byte follows the RTP header.
  EXPECT_EQ(0x41, rtp[12]);
  // The skipped slice had 0 and the fragments 1 to 3, so this one is 4: packets are numbered
  // whether or not a client gets them.
  EXPECT_EQ(4, rtp[2] << 8 | rtp[3]);
}

// The fragments and slices of one picture are due together and go out
// together: every client gets each of them once, in order, and counts
// them for its reports and rate.
TEST_F(RtspStreamerTest, PacketsDueTogetherReachEveryClientInOrderAndAreCounted) {
  const int payload = Add(VLQ_RTSP_MEDIA_VIDEO);
  Client a, b;
  ASSERT_TRUE(a.AddTo(streamer_, payload, "a"));
  ASSERT_TRUE(b.AddTo(streamer_, payload, "b"));
  MarkPlaying(streamer_, "a");
  MarkPlaying(streamer_, "b");
  Push(payload, Slice(0x65, 3000), 0);
  Push(payload, Slice(0x41, 100), 0);
  Push(payload, Slice(0x41, 200), 0);
  for (Client* c : {&a, &b}) {
    size_t bytes = 0;
    int count = 0;
    Bytes rtp;
    // The five expected packets may each take up to 10 seconds. After them a wait of 200 ms is
    // enough to catch a duplicate, and 16 bounds the loop.
    for (; count < 16 && Receive(c->rtp, &rtp, count < 5 ? 10000 : 200); ++count) {
      EXPECT_EQ(count, rtp[2] << 8 | rtp[3]);
      bytes += rtp.size();
    }
    EXPECT_EQ(5, count);  // three fragments, two slices
    CGiveWayAutoLock lock(&streamer_->senders.at(0)->groups.at(0)->clients_mutex);
    for (auto& client : streamer_->senders.at(0)->groups.at(0)->clients) {
      // Both clients share the first group, so the session name picks the one whose socket was
      // just read.
      if (strcmp(client->session, c == &a ? "a" : "b") != 0) continue;
      EXPECT_EQ(5u, client->packets_sent);
      // The count for sender reports leaves out the 12-byte RTP headers, while the rate window
      // below counts whole packets.
      EXPECT_EQ(bytes - 5 * 12, client->octets_sent);
      EXPECT_EQ(bytes, client->window_bytes);
    }
  }
}

TEST_F(RtspStreamerTest, ClientWhoseSocketWouldBlockLosesPacketsOthersGetAll) {
  const int payload = Add(VLQ_RTSP_MEDIA_AUDIO);
  // The stuck client's RTP socket is a TCP connection whose peer never
  // reads: its send buffer fills and every further send would block.
  SOCKET listener = SOCKET(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t n = sizeof a;
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n));
  ASSERT_EQ(0, listen(listener, 1));
  SOCKET stuck = SOCKET(socket(AF_INET, SOCK_STREAM, 0));
  // Small buffers at both ends make the connection fill up long before the 400 units are through.
  int small = 4096;
  setsockopt(stuck, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  ASSERT_EQ(0, connect(stuck, reinterpret_cast<sockaddr*>(&a), sizeof a));
  SOCKET peer = accept(listener, nullptr, nullptr);
  ASSERT_NE(INVALID_SOCKET, peer);
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
  uint16_t stuck_rtcp_port;
  SOCKET stuck_rtcp = Udp(&stuck_rtcp_port);
  Client sink;  // only its receiving ports, for the stuck client's destinations
  // On success the library owns stuck and stuck_rtcp, so the test closes only the peer and the
  // listener at the end.
  ASSERT_TRUE(AddRtpClient(streamer_, payload, "stuck", stuck, stuck_rtcp, sink.rtp_port, sink.rtcp_port,
                           Loopback(0)));
  Client good;
  ASSERT_TRUE(good.AddTo(streamer_, payload, "good"));
  MarkPlaying(streamer_, "stuck");
  MarkPlaying(streamer_, "good");

  const int units = 400;
  for (int i = 0; i < units; ++i) Push(payload, Adts(1000), 0);
  Bytes rtp;
  for (int i = 0; i < units; ++i) {
    ASSERT_TRUE(Receive(good.rtp, &rtp)) << i;
    // The stuck client was added first, yet the other one sees every sequence number without a
    // gap.
    EXPECT_EQ(i, rtp[2] << 8 | rtp[3]);
  }
  // The stuck client took what fitted and lost the rest.
  size_t got = 0;
  // The connection is still open, so a blocking read would hang once the buffered bytes are
  // drained.
  SetNonBlocking(peer);
  char buffer[65536];
  for (int r; (r = recv(peer, buffer, sizeof buffer, 0)) > 0;) got += size_t(r);
  EXPECT_GT(got, 0u);
  // All units together would be 400 * 1009 = 403600 bytes. Fewer than that proves that packets
  // were dropped and not queued.
  EXPECT_LT(got, size_t(units) * (12 + 4 + 993));
  CloseSocket(&peer);
  CloseSocket(&listener);
}

TEST_F(RtspStreamerTest, PacingHoldsLaterUnitsToTheirMediaTime) {
  const int payload = Add(VLQ_RTSP_MEDIA_AUDIO);
  Client c;
  ASSERT_TRUE(c.AddTo(streamer_, payload, "p"));
  MarkPlaying(streamer_, "p");
  const auto start = Clock::now();
  // The first unit sets the base, so its 1000 ms are not waited for. The others are due 40 and 80
  // ms after it.
  Push(payload, Adts(100), 1000);
  Push(payload, Adts(100), 1040);
  Push(payload, Adts(100), 1080);
  Bytes rtp;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Receive(c.rtp, &rtp));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(i, rtp[2] << 8 | rtp[3]);
    // Never before the base plus its offset (the base is taken after start).
    EXPECT_GE(after, 40 * i) << i;
  }
}

TEST_F(RtspStreamerTest, RemovingATrackStopsAPacingGroupWithoutSending) {
  const int payload = Add(VLQ_RTSP_MEDIA_AUDIO);
  Client c;
  ASSERT_TRUE(c.AddTo(streamer_, payload, "p"));
  MarkPlaying(streamer_, "p");
  Push(payload, Adts(100), 1000);
  Bytes rtp;
  ASSERT_TRUE(Receive(c.rtp, &rtp));
  Push(payload, Adts(100), 1990);  // due about a second after the first
  // An entry at or after queue_head is not sent yet. Waiting for it makes sure the track is
  // removed while the group holds a packet that is not due.
  ASSERT_TRUE(WaitFor([&] {
    auto& g = streamer_->senders.at(0)->groups.at(0);
    CAutoLock lock(&g->queue_mutex);
    return g->queue_head < g->queue.size();
  }));
  // The stop wakes the pacing wait: it need not last until the packet is due.
  const auto t0 = std::chrono::steady_clock::now();
  RemoveTrack(streamer_, payload);
  // The packet is due 990 ms after the first, so finishing within 500 ms shows that the wait was
  // cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  // The thread has been joined: anything it sent would be here now.
  EXPECT_FALSE(Pending(c.rtp));
}

namespace {

// If joined equals the number of groups, a new group is expected.
struct JoinCase {
  std::vector<size_t> counts;  // clients already in each group
  size_t joined;               // the group the new client joins
};

}  // namespace

TEST_F(RtspStreamerTest, NewClientJoinsTheGroupTheWalkFinds) {
  // The expected answers fit one rule: the group with the fewest clients wins, a tie goes to the
  // later one, and a group with 1000 is full. So {5, 5} gives 1, {999, 1} gives 1, and {1000,
  // 1000} has no room and gets a third group at index 2.
  const JoinCase cases[] = {
      {{3, 5}, 0}, {{999, 1}, 1}, {{5, 5}, 1}, {{5, 3}, 1}, {{0}, 0}, {{1000}, 1}, {{1000, 1000}, 2}, {{1000, 7}, 1},
  };
  for (const auto& jc : cases) {
    // Not added to server_.streamers and destroyed at the end of each round, so the same name can
    // be used for every case.
    RtspStreamer* s = VelkRtspStreamerCreate(&server_, "joins");
    ASSERT_NE(nullptr, s);
    int payload = 0;
    VLQ_RTSP_PAYLOAD_INFO info{1, 48000, 2};
    ASSERT_EQ(0, AddTrack(s, VLQ_RTSP_MEDIA_AUDIO, &payload, &info));
    RtpSender* sender = s->senders.at(0).get();
    {
      CAutoLock lock(&sender->groups_mutex);
      for (size_t g = 0; g < jc.counts.size(); ++g) {
        // The track already comes with its first group, so only the further ones are made by hand.
        if (g > 0) {
          sender->groups.push_back(std::make_unique<RtpSendGroup>());
          sender->groups.back()->sender = sender;
        }
        auto& group = sender->groups[g];
        // These clients have no sockets and never play. They are there only to be counted.
        for (size_t i = 0; i < jc.counts[g]; ++i) group->clients.push_back(std::make_unique<RtpClient>());
      }
    }
    Client c;
    testing::internal::CaptureStdout();
    // A failed add must leave the sockets with the caller, and the same object is used for the
    // real add just after.
    EXPECT_FALSE(c.AddTo(s, payload + 1, "new"));  // no such track: sockets stay
    EXPECT_NE(INVALID_SOCKET, c.server_rtp);
    ASSERT_TRUE(c.AddTo(s, payload, "new"));
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const bool fresh = jc.joined == jc.counts.size();
    EXPECT_EQ(fresh, out.find("VelkRtpSenderAddRtpClient, create new sendgroup, then add client\n") != std::string::npos);
    {
      CAutoLock lock(&sender->groups_mutex);
      EXPECT_EQ(jc.counts.size() + (fresh ? 1 : 0), sender->groups.size());
      for (size_t g = 0; g < sender->groups.size(); ++g) {
        auto& group = sender->groups[g];
        CGiveWayAutoLock clients(&group->clients_mutex);
        // A new client is appended, so looking at the last one of each group is enough. Every
        // group is checked, which also shows that no second group got it.
        const bool has = !group->clients.empty() && strcmp(group->clients.back()->session, "new") == 0;
        EXPECT_EQ(g == jc.joined, has) << "group " << g << " of case " << jc.counts[0];
      }
      if (fresh) {
        // A group that the library makes has its thread already running.
        EXPECT_TRUE(sender->groups.back()->worker.Running());
      }
    }
    // The block above has released the group lock by now, which it must, as the mutex goes away
    // with the streamer.
    DestroyStreamer(std::unique_ptr<RtspStreamer>(s));
  }
}
