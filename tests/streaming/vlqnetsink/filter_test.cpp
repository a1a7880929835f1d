// The network sink filter as the streaming library drives it: registration,
// its pin and interfaces, configuration and refusals, the status interface
// without and with a sender, Run/Stop cycles with the dump file, and input
// that must do no harm.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "netsink_fixture.h"
#include "oaidl.h"
#include "ocidl.h"
#include "registered_filters.h"

using namespace netsinktest;

namespace {

bool Lists(const std::vector<std::pair<GUID, std::u16string>>& list, const GUID& g, std::u16string* name = nullptr) {
  for (const auto& [id, text] : list)
    if (id == g) {
      if (name) *name = text;
      return true;
    }
  return false;
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

}  // namespace

class NetSinkFilter : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterNetSink()); }
};

// The module registers the filter through the filter mapper with merit
// MERIT_DO_NOT_USE: listed at that merit under its name, never above it.
TEST_F(NetSinkFilter, RegisteredFromItsModule) {
  std::u16string name;
  EXPECT_TRUE(Lists(velktest::RegisteredFilters(MERIT_DO_NOT_USE), CLSID_NetworkSinkFilter, &name));
  EXPECT_EQ(name, u"Velkora Network Sink Filter");
  EXPECT_FALSE(Lists(velktest::RegisteredFilters(MERIT_DO_NOT_USE + 1), CLSID_NetworkSinkFilter));

  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_NetworkSinkFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)));
  CLSID id{};
  EXPECT_HR(S_OK, f->GetClassID(&id));
  EXPECT_TRUE(id == CLSID_NetworkSinkFilter);
}

// One input pin "Stream In"; the six identifiers of the configuration chain
// give one interface; status, setup and a property page are there too.
TEST_F(NetSinkFilter, PinAndInterfaces) {
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_NetworkSinkFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)));
  CComPtr<IEnumPins> pins;
  ASSERT_HR(S_OK, f->EnumPins(&pins));
  IPin* got[2] = {};
  ULONG n = 0;
  EXPECT_HR(S_FALSE, pins->Next(2, got, &n));
  ASSERT_EQ(n, 1u);
  CComPtr<IPin> pin;
  pin.p = got[0];
  PIN_INFO info{};
  ASSERT_HR(S_OK, pin->QueryPinInfo(&info));
  if (info.pFilter) info.pFilter->Release();
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"Stream In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  CComQIPtr<IMemInputPin> mem(pin);
  ASSERT_TRUE(mem);
  EXPECT_HR(S_OK, mem->ReceiveCanBlock());
  EXPECT_HR(E_POINTER, mem->Receive(nullptr));

  const GUID* chain[] = {&IID_ITsUdpMulticastStreaming,  &IID_ITsUdpMulticastStreaming2,
                         &IID_ITsUdpMulticastStreaming3, &IID_ITsUdpMulticastStreaming4,
                         &IID_ITsUdpMulticastStreaming5, &IID_ITsUdpMulticastStreaming6};
  void* first = nullptr;
  for (const GUID* iid : chain) {
    void* p = nullptr;
    ASSERT_HR(S_OK, f->QueryInterface(*iid, &p));
    if (!first) first = p;
    EXPECT_EQ(p, first);
    static_cast<IUnknown*>(p)->Release();
  }
  for (const GUID* iid : {&IID_IVelkStreamStatus, &IID_IAMovieSetup, &IID_IMediaFilter, &IID_IPersist}) {
    void* p = nullptr;
    EXPECT_HR(S_OK, f->QueryInterface(*iid, &p));
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  ASSERT_TRUE(pages);
  CAUUID ids{};
  ASSERT_HR(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_TRUE(ids.pElems[0] == CLSID_NetworkSinkPage);
  CoTaskMemFree(ids.pElems);
}

// The pin takes any output pin, of any type, and a sample carrying a new
// type changes the connection's type.
TEST_F(NetSinkFilter, PinConnectsToAnyTypeAndTakesTypeChanges) {
  vt::GraphRunner graph;
  ASSERT_TRUE(graph.ok());
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_NetworkSinkFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)));
  const GUID odd = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, odd);
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt);
  CComPtr<IBaseFilter> source(src);
  ASSERT_HR(S_OK, graph.Add(source, u"source"));
  ASSERT_HR(S_OK, graph.Add(f, u"sink"));
  CComPtr<IPin> pin = vt::FindFreePin(f, PINDIR_INPUT);
  ASSERT_HR(S_OK, graph.graph()->ConnectDirect(src->OutputPin(), pin, &mt));

  CComQIPtr<IMemInputPin> mem(pin);
  HRESULT hr = S_OK;
  CComPtr<IMemAllocator> alloc(new CMemAllocator(u"push", nullptr, &hr));
  ALLOCATOR_PROPERTIES want{1, 4096, 1, 0}, got{};
  ASSERT_HR(S_OK, alloc->SetProperties(&want, &got));
  ASSERT_HR(S_OK, alloc->Commit());
  ASSERT_HR(S_OK, f->Run(0));
  IMediaSample* sample = nullptr;
  ASSERT_HR(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  CMediaType changed = vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
  sample->SetMediaType(&changed);
  sample->SetActualDataLength(188);
  EXPECT_HR(S_OK, mem->Receive(sample));
  sample->Release();
  AM_MEDIA_TYPE now{};
  ASSERT_HR(S_OK, pin->ConnectionMediaType(&now));
  EXPECT_TRUE(now.majortype == MEDIATYPE_Stream);
  EXPECT_TRUE(now.subtype == MEDIASUBTYPE_MPEG2_TRANSPORT);
  FreeMediaType(now);
  EXPECT_HR(S_OK, f->Stop());
  alloc->Decommit();
}

