// The sink's property page in the platform's frame, against the filter
// made from its module. The cases that need an adapter run in a network
// namespace of their own (net_namespace.h) with test adapters made there:
// the list the page shows, the controls following the mode, a table of
// what Apply sends (read back from the sender's datagrams and its TCP
// server), and a stream to 127.0.0.1 that ffprobe reads, each datagram
// once, sent from the chosen adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "net_adapters.h"
#include "net_namespace.h"
#include "netsink_fixture.h"
#include "network_sink_page.h"
#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"

using namespace netsinktest;

namespace {

namespace ui = velk::uitest;
using namespace vlqnetsink;
using velktest::Ctl;
using velktest::Press;

const char kInNamespace[] = "NETSINK_PAGE_IN_NAMESPACE";
// The namespace's adapter the tests choose.
const char16_t kAdapter[] = u"10.9.8.7";

class NetSinkPage : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterNetSink()); }

  // Outside the namespace: hands the case to a child in one and returns
  // false. Inside: makes the adapters and returns true.
  bool InNamespace() {
    if (!std::getenv(kInNamespace)) {
      velktest::HandCurrentTestToNetNamespace(kInNamespace, ScratchFolder("ns") + "/child.txt");
      return false;
    }
    // vk0 is chosen; tv0 is of the kind never listed; vk1 has no IPv4
    // address.
    EXPECT_TRUE(velktest::AddTestAdapter("vk0", "02:00:5e:10:20:30", "10.9.8.7/24"));
    EXPECT_TRUE(velktest::AddTestAdapter("tv0", "02:00:5e:10:20:40", "10.9.7.1/24", "Microsoft TV/Video Connection"));
    EXPECT_TRUE(velktest::AddTestAdapter("vk1", "02:00:5e:10:20:50"));
    return !HasFailure();
  }

  // Writes into an edit the way a paste does, past its digits-only style.
  static void Put(HWND frame, int id, const std::u16string& text) {
    HWND edit = Ctl(frame, id);
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, text.c_str());
  }
  // Types an address into an IP address control from its first field.
  static void TypeAddress(HWND frame, int id, const std::u16string& text) {
    HWND box = Ctl(frame, id);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(ui::Click(box, POINT{2, 4}));
    ASSERT_TRUE(ui::Type(box, text));
  }
  static void Choose(HWND frame, const std::u16string& adapter) {
    ASSERT_TRUE(velktest::PickText(Ctl(frame, IDC_NETSINK_ADAPTERS), adapter));
  }
};

std::u16string Dec(int v) { return Wide(std::to_string(v)); }

// The ids of the page's controls, the combo box last.
const int kIds[] = {IDC_NETSINK_RTP,       IDC_NETSINK_UDP,           IDC_NETSINK_TCP,         IDC_NETSINK_RTP_MULTICAST,
                    IDC_NETSINK_RTP_TTL,   IDC_NETSINK_RTP_ADDRESS,   IDC_NETSINK_RTP_PORT,    IDC_NETSINK_UDP_MULTICAST,
                    IDC_NETSINK_UDP_TTL,   IDC_NETSINK_UDP_ADDRESS,   IDC_NETSINK_UDP_PORT,    IDC_NETSINK_TCP_PORT,
                    IDC_NETSINK_ADAPTERS};

std::vector<int> EnabledIds(HWND frame) {
  std::vector<int> out;
  for (int id : kIds)
    if (ui::Enabled(Ctl(frame, id))) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(NetSinkPage, ControlsAndTitleAreThoseOfTheDialog) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  const std::vector<velktest::ControlSpec> controls = {
      {IDC_NETSINK_RTP, u"Button", u"RTP", {16, 20, 60, 10}},
      {IDC_NETSINK_UDP, u"Button", u"UDP", {16, 34, 60, 10}},
      {IDC_NETSINK_TCP, u"Button", u"TCP", {16, 48, 60, 10}},
      {IDC_NETSINK_RTP_MULTICAST, u"Button", u"Enable Multicast", {126, 20, 90, 10}},
      {IDC_NETSINK_RTP_TTL, u"Edit", u"", {166, 36, 50, 13}},
      {IDC_NETSINK_RTP_ADDRESS, u"SysIPAddress32", nullptr, {126, 56, 90, 13}},
      {IDC_NETSINK_RTP_PORT, u"Edit", u"", {126, 76, 50, 13}},
      {IDC_NETSINK_UDP_MULTICAST, u"Button", u"Enable Multicast", {239, 20, 90, 10}},
      {IDC_NETSINK_UDP_TTL, u"Edit", u"", {279, 36, 50, 13}},
      {IDC_NETSINK_UDP_ADDRESS, u"SysIPAddress32", nullptr, {239, 56, 90, 13}},
      {IDC_NETSINK_UDP_PORT, u"Edit", u"", {239, 76, 50, 13}},
      {IDC_NETSINK_TCP_PORT, u"Edit", u"", {44, 118, 60, 13}},
      {IDC_NETSINK_ADAPTERS, u"ComboBox", nullptr, {126, 118, 120, 80}},
  };
  velktest::WithPages(sink.filter(), [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"TrelvonSender"});
    velktest::ExpectPageSize(frame, IDC_NETSINK_RTP, 345, 145);
    // The combo box's height is that of its closed field.
    velktest::ExpectLayout(frame, std::vector<velktest::ControlSpec>(controls.begin(), controls.end() - 1));
    // Nothing chosen: only the adapter list is enabled, nothing checked,
    // the page clean.
    EXPECT_EQ(EnabledIds(frame), std::vector<int>{IDC_NETSINK_ADAPTERS});
    for (int id : {IDC_NETSINK_RTP, IDC_NETSINK_UDP, IDC_NETSINK_TCP}) EXPECT_EQ(ui::Check(Ctl(frame, id)), 0);
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
}

