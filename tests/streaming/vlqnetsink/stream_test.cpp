// Ten seconds of an ffmpeg-made H.264 + AAC transport stream through the
// sink in each (transport mode, raw) pair the streaming library uses, read
// by independent receivers: ffprobe on the URLs the library composes, our
// own socket for the exact bytes (and a pcap that tshark dissects), ffmpeg
// as TCP clients. The stream is pushed at a constant rate, eight times its
// own bit rate, so each push takes about 1.3 s. Multicast runs in a network
// namespace of its own (unshare -n), never on the host's interfaces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "net_namespace.h"
#include "netsink_fixture.h"
#include "probe.h"

using namespace netsinktest;

namespace {

constexpr double kSpeed = 8.0;   // times the stream's own rate
constexpr size_t kSample = 4000;  // off the packet grid on purpose
const char kInNamespace[] = "NETSINK_IN_NAMESPACE";
const char kGroup[] = "239.255.43.7";

struct Case {
  const char* name;
  int mode;
  BOOL raw;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"UdpUnicast", VLQ_NETSINK_UDP_UNICAST, TRUE}, {"UdpMulticast", VLQ_NETSINK_UDP_MULTICAST, TRUE},
    {"RtpUnicast", VLQ_NETSINK_UDP_UNICAST, FALSE}, {"RtpMulticast", VLQ_NETSINK_UDP_MULTICAST, FALSE},
    {"Tcp", VLQ_NETSINK_TCP_SERVER, TRUE},
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

long FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

}  // namespace

class NetSinkStream : public velktest::RootTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterNetSink());
    ASSERT_GT(AvTs().size(), 100000u) << "ffmpeg made no media";
    ASSERT_EQ(AvTs().size() % 188, 0u);
  }

  void RunUdp(const Case& c);
  void RunTcp();
};

