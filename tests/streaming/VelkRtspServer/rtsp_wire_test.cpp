// The RTSP server library on the wire: its packets as tshark dissects them
// on lo, and a load of 1000+ sessions from our own load client.
#include "rtsp_clients_fixture.h"

namespace {

// One packet of the capture as tshark dissected it.
struct WirePacket {
  double time = 0;
  int seq = -1;
  bool marker = false;
  uint32_t rtp_time = 0;
  int pt = -1;
  Bytes payload;
  std::vector<int> rtcp_types;
};

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ':' || hex[i] == ',') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  size_t b = 0;
  for (;;) {
    size_t e = line.find('\t', b);
    f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return f;
}

// The RTP packets sent to `port` (decoded as RTP) and the RTCP ones sent to port + 1.
std::vector<WirePacket> ReadCapture(const std::string& pcap, int port, bool rtcp, std::string* log) {
  const int p = rtcp ? port + 1 : port;
  const std::string fields = rtcp ? "-e frame.time_relative -e rtcp.pt"
                                  : "-e frame.time_relative -e rtp.seq -e rtp.marker -e rtp.timestamp "
                                    "-e rtp.p_type -e rtp.payload";
  const std::string cmd = "tshark -n -r " + velktest::Quote(pcap) + " -d udp.port==" + std::to_string(p) +
                          (rtcp ? ",rtcp" : ",rtp") + " -Y 'udp.dstport==" + std::to_string(p) +
                          "' -T fields -E separator=/t " + fields + " 2>/dev/null";
  const std::string text = velktest::run_capture(cmd);
  if (log && rtcp) *log += text;
  std::istringstream in(text);
  std::vector<WirePacket> out;
  std::string line;
  while (std::getline(in, line)) {
    auto f = SplitTabs(line);
    WirePacket w;
    w.time = std::atof(f[0].c_str());
    if (rtcp) {
      if (f.size() > 1) {
        std::stringstream types(f[1]);
        std::string t;
        while (std::getline(types, t, ',')) w.rtcp_types.push_back(std::atoi(t.c_str()));
      }
    } else {
      if (f.size() < 6) continue;
      w.seq = std::atoi(f[1].c_str());
      w.marker = f[2] == "1" || f[2] == "True";
      w.rtp_time = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
      w.pt = std::atoi(f[4].c_str());
      w.payload = FromHex(f[5]);
    }
    out.push_back(std::move(w));
  }
  if (log) *log += cmd + ": " + std::to_string(out.size()) + " packets\n";
  return out;
}

