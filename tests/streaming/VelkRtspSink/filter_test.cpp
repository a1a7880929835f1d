// The RTSP sink filter made from its module: registration, pins and
// interfaces, the configuration methods, the status answers before, during
// and after a run, the tracks and their SDP as a plain-socket DESCRIBE sees
// them, pushed media reaching the server, and Receive racing Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VelkRtspServer.h"
#include "oaidl.h"
#include "ocidl.h"
#include "registered_filters.h"
#include "rtspsink_fixture.h"

using namespace rtspsinktest;

namespace {

class RtspSinkFilter : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterSink()); }
};

CComPtr<IBaseFilter> MakeSink() {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(CLSID_VelkRtspSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  return f;
}

std::string Text(IVelkRtspSinkCfg* cfg, bool address) {
  char buf[300] = {};
  int size = sizeof buf;
  const HRESULT hr = address ? cfg->GetServerAddress(buf, &size) : cfg->GetStreamName(buf, &size);
  return hr == S_OK ? std::string(buf) : std::string("<failed>");
}

}  // namespace

// Registered by its module at MERIT_DO_NOT_USE under its friendly name.
TEST_F(RtspSinkFilter, RegisteredFromItsModule) {
  auto find = [](DWORD merit) -> std::u16string {
    for (const auto& [id, name] : velktest::RegisteredFilters(merit))
      if (id == CLSID_VelkRtspSink) return name;
    return u"<none>";
  };
  EXPECT_EQ(find(MERIT_DO_NOT_USE), u"Velkora RTSP Sink");
  EXPECT_EQ(find(MERIT_DO_NOT_USE + 1), u"<none>");
}

TEST_F(RtspSinkFilter, PinsAndInterfaces) {
  CComPtr<IBaseFilter> f = MakeSink();
  ASSERT_TRUE(f);
  CLSID id{};
  EXPECT_HR(S_OK, f->GetClassID(&id));
  EXPECT_TRUE(id == CLSID_VelkRtspSink);
  for (const GUID* iid :
       {&IID_IVelkRtspSinkCfg, &IID_ISpecifyPropertyPages, &IID_IVelkStreamStatus, &IID_IBaseFilter}) {
    CComPtr<IUnknown> p;
    EXPECT_HR(S_OK, f->QueryInterface(*iid, reinterpret_cast<void**>(&p)));
  }

  // Pin 0 video, pin 1 audio, both input pins that never block.
  CComPtr<IEnumPins> pins;
  ASSERT_HR(S_OK, f->EnumPins(&pins));
  IPin* got[3] = {};
  ULONG n = 0;
  EXPECT_HR(S_FALSE, pins->Next(3, got, &n));
  ASSERT_EQ(n, 2u);
  const char16_t* names[] = {u"Video Input Pin", u"Audio Input Pin"};
  for (ULONG i = 0; i < n; ++i) {
    CComPtr<IPin> pin;
    pin.p = got[i];
    PIN_INFO info{};
    ASSERT_HR(S_OK, pin->QueryPinInfo(&info));
    if (info.pFilter) info.pFilter->Release();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), names[i]);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    CComQIPtr<IMemInputPin> mem(pin);
    ASSERT_TRUE(mem);
    EXPECT_HR(S_FALSE, mem->ReceiveCanBlock());
  }

  // One property page; no statistics.
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  EXPECT_HR(E_POINTER, pages->GetPages(nullptr));
  CAUUID list{};
  ASSERT_HR(S_OK, pages->GetPages(&list));
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(list.pElems[0] == CLSID_RtspSinkProp);
  CoTaskMemFree(list.pElems);
  CComQIPtr<IVelkStreamStatus> status(f);
  int a = 0, b = 0, c = 0;
  EXPECT_HR(E_NOTIMPL, status->GetStatistics(&a, &b, &c));
}

// The pins take H.264 and AAC only.
TEST_F(RtspSinkFilter, MediaTypes) {
  CComPtr<IBaseFilter> f = MakeSink();
  ASSERT_TRUE(f);
  CComPtr<IPin> video, audio;
  ASSERT_HR(S_OK, f->FindPin(u"Video Input Pin", &video));
  ASSERT_HR(S_OK, f->FindPin(u"Audio Input Pin", &audio));
  struct Case {
    const GUID* major;
    const GUID* subtype;
    bool video, audio;
  } cases[] = {
      {&MEDIATYPE_Video, &MEDIASUBTYPE_H264, true, false},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1, true, false},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_H264_FOURCC, true, false},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC, false, false},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_H264, false, false},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1, false, true},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, false, false},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_RAW_AAC1, false, false},
  };
  for (const Case& c : cases) {
    const CMediaType mt = vt::MakeType(*c.major, *c.subtype);
    EXPECT_HR(c.video ? S_OK : S_FALSE, video->QueryAccept(&mt));
    EXPECT_HR(c.audio ? S_OK : S_FALSE, audio->QueryAccept(&mt));
  }
}

