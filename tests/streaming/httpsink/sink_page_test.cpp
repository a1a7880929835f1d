// The sink's property page in the platform's frame, against the filter
// made from its module: its controls, a table of what Apply sends and
// shows again (a port past 65535 is refused and the old one kept), and a
// stream served where the page put it, fetched by curl.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "http_sink_page.h"
#include "oleauto.h"
#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"
#include "sink_fixture.h"

namespace sinktest {
namespace {

namespace ui = velk::uitest;
using namespace velkhttpsink;
using velktest::Ctl;
using velktest::Press;

// A free TCP port from 50000 up.
int FreeHighPort() {
  for (int port = 50000 + int(getpid() % 1000); port < 60000; port += 7) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (free) return port;
  }
  return 0;
}

std::u16string Dec(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

class HttpSinkPage : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterSink()); }
  // Opens the page on `filter`, runs `act` and presses OK.
  static void WithPage(IBaseFilter* filter, const std::function<void(HWND)>& act) { velktest::WithPages(filter, act); }
  static unsigned short Port(IVelkHttpSinkCfg* cfg) {
    short p = 0;
    cfg->GetPort(&p);
    return (unsigned short)p;
  }
  static std::u16string Uri(IVelkHttpSinkCfg* cfg) {
    BSTR b = nullptr;
    cfg->GetUri(&b);
    std::u16string s = b ? std::u16string(b) : u"";
    SysFreeString(b);
    return s;
  }
  // Writes into an edit the way a paste does, past its digits-only style.
  static void Put(HWND frame, int id, const std::u16string& text) {
    HWND edit = Ctl(frame, id);
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, text.c_str());
  }
};

TEST_F(HttpSinkPage, ControlsAndTitleAreThoseOfTheDialog) {
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkHttpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
  const std::vector<velktest::ControlSpec> controls = {
      {IDC_HTTPSINK_PORT_LABEL, u"Static", u"Port : ", {26, 20, 21, 8}},
      {IDC_HTTPSINK_PORT, u"Edit", u"8990", {52, 17, 40, 14}},
      {IDC_HTTPSINK_URI_LABEL, u"Static", u"URI : ", {26, 38, 20, 8}},
      {IDC_HTTPSINK_URI, u"Edit", u"test", {52, 35, 40, 14}},
  };
  WithPage(f, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"HTTP SINK"});
    velktest::ExpectPageSize(frame, IDC_HTTPSINK_PORT, 182, 75);
    velktest::ExpectLayout(frame, controls);
    // Loading the values leaves the page clean.
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
}

// Each row types into the edits, presses OK and reopens: the filter's
// values and what the page shows of them.
TEST_F(HttpSinkPage, ApplySendsWhatTheFilterTakesAndShowsWhatItHolds) {
  const std::u16string long_digits(10000, u'9');
  const std::u16string long_text(10000, u'x');
  const struct Case {
    const char* name;
    std::u16string port, uri;
    unsigned short want_port;
    std::u16string want_uri;
  } cases[] = {
      {"port 50000 is not negative", u"50000", u"live", 50000, u"live"},
      {"port 65535", u"65535", u"a/b", 65535, u"a/b"},
      {"70000 is refused, not cut to 4464", u"70000", u"test", 8990, u"test"},
      {"empty port: 0, refused by the filter", u"", u"test", 8990, u"test"},
      {"letters read as 0", u"abc", u"test", 8990, u"test"},
      {"negative", u"-5", u"test", 8990, u"test"},
      {"10000 digits saturate and are refused", long_digits, u"test", 8990, u"test"},
      {"digits then letters", u"9000x", u"test", 9000, u"test"},
      {"a 100-character URI", u"8990", long_text.substr(0, 100), 8990, long_text.substr(0, 100)},
      {"a 10000-character URI: 512 read, too long for the filter", u"8990", long_text, 8990, u"test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> f;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkHttpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
    CComQIPtr<IVelkHttpSinkCfg> cfg(f);
    ASSERT_TRUE(cfg);
    WithPage(f, [&](HWND frame) {
      Put(frame, IDC_HTTPSINK_PORT, c.port);
      Put(frame, IDC_HTTPSINK_URI, c.uri);
      EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      // After Apply the page shows what the filter holds.
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_HTTPSINK_PORT)), Dec(Port(cfg)));
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_HTTPSINK_URI)), Uri(cfg));
    });
    EXPECT_EQ(Port(cfg), c.want_port);
    EXPECT_EQ(Uri(cfg), c.want_uri);
    WithPage(f, [&](HWND frame) {
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_HTTPSINK_PORT)), Dec(c.want_port));
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_HTTPSINK_URI)), c.want_uri);
    });
  }
}

// The user types the port as keys; curl gets the playlist there. A later
// 70000 is refused while the stream goes on at the same port.
TEST_F(HttpSinkPage, PortSetOnThePageServesThePlaylist) {
  // Above 32767, where a signed 16-bit number would show negative.
  const int port = FreeHighPort();
  ASSERT_NE(port, 0);
  Sink sink(VLQ_HTTP_SINK_HLS, 0, u"test", u"");
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.cfg()->SetSegmentDuration(2000));
  WithPage(sink.filter(), [&](HWND frame) {
    EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_HTTPSINK_PORT), Dec(port)));
    EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_HTTPSINK_URI), u"paged"));
  });
  EXPECT_EQ(Port(sink.cfg()), port);
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(sink.PushRange(AvTs(), 188 * 7));
  const std::string curl = "curl -sS --max-time 20 -o /dev/null -w '%{http_code}' ";
  EXPECT_EQ(velktest::Shell(curl + Url(port, "/paged/index.m3u8")), "200");
  WithPage(sink.filter(), [&](HWND frame) { Put(frame, IDC_HTTPSINK_PORT, u"70000"); });
  EXPECT_EQ(Port(sink.cfg()), port);
  EXPECT_EQ(velktest::Shell(curl + Url(port, "/paged/index.m3u8")), "200");
}

}  // namespace
}  // namespace sinktest
