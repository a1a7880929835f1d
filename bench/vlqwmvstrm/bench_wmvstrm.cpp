// 1280x720 YUY2 frames and 48 kHz stereo held in memory pushed unpaced
// through VelkNSProcessInput as the Windows Media stream (type 10): the
// sink encodes them (wmv2, wmav2) and serves them to one reader in this
// process, libavformat's mmsh:// client, which counts the video packets;
// a run ends when the reader has the run's frames. Beside it the same
// frames through libyuv, libavcodec's wmv2 and wmav2 at the same rates and
// libavformat's asf_stream muxer (the framing the sink serves) to memory.
// Interleaved over rounds; prints frames per second and CPU, and the
// ratios ours / libavcodec (above 1: ours better).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelkStreamingAPI.h"
#include "bench_root.h"
#include "interleaved.h"
#include "libyuv/convert.h"
#include "wm_catalogue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kWidth = 1280, kHeight = 720;
constexpr DWORD kStoredRate = 100000;  // x 100: far above any push rate
constexpr int kKbps = 4000, kKeyMs = 1000, kAudioBps = 128000;
// 60 pictures of 1,843,200 bytes are about 110 MB in memory. A run of 150 frames goes through them
// two and a half times.
constexpr int kDistinct = 60;
constexpr int kFrames = 150;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
// 48000 / 60 = 800 samples go with each picture, so the audio is laid out for 60 pictures a
// second, the rate the libavcodec side encodes at.
constexpr int kRate = 48000, kAudioPerFrame = kRate / 60;
constexpr int kRunDeadlineS = 120;

std::string g_dir;
std::vector<uint8_t> g_frames;
std::vector<uint8_t> g_tone;  // s16 stereo, one frame's worth per push

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Registers the filter modules, writes the catalogue into the root and then loads the pictures and
// the tone. It gives up at the first step that fails. The test for an empty root comes first
// because the paths below are built on it.
bool Prepare() {
  if (g_dir.empty()) return false;
  std::istringstream modules(VELK_BENCH_MODULES);
  std::string m;
  // The module list is split at commas and empty parts are skipped, so "a,,b" registers a and b.
  while (std::getline(modules, m, ','))
    if (!m.empty() && !Run(std::string("'") + VELK_BENCH_REGSVR + "' /s '" + m + "'")) return false;
  velktest::WmCatalogue cat;
  cat.video.push_back({"Windows Media Video 9", "WMV3", true, 4, 2, {{1280, 720, 30, 4000}}});
  if (!velktest::write_wm_catalogue(g_dir, cat)) return false;
  const std::string raw = g_dir + "/frames.yuy2";
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
           std::to_string(kDistinct) + " -pix_fmt yuyv422 -f rawvideo '" + raw + "'"))
    return false;
  FILE* f = std::fopen(raw.c_str(), "rb");
  if (!f) return false;
  g_frames.resize(kFrameBytes * kDistinct);
  // A short read is not acted on here, so that the file is closed and removed in either case; the
  // return value at the end compares the count.
  const size_t got = std::fread(g_frames.data(), 1, g_frames.size(), f);
  std::fclose(f);
  std::remove(raw.c_str());
  g_tone.resize(size_t(kAudioPerFrame) * 4);
  // A 1000 Hz sine with a peak of 8000, 48 samples to a period: sample 12 is a quarter of the way
  // round and holds the peak. Left and right get the same value, which the libavcodec side relies
  // on when it reads one of them.
  for (int i = 0; i < kAudioPerFrame; ++i) {
    const int16_t s = int16_t(8000 * std::sin(2 * 3.141592653589793 * 1000 * i / kRate));
    std::memcpy(&g_tone[size_t(i) * 4], &s, 2);
    std::memcpy(&g_tone[size_t(i) * 4 + 2], &s, 2);
  }
  return got == g_frames.size();
}

// Zero alone counts as success here. Used in a chain of &&, it stops the setup at the first call
// that fails and prints which one it was.
bool Check(LONG r, const char* what) {
  if (r != 0) std::fprintf(stderr, "%s failed: %d\n", what, int(r));
  return r == 0;
}

// libavformat's mmsh:// client on a thread of its own, counting video packets.
class MmshReader {
 public:
  // The server must already be streaming, because the thread tries to open the address once and
  // ends if that fails.
  explicit MmshReader(int port) : url_("mmsh://127.0.0.1:" + std::to_string(port) + "/") {
    // Started in the constructor's body, after all the members are initialised, since Loop uses
    // the address and both atomics at once.
    thread_ = std::thread([this] { Loop(); });
  }
  // The flag is set before the join: Interrupt then makes a blocked libavformat call return, and
  // without that the join could wait on the network. The join also keeps Loop from touching
  // members that are gone.
  ~MmshReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int frames() const { return frames_.load(); }

