// The Velkora RTMP sink publishing an ffmpeg-made FLV to an nginx RTMP
// server of the test's own; nginx records what it receives and ffprobe
// reads the recording back. Also the FLV tag reader on cut-up and damaged
// streams, the configuration calls of the streaming library, the check of
// server replies, and servers that misbehave (fake_rtmp_server.h).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_rtmp_server.h"
#include "flv_tags.h"
#include "graph_runner.h"
#include "outside_media.h"
#include "streams.h"
#include "probe.h"
#include "rtmp_server.h"
#include "server_replies.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_rtmpsink.h"

namespace rtmptest {
namespace {

namespace vt = velk::dstest;
using outsidetest::Bytes;

using velktest::Child;
using velktest::FreeLoopbackPort;
using Nginx = velktest::NginxRtmp;

// Zero counts and empty names stand for a stream that was not found, so a recording without audio
// compares unequal to a source that has it.
struct Counts {
  int video = 0, audio = 0;
  std::string vcodec, acodec;
};

Counts CountPackets(const std::string& path) {
  Counts c;
  // ffprobe prints the fields in its own order, not the order asked for: name, type, count. A line
  // "h264,video,50" gives vcodec "h264" and video 50. The packets are counted by reading the file,
  // not taken from its header.
  for (const std::string& line :
       velktest::ProbeCsv(path, "-count_packets -show_entries stream=codec_type,codec_name,nb_read_packets")) {
    std::stringstream f(line);
    std::string name, type, n;
    std::getline(f, name, ',');
    std::getline(f, type, ',');
    std::getline(f, n, ',');
    if (type == "video") {
      c.vcodec = name;
      // atoi turns text that is not a number into 0, which the tests treat as no packets.
      c.video = std::atoi(n.c_str());
    } else if (type == "audio") {
      c.acodec = name;
      c.audio = std::atoi(n.c_str());
    }
  }
  return c;
}

// The FLV cut into samples of `chunk` bytes, without times.
std::vector<vt::ScriptItem> Chunks(const Bytes& flv, size_t chunk) {
  // The last sample takes what is left: 2500 bytes in chunks of 1000 give 1000, 1000 and 500.
  // Empty data gives no samples, and `chunk` must not be zero, or `pos` would never advance.
  std::vector<vt::ScriptItem> items;
  for (size_t pos = 0; pos < flv.size(); pos += chunk) {
    vt::ScriptItem it;
    it.data.assign(flv.begin() + long(pos), flv.begin() + long(std::min(flv.size(), pos + chunk)));
    it.has_time = it.has_stop = false;
    items.push_back(std::move(it));
  }
  return items;
}

// Holds one sink and two of its interfaces for the length of a test. A test calls Configure first
// and then Run; as the fixture keeps its own reference to the sink, the status can still be asked
// after Run has torn its graph down.
class RtmpSinkTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkrtmpsink"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkRtmpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&sink_)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkStreamStatus, reinterpret_cast<void**>(&status_)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpPublish, reinterpret_cast<void**>(&publish_)));
    dir_ = root_.path() + "/rtmp";
    std::filesystem::create_directories(dir_);
  }

