// 720p30 YUY2 and 44.1 kHz stereo tone -> Windows Media Video 8 (10 Mbit/s)
// and Windows Media Audio V2 -> ASF file: the recording library's WMV graph
// driven through its exports, beside the same pictures and samples held in
// memory through libswscale (bilinear, as our ASF writer converts),
// libavcodec's wmv2 and wmav2 at the profile's rates and key spacing and
// libavformat's ASF muxer, interleaved over rounds; the ffmpeg command is
// an extra column. Prints frames per second, CPU per video second and the
// ratios.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "lavf_mux.h"
#include "recording_bench.h"

namespace {

using velk::bench::Run;

// kFramerate is in hundredths of a picture per second, as the time stamps in RecordWmv show: 3000
// means 30.
constexpr DWORD kWidth = 1280, kHeight = 720, kFramerate = 3000, kKbps = 10000;
constexpr DWORD kRate = 44100, kChannels = 2;
constexpr int kFrames = 90;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
// One picture's share of sound: 44100 / 30 = 1470 samples, times 2 channels and 2 bytes, is 5,880
// bytes. The division must come out even, or the sound would slowly drift from the pictures.
constexpr size_t kAudioBytesPerFrame = size_t(kRate) / 30 * kChannels * 2;
// "Windows Media Video 8" and "Windows Media Audio V2" in the runtime's
// default catalogue; the audio codec's first constant-bit-rate format.
constexpr DWORD kVideoCodec = 1, kAudioCodec = 1, kAudioFormat = 0;
// That format's bit rate, and the key spacing of the profile's one second.
constexpr int kAudioKbps = 128, kGop = 30;

// RecordingBenchMain sets this through a reference before it calls Prepare.
std::string g_dir;
std::vector<BYTE> g_frames, g_audio;

// Succeeds only if the file holds at least `size` bytes; anything beyond that is left unread.
bool ReadAll(const std::string& path, std::vector<BYTE>& out, size_t size) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.resize(size);
  size_t got = fread(out.data(), 1, out.size(), f);
  fclose(f);
  return got == out.size();
}

// Registers the filters, makes the output folder, has ffmpeg generate the input and loads it into
// memory, so that the two roads being compared read no input from disk while timed. The first
// failing step ends it.
bool Prepare() {
  if (g_dir.empty()) return false;
  const std::string bin = VELK_BENCH_BIN_DIR;
  for (const char* m : {"vlqnetstrmsrc", "velkasfwriter"})
    if (!Run("'" + bin + "/velk-regsvr' /s '" + bin + "/" + m + ".so'")) return false;
  // This is the folder in the runtime root that the recording's C:\bench path refers to.
  if (!Run("mkdir -p '" + g_dir + "/c/bench'")) return false;
  const std::string frames = std::to_string(kFrames);
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " + frames +
           " -pix_fmt yuyv422 -f rawvideo '" + g_dir + "/frames.yuy2'"))
    return false;
  // 90 / 30.0 gives 3 seconds of tone, which is 3 * 44100 * 4 = 529,200 bytes, exactly 90 shares
  // of 5,880.
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t " +
           std::to_string(kFrames / 30.0) + " -f s16le '" + g_dir + "/tone.pcm'"))
    return false;
  return ReadAll(g_dir + "/frames.yuy2", g_frames, kFrameBytes * kFrames) &&
         ReadAll(g_dir + "/tone.pcm", g_audio, kAudioBytesPerFrame * kFrames);
}