// The arguments each call refuses, and what a refused StartStreaming leaves.
TEST_F(NetSinkFilter, Refusals) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  ITsUdpMulticastStreaming4* cfg = sink.cfg();
  const int port = FreeUdpPort();

  // The default mode is multicast: an address and a TTL are needed.
  EXPECT_HR(E_INVALIDARG, cfg->StartStreaming(nullptr, UINT(port), 1));
  EXPECT_HR(E_INVALIDARG, cfg->StartStreaming(u"239.255.0.1", UINT(port), 0));
  // Destinations need a sender; a null address or port 0 is refused first.
  EXPECT_HR(E_FAIL, cfg->AddDestination(u"127.0.0.1", UINT(port)));
  EXPECT_HR(E_FAIL, cfg->RemoveDestination(u"127.0.0.1", UINT(port)));
  EXPECT_HR(E_INVALIDARG, cfg->AddDestination(nullptr, UINT(port)));
  EXPECT_HR(E_INVALIDARG, cfg->RemoveDestination(u"127.0.0.1", 0));

  ASSERT_HR(S_OK, cfg->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
  struct Case {
    const char16_t* address;
    UINT port;
    int ttl;
  };
  for (const Case& c : {Case{u"999.0.0.1", UINT(port), 1}, Case{u"", UINT(port), 1}, Case{u"::g", UINT(port), 1},
                        Case{u"127.0.0.1", 0, 1}, Case{u"127.0.0.1", 65536, 1}, Case{u"127.0.0.1", UINT(port), -1}}) {
    // A good sender first: the refused call closes it.
    ASSERT_HR(S_OK, cfg->StartStreaming(u"127.0.0.1", UINT(port), 1));
    int state = -1;
    ASSERT_HR(S_OK, sink.status()->GetStatus(&state));
    const HRESULT hr = cfg->StartStreaming(c.address, c.port, c.ttl);
    EXPECT_HR(E_INVALIDARG, hr) << std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address))
                                << " port " << c.port << " ttl " << c.ttl;
    // An unresolvable address leaves a new, unstarted sender; the other
    // checks leave none.
    const bool resolving = c.port == UINT(port) && c.ttl > 0;
    EXPECT_HR(resolving ? S_OK : E_FAIL, sink.status()->GetStatus(&state));
  }
  ASSERT_HR(S_OK, cfg->StartStreaming(u"127.0.0.1", UINT(port), 1));
  for (const char16_t* bad : {u"999.0.0.1", u"", u"::g"}) {
    EXPECT_HR(E_INVALIDARG, cfg->AddDestination(bad, UINT(port)));
    EXPECT_HR(E_INVALIDARG, cfg->RemoveDestination(bad, UINT(port)));
  }
  EXPECT_HR(E_INVALIDARG, cfg->AddDestination(u"127.0.0.1", 65536));

  // Texts longer than their fields are refused, never cut; the longest
  // that fit are taken.
  const std::u16string longPath = u"C:\\" + Repeat(u'd', 257);  // 260 characters
  EXPECT_HR(E_INVALIDARG, cfg->SetDumpFile(VARIANT_TRUE, W(longPath)));
  EXPECT_HR(S_OK, cfg->SetDumpFile(VARIANT_TRUE, W(longPath.substr(0, 259))));
  EXPECT_HR(S_OK, cfg->SetDumpFile(VARIANT_FALSE, nullptr));
  EXPECT_HR(E_INVALIDARG, cfg->SetLocalInterface(W(Repeat(u'1', 66))));
  EXPECT_HR(S_OK, cfg->SetLocalInterface(W(Repeat(u'1', 65))));
  EXPECT_HR(S_OK, cfg->SetLocalInterface(nullptr));

  // TCP mode ignores the address and the TTL.
  ASSERT_HR(S_OK, cfg->SetTransportMode(VLQ_NETSINK_TCP_SERVER));
  EXPECT_HR(S_OK, cfg->StartStreaming(nullptr, UINT(rawhttp::FreePort()), 0));
  EXPECT_HR(E_INVALIDARG, cfg->StartStreaming(nullptr, 65536, 0));
  EXPECT_HR(E_FAIL, cfg->AddDestination(u"127.0.0.1", UINT(port)));

  // An unknown mode: the sender refuses its target but stays; the counts
  // are not implemented, the state answers.
  ASSERT_HR(S_OK, cfg->SetTransportMode(5));
  EXPECT_HR(E_FAIL, cfg->StartStreaming(u"127.0.0.1", UINT(port), 1));
  int v = -1;
  EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
  EXPECT_EQ(v, VLQ_STREAM_STATE_NONE);
  EXPECT_HR(E_NOTIMPL, sink.status()->GetClientCount(&v));
  EXPECT_HR(E_NOTIMPL, sink.status()->GetBitrate(&v));
}

