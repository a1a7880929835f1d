// The HLS segmenter beside libavformat in process on the same 60 s of
// 8 Mbit/s H.264 + AAC transport stream held in memory: ours is pushed
// the stream in blocks of seven packets, libavformat's mpegts demuxer reads
// it from the buffer (its H.264 and AAC parsers find the frames, no stream
// probing) and its hls muxer cuts 2 s segments. Both keep five segments
// in the playlist, write to their own folder on /dev/shm and leave it
// empty. The ffmpeg command (-c copy -f hls -hls_time 2 from the file) is
// an extra column.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelkHlsSegmenter.h"
#include "interleaved.h"
#include "lavf_mux.h"

namespace {

constexpr int kSeconds = 60;
constexpr size_t kBlock = 1316;
constexpr int kFps = 25;
constexpr int kSampleRate = 48000;  // mono

std::string g_dir;
std::vector<uint8_t> g_ts;

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

bool Prepare() {
  char tmpl[] = "/dev/shm/bench_hlssegmenter.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string ts = g_dir + "/in.ts";
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=" + std::to_string(kFps) +
      " -f lavfi -i sine=f=440:r=" + std::to_string(kSampleRate) + " -t " + std::to_string(kSeconds) +
      " -c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M -g 50 -c:a aac -b:a 128k "
      "-f mpegts '" + ts + "'");
  std::ifstream f(ts, std::ios::binary);
  g_ts.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  Run("mkdir -p '" + g_dir + "/ours' '" + g_dir + "/theirs' '" + g_dir + "/command'");
  return g_ts.size() > 1000000;
}

// Files left in a folder, deleted.
size_t Empty(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) n += std::filesystem::remove(e.path(), ec);
  return n;
}

void Processed(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * int64_t(g_ts.size()));
  state.SetItemsProcessed(state.iterations() * int64_t(g_ts.size() / 188));
}

void BM_HlsSegmenter(benchmark::State& state) {
  const std::string folder = g_dir + "/ours/";
  for (auto _ : state) {
    HlsSegmenterHandle h = nullptr;
    InitHlsSegmenter(&h);
    SetSegmentFileNumer(h, 5);
    SetSegmentCachedFileNumer(h, 1);
    SetSegmentDuration(h, 2000);
    SetSegmentOutputFolder(h, folder.c_str());
    for (size_t at = 0; at < g_ts.size(); at += kBlock) {
      const size_t n = std::min(kBlock, g_ts.size() - at);
      PushSegmentData(h, g_ts.data() + at, int32_t(n), 0);
    }
    FreeHlsSegmenter(h);
  }
  Processed(state);
}
BENCHMARK(BM_HlsSegmenter)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The input of libavformat's demuxer: the stream in memory.
struct MemoryInput {
  const uint8_t* data;
  int64_t size, at = 0;
  static int Read(void* opaque, uint8_t* buf, int n) {
    auto* m = static_cast<MemoryInput*>(opaque);
    const int64_t k = std::min<int64_t>(n, m->size - m->at);
    if (k <= 0) return AVERROR_EOF;
    std::memcpy(buf, m->data + m->at, size_t(k));
    m->at += k;
    return int(k);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<MemoryInput*>(opaque);
    if (whence & AVSEEK_SIZE) return m->size;
    const int64_t base = (whence & 3) == SEEK_CUR ? m->at : (whence & 3) == SEEK_END ? m->size : 0;
    if (base + offset < 0 || base + offset > m->size) return AVERROR(EINVAL);
    return m->at = base + offset;
  }
};

// The demuxer over the buffer and its packets into the hls muxer; whether
// all went well, with the reason when not.
class LavfRemux {
 public:
  ~LavfRemux() {
    av_packet_free(&pkt_);
    avformat_close_input(&ic_);
    if (pb_) av_freep(&pb_->buffer);
    avio_context_free(&pb_);
  }