// Every configuration method in one pass over one filter, in order: each
// row's call, its answer, and what the getters then read.
TEST_F(RtspSinkFilter, ConfigurationMethods) {
  CComPtr<IBaseFilter> f = MakeSink();
  ASSERT_TRUE(f);
  CComQIPtr<IVelkRtspSinkCfg> cfg(f);
  ASSERT_TRUE(cfg);
  const std::string name261(261, 'n'), name262(262, 'x'), addr259(259, 'a'), addr260(260, 'b');
  auto port = [&] {
    unsigned short p = 0;
    return cfg->GetServerPort(&p) == S_OK ? int(p) : -1;
  };
  auto maxClients = [&] {
    int v = 0;
    return cfg->GetMaxClients(&v) == S_OK ? v : -1;
  };
  auto videoRate = [&] {
    int v = 0;
    return cfg->GetVideoBitrate(&v) == S_OK ? v : -1;
  };
  auto audioRate = [&] {
    int v = 0;
    return cfg->GetAudioBitrate(&v) == S_OK ? v : -1;
  };
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT answer;
    std::function<bool()> then;
  };
  const Row rows[] = {
      {"defaults", [] { return S_OK; }, S_OK,
       [&] {
         return port() == 8554 && Text(cfg, false) == "test" && Text(cfg, true).empty() && maxClients() == 10 &&
                videoRate() == 1000 && audioRate() == 100;
       }},
      {"port 0", [&] { return cfg->SetServerPort(0); }, E_FAIL, [&] { return port() == 8554; }},
      {"port 0x10000 (low 16 bits 0)", [&] { return cfg->SetServerPort(0x10000); }, E_FAIL,
       [&] { return port() == 8554; }},
      {"port 0x11F90 keeps the low 16 bits", [&] { return cfg->SetServerPort(0x11F90); }, S_OK,
       [&] { return port() == 0x1F90; }},
      {"port -1", [&] { return cfg->SetServerPort(-1); }, S_OK, [&] { return port() == 0xFFFF; }},
      {"port out to null", [&] { return cfg->GetServerPort(nullptr); }, E_FAIL, nullptr},
      {"name null", [&] { return cfg->SetStreamName(nullptr); }, E_FAIL, [&] { return Text(cfg, false) == "test"; }},
      {"name of 261 characters", [&] { return cfg->SetStreamName(name261.c_str()); }, S_OK,
       [&] { return Text(cfg, false) == name261; }},
      {"name of 262 characters keeps the old", [&] { return cfg->SetStreamName(name262.c_str()); }, E_FAIL,
       [&] { return Text(cfg, false) == name261; }},
      {"name", [&] { return cfg->SetStreamName("live/cam1"); }, S_OK, [&] { return Text(cfg, false) == "live/cam1"; }},
      {"address of 259 characters", [&] { return cfg->SetServerAddress(addr259.c_str()); }, S_OK,
       [&] { return Text(cfg, true) == addr259; }},
      {"address of 260 characters keeps the old", [&] { return cfg->SetServerAddress(addr260.c_str()); }, E_FAIL,
       [&] { return Text(cfg, true) == addr259; }},
      {"address null empties it", [&] { return cfg->SetServerAddress(nullptr); }, S_OK,
       [&] { return Text(cfg, true).empty(); }},
      {"address", [&] { return cfg->SetServerAddress("127.0.0.1"); }, S_OK,
       [&] { return Text(cfg, true) == "127.0.0.1"; }},
      {"address into a null buffer",
       [&] {
         int size = 64;
         return cfg->GetServerAddress(nullptr, &size);
       },
       E_FAIL, nullptr},
      {"address with a null size",
       [&] {
         char buf[64];
         return cfg->GetServerAddress(buf, nullptr);
       },
       E_FAIL, nullptr},
      {"address into size 0 gives length + 1",
       [&] {
         char buf[64] = {'z'};
         int size = 0;
         const HRESULT hr = cfg->GetServerAddress(buf, &size);
         return hr == E_FAIL && size == 10 && buf[0] == 'z' ? E_FAIL : E_UNEXPECTED;
       },
       E_FAIL, nullptr},
      {"address into size = length gives length + 1",
       [&] {
         char buf[64] = {};
         int size = 9;
         const HRESULT hr = cfg->GetServerAddress(buf, &size);
         return hr == E_FAIL && size == 10 ? E_FAIL : E_UNEXPECTED;
       },
       E_FAIL, nullptr},
      {"address into size = length + 1 copies it",
       [&] {
         char buf[10];
         std::memset(buf, 'z', sizeof buf);
         int size = 10;
         const HRESULT hr = cfg->GetServerAddress(buf, &size);
         return hr == S_OK && std::string(buf) == "127.0.0.1" ? S_OK : E_UNEXPECTED;
       },
       S_OK, nullptr},
      {"name into a small buffer",
       [&] {
         char buf[4] = {};
         int size = 4;
         const HRESULT hr = cfg->GetStreamName(buf, &size);
         return hr == E_FAIL && size == 10 ? E_FAIL : E_UNEXPECTED;
       },
       E_FAIL, nullptr},
      {"clients 0", [&] { return cfg->SetMaxClients(0); }, E_FAIL, [&] { return maxClients() == 10; }},
      {"clients -3", [&] { return cfg->SetMaxClients(-3); }, E_FAIL, [&] { return maxClients() == 10; }},
      {"clients 1", [&] { return cfg->SetMaxClients(1); }, S_OK, [&] { return maxClients() == 1; }},
      {"clients out to null", [&] { return cfg->GetMaxClients(nullptr); }, E_FAIL, nullptr},
      {"video rate is not checked", [&] { return cfg->SetVideoBitrate(-7); }, S_OK, [&] { return videoRate() == -7; }},
      {"audio rate is not checked", [&] { return cfg->SetAudioBitrate(0); }, S_OK, [&] { return audioRate() == 0; }},
      {"video rate out to null", [&] { return cfg->GetVideoBitrate(nullptr); }, E_FAIL, nullptr},
      {"audio rate out to null", [&] { return cfg->GetAudioBitrate(nullptr); }, E_FAIL, nullptr},
      {"server state without a stream",
       [&] {
         int v = -5;
         const HRESULT hr = cfg->GetServerStatus(&v);
         return v == -5 ? hr : E_UNEXPECTED;
       },
       E_FAIL, nullptr},
      {"client count without a stream",
       [&] {
         int v = -5;
         return cfg->GetClientCount(&v);
       },
       E_FAIL, nullptr},
      {"send rate without a stream",
       [&] {
         LONGLONG v = -5;
         return cfg->GetSendBitrate(&v);
       },
       E_FAIL, nullptr},
      {"status reads to null", [&] { return cfg->GetServerStatus(nullptr); }, E_FAIL, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_HR(r.answer, r.call());
    if (r.then) {
      EXPECT_TRUE(r.then());
    }
  }
}