// One recording of all the pictures and samples; false when a call fails.
bool RecordWmv() {
  VLQ_REC_HANDLE h = nullptr;
  if (VelkRECCreateObject(&h) != 0) return false;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  video.dwFramerate = kFramerate;
  VLQ_REC_INPUT_INFO audio = {};
  audio.dwSamplingRate = kRate;
  audio.dwChannels = kChannels;
  audio.dwBitsPerSample = 16;
  const std::u16string name = u"C:\\bench\\out.wmv";
  // Names the failing call on stderr. The && chains below stop at the first failure, so one
  // recording reports at most one.
  auto check = [](LONG r, const char* what) {
    if (r != 0) std::fprintf(stderr, "%s: %d\n", what, int(r));
    return r == 0;
  };
  // The values are sent by position: entry i goes to the property numbered CODEC + i in the loops
  // below, so their order must follow the property numbers.
  const DWORD videoSettings[5] = {kVideoCodec, 1, 65, 1, kKbps};
  const DWORD audioSettings[3] = {kAudioCodec, 1, kAudioFormat};
  bool ok = check(VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO,
                                          VLQ_REC_OUTPUTTYPE_WMV),
                  "configuration") &&
            check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video), "video input") &&
            check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio), "audio input");
  for (DWORD i = 0; ok && i < 5; ++i)
    ok = check(VelkRECSetEncoderProperty(h, VLQ_REC_WMVVIDEOENC_CODEC + i, (void*)&videoSettings[i]), "video");
  for (DWORD i = 0; ok && i < 3; ++i)
    ok = check(VelkRECSetEncoderProperty(h, VLQ_REC_WMVAUDIOENC_CODEC + i, (void*)&audioSettings[i]), "audio");
  ok = ok && check(VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()), "file name") &&
       check(VelkRECStart(h), "start");
  for (int i = 0; ok && i < kFrames; ++i) {
    // In units of 100 ns: picture 1 is at 333,333 and picture 30 at 10,000,000, one second.
    // Multiplying before dividing keeps the rounding from adding up, so picture 3 falls on exactly
    // 1,000,000.
    const int64_t time = int64_t(i) * 10000000 * 100 / kFramerate;
    // Sound and picture of the same index carry the same time, and the sound goes in first.
    VLQ_REC_SAMPLE a = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, time, DWORD(kAudioBytesPerFrame), 0,
                        g_audio.data() + kAudioBytesPerFrame * i};
    VLQ_REC_SAMPLE v = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, time, DWORD(kFrameBytes), kWidth * 2,
                        g_frames.data() + kFrameBytes * i};
    ok = VelkRECProcessInput(h, &a) == 0 && VelkRECProcessInput(h, &v) == 0;
  }
  // Stop is called even when an earlier step failed; putting it before ok keeps the && from
  // skipping it.
  ok = VelkRECStop(h) == 0 && ok;
  VelkRECDeleteObject(h);
  return ok;
}

void BM_RecordingLibraryWmv(benchmark::State& state) {
  for (auto _ : state)
    if (!RecordWmv()) state.SkipWithError("recording failed");
  velk::bench::CountFrames(state, kFrames);
}

// The yardstick's encoders and muxer.
class LavcWmvRoad {
 public:
  // Covers a road that was never closed. After Close it finds only null pointers and does nothing
  // more.
  ~LavcWmvRoad() { Free(); }

