// Stand-in of the NDI runtime "Processing.NDI.Lib.x86". Nothing goes on the
// network: each sender records its frames into "$VELK_ROOT/ndi/<name>.nut"
// (UYVY rawvideo at the declared size and rate, float audio, the time codes
// as timestamps in 100 ns units) and every call adds a line to
// "$VELK_ROOT/ndi/calls.log". Frames are written as they come, unpaced.
// [NDI] Initialize=0 in platform.ini makes NDIlib_initialize fail.
#include "Processing.NDI.Lib.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "velk_platform.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

// The attribute exports each function even in a build that hides symbols by default, and extern
// "C" keeps the name unmangled so it can be looked up at run time.
#define VELK_NDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int64_t kTicks = 10000000;  // time codes count 100 ns
// Frames held back while the file waits for the other kind to show up.
constexpr size_t kMaxHeld = 64;
// 64 MiB. Uncompressed 1920x1080 UYVY takes 4147200 bytes a frame, so a sender with only video
// gets there on its 17th frame, while small frames reach the 64-frame count first.
constexpr size_t kMaxHeldBytes = size_t(64) << 20;

std::string Folder() {
  char root[4096];
  VelkGetRuntimeRoot(root, sizeof root);
  std::string dir = std::string(root) + "/ndi";
  // The result is ignored because the folder normally exists already, and mkdir then just fails
  // with EEXIST.
  mkdir(dir.c_str(), 0755);
  return dir;
}

std::mutex g_logLock;