  // The streaming library's set-up, in its order.
  void Configure(int port, const char* stream) {
    // The ASSERTs leave only this function, not the test that called it. A caller that must not go
    // on with a half-configured sink has to ask HasFatalFailure, as PublishInChild does.
    CComPtr<IVelkRtmpSinkType> type;
    CComPtr<IVelkRtmpNetwork> net;
    CComPtr<IVelkRtmpVideo> video;
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpSinkType, reinterpret_cast<void**>(&type)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpNetwork, reinterpret_cast<void**>(&net)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpVideo, reinterpret_cast<void**>(&video)));
    ASSERT_HR(S_OK, type->SetSinkType(9));
    ASSERT_HR(S_OK, publish_->SetChunkSize(1024));
    ASSERT_HR(S_OK, publish_->SetAudioOnly(0));
    ASSERT_HR(S_OK, publish_->SetVideoCodecId(98));
    ASSERT_HR(S_OK, publish_->SetAudioCodecId(100));
    // The stream name is what ties a test together: it is the last part of the URL a player opens
    // and the name the recording is looked up by. The user stays null because the sink answers a
    // user name with E_NOTIMPL.
    ASSERT_HR(S_OK, publish_->SetServer("127.0.0.1", DWORD(port), "live", stream, nullptr, 0, nullptr));
    ASSERT_HR(S_OK, net->SetLocalInterface(u"127.0.0.1"));
    ASSERT_HR(S_OK, video->SetFrameRate(2500));
  }

  // Builds source, optional hook and sink in a graph of its own and returns the first failure, or
  // else the result of the whole run. `hook` arrives as a bare pointer and is held by a CComPtr
  // here, so the tests leave it alone once Run returns.
  HRESULT Run(std::vector<vt::ScriptItem> items, vt::PassThroughFilter* hook = nullptr) {
    vt::GraphRunner g;
    // The 64 kB given here is above every sample size the callers script: 1000, 4096 and 5000
    // bytes.
    CComPtr<IBaseFilter> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL), 4, 64 * 1024));
    static_cast<vt::ScriptedSource*>(src.p)->SetScript(std::move(items));
    HRESULT hr;
    if (FAILED(hr = g.Add(src, u"source")) || FAILED(hr = g.Add(sink_, u"Velkora RTMP Sink Filter"))) return hr;
    if (hook) {
      CComPtr<IBaseFilter> h(hook);
      hr = g.Chain({src, h, sink_});
    } else {
      hr = g.Connect(src, sink_);
    }
    if (FAILED(hr)) return hr;
    return g.RunToEnd(20000);
  }

  CComPtr<IBaseFilter> sink_;
  CComPtr<IVelkStreamStatus> status_;
  CComPtr<IVelkRtmpPublish> publish_;
  std::string dir_;
};

TEST_F(RtmpSinkTest, PublishesEveryTagToTheServer) {
  Nginx nginx(dir_);
  ASSERT_TRUE(nginx.ok());
  std::string flv = outsidetest::MakeFlv(dir_, 2);
  ASSERT_FALSE(flv.empty());
  Counts source = CountPackets(flv);
  // Guards the comparisons at the end: with an empty source, a recording of nothing would match
  // it.
  ASSERT_GT(source.video, 0);
  ASSERT_GT(source.audio, 0);
  Configure(nginx.port(), "test");
  // A player that waits on the stream before it is published.
  std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/test", played = dir_ + "/played.flv";
  // The player copies packets without re-encoding, so its file can be held against the source
  // packet by packet. ffmpeg takes -rw_timeout in microseconds: 1.5 s without data ends it.
  Child player({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-rw_timeout", "1500000", "-i", url, "-c", "copy",
                "-f", "flv", played});
  // The player must have joined before the first tag is published. Started later, it would miss
  // the beginning and its counts would fall short.
  ASSERT_TRUE(nginx.WaitForLog("play: name='test'", 5000));

  // Both readings are taken once, at the 20th sample of 1000 bytes, while the stream is running.
  // The -1 values remain if fewer samples come, and then fail the checks below.
  int during = -1, clients = -1, seen = 0;
  vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
  hook->SetHook([&](IMediaSample*) {
    if (++seen == 20) {
      status_->GetStatus(&during);
      status_->GetClientCount(&clients);
    }
    return S_OK;
  });
  // Samples that cut tags anywhere.
  ASSERT_HR(S_OK, Run(Chunks(outsidetest::ReadBytes(flv), 1000), hook));
  EXPECT_EQ(during, VLQ_STREAM_STATE_SENDING);
  EXPECT_EQ(clients, 1);
  int state = -1;
  ASSERT_HR(S_OK, status_->GetStatus(&state));
  EXPECT_EQ(state, VLQ_STREAM_STATE_NONE);  // stopped

  // nginx finishes the recording once the publication has ended.
  Counts got;
  // The file may still be growing, so it is counted again until it matches, at most 100 times with
  // 20 ms between, about 2 s plus ffprobe's own time. If it never matches, the last counts go to
  // the checks below, which report the difference.
  for (int i = 0; i < 100; ++i) {
    got = CountPackets(nginx.Recording("test"));
    if (got.video == source.video && got.audio == source.audio) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got.vcodec, "h264");
  EXPECT_EQ(got.acodec, "aac");
  EXPECT_EQ(got.video, source.video);
  EXPECT_EQ(got.audio, source.audio);
  // Equal packet counts say nothing about their contents; decoding the recording finds damaged
  // ones.
  std::string err = velktest::DecodeErrors(nginx.Recording("test"));
  EXPECT_EQ(err, "");
  // The player received the whole stream too; it ends once nothing more
  // has come for its time-out.
  EXPECT_EQ(player.Wait(10000), 0);
  Counts live = CountPackets(played);
  EXPECT_EQ(live.vcodec, "h264");
  EXPECT_EQ(live.video, source.video);
  EXPECT_EQ(live.audio, source.audio);
}