// The status answers: E_FAIL while no stream exists, not ready right after
// Run with both pins connected, and E_FAIL again after Stop.
TEST_F(RtspSinkFilter, StatusAcrossRunAndStop) {
  Sink sink(true, true);
  ASSERT_TRUE(sink.ok());
  IVelkStreamStatus* st = sink.status();
  int v = 0;
  EXPECT_HR(E_POINTER, st->GetStatus(nullptr));
  EXPECT_HR(E_POINTER, st->GetBitrate(nullptr));
  EXPECT_HR(E_FAIL, st->GetClientCount(nullptr));
  EXPECT_HR(E_FAIL, st->GetStatus(&v));
  EXPECT_HR(E_FAIL, st->GetClientCount(&v));
  EXPECT_HR(E_FAIL, st->GetBitrate(&v));

  ASSERT_HR(S_OK, sink.Run());
  EXPECT_HR(S_OK, st->GetStatus(&v));
  EXPECT_EQ(v, VLQ_STREAM_STATE_NOT_READY);
  EXPECT_HR(S_OK, st->GetClientCount(&v));
  EXPECT_EQ(v, 0);
  EXPECT_HR(S_OK, st->GetBitrate(&v));
  EXPECT_EQ(v, 0);
  int raw = 0;
  EXPECT_HR(S_OK, sink.cfg()->GetServerStatus(&raw));
  EXPECT_EQ(raw, VLQ_RTSP_STATE_NOT_READY);
  LONGLONG rate = -1;
  EXPECT_HR(S_OK, sink.cfg()->GetSendBitrate(&rate));
  EXPECT_EQ(rate, 0);

  // Paused after running the stream stays; a second Run keeps it.
  ASSERT_HR(S_OK, sink.Pause());
  EXPECT_HR(S_OK, st->GetStatus(&v));
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(sink.PushParameters());
  EXPECT_EQ(Describe(sink.port(), "test").status_line.rfind("RTSP/1.0 200", 0), 0u);

  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_HR(E_FAIL, st->GetStatus(&v));
  EXPECT_HR(E_FAIL, sink.cfg()->GetServerStatus(&raw));
  EXPECT_HR(E_FAIL, st->GetBitrate(&v));
  // The server went with the stream.
  rawhttp::Connection gone(sink.port());
  EXPECT_FALSE(gone.ok());
}

