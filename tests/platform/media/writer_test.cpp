// The writer and its network sink: wmv2 and wmav2 samples (made here by
// libavcodec) written live and read by ffprobe over mmsh:// and by curl
// over plain HTTP; the port, the client limit, a reader that stalls and a
// head that never ends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "dvdmedia.h"
#include "mmreg.h"
#include "uuids.h"
#include "wm_runtime.h"
// After the platform's headers: <fcntl.h> defines names they use.
#include "background_process.h"
#include "probe.h"
#include "raw_http.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

using velktest::Background;
using velktest::Quote;

constexpr int kW = 320, kH = 240, kRate = 48000;
// REFERENCE_TIME counts 100 ns units, so 10000000 / 25 gives 400000. It has to agree with the 1/25
// time base of the video encoder, since packet times come from that base and durations from here.
constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps

// Finds an export of the loaded runtime by name. The cast is unchecked, so F must be the exact
// function type; a missing export gives null, which the callers test before calling.
template <class F>
F Proc(const char* name) {
  return reinterpret_cast<F>(GetProcAddress(wmtest::runtime().module, name));
}

// Gives back an empty pointer when the export is missing or creation fails, so users of the sink
// check it first.
CComPtr<IWMWriterNetworkSink> NewSink() {
  CComPtr<IWMWriterNetworkSink> s;
  auto create = Proc<PFN_WMCreateWriterNetworkSink>("WMCreateWriterNetworkSink");
  if (create) create(&s);
  return s;
}

// An encoded packet with its own copy of the bytes, because the encoder's AVPacket is reused.
// Times are in 100 ns units, and `key` becomes the clean point flag in LiveStream::Write.
struct Packet {
  std::vector<uint8_t> data;
  REFERENCE_TIME time, duration;
  bool key;
};

// wmv2 pictures and wmav2 frames of a moving pattern and a tone.
class Encoders {
 public:
  // Either encoder may be missing from libavcodec and stays null then; ok() has to be checked
  // before Picture, Tone or the context getters are used.
  Encoders() {
    video_ = Open(AV_CODEC_ID_WMV2, [](AVCodecContext* c) {
      c->width = kW, c->height = kH, c->pix_fmt = AV_PIX_FMT_YUV420P;
      // A group of 25 pictures gives a key frame at least once a second of media, which bounds how
      // long a client joining midway waits for a picture it can start from.
      c->time_base = {1, 25}, c->gop_size = 25, c->bit_rate = 400000;
    });
    audio_ = Open(AV_CODEC_ID_WMAV2, [](AVCodecContext* c) {
      c->sample_rate = kRate, c->sample_fmt = AV_SAMPLE_FMT_FLTP, c->bit_rate = 128000;
      av_channel_layout_default(&c->ch_layout, 2);
      c->time_base = {1, kRate};
    });
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  // The libav free functions accept null pointers, so a partly built object is released the same
  // way.
  ~Encoders() {
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }
  bool ok() const { return video_ && audio_ && frame_ && pkt_; }
  const AVCodecContext* video() const { return video_; }
  const AVCodecContext* audio() const { return audio_; }

  std::vector<Packet> Picture(int n) {
    // Dropping the reference and taking a new buffer leaves alone any earlier picture the encoder
    // still holds. It also resets the frame's fields, which is why format and size are set on
    // every call.
    av_frame_unref(frame_);
    frame_->format = AV_PIX_FMT_YUV420P, frame_->width = kW, frame_->height = kH;
    av_frame_get_buffer(frame_, 0);
    // Every row is one flat value, (y + 3n + 40p) mod 256: in picture 2, row 10 of plane 1 holds
    // 56. The pattern therefore moves three steps a picture. Rows are filled one by one since
    // linesize may exceed the width.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? kH / 2 : kH); ++y)
        memset(frame_->data[p] + y * frame_->linesize[p], (y + n * 3 + p * 40) & 0xFF, size_t(p ? kW / 2 : kW));
    frame_->pts = n;
    return Encode(video_, kFrame);
  }
  std::vector<Packet> Tone(int n) {
    av_frame_unref(frame_);
    frame_->format = AV_SAMPLE_FMT_FLTP, frame_->nb_samples = audio_->frame_size, frame_->sample_rate = kRate;
    av_channel_layout_default(&frame_->ch_layout, 2);
    av_frame_get_buffer(frame_, 0);
    // A square wave of 24 samples up and 24 down, 1000 Hz at 48000 samples a second. Counting from
    // n * nb_samples carries the phase over from one frame to the next.
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < frame_->nb_samples; ++i)
        reinterpret_cast<float*>(frame_->data[c])[i] = float(((n * frame_->nb_samples + i) % 48) < 24 ? 0.3 : -0.3);
    frame_->pts = int64_t(n) * audio_->frame_size;
    // Samples turned into 100 ns units; a frame of 2048 samples would last 426666. The widening
    // comes first because 2048 * 10000000 does not fit in 32 bits.
    return Encode(audio_, int64_t(audio_->frame_size) * 10000000 / kRate);
  }