void NetSinkStream::RunUdp(const Case& c) {
  const bool multicast = c.mode == VLQ_NETSINK_UDP_MULTICAST;
  const bool rtp = !c.raw;
  const std::string address = multicast ? kGroup : "127.0.0.1";
  const Bytes& ts = AvTs();

  Sink sink;
  ASSERT_TRUE(sink.ok());
  UdpReceiver rx(multicast ? address : "");
  ASSERT_TRUE(rx.ok());
  const int probePort = FreeUdpPort();
  ASSERT_GT(probePort, 0);

  // The streaming library's order.
  ASSERT_HR(S_OK, sink.cfg()->SetLocalInterface(multicast ? u"127.0.0.1" : nullptr));
  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(c.mode));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(W(Wide(address)), UINT(rx.port()), 1));
  ASSERT_HR(S_OK, sink.cfg()->SetRawTsMode(c.raw));
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NONE);
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_WAITING);
  EXPECT_EQ(sink.Clients(), 1);

  // ffprobe on a second destination, as the library composes its URL.
  ASSERT_HR(S_OK, sink.cfg()->AddDestination(W(Wide(address)), UINT(probePort)));
  EXPECT_EQ(sink.Clients(), 2);
  std::string url = std::string(rtp ? "rtp" : "udp") + "://@" + address + ":" + std::to_string(probePort) +
                    "?timeout=10000000";
  if (multicast) url += "&localaddr=127.0.0.1";
  Background probe("ffprobe -v error -analyzeduration 2000000 -show_entries stream=codec_name "
                   "-of csv=p=0 " + velktest::Quote(url),
                   ScratchFolder("probe") + "/out.txt");
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(WaitUdpPortBound(probePort, kDeadlineMs)) << "ffprobe did not bind";

  const double rate = AvTsBytesPerSecond() * kSpeed;
  // The rate over the second half of the push: the median of what the
  // status reports after each sample (each value covers the last interval
  // of more than half a second).
  int stateWhileSending = -1;
  std::vector<int> rates;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sink.PushPaced(ts, kSample, rate, [&](size_t at) {
    if (at < ts.size() / 2) return;
    if (stateWhileSending < 0) stateWhileSending = sink.State();
    rates.push_back(sink.Bitrate());
  }));
  ASSERT_FALSE(rates.empty());
  std::sort(rates.begin(), rates.end());
  const int bitrate = rates[rates.size() / 2];
  const double pushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_HR(S_OK, sink.EndOfStream());

  const size_t packets = (ts.size() + 1315) / 1316;
  const size_t expected = rtp ? ts.size() + 12 * packets : ts.size();
  EXPECT_TRUE(rx.WaitBytes(expected)) << rx.ByteCount() << " of " << expected;
  EXPECT_EQ(stateWhileSending, VLQ_STREAM_STATE_SENDING);
  // Each datagram goes to both destinations; the rate is what went out.
  const double wantKbps = rate * 8 / 1000 * 2 * (rtp ? 1328.0 / 1316.0 : 1.0);
  EXPECT_NEAR(bitrate, wantKbps, wantKbps * 0.10) << "stream at " << AvTsBytesPerSecond() * 8 / 1000 << " kbit/s";

  EXPECT_EQ(probe.Wait(kDeadlineMs), 0) << probe.Output();
  const std::string found = probe.Output();
  EXPECT_NE(found.find("h264"), std::string::npos) << found;
  EXPECT_NE(found.find("aac"), std::string::npos) << found;

  const std::vector<Bytes> datagrams = rx.Datagrams();
  if (!rtp) {
    EXPECT_TRUE(WholePackets(datagrams));
    const Bytes got = Join(datagrams);
    EXPECT_EQ(got.size(), ts.size());
    EXPECT_EQ(FindRun(ts, got), 0) << "not a contiguous run of the input";
    return;
  }

  // RTP: the payloads are the input; tshark reads the framing.
  ASSERT_FALSE(datagrams.empty());
  std::vector<Bytes> payloads;
  for (const Bytes& d : datagrams) payloads.emplace_back(d.begin() + std::min<long>(12, long(d.size())), d.end());
  EXPECT_TRUE(WholePackets(payloads));
  EXPECT_EQ(Join(payloads), ts);

  const std::string pcap = ScratchFolder("pcap") + "/rtp.pcap";
  ASSERT_TRUE(rx.WritePcap(pcap));
  const std::string decode =
      "tshark -r " + velktest::Quote(pcap) + " -d udp.port==" + std::to_string(rx.port()) + ",rtp";
  const std::vector<std::string> rows = velktest::Lines(velktest::run_capture(
      decode + " -T fields -E separator=, -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtp.marker "
               "-e udp.length 2>/dev/null"));
  ASSERT_EQ(rows.size(), datagrams.size());
  std::string ssrc;
  long lastSeq = -1;
  uint32_t firstTs = 0, lastTs = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> f = Split(rows[i], ',');
    ASSERT_EQ(f.size(), 6u) << rows[i];
    EXPECT_EQ(f[0], "33") << "packet " << i;
    const long seq = std::stol(f[1]);
    if (lastSeq >= 0) {
      EXPECT_EQ(seq, (lastSeq + 1) & 0xffff) << "packet " << i;
    }
    lastSeq = seq;
    const uint32_t stamp = uint32_t(std::stoul(f[2]));
    if (i == 0) {
      firstTs = stamp;
    } else {
      EXPECT_GE(int32_t(stamp - lastTs), 0) << "time stamp went back at packet " << i;
    }
    lastTs = stamp;
    if (i == 0) ssrc = f[3];
    EXPECT_EQ(f[3], ssrc) << "packet " << i;
    EXPECT_TRUE(f[4] == "0" || f[4] == "False") << f[4];
    const long payload = std::stol(f[5]) - 8;
    if (i + 1 < rows.size()) {
      EXPECT_EQ(payload, 1328) << "packet " << i;
    } else {
      EXPECT_LE(payload, 1328);
    }
  }
  // 90 kHz of stream time: the rise spans about the time it took to push.
  const double rise = double(uint32_t(lastTs - firstTs)) / 90000.0;
  EXPECT_GT(rise, pushSeconds * 0.5) << "time stamps rose " << rise << " s over " << pushSeconds << " s";
  EXPECT_LT(rise, pushSeconds * 1.5 + 0.5) << "time stamps rose " << rise << " s over " << pushSeconds << " s";

  const size_t mp2t =
      velktest::Lines(velktest::run_capture(decode + " -Y mp2t -T fields -e frame.number 2>/dev/null")).size();
  EXPECT_EQ(mp2t, datagrams.size()) << "the MP2T dissector did not read every packet";
  const std::string drops = velktest::run_capture(decode + " -Y mp2t.cc.drop -T fields -e frame.number 2>/dev/null");
  EXPECT_TRUE(velktest::Lines(drops).empty()) << "continuity errors in frames " << drops;
}