  bool Open(const std::string& url) {
    const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_WMV2);
    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!vc || !ac || !(v_ = avcodec_alloc_context3(vc)) || !(a_ = avcodec_alloc_context3(ac))) return false;
    v_->width = int(kWidth);
    v_->height = int(kHeight);
    v_->pix_fmt = AV_PIX_FMT_YUV420P;
    // With a tick of 1/30 s a picture's time stamp is simply its index.
    v_->time_base = AVRational{1, 30};
    v_->framerate = AVRational{30, 1};
    v_->max_b_frames = 0;
    v_->gop_size = kGop;
    v_->bit_rate = int64_t(kKbps) * 1000;
    v_->bit_rate_tolerance = int(v_->bit_rate);
    // Asks the encoder to put its headers in extradata instead of the packets, because the muxer
    // needs them when it opens. It must be set before avcodec_open2.
    v_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    a_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a_->sample_rate = int(kRate);
    av_channel_layout_default(&a_->ch_layout, int(kChannels));
    a_->bit_rate = kAudioKbps * 1000;
    a_->time_base = AVRational{1, int(kRate)};
    a_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Opening fills in the extradata, the audio block_align and the audio frame_size, so the
    // stream descriptions and frames below can only be set up after it.
    if (avcodec_open2(v_, vc, nullptr) < 0 || avcodec_open2(a_, ac, nullptr) < 0) return false;
    velk::bench::LavfStream vs, as;
    vs.codec = AV_CODEC_ID_WMV2;
    vs.time_base = v_->time_base;
    vs.width = v_->width;
    vs.height = v_->height;
    vs.frame_rate = v_->framerate;
    vs.bit_rate = v_->bit_rate;
    vs.extradata.assign(v_->extradata, v_->extradata + v_->extradata_size);
    as.type = AVMEDIA_TYPE_AUDIO;
    as.codec = AV_CODEC_ID_WMAV2;
    as.time_base = a_->time_base;
    as.sample_rate = a_->sample_rate;
    as.channels = int(kChannels);
    as.bit_rate = a_->bit_rate;
    as.block_align = a_->block_align;
    as.extradata.assign(a_->extradata, a_->extradata + a_->extradata_size);
    // The order fixes the stream numbers passed to Drain: video is 0 and audio is 1.
    if (!mux_.Open("asf", url, {vs, as})) return false;
    // Source and target have the same size; only the packed 4:2:2 pixels are turned into planar
    // 4:2:0.
    sws_ = sws_getContext(v_->width, v_->height, AV_PIX_FMT_YUYV422, v_->width, v_->height, AV_PIX_FMT_YUV420P,
                          SWS_BILINEAR, nullptr, nullptr, nullptr);
    vf_ = av_frame_alloc();
    af_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!sws_ || !vf_ || !af_ || !pkt_) return false;
    // av_frame_get_buffer works out what to allocate from these fields, so they have to be set
    // first.
    vf_->format = AV_PIX_FMT_YUV420P;
    vf_->width = v_->width;
    vf_->height = v_->height;
    af_->format = AV_SAMPLE_FMT_FLTP;
    af_->nb_samples = a_->frame_size;
    af_->sample_rate = a_->sample_rate;
    return av_channel_layout_copy(&af_->ch_layout, &a_->ch_layout) >= 0 && av_frame_get_buffer(vf_, 0) >= 0 &&
           av_frame_get_buffer(af_, 0) >= 0;
  }

  // The n-th picture and the 16-bit stereo samples that go with it.
  bool Encode(const uint8_t* yuy2, const uint8_t* pcm, size_t pcm_bytes, int64_t n) {
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(vf_) < 0) return false;
    const uint8_t* src[1] = {yuy2};
    const int stride[1] = {int(kWidth) * 2};
    sws_scale(sws_, src, stride, 0, int(kHeight), vf_->data, vf_->linesize);
    vf_->pts = n;
    if (avcodec_send_frame(v_, vf_) < 0 || !Drain(v_, 0)) return false;
    const auto* s16 = reinterpret_cast<const int16_t*>(pcm);
    // 5,880 bytes add 2,940 values, left and right in turn.
    pending_.insert(pending_.end(), s16, s16 + pcm_bytes / 2);
    return EncodeAudio(false);
  }

  // The order matters: the leftover sound is padded and encoded, each encoder is told its input
  // has ended and is emptied, and only then is the file closed. A failure skips the remaining
  // steps, but the memory is freed either way.
  bool Close() {
    const bool ok = EncodeAudio(true) && avcodec_send_frame(v_, nullptr) >= 0 && Drain(v_, 0) &&
                    avcodec_send_frame(a_, nullptr) >= 0 && Drain(a_, 1) && mux_.Close();
    Free();
    return ok;
  }

 private:
  // Whole codec frames of the pending samples (and the rest, padded with
  // silence, at the end).
  bool EncodeAudio(bool last) {
    // Codec frames do not line up with pictures. If frame_size is 2048, a frame needs 4,096
    // values: the first picture's 2,940 produce nothing, the second brings 5,880, and one frame
    // goes out with 1,784 left waiting.
    const size_t per = size_t(a_->frame_size) * kChannels;
    while (pending_.size() >= per || (last && !pending_.empty())) {
      if (av_frame_make_writable(af_) < 0) return false;
      // The encoder takes planar floats, so the interleaved samples are split into one plane per
      // channel.
      auto* l = reinterpret_cast<float*>(af_->data[0]);
      auto* r = reinterpret_cast<float*>(af_->data[1]);
      for (size_t i = 0; i < size_t(a_->frame_size); ++i) {
        // False once the pending samples run out, which happens only in the last frame; the rest
        // becomes silence.
        const bool have = 2 * i + 1 < pending_.size();
        // Maps the 16-bit range to floats from -1.0 up to just under 1.0.
        l[i] = have ? pending_[2 * i] / 32768.0f : 0.0f;
        r[i] = have ? pending_[2 * i + 1] / 32768.0f : 0.0f;
      }
      // The last frame may hold fewer values than a full one, and the min keeps the erase within
      // the vector.
      pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(std::min(per, pending_.size())));
      // The audio tick is one sample, so the time advances by frame_size per frame.
      af_->pts = audio_pts_;
      audio_pts_ += a_->frame_size;
      if (avcodec_send_frame(a_, af_) < 0 || !Drain(a_, 1)) return false;
    }
    return true;
  }
  // Writes out the packets the encoder has ready. EAGAIN means it wants more input and EOF that it
  // is fully emptied; both are normal ends, and any other error fails.
  bool Drain(AVCodecContext* c, int stream) {
    for (;;) {
      const int rc = avcodec_receive_packet(c, pkt_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      const bool ok = mux_.Write(stream, pkt_->data, size_t(pkt_->size), pkt_->pts, pkt_->dts,
                                 (pkt_->flags & AV_PKT_FLAG_KEY) != 0);
      // Released before the result is checked, so a failed write does not keep the packet's data.
      av_packet_unref(pkt_);
      if (!ok) return false;
    }
  }
  void Free() {
    // sws_freeContext gets the pointer by value and cannot clear it, unlike the calls below, so it
    // is reset by hand. That is what lets Free run twice.
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_packet_free(&pkt_);
    av_frame_free(&vf_);
    av_frame_free(&af_);
    avcodec_free_context(&v_);
    avcodec_free_context(&a_);
  }

  AVCodecContext *v_ = nullptr, *a_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVFrame *vf_ = nullptr, *af_ = nullptr;
  AVPacket* pkt_ = nullptr;
  velk::bench::LavfMuxer mux_;
  // Interleaved samples that do not yet fill a codec frame; they carry over from one picture to
  // the next.
  std::vector<int16_t> pending_;
  int64_t audio_pts_ = 0;
};

