// The sink's property page in the platform's frame, against the filter
// made from its module: its controls, a table of what Apply sends and
// shows again (a port past 65535 is refused and the old one kept), and a
// stream published where the page put it, found by ffprobe, with the
// timer showing the one client while it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"
#include "rtsp_sink_page.h"
#include "rtspsink_fixture.h"

namespace rtspsinktest {
namespace {

namespace ui = velk::uitest;
using namespace velkrtspsink;
using velktest::Ctl;
using velktest::Press;

// Copying each char into a char16_t is enough because std::to_string yields only ASCII digits and
// a minus sign.
std::u16string Dec(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// The four integers come first and in this order because the table below fills Settings by
// position. The port is an int, wider than the getter's unsigned short, so it compares directly
// with the other numbers.
struct Settings {
  int port, clients, video, audio;
  std::string name;
};

// The getters' results are not checked; every local starts at zero or empty. `size` goes in
// holding the buffer's capacity of 512 bytes, which leaves room for the longest name a row
// expects, 200 characters.
Settings Read(IVelkRtspSinkCfg* cfg) {
  Settings s{};
  unsigned short port = 0;
  cfg->GetServerPort(&port);
  s.port = port;
  cfg->GetMaxClients(&s.clients);
  cfg->GetVideoBitrate(&s.video);
  cfg->GetAudioBitrate(&s.audio);
  char name[512] = {};
  int size = sizeof name;
  cfg->GetStreamName(name, &size);
  s.name = name;
  return s;
}

class RtspSinkPage : public velktest::RootTest {
 protected:
  // Registration has to come before Fresh, which finds the filter by its CLSID. A fatal failure
  // here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(RegisterSink()); }
  static void WithPage(IBaseFilter* filter, const std::function<void(HWND)>& act) { velktest::WithPages(filter, act); }
  // The HRESULT is dropped: when creation fails the pointer stays null, so callers assert on it
  // before use.
  static CComPtr<IBaseFilter> Fresh() {
    CComPtr<IBaseFilter> f;
    CoCreateInstance(CLSID_VelkRtspSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f);
    return f;
  }
};

TEST_F(RtspSinkPage, ControlsShowTheFiltersSettings) {
  CComPtr<IBaseFilter> f = Fresh();
  ASSERT_TRUE(f);
  WithPage(f, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"RTSP SINK"});
    velktest::ExpectLayout(frame, {
                                      {IDC_RTSPSINK_PORT, u"Edit", u"8554", {90, 10, 90, 14}},
                                      {IDC_RTSPSINK_NAME, u"Edit", u"test", {90, 26, 90, 14}},
                                      {IDC_RTSPSINK_CLIENTS, u"Edit", u"10", {90, 42, 90, 14}},
                                      {IDC_RTSPSINK_VIDEO_RATE, u"Edit", u"1000", {90, 58, 90, 14}},
                                      {IDC_RTSPSINK_AUDIO_RATE, u"Edit", u"100", {90, 74, 90, 14}},
                                      {IDC_RTSPSINK_STATUS, u"Edit", u"", {90, 94, 90, 14}},
                                      {IDC_RTSPSINK_CURRENT, u"Edit", u"", {90, 110, 90, 14}},
                                      {IDC_RTSPSINK_USAGE, u"Edit", u"", {90, 126, 90, 14}},
                                  });
    // Nothing has been edited yet, so filling the controls must not have marked the page as
    // changed.
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    // No stream: the timer leaves the status fields alone.
    EXPECT_TRUE(ui::FireTimer(velktest::PageOf(frame, IDC_RTSPSINK_PORT), kRtspSinkTimer));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_RTSPSINK_STATUS)), u"");
  });
}