TEST_F(RtmpSinkTest, UnreachableServerIsReportedAndTheStreamGoesOn) {
  std::string flv = outsidetest::MakeFlv(dir_, 1);
  ASSERT_FALSE(flv.empty());
  Configure(FreeLoopbackPort(), "test");  // nothing listens there
  // Overwritten at each sample, so the check below sees the state at the last one: the error has
  // to last to the end of the stream, not just appear once.
  int state = -1;
  vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
  hook->SetHook([&](IMediaSample*) {
    status_->GetStatus(&state);
    return S_OK;
  });
  // The run itself must succeed. A server that cannot be reached shows only in the status and in
  // the count of dropped data, never as a failed stream.
  ASSERT_HR(S_OK, Run(Chunks(outsidetest::ReadBytes(flv), 4096), hook));
  EXPECT_EQ(state, VLQ_STREAM_STATE_ERROR);
  int reconnects = -1, dropped = -1, kbps = -1;
  ASSERT_HR(S_OK, status_->GetStatistics(&reconnects, &dropped, &kbps));
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(kbps, 0);
}

TEST_F(RtmpSinkTest, DataThatIsNotFlvFailsTheStream) {
  Nginx nginx(dir_);
  // With a working server in place, a failed run can only be put down to the data, unlike in the
  // test of the unreachable server, where the run succeeds.
  ASSERT_TRUE(nginx.ok());
  Configure(nginx.port(), "junk");
  vt::ScriptItem it;
  it.data.assign(5000, 0x33);
  it.has_time = it.has_stop = false;
  EXPECT_TRUE(FAILED(Run({it})));
}

TEST_F(RtmpSinkTest, ConfigurationRefusals) {
  CComPtr<IVelkRtmpSinkType> type;
  ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpSinkType, reinterpret_cast<void**>(&type)));
  EXPECT_HR(E_INVALIDARG, type->SetSinkType(5));
  // Each refused row differs from the accepted first one in a single argument, so that argument
  // alone accounts for the result. Port 70000 is past the 65535 that TCP allows.
  struct Case {
    const char* host;
    DWORD port;
    const char* app;
    const char* stream;
    const char* user;
    HRESULT expect;
  } cases[] = {
      {"127.0.0.1", 1935, "live", "test", nullptr, S_OK},
      {"", 1935, "live", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "live", "", nullptr, E_INVALIDARG},
      // Text that would smuggle librtmp options or protocol text is refused.
      {"127.0.0.1", 1935, "live", "test swfUrl=x", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "li\r\nve", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 0, "live", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 70000, "live", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "live", "test", "user", E_NOTIMPL},
      {nullptr, 1935, "live", "test", nullptr, E_POINTER},
  };
  for (const Case& c : cases) {
    // A std::string must not be made from a null pointer, and the last row has a null host; `app`
    // and `stream` are set in every row.
    SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + " " + c.app + " " + c.stream);
    EXPECT_HR(c.expect, publish_->SetServer(c.host, c.port, c.app, c.stream, c.user, 0, nullptr));
  }
  EXPECT_HR(E_INVALIDARG, publish_->SetChunkSize(64));
  CComPtr<IVelkRtmpNetwork> net;
  ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpNetwork, reinterpret_cast<void**>(&net)));
  // All rows went to the same sink, so this also shows that the nine refused calls left the
  // accepted server in place. The URL is 31 characters, 32 bytes with its terminator: it fits here
  // and not in the 8 bytes below.
  char url[64];
  ASSERT_HR(S_OK, net->GetServerUrl(url, sizeof(url)));
  EXPECT_STREQ(url, "rtmp://127.0.0.1:1935/live/test");
  char small[8];
  EXPECT_HR(E_NOT_SUFFICIENT_BUFFER, net->GetServerUrl(small, sizeof(small)));
}

// ---------------------------------------------------------------------------
// The tag reader alone.