// With only the video pin connected video is payload 96 and alone in the
// SDP; with both, audio comes first as 96 and video is 97. The tracks carry
// the configured bandwidths and the audio pin's rate and channels.
TEST_F(RtspSinkFilter, TracksInTheDescription) {
  {
    Sink sink(true, false);
    ASSERT_TRUE(sink.ok());
    ASSERT_HR(S_OK, sink.cfg()->SetStreamName("cam"));
    ASSERT_HR(S_OK, sink.Run());
    ASSERT_TRUE(sink.PushParameters());
    const rawhttp::Response r = Describe(sink.port(), "cam");
    ASSERT_EQ(r.status_line, "RTSP/1.0 200 OK");
    const std::vector<std::string> media = LinesWith(r.body, "m=");
    ASSERT_EQ(media.size(), 1u) << r.body;
    EXPECT_EQ(media[0], "m=video 0 RTP/AVP 96");
    EXPECT_EQ(LinesWith(r.body, "b=AS:"), std::vector<std::string>{"b=AS:1000"});
    EXPECT_EQ(LinesWith(r.body, "a=rtpmap:"), std::vector<std::string>{"a=rtpmap:96 H264/90000"});
    // Another name is not served.
    EXPECT_EQ(Describe(sink.port(), "test").status_line.rfind("RTSP/1.0 404", 0), 0u);
  }
  {
    Sink sink(true, true, 44100, 1);
    ASSERT_TRUE(sink.ok());
    ASSERT_HR(S_OK, sink.cfg()->SetVideoBitrate(777));
    ASSERT_HR(S_OK, sink.cfg()->SetAudioBitrate(55));
    ASSERT_HR(S_OK, sink.Run());
    ASSERT_TRUE(sink.PushParameters());
    const rawhttp::Response r = Describe(sink.port(), "test");
    ASSERT_EQ(r.status_line, "RTSP/1.0 200 OK");
    EXPECT_EQ(LinesWith(r.body, "m="), (std::vector<std::string>{"m=audio 0 RTP/AVP 96", "m=video 0 RTP/AVP 97"}))
        << r.body;
    EXPECT_EQ(LinesWith(r.body, "b=AS:"), (std::vector<std::string>{"b=AS:55", "b=AS:777"}));
    EXPECT_EQ(LinesWith(r.body, "a=rtpmap:"),
              (std::vector<std::string>{"a=rtpmap:96 mpeg4-generic/44100/1", "a=rtpmap:97 H264/90000"}));
  }
}

// Run fails, and the graph does not run, when the server cannot start;
// the next Run with a usable setting works.
TEST_F(RtspSinkFilter, RunFailsWhenTheServerCannotStart) {
  Sink sink(true, true);
  ASSERT_TRUE(sink.ok());
  const int taken = rawhttp::ListenOn(sink.port());
  ASSERT_GE(taken, 0);
  EXPECT_HR(E_FAIL, sink.Run());
  FILTER_STATE state = State_Running;
  EXPECT_HR(S_OK, sink.filter()->GetState(0, &state));
  EXPECT_NE(state, State_Running);
  int v = 0;
  EXPECT_HR(E_FAIL, sink.status()->GetStatus(&v));
  rawhttp::CloseSocket(taken);

  // More clients than the server takes.
  ASSERT_HR(S_OK, sink.cfg()->SetMaxClients(VLQ_RTSP_MAX_CLIENTS + 1));
  EXPECT_HR(E_FAIL, sink.Run());
  ASSERT_HR(S_OK, sink.cfg()->SetMaxClients(VLQ_RTSP_MAX_CLIENTS));
  EXPECT_HR(S_OK, sink.Run());
  EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
}