// Opens and closes the log on every call, so each line is on disk at once. Sender methods call
// this while holding their own m_, which works because nothing here takes a Sender's lock.
void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logLock);
  const std::string path = Folder() + "/calls.log";
  if (FILE* f = fopen(path.c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// Leaves a null pointer unquoted, so the log tells it apart from an empty name, which shows as "".
std::string Quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "(null)"; }

// A source name as a file name in ndi/: letters, digits, blank, '-', '_'
// and inner '.' stay, anything else becomes '_'.
std::string FileNameOf(const char* name) {
  std::string out;
  // The 200-byte cap leaves room for ".nut" within the usual 255-byte limit on file names. Bytes
  // are judged one by one, so a two-byte UTF-8 letter turns into two underscores.
  for (const char* p = name ? name : ""; *p && out.size() < 200; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // A leading dot is replaced and no slash survives, so the result is always a plain, visible
    // name directly inside ndi/. For example, "../x" becomes "_._x.nut".
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
                      c == '-' || c == '_' || (c == '.' && !out.empty());
    out += keep ? char(c) : '_';
  }
  if (out.empty()) out = "sender";
  return out + ".nut";
}

// One frame copied out of the caller's memory: tightly packed rows for video, interleaved floats
// for audio. pts counts 100 ns units.
struct Held {
  bool video;
  int64_t pts;
  std::vector<uint8_t> data;
};

// Records one sender. Video and Audio validate a frame, copy it into a Held and pass it to Take,
// which keeps it until Open has created the file and then writes it. The first accepted frame of
// each kind fixes that stream's format for good.
class Sender {
 public:
  explicit Sender(const NDIlib_send_create_t& c) : path_(Folder() + "/" + FileNameOf(c.p_ndi_name)) {}
  ~Sender() {
    std::lock_guard<std::mutex> lock(m_);
    // A sender that only ever had one kind of frame, and few of them, has not opened its file yet;
    // without this its frames would be lost.
    if (!out_ && !held_.empty()) Open();
    Flush();
    if (out_) {
      // The trailer goes out through pb, so it must be written before pb is closed, and the
      // context that owns both is freed last.
      av_write_trailer(out_);
      avio_closep(&out_->pb);
      avformat_free_context(out_);
    }
  }

  void Video(const NDIlib_video_frame_t& f) {
    std::lock_guard<std::mutex> lock(m_);
    // Requiring a stride of at least two bytes per pixel also rejects negative strides, so the row
    // copy below only moves forward through the source.
    if (f.xres <= 0 || f.yres <= 0 || f.xres > 16384 || f.yres > 16384 || f.frame_rate_N <= 0 ||
        f.frame_rate_D <= 0 || f.FourCC != NDIlib_FourCC_type_UYVY || !f.p_data ||
        f.line_stride_in_bytes < f.xres * 2) {
      Log("send_video refused");
      return;
    }
    if (!haveVideo_) {
      haveVideo_ = true;
      // The rate is taken from the first frame only. Later frames may announce another one, but
      // synthesized time codes and durations keep using this.
      w_ = f.xres, h_ = f.yres, rateN_ = f.frame_rate_N, rateD_ = f.frame_rate_D;
    } else if (f.xres != w_ || f.yres != h_) {
      Log("dropped video: size change");
      return;
    }
    int64_t pts = f.timecode;
    // Computed from the running frame count rather than by adding a rounded step, so rounding
    // errors do not pile up. At 30000/1001, frame 30 gets 30 * 10000000 * 1001 / 30000 = 10010000,
    // just over one second. Refused and dropped frames are not counted, but frames with their own
    // time code are.
    if (pts == NDIlib_send_timecode_synthesize) pts = av_rescale(videoFrames_, kTicks * rateD_, rateN_);
    ++videoFrames_;
    Held held{true, pts, std::vector<uint8_t>(size_t(w_) * size_t(h_) * 2)};
    // Copies row by row to strip padding: at width 1920 each row keeps 3840 bytes, whatever the
    // source stride is.
    for (int y = 0; y < h_; ++y)
      memcpy(held.data.data() + size_t(y) * size_t(w_) * 2, f.p_data + size_t(y) * size_t(f.line_stride_in_bytes),
             size_t(w_) * 2);
    Take(std::move(held));
  }

  void Audio(const NDIlib_audio_frame_t& f) {
    std::lock_guard<std::mutex> lock(m_);
    // The stride is the distance in bytes from one channel's samples to the next, so it has to
    // hold at least no_samples floats of four bytes.
    if (f.sample_rate <= 0 || f.no_channels <= 0 || f.no_channels > 64 || f.no_samples < 0 ||
        (f.no_samples > 0 && (!f.p_data || f.channel_stride_in_bytes < f.no_samples * 4))) {
      Log("send_audio refused");
      return;
    }
    if (!haveAudio_) {
      haveAudio_ = true;
      rate_ = f.sample_rate, channels_ = f.no_channels;
    } else if (f.sample_rate != rate_ || f.no_channels != channels_) {
      Log("dropped audio: format change");
      return;
    }
    // Checked after the format is recorded, so an empty block still announces that audio exists
    // and lets Open create an audio stream.
    if (f.no_samples == 0) return;
    int64_t pts = f.timecode;
    // Based on the samples sent so far: at 48000 Hz, a block after the first 1600 samples starts
    // at 1600 * 10000000 / 48000, rounded to 333333.
    if (pts == NDIlib_send_timecode_synthesize) pts = av_rescale(audioSamples_, kTicks, rate_);
    audioSamples_ += f.no_samples;
    Held held{false, pts, std::vector<uint8_t>(size_t(f.no_samples) * size_t(channels_) * 4)};
    float* out = reinterpret_cast<float*>(held.data.data());
    const uint8_t* base = reinterpret_cast<const uint8_t*>(f.p_data);
    for (int c = 0; c < channels_; ++c) {
      const float* in = reinterpret_cast<const float*>(base + size_t(c) * size_t(f.channel_stride_in_bytes));
      // Turns one plane per channel into interleaved samples. With two channels, sample 3 of
      // channel 1 lands at index 3 * 2 + 1 = 7.
      for (int i = 0; i < f.no_samples; ++i) out[size_t(i) * size_t(channels_) + size_t(c)] = in[i];
    }
    Take(std::move(held));
  }

 private:
  // Runs under m_. The stream list is fixed once the header is written, so frames wait until both
  // kinds are known or a limit is reached. The new frame joins the queue before Open and Flush,
  // which keeps the order of arrival.
  void Take(Held&& frame) {
    if (!out_) {
      heldBytes_ += frame.data.size();
      held_.push_back(std::move(frame));
      if ((haveVideo_ && haveAudio_) || held_.size() >= kMaxHeld || heldBytes_ >= kMaxHeldBytes) Open();
      Flush();
      return;
    }
    Write(frame);
  }

  void Flush() {
    if (!out_) return;
    for (Held& f : held_) Write(f);
    held_.clear();
    heldBytes_ = 0;
  }

  // The file with the streams seen so far; a kind first seen later is dropped.
  void Open() {
    if (opened_) return;
    // Set before the work starts, so a failed attempt is not repeated for each later frame.
    opened_ = true;
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, "nut", path_.c_str()) < 0 || !ctx) {
      Log("file " + path_ + " not written");
      return;
    }
    if (haveVideo_) {
      AVStream* s = avformat_new_stream(ctx, nullptr);
      s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      s->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
      s->codecpar->codec_tag = NDIlib_FourCC_type_UYVY;
      s->codecpar->format = AV_PIX_FMT_UYVY422;
      s->codecpar->width = w_;
      s->codecpar->height = h_;
      // Only a request: avformat_write_header may choose another time base, which is why Write
      // rescales to whatever the stream ends up with.
      s->time_base = AVRational{1, int(kTicks)};
      s->avg_frame_rate = s->r_frame_rate = AVRational{rateN_, rateD_};
      videoIndex_ = s->index;
    }
    if (haveAudio_) {
      AVStream* s = avformat_new_stream(ctx, nullptr);
      s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      s->codecpar->codec_id = AV_CODEC_ID_PCM_F32LE;
      s->codecpar->sample_rate = rate_;
      av_channel_layout_default(&s->codecpar->ch_layout, channels_);
      s->codecpar->bits_per_coded_sample = 32;
      s->codecpar->block_align = channels_ * 4;
      s->time_base = AVRational{1, int(kTicks)};
      audioIndex_ = s->index;
    }
    if (avio_open(&ctx->pb, path_.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(ctx, nullptr) < 0) {
      // pb is still null when avio_open was what failed, and open when writing the header failed.
      if (ctx->pb) avio_closep(&ctx->pb);
      avformat_free_context(ctx);
      Log("file " + path_ + " not written");
      return;
    }
    out_ = ctx;
  }

  void Write(Held& f) {
    const int index = f.video ? videoIndex_ : audioIndex_;
    // The index stays -1 for a kind that had not appeared when the file was opened; its frames end
    // here without a log line.
    if (index < 0) return;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return;
    if (av_new_packet(pkt, int(f.data.size())) == 0) {
      memcpy(pkt->data, f.data.data(), f.data.size());
      pkt->stream_index = index;
      // Audio length comes from the byte count: 12800 bytes in two channels are 12800 / 8 = 1600
      // samples, or 333333 ticks at 48000 Hz.
      const int64_t duration =
          f.video ? av_rescale(kTicks, rateD_, rateN_) : av_rescale(int64_t(f.data.size() / (4u * unsigned(channels_))), kTicks, rate_);
      // Raw frames are never reordered, so decode and presentation time are the same.
      pkt->pts = pkt->dts = av_rescale_q(f.pts, AVRational{1, int(kTicks)}, out_->streams[index]->time_base);
      pkt->duration = av_rescale_q(duration, AVRational{1, int(kTicks)}, out_->streams[index]->time_base);
      if (f.video) pkt->flags |= AV_PKT_FLAG_KEY;
      // The muxer takes over the packet's data, so the free below releases only the emptied
      // AVPacket. It expects times to rise within each stream; a rejected frame is logged and
      // recording goes on.
      if (av_interleaved_write_frame(out_, pkt) < 0) Log(std::string("dropped ") + (f.video ? "video" : "audio") + ": time code out of order");
    }
    av_packet_free(&pkt);
  }

  // Taken by the public methods and the destructor; the private methods rely on it being held
  // already.
  std::mutex m_;
  const std::string path_;
  AVFormatContext* out_ = nullptr;
  bool opened_ = false;
  std::vector<Held> held_;
  size_t heldBytes_ = 0;
  bool haveVideo_ = false, haveAudio_ = false;
  int w_ = 0, h_ = 0, rateN_ = 0, rateD_ = 1, rate_ = 0, channels_ = 0;
  int videoIndex_ = -1, audioIndex_ = -1;
  int64_t videoFrames_ = 0, audioSamples_ = 0;
};