// Without a sender every status call fails and writes nothing; with one,
// null out-pointers are refused and GetStatistics fills what it is given.
TEST_F(NetSinkFilter, StatusCallsWithoutAndWithSender) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  IVelkStreamStatus* st = sink.status();
  auto allFail = [&](const char* when) {
    int a = 77, b = 77, c = 77;
    EXPECT_HR(E_FAIL, st->GetStatus(&a)) << when;
    EXPECT_HR(E_FAIL, st->GetClientCount(&a)) << when;
    EXPECT_HR(E_FAIL, st->GetBitrate(&a)) << when;
    EXPECT_HR(E_FAIL, st->GetStatistics(&a, &b, &c)) << when;
    EXPECT_EQ(a, 77) << when;
    EXPECT_EQ(c, 77) << when;
  };
  allFail("before StartStreaming");

  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(FreeUdpPort()), 1));
  EXPECT_HR(E_POINTER, st->GetStatus(nullptr));
  EXPECT_HR(E_POINTER, st->GetClientCount(nullptr));
  EXPECT_HR(E_POINTER, st->GetBitrate(nullptr));
  EXPECT_HR(E_POINTER, st->GetStatistics(nullptr, nullptr, nullptr));
  int c = -1;
  EXPECT_HR(S_OK, st->GetStatistics(nullptr, nullptr, &c));
  EXPECT_EQ(c, 0);
  int a = -1, b = -1;
  EXPECT_HR(S_OK, st->GetStatistics(&a, &b, &c));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NONE);
  EXPECT_EQ(sink.Clients(), 0);

  ASSERT_HR(S_OK, sink.cfg()->StopStreaming());
  allFail("after StopStreaming");
}

// Plain TS is the default; SetRawTsMode(FALSE) before StartStreaming gives
// RTP of payload type 33.
TEST_F(NetSinkFilter, RawByDefaultRtpWhenAsked) {
  const Bytes ts = SyntheticTs(10);
  for (const bool rtp : {false, true}) {
    Sink sink;
    ASSERT_TRUE(sink.ok());
    UdpReceiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
    if (rtp) {
      ASSERT_HR(S_OK, sink.cfg()->SetRawTsMode(FALSE));
    }
    ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(rx.port()), 1));
    ASSERT_HR(S_OK, sink.Run());
    ASSERT_HR(S_OK, sink.Push(ts.data(), ts.size()));
    if (!rtp) {
      ASSERT_TRUE(rx.WaitBytes(ts.size()));
      EXPECT_TRUE(WholePackets(rx.Datagrams()));
      EXPECT_EQ(Join(rx.Datagrams()), ts);
    } else {
      ASSERT_TRUE(rx.WaitBytes(1328));
      const Bytes first = rx.Datagrams()[0];
      ASSERT_EQ(first.size(), 1328u);
      EXPECT_EQ(first[0], 0x80);
      EXPECT_EQ(first[1], 33);
      EXPECT_TRUE(std::equal(first.begin() + 12, first.end(), ts.begin()));
    }
  }
}