// Each row writes the edits (as a paste does, past the digits-only style),
// presses Apply and OK: the filter's settings, and the page showing them.
TEST_F(RtspSinkPage, ApplySendsEachEditAndShowsWhatTheFilterHolds) {
  const std::u16string digits(10000, u'9'), letters(10000, u'n');
  // What a new filter holds. Each row makes its own filter, so a refused edit falls back to these
  // values and never to those of the row before.
  const Settings base{8554, 10, 1000, 100, "test"};
  // Inputs run port, name, clients, video, audio, while `want` follows the order of Settings.
  // 70000 would wrap to 70000 - 65536 = 4464 in 16 bits, so the row expects 8554. Zero and
  // negative numbers differ by field: "xyz" and "-4" leave the client limit at 10, while the
  // bitrates take 0, -5 and -6.
  const struct Case {
    const char* name;
    std::u16string port, uri, clients, video, audio;
    Settings want;
  } cases[] = {
      {"all taken", u"50000", u"live", u"3", u"4000", u"128", {50000, 3, 4000, 128, "live"}},
      {"70000 refused, not cut to 4464", u"70000", u"test", u"10", u"1000", u"100", base},
      {"empty port and client limit refused", u"", u"test", u"", u"1000", u"100", base},
      {"letters read as 0", u"abc", u"test", u"xyz", u"q", u"q", {8554, 10, 0, 0, "test"}},
      {"negative numbers", u"-1", u"test", u"-4", u"-5", u"-6", {8554, 10, -5, -6, "test"}},
      {"10000 digits saturate", digits, u"test", digits, digits, digits, {8554, 2147483647, 2147483647, 2147483647, "test"}},
      {"a 10000-character name: too long for the filter", u"8554", letters, u"10", u"1000", u"100", base},
      {"a 200-character name", u"8554", letters.substr(0, 200), u"10", u"1000", u"100",
       {8554, 10, 1000, 100, std::string(200, 'n')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> f = Fresh();
    ASSERT_TRUE(f);
    // A second interface on the same filter, held outside the callback so that the settings can be
    // read after the page has gone.
    CComQIPtr<IVelkRtspSinkCfg> cfg(f);
    WithPage(f, [&](HWND frame) {
      SetWindowTextW(Ctl(frame, IDC_RTSPSINK_PORT), c.port.c_str());
      SetWindowTextW(Ctl(frame, IDC_RTSPSINK_NAME), c.uri.c_str());
      SetWindowTextW(Ctl(frame, IDC_RTSPSINK_CLIENTS), c.clients.c_str());
      SetWindowTextW(Ctl(frame, IDC_RTSPSINK_VIDEO_RATE), c.video.c_str());
      SetWindowTextW(Ctl(frame, IDC_RTSPSINK_AUDIO_RATE), c.audio.c_str());
      // A fatal failure in this lambda returns from the lambda only; the comparisons after
      // WithPage still run for the row.
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      // The edits are compared with what the filter kept, not with what was typed: after "70000"
      // the port edit must read 8554 again.
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_RTSPSINK_PORT)), Dec(c.want.port));
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_RTSPSINK_NAME)), std::u16string(c.want.name.begin(), c.want.name.end()));
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_RTSPSINK_CLIENTS)), Dec(c.want.clients));
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_RTSPSINK_VIDEO_RATE)), Dec(c.want.video));
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_RTSPSINK_AUDIO_RATE)), Dec(c.want.audio));
      EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    });
    // Asks the filter itself, so a page that merely displayed the right text would not pass.
    const Settings got = Read(cfg);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.clients, c.want.clients);
    EXPECT_EQ(got.video, c.want.video);
    EXPECT_EQ(got.audio, c.want.audio);
  }
}

