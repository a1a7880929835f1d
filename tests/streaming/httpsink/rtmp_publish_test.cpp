// The publish client: its reader over scripted server messages, the publish
// steps and their commands, and a publish to nginx-rtmp with the test as the
// handler's owner pumping a socket through OnSend and OnReceive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "nginx_server.h"
#include "raw_http.h"
#include "rtmp_server.h"
#include "rtmp_support.h"

using namespace rtmptest;

namespace {

// Holds a publish handler with the two objects it points at. The handler takes their addresses, so
// info and net stand before it: they are built first and destroyed last.
struct PubRig {
  velkhttpsink::testing::FakeMediaInfo info;
  CNetworkInfo net;
  CRtmpPubHandler pub{&info, &net};

  // The result is the handler's own verdict, false when it wants the connection closed; the
  // waiting flag is dropped.
  bool Feed(const Bytes& b) {
    bool waiting = true;
    return pub.OnReceive(b.data(), uint32_t(b.size()), nullptr, &waiting);
  }
  Bytes Send() {
    Bytes out, buf(8192);
    // At most 16 calls, so a handler that never reports complete cannot hang a test. A call that
    // writes nothing also ends the loop, and a close request is ignored.
    for (int i = 0; i < 16; ++i) {
      bool complete = true, close = false, upgraded = false;
      const uint32_t n = pub.OnSend(buf.data(), 8192, &complete, &close, &upgraded);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
      if (complete || n == 0) break;
    }
    return out;
  }
  std::vector<Msg> SendMessages() {
    std::vector<Msg> msgs;
    // The client still cuts its output at 128 bytes here, so the reader must be told that size to
    // drop the continuation bytes from longer commands.
    EXPECT_TRUE(ReadMessages(Send(), &msgs, 128));
    return msgs;
  }
  // Sizes are one version byte plus 1536-byte blocks: 1 + 1536 = 1537 out, 1 + 2 * 1536 = 3073 in,
  // then 1536 out. An ASSERT that fails here leaves only this helper, and the calling test runs
  // on.
  void Establish() {
    ASSERT_EQ(1537u, Send().size());
    Bytes s012(3073, 5);
    s012[0] = 3;
    ASSERT_TRUE(Feed(s012));
    ASSERT_EQ(1536u, Send().size());
    ASSERT_EQ(RTMP_PUB_ESTABLISHED, pub.HandshakeState());
  }
  // The usual publish: connect, releaseStream, FCPublish, createStream,
  // publish with transaction ids 1 to 5.
  void QueueSteps(const std::string& app, const std::string& name) {
    RtmpClientState& c = pub.Client();
    c.serverHost = "127.0.0.1";
    c.serverPort = 1935;
    c.appName = app;
    c.streamName = name;
    // Step k carries id k + 1, so connect is answered with id 1 and createStream, the fourth, with
    // id 4.
    for (int k = 0; k < 5; ++k) c.steps.push_back(RtmpPublishStep{false, k == 4 ? 4 : k, k + 1});
    pub.EnableCommands(true);
  }
};

// With a code the fourth value is an object, as for connect; without one it is the number 1, which
// createStream's caller takes as its stream id.
Bytes Result(double tid, const std::string& code = "") {
  return Chunks(3, 20, 0, Amf({Str("_result"), Num(tid), Null(), code.empty() ? Num(1) : Obj({{"code", Str(code)}})}));
}
// The chunk size must be the one the client's reader expects at that moment, 128 until the server
// has announced another.
Bytes OnStatus(const std::string& code, uint32_t chunkSize = 128) {
  return Chunks(5, 20, 1, Amf({Str("onStatus"), Num(0), Null(), Obj({{"level", Str("status")}, {"code", Str(code)}})}),
                chunkSize);
}

// With commands disabled only the control answers go out.
TEST(RtmpPublishClient, ControlMessagesAreAnsweredWithCommandsDisabled) {
  PubRig rig;
  rig.Establish();
  // A ping request (event 6) with timestamp 0x1234, then a peer bandwidth of 0x1000.
  ASSERT_TRUE(rig.Feed(Cat({Chunks(2, 4, 0, {0, 6, 0, 0, 0x12, 0x34}), Chunks(2, 6, 0, {0, 0, 0x10, 0, 2})})));
  const auto msgs = rig.SendMessages();
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ(4u, msgs[0].type);
  ASSERT_EQ(6u, msgs[0].payload.size());
  EXPECT_EQ(7, msgs[0].payload[1]);
  // The answer carries a small value of the client's own: an echo of 0x1234 would be 4660 and
  // fail.
  EXPECT_LT(GetU32(msgs[0].payload.data() + 2), 1000u);
  EXPECT_EQ(5u, msgs[1].type);
  // 0x002625A0 is 2500000, so the window sent back is not the 4096 the server named.
  EXPECT_EQ(Bytes({0x00, 0x26, 0x25, 0xA0}), msgs[1].payload);
  EXPECT_TRUE(rig.Send().empty());
}

TEST(RtmpPublishClient, FollowsTheServersChunkSizeAndClosesOnAnInvalidOne) {
  PubRig rig;
  rig.Establish();
  rig.QueueSteps("live", "s");
  // Leaves publish as the front step, the one an onStatus answers, without playing through the
  // four before it.
  rig.pub.Client().steps.erase(rig.pub.Client().steps.begin(), rig.pub.Client().steps.begin() + 4);
  // A 3000-byte onStatus as one 4096-byte chunk.
  Bytes big = Amf({Str("onStatus"), Num(0), Null(),
                   Obj({{"code", Str("NetStream.Publish.Start")}, {"pad", Str(std::string(2900, 'p'))}})});
  ASSERT_GT(big.size(), 2900u);
  // Both messages arrive in one read, so the new size has to apply before the next header is
  // parsed. At 128 the reader would take a body byte for a continuation header.
  ASSERT_TRUE(rig.Feed(Cat({Chunks(2, 1, 0, {0, 0, 0x10, 0}), Chunks(5, 20, 1, big, 4096)})));
  EXPECT_EQ(4096u, rig.pub.Client().ChunkSize());
  EXPECT_EQ(RTMP_PUBLISH_STARTED, rig.pub.Client().publishStatus);
  for (const Bytes& bad : {Bytes{0, 0, 0, 0}, Bytes{0x80, 0, 0, 1}}) {
    PubRig r;
    r.Establish();
    EXPECT_FALSE(r.Feed(Chunks(2, 1, 0, bad)));
  }
  PubRig r;
  r.Establish();
  // 0x43 is fmt 1 on chunk stream 3. That form omits the message stream id and relies on an
  // earlier header, and there is none.
  EXPECT_FALSE(r.Feed({0x43, 0, 0, 0, 0, 0, 4, 1}));  // fmt 1 on an unknown chunk stream
}

TEST(RtmpPublishClient, StepsRunConnectThroughPublish) {
  PubRig rig;
  rig.Establish();
  rig.QueueSteps("live", "cam");
  auto msgs = rig.SendMessages();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("connect", msgs[0].Text(0));
  EXPECT_EQ("1", msgs[0].Text(1));
  const std::string obj = msgs[0].Text(2);
  EXPECT_NE(std::string::npos, obj.find("app : live\n"));
  EXPECT_NE(std::string::npos, obj.find("tcUrl : rtmp://127.0.0.1:1935/live\n"));
  EXPECT_NE(std::string::npos, obj.find("flashVer : FMLE/3.0 (compatible; FMSc/1.0)"));
  EXPECT_EQ(3u, msgs[0].values.count());
  EXPECT_TRUE(rig.SendMessages().empty());  // waits for the answer
  ASSERT_TRUE(rig.Feed(Result(1, "NetConnection.Connect.Success")));
  msgs = rig.SendMessages();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("releaseStream", msgs[0].Text(0));
  EXPECT_EQ("cam", msgs[0].Text(3));
  // No answer was fed for releaseStream: this step and FCPublish do not hold up the next one,
  // unlike connect and createStream.
  msgs = rig.SendMessages();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("FCPublish", msgs[0].Text(0));
  msgs = rig.SendMessages();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("createStream", msgs[0].Text(0));
  EXPECT_EQ("4", msgs[0].Text(1));
  // The stream id 1 in this answer is what publish must then carry as its message stream id.
  ASSERT_TRUE(rig.Feed(Result(4)));
  msgs = rig.SendMessages();
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ("publish", msgs[0].Text(0));
  EXPECT_EQ(4u, msgs[0].csid);
  EXPECT_EQ(1u, msgs[0].msid);
  EXPECT_EQ("live", msgs[0].Text(4));
  // The chunk size announcement follows publish, so publish itself is still cut at 128.
  EXPECT_EQ(1u, msgs[1].type);
  EXPECT_EQ(Bytes({0, 0, 0x10, 0}), msgs[1].payload);
  // A _result with the publish step's id leaves it queued.
  ASSERT_TRUE(rig.Feed(Result(5)));
  EXPECT_EQ(1u, rig.pub.Client().steps.size());
  ASSERT_TRUE(rig.Feed(OnStatus("NetStream.Publish.BadName")));
  EXPECT_EQ(RTMP_PUBLISH_OTHER_STATUS, rig.pub.Client().publishStatus);
  // A refusal is not final in the client: a later Start still replaces the status and removes the
  // step.
  ASSERT_TRUE(rig.Feed(OnStatus("NetStream.Publish.Start")));
  EXPECT_EQ(RTMP_PUBLISH_STARTED, rig.pub.Client().publishStatus);
  EXPECT_TRUE(rig.pub.Client().steps.empty());
}

// A 300-byte connect body goes out in 128-byte chunks; prefix mode adds a
// second object; the login's _error texts set their statuses.
TEST(RtmpPublishClient, ConnectFormsAndLoginStatuses) {
  PubRig rig;
  rig.Establish();
  // The app name appears in both app and tcUrl, which alone gives 300 bytes and forces at least
  // three chunks.
  rig.QueueSteps(std::string(150, 'a'), "s");
  const Bytes out = rig.Send();
  ASSERT_GT(out.size(), 12u + 257u);
  const uint32_t len = uint32_t(out[4]) << 16 | uint32_t(out[5]) << 8 | out[6];
  // More than 256 body bytes are needed for a second continuation byte; exactly 256 would end
  // after two full chunks.
  ASSERT_GT(len, 256u);
  // 0xC3 is fmt 3 on chunk stream 3. The first sits after the 12-byte header and 128 body bytes,
  // the second 129 bytes further on.
  EXPECT_EQ(0xC3, out[12 + 128]);
  EXPECT_EQ(0xC3, out[12 + 128 + 1 + 128]);

  PubRig p;
  p.Establish();
  p.QueueSteps("live", "s");
  p.pub.Client().prefixMode = true;
  p.pub.Client().streamNamePrefix = "pre";
  const auto msgs = p.SendMessages();
  ASSERT_EQ(1u, msgs.size());
  ASSERT_EQ(4u, msgs[0].values.count());
  EXPECT_NE(std::string::npos, msgs[0].Text(2).find("deviceType : camcorder"));
  EXPECT_EQ(std::string(4, ' ') + "streamNamePrefix : pre\n", msgs[0].Text(3));

  // Every text names authmod=adobe, so the reason has to decide: none gives 3, needauth 4,
  // nosuchuser 5 and authfailed 6.
  const std::pair<const char*, int32_t> cases[] = {
      {"code=403 need auth; authmod=adobe", 3},
      {"[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=u&salt=s&challenge=c&opaque=o", 4},
      {"[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=nosuchuser", 5},
      {"[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed", 6},
  };
  for (const auto& c : cases) {
    PubRig r;
    r.Establish();
    r.QueueSteps("live", "s");
    // Sends connect first, so that the _error with id 1 has a request to answer.
    r.Send();
    ASSERT_TRUE(r.Feed(
        Chunks(3, 20, 0,
               Amf({Str("_error"), Num(1), Null(), Obj({{"level", Str("error")}, {"description", Str(c.first)}})}))));
    EXPECT_EQ(c.second, r.pub.Client().publishStatus) << c.first;
    // The salt ends at an ampersand and the opaque value at the end of the text, so both ways of
    // ending a field are covered.
    if (c.second == 4) {
      EXPECT_EQ("s", r.pub.Client().login.salt);
      EXPECT_EQ("o", r.pub.Client().login.opaque);
    }
  }
}

// ---- against nginx-rtmp ----

class RtmpPublishNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here still runs TearDown, with dir_ empty and no server.
    if (!velktest::HaveNginxRtmp()) GTEST_SKIP() << "no nginx-rtmp";
    dir_ = (std::filesystem::temp_directory_path() / ("rtmp_pub_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir_);
    velktest::NginxConfig c;
    c.port = rawhttp::FreePort();
    c.modules = {velktest::kNginxRtmpModule};
    c.rtmp_server = "chunk_size 4096;\napplication live { live on; }";
    nginx_ = std::make_unique<velktest::NginxServer>(dir_, c);
    ASSERT_TRUE(nginx_->ok());
  }
  void TearDown() override {
    // The server goes before the directory it was started with.
    nginx_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Connects and pumps the publish steps until a publish status or the
  // deadline; returns the status.
  int32_t Publish(const std::string& name) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(nginx_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    PubRig rig;
    rig.QueueSteps("live", name);
    // Has to come after QueueSteps, which sets port 1935.
    rig.pub.Client().serverPort = nginx_->port();
    Bytes buf(8192);
    bool ok = true;
    for (int64_t end = rawhttp::NowMs() + 10000; ok && rawhttp::NowMs() < end;) {
      if (rig.pub.Client().publishStatus != RTMP_PUBLISH_NONE) break;
      bool complete = true, closeFlag = false, upgraded = false;
      const uint32_t n = rig.pub.OnSend(buf.data(), 8192, &complete, &closeFlag, &upgraded);
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
      // would kill the test process. A partial send also ends the loop, as the rest is not kept.
      if (n && send(fd, buf.data(), n, MSG_NOSIGNAL) != ssize_t(n)) break;
      pollfd p{fd, POLLIN, 0};
      // After sending, only a glance at the socket, so OnSend can go on at once; when idle, a wait
      // of up to 100 ms keeps the loop from spinning.
      if (poll(&p, 1, n ? 0 : 100) <= 0) continue;
      const ssize_t got = recv(fd, buf.data(), buf.size(), 0);
      if (got <= 0) break;
      bool waiting = false;
      ok = rig.pub.OnReceive(buf.data(), uint32_t(got), nullptr, &waiting);
    }
    close(fd);
    return rig.pub.Client().publishStatus;
  }

  std::string dir_;
  std::unique_ptr<velktest::NginxServer> nginx_;
};

TEST_F(RtmpPublishNginx, PublishReachesStartAndATakenNameIsRefused) {
  EXPECT_EQ(RTMP_PUBLISH_STARTED, Publish("free"));
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx_->port()) + "/live/taken";
  // The -re option paces the source in real time, so the 20-second clip holds the name while the
  // second publisher tries it.
  velktest::Child ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                          "testsrc=size=160x120:rate=10", "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-f",
                          "flv", url});
  // Without this wait the client could claim the name before ffmpeg does and be accepted.
  ASSERT_TRUE(nginx_->WaitForLog("name='taken'", 15000));
  EXPECT_EQ(RTMP_PUBLISH_OTHER_STATUS, Publish("taken"));
  ffmpeg.Wait(0);  // killed at once
}

}  // namespace