// The state codes through a sender's life, and a local interface that
// names no adapter.
TEST_F(NetSinkFilter, StateCodes) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  UdpReceiver rx;
  ASSERT_TRUE(rx.ok());
  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(rx.port()), 1));
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NONE);
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_WAITING);
  EXPECT_EQ(sink.Clients(), 1);
  const Bytes ts = SyntheticTs(7);
  ASSERT_HR(S_OK, sink.Push(ts.data(), ts.size()));
  ASSERT_TRUE(rx.WaitBytes(ts.size()));
  EXPECT_TRUE(sink.WaitState(VLQ_STREAM_STATE_SENDING));
  ASSERT_HR(S_OK, sink.cfg()->RemoveDestination(u"127.0.0.1", UINT(rx.port() + 1)));  // never added
  EXPECT_EQ(sink.Clients(), 1);
  ASSERT_HR(S_OK, sink.cfg()->RemoveDestination(u"127.0.0.1", UINT(rx.port())));
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_WAITING);
  EXPECT_EQ(sink.Clients(), 0);
  // Stopping keeps the code.
  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_WAITING);

  // 192.0.2.1 (documentation range) is no local address, nor a MAC text.
  ASSERT_HR(S_OK, sink.cfg()->SetLocalInterface(u"192.0.2.1"));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(rx.port()), 1));
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_HR(S_OK, sink.Push(ts.data(), ts.size()));
  EXPECT_TRUE(sink.WaitState(VLQ_STREAM_STATE_ERROR));
  EXPECT_EQ(rx.ByteCount(), ts.size());  // nothing more went out
}

// Run, Stop, Run three times: every datagram arrives once, samples pushed
// while paused are not kept, and the dump file holds exactly what was sent.
TEST_F(NetSinkFilter, RunStopCyclesAndDumpFile) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  UdpReceiver rx;
  ASSERT_TRUE(rx.ok());
  ScratchFolder("c/netsink");
  const std::u16string dump = u"C:\\netsink\\dump.ts";
  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(rx.port()), 1));
  ASSERT_HR(S_OK, sink.cfg()->SetDumpFile(VARIANT_TRUE, W(dump)));

  Bytes sent;
  uint32_t next = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_HR(S_OK, sink.Pause());
    const Bytes paused = SyntheticTs(3, 100000 + next);
    EXPECT_HR(S_OK, sink.Push(paused.data(), paused.size()));
    ASSERT_HR(S_OK, sink.Run());
    const Bytes ts = SyntheticTs(30, next);
    next += 30;
    // Cut off the packet grid: the chunker keeps what starts a packet.
    ASSERT_TRUE(sink.PushPaced(ts, 1000, 0));
    sent.insert(sent.end(), ts.begin(), ts.end());
    ASSERT_TRUE(rx.WaitBytes(sent.size())) << "cycle " << cycle;
    ASSERT_HR(S_OK, sink.Stop());
  }
  EXPECT_TRUE(WholePackets(rx.Datagrams()));
  EXPECT_EQ(Join(rx.Datagrams()), sent);
  EXPECT_EQ(sink.Clients(), 1);  // the target is added once

  ASSERT_HR(S_OK, sink.cfg()->StopStreaming());  // closes the dump file
  const std::string expected = ScratchFolder("expected") + "/sent.ts";
  WriteBytes(expected, sent);
  EXPECT_EQ(velktest::run_program("/usr/bin/cmp", {expected, HostPath(dump)}), 0);
}

