// Real players on an RTMP listener the test opens beside a running centre:
// the centre finds no RTMP stream, so every play ends in StreamNotFound.
// ffmpeg checks the digest handshake (S1's digest and S2's signature);
// rtmpdump plays with the plain handshake and, with -w/-x, the digest one.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "connection.h"
#include "data_center.h"
#include "raw_http.h"
#include "rtmp_support.h"
#include "testing.h"
#include "velk_http_sink.h"

using namespace rtmptest;

namespace {

// Runs a shell command (with a time limit) and returns what it printed.
std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class RtmpLive : public velktest::RootTest {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(0x0202, &data));
    CAutoLock l(&CentreMutex());
    ASSERT_EQ(S_OK, CreateAndStartCentre(uint16_t(rawhttp::FreePort()), VLQ_HTTP_SINK_HTTP_TS, u"/test", u""));
    TakeCentreUse();
    listener_ = new CDataExchanger(Centre(), PROTOCOL_RTMP, INVALID_SOCKET);
    port_ = rawhttp::FreePort();
    ASSERT_EQ(S_OK, listener_->OpenListener(PROTOCOL_RTMP, uint16_t(port_)));
  }
  void TearDown() override {
    if (listener_) {
      listener_->StopListener();
      delete listener_;
    }
    {
      CAutoLock l(&CentreMutex());
      GiveCentreUse();
    }
    WSACleanup();
  }
  std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/cam1"; }

  CDataExchanger* listener_ = nullptr;
  int port_ = 0;
};

TEST_F(RtmpLive, FfmpegPassesTheDigestHandshakeAndIsToldStreamNotFound) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string out = Shell("timeout 20 ffmpeg -nostdin -v debug -i " + Url() + " -f null -");
  EXPECT_NE(std::string::npos, out.find("Server error: Failed to play cam1; stream not found.")) << out;
  EXPECT_EQ(std::string::npos, out.find("validating failed")) << out;
  EXPECT_EQ(std::string::npos, out.find("Signature mismatch")) << out;
  // ffmpeg reads the server version only from an S1 whose digest it found.
  EXPECT_NE(std::string::npos, out.find("Server version 3.0.1.1")) << out;
}

TEST_F(RtmpLive, RtmpdumpPlainAndDigestHandshakesEndInStreamNotFound) {
  if (!velktest::have_tool("rtmpdump")) GTEST_SKIP() << "no rtmpdump";
  const std::string plain = "timeout 20 rtmpdump -V -r " + Url() + " -o /dev/null";
  const std::string digest = plain + " -w 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef -x 1000";
  for (const std::string& cmd : {plain, digest}) {
    SCOPED_TRACE(cmd);
    const std::string out = Shell(cmd);
    EXPECT_NE(std::string::npos, out.find("NetStream.Play.StreamNotFound")) << out;
    // With -w/-x librtmp checks S1's digest and S2's signature.
    if (cmd == digest) {
      EXPECT_NE(std::string::npos, out.find("Genuine Adobe Flash Media Server")) << out;
    }
  }
}

// A raw player: a second play on the same connection is answered too.
TEST_F(RtmpLive, SecondPlayOnOneConnectionIsAnswered) {
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.ok());
  Bytes c0c1(1537, 0);
  c0c1[0] = 3;
  const Bytes all = Cat({c0c1, Bytes(1536, 0), ConnectChunks(), CreateStreamChunks(2), PlayChunks("cam1")});
  ASSERT_TRUE(c.Send(std::string(all.begin(), all.end())));
  auto readMessages = [&c](size_t want, std::vector<Msg>* msgs, size_t skip) {
    for (int64_t end = rawhttp::NowMs() + 10000; rawhttp::NowMs() < end;) {
      msgs->clear();
      const std::string& b = c.buffer();
      if (b.size() >= skip && ReadMessages(Bytes(b.begin() + long(skip), b.end()), msgs) && msgs->size() >= want)
        return true;
      if (c.ReadSome(200) < 0) return false;
    }
    return false;
  };
  std::vector<Msg> msgs;
  ASSERT_TRUE(readMessages(7, &msgs, 3073));
  EXPECT_EQ("_result", msgs[5].Text(0));
  EXPECT_EQ(20u, msgs[5].type);
  EXPECT_EQ("onStatus", msgs[6].Text(0));
  EXPECT_NE(std::string::npos, msgs[6].Text(3).find("NetStream.Play.StreamNotFound"));
  const Bytes again = PlayChunks("cam2", 5);
  ASSERT_TRUE(c.Send(std::string(again.begin(), again.end())));
  ASSERT_TRUE(readMessages(8, &msgs, 3073));
  EXPECT_NE(std::string::npos, msgs[7].Text(3).find("Failed to play cam2; stream not found."));
}

// Damaged input on the wire: the connection closes, the listener serves on.
TEST_F(RtmpLive, BadInputClosesTheConnectionAndTheListenerServesOn) {
  const Bytes zeroChunkSize = Chunks(2, 1, 0, {0, 0, 0, 0});
  const Bytes unknownStream = {0x47, 0, 0, 0, 0, 0, 5, 20, 1, 2, 3, 4, 5};
  Bytes c0c1(1537, 0);
  c0c1[0] = 3;
  const Bytes hs = Cat({c0c1, Bytes(1536, 0)});
  for (const Bytes& bad : {Bytes(1537, 6), Cat({hs, zeroChunkSize}), Cat({hs, unknownStream})}) {
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.Send(std::string(bad.begin(), bad.end())));
    EXPECT_TRUE(c.WaitClosed(10000));
  }
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send(std::string(hs.begin(), hs.end())));
  for (int64_t end = rawhttp::NowMs() + 10000; c.buffer().size() < 3073 && rawhttp::NowMs() < end;)
    if (c.ReadSome(200) < 0) break;
  EXPECT_EQ(3073u, c.buffer().size());
}

}  // namespace