Bytes Tag(uint8_t type, uint32_t ts, const Bytes& body) {
  // An FLV tag header is 11 bytes, with the timestamp split: its low 24 bits come first, then its
  // top byte. 0x01000040 is written 00 00 40 01. The body size has 24 bits, so a body must stay
  // below 16 MB.
  Bytes t = {type,
             uint8_t(body.size() >> 16),
             uint8_t(body.size() >> 8),
             uint8_t(body.size()),
             uint8_t(ts >> 16),
             uint8_t(ts >> 8),
             uint8_t(ts),
             uint8_t(ts >> 24),
             0,
             0,
             0};
  t.insert(t.end(), body.begin(), body.end());
  // Each tag is followed by its own length, header included but without these four bytes: a body
  // of 7 bytes gives 18.
  uint32_t prev = uint32_t(11 + body.size());
  t.insert(t.end(), {uint8_t(prev >> 24), uint8_t(prev >> 16), uint8_t(prev >> 8), uint8_t(prev)});
  return t;
}

TEST(FlvTagReader, WholeTagsHoweverTheStreamIsCut) {
  // Nine bytes of file header, whose last four give its own size, then the zero length that stands
  // before the first tag.
  Bytes stream = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  std::vector<Bytes> tags = {Tag(18, 0, Bytes(30, 1)), Tag(9, 0, Bytes(500, 2)), Tag(8, 23, Bytes(7, 3)),
                             Tag(9, 0x01000040, Bytes(1, 4))};
  for (auto& t : tags) stream.insert(stream.end(), t.begin(), t.end());
  // The stream is 611 bytes: 13, then tags of 45, 515, 22 and 16. Cuts of 1 and 3 split every
  // multi-byte field somewhere, 11 is the length of a tag header, 64 leaves a last piece of 35,
  // and the last cut gives everything in one call.
  for (size_t cut : {size_t(1), size_t(3), size_t(11), size_t(64), stream.size()}) {
    SCOPED_TRACE(cut);
    velkrtmpsink::FlvTagReader r;
    std::vector<velkrtmpsink::FlvTag> got;
    // A tag only points at its body, so the bytes are copied while the callback runs. Nothing here
    // follows the pointers in `got` after Push has returned.
    std::vector<Bytes> bodies;
    for (size_t pos = 0; pos < stream.size(); pos += cut) {
      ASSERT_TRUE(r.Push(stream.data() + pos, std::min(cut, stream.size() - pos), [&](const velkrtmpsink::FlvTag& t) {
        got.push_back(t);
        bodies.emplace_back(t.body, t.body + t.size);
      }));
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, 18);
    EXPECT_EQ(bodies[1], Bytes(500, 2));
    EXPECT_EQ(got[2].timestamp, 23u);
    EXPECT_EQ(got[3].timestamp, 0x01000040u);  // extended timestamp byte
    // The reader must have used up the four bytes after the last tag as well, not only its body.
    EXPECT_EQ(r.Pending(), 0u);
  }
}

TEST(FlvTagReader, DamagedStreams) {
  // The header size is the big-endian number in the last four bytes: 0x7F000000 in one case, and 3
  // in the other, less than the nine bytes of the header itself.
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"unknown tag type", Tag(7, 0, Bytes(4, 0))},
      {"header size too large", {'F', 'L', 'V', 1, 5, 0x7F, 0, 0, 0}},
      {"header size too small", {'F', 'L', 'V', 1, 5, 0, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velkrtmpsink::FlvTagReader r;
    int calls = 0;
    EXPECT_FALSE(r.Push(c.data.data(), c.data.size(), [&](const velkrtmpsink::FlvTag&) { calls++; }));
    EXPECT_EQ(calls, 0);
    // Nothing more is taken until a reset.
    Bytes good = Tag(8, 0, Bytes(3, 1));
    EXPECT_FALSE(r.Push(good.data(), good.size(), [&](const velkrtmpsink::FlvTag&) { calls++; }));
    // The same good tag is refused before this call and taken after it, so the refusal comes from
    // the earlier damage. It has no file header in front: the reader also accepts a stream that
    // starts with a tag.
    r.Reset();
    EXPECT_TRUE(r.Push(good.data(), good.size(), [&](const velkrtmpsink::FlvTag&) { calls++; }));
    EXPECT_EQ(calls, 1);
  }
  // A tag that claims more than has come waits for the rest.
  velkrtmpsink::FlvTagReader r;
  // The whole tag is 100015 bytes and only 5000 are given. That is not an error: Push returns
  // true, calls nothing and keeps all 5000.
  Bytes big = Tag(9, 0, Bytes(100000, 5));
  int calls = 0;
  EXPECT_TRUE(r.Push(big.data(), 5000, [&](const velkrtmpsink::FlvTag&) { calls++; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r.Pending(), 5000u);
}

// ---------------------------------------------------------------------------
// The check of a server's replies before librtmp decodes them.

// `depth` objects, each the only member of the one around it.
Bytes Nested(int depth) {
  // Each inner object is a member with an empty name, two zero bytes, and 00 00 09 ends an object.
  // Depth 2 gives 03, 00 00 03, 00 00 09, 00 00 09: ten bytes. `depth` is at least 1.
  Bytes b = {0x03};
  for (int i = 1; i < depth; ++i) b.insert(b.end(), {0x00, 0x00, 0x03});
  for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00, 0x09});
  return b;
}