TEST_F(RtspClients, TsharkSeesWellFormedRtpAndReports) {
  if (!velktest::have_tool("tshark")) GTEST_SKIP() << "no tshark";
  if (getuid() != 0 && !Has(velktest::Shell("tshark -D"), "Loopback"))
    GTEST_SKIP() << "no capture rights on the loopback";
  const std::string pcap = Tmp("rtp.pcapng"), tlog = Tmp("tshark.log");
  std::thread capture([&] {
    velktest::run_capture("timeout 60 tshark -i lo -f udp -a duration:20 -w " + velktest::Quote(pcap) + " 2> " +
                    velktest::Quote(tlog));
  });
  const bool capturing = WaitFor([&] { return Has(ReadAll(tlog), "Capture started"); }, 20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the filter in place
  rtspload::LoadClient client;
  rtspload::Options o;
  o.port = port_;
  o.name = kName;
  bool ran = false;
  if (capturing && client.AddSessions(o, 1) == 1) ran = client.RunFor(13000);
  const rtspload::SessionStats s = client.Session(0);
  client.Teardown();
  capture.join();
  ASSERT_TRUE(capturing) << ReadAll(tlog);
  ASSERT_TRUE(ran) << s.error;
  const rtspload::TrackStats* v = s.Track("video");
  const rtspload::TrackStats* a = s.Track("audio");
  ASSERT_TRUE(v && a);

  std::string log;
  auto video = ReadCapture(pcap, v->client_rtp_port, false, &log);
  auto audio = ReadCapture(pcap, a->client_rtp_port, false, &log);
  ASSERT_GT(video.size(), 200u) << log;
  ASSERT_GT(audio.size(), 300u) << log;

  // Video: no gaps; a marker at the end of every NAL unit and therefore on
  // the last packet of every access unit; FU-A fragments in order with
  // their start and end bits; STAP-A packets whose units add up.
  int fu_series = 0, stap = 0, single = 0, open_fu = -1;
  int au_one_mark = 0, aus = 0;
  std::map<uint32_t, int> marks_per_au;
  for (size_t i = 0; i < video.size(); ++i) {
    const WirePacket& w = video[i];
    ASSERT_EQ(96, w.pt);
    if (i > 0) {
      ASSERT_EQ((video[i - 1].seq + 1) & 0xffff, w.seq) << "sequence gap at packet " << i;
    }
    ASSERT_FALSE(w.payload.empty());
    const int type = w.payload[0] & 0x1f;
    if (w.marker) ++marks_per_au[w.rtp_time];
    // The marker ends the access unit: on its last packet and on no other.
    const bool last_of_au = i + 1 == video.size() || video[i + 1].rtp_time != w.rtp_time;
    if (i + 1 < video.size()) {
      EXPECT_EQ(last_of_au, w.marker) << "marker at packet " << i;
    }
    if (type == 28) {
      ASSERT_GE(w.payload.size(), 3u);
      const bool start = w.payload[1] & 0x80, end = w.payload[1] & 0x40;
      EXPECT_FALSE(start && end) << i;
      if (start) {
        EXPECT_EQ(-1, open_fu) << "FU-A started inside another at packet " << i;
        open_fu = w.payload[1] & 0x1f;
        ++fu_series;
      } else if (open_fu < 0) {
        // The capture may begin inside a series only before the first key packet.
        EXPECT_LT(fu_series, 1) << "FU-A fragment without a start at packet " << i;
      } else {
        EXPECT_EQ(open_fu, w.payload[1] & 0x1f) << i;
      }
      if (end) open_fu = -1;
    } else {
      EXPECT_EQ(-1, open_fu) << "FU-A series cut at packet " << i;
      open_fu = -1;
      if (type == 24) {
        ++stap;
        size_t k = 1;
        int units = 0;
        while (k + 2 <= w.payload.size()) {
          const size_t len = (size_t(w.payload[k]) << 8) | w.payload[k + 1];
          ASSERT_GT(len, 0u);
          k += 2 + len;
          ++units;
        }
        EXPECT_EQ(w.payload.size(), k) << "STAP-A units overrun at packet " << i;
        EXPECT_GE(units, 2) << i;
      } else {
        EXPECT_TRUE(type >= 1 && type <= 23) << type;
        ++single;
      }
    }
    // FU-A packets are 1412 bytes; a STAP-A fills a budget of 1400 with
    // units of length + 2 behind its own type byte: 1413 at most.
    EXPECT_LE(w.payload.size() + 12, 1413u);
  }
  for (const auto& [ts, marks] : marks_per_au) {
    ++aus;
    if (marks == 1) ++au_one_mark;
  }
  EXPECT_EQ(aus, au_one_mark) << "access units with more than one marked packet";
  EXPECT_GT(fu_series, 0);
  EXPECT_GT(stap, 0) << "no small slices aggregated";
  // 13 s at 25 fps, minus the wait for the first key packet.
  EXPECT_GE(aus, 10 * kFps);
  EXPECT_GT(single, 0);

  // Audio: no gaps, every packet one whole AU: AU-headers-length 16, then
  // size (13 bits) and index 0, the size that of a pushed frame's payload.
  for (size_t i = 0; i < audio.size(); ++i) {
    const WirePacket& w = audio[i];
    ASSERT_EQ(97, w.pt);
    if (i > 0) {
      ASSERT_EQ((audio[i - 1].seq + 1) & 0xffff, w.seq) << "sequence gap at packet " << i;
    }
    ASSERT_GE(w.payload.size(), 5u);
    EXPECT_TRUE(w.marker);
    EXPECT_EQ(0, w.payload[0]);
    EXPECT_EQ(16, w.payload[1]);
    const int size = (w.payload[2] << 5) | (w.payload[3] >> 3);
    EXPECT_EQ(0, w.payload[3] & 7);
    EXPECT_EQ(static_cast<int>(w.payload.size()) - 4, size) << i;
    EXPECT_TRUE(g_clip->audio_raw_sizes.count(size)) << "AU size " << size << " was never pushed";
    if (i > 0) {
      const uint32_t d = w.rtp_time - audio[i - 1].rtp_time;
      // Samples of the time stamp step: 21 or 22 ms, 37 ms where the clip loops.
      EXPECT_TRUE(d >= 1000 && d <= 1800) << "audio RTP time step " << d << " at " << i;
    }
  }

  // Sender reports on both tracks: one with the first packet, then one about every 5 s.
  for (const rtspload::TrackStats* t : {v, a}) {
    auto rtcp = ReadCapture(pcap, t->client_rtp_port, true, &log);
    std::vector<double> sr;
    for (const WirePacket& w : rtcp)
      if (std::find(w.rtcp_types.begin(), w.rtcp_types.end(), 200) != w.rtcp_types.end()) sr.push_back(w.time);
    ASSERT_GE(sr.size(), 2u) << t->media << "\n" << log;
    for (size_t i = 1; i < sr.size(); ++i) {
      EXPECT_GE(sr[i] - sr[i - 1], 4.9) << t->media;
      EXPECT_LE(sr[i] - sr[i - 1], 8.0) << t->media;
    }
    // The client's count; the capture may miss the first report, which
    // comes with the first packet, when it starts a moment late.
    EXPECT_LE(sr.size(), t->rtcp_sr) << t->media << "\n" << log;
    EXPECT_GE(sr.size() + 1, t->rtcp_sr) << t->media << "\n" << log;
  }
}

// 1000 playing sessions for 20 s, 100 more that only set up, then 24 more
// playing up to the limit of 1024, one refused, and everything torn down.
TEST_F(RtspClients, RtspLoadThousandSessions) {
  constexpr int kPlaying = 1000, kWaiting = 100, kMore = 24;
  const int fds_before = OpenDescriptors();
  {
    rtspload::LoadClient client;
    rtspload::Options o;
    o.port = port_;
    o.name = kName;
    o.timeout_ms = 30000;
    const auto t0 = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    ASSERT_EQ(kPlaying, client.AddSessions(o, kPlaying)) << client.Session(0).error;
    std::printf("[ load     ] %d sessions playing after %.1f s\n", kPlaying, seconds());
    rtspload::Options idle = o;
    idle.play = false;
    ASSERT_EQ(kWaiting, client.AddSessions(idle, kWaiting));
    std::printf("[ load     ] %d more set up after %.1f s\n", kWaiting, seconds());
    EXPECT_TRUE(WaitFor([&] { return Status(VLQ_RTSP_STATUS_CLIENTS) == kPlaying; }, 15000))
        << Status(VLQ_RTSP_STATUS_CLIENTS);
    const double rx0 = client.ReceiverCpuSeconds();
    const auto r0 = Clock::now();
    EXPECT_TRUE(client.RunFor(20000));
    const uint32_t pushed_ms = last_video_ms_;
    // A newcomer is described at once beside them.
    const auto d0 = Clock::now();
    EXPECT_EQ(200, rtspload::DescribeStatus("127.0.0.1", port_, kName, 10000));
    EXPECT_LT(Clock::now() - d0, std::chrono::seconds(1));
    std::printf("[ load     ] received for %.1f s, the client's thread at %.0f%% of a core\n", seconds(),
                100 * (client.ReceiverCpuSeconds() - rx0) /
                    std::chrono::duration<double>(Clock::now() - r0).count());
    const auto snap = client.Snapshot();
    ASSERT_EQ(static_cast<size_t>(kPlaying + kWaiting), snap.size());
    int bad = 0;
    int64_t worst_lag = 0;
    for (int i = 0; i < kPlaying && bad < 10; ++i) {
      const auto& s = snap[i];
      const rtspload::TrackStats* v = s.Track("video");
      const rtspload::TrackStats* a = s.Track("audio");
      ASSERT_TRUE(v && a) << i;
      const bool ok = v->started && a->started && v->gaps == 0 && a->gaps == 0 && v->out_of_order == 0 &&
                      a->out_of_order == 0 && v->bad == 0 && a->bad == 0;
      // Units pushed since its first key packet against units received
      // (the video RTP clock is the pushed milliseconds times 90): the
      // waiting sessions must not hold the stream back. A sender that
      // spent even 1 ms per waiting client and packet would deliver about
      // an eighth of them; a busy machine running 1000 sessions under the
      // sanitizers lags by some seconds (10 % seen), so half is the bound.
      const int64_t received = v->started ? (v->last_rtp_time - v->first_rtp_time) / (90 * kFrameMs) + 1 : 0;
      const int64_t pushed = v->started ? (int64_t(pushed_ms) - v->first_rtp_time / 90) / kFrameMs + 1 : 0;
      const bool in_step = v->started && received * 2 >= pushed;
      worst_lag = std::max(worst_lag, pushed - received);
      if (!ok || !in_step) {
        ++bad;
        ADD_FAILURE() << "session " << i << ": video started " << v->started << " packets " << v->packets
                      << " gaps " << v->gaps << " late " << v->out_of_order << " units " << received << " of "
                      << pushed << "; audio started " << a->started << " packets " << a->packets << " gaps "
                      << a->gaps << " late " << a->out_of_order;
      }
      if (ok) {
        EXPECT_GE(v->rtcp_sr, 3u) << i;
      }
    }
    std::printf("[ load     ] the furthest behind of the playing sessions: %lld video units\n",
                static_cast<long long>(worst_lag));
    for (int i = kPlaying; i < kPlaying + kWaiting; ++i)
      for (const auto& t : snap[i].tracks) EXPECT_EQ(0u, t.packets + t.before_key) << "waiting session " << i;

    // Up to the limit, then one more is refused at SETUP.
    EXPECT_EQ(kMore, client.AddSessions(o, kMore));
    EXPECT_TRUE(WaitFor([&] { return Status(VLQ_RTSP_STATUS_CLIENTS) == kPlaying + kMore; }, 15000))
        << Status(VLQ_RTSP_STATUS_CLIENTS);
    EXPECT_EQ(0, client.AddSessions(o, 1));
    const auto refused = client.Session(client.size() - 1);
    ASSERT_FALSE(refused.tracks.empty());
    EXPECT_EQ(403, refused.tracks[0].setup_status);

    const int torn = client.Teardown(32, 60000);
    if (torn != kPlaying + kWaiting + kMore) {
      std::map<std::string, int> outcome;
      const auto all = client.Snapshot();
      for (size_t i = 0; i < all.size(); ++i)
        ++outcome[(i < kPlaying ? "playing " : i < kPlaying + kWaiting ? "waiting " : "more ") +
                  std::to_string(all[i].teardown_status)];
      std::string text;
      for (const auto& [k, n] : outcome) text += k + ": " + std::to_string(n) + "\n";
      ADD_FAILURE() << "TEARDOWN answered 200 for " << torn << " sessions of " << kPlaying + kWaiting + kMore
                    << "\n" << text;
    }
    std::printf("[ load     ] torn down after %.1f s\n", seconds());
    EXPECT_TRUE(WaitFor([&] { return Status(VLQ_RTSP_STATUS_CLIENTS) == 0; }, 30000))
        << Status(VLQ_RTSP_STATUS_CLIENTS);
  }
  // The server closes the connections' sockets as their threads see the close.
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == fds_before; }, 30000))
      << OpenDescriptors() << " descriptors open, " << fds_before << " before";
}

}  // namespace
