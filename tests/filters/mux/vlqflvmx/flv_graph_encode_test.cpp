// 20 s of 720p at 30 fps through the x264 filter and 48 kHz stereo through
// the outside AAC encoder into the FLV multiplexer, pushed as fast as the
// encoders go: the output pin into the file writer and the filter's own
// file must be the same bytes, and ffprobe and ffmpeg must read them as
// the streams that went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "enc_support.h"
#include "enclib23.h"
#include "flv_graph_support.h"
#include "mmreg.h"
#include "velk_outside_encoders.h"

namespace flvtest {
namespace {

constexpr REFERENCE_TIME kFrameTime = UNITS / 30;
constexpr int kRate = 48000;

CMediaType PcmType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  memset(w, 0, sizeof(*w));
  w->wFormatTag = WAVE_FORMAT_PCM;
  w->nChannels = 2;
  w->nSamplesPerSec = kRate;
  w->wBitsPerSample = 16;
  w->nBlockAlign = 4;
  w->nAvgBytesPerSec = kRate * 4;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(4);
  return mt;
}

// Bars that move with the picture number, over mid-grey chroma.
void FillNv12(int width, int height, int index, BYTE* p) {
  for (int y = 0; y < height; ++y) {
    BYTE* row = p + size_t(y) * width;
    for (int x = 0; x < width; ++x) row[x] = BYTE(((x + index * 8) / 64 % 2) ? 200 : 40 + (y * 8 / height) * 16);
  }
  memset(p + size_t(width) * height, 128, size_t(width) * height / 2);
}

class FlvEncodeTest : public FlvGraphTest {
 protected:
  void SetUp() override {
    FlvGraphTest::SetUp();
    ASSERT_TRUE(velktest::register_module("enclib23"));
    ASSERT_TRUE(velktest::register_module("velkoutenc"));
  }
};

struct Encoded {
  std::vector<REFERENCE_TIME> audio_times, video_times;
  std::vector<std::vector<uint8_t>> audio_frames;  // without their ADTS headers
};

// `frames` pictures of width x height at 30 fps through the x264 filter
// (GOP 30, `bframes` B-frames) and as long a tone through the AAC encoder
// into the multiplexer, its output pin into the file writer on `pin_path`;
// with `own_path` the filter writes its own file there too.
void EncodeInto(int width, int height, int frames, int bframes, const std::string& pin_path,
                const std::string& own_path, Encoded* e) {
  CComPtr<IBaseFilter> venc = enctest::MakeFilter(CLSID_VelkH264Encoder);
  CComPtr<IBaseFilter> aenc = enctest::MakeFilter(CLSID_VelkAacEncoder), mux = MakeFlvMux();
  ASSERT_TRUE(venc && aenc && mux);
  CComPtr<IBaseFilter> writer = enctest::MakeFilter(CLSID_FileWriter);
  ASSERT_TRUE(writer);
  CComQIPtr<IFileSinkFilter>(writer)->SetFileName(U16(pin_path).c_str(), nullptr);

  const int blocks = frames * 25 / 30;  // 1/25 s each
  CComPtr<IBaseFilter> vsrc(enctest::FrameSource::Create(
      enctest::VideoType(MEDIASUBTYPE_NV12, width, height, kFrameTime), width * height * 3 / 2, kFrameTime,
      [=](int index, BYTE* p) {
        FillNv12(width, height, index, p);
        return index < frames;
      }));
  CComPtr<IBaseFilter> asrc(enctest::FrameSource::Create(PcmType(), kRate / 25 * 4, UNITS / 25, [=](int index, BYTE* p) {
    enctest::FillSquareTones(index, kRate, p);
    return index < blocks;
  }));
  // The encoders' output counts are not known beforehand: neither stream
  // counts as ended, both cover the same time.
  Interleaver il(SIZE_MAX, SIZE_MAX);
  std::mutex mu;
  CComPtr<IBaseFilter> vhook(il.Hook(0, [&](IMediaSample* s) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    s->GetTime(&t0, &t1);
    std::lock_guard<std::mutex> lock(mu);
    e->video_times.push_back(t0);
  }));
  CComPtr<IBaseFilter> ahook(il.Hook(1, [&](IMediaSample* s) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    s->GetTime(&t0, &t1);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const long n = s->GetActualDataLength();
    std::lock_guard<std::mutex> lock(mu);
    e->audio_times.push_back(t0);
    const long header = n >= 7 && !(p[1] & 1) ? 9 : 7;
    e->audio_frames.emplace_back(p + std::min(n, header), p + n);
  }));

  vt::GraphRunner g;
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(S_OK, g.Add(mux, u"FLV Mux"));
  ASSERT_EQ(S_OK, g.Chain({vsrc, venc}));
  ASSERT_EQ(S_OK, enctest::ApplyRecordingX264Keys(venc, width, height, 3000, bframes, 2000, 30));
  ASSERT_EQ(S_OK, g.Chain({venc, vhook}));
  ASSERT_EQ(S_OK, g.Chain({asrc, aenc, ahook}));
  CComPtr<IPin> vin, ain, out;
  ASSERT_EQ(S_OK, mux->FindPin(u"VideoIn", &vin));
  ASSERT_EQ(S_OK, mux->FindPin(u"AudioIn", &ain));
  ASSERT_EQ(S_OK, mux->FindPin(u"Out", &out));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(vhook, PINDIR_OUTPUT), vin, nullptr));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(ahook, PINDIR_OUTPUT), ain, nullptr));
  ASSERT_EQ(S_OK, g.Add(writer, u"writer"));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(out, vt::FindFreePin(writer, PINDIR_INPUT), nullptr));
  if (!own_path.empty()) {
    CComQIPtr<IVelkFlvMux> ctl(mux);
    ASSERT_TRUE(ctl);
    DWORD options = VLQ_FLVMUX_OPTION_WRITE_FILE;
    ASSERT_EQ(S_OK, ctl->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options));
    std::u16string own = U16(own_path);
    ASSERT_EQ(S_OK, ctl->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, own.data()));
  }
  // File mode: the multiplexer's EC_COMPLETE ends the graph; streaming:
  // the file writer's.
  ASSERT_EQ(S_OK, g.RunToEnd(120000));
  ASSERT_EQ(S_OK, g.Stop());
  ASSERT_EQ(e->video_times.size(), size_t(frames));
}