TEST_F(NetSinkPage, ConnectsOnlyToTheConfigurationInterface) {
  CComPtr<IPropertyPage> page;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_NetworkSinkPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)));
  // Another object: no interface, and nothing to disconnect.
  IUnknown* other = page;
  EXPECT_HR(E_NOINTERFACE, page->SetObjects(1, &other));
  EXPECT_HR(E_UNEXPECTED, page->SetObjects(0, nullptr));
  Sink sink;
  ASSERT_TRUE(sink.ok());
  IUnknown* filter = sink.filter();
  EXPECT_HR(S_OK, page->SetObjects(1, &filter));
  EXPECT_HR(S_OK, page->SetObjects(0, nullptr));
}

// The list: the adapters with a physical address, each as its address
// ("0.0.0.0" without one), sorted; never the skipped kind nor loopback.
TEST_F(NetSinkPage, ListsTheAdaptersButTheSkippedKind) {
  if (!InNamespace()) return;
  Sink sink;
  ASSERT_TRUE(sink.ok());
  velktest::WithPages(sink.filter(), [&](HWND frame) {
    const std::vector<std::u16string> items = ui::Items(Ctl(frame, IDC_NETSINK_ADAPTERS));
    EXPECT_NE(std::find(items.begin(), items.end(), kAdapter), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), u"0.0.0.0"), items.end()) << "vk1";
    EXPECT_EQ(std::find(items.begin(), items.end(), u"10.9.7.1"), items.end()) << "tv0";
    EXPECT_EQ(std::find(items.begin(), items.end(), u"127.0.0.1"), items.end());
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
  });
}

// Choosing an adapter enables the modes; each mode its fields; the
// multicast boxes their TTL edits. Every command marks the page dirty.
TEST_F(NetSinkPage, ControlsFollowTheChosenMode) {
  if (!InNamespace()) return;
  Sink sink;
  ASSERT_TRUE(sink.ok());
  const int kCombo = IDC_NETSINK_ADAPTERS;
  const struct Step {
    const char* name;
    int click;  // 0: choose the adapter
    std::vector<int> enabled;
    std::vector<int> checked;
  } steps[] = {
      {"adapter", 0, {}, {}},
      {"RTP", IDC_NETSINK_RTP, {IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_RTP_ADDRESS, IDC_NETSINK_RTP_PORT},
       {IDC_NETSINK_RTP}},
      {"RTP multicast",
       IDC_NETSINK_RTP_MULTICAST,
       {IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_RTP_TTL, IDC_NETSINK_RTP_ADDRESS, IDC_NETSINK_RTP_PORT},
       {IDC_NETSINK_RTP, IDC_NETSINK_RTP_MULTICAST}},
      {"UDP", IDC_NETSINK_UDP, {IDC_NETSINK_UDP_MULTICAST, IDC_NETSINK_UDP_ADDRESS, IDC_NETSINK_UDP_PORT},
       {IDC_NETSINK_UDP, IDC_NETSINK_RTP_MULTICAST}},
      {"UDP multicast",
       IDC_NETSINK_UDP_MULTICAST,
       {IDC_NETSINK_UDP_MULTICAST, IDC_NETSINK_UDP_TTL, IDC_NETSINK_UDP_ADDRESS, IDC_NETSINK_UDP_PORT},
       {IDC_NETSINK_UDP, IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_UDP_MULTICAST}},
      // The UDP box keeps its enabled state.
      {"TCP", IDC_NETSINK_TCP, {IDC_NETSINK_TCP_PORT, IDC_NETSINK_UDP_MULTICAST},
       {IDC_NETSINK_TCP, IDC_NETSINK_RTP_MULTICAST, IDC_NETSINK_UDP_MULTICAST}},
  };
  // Beside each step's fields: the modes and the list, enabled throughout.
  const std::vector<int> always = {IDC_NETSINK_RTP, IDC_NETSINK_UDP, IDC_NETSINK_TCP, kCombo};
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  velktest::WithPages(sink.filter(), [&](HWND frame) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      if (s.click) {
        ASSERT_TRUE(Press(frame, s.click));
      } else {
        Choose(frame, kAdapter);
      }
      std::vector<int> want = s.enabled;
      want.insert(want.end(), always.begin(), always.end());
      EXPECT_EQ(EnabledIds(frame), sorted(want));
      std::vector<int> checked;
      for (int id : kIds)
        if (ui::Check(Ctl(frame, id)) == BST_CHECKED) checked.push_back(id);
      EXPECT_EQ(sorted(checked), sorted(s.checked));
      EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    }
  });
}