TEST(ServerReplies, NestingAndShape) {
  using velkrtmpsink::kMaxAmfDepth;
  Bytes normal;
  AmfString(normal, "_result");
  AmfNumber(normal, 1);
  AmfObject(normal, {{"fmsVer", "FMS/3,0,1,123"}});
  AmfNull(normal);
  Bytes arrays = {0x0A, 0, 0, 0, 2, 0x05, 0x08, 0, 0, 0, 1, 0, 1, 'a', 0x01, 1, 0, 0, 9};  // [null, {a: true}]
  // Strict arrays have a count and no end marker, so each level is five bytes holding one element,
  // and a single null closes the innermost. They must count towards the depth just as objects do.
  Bytes strictAtLimit;
  for (int i = 0; i < kMaxAmfDepth; ++i) strictAtLimit.insert(strictAtLimit.end(), {0x0A, 0, 0, 0, 1});
  strictAtLimit.push_back(0x05);
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
  } cases[] = {
      {"a connect result", normal, true},
      {"arrays", arrays, true},
      {"nested to the limit", Nested(kMaxAmfDepth), true},
      {"nested past the limit", Nested(kMaxAmfDepth + 1), false},
      {"strict arrays to the limit", strictAtLimit, true},
      {"an object without its end", {0x03, 0, 1, 'a', 0x05}, false},
      {"a string cut short", {0x02, 0, 5, 'a'}, false},
      {"a strict array cut short", {0x0A, 0, 0, 0, 3, 0x05}, false},
      {"a long string longer than the data", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false},
      {"AMF3 inside", {0x11, 0x01}, false},
      {"a reference", {0x07, 0, 0}, false},
      {"nothing", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(velkrtmpsink::AmfWithinDepth(c.data.data(), c.data.size(), kMaxAmfDepth), c.ok);
  }
  // Whole messages: protocol control passes, media is dropped, size is bounded.
  using velkrtmpsink::CheckServerReply;
  using velkrtmpsink::ReplyVerdict;
  // One level too deep, and sent below under three message types: refused in both kinds of
  // command, but only ignored as a data message, which is dropped whatever it holds.
  const Bytes deep = Nested(kMaxAmfDepth + 1);
  EXPECT_EQ(CheckServerReply(0x14, normal.data(), normal.size()), ReplyVerdict::kHandle);
  EXPECT_EQ(CheckServerReply(0x14, deep.data(), deep.size()), ReplyVerdict::kRefuse);
  // A command of type 0x11 carries one extra byte before its AMF0 values, so the check has to
  // reach the nesting behind it.
  Bytes flex = {0x00};
  flex.insert(flex.end(), deep.begin(), deep.end());
  EXPECT_EQ(CheckServerReply(0x11, flex.data(), flex.size()), ReplyVerdict::kRefuse);
  EXPECT_EQ(CheckServerReply(0x12, deep.data(), deep.size()), ReplyVerdict::kIgnore);
  // Each 0x05 is a complete null, so the content is well formed and only the size, one byte over
  // the limit, can cause the refusal.
  const Bytes big(velkrtmpsink::kMaxReplyBytes + 1, 0x05);
  EXPECT_EQ(CheckServerReply(0x14, big.data(), big.size()), ReplyVerdict::kRefuse);
  // A new chunk size of 4096, as a plain big-endian number. It is not AMF: read as such, the first
  // 00 would announce a number of eight bytes with three left. Control messages must therefore
  // pass without the AMF check.
  const uint8_t chunkSize[] = {0, 0, 0x10, 0};
  EXPECT_EQ(CheckServerReply(0x01, chunkSize, sizeof(chunkSize)), ReplyVerdict::kHandle);
}