TEST_F(FlvEncodeTest, EncodedStreamsIntoTheFileWriterAndTheOwnFile) {
  constexpr int kFrames = 600;  // 20 s of 720p
  const std::string pin_path = Path("pin.flv"), own_path = Path("own.flv");
  Encoded e;
  EncodeInto(1280, 720, kFrames, 0, pin_path, own_path, &e);
  if (HasFatalFailure()) return;
  const std::vector<REFERENCE_TIME>& audio_times = e.audio_times;
  const std::vector<REFERENCE_TIME>& video_times = e.video_times;
  const std::vector<std::vector<uint8_t>>& audio_frames = e.audio_frames;

  const std::vector<uint8_t> own_bytes = ReadBytes(own_path), pin_bytes = ReadBytes(pin_path);
  ASSERT_FALSE(own_bytes.empty());
  EXPECT_TRUE(own_bytes == pin_bytes) << own_bytes.size() << " vs " << pin_bytes.size();

  // The header units at time 0: the 13-byte header, the 428-byte script
  // tag, then the AVC and the AAC sequence header.
  const FlvFile flv = ParseFlv(own_bytes);
  ASSERT_TRUE(flv.ok) << flv.error;
  EXPECT_EQ(flv.flags, 5);
  ASSERT_GE(flv.tags.size(), 3u);
  EXPECT_EQ(flv.tags[0].type, 18);
  EXPECT_EQ(flv.tags[0].offset, 13u);
  EXPECT_EQ(flv.tags[0].body.size() + 11, 428u);
  EXPECT_EQ(flv.tags[1].type, 9);
  EXPECT_EQ(flv.tags[1].packet_type(), 0);
  EXPECT_EQ(flv.tags[1].offset, 13u + 428 + 4);
  EXPECT_EQ(flv.tags[2].type, 8);
  ASSERT_GE(flv.tags[2].body.size(), 2u);
  EXPECT_EQ(flv.tags[2].body[0], 0xAF);
  EXPECT_EQ(flv.tags[2].body[1], 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flv.tags[size_t(i)].time, 0u) << i;

  // Key flags exactly on the IDR pictures, every picture with composition 0.
  const std::vector<const FlvTag*> video = flv.Of(9);
  ASSERT_EQ(video.size(), size_t(kFrames));
  int keys = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    const std::vector<int> nals = video[i]->NalTypes();
    const bool idr = std::find(nals.begin(), nals.end(), 5) != nals.end();
    EXPECT_EQ(video[i]->frame_type() == 1, idr) << i;
    EXPECT_EQ(video[i]->composition(), 0) << i;
    keys += idr;
  }
  EXPECT_EQ(keys, kFrames / 30);

  velktest::ProbeFields v = velktest::ProbeStream(own_path, "v:0");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "1280");
  EXPECT_EQ(v["height"], "720");
  velktest::ProbeFields a = velktest::ProbeStream(own_path, "a:0");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  EXPECT_EQ(velktest::CountFrames(own_path, "v"), kFrames);
  // Every audio frame from the start alignment on, the last included, as
  // the encoder made it: the alignment drops only frames that end before
  // the first picture.
  ASSERT_FALSE(audio_times.empty());
  const REFERENCE_TIME first_video = video_times.front();
  size_t first_audio = 0;
  while (first_audio < audio_times.size() && audio_times[first_audio] + 1500000 < first_video) ++first_audio;
  const std::vector<const FlvTag*> audio = flv.Of(8);
  ASSERT_EQ(audio.size(), audio_frames.size() - first_audio)
      << "first audio tag at " << (audio.empty() ? -1 : int64_t(audio.front()->time)) << " ms, first frame at "
      << audio_times.front() / 10000 << " ms, last tag at " << (audio.empty() ? -1 : int64_t(audio.back()->time));
  for (size_t i = 0; i < audio.size(); ++i) {
    ASSERT_TRUE(std::equal(audio[i]->body.begin() + 2, audio[i]->body.end(), audio_frames[first_audio + i].begin(),
                           audio_frames[first_audio + i].end()))
        << "audio frame " << first_audio + i;
  }
  EXPECT_EQ(velktest::CountFrames(own_path, "a"), int(audio.size()));
  EXPECT_EQ(velktest::DecodeErrors(own_path), "");

  for (const char* stream : {"v", "a"}) {
    SCOPED_TRACE(stream);
    const std::vector<Packet> packets = ProbeFlvPackets(own_path, stream);
    ASSERT_FALSE(packets.empty());
    int probe_keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (i) {
        EXPECT_GT(packets[i].dts, packets[i - 1].dts) << i;
      }
      if (*stream == 'v') {
        EXPECT_EQ(packets[i].pts, packets[i].dts) << i;
        probe_keys += packets[i].key;
      }
    }
    if (*stream == 'v') {
      EXPECT_EQ(probe_keys, keys);
    }
  }
}