// Empty samples, bytes without a sync byte and a sample of one stray 0x47
// do no harm: only the packets after them go out.
TEST_F(NetSinkFilter, EmptyAndUnsyncedSamplesAreHarmless) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  UdpReceiver rx;
  ASSERT_TRUE(rx.ok());
  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(rx.port()), 1));
  ASSERT_HR(S_OK, sink.Run());
  const Bytes zeros(5000, 0);
  EXPECT_HR(S_OK, sink.Push(zeros.data(), 0));
  EXPECT_HR(S_OK, sink.Push(zeros.data(), zeros.size()));
  const uint8_t stray[3] = {0x47, 0x00, 0x47};
  EXPECT_HR(S_OK, sink.Push(stray, sizeof stray));
  EXPECT_HR(S_OK, sink.Push(zeros.data(), 1000));
  const Bytes ts = SyntheticTs(9);
  ASSERT_HR(S_OK, sink.Push(ts.data(), ts.size()));
  ASSERT_TRUE(rx.WaitBytes(ts.size()));
  EXPECT_TRUE(WholePackets(rx.Datagrams()));
  EXPECT_EQ(Join(rx.Datagrams()), ts);
  EXPECT_HR(S_OK, sink.EndOfStream());
  EXPECT_HR(S_OK, sink.EndOfStream());

  // While flushing the pin refuses samples; after the flush it takes them.
  ASSERT_HR(S_OK, sink.pin()->BeginFlush());
  const Bytes more = SyntheticTs(7, 9);
  EXPECT_HR(S_FALSE, sink.Push(more.data(), more.size()));
  ASSERT_HR(S_OK, sink.pin()->EndFlush());
  EXPECT_HR(S_OK, sink.Push(more.data(), more.size()));
  ASSERT_TRUE(rx.WaitBytes(ts.size() + more.size()));
  Bytes all = ts;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(Join(rx.Datagrams()), all);
}

// A TCP port taken by another listener: the sink's listener cannot start,
// so Run fails and the state stays; once the port is free the next Run
// serves it.
TEST_F(NetSinkFilter, RunFailsWhenTheTcpPortIsTaken) {
  const int port = rawhttp::FreePort();
  ASSERT_GT(port, 0);
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(other, 1), 0);

  Sink sink;
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_TCP_SERVER));
  ASSERT_HR(S_OK, sink.cfg()->StartStreaming(nullptr, UINT(port), 0));
  const HRESULT hr = sink.Run();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NONE);
  EXPECT_HR(S_OK, sink.Stop());

  ::close(other);
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_WAITING);
  TcpReader client("127.0.0.1", port);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(sink.WaitClients(1));
  const Bytes ts = SyntheticTs(8);
  ASSERT_HR(S_OK, sink.Push(ts.data(), ts.size()));
  ASSERT_TRUE(client.WaitBytes(ts.size()));
  EXPECT_EQ(client.Received(), ts);
  EXPECT_HR(S_OK, sink.Stop());
  EXPECT_TRUE(client.WaitClosed());
}

// Only VARIANT_TRUE switches the dump on (1 does not); a dump set before
// StartStreaming reaches the sender it makes.
TEST_F(NetSinkFilter, DumpOnlyForVariantTrue) {
  ScratchFolder("c/netsink");
  const Bytes ts = SyntheticTs(14);
  for (const VARIANT_BOOL enable : {VARIANT_BOOL(1), VARIANT_TRUE}) {
    const std::u16string dump = enable == VARIANT_TRUE ? u"C:\\netsink\\on.ts" : u"C:\\netsink\\one.ts";
    Sink sink;
    ASSERT_TRUE(sink.ok());
    UdpReceiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_HR(S_OK, sink.cfg()->SetTransportMode(VLQ_NETSINK_UDP_UNICAST));
    ASSERT_HR(S_OK, sink.cfg()->SetDumpFile(enable, W(dump)));
    ASSERT_HR(S_OK, sink.cfg()->StartStreaming(u"127.0.0.1", UINT(rx.port()), 1));
    ASSERT_HR(S_OK, sink.Run());
    ASSERT_HR(S_OK, sink.Push(ts.data(), ts.size()));
    ASSERT_TRUE(rx.WaitBytes(ts.size()));
    ASSERT_HR(S_OK, sink.cfg()->StopStreaming());
    if (enable == VARIANT_TRUE) {
      EXPECT_EQ(ReadBytes(HostPath(dump)), ts);
    } else {
      EXPECT_FALSE(velktest::file_exists(HostPath(dump)));
    }
  }
}
