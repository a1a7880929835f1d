// The sink filter as the streaming library drives it: its configuration
// and refusals, Run/Pause/Stop and the shared server behind them, two
// filters in one process, a taken port, the status interface and the pin.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sink_fixture.h"

using namespace sinktest;

namespace {

// A filter as made by the module, not configured.
CComPtr<IBaseFilter> NewFilter() {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(CLSID_VelkHttpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  return f;
}

std::u16string Text(BSTR b) { return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : u""; }

std::u16string GetUri(IVelkHttpSinkCfg* cfg) {
  BSTR b = nullptr;
  if (cfg->GetUri(&b) != S_OK) return u"<failed>";
  std::u16string t = Text(b);
  SysFreeString(b);
  return t;
}

std::u16string GetFolder(IVelkHttpSinkCfg* cfg) {
  BSTR b = nullptr;
  if (cfg->GetOutputFolder(&b) != S_OK) return u"<failed>";
  std::u16string t = Text(b);
  SysFreeString(b);
  return t;
}

const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// Nothing listens on the port: a connection is refused.
bool PortFree(int port) { return !rawhttp::Connection(port).ok(); }

bool WaitFile(const std::string& path) {
  return velk::dstest::WaitUntil([&] { return velktest::file_exists(path); }, 5000);
}

}  // namespace

class HttpSinkFilter : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterSink()); }
};

// A new filter: the defaults, one pin, one property page, and no status
// while no server runs.
TEST_F(HttpSinkFilter, DefaultsAndNullArguments) {
  CComPtr<IBaseFilter> f = NewFilter();
  ASSERT_TRUE(f);
  CComQIPtr<IVelkHttpSinkCfg> cfg(f);
  CComQIPtr<IVelkStreamStatus> status(f);
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  ASSERT_TRUE(cfg && status && pages);

  int v = 0;
  EXPECT_HR(S_OK, cfg->GetStreamType(&v));
  EXPECT_EQ(VLQ_HTTP_SINK_HLS, v);
  short port = 0;
  EXPECT_HR(S_OK, cfg->GetPort(&port));
  EXPECT_EQ(8990, port);
  EXPECT_EQ(u"test", GetUri(cfg));
  EXPECT_EQ(u"", GetFolder(cfg));
  EXPECT_HR(S_OK, cfg->GetSegmentFileNumber(&v));
  EXPECT_EQ(20, v);
  EXPECT_HR(S_OK, cfg->GetSegmentCachedFileNumber(&v));
  EXPECT_EQ(30, v);
  EXPECT_HR(S_OK, cfg->GetSegmentDuration(&v));
  EXPECT_EQ(10000, v);

  EXPECT_HR(E_POINTER, cfg->GetStreamType(nullptr));
  EXPECT_HR(E_FAIL, cfg->GetPort(nullptr));
  EXPECT_HR(E_FAIL, cfg->SetUri(nullptr));
  EXPECT_HR(E_FAIL, cfg->GetUri(nullptr));
  EXPECT_HR(E_POINTER, cfg->SetOutputFolder(nullptr));
  EXPECT_HR(E_POINTER, cfg->GetOutputFolder(nullptr));
  EXPECT_HR(E_POINTER, cfg->GetSegmentFileNumber(nullptr));
  EXPECT_HR(E_POINTER, cfg->GetSegmentCachedFileNumber(nullptr));
  EXPECT_HR(E_POINTER, cfg->GetSegmentDuration(nullptr));
  EXPECT_EQ(u"test", GetUri(cfg));
  EXPECT_EQ(u"", GetFolder(cfg));

  // One input pin, "Stream input".
  CComPtr<IEnumPins> e;
  ASSERT_HR(S_OK, f->EnumPins(&e));
  IPin* pins[3] = {};
  ULONG got = 0;
  e->Next(3, pins, &got);
  ASSERT_EQ(1u, got);
  PIN_INFO info{};
  ASSERT_HR(S_OK, pins[0]->QueryPinInfo(&info));
  EXPECT_EQ(PINDIR_INPUT, info.dir);
  EXPECT_EQ(u"Stream input", std::u16string(reinterpret_cast<const char16_t*>(info.achName)));
  if (info.pFilter) info.pFilter->Release();
  pins[0]->Release();

  CAUUID uuids{};
  ASSERT_HR(S_OK, pages->GetPages(&uuids));
  ASSERT_EQ(1u, uuids.cElems);
  EXPECT_TRUE(uuids.pElems[0] == CLSID_VelkHttpSinkPropertyPage);
  CoTaskMemFree(uuids.pElems);
  EXPECT_HR(E_POINTER, pages->GetPages(nullptr));

  int a = 0, b = 0, c = 0;
  EXPECT_HR(E_FAIL, status->GetStatus(&v));
  EXPECT_HR(E_FAIL, status->GetClientCount(&v));
  EXPECT_HR(E_FAIL, status->GetBitrate(&v));
  EXPECT_HR(E_FAIL, status->GetStatistics(&a, &b, &c));
}