// Each row fills the page and presses Apply: a value the filter refuses
// leaves the page dirty and the filter without a sender; an accepted one
// sends what the row's receiver reads once the graph runs.
TEST_F(NetSinkPage, ApplySendsTheModeTheDestinationAndTheAdapter) {
  if (!InNamespace()) return;
  const std::u16string digits(10000, u'9'), letters(10000, u'x');
  enum Seen { kRefused, kAccepted, kRaw, kRtp, kTcp };
  const struct Row {
    const char* name;
    int mode;  // the radio clicked; 0: none
    bool multicast;
    std::u16string ttl, address;
    std::u16string port;  // "P": the receiver's port
    Seen seen;
  } rows[] = {
      {"UDP unicast: plain TS", IDC_NETSINK_UDP, false, u"", u"127.0.0.1", u"P", kRaw},
      {"RTP without multicast: mode 1, TTL 64", IDC_NETSINK_RTP, false, u"", u"127.0.0.1", u"P", kRtp},
      {"TCP: the port of 1020 whatever the address fields hold", IDC_NETSINK_TCP, false, u"", u"", u"P", kTcp},
      {"port digits then letters; 10000 letters in the list's field", IDC_NETSINK_UDP, false, u"", u"127.0.0.1",
       u"Px", kRaw},
      {"UDP multicast, TTL 4", IDC_NETSINK_UDP, true, u"4", u"239.255.43.9", u"P", kAccepted},
      {"RTP multicast, 10000 digits of TTL: 9 read", IDC_NETSINK_RTP, true, digits, u"239.255.43.9", u"P", kAccepted},
      {"TTL of 10 characters: the first 9 read, 0", IDC_NETSINK_UDP, true, u"0000000004", u"239.255.43.9", u"P",
       kRefused},
      {"multicast TTL of letters: 0", IDC_NETSINK_UDP, true, u"abc", u"239.255.43.9", u"P", kRefused},
      {"negative multicast TTL", IDC_NETSINK_RTP, true, u"-3", u"239.255.43.9", u"P", kRefused},
      {"empty port: 0", IDC_NETSINK_UDP, false, u"", u"127.0.0.1", u"", kRefused},
      {"port of letters: 0", IDC_NETSINK_RTP, false, u"", u"127.0.0.1", u"abc", kRefused},
      {"negative port", IDC_NETSINK_UDP, false, u"", u"127.0.0.1", u"-5", kRefused},
      {"10000-digit port: 9 read, past 65535", IDC_NETSINK_UDP, false, u"", u"127.0.0.1", digits, kRefused},
      {"10000 letters of TCP port", IDC_NETSINK_TCP, false, u"", u"", letters, kRefused},
      {"no mode chosen", 0, false, u"", u"", u"", kRefused},
  };
  const Bytes ts = SyntheticTs(70);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sink sink;
    ASSERT_TRUE(sink.ok());
    UdpReceiver rx;
    ASSERT_TRUE(rx.ok());
    const int port = r.mode == IDC_NETSINK_TCP ? rawhttp::FreePort() : rx.port();
    std::u16string port_text = r.port;
    if (!port_text.empty() && port_text[0] == u'P') port_text.replace(0, 1, Dec(port));
    const int ttl = r.mode == IDC_NETSINK_RTP ? IDC_NETSINK_RTP_TTL : IDC_NETSINK_UDP_TTL;
    const int address = r.mode == IDC_NETSINK_RTP ? IDC_NETSINK_RTP_ADDRESS : IDC_NETSINK_UDP_ADDRESS;
    const int port_id = r.mode == IDC_NETSINK_RTP ? IDC_NETSINK_RTP_PORT
                        : r.mode == IDC_NETSINK_TCP ? IDC_NETSINK_TCP_PORT
                                                    : IDC_NETSINK_UDP_PORT;
    velktest::WithPages(sink.filter(), [&](HWND frame) {
      Choose(frame, kAdapter);
      if (r.mode == IDC_NETSINK_TCP) {
        // UDP values first, left behind by the switch to TCP.
        ASSERT_TRUE(Press(frame, IDC_NETSINK_UDP));
        TypeAddress(frame, IDC_NETSINK_UDP_ADDRESS, u"1.2.3.4");
        Put(frame, IDC_NETSINK_UDP_PORT, u"junk");
      }
      if (r.mode) {
        ASSERT_TRUE(Press(frame, r.mode));
      }
      if (r.multicast) {
        ASSERT_TRUE(Press(frame, r.mode == IDC_NETSINK_RTP ? IDC_NETSINK_RTP_MULTICAST : IDC_NETSINK_UDP_MULTICAST));
        Put(frame, ttl, r.ttl);
      }
      if (r.mode && r.mode != IDC_NETSINK_TCP && !r.address.empty()) TypeAddress(frame, address, r.address);
      if (r.mode) Put(frame, port_id, port_text);
      // The chosen item counts, not the field's text.
      if (r.port == u"Px") Put(frame, IDC_NETSINK_ADAPTERS, letters);
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      // A refused Apply leaves the page dirty.
      EXPECT_EQ(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)), r.seen == kRefused);
    });
    if (r.seen == kRefused) {
      EXPECT_EQ(sink.Clients(), -1) << "no sender";
      continue;
    }
    if (r.seen == kAccepted) continue;
    ASSERT_HR(S_OK, sink.Run());
    if (r.seen == kTcp) {
      TcpReader reader("127.0.0.1", port);
      ASSERT_TRUE(reader.ok());
      ASSERT_TRUE(sink.WaitClients(1));
      ASSERT_TRUE(sink.PushPaced(ts, 188 * 7, 0));
      ASSERT_TRUE(reader.WaitBytes(ts.size()));
      EXPECT_EQ(reader.Received(), ts);
    } else {
      ASSERT_TRUE(sink.PushPaced(ts, 188 * 7, 0));
      ASSERT_TRUE(rx.WaitBytes(1));
      const Bytes first = rx.Datagrams().front();
      ASSERT_GE(first.size(), 12u);
      if (r.seen == kRaw) {
        EXPECT_EQ(first[0], 0x47);
      }
      if (r.seen == kRtp) {
        EXPECT_EQ(first[0], 0x80);
        EXPECT_EQ(first[1] & 0x7F, 33);
      }
      EXPECT_EQ(rx.Senders(), std::vector<std::string>{"10.9.8.7"}) << "bound to the chosen adapter";
    }
    EXPECT_HR(S_OK, sink.Stop());
  }
}