// ---------------------------------------------------------------------------
// Servers that misbehave. Each case runs in a child process of its own, so a
// SIGPIPE, a crash or a hang there (ended by an alarm) fails the case rather
// than the test binary.

// An FLV of `tags` video key frames of `size` bytes each, in samples of 32 kB.
std::vector<vt::ScriptItem> KeyFrames(int tags, size_t size) {
  Bytes flv = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  // `size` must be at least 2, for the two bytes set below. The rest is filler that nothing here
  // decodes.
  Bytes body(size, 0x55);
  body[0] = 0x17;  // key frame, AVC
  body[1] = 1;     // NAL units
  for (int i = 0; i < tags; ++i) {
    // Frames are 40 ms apart, so 256 of them end at 10200 ms.
    Bytes t = Tag(9, uint32_t(i * 40), body);
    flv.insert(flv.end(), t.begin(), t.end());
  }
  return Chunks(flv, 32 * 1024);
}

// True when a thread of this process sleeps in system call `call` (a send
// or a receive) on the TCP socket of local port `port`.
bool BlockedIn(long call, int port) {
  // Linux shows for each thread the number of the system call it is in, in decimal, and then its
  // arguments in hexadecimal; the first argument of a send or receive is the socket. A thread that
  // ends during the walk leaves a file that cannot be read, and is passed over.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(task.path() / "syscall");
    long now = -1;
    std::string fd;
    if (!(f >> now >> fd) || now != call) continue;  // "running" when not in a call
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    // The fake server's threads are in this process too. Its end of the connection has the
    // listener's port as local port, so asking for the client's port picks out the sink's socket
    // alone.
    if (getsockname(int(std::stol(fd, nullptr, 16)), reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
        a.sin_family == AF_INET && ntohs(a.sin_port) == port)
      return true;
  }
  return false;
}

// Leaves with _exit, which runs no destructors: a thread still stuck in the sink or the server
// cannot hold the child back. The parent sees exit code 1 and the text.
[[noreturn]] void Fail(const char* why) {
  fprintf(stderr, "%s\n", why);
  fflush(stderr);
  _exit(1);
}

using Plan = FakeRtmpServer::Plan;
using Misbehaviour = FakeRtmpServer::Misbehaviour;