// Setters store what fits and refuse the rest, keeping the old value.
TEST_F(HttpSinkFilter, SettersAndRefusals) {
  CComPtr<IBaseFilter> f = NewFilter();
  CComQIPtr<IVelkHttpSinkCfg> cfg(f);
  ASSERT_TRUE(cfg);
  int v = 0;
  short port = 0;

  EXPECT_HR(S_OK, cfg->SetStreamType(7));  // any value is stored
  EXPECT_HR(S_OK, cfg->GetStreamType(&v));
  EXPECT_EQ(7, v);

  EXPECT_HR(S_OK, cfg->SetPort(1234));
  EXPECT_HR(E_FAIL, cfg->SetPort(0));
  EXPECT_HR(S_OK, cfg->GetPort(&port));
  EXPECT_EQ(1234, port);
  EXPECT_HR(S_OK, cfg->SetPort(static_cast<short>(50000)));  // unsigned on the wire
  EXPECT_HR(S_OK, cfg->GetPort(&port));
  EXPECT_EQ(50000, static_cast<uint16_t>(port));

  struct Count {
    HRESULT (STDMETHODCALLTYPE IVelkHttpSinkCfg::*set)(int);
    HRESULT (STDMETHODCALLTYPE IVelkHttpSinkCfg::*get)(int*);
  };
  for (const Count& n : {Count{&IVelkHttpSinkCfg::SetSegmentFileNumber, &IVelkHttpSinkCfg::GetSegmentFileNumber},
                         Count{&IVelkHttpSinkCfg::SetSegmentCachedFileNumber,
                               &IVelkHttpSinkCfg::GetSegmentCachedFileNumber},
                         Count{&IVelkHttpSinkCfg::SetSegmentDuration, &IVelkHttpSinkCfg::GetSegmentDuration}}) {
    EXPECT_HR(S_OK, (cfg.p->*n.set)(5));
    EXPECT_HR(E_FAIL, (cfg.p->*n.set)(0));
    EXPECT_HR(E_FAIL, (cfg.p->*n.set)(-1));
    EXPECT_HR(S_OK, (cfg.p->*n.get)(&v));
    EXPECT_EQ(5, v);
    EXPECT_HR(S_OK, (cfg.p->*n.set)(1));
  }

  // The URI: at most 259 bytes in the ANSI code page (UTF-8).
  const std::u16string u259(259, u'u'), u260(260, u'u');
  EXPECT_HR(S_OK, cfg->SetUri(W(u259)));
  EXPECT_EQ(u259, GetUri(cfg));
  EXPECT_HR(E_INVALIDARG, cfg->SetUri(W(u260)));
  EXPECT_EQ(u259, GetUri(cfg));
  const std::u16string e129(129, u'\u00e9'), e130(130, u'\u00e9');  // 258 and 260 bytes
  EXPECT_HR(S_OK, cfg->SetUri(W(e129)));
  EXPECT_EQ(e129, GetUri(cfg));
  EXPECT_HR(E_INVALIDARG, cfg->SetUri(W(e130)));
  EXPECT_EQ(e129, GetUri(cfg));
  EXPECT_HR(S_OK, cfg->SetUri(W(u"T\u00ebst/Live")));
  EXPECT_EQ(u"T\u00ebst/Live", GetUri(cfg));

  // The folder: at most 259 characters.
  const std::u16string f259 = u"C:\\" + std::u16string(255, u'f') + u"\\", f260 = f259 + u"g";
  ASSERT_EQ(259u, f259.size());
  EXPECT_HR(S_OK, cfg->SetOutputFolder(W(f259)));
  EXPECT_EQ(f259, GetFolder(cfg));
  EXPECT_HR(E_INVALIDARG, cfg->SetOutputFolder(W(f260)));
  EXPECT_EQ(f259, GetFolder(cfg));
  EXPECT_HR(S_OK, cfg->SetOutputFolder(W(u"")));
  EXPECT_EQ(u"", GetFolder(cfg));
}