// With B-frames the x264 filter stamps each picture with its presentation
// time, in decoding order: the file gets rising decoding times, pictures
// shown a frame apart, composition offsets on the reordered ones.
TEST_F(FlvEncodeTest, BFramesFromTheX264Filter) {
  constexpr int kFrames = 90;
  const std::string path = Path("b.flv");
  Encoded e;
  EncodeInto(320, 240, kFrames, 2, path, "", &e);
  if (HasFatalFailure()) return;
  const FlvFile flv = ParseFlv(ReadBytes(path));
  ASSERT_TRUE(flv.ok) << flv.error;
  ASSERT_EQ(flv.Of(9).size(), size_t(kFrames));
  const std::vector<Packet> packets = ProbeFlvPackets(path, "v");
  ASSERT_EQ(packets.size(), size_t(kFrames));
  int reordered = 0;
  std::vector<int64_t> shown;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i) {
      EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
    }
    EXPECT_GE(packets[i].pts, packets[i].dts) << "packet " << i;
    reordered += packets[i].pts != packets[i].dts;
    shown.push_back(packets[i].pts);
  }
  EXPECT_GT(reordered, kFrames / 2);
  std::sort(shown.begin(), shown.end());
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_NEAR(double(shown[i] - shown[i - 1]), 1000.0 / 30, 1.5) << "picture " << i;
  }
  EXPECT_EQ(velktest::CountFrames(path, "v"), kFrames);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
}

}  // namespace
}  // namespace flvtest