 private:
  // libavformat polls this during blocking calls; a nonzero result aborts the call.
  static int Interrupt(void* self) { return static_cast<MmshReader*>(self)->stop_.load() ? 1 : 0; }
  void Loop() {
    // Allocated by hand so that the interrupt callback is in place before the open, which can
    // itself block.
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return;
    ctx->interrupt_callback = {&MmshReader::Interrupt, this};
    // A failed open frees the context it was given, so there is nothing to release here. The count
    // then stays at 0.
    if (avformat_open_input(&ctx, url_.c_str(), nullptr, nullptr) < 0) return;
    AVPacket* pkt = av_packet_alloc();
    while (!stop_ && pkt && av_read_frame(ctx, pkt) >= 0) {
      if (ctx->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++frames_;
      // The packet object is reused for the next read, so its data is released for audio packets
      // as well.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  }
  std::string url_;
  std::atomic<int> frames_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives each run a new port. The first depends on the process id, with neighbouring ids four
// apart: id 5003 gives 21000 + 1003 * 4 = 25012, then 25013.
int FreePort() {
  static int next = 21000 + int(getpid() % 2000) * 4;
  return next++;
}

// One stream through the library to the reader: seconds from the first
// push to the reader's last frame, or -1.
double StreamThroughLibrary() {
  VLQ_NS_HANDLE h = nullptr;
  if (!Check(VelkNSCreateObject(&h), "VelkNSCreateObject")) return -1;
  VLQ_VIDEO_SAMPLE_INFO video = {kWidth, kHeight, 0, kStoredRate};
  VLQ_AUDIO_SAMPLE_INFO audio = {kRate, 2, 16};
  // These are variables because the property calls take addresses; the port is also needed for the
  // reader.
  int32_t port = FreePort(), kbps = kKbps, key = kKeyMs, abps = kAudioBps, clients = 1;
  bool ok = Check(VelkNSSetConfiguration(h, VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO,
                                         VLQ_NS_STREAMTYPE_WMV, VLQ_NS_ENCODER_WMV | VLQ_NS_ENCODER_WMA),
                  "VelkNSSetConfiguration") &&
            Check(VelkNSSetInputProperty(h, VLQ_NS_INPUT_VIDEO, &video), "video") &&
            Check(VelkNSSetInputProperty(h, VLQ_NS_INPUT_AUDIO, &audio), "audio") &&
            Check(VelkNSSetEncoderProperty(h, VLQ_NS_WMV_BITRATE, &kbps), "bit rate") &&
            Check(VelkNSSetEncoderProperty(h, VLQ_NS_WMV_KEYFRAME, &key), "key frames") &&
            Check(VelkNSSetEncoderProperty(h, VLQ_NS_WMA_BITRATE, &abps), "audio bit rate") &&
            Check(VelkNSSetStreamingProperty(h, VLQ_NS_WMV_NET_PORT, &port), "port") &&
            Check(VelkNSSetStreamingProperty(h, VLQ_NS_WMV_NET_MAX_CLIENTS, &clients), "clients") &&
            Check(VelkNSStartStreaming(h), "VelkNSStartStreaming");
  // Stays at -1 unless the reader has counted all the frames, so a failed setup, a failed push and
  // a missed deadline end alike.
  double seconds = -1;
  if (ok) {
    // The reader lives in this block alone: streaming is stopped while it still exists, and its
    // thread is joined before the handle is deleted below.
    MmshReader reader(port);
    // The reader plays before the first frame, so it starts with it.
    int64_t playing = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(kRunDeadlineS);
    // A failing status call counts as not connected yet. If the deadline passes here, the push
    // loop below, which tests the same deadline, does not start and the result is -1.
    while ((VelkNSGetStatus(h, VLQ_NS_STATUS_CLIENTS, &playing) != 0 || playing < 1) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point start = Clock::now();
    // The loop ends on what the reader has received and not on how many frames were pushed, so i
    // can go past kFrames. The picture index wraps: i = 61 sends picture 1 again.
    for (int i = 0; reader.frames() < kFrames && Clock::now() < until; ++i) {
      // Nanoseconds divided by 100 give 100 ns units: 2.5 ms after the start is 25000. The picture
      // and its audio carry the same stamp.
      const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 100;
      VLQ_NS_INPUT_SAMPLE v = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, stamp, DWORD(kFrameBytes), kWidth * 2,
                               g_frames.data() + kFrameBytes * size_t(i % kDistinct)};
      VLQ_NS_INPUT_SAMPLE a = {1, VLQ_NS_INPUTTYPE_RAWAUDIO, stamp, DWORD(g_tone.size()), 0, g_tone.data()};
      // A negative result ends the pushing; positive codes do not, unlike in Check.
      if (VelkNSProcessInput(h, &v) < 0 || VelkNSProcessInput(h, &a) < 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (reader.frames() >= kFrames) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    VelkNSStopStreaming(h);
  }
  VelkNSDeleteObject(h);
  return seconds;
}

// Returns an opened encoder or null. When the open fails, avcodec_free_context also sets c to
// null, so the caller has one case to test.
AVCodecContext* OpenEncoder(AVCodecID id, bool video) {
  const AVCodec* codec = avcodec_find_encoder(id);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c) return nullptr;
  if (video) {
    c->width = int(kWidth), c->height = int(kHeight), c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 60}, c->framerate = {60, 1};
    // The key frame interval goes from milliseconds to pictures, 60 * 1000 / 1000 = 60, and the
    // bit rate from kilobits to bits, 4,000,000.
    c->gop_size = 60 * kKeyMs / 1000, c->max_b_frames = 0, c->bit_rate = kKbps * 1000;
  } else {
    c->sample_rate = kRate, c->sample_fmt = AV_SAMPLE_FMT_FLTP, c->bit_rate = kAudioBps;
    av_channel_layout_default(&c->ch_layout, 2);
    c->time_base = {1, kRate};
  }
  // ASF keeps the codec's setup data in the file header, so the encoder must supply it as
  // extradata before the header is written.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

// Reports the whole block as written, so the muxer carries on while the bytes are dropped.
int Discard(void*, uint8_t*, int size) { return size; }

// The same frames through libyuv, wmv2, wmav2 and the asf_stream muxer to
// memory: seconds, or -1.
double StreamThroughLavc() {
  // The clock starts before the encoders are opened, so their setup is part of the time returned.
  const Clock::time_point start = Clock::now();
  AVCodecContext* v = OpenEncoder(AV_CODEC_ID_WMV2, true);
  AVCodecContext* a = OpenEncoder(AV_CODEC_ID_WMAV2, false);
  AVFormatContext* mux = nullptr;
  avformat_alloc_output_context2(&mux, nullptr, "asf_stream", nullptr);
  AVFrame* pic = av_frame_alloc();
  AVFrame* snd = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  std::vector<uint8_t> iobuf(65536);
  AVIOContext* io = avio_alloc_context(iobuf.data(), int(iobuf.size()), 1, nullptr, nullptr, &Discard, nullptr);
  // All the allocations are tested together. Whatever is null, control still reaches the clean-up
  // at the end, where the free calls accept null and the muxer is tested first.
  bool ok = v && a && mux && pic && snd && pkt && io;
  AVStream *vs = nullptr, *as = nullptr;
  if (ok) {
    mux->pb = io;
    // Tells libavformat that the I/O context belongs to the caller, which is why it is freed
    // separately below, after the muxer.
    mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    vs = avformat_new_stream(mux, nullptr);
    as = avformat_new_stream(mux, nullptr);
    ok = vs && as && avcodec_parameters_from_context(vs->codecpar, v) >= 0 &&
         avcodec_parameters_from_context(as->codecpar, a) >= 0;
    if (ok) {
      // A request to the muxer, which may choose another time base when the header is written.
      // Packets are therefore rescaled later with the stream's own value.
      vs->time_base = v->time_base;
      as->time_base = a->time_base;
      ok = avformat_write_header(mux, nullptr) >= 0;
    }
  }
  if (ok) {
    pic->format = AV_PIX_FMT_YUV420P, pic->width = int(kWidth), pic->height = int(kHeight);
    // The encoder sets frame_size when it is opened, so the audio frame can be sized only after
    // that.
    snd->format = AV_SAMPLE_FMT_FLTP, snd->nb_samples = a->frame_size, snd->sample_rate = kRate;
    av_channel_layout_default(&snd->ch_layout, 2);
    ok = av_frame_get_buffer(pic, 0) >= 0 && av_frame_get_buffer(snd, 0) >= 0;
  }
  // Writes out all the packets an encoder has ready and stops when it wants more input or has
  // ended. A failed write clears ok, which ends the loops outside as well.
  auto drain = [&](AVCodecContext* c, AVStream* s) {
    while (ok && avcodec_receive_packet(c, pkt) == 0) {
      // From encoder to stream time: with a millisecond stream base, picture 3 at 1/60 s becomes
      // 50.
      av_packet_rescale_ts(pkt, c->time_base, s->time_base);
      pkt->stream_index = s->index;
      // The call takes over the packet's data and leaves pkt blank, so it can be filled again
      // without an unref.
      ok = av_interleaved_write_frame(mux, pkt) >= 0;
    }
  };
  int64_t samples = 0, pending = 0;
  for (int n = 0; ok && n < kFrames; ++n) {
    const uint8_t* yuy2 = g_frames.data() + kFrameBytes * size_t(n % kDistinct);
    // The encoder may still hold a reference to the last picture; this gives pic a buffer of its
    // own before it is overwritten.
    ok = av_frame_make_writable(pic) >= 0 &&
         libyuv::YUY2ToI420(yuy2, int(kWidth) * 2, pic->data[0], pic->linesize[0], pic->data[1], pic->linesize[1],
                            pic->data[2], pic->linesize[2], int(kWidth), int(kHeight)) == 0;
    pic->pts = n;
    ok = ok && avcodec_send_frame(v, pic) >= 0;
    drain(v, vs);
    // The frame's audio, in the encoder's frame size.
    pending += kAudioPerFrame;
    // 800 samples come in with a picture and leave in whole encoder frames. With a frame size of
    // 2048, pending goes 800, 1600, 2400; the third picture then sends one frame and leaves 352.
    while (ok && pending >= a->frame_size) {
      ok = av_frame_make_writable(snd) >= 0;
      for (int c = 0; ok && c < 2; ++c)
        for (int i = 0; i < a->frame_size; ++i) {
          int16_t s;
          // The tone is read as a ring of 800 samples that carries on across frames: sample 2048
          // is entry 448. The left channel is read for both planes, as the two are equal.
          std::memcpy(&s, &g_tone[size_t((samples + i) % kAudioPerFrame) * 4], 2);
          // The 16-bit value is brought into the -1 to 1 range that planar float audio uses: 8000
          // becomes about 0.244.
          reinterpret_cast<float*>(snd->data[c])[i] = float(s) / 32768.0f;
        }
      snd->pts = samples;
      samples += a->frame_size;
      pending -= a->frame_size;
      ok = ok && avcodec_send_frame(a, snd) >= 0;
      drain(a, as);
    }
  }
  if (ok) {
    // A null frame tells the encoder that no more input follows, so the drain after it gets the
    // pictures still held back.
    avcodec_send_frame(v, nullptr);
    drain(v, vs);
    ok = av_write_trailer(mux) >= 0;
  }
  av_packet_free(&pkt);
  av_frame_free(&pic);
  av_frame_free(&snd);
  avcodec_free_context(&v);
  avcodec_free_context(&a);
  if (mux) avformat_free_context(mux);
  avio_context_free(&io);
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// Uses just the sign of what run returns. The reported time is the benchmark's own and covers the
// whole call, with setup and clean-up.
void Measure(benchmark::State& state, double (*run)()) {
  for (auto _ : state) {
    if (run() < 0) {
      state.SkipWithError("the stream did not deliver its frames");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(kFrames) * int64_t(state.iterations()));
  // The total of frames over the iterations, divided by the elapsed time: two iterations in 3 s
  // give 300 / 3 = 100.
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WmvSinkToMmshReader(benchmark::State& state) { Measure(state, StreamThroughLibrary); }
void BM_LavcWmv2AsfStream(benchmark::State& state) { Measure(state, StreamThroughLavc); }

// Both sides get the same settings. CPU time is taken for the whole process because the reader
// works on another thread, and wall time sets the rates.
#define VELK_ROAD(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2)
VELK_ROAD(BM_WmvSinkToMmshReader);
VELK_ROAD(BM_LavcWmv2AsfStream);

}  // namespace

int main(int argc, char** argv) {
  // The library reads the runtime root when it loads.
  g_dir = velk::bench::RestartInOwnRoot(argv, "VELK_BENCH_WMV_ROOT");
  velk::bench::InitializeInterleaved(&argc, argv);
  // Comes before VelkNSInitialize, so the modules are registered and the catalogue is written by
  // the time the library is started.
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the frames or register the filters\n");
    return 1;
  }
  if (VelkNSInitialize() != 0) return 1;
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside theirs, median rounds (above 1: ours better)\n");
  // Both names must match the registered functions, as the reporter finds the runs by name.
  reporter.PrintPair("WMV sink to an mmsh reader / lavc wmv2+wmav2 asf_stream", "BM_WmvSinkToMmshReader",
                     "BM_LavcWmv2AsfStream");
  VelkNSUninitialize();
  benchmark::Shutdown();
  // Setting VELK_KEEP_ROOT to any value keeps the directory. g_dir cannot be empty here, because
  // Prepare returns false for an empty one.
  if (!std::getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + g_dir + "'");
  return 0;
}