// Run starts the server and Stop ends it; the status follows, and a Run
// after Pause adds nothing twice.
TEST_F(HttpSinkFilter, RunStopAndStatus) {
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port, u"live");
  ASSERT_TRUE(sink.ok());
  int v = -1, a = -1, b = -1, c = -1;
  EXPECT_HR(E_FAIL, sink.status()->GetStatus(&v));
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_FALSE(PortFree(port));
  EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
  EXPECT_EQ(2, v);
  EXPECT_HR(S_OK, sink.status()->GetClientCount(&v));
  EXPECT_EQ(0, v);
  EXPECT_HR(S_OK, sink.status()->GetBitrate(&v));
  EXPECT_EQ(0, v);
  EXPECT_HR(S_OK, sink.status()->GetStatistics(&a, &b, &c));
  EXPECT_EQ(0, a);
  EXPECT_EQ(0, b);
  EXPECT_EQ(0, c);
  EXPECT_HR(S_OK, sink.status()->GetStatistics(nullptr, nullptr, nullptr));
  EXPECT_HR(E_POINTER, sink.status()->GetStatus(nullptr));
  EXPECT_HR(E_POINTER, sink.status()->GetClientCount(nullptr));
  EXPECT_HR(E_POINTER, sink.status()->GetBitrate(nullptr));

  {
    rawhttp::Connection client(port);  // any connection counts
    ASSERT_TRUE(sink.WaitClients(1, 5000));
    EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
    EXPECT_EQ(3, v);
  }
  ASSERT_TRUE(sink.WaitClients(0, 5000));
  EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
  EXPECT_EQ(2, v);

  // Pause and Run again: still one stream, one use.
  ASSERT_HR(S_OK, sink.Pause());
  ASSERT_HR(S_OK, sink.Run());
  rawhttp::Connection client(port);
  rawhttp::Response r;
  ASSERT_TRUE(client.Send(GetRequest("/live")));
  ASSERT_TRUE(client.ReadHead(&r, 5000));
  EXPECT_EQ(200, r.status);
  const Bytes ts = SyntheticTs(35);
  ASSERT_TRUE(sink.PushRange(ts, 188 * 7));
  ASSERT_TRUE(client.ReadBody(ts.size(), 5000));
  EXPECT_TRUE(std::string(ts.begin(), ts.end()) == client.buffer());

  // One Stop ends the server: the client is let go, the port is free.
  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_TRUE(client.WaitClosed(5000));
  EXPECT_TRUE(PortFree(port));
  EXPECT_HR(E_FAIL, sink.status()->GetStatus(&v));
  EXPECT_HR(E_FAIL, sink.status()->GetClientCount(&v));
  EXPECT_HR(E_FAIL, sink.status()->GetBitrate(&v));
  EXPECT_HR(E_FAIL, sink.status()->GetStatistics(&a, &b, &c));
  EXPECT_HR(S_OK, sink.Stop());

  // And it starts again.
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(404, Fetch(port, "/nothing").status);
  ASSERT_HR(S_OK, sink.Stop());
}

// Samples go to the stream the current URI names: under another URI they
// are dropped (and still taken).
TEST_F(HttpSinkFilter, SamplesFollowTheCurrentUri) {
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port, u"live");
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  rawhttp::Connection client(port);
  rawhttp::Response r;
  ASSERT_TRUE(client.Send(GetRequest("/live")));
  ASSERT_TRUE(client.ReadHead(&r, 5000));
  ASSERT_EQ(200, r.status);
  ASSERT_HR(S_OK, sink.cfg()->SetUri(W(u"other")));
  const Bytes dropped = SyntheticTs(14, 1000);
  EXPECT_TRUE(sink.PushRange(dropped, 188 * 7));
  EXPECT_EQ(404, Fetch(port, "/other").status);  // the stream keeps its name
  ASSERT_HR(S_OK, sink.cfg()->SetUri(W(u"live")));
  const Bytes kept = SyntheticTs(14, 2000);
  ASSERT_TRUE(sink.PushRange(kept, 188 * 7));
  ASSERT_TRUE(client.ReadBody(kept.size(), 5000));
  EXPECT_TRUE(std::string(kept.begin(), kept.end()) == client.buffer());
}