void NetSinkStream::RunTcp() {
  const Bytes& ts = AvTs();
  Sink sink;
  ASSERT_TRUE(sink.ok());
  const int port = rawhttp::FreePort();
  ASSERT_GT(port, 0);
  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_TCP_SERVER));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(nullptr, UINT(port), 0));
  ASSERT_HR(S_OK, sink.cfg()->SetRawTsMode(TRUE));
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NONE);
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_WAITING);
  EXPECT_EQ(sink.Clients(), 0);

  // Two IPv4 clients and one IPv6 client, each writing the bytes it gets.
  const std::string folder = ScratchFolder("tcp");
  const std::string hosts[3] = {"127.0.0.1", "127.0.0.1", "[::1]"};
  std::vector<std::unique_ptr<Background>> clients;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(folder + "/client" + std::to_string(i) + ".ts");
    clients.push_back(std::make_unique<Background>(
        "ffmpeg -nostdin -v error -y -f data -i " +
            velktest::Quote("tcp://" + hosts[i] + ":" + std::to_string(port)) +
            " -map 0 -c copy -flush_packets 1 -f data " + velktest::Quote(files.back()),
        folder + "/client" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(clients.back()->ok());
    ASSERT_TRUE(sink.WaitClients(i + 1)) << "client " << i << " did not connect: " << clients.back()->Output();
  }
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_SENDING);

  const double rate = AvTsBytesPerSecond() * kSpeed;
  const size_t half = ts.size() / 2;
  const Bytes first(ts.begin(), ts.begin() + long(half)), second(ts.begin() + long(half), ts.end());
  ASSERT_TRUE(sink.PushPaced(first, kSample, rate));
  // The second IPv4 client quits once it has the first half.
  EXPECT_TRUE(vt::WaitUntil([&] { return FileSize(files[1]) >= long(half); }, kDeadlineMs));
  clients[1]->Signal(SIGKILL);
  EXPECT_GE(clients[1]->Wait(kDeadlineMs), 0);
  EXPECT_EQ(sink.Clients(), 3);  // not removed until a datagram finds it ended

  int droppedAt = -1;
  size_t samples = 0;
  ASSERT_TRUE(sink.PushPaced(second, kSample, rate, [&](size_t) {
    ++samples;
    if (droppedAt < 0 && sink.Clients() == 2) droppedAt = int(samples);
  }));
  EXPECT_GT(droppedAt, 0) << "the client count never dropped to 2";
  EXPECT_EQ(sink.Clients(), 2);

  for (int i : {0, 2})
    EXPECT_TRUE(vt::WaitUntil([&] { return FileSize(files[size_t(i)]) >= long(ts.size()); }, kDeadlineMs))
        << "client " << i << " has " << FileSize(files[size_t(i)]) << " of " << ts.size();
  ASSERT_HR(S_OK, sink.Stop());  // closes the connections: the clients end
  for (int i : {0, 2}) {
    EXPECT_EQ(clients[size_t(i)]->Wait(kDeadlineMs), 0) << clients[size_t(i)]->Output();
    EXPECT_TRUE(ReadBytes(files[size_t(i)]) == ts) << "client " << i << " got other bytes";
  }
  const Bytes quitter = ReadBytes(files[1]);
  EXPECT_GE(quitter.size(), half);
  EXPECT_TRUE(quitter.size() <= ts.size() && std::equal(quitter.begin(), quitter.end(), ts.begin()))
      << "the client that quit got other bytes";
}

TEST_P(NetSinkStream, TenSecondsOfMedia) {
  const Case& c = GetParam();
  if (c.mode == VLQ_NETSINK_UDP_MULTICAST && !std::getenv(kInNamespace)) {
    velktest::HandCurrentTestToNetNamespace(kInNamespace, ScratchFolder("ns") + "/child.txt");
    return;
  }
  if (c.mode == VLQ_NETSINK_TCP_SERVER)
    RunTcp();
  else
    RunUdp(c);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetSinkStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