// Byte i of the code, lowest first, so 0x59565955 reads U, Y, V, Y for i = 0 to 3. Unprintable
// bytes become '?' to keep the log line readable.
char Fourcc(uint32_t v, int i) {
  const char c = char((v >> (8 * i)) & 0xFF);
  return c >= 32 && c < 127 ? c : '?';
}

}  // namespace

VELK_NDI_EXPORT int NDIlib_initialize(void) {
  const bool ok = velk::platform_setting_int("NDI", "Initialize", 1) != 0;
  Log(ok ? "initialize" : "initialize failed");
  return ok ? 1 : 0;
}

VELK_NDI_EXPORT void NDIlib_destroy(void) { Log("destroy"); }

VELK_NDI_EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* c) {
  if (!c) {
    Log("send_create (null)");
    return nullptr;
  }
  // The clock flags are logged and have no other effect, since frames are written unpaced.
  Log("send_create name=" + Quoted(c->p_ndi_name) + " groups=" + Quoted(c->p_groups) +
      " clock_video=" + std::to_string(c->clock_video) + " clock_audio=" + std::to_string(c->clock_audio));
  return new (std::nothrow) Sender(*c);
}

VELK_NDI_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t instance) {
  Log("send_destroy");
  // The destructor writes out held frames and finishes the file. Deleting a null instance does
  // nothing.
  delete static_cast<Sender*>(instance);
}

