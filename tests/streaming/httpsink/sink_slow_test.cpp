// HTTP-TS clients that stop reading, on a stream paced in real time: the
// live limit (about 14 s of queued stream per client) is a matter of wall
// time, so this runs for about 18 s. Then a thousand clients that never
// read, dropped after a short send time-out.
#include "sink_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace sinktest;

namespace {

// The packet numbers SyntheticTs wrote, in the order received; false when
// the bytes are not whole numbered packets.
bool PacketNumbers(const std::string& bytes, std::vector<uint32_t>* out) {
  if (bytes.size() % 188) return false;
  for (size_t at = 0; at < bytes.size(); at += 188) {
    if (uint8_t(bytes[at]) != 0x47) return false;
    uint32_t n;
    std::memcpy(&n, bytes.data() + at + 4, sizeof n);
    out->push_back(n);
  }
  return true;
}

class HttpSinkSlow : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterSink()); }
};

// Two clients read all along; one stops for 10 s and one for 16.5 s. The
// readers and the 10 s one get every byte; the 16.5 s one stays connected
// but has lost its backlog: after what its socket and current block held
// it goes on only with what is at most 14 s old.
TEST_F(HttpSinkSlow, HttpTsClientThatStopsReadingLosesOnlyItsOwnBacklog) {
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());

  constexpr int64_t kTickMs = 20;
  constexpr size_t kPacketsPerTick = 70;  // 658 KB/s
  constexpr int64_t kResumeA = 10000, kResumeB = 16500, kEnd = 17500;
  rawhttp::Connection good1(port), good2(port), a(port, 4096), b(port, 4096);
  rawhttp::Connection* all[] = {&good1, &good2, &a, &b};
  for (rawhttp::Connection* c : all) {
    ASSERT_TRUE(c->Send(GetRequest("/test")));
    rawhttp::Response r;
    ASSERT_TRUE(c->ReadHead(&r, 5000));
    ASSERT_EQ(200, r.status);
  }
  ASSERT_EQ(4, sink.Clients());

  // The stream in real time; between ticks every client that reads takes
  // what came.
  std::vector<int64_t> pushed_at;  // per tick, ms from the start
  const int64_t start = rawhttp::NowMs();
  int clients_before_b = -1;
  for (int64_t tick = 0;; ++tick) {
    const int64_t now = rawhttp::NowMs() - start;
    if (now >= kEnd) break;
    const Bytes chunk = SyntheticTs(kPacketsPerTick, uint32_t(tick * kPacketsPerTick));
    ASSERT_HR(S_OK, sink.Push(chunk.data(), chunk.size()));
    pushed_at.push_back(now);
    std::vector<rawhttp::Connection*> reading = {&good1, &good2};
    if (now >= kResumeA) reading.push_back(&a);
    if (now >= kResumeB) {
      reading.push_back(&b);
    } else {
      clients_before_b = sink.Clients();
    }
    const int64_t left = start + (tick + 1) * kTickMs - rawhttp::NowMs();
    if (left > 0) rawhttp::ReadAllUntil(reading, std::vector<size_t>(reading.size(), SIZE_MAX), int(left));
  }
  // The stalled client was not dropped.
  EXPECT_EQ(4, clients_before_b);

  const size_t ticks = pushed_at.size();
  const Bytes whole = SyntheticTs(ticks * kPacketsPerTick);
  const std::string want(whole.begin(), whole.end());
  std::vector<rawhttp::Connection*> full = {&good1, &good2, &a};
  EXPECT_TRUE(rawhttp::ReadAllUntil(full, std::vector<size_t>(3, want.size()), 20000));
  EXPECT_TRUE(good1.buffer() == want) << good1.buffer().size() << " of " << want.size();
  EXPECT_TRUE(good2.buffer() == want) << good2.buffer().size() << " of " << want.size();
  EXPECT_TRUE(a.buffer() == want) << a.buffer().size() << " of " << want.size();

  // The long-stalled one ends with the last packet.
  const uint32_t last = uint32_t(ticks * kPacketsPerTick - 1);
  auto ends_with_last = [&] {
    const std::string& s = b.buffer();
    if (s.size() < 188 || s.size() % 188) return false;
    uint32_t n;
    std::memcpy(&n, s.data() + s.size() - 184, sizeof n);
    return n == last;
  };
  const int64_t deadline = rawhttp::NowMs() + 20000;
  while (!ends_with_last() && !b.closed() && rawhttp::NowMs() < deadline) b.ReadSome(100);
  ASSERT_TRUE(ends_with_last()) << b.buffer().size();
  std::vector<uint32_t> got;
  ASSERT_TRUE(PacketNumbers(b.buffer(), &got));
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "at " << i;
  // Its unbroken start: what its socket and current block held.
  size_t prefix = 0;
  while (prefix < got.size() && got[prefix] == prefix) ++prefix;
  ASSERT_GT(prefix, 0u);
  ASSERT_LT(prefix, got.size()) << "nothing was dropped";
  auto time_of = [&](uint32_t packet) { return pushed_at[packet / kPacketsPerTick]; };
  EXPECT_LT(time_of(uint32_t(prefix - 1)), 3000);
  // Everything after it is at most about 14 s older than the moment the
  // client read again.
  for (size_t i = prefix; i < got.size(); ++i)
    ASSERT_GE(time_of(got[i]), kResumeB - 14500) << "packet " << got[i] << " held too long";
  // Most of the stall's stream was dropped.
  EXPECT_LT(got.size(), want.size() / 188 / 2);

  for (rawhttp::Connection* c : all) c->Close();
  EXPECT_TRUE(sink.WaitClients(0, 5000));
  EXPECT_HR(S_OK, sink.Stop());
}