// H.264 and ADTS pushed into the pins reach the server: the stream becomes
// ready, and the description carries the parameter sets and the AAC
// configuration. Once with delimited video and once with a bare stream.
TEST_F(RtspSinkFilter, PushedMediaMakesTheStreamReady) {
  const Bytes adts = ReadBytes(AdtsPath());
  const std::vector<Bytes> frames = AdtsFrames(adts);
  ASSERT_GT(frames.size(), 20u);
  for (bool delimited : {true, false}) {
    SCOPED_TRACE(delimited ? "delimited" : "bare");
    const Bytes h264 = ReadBytes(H264Path(delimited));
    ASSERT_FALSE(h264.empty());
    Sink sink(true, true, 44100, 2);
    ASSERT_TRUE(sink.ok());
    ASSERT_HR(S_OK, sink.Run());
    EXPECT_EQ(sink.State(), VLQ_STREAM_STATE_NOT_READY);
    // The video in pieces of any size, the audio a frame per sample.
    const REFERENCE_TIME frame = UNITS / 25;
    const size_t piece = h264.size() / 40 + 1;
    for (size_t at = 0, k = 0; at < h264.size(); at += piece, ++k) {
      const Bytes part(h264.begin() + long(at), h264.begin() + long(std::min(h264.size(), at + piece)));
      ASSERT_HR(S_OK, sink.Push(0, part, REFERENCE_TIME(k) * frame, REFERENCE_TIME(k + 1) * frame));
    }
    for (size_t k = 0; k < 20; ++k) {
      const REFERENCE_TIME t = REFERENCE_TIME(k) * REFERENCE_TIME(1024) * UNITS / 48000;
      ASSERT_HR(S_OK, sink.Push(1, frames[k], t, t + REFERENCE_TIME(1024) * UNITS / 48000));
    }
    ASSERT_TRUE(sink.WaitState(VLQ_STREAM_STATE_WAITING));
    const rawhttp::Response r = Describe(sink.port(), "test");
    const std::vector<std::string> fmtp = LinesWith(r.body, "a=fmtp:");
    ASSERT_EQ(fmtp.size(), 2u) << r.body;
    EXPECT_NE(fmtp[0].find("config=1190;"), std::string::npos) << fmtp[0];  // LC, 48 kHz, stereo
    EXPECT_NE(fmtp[1].find("sprop-parameter-sets=Z"), std::string::npos) << fmtp[1];
    // The rate the frames announce wins over the pin's.
    EXPECT_EQ(LinesWith(r.body, "a=rtpmap:96")[0], "a=rtpmap:96 mpeg4-generic/48000/2");
  }
}