// Inherits the sink and Configure, and adds a body meant for a child process only: it changes the
// process's signal handling, sets an alarm and never returns.
class RtmpMisbehavingServerTest : public RtmpSinkTest {
 protected:
  [[noreturn]] void PublishInChild(const Plan& plan) {
    signal(SIGPIPE, SIG_DFL);  // what an application has unless it chose otherwise
    // A backstop for a hang anywhere below, longer than either 30 s wait. It ends the child by a
    // signal, which the parent does not take for exit code 0.
    alarm(45);
    FakeRtmpServer server(plan);
    if (server.port() == 0) Fail("no listener");
    Configure(server.port(), "test");
    CComPtr<IVelkRtmpNetwork> net;
    sink_->QueryInterface(IID_IVelkRtmpNetwork, reinterpret_cast<void**>(&net));
    // Longer than the case may take: only Stop itself may end a blocked send.
    if (HasFatalFailure() || !net || FAILED(net->SetConnectTimeout(60))) Fail("set-up");

    // Where the sink waits on the server, for the cases that stop it there.
    const long waitsIn = plan.what == Misbehaviour::kStopsReading  ? SYS_sendto
                         : plan.what == Misbehaviour::kNeverAnswers ? SYS_recvfrom
                                                                    : -1;
    // Atomic because the hook sets them while samples flow and this thread reads them. They keep a
    // state that was seen at any sample, even if it has changed by the end.
    std::atomic<bool> sawSending{false}, sawError{false};
    vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
    hook->SetHook([&](IMediaSample*) {
      int state = -1;
      status_->GetStatus(&state);
      if (state == VLQ_STREAM_STATE_SENDING) sawSending = true;
      if (state == VLQ_STREAM_STATE_ERROR) sawError = true;
      return S_OK;
    });
    // The graph is driven by hand rather than through Run, because Stop has to be called in
    // mid-stream in some cases, and the status read before Stop in the others.
    vt::GraphRunner g;
    CComPtr<IBaseFilter> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL), 4, 64 * 1024));
    // Far more than the connection can hold: the sink is still sending when
    // the server misbehaves.
    static_cast<vt::ScriptedSource*>(src.p)->SetScript(KeyFrames(256, 64 * 1024));
    CComPtr<IBaseFilter> h(hook);
    if (FAILED(g.Add(src, u"source")) || FAILED(g.Add(sink_, u"Velkora RTMP Sink Filter")) ||
        FAILED(g.Chain({src, h, sink_})) || FAILED(g.Run()))
      Fail("graph");

    if (waitsIn >= 0) {
      // A send the server no longer makes room for, or a read of an answer
      // that does not come, cannot end by itself.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Both conditions are needed. The server stops reading some time before the buffers are full
      // and the sink really blocks. The server also stores the client's port before it reports
      // misbehaving, so the port is valid by the time it is used.
      while (!(server.misbehaving() && BlockedIn(waitsIn, server.clientPort()))) {
        if (std::chrono::steady_clock::now() > deadline) Fail("the sink never waited on the server");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The connect time-out was set to 60 s and the peer stays silent, so returning within 15 s
      // means that Stop itself broke off the blocked call.
      const auto t0 = std::chrono::steady_clock::now();
      g.Stop();
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(15)) Fail("Stop waited for the server");
      int state = -1;
      status_->GetStatus(&state);
      if (state != VLQ_STREAM_STATE_NONE) Fail("not stopped");
    } else {
      // Losing the server must not stop the stream: the sink has to take the remaining samples and
      // still report a normal end.
      if (g.WaitForEnd(30000) != EC_COMPLETE) Fail("the stream did not end");
      int state = -1;
      // Read before Stop, since stopping sets the state back to NONE and would hide the error.
      status_->GetStatus(&state);
      g.Stop();
      if (!server.misbehaving()) Fail("the server never misbehaved");
      if (state != VLQ_STREAM_STATE_ERROR || !sawError) Fail("the failure was not reported");
      // After the nested reply the server also sends the answers that let a publication start. A
      // sink that carried on past the bad reply would reach SENDING, and the hook would have noted
      // it.
      if (plan.what == Misbehaviour::kDeepReply && sawSending) Fail("published after a hostile reply");
      if (plan.what == Misbehaviour::kClosesMidStream && !sawSending) Fail("never published");
    }
    // Passing no new action only reads the current one. Writing to a connection that the server
    // has reset can raise SIGPIPE; the sink has to avoid that without changing a setting that
    // belongs to the whole process.
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_DFL) Fail("the SIGPIPE disposition was changed");
    fflush(stderr);
    _exit(0);
  }
};

TEST_F(RtmpMisbehavingServerTest, SinkSurvivesReportsAndStops) {
  // In this style the child starts the test binary afresh and runs this test up to its own
  // EXPECT_EXIT, so SetUp gives it a sink of its own and no threads are inherited from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The plan's values are the bytes read first, the depth, and whether the objects are closed.
  // Depth 60000 unclosed makes a body of 180017 bytes, depth 1000 closed one of 6017, so the
  // nesting is tried in a large reply and in a small one. 256 kB is a small part of the 16 MB that
  // is sent.
  struct Case {
    const char* what;
    Plan plan;
  } cases[] = {
      {"closes mid-stream", {Misbehaviour::kClosesMidStream, 256 * 1024}},
      {"reply nested 60000 deep", {Misbehaviour::kDeepReply, 0, 60000, false}},
      {"small reply nested 1000 deep", {Misbehaviour::kDeepReply, 0, 1000, true}},
      {"stops reading", {Misbehaviour::kStopsReading, 256 * 1024}},
      {"never answers the handshake", {Misbehaviour::kNeverAnswers}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only exit code 0 passes, and PublishInChild gives it at its very end. A crash, SIGPIPE or
    // the alarm ends the child by a signal and fails this case, while the loop goes on to the
    // next.
    EXPECT_EXIT(PublishInChild(c.plan), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace rtmptest