// The stream a user sets up on the page: no destination added beside the
// sender's target, every datagram from the chosen adapter's address, each
// once, and the joined bytes a TS that ffprobe reads.
TEST_F(NetSinkPage, UdpToLoopbackGoesOnceFromTheChosenAdapter) {
  if (!InNamespace()) return;
  const Bytes& ts = AvTs();
  ASSERT_GT(ts.size(), 100000u) << "ffmpeg made no media";
  Sink sink;
  ASSERT_TRUE(sink.ok());
  UdpReceiver rx;
  ASSERT_TRUE(rx.ok());
  velktest::WithPages(sink.filter(), [&](HWND frame) {
    Choose(frame, kAdapter);
    ASSERT_TRUE(Press(frame, IDC_NETSINK_UDP));
    TypeAddress(frame, IDC_NETSINK_UDP_ADDRESS, u"127.0.0.1");
    EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_NETSINK_UDP_PORT), Dec(rx.port())));
  });
  // The page added no destination: the sender's list is empty until the
  // Run puts its target there, once.
  EXPECT_EQ(sink.Clients(), 0);
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NONE);
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(sink.Clients(), 1);
  ASSERT_TRUE(sink.PushPaced(ts, 188 * 7 * 4, AvTsBytesPerSecond() * 8));
  ASSERT_TRUE(rx.WaitBytes(ts.size()));
  EXPECT_HR(S_OK, sink.Stop());
  EXPECT_EQ(rx.ByteCount(), ts.size());
  EXPECT_TRUE(Join(rx.Datagrams()) == ts) << "every datagram once, in order";
  EXPECT_EQ(rx.Senders(), std::vector<std::string>{"10.9.8.7"});
  const std::string file = ScratchFolder("rx") + "/received.ts";
  WriteBytes(file, Join(rx.Datagrams()));
  EXPECT_EQ(velktest::ProbeStream(file, "v:0")["codec_name"], "h264");
  EXPECT_EQ(velktest::ProbeStream(file, "a:0")["codec_name"], "aac");
}

}  // namespace