// A thousand live clients that never read fill every place; once their
// sends have waited out the send time-out they are gone, and curl is
// answered at once.
TEST_F(HttpSinkSlow, ThousandNeverReadingClientsTimeOutAndCurlIsServed) {
  if (!velktest::have_tool("curl")) GTEST_SKIP() << "curl is not installed";
  constexpr int kStuck = 1000;
  ASSERT_TRUE(SetSinkDword(u"MaxConnections", kStuck));
  ASSERT_TRUE(SetSinkDword(u"SendTimeout", 1));  // seconds
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  std::vector<std::unique_ptr<rawhttp::Connection>> stuck;
  for (int i = 0; i < kStuck; ++i) {
    stuck.push_back(std::make_unique<rawhttp::Connection>(port, 4096));
    ASSERT_TRUE(stuck.back()->ok()) << i;
    ASSERT_TRUE(stuck.back()->Send(GetRequest("/test"))) << i;
    // In batches the server has taken in: under the sanitizers on two busy
    // cores it takes in about ten a second, and each batch gets the whole
    // wait rather than the thousand sharing one.
    if ((i + 1) % 50 == 0) {
      ASSERT_TRUE(sink.WaitClients(i + 1, 60000)) << sink.Clients();
    }
  }
  ASSERT_TRUE(sink.WaitClients(kStuck, 60000)) << sink.Clients();
  EXPECT_EQ(503, Fetch(port, "/test").status);
  // The stream goes on until they are gone.
  const int64_t end = rawhttp::NowMs() + 120000;
  uint32_t packets = 0;
  while (sink.Clients() > 0 && rawhttp::NowMs() < end) {
    const Bytes ts = SyntheticTs(700, packets);
    packets += 700;
    ASSERT_TRUE(sink.PushRange(ts, 188 * 70));
    sink.WaitClients(0, 100);
  }
  ASSERT_EQ(0, sink.Clients());

  const std::string out = velktest::run_capture("curl -s -o /dev/null --max-time 3 -w '%{http_code} %{time_starttransfer}' " +
                                                Url(port, "/test"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) ([0-9.]+))"))) << out;
  EXPECT_EQ("200", m[1].str());
  EXPECT_LT(std::stod(m[2].str()), 1.0) << out;
  stuck.clear();
  EXPECT_TRUE(sink.WaitClients(0, 5000));
  EXPECT_HR(S_OK, sink.Stop());
}

}  // namespace