void BM_LavcWmv2Asf(benchmark::State& state) {
  for (auto _ : state) {
    // A new road for each iteration puts opening and closing inside the timing, just as the
    // library's side creates and deletes its object each time.
    LavcWmvRoad road;
    bool ok = road.Open(g_dir + "/lavc.wmv");
    for (int i = 0; ok && i < kFrames; ++i)
      ok = road.Encode(g_frames.data() + kFrameBytes * size_t(i), g_audio.data() + kAudioBytesPerFrame * size_t(i),
                       kAudioBytesPerFrame, i);
    if (!(road.Close() && ok)) state.SkipWithError("libavcodec's wmv2/wmav2 or the ASF muxer failed");
  }
  velk::bench::CountFrames(state, kFrames);
}

// This road also starts a process and reads both inputs from disk, so its time holds more than
// encoding and muxing.
void BM_FfmpegWmv2Asf(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuyv422 -s 1280x720 -r 30 -i '" + g_dir +
                          "/frames.yuy2' -f s16le -ar 44100 -ac 2 -i '" + g_dir +
                          "/tone.pcm' -c:v wmv2 -b:v " + std::to_string(kKbps) + "k -g " + std::to_string(kGop) + " -c:a wmav2 -b:a " +
                          std::to_string(kAudioKbps) + "k -f asf '" + g_dir + "/ffmpeg.wmv'";
  for (auto _ : state)
    if (!Run(cmd)) state.SkipWithError("ffmpeg failed");
  velk::bench::CountFrames(state, kFrames);
}

// Each benchmark is registered under its function's name, and main looks the results up by those
// names. MinTime repeats the recording until two seconds have been measured.
#define VELK_ROAD(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0)
VELK_ROAD(BM_RecordingLibraryWmv);
VELK_ROAD(BM_LavcWmv2Asf);
VELK_ROAD(BM_FfmpegWmv2Asf);

}  // namespace

int main(int argc, char** argv) {
  // 90 / 30.0 = 3 seconds of video per run, by which the CPU time is divided.
  return velk::bench::RecordingBenchMain(argc, argv, "VELK_BENCH_WMV_ROOT", g_dir, Prepare, "BM_RecordingLibraryWmv",
                                         "BM_LavcWmv2Asf", "recording library WMV / lavc wmv2+wmav2 asf",
                                         kFrames / 30.0, "BM_FfmpegWmv2Asf");
}