// A configured folder without a trailing separator holds the files
// itself; Stop leaves none behind.
TEST_F(HttpSinkFilter, ConfiguredFolderGainsASeparator) {
  const std::string folder = HostPath(u"C:\\hlsout");
  std::filesystem::create_directories(folder);
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HLS, port, u"test", u"C:\\hlsout");
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.cfg()->SetSegmentDuration(2000));
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(sink.PushRange(AvTs(), 188 * 100, 0, AvTs().size() / 2));
  ASSERT_TRUE(WaitFile(folder + "/index.m3u8"));
  EXPECT_TRUE(velktest::file_exists(folder + "/vlq0.ts"));
  EXPECT_TRUE(HlsFilesBelow(HostPath(u"C:\\")).size() == HlsFilesBelow(folder).size());
  EXPECT_FALSE(velktest::file_exists(folder + "index.m3u8"));
  const rawhttp::Response r = Fetch(port, "/test/index.m3u8");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(velktest::read_file(folder + "/index.m3u8"), r.body);
  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_TRUE(HlsFilesBelow(folder).empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Without a folder each stream writes below "VelkHLS" in the temporary
// folder, in a folder of its own; stopping one leaves the other's files.
TEST_F(HttpSinkFilter, EachStreamHasItsOwnDefaultFolder) {
  const int port = rawhttp::FreePort();
  Sink a(VLQ_HTTP_SINK_HLS, port, u"a"), b(VLQ_HTTP_SINK_HLS, port, u"b");
  ASSERT_TRUE(a.ok() && b.ok());
  for (Sink* s : {&a, &b}) {
    ASSERT_HR(S_OK, s->cfg()->SetSegmentDuration(2000));
    ASSERT_HR(S_OK, s->Run());
  }
  const size_t half = AvTs().size() / 2;
  ASSERT_TRUE(a.PushRange(AvTs(), 188 * 100, 0, half));
  ASSERT_TRUE(b.PushRange(AvTs(), 188 * 100, 0, half));
  const std::string base = HostTempFolder() + "/VelkHLS";
  ASSERT_TRUE(WaitFile(base + "/a/index.m3u8"));
  ASSERT_TRUE(WaitFile(base + "/b/index.m3u8"));
  for (const char* uri : {"a", "b"}) {
    SCOPED_TRACE(uri);
    const std::string dir = base + "/" + uri;
    const rawhttp::Response r = Fetch(port, std::string("/") + uri + "/index.m3u8");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(velktest::read_file(dir + "/index.m3u8"), r.body);
    const rawhttp::Response s = Fetch(port, std::string("/") + uri + "/vlq0.ts");
    EXPECT_EQ(200, s.status);
    EXPECT_TRUE(velktest::read_file(dir + "/vlq0.ts") == s.body);
  }
  const std::vector<std::string> bFiles = HlsFilesBelow(base + "/b");
  ASSERT_HR(S_OK, a.Stop());
  EXPECT_TRUE(HlsFilesBelow(base + "/a").empty());
  EXPECT_EQ(bFiles, HlsFilesBelow(base + "/b"));
  EXPECT_EQ(404, Fetch(port, "/a/index.m3u8").status);
  EXPECT_EQ(200, Fetch(port, "/b/index.m3u8").status);
  ASSERT_HR(S_OK, b.Stop());
  EXPECT_TRUE(HlsFilesBelow(base).empty());
}

// A second filter joins the first one's server: its port is not opened,
// and each request is served by the type of the stream it names. A filter
// that never ran stops without touching the server.
TEST_F(HttpSinkFilter, TwoFiltersShareTheFirstPort) {
  const int port = rawhttp::FreePort(), other = rawhttp::FreePort();
  ASSERT_NE(port, other);
  Sink hls(VLQ_HTTP_SINK_HLS, port, u"test"), ts(VLQ_HTTP_SINK_HTTP_TS, other, u"live");
  ASSERT_TRUE(hls.ok() && ts.ok());
  ASSERT_HR(S_OK, hls.cfg()->SetSegmentDuration(2000));
  ASSERT_HR(S_OK, hls.Run());
  ASSERT_HR(S_OK, ts.Run());
  EXPECT_TRUE(PortFree(other));
  short p = 0;
  EXPECT_HR(S_OK, ts.cfg()->GetPort(&p));
  EXPECT_EQ(other, static_cast<uint16_t>(p));  // kept, only not used

  {
    Sink idle(VLQ_HTTP_SINK_HLS, port, u"idle");
    ASSERT_TRUE(idle.ok());
    EXPECT_HR(S_OK, idle.Stop());
  }
  ASSERT_TRUE(hls.PushRange(AvTs(), 188 * 100, 0, AvTs().size() / 2));
  const std::string dir = HostTempFolder() + "/VelkHLS/test";
  ASSERT_TRUE(WaitFile(dir + "/index.m3u8"));
  rawhttp::Response r = Fetch(port, "/test/index.m3u8");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("application/vnd.apple.mpegurl", r.Header("Content-Type"));
  EXPECT_EQ(velktest::read_file(dir + "/index.m3u8"), r.body);

  rawhttp::Connection client(port);
  ASSERT_TRUE(client.Send(GetRequest("/live")));
  ASSERT_TRUE(client.ReadHead(&r, 5000));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("application/octet-stream", r.Header("Content-Type"));
  const Bytes bytes = SyntheticTs(70);
  ASSERT_TRUE(ts.PushRange(bytes, 188 * 7));
  ASSERT_TRUE(client.ReadBody(bytes.size(), 5000));
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == client.buffer());
  EXPECT_EQ(404, Fetch(port, "/live/index.m3u8").status);
  EXPECT_EQ(404, Fetch(port, "/test").status);

  // The first filter stops: the server stays for the second, on its port.
  int v = 0;
  ASSERT_HR(S_OK, hls.Stop());
  EXPECT_HR(S_OK, ts.status()->GetStatus(&v));
  EXPECT_EQ(3, v);
  EXPECT_EQ(404, Fetch(port, "/test/index.m3u8").status);
  client.buffer().clear();
  ASSERT_TRUE(ts.PushRange(bytes, 188 * 7));
  ASSERT_TRUE(client.ReadBody(bytes.size(), 5000));
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == client.buffer());
  ASSERT_HR(S_OK, ts.Stop());
  EXPECT_TRUE(client.WaitClosed(5000));
  EXPECT_TRUE(PortFree(port));
  EXPECT_HR(E_FAIL, hls.status()->GetStatus(&v));
}