// A new port and name typed on the page; ffprobe finds both tracks there,
// and the timer, fired while it reads, shows its session.
TEST_F(RtspSinkPage, StreamWherePagePutsItAndLiveStatus) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  Sink sink(true, true, 48000, 2);
  ASSERT_TRUE(sink.ok());
  const int port = rawhttp::FreePort();
  // The page's port must differ from the one the fixture set, or finding the stream there would
  // not show that the page moved it.
  ASSERT_NE(port, sink.port());
  WithPage(sink.filter(), [&](HWND frame) {
    EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_RTSPSINK_PORT), Dec(port)));
    EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_RTSPSINK_NAME), u"paged"));
  });
  // The callback only types and never presses Apply, so this checks that the edits had reached the
  // filter by the time WithPage returned.
  ASSERT_EQ(Read(sink.cfg()).port, port);
  const std::vector<Bytes> units = AccessUnits(ReadBytes(H264Path(true)));
  const std::vector<Bytes> frames = AdtsFrames(ReadBytes(AdtsPath()));
  // Both lists are indexed modulo their size in the pusher, so neither may be empty.
  ASSERT_FALSE(units.empty());
  ASSERT_FALSE(frames.empty());
  ASSERT_HR(S_OK, sink.Run());
  // The stream goes round in real time until ffprobe is done.
  std::atomic<bool> done{false};
  // Times are in 100 ns units: a video frame lasts 10000000 / 25 = 400000 and an AAC frame 1024 *
  // 10000000 / 48000 = 213333, rounded down. The media wraps round but the timestamps keep rising,
  // as `k` and `a` are never reset.
  std::thread pusher([&] {
    const REFERENCE_TIME frame = UNITS / 25, aac = REFERENCE_TIME(1024) * UNITS / 48000;
    const auto start = std::chrono::steady_clock::now();
    size_t a = 0;
    for (size_t k = 0; !done; ++k) {
      // Sleeping until a time counted from `start`, not for 40 ms, keeps the cost of each push
      // from adding up as drift.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * k));
      sink.Push(0, units[k % units.size()], REFERENCE_TIME(k) * frame, REFERENCE_TIME(k + 1) * frame);
      // Sends the audio that starts before this video frame ends. For k = 0 the limit is 400000,
      // so frames at 0 and 213333 go out and the one at 426666 waits for k = 1.
      for (; REFERENCE_TIME(a) * aac < REFERENCE_TIME(k + 1) * frame; ++a)
        sink.Push(1, frames[a % frames.size()], REFERENCE_TIME(a) * aac, REFERENCE_TIME(a + 1) * aac);
    }
  });
  ASSERT_TRUE(sink.WaitState(VLQ_STREAM_STATE_WAITING));
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/paged";
  std::string probe;
  // Shell runs on its own thread so that the page can be examined while ffprobe reads. `probe`
  // belongs to this thread until the join. The csv option drops the section name, giving lines
  // such as "h264,video".
  std::thread prober([&] {
    probe = velktest::Shell("timeout 40 ffprobe -v error -rtsp_transport udp -show_entries stream=codec_name,codec_type "
                            "-of csv=p=0 " +
                            velktest::Quote(url));
  });
  // Stays empty if no single client is seen before the deadline, which makes the comparison with
  // "1" fail after the threads are joined.
  std::u16string shown;
  WithPage(sink.filter(), [&](HWND frame) {
    HWND page = velktest::PageOf(frame, IDC_RTSPSINK_PORT);
    int clients = 0;
    // The timer is fired only once the filter itself counts one client; fired earlier, it could
    // show a count from before ffprobe connected.
    if (vt::WaitUntil([&] { return SUCCEEDED(sink.cfg()->GetClientCount(&clients)) && clients == 1; }, kDeadlineMs)) {
      ui::FireTimer(page, kRtspSinkTimer);
      shown = ui::Text(Ctl(frame, IDC_RTSPSINK_CURRENT));
    }
    // The server's state, ready or serving.
    const std::u16string state = ui::Text(Ctl(frame, IDC_RTSPSINK_STATUS));
    EXPECT_TRUE(state == u"2" || state == u"3") << std::string(state.begin(), state.end());
    EXPECT_NE(ui::Text(Ctl(frame, IDC_RTSPSINK_USAGE)).find(u" Kbits"), std::u16string::npos);
  });
  // The order matters: the pusher must keep feeding the stream until ffprobe has finished, and it
  // must be joined before Stop so that no push is still under way.
  prober.join();
  done = true;
  pusher.join();
  EXPECT_EQ(shown, u"1");
  EXPECT_NE(probe.find("h264,video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac,audio"), std::string::npos) << probe;
  ASSERT_HR(S_OK, sink.Stop());
}

}  // namespace
}  // namespace rtspsinktest