  bool Run(const std::string& playlist, const char** why) {
    const int size = 1 << 15;
    auto* buf = static_cast<uint8_t*>(av_malloc(size));
    pb_ = buf ? avio_alloc_context(buf, size, 0, &in_, &MemoryInput::Read, nullptr, &MemoryInput::Seek) : nullptr;
    if (!pb_) av_free(buf);
    ic_ = avformat_alloc_context();
    pkt_ = av_packet_alloc();
    if (!pb_ || !ic_ || !pkt_) return Fail(why, "out of memory");
    ic_->pb = pb_;
    if (avformat_open_input(&ic_, nullptr, av_find_input_format("mpegts"), nullptr) < 0)
      return Fail(why, "the mpegts demuxer did not open");
    std::vector<velk::bench::LavfStream> streams;
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
      const AVStream* st = ic_->streams[i];
      const AVCodecParameters* p = st->codecpar;
      velk::bench::LavfStream s;
      s.type = p->codec_type;
      s.codec = p->codec_id;
      s.time_base = st->time_base;
      s.width = p->width;
      s.height = p->height;
      if (s.type == AVMEDIA_TYPE_AUDIO) {
        // Without probing the demuxer knows no sample rate, which the hls
        // muxer wants: the input's is known.
        s.sample_rate = p->sample_rate ? p->sample_rate : kSampleRate;
        s.channels = p->ch_layout.nb_channels ? p->ch_layout.nb_channels : 1;
      }
      streams.push_back(s);
      // An AAC frame, or a picture at the input's rate.
      duration_.push_back(s.type == AVMEDIA_TYPE_AUDIO
                              ? av_rescale_q(1024, {1, s.sample_rate}, st->time_base)
                              : av_rescale_q(1, {1, kFps}, st->time_base));
    }
    next_dts_.assign(streams.size(), AV_NOPTS_VALUE);
    if (streams.empty()) return Fail(why, "no streams found");
    if (!mux_.Open("hls", playlist, streams,
                   {{"hls_time", "2"}, {"hls_list_size", "5"}, {"hls_flags", "delete_segments"}}))
      return Fail(why, "the hls muxer did not open");
    while (av_read_frame(ic_, pkt_) >= 0) {
      // A frame after the first in its PES has no time: as the command's
      // stream copy does, it follows the stream's previous one.
      const int k = pkt_->stream_index;
      int64_t& next = next_dts_[size_t(k)];
      if (pkt_->dts == AV_NOPTS_VALUE) pkt_->dts = next;
      if (pkt_->pts == AV_NOPTS_VALUE) pkt_->pts = pkt_->dts;
      if (pkt_->dts == AV_NOPTS_VALUE) return Fail(why, "a packet without time");
      next = pkt_->dts + (pkt_->duration > 0 ? pkt_->duration : duration_[size_t(k)]);
      const bool ok = mux_.Write(pkt_->stream_index, pkt_->data, size_t(pkt_->size), pkt_->pts, pkt_->dts,
                                 pkt_->flags & AV_PKT_FLAG_KEY);
      av_packet_unref(pkt_);
      if (!ok) return Fail(why, "the hls muxer refused a packet");
      ++packets_;
    }
    return mux_.Close() || Fail(why, "the hls muxer did not close");
  }
  int64_t packets() const { return packets_; }

 private:
  static bool Fail(const char** why, const char* what) {
    *why = what;
    return false;
  }
  MemoryInput in_{g_ts.data(), int64_t(g_ts.size())};
  AVIOContext* pb_ = nullptr;
  AVFormatContext* ic_ = nullptr;
  AVPacket* pkt_ = nullptr;
  velk::bench::LavfMuxer mux_;
  std::vector<int64_t> duration_, next_dts_;  // per stream, its time base
  int64_t packets_ = 0;
};

void BM_LavfHls(benchmark::State& state) {
  const std::string folder = g_dir + "/theirs";
  for (auto _ : state) {
    const char* why = nullptr;
    if (!LavfRemux().Run(folder + "/index.m3u8", &why)) {
      state.SkipWithError(why);
      return;
    }
    Empty(folder);
  }
  Processed(state);
}
BENCHMARK(BM_LavfHls)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One run of the yardstick, its playlist shown: it must cut the whole
// stream.
bool CheckLavf() {
  const std::string folder = g_dir + "/theirs";
  LavfRemux remux;
  const char* why = "";
  const bool ok = remux.Run(folder + "/index.m3u8", &why);
  const std::string list = [&] {
    std::ifstream f(folder + "/index.m3u8");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  std::printf("libavformat: %s, %lld packets, playlist:\n%s", ok ? "ok" : why, static_cast<long long>(remux.packets()),
              list.c_str());
  Empty(folder);
  return ok && list.find("#EXT-X-ENDLIST") != std::string::npos;
}

// Extra information only: the command also reads the file and starts a
// process.
void BM_FfmpegCommand(benchmark::State& state) {
  const std::string cmd = "ffmpeg -v error -y -i '" + g_dir + "/in.ts' -c copy -f hls -hls_time 2 -hls_list_size 5 "
                          "-hls_flags delete_segments '" + g_dir + "/command/index.m3u8'";
  for (auto _ : state) Run(cmd);
  Processed(state);
}
BENCHMARK(BM_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  // The hls muxer warns of every packet it is not told the duration of.
  av_log_set_level(AV_LOG_ERROR);
  if (!Prepare()) {
    std::fprintf(stderr, "could not make the input stream with ffmpeg\n");
    return 1;
  }
  std::printf("input: %.1f MB, %d s\n", double(g_ts.size()) / 1e6, kSeconds);
  if (!CheckLavf()) {
    std::fprintf(stderr, "libavformat did not segment the stream\n");
    Run("rm -rf '" + g_dir + "'");
    return 1;
  }
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("HLS segmenter, 2 s segments vs lavf mpegts+hls", "BM_HlsSegmenter", "BM_LavfHls");
  reporter.PrintCommand("HLS segmenter vs ffmpeg command", "BM_HlsSegmenter", "BM_FfmpegCommand");
  Run("rm -rf '" + g_dir + "'");
  benchmark::Shutdown();
  return 0;
}
