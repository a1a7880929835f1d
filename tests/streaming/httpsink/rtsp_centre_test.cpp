// A real RTSP client (ffprobe) on an RTSP listener that the test opens for
// a running data centre: the centre's own answers (OPTIONS and DESCRIBE
// 200 with an SDP of no media, then PLAY 454), and raw requests on the same
// listener.
#include <gtest/gtest.h>

#include <string>

#include "connection.h"
#include "data_center.h"
#include "raw_http.h"
#include "testing.h"

using namespace velkhttpsink;

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The centre on one port with an extra RTSP listener on another.
class RtspCentre : public velktest::RootTest {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    winsock_ = true;
    CAutoLock lock(&CentreMutex());
    ASSERT_EQ(Centre(), nullptr);
    const int httpPort = rawhttp::FreePort();
    ASSERT_GT(httpPort, 0);
    ASSERT_HR(S_OK, CreateAndStartCentre(uint16_t(httpPort), STREAM_HTTP_TS, u"test", u""));
    TakeCentreUse();
    port_ = rawhttp::FreePort();
    ASSERT_GT(port_, 0);
    listener_ = new CDataExchanger(Centre(), PROTOCOL_RTSP, INVALID_SOCKET);
    ASSERT_HR(S_OK, listener_->OpenListener(PROTOCOL_RTSP, uint16_t(port_)));
  }
  void TearDown() override {
    if (listener_) {
      listener_->StopListener();
      delete listener_;
    }
    CAutoLock lock(&CentreMutex());
    if (Centre()) GiveCentreUse();
    if (winsock_) WSACleanup();
  }

  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/test"; }

  bool winsock_ = false;
  int port_ = 0;
  CDataExchanger* listener_ = nullptr;
};

TEST_F(RtspCentre, FfprobeGetsOptionsAndDescribeThenPlayFails) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  const std::string log =
      velktest::run_capture("timeout 20 ffprobe -v trace -rtsp_transport tcp " + Url() + " 2>&1 | grep -v 'ret=1 c='");
  // Each reply is logged with its status line and CSeq as ffmpeg read them.
  EXPECT_TRUE(Has(log, "line='RTSP/1.0 200 OK'")) << log;
  EXPECT_TRUE(Has(log, "line='CSeq: 1'")) << log;
  EXPECT_TRUE(Has(log, "line='CSeq: 2'")) << log;
  EXPECT_TRUE(Has(log, "line='Content-Type: application/sdp'")) << log;
  // The description came through ffmpeg's SDP reader.
  EXPECT_TRUE(Has(log, "SDP:\nv=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Unnamed\r\nt=2208988800 2208988800\r\n")) << log;
  EXPECT_TRUE(Has(log, "sdp: v='0'")) << log;
  EXPECT_TRUE(Has(log, "sdp: t='2208988800 2208988800'")) << log;
  EXPECT_TRUE(Has(log, "method PLAY failed: 454 Session Not Found")) << log;
}

TEST_F(RtspCentre, RawRequestsGetTheCentresAnswers) {
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.ok());
  struct Row {
    std::string request;
    std::string statusLine;
  };
  const Row rows[] = {
      {"OPTIONS " + Url() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 200 OK"},
      {"GET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 200 OK"},
      {"SETUP " + Url() + "/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
       "RTSP/1.0 459 Aggregate operation not allowed"},
      {"PLAY " + Url() + " RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\n\r\n", "RTSP/1.0 454 Session Not Found"},
      {"PAUSE " + Url() + " RTSP/1.0\r\nCSeq: 5\r\nSession: 1\r\n\r\n", "RTSP/1.0 454 Session Not Found"},
      {"TEARDOWN " + Url() + " RTSP/1.0\r\nCSeq: 6\r\nSession: 1\r\n\r\n", "RTSP/1.0 454 Session Not Found"},
      {"SET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: 7\r\n\r\n", "RTSP/1.0 405 Method Not Allowed"},
      {"ANNOUNCE " + Url() + " RTSP/1.0\r\nCSeq: 8\r\n\r\n", "RTSP/1.0 501 Not Implemented"},
      {"PLAY " + Url() + " RTSP/1.1\r\nCSeq: 9\r\n\r\n", "RTSP/1.0 400 Bad Request"},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(c.Send(r.request));
    rawhttp::Response resp;
    ASSERT_TRUE(c.ReadResponse(&resp, 5000)) << r.request;
    EXPECT_EQ(resp.status_line, r.statusLine) << r.request;
    EXPECT_EQ(resp.Header("CSeq"), r.request.substr(r.request.find("CSeq: ") + 6, 1));
  }
  // DESCRIBE's body is the description it announces.
  ASSERT_TRUE(c.Send("DESCRIBE " + Url() + " RTSP/1.0\r\nCSeq: 10\r\nAccept: application/sdp\r\n\r\n"));
  rawhttp::Response resp;
  ASSERT_TRUE(c.ReadResponse(&resp, 5000));
  EXPECT_EQ(resp.status_line, "RTSP/1.0 200 OK");
  EXPECT_EQ(resp.ContentLength(), (long long)resp.body.size());
  EXPECT_EQ(resp.body.rfind("v=0\r\n", 0), 0u) << resp.body;
  // A head that never ends closes the connection after its answer.
  ASSERT_TRUE(c.Send("OPTIONS * RTSP/1.0\r\nCSeq: 11\r\nX: " + std::string(9000, 'x')));
  ASSERT_TRUE(c.ReadResponse(&resp, 5000));
  EXPECT_EQ(resp.status_line, "RTSP/1.0 400 Bad Request");
  EXPECT_TRUE(c.WaitClosed(5000));
}

}  // namespace