// A port held by another socket fails Run and keeps no server; once the
// port is free the next Run works.
TEST_F(HttpSinkFilter, TakenPortFailsRun) {
  const int port = rawhttp::FreePort();
  const int holder = rawhttp::ListenOn(port);
  ASSERT_GE(holder, 0);
  Sink sink(VLQ_HTTP_SINK_HLS, port);
  ASSERT_TRUE(sink.ok());
  EXPECT_HR(E_FAIL, sink.Run());
  int v = 0;
  EXPECT_HR(E_FAIL, sink.status()->GetStatus(&v));
  rawhttp::CloseSocket(holder);
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(404, Fetch(port, "/test/index.m3u8").status);  // nothing pushed yet
  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_HR(E_FAIL, sink.status()->GetStatus(&v));
}

// The pin takes any byte-stream type and refuses the rest.
TEST_F(HttpSinkFilter, PinAcceptsByteStreamsOnly) {
  CComPtr<IBaseFilter> f = NewFilter();
  ASSERT_TRUE(f);
  CComPtr<IPin> pin = velk::dstest::FindFreePin(f, PINDIR_INPUT);
  ASSERT_TRUE(pin);
  // {3B3E4F2A-0000-4D7B-9A11-5E2D6C7F8091}: a subtype nobody knows.
  const GUID unknown = {0x3b3e4f2a, 0x0000, 0x4d7b, {0x9a, 0x11, 0x5e, 0x2d, 0x6c, 0x7f, 0x80, 0x91}};
  for (const GUID& sub : {MEDIASUBTYPE_MPEG2_TRANSPORT, GUID_NULL, unknown}) {
    CMediaType mt = velk::dstest::MakeType(MEDIATYPE_Stream, sub);
    EXPECT_HR(S_OK, pin->QueryAccept(&mt));
  }
  for (const GUID& major : {MEDIATYPE_Video, MEDIATYPE_Audio, GUID_NULL, unknown}) {
    CMediaType mt = velk::dstest::MakeType(major, MEDIASUBTYPE_MPEG2_TRANSPORT);
    EXPECT_NE(S_OK, pin->QueryAccept(&mt));
  }

  // A video source does not connect.
  velk::dstest::GraphRunner graph;
  ASSERT_TRUE(graph.ok());
  CMediaType video = velk::dstest::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_TRANSPORT);
  CComPtr<IBaseFilter> src = velk::dstest::ScriptedSource::Create(video);
  ASSERT_HR(S_OK, graph.Add(src, u"source"));
  ASSERT_HR(S_OK, graph.Add(f, u"sink"));
  CComPtr<IPin> out = velk::dstest::FindFreePin(src, PINDIR_OUTPUT);
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, pin->ReceiveConnection(out, &video));
  EXPECT_TRUE(FAILED(graph.graph()->ConnectDirect(out, pin, &video)));
  CComPtr<IPin> peer;
  EXPECT_NE(S_OK, pin->ConnectedTo(&peer));
}