// A client that asks straight after the start is not described a stream
// whose parameter sets are unknown (it could decode nothing): the DESCRIBE
// waits for them and then carries them. A DESCRIBE still waiting when the
// graph stops is let go with the server.
TEST_F(RtspSinkFilter, DescribeWaitsForTheParameters) {
  Sink sink(true, true);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  rawhttp::Connection c(sink.port());
  ASSERT_TRUE(c.ok());
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(sink.port()) + "/test";
  ASSERT_TRUE(c.Send("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\nDESCRIBE " + url +
                     " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
  // The OPTIONS answer shows the server has both requests.
  rawhttp::Response options;
  ASSERT_TRUE(c.ReadResponse(&options, kDeadlineMs));
  EXPECT_EQ(options.status_line, "RTSP/1.0 200 OK");
  ASSERT_TRUE(sink.PushParameters());
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadResponse(&r, kDeadlineMs));
  EXPECT_EQ(r.status_line, "RTSP/1.0 200 OK");
  const std::vector<std::string> fmtp = LinesWith(r.body, "a=fmtp:");
  ASSERT_EQ(fmtp.size(), 2u) << r.body;
  EXPECT_NE(fmtp[0].find("config=1190;"), std::string::npos) << fmtp[0];  // LC, 48 kHz, stereo
  EXPECT_NE(fmtp[1].find("profile-level-id=42AAAA;sprop-parameter-sets=Z0Kqqqqq"), std::string::npos) << fmtp[1];

  // Another stream, no media: its DESCRIBE waits until Stop ends it.
  Sink idle(true, false);
  ASSERT_TRUE(idle.ok());
  ASSERT_HR(S_OK, idle.Run());
  rawhttp::Connection waiting(idle.port());
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(waiting.Send("DESCRIBE rtsp://127.0.0.1:" + std::to_string(idle.port()) +
                           "/test RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  ASSERT_HR(S_OK, idle.Stop());
  rawhttp::Response gone;
  if (waiting.ReadResponse(&gone, kDeadlineMs)) {
    EXPECT_EQ(gone.status_line.rfind("RTSP/1.0 404", 0), 0u);
  }
  EXPECT_TRUE(waiting.WaitClosed(kDeadlineMs));
}

// Samples pushed while stopped are refused; before the first Run the audio
// pin drops its samples (no track yet) and the video pin keeps its bytes.
TEST_F(RtspSinkFilter, SamplesOutsideARun) {
  Sink sink(true, true);
  ASSERT_TRUE(sink.ok());
  const Bytes adts = ReadBytes(AdtsPath());
  const std::vector<Bytes> frames = AdtsFrames(adts);
  const std::vector<Bytes> units = AccessUnits(ReadBytes(H264Path(true)));
  ASSERT_FALSE(frames.empty());
  ASSERT_GT(units.size(), 2u);
  EXPECT_HR(VFW_E_WRONG_STATE, sink.Push(0, units[0], 0, 400000));
  EXPECT_HR(VFW_E_WRONG_STATE, sink.Push(1, frames[0], 0, 213333));
  ASSERT_HR(S_OK, sink.Pause());
  EXPECT_HR(S_OK, sink.Push(0, units[0], 0, 400000));
  EXPECT_HR(S_OK, sink.Push(1, frames[0], 0, 213333));
  EXPECT_HR(S_OK, sink.Push(1, Bytes{}, 0, 0));
  // Input that is no media does no harm.
  EXPECT_HR(S_OK, sink.Push(0, Bytes(5000, 0), 0, 1));
  EXPECT_HR(S_OK, sink.Push(1, Bytes(5000, 0xff), 0, 1));
  CComQIPtr<IMemInputPin> video(sink.pin(0));
  EXPECT_HR(E_POINTER, video->Receive(nullptr));
  EXPECT_HR(S_OK, sink.pin(0)->EndOfStream());
  EXPECT_HR(S_OK, sink.pin(1)->NewSegment(0, 10000000, 1.0));
  ASSERT_HR(S_OK, sink.Stop());
}

// Run/Stop cycles while two threads push video and audio as fast as the
// pins take them: no push outlives its server, every Receive answers, and
// every Run serves its stream. Also meant for ThreadSanitizer.
TEST_F(RtspSinkFilter, ReceiveRacesStop) {
  Sink sink(true, true);
  ASSERT_TRUE(sink.ok());
  const std::vector<Bytes> units = AccessUnits(ReadBytes(H264Path(true)));
  const std::vector<Bytes> frames = AdtsFrames(ReadBytes(AdtsPath()));
  ASSERT_GT(units.size(), 10u);
  ASSERT_GT(frames.size(), 10u);
  std::atomic<bool> done{false};
  std::atomic<int> accepted[2] = {0, 0}, bad[2] = {0, 0};
  auto pusher = [&](int n, const std::vector<Bytes>* items, REFERENCE_TIME step) {
    for (size_t k = 0; !done; ++k) {
      const REFERENCE_TIME t = REFERENCE_TIME(k) * step;
      const HRESULT hr = sink.Push(n, (*items)[k % items->size()], t, t + step);
      if (hr == S_OK)
        ++accepted[n];
      else if (hr != VFW_E_WRONG_STATE)
        ++bad[n];
      if (hr != S_OK) std::this_thread::yield();
    }
  };
  std::thread video(pusher, 0, &units, UNITS / 25);
  std::thread audio(pusher, 1, &frames, REFERENCE_TIME(1024) * UNITS / 48000);
  for (int cycle = 0; cycle < 10; ++cycle) {
    ASSERT_HR(S_OK, sink.Run());
    const int before = accepted[0] + accepted[1];
    EXPECT_TRUE(vt::WaitUntil([&] { return accepted[0] + accepted[1] > before + 20; }, kDeadlineMs));
    int v = -1;
    EXPECT_HR(S_OK, sink.status()->GetStatus(&v));
    if (cycle % 2) {
      ASSERT_HR(S_OK, sink.Pause());
    }
    ASSERT_HR(S_OK, sink.Stop());
  }
  done = true;
  video.join();
  audio.join();
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 0);
  EXPECT_GT(accepted[0], 0);
  EXPECT_GT(accepted[1], 0);
}