 private:
  template <class Set>
  static AVCodecContext* Open(AVCodecID id, Set set) {
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) return nullptr;
    set(c);
    // Settings must be in place before the codec is opened. On failure avcodec_free_context also
    // nulls `c`, so the caller gets null and not a dangling context.
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
  }
  // One frame in, and zero or more packets out, since an encoder may hold frames back. The loop
  // takes packets until the encoder has none ready.
  std::vector<Packet> Encode(AVCodecContext* c, REFERENCE_TIME duration) {
    std::vector<Packet> out;
    if (avcodec_send_frame(c, frame_) < 0) return out;
    while (avcodec_receive_packet(c, pkt_) == 0) {
      // Turns encoder ticks into 100 ns units: video pts 3 on a 1/25 base becomes 1200000. Audio
      // may start below zero because of encoder delay, and Write's cast to QWORD would make a
      // negative time enormous, hence the clamp.
      const REFERENCE_TIME t = std::max<int64_t>(0, av_rescale_q(pkt_->pts, c->time_base, {1, 10000000}));
      out.push_back({std::vector<uint8_t>(pkt_->data, pkt_->data + pkt_->size), t, duration,
                     (pkt_->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(pkt_);
    }
    return out;
  }
  AVCodecContext *video_ = nullptr, *audio_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
};

// A profile with video stream 1 (WMV3 with the encoder's private data) and
// audio stream 2 (Windows Media Audio 2).
CComPtr<IWMProfile> Profile(const Encoders& enc) {
  CComPtr<IWMProfile> profile = wmtest::empty_profile();
  if (!profile) return profile;
  // The format block is the fixed header followed directly by the encoder's private data. biSize
  // counts those extra bytes too, which is how a reader knows they are there.
  std::vector<BYTE> vformat(sizeof(VIDEOINFOHEADER) + size_t(enc.video()->extradata_size));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(vformat.data());
  vih->dwBitRate = 400000;
  vih->AvgTimePerFrame = kFrame;
  vih->bmiHeader.biSize = DWORD(sizeof(BITMAPINFOHEADER) + size_t(enc.video()->extradata_size));
  vih->bmiHeader.biWidth = kW, vih->bmiHeader.biHeight = kH;
  vih->bmiHeader.biCompression = MAKEFOURCC('W', 'M', 'V', '3');
  if (enc.video()->extradata_size)
    memcpy(vformat.data() + sizeof(VIDEOINFOHEADER), enc.video()->extradata, size_t(enc.video()->extradata_size));
  // 18 is the byte size of a WAVEFORMATEX up to and including cbSize; the private data starts
  // right behind it and cbSize gives its length.
  std::vector<BYTE> aformat(18 + size_t(enc.audio()->extradata_size));
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(aformat.data());
  wf->wFormatTag = 0x161, wf->nChannels = 2, wf->nSamplesPerSec = kRate;
  // 16000 bytes a second is the encoder's 128000 bits divided by 8.
  wf->nAvgBytesPerSec = 16000, wf->nBlockAlign = WORD(enc.audio()->block_align);
  wf->cbSize = WORD(enc.audio()->extradata_size);
  memcpy(aformat.data() + 18, enc.audio()->extradata, size_t(enc.audio()->extradata_size));
  // Media subtypes made from a format tag or FourCC share all but Data1, so the PCM GUID serves as
  // the pattern and its first field is replaced.
  GUID wmv3 = MEDIASUBTYPE_PCM;
  wmv3.Data1 = MAKEFOURCC('W', 'M', 'V', '3');
  GUID wma2 = MEDIASUBTYPE_PCM;
  wma2.Data1 = 0x161;
  const struct {
    GUID major, subtype, format;
    std::vector<BYTE>* block;
    WORD number;
  } streams[] = {{MEDIATYPE_Video, wmv3, FORMAT_VideoInfo, &vformat, 1},
                 {MEDIATYPE_Audio, wma2, FORMAT_WaveFormatEx, &aformat, 2}};
  for (const auto& s : streams) {
    CComPtr<IWMStreamConfig> config;
    if (FAILED(profile->CreateNewStream(s.major, &config))) return nullptr;
    WM_MEDIA_TYPE mt{};
    mt.majortype = s.major, mt.subtype = s.subtype, mt.formattype = s.format;
    mt.cbFormat = ULONG(s.block->size()), mt.pbFormat = s.block->data();
    CComPtr<IWMMediaProps> props;
    config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    if (!props || FAILED(props->SetMediaType(&mt))) return nullptr;
    // Step writes pictures to stream 1 and audio to stream 2, so these numbers have to match the
    // ones there.
    config->SetStreamNumber(s.number);
    config->SetBitrate(s.number == 1 ? 400000 : 128000);
    if (FAILED(profile->AddStream(config))) return nullptr;
  }
  return profile;
}

// A live writer serving on a free port until the test ends it.
class LiveStream {
 public:
  // Any failed step returns early with ok_ still false, so a test must check ok() before it uses
  // the stream.
  LiveStream(DWORD maxClients) {
    auto create = Proc<PFN_WMCreateWriter>("WMCreateWriter");
    if (!create || FAILED(create(nullptr, &writer_)) || !enc_.ok()) return;
    advanced_ = writer_;
    CComQIPtr<IWMHeaderInfo> info(writer_);
    sink_ = NewSink();
    CComPtr<IWMProfile> profile = Profile(enc_);
    if (!advanced_ || !info || !sink_ || !profile) return;
    // Port 0 asks for any free port; Open writes the chosen one back, and port() hands it to the
    // clients.
    port_ = 0;
    if (FAILED(sink_->SetMaximumClients(maxClients)) || FAILED(sink_->Open(&port_))) return;
    // Both products are 960, so the stored ratio is 1:1, the value ffprobe has to report as the
    // sample aspect ratio later.
    const DWORD x = 4 * kH, y = 3 * kW;  // 4:3 on 320x240: square pixels
    info->SetAttribute(1, u"AspectRatioX", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&x), 4);
    info->SetAttribute(1, u"AspectRatioY", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&y), 4);
    advanced_->SetLiveSource(TRUE);
    ok_ = SUCCEEDED(writer_->SetProfile(profile)) && SUCCEEDED(advanced_->AddSink(sink_)) &&
          SUCCEEDED(writer_->BeginWriting());
  }
  // Writing ends before the sink closes. Both pointers are tested because the constructor may have
  // stopped before making them.
  ~LiveStream() {
    if (writer_) writer_->EndWriting();
    if (sink_) sink_->Close();
  }
  bool ok() const { return ok_; }
  int port() const { return int(port_); }
  IWMWriterNetworkSink* sink() const { return sink_; }
  DWORD Clients() {
    CComQIPtr<IWMClientConnections> c(sink_);
    DWORD n = 0;
    if (c) c->GetClientCount(&n);
    return n;
  }
  // One picture and the audio up to its end; false when a write fails.
  bool Step() {
    std::vector<Packet> packets = enc_.Picture(frame_);
    for (Packet& p : packets)
      if (!Write(1, p)) return false;
    ++frame_;
    // `frame_` has already moved on, so frame_ * kFrame is the end of the picture just written.
    // With audio frames of 2048 samples, the first picture ends at 400000: audio frame 0 starts at
    // 0 and is written, frame 1 starts at 426666 and waits for the next step.
    while (int64_t(audioFrames_) * enc_.audio()->frame_size * 10000000 / kRate < frame_ * kFrame) {
      for (Packet& p : enc_.Tone(audioFrames_))
        if (!Write(2, p)) return false;
      ++audioFrames_;
    }
    return true;
  }
  // Steps until `done` holds (false after `most` pictures).
  bool StepUntil(const std::function<bool()>& done, int most = 3000) {
    // The condition is tested before a picture is written, so nothing is sent when it already
    // holds. A step adds 40 ms of media but sleeps 2 ms, so the stream can run well ahead of real
    // time; 3000 steps are two minutes of media.
    for (int i = 0; i < most; ++i) {
      if (done()) return true;
      if (!Step()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

 private:
  bool Write(WORD stream, const Packet& p) {
    CComPtr<INSSBuffer> b;
    if (FAILED(writer_->AllocateSample(DWORD(p.data.size()), &b))) return false;
    BYTE* d = nullptr;
    b->GetBuffer(&d);
    memcpy(d, p.data.data(), p.data.size());
    // The length is set to the bytes really copied, since a buffer may have more room than was
    // asked for.
    b->SetLength(DWORD(p.data.size()));
    return SUCCEEDED(advanced_->WriteStreamSample(stream, QWORD(p.time), 0, QWORD(p.duration),
                                                  p.key ? WM_SF_CLEANPOINT : 0, b));
  }
  Encoders enc_;
  CComPtr<IWMWriter> writer_;
  CComQIPtr<IWMWriterAdvanced> advanced_;
  CComPtr<IWMWriterNetworkSink> sink_;
  DWORD port_ = 0;
  bool ok_ = false;
  int frame_ = 0, audioFrames_ = 0;
};

class WriterTest : public velktest::RootTest {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without the tools reports a
  // skip and not a failure.
  void SetUp() override {
    for (const char* tool : {"ffprobe", "curl"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
  }
};

TEST_F(WriterTest, NetworkSinkPortsAndUrl) {
  CComPtr<IWMWriterNetworkSink> a = NewSink(), b = NewSink();
  ASSERT_TRUE(a && b);
  EXPECT_HR(E_INVALIDARG, a->SetMaximumClients(51));
  EXPECT_HR(S_OK, a->SetMaximumClients(50));
  DWORD port = 0;
  ASSERT_HR(S_OK, a->Open(&port));
  EXPECT_NE(0u, port);
  // Open takes the port by pointer and may write to it, so the attempt gets a copy and `port`
  // stays good for the URL check.
  DWORD same = port;
  EXPECT_TRUE(FAILED(b->Open(&same)));  // taken
  // One past the highest TCP port. Cut to 16 bits it would become 0, which means any free port, so
  // the refusal has to come before any narrowing.
  DWORD big = 65536;
  EXPECT_TRUE(FAILED(b->Open(&big)));
  char host[256] = {};
  // The zeroed array and the reduced length leave a terminator even when the host name is cut
  // short.
  gethostname(host, sizeof host - 1);
  const std::u16string url = wmtest::two_call<DWORD>([&](WCHAR* s, DWORD* n) { return a->GetHostURL(s, n); });
  std::string narrow(url.begin(), url.end());
  EXPECT_EQ("http://" + std::string(host) + ":" + std::to_string(port), narrow);
  EXPECT_HR(S_OK, a->Close());
  same = port;
  // Also shows that the two failed attempts left `b` able to open.
  EXPECT_HR(S_OK, b->Open(&same));  // free again
  EXPECT_HR(S_OK, b->Close());
}

// A reader that never reads is dropped and a head that never ends is
// closed; a third client over the limit of two gets 503; ffprobe on mmsh://
// reads both streams with their aspect; curl's body is ASF whose first
// video packet is a key frame.
TEST_F(WriterTest, ServesFramedAndPlainClients) {
  // Written before the stream is created, so the settings are in place by the time the writer and
  // sink exist.
  velktest::write_file(root_.path() + "/platform.ini", "[WMNetwork]\nBacklog=65536\nHeadTimeout=300\n");
  LiveStream live(2);
  ASSERT_TRUE(live.ok());
  const std::string port = std::to_string(live.port());

  // A client that connects and stops reading: its backlog fills.
  rawhttp::Connection stalled(live.port(), 4096);
  ASSERT_TRUE(stalled.ok());
  ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Seeing the count reach 1 first matters: without it the wait for 0 below would succeed before
  // the client had been taken in.
  ASSERT_TRUE(live.StepUntil([&] { return live.Clients() == 1; }));
  ASSERT_TRUE(live.StepUntil([&] { return live.Clients() == 0; }));

  // A head that never ends is closed at the head timeout.
  rawhttp::Connection slow(live.port());
  ASSERT_TRUE(slow.ok());
  // The blank line that ends a request head is left out on purpose. No samples are written while
  // the test waits below, so the close has to come without help from the stream.
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));
  rawhttp::Response none;
  EXPECT_FALSE(slow.ReadResponse(&none, 20000));

  // Two playing: the third gets 503; once they go, there is room again.
  {
    rawhttp::Connection first(live.port()), second(live.port());
    ASSERT_TRUE(first.ok() && first.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(second.ok() && second.Send("GET /any HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The third client connects after both places are counted as taken; otherwise it could win one
    // of them and the 503 would go to another.
    ASSERT_TRUE(live.StepUntil([&] { return live.Clients() == 2; }));
    rawhttp::Connection third(live.port());
    ASSERT_TRUE(third.ok() && third.Send("GET / HTTP/1.0\r\n\r\n"));
    rawhttp::Response busy;
    ASSERT_TRUE(third.ReadResponse(&busy, 20000));
    EXPECT_EQ(503, busy.status);
    rawhttp::Response ok;
    // Reads just the head, because the body of a live stream goes on for as long as samples are
    // written.
    ASSERT_TRUE(first.ReadHead(&ok, 20000));
    EXPECT_EQ(200, ok.status);
    EXPECT_EQ("video/x-ms-asf", ok.Header("Content-Type"));
  }
  ASSERT_TRUE(live.StepUntil([&] { return live.Clients() == 0; }));

  const std::string probeOut = root_.path() + "/probe.txt";
  // Both tools run in the background because this thread has to go on writing samples for them to
  // read. Together they fill the limit of two clients.
  Background probe("ffprobe -v error -show_streams mmsh://127.0.0.1:" + port + "/", probeOut);
  const std::string body = root_.path() + "/body.asf";
  // `head` ends the endless download after 400000 bytes; curl then stops when its pipe is closed.
  Background curl("curl -s http://127.0.0.1:" + port + "/ | head -c 400000 > " + Quote(body),
                  root_.path() + "/curl.txt");
  ASSERT_TRUE(live.StepUntil([&] { return probe.Exited(); }));
  EXPECT_EQ(0, probe.Wait(0)) << probe.Output();
  const std::vector<velktest::ProbeFields> streams = velktest::ParseProbeEntries(probe.Output(), {"index"});
  ASSERT_EQ(2u, streams.size()) << probe.Output();
  EXPECT_EQ("wmv2", streams[0].at("codec_name"));
  EXPECT_EQ("320", streams[0].at("width"));
  EXPECT_EQ("1:1", streams[0].at("sample_aspect_ratio"));
  EXPECT_EQ("wmav2", streams[1].at("codec_name"));
  EXPECT_EQ("48000", streams[1].at("sample_rate"));
  EXPECT_EQ("2", streams[1].at("channels"));

  // ffprobe may finish first, so stepping continues until the download has its bytes too.
  ASSERT_TRUE(live.StepUntil([&] { return curl.Exited(); }));
  const std::vector<velktest::ProbeFields> saved = velktest::ProbeStreams(body);
  ASSERT_EQ(2u, saved.size());
  EXPECT_EQ("asf", velktest::Ffprobe(body, "-show_entries format=format_name -of csv=p=0").substr(0, 3));
  const std::vector<velktest::ProbePacket> video = velktest::ProbePackets(body, "v:0");
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video[0].key);
}

}  // namespace