VELK_NDI_EXPORT void NDIlib_send_send_video(NDIlib_send_instance_t instance, const NDIlib_video_frame_t* f) {
  if (!instance || !f) {
    Log("send_video (null)");
    return;
  }
  char line[256];
  snprintf(line, sizeof line, "send_video %dx%d %c%c%c%c %d/%d aspect=%.4f progressive=%d stride=%d timecode=%lld",
           f->xres, f->yres, Fourcc(f->FourCC, 0), Fourcc(f->FourCC, 1), Fourcc(f->FourCC, 2), Fourcc(f->FourCC, 3),
           f->frame_rate_N, f->frame_rate_D, double(f->picture_aspect_ratio), int(f->frame_format_type),
           f->line_stride_in_bytes, static_cast<long long>(f->timecode));
  // Logged before validation, so a refused frame leaves two lines: its parameters, then the
  // refusal.
  Log(line);
  static_cast<Sender*>(instance)->Video(*f);
}

VELK_NDI_EXPORT void NDIlib_send_send_audio(NDIlib_send_instance_t instance, const NDIlib_audio_frame_t* f) {
  if (!instance || !f) {
    Log("send_audio (null)");
    return;
  }
  char line[200];
  snprintf(line, sizeof line, "send_audio %d Hz %d ch %d samples stride=%d timecode=%lld", f->sample_rate,
           f->no_channels, f->no_samples, f->channel_stride_in_bytes, static_cast<long long>(f->timecode));
  Log(line);
  static_cast<Sender*>(instance)->Audio(*f);
}

VELK_NDI_EXPORT void NDIlib_util_audio_from_interleaved_16s(const NDIlib_audio_frame_interleaved_16s_t* src,
                                                            NDIlib_audio_frame_t* dst) {
  // The caller provides the destination memory and its channel stride; both are read from dst and
  // left as they are, while the format fields are filled in from src.
  if (!src || !dst || src->no_channels <= 0 || src->no_samples < 0 || (src->no_samples > 0 && !src->p_data) ||
      !dst->p_data || dst->channel_stride_in_bytes < src->no_samples * 4) {
    Log("util_audio_from_interleaved_16s refused");
    return;
  }
  dst->sample_rate = src->sample_rate;
  dst->no_channels = src->no_channels;
  dst->no_samples = src->no_samples;
  dst->timecode = src->timecode;
  // The reference level is a gain in dB over full scale. At 0 dB a sample of 16384 becomes 0.5; at
  // 20 dB the factor is ten times larger and it becomes 5.0.
  const float scale = float(std::pow(10.0, src->reference_level / 20.0) / 32768.0);
  uint8_t* base = reinterpret_cast<uint8_t*>(dst->p_data);
  for (int c = 0; c < src->no_channels; ++c) {
    float* out = reinterpret_cast<float*>(base + size_t(c) * size_t(dst->channel_stride_in_bytes));
    for (int i = 0; i < src->no_samples; ++i)
      out[i] = float(src->p_data[size_t(i) * size_t(src->no_channels) + size_t(c)]) * scale;
  }
}
